# Setup API cabinets: libmspack.
pkg_check_modules(WINSHIM_MSPACK REQUIRED IMPORTED_TARGET libmspack)
target_link_libraries(winshim PRIVATE PkgConfig::WINSHIM_MSPACK)
