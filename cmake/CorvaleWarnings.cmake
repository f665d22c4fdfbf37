# Every project target calls corvale_set_warnings() so that the strict flags
# stay on our own code and never leak into third-party headers' consumers.
function(corvale_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${CORVALE_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      $<$<BOOL:${CORVALE_WARNINGS_AS_ERRORS}>:-Werror>)
  endif()
endfunction()
