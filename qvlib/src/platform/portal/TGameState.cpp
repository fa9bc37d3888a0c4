/*
 * Keeps a process-wide key/value store for game state. Get creates the store lazily and only once
 * a platform exists; Find never creates it. A static list of handlers can intercept writes, filter
 * reads and answer the Query calls. The store owns those handlers and deletes them when it is
 * destroyed. The "mute" key also drives the master volume.
 */
#include "portal/TGameState.h"

#include "app/TPlatform.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "sound/TSoundManager.h"

namespace {
TGameState* gGameState = nullptr;

std::vector<TGameStateHandler*>& Handlers() {
  // The list is allocated once and never destroyed, so handlers can be registered before any store
  // exists.
  static auto* list = new std::vector<TGameStateHandler*>();
  return *list;
}
}  // namespace

TGameState* TGameState::Get() {
  // Returns null until a platform exists, so no store is created early.
  if (!gGameState && TPlatform::Get()) gGameState = new TGameState();
  return gGameState;
}

TGameState* TGameState::Find() { return gGameState; }

void TGameState::AddHandler(TGameStateHandler* handler) {
  if (handler) Handlers().push_back(handler);
}

const std::vector<TGameStateHandler*>& TGameState::GetHandlers() { return Handlers(); }

TGameState::TGameState() {
  TPlatform* platform = TPlatform::Get();
  TWindowManager* windows = platform ? platform->GetWindowManager() : nullptr;
  TWindowScript* script = windows ? windows->GetScript() : nullptr;
  if (script && script->GetState()) RegisterGameStateFunctions(script->GetState(), this);
}

TGameState::~TGameState() {
  // The list is taken out before deleting, so a handler destructor that touches the list sees it
  // empty.
  auto handlers = std::move(Handlers());
  Handlers().clear();
  for (TGameStateHandler* h : handlers) delete h;
  if (gGameState == this) gGameState = nullptr;
}

void TGameState::SetState(const str& keyIn, const str& valueIn) {
  str key = keyIn;
  str value = valueIn;
  // A "++" prefix increments: "++score" while "score" reads "4" stores "5". The current value is
  // read through the handler filters.
  if (key.Length() >= 2 && key.CharAt(0) == '+' && key.CharAt(1) == '+') {
    key = key.Substr(2);
    value = str::Format("%d", GetState(key).ToInt() + 1);
  }
  auto old = mValues.find(str("mute"));
  // The old mute value is captured before the assignment, so only real changes touch the volume.
  const bool oldMute = old != mValues.end() && old->second.ToInt() != 0;
  mValues[key] = value;
  for (TGameStateHandler* h : Handlers())
    if (h->OnSetState(key.CStr(), value.CStr())) return;
  if (!(key == str("mute"))) return;
  const bool newMute = value.ToInt() != 0;
  TPlatform* platform = TPlatform::Get();
  TSoundManager* sound = platform ? platform->GetSoundManager() : nullptr;
  if (!sound) return;
  if (newMute && !oldMute) {
    // Group -1 is read as the master level to restore on unmute.
    mSavedMasterVolume = sound->GetGroupVolume(-1);
    sound->SetMasterVolume(0.0f);
  } else if (oldMute && !newMute) {
    sound->SetMasterVolume(mSavedMasterVolume);
    mSavedMasterVolume = 0.0f;
  }
}

void TGameState::SetStateInt(const str& key, int value) { SetState(key, str::Format("%d", value)); }

str TGameState::GetState(const str& key) const {
  auto it = mValues.find(key);
  str value = it == mValues.end() ? str() : it->second;
  for (TGameStateHandler* h : Handlers()) {
    const char* filtered = h->FilterState(key.CStr(), value.CStr());
    // Each handler sees the previous handler's result; a null result becomes the empty string.
    value = str(filtered ? filtered : "");
  }
  return value;
}

bool TGameState::QueryMuteGame() const {
  // Any handler answering true wins; otherwise the stored "mute" value decides.
  for (TGameStateHandler* h : Handlers())
    if (h->QueryMuteGame()) return true;
  return GetState("mute").ToInt() != 0;
}

bool TGameState::QueryRestartMode() const {
  for (TGameStateHandler* h : Handlers())
    if (h->QueryRestartMode()) return true;
  return false;
}

bool TGameState::QueryJumpToMenu() const {
  for (TGameStateHandler* h : Handlers())
    if (h->QueryJumpToMenu()) return true;
  return false;
}

bool TGameState::QueryWait() const {
  for (TGameStateHandler* h : Handlers())
    if (h->QueryWait()) return true;
  return false;
}
