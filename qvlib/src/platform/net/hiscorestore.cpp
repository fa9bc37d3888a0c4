// Saved scores ("user:hiscore.dat"), the optional settings files and the local score-server
// library of the high-score client.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include <zlib.h>

#include "net/TQvHiscores.h"
#include "files/savefile.h"

namespace {

// The file-layer name of the saved scores; SaveScores writes it and LoadScores reads it, falling
// back to its BackupFileName when it is damaged.
const char kSaveName[] = "user:hiscore.dat";
// Looked for only in the folder LoadLocalServer is given or in ProgramFolder, always joined into
// an absolute path.
const char kServerLibrary[] = "qvservlet_stub.dll";

// A row or medal counts as submitted only when its attribute parses to a positive number: "1" is
// true, "0" is false.
bool SubmitValue(const str& v) { return v.ToInt() > 0; }

// The folder of the program's own file, without the trailing '/'; empty when unknown.
str ProgramFolder() {
  char path[4096];
  // A return of 0 is a failure, and a return equal to the buffer size means the path was cut
  // short; either way the folder is unknown.
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return str();
  char* slash = std::strrchr(path, '/');
  if (!slash) return str();
  *slash = '\0';
  return str(path);
}

}  // namespace

// XORs every byte into one of four lanes by its index mod 4, then joins the lanes little-endian;
// for bytes {1,2,3,4,5} the lanes are {1^5,2,3,4}, giving 0x04030204. An empty input gives 0.
uint32_t HiscoreChecksum(const unsigned char* bytes, size_t size) {
  unsigned char b[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < size; ++i) b[i % 4] ^= bytes[i];
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Covers the first n bytes of text with a zlib CRC-32, formatted as eight lowercase hex digits.
// SaveScores applies it to the whole text; ReadSaveFile applies it to the text before "<digest"
// and compares the results.
str HiscoreDigestElement(const char* text, size_t n) {
  uint32_t crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text), static_cast<uInt>(n)));
  TXmlNode digest("digest");
  digest.SetAttribute("crc32", str::Format("%08x", crc).CStr());
  return digest.ToString();
}

// Emits a flat list of user, score and medals elements after the XML declaration. LoadSaveText
// makes one pass per element name, so the order of the three groups is not needed for loading.
str TQvHiscores::BuildSaveText() const {
  const TQvHiscoresData& d = *d_;
  str text = "<?xml version=\"1.0\"?>\n";
  for (const auto& [player, account] : d.accounts) {
    TXmlNode user("user");
    user.SetAttribute("player", account.player.CStr());
    user.SetAttribute("name", account.name.CStr());
    user.SetAttribute("pass", account.password.CStr());
    text += user.ToString();
  }
  for (const auto& [mode, table] : d.localTables) {
    TXmlNode score("score");
    score.SetAttribute("name", mode.CStr());
    for (const TScoreRow& r : table.rows) {
      TXmlNode* row = score.AddChild("row");
      row->SetAttributeInt("rank", r.rank);
      row->SetAttributeInt("score", r.score);
      row->SetAttributeInt("submit", r.submitted ? 1 : 0);
      // Empty optional attributes are left out to keep the file small.
      if (!r.guid.IsEmpty()) row->SetAttribute("guid", r.guid.CStr());
      if (!r.name.IsEmpty()) row->SetAttribute("name", r.name.CStr());
      if (!r.gameData.IsEmpty()) row->SetAttribute("gameData", r.gameData.CStr());
      if (!r.serverData.IsEmpty()) row->SetAttribute("serverData", r.serverData.CStr());
      if (!r.version.IsEmpty()) row->SetAttribute("version", r.version.CStr());
    }
    text += score.ToString();
  }
  for (const auto& [player, list] : d.medals) {
    TXmlNode medals("medals");
    medals.SetAttribute("user", player.CStr());
    for (const TMedalRecord& m : list) {
      TXmlNode* medal = medals.AddChild("medal");
      medal->SetAttribute("medalname", m.medalName.CStr());
      medal->SetAttribute("type", m.per.CStr());
      medal->SetAttribute("mode", m.mode.CStr());
      medal->SetAttribute("gameData", m.gameData.CStr());
      medal->SetAttributeInt("submit", m.submitted ? 1 : 0);
    }
    text += medals.ToString();
  }
  return text;
}

