// ZXML containers: "ZXML", u32 compressed size n, u32 uncompressed size m (little-endian), then n
// bytes of a zlib stream holding the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Largest unpacked size accepted; anything claiming more is refused.
inline constexpr size_t kZxmlMaxUnpacked = 64u << 20;
// Deflate never expands its input more than 1032-fold: a larger claim is false.
inline constexpr uint64_t kZxmlMaxRatio = 1032;

bool IsZxml(const char* data, size_t length);
// Unpacks a container of exactly 12 + n bytes. False, with a log line, for a short container,
// bytes after the packed stream, a claim larger than the limit or than n bytes can inflate to, or a
// stream that does not inflate to at most the claim; out is then empty.
bool ZxmlUnpack(const char* data, size_t length, std::string& out);
// Packs a text into a container.
std::string ZxmlPack(const char* text, size_t length);
