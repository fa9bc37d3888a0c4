// Golden pixel tests of the Direct3D device: coverage rules, texturing, stages, tests and blending.
#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include "display_test_util.h"

namespace display_test {
namespace {

// A fixed sequence of 16-bit numbers (one linear congruential step each), the same in every run.
struct Sequence {
  // Each call multiplies and adds modulo 2 to the power of the width of unsigned, then returns
  // bits 8 to 23. The results lie in 0..65535, and a given seed always yields the same list.
  unsigned seed;
  unsigned operator()() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  }
};

using RasterTest = DisplayTest;

// ---- Coverage: pixel centres at integer coordinates and the top-left rule ----

struct QuadCase {
  // The corners are in screen pixels, with pixel centres at integer coordinates.
  float l, t, r, b;
};

class Coverage : public DisplayTest, public ::testing::WithParamInterface<QuadCase> {};

TEST_P(Coverage, TwoTrianglesSharingAnEdgeTouchEveryPixelOnce) {
  const QuadCase q = GetParam();
  IDirectDrawSurface7* t = MakeDevice(24, 24, Fmt::X8R8G8B8);
  Fill(t, 0);
  // ONE/ONE adds 0x01 to each channel per covering. A pixel drawn by both triangles reads 0x02 and
  // a gap reads 0, so the exact comparison catches both.
  Blend(true, D3DBLEND_ONE, D3DBLEND_ONE);  // a pixel drawn twice would read 2
  Begin();
  Quad(q.l, q.t, q.r, q.b, 0x01010101);
  End();
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      // Covered exactly when the centre lies inside, or on a left or top edge.
      const bool inside = x >= std::ceil(q.l) && x < std::ceil(q.r) && y >= std::ceil(q.t) && y < std::ceil(q.b);
      // The top byte is masked off because blending also writes alpha into X8R8G8B8's spare byte
      // (see BlendedAlphaLandsInTheSpareByte).
      EXPECT_EQ(Raw(t, x, y) & 0xFFFFFF, inside ? 0x010101u : 0u) << "pixel " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Quads, Coverage,
                         ::testing::Values(QuadCase{0, 0, 4, 4},             // integer corners: 0..3 drawn
                                           QuadCase{-0.5f, -0.5f, 3.5f, 3.5f},  // half-pixel offset of 2D drawing
                                           QuadCase{1.3f, 2.7f, 12.6f, 13.2f},  // fractional corners
                                           QuadCase{5, 5, 5.5f, 9},             // thinner than a pixel, centre at 5
                                           QuadCase{5.25f, 5, 5.75f, 9},        // thin, misses every centre
                                           QuadCase{-10, -10, 40, 40}));        // clipped to the target

TEST_F(RasterTest, FanAroundACentreCoversSharedEdgesOnce) {
  IDirectDrawSurface7* t = MakeDevice(32, 32, Fmt::A8R8G8B8);
  Fill(t, 0);
  Blend(true, D3DBLEND_ONE, D3DBLEND_ONE);
  std::vector<TLVertex> fan;
  // The fan centre sits off the pixel grid, so no shared edge passes exactly through pixel centres
  // by chance.
  fan.push_back({16.2f, 15.7f, 0, 1, 0x01010101, 0, 0, 0});
  // There are eight rim points for seven triangles. Point 7 lands at angle 2 pi, back at the
  // start, so the fan closes and every pair of neighbours shares an edge.
  for (int i = 0; i <= 7; ++i) {
    const double a = i * 2 * 3.14159265358979 / 7;
    fan.push_back({float(16.2 + 13 * std::cos(a)), float(15.7 + 13 * std::sin(a)), 0, 1, 0x01010101, 0, 0, 0});
  }
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, fan.data(), DWORD(fan.size()), 0), D3D_OK);
  End();
  int covered = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const DWORD v = Raw(t, x, y);
      // On A8R8G8B8 the alpha byte also adds up under ONE/ONE, so a pixel covered once reads
      // exactly 0x01010101 in all four bytes.
      EXPECT_TRUE(v == 0 || v == 0x01010101u) << x << "," << y << " = " << std::hex << v;
      covered += v != 0;
    }
  EXPECT_GT(covered, 400);  // the heptagon's area is about 463 pixels
}

TEST_F(RasterTest, StripAndListAndIndexedDrawTheSamePixels) {
  IDirectDrawSurface7* a = MakeDevice(16, 16, Fmt::X8R8G8B8);
  Fill(a, 0);
  // With the order TL, TR, BL, BR, the strip draws (0,1,2) and (1,2,3). The index list 0,1,2 /
  // 2,1,3 names the same two triangles, so both calls must give identical pixels.
  TLVertex v[4] = {{2, 2, 0, 1, 0xFFFF0000, 0, 0, 0},
                   {10, 2, 0, 1, 0xFFFF0000, 0, 0, 0},
                   {2, 12, 0, 1, 0xFFFF0000, 0, 0, 0},
                   {10, 12, 0, 1, 0xFFFF0000, 0, 0, 0}};
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, kTLFvf, v, 4, 0), D3D_OK);
  End();
  std::vector<DWORD> strip;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) strip.push_back(Raw(a, x, y));
  Fill(a, 0);
  WORD idx[6] = {0, 1, 2, 2, 1, 3};
  Begin();
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kTLFvf, v, 4, idx, 6, 0), D3D_OK);
  End();
  for (int y = 0, i = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x, ++i) EXPECT_EQ(Raw(a, x, y), strip[i]) << x << "," << y;
  // The half-open rule covers x 2..9 and y 2..11. Pixel (9,11) is the last one inside, and (10,11)
  // lies on the excluded right edge.
  EXPECT_EQ(Raw(a, 2, 2) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Raw(a, 9, 11) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Raw(a, 10, 11), 0u);
  // An index beyond the vertices is refused, not read.
  WORD bad[3] = {0, 1, 4};
  Begin();
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kTLFvf, v, 4, bad, 3, 0), DDERR_INVALIDPARAMS);
  End();
}

TEST_F(RasterTest, DrawingOutsideASceneFails) {
  MakeDevice(8, 8, Fmt::X8R8G8B8);
  // No BeginScene comes before this draw; the zeroed vertices are never drawn.
  TLVertex v[3] = {};
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, v, 3, 0), D3DERR_SCENE_NOT_IN_SCENE);
}

TEST_F(RasterTest, NonFiniteTrianglesAreSkipped) {
  IDirectDrawSurface7* t = MakeDevice(8, 8, Fmt::X8R8G8B8);
  Fill(t, 0);
  // One NaN coordinate drops the whole triangle, yet the call still returns D3D_OK; every one of
  // the 64 pixels must stay 0.
  TLVertex v[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0}, {NAN, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0}, {0, 8, 0, 1, 0xFFFFFFFF, 0, 0, 0}};
  Begin();
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, v, 3, 0), D3D_OK);
  End();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Raw(t, x, y), 0u);
}

// ---- Texturing ----

struct TexelCase {
  // The texture format under test; TexelExact draws a texture of this format onto an X8R8G8B8
  // target.
  Fmt textureFormat;
  DWORD filter;  // D3DTFG_POINT or D3DTFG_LINEAR
};

class TexelExact : public DisplayTest, public ::testing::WithParamInterface<TexelCase> {};

// A sprite drawn 1:1 at the half-pixel offset maps every texel onto one pixel, with either filter.
TEST_P(TexelExact, SpriteCopiesEveryTexel) {
  // The 8 x 4 sprite spans 9.5..17.5 by 6.5..10.5, so pixel centres 10..17 and 7..10 fall on texel
  // centres. For x=10, u = 0.5/8, the centre of texel 0. Linear filtering there weights one texel
  // fully, so both filters must copy each texel exactly.
  const TexelCase c = GetParam();
  IDirectDrawSurface7* target = MakeDevice(32, 32, Fmt::X8R8G8B8);
  Fill(target, 0);
  IDirectDrawSurface7* tex = Make(8, 4, c.textureFormat, DDSCAPS_TEXTURE);
  // Values chosen to be exact in every format (4-bit channels: multiples of 17).
  auto colorAt = [](int x, int y) { return 0xFF000000u | DWORD(x * 34) << 16 | DWORD(y * 51) << 8 | DWORD((x + y) * 17); };
  // Packs to the texture's raw format. The 32-bit formats take the ARGB value unchanged with alpha
  // 0xFF, and A4R4G4B4 gets alpha nibble 0xF.
  auto rawOf = [&](DWORD argb) -> DWORD {
    const DWORD r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    switch (c.textureFormat) {
      case Fmt::R5G6B5: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
      case Fmt::A4R4G4B4: return 0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
      default: return argb;
    }
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) Put(tex, x, y, rawOf(colorAt(x, y)));
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, c.filter);
  Begin();
  Quad(10 - 0.5f, 7 - 0.5f, 18 - 0.5f, 11 - 0.5f, 0xFFFFFFFF);
  End();
  device_->SetTexture(0, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      DWORD expect = colorAt(x, y);
      // The expansion copies the top bits into the low ones: r5 becomes r<<3 | r>>2 and g6 becomes
      // g<<2 | g>>4. For example, red 34 packs to 4 and reads back as 32 | 1 = 33.
      if (c.textureFormat == Fmt::R5G6B5) {  // read back through the 565 expansion
        const DWORD raw = rawOf(expect);
        const DWORD r = raw >> 11, g = (raw >> 5) & 63, b = raw & 31;
        expect = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
      }
      EXPECT_EQ(Raw(target, 10 + x, 7 + y) & 0xFFFFFF, expect & 0xFFFFFF) << x << "," << y;
    }
  // Column 9 to the left and column 18 past the excluded right edge keep the fill value 0.
  EXPECT_EQ(Raw(target, 9, 7), 0u);
  EXPECT_EQ(Raw(target, 18, 7), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, TexelExact,
                         ::testing::Values(TexelCase{Fmt::A8R8G8B8, D3DTFG_POINT}, TexelCase{Fmt::A8R8G8B8, D3DTFG_LINEAR},
                                           TexelCase{Fmt::X8R8G8B8, D3DTFG_POINT}, TexelCase{Fmt::R5G6B5, D3DTFG_POINT},
                                           TexelCase{Fmt::A4R4G4B4, D3DTFG_LINEAR}));

