/*
 * Drives a Direct3D 7 device for the renderer: TPlatformData owns the TDXContext and the recorded
 * render state, and the constructor publishes the handler as the global one Get returns. BeginDraw
 * checks the front and back buffers for loss and for a pending flip, opens the scene, clears the z
 * buffer across the whole screen and then applies the current viewport. EndDraw closes the scene
 * and presents it through the context, calling Restore when either step fails. The state setters
 * write through to the device when there is one and keep copies (blend mode, z flags, viewport,
 * clip, projection) that ApplyTextureStages and SetupVertexFormat read back. The 2D pixel
 * projection is rebuilt lazily from the viewport and clip rectangle while projectionStale is set.
 */
#include "display/TDxDisplayHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "ui/TWindowManager.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TRenderer.h"
#include "display/dxerror.h"
#include "gfx/TTexture.h"

namespace {

// Set by the constructor and cleared only by the destructor of that same instance, so a newer
// handler replaces an older one.
TDxDisplayHandler* gHandler = nullptr;

// Copies sizeof(D3DMATRIX) bytes from the start of the TMat4, so TMat4 must begin with its sixteen
// floats in D3DMATRIX order.
D3DMATRIX ToD3D(const TMat4& m) {
  D3DMATRIX d;
  std::memcpy(&d, &m, sizeof d);
  return d;
}

TMat4 Identity() { return TMat4(); }

}  // namespace

// ---- TPlatformData ----

TPlatformData::TPlatformData() : context(new TDXContext()) {}

TPlatformData::~TPlatformData() {
  viewportStack.clear();
  delete context;
  targetTexture.reset();
}

// ---- life ----

TDxDisplayHandler* TDxDisplayHandler::Create() { return new TDxDisplayHandler(); }
TDxDisplayHandler* TDxDisplayHandler::Get() { return gHandler; }

// D3DX is initialized before the platform data exists, and the destructor uninitializes it only
// after that data is deleted.
TDxDisplayHandler::TDxDisplayHandler() {
  D3DXInitialize();
  mData = new TPlatformData();
  gHandler = this;
  ReadLowMemorySetting();
}

TDxDisplayHandler::~TDxDisplayHandler() {
  delete mData;
  mData = nullptr;
  // Clears the global only if it still points here, so destroying an older handler after a newer
  // one was created leaves the newer one reachable.
  if (gHandler == this) gHandler = nullptr;
  D3DXUninitialize();
}

// ---- frame ----

bool TDxDisplayHandler::BeginDraw(bool keepContents) {
  TPlatformData& d = *mData;
  // Returns false without touching inScene, so the caller's EndDraw stays a no-op unless a scene
  // was already open.
  if (!d.device || d.broken) return false;
  // A lost front buffer marks the device broken only while the application is in the foreground;
  // in the background the frame is merely skipped and a later BeginDraw tries again.
  if (d.frontBuffer && d.frontBuffer->IsLost() != DD_OK) {
    TPlatform* p = TPlatform::Get();
    if (p && p->IsForeground()) MarkBroken();
    return false;
  }
  IDirectDrawSurface7* back = d.context->GetBackBuffer();
  // A lost back buffer skips the frame without marking anything broken.
  if (back && back->IsLost() != DD_OK) return false;
  if (d.frontBuffer) {
    // A flip still in progress skips the frame instead of blocking (WaitForFlip is the blocking
    // form); any other failure is reported and drawing goes on.
    const HRESULT hr = d.frontBuffer->GetFlipStatus(DDGFS_ISFLIPDONE);
    if (hr == DDERR_WASSTILLDRAWING) return false;
    if (FAILED(hr)) QV_DX_REPORT(hr);
  }
  // With keepContents the context must first prepare the back buffer, and failing to do so counts
  // as a broken device.
  if (keepContents && !d.context->PrepareBackBuffer()) {
    MarkBroken();
    return false;
  }
  HRESULT hr = d.device->BeginScene();
  // When the scene cannot begin because a surface was lost, Restore runs once and BeginScene is
  // retried once; if this happens while a restore is already under way, Restore is not re-entered
  // and the device is marked broken instead.
  if (hr == DDERR_SURFACELOST) {
    LogPrintf("TRenderer::BeginDraw: DDERR_SURFACELOST on BeginScene");
    if (d.inRestore) {
      MarkBroken();
      return false;
    }
    Restore();
    if (d.broken || !d.device) {
      d.inScene = false;
      return false;
    }
    hr = d.device->BeginScene();
    if (FAILED(hr)) {
      QV_DX_REPORT(hr);
      MarkBroken();
      d.inScene = false;
      return false;
    }
  } else if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    d.inScene = false;
    return false;
  }
  // The frame is counted only once BeginScene has succeeded.
  ++d.frameCount;
  ApplyViewportRect(d.screenRect, d.screenRect);
  // The viewport spans the whole screen rectangle for this clear, so the entire z buffer is
  // cleared whatever the current viewport is; the current viewport is applied afterwards.
  d.context->Clear(D3DCLEAR_ZBUFFER);
  ApplyViewportRect(d.viewport, d.screenRect);
  d.inScene = true;
  return true;
}

