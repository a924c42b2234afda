# The validator's processing matrix once on each processing path
# (TARNVEL_PROCESS_PATH); every path must pass and give the same output
# digest. A path this CPU lacks runs as the widest one it has.
#   cmake -DVALIDATOR=<program> -DRTAS=<module> -DAAX=<module> -DSEED=<n> -P MatrixPaths.cmake
set(firstDigest "")
foreach(path plain sse2 avx2 avx512)
  set(ENV{TARNVEL_PROCESS_PATH} ${path})
  execute_process(COMMAND ${VALIDATOR} --rtas ${RTAS} --aax ${AAX} --seed ${SEED} --only matrix
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  message("${path}: ${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "processing matrix failed on the ${path} path")
  endif()
  if(NOT out MATCHES "output digest ([0-9a-f]+)")
    message(FATAL_ERROR "no output digest in the ${path} run")
  endif()
  if(firstDigest STREQUAL "")
    set(firstDigest ${CMAKE_MATCH_1})
  elseif(NOT CMAKE_MATCH_1 STREQUAL firstDigest)
    message(FATAL_ERROR "the ${path} path gives digest ${CMAKE_MATCH_1}, the plain path ${firstDigest}")
  endif()
endforeach()