TEST_F(RasterTest, ConversionOf565And4444Texels) {
  // (R 10, G 80, B FF) packs to 565 as 0x141F and expands back to (16, 130, 255).
  IDirectDrawSurface7* target = MakeDevice(4, 4, Fmt::A8R8G8B8);
  // Both textures are one texel, so every pixel of each quad samples that texel whatever the
  // filter and addressing.
  IDirectDrawSurface7* t565 = Make(1, 1, Fmt::R5G6B5, DDSCAPS_TEXTURE);
  IDirectDrawSurface7* t4444 = Make(1, 1, Fmt::A4R4G4B4, DDSCAPS_TEXTURE);
  Put(t565, 0, 0, 0x141F);   // r=2, g=32, b=31
  Put(t4444, 0, 0, 0x8F30);  // a=8, r=15, g=3, b=0
  // With blending off, the written alpha is texture alpha times diffuse alpha 0xFF. The 4444
  // texel's 8 becomes 0x88 in the target, and the 565 texel, which has no alpha, is written as
  // 0xFF.
  device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  Begin();
  device_->SetTexture(0, t565);
  Quad(-0.5f, -0.5f, 1.5f, 0.5f, 0xFFFFFFFF);
  device_->SetTexture(0, t4444);
  Quad(-0.5f, 0.5f, 1.5f, 1.5f, 0xFFFFFFFF);
  End();
  device_->SetTexture(0, nullptr);
  EXPECT_EQ(Raw(target, 0, 0), 0xFF1082FFu);  // 2 -> 16, 32 -> 130, 31 -> 255, opaque
  // In detail: alpha 8 x 17 = 0x88, red 15 x 17 = 0xFF, green 3 x 17 = 0x33, blue 0.
  EXPECT_EQ(Raw(target, 0, 1), 0x88FF3300u);  // nibbles times 17
}

TEST_F(RasterTest, WrapAndClampAddressing) {
  // The default ADDRESSU is WRAP and the filter is point. Only the blue byte is compared, and the
  // two texels differ in nothing else.
  IDirectDrawSurface7* target = MakeDevice(8, 1, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(2, 1, Fmt::X8R8G8B8, DDSCAPS_TEXTURE);
  Put(tex, 0, 0, 0x000011);
  Put(tex, 1, 0, 0x000022);
  device_->SetTexture(0, tex);
  Begin();
  Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF, 0, 0, 4, 1);  // u 0..4 over 8 pixels: 2 pixels per texel
  End();
  const DWORD wrap[8] = {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22};
  // 8 pixels over u 0..4 on a 2-texel texture: texel = floor(u * 2) mod 2, u at centres (i + .5) / 2
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Raw(target, x, 0) & 0xFF, wrap[x]) << x;
  // Under clamp, any u past 1 reads texel 1. Pixel 0 samples u 0.25 (texel 0); pixel 1 samples u
  // 0.75, which is texel floor(1.5) = 1.
  device_->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  Begin();
  Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF, 0, 0, 4, 1);
  End();
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Raw(target, x, 0) & 0xFF, x == 0 ? 0x11u : 0x22u) << x;
  device_->SetTexture(0, nullptr);
}

TEST_F(RasterTest, LinearFilterInterpolatesBetweenTexelCentres) {
  IDirectDrawSurface7* target = MakeDevice(4, 1, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(2, 1, Fmt::X8R8G8B8, DDSCAPS_TEXTURE);
  Put(tex, 0, 0, 0x000000);
  Put(tex, 1, 0, 0x0000FF);
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  // Clamp matters at both ends. Without it, pixel 0's position of -0.25 would wrap and blend in
  // texel 1.
  device_->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  Begin();
  Quad(-0.5f, -0.5f, 3.5f, 0.5f, 0xFFFFFFFF);  // u at centres: .125 .375 .625 .875
  End();
  device_->SetTexture(0, nullptr);
  // texel positions -0.25, 0.25, 0.75, 1.25: clamped 0, a quarter, three quarters, full
  EXPECT_EQ(Raw(target, 0, 0) & 0xFF, 0u);
  // The exact values 63.75 and 191.25 fall between integers, so rounding by either convention is
  // allowed within 1.
  EXPECT_NEAR(double(Raw(target, 1, 0) & 0xFF), 64, 1);
  EXPECT_NEAR(double(Raw(target, 2, 0) & 0xFF), 191, 1);
  EXPECT_EQ(Raw(target, 3, 0) & 0xFF, 255u);
}

// ---- Stages ----

TEST_F(RasterTest, StageWithoutTextureReadsOpaqueWhite) {
  // Blending is off by default (see the defaults test), so each row is written as the stage
  // output. The state changes between quads carry over, so their order determines what rows 1 and
  // 2 show.
  IDirectDrawSurface7* t = MakeDevice(4, 4, Fmt::A8R8G8B8);
  Fill(t, 0);
  Begin();
  // The engine's states: colour and alpha MODULATE(TEXTURE, diffuse) give the diffuse colour.
  Quad(-0.5f, -0.5f, 1.5f, 0.5f, 0x40123456);
  // The device's defaults: colour MODULATE(TEXTURE, CURRENT), alpha SELECTARG1(TEXTURE).
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Quad(-0.5f, 0.5f, 1.5f, 1.5f, 0x40123456);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Quad(-0.5f, 1.5f, 1.5f, 2.5f, 0x40123456);
  End();
  EXPECT_EQ(Raw(t, 0, 0), 0x40123456u);
  // Only alpha has changed to SELECTARG1(TEXTURE). The missing texture gives alpha 0xFF, while
  // colour is still texture times diffuse.
  EXPECT_EQ(Raw(t, 0, 1), 0xFF123456u);
  // With both operations now selecting the missing texture, the pixel is opaque white.
  EXPECT_EQ(Raw(t, 0, 2), 0xFFFFFFFFu);
}

TEST_F(RasterTest, DeviceStartsWithTheDocumentedDefaults) {
  // device_ has already had its 2D states set by MakeDevice, so the defaults are read from a
  // second device created on the same target.
  MakeDevice(4, 4, Fmt::X8R8G8B8);
  IDirect3DDevice7* fresh = nullptr;
  IDirectDrawSurface7* target = nullptr;
  // GetRenderTarget adds a reference; it is dropped right after CreateDevice so that TearDown's
  // budget check can still reach zero.
  ASSERT_EQ(device_->GetRenderTarget(&target), D3D_OK);
  ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DTnLHalDevice, target, &fresh), D3D_OK);
  target->Release();
  struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } rs[] = {{D3DRENDERSTATE_ZENABLE, D3DZB_FALSE},      {D3DRENDERSTATE_ZWRITEENABLE, TRUE},
            {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},   {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
            {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO},  {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
            {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE},   {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
            {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRENDERSTATE_LIGHTING, TRUE},
            {D3DRENDERSTATE_CLIPPING, TRUE},            {D3DRENDERSTATE_SPECULARENABLE, FALSE}};
  for (auto& r : rs) {
    DWORD v = 0;
    ASSERT_EQ(fresh->GetRenderState(r.state, &v), D3D_OK);
    EXPECT_EQ(v, r.value) << "render state " << r.state;
  }
  struct {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE state;
    DWORD value;
  } tss[] = {{0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
             {0, D3DTSS_COLORARG2, D3DTA_CURRENT},   {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
             {1, D3DTSS_COLOROP, D3DTOP_DISABLE},    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
             {0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP}, {0, D3DTSS_MAGFILTER, D3DTFG_POINT},
             {0, D3DTSS_MIPFILTER, D3DTFP_NONE},     {1, D3DTSS_TEXCOORDINDEX, 1}};
  for (auto& t : tss) {
    DWORD v = 0;
    ASSERT_EQ(fresh->GetTextureStageState(t.stage, t.state, &v), D3D_OK);
    EXPECT_EQ(v, t.value) << "stage " << t.stage << " state " << t.state;
  }
  // fresh must be released before TearDown, or the target and its memory would still be held at
  // the budget check.
  fresh->Release();
}

TEST_F(RasterTest, StageOperationsAndArguments) {
  IDirectDrawSurface7* t = MakeDevice(8, 1, Fmt::A8R8G8B8);
  IDirectDrawSurface7* tex = Make(1, 1, Fmt::A8R8G8B8, DDSCAPS_TEXTURE);
  // Values used by the cases: texture 0x80FF8040, diffuse 0x80804080, factor 0x20406080. Case 1
  // modulates per channel: 0x80 x 0x80 / 255 = 0x40, 0xFF x 0x80 / 255 = 0x80, 0x80 x 0x40 / 255 =
  // 0x20, 0x40 x 0x80 / 255 = 0x20.
  Put(tex, 0, 0, 0x80FF8040);
  device_->SetTexture(0, tex);
  device_->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0x20406080);
  struct Case {
    DWORD cop, c1, c2, aop, a1, a2, expect;
  } cases[] = {
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x40802020},
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x20406080},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, 0, D3DTOP_SELECTARG2, 0, D3DTA_DIFFUSE, 0x80808080},
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, 0x80FFC0C0},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, 0x207FBF7F},
  };
  const DWORD diffuse = 0x80804080;
  int x = 0;
  for (const Case& c : cases) {
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.cop);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.c1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, c.c2);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.aop);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.a1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.a2);
    Begin();
    // Each case fills only pixel x of the single row, so the cases do not overwrite each other.
    // Unused arguments are passed as 0.
    Quad(x - 0.5f, -0.5f, x + 0.5f, 0.5f, diffuse);
    End();
    EXPECT_EQ(Raw(t, x, 0), c.expect) << "case " << x;
    ++x;
  }
  device_->SetTexture(0, nullptr);
}

TEST_F(RasterTest, GouraudAndFlatShading) {
  IDirectDrawSurface7* t = MakeDevice(9, 1, Fmt::X8R8G8B8);
  // Blue ramps from 0 at x=-0.5 to 255 at x=8.5. At pixel centre x the fraction is (x+0.5)/9, so
  // pixel 0 expects about 14.2 and pixel 8 about 240.8.
  TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xFF000000, 0, 0, 0},
                   {8.5f, -0.5f, 0, 1, 0xFF0000FF, 0, 0, 0},
                   {8.5f, 0.5f, 0, 1, 0xFF0000FF, 0, 0, 0},
                   {-0.5f, 0.5f, 0, 1, 0xFF000000, 0, 0, 0}};
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, v, 4, 0), D3D_OK);
  End();
  for (int x = 0; x < 9; ++x) EXPECT_NEAR(double(Raw(t, x, 0) & 0xFF), (x + 0.5) * 255 / 9.0, 1.0) << x;
  device_->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, v, 4, 0), D3D_OK);
  End();
  // The fan's two triangles, (0,1,2) and (0,2,3), both start at vertex 0, which is black.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(Raw(t, x, 0) & 0xFF, 0u) << x;  // colour of each triangle's first vertex
}

TEST_F(RasterTest, SpecularIsAddedWhenEnabled) {
  IDirectDrawSurface7* t = MakeDevice(2, 1, Fmt::X8R8G8B8);
  TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xFF102030, 0x00F00101, 0, 0},
                   {1.5f, -0.5f, 0, 1, 0xFF102030, 0x00F00101, 0, 0},
                   {1.5f, 0.5f, 0, 1, 0xFF102030, 0x00F00101, 0, 0},
                   {-0.5f, 0.5f, 0, 1, 0xFF102030, 0x00F00101, 0, 0}};
  Begin();
  // The return value is not checked, so a failed draw shows up only in the pixel comparisons.
  device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, v, 4, 0);
  End();
  EXPECT_EQ(Raw(t, 0, 0) & 0xFFFFFF, 0x102030u);
  device_->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
  Begin();
  device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, v, 4, 0);
  End();
  // Red 0x10 + 0xF0 = 0x100 saturates to 0xFF, green is 0x20 + 1 and blue is 0x30 + 1.
  EXPECT_EQ(Raw(t, 0, 0) & 0xFFFFFF, 0xFF2131u);  // saturated red
}

