# Warnings for every target of the project; the CI preset turns them into errors.
add_library(quorlane_warnings INTERFACE)
target_compile_options(quorlane_warnings INTERFACE -Wall -Wextra -Wpedantic
  -Wnon-virtual-dtor -Wno-missing-field-initializers)
# -Wshadow=local is GCC's spelling; clang (used for fuzzing) does not know it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorlane_warnings INTERFACE -Wshadow=local)
endif()
if(QUORLANE_WERROR)
  target_compile_options(quorlane_warnings INTERFACE -Werror)
endif()

if(QUORLANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing: the library is built with coverage instrumentation and sanitizers so that the fuzz
# targets (tests/fuzz) can steer by it. libFuzzer comes with clang only.
if(QUORLANE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
