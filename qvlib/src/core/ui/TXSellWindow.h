// The cross-sell screen's window: fills the screen's game slots from "xsell/xsell.xml" when the
// script calls SetupXSell and opens the advertised pages through LaunchGameLink.
#pragma once
#include <array>
#include <cstddef>

#include "ui/TWindow.h"

class TXSellWindow : public TWindow {
 public:
  static constexpr int kMaxGames = 7;

  // Binds the script globals SetupXSell and LaunchGameLink to this window.
  TXSellWindow();
  ~TXSellWindow() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  void SetupXSell();
  // 0 the site, 1..7 a game; anything else, and empty links, open nothing.
  void LaunchGameLink(int index);
  const str& GetGameLink(int n) const { return gameLinks_[static_cast<size_t>(n - 1)]; }
  const str& GetSiteLink() const { return siteLink_; }

  // A game's description followed by its link text as a blue underlined link that presses the
  // game's button.
  static str DescriptionMarkup(const str& description, const str& linkText, int n);

 private:
  void Hide(const str& name);
  // The text of the named text window below; nothing when there is none.
  void SetTextOf(const str& name, const str& text);

  std::array<str, kMaxGames> gameLinks_;
  str siteLink_;
};
