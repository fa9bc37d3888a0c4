// The vector rasteriser: turns glyph outlines (text/mvec.h) into anti-aliased horizontal spans with
// 4 x 4 sub-samples per pixel. Spans go to the screen as pre-transformed line lists through the
// renderer, or straight into the locked pixels of a target texture. Rasterised outlines are cached
// as span lists, so an outline drawn again with the same phase, scale, style and rotation is only
// replayed.
//
// Units: outline coordinates are font units; after scaling all geometry is in quarter pixels.
// Main thread only; the object keeps its state between calls and is not re-entrant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/TColor32.h"
#include "base/TVec.h"
#include "gfx/TVertexArray.h"

class TTexture;

class TQvMiniVecDraw {
 public:
  // Coverage cells per slot row: 1,600 pixels left of the pen pixel to 1,599 right of it.
  static constexpr int kCells = 3200;
  static constexpr int kCellOrigin = 1600;
  static constexpr int kSpanBlockRecords = 8192;
  static constexpr int kCacheBuckets = 2039;
  static constexpr int kInitialEdges = 512;
  static constexpr int kFullBatch = 256;
  static constexpr int kFallbackBatch = 64;
  static constexpr size_t kDefaultCacheLimit = size_t(32) << 20;

  TQvMiniVecDraw();
  virtual ~TQvMiniVecDraw();
  TQvMiniVecDraw(const TQvMiniVecDraw&) = delete;
  TQvMiniVecDraw& operator=(const TQvMiniVecDraw&) = delete;

  // The ramps of a colour index: index 255 is the outline stroke, 254 the bold stroke, 1 the text
  // fill; 0 and palette colours share one slot.
  void SetColor(int index, const TColor& colour, float opacity);
  // Starts a run of outlines at (x, y) pixels, into target or (empty) on the screen. A different
  // target finishes the current one first.
  bool BeginText(float x, float y, std::shared_ptr<TTexture> target);
  // Draws an outline (command stream ending with the end command) with its pen at (penX, penY)
  // quarter pixels from the origin. Outlines built on the fly (whose bytes change at one address)
  // pass cacheable = false.
  void DrawOutline(const uint8_t* outline, int penX, int penY, bool cacheable = true);
  void Flush();
  void EndText();
  void SetPixelOffsets(int a, int b, int c);
  // Chooses the pixel offsets at which the device's line rule lights exactly the cells of a span.
  void Calibrate();
  // The locked target's pixel without alpha; 0 when nothing is locked or the point is outside.
  TColor32 ReadPixel(int x, int y) const;

  // Empties the glyph cache; it refills as outlines come again.
  void ClearCache();
  // When the span storage passes this many bytes the cache is emptied before the next outline.
  void SetCacheLimit(size_t bytes) { cacheLimit_ = bytes; }

  struct Stats {
    long rasterised = 0;   // outlines scan-converted
    long replayed = 0;     // outlines drawn from the cache
    long restarts = 0;     // parses begun again because the edge array grew
    long spans = 0;        // spans emitted
    long cacheClears = 0;  // caches emptied at the limit
    long calibrations = 0; // calibration runs
  };
  const Stats& GetStats() const { return stats_; }
  int GetEdgeCapacity() const { return int(edges_.size()); }
  // Bytes of span records the cache holds.
  size_t GetSpanStorageBytes() const {
    return (size_t(writeBlock_) * kSpanBlockRecords + size_t(writeIndex_)) * sizeof(Span);
  }
  int GetBatchSize() const { return batchSize_; }
  float GetOffsetX0() const { return offsetX0_; }
  float GetOffsetX1() const { return offsetX1_; }
  float GetOffsetY() const { return offsetY_; }

  // Set by the text drawing before each run of outlines.
  float scaleX = 1.0f, scaleY = 1.0f;  // quarter pixels per font unit
  float cosine = 1.0f, sine = 0.0f;    // rotation
  float strokeWidth[2] = {0, 0};       // pixel half-widths of the outline and bold strokes (0: none)
  bool italic = false;
  bool copyMode = false;  // replace the target's pixels instead of blending

