# The X11 window backend: Xlib, the shape/XShm extensions and Xcursor for ARGB cursors.
pkg_check_modules(WINSHIM_X11 REQUIRED IMPORTED_TARGET x11 xext xcursor)
target_link_libraries(winshim PRIVATE PkgConfig::WINSHIM_X11)
