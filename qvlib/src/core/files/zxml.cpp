/*
 * Reads and writes ZXML containers with zlib. ZxmlPack compresses at the best level and prefixes
 * the 12-byte header. ZxmlUnpack first checks the header against the buffer length and the limits,
 * then inflates in fixed-size pieces, refusing as soon as the output would exceed the declared
 * size.
 */
#include "files/zxml.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "base/log.h"

namespace {
// Reads little-endian on any host. The bytes are unsigned, so high bytes do not sign-extend.
uint32_t U32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

bool IsZxml(const char* data, size_t length) { return data && length >= 4 && std::memcmp(data, "ZXML", 4) == 0; }

bool ZxmlUnpack(const char* data, size_t length, std::string& out) {
  out.clear();
  if (!IsZxml(data, length) || length < 12) {
    LogPrintf("ZXML: container of %zu bytes is too short", length);
    return false;
  }
  uint32_t n = U32(data + 4), m = U32(data + 8);
  // This runs after length >= 12 has been checked, so the subtraction cannot wrap. For example,
  // with length 20 and n 9, 9 > 8 means the container is refused.
  if (n > length - 12) {
    LogPrintf("ZXML: container declares %u packed bytes but holds %zu", n, length - 12);
    return false;
  }
  // Together with the check above, this requires n to equal length - 12 exactly.
  if (n < length - 12) {
    LogPrintf("ZXML: %zu bytes follow the packed stream", length - 12 - n);
    return false;
  }
  if (m > kZxmlMaxUnpacked) {
    LogPrintf("ZXML: declared size %u exceeds the limit", m);
    return false;
  }
  // The product is computed in 64 bits, so n * 1032 cannot wrap.
  if (m > static_cast<uint64_t>(n) * kZxmlMaxRatio) {
    LogPrintf("ZXML: declared size %u cannot come from %u packed bytes", m, n);
    return false;
  }
  // An empty declared text returns true at once, with out empty, without inflating anything.
  if (m == 0) return true;

  // Inflated piece by piece: memory follows what the stream really yields, never the claim.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + 12));
  zs.avail_in = n;
  char piece[16384];
  const char* failure = nullptr;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(piece);
    zs.avail_out = sizeof piece;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof piece - zs.avail_out;
    // out never exceeds m, so m - out.size() cannot underflow. For example, with m 100, a first
    // piece of 101 bytes is refused.
    if (produced > m - out.size()) {
      failure = "the stream inflates to more than the declared size";
      break;
    }
    out.append(piece, produced);
    if (rc == Z_STREAM_END) {
      // Leftover input after the end of the stream is refused.
      if (zs.avail_in != 0) failure = "bytes follow the end of the packed stream";
      break;
    }
    if (rc != Z_OK) {
      failure = "the stream does not inflate";
      break;
    }
  }
  inflateEnd(&zs);
  if (failure) {
    LogPrintf("ZXML: %s", failure);
    out.clear();
    return false;
  }
  return true;
}

std::string ZxmlPack(const char* text, size_t length) {
  // bound starts as the worst-case size, and compress2 lowers it to the real packed size.
  uLongf bound = compressBound(static_cast<uLong>(length));
  std::string packed(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(text),
                static_cast<uLong>(length), Z_BEST_COMPRESSION) != Z_OK)
    return std::string();
  packed.resize(bound);
  std::string out = "ZXML";
  // The header stores the packed size first, then the text size.
  Put32(out, static_cast<uint32_t>(packed.size()));
  Put32(out, static_cast<uint32_t>(length));
  return out + packed;
}
