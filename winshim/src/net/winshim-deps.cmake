# WinInet stand-in: libcurl.
pkg_check_modules(WINSHIM_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(winshim PRIVATE PkgConfig::WINSHIM_CURL)
