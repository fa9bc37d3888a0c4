// Shared helpers of the display device tests: a DirectDraw object, surfaces in any format, a device
// on an off-screen target, pixel access and quad drawing.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "winshim/testing.h"
#include "winshim/windows.h"

namespace display_test {

// A borderless 800 x 600 window at the screen origin, made once for the whole suite.
inline HWND TestWindow() {
  // The lambda runs once, on the first call, as a function-local static; every later call and
  // every fixture returns the same handle, so the window class is registered only once per
  // process. Whatever CreateWindowExA returns is cached, including null, and SetUp's ASSERT_NE
  // then stops each test.
  static const HWND window = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DisplayTestWindow";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "DisplayTestWindow", "display test", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                           nullptr, nullptr, nullptr);
  }();
  return window;
}

// Member order and sizes must match kTLFvf, because DrawPrimitive is given this array together
// with that format. The order is position with reciprocal w, diffuse, specular, then one u,v pair.
// Every member is 4 bytes, so the struct has no padding; reordering or adding a field breaks every
// pre-transformed draw in the tests.
struct TLVertex {  // D3DFVF_XYZRHW | DIFFUSE | SPECULAR | TEX1, the engine's pre-transformed format
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u, v;
};
inline constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// BlendName's fmts table and the tol rows in BlendFactors are indexed by int(Fmt), so they depend
// on this enumerator order.
enum class Fmt { R5G6B5, X1R5G5B5, A4R4G4B4, R8G8B8, X8R8G8B8, A8R8G8B8 };

// The memset zeroes every field the switch does not set, so CreateSurface sees a plain RGB
// description and nothing else. DDPF_ALPHAPIXELS is added only when the alpha mask is non-zero, so
// X1R5G5B5 and X8R8G8B8 carry no alpha mask for their top bits.
inline DDPIXELFORMAT PixelFormat(Fmt f) {
  DDPIXELFORMAT pf;
  std::memset(&pf, 0, sizeof pf);
  pf.dwSize = sizeof pf;
  pf.dwFlags = DDPF_RGB;
  auto set = [&](DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    pf.dwRGBAlphaBitMask = a;
    if (a) pf.dwFlags |= DDPF_ALPHAPIXELS;
  };
  // The switch has no default. A new enumerator left out here returns a format with a bit count
  // and masks of 0.
  switch (f) {
    case Fmt::R5G6B5: set(16, 0xF800, 0x07E0, 0x001F, 0); break;
    case Fmt::X1R5G5B5: set(16, 0x7C00, 0x03E0, 0x001F, 0); break;
    case Fmt::A4R4G4B4: set(16, 0x0F00, 0x00F0, 0x000F, 0xF000); break;
    case Fmt::R8G8B8: set(24, 0xFF0000, 0xFF00, 0xFF, 0); break;
    case Fmt::X8R8G8B8: set(32, 0xFF0000, 0xFF00, 0xFF, 0); break;
    case Fmt::A8R8G8B8: set(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u); break;
  }
  return pf;
}

// Bytes per pixel of each format. The three 16-bit formats fall through to the default of 2.
inline int BytesOf(Fmt f) {
  switch (f) {
    case Fmt::R8G8B8: return 3;
    case Fmt::X8R8G8B8:
    case Fmt::A8R8G8B8: return 4;
    default: return 2;
  }
}

