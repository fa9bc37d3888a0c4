// The credits window: a credits text file shown as up to three columns (left and right of
// two-column lines, centre of the others) that scroll upwards in an endless loop after an optional
// pause. Lines "left|right" are two-column lines; "[" and "]" mark header runs.
#pragma once
#include <memory>

#include "base/TVec.h"
#include "base/str.h"
#include "ui/TWindow.h"

class TTextLayout;

class TCredits : public TWindow {
 public:
  struct Columns {
    str left, right, centre;
  };

  TCredits();
  ~TCredits() override;

  const char* GetClassName() const override { return "TCredits"; }
  bool IsKindOf(TClassId id) const override;
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnAnimTick() override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // The three column texts of a credits file, each starting with one line break; a file that does
  // not open gives just those. A last line without a line break is not shown.
  static Columns ReadColumns(const str& file, const str& headerColour);
  // Scroll offset in pixels, elapsed ms after the first draw.
  static float ScrollOffset(unsigned elapsed, unsigned introPause, unsigned scrollTime, int loopHeight);

  int GetLoopHeight() const { return loopHeight_; }
  float GetScrollOffset() const { return offset_; }
  // The rectangles the columns are drawn into, in screen coordinates: left, right, centre.
  void GetColumnRects(TRect out[3]) const;
  // The laid-out column texts (doubled, with their filler): 0 left, 1 right, 2 centre; null
  // before Init or for another number.
  const TTextLayout* GetColumnLayout(int column) const;

 private:
  struct LayoutDelete {
    void operator()(TTextLayout* layout) const;
  };
  using Layout = std::unique_ptr<TTextLayout, LayoutDelete>;

  Layout left_, right_, centre_;
  unsigned startTime_ = 0;
  bool started_ = false;
  int loopHeight_ = 0;
  str font_;
  int fontSize_ = 16;
  int columnGap_ = 0;
  int scrollTime_ = 0;
  int introPause_ = 0;
  int columnWidth_ = 0;
  TColor fontColour_;
  str headerColour_;
  str file_;
  float offset_ = 0;
};
