/*
 * Links the options dialog to the player's prefs and the sound manager. PostCreate fills the
 * toggles and sliders, OnMessage turns slider drags into live group volumes and releases into a
 * test sound, and SaveVolumes writes the sliders back to the prefs; script reaches SaveVolumes
 * through the window bound at construction.
 */
#include "TOptions.h"

#include "BoundWindow.h"
#include "QMUserManager.h"
#include "app/TPlatform.h"
#include "files/TPrefs.h"
#include "scripting/TMessage.h"
#include "sound/TSound.h"
#include "sound/TSoundManager.h"
#include "ui/TButton.h"
#include "ui/TSlider.h"
#include "windowutil.h"

namespace {

constexpr const char* kEffectsSlider = "sfxlevelslider";
constexpr const char* kMusicSlider = "musiclevelslider";

// A script call made with no window bound, as after the destructor unbinds, does nothing.
void ScriptSaveVolumes() {
  if (TOptions* options = BoundWindow<TOptions>::Get()) options->SaveVolumes();
}

// Null without a platform; OnMessage then changes no volume but still returns true.
TSoundManager* SoundManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetSoundManager() : nullptr;
}

}  // namespace

TOptions::TOptions() {
  BoundWindow<TOptions>::Bind(this);
  RegisterWindowGlobal("SaveVolumes", &ScriptSaveVolumes);
}

TOptions::~TOptions() { BoundWindow<TOptions>::Unbind(this); }

TClassId TOptions::ClassId() {
  static const char tag = 0;
  return &tag;
}

bool TOptions::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

TWindow* TOptions::Creator() { return new TOptions(); }

void TOptions::PostCreate(const TWindowStyle&) {
  QMUserManager* users = QMUserManager::Instance();
  if (TButton* box = TButton::Cast(FindChild("fullscreen", -1))) {
    TPlatform* platform = TPlatform::Get();
    box->SetToggleState(platform && platform->IsFullScreen());
  }
  // The full-screen box needs only the platform, so it is set before this return.
  if (!users) return;
  TPrefs* prefs = users->GetPrefs();
  const int user = users->GetCurrentUser();
  // Ticked unless the stored soundoff is exactly 1; a player with nothing stored reads 0 and shows
  // ticked.
  if (TButton* box = TButton::Cast(FindChild("mutebox", -1))) box->SetToggleState(prefs->GetInt("soundoff", 0, user) != 1);
  // Not silent: the sliders report their values, and OnMessage applies them to the sound groups.
  if (TSlider* slider = WindowAs<TSlider>(FindChild(kEffectsSlider, -1)))
    slider->SetValue(static_cast<float>(users->GetSoundLevel() / 1000.0), false);
  if (TSlider* slider = WindowAs<TSlider>(FindChild(kMusicSlider, -1)))
    slider->SetValue(static_cast<float>(users->GetMusicLevel() / 1000.0), false);
}

bool TOptions::OnMessage(TMessage* message) {
  const int type = message->GetType();
  // Other message types, and (below) other windows' messages, return false.
  if (type != TSlider::kSliderValChanged && type != TSlider::kSliderMouseUp) return false;
  const str& name = message->GetName();
  const bool effects = name == kEffectsSlider;
  if (!effects && !(name == kMusicSlider)) return false;
  // A release plays the test sound in the slider's group (1000 for effects, 1001 for music) and,
  // unlike a drag, returns false.
  if (type == TSlider::kSliderMouseUp) {
    testSound_ = TSound::Get("audio/sfx/sfx_testSound.ogg", false, effects ? 1000 : 1001);
    if (testSound_) testSound_->Play(false);
    return false;
  }
  TSlider* slider = WindowAs<TSlider>(FindChild(name, -1));
  if (!slider) return false;
  if (TSoundManager* sound = SoundManager()) {
    const float value = slider->GetValue();
    if (effects) {
      for (int group : {1000, 1003, 0}) sound->SetGroupVolume(group, value);
    } else {
      sound->SetGroupVolume(1001, value);
    }
  }
  return true;
}

void TOptions::SaveVolumes() {
  QMUserManager* users = QMUserManager::Instance();
  if (!users) return;
  TPrefs* prefs = users->GetPrefs();
  const int user = users->GetCurrentUser();
  // Worked: a slider at 0.75 stores 750; the product is truncated, not rounded.
  const std::pair<const char*, const char*> volumes[] = {{kEffectsSlider, "soundlevel"}, {kMusicSlider, "musiclevel"}};
  for (const auto& [sliderName, key] : volumes)
    if (TSlider* slider = WindowAs<TSlider>(FindChild(sliderName, -1)))
      prefs->SetInt(key, static_cast<int>(static_cast<double>(slider->GetValue()) * 1000.0), user, true);
}
