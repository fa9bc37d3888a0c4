// The high-score client: local tables, medals, accounts and the exchanges with the server.
#include "net/TQvHiscores.h"

#include <cstring>

#include "net/TSimpleHttp.h"

// The default server address; the constructor copies it into serverUrl before running the loading
// steps.
const char* const TQvHiscores::kDefaultServerUrl = "https://scores.quillmark.example/go/hiscore";

namespace {

// Poll shows this when a failed exchange brings neither a server message nor a configured default
// error.
const char kUnableToConnect[] = "Unable to connect to server. Please try again later.";

// A name with the lead byte of a multi-byte UTF-8 character cannot be sent.
bool IsValidUserName(const str& name) {
  // Every byte of 192 or more rejects the name, while ASCII bytes and continuation bytes (128 to
  // 191) pass. An "é", for example, is encoded as 195 then 169, so it fails on the 195.
  for (const char* p = name.CStr(); *p; ++p)
    if (static_cast<unsigned char>(*p) >= 192) return false;
  return true;
}

// Lets the local server library receive a null pointer rather than an empty string for an unset
// value, as RequestScores does for the username.
const char* OrNull(const str& s) { return s.IsEmpty() ? nullptr : s.CStr(); }

}  // namespace

void CopyOut(const str& text, char* buffer, int size) {
  if (!buffer || size < 1) return;
  int n = text.Length();
  // Text longer than the buffer is cut. For example, "abcde" with size 4 keeps 3 bytes, giving
  // "abc" and the NUL.
  if (n > size - 1) n = size - 1;
  if (n > 0) memcpy(buffer, text.CStr(), static_cast<size_t>(n));
  buffer[n] = '\0';
}

TQvHiscores::TQvHiscores(bool saveEnabled) : d_(std::make_unique<TQvHiscoresData>()) {
  TQvHiscoresData& d = *d_;
  // The key is read first because the cipher is built from it. An empty key is only logged, and
  // construction carries on with it.
  d.key = GetConfig("encryptionkey");
  if (d.key.IsEmpty()) LogPrintf("ERROR: No encryption key set before TQvHiscores construction!");
  d.http = std::make_unique<TSimpleHttp>();
  d.cipher = std::make_unique<TCipher>(d.key);
  d.saveEnabled = saveEnabled;
  d.playerRow = -1;
  d.serverUrl = kDefaultServerUrl;
  d.game = GetConfig("qvgamehandle");
  // The game handle setting wins, and the game name is the fallback when it is empty.
  if (d.game.IsEmpty()) d.game = GetConfig("gamename");
  d.version = GetConfig("version");
  d.language = "en";
  // The loading steps run last, after every default above is in place.
  LoadScores();
  LoadLocalServer("");
  ReadSettingsFile();
  ReadServerUrlFile();
}

TQvHiscores::~TQvHiscores() { FreeLocalServer(); }

// Option 0 sets the request language unless it has been fixed. Option 1 switches player and
// forgets the username of the last named submission. Option 2 selects the game mode, which picks
// the local table and the requested type. Other numbers are ignored.
void TQvHiscores::SetOption(int which, const str& value) {
  switch (which) {
    case 0:
      if (!d_->languageFixed) d_->language = value;
      break;
    case 1:
      d_->playerName = value;
      d_->username = "";
      break;
    case 2:
      d_->gameMode = value;
      break;
    default:
      break;
  }
}

int TQvHiscores::GetTableCount() const { return static_cast<int>(d_->tables.size()); }

bool TQvHiscores::GetTableName(int index, char* buffer, int size) const {
  if (!buffer || d_->tables.empty() || index < 0 || index >= GetTableCount()) return false;
  CopyOut(d_->tables[static_cast<size_t>(index)].name, buffer, size);
  return true;
}

// A local count comes from the table of the current game mode and is 0 when that mode has none.
// Otherwise the count is of the last received table.
int TQvHiscores::GetScoreCount(bool local) const {
  if (!local) return d_->received.Count();
  auto it = d_->localTables.find(d_->gameMode);
  return it == d_->localTables.end() ? 0 : it->second.Count();
}

