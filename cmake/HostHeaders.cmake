# SPDX-License-Identifier: MIT
# Header-only libraries of the build machine (Debian's packages) for a
# build whose compiler has a system of its own: the Windows cross build,
# and the page's engine built with Emscripten.

# An imported header-only target from one folder of /usr/include, exposed
# alone so that no other host header leaks into the build.
function(corvale_host_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()
