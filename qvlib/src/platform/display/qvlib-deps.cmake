# PNG writing for saved frames.
pkg_check_modules(QVLIB_DISPLAY_PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(qvlib PUBLIC PkgConfig::QVLIB_DISPLAY_PNG)