void TQvHiscores::SaveScores() {
  TQvHiscoresData& d = *d_;
  if (!d.saveEnabled) return;
  str text = BuildSaveText();
  // The digest goes last, so ReadSaveFile can find it with rfind and recompute it over everything
  // before it.
  text += HiscoreDigestElement(text.CStr(), static_cast<size_t>(text.Length()));
  // The NUL is enciphered too, so the deciphered text ends inside the buffer even when the cipher
  // pads.
  const int plainLength = text.Length() + 1;  // with its NUL
  const auto* plain = reinterpret_cast<const uint8_t*>(text.CStr());
  // With a null output buffer this call only measures: it returns the enciphered size, which is
  // then used to size the file.
  int payloadSize = d.cipher->Encrypt(plain, plainLength, nullptr, 0, false);
  // The 8 extra bytes hold the enciphered trailer: the four checksum bytes plus the digest mark.
  std::vector<uint8_t> file(static_cast<size_t>(payloadSize) + 8);
  // On a cipher failure nothing is written, so the file on disk stays as it was.
  if (d.cipher->Encrypt(plain, plainLength, file.data(), payloadSize, false) != 0) return;
  // The checksum covers the enciphered payload, not the text, so a reader can test it before
  // deciphering anything.
  uint32_t sum = HiscoreChecksum(file.data(), static_cast<size_t>(payloadSize));
  uint8_t word[5] = {static_cast<unsigned char>(sum), static_cast<unsigned char>(sum >> 8),
                     static_cast<unsigned char>(sum >> 16), static_cast<unsigned char>(sum >> 24), kHiscoreDigestMark};
  // The fifth trailer byte marks a file that carries a digest; ReadSaveFile requires that digest
  // whenever the mark is present.
  if (d.cipher->Encrypt(word, 5, file.data() + payloadSize, 8, false) != 0) return;
  SaveFileReplacing(kSaveName, file.data(), file.size(), "scores");
}

