# SPDX-License-Identifier: MIT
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

# Makes `target`'s own folder (a path below the project root, such as
# `protocol` or `ui/qt`) and nothing else includable as "folder/Header.h" by
# the target and its dependants: a layer sees only the headers of the layers
# it links, never the whole repository.
function(corvale_expose_headers target folder)
  string(REPLACE "/" "_" slot ${folder})
  set(root ${CMAKE_BINARY_DIR}/exposed/${slot})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
