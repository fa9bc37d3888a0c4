/*
 * Scrolls credits read from a text file in three text layouts. Lines with a bar split into left
 * and right columns, and other lines go to a centred column; blank lines pad the other columns so
 * all three stay line-aligned. Init reads the style, builds each column text twice over with
 * filler lines, and starts a 16 ms animation task whose ticks invalidate the window manager. Draw
 * computes a looping scroll offset from the platform timer and draws each layout, scrolled by that
 * many lines, in its column rectangle.
 */
#include "TCredits.h"

#include <cstring>
#include <string>

#include "app/TPlatform.h"
#include "display/TRenderer.h"
#include "files/TFile.h"
#include "text/TTextLayout.h"
#include "ui/TBegin2dScope.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowStyle.h"

namespace {

constexpr int kLineBytes = 1024;

// One piece of a line: blanks and tabs trimmed at both ends, header marks made into colour markup,
// ended by a line break.
void AddPiece(std::string& column, const char* begin, const char* end, const std::string& headerOpen) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  for (const char* p = begin; p < end; ++p) {
    // '[' and ']' mark a header: "[Cast]" becomes "Cast" wrapped in a font tag with the header
    // colour.
    if (*p == '[')
      column += headerOpen;
    else if (*p == ']')
      column += "</font>";
    else
      column += *p;
  }
  column += '\n';
}

unsigned ScreenMs() {
  TPlatform* platform = TPlatform::Get();
  // Without a platform the timer reads 0, so the credits stay at their first offset.
  return platform ? platform->GetTimer() : 0;
}

}  // namespace

void TCredits::LayoutDelete::operator()(TTextLayout* layout) const { TTextLayout::Delete(layout); }

TCredits::TCredits() : fontColour_(1, 1, 1, 1) {}
TCredits::~TCredits() = default;

TClassId TCredits::ClassId() {
  static const char tag = 0;
  return &tag;
}

bool TCredits::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

TWindow* TCredits::Creator() { return new TCredits(); }

TCredits::Columns TCredits::ReadColumns(const str& file, const str& headerColour) {
  std::string left = "\n", right = "\n", centre = "\n";
  const std::string headerOpen = std::string("<font color='") + headerColour.CStr() + "'>";
  // An empty file name, or a file that fails to open, gives three columns of one blank line each.
  if (TFile* in = file.IsEmpty() ? nullptr : FileOpen(file, 1)) {
    char line[kLineBytes];
    bool afterCarriageReturn = false;
    for (;;) {
      FileGetLine(in, line, kLineBytes);
      const size_t n = std::strlen(line);
      // An empty read is taken as the end of input.
      if (n == 0) break;
      const char last = line[n - 1];
      const bool broken = last == '\n' || last == '\r';
      // A line without its break is the file's unfinished last line (unless it filled the buffer).
      if (!broken && n < static_cast<size_t>(kLineBytes - 1)) break;
      // The LF of a CR LF pair ends the line before: no line of its own.
      if (afterCarriageReturn && n == 1 && last == '\n') {
        afterCarriageReturn = false;
        continue;
      }
      afterCarriageReturn = last == '\r';
      // end points at the line's break character, which is dropped; AddPiece adds its own break.
      const char* end = line + n - 1;
      // Only the first bar splits the line; any later bar stays in the right-hand text. The centre
      // gets an empty line, keeping the line counts of all three columns equal.
      if (const char* bar = static_cast<const char*>(std::memchr(line, '|', static_cast<size_t>(end - line)))) {
        AddPiece(left, line, bar, headerOpen);
        AddPiece(right, bar + 1, end, headerOpen);
        centre += '\n';
      } else {
        AddPiece(centre, line, end, headerOpen);
        left += '\n';
        right += '\n';
      }
    }
    FileClose(in);
  }
  return Columns{str(left.c_str()), str(right.c_str()), str(centre.c_str())};
}

float TCredits::ScrollOffset(unsigned elapsed, unsigned introPause, unsigned scrollTime, int loopHeight) {
  // The offset is held at 0 during the intro pause, so the text stays still.
  const unsigned t = elapsed < introPause ? 0 : elapsed - introPause;
  if (scrollTime == 0) return 0;
  // Worked example: elapsed 2500, introPause 1000, scrollTime 2000 and loopHeight 300 give t =
  // 1500 and an offset of 1500 * 300 / 2000 = 225; at t = 2000 it wraps back to 0.
  const unsigned product = (t % scrollTime) * static_cast<unsigned>(loopHeight);
  return static_cast<float>(product) / static_cast<float>(scrollTime);
}

