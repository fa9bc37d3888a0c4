// The base window of the game's puzzle screens: a root sprite for the scene, an optional
// background loop started with the puzzle, a "solved" state, and the dispatch of the puzzle
// messages. The sprite window draws the scene of a puzzle through IQMPuzzleWindow.
#pragma once
#include <memory>

#include "IQMPuzzleWindow.h"
#include "QMMessages.h"
#include "TStopwatch.h"
#include "ui/TWindow.h"

class TSound;
class TSprite;
class TTexture;

class QMPuzzleWindow : public TWindow, public IQMPuzzleWindow {
 public:
  QMPuzzleWindow();
  ~QMPuzzleWindow() override;

  const char* GetClassName() const override { return "QMPuzzleWindow"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;
  // The base ignores hints; a plain hint of the same number never arrives here.
  virtual void OnSearchHint(QMSearchHintMessage* message);
  virtual void OnHideHint();

  static TClassId ClassId();
  static TWindow* Creator();

  void StartPuzzle();
  // A picture of the scene at the window's size; blank when there is no scene or no target.
  std::shared_ptr<TTexture> GetSceneTexture() override;

  const std::shared_ptr<TSprite>& GetScene() const { return mScene; }
  bool IsSolved() const { return mSolved; }
  bool IsStarted() const { return mStarted; }
  const TStopwatch& GetStartWatch() const { return mStartWatch; }

 protected:
  std::shared_ptr<TSprite> mScene;
  std::shared_ptr<TSound> mBackgroundAudio;
  TStopwatch mWatch;
  TStopwatch mStartWatch;
  bool mSolved = false;
  bool mStarted = false;
};
