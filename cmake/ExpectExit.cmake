# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Runs a command and checks its exit code and, optionally, the tail of its
# output: a test of a program as a user runs it, for any platform's binary.
#
#   cmake -DEXPECTED_EXIT=N [-DIMAGE=path -DIMAGE_SIZE=bytes] [-DEXPECT_TAIL=regex]
#         -P ExpectExit.cmake -- command args...
# The word {IMAGE} among the arguments is replaced by the image's path.
set(command "")
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_separator)
    set(arg "${CMAKE_ARGV${i}}")
    if(arg STREQUAL "{IMAGE}")
      set(arg "${IMAGE}")
    endif()
    list(APPEND command "${arg}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()

if(DEFINED IMAGE_SIZE)
  # The content does not matter to the transfer, only its length; being
  # text, it is sent as --format raw.
  string(REPEAT "0123456789abcdef" ${IMAGE_SIZE} pattern)
  string(SUBSTRING "${pattern}" 0 ${IMAGE_SIZE} content)
  file(WRITE "${IMAGE}" "${content}")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Windows programs end their lines with CR LF.
string(REPLACE "\r" "" out "${out}")
message("${out}")
if(NOT code EQUAL EXPECTED_EXIT)
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECTED_EXIT}\n${err}")
endif()
if(DEFINED EXPECT_TAIL AND NOT out MATCHES "${EXPECT_TAIL}")
  message(FATAL_ERROR "output does not end as expected: ${EXPECT_TAIL}")
endif()