bool TQvHiscores::GetScoreEntry(bool local, int index, int* rank, char* name, int nameSize, bool* flag, int* score,
                                char* gameData, int gameDataSize) const {
  // Reads from the last received table unless local is set, which selects the current mode's
  // table. A missing local table or an index outside the rows gives false and leaves every output
  // untouched.
  const TScoreTable* table = &d_->received;
  if (local) {
    auto it = d_->localTables.find(d_->gameMode);
    if (it == d_->localTables.end()) return false;
    table = &it->second;
  }
  if (index < 0 || index >= table->Count()) return false;
  const TScoreRow& row = table->rows[static_cast<size_t>(index)];
  if (rank) *rank = row.rank;
  // A null buffer or a zero size skips the copy, so callers can ask for only some fields.
  if (name && nameSize) CopyOut(row.name, name, nameSize);
  if (flag) *flag = row.flag;
  if (score) *score = row.score;
  if (gameData && gameDataSize) CopyOut(row.gameData, gameData, gameDataSize);
  return true;
}

// Source 0 reports the player's first unsubmitted local row. Source 1 looks in the received table,
// first at the row the server marked as the player's account, then by matching name and guid
// against local rows. Any other source gives false.
bool TQvHiscores::GetPlayerScore(int source, int* score, int* rank, char* gameData, int size) const {
  const TQvHiscoresData& d = *d_;
  auto give = [&](const TScoreRow& row) {
    if (score) *score = row.score;
    if (rank) *rank = row.rank;
    CopyOut(row.gameData, gameData, size);
    return true;
  };
  auto local = d.localTables.find(d.gameMode);
  if (source == 0) {
    if (local == d.localTables.end()) return false;
    for (const TScoreRow& row : local->second.rows)
      if (row.name == d.playerName && !row.submitted) return give(row);
    return false;
  }
  if (source != 1 || d.received.rows.empty()) return false;
  if (d.playerRow >= 0 && d.playerRow < d.received.Count())
    return give(d.received.rows[static_cast<size_t>(d.playerRow)]);
  // This is the name the server knows: the remembered account's name first, then the username of
  // the last named submission, else the player name.
  str serverName = d.playerName;
  auto account = d.accounts.find(d.playerName);
  if (account != d.accounts.end())
    serverName = account->second.name;
  else if (!d.username.IsEmpty())
    serverName = d.username;
  // Matching by guid needs the local table, so without one no server row can be claimed.
  if (local == d.localTables.end()) return false;
  for (const TScoreRow& got : d.received.rows) {
    if (!(got.name == serverName)) continue;
    for (const TScoreRow& mine : local->second.rows) {
      // Local rows run best first. Once a local score falls below the server row's score, no later
      // local row can match it, so the search moves on to the next server row.
      if (mine.score < got.score) break;
      if (mine.guid == got.guid) return give(got);
    }
  }
  return false;
}

void TQvHiscores::AddScore(int score, bool keepBest, const char* gameData) {
  TQvHiscoresData& d = *d_;
  TScoreRow row;
  row.rank = 1;
  row.score = score;
  row.name = d.playerName;
  row.gameData = gameData ? gameData : "";
  row.version = d.version;
  row.flag = true;
  row.submitted = false;
  // The guid is fresh unless keepBest replaces the player's earlier row below, in which case the
  // old guid is kept, so the player's row keeps one guid across improvements.
  row.guid = CreateGuidString();

  auto it = d.localTables.find(d.gameMode);
  // A mode without a table gets a new one holding just this row, at rank 1.
  if (it == d.localTables.end()) {
    TScoreTable table;
    table.name = d.gameMode;
    table.rows.push_back(row);
    d.localTables.emplace(d.gameMode, std::move(table));
    SaveScores();
    return;
  }
  std::vector<TScoreRow>& rows = it->second.rows;
  // With keepBest, an existing row for the player with an equal or better score wins and nothing
  // changes, though the scores are still saved. A worse row is erased so the new one takes its
  // place. Only the first row carrying the player's name is examined.
  if (keepBest) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name == d.playerName) {
        if (rows[i].score >= score) {
          SaveScores();
          return;
        }
        row.guid = rows[i].guid;
        rows.erase(rows.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  // The new row goes after every row of equal or better score.
  size_t at = 0;
  while (at < rows.size() && rows[at].score >= score) ++at;
  // Example: with scores 900, 700 and 500, a new 700 gives at = 2, so the row goes in before 500.
  // A full table then drops its last row. A row that would land after every row of a full table is
  // not added at all.
  if (at < rows.size()) {
    rows.insert(rows.begin() + static_cast<long>(at), row);
    if (rows.size() > static_cast<size_t>(kMaxRows)) rows.pop_back();
  } else if (rows.size() < static_cast<size_t>(kMaxRows)) {
    rows.push_back(row);
  }
  // Ties share a rank, and the next lower score takes its position plus one. For example, 900,
  // 700, 700 and 500 rank as 1, 2, 2 and 4.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0)
      rows[i].rank = 1;
    else if (rows[i].score == rows[i - 1].score)
      rows[i].rank = rows[i - 1].rank;
    else
      rows[i].rank = static_cast<int>(i) + 1;
  }
  SaveScores();
}

