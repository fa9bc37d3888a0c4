/*
 * Implements the IDirect3D7 and IDirect3DDevice7 interfaces over a software rasteriser. Direct3D
 * reports a single device description and creates Device objects bound to a render-target Surface.
 * Device stores render states, texture stage states, transforms, the viewport, the material and
 * the lights. Each Draw snapshots that state into a RasterState, decodes, transforms and lights
 * every vertex into scratch_, then clips, culls and hands the primitives to DrawPoint, DrawLine,
 * DrawTriangle, DrawQuad, DrawTrianglePair or DrawFlatLines. Long triangle lists are split into
 * row bands drawn on several threads through ForEachBand. Methods that change the target, textures
 * or scene, and the drawing methods, hold GetShared().mutex, and Draw fails unless BeginScene came
 * first.
 */
#include "common/com.h"
#include "display/Direct3D.h"
#include "display/bands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace winshim::display {

namespace {

// Zeroes all sixteen entries, then sets the diagonal; the device starts with world, view and
// projection set to this.
D3DMATRIX Identity() {
  D3DMATRIX m;
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Treats the sixteen floats from _11 on as a row-major 4x4 array and returns a*b. With the
// row-vector convention used by Transform, a*b applies a first and b second, so Multiply(world,
// view) maps model space to view space.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  const float* pa = &a._11;
  const float* pb = &b._11;
  D3DMATRIX r;
  float* pr = &r._11;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      // Entry (i,j) is row i of a dotted with column j of b.
      for (int k = 0; k < 4; ++k) s += pa[i * 4 + k] * pb[k * 4 + j];
      pr[i * 4 + j] = s;
    }
  return r;
}

// Homogeneous result of Transform; w is kept for the perspective divide.
struct Vec4 {
  float x, y, z, w;
};

// Inline: a returned vector stored and reloaded by halves stalls the vertex loop.
[[gnu::always_inline]] inline Vec4 Transform(const D3DMATRIX& m, float x, float y, float z, float w) {
  // Row vector times matrix, (x y z w)·m, so the fourth row holds the translation; callers pass w
  // = 0 for normals and directions so that translation drops out.
  return Vec4{x * m._11 + y * m._21 + z * m._31 + w * m._41, x * m._12 + y * m._22 + z * m._32 + w * m._42,
              x * m._13 + y * m._23 + z * m._33 + w * m._43, x * m._14 + y * m._24 + z * m._34 + w * m._44};
}

// Layout of a flexible vertex format.
struct FvfLayout {
  // False when the position type is unsupported or more than eight texture sets are declared; Draw
  // then rejects the call.
  bool valid = false;
  // Set for XYZRHW: positions are already in screen space with rhw, so Draw skips transform,
  // lighting and clipping.
  bool transformed = false;
  // Bytes from one vertex to the next.
  int stride = 0;
  // Byte offsets inside a vertex, or -1 when the component is absent.
  int normal = -1, diffuse = -1, specular = -1, tex = -1;
  int texCount = 0;
};

