# Warnings in one place: every target of the project calls jls_warnings().
function(jls_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                        )
  if(JLS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(JLS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
