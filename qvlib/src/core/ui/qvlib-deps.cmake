# The dialog library "gScreenInit": compiled by qvluac at build time and carried in the program as
# a byte array; nothing in the source tree is generated.
set(_ui_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/ui)
set(_ui_src ${CMAKE_CURRENT_SOURCE_DIR}/src/core/ui)
add_custom_command(OUTPUT ${_ui_dir}/gScreenInit.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ui_dir}
  COMMAND $<TARGET_FILE:qvluac> -o ${_ui_dir}/gScreenInit.luac gScreenInit.lua
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_ui_dir}/gScreenInit.luac -DOUTPUT=${_ui_dir}/gScreenInit.cpp
          -DFUNCTION=GetScreenInitChunk -P ${_ui_src}/embedchunk.cmake
  WORKING_DIRECTORY ${_ui_src}
  DEPENDS qvluac ${_ui_src}/gScreenInit.lua ${_ui_src}/embedchunk.cmake VERBATIM)
target_sources(qvlib PRIVATE ${_ui_dir}/gScreenInit.cpp)
