# Warnings in one place: every target of the project calls jls_warnings().
function(jls_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  # GCC 12 reports overlapping copies inside its own std::string code at -O3,
  # and out-of-bounds moves inside std::vector's growth (false positives of that
  # release, fixed in GCC 13); the latter stay visible, but not as errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-error=array-bounds)
  endif()
  if(JLS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(JLS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
