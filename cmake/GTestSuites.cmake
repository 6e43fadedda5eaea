# One CTest test per Google Test suite: the suite's cases run in one process. Starting a process
# per case cost the unit suite about twenty times the time of the tests themselves.
#
#   quorlane_add_test_suites(<target> LABELS <label>... [ENVIRONMENT <VAR=value>...])
#
# The suites are listed when ctest starts (as gtest_discover_tests' PRE_TEST mode does), again
# only after the executable changed.
function(quorlane_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;ENVIRONMENT")
  # Settings every test program of this build needs (QUORLANE_TEST_ENVIRONMENT, e.g. a sanitizer's).
  list(APPEND arg_ENVIRONMENT ${QUORLANE_TEST_ENVIRONMENT})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(properties "LABELS [==[${arg_LABELS}]==]")
  if(arg_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(QUORLANE_SUITE_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(QUORLANE_SUITE_LIST_FILE [==[${list_file}]==])
set(QUORLANE_SUITE_ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
set(QUORLANE_SUITE_CMAKE [==[${CMAKE_COMMAND}]==])
if(NOT EXISTS \"\${QUORLANE_SUITE_LIST_FILE}\" OR \"\${QUORLANE_SUITE_EXECUTABLE}\" IS_NEWER_THAN \"\${QUORLANE_SUITE_LIST_FILE}\")
  include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuitesList.cmake]==])
endif()
include(\"\${QUORLANE_SUITE_LIST_FILE}\")
foreach(suite IN LISTS QUORLANE_SUITES)
  add_test(\"\${suite}\" \"\${QUORLANE_SUITE_EXECUTABLE}\" \"--gtest_filter=\${suite}.*\")
  set_tests_properties(\"\${suite}\" PROPERTIES ${properties})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
