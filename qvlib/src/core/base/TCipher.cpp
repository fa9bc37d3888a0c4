/*
 * Enciphers byte buffers with Blowfish, each 8-byte block on its own, and can carry the result as
 * Base64 text. TCipher Base64-decodes a 12-character key text into 9 key bytes for its
 * BlowfishContext. Encrypt and Decrypt answer a missing or too small destination with the size
 * needed, and return 0 once they have written the result; DecryptString makes both calls itself.
 */
#include "base/TCipher.h"

#include <cstring>

#include "base/blowfish_tables.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Filler of the key derivation: decodes to zero bits.
const char kKeyFiller = 'A';

// Reverse lookup built once at start-up; any byte outside the alphabet, '=' included, maps to 0.
struct DecodeTable {
  uint8_t v[256];
  DecodeTable() {
    std::memset(v, 0, sizeof v);
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
const DecodeTable kDecode;

inline uint32_t LoadBE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Four characters per started group of three bytes: 5 bytes give (5+2)/3*4 = 8.
int Base64EncodedLength(int n) { return n <= 0 ? 0 : (n + 2) / 3 * 4; }
// An upper bound for sizing the buffer: 8 characters give (8+3)/4*3 = 6 bytes, though '=' padding
// may leave fewer.
int Base64DecodedLength(int n) { return n <= 0 ? 0 : (n + 3) / 4 * 3; }

int Base64Encode(char* out, const uint8_t* data, int n) {
  int o = 0;
  for (int i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    int left = n - i;
    if (left > 1) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (left > 2) v |= data[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    // With one byte left in the group only two characters carry data and two '=' follow; with two
    // bytes left, a single '=' follows.
    out[o++] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = left > 2 ? kAlphabet[v & 63] : '=';
  }
  return o;
}

int Base64Decode(uint8_t* out, const char* text, int n) {
  if (n <= 0) return 0;
  int o = 0;
  for (int i = 0; i < n; i += 4) {
    char c[4];
    // A short final group is treated as if padded with '=', so a length that is not a multiple of
    // 4 still decodes.
    for (int k = 0; k < 4; ++k) c[k] = i + k < n ? text[i + k] : '=';
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 6) | kDecode.v[static_cast<uint8_t>(c[k])];
    int bytes = 3;
    // Only the third and fourth characters are checked for '=': a group ending in "==" yields 1
    // byte, and a single '=' yields 2.
    if (c[3] == '=') bytes = c[2] == '=' ? 1 : 2;
    out[o++] = static_cast<uint8_t>(v >> 16);
    if (bytes > 1) out[o++] = static_cast<uint8_t>(v >> 8);
    if (bytes > 2) out[o++] = static_cast<uint8_t>(v);
  }
  return o;
}

// ---- Blowfish -------------------------------------------------------------------------------------

BlowfishContext::BlowfishContext() {
  std::memcpy(P, blowfish_tables::kP, sizeof P);
  std::memcpy(S, blowfish_tables::kS, sizeof S);
}

uint32_t BlowfishContext::F(uint32_t x) const {
  return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
}

void BlowfishContext::EncryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; ++i) {
    l ^= P[i];
    r ^= F(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= P[16];
  l ^= P[17];
  left = l;
  right = r;
}

void BlowfishContext::DecryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = 17; i > 1; --i) {
    l ^= P[i];
    r ^= F(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= P[1];
  l ^= P[0];
  left = l;
  right = r;
}

// Reloading the initial tables first makes the result depend only on this key, not on any earlier
// one.
void BlowfishContext::SetKey(const uint8_t* key, int length) {
  std::memcpy(P, blowfish_tables::kP, sizeof P);
  std::memcpy(S, blowfish_tables::kS, sizeof S);
  if (length > 0) {
    int j = 0;
    for (int i = 0; i < 18; ++i) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k) {
        word = (word << 8) | key[j];
        // The key bytes repeat cyclically: the 18 words take 72 bytes, so a 9-byte key is read 8
        // times over.
        j = (j + 1) % length;
      }
      P[i] ^= word;
    }
  }
  // A zero block is enciphered again and again, each output chained into the next call and
  // replacing two table entries: 9 calls for P, then 512 for the four S-boxes.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(l, r);
    P[i] = l;
    P[i + 1] = r;
  }
  for (auto& box : S) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

