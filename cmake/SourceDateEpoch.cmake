# SPDX-License-Identifier: MIT
# The time every file in a package is given, so that the same source gives
# the same package: SOURCE_DATE_EPOCH when the builder sets it, else the date
# of the checkout's last commit. Read when packaging, not when configuring,
# so that a new commit moves it without a new configure.
function(corvale_source_date_epoch out source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS "${source_dir}/.git")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${source_dir}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch "")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()
