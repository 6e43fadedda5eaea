# Run by ctest (see GTestSuites.cmake): writes QUORLANE_SUITE_LIST_FILE with one add_test per
# suite that QUORLANE_SUITE_EXECUTABLE lists.
execute_process(COMMAND "${QUORLANE_SUITE_CMAKE}" -E env ${QUORLANE_SUITE_ENVIRONMENT}
                        "${QUORLANE_SUITE_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${QUORLANE_SUITE_EXECUTABLE} failed (${status}):\n${errors}")
endif()

set(content "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...").
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${QUORLANE_SUITE_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${QUORLANE_SUITE_LABELS}]==]")
    if(QUORLANE_SUITE_ENVIRONMENT)
      string(APPEND content " ENVIRONMENT [==[${QUORLANE_SUITE_ENVIRONMENT}]==]")
    endif()
    string(APPEND content ")\n")
  endif()
endforeach()
file(WRITE "${QUORLANE_SUITE_LIST_FILE}" "${content}")
