# The sample particle effects: scripts copied, textures rendered from SVG by rsvg-convert.
file(GLOB _fx_svgs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fx/*.svg)
file(GLOB _fx_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fx/*.lua)
foreach(_svg ${_fx_svgs})
  get_filename_component(_name ${_svg} NAME_WE)
  set(_out ${_stage}/fx/${_name}.png)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/fx
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -o ${_out} ${_svg}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()
foreach(_script ${_fx_scripts})
  get_filename_component(_name ${_script} NAME)
  set(_out ${_stage}/fx/${_name})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/fx
    COMMAND ${CMAKE_COMMAND} -E copy ${_script} ${_out}
    DEPENDS ${_script} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()