// ---- Alpha test ----

struct AlphaCase {
  // func and ref set the alpha test; alpha is the diffuse alpha of the quad; drawn states whether
  // the test should pass.
  DWORD func, ref, alpha;
  bool drawn;
};

class AlphaTest : public DisplayTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaTest, PixelKeptOrDiscarded) {
  const AlphaCase c = GetParam();
  IDirectDrawSurface7* t = MakeDevice(2, 2, Fmt::A8R8G8B8);
  Fill(t, 0x11223344);
  device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, c.func);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAREF, c.ref);
  for (bool blend : {false, true}) {
    // The fill comes before each pass, so the blended pass starts from the same destination as the
    // unblended one.
    Fill(t, 0x11223344);
    Blend(blend);
    Begin();
    // Without a texture the stage passes the diffuse through, so the alpha compared is exactly
    // c.alpha.
    Quad(-0.5f, -0.5f, 1.5f, 1.5f, (c.alpha << 24) | 0x00FFFFFF);
    End();
    // With SRCALPHA/INVSRCALPHA, a source alpha of 0 reproduces the destination, so a passing
    // pixel cannot be told apart from a discarded one. That case is expected unchanged.
    EXPECT_EQ(Raw(t, 0, 0) != 0x11223344u, c.drawn && !(blend && c.alpha == 0)) << "blend " << blend;
  }
}

// The cases sit on the boundaries: values equal to, one below and one above the reference.
INSTANTIATE_TEST_SUITE_P(Funcs, AlphaTest,
                         ::testing::Values(AlphaCase{D3DCMP_GREATEREQUAL, 1, 0, false},
                                           AlphaCase{D3DCMP_GREATEREQUAL, 1, 1, true},
                                           AlphaCase{D3DCMP_GREATEREQUAL, 128, 127, false},
                                           AlphaCase{D3DCMP_GREATER, 128, 128, false},
                                           AlphaCase{D3DCMP_GREATER, 128, 129, true},
                                           AlphaCase{D3DCMP_LESS, 128, 127, true},
                                           AlphaCase{D3DCMP_EQUAL, 200, 200, true},
                                           AlphaCase{D3DCMP_NOTEQUAL, 200, 200, false},
                                           AlphaCase{D3DCMP_NEVER, 0, 255, false},
                                           AlphaCase{D3DCMP_ALWAYS, 255, 0, true}));

// ---- Blending ----

struct BlendCase {
  // target is the render-target format; src and dst are the SRCBLEND and DESTBLEND values applied.
  Fmt target;
  DWORD src, dst;
};

// names is indexed by the blend value itself, and D3DBLEND_ZERO is 1, so slot 0 is empty. A case
// yields a name such as X8R8G8B8_SrcAlpha_InvSrcAlpha; each format, src, dst triple appears once,
// so the names are unique.
std::string BlendName(const ::testing::TestParamInfo<BlendCase>& i) {
  static const char* names[] = {"", "Zero", "One", "SrcColor", "InvSrcColor", "SrcAlpha", "InvSrcAlpha",
                                "DestAlpha", "InvDestAlpha", "DestColor", "InvDestColor"};
  static const char* fmts[] = {"R5G6B5", "X1R5G5B5", "A4R4G4B4", "R8G8B8", "X8R8G8B8", "A8R8G8B8"};
  return std::string(fmts[int(i.param.target)]) + "_" + names[i.param.src] + "_" + names[i.param.dst];
}

class BlendFactors : public DisplayTest, public ::testing::WithParamInterface<BlendCase> {};

// result = src * SRCBLEND + dst * DESTBLEND per channel, saturated, on every target format; the
// alpha result lands in the spare byte of X8R8G8B8.
TEST_P(BlendFactors, MatchReferenceFormula) {
  const BlendCase c = GetParam();
  IDirectDrawSurface7* t = MakeDevice(2, 1, c.target);
  // src is also the quad's diffuse: a 0x99, r 0x33, g 0xCC, b 0x66.
  const DWORD src = 0x9933CC66, dstArgb = 0x60A05020;
  // Store the destination through a blit from a 32-bit surface so every format gets its own packing.
  IDirectDrawSurface7* init = Make(2, 1, Fmt::A8R8G8B8);
  Put(init, 0, 0, dstArgb);
  Put(init, 1, 0, dstArgb);
  ASSERT_EQ(t->Blt(nullptr, init, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // The expectation is built from the value the target actually stores, so whatever precision the
  // format lost in the blit is already included.
  const DWORD dstRaw = Raw(t, 0, 0);
  // Expands each stored channel to 0..255 by copying its top bits downwards. Formats with no alpha
  // report 255. For example, 5-bit red 20 becomes 160 | 5 = 165.
  auto unpack = [&](DWORD raw) -> std::array<double, 4> {  // a r g b as 0..255
    switch (c.target) {
      case Fmt::R5G6B5: {
        const DWORD r = raw >> 11, g = (raw >> 5) & 63, b = raw & 31;
        return {255, double(r << 3 | r >> 2), double(g << 2 | g >> 4), double(b << 3 | b >> 2)};
      }
      case Fmt::X1R5G5B5: {
        const DWORD r = (raw >> 10) & 31, g = (raw >> 5) & 31, b = raw & 31;
        return {255, double(r << 3 | r >> 2), double(g << 3 | g >> 2), double(b << 3 | b >> 2)};
      }
      case Fmt::A4R4G4B4:
        return {double((raw >> 12) * 17), double(((raw >> 8) & 15) * 17), double(((raw >> 4) & 15) * 17), double((raw & 15) * 17)};
      case Fmt::R8G8B8: return {255, double((raw >> 16) & 255), double((raw >> 8) & 255), double(raw & 255)};
      default: return {double(raw >> 24), double((raw >> 16) & 255), double((raw >> 8) & 255), double(raw & 255)};
    }
  };
  const auto d = unpack(dstRaw);
  const std::array<double, 4> s = {double(src >> 24), double((src >> 16) & 255), double((src >> 8) & 255), double(src & 255)};
  // ch is 0 for alpha, then 1 to 3 for r, g, b. The SRCALPHA factors use s[0] on every channel,
  // alpha included. The DEST factors read the unpacked destination, so DESTALPHA is 1 on formats
  // without alpha. Values outside ZERO..INVDESTCOLOR fall through to 0.
  auto factor = [&](DWORD f, int ch) -> double {
    switch (f) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_ONE: return 1;
      case D3DBLEND_SRCCOLOR: return s[ch] / 255;
      case D3DBLEND_INVSRCCOLOR: return 1 - s[ch] / 255;
      case D3DBLEND_SRCALPHA: return s[0] / 255;
      case D3DBLEND_INVSRCALPHA: return 1 - s[0] / 255;
      case D3DBLEND_DESTALPHA: return d[0] / 255;
      case D3DBLEND_INVDESTALPHA: return 1 - d[0] / 255;
      case D3DBLEND_DESTCOLOR: return d[ch] / 255;
      case D3DBLEND_INVDESTCOLOR: return 1 - d[ch] / 255;
    }
    return 0;
  };
  Blend(true, c.src, c.dst);
  Begin();
  // Without a texture the stage output is the diffuse colour and alpha, that is, src.
  Quad(-0.5f, -0.5f, 1.5f, 0.5f, src);
  End();
  const auto got = unpack(Raw(t, 0, 0));
  // Tolerance: one step of the stored channel width.
  const double tol[6][4] = {{0, 8.5, 4.5, 8.5}, {0, 8.5, 8.5, 8.5}, {17.5, 17.5, 17.5, 17.5},
                            {0, 1, 1, 1},       {1, 1, 1, 1},       {1, 1, 1, 1}};
  for (int ch = 0; ch < 4; ++ch) {
    // Alpha is not checked on R5G6B5, X1R5G5B5 and R8G8B8, which store none. X8R8G8B8 is checked
    // because its spare byte receives the blended alpha.
    if (ch == 0 && (c.target == Fmt::R5G6B5 || c.target == Fmt::X1R5G5B5 || c.target == Fmt::R8G8B8)) continue;
    // Factors are never negative, so only the upper clamp is needed. For example, on A8R8G8B8 with
    // SRCALPHA/INVSRCALPHA and a stored red of 160: 51 x 153 / 255 + 160 x 102 / 255 = 30.6 + 64 =
    // 94.6.
    const double expect = std::min(255.0, s[ch] * factor(c.src, ch) + d[ch] * factor(c.dst, ch));
    EXPECT_NEAR(got[ch], expect, tol[int(c.target)][ch]) << "channel " << "argb"[ch];
  }
}

// The loops count through the blend values in order, so ZERO..INVDESTCOLOR must be consecutive.
// That gives 2 formats x 10 x 10 = 200 cases, plus 4 formats x 5 pairs = 20, for 220 in all.
std::vector<BlendCase> AllBlendPairs() {
  std::vector<BlendCase> v;
  for (Fmt f : {Fmt::X8R8G8B8, Fmt::A8R8G8B8})
    for (DWORD s = D3DBLEND_ZERO; s <= D3DBLEND_INVDESTCOLOR; ++s)
      for (DWORD d = D3DBLEND_ZERO; d <= D3DBLEND_INVDESTCOLOR; ++d) v.push_back({f, s, d});
  // The engine's pairs on the remaining formats.
  const DWORD pairs[][2] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                            {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
                            {D3DBLEND_ONE, D3DBLEND_ZERO}};
  for (Fmt f : {Fmt::R5G6B5, Fmt::X1R5G5B5, Fmt::A4R4G4B4, Fmt::R8G8B8})
    for (auto& p : pairs) v.push_back({f, p[0], p[1]});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Pairs, BlendFactors, ::testing::ValuesIn(AllBlendPairs()), BlendName);

TEST_F(RasterTest, BlendedAlphaLandsInTheSpareByte) {
  IDirectDrawSurface7* t = MakeDevice(2, 1, Fmt::X8R8G8B8);
  Fill(t, 0x00000000);
  // With no factors given, Blend uses SRCALPHA/INVSRCALPHA.
  Blend(true);
  Begin();
  Quad(-0.5f, -0.5f, 1.5f, 0.5f, 0x80FFFFFF);
  End();
  // alpha: 128 * 128 / 255 + 0 * 127 / 255 = 64; colour 255 * 128 / 255 = 128
  EXPECT_EQ(Raw(t, 0, 0), 0x40808080u);
  // Without blending the written alpha is the source alpha.
  Blend(false);
  Begin();
  Quad(-0.5f, -0.5f, 1.5f, 0.5f, 0x33FFFFFF);
  End();
  EXPECT_EQ(Raw(t, 1, 0), 0x33FFFFFFu);
}

// ---- Depth ----

TEST_F(RasterTest, DepthBufferKeepsTheNearestSurface) {
  // MakeDevice with true attaches the z-buffer and enables the z test. ZFUNC stays at its default
  // LESSEQUAL, so a fragment passes when its z is no greater than the stored one.
  IDirectDrawSurface7* t = MakeDevice(4, 4, Fmt::X8R8G8B8, true);
  auto quadAt = [&](float z, DWORD color) {
    TLVertex v[4] = {{-0.5f, -0.5f, z, 1, color, 0, 0, 0},
                     {3.5f, -0.5f, z, 1, color, 0, 0, 0},
                     {3.5f, 3.5f, z, 1, color, 0, 0, 0},
                     {-0.5f, 3.5f, z, 1, color, 0, 0, 0}};
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, v, 4, 0), D3D_OK);
  };
  // Both drawing orders are tried, so neither a last-drawn-wins nor a first-drawn-wins rasteriser
  // can pass by accident.
  for (bool nearFirst : {true, false}) {
    // Clearing depth to 1.0 lets the first quad of each pass through, and clearing colour to 0
    // removes the previous pass.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    Begin();
    if (nearFirst) {
      quadAt(0.25f, 0xFF00FF00);
      quadAt(0.75f, 0xFFFF0000);
    } else {
      quadAt(0.75f, 0xFFFF0000);
      quadAt(0.25f, 0xFF00FF00);
    }
    End();
    EXPECT_EQ(Raw(t, 2, 2) & 0xFFFFFF, 0x00FF00u) << nearFirst;
  }
  // With the z test off the far quad is drawn over everything.
  device_->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  Begin();
  // The depth buffer still holds 0.25 from the green quad, so only the disabled test lets blue
  // through.
  quadAt(0.75f, 0xFF0000FF);
  End();
  EXPECT_EQ(Raw(t, 2, 2) & 0xFFFFFF, 0x0000FFu);
}

