# The X11 presenter of the software display: Xlib and the shared-memory extension.
pkg_check_modules(WINSHIM_X11 REQUIRED IMPORTED_TARGET x11 xext)
target_link_libraries(winshim PUBLIC PkgConfig::WINSHIM_X11)
