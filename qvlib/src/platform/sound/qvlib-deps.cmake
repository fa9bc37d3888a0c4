# Ogg Vorbis decoding for the sound data sources.
pkg_check_modules(QVLIB_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
target_link_libraries(qvlib PUBLIC PkgConfig::QVLIB_VORBISFILE)
