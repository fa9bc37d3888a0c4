# The built-in font: converted from DejaVu Sans (Debian fonts-dejavu-core) by the font tool at build
# time and compiled in as a byte array; nothing in the source tree is generated.
find_file(QV_DEJAVU_SANS DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
set(_builtin_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/text)
add_custom_command(OUTPUT ${_builtin_dir}/builtinfont.cpp ${_builtin_dir}/builtinfont.mvec
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_builtin_dir}
  COMMAND $<TARGET_FILE:mvecfont> -r 0x20-0x7e,0xa0-0x17f -o ${_builtin_dir}/builtinfont.mvec
          -c ${_builtin_dir}/builtinfont.cpp GetBuiltinFont ${QV_DEJAVU_SANS}
  DEPENDS mvecfont ${QV_DEJAVU_SANS} VERBATIM)
target_sources(qvlib PRIVATE ${_builtin_dir}/builtinfont.cpp)
