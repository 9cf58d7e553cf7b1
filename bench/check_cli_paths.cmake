# Runs pflik-cli on a reduced benchmark workload with the plain path and
# with every batched path and several thread counts, and fails unless all
# outputs are identical (17 significant digits identify each double) and
# the plain output is finite.
#   cmake -DGEN=... -DCLI=... -DWORKLOAD=dsge|small|wide -DWORKDIR=... -P check_cli_paths.cmake
if(WORKLOAD STREQUAL "dsge")
  set(sizes --particles 2000 --periods 30)
elseif(WORKLOAD STREQUAL "small")
  set(sizes --particles 5000)
else()
  set(sizes --particles 500 --periods 20)
endif()

set(input ${WORKDIR}/${WORKLOAD}-check.txt)
execute_process(COMMAND ${GEN} ${WORKLOAD} ${sizes} OUTPUT_FILE ${input} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pflik-bench-gen ${WORKLOAD} failed: ${rc}")
endif()

execute_process(COMMAND ${CLI} --plain ${input} OUTPUT_VARIABLE plain RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pflik-cli --plain failed: ${rc}")
endif()
if(plain MATCHES "(NaN|Inf)" OR plain STREQUAL "")
  message(FATAL_ERROR "the ${WORKLOAD} workload gives non-finite or no output:\n${plain}")
endif()

# One run per entry, its arguments separated by "|".
set(runs "--path|auto" "--threads|4" "--path|baseline|--threads|3" "--path|avx2|--threads|2"
         "--path|avx512" "--path|avx512|--threads|7")
foreach(entry IN LISTS runs)
  string(REPLACE "|" ";" run "${entry}")
  string(REPLACE "|" " " shown "${entry}")
  execute_process(COMMAND ${CLI} ${run} ${input}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(err MATCHES "pflik:unsupportedPath")
    message(STATUS "skipped (not on this CPU): ${shown}")
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "pflik-cli ${shown} failed (${rc}): ${err}")
  elseif(NOT out STREQUAL plain)
    message(FATAL_ERROR "pflik-cli ${shown} differs from --plain on ${WORKLOAD}:\n${out}\nplain:\n${plain}")
  else()
    message(STATUS "identical to --plain: ${shown}")
  endif()
endforeach()