// Walks the FVF bits in the order the data sits in a vertex, adding each component's size.
// Example: XYZ|NORMAL|DIFFUSE|TEX1 gives the normal at 12, diffuse at 24, tex at 28 and a stride
// of 36.
FvfLayout Layout(DWORD fvf) {
  FvfLayout l;
  int off = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: off = 12; break;
    case D3DFVF_XYZRHW: off = 16; l.transformed = true; break;
    // Any other position type yields a layout with valid still false.
    default: return l;
  }
  if (fvf & D3DFVF_NORMAL) { l.normal = off; off += 12; }
  // This bit takes four bytes of the vertex, but no attribute is read from them.
  if (fvf & D3DFVF_RESERVED1) off += 4;
  if (fvf & D3DFVF_DIFFUSE) { l.diffuse = off; off += 4; }
  if (fvf & D3DFVF_SPECULAR) { l.specular = off; off += 4; }
  // The number of texture coordinate sets, taken from its bit field.
  l.texCount = int((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (l.texCount > 8) return l;
  if (l.texCount) l.tex = off;
  // Each set counts as two floats (u, v); the per-set coordinate size bits are not consulted.
  off += 8 * l.texCount;
  l.stride = off;
  l.valid = true;
  return l;
}

// Copies four bytes, so vertex data need not be float-aligned inside the caller's buffer.
float Read(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
DWORD ReadDword(const uint8_t* p) {
  DWORD d;
  std::memcpy(&d, p, 4);
  return d;
}

// Unpacks an ARGB DWORD into floats on a 0..255 scale, e.g. 0x80FF0000 gives a=128, r=255, g=0,
// b=0.
void SetColor(RVertex& v, DWORD c) {
  v.a = float(c >> 24);
  v.r = float((c >> 16) & 255);
  v.g = float((c >> 8) & 255);
  v.b = float(c & 255);
}

// Interpolates the clip-space position and every attribute linearly; t = 0 gives a and t = 1 gives
// b. The clipper calls it before the divide by w.
TVertex Lerp(const TVertex& a, const TVertex& b, float t) {
  TVertex r;
  auto L = [t](float x, float y) { return x + (y - x) * t; };
  r.x = L(a.x, b.x); r.y = L(a.y, b.y); r.z = L(a.z, b.z); r.w = L(a.w, b.w);
  r.attr.r = L(a.attr.r, b.attr.r); r.attr.g = L(a.attr.g, b.attr.g);
  r.attr.b = L(a.attr.b, b.attr.b); r.attr.a = L(a.attr.a, b.attr.a);
  r.attr.sr = L(a.attr.sr, b.attr.sr); r.attr.sg = L(a.attr.sg, b.attr.sg); r.attr.sb = L(a.attr.sb, b.attr.sb);
  // Only the first two texture sets are carried through clipping.
  for (int i = 0; i < 2; ++i) {
    r.attr.u[i] = L(a.attr.u[i], b.attr.u[i]);
    r.attr.v[i] = L(a.attr.v[i], b.attr.v[i]);
  }
  return r;
}

// Clips a polygon against plane value d(v) >= 0.
template <typename F>
void ClipPlane(std::vector<TVertex>& poly, F dist) {
  // An already empty polygon stays empty.
  if (poly.empty()) return;
  std::vector<TVertex> out;
  // Room for the vertex that one plane can add to a convex polygon.
  out.reserve(poly.size() + 2);
  for (size_t i = 0; i < poly.size(); ++i) {
    const TVertex& a = poly[i];
    // The last edge wraps back to the first vertex, closing the polygon.
    const TVertex& b = poly[(i + 1) % poly.size()];
    const float da = dist(a), db = dist(b);
    // Vertices on the kept side are copied through.
    if (da >= 0) out.push_back(a);
    // An edge that crosses the plane adds its crossing point. Because the signs differ, da - db is
    // never zero; e.g. da = 2, db = -2 gives t = 0.5, the midpoint.
    if ((da >= 0) != (db >= 0)) out.push_back(Lerp(a, b, da / (da - db)));
  }
  // The clipped result replaces the input.
  poly.swap(out);
}

// Smallest w kept by the clipper, so 1/w in toScreen stays finite.
constexpr float kMinW = 1e-6f;

// Lists shorter than this are drawn on the caller: waking the workers would cost more.
constexpr DWORD kBandMinTriangles = 512;

// Whether a stage samples the memory drawn into: then bands would read each other's rows.
bool ReadsTarget(const RasterState& rs) {
  const RasterTarget& t = rs.target;
  const uint8_t* lo = t.pixels;
  const uint8_t* hi = t.pixels + size_t(t.pitch) * size_t(t.height);
  auto overlaps = [&](const uint32_t* texels, int pitch, int height) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(texels);
    // Sampler pitches are in texels, hence the factor 4; a null texel pointer never overlaps.
    return texels && p < hi && lo < p + size_t(pitch) * 4 * size_t(height);
  };
  for (int s = 0; s < rs.stageCount; ++s) {
    const Sampler& sm = rs.stages[s].sampler;
    if (overlaps(sm.texels, sm.pitch, sm.height)) return true;
    // levels[] holds the mip levels below the top one, levelCount - 1 of them.
    for (int l = 0; l + 1 < sm.levelCount; ++l)
      if (overlaps(sm.levels[l].texels, sm.levels[l].pitch, sm.levels[l].height)) return true;
  }
  return false;
}

// The row bounds of the bands (first top, last top + rows): cut after the row where the running
// count of vertices per row passes each equal share. Fewer than three bounds: one band.
std::vector<int> BandBounds(int top, const std::vector<int>& rowCount) {
  // Example with two bands: rowCount {4,0,4,4} totals 12. The running count first reaches half (8
  // ≥ 6) after row 2, so the bounds are {top, top+3, top+4}.
  const int rows = int(rowCount.size());
  const int bands = std::min(BandThreads(), rows);
  long long total = 0;
  for (int c : rowCount) total += c;
  std::vector<int> bounds{top};
  // A single bound means a single band: too few threads or rows, or no vertex counted at all.
  if (bands < 2 || total == 0) return bounds;
  long long seen = 0;
  int band = 1;
  // The last row is never a cut, because the final bound is appended after the loop.
  for (int r = 0; r + 1 < rows && band < bands; ++r) {
    seen += rowCount[size_t(r)];
    // Cross-multiplied, so no division is needed: cut once seen/total reaches band/bands.
    if (seen * bands < total * band) continue;
    // After a cut, every share this row also passed is skipped, so no band comes out empty.
    bounds.push_back(top + r + 1);
    while (band < bands && seen * bands >= total * band) ++band;
  }
  bounds.push_back(top + rows);
  return bounds;
}

// Pre-transformed line lists without depth or textures are mostly the text rasteriser's spans:
// horizontal lines of one colour go to the rasteriser as a batch, in order with the others, which
// take the general line rule with the vertex read as Draw reads it.
void DrawTransformedLineList(const RasterState& rs, const FvfLayout& lay, const uint8_t* base, DWORD count,
                             std::vector<FlatLine>& flat, FlatLinePlans& plans) {
  // Decodes vertex i exactly as Draw's process and toScreen do for transformed vertices. It
  // returns false when a position or texture value is not finite, which is where Draw would skip
  // the line.
  auto read = [&](DWORD i, RVertex& v) {
    const uint8_t* p = base + size_t(i) * lay.stride;
    v.x = Read(p);
    v.y = Read(p + 4);
    v.z = Read(p + 8);
    v.rhw = Read(p + 12);
    const DWORD diffuse = lay.diffuse >= 0 ? ReadDword(p + lay.diffuse) : 0xFFFFFFFFu;
    const DWORD specular = lay.specular >= 0 ? ReadDword(p + lay.specular) : 0;
    SetColor(v, diffuse);
    v.sr = float((specular >> 16) & 255);
    v.sg = float((specular >> 8) & 255);
    v.sb = float(specular & 255);
    for (int t = 0; t < 2; ++t) {
      v.u[t] = t < lay.texCount ? Read(p + lay.tex + 8 * t) : 0.0f;
      v.v[t] = t < lay.texCount ? Read(p + lay.tex + 8 * t + 4) : 0.0f;
    }
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.rhw) &&
           std::isfinite(v.u[0]) && std::isfinite(v.v[0]) && std::isfinite(v.u[1]) && std::isfinite(v.v[1]);
  };
  // Every value the general path checks is finite: no exponent field is all ones.
  const int stride = lay.stride, diffuse = lay.diffuse, specular = lay.specular, tex = lay.tex;
  // At most two texture sets, two floats each.
  const int texWords = std::min(2 * lay.texCount, 4);
  // A float is infinite or NaN exactly when its exponent bits are all ones. That is the largest
  // value the mask can give, so the maximum over x, y, z, rhw and the texture words equals it only
  // if one of them is not finite.
  auto finite = [&](const uint8_t* p) {
    uint32_t exponent = 0;
    for (int k = 0; k < 4; ++k) exponent = std::max(exponent, ReadDword(p + 4 * k) & 0x7F800000u);
    for (int k = 0; k < texWords; ++k) exponent = std::max(exponent, ReadDword(p + tex + 4 * k) & 0x7F800000u);
    return exponent != 0x7F800000u;
  };
  // The buffer persists across calls and grows to hold every line of the list.
  if (flat.size() < count / 2) flat.resize(count / 2);
  FlatLine* const lines = flat.data();
  size_t n = 0;  // lines waiting
  // Vertices are taken in pairs; an odd last vertex is ignored.
  for (DWORD i = 0; i + 1 < count; i += 2) {
    const uint8_t* p = base + size_t(i) * size_t(stride);
    const uint8_t* q = p + stride;
    const float y = Read(p + 4);
    // A missing diffuse reads as opaque white, and a missing specular as zero.
    const DWORD c0 = diffuse >= 0 ? ReadDword(p + diffuse) : 0xFFFFFFFFu;
    const DWORD c1 = diffuse >= 0 ? ReadDword(q + diffuse) : 0xFFFFFFFFu;
    // Specular alpha takes no part in drawing.
    const DWORD s0 = specular >= 0 ? ReadDword(p + specular) & 0xFFFFFFu : 0;
    const DWORD s1 = specular >= 0 ? ReadDword(q + specular) & 0xFFFFFFu : 0;
    // Same y at both ends, and the same diffuse and specular RGB: a one-colour horizontal span
    // that can join the batch.
    if (y == Read(q + 4) && c0 == c1 && s0 == s1) {
      // A batchable line with a non-finite value is dropped, as read() would drop it.
      if (finite(p) && finite(q)) lines[n++] = FlatLine{Read(p), Read(q), y, c0, s0};
      continue;
    }
    RVertex a, b;
    // A line rejected here leaves the batch waiting.
    if (!read(i, a) || !read(i + 1, b)) continue;
    // The waiting spans are drawn before this line, so pixels land in list order.
    DrawFlatLines(rs, lines, n, plans);
    n = 0;
    DrawLine(rs, a, b);
  }
  // Flushes the spans left at the end of the list.
  DrawFlatLines(rs, lines, n, plans);
}

}  // namespace

// ---- IDirect3D7 ----
Direct3D::Direct3D(DirectDraw* owner) : owner_(owner) { owner_->AddRef(); }
// Drops the reference on the owner that the constructor took.
Direct3D::~Direct3D() { owner_->Release(); }

// Answers only IID_IDirect3D7, through the shared helper.
HRESULT Direct3D::QueryInterface(REFIID riid, void** object) {
  return winshim::QueryOneInterface(static_cast<IDirect3D7*>(this), IID_IDirect3D7, riid, object);
}

