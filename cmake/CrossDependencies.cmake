# SPDX-License-Identifier: MIT
# Dependencies of a cross build for Windows. Debian packages GoogleTest as
# source, and CLI11 and nlohmann-json are header-only: all three are taken
# from the build machine's packages, compiled by the cross compiler.

include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)

corvale_host_headers(CLI11::CLI11 CLI)
corvale_host_headers(nlohmann_json::nlohmann_json nlohmann)
set(CLI11_FOUND TRUE)
set(nlohmann_json_FOUND TRUE)

if(CORVALE_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # The source tree names its targets GTest::gtest and so on already.
  set(GTest_FOUND TRUE)
endif()
