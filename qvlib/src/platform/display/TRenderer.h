// The one drawing entry point: draw-state checks, the clip stack, the current texture, the frame
// rate and the debug overlay; device work goes to the display handler it owns.
#pragma once
#include <memory>
#include <vector>

#include "base/TRect.h"
#include "base/TVec.h"
#include "base/str.h"
#include "gfx/TVertexArray.h"

class TTexture;
class TDxDisplayHandler;
class TTextLayout;

struct TRendererState {
  unsigned frameIndex = 0;
  float fps = 0;
  unsigned frameTimes[15] = {};
  bool debugOverlay = false;
  str overlayText;
  TTextLayout* overlayLayout = nullptr;  // owned; made at the overlay's first frame
  std::shared_ptr<TTexture> texture;
  std::vector<TRect> clipStack;
  bool in2d = false, in3d = false;
  bool inDraw = false;
  bool inTarget = false;
};

class TRenderer {
 public:
  static TRenderer* Get();
  // The renderer when it exists; never creates one.
  static TRenderer* Peek();
  static void Destroy();

  bool IsIn2d() const { return mState->in2d; }
  bool IsIn3d() const { return mState->in3d; }
  bool IsDrawing() const { return mState->inDraw || mState->inTarget; }

  bool BeginDraw(bool keepContents);
  bool Begin2d();
  bool Begin3d();
  void End2d();
  void End3d();
  bool BeginRenderTarget(const std::shared_ptr<TTexture>& target, int mode);
  void EndRenderTarget();
  void EndDraw(bool present);

  void DrawVertices(int primitiveType, const TVertexArray& vertices);
  void DrawIndexedVertices(int primitiveType, const TVertexArray& vertices, const unsigned short* indices,
                           int indexCount);
  void FillRect(const TRect& rect, const TColor& colour, const std::shared_ptr<TTexture>& target);
  void SetTexture(const std::shared_ptr<TTexture>& texture);
  std::shared_ptr<TTexture> GetTexture() const { return mState->texture; }
  void SetBlendMode(int kind);
  void SetCullMode(int kind);
  void SetTextureFilter(int mode);
  str GetOption(const str& name);
  bool NeedsSquareTextures();
  void GetViewport(int out[4]);
  void PushViewport(const TRect& rect);
  void PopViewport();

  void PushClipRect(const TRect& rect);
  void PopClipRect();
  TRect GetClipRect() const;

  bool ToggleDebugOverlay();
  float GetFps() const { return mState->fps; }
  // The overlay text of the last frame that drew it.
  const str& GetOverlayText() const { return mState->overlayText; }

  TDxDisplayHandler* GetDisplayHandler() const { return mHandler; }

 private:
  TRenderer();
  ~TRenderer();
  TRendererState* mState;
  TDxDisplayHandler* mHandler;
};

// The renderer's display handler, or null while no renderer exists.
TDxDisplayHandler* GetDisplayHandler();
