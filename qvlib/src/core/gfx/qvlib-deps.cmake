# The image readers: PNG, JPEG and JPEG 2000.
pkg_check_modules(QVLIB_GFX_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg libopenjp2)
target_link_libraries(qvlib PUBLIC PkgConfig::QVLIB_GFX_IMAGES)

# "ganimationscript", the animated-sprite library: written in the script dialect, compiled by
# qvluac at build time and compiled in as bytes.
set(_anim_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/gfx)
set(_anim_src ${CMAKE_CURRENT_LIST_DIR}/ganimationscript.lua)
add_custom_command(OUTPUT ${_anim_dir}/ganimationscript.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_anim_dir}
  COMMAND $<TARGET_FILE:qvluac> -o ${_anim_dir}/ganimationscript.luac ${_anim_src}
  COMMAND ${CMAKE_COMMAND} -DIN=${_anim_dir}/ganimationscript.luac -DOUT=${_anim_dir}/ganimationscript.cpp
          -DFUNCTION=GetAnimationScriptChunk -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS qvluac ${_anim_src} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake VERBATIM)
target_sources(qvlib PRIVATE ${_anim_dir}/ganimationscript.cpp)
