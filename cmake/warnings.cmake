# Warnings and sanitizers for our own targets only (never third-party code).
function(ostrel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  if(OSTREL_SANITIZE)
    # No vptr check: WebKit's libraries bind to our executable's copies of
    # inline library functions (shared_ptr's), whose vptr check then rejects
    # WebKit's own objects.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize=vptr
                                             -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined
                                             # GCC 12 reports false positives in <regex> and <functional> under ASan.
                                             -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
