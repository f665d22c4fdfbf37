# SPDX-License-Identifier: MIT
# Writes VersionText.h for the number given and the checkout's commit, and
# leaves the file untouched when nothing changed, so that nothing rebuilds.
set(text "${MAJOR}.${MINOR}.${PATCH}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit)
    # Without taking the index lock, which a commit at the same time may hold.
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}" status
      --porcelain --untracked-files=no OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND changes)
      string(APPEND commit "-modified")
    endif()
    string(APPEND text " (commit ${commit})")
  endif()
endif()

set(content "// Generated at build time; do not edit.
#define CORVALE_VERSION_NUMBERS ${MAJOR},${MINOR},${PATCH},0
#define CORVALE_VERSION_NUMBER \"${MAJOR}.${MINOR}.${PATCH}\"
#define CORVALE_VERSION_TEXT \"${text}\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" current)
endif()
if(NOT current STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