void TDxDisplayHandler::EndDraw(bool present) {
  TPlatformData& d = *mData;
  // inScene is cleared before any early return, so calling EndDraw twice does nothing the second
  // time.
  if (!d.inScene) return;
  d.inScene = false;
  if (!d.device) return;
  HRESULT result = d.device->EndScene();
  // A failed scene end marks the device broken and skips both Present and Restore.
  if (result == D3DERR_SCENE_END_FAILED) {
    MarkBroken();
    return;
  }
  if (FAILED(result)) QV_DX_REPORT(result);
  TPlatform* p = TPlatform::Get();
  // While the window manager shows a movie, the scene is ended but not presented. Present runs
  // only after a successful EndScene, and result then holds its outcome, so a lost surface from
  // either call leads to Restore.
  const bool movie = p && p->GetWindowManager() && p->GetWindowManager()->movieShowing;
  if (present && !movie && SUCCEEDED(result)) result = d.context->Present();
  if (result == DDERR_SURFACELOST) {
    LogPrintf("TPlatform::EndDraw: DDERR_SURFACELOST on UpdateFrame or EndScene");
    Restore();
  } else if (FAILED(result)) {
    QV_DX_REPORT(result);
    LogPrintf("TPlatform::EndDraw: Unexpected error (see above) on UpdateFrame or EndScene");
    Restore();
  }
}

// Fixed 2D state: no specular and no clipping, clamped addressing (0), blend mode 0, linear
// filtering (1), z test and z write off, no culling (0), identity world and view. The stale
// projection is rebuilt on the next vertex draw.
bool TDxDisplayHandler::Begin2d() {
  IDirect3DDevice7* dev = mData->device;
  if (dev) {
    dev->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, FALSE);
    dev->SetRenderState(D3DRENDERSTATE_CLIPPING, FALSE);
  }
  SetTextureAddress(0, 0);
  SetBlendMode(0);
  SetTextureFilter(1);
  SetZEnable(false);
  SetZWrite(false);
  SetCullMode(0);
  SetWorldTransform(Identity());
  SetViewTransform(Identity());
  mData->projectionStale = true;
  return true;
}

bool TDxDisplayHandler::Begin3d() {
  IDirect3DDevice7* dev = mData->device;
  if (dev) {
    // Specular is enabled only when the noSpecularGouraud flag is clear. Texture addressing 1
    // means wrap, and cull kind 3 means counter-clockwise culling.
    if (!mData->noSpecularGouraud) dev->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
    dev->SetRenderState(D3DRENDERSTATE_CLIPPING, TRUE);
  }
  SetZEnable(true);
  SetZWrite(true);
  SetBlendMode(0);
  SetTextureFilter(1);
  SetTextureAddress(1, 1);
  SetCullMode(3);
  return true;
}

void TDxDisplayHandler::End2d() {
  // Unbinds through the renderer when there is one, so the renderer's own record of the texture
  // stays in step with the device.
  if (TRenderer* r = TRenderer::Peek()) r->SetTexture(nullptr);
  else SetTexture(nullptr);
  SetWorldTransform(Identity());
  SetViewTransform(Identity());
}

// ---- drawing ----

