/*
 * Wraps the display handler in one process-wide renderer, published through an atomic pointer, and
 * keeps the draw-state flags that decide which calls may reach the handler. A frame runs BeginDraw
 * (or BeginRenderTarget), then Begin2d or Begin3d, the draw calls, the matching End call, and then
 * EndDraw or EndRenderTarget. A call out of that order is logged and refused before it reaches the
 * handler. EndDraw also records frame times for the frame rate and, when toggled on, draws the
 * debug overlay in its own 2D block. The clip rectangles and the current texture are mirrored in
 * TRendererState so they can be read back.
 */
#include "display/TRenderer.h"

#include <atomic>

#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "gfx/TTexture.h"
#include "text/TTextLayout.h"

namespace {
// Read by the cursor thread through GetDisplayHandler.
std::atomic<TRenderer*> gRenderer{nullptr};
}

TRenderer* TRenderer::Get() {
  // The new object is not stored here: the constructor writes itself into gRenderer, and the
  // second load returns it.
  if (!gRenderer.load()) new TRenderer();  // the constructor publishes itself
  return gRenderer.load();
}
TRenderer* TRenderer::Peek() { return gRenderer.load(); }

// Deletes whichever renderer is published; deleting null does nothing, and the destructor clears
// gRenderer, so a later Get builds a fresh renderer.
void TRenderer::Destroy() { delete gRenderer.load(); }

TDxDisplayHandler* GetDisplayHandler() {
  // The pointer is loaded once, so the null check and the call use the same object.
  TRenderer* r = gRenderer.load();
  return r ? r->GetDisplayHandler() : nullptr;
}

// The state exists before the handler is made, and gRenderer is set last, so a reader of the
// pointer never sees a renderer without a handler.
TRenderer::TRenderer() : mState(new TRendererState()), mHandler(nullptr) {
  mHandler = TDxDisplayHandler::Create();
  gRenderer = this;
}

TRenderer::~TRenderer() {
  // Unpublished first, so that the cursor thread stops reaching the handler.
  TRenderer* self = this;
  // The pointer is cleared only if it still holds this object, so deleting a renderer that is not
  // the published one leaves gRenderer alone.
  gRenderer.compare_exchange_strong(self, nullptr);
  delete mHandler;
  // The overlay layout is owned through the state, so it is deleted before the state itself.
  TTextLayout::Delete(mState->overlayLayout);
  delete mState;
}

bool TRenderer::BeginDraw(bool keepContents) {
  // inDraw takes the handler's result, so after a failed BeginDraw IsDrawing is false and Begin2d
  // and Begin3d refuse.
  mState->inDraw = mHandler->BeginDraw(keepContents);
  return mState->inDraw;
}

// Refuses when a 2D or 3D block is already open or no draw block is active. in2d takes the
// handler's answer, so End2d after a failed Begin2d only logs.
bool TRenderer::Begin2d() {
  if (mState->in2d) {
    LogPrintf("Begin2d called when already in Begin2d state");
    return false;
  }
  if (mState->in3d) {
    LogPrintf("Begin2d called when already in Begin3d state");
    return false;
  }
  if (!IsDrawing()) {
    LogPrintf("ERROR: Calling Begin2d outside of a BeginDraw or BeginRenderTarget block!");
    return false;
  }
  mState->in2d = mHandler->Begin2d();
  return mState->in2d;
}

bool TRenderer::Begin3d() {
  if (mState->in2d) {
    LogPrintf("Begin3d called when already in Begin2d state");
    return false;
  }
  if (mState->in3d) {
    LogPrintf("Begin3d called when already in Begin3d state");
    return false;
  }
  if (!IsDrawing()) {
    LogPrintf("ERROR: Calling Begin3d outside of a BeginDraw or BeginRenderTarget block!");
    return false;
  }
  mState->in3d = mHandler->Begin3d();
  return mState->in3d;
}

void TRenderer::End2d() {
  if (!mState->in2d) {
    LogPrintf("End2d called when not in Begin2d state");
    return;
  }
  // Drawing having ended is only logged; the block is still closed, so the handler's 2D state and
  // in2d stay in step.
  if (!IsDrawing()) LogPrintf("ERROR: Calling End2d after EndDraw or EndRenderTarget!");
  mHandler->End2d();
  mState->in2d = false;
}

void TRenderer::End3d() {
  if (!mState->in3d) {
    LogPrintf("End3d called when not in Begin3d state");
    return;
  }
  if (!IsDrawing()) LogPrintf("Calling End3d after EndDraw or EndRenderTarget!");
  mHandler->End3d();
  mState->in3d = false;
}

bool TRenderer::BeginRenderTarget(const std::shared_ptr<TTexture>& target, int mode) {
  // Simple textures (plain off-screen surfaces) cannot be drawn into, and a render target cannot
  // start inside an open draw block.
  if (!target || target->IsSimple() || IsDrawing()) return false;
  const bool r = mHandler->BeginRenderTarget(target, mode);
  mState->inTarget = mState->inDraw = r;
  return r;
}

void TRenderer::EndRenderTarget() {
  // Both flags are cleared without any check, even when no target was begun.
  mHandler->EndRenderTarget();
  mState->inTarget = mState->inDraw = false;
}