void TQvHiscores::AddMedal(const char* medalName, bool perMode, const str& gameData) {
  TQvHiscoresData& d = *d_;
  // Medals are kept per player, and the indexing creates the player's list when it is missing.
  TMedalList& list = d.medals[d.playerName];
  str name = medalName ? medalName : "";
  str per = perMode ? "type" : "game";
  // A per-game medal is recorded once by name, and a per-mode medal once per name and game mode. A
  // repeat returns without saving.
  for (const TMedalRecord& m : list)
    if (m.medalName == name && m.per == per && (!perMode || m.mode == d.gameMode)) return;
  // The current mode is stored even for per-game medals. MedalListText writes it only for per-mode
  // medals, and only when asked.
  list.push_back(TMedalRecord{name, per, d.gameMode, gameData, false});
  SaveScores();
}

bool TQvHiscores::GetAccount(str* name, str* password) const {
  // The account is looked up under the current player name. When there is none, the result is
  // false and the outputs stay untouched.
  auto it = d_->accounts.find(d_->playerName);
  if (it == d_->accounts.end()) return false;
  if (name) *name = it->second.name;
  if (password) *password = it->second.password;
  return true;
}

bool TQvHiscores::HasUnsubmittedMedals() const {
  auto it = d_->medals.find(d_->playerName);
  if (it == d_->medals.end()) return false;
  for (const TMedalRecord& m : it->second)
    if (!m.submitted) return true;
  return false;
}

bool TQvHiscores::Submit(const str& name, const str& password, bool remember, int what) {
  // The name check comes before anything is sent.
  if (!IsValidUserName(name)) {
    LogPrintf("ERROR -------- ERROR -------- Invalid User name %s", name.CStr());
    return false;
  }
  // Bit 1 of what submits the current score, with bit 2 letting medals go with it. Bit 2 alone
  // sends the player's whole medal list, modes included, and only when at least one medal is
  // unsubmitted.
  if (what & 1) return SubmitScore(name, password, remember, (what & 2) != 0);
  if ((what & 2) && HasUnsubmittedMedals()) {
    const TMedalList& list = d_->medals[d_->playerName];
    d_->hasPendingMedals = true;
    d_->pendingMedalsPlayer = d_->playerName;
    // The count taken here lets Poll mark only the medals that were in the sent list.
    d_->pendingMedalCount = list.size();
    return SubmitMedals(MedalListText(list, true), name, password, remember);
  }
  return false;
}

void TQvHiscores::UpdateAccount(const str& name, const str& password, bool remember) {
  TQvHiscoresData& d = *d_;
  // With remember, the credentials are stored under the current player. Otherwise any account
  // remembered for that player is dropped, so a false remember also forgets earlier credentials.
  if (remember)
    d.accounts[d.playerName] = THiscoreAccount{d.playerName, name, password};
  else
    d.accounts.erase(d.playerName);
}

