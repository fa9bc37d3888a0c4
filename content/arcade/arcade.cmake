# The arcade screen's images: arcade/<folder>/<name>.svg becomes <folder>/<name>.png in the pack,
# the names the arcade screen script and the game's strike-out use.
file(GLOB_RECURSE _arcade_svgs RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/arcade CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/arcade/*.svg)
foreach(_file ${_arcade_svgs})
  get_filename_component(_dir ${_file} DIRECTORY)
  get_filename_component(_name ${_file} NAME_WE)
  set(_out ${_stage}/${_dir}/${_name}.png)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/${_dir}
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -o ${_out} ${CMAKE_CURRENT_SOURCE_DIR}/arcade/${_file}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/arcade/${_file} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()