void TRenderer::EndDraw(bool present) {
  TRendererState& s = *mState;
  TPlatform* p = TPlatform::Get();
  // Without a platform the frame time is 0.
  const unsigned t = p ? p->GetTimer() : 0;
  s.frameTimes[s.frameIndex] = t;
  s.frameIndex = (s.frameIndex + 1) % 15;
  // The rate is updated once every 15 frames, when slot 0 holds the time from 14 frames earlier.
  // For example, with slot 0 at 1000 and t at 1500, the rate is 15000 / 500 = 30. The unsigned
  // subtraction keeps the span correct across a timer wrap.
  if (s.frameIndex == 0) s.fps = float(15000.0 / double(unsigned(t - s.frameTimes[0])));
  if (s.debugOverlay) {
    const int mem = GetMemoryUsed(), maxMem = GetMaxMemoryUsed();
    const int texMem = GetConfig("texture_ram_allocated").ToInt();
    const int maxTexMem = GetConfig("max_texture_ram_allocated").ToInt();
    const int sprites = GetConfig("current_sprite_count").ToInt();
    s.overlayText = str::Format(
        "Quillmark Version %d.%d.%d.%d<br>%f FPS<tab pos='150'>Sprites: %d<br>Mem: %dkB<tab pos='150'>TexMem: "
        "%dkB<br>MaxMem: %dkB<tab pos='150'>MaxTexMem: %dkB<br>",
        4, 0, 17, 2, double(s.fps), sprites, mem / 1024, texMem / 1024, maxMem / 1024, maxTexMem / 1024);
    // The layout is made on the first overlay frame and then reused.
    if (!s.overlayLayout) s.overlayLayout = TTextLayout::Create("", 512, 512, 0, nullptr, 16, TColor(1, 0, 0, 1));
    // If a 2D block is already open, Begin2d refuses, and End2d is then skipped so the caller's
    // block stays open.
    const bool began = Begin2d();
    // Fills the 300×64 panel behind the text, in viewport coordinates.
    FillRect(TRect(0, 0, 300, 64), TColor(0, 0, 0, 0), nullptr);
    s.overlayLayout->SetText(s.overlayText);
    s.overlayLayout->DrawInRect(TRect(0, 0, 512, 512), 1.0f, 0, 1.0f, nullptr);
    if (began) End2d();
  }
  // inDraw is cleared before the handler ends the frame; inTarget is not touched here.
  s.inDraw = false;
  mHandler->EndDraw(present);
}

void TRenderer::DrawVertices(int primitiveType, const TVertexArray& vertices) {
  // Vertices are sent only inside a 2D or 3D block; otherwise the call is logged and dropped.
  if (!mState->in2d && !mState->in3d) {
    LogPrintf("DrawVertices called when not in Begin2d or Begin3d state");
    return;
  }
  mHandler->DrawVertices(primitiveType, vertices);
}

void TRenderer::DrawIndexedVertices(int primitiveType, const TVertexArray& vertices, const unsigned short* indices,
                                    int indexCount) {
  if (!mState->in2d && !mState->in3d) {
    LogPrintf("DrawIndexedVertices called when not in Begin2d or Begin3d state");
    return;
  }
  mHandler->DrawIndexedVertices(primitiveType, vertices, indices, indexCount);
}

void TRenderer::FillRect(const TRect& rect, const TColor& colour, const std::shared_ptr<TTexture>& target) {
  // With a target texture the rectangle goes to the handler unchanged.
  if (target) {
    mHandler->FillRect(rect.left, rect.top, rect.right, rect.bottom, colour, target);
    return;
  }
  int vp[4];
  GetViewport(vp);
  const TRect viewport(vp[0], vp[1], vp[2], vp[3]);
  // On screen the rectangle is shifted by the viewport origin and clipped to the viewport. For
  // example, a viewport of (100, 50, 740, 530) turns (0, 0, 300, 64) into (100, 50, 400, 114).
  TRect r(rect.left + vp[0], rect.top + vp[1], rect.right + vp[0], rect.bottom + vp[1]);
  TRect clipped;
  clipped.SetIntersection(r, viewport);
  mHandler->FillRect(clipped.left, clipped.top, clipped.right, clipped.bottom, colour, nullptr);
}

void TRenderer::SetTexture(const std::shared_ptr<TTexture>& texture) {
  // A simple texture is stored and bound as null, so drawing continues without a texture and
  // GetTexture returns null.
  mState->texture = texture && texture->IsSimple() ? nullptr : texture;
  mHandler->SetTexture(mState->texture);
}

void TRenderer::SetBlendMode(int kind) { mHandler->SetBlendMode(kind); }
void TRenderer::SetCullMode(int kind) { mHandler->SetCullMode(kind); }
void TRenderer::SetTextureFilter(int mode) { mHandler->SetTextureFilter(mode); }
str TRenderer::GetOption(const str& name) { return mHandler->GetOption(name); }
bool TRenderer::NeedsSquareTextures() { return mHandler->NeedsSquareTextures(); }
void TRenderer::GetViewport(int out[4]) { mHandler->GetViewport(out[0], out[1], out[2], out[3]); }
void TRenderer::PushViewport(const TRect& r) { mHandler->PushViewport(r.left, r.top, r.right, r.bottom); }
void TRenderer::PopViewport() { mHandler->PopViewport(); }

void TRenderer::PushClipRect(const TRect& rect) {
  mState->clipStack.push_back(rect);
  // Each push applies its rectangle to the handler at once.
  mHandler->SetClipRect(rect);
}

void TRenderer::PopClipRect() {
  // The bottom entry is never popped, so the first pushed rectangle stays applied; with one entry
  // or none, the call does nothing.
  if (mState->clipStack.size() < 2) return;
  mState->clipStack.pop_back();
  mHandler->SetClipRect(mState->clipStack.back());
}

TRect TRenderer::GetClipRect() const {
  // An empty stack reports a zero rectangle.
  return mState->clipStack.empty() ? TRect(0, 0, 0, 0) : mState->clipStack.back();
}

// Returns the new setting; the overlay itself is drawn in EndDraw.
bool TRenderer::ToggleDebugOverlay() {
  mState->debugOverlay = !mState->debugOverlay;
  return mState->debugOverlay;
}
