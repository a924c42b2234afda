# tarnvel_embed_resources(<target>)
# Embeds the editor's three images in <target> as resources of type "PNG",
# ids 101 to 103 (core/EditorResources.h), and lets its sources include
# EmbeddedImages.h for the module's handle. The table source is generated at
# build time by this file run as a script (cmake -P).

set(_TARNVEL_EMBEDDED_IMAGES
  101 background.png
  102 Tarnvel_freqknob.png
  103 Tarnvel_energy.png)

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_OUT)
  # Script mode: EMBED_OUT is the source to write, EMBED_DIR the image folder.
  set(body "// Generated from resources/img by cmake/Resources.cmake. Do not edit.\n")
  string(APPEND body "#include \"EmbeddedImages.h\"\n\nnamespace {\n")
  set(entries "")
  set(list ${_TARNVEL_EMBEDDED_IMAGES})
  while(list)
    list(POP_FRONT list id name)
    file(READ "${EMBED_DIR}/${name}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    if(hexlen EQUAL 0)
      message(FATAL_ERROR "empty resource ${EMBED_DIR}/${name}")
    endif()
    # One string literal of \x escapes, 64 bytes a line: compilers read it far
    # faster than an initialiser list.
    string(REPEAT "[0-9a-f]" 128 line)
    string(REGEX REPLACE "(${line})" "\\1\"\n\"" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
    math(EXPR size "${hexlen} / 2")
    string(APPEND body "alignas(16) const char kRes${id}[${size} + 1] =\n\"${bytes}\";\n")
    string(APPEND entries "  {\"PNG\", ${id}, reinterpret_cast<const unsigned char*>(kRes${id}), ${size}},\n")
  endwhile()
  string(APPEND body "const ModuleResource kEntries[] = {\n${entries}};\n} // namespace\n\n")
  string(APPEND body "const ModuleResourceTable gTarnvelModuleResources = {\n")
  string(APPEND body "  kModuleResourceMagic, kEntries, sizeof kEntries / sizeof kEntries[0]};\n")
  file(WRITE "${EMBED_OUT}.tmp" "${body}")
  file(COPY_FILE "${EMBED_OUT}.tmp" "${EMBED_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_OUT}.tmp")
  return()
endif()

set(_TARNVEL_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(TARNVEL_IMAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources/img)
cmake_path(NORMAL_PATH TARNVEL_IMAGE_DIR)

# The table is compiled once, into an object library, and its object added to
# every module that embeds it; its symbol is hidden, so each module keeps its own.
function(_tarnvel_resource_objects)
  if(TARGET tarnvel_embedded_images)
    return()
  endif()
  set(out ${PROJECT_BINARY_DIR}/generated/tarnvel_embedded_images.cpp)
  set(deps "")
  set(list ${_TARNVEL_EMBEDDED_IMAGES})
  while(list)
    list(POP_FRONT list id name)
    list(APPEND deps ${TARNVEL_IMAGE_DIR}/${name})
  endwhile()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DEMBED_OUT=${out} -DEMBED_DIR=${TARNVEL_IMAGE_DIR} -P ${_TARNVEL_RESOURCES_SCRIPT}
    DEPENDS ${deps} ${_TARNVEL_RESOURCES_SCRIPT}
    COMMENT "Embedding the editor images"
    VERBATIM)
  add_library(tarnvel_embedded_images OBJECT EXCLUDE_FROM_ALL ${out})
  target_include_directories(tarnvel_embedded_images PRIVATE ${PROJECT_SOURCE_DIR}/resources ${PROJECT_SOURCE_DIR}/platform/graphics)
  # Plain data: nothing to optimise or instrument.
  target_compile_options(tarnvel_embedded_images PRIVATE -O0 -g0)
endfunction()

function(tarnvel_embed_resources target)
  _tarnvel_resource_objects()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:tarnvel_embedded_images>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources)
endfunction()