std::vector<uint8_t> BlowfishContext::EncryptBuffer(const uint8_t* data, int length) const {
  if (length < 0) length = 0;
  // Padding is always 1 to 8 bytes holding its own count: 5 bytes get 3 bytes of value 3, and 8
  // bytes get a whole block of 8s.
  int pad = 8 - (length % 8);
  std::vector<uint8_t> out(static_cast<size_t>(length + pad), static_cast<uint8_t>(pad));
  if (length) std::memcpy(out.data(), data, static_cast<size_t>(length));
  for (size_t i = 0; i < out.size(); i += 8) {
    uint32_t l = LoadBE(&out[i]), r = LoadBE(&out[i + 4]);
    EncryptBlock(l, r);
    StoreBE(&out[i], l);
    StoreBE(&out[i + 4], r);
  }
  return out;
}

std::vector<uint8_t> BlowfishContext::DecryptBuffer(const uint8_t* data, int length) const {
  // Nothing to decipher: no padding byte to read either.
  if (length <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>((length + 7) / 8 * 8), 0);
  std::memcpy(out.data(), data, static_cast<size_t>(length));
  for (size_t i = 0; i < out.size(); i += 8) {
    uint32_t l = LoadBE(&out[i]), r = LoadBE(&out[i + 4]);
    DecryptBlock(l, r);
    StoreBE(&out[i], l);
    StoreBE(&out[i + 4], r);
  }
  // The last deciphered byte holds the pad count; it is read as signed, so a byte of 0x80 or above
  // gives a negative count.
  int v = static_cast<int8_t>(out[static_cast<size_t>(length - 1)]);
  int plain = length - v;
  // A pad count below zero or above the length yields an empty result rather than a bad size.
  if (plain < 0 || plain > length) plain = 0;
  out.resize(static_cast<size_t>(plain));
  return out;
}

// ---- TCipher --------------------------------------------------------------------------------------

TCipher::TCipher(const str& keyText) : context_(std::make_unique<BlowfishContext>()) {
  char key[12];
  int len = keyText.Length();
  // A 12-character key text is taken whole, a longer one is cut to its first 12, and a shorter one
  // is filled with kKeyFiller, so three characters get nine fillers after them.
  for (int i = 0; i < 12; ++i) key[i] = len == 12 || i < len ? keyText.CStr()[i] : kKeyFiller;
  // The last 18 bits of the decoded key are always the same.
  key[9] = key[10] = key[11] = kKeyFiller;
  uint8_t bytes[9];
  Base64Decode(bytes, key, 12);
  context_->SetKey(bytes, 9);
}

TCipher::~TCipher() = default;

int TCipher::Encrypt(const uint8_t* src, int length, uint8_t* dst, int dstSize, bool asText) {
  std::vector<uint8_t> enc = context_->EncryptBuffer(src, length);
  int encLen = static_cast<int>(enc.size());
  int need = asText ? Base64EncodedLength(encLen) + 1 : encLen;
  // As a size query, a null or too small destination gets nothing written and the needed size is
  // returned; for text that size counts the terminating NUL.
  if (!dst || dstSize < need) return need;
  if (asText) {
    int n = Base64Encode(reinterpret_cast<char*>(dst), enc.data(), encLen);
    dst[n] = 0;
  } else {
    std::memcpy(dst, enc.data(), enc.size());
  }
  context_->lastResultLength = need;
  return 0;
}

int TCipher::Decrypt(const uint8_t* src, int length, uint8_t* dst, int dstSize, bool asText) {
  std::vector<uint8_t> plain;
  if (asText) {
    std::vector<uint8_t> raw(static_cast<size_t>(Base64DecodedLength(length)) + 1);
    int n = Base64Decode(raw.data(), reinterpret_cast<const char*>(src), length);
    plain = context_->DecryptBuffer(raw.data(), n);
  } else {
    plain = context_->DecryptBuffer(src, length);
  }
  int p = static_cast<int>(plain.size());
  if (!dst || dstSize < p) return p;
  if (p) std::memcpy(dst, plain.data(), plain.size());
  context_->lastResultLength = p;
  return 0;
}

int TCipher::GetResultLength() const { return context_->lastResultLength; }

str TCipher::DecryptString(const str& base64Text) {
  const auto* src = reinterpret_cast<const uint8_t*>(base64Text.CStr());
  // The first call only measures; the second call deciphers the input again to fill the buffer.
  int size = Decrypt(src, base64Text.Length(), nullptr, 0, true);
  if (size == 0) return str();
  std::vector<uint8_t> block(static_cast<size_t>(size));
  Decrypt(src, base64Text.Length(), block.data(), size, true);
  int n = 0;
  while (n < size && block[static_cast<size_t>(n)]) ++n;
  return str(reinterpret_cast<const char*>(block.data()), n);
}