// Deletes the object when the count reaches zero and returns the new count.
ULONG Direct3D::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// A single fixed description, shared by EnumDevices and GetCaps.
D3DDEVICEDESC7 DeviceDescription() {
  D3DDEVICEDESC7 d;
  std::memset(&d, 0, sizeof d);
  d.dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT |
                D3DDEVCAPS_HWRASTERIZATION;
  // The same primitive caps serve both lines and triangles.
  D3DPRIMCAPS p;
  std::memset(&p, 0, sizeof p);
  p.dwSize = sizeof p;
  p.dwZCmpCaps = D3DPCMPCAPS_ALL;
  p.dwAlphaCmpCaps = D3DPCMPCAPS_ALL;
  const DWORD blends = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_INVSRCCOLOR |
                       D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_DESTALPHA |
                       D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR | D3DPBLENDCAPS_INVDESTCOLOR;
  p.dwSrcBlendCaps = blends;
  p.dwDestBlendCaps = blends;
  p.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                  D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  p.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA;
  p.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR | D3DPTFILTERCAPS_MIPNEAREST |
                          D3DPTFILTERCAPS_MIPLINEAR | D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_MINFPOINT |
                          D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR;
  p.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
  d.dpcLineCaps = p;
  d.dpcTriCaps = p;
  d.dwDeviceRenderBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
  d.dwDeviceZBufferBitDepth = DDBD_16 | DDBD_32;
  d.dwMinTextureWidth = d.dwMinTextureHeight = 1;
  // Texture size limits reported to the application.
  d.dwMaxTextureWidth = d.dwMaxTextureHeight = 4096;
  d.dwMaxTextureRepeat = 8192;
  d.dwMaxTextureAspectRatio = 4096;
  d.dwMaxAnisotropy = 1;
  // Guard band of ±16384 pixels in both directions.
  d.dvGuardBandLeft = d.dvGuardBandTop = -16384.0f;
  d.dvGuardBandRight = d.dvGuardBandBottom = 16384.0f;
  d.dwFVFCaps = 8;
  d.dwTextureOpCaps = 0x0001FFFF;
  d.wMaxTextureBlendStages = 2;
  d.wMaxSimultaneousTextures = 2;
  // The light count comes from the device's own array size, so SetLight and LightEnable accept the
  // same range.
  d.dwMaxActiveLights = Device::kLights;
  d.dvMaxVertexW = 1e10f;
  // Reported under the T&L HAL device GUID, which CreateDevice accepts.
  d.deviceGUID = IID_IDirect3DTnLHalDevice;
  return d;
}

// Reports one device and ignores the callback's return value.
HRESULT Direct3D::EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, void* context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  D3DDEVICEDESC7 d = DeviceDescription();
  // Writable arrays, because the callback takes non-const strings.
  char description[] = "Software rasterizer presented as a hardware T&L device";
  char name[] = "Direct3D T&L HAL";
  callback(description, name, &d, context);
  return D3D_OK;
}

// Offers D16 and D32 depth formats in that order, stopping early when the callback cancels.
HRESULT Direct3D::EnumZBufferFormats(REFCLSID, LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  for (Format f : {Format::D16, Format::D32}) {
    DDPIXELFORMAT pf = PixelFormatOf(f);
    if (callback(&pf, context) == HRESULT(DDENUMRET_CANCEL)) break;
  }
  return D3D_OK;
}

