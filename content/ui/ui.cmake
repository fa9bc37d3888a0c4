# Toolkit images: rendered from SVG by rsvg-convert into ui/.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
file(GLOB _ui_svgs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.svg)
foreach(_svg ${_ui_svgs})
  get_filename_component(_name ${_svg} NAME_WE)
  set(_out ${_stage}/ui/${_name}.png)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/ui
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -o ${_out} ${_svg}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()
