# Warnings for every target of the project; the CI preset turns them into errors.
add_library(quorlane_warnings INTERFACE)
target_compile_options(quorlane_warnings INTERFACE -Wall -Wextra -Wpedantic
  -Wnon-virtual-dtor -Wno-missing-field-initializers)
# -Wshadow=local is GCC's spelling; clang (used for fuzzing) does not know it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorlane_warnings INTERFACE -Wshadow=local)
endif()
# GCC 12 reports std::string copies inlined at -O2 as out of bounds, and the strings inside a
# std::variant held by a std::unexpected as maybe uninitialised at -O1 (false positives in
# libstdc++); these checks stay off until the compiler is fixed.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quorlane_warnings INTERFACE -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow
    -Wno-stringop-overread -Wno-maybe-uninitialized)
endif()
if(QUORLANE_WERROR)
  target_compile_options(quorlane_warnings INTERFACE -Werror)
endif()

if(QUORLANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORLANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing: the library is built with coverage instrumentation and sanitizers so that the fuzz
# targets (tests/fuzz) can steer by it. libFuzzer comes with clang only.
if(QUORLANE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
