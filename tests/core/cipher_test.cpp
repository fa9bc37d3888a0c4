/*
 * Checks Blowfish block encryption against fixed key, plaintext and ciphertext vectors and against
 * anchors in its constant tables. It then checks the padding done by the buffer calls, the Base64
 * helpers, and TCipher's size protocol and key handling. BlowfishContext is keyed with SetKey and
 * works in place on two 32-bit halves, built big-endian from the bytes. The results shown for
 * TCipher are padded 8-byte blocks, written in text mode as NUL-terminated Base64.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/TCipher.h"
#include "base/blowfish_tables.h"

namespace {

std::vector<uint8_t> Hex(const char* h) {
  std::vector<uint8_t> out;
  // Reads two hex digits per byte. An odd last digit is dropped because the loop needs both
  // characters, so "F0" gives the one-byte key 0xF0.
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(h + i, 2), nullptr, 16)));
  return out;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

class BlowfishVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(BlowfishVectorTest, Published) {
  const Vector& v = GetParam();
  std::vector<uint8_t> key = Hex(v.key), p = Hex(v.plain), c = Hex(v.cipher);
  BlowfishContext bf;
  bf.SetKey(key.data(), static_cast<int>(key.size()));
  // Builds a big-endian 32-bit word from the four bytes at the given offset, which is the order
  // the vectors list them in.
  auto word = [](const std::vector<uint8_t>& b, int at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
  };
  uint32_t l = word(p, 0), r = word(p, 4);
  bf.EncryptBlock(l, r);
  EXPECT_EQ(l, word(c, 0)) << v.key;
  EXPECT_EQ(r, word(c, 4)) << v.key;
  // Deciphering the two halves in place must give back the plaintext words.
  bf.DecryptBlock(l, r);
  EXPECT_EQ(l, word(p, 0));
  EXPECT_EQ(r, word(p, 4));
}

INSTANTIATE_TEST_SUITE_P(Vectors, BlowfishVectorTest,
                         ::testing::Values(Vector{"0000000000000000", "0000000000000000", "4EF997456198DD78"},
                                           Vector{"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
                                           Vector{"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
                                           Vector{"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
                                           Vector{"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
                                           Vector{"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
                                           Vector{"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
                                           Vector{"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"}));

// Checking the first and last P entries and two corners of the S-boxes catches a damaged constant
// table directly.
TEST(BlowfishTest, TableAnchors) {
  EXPECT_EQ(blowfish_tables::kP[0], 0x243F6A88u);
  EXPECT_EQ(blowfish_tables::kP[17], 0x8979FB1Bu);
  EXPECT_EQ(blowfish_tables::kS[0][0], 0xD1310BA6u);
  EXPECT_EQ(blowfish_tables::kS[3][255], 0x3AC372E6u);
}

TEST(BlowfishTest, Padding) {
  BlowfishContext bf;
  const uint8_t key[3] = {1, 2, 3};
  bf.SetKey(key, 3);
  // Empty input still yields one full block, because padding always adds 1 to 8 bytes; 8 bytes of
  // input therefore grow to 16.
  EXPECT_EQ(bf.EncryptBuffer(nullptr, 0).size(), 8u);
  uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> e = bf.EncryptBuffer(eight, 8);
  ASSERT_EQ(e.size(), 16u);
  std::vector<uint8_t> d = bf.DecryptBuffer(e.data(), 16);
  EXPECT_EQ(d, std::vector<uint8_t>(eight, eight + 8));
  // The zero-length block deciphers to eight 8s, all padding.
  std::vector<uint8_t> empty = bf.EncryptBuffer(nullptr, 0);
  uint32_t l = (uint32_t(empty[0]) << 24) | (uint32_t(empty[1]) << 16) | (uint32_t(empty[2]) << 8) | empty[3];
  uint32_t r = (uint32_t(empty[4]) << 24) | (uint32_t(empty[5]) << 16) | (uint32_t(empty[6]) << 8) | empty[7];
  bf.DecryptBlock(l, r);
  EXPECT_EQ(l, 0x08080808u);
  EXPECT_EQ(r, 0x08080808u);
  // Deciphering that block strips all eight padding bytes and leaves nothing.
  EXPECT_TRUE(bf.DecryptBuffer(empty.data(), 8).empty());
  // Nothing to decipher gives nothing, without reading before the block.
  EXPECT_TRUE(bf.DecryptBuffer(nullptr, 0).empty());
  // A last deciphered byte above 0x7F gives an empty plaintext.
  uint32_t bl = 0x41424344, br = 0x45464780;
  bf.EncryptBlock(bl, br);
  uint8_t block[8];
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<uint8_t>(bl >> (24 - 8 * i));
    block[4 + i] = static_cast<uint8_t>(br >> (24 - 8 * i));
  }
  EXPECT_TRUE(bf.DecryptBuffer(block, 8).empty());
}

TEST(Base64Test, Tables) {
  struct Case { std::string bytes, text; };
  for (const auto& c : {Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foobar", "Zm9vYmFy"},
                        Case{std::string("\xFF\xFE\x00", 3), "//4A"}, Case{"", ""}}) {
    char out[32];
    int n = Base64Encode(out, reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text);
    // The encoded length includes the '=' padding, so 1 byte gives 4 characters.
    EXPECT_EQ(n, Base64EncodedLength(static_cast<int>(c.bytes.size())));
    uint8_t back[32];
    int m = Base64Decode(back, c.text.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(m)), c.bytes);
  }
  uint8_t back[8];
  // Unpadded input decodes too: two characters give one byte and three give two.
  EXPECT_EQ(Base64Decode(back, "Zg", 2), 1);
  EXPECT_EQ(back[0], 'f');
  EXPECT_EQ(Base64Decode(back, "Zm8", 3), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 2), "fo");
  // The decoded length rounds up to whole groups of four characters at three bytes each. Two
  // characters count as one group (3 bytes) and eight as two (6 bytes).
  EXPECT_EQ(Base64DecodedLength(2), 3);
  EXPECT_EQ(Base64DecodedLength(8), 6);
  // Bytes above 0x7F are outside the alphabet: decoded as zero bits, never used as a negative index.
  EXPECT_EQ(Base64Decode(back, "\xE9\xFF\x80\x81", 4), 3);
  EXPECT_EQ(back[0], 0);
}

TEST(TCipherTest, SizeProtocol) {
  TCipher c("abcdefghijkl");
  const uint8_t src[5] = {'h', 'e', 'l', 'l', 'o'};
  // When the output does not fit, the result is the size it needs. The 5 bytes pad to 8, Base64
  // writes 8 bytes as 12 characters, and the NUL makes 13.
  EXPECT_EQ(c.Encrypt(src, 5, nullptr, 0, true), 13);
  uint8_t dst[32];
  std::memset(dst, 0x55, sizeof dst);
  // A buffer one byte short gets the same answer and is left untouched.
  EXPECT_EQ(c.Encrypt(src, 5, dst, 12, true), 13);
  for (uint8_t b : dst) ASSERT_EQ(b, 0x55) << "nothing copied";
  // 0 means success. GetResultLength counts the NUL, while strlen counts only the text.
  EXPECT_EQ(c.Encrypt(src, 5, dst, 13, true), 0);
  EXPECT_EQ(c.GetResultLength(), 13);
  EXPECT_EQ(dst[12], 0);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(dst)), 12u);

  uint8_t plain[16];
  // Decrypt follows the same protocol. The needed size is the plaintext after the padding is
  // removed, 5, so a 4-byte buffer is refused.
  EXPECT_EQ(c.Decrypt(dst, 12, nullptr, 0, true), 5);
  EXPECT_EQ(c.Decrypt(dst, 12, plain, 4, true), 5);
  EXPECT_EQ(c.Decrypt(dst, 12, plain, 16, true), 0);
  EXPECT_EQ(c.GetResultLength(), 5);
  EXPECT_EQ(std::memcmp(plain, src, 5), 0);

  uint8_t raw[16];
  // With text false, the result is the raw 8-byte block, with no Base64 and no NUL.
  EXPECT_EQ(c.Encrypt(src, 5, raw, 16, false), 0);
  EXPECT_EQ(c.GetResultLength(), 8);
  EXPECT_EQ(c.Decrypt(raw, 8, plain, 16, false), 0);
  EXPECT_EQ(std::memcmp(plain, src, 5), 0);
  // An empty ciphertext deciphers to nothing.
  EXPECT_EQ(c.Decrypt(raw, 0, plain, 16, false), 0);
  EXPECT_EQ(c.GetResultLength(), 0);
  EXPECT_EQ(c.DecryptString("").Length(), 0);
  // Base64 padding alone decodes to no bytes, so the result is empty.
  EXPECT_EQ(c.DecryptString("====").Length(), 0);
}

TEST(TCipherTest, KeyDerivation) {
  const char* text = "the computer id";
  // a and b share their first nine characters, while other differs from a in the ninth.
  TCipher a("KEYKEYKEYabc"), b("KEYKEYKEYxyz"), other("KEYKEYKEZabc");
  uint8_t out[64];
  ASSERT_EQ(a.Encrypt(reinterpret_cast<const uint8_t*>(text), 15, out, sizeof out, true), 0);
  str enc(reinterpret_cast<char*>(out));
  EXPECT_EQ(std::string(b.DecryptString(enc).CStr()), text) << "only the first nine characters count";
  EXPECT_NE(std::string(other.DecryptString(enc).CStr()), text);
  // Short and long key texts are padded or cut; the empty key still works.
  for (const char* k : {"", "k", "a-much-longer-key-text"}) {
    // Each key encrypts, and a fresh TCipher built from the same text must decrypt, so the derived
    // key depends on the key text alone.
    TCipher c(k);
    ASSERT_EQ(c.Encrypt(reinterpret_cast<const uint8_t*>(text), 15, out, sizeof out, true), 0);
    EXPECT_EQ(std::string(TCipher(k).DecryptString(reinterpret_cast<char*>(out)).CStr()), text) << k;
  }
  // These two key texts agree in their first ten characters and differ after that, so ciphertext
  // from one opens with the other.
  TCipher cut("a-much-longer-key-text"), same("a-much-lonXXXXXXXX");
  ASSERT_EQ(cut.Encrypt(reinterpret_cast<const uint8_t*>(text), 15, out, sizeof out, true), 0);
  EXPECT_EQ(std::string(same.DecryptString(reinterpret_cast<char*>(out)).CStr()), text);
}

}  // namespace