// Clear sets the depth only inside its rectangles: a quad between the two depths is drawn just
// where the far value was cleared.
TEST_F(RasterTest, ClearSetsDepthWithinItsRectangles) {
  IDirectDrawSurface7* t = MakeDevice(8, 6, Fmt::X8R8G8B8, true);
  // The first clear sets colour 0 and depth 0.25 everywhere.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
  // The rectangle's right and bottom edges are excluded, so depth 1.0 is set for pixels x 2..6 and
  // y 1..3. That matches the inside test below.
  D3DRECT far{2, 1, 7, 4};
  // Only the z-buffer flag is given, so the colour cleared to 0 stays as it was.
  ASSERT_EQ(device_->Clear(1, &far, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  // At z 0.5 the quad fails LESSEQUAL against 0.25 and passes against 1.0.
  TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0, 0},
                   {7.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0, 0},
                   {7.5f, 5.5f, 0.5f, 1, 0xFF00FF00, 0, 0, 0},
                   {-0.5f, 5.5f, 0.5f, 1, 0xFF00FF00, 0, 0, 0}};
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, v, 4, 0), D3D_OK);
  End();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
      EXPECT_EQ(Raw(t, x, y) & 0xFFFFFF, inside ? 0x00FF00u : 0u) << x << "," << y;
    }
}

// ---- Transformed vertices, clipping, culling, lighting ----

struct LVertex {  // D3DFVF_XYZ | NORMAL | TEX1 (the engine's lit format)
  // The fields follow D3DFVF_XYZ | NORMAL | TEX1: position, normal, u, v, which is 32 bytes.
  float x, y, z, nx, ny, nz, u, v;
};

TEST_F(RasterTest, ProjectedVerticesMatchPreTransformedOnes) {
  IDirectDrawSurface7* t = MakeDevice(16, 16, Fmt::X8R8G8B8);
  Fill(t, 0);
  // The engine's 2D projection: game pixels with a half-pixel offset, y down.
  D3DXMATRIX m;
  // Game x 0.5 maps to the left edge and 16.5 to the right, with y flipped. A game coordinate g
  // therefore lands on screen at g - 0.5: the quad 2..6 x 3..9 covers centres 2..5 and 3..8, the
  // expected region.
  D3DXMatrixOrthoOffCenter(&m, 0.5f, 16.5f, 16.5f, 0.5f, 0.0f, 1.0f);
  device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &m);
  // The reserved DWORD fills the slot named by D3DFVF_RESERVED1 between position and diffuse. The
  // assert below pins the flag combination to the value the struct layout was written for.
  struct V {
    float x, y, z;
    DWORD reserved, diffuse, specular;
    float u, v;
  } q[4] = {{2, 3, 0, 0, 0xFFFF00FF, 0, 0, 0}, {6, 3, 0, 0, 0xFFFF00FF, 0, 0, 0},
            {6, 9, 0, 0, 0xFFFF00FF, 0, 0, 0}, {2, 9, 0, 0, 0xFFFF00FF, 0, 0, 0}};
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
  ASSERT_EQ(fvf, 0x1E2u);
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, fvf, q, 4, 0), D3D_OK);
  End();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(Raw(t, x, y) & 0xFFFFFF, (x >= 2 && x < 6 && y >= 3 && y < 9) ? 0xFF00FFu : 0u) << x << "," << y;
}

TEST_F(RasterTest, TrianglesBehindTheEyeAreClipped) {
  IDirectDrawSurface7* t = MakeDevice(16, 16, Fmt::X8R8G8B8);
  Fill(t, 0);
  D3DXMATRIX p;
  // With aspect 1 and this field of view, the x and y scales are 1. Projected y is y/z, and w
  // equals the view-space z.
  D3DXMatrixPerspectiveFovLH(&p, 1.5707963f, 1.0f, 1.0f, 100.0f);
  device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &p);
  struct V {
    float x, y, z;
    DWORD diffuse;
  } tri[3] = {{-1, -1, 5, 0xFFFFFFFF}, {1, -1, 5, 0xFFFFFFFF}, {0, 1, -2, 0xFFFFFFFF}};
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_XYZ | D3DFVF_DIFFUSE, tri, 3, 0), D3D_OK);
  End();
  // The part in front of the near plane is drawn near the bottom centre, nothing wraps around.
  int drawn = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool lit = Raw(t, x, y) != 0;
      drawn += lit;
      if (lit) {
        EXPECT_GE(y, 7) << x << "," << y;
      }
    }
  EXPECT_GT(drawn, 0);
}

TEST_F(RasterTest, CullModesFollowScreenWinding) {
  IDirectDrawSurface7* t = MakeDevice(8, 8, Fmt::X8R8G8B8);
  // On screen, with y pointing down, (0,0) to (8,0) to (0,8) turns clockwise. ccw lists the same
  // corners in reverse. Pixel (1,1) lies inside both.
  TLVertex cw[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0}, {8, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0}, {0, 8, 0, 1, 0xFFFFFFFF, 0, 0, 0}};
  TLVertex ccw[3] = {cw[0], cw[2], cw[1]};
  struct Case {
    DWORD mode;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}};
  for (const Case& c : cases) {
    device_->SetRenderState(D3DRENDERSTATE_CULLMODE, c.mode);
    for (int which = 0; which < 2; ++which) {
      Fill(t, 0);
      Begin();
      device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, which ? ccw : cw, 3, 0);
      End();
      EXPECT_EQ(Raw(t, 1, 1) != 0, which ? c.ccwDrawn : c.cwDrawn) << "mode " << c.mode << " ccw " << which;
    }
  }
}

TEST_F(RasterTest, LightingUsesEmissiveAmbientAndDirectionalLights) {
  IDirectDrawSurface7* t = MakeDevice(8, 8, Fmt::X8R8G8B8);
  device_->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  device_->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFF808080);
  // With the material as the source for diffuse and ambient, the lit colour comes from m and the
  // lights alone.
  device_->SetRenderState(D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  device_->SetRenderState(D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  D3DMATERIAL7 m = {};
  m.diffuse = {1, 1, 1, 1};
  m.ambient = {0.5f, 0.5f, 0.5f, 1};
  m.emissive = {0, 0, 0.25f, 0};
  device_->SetMaterial(&m);
  // The transforms are left at their defaults, which are taken as identity, so x and y from -1 to
  // 1 cover the whole 8 x 8 target. The normals point to -z, towards the viewer.
  LVertex q[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0}, {1, 1, 0.5f, 0, 0, -1, 1, 0},
                  {1, -1, 0.5f, 0, 0, -1, 1, 1}, {-1, -1, 0.5f, 0, 0, -1, 0, 1}};
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
  ASSERT_EQ(fvf, 0x112u);
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, fvf, q, 4, 0), D3D_OK);
  End();
  // 0.5 * 128/255 ambient, plus 0.25 emissive in blue
  EXPECT_NEAR(double((Raw(t, 4, 4) >> 16) & 255), 64, 1);
  EXPECT_NEAR(double(Raw(t, 4, 4) & 255), 128, 1);
  D3DLIGHT7 light = {};
  light.dltType = D3DLIGHT_DIRECTIONAL;
  light.dcvDiffuse = {1, 1, 1, 1};
  light.dvDirection = {0, 0, 1};  // shining onto the quad, which faces the viewer
  device_->SetLight(0, &light);
  device_->LightEnable(0, TRUE);
  Begin();
  device_->DrawPrimitive(D3DPT_TRIANGLEFAN, fvf, q, 4, 0);
  End();
  // The light shines along +z onto a normal of -z, so N dot -L is 1. Full white diffuse plus the
  // ambient and emissive terms saturate to white.
  EXPECT_EQ(Raw(t, 4, 4) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(RasterTest, ViewportLimitsDrawingAndMustFitTheTarget) {
  IDirectDrawSurface7* t = MakeDevice(16, 16, Fmt::X8R8G8B8);
  Fill(t, 0);
  // The fields are X, Y, width, height, then the depth range; the region is pixels 4..11 on both
  // axes.
  D3DVIEWPORT7 vp = {4, 4, 8, 8, 0, 1};
  ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
  Begin();
  // The quad reaches well past the target on every side, so only the viewport limits what is
  // drawn.
  Quad(-10, -10, 30, 30, 0xFFFFFFFF);
  End();
  EXPECT_EQ(Raw(t, 3, 3), 0u);
  EXPECT_NE(Raw(t, 4, 4), 0u);
  EXPECT_NE(Raw(t, 11, 11), 0u);
  EXPECT_EQ(Raw(t, 12, 12), 0u);
  // A zero-sized viewport is accepted.
  D3DVIEWPORT7 empty = {10, 10, 0, 0, 0, 1};
  EXPECT_EQ(device_->SetViewport(&empty), D3D_OK);
  // The viewport is refused because x 8 + width 9 = 17 is past the 16-pixel target.
  D3DVIEWPORT7 tooBig = {8, 8, 9, 4, 0, 1};
  EXPECT_EQ(device_->SetViewport(&tooBig), DDERR_INVALIDPARAMS);
  // Clear touches only the viewport.
  ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
  Fill(t, 0);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Raw(t, 3, 4), 0u);
  EXPECT_EQ(Raw(t, 4, 4), 0xFF112233u);
}

