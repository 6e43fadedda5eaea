# Unity batches and precompiled headers hide a header that leans on what came before it; the
# file-by-file builds then fail where CI never looks. The check parses every header of src/ alone
# (cmake/check_headers.py) with clang, which loads a precompiled header of the standard library
# lazily: about a tenth of what a compile from scratch costs. Include folders and definitions are
# those of all our libraries together, written at generation time. The script parses through
# libclang, so it runs with the system's python3 (QUORLANE_SYSTEM_PYTHON), whose clang module
# scripts/install-deps installs.
function(quorlane_add_header_check test_name)
  find_program(QUORLANE_HEADER_CHECK_COMPILER NAMES clang++-19 REQUIRED
    DOC "The clang that parses each header alone (scripts/install-deps installs it)")
  get_property(libraries GLOBAL PROPERTY QUORLANE_LIBRARIES)
  set(folders "")
  set(flags "")
  foreach(name IN LISTS libraries)
    set(library quorlane_${name})
    if(NOT TARGET ${library} OR NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${name})
      continue()
    endif()
    list(APPEND folders ${name})
    set(includes $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    set(definitions $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    string(APPEND flags "$<$<BOOL:${includes}>:-I$<JOIN:${includes},\n-I>\n>"
                        "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},\n-D>\n>")
  endforeach()
  set(flags_file ${PROJECT_BINARY_DIR}/header-check/flags.txt)
  file(GENERATE OUTPUT ${flags_file} CONTENT "${flags}")
  add_test(NAME ${test_name}
    COMMAND ${QUORLANE_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_headers.py
      --compiler ${QUORLANE_HEADER_CHECK_COMPILER} --flags ${flags_file}
      --work ${PROJECT_BINARY_DIR}/header-check ${PROJECT_SOURCE_DIR}/src ${folders})
endfunction()
