# SPDX-License-Identifier: MIT
# The icon is drawn once, as SVG; the PNG sizes a Linux desktop looks for
# and the multi-size .ico of the Windows programs are made from it here.
find_program(CORVALE_RSVG_CONVERT rsvg-convert REQUIRED)
set(CORVALE_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icons/corvale-bootloader.svg)
set(CORVALE_ICON_SIZES 16 24 32 48 64 128 256)
set(CORVALE_ICON_DIR ${PROJECT_BINARY_DIR}/icons)

set(corvale_icon_pngs)
foreach(size IN LISTS CORVALE_ICON_SIZES)
  set(png ${CORVALE_ICON_DIR}/${size}/corvale-bootloader.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVALE_ICON_DIR}/${size}
    COMMAND ${CORVALE_RSVG_CONVERT} --width=${size} --height=${size} --format=png
      --output=${png} ${CORVALE_ICON_SVG}
    DEPENDS ${CORVALE_ICON_SVG}
    VERBATIM)
  list(APPEND corvale_icon_pngs ${png})
endforeach()

set(corvale_icon_outputs ${corvale_icon_pngs})
if(WIN32)
  find_program(CORVALE_ICOTOOL icotool REQUIRED)
  # The largest size goes in as PNG, as Windows Vista and later expect; the
  # small ones as bitmaps, which every version draws.
  set(CORVALE_ICON_ICO ${CORVALE_ICON_DIR}/corvale-bootloader.ico)
  set(corvale_ico_inputs)
  foreach(size 16 24 32 48 64 128)
    list(APPEND corvale_ico_inputs ${CORVALE_ICON_DIR}/${size}/corvale-bootloader.png)
  endforeach()
  add_custom_command(OUTPUT ${CORVALE_ICON_ICO}
    COMMAND ${CORVALE_ICOTOOL} --create --output=${CORVALE_ICON_ICO} ${corvale_ico_inputs}
      --raw=${CORVALE_ICON_DIR}/256/corvale-bootloader.png
    DEPENDS ${corvale_icon_pngs}
    VERBATIM)
  list(APPEND corvale_icon_outputs ${CORVALE_ICON_ICO})
endif()
add_custom_target(corvale_icons ALL DEPENDS ${corvale_icon_outputs})
