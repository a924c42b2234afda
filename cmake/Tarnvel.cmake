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
