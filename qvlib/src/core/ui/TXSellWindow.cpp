/*
 * Implements the cross-sell window. Each constructed window rebinds the two script globals to
 * itself through gBound, and destruction unbinds it only while it is still the bound one.
 * SetupXSell reads the XML file once per call and fills the description texts, the seven link
 * slots and the site link. It then hides the unused slots and moves the listed windows from centre
 * to corner positions. LaunchGameLink reads back the stored links and opens them through the
 * platform.
 */
#include "ui/TXSellWindow.h"

#include "app/TPlatform.h"
#include "base/log.h"
#include "files/TXmlNode.h"
#include "scripting/TLuaBinding.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

namespace {
// Only the address matters: it serves as the class id.
char gXSellTag;

// The window the script globals act on; the newest cross-sell window, null once it is gone.
TXSellWindow* gBound = nullptr;

void ScriptSetupXSell() {
  if (gBound) gBound->SetupXSell();
}

void ScriptLaunchGameLink(double index) {
  // The range is checked on the double before the cast, so NaN and out-of-range values are ignored
  // and 2.7 opens game 2.
  if (gBound && index >= 0 && index <= TXSellWindow::kMaxGames) gBound->LaunchGameLink(static_cast<int>(index));
}
}  // namespace

TXSellWindow::TXSellWindow() {
  gBound = this;
  TWindowManager* wm = GetWindowManager();
  if (TWindowScript* script = wm ? wm->GetScript() : nullptr) {
    // Registering again replaces the globals, but they reach windows only through gBound, not
    // through this pointer.
    RegisterLuaFunction(script->GetState(), "SetupXSell", &ScriptSetupXSell);
    RegisterLuaFunction(script->GetState(), "LaunchGameLink", &ScriptLaunchGameLink);
  }
}

TXSellWindow::~TXSellWindow() {
  // The globals outlive the window: they do nothing until another cross-sell window binds them.
  if (gBound == this) gBound = nullptr;
}

const char* TXSellWindow::GetClassName() const { return "TXSellWindow"; }
// Only this class and TWindow are accepted, not any class between them.
bool TXSellWindow::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }
TClassId TXSellWindow::ClassId() { return &gXSellTag; }
TWindow* TXSellWindow::Creator() { return new TXSellWindow(); }

str TXSellWindow::DescriptionMarkup(const str& description, const str& linkText, int n) {
  if (linkText.IsEmpty()) return description;
  // For n = 3 the link's anchor id is 'xsellbutton3', matching the third button's name.
  return description + str::Format(" <u><font color=\"003cff\"><a id='xsellbutton%d'>", n) + linkText +
         "</a></font></u>";
}

void TXSellWindow::Hide(const str& name) {
  // Only the visible flag is cleared; the window stays in the tree.
  if (TWindow* w = FindChild(name, -1)) w->SetFlags(w->GetFlags() & ~uint32_t(kWindowVisible));
}

void TXSellWindow::SetTextOf(const str& name, const str& text) {
  if (TText* t = TText::Cast(FindChild(name, -1))) t->SetText(text);
}

void TXSellWindow::SetupXSell() {
  TXmlNode file;
  file.LoadFile("xsell/xsell.xml");
  TXmlNode* root = file.FindChild("xsell");
  int n = 0;
  bool siteLink = false;
  // Without the file or its "xsell" root, n stays 0, so every slot and the site link are hidden
  // below.
  if (root) {
    for (size_t i = 0; i < root->ChildCount(); ++i) {
      TXmlNode* e = root->ChildAt(i);
      if (e->GetName() == str("gameinfo")) {
        // Entries past the seventh have no link slot: they are ignored and their windows hidden.
        if (n == kMaxGames) continue;
        ++n;
        if (TText* text = TText::Cast(FindChild(str::Format("descrip%d", n), -1)))
          text->SetText(DescriptionMarkup(e->GetAttribute("description"), e->GetAttribute("linktext"), n));
        gameLinks_[static_cast<size_t>(n - 1)] = e->GetAttribute("link");
      } else if (e->GetName() == str("sitelink")) {
        siteLink_ = e->GetAttribute("link");
        siteLink = true;
      } else if (e->GetName() == str("centertext")) {
        SetTextOf("centertext1", e->GetAttribute("text1"));
        SetTextOf("centertext2", e->GetAttribute("text2"));
      }
    }
  }
  if (!siteLink) Hide("gamesite");
  // With three games, for example, descrip4..8 and xsellbutton4..8 are hidden; slot 8 is hidden
  // even though no game can fill it.
  for (int k = n + 1; k <= 8; ++k) {
    Hide(str::Format("descrip%d", k));
    Hide(str::Format("xsellbutton%d", k));
  }
  // Positions given by the layout are the windows' centres.
  std::vector<str> centred;
  for (int k = 1; k <= kMaxGames; ++k) centred.push_back(str::Format("xsellbutton%d", k));
  for (const char* name : {"sitelogo", "orvandellogo", "gamesite"}) centred.emplace_back(name);
  for (const str& name : centred) {
    TWindow* w = FindChild(name, -1);
    if (!w) continue;
    const TRect r = w->GetScreenRect();
    // The rectangle's corner is read as the centre, so a 100x40 button at (300, 200) moves to
    // (250, 180).
    w->SetPosition(r.left - w->GetWidth() / 2, r.top - w->GetHeight() / 2);
  }
}

void TXSellWindow::LaunchGameLink(int index) {
  if (index < 0 || index > kMaxGames) return;
  // Index 0 maps to the site link and 1..7 to gameLinks_[index - 1].
  const str& link = index == 0 ? siteLink_ : gameLinks_[static_cast<size_t>(index - 1)];
  if (link.IsEmpty()) return;
  if (TPlatform* platform = TPlatform::Get()) platform->OpenBrowser(link.CStr());
}
