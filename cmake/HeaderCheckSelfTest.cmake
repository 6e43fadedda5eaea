# The header check finds both kinds of fault in a small tree and passes the sound headers.
# PYTHON, SCRIPT, COMPILER, FIXTURE (a src-like folder with lib/), WORK.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/flags.txt "-I${FIXTURE}\n")
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} --compiler ${COMPILER} --flags ${WORK}/flags.txt --work ${WORK} ${FIXTURE} lib
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(expected
  "lib/LeansOnItsNeighbour.hpp: does not compile alone"
  "lib/NamesVectorWithoutIt.hpp: names the standard library without including <vector>"
  "4 headers, 2 failing")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Expected \"${line}\" in:\n${output}")
  endif()
endforeach()
if(status EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with faults:\n${output}")
endif()
