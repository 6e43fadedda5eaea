# Warnings for every target of the project; the CI preset turns them into errors.
add_library(quorlane_warnings INTERFACE)
target_compile_options(quorlane_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(QUORLANE_WERROR)
  target_compile_options(quorlane_warnings INTERFACE -Werror)
endif()

if(QUORLANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
