// zxmlpack: packs an XML text into a ZXML container, or unpacks one.
//
//   zxmlpack <in.xml> <out>        pack
//   zxmlpack -d <in> <out.xml>     unpack (checks the container like the engine does)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "files/zxml.h"

namespace {

// Reading stops at end of file, which is normal. Only a failed open or a bad stream returns false.
bool ReadAll(const char* path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes to path plus ".tmp" and renames it over path. On any failure the temporary file is
// deleted and an existing file at path is untouched.
bool WriteAll(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // "-d" counts only as the first of exactly three arguments. With exactly two arguments, the
  // first is always the input to pack.
  bool unpack = argc == 4 && std::string(argv[1]) == "-d";
  if (argc != 3 && !unpack) {
    std::cerr << "usage: zxmlpack <in.xml> <out>\n       zxmlpack -d <in> <out.xml>\n";
    return 2;
  }
  const char* in = argv[unpack ? 2 : 1];
  const char* out = argv[unpack ? 3 : 2];
  std::string data;
  if (!ReadAll(in, data)) {
    std::cerr << "zxmlpack: cannot read " << in << "\n";
    return 1;
  }
  std::string result;
  if (unpack) {
    // On false, result is not written out and no output file is created.
    if (!ZxmlUnpack(data.data(), data.size(), result)) {
      std::cerr << "zxmlpack: " << in << " is not a sound ZXML container\n";
      return 1;
    }
  } else {
    // The input is checked against kZxmlMaxUnpacked before packing. An empty result from ZxmlPack
    // is treated as failure.
    if (data.size() > kZxmlMaxUnpacked) {
      std::cerr << "zxmlpack: " << in << " is larger than a container may hold\n";
      return 1;
    }
    result = ZxmlPack(data.data(), data.size());
    if (result.empty()) {
      std::cerr << "zxmlpack: compression failed\n";
      return 1;
    }
  }
  if (!WriteAll(out, result)) {
    std::cerr << "zxmlpack: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