bool TQvHiscores::SubmitScore(const str& name, const str& password, bool remember, bool alsoMedals) {
  TQvHiscoresData& d = *d_;
  // Both pending marks start cleared, so Poll cannot act on an earlier submission's state.
  d.hasPendingMedals = false;
  d.hasPendingTable = false;
  const TScoreRow* pendingRow = nullptr;
  auto table = d.localTables.find(d.gameMode);
  if (table != d.localTables.end()) {
    d.hasPendingTable = true;
    d.pendingTable = d.gameMode;
    for (const TScoreRow& row : table->second.rows) {
      if (row.name == d.playerName && !row.submitted) {
        pendingRow = &row;
        break;
      }
    }
  }
  // When the player has no unsubmitted row in the current mode, this falls back to a medals
  // request the way Submit does, or returns false.
  if (!pendingRow) {
    if (alsoMedals && HasUnsubmittedMedals()) {
      const TMedalList& list = d.medals[d.playerName];
      d.hasPendingMedals = true;
      d.pendingMedalsPlayer = d.playerName;
      d.pendingMedalCount = list.size();
      return SubmitMedals(MedalListText(list, true), name, password, remember);
    }
    return false;
  }
  // A password makes the submission named. Its name becomes the username used by later score
  // requests and by GetPlayerScore, and only a named submission carries medals, written without
  // modes.
  const bool named = !password.IsEmpty();
  d.username = named ? name : str();
  str medalText;
  if (alsoMedals && named) {
    auto medals = d.medals.find(d.playerName);
    if (medals != d.medals.end() && !medals->second.empty()) {
      medalText = MedalListText(medals->second, false);
      d.hasPendingMedals = true;
      d.pendingMedalsPlayer = d.playerName;
      d.pendingMedalCount = medals->second.size();
    }
  }
  // HTTP sends the text built and enciphered here, while the local library receives the fields
  // themselves. The account is updated as soon as the request starts, before any reply arrives.
  SendScoreSubmission(*pendingRow, BuildScoreText(*pendingRow, name, password, medalText), medalText, name, password);
  UpdateAccount(name, password, remember);
  return true;
}

bool TQvHiscores::SubmitMedals(const str& medalText, const str& name, const str& password, bool remember) {
  if (!IsValidUserName(name)) {
    LogPrintf("ERROR -------- ERROR -------- Invalid User name %s", name.CStr());
    return false;
  }
  SendMedalSubmission(BuildMedalsText(name, password, medalText), medalText, name, password);
  UpdateAccount(name, password, remember);
  return true;
}

// Returns 1 while the exchange runs, 0 when it has finished and its reply was handled, and 2 on
// failure, with a message copied into buffer. A transport status of 0 means running and 1 means
// finished; any other value is a failure.
int TQvHiscores::Poll(char* buffer, int size, bool* scoreAccepted) {
  TQvHiscoresData& d = *d_;
  // Without an HTTP client there is nothing to poll, and the buffer is left untouched.
  if (!d.http) return 2;
  const bool local = d.serverHandle != 0;
  int status = local ? d.serverLibrary.GetStatus(d.serverHandle) : d.http->GetStatus();
  if (status == 0) return 1;
  auto failure = [&]() {
    // A failure after a reply prefers the server's own message, then the configured default, then
    // kUnableToConnect.
    str message = !d.errorMessage.IsEmpty()   ? d.errorMessage
                  : !d.defaultError.IsEmpty() ? d.defaultError
                                              : str(kUnableToConnect);
    CopyOut(message, buffer, size);
    return 2;
  };
  if (status != 1) {
    // A transport failure has no parsed reply, so only the default error or the fixed text can be
    // given.
    CopyOut(d.defaultError.IsEmpty() ? str(kUnableToConnect) : d.defaultError, buffer, size);
    return 2;
  }
  const char* contents = local ? d.serverLibrary.GetContents(d.serverHandle) : d.http->GetData();
  // The reply is copied into d.reply, so the parsing that follows does not depend on the
  // transport's buffer.
  d.reply = contents ? str(contents) : str();
  switch (d.requestKind) {
    case 1:
      if (ParseScoresReply(d.reply.CStr())) return 0;
      // A failed score request gets a specific message when the mode is rejected or when no table
      // list has arrived yet. Otherwise the failure falls back to the server's message.
      if (d.reply.Find("Missing required parameter: type") >= 0)
        d.errorMessage = "Score request failed because game mode is not valid";
      else if (GetTableCount() <= 0)
        d.errorMessage = "Score request failed because no category information has been received yet";
      return failure();
    case 2:
      if (ParseTablesReply(d.reply.CStr())) return 0;
      return failure();
    case 0: {
      TXmlNode doc;
      TXmlNode* hiscore = nullptr;
      if (!CheckReply(d.reply.CStr())) {
        // Rejected credentials drop the remembered account, so GetAccount stops returning them.
        if (d.reply.Find("hiscore.error.invalidUsernameOrPassword") >= 0) d.accounts.erase(d.playerName);
        return failure();
      }
      doc.ParseString(d.reply);
      hiscore = doc.FindChild("hiscore");
      // A reply holding a medals element counts as a medal result: no score is reported as
      // accepted, and no local row is marked.
      if (hiscore && hiscore->FindChild("medals")) {
        if (scoreAccepted) *scoreAccepted = false;
      } else {
        // Every row of the player in the pending table is marked submitted, not only the row that
        // was sent.
        if (d.hasPendingTable) {
          auto table = d.localTables.find(d.pendingTable);
          if (table != d.localTables.end())
            for (TScoreRow& row : table->second.rows)
              if (row.name == d.playerName) row.submitted = true;
        }
        SaveScores();
        // The score counts as accepted only when the reply holds a score element.
        if (scoreAccepted) *scoreAccepted = hiscore && hiscore->FindChild("score");
      }
      if (d.hasPendingMedals) {
        auto medals = d.medals.find(d.pendingMedalsPlayer);
        if (medals != d.medals.end()) {
          // Only the medals that travelled. Marking the whole list would also mark a medal earned
          // while the exchange ran, which then never reaches the server.
          for (size_t i = 0; i < medals->second.size() && i < d.pendingMedalCount; ++i)
            medals->second[i].submitted = true;
        }
        d.hasPendingMedals = false;
      }
      return 0;
    }
    default:
      // Any other kind, including -1 before the first request, counts as done.
      return 0;
  }
}

