# The arcade scenes, named as the game looks them up: gameobjects/<scene>_gameback.svg becomes the
# JPEG background gameobjects/<scene>_gameback.jpg; every item gameobjects/<scene>/<item>.svg
# becomes <item>_gameobj.png and, with the glow of highlight.css, <item>_gameobj_full.png (the test
# mode's view); gameobjects/<scene>/anim/ holds the ambient animation sheets and descriptions.
find_program(PNGTOPNM_EXECUTABLE pngtopnm REQUIRED)
find_program(CJPEG_EXECUTABLE cjpeg REQUIRED)
find_program(BASH_EXECUTABLE bash REQUIRED)
set(_objects ${CMAKE_CURRENT_SOURCE_DIR}/gameobjects)
set(_highlight ${_objects}/highlight.css)

file(GLOB _backgrounds CONFIGURE_DEPENDS ${_objects}/*_gameback.svg)
foreach(_svg ${_backgrounds})
  get_filename_component(_name ${_svg} NAME_WE)
  set(_png ${CMAKE_CURRENT_BINARY_DIR}/gameobjects/${_name}.png)
  set(_out ${_stage}/gameobjects/${_name}.jpg)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gameobjects ${_stage}/gameobjects
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -b "#000000" -o ${_png} ${_svg}
    # A failing converter must fail the build, not leave a truncated JPEG behind.
    COMMAND ${BASH_EXECUTABLE} -c "set -o pipefail; \"$0\" \"$2\" | \"$1\" -quality 88 -optimize -outfile \"$3\""
            ${PNGTOPNM_EXECUTABLE} ${CJPEG_EXECUTABLE} ${_png} ${_out}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _rendered ${_out})
endforeach()

file(GLOB_RECURSE _object_files RELATIVE ${_objects} CONFIGURE_DEPENDS ${_objects}/*/*.svg ${_objects}/*/*.xml)
foreach(_file ${_object_files})
  get_filename_component(_dir ${_file} DIRECTORY)
  get_filename_component(_name ${_file} NAME_WE)
  get_filename_component(_ext ${_file} EXT)
  set(_src ${_objects}/${_file})
  set(_outdir ${_stage}/gameobjects/${_dir})
  if(_ext STREQUAL ".xml")
    add_custom_command(OUTPUT ${_outdir}/${_name}.xml
      COMMAND ${CMAKE_COMMAND} -E copy ${_src} ${_outdir}/${_name}.xml
      DEPENDS ${_src} VERBATIM)
    list(APPEND _rendered ${_outdir}/${_name}.xml)
  elseif(_dir MATCHES "/anim$")
    add_custom_command(OUTPUT ${_outdir}/${_name}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_outdir}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} -o ${_outdir}/${_name}.png ${_src}
      DEPENDS ${_src} VERBATIM)
    list(APPEND _rendered ${_outdir}/${_name}.png)
  else()
    add_custom_command(OUTPUT ${_outdir}/${_name}_gameobj.png ${_outdir}/${_name}_gameobj_full.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_outdir}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} -o ${_outdir}/${_name}_gameobj.png ${_src}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} -s ${_highlight} -o ${_outdir}/${_name}_gameobj_full.png ${_src}
      DEPENDS ${_src} ${_highlight} VERBATIM)
    list(APPEND _rendered ${_outdir}/${_name}_gameobj.png ${_outdir}/${_name}_gameobj_full.png)
  endif()
endforeach()
