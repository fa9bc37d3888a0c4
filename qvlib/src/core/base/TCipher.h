// Blowfish (ECB, byte padding) keyed from a 12-character key text, optionally wrapped in Base64.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/str.h"

// Base64 of RFC 4648 with '=' padding.
int Base64EncodedLength(int n);  // ceil(n / 3) * 4
int Base64DecodedLength(int n);  // ceil(n / 4) * 3, the buffer size decoding needs
// Writes the text (no NUL); returns its length.
int Base64Encode(char* out, const uint8_t* data, int n);
// Text not a multiple of 4 long is completed with '='. Characters outside the alphabet decode as
// zero bits. Returns the byte count.
int Base64Decode(uint8_t* out, const char* text, int n);

class BlowfishContext {
 public:
  BlowfishContext();
  void SetKey(const uint8_t* key, int length);
  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  void DecryptBlock(uint32_t& left, uint32_t& right) const;
  // Pads with N bytes of value N (1..8) and enciphers; the result's size is the enciphered length.
  std::vector<uint8_t> EncryptBuffer(const uint8_t* data, int length) const;
  // Deciphers and strips the padding the last byte names; a bad last byte gives an empty result.
  std::vector<uint8_t> DecryptBuffer(const uint8_t* data, int length) const;

  uint32_t P[18];
  uint32_t S[4][256];
  int lastResultLength = 0;

 private:
  uint32_t F(uint32_t x) const;
};

class TCipher {
 public:
  explicit TCipher(const str& keyText);
  ~TCipher();
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;

  // 0 when the result was copied to dst, otherwise the size dst needs (nothing copied). Text
  // output is Base64 followed by a NUL byte.
  int Encrypt(const uint8_t* src, int length, uint8_t* dst, int dstSize, bool asText);
  // With asText, src is Base64 text. 0 when the plaintext was copied (or is empty), otherwise the
  // size dst needs.
  int Decrypt(const uint8_t* src, int length, uint8_t* dst, int dstSize, bool asText);
  // Length of the last result copied out (text output counts its NUL).
  int GetResultLength() const;
  // Plaintext of a Base64 text up to its first NUL; empty when nothing deciphers.
  str DecryptString(const str& base64Text);

 private:
  std::unique_ptr<BlowfishContext> context_;
};