TEST_F(RasterTest, MipLevelFollowsTheMinification) {
  IDirectDrawSurface7* t = MakeDevice(8, 8, Fmt::X8R8G8B8);
  // These are in/out arguments. For a 16 x 16 request, mips comes back as 5 levels: 16, 8, 4, 2,
  // 1.
  DWORD flags = 0, w = 16, h = 16, mips = 0;
  D3DX_SURFACEFORMAT f = D3DX_SF_A8R8G8B8;
  IDirectDrawSurface7* tex = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, &flags, &w, &h, &f, nullptr, &tex, &mips), S_OK);
  // Recording the texture in owned_ makes TearDown release it with the other surfaces.
  owned_.push_back(tex);
  EXPECT_EQ(mips, 5u);
  std::vector<DWORD> red(16 * 16, 0xFFFF0000);
  ASSERT_EQ(D3DXLoadTextureFromMemory(device_, tex, D3DX_DEFAULT, red.data(), nullptr, D3DX_SF_A8R8G8B8, 0, nullptr, D3DX_FT_POINT), S_OK);
  // Level 2 (4x4) painted green: a 16x16 texture drawn on 4x4 pixels samples it.
  DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
  IDirectDrawSurface7* l1 = nullptr;
  IDirectDrawSurface7* l2 = nullptr;
  // Each GetAttachedSurface call adds a reference. Walking the chain twice reaches the 4 x 4
  // level, and l1 and l2 are released at the end so that the budget check passes.
  ASSERT_EQ(tex->GetAttachedSurface(&caps, &l1), DD_OK);
  ASSERT_EQ(l1->GetAttachedSurface(&caps, &l2), DD_OK);
  Fill(l2, 0xFF00FF00);
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
  Begin();
  // 16 texels over 4 pixels is four texels per pixel, which selects level 2, where texels and
  // pixels are 1:1.
  Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF);
  End();
  EXPECT_EQ(Raw(t, 1, 1) & 0xFFFFFF, 0x00FF00u);
  // With MIPFILTER NONE, the top level, loaded in red, is sampled instead.
  device_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_NONE);
  Begin();
  Quad(3.5f, 3.5f, 7.5f, 7.5f, 0xFFFFFFFF);
  End();
  EXPECT_EQ(Raw(t, 5, 5) & 0xFFFFFF, 0xFF0000u);
  device_->SetTexture(0, nullptr);
  l2->Release();
  l1->Release();
}

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// A filtered row cut short by the viewport (a small sprite's span) samples exactly as the same
// pixels of the whole row, inside the texture and where the clamped edges are addressed.
TEST_F(RasterTest, ShortLinearSpansSampleAsWholeRows) {
  // The target is wide enough for the 32-pixel sprite and for viewport strips that leave part of
  // the row uncovered.
  IDirectDrawSurface7* t = MakeDevice(48, 24, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(16, 8, Fmt::A8R8G8B8, DDSCAPS_TEXTURE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) Put(tex, x, y, 0xFF000000u | DWORD(x * 16) << 16 | DWORD(y * 32) << 8 | DWORD((x * y * 7) & 255));
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFG_LINEAR);
  device_->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  // 16 x 8 texels over 32 x 16 pixels (positions exact in fixed point, so where a run starts does
  // not matter): every row starts and ends on clamped samples.
  const float l = 2.5f, tp = 2.5f, r = 34.5f, b = 18.5f;
  const TLVertex list[6] = {{l, tp, 0, 1, 0xFFFFFFFF, 0, 0, 0}, {r, tp, 0, 1, 0xFFFFFFFF, 0, 1, 0},
                            {r, b, 0, 1, 0xFFFFFFFF, 0, 1, 1},  {l, tp, 0, 1, 0xFFFFFFFF, 0, 0, 0},
                            {r, b, 0, 1, 0xFFFFFFFF, 0, 1, 1},  {l, b, 0, 1, 0xFFFFFFFF, 0, 0, 1}};
  // The list is always drawn whole; only the viewport decides which columns it reaches, and its
  // height stays at 24.
  auto draw = [&](DWORD x, DWORD w) {
    D3DVIEWPORT7 vp = {x, 0, w, 24, 0, 1};
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    Begin();
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, const_cast<TLVertex*>(list), 6, 0), D3D_OK);
    End();
  };
  Fill(t, 0);
  draw(0, 48);
  std::vector<DWORD> whole;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 48; ++x) whole.push_back(Raw(t, x, y));
  Fill(t, 0);
  // Strips start at x 0, 5, ..., 45. The last one is min(5, 3) = 3 pixels wide, and together the
  // strips cover every column exactly once.
  for (DWORD x = 0; x < 48; x += 5) draw(x, std::min<DWORD>(5, 48 - x));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(Raw(t, x, y), whole[size_t(y) * 48 + x]) << "pixel " << x << "," << y;
  device_->SetTexture(0, nullptr);
}

// ---- Fast paths agree with the general pipeline ----

struct PathCase {
  // name becomes the gtest name of the case, so each name must be unique.
  const char* name;
  Fmt texture;
  DWORD filter;
  float scale;  // texels per pixel
  DWORD src, dst;
  bool blend;
  DWORD color;  // of every vertex
};

class FastPaths : public DisplayTest, public ::testing::WithParamInterface<PathCase> {};

// The same sprite through the rectangle path, through two separate triangles, and through the
// general per-pixel pipeline (forced by an inert specular term and the equivalent BOTHSRCALPHA
// blend) must give the same pixels.
TEST_P(FastPaths, MatchTheGeneralPipeline) {
  // The target is large enough for the widest case, where scale 0.75 makes the sprite 32/0.75,
  // about 42.7 pixels wide.
  const PathCase c = GetParam();
  IDirectDrawSurface7* t = MakeDevice(48, 40, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(32, 16, c.texture, DDSCAPS_TEXTURE);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // Alpha is 0 on the first two columns and rows, which the alpha test (ref 1, GREATEREQUAL)
      // discards, and 255 past column 28. Between those it varies, so both discard and blend are
      // exercised.
      const DWORD a = (x < 2 || y < 2) ? 0 : (x > 28 ? 255 : DWORD(x * 9 + y * 5) & 255);
      const DWORD argb = a << 24 | DWORD(x * 8) << 16 | DWORD(y * 16) << 8 | DWORD((x * y) & 255);
      // For R5G6B5, the top 5, 6 and 5 bits of red, green and blue are shifted into place and
      // alpha is dropped.
      Put(tex, x, y, c.texture == Fmt::R5G6B5 ? ((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x1F) : argb);
    }
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAREF, 1);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // With the sprite at 2.5 by 4.5, scale 1 puts texel centres on pixel centres. scale is texels
  // per pixel, so 0.75 enlarges the sprite and 1.5 shrinks it.
  const float l = 3 - 0.5f, tp = 5 - 0.5f, r = l + 32 / c.scale, b = tp + 16 / c.scale;
  // The background differs at every pixel, so any pixel that reads or writes the wrong destination
  // changes the comparison.
  auto background = [&] {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) Put(t, x, y, DWORD(0x40000000u | (x * 5) << 16 | (y * 6) << 8 | 0x77));
  };
  auto snapshot = [&] {
    std::vector<DWORD> v;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) v.push_back(Raw(t, x, y));
    return v;
  };
  TLVertex q[4] = {{l, tp, 0, 1, c.color, 0, 0, 0},
                   {r, tp, 0, 1, c.color, 0, 1, 0},
                   {r, b, 0, 1, c.color, 0, 1, 1},
                   {l, b, 0, 1, c.color, 0, 0, 1}};
  // The two triangles (0,1,2) and (0,2,3) share the fan's diagonal, so all three draws split the
  // quad the same way.
  TLVertex list[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};

  Blend(c.blend, c.src, c.dst);
  background();
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, kTLFvf, q, 4, 0), D3D_OK);
  End();
  const auto rect = snapshot();

  background();
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, list, 6, 0), D3D_OK);
  End();
  const auto triangles = snapshot();

  // All specular values are 0, so the sum is unchanged. BOTHSRCALPHA takes the source alpha for
  // the source factor and its inverse for the destination, the same as SRCALPHA/INVSRCALPHA. Both
  // states stay set until the device is released.
  device_->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
  if (c.blend && c.src == D3DBLEND_SRCALPHA && c.dst == D3DBLEND_INVSRCALPHA) Blend(true, D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO);
  background();
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, list, 6, 0), D3D_OK);
  End();
  const auto general = snapshot();
  device_->SetTexture(0, nullptr);

  // Each pixel is compared in all 32 bits, so the alpha written into the spare byte must also
  // agree.
  for (size_t i = 0; i < rect.size(); ++i) {
    ASSERT_EQ(rect[i], triangles[i]) << "pixel " << i % 48 << "," << i / 48;
    ASSERT_EQ(rect[i], general[i]) << "pixel " << i % 48 << "," << i / 48;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, FastPaths,
    ::testing::Values(PathCase{"OpaqueExact", Fmt::A8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF},
                      PathCase{"OpaqueExactX8", Fmt::X8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF},
                      PathCase{"BlendExact", Fmt::A8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"AddExact", Fmt::A8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, 0xFFFFFFFF},
                      PathCase{"BlendScaledPoint", Fmt::A8R8G8B8, D3DTFG_POINT, 0.75f, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"BlendLinear", Fmt::A8R8G8B8, D3DTFG_LINEAR, 0.8f, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"BlendExactLinear", Fmt::A8R8G8B8, D3DTFG_LINEAR, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"OpaqueExactLinearX8", Fmt::X8R8G8B8, D3DTFG_LINEAR, 1, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF},
                      PathCase{"Opaque565Exact", Fmt::R5G6B5, D3DTFG_POINT, 1, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF},
                      PathCase{"OpaqueLinearShrink", Fmt::X8R8G8B8, D3DTFG_LINEAR, 1.5f, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF},
                      // Textures without alpha, blended: each texel replaces the target.
                      PathCase{"BlendExactX8", Fmt::X8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"BlendExactLinearX8", Fmt::X8R8G8B8, D3DTFG_LINEAR, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"BlendScaledLinearX8", Fmt::X8R8G8B8, D3DTFG_LINEAR, 0.8f, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF},
                      PathCase{"AddExactX8", Fmt::X8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, 0xFFFFFFFF},
                      // Faded sprites: half faded, and faded out (the target unchanged).
                      PathCase{"BlendHalfFadedX8", Fmt::X8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0x80FFFFFF},
                      PathCase{"BlendFadedOut", Fmt::X8R8G8B8, D3DTFG_LINEAR, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0x00FFFFFF},
                      PathCase{"AddFadedOut", Fmt::A8R8G8B8, D3DTFG_POINT, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, 0x00FFFFFF}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// Every instruction-set level of the pixel loops gives the same pixels as the scalar code.
class SimdLevels : public DisplayTest, public ::testing::WithParamInterface<winshim::testing::RasterSimd> {
 protected:
  // LimitRasterSimd is reset to the highest level listed before the base TearDown, undoing the
  // limit that MatchScalar sets.
  void TearDown() override {
    winshim::testing::LimitRasterSimd(winshim::testing::RasterSimd::Avx512);
    DisplayTest::TearDown();
  }
};

TEST_P(SimdLevels, MatchScalar) {
  IDirectDrawSurface7* t = MakeDevice(64, 48, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(40, 24, Fmt::A8R8G8B8, DDSCAPS_TEXTURE);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      // Alpha 0 on the first three columns is discarded by the alpha test (ref 1, GREATEREQUAL),
      // and columns past 30 are opaque.
      const DWORD a = x < 3 ? 0 : (x > 30 ? 255 : DWORD(x * 11 + y * 7) & 255);
      Put(tex, x, y, a << 24 | DWORD(x * 6) << 16 | DWORD(y * 10) << 8 | DWORD((x + 3 * y) & 255));
    }
  device_->SetTexture(0, tex);
  device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAREF, 1);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // The background is rewritten on each call, so both runs start from identical pixels and only
  // the SIMD level differs.
  auto draw = [&] {
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) Put(t, x, y, DWORD(0x30000000u | (x * 4) << 16 | (y * 5) << 8 | 0x55));
    Begin();
    device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    Blend(true);
    // 40 x 24 pixels carry the 40 x 24 texture on pixel centres, so each pixel takes one texel.
    Quad(1.5f, 0.5f, 41.5f, 24.5f, 0xFFFFFFFF);  // texel-exact blend
    Blend(true, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
    Quad(20.5f, 20.5f, 60.5f, 44.5f, 0xC0FFFFFF);  // additive, tinted
    device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    Blend(true);
    // The corners are fractional and the size is not a multiple of the texture's, so each sample
    // falls between texels.
    Quad(2.3f, 25.6f, 62.8f, 47.1f, 0xFFFFFFFF);  // scaled bilinear
    Blend(false);
    // u from 0.1 to 0.4 and v from 0.1 to 0.5 stretch part of the texture over 13 x 12 pixels.
    Quad(50.5f, 0.5f, 63.5f, 12.5f, 0xFFFFFFFF, 0.1f, 0.1f, 0.4f, 0.5f);  // opaque, alpha-tested
    End();
    std::vector<DWORD> v;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) v.push_back(Raw(t, x, y));
    return v;
  };
  // The scalar image is drawn first, as the reference the parameter's level must reproduce byte
  // for byte.
  winshim::testing::LimitRasterSimd(winshim::testing::RasterSimd::Scalar);
  const auto scalar = draw();
  winshim::testing::LimitRasterSimd(GetParam());
  const auto simd = draw();
  device_->SetTexture(0, nullptr);
  for (size_t i = 0; i < scalar.size(); ++i) ASSERT_EQ(simd[i], scalar[i]) << "pixel " << i % 64 << "," << i / 64;
}