// The out-pointer is cleared first, so every failure leaves it null. A nonzero HRESULT from
// TakeFault on the shared faults is returned before any argument is checked.
HRESULT Direct3D::CreateDevice(REFCLSID deviceGuid, IDirectDrawSurface7* target, IDirect3DDevice7** device) {
  if (!device) return DDERR_INVALIDPARAMS;
  *device = nullptr;
  std::lock_guard lock(GetShared().mutex);
  Faults& f = GetShared().faults;
  if (HRESULT hr = TakeFault(f.createDevice, f.createDeviceCount)) return hr;
  if (!target) return DDERR_INVALIDPARAMS;
  // Only the T&L HAL and HAL device GUIDs are accepted.
  if (!(IsEqualGUID(deviceGuid, IID_IDirect3DTnLHalDevice)) && !(IsEqualGUID(deviceGuid, IID_IDirect3DHALDevice))) return DDERR_INVALIDPARAMS;
  Surface* s = Surface::From(target);
  // The target must carry 3D device caps, must not be a depth format and must not be lost.
  if (!(s->caps() & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
  if (IsDepth(s->format())) return DDERR_INVALIDPIXELFORMAT;
  if (s->lost()) return DDERR_SURFACELOST;
  *device = new Device(this, s);
  return D3D_OK;
}

// ---- IDirect3DDevice7 ----
Device::Device(Direct3D* d3d, Surface* target) : d3d_(d3d), target_(target) {
  // Holds references on the Direct3D object and the target; the destructor releases both.
  d3d_->AddRef();
  target_->AddRef();
  // Every render state starts at zero, and only the ones below get other defaults.
  std::fill(std::begin(rs_), std::end(rs_), 0u);
  rs_[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = TRUE;
  // Depth testing starts on only when the target already has a z-buffer attached at creation.
  rs_[D3DRENDERSTATE_ZENABLE] = target->AttachedWithCaps(DDSCAPS_ZBUFFER) ? D3DZB_TRUE : D3DZB_FALSE;
  rs_[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
  rs_[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
  rs_[D3DRENDERSTATE_ZWRITEENABLE] = TRUE;
  rs_[D3DRENDERSTATE_LASTPIXEL] = TRUE;
  rs_[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
  rs_[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
  rs_[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
  rs_[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
  rs_[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs_[D3DRENDERSTATE_STENCILFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRENDERSTATE_STENCILMASK] = 0xFFFFFFFFu;
  rs_[D3DRENDERSTATE_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs_[D3DRENDERSTATE_CLIPPING] = TRUE;
  rs_[D3DRENDERSTATE_LIGHTING] = TRUE;
  rs_[D3DRENDERSTATE_COLORVERTEX] = TRUE;
  rs_[D3DRENDERSTATE_LOCALVIEWER] = TRUE;
  rs_[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs_[D3DRENDERSTATE_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs_[D3DRENDERSTATE_AMBIENTMATERIALSOURCE] = D3DMCS_COLOR2;
  rs_[D3DRENDERSTATE_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  // Stage 0 modulates its texture by the current colour and takes alpha from the texture; the
  // other stages start disabled. Each stage reads the coordinate set with its own index.
  for (int s = 0; s < kStages; ++s) {
    std::fill(std::begin(tss_[s]), std::end(tss_[s]), 0u);
    tss_[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    tss_[s][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    tss_[s][D3DTSS_COLORARG2] = D3DTA_CURRENT;
    tss_[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    tss_[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss_[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    tss_[s][D3DTSS_TEXCOORDINDEX] = DWORD(s);
    // ADDRESS is mirrored into U and V, as SetTextureStageState does.
    tss_[s][D3DTSS_ADDRESS] = tss_[s][D3DTSS_ADDRESSU] = tss_[s][D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
    tss_[s][D3DTSS_MAGFILTER] = D3DTFG_POINT;
    tss_[s][D3DTSS_MINFILTER] = D3DTFN_POINT;
    tss_[s][D3DTSS_MIPFILTER] = D3DTFP_NONE;
    tss_[s][D3DTSS_MAXANISOTROPY] = 1;
  }
  world_ = view_ = projection_ = Identity();
  // The viewport covers the whole target with depth range 0..1.
  viewport_ = D3DVIEWPORT7{0, 0, DWORD(target->width()), DWORD(target->height()), 0.0f, 1.0f};
  std::memset(&material_, 0, sizeof material_);
  std::memset(lights_, 0, sizeof lights_);
}

// Releases the textures still bound, then the target and the Direct3D object, balancing the
// AddRefs taken in SetTexture and the constructor.
Device::~Device() {
  for (Surface* t : textures_)
    if (t) t->Release();
  target_->Release();
  d3d_->Release();
}

HRESULT Device::QueryInterface(REFIID riid, void** object) {
  return winshim::QueryOneInterface(static_cast<IDirect3DDevice7*>(this), IID_IDirect3DDevice7, riid, object);
}

// The count drops, and the delete happens, under the same mutex that Draw, Clear and the
// state-changing methods hold.
ULONG Device::Release() {
  std::lock_guard lock(GetShared().mutex);
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT Device::GetCaps(LPD3DDEVICEDESC7 desc) {
  if (!desc) return DDERR_INVALIDPARAMS;
  *desc = DeviceDescription();
  return D3D_OK;
}

HRESULT Device::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // Only these six colour formats are offered for textures.
  for (Format f : {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::X1R5G5B5, Format::A1R5G5B5,
                   Format::A4R4G4B4}) {
    DDPIXELFORMAT pf = PixelFormatOf(f);
    if (callback(&pf, context) == HRESULT(DDENUMRET_CANCEL)) break;
  }
  return D3D_OK;
}

// Nested scenes and a lost target are rejected.
HRESULT Device::BeginScene() {
  std::lock_guard lock(GetShared().mutex);
  if (inScene_) return D3DERR_SCENE_IN_SCENE;
  if (target_->lost()) return DDERR_SURFACELOST;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  std::lock_guard lock(GetShared().mutex);
  // The flag is cleared before the fault check, so an injected failure still ends the scene.
  if (!inScene_) return D3DERR_SCENE_NOT_IN_SCENE;
  inScene_ = false;
  Faults& f = GetShared().faults;
  if (HRESULT hr = TakeFault(f.endScene, f.endSceneCount)) return hr;
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D7** direct3D) {
  if (!direct3D) return DDERR_INVALIDPARAMS;
  // The caller receives its own reference.
  d3d_->AddRef();
  *direct3D = d3d_;
  return D3D_OK;
}

// The flags argument is ignored.
HRESULT Device::SetRenderTarget(IDirectDrawSurface7* target, DWORD) {
  if (!target) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  Faults& f = GetShared().faults;
  // An injected fault is returned before the surface is checked.
  if (HRESULT hr = TakeFault(f.setRenderTarget, f.setRenderTargetCount)) return hr;
  Surface* s = Surface::From(target);
  if (IsDepth(s->format())) return DDERR_INVALIDPIXELFORMAT;
  if (!(s->caps() & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
  if (s->lost()) return DDERR_SURFACELOST;
  // AddRef comes before Release, so setting the current target again cannot free it.
  s->AddRef();
  target_->Release();
  target_ = s;
  // The viewport resets to cover the whole new target.
  viewport_ = D3DVIEWPORT7{0, 0, DWORD(s->width()), DWORD(s->height()), 0.0f, 1.0f};
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(IDirectDrawSurface7** target) {
  if (!target) return DDERR_INVALIDPARAMS;
  target_->AddRef();
  *target = target_;
  return D3D_OK;
}

// Clears the viewport, or each given rectangle intersected with it. An intersection with left ≥
// right or top ≥ bottom clears nothing.
HRESULT Device::Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD) {
  std::lock_guard lock(GetShared().mutex);
  if (target_->lost()) return DDERR_SURFACELOST;
  Surface* zb = target_->AttachedWithCaps(DDSCAPS_ZBUFFER);
  // A depth clear fails when no z-buffer is attached.
  if ((flags & D3DCLEAR_ZBUFFER) && !zb) return DDERR_INVALIDPARAMS;
  const RECT vp{LONG(viewport_.dwX), LONG(viewport_.dwY), LONG(viewport_.dwX + viewport_.dwWidth),
                LONG(viewport_.dwY + viewport_.dwHeight)};
  std::vector<RECT> areas;
  // No rectangles, or a null array, means the whole viewport.
  if (count == 0 || !rects) {
    areas.push_back(vp);
  } else {
    for (DWORD i = 0; i < count; ++i)
      areas.push_back(RECT{std::max(vp.left, rects[i].x1), std::max(vp.top, rects[i].y1),
                           std::min(vp.right, rects[i].x2), std::min(vp.bottom, rects[i].y2)});
  }
  const Format tf = target_->format();
  // The colour is packed once into the target's pixel format.
  const uint32_t raw = PackRaw(tf, color);
  const int bpp = BytesPerPixel(tf);
  const float zc = std::clamp(z, 0.0f, 1.0f);
  // D16 scales to 0..65535 with rounding, e.g. z = 0.5 gives 32768. Otherwise the full 32-bit
  // range is used, computed in double so that 1.0 becomes exactly 4294967295.
  const uint32_t zRaw = zb && zb->format() == Format::D16 ? uint32_t(zc * 65535.0f + 0.5f) : uint32_t(double(zc) * 4294967295.0);
  for (const RECT& r : areas) {
    // Rectangles are clamped to the target's own size.
    const LONG right = std::min<LONG>(r.right, target_->width()), bottom = std::min<LONG>(r.bottom, target_->height());
    for (LONG y = std::max<LONG>(0, r.top); y < bottom; ++y) {
      if (flags & D3DCLEAR_TARGET) {
        uint8_t* p = target_->row(y);
        const LONG left = std::max<LONG>(0, r.left);
        // 32-bit targets (as the rasteriser writes them): a plain fill, every frame starts with one.
        if (bpp == 4 && left < right)
          std::fill_n(reinterpret_cast<uint32_t*>(p) + left, right - left, raw);
        else
          for (LONG x = left; x < right; ++x) StoreRaw(bpp, p + x * bpp, raw);
      }
      // The z-buffer may be smaller than the target, so its rows and columns are clamped to its
      // own size.
      if ((flags & D3DCLEAR_ZBUFFER) && zb && y < zb->height()) {
        // Every frame starts with one: a fill of the depth value.
        uint8_t* p = zb->row(y);
        const LONG left = std::max<LONG>(0, r.left), end = std::min<LONG>(right, zb->width());
        if (left < end) {
          if (zb->format() == Format::D16)
            std::fill_n(reinterpret_cast<uint16_t*>(p) + left, end - left, uint16_t(zRaw));
          else
            std::fill_n(reinterpret_cast<uint32_t*>(p) + left, end - left, zRaw);
        }
      }
    }
  }
  // Touch runs only when colour pixels were written.
  if (flags & D3DCLEAR_TARGET) target_->Touch();
  return D3D_OK;
}

// Only world, view and projection are stored; any other type fails.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) {
  if (!matrix) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DTRANSFORMSTATE_WORLD: world_ = *matrix; return D3D_OK;
    case D3DTRANSFORMSTATE_VIEW: view_ = *matrix; return D3D_OK;
    case D3DTRANSFORMSTATE_PROJECTION: projection_ = *matrix; return D3D_OK;
  }
  return DDERR_INVALIDPARAMS;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) {
  if (!matrix) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DTRANSFORMSTATE_WORLD: *matrix = world_; return D3D_OK;
    case D3DTRANSFORMSTATE_VIEW: *matrix = view_; return D3D_OK;
    case D3DTRANSFORMSTATE_PROJECTION: *matrix = projection_; return D3D_OK;
  }
  return DDERR_INVALIDPARAMS;
}

// Sums are taken in 64 bits, so dwX + dwWidth cannot wrap around past the check (0xFFFFFFFF + 2
// would give 1 in 32 bits).
HRESULT Device::SetViewport(LPD3DVIEWPORT7 viewport) {
  if (!viewport) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  const uint64_t right = uint64_t(viewport->dwX) + viewport->dwWidth;
  const uint64_t bottom = uint64_t(viewport->dwY) + viewport->dwHeight;
  if (right > uint64_t(target_->width()) || bottom > uint64_t(target_->height())) return DDERR_INVALIDPARAMS;
  // Written as a negated conjunction, so a NaN in either depth bound is also rejected.
  if (!(viewport->dvMinZ >= 0.0f && viewport->dvMaxZ <= 1.0f && viewport->dvMinZ <= viewport->dvMaxZ))
    return DDERR_INVALIDPARAMS;
  viewport_ = *viewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(LPD3DVIEWPORT7 viewport) {
  if (!viewport) return DDERR_INVALIDPARAMS;
  *viewport = viewport_;
  return D3D_OK;
}

// Copied whole; Draw reads it only when lighting.
HRESULT Device::SetMaterial(LPD3DMATERIAL7 material) {
  if (!material) return DDERR_INVALIDPARAMS;
  material_ = *material;
  return D3D_OK;
}

HRESULT Device::GetMaterial(LPD3DMATERIAL7 material) {
  if (!material) return DDERR_INVALIDPARAMS;
  *material = material_;
  return D3D_OK;
}

// Marks the light as set but does not enable it.
HRESULT Device::SetLight(DWORD index, LPD3DLIGHT7 light) {
  if (!light || index >= kLights) return DDERR_INVALIDPARAMS;
  lights_[index] = *light;
  lightSet_[index] = true;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, LPD3DLIGHT7 light) {
  // A light that was never set or enabled cannot be read back.
  if (!light || index >= kLights || !lightSet_[index]) return DDERR_INVALIDPARAMS;
  *light = lights_[index];
  return D3D_OK;
}

// An index never set is filled with the default before the enable flag is stored, so a later
// GetLight succeeds.
HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  if (index >= kLights) return DDERR_INVALIDPARAMS;
  if (!lightSet_[index]) {
    // Enabling a light that was never set gives the default white directional light.
    std::memset(&lights_[index], 0, sizeof lights_[index]);
    lights_[index].dltType = D3DLIGHT_DIRECTIONAL;
    lights_[index].dcvDiffuse = D3DCOLORVALUE{1, 1, 1, 0};
    lights_[index].dvDirection = D3DVECTOR{0, 0, 1};
    lightSet_[index] = true;
  }
  lightOn_[index] = enable != FALSE;
  return D3D_OK;
}

// rs_ has 256 entries, so any state below 256 is stored, including ones Draw never reads.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (DWORD(state) >= 256) return DDERR_INVALIDPARAMS;
  rs_[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) {
  if (DWORD(state) >= 256 || !value) return DDERR_INVALIDPARAMS;
  *value = rs_[state];
  return D3D_OK;
}

// An empty stage returns null without an AddRef.
HRESULT Device::GetTexture(DWORD stage, IDirectDrawSurface7** texture) {
  if (stage >= kStages || !texture) return DDERR_INVALIDPARAMS;
  *texture = textures_[stage];
  if (textures_[stage]) textures_[stage]->AddRef();
  return D3D_OK;
}

// Null unbinds the stage; the new texture gets its AddRef before the old one is released, so
// rebinding the same texture keeps it alive.
HRESULT Device::SetTexture(DWORD stage, IDirectDrawSurface7* texture) {
  if (stage >= kStages) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  Surface* s = texture ? Surface::From(texture) : nullptr;
  if (s && IsDepth(s->format())) return DDERR_INVALIDPIXELFORMAT;
  if (s) s->AddRef();
  if (textures_[stage]) textures_[stage]->Release();
  textures_[stage] = s;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value) {
  // Each stage holds 32 states.
  if (stage >= kStages || DWORD(state) >= 32 || !value) return DDERR_INVALIDPARAMS;
  *value = tss_[stage][state];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
  if (stage >= kStages || DWORD(state) >= 32) return DDERR_INVALIDPARAMS;
  tss_[stage][state] = value;
  // ADDRESS fans out into U and V; setting U or V alone leaves ADDRESS as it was.
  if (state == D3DTSS_ADDRESS) tss_[stage][D3DTSS_ADDRESSU] = tss_[stage][D3DTSS_ADDRESSV] = value;
  return D3D_OK;
}

// The flags argument is ignored.
HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertexCount, DWORD) {
  return Draw(type, fvf, vertices, vertexCount, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertexCount,
                                     LPWORD indices, DWORD indexCount, DWORD) {
  // A null index array is rejected here, because Draw treats null as non-indexed.
  if (!indices) return DDERR_INVALIDPARAMS;
  return Draw(type, fvf, vertices, vertexCount, indices, indexCount);
}

namespace {

// Fills a sampler from a texture and its mip chain. Eight-bit-per-channel formats are sampled in
// place with the pitch in texels; any other format goes through ArgbCopy with a pitch equal to the
// width. For X8R8G8B8, orMask forces alpha to opaque.
void FillSampler(Surface* tex, const DWORD* tss, Sampler* s) {
  auto levelOf = [](Surface* t, const uint32_t** texels, int* pitch, uint32_t* orMask) {
    if (t->format() == Format::A8R8G8B8 || t->format() == Format::X8R8G8B8) {
      *texels = reinterpret_cast<const uint32_t*>(t->pixels());
      *pitch = t->pitch() / 4;
      *orMask = t->format() == Format::X8R8G8B8 ? 0xFF000000u : 0;
    } else {
      *texels = t->ArgbCopy();
      *pitch = t->width();
      *orMask = 0;
    }
  };
  levelOf(tex, &s->texels, &s->pitch, &s->orMask);
  s->opaque = tex->AllOpaque();
  s->width = tex->width();
  s->height = tex->height();
  s->levelCount = 1;
  // At most 15 levels in all: the top one in the sampler itself and up to 14 in levels[].
  for (Surface* m = tex->nextMip(); m && s->levelCount < 15; m = m->nextMip()) {
    Sampler::Level& L = s->levels[s->levelCount - 1];
    uint32_t orMask;
    levelOf(m, &L.texels, &L.pitch, &orMask);
    // The sampler counts as opaque only when every level is.
    s->opaque = s->opaque && m->AllOpaque();
    L.width = m->width();
    L.height = m->height();
    ++s->levelCount;
  }
  s->addressU = tss[D3DTSS_ADDRESSU];
  s->addressV = tss[D3DTSS_ADDRESSV];
  s->magFilter = tss[D3DTSS_MAGFILTER];
  s->minFilter = tss[D3DTSS_MINFILTER];
  s->mipFilter = tss[D3DTSS_MIPFILTER];
}

}  // namespace

// Snapshots the device state that the rasteriser needs. It returns false when a bound texture is
// lost, and Draw reports that as SURFACELOST.
bool Device::BuildRasterState(RasterState* rs) {
  Surface* t = target_;
  RasterTarget& rt = rs->target;
  rt.pixels = t->pixels();
  rt.pitch = t->pitch();
  rt.width = t->width();
  rt.height = t->height();
  rt.format = t->format();
  Surface* zb = t->AttachedWithCaps(DDSCAPS_ZBUFFER);
  // Depth is attached only when the z-buffer covers the whole target.
  if (zb && zb->width() >= t->width() && zb->height() >= t->height()) {
    rt.depth = zb->pixels();
    rt.depthPitch = zb->pitch();
    rt.depthFormat = zb->format();
  }
  rs->clipLeft = int(viewport_.dwX);
  rs->clipTop = int(viewport_.dwY);
  // The clip rectangle is the viewport clamped to the target.
  rs->clipRight = std::min(int(viewport_.dwX + viewport_.dwWidth), rt.width);
  rs->clipBottom = std::min(int(viewport_.dwY + viewport_.dwHeight), rt.height);
  rs->zEnable = rs_[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE;
  rs->zWrite = rs_[D3DRENDERSTATE_ZWRITEENABLE] != 0;
  rs->zFunc = rs_[D3DRENDERSTATE_ZFUNC];
  rs->alphaTest = rs_[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
  // Only the low eight bits of the alpha reference are used.
  rs->alphaRef = rs_[D3DRENDERSTATE_ALPHAREF] & 255;
  rs->alphaFunc = rs_[D3DRENDERSTATE_ALPHAFUNC];
  rs->blend = rs_[D3DRENDERSTATE_ALPHABLENDENABLE] != 0;
  rs->srcBlend = rs_[D3DRENDERSTATE_SRCBLEND];
  rs->dstBlend = rs_[D3DRENDERSTATE_DESTBLEND];
  rs->flat = rs_[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
  rs->specular = rs_[D3DRENDERSTATE_SPECULARENABLE] != 0;
  rs->textureFactor = rs_[D3DRENDERSTATE_TEXTUREFACTOR];
  rs->stageCount = 0;
  // At most two stages; the first stage with a disabled colour op ends the list, so stageCount
  // counts the leading enabled stages.
  for (int s = 0; s < 2; ++s) {
    const DWORD* tss = tss_[s];
    if (tss[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    Stage& sg = rs->stages[s];
    sg.colorOp = tss[D3DTSS_COLOROP];
    sg.colorArg1 = tss[D3DTSS_COLORARG1];
    sg.colorArg2 = tss[D3DTSS_COLORARG2];
    sg.alphaOp = tss[D3DTSS_ALPHAOP];
    sg.alphaArg1 = tss[D3DTSS_ALPHAARG1];
    sg.alphaArg2 = tss[D3DTSS_ALPHAARG2];
    // Only the low 16 bits of TEXCOORDINDEX select the coordinate set.
    sg.coordIndex = int(tss[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
    // Reset, so a stage without a texture keeps null texels.
    sg.sampler = Sampler{};
    if (Surface* tex = textures_[s]) {
      if (tex->lost()) return false;
      FillSampler(tex, tss, &sg.sampler);
    }
    rs->stageCount = s + 1;
  }
  return true;
}

// Every index is checked against vertexCount before anything is drawn, so the later tv and screen_
// lookups stay in bounds.
HRESULT Device::Draw(D3DPRIMITIVETYPE type, DWORD fvf, const void* vertices, DWORD vertexCount, const WORD* indices,
                     DWORD indexCount) {
  std::lock_guard lock(GetShared().mutex);
  if (!inScene_) return D3DERR_SCENE_NOT_IN_SCENE;
  if (!vertices && vertexCount) return DDERR_INVALIDPARAMS;
  const FvfLayout lay = Layout(fvf);
  if (!lay.valid) return DDERR_INVALIDPARAMS;
  if (target_->lost()) return DDERR_SURFACELOST;
  if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return DDERR_INVALIDPARAMS;
  const DWORD count = indices ? indexCount : vertexCount;
  if (indices)
    for (DWORD i = 0; i < indexCount; ++i)
      if (indices[i] >= vertexCount) return DDERR_INVALIDPARAMS;
  // An empty draw succeeds without touching the target.
  if (count == 0) return D3D_OK;

  // Value-initialised, padding and unused stages zero: the flat line plans compare states byte
  // for byte and keep their colours while the bytes stay the same.
  RasterState rs = RasterState();
  if (!BuildRasterState(&rs)) return DDERR_SURFACELOST;
  const uint8_t* base = static_cast<const uint8_t*>(vertices);
  // The span-batching path is used only for non-indexed pre-transformed line lists that
  // FlatLinesSupported accepts.
  if (type == D3DPT_LINELIST && lay.transformed && !indices && FlatLinesSupported(rs)) {
    DrawTransformedLineList(rs, lay, base, count, flatLines_, flatPlans_);
    target_->Touch();
    return D3D_OK;
  }

  // Per-vertex processing.
  const bool lighting = !lay.transformed && rs_[D3DRENDERSTATE_LIGHTING];
  // worldView puts positions and normals in view space for lighting; wvp takes positions to clip
  // space.
  const D3DMATRIX worldView = Multiply(world_, view_);
  const D3DMATRIX wvp = Multiply(worldView, projection_);
  // Reused across calls; every vertex in the buffer is processed, even for indexed draws.
  std::vector<TVertex>& tv = scratch_;
  tv.resize(vertexCount);
  // Decodes vertex i into tv[i]: position (as given, or in clip space), colours and two texture
  // sets. Lighting, when on, then overwrites the colours.
  auto process = [&](DWORD i) {
    const uint8_t* p = base + size_t(i) * lay.stride;
    TVertex& v = tv[i];
    RVertex& a = v.attr;
    const float px = Read(p), py = Read(p + 4), pz = Read(p + 8);
    if (lay.transformed) {
      v.x = px;
      v.y = py;
      v.z = pz;
      v.w = Read(p + 12);
    } else {
      const Vec4 c = Transform(wvp, px, py, pz, 1.0f);
      v.x = c.x; v.y = c.y; v.z = c.z; v.w = c.w;
    }
    const DWORD diffuse = lay.diffuse >= 0 ? ReadDword(p + lay.diffuse) : 0xFFFFFFFFu;
    const DWORD specular = lay.specular >= 0 ? ReadDword(p + lay.specular) : 0;
    SetColor(a, diffuse);
    a.sr = float((specular >> 16) & 255);
    a.sg = float((specular >> 8) & 255);
    a.sb = float(specular & 255);
    for (int t = 0; t < 2; ++t) {
      if (t < lay.texCount) {
        a.u[t] = Read(p + lay.tex + 8 * t);
        a.v[t] = Read(p + lay.tex + 8 * t + 4);
      } else {
        a.u[t] = a.v[t] = 0.0f;
      }
    }
    if (lighting) {
      // Material colours come from the vertex where the sources say so.
      auto source = [&](DWORD src, const D3DCOLORVALUE& mat) {
        if (rs_[D3DRENDERSTATE_COLORVERTEX]) {
          if (src == D3DMCS_COLOR1 && lay.diffuse >= 0)
            return D3DCOLORVALUE{((diffuse >> 16) & 255) / 255.0f, ((diffuse >> 8) & 255) / 255.0f,
                                 (diffuse & 255) / 255.0f, (diffuse >> 24) / 255.0f};
          if (src == D3DMCS_COLOR2 && lay.specular >= 0)
            return D3DCOLORVALUE{((specular >> 16) & 255) / 255.0f, ((specular >> 8) & 255) / 255.0f,
                                 (specular & 255) / 255.0f, (specular >> 24) / 255.0f};
        }
        return mat;
      };
      const D3DCOLORVALUE md = source(rs_[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE], material_.diffuse);
      const D3DCOLORVALUE ma = source(rs_[D3DRENDERSTATE_AMBIENTMATERIALSOURCE], material_.ambient);
      const D3DCOLORVALUE me = source(rs_[D3DRENDERSTATE_EMISSIVEMATERIALSOURCE], material_.emissive);
      const DWORD amb = rs_[D3DRENDERSTATE_AMBIENT];
      // Emissive plus material ambient times global ambient, e.g. ambient 0x00404040 with ma.r = 1
      // and me.r = 0 gives r ≈ 0.251.
      float r = me.r + ma.r * ((amb >> 16) & 255) / 255.0f;
      float g = me.g + ma.g * ((amb >> 8) & 255) / 255.0f;
      float b = me.b + ma.b * (amb & 255) / 255.0f;
      // Without normals, only the emissive and global ambient terms above count.
      if (lay.normal >= 0) {
        const Vec4 pos = Transform(worldView, px, py, pz, 1.0f);
        // w = 0 keeps translation out of the normal, which is then normalised; a zero-length
        // normal is left as it is.
        Vec4 n = Transform(worldView, Read(p + lay.normal), Read(p + lay.normal + 4), Read(p + lay.normal + 8), 0.0f);
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (len > 0) { n.x /= len; n.y /= len; n.z /= len; }
        for (int li = 0; li < kLights; ++li) {
          if (!lightOn_[li]) continue;
          const D3DLIGHT7& L = lights_[li];
          Vec4 dir;
          float atten = 1.0f;
          if (L.dltType == D3DLIGHT_DIRECTIONAL) {
            // The light's direction is negated so that dir points toward the light, then taken
            // into view space by view_.
            dir = Transform(view_, -L.dvDirection.x, -L.dvDirection.y, -L.dvDirection.z, 0.0f);
          } else {
            // Every other light type is treated as a point at dvPosition, with dir running from
            // the vertex toward it.
            const Vec4 lp = Transform(view_, L.dvPosition.x, L.dvPosition.y, L.dvPosition.z, 1.0f);
            dir = Vec4{lp.x - pos.x, lp.y - pos.y, lp.z - pos.z, 0};
            const float d = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
            // A vertex beyond a positive range gets nothing from this light; a range of zero or
            // less means unlimited.
            if (L.dvRange > 0 && d > L.dvRange) continue;
            const float att = L.dvAttenuation0 + L.dvAttenuation1 * d + L.dvAttenuation2 * d * d;
            // 1/(a0 + a1·d + a2·d²), e.g. a0 = 1, a1 = 0.5, d = 2 gives 0.5; a non-positive sum
            // counts as 1.
            atten = att > 0 ? 1.0f / att : 1.0f;
          }
          const float dl = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
          // The cosine between the normal and the light, with dir normalised by dl and negatives
          // clamped to zero.
          const float ndl = dl > 0 ? std::max(0.0f, (n.x * dir.x + n.y * dir.y + n.z * dir.z) / dl) : 0.0f;
          r += atten * (L.dcvAmbient.r * ma.r + L.dcvDiffuse.r * md.r * ndl);
          g += atten * (L.dcvAmbient.g * ma.g + L.dcvDiffuse.g * md.g * ndl);
          b += atten * (L.dcvAmbient.b * ma.b + L.dcvDiffuse.b * md.b * ndl);
        }
      }
      // Sums are clamped to [0,1] and scaled to 0..255. Alpha comes from the diffuse source, and
      // the specular is cleared when lighting is on.
      a.r = std::clamp(r, 0.0f, 1.0f) * 255.0f;
      a.g = std::clamp(g, 0.0f, 1.0f) * 255.0f;
      a.b = std::clamp(b, 0.0f, 1.0f) * 255.0f;
      a.a = std::clamp(md.a, 0.0f, 1.0f) * 255.0f;
      a.sr = a.sg = a.sb = 0.0f;
    }
  };

  const float vx = float(viewport_.dwX), vy = float(viewport_.dwY);
  const float vw = float(viewport_.dwWidth), vh = float(viewport_.dwHeight);
  const float zmin = viewport_.dvMinZ, zscale = viewport_.dvMaxZ - viewport_.dvMinZ;
  const bool clipZ = rs_[D3DRENDERSTATE_CLIPPING] != 0;
  const DWORD cull = rs_[D3DRENDERSTATE_CULLMODE];

  // Perspective divide, then the viewport map. x runs from −1..1 onto vx..vx+vw, e.g. vx = 0, vw =
  // 640, x/w = 0 gives 320. y is flipped, and z/w maps onto minZ..maxZ.
  auto toScreen = [&](const TVertex& v) {
    RVertex r = v.attr;
    if (lay.transformed) {
      r.x = v.x;
      r.y = v.y;
      r.z = v.z;
      r.rhw = v.w;
    } else {
      const float iw = 1.0f / v.w;
      r.x = vx + (v.x * iw + 1.0f) * vw * 0.5f;
      r.y = vy + (1.0f - v.y * iw) * vh * 0.5f;
      r.z = zmin + v.z * iw * zscale;
      r.rhw = iw;
    }
    return r;
  };
  // Checks the position and texture coordinates only; colours are not tested.
  auto finite = [](const TVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w) &&
           std::isfinite(v.attr.u[0]) && std::isfinite(v.attr.v[0]) && std::isfinite(v.attr.u[1]) &&
           std::isfinite(v.attr.v[1]);
  };

  // The clipper's polygons, one set per thread that draws.
  struct ClipScratch {
    // Each drawing thread owns one, so bands never share clip buffers.
    std::vector<TVertex> poly;
    std::vector<RVertex> sv;
  };
  // Draws one triangle. Any non-finite corner drops it.
  auto triangle = [&](const RasterState& rs, ClipScratch& scratch, const TVertex& a, const TVertex& b,
                      const TVertex& c) {
    if (!finite(a) || !finite(b) || !finite(c)) return;
    if (lay.transformed) {
      // Nothing to clip: straight to the rasteriser (particle batches are thousands of these).
      const RVertex ra = toScreen(a), rb = toScreen(b), rc = toScreen(c);
      // Twice the signed screen area, computed in double.
      const double area = (double(rb.x) - ra.x) * (double(rc.y) - ra.y) - (double(rc.x) - ra.x) * (double(rb.y) - ra.y);
      if (cull == D3DCULL_CCW && area < 0) return;
      if (cull == D3DCULL_CW && area > 0) return;
      DrawTriangle(rs, ra, rb, rc);
      return;
    }
    std::vector<TVertex>& poly = scratch.poly;
    std::vector<RVertex>& sv = scratch.sv;
    poly.assign({a, b, c});
    if (!lay.transformed) {
      // Always clips to w ≥ kMinW; the z planes 0 ≤ z ≤ w apply only when CLIPPING is on.
      ClipPlane(poly, [](const TVertex& v) { return v.w - kMinW; });
      if (clipZ) {
        ClipPlane(poly, [](const TVertex& v) { return v.z; });
        ClipPlane(poly, [](const TVertex& v) { return v.w - v.z; });
      }
      // Fewer than three vertices left means the triangle was clipped away entirely.
      if (poly.size() < 3) return;
    }
    sv.clear();
    for (const TVertex& v : poly) sv.push_back(toScreen(v));
    // The fan sum gives twice the polygon's signed area, which decides culling for the whole
    // clipped polygon.
    double area = 0;
    for (size_t i = 1; i + 1 < sv.size(); ++i)
      area += (double(sv[i].x) - sv[0].x) * (double(sv[i + 1].y) - sv[0].y) -
              (double(sv[i + 1].x) - sv[0].x) * (double(sv[i].y) - sv[0].y);
    // Screen y grows downwards, so a positive area is clockwise on the screen.
    if (cull == D3DCULL_CCW && area < 0) return;
    if (cull == D3DCULL_CW && area > 0) return;
    // The clipped convex polygon is drawn as a fan around its first vertex.
    for (size_t i = 1; i + 1 < sv.size(); ++i) DrawTriangle(rs, sv[0], sv[i], sv[i + 1]);
  };
  // Takes the one-pass path only when no corner would need clipping. It returns true when the quad
  // was culled or drawn, and false to fall back to triangles.
  auto quad = [&](const TVertex& a, const TVertex& b, const TVertex& c, const TVertex& d) {
    const TVertex* q[4] = {&a, &b, &c, &d};
    for (const TVertex* v : q) {
      if (!finite(*v)) return false;
      if (!lay.transformed && (v->w <= kMinW || (clipZ && (v->z < 0 || v->z > v->w)))) return false;
    }
    RVertex r[4] = {toScreen(a), toScreen(b), toScreen(c), toScreen(d)};
    // Culling is decided from the triangle (0,1,2) alone.
    const double area = (double(r[1].x) - r[0].x) * (double(r[2].y) - r[0].y) -
                        (double(r[2].x) - r[0].x) * (double(r[1].y) - r[0].y);
    if (cull == D3DCULL_CCW && area < 0) return true;
    if (cull == D3DCULL_CW && area > 0) return true;
    return DrawQuad(rs, r[0], r[1], r[2], r[3]);
  };
  // The screen vertices of a triangle list, each converted once (the quads of particles share two
  // corners between their triangles), where triangle() would clip nothing away from it: its planes
  // as it measures them. Long lists are drawn in bands of rows on several threads; their vertices
  // are processed in as many parts, each counting its whole vertices per row (row clipTop + r,
  // those above or below on the first or last) so that the bands get equal shares.
  const int rows = rs.clipBottom - rs.clipTop;
  // Banding also needs no stage sampling the target, because bands drawn at the same time would
  // read rows another band is writing.
  const bool banded = type == D3DPT_TRIANGLELIST && count / 3 >= kBandMinTriangles && BandThreads() > 1 &&
                      rows >= 2 && !ReadsTarget(rs);
  // screen_ and whole_ are filled only for triangle lists with at least two triangles, which is
  // what rectanglePair needs.
  const bool onScreen = type == D3DPT_TRIANGLELIST && count >= 6;
  if (onScreen) {
    screen_.resize(vertexCount);
    whole_.resize(vertexCount);
  }
  const int parts = banded ? BandThreads() : 1;
  // One row histogram per part, parts × rows ints, so threads never write the same count.
  std::vector<int> partRows(banded ? size_t(parts) * size_t(rows) : 0);
  ForEachBand(parts, [&](int part) {
    // The part's vertex range, with the product in 64 bits; e.g. 10 vertices in 4 parts split at
    // 0, 2, 5, 7 and 10.
    const DWORD lo = DWORD(uint64_t(vertexCount) * unsigned(part) / unsigned(parts));
    const DWORD hi = DWORD(uint64_t(vertexCount) * unsigned(part + 1) / unsigned(parts));
    int* rowCount = banded ? &partRows[size_t(part) * size_t(rows)] : nullptr;
    for (DWORD i = lo; i < hi; ++i) process(i);
    // A loop of its own: a vertex read back at once, before its stores land, stalls each time.
    for (DWORD i = lo; i < hi && onScreen; ++i) {
      const TVertex& v = tv[i];
      // Whole means finite and inside every plane that triangle() clips against, so converting now
      // gives the same screen vertex that triangle() would.
      whole_[i] = finite(v) && (lay.transformed || (v.w - kMinW >= 0 && (!clipZ || (v.z >= 0 && v.w - v.z >= 0))));
      if (!whole_[i]) continue;
      screen_[i] = toScreen(v);
      // The row index is clamped to 0..rows−1, so a vertex above or below the clip rectangle
      // counts on the first or last row; e.g. clipTop 100 and y 99.5 counts on row 0.
      if (rowCount) ++rowCount[size_t(std::clamp(screen_[i].y - float(rs.clipTop), 0.0f, float(rows - 1)))];
    }
  });
  std::vector<int> rowCount(banded ? size_t(rows) : 0);
  // Entry k of a part's slice belongs to row k % rows.
  for (size_t k = 0; k < partRows.size(); ++k) rowCount[k % size_t(rows)] += partRows[k];
  // Two triangles of a list that make an axis-aligned rectangle (particle and sprite quads): drawn
  // together, with the same pixels as one after the other. False leaves both to triangle().
  auto rectanglePair = [&](const RasterState& rs, const DWORD id[6]) {
    const TVertex* const t[6] = {&tv[id[0]], &tv[id[1]], &tv[id[2]], &tv[id[3]], &tv[id[4]], &tv[id[5]]};
    // Meshes pay only this: corners on two x and two y values before any conversion (a rotating
    // transform could still make a rectangle; those take the triangle path, with the same pixels).
    float xs[2] = {t[0]->x, t[0]->x}, ys[2] = {t[0]->y, t[0]->y};
    for (int k = 1; k < 6; ++k) {
      if (t[k]->x != xs[0] && t[k]->x != xs[1]) {
        if (xs[0] != xs[1]) return false;
        xs[1] = t[k]->x;
      }
      if (t[k]->y != ys[0] && t[k]->y != ys[1]) {
        if (ys[0] != ys[1]) return false;
        ys[1] = t[k]->y;
      }
    }
    // Every corner must be whole, so its precomputed screen vertex can be used.
    const RVertex* r[6];
    for (int k = 0; k < 6; ++k) {
      if (!whole_[id[k]]) return false;
      r[k] = &screen_[id[k]];
    }
    // Either triangle being culled sends both to triangle(), which culls each one separately.
    for (int k = 0; k < 6; k += 3) {
      const double area = (double(r[k + 1]->x) - r[k]->x) * (double(r[k + 2]->y) - r[k]->y) -
                          (double(r[k + 2]->x) - r[k]->x) * (double(r[k + 1]->y) - r[k]->y);
      if ((cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0)) return false;
    }
    return DrawTrianglePair(rs, *r[0], *r[1], *r[2], *r[3], *r[4], *r[5]);
  };
  // Non-indexed draws use the list position itself as the vertex index.
  auto index = [&](DWORD i) { return indices ? DWORD(indices[i]) : i; };
  auto at = [&](DWORD i) -> const TVertex& { return tv[index(i)]; };
  // A triangle list into the rows of rs. In a band, a triangle whose corners are all on the screen
  // as they are (nothing clipped) lights rows [ceil(min y), ceil(max y)) only, and is passed over
  // when those miss the band.
  auto triangleList = [&](const RasterState& rs, bool band) {
    ClipScratch scratch;
    // Bounds of the band's rows, as floats, for the test below.
    const float top = float(rs.clipTop), last = float(rs.clipBottom - 1);
    for (DWORD i = 0; i + 2 < count; i += 3) {
      if (band) {
        const DWORD a = index(i), b = index(i + 1), c = index(i + 2);
        if (whole_[a] && whole_[b] && whole_[c]) {
          const float ya = screen_[a].y, yb = screen_[b].y, yc = screen_[c].y;
          // Example: with top = 100, a triangle whose largest y is 100.0 lights only rows up to
          // 99, so it is skipped.
          if (std::max({ya, yb, yc}) <= top || std::min({ya, yb, yc}) > last) continue;
        }
      }
      // A pair needs six indices left. On success the second triangle is skipped, with i += 3 here
      // and 3 more from the loop.
      if (i + 5 < count) {
        DWORD six[6];
        for (DWORD k = 0; k < 6; ++k) six[k] = index(i + k);
        if (rectanglePair(rs, six)) {
          i += 3;
          continue;
        }
      }
      triangle(rs, scratch, at(i), at(i + 1), at(i + 2));
    }
  };

  switch (type) {
    case D3DPT_POINTLIST:
      // Points are dropped when not finite or behind kMinW; they are not clipped in z.
      for (DWORD i = 0; i < count; ++i)
        if (finite(at(i)) && (lay.transformed || at(i).w > kMinW)) DrawPoint(rs, toScreen(at(i)));
      break;
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP: {
      // A list takes separate pairs; a strip shares each end with the next line.
      const DWORD step = type == D3DPT_LINELIST ? 2 : 1;
      for (DWORD i = 0; i + 1 < count; i += step) {
        const TVertex &a = at(i), &b = at(i + 1);
        if (!finite(a) || !finite(b)) continue;
        // A line with either end behind kMinW is dropped whole, not clipped.
        if (!lay.transformed && (a.w <= kMinW || b.w <= kMinW)) continue;
        DrawLine(rs, toScreen(a), toScreen(b));
      }
      break;
    }
    case D3DPT_TRIANGLELIST: {
      const std::vector<int> bounds = banded ? BandBounds(rs.clipTop, rowCount) : std::vector<int>();
      // Fewer than three bounds means one band, drawn on this thread with the full state.
      if (bounds.size() < 3) {
        triangleList(rs, false);
        break;
      }
      // Each band narrows a copy of the state to its own rows. A triangle crossing a cut is drawn
      // in both bands, each one limited to its own rows.
      ForEachBand(int(bounds.size()) - 1, [&](int band) {
        RasterState part = rs;
        part.clipTop = bounds[size_t(band)];
        part.clipBottom = bounds[size_t(band) + 1];
        triangleList(part, true);
      });
      break;
    }
    case D3DPT_TRIANGLESTRIP: {
      ClipScratch scratch;
      for (DWORD i = 0; i + 2 < count; ++i) {
        // Odd triangles swap their first two corners, so every triangle in the strip keeps the
        // same winding for culling.
        if (i & 1)
          triangle(rs, scratch, at(i + 1), at(i), at(i + 2));
        else
          triangle(rs, scratch, at(i), at(i + 1), at(i + 2));
      }
      break;
    }
    case D3DPT_TRIANGLEFAN: {
      // 2D drawing is mostly screen-aligned rectangles: draw those in one pass.
      if (count == 4 && quad(at(0), at(1), at(2), at(3))) break;
      ClipScratch scratch;
      // Every triangle shares the fan's first vertex.
      for (DWORD i = 1; i + 1 < count; ++i) triangle(rs, scratch, at(0), at(i), at(i + 1));
      break;
    }
  }
  // Runs after every draw that got this far, whatever was culled or clipped.
  target_->Touch();
  return D3D_OK;
}

}  // namespace winshim::display