namespace {

enum class SaveFile { kMissing, kGood, kRejected, kDamaged };

// The payload text of a saved-score file; kRejected when its checksum does not hold, kDamaged
// (with the reason in *why) for other damage.
SaveFile ReadSaveFile(TCipher& cipher, const str& name, std::vector<uint8_t>* plain, const char** why) {
  // The mode argument 0 is passed straight to the file layer.
  TFile* f = FileOpen(name, 0);
  if (!f) return SaveFile::kMissing;
  FileSeek(f, 0, 2);
  int size = FileTell(f);
  FileSeek(f, 0, 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  int got = size > 0 ? FileRead(f, bytes.data(), size) : 0;
  FileClose(f);
  // Every save writes at least a block of text and the trailer: a shorter file is a damaged one,
  // and the previous generation is worth trying.
  *why = "too short";
  // The trailer alone takes 8 bytes, so a file of at most 8 bytes cannot hold a payload.
  if (got <= 8) return SaveFile::kDamaged;
  const size_t payloadSize = static_cast<size_t>(got) - 8;

  // The checksum decides before anything of the payload is deciphered or parsed.
  uint32_t sum = HiscoreChecksum(bytes.data(), payloadSize);
  uint8_t trailer[8] = {};
  // At least 4 deciphered trailer bytes are needed to hold the stored checksum.
  bool match = cipher.Decrypt(bytes.data() + payloadSize, 8, trailer, sizeof trailer, false) == 0 &&
               cipher.GetResultLength() >= 4;
  // A trailer of only four bytes, with no mark, belongs to a file written without a digest; such a
  // file passes on its checksum alone.
  const bool digested = match && cipher.GetResultLength() >= 5 && trailer[4] == kHiscoreDigestMark;
  if (match) {
    uint32_t stored = uint32_t{trailer[0]} | (uint32_t{trailer[1]} << 8) | (uint32_t{trailer[2]} << 16) |
                      (uint32_t{trailer[3]} << 24);
    match = stored == sum;
  }
  *why = "its checksum does not match";
  // Only a checksum mismatch is kRejected; every other failure is kDamaged. LoadScores treats the
  // two alike except for the message it logs.
  if (!match) return SaveFile::kRejected;
  *why = "the text does not decipher";
  // As when saving, the first call only measures; a size of 0 or less means the payload does not
  // decipher.
  int plainSize = cipher.Decrypt(bytes.data(), static_cast<int>(payloadSize), nullptr, 0, false);
  if (plainSize <= 0) return SaveFile::kDamaged;
  plain->assign(static_cast<size_t>(plainSize), 0);
  if (cipher.Decrypt(bytes.data(), static_cast<int>(payloadSize), plain->data(), plainSize, false) != 0)
    return SaveFile::kDamaged;

  // The digest element is the last thing of the text; a file without one (written before there
  // was one) has only the checksum to go by.
  const char* text = reinterpret_cast<const char*>(plain->data());
  // The text is taken up to its NUL, or to the end of the deciphered bytes if no NUL is found.
  std::string_view whole(text, strnlen(text, plain->size()));
  // rfind finds the last "<digest", so a digest-like string inside an attribute value earlier in
  // the text cannot be mistaken for the element.
  size_t at = whole.rfind("<digest");
  if (at == std::string_view::npos) {
    *why = "its digest is missing";
    // A marked trailer with no digest element means the digest was removed, so the file is
    // damaged; without the mark, the file is accepted.
    return digested ? SaveFile::kDamaged : SaveFile::kGood;
  }
  str expect = HiscoreDigestElement(text, at);
  *why = "its digest does not match";
  // The comparison is exact to the end of the text, so even trailing whitespace after the digest
  // element counts as damage.
  if (whole.substr(at) != std::string_view(expect.CStr(), static_cast<size_t>(expect.Length())))
    return SaveFile::kDamaged;
  return SaveFile::kGood;
}

}  // namespace

void TQvHiscores::LoadScores() {
  TQvHiscoresData& d = *d_;
  // Temporaries left by an interrupted save are cleared only when saving is enabled, as only then
  // could the program have written them.
  if (d.saveEnabled) RemoveLeftoverTemporaries(kSaveName);
  std::vector<uint8_t> plain;
  const char* why = "";
  SaveFile read = ReadSaveFile(*d.cipher, kSaveName, &plain, &why);
  // A missing file is not an error: nothing is loaded and the tables keep what they already hold.
  if (read == SaveFile::kMissing) return;
  if (read != SaveFile::kGood) {
    if (read == SaveFile::kRejected)
      LogPrintf("HiScores: Checksum did not match! Ignoring saved score data.\n");
    else
      LogPrintf("HiScores: %s is damaged (%s); ignoring saved score data.\n", kSaveName, why);
    // The rejected file is kept for the player and out of the next save's way; the file it
    // replaced is the previous generation.
    if (d.saveEnabled) SetDamagedFileAside(kSaveName, "scores");
    plain.clear();
    // The previous generation gets the same checks; if it is missing too, nothing is logged.
    read = ReadSaveFile(*d.cipher, BackupFileName(kSaveName), &plain, &why);
    if (read != SaveFile::kGood) {
      if (read != SaveFile::kMissing) LogPrintf("HiScores: the previous generation is damaged too (%s)\n", why);
      return;
    }
    LogPrintf("HiScores: the previous generation %s is used\n", BackupFileName(kSaveName).CStr());
  }
  // The text ends at its NUL or at the end of what was deciphered, whichever comes first.
  const char* text = reinterpret_cast<const char*>(plain.data());
  LoadSaveText(text, static_cast<int>(strnlen(text, plain.size())));
}

void TQvHiscores::LoadSaveText(const char* text, int length) {
  TQvHiscoresData& d = *d_;
  TXmlNode doc;
  doc.ParseString(text, length);
  str name;
  TXmlNode* node = nullptr;

  doc.ResetChildIterator();
  // Accounts are keyed by their player attribute; a later element with the same player replaces
  // the earlier one.
  while (doc.NextChild(&name, &node)) {
    if (!(name == str("user"))) continue;
    str player = node->GetAttribute("player");
    d.accounts[player] = THiscoreAccount{player, node->GetAttribute("name"), node->GetAttribute("pass")};
  }

  doc.ResetChildIterator();
  while (doc.NextChild(&name, &node)) {
    if (!(name == str("score"))) continue;
    TScoreTable table;
    table.name = node->GetAttribute("name");
    str rowName;
    TXmlNode* rowNode = nullptr;
    node->ResetChildIterator();
    while (node->NextChild(&rowName, &rowNode)) {
      if (!(rowName == str("row"))) continue;
      TScoreRow row;
      row.rank = rowNode->GetAttribute("rank").ToInt();
      row.score = rowNode->GetAttribute("score").ToInt();
      row.submitted = SubmitValue(rowNode->GetAttribute("submit"));
      row.guid = rowNode->GetAttribute("guid");
      row.name = rowNode->GetAttribute("name");
      row.gameData = rowNode->GetAttribute("gameData");
      row.serverData = rowNode->GetAttribute("serverData");
      row.version = rowNode->GetAttribute("version");
      // Every row read from the file is marked with flag set.
      row.flag = true;
      table.rows.push_back(row);
    }
    // A table with no rows is dropped; otherwise it replaces any table of the same name, so with
    // duplicate names the last one wins.
    if (!table.rows.empty()) d.localTables[table.name] = std::move(table);
  }

  doc.ResetChildIterator();
  while (doc.NextChild(&name, &node)) {
    if (!(name == str("medals"))) continue;
    str user = node->GetAttribute("user");
    // A medals element without a user is skipped, but one with a user and no medals still replaces
    // that user's list with an empty one.
    if (user.IsEmpty()) continue;
    TMedalList list;
    str medalName;
    TXmlNode* medal = nullptr;
    node->ResetChildIterator();
    while (node->NextChild(&medalName, &medal)) {
      if (!(medalName == str("medal"))) continue;
      list.push_back(TMedalRecord{medal->GetAttribute("medalname"), medal->GetAttribute("type"),
                                  medal->GetAttribute("mode"), medal->GetAttribute("gameData"),
                                  SubmitValue(medal->GetAttribute("submit"))});
    }
    d.medals[user] = std::move(list);
  }
}

void TQvHiscores::ReadSettingsFile() {
  TQvHiscoresData& d = *d_;
  // Resetting first means a missing file, or missing elements, leaves the defaults in place;
  // language is changed only when the element exists.
  d.languageFixed = false;
  d.defaultError = "";
  TXmlNode doc;
  doc.LoadFile("::hiscore.xml");
  TXmlNode* hiscore = doc.FindChild("hiscore");
  if (!hiscore) return;
  if (TXmlNode* language = hiscore->FindChild("language")) {
    d.languageFixed = true;
    d.language = language->GetText();
  }
  if (TXmlNode* error = hiscore->FindChild("defaulterror")) d.defaultError = error->GetText();
}

void TQvHiscores::ReadServerUrlFile() {
  // The relative name is resolved against the working directory.
  FILE* f = fopen("hiscoreserver.txt", "rb");
  if (!f) return;
  char line[512];
  // Only the first line is read, and at most 511 characters of it; an empty file leaves serverUrl
  // unchanged.
  if (fgets(line, sizeof line, f)) {
    // The line end is not part of the URL.
    size_t n = strcspn(line, "\r\n");
    line[n] = '\0';
    d_->serverUrl = line;
  }
  fclose(f);
}

void TQvHiscores::LoadLocalServer(const str& folder) {
  TQvHiscoresData& d = *d_;
  // Only the program's own folder is looked at, by absolute path: never a library search.
  str base = folder.IsEmpty() ? ProgramFolder() : folder;
  if (base.IsEmpty()) return;
  HMODULE module = LoadLibraryA((base + "/" + kServerLibrary).CStr());
  if (!module) return;
  THiscoreServerLibrary lib;
  lib.module = module;
  // Casts the looked-up address to the type of the given function-pointer field and reports
  // whether the name was found.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(module, name));
    return fn != nullptr;
  };
  // The && chain stops at the first missing export; all eight are required.
  bool complete =
      bind(lib.CreateLocalServer, "HiscoreServer_CreateLocalServer") &&
      bind(lib.RequestCategoryInformation, "HiscoreServer_RequestCategoryInformation") &&
      bind(lib.RequestScores, "HiscoreServer_RequestScores") && bind(lib.SubmitScore, "HiscoreServer_SubmitScore") &&
      bind(lib.SubmitMedals, "HiscoreServer_SubmitMedals") && bind(lib.GetStatus, "HiscoreServer_GetStatus") &&
      bind(lib.GetContents, "HiscoreServer_GetContents") && bind(lib.FreeLocalServer, "HiscoreServer_FreeLocalServer");
  if (!complete) {
    // A library that cannot serve every request is treated as absent.
    LogPrintf("HiScores: local score server library is incomplete; using the score server\n");
    FreeLibrary(module);
    return;
  }
  // These two exports are optional and stay null when absent; every use below checks them.
  bind(lib.LoadServerDefFile, "HiscoreServer_LoadServerDefFile");
  bind(lib.SetServerInfo, "HiscoreServer_SetServerInfo");
  d.serverLibrary = lib;
  d.serverHandle = lib.CreateLocalServer();

