#include "files/TPrefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <zlib.h>

#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/paths.h"
#include "files/savefile.h"

namespace {

constexpr uint32_t kMaxChunk = 0x400000;
constexpr uint32_t kMaxUserIndex = 1024;

// The last chunk of a file holds a CRC-32 of every chunk before it (of its offset, a u32, and its
// bytes as stored: equal chunks at other places, such as the player indices of two sections, do
// not share a value), and a CRC-32 of those values; readers that know only the three record tags stop in front of it. The cipher
// checks nothing but the last padding byte, so without these a damaged block of a record would
// load as a changed key or value. The current installation's key chunk carries the tag behind its
// NUL (where key readers do not look), so that a file cut in front of the check chunk is noticed.
constexpr char kCheckTag[4] = {'C', 'S', 'U', 'M'};

uint32_t Crc(const uint8_t* p, size_t n, uLong crc = crc32(0L, Z_NULL, 0)) {
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

uint32_t ChunkCrc(size_t offset, const uint8_t* p, size_t n) {
  const uint8_t at[4] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                         static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
  return Crc(p, n, Crc(at, 4));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The whole of install.txt read in text mode; opened reports whether it exists.
str ReadInstallFile(bool* opened) {
  TFile f;
  *opened = f.Open("install.txt", 1);
  if (!*opened) return str();
  std::string text;
  char buf[512];
  int n;
  while ((n = f.Read(buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return str(text.data(), static_cast<int>(text.size()));
}

// The rest of a file from its current position.
std::vector<uint8_t> ReadAll(TFile& f) {
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  int n;
  while ((n = f.Read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

str Lower(const str& s) {
  str out(s);
  out.ToLower();
  return out;
}

// XOR over the bytes taken as signed values, shifted by 8 x (i mod 4).
uint32_t LegacyChecksum(const str& text) {
  uint32_t sum = 0;
  const char* t = text.CStr();
  for (int i = 0; t[i]; ++i) {
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(t[i])));
    sum ^= v << (8 * (i % 4));
  }
  return sum;
}

TPrefs::Value TextValue(const str& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.CStr());
  TPrefs::Value v(p, p + s.Length());
  v.push_back(0);
  return v;
}

}  // namespace

TPrefs::TPrefs(bool saveEnabled) : cipher_(GetConfig("encryptionkey", str())), saveEnabled_(saveEnabled) {
  key_ = GetConfig("encryptionkey", str());
  if (key_.IsEmpty()) LogPrintf("ERROR: No encryption key set before TPrefs construction!");
  fileName_ = "user:prefs.dat";
  installKey_ = GetConfig("installkey", str());
  if (installKey_.IsEmpty()) installKey_ = "unknown";
  Load();
}

TPrefs::~TPrefs() { Save(); }

void TPrefs::SelectSection(const str& key) { current_ = &sections_[key]; }

str TPrefs::GetString(const str& key, const str& def, int user) const {
  if (!current_ || user < -1) return def;
  size_t index = static_cast<size_t>(user + 1);
  if (index >= current_->size()) return def;
  const UserMap& map = (*current_)[index];
  auto it = map.find(key);
  if (it == map.end()) return def;
  const Value& v = it->second;
  size_t n = 0;
  while (n < v.size() && v[n]) ++n;
  return str(reinterpret_cast<const char*>(v.data()), static_cast<int>(n));
}

int TPrefs::GetInt(const str& key, int def, int user) const {
  return GetString(key, str::Format("%d", def), user).ToInt();
}

void TPrefs::SetString(const str& key, const str& value, int user, bool saveNow) {
  if (!current_ || user < -1) return;
  size_t index = static_cast<size_t>(user + 1);
  if (current_->size() < index + 1) current_->resize(index + 1);
  (*current_)[index][key] = TextValue(value);
  if (saveNow) Save();
}

void TPrefs::SetInt(const str& key, int value, int user, bool saveNow) {
  SetString(key, str::Format("%d", value), user, saveNow);
}

int TPrefs::GetUserCount() const {
  if (!current_ || current_->empty()) return 0;
  return static_cast<int>(current_->size()) - 1;
}

void TPrefs::DeleteUser(int user) {
  if (user < 0 || user >= GetUserCount()) return;
  current_->erase(current_->begin() + (user + 1));
}

TPrefs::Chunk TPrefs::ReadChunk(const std::vector<uint8_t>& data, size_t at, std::vector<uint8_t>& payload, char tag[4],
                                size_t* next) {
  if (at > data.size() || data.size() - at < 8) return Chunk::kBadFrame;
  std::memcpy(tag, data.data() + at, 4);
  uint32_t length = GetU32(data.data() + at + 4);
  if (length == 0 || length > kMaxChunk || length > data.size() - at - 8) return Chunk::kBadFrame;
  *next = at + 8 + length;
  payload.assign(data.begin() + static_cast<long>(at + 8), data.begin() + static_cast<long>(*next));
  if (tag[0] == 'U') return Chunk::kGood;
  std::vector<uint8_t> plain(length);
  if (cipher_.Decrypt(payload.data(), static_cast<int>(length), plain.data(), static_cast<int>(length), false) != 0)
    return Chunk::kBadPayload;
  int n = cipher_.GetResultLength();
  if (n <= 0) return Chunk::kBadPayload;
  plain.resize(static_cast<size_t>(n));
  // The cipher reads only the last padding byte; enciphering the plaintext again checks all of
  // them, so a damaged last block is noticed.
  std::vector<uint8_t> again(length);
  if (cipher_.Encrypt(plain.data(), n, again.data(), static_cast<int>(length), false) != 0 || again != payload)
    return Chunk::kBadPayload;
  payload.swap(plain);
  return Chunk::kGood;
}

namespace {

// A chunk header as Save writes them: a known tag, and a length of its shape (2 for "USER", whole
// cipher blocks otherwise) inside the data. Used to find the next chunk behind damage.
bool LooksLikeChunk(const std::vector<uint8_t>& data, size_t at) {
  if (at > data.size() || data.size() - at < 8) return false;
  const uint8_t* h = data.data() + at;
  uint32_t length = GetU32(h + 4);
  if (length > data.size() - at - 8) return false;
  if (std::memcmp(h, "USER", 4) == 0) return length == 2;
  if (std::memcmp(h, "IKEY", 4) != 0 && std::memcmp(h, "KVPR", 4) != 0 && std::memcmp(h, kCheckTag, 4) != 0)
    return false;
  return length > 0 && length <= kMaxChunk && length % 8 == 0;
}

// The offsets of every chunk header in the data, ascending: one pass, so that finding the headers
// inside a span or behind an offset costs a search, whatever the damage.
std::vector<size_t> ChunkHeaders(const std::vector<uint8_t>& data) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 8 <= data.size(); ++i)
    if (LooksLikeChunk(data, i)) at.push_back(i);
  return at;
}

// The first header at or after from (the data's end when there is none).
size_t HeaderFrom(const std::vector<size_t>& headers, size_t from, size_t end) {
  auto it = std::lower_bound(headers.begin(), headers.end(), from);
  return it == headers.end() ? end : *it;
}

}  // namespace

bool TPrefs::ReadStore(const std::vector<uint8_t>& data, const char* what, std::map<str, Section>& store,
                       str* fileKey) {
  bool clean = true;
  auto damage = [&](size_t at, const char* why) {
    LogPrintf("%s: chunk at offset %zu does not parse (%s)", what, at, why);
    clean = false;
  };
  auto payloadText = [](const std::vector<uint8_t>& payload) {
    size_t n = 0;
    while (n < payload.size() && payload[n]) ++n;
    return str(reinterpret_cast<const char*>(payload.data()), static_cast<int>(n));
  };

  // Save writes "IKEY <current key>", then per section "IKEY <section>" and "USER 0", "USER 1", ...
  // each followed by its records. That order lets the reader place what follows a damaged chunk:
  // a damaged 2-byte chunk is the next "USER", a "USER 0" behind a lost chunk starts a section
  // whose key chunk was lost, and an index out of turn is a damaged one.
  std::set<str> sectionsSeen;
  str section;
  bool sectionKnown = false;
  // The records of a section whose key chunk was lost (at: that chunk's offset) are held apart:
  // only the end of the file can show whether they are the first-named section's. Any other
  // installation's players must never be taken for that one's.
  struct Orphans {
    size_t at;
    Section records;
  };
  std::vector<Orphans> orphans;
  bool orphaned = false;  // what is read now belongs to orphans.back()
  str leading;            // the first key chunk's key, as Save wrote it
  auto target = [&]() -> Section* {
    if (orphaned) return &orphans.back().records;
    return sectionKnown ? &store[section] : nullptr;
  };
  size_t user = 0, nextUser = 0;
  bool lostChunk = false;
  size_t lostAt = 0;
  bool first = true;
  std::vector<uint8_t> payload;
  char tag[4];
  size_t at = 0;
  if (data.empty()) damage(0, "empty file");
  const std::vector<size_t> headers = ChunkHeaders(data);

  // The check values of a file that ends in a check chunk which holds, sorted with their places so
  // that a chunk is matched with the first value at or behind the last one matched: a damaged
  // chunk then costs its own value only, wherever the walk resumes.
  std::vector<std::pair<uint32_t, size_t>> sums;
  size_t sumCount = 0, matched = 0, cursor = 0;
  size_t checkAt = data.size();
  bool checked = false, carriesCheck = false;
  for (auto h = headers.rbegin(); h != headers.rend(); ++h) {
    if (std::memcmp(data.data() + *h, kCheckTag, 4) != 0) continue;
    size_t end = 0;
    char t[4];
    if (ReadChunk(data, *h, payload, t, &end) == Chunk::kGood && end == data.size() && payload.size() >= 4 &&
        payload.size() % 4 == 0 && GetU32(payload.data() + payload.size() - 4) == Crc(payload.data(), payload.size() - 4)) {
      sumCount = payload.size() / 4 - 1;
      for (size_t i = 0; i < sumCount; ++i) sums.emplace_back(GetU32(payload.data() + 4 * i), i);
      std::sort(sums.begin(), sums.end());
      checked = true;
      checkAt = *h;
    }
    break;  // only the last one can be the file's
  }
  while (at < data.size()) {
    size_t next = 0;
    std::memset(tag, 0, sizeof tag);
    // A chunk counts only where its header has the shape Save gives it and its length does not
    // run over another chunk's header: the cipher works block by block, so a damaged length
    // spanning several whole chunks would still decipher.
    bool swallows = false;
    if (data.size() - at >= 8) {
      uint64_t end = at + 8 + uint64_t{GetU32(data.data() + at + 4)};
      swallows = end <= data.size() && HeaderFrom(headers, at + 1, data.size()) < end;
    }
    Chunk c = Chunk::kBadFrame;
    if (swallows)
      std::memcpy(tag, data.data() + at, 4);
    else
      c = ReadChunk(data, at, payload, tag, &next);
    bool known = std::memcmp(tag, "IKEY", 4) == 0 || std::memcmp(tag, "USER", 4) == 0 || std::memcmp(tag, "KVPR", 4) == 0;
    bool good = c == Chunk::kGood && LooksLikeChunk(data, at);
    // Whether the damaged chunk's length still leads to the next chunk.
    bool framed = c != Chunk::kBadFrame && (next == data.size() || LooksLikeChunk(data, next));
    const bool isCheck = std::memcmp(tag, kCheckTag, 4) == 0;
    if (isCheck && checked && at == checkAt) break;
    bool mismatch = false;
    if (good && checked && !isCheck) {
      uint32_t crc = ChunkCrc(at, data.data() + at, next - at);
      auto it = std::lower_bound(sums.begin(), sums.end(), std::make_pair(crc, cursor));
      if (it != sums.end() && it->first == crc) {
        cursor = it->second + 1;
        ++matched;
      } else {
        good = false;
        mismatch = true;
      }
    }
    if (isCheck) good = false;  // one that does not hold, or not at the end
    if (good && first && known && std::memcmp(tag, "IKEY", 4) != 0) {
      damage(at, "not a preference file");
      return false;
    }
    if (good && std::memcmp(tag, "IKEY", 4) == 0) {
      // The first key names the current installation and, until the next key, the section.
      str key = Lower(payloadText(payload));
      if (first) {
        leading = payloadText(payload);
        size_t n = static_cast<size_t>(leading.Length());
        carriesCheck = payload.size() >= n + 1 + 4 && std::memcmp(payload.data() + n + 1, kCheckTag, 4) == 0;
      }
      if (fileKey->IsEmpty()) *fileKey = key;
      if (!first) sectionsSeen.insert(key);
      section = key;
      sectionKnown = true;
      orphaned = false;
      user = nextUser = 0;
    } else if (good && std::memcmp(tag, "USER", 4) == 0) {
      size_t index = payload[0] | (static_cast<size_t>(payload[1]) << 8);
      if (index == 0 && lostChunk) {
        // The lost chunk was a section's key, even right behind the first key: that one names
        // the current installation, not the section that follows it.
        orphans.push_back({lostAt, {}});
        orphaned = true;
        nextUser = 0;
      } else if (index != nextUser) {
        damage(at, "player index out of turn");
      }
      user = nextUser++;
      if (user > kMaxUserIndex) {
        damage(at, "player index above 1024");
      } else if (Section* s = target()) {
        if (s->size() < user + 1) s->resize(user + 1);
      }
    } else if (good) {  // KVPR
      size_t n = payload.size() < 2 ? 0 : payload[0] | (static_cast<size_t>(payload[1]) << 8);
      if (payload.size() < 2 || payload.size() < 2 + n) {
        damage(at, "short record");
      } else if (Section* s = user <= kMaxUserIndex ? target() : nullptr) {
        size_t keyLen = 0;
        while (keyLen < n && payload[2 + keyLen]) ++keyLen;
        str key(reinterpret_cast<const char*>(payload.data() + 2), static_cast<int>(keyLen));
        // A record before any USER chunk of its section still lands inside the section.
        if (s->size() < user + 1) s->resize(user + 1);
        (*s)[user][key] = Value(payload.begin() + static_cast<long>(2 + n), payload.end());
      }
    } else {
      damage(at, !framed                       ? "bad length"
                 : c == Chunk::kBadPayload     ? "does not decipher"
                 : mismatch                    ? "does not match its check value"
                 : isCheck                     ? "check values unusable"
                                               : "unknown tag");
      // The only 2-byte chunk is a player index: the next one in turn.
      bool playerIndex = (framed && next - at == 10) || std::memcmp(tag, "USER", 4) == 0;
      if (playerIndex) user = nextUser++;
      if (!framed) next = HeaderFrom(headers, at + 1, data.size());
      lostChunk = !playerIndex;
      if (lostChunk) lostAt = at;
      first = false;
      at = next;
      continue;
    }
    lostChunk = false;
    first = false;
    at = next;
  }
  // A lost key chunk was the first-named section's when the check values hold the chunk Save
  // writes for that key at its place; in a file without them, when that section was not read
  // elsewhere and no other section lost its key.
  for (Orphans& o : orphans) {
    bool known = !leading.IsEmpty();
    if (known && checked) {
      std::vector<uint8_t> chunk;
      AppendEncrypted(chunk, "IKEY", reinterpret_cast<const uint8_t*>(leading.CStr()), leading.Length() + 1);
      uint32_t crc = ChunkCrc(o.at, chunk.data(), chunk.size());
      auto it = std::lower_bound(sums.begin(), sums.end(), std::make_pair(crc, size_t{0}));
      known = it != sums.end() && it->first == crc;
    } else if (known) {
      known = orphans.size() == 1 && !sectionsSeen.count(Lower(leading));
    }
    LogPrintf("%s: a section key was lost at offset %zu; %s", what, o.at,
              known ? "its players are kept for the installation the file names first" : "its players are dropped");
    if (!known) continue;
    Section& s = store[Lower(leading)];
    if (s.size() < o.records.size()) s.resize(o.records.size());
    for (size_t i = 0; i < o.records.size(); ++i)
      for (auto& [key, value] : o.records[i]) s[i][key] = std::move(value);
  }
  if (clean && checked && matched != sumCount) damage(checkAt, "chunks are missing");
  if (clean && carriesCheck && !checked) damage(data.size(), "cut short: the check values are missing");
  return clean;
}

void TPrefs::Load() {
  bool haveInstall = false;
  str install = ReadInstallFile(&haveInstall);
  bool keyFromFile = haveInstall && install.IsEmpty();
  if (haveInstall && !install.IsEmpty()) installKey_ = install;
  installKey_.ToLower();
  SelectSection(installKey_);
  if (saveEnabled_) RemoveLeftoverTemporaries(fileName_);

  TFile file;
  if (!file.Open(fileName_, 0)) {
    bool again = false;
    str text = ReadInstallFile(&again);
    if (!text.IsEmpty()) installKey_ = text;  // no file to match: the key keeps its letter case
    SelectSection(installKey_);
    return;
  }
  char magic[2] = {};
  if (file.Read(magic, 2) == 2 && magic[0] == '<' && magic[1] == '>') {
    file.Close();
    LoadLegacyXml();
    Save();
    return;
  }
  file.Seek(0, 1);
  std::vector<uint8_t> data = ReadAll(file);
  file.Close();

  str fileKey;
  if (!ReadStore(data, fileName_.CStr(), sections_, &fileKey)) {
    LogPrintf("%s is damaged: every part that could be read was kept", fileName_.CStr());
    TFile previous;
    std::map<str, Section> older;
    str olderKey;
    if (previous.Open(BackupFileName(fileName_), 0)) {
      std::vector<uint8_t> bytes = ReadAll(previous);
      if (ReadStore(bytes, BackupFileName(fileName_).CStr(), older, &olderKey)) {
        LogPrintf("The previous generation %s is used instead", BackupFileName(fileName_).CStr());
        sections_.swap(older);
        fileKey = olderKey;
      }
    }
    if (saveEnabled_) SetDamagedFileAside(fileName_, "preferences");
  }
  if (keyFromFile && !fileKey.IsEmpty()) installKey_ = fileKey;
  SelectSection(installKey_);
}

void TPrefs::LoadLegacyXml() {
  TXmlNode file;
  file.LoadFile(fileName_.CStr());
  TXmlNode decoded;
  TXmlNode* store = &file;
  if (!key_.IsEmpty()) {
    store = &decoded;
    TXmlNode* data1 = file.FindChild("data1");
    TXmlNode* data2 = file.FindChild("data2");
    if (data1 && data2) {
      str text = cipher_.DecryptString(data1->GetAttribute("data"));
      uint32_t expect = static_cast<uint32_t>(std::strtol(data2->GetAttribute("data").CStr(), nullptr, 10));
      if (LegacyChecksum(text) == expect) decoded.ParseString(text);
    }
  }

  bool haveInstall = false;
  str install = ReadInstallFile(&haveInstall);
  if (haveInstall) {
    if (install.IsEmpty()) {
      TXmlNode* first = store->FindChild("install");
      installKey_ = first ? Lower(first->GetAttribute("qvinstallkey")) : str();
    } else {
      installKey_ = Lower(install);
    }
  }
  for (size_t i = 0; i < store->ChildCount(); ++i) {
    TXmlNode* install_el = store->ChildAt(i);
    if (std::strcmp(install_el->GetName().CStr(), "install") != 0) continue;
    Section& s = sections_[Lower(install_el->GetAttribute("qvinstallkey"))];
    for (size_t c = 0; c < install_el->ChildCount(); ++c) {
      if (s.size() < c + 1) s.resize(c + 1);
      for (const auto& a : install_el->ChildAt(c)->Attributes()) s[c][a.name] = TextValue(a.value);
    }
  }
  SelectSection(installKey_);
}

void TPrefs::AppendEncrypted(std::vector<uint8_t>& out, const char* tag, const uint8_t* data, int length) {
  int need = cipher_.Encrypt(data, length, nullptr, 0, false);
  std::vector<uint8_t> enc(static_cast<size_t>(need));
  cipher_.Encrypt(data, length, enc.data(), need, false);
  out.insert(out.end(), tag, tag + 4);
  PutU32(out, static_cast<uint32_t>(need));
  out.insert(out.end(), enc.begin(), enc.end());
}

void TPrefs::WriteUserRecords(const UserMap& map, std::vector<uint8_t>& out) {
  for (const auto& [key, value] : map) {
    std::vector<uint8_t> rec;
    uint16_t n = static_cast<uint16_t>(key.Length() + 1);
    rec.push_back(static_cast<uint8_t>(n));
    rec.push_back(static_cast<uint8_t>(n >> 8));
    rec.insert(rec.end(), key.CStr(), key.CStr() + key.Length() + 1);
    rec.insert(rec.end(), value.begin(), value.end());
    AppendEncrypted(out, "KVPR", rec.data(), static_cast<int>(rec.size()));
  }
}

std::vector<uint8_t> TPrefs::Serialize() {
  std::vector<uint8_t> out;
  std::vector<uint8_t> current(installKey_.CStr(), installKey_.CStr() + installKey_.Length() + 1);
  current.insert(current.end(), kCheckTag, kCheckTag + 4);
  AppendEncrypted(out, "IKEY", current.data(), static_cast<int>(current.size()));
  for (const auto& [name, section] : sections_) {
    AppendEncrypted(out, "IKEY", reinterpret_cast<const uint8_t*>(name.CStr()), name.Length() + 1);
    for (size_t i = 0; i < section.size(); ++i) {
      out.insert(out.end(), {'U', 'S', 'E', 'R', 2, 0, 0, 0});
      out.push_back(static_cast<uint8_t>(i));
      out.push_back(static_cast<uint8_t>(i >> 8));
      WriteUserRecords(section[i], out);
    }
  }
  std::vector<uint8_t> sums;
  for (size_t p = 0; p < out.size();) {
    size_t size = 8 + GetU32(out.data() + p + 4);
    PutU32(sums, ChunkCrc(p, out.data() + p, size));
    p += size;
  }
  PutU32(sums, Crc(sums.data(), sums.size()));
  AppendEncrypted(out, kCheckTag, sums.data(), static_cast<int>(sums.size()));
  return out;
}

bool TPrefs::Save() {
  if (!saveEnabled_) return true;
  std::vector<uint8_t> data = Serialize();
  return SaveFileReplacing(fileName_, data.data(), data.size(), "preferences");
}