DWORD TDxDisplayHandler::SetupVertexFormat(int format) {
  IDirect3DDevice7* dev = mData->device;
  // Formats 1 to 3 carry their own lighting, so device lighting is switched off for them and on
  // for every other format.
  const bool lit = format == 1 || format == 2 || format == 3;
  if (dev) dev->SetRenderState(D3DRENDERSTATE_LIGHTING, lit ? FALSE : TRUE);
  const DWORD fvf = format == 1 || format == 2 ? 0x1E2 : format == 3 ? 0x1C4 : 0x112;
  // Format 3 returns before the projection check, so drawing with it never rebuilds the 2D
  // projection.
  if (format == 3) return fvf;
  TRenderer* r = TRenderer::Peek();
  TPlatformData& d = *mData;
  // Maps the visible part of the viewport to clip space in viewport-relative pixels. Example:
  // viewport (0,0,640,480), clip (100,50,300,250), texelOffset 0.5: dx=100, dy=50, w=h=200,
  // l=99.5, rgt=299.5, t=49.5, b=249.5, sx=0.01, sy=-0.01. Then x=99.5 maps to -1, x=299.5 to +1,
  // and y=49.5 to +1, y=249.5 to -1.
  if (d.projectionStale && r && r->IsIn2d()) {
    d.projectionStale = false;
    const int dx = std::max(d.clipRect.left - d.viewport.left, 0);
    const int dy = std::max(d.clipRect.top - d.viewport.top, 0);
    TRect a, rr;
    a.SetIntersection(d.viewport, d.screenRect);
    rr.SetIntersection(a, d.clipRect);
    const float w = float(rr.right - rr.left), h = float(rr.bottom - rr.top), o = d.texelOffset;
    const float l = float(dx) - o, rgt = float(dx) + w - o, b = float(dy) + h - o, t = float(dy) - o;
    TMat4 m;
    // An empty visible width or height gives a scale of 0 instead of a division by zero.
    const float sx = rgt != l ? 2.0f / (rgt - l) : 0.0f, sy = t != b ? 2.0f / (t - b) : 0.0f;
    // Row vectors: x' = x * m[0][0] + m[3][0].
    m[0] = TVec4(sx, 0, 0, 0);
    m[1] = TVec4(0, sy, 0, 0);
    m[2] = TVec4(0, 0, 1, 0);
    m[3] = TVec4(-l * sx - 1.0f, -b * sy - 1.0f, 0, 1);
    SetProjection(m);
  }
  return fvf;
}

void TDxDisplayHandler::DrawVertices(int primitiveType, const TVertexArray& v) {
  TPlatformData& d = *mData;
  if (d.broken || !d.device) return;
  const DWORD fvf = SetupVertexFormat(v.format);
  const HRESULT hr = d.device->DrawPrimitive(D3DPRIMITIVETYPE(primitiveType), fvf, v.vertices, DWORD(v.count), 0);
  // Running out of video memory is handed to OnOutOfVideoMemory without marking the device broken;
  // any other failure does mark it broken.
  if (hr == DDERR_OUTOFVIDEOMEMORY) {
    LogPrintf("DrawVertices out of video memory");
    OnOutOfVideoMemory();
  } else if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    MarkBroken();
  }
}

void TDxDisplayHandler::DrawIndexedVertices(int primitiveType, const TVertexArray& v, const unsigned short* indices,
                                            int indexCount) {
  TPlatformData& d = *mData;
  if (d.broken || !d.device) return;
  const DWORD fvf = SetupVertexFormat(v.format);
  const HRESULT hr = d.device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(primitiveType), fvf, v.vertices,
                                                    DWORD(v.count), const_cast<LPWORD>(indices), DWORD(indexCount), 0);
  // Unlike DrawVertices, a failure here is only reported.
  if (FAILED(hr)) QV_DX_REPORT(hr);
}

DWORD TDxDisplayHandler::FillValue(const DDPIXELFORMAT& f, const TColor& c) {
  // Scales each channel across its whole mask. Example: a 565 red mask 0xF800 with r=0.5 gives
  // 31744 = 0x7C00, which masks to 0x7800. The masks do not overlap, so the sum equals a bitwise
  // OR. Alpha counts only when the format has DDPF_ALPHAPIXELS.
  auto part = [](DWORD mask, float v) { return DWORD(double(mask) * double(v)) & mask; };
  const DWORD alphaMask = (f.dwFlags & DDPF_ALPHAPIXELS) ? f.dwRGBAlphaBitMask : 0;
  return part(alphaMask, c.a) + part(f.dwBBitMask, c.b) + part(f.dwGBitMask, c.g) + part(f.dwRBitMask, c.r);
}

