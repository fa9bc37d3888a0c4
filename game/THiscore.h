// The high-score screens. THiscore lists the local scores or a table fetched from the score server,
// ten rows at a time, per game mode and server table; THiscoreSubmit is the dialog in which the
// player submits a score. Their look comes from scripts: the screen script makes the named children
// that these classes show, hide and fill, and defines UpdateButtons and SwitchModes. Every server
// request is asynchronous and is polled from the windows' 20 ms ticks.
#pragma once
#include "base/TRect.h"
#include "base/str.h"
#include "ui/TModalWindow.h"
#include "ui/TWindow.h"

class TButton;
class TImage;
class TQvHiscores;
class TText;

class THiscore : public TWindow {
 public:
  enum State : int {
    kLocal = 0,
    kTablesRequested = 1,
    kScoresRequested = 2,
    kServerTable = 4,
    kServerError = 5,
  };
  static constexpr int kRows = 10;

  THiscore();
  ~THiscore() override;

  const char* GetClassName() const override { return "THiscore"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;
  bool OnAnimTick() override;
  // The screen's canvas: (0, 0, 800, 600); false for a null rectangle.
  bool GetCanvasRect(TRect* rect) const;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  int GetState() const { return state_; }
  bool ScoreAvailable() const;
  void UpdateText();
  void OpenBrowser(const char* url);
  void UpdateButtons();

  int GetSubmitResult() const { return submitResult_; }
  int GetFirstRow() const { return firstRow_; }
  int GetTableIndex() const { return tableIndex_; }
  const str& GetErrorText() const { return errorText_; }
  // After a submission that completed: the fresh server table is requested.
  void OnSubmitted(bool accepted);

 private:
  void Show(const char* name, bool on);
  void SetTextOf(const char* name, const str& text);
  void FillTable();
  void ChangeMode(int mode);
  void ChangeCategory(int step);
  void OpenSubmitDialog();

  int state_ = kLocal;
  int submitResult_ = 0;
  TQvHiscores* hiscores_ = nullptr;
  str errorText_;
  int tableIndex_ = 0;
  int firstRow_ = 0;
  TText* rowName_[kRows] = {};
  TText* rowScore_[kRows] = {};
  TText* rowRank_[kRows] = {};
  TImage* rowIcon_[kRows] = {};
  TButton* modeButton_ = nullptr;
};

class THiscoreSubmit : public TModalWindow {
 public:
  THiscoreSubmit(THiscore* owner, TQvHiscores* hiscores);
  ~THiscoreSubmit() override;

  bool OnMessage(TMessage* message) override;
  bool OnAnimTick() override;

  void SubmitToServer(const str& name, const str& account, const str& password, bool remember);
  static void SwitchModes(bool submitting);

 private:
  void ShowError(const str& message);

  THiscore* owner_;
  TQvHiscores* hiscores_;
};

// The text as a script string literal in single quotes: backslashes, quotes, line breaks and other
// control bytes are escaped, so any value survives being read back by the script.
str ScriptStringLiteral(const str& text);
