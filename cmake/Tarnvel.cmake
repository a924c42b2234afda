# Project helpers.

# tarnvel_add_test(NAME LABEL src... LIBS lib...)
# One GoogleTest executable, its cases discovered and labelled for CTest.
function(tarnvel_add_test name label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests beyond the unit label share one audio server or display: one at a time.
  set(serial FALSE)
  if(NOT label STREQUAL "unit")
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label} RUN_SERIAL ${serial}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tarnvel_add_fuzzer(fuzz_NAME src... LIBS lib...)
# A libFuzzer target, built only in the fuzz configuration.
function(tarnvel_add_fuzzer name)
  if(NOT TARNVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # scripts/test runs every build-fuzz/fuzz/fuzz_* for a bounded time.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
endfunction()

# tarnvel_add_module(NAME src... EXPORTS map LIBS lib...)
# A plug-in module: a shared object with the editor images embedded, whose
# exported symbols are exactly those the version script <map> names.
function(tarnvel_add_module name)
  cmake_parse_arguments(M "" "EXPORTS" "LIBS" ${ARGN})
  cmake_path(ABSOLUTE_PATH M_EXPORTS)
  add_library(${name} MODULE ${M_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  tarnvel_embed_resources(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${M_EXPORTS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${M_EXPORTS}")
  # Sanitizer runtimes live in the host program, so only plain builds can
  # insist that the module resolves everything itself.
  if(NOT TARNVEL_SANITIZE AND NOT TARNVEL_TSAN AND NOT TARNVEL_FUZZ)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
