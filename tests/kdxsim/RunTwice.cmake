# Runs kdxsim twice in virtual time, first with the built-in machine and story, then with MACHINE and STORY,
# and fails unless both runs of each give the same standard output, event log, registry and report, byte for
# byte.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_twice label)
  foreach(run 1 2)
    execute_process(
      COMMAND ${KDXSIM} run --virtual ${ARGN} --events-out ${WORK}/${label}-events-${run}.jsonl
              --registry-out ${WORK}/${label}-registry-${run}.reg --report ${WORK}/${label}-report-${run}.html
      OUTPUT_FILE ${WORK}/${label}-out-${run}.txt
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${label}: run ${run} exited with ${status}")
    endif()
  endforeach()
  foreach(kind out-%.txt events-%.jsonl registry-%.reg report-%.html)
    string(REPLACE "%" "1" first ${kind})
    string(REPLACE "%" "2" second ${kind})
    file(SIZE ${WORK}/${label}-${first} size)
    if(size EQUAL 0)
      message(FATAL_ERROR "${label}: ${first} is empty")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${label}-${first} ${WORK}/${label}-${second}
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${label}: ${first} and ${second} differ")
    endif()
  endforeach()
  message(STATUS "${label}: both runs gave the same bytes")
endfunction()

run_twice(builtin)
run_twice(files --machine ${MACHINE} --story ${STORY})
