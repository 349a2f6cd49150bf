# Writes the report of the built-in story and of STORY and fails unless an XML parser (xmllint) reads each
# without a complaint: every element closed, every attribute quoted, every character of the run's text escaped.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(check label)
  execute_process(COMMAND ${KDXSIM} run --virtual ${ARGN} --report ${WORK}/${label}.html
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${label}: kdxsim exited with ${status}")
  endif()
  execute_process(COMMAND ${XMLLINT} --noout ${WORK}/${label}.html RESULT_VARIABLE status ERROR_VARIABLE problems)
  if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
    message(FATAL_ERROR "${label}: the report is not well-formed:\n${problems}")
  endif()
  message(STATUS "${label}: the report is well-formed")
endfunction()

check(builtin)
check(story --story ${STORY})