// ---- requests ----

void TQvHiscores::StartHttp(const char* const* params, int count) {
  // params holds name and value pairs, and an odd last entry is ignored. Every request goes to
  // serverUrl as a GET with no target file and flag 1.
  TQvHiscoresData& d = *d_;
  d.http->SetUrl(d.serverUrl.CStr(), false, nullptr);
  for (int i = 0; i + 1 < count; i += 2) d.http->AddParameter(params[i], params[i + 1]);
  d.http->Start(1);
}

void TQvHiscores::RequestTables() {
  TQvHiscoresData& d = *d_;
  d.requestKind = 2;
  // The local library is used when it is loaded; otherwise an HTTP GET goes out. Either way, Poll
  // parses the reply as a table list.
  if (d.serverHandle) {
    d.serverLibrary.RequestCategoryInformation(d.serverHandle, d.game.CStr());
    return;
  }
  const char* params[] = {"lang", d.language.CStr(), "ver", "1.0", "action", "tables", "game", d.game.CStr()};
  StartHttp(params, 8);
}

void TQvHiscores::RequestScores(int tableIndex) {
  TQvHiscoresData& d = *d_;
  d.requestKind = 1;
  const char* tableId = nullptr;
  // An index outside the received tables sends the request without a table id.
  if (tableIndex >= 0 && tableIndex < GetTableCount()) tableId = d.tables[static_cast<size_t>(tableIndex)].id.CStr();
  if (d.serverHandle) {
    d.serverLibrary.RequestScores(d.serverHandle, d.game.CStr(), d.gameMode.CStr(), tableId, OrNull(d.username));
    return;
  }
  std::vector<const char*> params = {"lang", d.language.CStr(), "ver", "1.0", "action", "get", "game", d.game.CStr(),
                                     "type", d.gameMode.CStr()};
  if (tableId) {
    params.push_back("table");
    params.push_back(tableId);
  }
  params.push_back("numScores");
  // The request asks for at most 500 rows, the same number as kMaxRows.
  params.push_back("500");
  // The username from the last named submission is sent only when it is set.
  if (!d.username.IsEmpty()) {
    params.push_back("username");
    params.push_back(d.username.CStr());
  }
  StartHttp(params.data(), static_cast<int>(params.size()));
}