INSTANTIATE_TEST_SUITE_P(Levels, SimdLevels,
                         ::testing::Values(winshim::testing::RasterSimd::Sse2, winshim::testing::RasterSimd::Avx2,
                                           winshim::testing::RasterSimd::Avx512));

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// ---- Line lists: the batch path for horizontal one-colour lines ----

struct LineCase {
  // name becomes the gtest case name; target is the render-target format; blend turns on
  // SRCALPHA/INVSRCALPHA; alphaTest enables the test with ref 0x60 and GREATEREQUAL.
  const char* name;
  Fmt target;
  bool blend;
  bool alphaTest;
};

class LineBatch : public DisplayTest, public ::testing::WithParamInterface<LineCase> {};

// Lines drawn as line lists (horizontal one-colour lines take the batch path) light the same pixels
// in the same colours as each line drawn alone through the general line rule (a two-vertex strip).
TEST_P(LineBatch, MatchesTheGeneralLineRule) {
  const LineCase c = GetParam();
  IDirectDrawSurface7* t = MakeDevice(40, 24, c.target);
  Blend(c.blend);
  device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, c.alphaTest);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAREF, 0x60);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  std::vector<TLVertex> lines;
  Sequence next{12345u};
  // Colours come again, as a glyph's coverage levels do; some are opaque or clear.
  DWORD palette[24];
  // The palette holds 24 random ARGB colours. Entry 1 is then made opaque and entry 2 given alpha
  // 0.
  for (DWORD& c : palette) c = DWORD(next() << 16 | next());
  palette[1] |= 0xFF000000u;
  palette[2] &= 0xFFFFFFu;
  for (int i = 0; i < 400; ++i) {
    // Ends on quarter and odd fractions, either direction, some leaving the target.
    const float y = float(int(next() % 112) - 8) * 0.25f + (i % 7 == 0 ? 0.1f : 0.0f);
    // x0 ranges from -5 to 44.75. The length ranges from -5 to 9.75, so a line can run right, run
    // left or have zero length.
    const float x0 = float(int(next() % 200) - 20) * 0.25f, x1 = x0 + float(int(next() % 60) - 20) * 0.25f;
    const DWORD colour = palette[next() % 24];
    lines.push_back({x0, y, 0.1f, 0.5f, colour, 0, 0, 0});
    // Every ninth line slopes or changes colour along it: the general path inside the same list.
    const float y1 = i % 9 == 0 ? y + 1.5f : y;
    // For i % 9 == 4, the second end XORs red and blue, so the colour changes along the line.
    lines.push_back({x1, y1, 0.1f, 0.5f, i % 9 == 4 ? colour ^ 0x00FF00FFu : colour, 0, 0, 0});
  }
  auto background = [&] {
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) Put(t, x, y, DWORD(0x80000000u | (x * 6) << 16 | (y * 9) << 8 | 0x33));
  };
  auto snapshot = [&] {
    std::vector<DWORD> v;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) v.push_back(Raw(t, x, y));
    return v;
  };
  background();
  Begin();
  // In batches, as the text rasteriser sends them: later batches reuse the colours planned before.
  for (size_t i = 0; i < lines.size(); i += 256)
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_LINELIST, kTLFvf, &lines[i], DWORD(std::min<size_t>(256, lines.size() - i)), 0),
              D3D_OK);
  End();
  const auto batch = snapshot();
  background();
  Begin();
  // Each line is drawn alone as a two-vertex strip, in the same order as in the batch.
  for (size_t i = 0; i < lines.size(); i += 2)
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_LINESTRIP, kTLFvf, &lines[i], 2, 0), D3D_OK);
  End();
  const auto single = snapshot();
  int changed = 0;
  // The background is drawn once more only to get the untouched image for the count of changed
  // pixels.
  background();
  const auto before = snapshot();
  for (size_t i = 0; i < batch.size(); ++i) {
    ASSERT_EQ(batch[i], single[i]) << "pixel " << i % 40 << "," << i / 40;
    changed += batch[i] != before[i];
  }
  // Requiring more than 300 changed pixels keeps the comparison from passing with nothing drawn.
  EXPECT_GT(changed, 300);
}

