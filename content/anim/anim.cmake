# The sample animations: descriptions copied, sheets and masks rendered from SVG by rsvg-convert.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
file(GLOB _anim_svgs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/anim/*.svg)
file(GLOB _anim_descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/anim/*.xml)
foreach(_svg ${_anim_svgs})
  get_filename_component(_name ${_svg} NAME_WE)
  set(_out ${_stage}/anim/${_name}.png)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/anim
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -o ${_out} ${_svg}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()
foreach(_xml ${_anim_descriptions})
  get_filename_component(_name ${_xml} NAME)
  set(_out ${_stage}/anim/${_name})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/anim
    COMMAND ${CMAKE_COMMAND} -E copy ${_xml} ${_out}
    DEPENDS ${_xml} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()
