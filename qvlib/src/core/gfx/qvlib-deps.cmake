# The image readers: PNG, JPEG and JPEG 2000.
pkg_check_modules(QVLIB_GFX_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg libopenjp2)
target_link_libraries(qvlib PUBLIC PkgConfig::QVLIB_GFX_IMAGES)
