// ZXML containers: "ZXML", u32 compressed size n, u32 uncompressed size m (little-endian), then n
// bytes of a zlib stream holding the text.
#pragma once
#include <cstddef>
#include <string>

// Largest unpacked size accepted; anything claiming more is refused.
inline constexpr size_t kZxmlMaxUnpacked = 64u << 20;

bool IsZxml(const char* data, size_t length);
// Unpacks a container whose bytes are all present (at least 12 + n). False, with a log line, for a
// short container, an oversized claim or a stream that does not inflate; out is then empty.
bool ZxmlUnpack(const char* data, size_t length, std::string& out);
// Packs a text into a container.
std::string ZxmlPack(const char* text, size_t length);