  // Without a game handle in the config, the library reads its own definition file instead of
  // being told the modes and medals.
  if (GetConfig("qvgamehandle").IsEmpty()) {
    if (lib.LoadServerDefFile) lib.LoadServerDefFile(d.serverHandle);
    return;
  }
  std::vector<str> modes;
  std::vector<str> medals;
  // Numbering starts at 1 and stops at the first empty value, so after a gap no later names are
  // read.
  for (int i = 1;; ++i) {
    str v = GetConfig(str::Format("%s%d", "qvgamemodename", i));
    if (v.IsEmpty()) break;
    modes.push_back(v);
  }
  for (int i = 1;; ++i) {
    str v = GetConfig(str::Format("%s%d", "qvgamemedalname", i));
    if (v.IsEmpty()) break;
    medals.push_back(v);
  }
  if (modes.empty() || !lib.SetServerInfo) return;
  // These pointers point into modes and medals, which outlive the SetServerInfo call below.
  std::vector<const char*> modeTexts;
  std::vector<const char*> medalTexts;
  for (const str& m : modes) modeTexts.push_back(m.CStr());
  for (const str& m : medals) medalTexts.push_back(m.CStr());
  lib.SetServerInfo(d.serverHandle, d.game.CStr(), d.key.CStr(), modeTexts.data(), static_cast<int>(modeTexts.size()),
                    medalTexts.empty() ? nullptr : medalTexts.data(), static_cast<int>(medalTexts.size()));
}

void TQvHiscores::FreeLocalServer() {
  TQvHiscoresData& d = *d_;
  if (!d.serverLibrary.module) return;
  // The handle is released through the library before the library is unloaded, because the release
  // function lives inside it.
  if (d.serverHandle) d.serverLibrary.FreeLocalServer(d.serverHandle);
  FreeLibrary(d.serverLibrary.module);
  // Clearing the record makes a second call a no-op.
  d.serverLibrary = THiscoreServerLibrary{};
  d.serverHandle = 0;
}