 private:
  struct Edge {
    float x0, y0, x1, y1;  // quarter pixels from the pen, y0 <= y1
    float floor0, floor1;  // the sub-rows at or above y0 and y1
    uint8_t colour;
    uint8_t layer;
    int8_t winding;  // +1 or -1 for the stroke layers' non-zero rule
  };
  // An edge as the scan converter walks it down its sub-rows.
  struct Active {
    float x, slope;  // crossing on sub-row `row`; step to the next sub-row
    int row, last;   // next and last sub-row it crosses
    int edge;
    int next;  // next edge starting in the same pixel row, -1 at the end
  };
  struct Crossing {
    int x;  // quarter pixels from the pen pixel, rounded
    int edge;
  };
  struct Span {
    int16_t x0, x1;  // pixels from the pen pixel, end exclusive
    int16_t y;       // pixel row from the pen row
    uint8_t level;   // coverage level; kEndOfGlyph ends a glyph's spans
    uint8_t slot;
  };
  static_assert(sizeof(Span) == 8);
  static constexpr uint8_t kEndOfGlyph = 0xFF;
  struct SpanBlock {
    Span records[kSpanBlockRecords];
  };
  // Compared field by field: no padding bytes take part.
  struct CacheKey {
    const uint8_t* outline = nullptr;
    uint8_t phaseX = 0, phaseY = 0;
    float scaleX = 0, scaleY = 0;
    float stroke0 = 0, stroke1 = 0;
    bool italic = false;
    float cosine = 0, sine = 0;
    bool operator==(const CacheKey& o) const;
  };
  struct CacheEntry {
    CacheKey key;
    int block, index;  // where the spans start
    int next;          // next entry of the bucket, -1 at the end
  };
  struct ParseState;

  bool Parse(const uint8_t* outline, ParseState& st);
  // A point in quarter pixels from the pen.
  struct Point {
    float x, y;
    float floorY;  // the sub-row at or above y: once per point, not once per edge end
  };
  Point Place(float x, float y) const;
  // The segment (x0, y0)..(x1, y1) in font units, a..b once placed.
  bool AddSegment(ParseState& st, float x0, float y0, float x1, float y1, Point a, Point b);
  bool AddEdge(Point a, Point b, int layer, int colour);
  bool AddStroke(ParseState& st, float x0, float y0, float x1, float y1, float w, int layer);
  void ScanConvert(ParseState& st, int phaseX, int phaseY);
  // The walk of edge e from its first sub-row in yLo..yHi; false when it crosses none there.
  bool StartWalk(const Edge& e, int yLo, int yHi, int phaseX, Active& a) const;
  struct Extent;
  bool ScanParity(const Extent& ex, int slot, int phaseX);
  void WalkLayers(const ParseState& st, const Crossing* crossings, int count);
  void AddCoverage(int a, int b, int slot);
  void EmitRow(int rowFromPen);
  struct RowOutput;
  void OutputSpan(int x0, int x1, int row, TColor32 colour);
  void PushSpanVertices(float x0, float x1, float y, TColor32 colour);
  void Record(const Span& s);
  void EnsureWriteBlock();
  void SetWriteIndex(int index);
  static void Store(Span& r, int x0, int x1, int y, int level, int slot);
  void ReplaySpans(const CacheEntry& entry);
  void DrawRun(int x0, int x1, int y);
  void WritePixels(int x0, int x1, int row, TColor32 colour);
  bool LockTarget();
  void UnlockTarget();
  void RunCalibration();

  TLitVertex batch_[kFullBatch];
  int vertexCount_ = 0;
  int batchSize_ = kFullBatch;
  TColor32 runRamps_[256][4];
  TColor32 slotRamps_[4][32];
  uint8_t slotOfColour_[256];

  std::vector<Edge> edges_;
  int edgeCount_ = 0;
  std::vector<int> rowHeads_;  // first edge starting in each pixel row of the outline
  std::vector<Active> walks_;   // one per edge
  std::vector<Active> activeEdges_;
  std::vector<Crossing> crossings_;  // four sub-rows' worth, edgeCount_ apart
  std::vector<uint64_t> parityBits_;  // a bit per quarter pixel of each sub-row (ScanParity)
  std::vector<uint8_t> pixelCounts_;  // covered sub-samples per pixel of one row, after 8 zeros

  int originX_ = 0, originY_ = 0;
  int phaseX_ = 0, phaseY_ = 0;
  int penPixelX_ = 0, penPixelY_ = 0;

  // One heap row per slot, so that a cell written outside a row is caught by the address checker.
  std::unique_ptr<int8_t[]> coverage_[4];
  int minCell_ = kCells - 1, maxCell_ = 0;
  unsigned dirtySlots_ = 0;  // bit per slot with cells to emit

  std::vector<int> cacheHeads_;
  std::vector<CacheEntry> cacheEntries_;
  std::vector<std::unique_ptr<SpanBlock>> spanBlocks_;
  int writeBlock_ = 0, writeIndex_ = 0;
  Span* writeRecords_ = nullptr;  // the records of block writeBlock_ once it exists
  bool recording_ = false;
  size_t cacheLimit_ = kDefaultCacheLimit;

  float offsetX0_ = 0.25f, offsetX1_ = 0.25f, offsetY_ = 0.25f;

  std::shared_ptr<TTexture> target_;
  bool targetLocked_ = false;
  uint32_t* pixels_ = nullptr;
  int width_ = 0, height_ = 0, pitch_ = 0;  // pitch in pixels

  bool calibrationRetry_ = false;
  bool colourZeroClear_ = false;  // colour 0 (and slot 2) hold the transparent ramps
  Stats stats_;
};