class DisplayTest : public ::testing::Test {
 protected:
  // The window is moved back to 800 x 600 at the origin and the display state is reset before
  // DirectDraw is created, so each test starts from the same state. An ASSERT failure here returns
  // from SetUp, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_NE(kWindow, nullptr);
    SetWindowPos(kWindow, HWND_NOTOPMOST, 0, 0, 800, 600, SWP_NOACTIVATE);
    winshim::testing::ResetDisplay();
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetCooperativeLevel(kWindow, DDSCL_NORMAL), DD_OK);
  }
  // Releases run device first, then Direct3D, then the surfaces, then DirectDraw. The budget check
  // that follows catches any reference a test leaves open, for example a surface from
  // GetAttachedSurface that is never released.
  void TearDown() override {
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    for (IDirectDrawSurface7* s : owned_) s->Release();
    if (dd_) dd_->Release();
    // Every surface is gone once its last reference is: the budget is whole again.
    EXPECT_EQ(winshim::testing::GetVideoMemoryUsed(), 0u);
    winshim::testing::ResetDisplay();
  }

  // gtest's ASSERT macros can only be used in functions returning void, so creation is checked
  // with EXPECT. On failure the test is marked failed, null is returned, and nothing is added to
  // owned_.
  IDirectDrawSurface7* Make(int w, int h, Fmt f, DWORD caps = DDSCAPS_OFFSCREENPLAIN) {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = DWORD(w);
    d.dwHeight = DWORD(h);
    d.ddpfPixelFormat = PixelFormat(f);
    d.ddsCaps.dwCaps = caps;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
    // owned_ holds the single creation reference of each surface made here; TearDown releases each
    // one exactly once.
    if (s) owned_.push_back(s);
    return s;
  }

  // A device drawing into a new w x h target of format f (with a 16-bit z-buffer when asked).
  IDirectDrawSurface7* MakeDevice(int w, int h, Fmt f, bool zbuffer = false) {
    // DDSCAPS_3DDEVICE lets the surface be passed to CreateDevice as the render target.
    IDirectDrawSurface7* target = Make(w, h, f, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
    // The z-buffer is a 16-bit surface (mask 0xFFFF) of the same size as the target. It is
    // attached to the target, where the device and Bands' GetAttachedSurface find it, and it is
    // never recorded in owned_.
    if (zbuffer) {
      DDSURFACEDESC2 d;
      std::memset(&d, 0, sizeof d);
      d.dwSize = sizeof d;
      d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
      d.dwWidth = DWORD(w);
      d.dwHeight = DWORD(h);
      d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
      d.ddpfPixelFormat.dwZBufferBitDepth = 16;
      d.ddpfPixelFormat.dwZBitMask = 0xFFFF;
      d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
      IDirectDrawSurface7* z = nullptr;
      EXPECT_EQ(dd_->CreateSurface(&d, &z, nullptr), DD_OK);
      EXPECT_EQ(target->AddAttachedSurface(z), DD_OK);
      z->Release();  // the target keeps it
    }
    // d3d_ and device_ are set only here, so fixtures that never call MakeDevice leave both null
    // and TearDown skips them.
    EXPECT_EQ(dd_->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d_)), S_OK);
    EXPECT_EQ(d3d_->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device_), D3D_OK);
    // The engine's 2D states: no lighting, culling or z, colour and alpha both texture x diffuse;
    // blending is left to each test.
    device_->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device_->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    // Depth testing follows the zbuffer flag, so targets without a depth surface never run a z
    // test.
    device_->SetRenderState(D3DRENDERSTATE_ZENABLE, zbuffer ? TRUE : FALSE);
    // Only the alpha operation and its second argument are changed. The colour operation keeps the
    // device default MODULATE(TEXTURE, CURRENT), and ALPHAARG1 keeps TEXTURE, which together give
    // texture x diffuse on stage 0.
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    return target;
  }

  // The fill value is raw and is written in the surface's own format without conversion, and a
  // null r fills the whole surface. The ASSERT returns only from Fill, so the calling test goes on
  // after a failed fill.
  void Fill(IDirectDrawSurface7* s, DWORD raw, RECT* r = nullptr) {
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = raw;
    ASSERT_EQ(s->Blt(r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  }

  // Raw pixel value (bytes as stored, little-endian).
  static DWORD Raw(IDirectDrawSurface7* s, int x, int y) {
    // The whole surface is locked for every single pixel read, so reading a full image costs one
    // Lock per pixel. x and y are not range-checked and must lie inside the surface.
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    // The pixel size comes from the description that Lock fills in, so the read follows the
    // surface's real format rather than any Fmt the caller assumed.
    const int bpp = int(d.ddpfPixelFormat.dwRGBBitCount / 8);
    // lPitch is the row stride and can exceed width x bytes per pixel; addressing by pitch skips
    // any row padding.
    const uint8_t* p = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * bpp;
    DWORD v = 0;
    // Assembling byte by byte works for 3-byte pixels and any alignment. For example, stored bytes
    // 56 34 12 give 0x123456.
    for (int i = 0; i < bpp; ++i) v |= DWORD(p[i]) << (8 * i);
    s->Unlock(nullptr);
    return v;
  }

  // Put is the inverse of Raw and writes only the low bytes-per-pixel bytes of raw. A 16-bit
  // surface drops the upper half, so callers pass already packed values; a 32-bit X8R8G8B8 surface
  // also receives the top byte.
  static void Put(IDirectDrawSurface7* s, int x, int y, DWORD raw) {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    const int bpp = int(d.ddpfPixelFormat.dwRGBBitCount / 8);
    uint8_t* p = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * bpp;
    for (int i = 0; i < bpp; ++i) p[i] = uint8_t(raw >> (8 * i));
    s->Unlock(nullptr);
  }

  // An axis-aligned quad as the engine draws it: a fan of two triangles.
  void Quad(float l, float t, float r, float b, DWORD color, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    // The corners go TL, TR, BR, BL, so the fan draws (TL,TR,BR) and (TL,BR,BL) with the diagonal
    // from top-left to bottom-right. Each vertex has z 0, rhw 1 and specular 0. With y pointing
    // down this winding is clockwise on screen.
    TLVertex q[4] = {{l, t, 0, 1, color, 0, u0, v0},
                     {r, t, 0, 1, color, 0, u1, v0},
                     {r, b, 0, 1, color, 0, u1, v1},
                     {l, b, 0, 1, color, 0, u0, v1}};
    // This ASSERT returns only from Quad, so later steps in the calling test still run after a
    // failed draw.
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, q, 4, 0), D3D_OK);
  }

  // Drawing outside a Begin/End pair fails (see DrawingOutsideASceneFails), so every Quad call in
  // the tests sits between these two calls.
  void Begin() { ASSERT_EQ(device_->BeginScene(), D3D_OK); }
  void End() { ASSERT_EQ(device_->EndScene(), D3D_OK); }

  // All three states are set even when blending is off. A later Blend(true) with no factors
  // therefore resets to SRCALPHA/INVSRCALPHA rather than keeping earlier factors.
  void Blend(bool on, DWORD src = D3DBLEND_SRCALPHA, DWORD dst = D3DBLEND_INVSRCALPHA) {
    device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, on);
    device_->SetRenderState(D3DRENDERSTATE_SRCBLEND, src);
    device_->SetRenderState(D3DRENDERSTATE_DESTBLEND, dst);
  }

  // Each fixture instance copies the handle from TestWindow's static, so all tests share one
  // window.
  const HWND kWindow = TestWindow();
  // dd_ is created in SetUp. d3d_ and device_ stay null until MakeDevice, and owned_ lists the
  // surfaces Make created, which TearDown releases in creation order.
  IDirectDraw7* dd_ = nullptr;
  IDirect3D7* d3d_ = nullptr;
  IDirect3DDevice7* device_ = nullptr;
  std::vector<IDirectDrawSurface7*> owned_;
};

}  // namespace display_test
