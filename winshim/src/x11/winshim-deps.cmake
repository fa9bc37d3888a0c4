# The X11 window backend: Xlib, the shape/XShm extensions, Xcursor for ARGB cursors and XInput 2
# for raw pointer motion (the cursor thread reads the pointer without asking the server).
pkg_check_modules(WINSHIM_X11 REQUIRED IMPORTED_TARGET x11 xext xcursor xi)
target_link_libraries(winshim PRIVATE PkgConfig::WINSHIM_X11)
