# The file layer unpacks ZXML containers with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(qvlib PUBLIC ZLIB::ZLIB)