void TDxDisplayHandler::FillRect(int left, int top, int right, int bottom, const TColor& colour,
                                 const std::shared_ptr<TTexture>& target) {
  TPlatformData& d = *mData;
  TRenderer* r = TRenderer::Peek();
  // Filling the screen in the middle of a frame draws a flat untextured quad through Direct3D in
  // 2D mode. The renderer leaves 3D mode for the fill and re-enters it afterwards, and its bound
  // texture is put back once the quad is drawn.
  if (!target && r && r->IsDrawing()) {
    const bool was2d = r->IsIn2d(), was3d = r->IsIn3d();
    if (was3d) r->End3d();
    if (!was2d) r->Begin2d();
    // With a mask target (targetMode 4) the quad carries the colour's alpha instead of 1.
    const bool maskTarget = d.targetTexture && d.targetMode == 4;
    // Corners are made relative to the viewport origin, matching the 2D projection that
    // SetupVertexFormat builds.
    const float l = float(left - d.viewport.left), t = float(top - d.viewport.top);
    const float r2 = float(right - d.viewport.left), b = float(bottom - d.viewport.top);
    TVec2 corners[4] = {TVec2(l, t), TVec2(r2, t), TVec2(r2, b), TVec2(l, b)};
    const TVec2 uv[2] = {TVec2(0, 0), TVec2(1, 1)};
    TLitVertex quad[4];
    FillQuadVertices(TVec2(0, 0), quad, corners, uv, TRenderState(), maskTarget ? colour.a : 1.0f, colour);
    std::shared_ptr<TTexture> keep = r->GetTexture();
    r->SetTexture(nullptr);
    SetBlendMode(0);
    TVertexArray va;
    va.format = 2;
    va.vertices = quad;
    va.count = 4;
    DrawVertices(D3DPT_TRIANGLEFAN, va);
    r->SetTexture(keep);
    if (!was2d) r->End2d();
    if (was3d) r->Begin3d();
    return;
  }
  IDirectDrawSurface7* surface;
  TRect bounds;
  // Otherwise a DirectDraw colour-fill Blt is used, clipped to the target texture's size or to the
  // renderer's clip rectangle within the screen.
  if (target) {
    surface = target->GetSurface();
    bounds = TRect(0, 0, target->GetWidth(), target->GetHeight());
  } else {
    surface = d.context->GetBackBuffer();
    const TRect clip = r ? r->GetClipRect() : d.screenRect;
    bounds.SetIntersection(clip, d.screenRect);
  }
  if (!surface) return;
  left = std::max(left, bounds.left);
  right = std::min(right, bounds.right);
  top = std::max(top, bounds.top);
  bottom = std::min(bottom, bounds.bottom);
  if (left >= right || top >= bottom) return;
  // When embedded, the back buffer is in window pixels, so the clipped rectangle is scaled (and
  // truncated) after clipping.
  if (!target && IsEmbedded()) {
    const float s = GetDisplayScale();
    left = int(float(left) * s);
    top = int(float(top) * s);
    right = int(float(right) * s);
    bottom = int(float(bottom) * s);
  }
  DDPIXELFORMAT pf;
  std::memset(&pf, 0, sizeof pf);
  pf.dwSize = sizeof pf;
  surface->GetPixelFormat(&pf);
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = FillValue(pf, colour);
  RECT rc{left, top, right, bottom};
  const HRESULT hr = surface->Blt(&rc, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  if (FAILED(hr)) QV_DX_REPORT(hr);
}

void TDxDisplayHandler::SetTexture(const std::shared_ptr<TTexture>& texture) {
  // Only the device call is guarded by IsReady; the texture stages are re-applied regardless,
  // because mask mode chooses between texture and diffuse depending on whether the renderer has a
  // texture bound.
  if (IsReady()) {
    IDirectDrawSurface7* s = texture ? texture->GetSurface() : nullptr;
    const HRESULT hr = mData->device->SetTexture(0, s);
    if (FAILED(hr)) QV_DX_REPORT(hr);
  }
  ApplyTextureStages();
}

void TDxDisplayHandler::SetBlendMode(int kind) {
  TPlatformData& d = *mData;
  // The kind is recorded even without a device, so ApplyTextureStages sees it later. Unknown kinds
  // leave the blend states as they were.
  d.blendMode = kind;
  IDirect3DDevice7* dev = d.device;
  // For a mask target, kind 0 blends additively and kind 3 does plain alpha blending instead of a
  // subtractive colour blend.
  const bool mask = d.targetTexture && d.targetMode == 4;
  auto blend = [&](DWORD src, DWORD dst) {
    if (!dev) return;
    dev->SetRenderState(D3DRENDERSTATE_SRCBLEND, src);
    dev->SetRenderState(D3DRENDERSTATE_DESTBLEND, dst);
    dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  };
  switch (kind) {
    case 0: blend(D3DBLEND_SRCALPHA, mask ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA); break;
    case 1:
      if (dev) dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
      break;
    case 2: blend(D3DBLEND_SRCALPHA, D3DBLEND_ONE); break;
    case 3:
      if (mask)
        blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
      else
        blend(D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR);
      break;
    case 4: blend(D3DBLEND_ZERO, D3DBLEND_SRCCOLOR); break;
    default: break;
  }
  ApplyTextureStages();
}

void TDxDisplayHandler::ApplyTextureStages() {
  TPlatformData& d = *mData;
  IDirect3DDevice7* dev = d.device;
  if (!dev) return;
  // A white texture factor makes D3DTA_TFACTOR stand for full alpha in the stages below.
  dev->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFFu);
  // Mask mode writes the source alpha into every colour channel (taken from the texture if one is
  // bound, else from the diffuse colour) and keeps the output alpha full.
  if (d.targetTexture && d.targetMode == 4) {
    TRenderer* r = TRenderer::Peek();
    const bool textured = r && r->GetTexture();
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, (textured ? D3DTA_TEXTURE : D3DTA_DIFFUSE) | D3DTA_ALPHAREPLICATE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    return;
  }
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  // Blend mode 1 is opaque, so output alpha comes from the white factor; every other mode
  // modulates texture alpha with diffuse alpha.
  if (d.blendMode == 1) {
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  } else {
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  }
}

