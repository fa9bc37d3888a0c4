// Saved scores in the client's file format: the enciphered text, then an enciphered checksum of
// it. Free of the test framework, so the fuzzers use it too.
#pragma once
#include <cstdint>
#include <string>

#include "base/TCipher.h"

namespace qvtest {

inline constexpr const char* kTestKey = "Kx9pQ2mZ7wLs";

// A save file around enciphered payload bytes: the checksum trailer added; with digestMark the
// trailer says that the text ends in a digest element.
inline std::string AddTrailer(const std::string& payload, bool digestMark = false, const char* key = kTestKey) {
  TCipher cipher(key);
  uint8_t b[5] = {0, 0, 0, 0, 'D'};
  for (size_t i = 0; i < payload.size(); ++i) b[i % 4] ^= static_cast<uint8_t>(payload[i]);
  std::string trailer(8, '\0');
  cipher.Encrypt(b, digestMark ? 5 : 4, reinterpret_cast<uint8_t*>(trailer.data()), 8, false);
  return payload + trailer;
}

// A save file in the client's format around a given payload text.
inline std::string MakeSaveFile(const std::string& text, bool withNul, const char* key = kTestKey,
                                bool digestMark = false) {
  TCipher cipher(key);
  int n = static_cast<int>(text.size()) + (withNul ? 1 : 0);
  const auto* plain = reinterpret_cast<const uint8_t*>(text.c_str());
  int size = cipher.Encrypt(plain, n, nullptr, 0, false);
  std::string payload(static_cast<size_t>(size), '\0');
  cipher.Encrypt(plain, n, reinterpret_cast<uint8_t*>(payload.data()), size, false);
  return AddTrailer(payload, digestMark, key);
}

// The payload text of a save file, or "" when its checksum does not hold.
inline std::string OpenSaveFile(const std::string& file, const char* key = kTestKey) {
  if (file.size() <= 8) return "";
  TCipher cipher(key);
  std::string payload = file.substr(0, file.size() - 8);
  std::string plain(payload.size(), '\0');
  cipher.Decrypt(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int>(payload.size()),
                 reinterpret_cast<uint8_t*>(plain.data()), static_cast<int>(plain.size()), false);
  plain.resize(static_cast<size_t>(cipher.GetResultLength()));
  return plain.substr(0, plain.find('\0'));
}

}  // namespace qvtest
