# Every folder of src/ is one static library, quorlane_<folder>. A library names the libraries of
# ours it may use (USES): it links exactly those, and the layer check in the test suite fails when
# one of its files includes a header of any other. Sources are picked up by folder.
function(quorlane_add_library name)
  cmake_parse_arguments(ARG "" "" "USES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(quorlane_${name} STATIC ${sources})
  target_include_directories(quorlane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  list(TRANSFORM ARG_USES PREPEND quorlane_ OUTPUT_VARIABLE uses)
  target_link_libraries(quorlane_${name}
    PUBLIC ${uses} ${ARG_PUBLIC_LINKS}
    PRIVATE quorlane_warnings ${ARG_PRIVATE_LINKS})
  set_property(GLOBAL APPEND PROPERTY QUORLANE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY QUORLANE_USES_${name} "${ARG_USES}")
endfunction()

# The table of which library may use which, for the layer check: one line per library,
# "<name>: <uses...>".
function(quorlane_write_layer_table path)
  get_property(libraries GLOBAL PROPERTY QUORLANE_LIBRARIES)
  set(text "")
  foreach(name IN LISTS libraries)
    get_property(uses GLOBAL PROPERTY QUORLANE_USES_${name})
    list(JOIN uses " " joined)
    string(APPEND text "${name}: ${joined}\n")
  endforeach()
  file(WRITE ${path} "${text}")
endfunction()