void TDxDisplayHandler::SetTextureFilter(int mode) {
  IDirect3DDevice7* dev = mData->device;
  if (!dev) return;
  // Modes other than 0 and 1 leave the filters as they were.
  if (mode == 0) {
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
  } else if (mode == 1) {
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
  }
}

void TDxDisplayHandler::SetTextureAddress(int u, int v) {
  IDirect3DDevice7* dev = mData->device;
  if (!dev) return;
  // 1 means wrap, 2 means mirror, and any other value clamps.
  auto mode = [](int k) -> DWORD { return k == 1 ? D3DTADDRESS_WRAP : k == 2 ? D3DTADDRESS_MIRROR : D3DTADDRESS_CLAMP; };
  dev->SetTextureStageState(0, D3DTSS_ADDRESSU, mode(u));
  dev->SetTextureStageState(0, D3DTSS_ADDRESSV, mode(v));
}

void TDxDisplayHandler::SetCullMode(int kind) {
  if (!mData->device) return;
  // 2 culls clockwise faces, 3 counter-clockwise ones, and anything else culls nothing.
  mData->device->SetRenderState(D3DRENDERSTATE_CULLMODE,
                                kind == 2 ? D3DCULL_CW : kind == 3 ? D3DCULL_CCW : D3DCULL_NONE);
}

void TDxDisplayHandler::SetShadeMode(int kind) {
  if (!mData->device) return;
  mData->device->SetRenderState(D3DRENDERSTATE_SHADEMODE, kind == 2 ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
}

void TDxDisplayHandler::SetZEnable(bool on) {
  // The flag is recorded even without a device.
  mData->zEnable = on;
  if (mData->device) mData->device->SetRenderState(D3DRENDERSTATE_ZENABLE, on ? 1 : 0);
}

void TDxDisplayHandler::SetZWrite(bool on) {
  mData->zWrite = on;
  if (mData->device) mData->device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, on ? TRUE : FALSE);
}

void TDxDisplayHandler::SetAmbient(const TColor& c) {
  if (!mData->device) return;
  mData->device->SetRenderState(D3DRENDERSTATE_AMBIENT, D3DRGBA(c.r, c.g, c.b, c.a));
}

