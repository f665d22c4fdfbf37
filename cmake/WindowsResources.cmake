# SPDX-License-Identifier: MIT
# Gives a Windows program its icon, manifest and version information.
enable_language(RC)
set(CORVALE_COMPANY "Corvale")
set(CORVALE_PRODUCT "Corvale bootloader tools")

# corvale_add_windows_resources(target description)
function(corvale_add_windows_resources target description)
  set(CORVALE_RC_NAME ${target})
  set(CORVALE_RC_FILE_NAME ${target}.exe)
  set(CORVALE_RC_DESCRIPTION ${description})
  set(CORVALE_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/corvale.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${CORVALE_VERSION_HEADER};${CORVALE_ICON_ICO};${CORVALE_MANIFEST}")
  target_include_directories(${target} PRIVATE ${CORVALE_VERSION_INCLUDE_DIR})
  add_dependencies(${target} corvale_icons corvale_version_text)
endfunction()
