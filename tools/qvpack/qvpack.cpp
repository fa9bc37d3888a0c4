// qvpack: writes a QVPK asset pack.
//
//   qvpack -o out.qvp <folder>             every file below folder, named by its relative path
//   qvpack -o out.qvp -l list.txt [-C dir] one "name=path" or "path" per line (paths relative to dir)
//
// Entry names use '/' and are stored lower-cased; entries are written in name order with their data
// back to back right behind the table.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: qvpack -o <pack> <folder>\n"
               "       qvpack -o <pack> -l <list> [-C <dir>]\n";
  return 2;
}

// Lower-cases byte by byte through unsigned char and turns backslashes into '/'. For example,
// "Tex\\A.PNG" becomes "tex/a.png".
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Appends v little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool ReadAll(const fs::path& p, std::string& data) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Hitting end of file after reading everything is normal, so only a bad stream or a failed open
  // counts as failure.
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, list, base = ".", folder;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option whose value is missing falls through to the dash check and prints usage. A second
    // folder argument replaces the first.
    if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "-l" && i + 1 < argc) list = argv[++i];
    else if (a == "-C" && i + 1 < argc) base = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage();
    else folder = a;
  }
  // Exactly one source is allowed: either a folder or a list.
  if (output.empty() || (list.empty() == folder.empty())) return Usage();

  std::map<std::string, fs::path> entries;  // name -> file; map order is byte order
  if (!folder.empty()) {
    std::error_code ec;
    fs::path root(folder);
    if (!fs::is_directory(root, ec)) {
      std::cerr << "qvpack: not a folder: " << folder << "\n";
      return 1;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      // Names are lower-cased, so two files differing only in case share one key, and the one
      // visited later replaces the other.
      entries[Lower(fs::relative(it->path(), root).generic_string())] = it->path();
    }
    if (ec) {
      std::cerr << "qvpack: cannot list " << folder << ": " << ec.message() << "\n";
      return 1;
    }
  } else {
    std::ifstream in(list);
    if (!in) {
      std::cerr << "qvpack: cannot read " << list << "\n";
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      size_t eq = line.find('=');
      std::string name = eq == std::string::npos ? line : line.substr(0, eq);
      std::string path = eq == std::string::npos ? line : line.substr(eq + 1);
      // Under path operator/, an absolute path replaces base instead of being joined to it.
      entries[Lower(name)] = fs::path(base) / path;
    }
  }

  std::string table, data;
  PutU32(table, static_cast<uint32_t>(entries.size()));
  // The header is 8 bytes: "QVPK" plus the 4-byte count. Each entry then adds 1 length byte, the
  // name, and 4+4 bytes of offset and size. For "a" and "bc": 8+10+11 = 29, so the first data
  // starts at offset 29.
  size_t tableSize = 8;
  for (const auto& e : entries) {
    // Every name is checked before any file is read, because the full table size fixes the first
    // data offset. The 255 limit comes from the one-byte length.
    if (e.first.empty() || e.first.size() > 255) {
      std::cerr << "qvpack: entry name must be 1 to 255 bytes: " << e.first << "\n";
      return 1;
    }
    tableSize += 1 + e.first.size() + 8;
  }
  for (const auto& e : entries) {
    std::string bytes;
    if (!ReadAll(e.second, bytes)) {
      std::cerr << "qvpack: cannot read " << e.second << "\n";
      return 1;
    }
    uint64_t offset = tableSize + data.size();
    // The sum is done in 64 bits so it cannot wrap. The end of each entry must fit the 32-bit
    // offset and size fields.
    if (offset + bytes.size() > 0xFFFFFFFFull) {
      std::cerr << "qvpack: pack would exceed 4 GiB\n";
      return 1;
    }
    table.push_back(static_cast<char>(e.first.size()));
    table += e.first;
    PutU32(table, static_cast<uint32_t>(offset));
    PutU32(table, static_cast<uint32_t>(bytes.size()));
    data += bytes;
  }

  std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write("QVPK", 4);
    out.write(table.data(), static_cast<std::streamsize>(table.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // The writes do not report errors themselves, but a failed write leaves the stream failed, so
    // this one check catches any of them.
    if (!out.flush()) {
      std::cerr << "qvpack: cannot write " << tmp << "\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  // The file stream has closed at the end of the block above, so the finished file is renamed into
  // place.
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::cerr << "qvpack: cannot write " << output << "\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