void TDxDisplayHandler::SetMaterial(const D3DMATERIAL7& material) {
  if (!mData->device) return;
  // Copied because the device's SetMaterial takes a non-const pointer.
  D3DMATERIAL7 m = material;
  mData->device->SetMaterial(&m);
}

void TDxDisplayHandler::SetWorldTransform(const TMat4& m) {
  if (!mData->device) return;
  D3DMATRIX d = ToD3D(m);
  mData->device->SetTransform(D3DTRANSFORMSTATE_WORLD, &d);
}

void TDxDisplayHandler::SetViewTransform(const TMat4& m) {
  if (!mData->device) return;
  D3DMATRIX d = ToD3D(m);
  mData->device->SetTransform(D3DTRANSFORMSTATE_VIEW, &d);
}

void TDxDisplayHandler::SetProjection(const TMat4& m) {
  if (!mData->device) return;
  D3DMATRIX d = ToD3D(m);
  mData->device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &d);
  mData->projection = m;
  mData->projectionStale = true;
}

void TDxDisplayHandler::SetPerspective(float nearPlane, float farPlane, float fieldOfView, float aspect) {
  TPlatformData& d = *mData;
  if (!d.device) return;
  d.nearPlane = nearPlane;
  d.farPlane = farPlane;
  TRect a, r;
  a.SetIntersection(d.viewport, d.screenRect);
  r.SetIntersection(a, d.clipRect);
  const float rw = float(r.right - r.left), rh = float(r.bottom - r.top);
  // An aspect of 0 is derived as height over width of the visible rectangle (viewport ∩ screen ∩
  // clip).
  if (aspect == 0 && rw != 0) aspect = rh / rw;
  const float vw = float(d.viewport.right - d.viewport.left), vh = float(d.viewport.bottom - d.viewport.top);
  // The field of view is scaled to the visible share of the viewport height. Example: 90° with 240
  // of 480 rows visible gives 2·atan(0.5) ≈ 53.13°.
  if (vh != 0) {
    const float f = rh / vh;
    if (f != 1.0f) fieldOfView = 2.0f * std::atan(std::tan(fieldOfView / 2.0f) * f);
  }
  TVec2 shift(0, 0);
  // The shift is the visible rectangle's edge offsets as fractions of the viewport. Example:
  // viewport 0..640 with visible 0..320 gives (320−640)/640 + 0 = −0.5.
  if (vw != 0 && vh != 0) {
    shift.x = float(r.right - d.viewport.right) / vw + float(r.left - d.viewport.left) / vw;
    shift.y = float(r.bottom - d.viewport.bottom) / vh + float(r.top - d.viewport.top) / vh;
  }
  TMat4 m;
  m.SetPerspective(nearPlane, farPlane, fieldOfView, aspect, shift);
  d.projection = m;
  D3DMATRIX dm = ToD3D(m);
  d.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &dm);
}

// ---- viewport ----

void TDxDisplayHandler::GetViewport(int& left, int& top, int& right, int& bottom) const {
  left = mData->viewport.left;
  top = mData->viewport.top;
  right = mData->viewport.right;
  bottom = mData->viewport.bottom;
}

HRESULT TDxDisplayHandler::ApplyViewportRect(const TRect& rect, const TRect& clampTo) {
  if (!mData->device) return E_FAIL;
  // Clamps against the size of clampTo only, its origin taken as 0. Example: rect (700,10,900,100)
  // on 640×480 gives left 639 and right 640, a viewport one pixel wide.
  int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  int right = std::max(rect.right, left), bottom = std::max(rect.bottom, top);
  const int W = clampTo.right - clampTo.left, H = clampTo.bottom - clampTo.top;
  if (left >= W) left = W - 1;
  if (top >= H) top = H - 1;
  right = std::min(right, W);
  bottom = std::min(bottom, H);
  D3DVIEWPORT7 vp;
  std::memset(&vp, 0, sizeof vp);
  long x = left, y = top, w = std::max(right - left, 0), h = std::max(bottom - top, 0);
  // When embedded, the rectangle is scaled with rounding, then width and height are trimmed so the
  // scaled viewport does not run past the scaled display size.
  if (IsEmbedded()) {
    const float s = GetDisplayScale();
    x = long(float(x) * s + 0.5f);
    y = long(float(y) * s + 0.5f);
    w = long(float(w) * s + 0.5f);
    h = long(float(h) * s + 0.5f);
    if (s != 0) {
      int dw, dh;
      bool fs;
      GetDisplayMode(dw, dh, fs);
      if (float(dw) < float(x + w) / s) w = long(float(dw) * s + 0.5f) - x;
      if (float(dh) < float(y + h) / s) h = long(float(dh) * s + 0.5f) - y;
    }
  }
  vp.dwX = DWORD(std::max(x, 0L));
  vp.dwY = DWORD(std::max(y, 0L));
  vp.dwWidth = DWORD(std::max(w, 0L));
  vp.dwHeight = DWORD(std::max(h, 0L));
  vp.dvMinZ = 0.0f;
  vp.dvMaxZ = 1.0f;
  return mData->device->SetViewport(&vp);
}