void TQvHiscores::SendScoreSubmission(const TScoreRow& row, const str& scoreText, const str& medalText, const str& name,
                                      const str& password) {
  TQvHiscoresData& d = *d_;
  d.requestKind = 0;
  if (d.serverHandle) {
    // The local library gets the server data and the medals as one appended string. Over HTTP,
    // both are spliced into the enciphered score text instead.
    str extra = row.serverData + medalText;
    d.serverLibrary.SubmitScore(d.serverHandle, d.game.CStr(), d.gameMode.CStr(), name.CStr(), password.CStr(),
                                row.guid.CStr(), row.version.CStr(), row.gameData.CStr(), row.score, d.key.CStr(),
                                extra.CStr());
    return;
  }
  str enciphered = Encipher(scoreText);
  const char* params[] = {"lang",        d.language.CStr(), "ver",    "1.0",   "game",
                          d.game.CStr(), "action",          "submit", "score", enciphered.CStr()};
  StartHttp(params, 10);
}

void TQvHiscores::SendMedalSubmission(const str& medalsText, const str& medalText, const str& name,
                                      const str& password) {
  TQvHiscoresData& d = *d_;
  d.requestKind = 0;
  if (d.serverHandle) {
    d.serverLibrary.SubmitMedals(d.serverHandle, d.game.CStr(), d.gameMode.CStr(), name.CStr(), password.CStr(),
                                 medalText.CStr(), d.key.CStr());
    return;
  }
  str enciphered = Encipher(medalsText);
  const char* params[] = {"lang",        d.language.CStr(), "ver",    "1.0",    "game",
                          d.game.CStr(), "action",          "medals", "medals", enciphered.CStr()};
  StartHttp(params, 10);
}

str TQvHiscores::Encipher(const str& text) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.CStr());
  // The first Encrypt call, with no output buffer, only measures. The second fills a buffer one
  // byte longer, whose zero last byte ends the string.
  int size = d_->cipher->Encrypt(bytes, text.Length(), nullptr, 0, true);
  std::vector<uint8_t> out(static_cast<size_t>(size) + 1, 0);
  d_->cipher->Encrypt(bytes, text.Length(), out.data(), size, true);
  return str(reinterpret_cast<const char*>(out.data()));
}

// ---- submission texts ----

str TQvHiscores::MedalListText(const TMedalList& list, bool withModes) {
  // Builds one self-closing medal element per record, submitted or not. With withModes, per-mode
  // medals also carry their mode as the type attribute, as in <medal name="gold" per="type"
  // type="m"/>.
  str text;
  for (const TMedalRecord& m : list) {
    text += "<medal name=\"";
    text += m.medalName;
    text += "\" per=\"";
    text += m.per;
    text += '"';
    if (withModes && m.per == str("type")) {
      text += " type=\"";
      text += m.mode;
      text += '"';
    }
    text += "/>";
  }
  return text;
}

namespace {

// Replaces everything from the first closing tag on by insert and the closing tag.
void SpliceBeforeClose(str& text, const char* closeTag, const str& insert) {
  // With no closing tag found, text is left as it was and insert is lost. Anything after the first
  // closing tag is dropped.
  int at = text.Find(closeTag);
  if (at < 0) return;
  text = text.Substr(0, at) + insert + closeTag;
}

}  // namespace

str TQvHiscores::BuildScoreText(const TScoreRow& row, const str& name, const str& password,
                                const str& medalText) const {
  const TQvHiscoresData& d = *d_;
  TXmlNode score("score");
  score.SetAttribute("guid", row.guid.CStr());
  score.SetAttribute("name", name.CStr());
  // The password attribute is written only for a named submission.
  if (!password.IsEmpty()) score.SetAttribute("password", password.CStr());
  score.SetAttribute("type", d.gameMode.CStr());
  if (!d.game.IsEmpty()) score.SetAttribute("game", d.game.CStr());
  score.SetAttributeInt("score", row.score);
  if (!row.gameData.IsEmpty()) score.SetAttribute("data", row.gameData.CStr());
  if (!row.version.IsEmpty()) score.SetAttribute("ver", row.version.CStr());
  str text = str("<?xml version=\"1.0\"?>\n") + score.ToString();
  // Server data goes in first and the medals after it, since each splice lands in front of the
  // same closing tag.
  if (!row.serverData.IsEmpty()) SpliceBeforeClose(text, "</score>", row.serverData);
  if (!medalText.IsEmpty()) SpliceBeforeClose(text, "</score>", medalText);
  return text;
}

