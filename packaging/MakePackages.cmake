# SPDX-License-Identifier: MIT
# Makes NAME.zip (and, given MAKENSIS, NAME-setup.exe) in PACKAGES from what
# the build in BUILD_DIR installs: the Windows programs, or the web page. The
# same bytes from the same source wherever and whenever it is built:
# every staged file carries the source date, the zip lists its files in one
# order with no owner or local time zone in it, and NSIS stores those dates.
# Run by the `packages` target with -DBUILD_DIR= -DSOURCE_DIR= -DPACKAGES=
# -DNAME= -DZIP= and, for the installer, -DMAKENSIS= -DNSIS_SCRIPT= and
# -DNSIS_DEFINES= (a list of NAME=VALUE).
include(${SOURCE_DIR}/cmake/SourceDateEpoch.cmake)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

if(NOT ZIP)
  message(FATAL_ERROR "zip not found: scripts/install-deps --package installs it")
endif()

set(stage_root ${PACKAGES}/stage)
set(stage ${stage_root}/${NAME})
file(REMOVE_RECURSE ${PACKAGES})
# Not --strip: MinGW's strip would stamp the programs with the time of day;
# they are linked stripped instead.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})

corvale_source_date_epoch(epoch ${SOURCE_DIR})
if(epoch STREQUAL "")
  message(WARNING "No SOURCE_DATE_EPOCH and no git checkout: the packages carry today's date")
else()
  file(GLOB_RECURSE staged LIST_DIRECTORIES true ${stage}/*)
  run(touch -h -d @${epoch} ${stage} ${staged})
endif()

# Only files, by name in byte order; zip -X leaves out the owner and the
# extended times, TZ=UTC keeps the zone out of the DOS times it keeps.
file(GLOB_RECURSE files RELATIVE ${stage_root} ${stage}/*)
list(SORT files)
list(JOIN files "\n" file_list)
file(WRITE ${PACKAGES}/zip-files.txt "${file_list}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -q -X -D -9 ${PACKAGES}/${NAME}.zip -@
  INPUT_FILE ${PACKAGES}/zip-files.txt WORKING_DIRECTORY ${stage_root} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip failed (${status}) making ${NAME}.zip")
endif()
file(REMOVE ${PACKAGES}/zip-files.txt)

if(MAKENSIS)
  set(defines)
  foreach(define IN LISTS NSIS_DEFINES)
    list(APPEND defines "-D${define}")
  endforeach()
  run(${MAKENSIS} -V2 -NOCD -DSTAGE=${stage} -DOUTFILE=${PACKAGES}/${NAME}-setup.exe ${defines}
    ${NSIS_SCRIPT})
elseif(NSIS_SCRIPT)
  message(STATUS "makensis not found: no installer (scripts/install-deps --package)")
endif()
