# SDL2 audio output for the DirectSound stand-in.
pkg_check_modules(WINSHIM_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(winshim PRIVATE PkgConfig::WINSHIM_SDL2)
