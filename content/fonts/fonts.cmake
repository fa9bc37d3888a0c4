# fonts/default.mvec, the fallback font of every text: DejaVu Sans (Debian fonts-dejavu-core)
# converted by the font tool, Latin, Greek and Cyrillic; its licence travels with it.
find_file(QV_DEJAVU_SANS DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
set(_font ${_stage}/fonts/default.mvec)
add_custom_command(OUTPUT ${_font}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/fonts
  COMMAND $<TARGET_FILE:mvecfont> -r 0x20-0x7e,0xa0-0x24f,0x370-0x3ff,0x400-0x4ff -o ${_font} ${QV_DEJAVU_SANS}
  DEPENDS mvecfont ${QV_DEJAVU_SANS} VERBATIM)
list(APPEND _rendered ${_font})
set(_dejavu_copyright /usr/share/doc/fonts-dejavu-core/copyright)
# The licence must travel with the fonts made from DejaVu: no licence, no build. (Debian keeps
# the copyright files even where it drops the rest of /usr/share/doc.)
if(NOT EXISTS ${_dejavu_copyright})
  message(FATAL_ERROR "The DejaVu licence ${_dejavu_copyright} is missing (package fonts-dejavu-core)")
endif()
configure_file(${_dejavu_copyright} ${_stage}/fonts/dejavu-copyright.txt COPYONLY)

# fonts/arial.mvec, the default font name of the game's text sprites, made from the same DejaVu Sans.
set(_arial ${_stage}/fonts/arial.mvec)
add_custom_command(OUTPUT ${_arial}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/fonts
  COMMAND $<TARGET_FILE:mvecfont> -r 0x20-0x7e,0xa0-0x24f,0x370-0x3ff,0x400-0x4ff -o ${_arial} ${QV_DEJAVU_SANS}
  DEPENDS mvecfont ${QV_DEJAVU_SANS} VERBATIM)
list(APPEND _rendered ${_arial})

# fonts/title.mvec, the face of headings and titles: DejaVu Serif Bold from the same package.
find_file(QV_DEJAVU_SERIF_BOLD DejaVuSerif-Bold.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
set(_title ${_stage}/fonts/title.mvec)
add_custom_command(OUTPUT ${_title}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/fonts
  COMMAND $<TARGET_FILE:mvecfont> -r 0x20-0x7e,0xa0-0x24f,0x370-0x3ff,0x400-0x4ff -o ${_title} ${QV_DEJAVU_SERIF_BOLD}
  DEPENDS mvecfont ${QV_DEJAVU_SERIF_BOLD} VERBATIM)
list(APPEND _rendered ${_title})
