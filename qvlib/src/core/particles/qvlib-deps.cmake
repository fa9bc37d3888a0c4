# "particles.lua", the particle library every effect's script state runs first: written in the
# script dialect, compiled by qvluac at build time and compiled in as bytes through the gfx
# area's embedding script.
set(_particles_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/particles)
set(_particles_src ${CMAKE_CURRENT_LIST_DIR}/particles.lua)
set(_embed ${CMAKE_CURRENT_LIST_DIR}/../gfx/embed.cmake)
add_custom_command(OUTPUT ${_particles_dir}/particles.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_particles_dir}
  COMMAND $<TARGET_FILE:qvluac> -o ${_particles_dir}/particles.luac ${_particles_src}
  COMMAND ${CMAKE_COMMAND} -DIN=${_particles_dir}/particles.luac -DOUT=${_particles_dir}/particles.cpp
          -DFUNCTION=GetParticleScriptChunk -P ${_embed}
  DEPENDS qvluac ${_particles_src} ${_embed} VERBATIM)
target_sources(qvlib PRIVATE ${_particles_dir}/particles.cpp)
