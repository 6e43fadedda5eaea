# Run by ctest (see GTestSuites.cmake): writes QUORLANE_SUITE_LIST_FILE, which sets QUORLANE_SUITES
# to the suites QUORLANE_SUITE_EXECUTABLE lists.
execute_process(COMMAND "${QUORLANE_SUITE_CMAKE}" -E env ${QUORLANE_SUITE_ENVIRONMENT}
                        "${QUORLANE_SUITE_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${QUORLANE_SUITE_EXECUTABLE} failed (${status}):\n${errors}")
endif()

set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...").
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${QUORLANE_SUITE_LIST_FILE}" "set(QUORLANE_SUITES [==[${suites}]==])\n")