void TCredits::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  scrollTime_ = style.GetInt("time", 0);
  introPause_ = style.GetInt("intropause", 0);
  columnGap_ = style.GetInt("columngap", 0);
  columnWidth_ = style.GetInt("columnwidth", 0);
  font_ = style.GetString("font", "");
  fontSize_ = style.GetInt("fontsize", 16);
  fontColour_ = style.GetColor("fontcolor", TColor(1, 1, 1, 1));
  const TColor header = style.GetColor("headercolor", TColor(1, 1, 1, 1));
  // The header colour becomes eight hex digits in r, g, b, a order: white gives ffffffff, and a
  // channel of 0.5 gives 127, written 7f.
  headerColour_ = str::Format("%02x%02x%02x%02x", static_cast<unsigned>(static_cast<int>(header.r * 255)) & 0xFF,
                              static_cast<unsigned>(static_cast<int>(header.g * 255)) & 0xFF,
                              static_cast<unsigned>(static_cast<int>(header.b * 255)) & 0xFF,
                              static_cast<unsigned>(static_cast<int>(header.a * 255)) & 0xFF);
  file_ = style.GetString("file", "");

  Columns columns = ReadColumns(file_, headerColour_);
  // Filler: the last line scrolls right out of the window before the text comes round again.
  const unsigned filler = fontSize_ > 0 ? static_cast<unsigned>(GetHeight()) / static_cast<unsigned>(fontSize_) : 0;
  const std::string blank(filler, '\n');
  // The text is doubled so that, when the offset wraps from loopHeight_ back to 0, the layout
  // shows the same lines.
  for (str* text : {&columns.left, &columns.right, &columns.centre}) {
    *text = *text + blank.c_str();
    *text = *text + *text;
  }
  const int height = GetHeight();
  auto make = [&](const str& text, int width) {
    return Layout(TTextLayout::Create(text, width, height, TTextLayout::kHAlignCenter, font_.CStr(), fontSize_,
                                      fontColour_));
  };
  left_ = make(columns.left, columnWidth_);
  right_ = make(columns.right, columnWidth_);
  // The centre column spans both side columns and the gap between them.
  centre_ = make(columns.centre, 2 * columnWidth_ + columnGap_);
  TRect bounds;
  if (left_) left_->GetBounds(bounds, 1.0f);
  // Half of the doubled left layout's height is the length of one pass; with no left layout,
  // loopHeight_ is 0 and the offset stays 0.
  loopHeight_ = left_ ? bounds.Height() / 2 : 0;
  started_ = false;
  // The task ticks every 16 ms. OnAnimTick only invalidates; Draw works out the position from the
  // timer.
  StartAnimTask(16, true, true, false);
}

bool TCredits::OnAnimTick() {
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  return true;
}

void TCredits::GetColumnRects(TRect out[3]) const {
  const unsigned w = static_cast<unsigned>(GetWidth()), gap = static_cast<unsigned>(columnGap_);
  const int halfW = static_cast<int>(w / 2), halfGap = static_cast<int>(gap / 2);
  // The rectangles reach one font size above and two below the window, so lines entering and
  // leaving are drawn in part.
  const int top = -fontSize_, bottom = GetHeight() + 2 * fontSize_;
  // Worked example: width 800 and gap 20 give a left column of 20-390, a right column of 410-780
  // and a centre column of 20-780.
  out[0] = TRect(columnGap_, top, halfW - halfGap, bottom);
  out[1] = TRect(halfW + halfGap, top, GetWidth() - columnGap_, bottom);
  out[2] = TRect(columnGap_, top, GetWidth() - columnGap_, bottom);
}

const TTextLayout* TCredits::GetColumnLayout(int column) const {
  const Layout* layouts[3] = {&left_, &right_, &centre_};
  // Returns null for an index outside 0-2 or for a column whose layout was not created.
  return column >= 0 && column < 3 ? layouts[column]->get() : nullptr;
}

void TCredits::Draw() {
  // A flag, not a start time of 0: the platform's timer itself reads 0 early on.
  if (!started_) {
    started_ = true;
    startTime_ = ScreenMs();
  }
  offset_ = ScrollOffset(ScreenMs() - startTime_, static_cast<unsigned>(introPause_),
                         static_cast<unsigned>(scrollTime_), loopHeight_);
  // The pixel offset becomes a line count for SetScroll: an offset of 225 at font size 16 is
  // 14.0625 lines.
  const float firstLine = fontSize_ > 0 ? offset_ / static_cast<float>(fontSize_) : 0.0f;
  TRect rects[3];
  GetColumnRects(rects);
  // The rectangles are screen positions; drawing is in the window's own coordinates.
  const TRect screen = GetScreenRect();
  TBegin2dScope scope;
  TTextLayout* layouts[3] = {left_.get(), right_.get(), centre_.get()};
  for (int i = 0; i < 3; ++i) {
    if (!layouts[i]) continue;
    const TRect& r = rects[i];
    layouts[i]->SetScroll(firstLine);
    layouts[i]->DrawInRect(TRect(r.left - screen.left, r.top - screen.top, r.right - screen.left,
                                 r.bottom - screen.top),
                           1.0f, 0, 1.0f);
  }
}
