# Unity batches and precompiled headers hide a header that leans on what came before it; the
# file-by-file builds then fail where CI never looks. The check compiles every header of src/
# alone: one generated source per header, in one object library per library of ours, with that
# library's own include folders and definitions. The objects are built only by the check's test.
function(quorlane_add_header_check test_name)
  get_property(libraries GLOBAL PROPERTY QUORLANE_LIBRARIES)
  set(targets "")
  foreach(name IN LISTS libraries)
    set(library quorlane_${name})
    if(NOT TARGET ${library} OR NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${name})
      continue()
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
      ${PROJECT_SOURCE_DIR}/src/${name}/*.hpp)
    if(NOT headers)
      continue()
    endif()
    set(sources "")
    foreach(header IN LISTS headers)
      string(REGEX REPLACE "\\.hpp$" ".cpp" source "${PROJECT_BINARY_DIR}/header-check/${header}")
      file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n" @ONLY)
      list(APPEND sources ${source})
    endforeach()
    set(target quorlane_header_check_${name})
    add_library(${target} OBJECT EXCLUDE_FROM_ALL ${sources})
    # Parsing is the check: no optimisation, no debug information.
    target_compile_options(${target} PRIVATE -O0 -g0)
    # The library's flags, taken without linking it, so the check does not wait for its build.
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE quorlane_warnings)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
    list(APPEND targets ${target})
  endforeach()
  add_custom_target(quorlane_header_check DEPENDS ${targets})
  add_test(NAME ${test_name}
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target quorlane_header_check)
endfunction()