str TQvHiscores::BuildMedalsText(const str& name, const str& password, const str& medalText) const {
  TXmlNode medals("medals");
  medals.SetAttribute("name", name.CStr());
  // Unlike the score text, the password attribute is written here even when it is empty.
  medals.SetAttribute("password", password.CStr());
  if (!d_->game.IsEmpty()) medals.SetAttribute("game", d_->game.CStr());
  str text = str("<?xml version=\"1.0\"?>\n") + medals.ToString();
  SpliceBeforeClose(text, "</medals>", medalText);
  return text;
}

// ---- replies ----

bool TQvHiscores::CheckReply(const char* text) {
  TQvHiscoresData& d = *d_;
  // The message is cleared first, so a failure never shows an earlier reply's text. A server
  // message is kept for Poll to show, and a protocol error is only logged. Either one, or a
  // missing hiscore root, makes the reply a failure.
  d.errorMessage = "";
  TXmlNode doc;
  doc.ParseString(str(text));
  TXmlNode* hiscore = doc.FindChild("hiscore");
  if (!hiscore) {
    LogPrintf("HiScore XML parsing error!\n");
    return false;
  }
  if (TXmlNode* message = hiscore->FindChild("message")) {
    d.errorMessage = message->GetText();
    LogPrintf("HiScore User Message: %s\n", d.errorMessage.CStr());
    return false;
  }
  if (TXmlNode* error = hiscore->FindChild("protocolError")) {
    LogPrintf("HiScore Protocol Error: %s\n", error->GetText().CStr());
    return false;
  }
  return true;
}

bool TQvHiscores::ParseScoresReply(const char* text) {
  TQvHiscoresData& d = *d_;
  // The received table and playerRow are cleared before the reply is checked, so a failed reply
  // leaves an empty table rather than a stale one.
  d.received.rows.clear();
  d.playerRow = -1;
  if (!CheckReply(text)) return false;
  TXmlNode doc;
  doc.ParseString(str(text));
  // CheckReply parsed this same text and found hiscore, so this lookup finds it too.
  TXmlNode* scores = doc.FindChild("hiscore")->FindChild("scores");
  if (!scores) {
    LogPrintf("HiScores parsed incorrectly\n");
    return false;
  }
  str childName;
  TXmlNode* child = nullptr;
  scores->ResetChildIterator();
  while (scores->NextChild(&childName, &child)) {
    // Only score children become rows, and they keep the server's order and rank.
    if (!(childName == str("score"))) continue;
    TScoreRow row;
    row.name = child->GetAttribute("name");
    row.gameData = child->GetAttribute("data");
    row.serverData = child->GetAttribute("serverData");
    row.version = child->GetAttribute("ver");
    row.guid = child->GetAttribute("guid");
    row.flag = child->GetAttribute("anonymous") == str("true");
    row.score = child->GetAttribute("score").ToInt();
    row.rank = child->GetAttribute("rank").ToInt();
    // playerRow is the first row the server marks as the account's, and GetPlayerScore returns
    // that row directly.
    if (d.playerRow < 0 && child->GetAttribute("account") == str("true")) d.playerRow = d.received.Count();
    d.received.rows.push_back(row);
  }
  return true;
}

bool TQvHiscores::ParseTablesReply(const char* text) {
  TQvHiscoresData& d = *d_;
  // The list is cleared up front, so a failed reply leaves no tables, and RequestScores then sends
  // no table id.
  d.tables.clear();
  if (!CheckReply(text)) return false;
  TXmlNode doc;
  doc.ParseString(str(text));
  TXmlNode* tables = doc.FindChild("hiscore")->FindChild("tables");
  if (!tables) return false;
  str childName;
  TXmlNode* child = nullptr;
  tables->ResetChildIterator();
  while (tables->NextChild(&childName, &child)) {
    if (childName == str("table"))
      d.tables.push_back(TScoreTableInfo{child->GetAttribute("table"), child->GetAttribute("name")});
  }
  return true;
}