INSTANTIATE_TEST_SUITE_P(States, LineBatch,
                         ::testing::Values(LineCase{"Blend", Fmt::A8R8G8B8, true, false},
                                           LineCase{"BlendAlphaTest", Fmt::X8R8G8B8, true, true},
                                           LineCase{"Opaque", Fmt::X8R8G8B8, false, false},
                                           LineCase{"Blend565", Fmt::R5G6B5, true, false}),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// ---- Triangle lists of rectangles: the pair path ----

struct PairCase {
  // name becomes the gtest case name; address sets both U and V through D3DTSS_ADDRESS; gouraud
  // gives each corner its own colour.
  const char* name;
  bool textured;
  DWORD filter;
  DWORD address;
  bool blend;
  DWORD src, dst;
  bool alphaTest;
  bool gouraud;  // corner colours differ
};

class RectanglePairs : public DisplayTest, public ::testing::WithParamInterface<PairCase> {};

// Quads drawn as one triangle list (pairs that make an axis-aligned rectangle go through together)
// light the same pixels in the same colours as each triangle drawn alone: random corners on
// quarter and odd fractions, both diagonals, any vertex order and winding, some leaving the target.
TEST_P(RectanglePairs, MatchSeparateTriangles) {
  const PairCase c = GetParam();
  IDirectDrawSurface7* t = MakeDevice(56, 40, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(8, 8, Fmt::A8R8G8B8, DDSCAPS_TEXTURE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      Put(tex, x, y, DWORD((x * 37 + y * 23) & 255) << 24 | DWORD(x * 32) << 16 | DWORD(y * 32) << 8 | DWORD(x ^ y) * 30);
  // Untextured cases draw with a null texture, which the stage reads as opaque white.
  device_->SetTexture(0, c.textured ? tex : nullptr);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_ADDRESS, c.address);
  device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, c.alphaTest);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAREF, 0x50);
  device_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  Blend(c.blend, c.src, c.dst);

  Sequence next{2024u};
  std::vector<TLVertex> list;
  for (int i = 0; i < 300; ++i) {
    // Two quads in five are moved off the quarter grid, by 0.1 or 0.37.
    const float odd = i % 5 == 0 ? 0.1f : (i % 5 == 1 ? 0.37f : 0.0f);
    // Left edges range from -6 to 53.75 and tops from -5 to 39.75, so some quads leave the 56 x 40
    // target.
    const float l = float(int(next() % 240) - 24) * 0.25f + odd;
    const float tp = float(int(next() % 180) - 20) * 0.25f - odd;
    // Widths range from 0.25 to 16 and heights from 0.25 to 12; every seventh right edge gets an
    // extra 0.013.
    const float r = l + float(next() % 64 + 1) * 0.25f + (i % 7 == 0 ? 0.013f : 0.0f);
    const float b = tp + float(next() % 48 + 1) * 0.25f;
    // The 0x20000000 bit is forced on in every colour, so no quad has a diffuse alpha of 0.
    const DWORD colour = DWORD(next() << 16 | next()) | 0x20000000u;
    // u below 0 or above 1 on some quads exercises both wrap and clamp.
    const float u0 = i % 3 == 0 ? -0.3f : 0.0f, u1 = i % 4 == 0 ? 2.5f : 1.0f;
    // Corners 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    TLVertex q[4] = {{l, tp, 0.5f, 1, colour, 0, u0, 0},
                     {r, tp, 0.5f, 1, colour, 0, u1, 0},
                     {l, b, 0.5f, 1, colour, 0, u0, 1},
                     {r, b, 0.5f, 1, colour, 0, u1, 1}};
    // The extra next() calls mean gouraud cases draw a different sequence of quads from flat ones;
    // this matters only within a single case.
    if (c.gouraud)
      for (int k = 0; k < 4; ++k) q[k].diffuse = DWORD(next() << 16 | next());
    // The four splits are: diagonal 1-2 in two vertex orders and windings, and diagonal 0-3 in two
    // orders.
    static const int kSplits[4][6] = {{0, 1, 2, 1, 3, 2}, {2, 1, 0, 3, 2, 1}, {0, 1, 3, 0, 3, 2}, {3, 2, 0, 1, 3, 0}};
    for (int k : kSplits[next() % 4]) list.push_back(q[k]);
  }
  // A pair that is not a rectangle, and one triangle left over.
  list.push_back({3, 3, 0.5f, 1, 0xFFFF8040, 0, 0, 0});
  list.push_back({9, 4, 0.5f, 1, 0xFFFF8040, 0, 1, 0});
  list.push_back({3, 9, 0.5f, 1, 0xFFFF8040, 0, 0, 1});
  list.push_back({9, 4, 0.5f, 1, 0xFF4080FF, 0, 1, 0});
  list.push_back({9, 9, 0.5f, 1, 0xFF4080FF, 0, 1, 1});
  list.push_back({4, 9, 0.5f, 1, 0xFF4080FF, 0, 0, 1});
  // This leaves 300 x 2 + 3 = 603 triangles; the last one has no partner.
  list.push_back({30, 30, 0.5f, 1, 0xFF80FF40, 0, 0, 0});
  list.push_back({40, 30, 0.5f, 1, 0xFF80FF40, 0, 1, 0});
  list.push_back({30, 38, 0.5f, 1, 0xFF80FF40, 0, 0, 1});

  auto background = [&] {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 56; ++x) Put(t, x, y, DWORD(0x80000000u | (x * 4) << 16 | (y * 6) << 8 | 0x33));
  };
  auto snapshot = [&] {
    std::vector<DWORD> v;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 56; ++x) v.push_back(Raw(t, x, y));
    return v;
  };
  background();
  Begin();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, list.data(), DWORD(list.size()), 0), D3D_OK);
  End();
  const auto pairs = snapshot();
  background();
  Begin();
  // Each three vertices are drawn as a separate call, in list order.
  for (size_t i = 0; i + 2 < list.size(); i += 3)
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, &list[i], 3, 0), D3D_OK);
  End();
  const auto single = snapshot();
  background();
  const auto before = snapshot();
  device_->SetTexture(0, nullptr);
  int changed = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(pairs[i], single[i]) << "pixel " << i % 56 << "," << i / 56;
    changed += pairs[i] != before[i];
  }
  // Requiring more than 1000 changed pixels keeps the comparison from passing with little drawn.
  EXPECT_GT(changed, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    States, RectanglePairs,
    ::testing::Values(
        // The particle state: tinted bilinear sprites added to the target.
        PairCase{"AddLinearTinted", true, D3DTFG_LINEAR, D3DTADDRESS_CLAMP, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, false, false},
        PairCase{"BlendLinearWrap", true, D3DTFG_LINEAR, D3DTADDRESS_WRAP, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, false},
        PairCase{"AddPointAlphaTest", true, D3DTFG_POINT, D3DTADDRESS_WRAP, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, false},
        PairCase{"OpaquePointClamp", true, D3DTFG_POINT, D3DTADDRESS_CLAMP, false, D3DBLEND_ONE, D3DBLEND_ZERO, false, false},
        PairCase{"BlendGouraudTextured", true, D3DTFG_LINEAR, D3DTADDRESS_CLAMP, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, true},
        PairCase{"FlatColourAdd", false, D3DTFG_POINT, D3DTADDRESS_WRAP, true, D3DBLEND_ONE, D3DBLEND_ONE, false, false},
        PairCase{"GouraudOpaque", false, D3DTFG_POINT, D3DTADDRESS_WRAP, false, D3DBLEND_ONE, D3DBLEND_ZERO, false, true}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// The particle renderer's path: lit vertices through the engine's 2D projection. Quads that the
// near and far planes leave whole go through as pairs; a quad reaching past the far plane is
// clipped per triangle. Either way the list matches its triangles drawn one by one.
TEST_F(RasterTest, ProjectedRectanglePairsMatchSeparateTriangles) {
  IDirectDrawSurface7* t = MakeDevice(40, 32, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(8, 8, Fmt::A8R8G8B8, DDSCAPS_TEXTURE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) Put(tex, x, y, DWORD(x * 30 + y * 5) << 24 | 0xFFE0C0u | DWORD(y * 20));
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFG_LINEAR);
  Blend(true, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
  D3DXMATRIX m;
  // This is the same game-pixel projection as ProjectedVerticesMatchPreTransformedOnes, sized to
  // the 40 x 32 target.
  D3DXMatrixOrthoOffCenter(&m, 0.5f, 40.5f, 32.5f, 0.5f, 0.0f, 1.0f);
  device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &m);
  struct V {
    float x, y, z;
    DWORD reserved, diffuse, specular;
    float u, v;
  };
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
  std::vector<V> list;
  for (int i = 0; i < 120; ++i) {
    // Sizes range from 3 to 6.5, and centres from -2.3 to 40.7 and -1.7 to 33.3, so some quads
    // cross the target's edges.
    const float size = 3.0f + float(i % 6) * 0.7f, cx = float((i * 37) % 44) - 2.3f, cy = float((i * 23) % 36) - 1.7f;
    const float l = cx - size / 2, r = cx + size / 2, tp = cy - size / 2, b = cy + size / 2;
    // The projection's depth range is 0 to 1, so corner 2 at 1.5 lies past the far plane. Corner 2
    // belongs to both triangles of the quad, so both are clipped.
    const float farZ = i % 10 == 0 ? 1.5f : 0.0f;  // one corner past the far plane
    // i x 0x010203 stays below 0xFFFFFF for i up to 119, so alpha stays 0x80 and only the colour
    // bytes fall.
    const DWORD c = 0x80FFFFFFu - DWORD(i) * 0x010203u;
    const V q[4] = {{l, tp, 0, 0, c, 0, 0, 0}, {r, tp, 0, 0, c, 0, 1, 0}, {l, b, farZ, 0, c, 0, 0, 1}, {r, b, 0, 0, c, 0, 1, 1}};
    // Both triangles use diagonal 1-2, the split of the pair path.
    for (int k : {0, 1, 2, 1, 3, 2}) list.push_back(q[k]);
  }
  // EXPECT is used because ASSERT cannot be used in a lambda that returns a value.
  auto draw = [&](bool whole) {
    Fill(t, 0x00102030);
    Begin();
    if (whole) {
      EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, fvf, list.data(), DWORD(list.size()), 0), D3D_OK);
    } else {
      for (size_t i = 0; i < list.size(); i += 3)
        EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, fvf, &list[i], 3, 0), D3D_OK);
    }
    End();
    std::vector<DWORD> v;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) v.push_back(Raw(t, x, y));
    return v;
  };
  const auto pairs = draw(true);
  const auto single = draw(false);
  device_->SetTexture(0, nullptr);
  int lit = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(pairs[i], single[i]) << "pixel " << i % 40 << "," << i / 40;
    lit += pairs[i] != 0x00102030u;
  }
  // Requiring more than 600 changed pixels keeps the comparison from passing with few quads drawn.
  EXPECT_GT(lit, 600);
}

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// ---- Runs shaded a pixel at a time: particles and upright sprites ----

struct RunCase {
  const char* name;
  DWORD filter;
  DWORD address;
  bool blend;
  DWORD src, dst;
  // The member initializer lets cases omit the texture format; only the X8 case sets it.
  Fmt texture = Fmt::A8R8G8B8;
};

class FusedRuns : public DisplayTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  // As in SimdLevels, the limit is reset to the highest level listed before the base TearDown.
  void TearDown() override {
    winshim::testing::LimitRasterSimd(winshim::testing::RasterSimd::Avx512);
    DisplayTest::TearDown();
  }
};