bool TDxDisplayHandler::ApplyViewport() {
  if (!mData->device) return false;
  TRect r;
  r.SetIntersection(mData->viewport, mData->clipRect);
  const HRESULT hr = ApplyViewportRect(r, mData->screenRect);
  if (FAILED(hr)) QV_DX_REPORT(hr);
  return SUCCEEDED(hr);
}

void TDxDisplayHandler::SetViewport(int left, int top, int right, int bottom) {
  TPlatformData& d = *mData;
  if (!d.device) return;
  d.projectionStale = true;
  const TRect old = d.viewport;
  d.viewport = TRect(left, top, right, bottom);
  // On failure only the recorded viewport reverts to the old one; the projection is marked stale
  // either way.
  if (!ApplyViewport()) {
    LogPrintf("Bad viewport: %d, %d, %d, %d", left, top, right, bottom);
    d.viewport = old;
  }
  d.projectionStale = true;
}

void TDxDisplayHandler::PushViewport(int left, int top, int right, int bottom) {
  // push_front and front make this a LIFO stack with PopViewport.
  mData->viewportStack.push_front(mData->viewport);
  SetViewport(left, top, right, bottom);
}

void TDxDisplayHandler::PopViewport() {
  TPlatformData& d = *mData;
  if (d.viewportStack.empty()) return;
  d.viewport = d.viewportStack.front();
  d.viewportStack.pop_front();
  // The popped viewport is applied clamped to the screen, not intersected with the clip rectangle
  // as ApplyViewport does. Popping an empty stack does nothing.
  ApplyViewportRect(d.viewport, d.screenRect);
  d.projectionStale = true;
}

bool TDxDisplayHandler::SetClipRect(const TRect& rect) {
  // The clip rectangle is stored even when applying it fails.
  mData->clipRect = rect;
  mData->projectionStale = true;
  return ApplyViewport();
}

// ---- queries ----

void TDxDisplayHandler::GetDisplayMode(int& width, int& height, bool& fullScreen) const {
  width = mData->screenRect.right - mData->screenRect.left;
  height = mData->screenRect.bottom - mData->screenRect.top;
  fullScreen = mData->fullScreen;
}

str TDxDisplayHandler::GetOption(const str& name) const {
  // These options always report "0". "16bitmode" reports "1" in low-memory mode or on a 15- or
  // 16-bit display, and unknown names return an empty string.
  if (name == "antialias" || name == "hint_antialias" || name == "new_subtractive") return "0";
  if (name == "16bitmode")
    return mData->lowMemory || mData->displayBits == 16 || mData->displayBits == 15 ? "1" : "0";
  return str();
}

void TDxDisplayHandler::WaitForFlip() {
  IDirectDrawSurface7* front = mData->context->GetFrontBuffer();
  // Polls in 1 ms sleeps until the status is anything other than still drawing, including an
  // error.
  if (!front) return;
  while (front->GetFlipStatus(DDGFS_ISFLIPDONE) == DDERR_WASSTILLDRAWING) PlatformSleep(1);
}

void TDxDisplayHandler::FlipToGdi() {
  if (mData->directDraw) mData->directDraw->FlipToGDISurface();
}

bool TDxDisplayHandler::ApplySystemCursor() {
  TPlatform* p = TPlatform::Get();
  // The cursor counts as visible when there is no platform or no platform implementation.
  const bool visible = p && p->GetImpl() ? p->GetImpl()->mCursorVisible : true;
  return mData->context->ApplySystemCursor(visible);
}
