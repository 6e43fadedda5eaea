# Writes build-info.json (revision, modified flag, configuration, build time) from git.
# Run at build time: cmake -DSOURCE_DIR=... -DOUTPUT=... -DCONFIGURATION=... -P WriteBuildInfo.cmake
# The file is only rewritten when the record changed; the build time of a clean tree stays that
# of the first build of its revision.
find_package(Git QUIET)
set(revision "")
set(modified "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(revision "${out}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
      WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_QUIET)
    if(result EQUAL 0)
      if(out STREQUAL "")
        set(modified false)
      else()
        set(modified true)
      endif()
    endif()
  endif()
endif()

set(record "")
if(NOT revision STREQUAL "")
  string(APPEND record "  \"revision\": \"${revision}\",\n")
endif()
if(NOT modified STREQUAL "")
  string(APPEND record "  \"modified\": ${modified},\n")
endif()
if(NOT CONFIGURATION STREQUAL "")
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "" configuration "${CONFIGURATION}")
  string(APPEND record "  \"configuration\": \"${configuration}\",\n")
endif()

# Keep the existing file when it records the same clean revision and configuration.
set(existing_record "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
  string(REGEX REPLACE "  \"builtAt\": \"[^\"]*\"\n" "" existing_record "${existing}")
  string(REGEX REPLACE "^{\n" "" existing_record "${existing_record}")
  string(REGEX REPLACE "}\n$" "" existing_record "${existing_record}")
endif()
if(existing_record STREQUAL record AND NOT modified STREQUAL "true")
  return()
endif()

string(TIMESTAMP built_at "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${OUTPUT}.tmp" "{\n${record}  \"builtAt\": \"${built_at}\"\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