// Tinted and white textured rectangles of every small size at odd fractions (and one row longer
// than the pixel loops' chunks, one taller than a batch of rows, some with the texture sheared
// along y) give the same pixels as the general per-pixel pipeline, forced by an inert specular
// term, with and without vector instructions.
TEST_P(FusedRuns, MatchTheGeneralPipeline) {
  const RunCase c = GetParam();
  // 300 pixels is wider than the 290-pixel quad, and 80 rows is taller than the 75-row one.
  constexpr int kW = 300, kH = 80;
  IDirectDrawSurface7* t = MakeDevice(kW, kH, Fmt::X8R8G8B8);
  IDirectDrawSurface7* tex = Make(8, 8, c.texture, DDSCAPS_TEXTURE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Alpha is 0 on column 0 and row 7, and varies elsewhere.
      const DWORD a = (x == 0 || y == 7) ? 0 : DWORD(x * 41 + y * 19) & 255;
      Put(tex, x, y, a << 24 | DWORD(x * 32 + 7) << 16 | DWORD(y * 30) << 8 | DWORD((x ^ y) * 29));
    }
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, c.filter);
  device_->SetTextureStageState(0, D3DTSS_ADDRESS, c.address);
  Blend(c.blend, c.src, c.dst);

  Sequence next{77u};
  std::vector<TLVertex> list;
  for (int i = 0; i < 400; ++i) {
    // l ranges from -6.3 to 293.45 in quarter steps, plus up to 0.13. tp likewise ranges from -4.1
    // to 75.65, so both grid and off-grid starts appear, some off the target.
    const float l = float(next() % 1200) * 0.25f - 6.3f + float(next() % 100) * 0.0013f;
    const float tp = i == 1 ? -2.3f : float(next() % 320) * 0.25f - 4.1f + float(next() % 100) * 0.0017f;
    // Quad 0 is 290 pixels wide and quad 1 is 75 tall from -2.3. The others are 1 to 12.75 wide
    // and 1 to 10.75 tall.
    const float w = i == 0 ? 290.0f : 1.0f + float(next() % 48) * 0.25f;
    const float h = i == 1 ? 75.0f : 1.0f + float(next() % 40) * 0.25f;
    // Every third quad is white; the rest are tinted with random colours.
    const DWORD colour = i % 3 == 0 ? 0xFFFFFFFFu : DWORD(next() << 16 | next());
    const float u0 = i % 4 == 0 ? -0.4f : 0.0f, u1 = i % 5 == 0 ? 1.7f : 1.0f, v1 = i % 6 == 0 ? 2.2f : 1.0f;
    // u that also moves down the rows: each run starts at its own row's position.
    const float shear = i % 7 == 3 ? float(next() % 9) * 0.11f - 0.5f : 0.0f;
    const TLVertex q[4] = {{l, tp, 0.5f, 1, colour, 0, u0, 0},
                           {l + w, tp, 0.5f, 1, colour, 0, u1, 0},
                           {l, tp + h, 0.5f, 1, colour, 0, u0 + shear, v1},
                           {l + w, tp + h, 0.5f, 1, colour, 0, u1 + shear, v1}};
    // The second triangle of some pairs with its own texture rows (its corners are its own).
    const float slide = i % 5 == 2 ? float(next() % 7) * 0.09f : 0.0f;
    for (int k : {0, 1, 2}) list.push_back(q[k]);
    for (int k : {1, 3, 2}) {
      list.push_back(q[k]);
      list.back().v += slide;
    }
  }
  // Specular values are 0, so enabling them changes only which path runs, never the result.
  auto draw = [&](bool general) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) Put(t, x, y, DWORD(0x80000000u | (x & 255) << 16 | (y * 3) << 8 | 0x33));
    device_->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, general);
    Begin();
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kTLFvf, list.data(), DWORD(list.size()), 0), D3D_OK);
    End();
    std::vector<DWORD> v;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) v.push_back(Raw(t, x, y));
    return v;
  };
  // The comparison runs at both the highest and the scalar level, so both kernels must match the
  // general pipeline.
  for (auto level : {winshim::testing::RasterSimd::Avx512, winshim::testing::RasterSimd::Scalar}) {
    winshim::testing::LimitRasterSimd(level);
    const auto fused = draw(false);
    const auto general = draw(true);
    for (size_t i = 0; i < fused.size(); ++i)
      ASSERT_EQ(fused[i], general[i]) << "pixel " << i % kW << "," << i / kW << " at level " << int(level);
  }
  // Specular and the texture are reset here; SetRenderState is called directly for specular.
  device_->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, FALSE);
  device_->SetTexture(0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    States, FusedRuns,
    ::testing::Values(RunCase{"AddLinearClamp", D3DTFG_LINEAR, D3DTADDRESS_CLAMP, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                      RunCase{"AddPointWrap", D3DTFG_POINT, D3DTADDRESS_WRAP, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                      RunCase{"BlendLinearWrap", D3DTFG_LINEAR, D3DTADDRESS_WRAP, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                      RunCase{"BlendLinearClamp", D3DTFG_LINEAR, D3DTADDRESS_CLAMP, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                      RunCase{"OpaqueLinearClamp", D3DTFG_LINEAR, D3DTADDRESS_CLAMP, false, D3DBLEND_ONE, D3DBLEND_ZERO},
                      RunCase{"BlendPointMirror", D3DTFG_POINT, D3DTADDRESS_MIRROR, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                      RunCase{"OpaqueLinearMirror", D3DTFG_LINEAR, D3DTADDRESS_MIRROR, false, D3DBLEND_ONE, D3DBLEND_ZERO},
                      RunCase{"OpaquePointClamp", D3DTFG_POINT, D3DTADDRESS_CLAMP, false, D3DBLEND_ONE, D3DBLEND_ZERO},
                      RunCase{"AddPointClamp", D3DTFG_POINT, D3DTADDRESS_CLAMP, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                      // Texels without alpha read as opaque in every kernel.
                      RunCase{"BlendLinearClampX8", D3DTFG_LINEAR, D3DTADDRESS_CLAMP, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, Fmt::X8R8G8B8}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

// ---- Long lists drawn in bands of rows on several threads ----

struct BandCase {
  const char* name;
  bool indexed;    // the quads through an index list, as particles are drawn
  bool depth;      // z test and write against an attached z-buffer
  bool projected;  // untransformed vertices, some triangles cut at the near plane
  DWORD src, dst;
};

class Bands : public DisplayTest, public ::testing::WithParamInterface<BandCase> {
 protected:
  // The thread setting is set back to 0 before the base TearDown, undoing the counts that
  // MatchOneThread sets.
  void TearDown() override {
    winshim::testing::SetRasterThreads(0);
    DisplayTest::TearDown();
  }

  // Every byte of the surface's rows.
  static std::vector<uint8_t> Bytes(IDirectDrawSurface7* s) {
    // Only width x bytes-per-pixel bytes are copied from each row, so pitch padding is never
    // compared. For the z-buffer, the bit count is read from the union field that holds its 16-bit
    // depth, giving 2 bytes per pixel.
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    const size_t row = size_t(d.dwWidth) * (d.ddpfPixelFormat.dwRGBBitCount / 8);
    std::vector<uint8_t> out;
    for (DWORD y = 0; y < d.dwHeight; ++y) {
      const uint8_t* p = static_cast<const uint8_t*>(d.lpSurface) + size_t(y) * size_t(d.lPitch);
      out.insert(out.end(), p, p + row);
    }
    s->Unlock(nullptr);
    return out;
  }
};

// Particle quads crowded on a few rows (each straddling band edges), slanted triangles, ones
// taller than the target, some degenerate, and in the projected case triangles through the near
// plane: every pixel and depth value is the one a single thread draws, whatever the band count.
TEST_P(Bands, MatchOneThread) {
  const BandCase c = GetParam();
  constexpr int kW = 160, kH = 120;
  IDirectDrawSurface7* t = MakeDevice(kW, kH, Fmt::X8R8G8B8, c.depth);
  IDirectDrawSurface7* tex = Make(8, 8, Fmt::A8R8G8B8, DDSCAPS_TEXTURE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) Put(tex, x, y, DWORD(x * 36 + y * 3) << 24 | DWORD(x * 30) << 16 | DWORD(y * 31) << 8 | 0x40);
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFG_LINEAR);
  Blend(true, c.src, c.dst);
  if (c.projected) {
    D3DXMATRIX p;
    // Field of view 1.2 and the target's aspect ratio; this matches half = 10 tan(0.6) below.
    D3DXMatrixPerspectiveFovLH(&p, 1.2f, float(kW) / kH, 1.0f, 100.0f);
    device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &p);
  }

  Sequence next{2024u};
  // unit returns a value from 0 to 1.
  auto unit = [&] { return float(next()) / 65535.0f; };
  std::vector<TLVertex> v;
  std::vector<WORD> index;
  // 100 of the 700 shapes are slanted triangles (i % 7 == 3), and 10 of those are 192 pixels tall.
  // The other 600 are quads, giving 600 x 4 + 100 x 3 = 2700 vertices, well inside the range of
  // WORD indices.
  for (int i = 0; i < 700; ++i) {
    const DWORD colour = DWORD(next() << 16 | next()) | 0x20000000u;
    // Depth varies from 0.1 to 0.9 per shape, so the z test both passes and fails where shapes
    // overlap.
    const float z = 0.1f + 0.8f * unit();
    if (i % 7 == 3) {
      // A slanted triangle, every tenth of them as tall as the target.
      const float tall = i % 70 == 3 ? 1.6f * kH : 30.0f;
      const float x = unit() * kW, y = 40 + unit() * 40;
      for (int k = 0; k < 3; ++k)
        v.push_back({x + (unit() - 0.5f) * 40, y + (unit() - 0.5f) * tall, z + 0.05f * k, 1, colour, 0, unit(), unit()});
      for (int k = 0; k < 3; ++k) index.push_back(WORD(v.size() - 3 + k));
      continue;
    }
    // An upright quad a few pixels across on rows 50..70, some without height.
    const float l = unit() * kW - 4, tp = 50 + unit() * 20, w = 1 + unit() * 8, h = i % 50 == 0 ? 0.0f : 1 + unit() * 8;
    const TLVertex q[4] = {{l, tp, z, 1, colour, 0, 0, 0},
                           {l + w, tp, z, 1, colour, 0, 1, 0},
                           {l, tp + h, z, 1, colour, 0, 0, 1},
                           {l + w, tp + h, z, 1, colour, 0, 1, 1}};
    const WORD first = WORD(v.size());
    v.insert(v.end(), q, q + 4);
    for (int k : {0, 1, 2, 1, 3, 2}) index.push_back(WORD(first + k));
  }
  // The projected case: the same shapes placed in front of the eye (screen pixels at depth 10),
  // every ninth triangle with a corner behind it.
  struct V {
    float x, y, z;
    DWORD diffuse, specular;
    float u, v;
  };
  std::vector<V> world;
  if (c.projected) {
    const float half = 10.0f * std::tan(0.6f);  // half the height seen at depth 10
    // Screen x maps from -1 to 1 times half x aspect, and y is flipped, both at depth 10, so
    // pixels land roughly where the pre-transformed case puts them.
    for (const TLVertex& p : v)
      world.push_back({(p.x / kW * 2 - 1) * half * kW / kH, (1 - p.y / kH * 2) * half, 10.0f, p.diffuse, 0, p.u, p.v});
    // Every 27th index is the first vertex of every ninth triangle. Moving it to z -3 puts it
    // behind the near plane at 1. An indexed vertex is shared, so every triangle using it is cut
    // as well.
    for (size_t k = 0; k + 2 < index.size(); k += 27) world[index[k]].z = -3.0f;
  }
  const DWORD fvf = c.projected ? DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1) : kTLFvf;
  const void* data = c.projected ? static_cast<const void*>(world.data()) : v.data();
  // flat copies each index's vertex whole, so the non-indexed draw sees exactly the triangles of
  // the indexed one.
  std::vector<uint8_t> flat;  // the non-indexed list: each index's vertex in turn
  const size_t stride = c.projected ? sizeof(V) : sizeof(TLVertex);
  for (WORD k : index) flat.insert(flat.end(), static_cast<const uint8_t*>(data) + k * stride,
                                   static_cast<const uint8_t*>(data) + (k + 1) * stride);

  IDirectDrawSurface7* z = nullptr;
  if (c.depth) {
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    // GetAttachedSurface adds a reference. Releasing it at once leaves the target as the only
    // holder, and z stays usable until TearDown.
    ASSERT_EQ(t->GetAttachedSurface(&caps, &z), DD_OK);
    z->Release();  // the target keeps it
  }
  // Each draw sets the thread count, refills colour, resets depth to 1.0 and draws. It returns the
  // target's bytes followed by the depth bytes, so one comparison covers both.
  auto draw = [&](int threads) {
    winshim::testing::SetRasterThreads(threads);
    Fill(t, 0x00203040);
    if (c.depth) {
      EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    }
    Begin();
    const HRESULT drawn =
        c.indexed ? device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, fvf, const_cast<void*>(data), DWORD(v.size()),
                                                  index.data(), DWORD(index.size()), 0)
                  : device_->DrawPrimitive(D3DPT_TRIANGLELIST, fvf, flat.data(), DWORD(index.size()), 0);
    EXPECT_EQ(drawn, D3D_OK);
    End();
    std::vector<uint8_t> out = Bytes(t);
    if (z) {
      const std::vector<uint8_t> zs = Bytes(z);
      out.insert(out.end(), zs.begin(), zs.end());
    }
    return out;
  };
  const std::vector<uint8_t> one = draw(1);
  int lit = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) lit += Raw(t, x, y) != 0x00203040u;
  // More than a quarter of the 19200 pixels must be lit, so the bands have work on many rows.
  EXPECT_GT(lit, kW * kH / 4);
  for (int threads : {2, 3, 4}) {
    const std::vector<uint8_t> banded = draw(threads);
    ASSERT_EQ(banded.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
      // X8R8G8B8 has 4 bytes per pixel, so i / 4 is the pixel index. Bytes past kW x kH x 4 belong
      // to the depth buffer.
      const size_t pixel = i / 4;
      if (pixel < size_t(kW) * kH)
        ASSERT_EQ(banded[i], one[i]) << threads << " threads, pixel " << pixel % kW << "," << pixel / kW;
      else
        ASSERT_EQ(banded[i], one[i]) << threads << " threads, depth byte " << i - size_t(kW) * kH * 4;
    }
  }
}

// Each case name is unique, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Lists, Bands,
    ::testing::Values(BandCase{"IndexedAdditive", true, false, false, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                      BandCase{"ListAlpha", false, false, false, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                      BandCase{"IndexedDepth", true, true, false, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                      BandCase{"ProjectedDepth", true, true, true, D3DBLEND_ONE, D3DBLEND_ONE},
                      BandCase{"ProjectedList", false, false, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE}),
    [](const ::testing::TestParamInfo<BandCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace display_test
