#include "display/raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "winshim/d3d.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define QV_SSE2 1
#endif

namespace winshim::display {

namespace {

constexpr int kChunk = 256;

// The widest instruction set the pixel loops may use: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512.
std::atomic<int> g_simdLimit{3};
bool UseSse2() { return g_simdLimit.load(std::memory_order_relaxed) >= 1; }

enum Attr { kZ, kRhw, kR, kG, kB, kA, kSR, kSG, kSB, kU0, kV0, kU1, kV1, kAttrCount };

struct Plane {
  float at0[kAttrCount];  // value at (x0, y0)
  float dx[kAttrCount];
  float dy[kAttrCount];
  float x0, y0;
  float At(int a, float x, float y) const { return at0[a] + dx[a] * (x - x0) + dy[a] * (y - y0); }
};

enum class Combine { Tex, TexModConst, Const, Generic };
enum class Write { Opaque, BlendAlpha, BlendAdd, Generic };

struct LevelRef {
  const uint32_t* texels;
  int width, height, pitch;
};

struct TriPlan {
  bool perspective;
  bool constColor;
  uint32_t color;  // ARGB when constant
  bool constSpec;
  uint32_t specular;
  bool useTex[2];
  LevelRef level[2];
  bool linear[2];
  Combine combine;
  bool alphaTest;
  bool depth;
  Write write;
};

inline uint32_t Clamp255(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return uint32_t(v + 0.5f);
}

// std::llround (halves away from zero) without the library call: exact, since x - trunc(x) is
// exact below 2^53; the library handles the rest.
__attribute__((always_inline)) inline int64_t RoundHalfAway(double x) {
  if (!(std::fabs(x) < 0x1p52)) return std::llround(x);
  const int64_t t = int64_t(x);
  const double frac = x - double(t);
  return t + int64_t(frac >= 0.5) - int64_t(frac <= -0.5);  // no branches: the fractions are random
}

inline uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

__attribute__((always_inline)) inline int Address(int i, int n, uint32_t mode) {
  switch (mode) {
    case D3DTADDRESS_CLAMP:
    case D3DTADDRESS_BORDER:
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case D3DTADDRESS_MIRROR: {
      int p = i % (2 * n);
      if (p < 0) p += 2 * n;
      return p < n ? p : 2 * n - 1 - p;
    }
    default: {
      if ((n & (n - 1)) == 0) return i & (n - 1);
      int p = i % n;
      return p < 0 ? p + n : p;
    }
  }
}

inline uint32_t Lerp8(uint32_t a, uint32_t b, uint32_t w) {  // w in 0..256
  const uint32_t rbA = a & 0x00FF00FF, agA = (a >> 8) & 0x00FF00FF;
  const uint32_t rbB = b & 0x00FF00FF, agB = (b >> 8) & 0x00FF00FF;
  const uint32_t rb = ((rbA * (256 - w) + rbB * w) >> 8) & 0x00FF00FF;
  const uint32_t ag = ((agA * (256 - w) + agB * w)) & 0xFF00FF00;
  return rb | ag;
}

inline uint32_t Modulate(uint32_t a, uint32_t b) {
  return Pack(Div255((a >> 24) * (b >> 24)), Div255(((a >> 16) & 255) * ((b >> 16) & 255)),
              Div255(((a >> 8) & 255) * ((b >> 8) & 255)), Div255((a & 255) * (b & 255)));
}

// ---- Texture sampling of one chunk ----
void FetchPoint(const LevelRef& L, const Sampler& s, int64_t u, int64_t v, int64_t du, int64_t dv, int n,
                uint32_t* out) {
  const uint32_t orMask = s.orMask;
  const bool clampU = s.addressU == D3DTADDRESS_CLAMP || s.addressU == D3DTADDRESS_BORDER;
  const bool pow2 = (L.width & (L.width - 1)) == 0 && s.addressU == D3DTADDRESS_WRAP;
  if (dv == 0) {
    const int iv = Address(int(v >> 16), L.height, s.addressV);
    const uint32_t* row = L.texels + size_t(iv) * L.pitch;
    if (clampU) {
      const int64_t maxU = int64_t(L.width - 1);
      for (int i = 0; i < n; ++i, u += du) {
        int64_t iu = u >> 16;
        iu = iu < 0 ? 0 : (iu > maxU ? maxU : iu);
        out[i] = row[iu] | orMask;
      }
    } else if (pow2) {
      const int64_t m = L.width - 1;
      for (int i = 0; i < n; ++i, u += du) out[i] = row[(u >> 16) & m] | orMask;
    } else {
      for (int i = 0; i < n; ++i, u += du) out[i] = row[Address(int(u >> 16), L.width, s.addressU)] | orMask;
    }
    return;
  }
  for (int i = 0; i < n; ++i, u += du, v += dv) {
    const int iu = Address(int(u >> 16), L.width, s.addressU);
    const int iv = Address(int(v >> 16), L.height, s.addressV);
    out[i] = L.texels[size_t(iv) * L.pitch + iu] | orMask;
  }
}

// u, v are texel positions minus one half (so the integer part is the left/top texel).
void FetchLinearAddressed(const LevelRef& L, const Sampler& s, int64_t u, int64_t v, int64_t du, int64_t dv, int n,
                          uint32_t* out) {
  const uint32_t orMask = s.orMask;
  if (dv == 0) {
    // One pair of rows for the whole run (the edges of upright sprites and particles).
    const int iv = int(v >> 16);
    const uint32_t wv = uint32_t((v >> 8) & 255);
    const uint32_t* r0 = L.texels + size_t(Address(iv, L.height, s.addressV)) * L.pitch;
    const uint32_t* r1 = L.texels + size_t(Address(iv + 1, L.height, s.addressV)) * L.pitch;
    const bool clampU = s.addressU == D3DTADDRESS_CLAMP || s.addressU == D3DTADDRESS_BORDER;
    for (int i = 0; i < n; ++i, u += du) {
      const int iu = int(u >> 16);
      const uint32_t wu = uint32_t((u >> 8) & 255);
      int u0, u1;
      if (clampU) {
        const int last = L.width - 1;
        u0 = iu < 0 ? 0 : (iu >= last ? last : iu);
        u1 = iu + 1 < 0 ? 0 : (iu + 1 >= last ? last : iu + 1);
      } else {
        u0 = Address(iu, L.width, s.addressU);
        u1 = Address(iu + 1, L.width, s.addressU);
      }
      const uint32_t top = Lerp8(r0[u0] | orMask, r0[u1] | orMask, wu);
      const uint32_t bot = Lerp8(r1[u0] | orMask, r1[u1] | orMask, wu);
      out[i] = Lerp8(top, bot, wv);
    }
    return;
  }
  for (int i = 0; i < n; ++i, u += du, v += dv) {
    const int iu = int(u >> 16), iv = int(v >> 16);
    const uint32_t wu = uint32_t((u >> 8) & 255), wv = uint32_t((v >> 8) & 255);
    const int u0 = Address(iu, L.width, s.addressU), u1 = Address(iu + 1, L.width, s.addressU);
    const int v0 = Address(iv, L.height, s.addressV), v1 = Address(iv + 1, L.height, s.addressV);
    const uint32_t* r0 = L.texels + size_t(v0) * L.pitch;
    const uint32_t* r1 = L.texels + size_t(v1) * L.pitch;
    const uint32_t top = Lerp8(r0[u0] | orMask, r0[u1] | orMask, wu);
    const uint32_t bot = Lerp8(r1[u0] | orMask, r1[u1] | orMask, wu);
    out[i] = Lerp8(top, bot, wv);
  }
}

// Both neighbours of every sample inside the texture: no addressing needed.
void FetchLinearInside(const LevelRef& L, uint32_t orMask, int64_t u, int64_t v, int64_t du, int64_t dv, int n,
                       uint32_t* out) {
  const uint32_t* base = L.texels;
  const size_t pitch = size_t(L.pitch);
#ifdef QV_SSE2
  // The same arithmetic as Lerp8 on 16-bit lanes: each product fits because weights sum to 256.
  const __m128i zero = _mm_setzero_si128(), ors = _mm_set1_epi32(int(orMask));
  if (UseSse2()) {
  for (int i = 0; i < n; ++i, u += du, v += dv) {
    const uint32_t* r0 = base + size_t(v >> 16) * pitch + size_t(u >> 16);
    const short wu = short((u >> 8) & 255), wv = short((v >> 8) & 255);
    const __m128i top = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), ors);
    const __m128i bot = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + pitch)), ors);
    const __m128i wh = _mm_set_epi16(wu, wu, wu, wu, short(256 - wu), short(256 - wu), short(256 - wu), short(256 - wu));
    const __m128i wvv = _mm_set_epi16(wv, wv, wv, wv, short(256 - wv), short(256 - wv), short(256 - wv), short(256 - wv));
    const __m128i mt = _mm_mullo_epi16(_mm_unpacklo_epi8(top, zero), wh);
    const __m128i mb = _mm_mullo_epi16(_mm_unpacklo_epi8(bot, zero), wh);
    const __m128i ht = _mm_srli_epi16(_mm_add_epi16(mt, _mm_srli_si128(mt, 8)), 8);
    const __m128i hb = _mm_srli_epi16(_mm_add_epi16(mb, _mm_srli_si128(mb, 8)), 8);
    const __m128i mv = _mm_mullo_epi16(_mm_unpacklo_epi64(ht, hb), wvv);
    const __m128i r = _mm_srli_epi16(_mm_add_epi16(mv, _mm_srli_si128(mv, 8)), 8);
    out[i] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero)));
  }
  return;
  }
#endif
  for (int i = 0; i < n; ++i, u += du, v += dv) {
    const uint32_t* r0 = base + size_t(v >> 16) * pitch + size_t(u >> 16);
    const uint32_t* r1 = r0 + pitch;
    const uint32_t wu = uint32_t((u >> 8) & 255), wv = uint32_t((v >> 8) & 255);
    const uint32_t top = Lerp8(r0[0] | orMask, r0[1] | orMask, wu);
    const uint32_t bot = Lerp8(r1[0] | orMask, r1[1] | orMask, wu);
    out[i] = Lerp8(top, bot, wv);
  }
}

void FetchLinear(const LevelRef& L, const Sampler& s, int64_t u, int64_t v, int64_t du, int64_t dv, int n,
                 uint32_t* out) {
  // Positions are affine along the span, so the pixels whose samples stay inside form one run:
  // find it, check its ends, and address only the pixels outside it (clamped edges of scaled images).
  const int64_t uMax = int64_t(L.width - 1) << 16, vMax = int64_t(L.height - 1) << 16;
  // A run along a texture row above or below the texture has no sample inside.
  if (dv == 0 && !(v >= 0 && v < vMax)) {
    FetchLinearAddressed(L, s, u, v, du, dv, n, out);
    return;
  }
  auto inside = [&](int i) {
    const int64_t ui = u + du * i, vi = v + dv * i;
    return ui >= 0 && ui < uMax && vi >= 0 && vi < vMax;
  };
  int a = 0, b = n;
  // Short runs (small sprites) just test each pixel below: cheaper than the divisions.
  if (n > 8) {
    if (du > 0) {
      a = std::max<int64_t>(a, u >= 0 ? 0 : (-u + du - 1) / du);
      b = int(std::min<int64_t>(b, u >= uMax ? 0 : (uMax - u + du - 1) / du));
    } else if (du < 0) {
      a = std::max<int64_t>(a, u < uMax ? 0 : (u - uMax) / -du + 1);
      b = int(std::min<int64_t>(b, u < 0 ? 0 : u / -du + 1));
    }
    if (dv > 0) {
      a = int(std::max<int64_t>(a, v >= 0 ? 0 : (-v + dv - 1) / dv));
      b = int(std::min<int64_t>(b, v >= vMax ? 0 : (vMax - v + dv - 1) / dv));
    } else if (dv < 0) {
      a = int(std::max<int64_t>(a, v < vMax ? 0 : (v - vMax) / -dv + 1));
      b = int(std::min<int64_t>(b, v < 0 ? 0 : v / -dv + 1));
    }
  }
  while (a < b && !inside(a)) ++a;
  while (b > a && !inside(b - 1)) --b;
  if (a >= b) {
    FetchLinearAddressed(L, s, u, v, du, dv, n, out);
    return;
  }
  if (a > 0) FetchLinearAddressed(L, s, u, v, du, dv, a, out);
  FetchLinearInside(L, s.orMask, u + du * a, v + dv * a, du, dv, b - a, out + a);
  if (b < n) FetchLinearAddressed(L, s, u + du * b, v + dv * b, du, dv, n - b, out + b);
}

// ---- Texture stage arithmetic (generic path) ----
inline uint32_t Arg(uint32_t arg, uint32_t diffuse, uint32_t current, uint32_t texel, uint32_t factor, uint32_t specular) {
  uint32_t v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = diffuse; break;
    case D3DTA_CURRENT: v = current; break;
    case D3DTA_TEXTURE: v = texel; break;
    case D3DTA_TFACTOR: v = factor; break;
    case D3DTA_SPECULAR: v = specular; break;
    default: v = 0xFFFFFFFFu; break;
  }
  if (arg & D3DTA_COMPLEMENT) v = ~v;
  if (arg & D3DTA_ALPHAREPLICATE) {
    const uint32_t a = v >> 24;
    v = Pack(a, a, a, a);
  }
  return v;
}

inline uint32_t OpChannel(uint32_t op, uint32_t a, uint32_t b, uint32_t diffA, uint32_t texA, uint32_t factA,
                          uint32_t curA) {
  int r;
  switch (op) {
    case D3DTOP_SELECTARG1: return a;
    case D3DTOP_SELECTARG2: return b;
    case D3DTOP_MODULATE: return Div255(a * b);
    case D3DTOP_MODULATE2X: r = int(Div255(a * b)) * 2; break;
    case D3DTOP_MODULATE4X: r = int(Div255(a * b)) * 4; break;
    case D3DTOP_ADD: r = int(a + b); break;
    case D3DTOP_ADDSIGNED: r = int(a + b) - 128; break;
    case D3DTOP_ADDSIGNED2X: r = (int(a + b) - 128) * 2; break;
    case D3DTOP_SUBTRACT: r = int(a) - int(b); break;
    case D3DTOP_ADDSMOOTH: r = int(a + b - Div255(a * b)); break;
    case D3DTOP_BLENDDIFFUSEALPHA: return Div255(a * diffA + b * (255 - diffA));
    case D3DTOP_BLENDTEXTUREALPHA: return Div255(a * texA + b * (255 - texA));
    case D3DTOP_BLENDFACTORALPHA: return Div255(a * factA + b * (255 - factA));
    case D3DTOP_BLENDCURRENTALPHA: return Div255(a * curA + b * (255 - curA));
    case D3DTOP_BLENDTEXTUREALPHAPM: r = int(a + Div255(b * (255 - texA))); break;
    default: return a;
  }
  return uint32_t(std::clamp(r, 0, 255));
}

inline uint32_t Op(uint32_t op, uint32_t a, uint32_t b, uint32_t diff, uint32_t tex, uint32_t fact, uint32_t cur,
                   uint32_t channelMask) {
  uint32_t out = 0;
  const uint32_t dA = diff >> 24, tA = tex >> 24, fA = fact >> 24, cA = cur >> 24;
  for (int sh = 0; sh < 32; sh += 8) {
    if (!((channelMask >> sh) & 255)) continue;
    out |= OpChannel(op, (a >> sh) & 255, (b >> sh) & 255, dA, tA, fA, cA) << sh;
  }
  return out;
}

uint32_t CombinePixel(const RasterState& st, uint32_t diffuse, uint32_t specular, const uint32_t* texel) {
  uint32_t cur = diffuse;
  for (int s = 0; s < st.stageCount; ++s) {
    const Stage& sg = st.stages[s];
    const uint32_t t = texel[s];
    const uint32_t tf = st.textureFactor;
    const uint32_t c1 = Arg(sg.colorArg1, diffuse, cur, t, tf, specular);
    const uint32_t c2 = Arg(sg.colorArg2, diffuse, cur, t, tf, specular);
    const uint32_t rgb = Op(sg.colorOp, c1, c2, diffuse, t, tf, cur, 0x00FFFFFF);
    uint32_t alpha = cur & 0xFF000000u;
    if (sg.alphaOp != D3DTOP_DISABLE) {
      const uint32_t a1 = Arg(sg.alphaArg1 & ~D3DTA_ALPHAREPLICATE, diffuse, cur, t, tf, specular);
      const uint32_t a2 = Arg(sg.alphaArg2 & ~D3DTA_ALPHAREPLICATE, diffuse, cur, t, tf, specular);
      alpha = Op(sg.alphaOp, a1, a2, diffuse, t, tf, cur, 0xFF000000u);
    }
    cur = alpha | rgb;
  }
  if (st.specular) {
    const uint32_t r = std::min(255u, ((cur >> 16) & 255) + ((specular >> 16) & 255));
    const uint32_t g = std::min(255u, ((cur >> 8) & 255) + ((specular >> 8) & 255));
    const uint32_t b = std::min(255u, (cur & 255) + (specular & 255));
    cur = (cur & 0xFF000000u) | (r << 16) | (g << 8) | b;
  }
  return cur;
}

inline bool Compare(uint32_t func, uint32_t value, uint32_t ref) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return value < ref;
    case D3DCMP_EQUAL: return value == ref;
    case D3DCMP_LESSEQUAL: return value <= ref;
    case D3DCMP_GREATER: return value > ref;
    case D3DCMP_NOTEQUAL: return value != ref;
    case D3DCMP_GREATEREQUAL: return value >= ref;
    default: return true;
  }
}

// ---- Blending ----
inline uint32_t Factor(uint32_t f, uint32_t channel, uint32_t s, uint32_t d, uint32_t sa, uint32_t da, bool isAlpha) {
  switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 255;
    case D3DBLEND_SRCCOLOR: return (s >> channel) & 255;
    case D3DBLEND_INVSRCCOLOR: return 255 - ((s >> channel) & 255);
    case D3DBLEND_SRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: return 255 - sa;
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return 255 - da;
    case D3DBLEND_DESTCOLOR: return (d >> channel) & 255;
    case D3DBLEND_INVDESTCOLOR: return 255 - ((d >> channel) & 255);
    case D3DBLEND_SRCALPHASAT: return isAlpha ? 255 : std::min(sa, 255 - da);
    case D3DBLEND_BOTHSRCALPHA: return sa;
    case D3DBLEND_BOTHINVSRCALPHA: return 255 - sa;
    default: return 0;
  }
}

inline uint32_t BlendPixel(uint32_t srcBlend, uint32_t dstBlend, uint32_t s, uint32_t d) {
  if (srcBlend == D3DBLEND_BOTHSRCALPHA) dstBlend = D3DBLEND_INVSRCALPHA;
  if (srcBlend == D3DBLEND_BOTHINVSRCALPHA) dstBlend = D3DBLEND_SRCALPHA;
  const uint32_t sa = s >> 24, da = d >> 24;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const bool isAlpha = sh == 24;
    const uint32_t fs = Factor(srcBlend, sh, s, d, sa, da, isAlpha);
    const uint32_t fd = Factor(dstBlend, sh, s, d, sa, da, isAlpha);
    const uint32_t x = ((s >> sh) & 255) * fs + ((d >> sh) & 255) * fd;
    out |= Div255(std::min(x, 65025u)) << sh;
  }
  return out;
}

// src over dst with SRCALPHA / INVSRCALPHA, four channels including alpha.
inline uint32_t BlendAlphaScalar(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24, ia = 255 - a;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= Div255(((s >> sh) & 255) * a + ((d >> sh) & 255) * ia) << sh;
  return out;
}

// BlendAlphaScalar of one colour over a run of pixels: two channels per 32-bit word in 16-bit
// lanes (no lane passes 255 * 255 + 128 + 254), rounded as Div255 rounds.
inline void BlendAlphaConstRow(uint32_t* d, int n, uint32_t s) {
  const uint32_t a = s >> 24, ia = 255 - a;
  if (a == 255) {
    std::fill(d, d + n, s);
    return;
  }
  const uint32_t rb = (s & 0xFF00FFu) * a + 0x800080u, ag = ((s >> 8) & 0xFF00FFu) * a + 0x800080u;
  for (int i = 0; i < n; ++i) {
    const uint32_t x = rb + (d[i] & 0xFF00FFu) * ia, y = ag + ((d[i] >> 8) & 0xFF00FFu) * ia;
    d[i] = (((x + ((x >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu) | ((y + ((y >> 8) & 0xFF00FFu)) & 0xFF00FF00u);
  }
}

inline uint32_t BlendAddScalar(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8)
    out |= std::min(255u, Div255(((s >> sh) & 255) * a) + ((d >> sh) & 255)) << sh;
  return out;
}

#ifdef QV_SSE2
// Exact round(x / 255) of 16-bit lanes: (x + 128) * 257 >> 16.
inline __m128i Div255x8(__m128i x) {
  return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
// Alpha of each pixel spread over its four 16-bit lanes.
inline __m128i SpreadAlpha(__m128i px16) {
  __m128i a = _mm_shufflelo_epi16(px16, _MM_SHUFFLE(3, 3, 3, 3));
  return _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
}

// Four pixels of BlendAddScalar.
inline void BlendAdd4(uint32_t* d, const uint32_t* s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
  const __m128i rlo = Div255x8(_mm_mullo_epi16(slo, SpreadAlpha(slo)));
  const __m128i rhi = Div255x8(_mm_mullo_epi16(shi, SpreadAlpha(shi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_adds_epu8(_mm_packus_epi16(rlo, rhi), dv));
}

__attribute__((target("avx2"))) inline __m256i Div255x16(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}
__attribute__((target("avx2"))) inline __m256i SpreadAlpha16(__m256i px16) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px16, 0xFF), 0xFF);
}

__attribute__((target("avx2"))) void BlendAlphaRowAvx2(uint32_t* d, const uint32_t* s, int n) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256(), k255 = _mm256_set1_epi16(255);
  const __m256i alphaMask = _mm256_set1_epi32(int(0xFF000000u));
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i a = _mm256_and_si256(sv, alphaMask);
    // Sprites are mostly fully transparent or fully opaque: those groups need no arithmetic.
    if (_mm256_testz_si256(a, a)) continue;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alphaMask)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
      continue;
    }
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i slo = _mm256_unpacklo_epi8(sv, zero), shi = _mm256_unpackhi_epi8(sv, zero);
    const __m256i dlo = _mm256_unpacklo_epi8(dv, zero), dhi = _mm256_unpackhi_epi8(dv, zero);
    const __m256i alo = SpreadAlpha16(slo), ahi = SpreadAlpha16(shi);
    const __m256i rlo = Div255x16(_mm256_add_epi16(_mm256_mullo_epi16(slo, alo), _mm256_mullo_epi16(dlo, _mm256_sub_epi16(k255, alo))));
    const __m256i rhi = Div255x16(_mm256_add_epi16(_mm256_mullo_epi16(shi, ahi), _mm256_mullo_epi16(dhi, _mm256_sub_epi16(k255, ahi))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(rlo, rhi));
  }
  for (; i < n; ++i) d[i] = BlendAlphaScalar(s[i], d[i]);
}

__attribute__((target("avx2"))) void BlendAddRowAvx2(uint32_t* d, const uint32_t* s, int n) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i slo = _mm256_unpacklo_epi8(sv, zero), shi = _mm256_unpackhi_epi8(sv, zero);
    const __m256i rlo = Div255x16(_mm256_mullo_epi16(slo, SpreadAlpha16(slo)));
    const __m256i rhi = Div255x16(_mm256_mullo_epi16(shi, SpreadAlpha16(shi)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_adds_epu8(_mm256_packus_epi16(rlo, rhi), dv));
  }
  // Short runs (small sprites and particles) are mostly tail.
  for (; i + 4 <= n; i += 4) BlendAdd4(d + i, s + i);
  for (; i < n; ++i) d[i] = BlendAddScalar(s[i], d[i]);
}

__attribute__((target("avx512f,avx512bw"))) void BlendAlphaRowAvx512(uint32_t* d, const uint32_t* s, int n) {
  int i = 0;
  const __m512i zero = _mm512_setzero_si512(), k255 = _mm512_set1_epi16(255);
  const __m512i k128 = _mm512_set1_epi16(128), k257 = _mm512_set1_epi16(257);
  const __m512i alphaMask = _mm512_set1_epi32(int(0xFF000000u));
  for (; i + 16 <= n; i += 16) {
    const __m512i sv = _mm512_loadu_si512(s + i);
    const __m512i a = _mm512_and_si512(sv, alphaMask);
    if (_mm512_test_epi32_mask(a, a) == 0) continue;  // all transparent
    if (_mm512_cmpeq_epi32_mask(a, alphaMask) == 0xFFFF) {  // all opaque
      _mm512_storeu_si512(d + i, sv);
      continue;
    }
    const __m512i dv = _mm512_loadu_si512(d + i);
    const __m512i slo = _mm512_unpacklo_epi8(sv, zero), shi = _mm512_unpackhi_epi8(sv, zero);
    const __m512i dlo = _mm512_unpacklo_epi8(dv, zero), dhi = _mm512_unpackhi_epi8(dv, zero);
    const __m512i alo = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(slo, 0xFF), 0xFF);
    const __m512i ahi = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(shi, 0xFF), 0xFF);
    __m512i rlo = _mm512_add_epi16(_mm512_mullo_epi16(slo, alo), _mm512_mullo_epi16(dlo, _mm512_sub_epi16(k255, alo)));
    __m512i rhi = _mm512_add_epi16(_mm512_mullo_epi16(shi, ahi), _mm512_mullo_epi16(dhi, _mm512_sub_epi16(k255, ahi)));
    rlo = _mm512_mulhi_epu16(_mm512_add_epi16(rlo, k128), k257);
    rhi = _mm512_mulhi_epu16(_mm512_add_epi16(rhi, k128), k257);
    _mm512_storeu_si512(d + i, _mm512_packus_epi16(rlo, rhi));
  }
  if (i < n) BlendAlphaRowAvx2(d + i, s + i, n - i);
}

bool HasAvx512() {
  if (g_simdLimit.load(std::memory_order_relaxed) < 3) return false;
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return avx512;
}

bool HasAvx2() {
  if (g_simdLimit.load(std::memory_order_relaxed) < 2) return false;
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
#endif

void BlendAlphaRow(uint32_t* d, const uint32_t* s, int n) {
  int i = 0;
#ifdef QV_SSE2
  if (HasAvx512()) return BlendAlphaRowAvx512(d, s, n);
  if (HasAvx2()) return BlendAlphaRowAvx2(d, s, n);
  const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
  const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
  const bool sse2 = UseSse2();
  for (; sse2 && i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i a = _mm_and_si128(sv, alphaMask);
    const int transparent = _mm_movemask_epi8(_mm_cmpeq_epi32(a, zero));
    if (transparent == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alphaMask)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
      continue;
    }
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
    const __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
    const __m128i alo = SpreadAlpha(slo), ahi = SpreadAlpha(shi);
    const __m128i rlo = Div255x8(_mm_add_epi16(_mm_mullo_epi16(slo, alo), _mm_mullo_epi16(dlo, _mm_sub_epi16(k255, alo))));
    const __m128i rhi = Div255x8(_mm_add_epi16(_mm_mullo_epi16(shi, ahi), _mm_mullo_epi16(dhi, _mm_sub_epi16(k255, ahi))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(rlo, rhi));
  }
#endif
  for (; i < n; ++i) d[i] = BlendAlphaScalar(s[i], d[i]);
}

using RowFunction = void (*)(uint32_t*, const uint32_t*, int);
RowFunction BlendAlphaRowFunction() {
#ifdef QV_SSE2
  if (HasAvx512()) return BlendAlphaRowAvx512;
  if (HasAvx2()) return BlendAlphaRowAvx2;
#endif
  return BlendAlphaRow;
}

void BlendAddRow(uint32_t* d, const uint32_t* s, int n) {
  int i = 0;
#ifdef QV_SSE2
  if (HasAvx2()) return BlendAddRowAvx2(d, s, n);
  const bool sse2 = UseSse2();
  for (; sse2 && i + 4 <= n; i += 4) BlendAdd4(d + i, s + i);
#endif
  for (; i < n; ++i) d[i] = BlendAddScalar(s[i], d[i]);
}

// out = texel x colour per channel (tinted and fading images).
void ModulateRow(uint32_t* out, const uint32_t* in, uint32_t color, int n) {
  int i = 0;
#ifdef QV_SSE2
  if (UseSse2()) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(color)), zero);
    for (; i + 4 <= n; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i lo = Div255x8(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), c16));
      const __m128i hi = Div255x8(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), c16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
  }
#endif
  for (; i < n; ++i) out[i] = Modulate(in[i], color);
}

// Smallest alpha of a run of pixels.
uint32_t MinAlpha(const uint32_t* p, int n) {
  int i = 0;
  uint32_t m = 255;
#ifdef QV_SSE2
  if (n >= 4 && UseSse2()) {
    __m128i v = _mm_set1_epi8(char(0xFF));
    for (; i + 4 <= n; i += 4) v = _mm_min_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
    m = std::min({m, uint32_t(b[3]), uint32_t(b[7]), uint32_t(b[11]), uint32_t(b[15])});
  }
#endif
  for (; i < n; ++i) m = std::min(m, p[i] >> 24);
  return m;
}

// ---- Triangle walking ----
struct Edge {
  double x0, y0, slope;
  double At(double y) const { return x0 + (y - y0) * slope; }
};

Edge MakeEdge(const RVertex& a, const RVertex& b) {
  Edge e;
  e.x0 = a.x;
  e.y0 = a.y;
  e.slope = (b.y != a.y) ? (double(b.x) - a.x) / (double(b.y) - a.y) : 0.0;
  return e;
}

bool VertexLess(const RVertex* a, const RVertex* b) { return a->y < b->y || (a->y == b->y && a->x < b->x); }


struct FusedParams;

class TriangleDrawer {
 public:
  using RunFunction = void (TriangleDrawer::*)(int y, int xs, int xe);
  // One row of a rectangle pair: this triangle's run, then the next one's (either may be empty).
  struct PairRow {
    int y;
    int xs[2], xe[2];
  };
  using PairFunction = void (TriangleDrawer::*)(const TriangleDrawer& next, const PairRow* rows, int count);
  struct FusedKernels {
    RunFunction run;
    PairFunction pair;  // null where runs are not shaded on vector lanes
  };
#ifdef QV_SSE2
  // ShadeRun for one write, tint, filter and horizontal addressing, on vector lanes.
  template <Write W, bool Tint, bool Linear, bool ClampU>
  void ShadeRunSse2(int y, int xs, int xe);
  // The rows of a rectangle pair whose triangles share that kernel: each run is shaded as that
  // triangle's Span would shade it, with one call for many rows.
  template <Write W, bool Tint, bool Linear, bool ClampU>
  void ShadePairRowsSse2(const TriangleDrawer& next, const PairRow* rows, int count);
#endif
  // Whether ShadePairRows can draw the rows of this triangle and next.
  bool PairsWith(const TriangleDrawer& next) const {
    return fused_ && next.fused_ && fusedPair_ && fusedPair_ == next.fusedPair_;
  }
  void ShadePairRows(const TriangleDrawer& next, const PairRow* rows, int count) {
    (this->*fusedPair_)(next, rows, count);
  }
  TriangleDrawer(const RasterState& st, const RVertex& a, const RVertex& b, const RVertex& c) : st_(st) {
    v_[0] = &a;
    v_[1] = &b;
    v_[2] = &c;
  }
  void Run();
  // The triangle's plane drawn over an axis-aligned rectangle (a quad of two such triangles).
  void RunRect(double l, double t, double r, double b);
  // Plans one colour without textures for Span, as Setup plans an untextured triangle of that
  // colour, without its planes: Unsupported when the state needs them (depth) or reads a texture.
  enum class Flat { Drawn, Hidden, Unsupported };
  // combined: the colour's combination when a former plan knows it (the stages need not run).
  Flat SetupFlat(uint32_t color, uint32_t specular, const uint32_t* combined = nullptr);
  // After SetupFlat drew: the combined colour, which is all that differs between flat plans.
  uint32_t FlatColor() const { return plan_.color; }
  void SetFlatColor(uint32_t combined) { plan_.color = combined; }
  void Span(int y, int xs, int xe);
  // Whether Span shades each pixel in one step (ShadeRun) rather than by rows of stages.
  bool Fused() const { return fused_; }
  // Setup, for callers that walk the rows themselves; false when the triangle draws nothing.
  bool Prepare() { return Setup(); }
  // Whether both triangles treat a pixel alike once its texel positions are known: colours
  // constant and equal, no depth, affine texture positions, the same pixel operations.
  bool SamePixels(const TriangleDrawer& next) const;
  // With SamePixels: this triangle's run [xs, xm) and next's [xm, xe) of row y (at most kChunk
  // pixels), each sampled as its own span would be, shaded and written as one run.
  void ShadePair(const TriangleDrawer& next, int y, int xs, int xm, int xe);
  // Span under a drawn flat plan: the few pixels of a short run are written one by one with the
  // pixel arithmetic that ends every row operation.
  void FlatSpan(int y, int xs, int xe) {
    if (xe - xs <= 8 && plan_.combine == Combine::Const && !plan_.alphaTest && !plan_.depth) {
      uint32_t* d = reinterpret_cast<uint32_t*>(st_.target.pixels + size_t(y) * st_.target.pitch);
      switch (plan_.write) {
        case Write::Opaque:
          for (int x = xs; x < xe; ++x) d[x] = plan_.color;
          return;
        case Write::BlendAlpha:
          BlendAlphaConstRow(d + xs, xe - xs, plan_.color);
          return;
        case Write::BlendAdd:
          for (int x = xs; x < xe; ++x) d[x] = BlendAddScalar(plan_.color, d[x]);
          return;
        default:
          break;
      }
    }
    Span(y, xs, xe);
  }

 private:
  bool Setup();
  bool PlanPixels();
  void Chunk(int y, int x, int n);
  // The n texels of stage s for the run from (x, y): in buf, or in place in the texture.
  const uint32_t* Texels(int s, int y, int x, int n, uint32_t* buf) const;
  // Colour, tests and write of a run of at most kChunk pixels from its texels.
  void Shade(int y, int x, int n, const uint32_t* const tex[2]);
  // Span of a fused plan: every pixel sampled, tinted and written at once, with the arithmetic
  // of Texels, Shade and the row blends (runs of upright sprites and particles are a few pixels).
  void ShadeRun(int y, int xs, int xe);
  FusedKernels PickFusedRun() const;
#ifdef QV_SSE2
  FusedParams Fused0() const;
#endif

  const RasterState& st_;
  const RVertex* v_[3];
  Plane pl_;
  // Written by Setup or SetupFlat before any read; not cleared here, as a drawer is made per
  // triangle and the clearing showed in the time of small ones.
  TriPlan plan_;
  float texScaleU_[2], texScaleV_[2];
  bool oneToOne_[2];
  bool direct_ = false;
  bool fused_ = false;
  RunFunction fusedRun_ = nullptr;
  PairFunction fusedPair_ = nullptr;
  const uint32_t* knownCombined_ = nullptr;
  // Affine texel coordinates (already scaled, minus the filter's half texel): t = t0 + tx * x + ty * y.
  // Set by Setup for the stages that read a texture, which are the only ones read.
  double tU0_[2], tUX_[2], tUY_[2], tV0_[2], tVX_[2], tVY_[2];
  // The samplers' fixed-point steps along a row (16 fraction bits).
  int64_t stepU_[2], stepV_[2];

  // The texture row under a texel-exact span (one texel per pixel, exactly on texel centres for
  // the linear filter), or null when the span leaves the texture. The test works on the same
  // fixed-point positions as the samplers, so both give the same texels.
  const uint32_t* OneToOneRow(int s, double u, double v, int n) const {
    const int64_t ufx = RoundHalfAway(u * 65536.0), vfx = RoundHalfAway(v * 65536.0);
    if (plan_.linear[s] && (((ufx >> 8) & 255) != 0 || ((vfx >> 8) & 255) != 0)) return nullptr;
    const int64_t iu = ufx >> 16, iv = vfx >> 16;
    const LevelRef& L = plan_.level[s];
    if (iu < 0 || iu + n > L.width || iv < 0 || iv >= L.height) return nullptr;
    return L.texels + size_t(iv) * L.pitch + size_t(iu);
  }
};

// ceil of v held to +-1e9: truncation toward zero is the ceiling of a negative value and one
// below it for a positive one with a fraction (cheaper than std::ceil without SSE4.1).
inline int CeilToInt(double v) {
  const double c = std::clamp(v, -1e9, 1e9);
  const int i = int(c);
  return i + int(double(i) < c);
}

bool TriangleDrawer::Setup() {
  const RVertex &a = *v_[0], &b = *v_[1], &c = *v_[2];
  const double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
  if (area == 0.0 || !std::isfinite(area)) return false;
  plan_.perspective = !(a.rhw == b.rhw && b.rhw == c.rhw);
  // Colours come from the first vertex alone under flat shading.
  const RVertex* col[3] = {&a, st_.flat ? &a : &b, st_.flat ? &a : &c};
  auto colorOf = [&](int i) __attribute__((always_inline)) {
    return Pack(Clamp255(col[i]->a), Clamp255(col[i]->r), Clamp255(col[i]->g), Clamp255(col[i]->b));
  };
  auto specOf = [&](int i) __attribute__((always_inline)) { return Pack(0, Clamp255(col[i]->sr), Clamp255(col[i]->sg), Clamp255(col[i]->sb)); };
  // Vertices of one colour (sprites, particles) need no packing to compare.
  auto same = [&](float RVertex::*first, float RVertex::*second, float RVertex::*third, float RVertex::*fourth) {
    for (int i = 1; i < 3; ++i)
      for (float RVertex::*m : {first, second, third, fourth})
        if (!(col[i]->*m == col[0]->*m)) return false;
    return true;
  };
  plan_.color = colorOf(0);
  plan_.constColor = st_.flat || same(&RVertex::r, &RVertex::g, &RVertex::b, &RVertex::a) ||
                     (plan_.color == colorOf(1) && plan_.color == colorOf(2));
  plan_.specular = specOf(0);
  plan_.constSpec = st_.flat || same(&RVertex::sr, &RVertex::sg, &RVertex::sb, &RVertex::sb) ||
                    (plan_.specular == specOf(1) && plan_.specular == specOf(2));
  plan_.depth = st_.zEnable && st_.target.depth;

  // Planes only of the attributes some pixel reads (two divisions each, for every triangle).
  bool needTex[2] = {false, false};  // by texture coordinate set
  for (int s = 0; s < st_.stageCount && s < 2; ++s)
    if (st_.stages[s].sampler.texels) needTex[std::clamp(st_.stages[s].coordIndex, 0, 1)] = true;
  const double dx1 = double(b.x) - a.x, dy1 = double(b.y) - a.y, dx2 = double(c.x) - a.x, dy2 = double(c.y) - a.y;
  pl_.x0 = a.x;
  pl_.y0 = a.y;
  // Each value and slope stored once, straight from the vertices (a copy of them all first, or a
  // zeroing pass, showed in the time of small triangles).
  auto plane = [&](int k, float f0, float f1, float f2, bool needed) __attribute__((always_inline)) {
    pl_.at0[k] = f0;
    float sx = 0, sy = 0;
    if (needed) {
      const double d1 = double(f1) - f0, d2 = double(f2) - f0;
      sx = float((d1 * dy2 - d2 * dy1) / area);
      sy = float((d2 * dx1 - d1 * dx2) / area);
    }
    pl_.dx[k] = sx;
    pl_.dy[k] = sy;
  };
  plane(kZ, a.z, b.z, c.z, plan_.depth);
  plane(kRhw, a.rhw, b.rhw, c.rhw, plan_.perspective);
  for (auto [k, m] : {std::pair{kR, &RVertex::r}, {kG, &RVertex::g}, {kB, &RVertex::b}, {kA, &RVertex::a}})
    plane(k, col[0]->*m, col[1]->*m, col[2]->*m, !plan_.constColor);
  for (auto [k, m] : {std::pair{kSR, &RVertex::sr}, {kSG, &RVertex::sg}, {kSB, &RVertex::sb}})
    plane(k, col[0]->*m, col[1]->*m, col[2]->*m, !plan_.constSpec);
  // Texture coordinates over w where the perspective divides them.
  const float w[3] = {plan_.perspective ? a.rhw : 1.0f, plan_.perspective ? b.rhw : 1.0f, plan_.perspective ? c.rhw : 1.0f};
  for (int t = 0; t < 2; ++t) {
    plane(t == 0 ? kU0 : kU1, a.u[t] * w[0], b.u[t] * w[1], c.u[t] * w[2], needTex[t]);
    plane(t == 0 ? kV0 : kV1, a.v[t] * w[0], b.v[t] * w[1], c.v[t] * w[2], needTex[t]);
  }

  // Textures: which stages read one, which mip level and filter apply.
  for (int s = 0; s < 2; ++s) {
    plan_.useTex[s] = false;
    if (s >= st_.stageCount) continue;
    const Stage& sg = st_.stages[s];
    if (!sg.sampler.texels) continue;
    auto reads = [](uint32_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    const bool colorReads = sg.colorOp != D3DTOP_SELECTARG2 ? reads(sg.colorArg1) || (sg.colorOp != D3DTOP_SELECTARG1 && reads(sg.colorArg2)) : reads(sg.colorArg2);
    const bool alphaReads = sg.alphaOp != D3DTOP_DISABLE &&
                            (sg.alphaOp != D3DTOP_SELECTARG2 ? reads(sg.alphaArg1) || (sg.alphaOp != D3DTOP_SELECTARG1 && reads(sg.alphaArg2)) : reads(sg.alphaArg2));
    const bool blendReads = sg.colorOp == D3DTOP_BLENDTEXTUREALPHA || sg.colorOp == D3DTOP_BLENDTEXTUREALPHAPM;
    plan_.useTex[s] = colorReads || alphaReads || blendReads;
    if (!plan_.useTex[s]) continue;
    const Sampler& sm = sg.sampler;
    // Level of detail from the texel area covered by one pixel, once per triangle.
    const int ci = std::clamp(sg.coordIndex, 0, 1);
    const int ku = ci == 0 ? kU0 : kU1, kv = ci == 0 ? kV0 : kV1;
    double lod = 0;
    {
      const double tu1 = (double(v_[1]->u[ci]) - v_[0]->u[ci]) * sm.width, tv1 = (double(v_[1]->v[ci]) - v_[0]->v[ci]) * sm.height;
      const double tu2 = (double(v_[2]->u[ci]) - v_[0]->u[ci]) * sm.width, tv2 = (double(v_[2]->v[ci]) - v_[0]->v[ci]) * sm.height;
      const double texArea = std::fabs(tu1 * tv2 - tu2 * tv1);
      // Without mip levels only the sign of the level matters: log2 is positive just above 1.
      if (texArea > 0 && sm.mipFilter != D3DTFP_NONE && sm.levelCount > 1)
        lod = 0.5 * std::log2(texArea / std::fabs(area));
      else if (texArea > 0 && texArea / std::fabs(area) > 1.0)
        lod = 1;
    }
    // One mip level per triangle, the nearest to its texel density (a linear mip filter uses it too).
    int level = 0;
    if (sm.mipFilter != D3DTFP_NONE && sm.levelCount > 1 && lod > 0)
      level = std::min(sm.levelCount - 1, int(std::floor(lod + 0.5)));
    if (level == 0) {
      plan_.level[s] = LevelRef{sm.texels, sm.width, sm.height, sm.pitch};
    } else {
      const auto& L = sm.levels[level - 1];
      plan_.level[s] = LevelRef{L.texels, L.width, L.height, L.pitch};
    }
    const uint32_t filter = lod > 0.0 ? sm.minFilter : sm.magFilter;
    plan_.linear[s] = filter == D3DTFN_LINEAR || filter == 3 /*anisotropic*/;
    texScaleU_[s] = float(plan_.level[s].width);
    texScaleV_[s] = float(plan_.level[s].height);
    {
      const double bias = plan_.linear[s] ? 0.5 : 0.0;
      const double su = texScaleU_[s], sv = texScaleV_[s];
      tUX_[s] = double(pl_.dx[ku]) * su;
      tUY_[s] = double(pl_.dy[ku]) * su;
      tU0_[s] = (double(pl_.at0[ku]) - double(pl_.dx[ku]) * pl_.x0 - double(pl_.dy[ku]) * pl_.y0) * su - bias;
      tVX_[s] = double(pl_.dx[kv]) * sv;
      tVY_[s] = double(pl_.dy[kv]) * sv;
      tV0_[s] = (double(pl_.at0[kv]) - double(pl_.dx[kv]) * pl_.x0 - double(pl_.dy[kv]) * pl_.y0) * sv - bias;
    }
    stepU_[s] = RoundHalfAway(tUX_[s] * 65536.0);
    stepV_[s] = RoundHalfAway(tVX_[s] * 65536.0);
    oneToOne_[s] = !plan_.perspective && stepU_[s] == 65536 && stepV_[s] == 0;
  }

  return PlanPixels();
}

TriangleDrawer::Flat TriangleDrawer::SetupFlat(uint32_t color, uint32_t specular, const uint32_t* combined) {
  plan_.depth = st_.zEnable && st_.target.depth;
  if (plan_.depth) return Flat::Unsupported;
  for (int s = 0; s < st_.stageCount; ++s)
    if (st_.stages[s].sampler.texels) return Flat::Unsupported;
  plan_.perspective = false;
  plan_.useTex[0] = plan_.useTex[1] = false;
  plan_.color = color;
  plan_.specular = specular;
  plan_.constColor = plan_.constSpec = true;
  knownCombined_ = combined;
  const bool drawn = PlanPixels();
  knownCombined_ = nullptr;
  return drawn ? Flat::Drawn : Flat::Hidden;
}

// The colour combination, tests and write of the pixels, once the colours and textures are known.
bool TriangleDrawer::PlanPixels() {
  // Colour combination shortcuts for the states 2D drawing uses.
  plan_.combine = Combine::Generic;
  if (st_.stageCount <= 1 && !st_.specular) {
    const Stage& sg = st_.stages[0];
    auto isTex = [](uint32_t a) { return a == D3DTA_TEXTURE; };
    auto isDiff = [](uint32_t a) { return a == D3DTA_DIFFUSE || a == D3DTA_CURRENT; };
    const bool modColor = sg.colorOp == D3DTOP_MODULATE && ((isTex(sg.colorArg1) && isDiff(sg.colorArg2)) || (isDiff(sg.colorArg1) && isTex(sg.colorArg2)));
    const bool modAlpha = sg.alphaOp == D3DTOP_MODULATE && ((isTex(sg.alphaArg1) && isDiff(sg.alphaArg2)) || (isDiff(sg.alphaArg1) && isTex(sg.alphaArg2)));
    const bool selColor = (sg.colorOp == D3DTOP_SELECTARG1 && isTex(sg.colorArg1)) || (sg.colorOp == D3DTOP_SELECTARG2 && isTex(sg.colorArg2));
    const bool selAlpha = (sg.alphaOp == D3DTOP_SELECTARG1 && isTex(sg.alphaArg1)) || (sg.alphaOp == D3DTOP_SELECTARG2 && isTex(sg.alphaArg2));
    if (st_.stageCount == 1 && plan_.useTex[0] && plan_.constColor) {
      const bool white = plan_.color == 0xFFFFFFFFu;
      if ((selColor || (modColor && white)) && (selAlpha || (modAlpha && white)))
        plan_.combine = Combine::Tex;
      else if (modColor && modAlpha)
        plan_.combine = Combine::TexModConst;
    }
  }
  if (!plan_.useTex[0] && !plan_.useTex[1] && plan_.constColor && plan_.constSpec) {
    const uint32_t white[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    plan_.color = knownCombined_ ? *knownCombined_ : CombinePixel(st_, plan_.color, plan_.specular, white);
    plan_.combine = Combine::Const;
  }

  plan_.alphaTest = st_.alphaTest && st_.alphaFunc != D3DCMP_ALWAYS;
  const bool is32 = st_.target.format == Format::X8R8G8B8 || st_.target.format == Format::A8R8G8B8;
  plan_.write = Write::Generic;
  if (is32) {
    if (!st_.blend)
      plan_.write = Write::Opaque;
    else if (st_.srcBlend == D3DBLEND_SRCALPHA && st_.dstBlend == D3DBLEND_INVSRCALPHA)
      plan_.write = Write::BlendAlpha;
    else if (st_.srcBlend == D3DBLEND_SRCALPHA && st_.dstBlend == D3DBLEND_ONE)
      plan_.write = Write::BlendAdd;
    else if (st_.srcBlend == D3DBLEND_ONE && st_.dstBlend == D3DBLEND_ZERO)
      plan_.write = Write::Opaque;
  }
  // Under these blends a colour of alpha 0 for the whole triangle leaves the target as it is (a
  // sprite faded out, still in the scene): nothing to draw.
  if ((plan_.write == Write::BlendAlpha || plan_.write == Write::BlendAdd) && !plan_.depth &&
      (plan_.combine == Combine::TexModConst || plan_.combine == Combine::Const) && (plan_.color >> 24) == 0)
    return false;
  // With these blends a transparent pixel leaves the target as it is, so an alpha test that only
  // rejects alpha 0 changes nothing.
  if (plan_.alphaTest && (plan_.write == Write::BlendAlpha || plan_.write == Write::BlendAdd) &&
      ((st_.alphaFunc == D3DCMP_GREATEREQUAL && st_.alphaRef <= 1) ||
       (st_.alphaFunc == D3DCMP_GREATER && st_.alphaRef == 0) ||
       (st_.alphaFunc == D3DCMP_NOTEQUAL && st_.alphaRef == 0)))
    plan_.alphaTest = false;
  // Alpha known for the whole triangle: test it once.
  if (plan_.alphaTest) {
    const bool opaqueTex = plan_.useTex[0] && st_.stages[0].sampler.opaque;
    int alpha = -1;
    if (plan_.combine == Combine::Const) alpha = int(plan_.color >> 24);
    if (plan_.combine == Combine::Tex && opaqueTex) alpha = 255;
    if (plan_.combine == Combine::TexModConst && opaqueTex) alpha = int(plan_.color >> 24);
    if (alpha >= 0) {
      if (!Compare(st_.alphaFunc, uint32_t(alpha), st_.alphaRef & 255)) return false;
      plan_.alphaTest = false;
    }
  }
  // Opaque texels, untinted, blended by their own alpha replace what lies under them: a plain write
  // gives the same pixels, and whole rows of a texel-exact image are copied (backgrounds, pictures
  // without an alpha channel).
  if (plan_.write == Write::BlendAlpha && plan_.combine == Combine::Tex && st_.stages[0].sampler.opaque)
    plan_.write = Write::Opaque;
  const bool blendWrite = (plan_.write == Write::BlendAlpha || plan_.write == Write::BlendAdd) &&
                          st_.stages[0].sampler.orMask == 0;
  direct_ = plan_.combine == Combine::Tex && oneToOne_[0] && (plan_.write == Write::Opaque || blendWrite) &&
            !plan_.alphaTest && !plan_.depth;
  // One texture read along its rows, at most tinted by one colour, no tests: ShadeRun.
  fused_ = !direct_ && !plan_.perspective && !plan_.depth && !plan_.alphaTest && plan_.useTex[0] &&
           !plan_.useTex[1] && (plan_.combine == Combine::Tex || plan_.combine == Combine::TexModConst) &&
           plan_.write != Write::Generic && stepV_[0] == 0;
  if (fused_) {
    const FusedKernels k = PickFusedRun();
    fusedRun_ = k.run;
    fusedPair_ = k.pair;
  }
  return true;
}

// Calls span(y, xs, xe) for the pixel runs of a triangle: centres inside, or on a top or left edge,
// within the clip rectangle.
template <class F>
void ForEachSpan(const RasterState& st_, const RVertex& a, const RVertex& b, const RVertex& c, F&& span) {
  const RVertex* s[3] = {&a, &b, &c};
  std::sort(s, s + 3, VertexLess);
  const RVertex &top = *s[0], &mid = *s[1], &bot = *s[2];
  const Edge longE = MakeEdge(top, bot), upper = MakeEdge(top, mid), lower = MakeEdge(mid, bot);
  const int yStart = std::max(st_.clipTop, CeilToInt(top.y));
  const int yEnd = std::min(st_.clipBottom, CeilToInt(bot.y));
  const double ymid = mid.y;
  for (int y = yStart; y < yEnd; ++y) {
    const double fy = y;
    const double xa = longE.At(fy);
    const double xb = fy < ymid ? upper.At(fy) : lower.At(fy);
    const double l = std::min(xa, xb), r = std::max(xa, xb);
    const int xs = std::max(CeilToInt(l), st_.clipLeft);
    const int xe = std::min(CeilToInt(r), st_.clipRight);
    if (xs < xe) span(y, xs, xe);
  }
}

void TriangleDrawer::Run() {
  if (!Setup()) return;
  ForEachSpan(st_, *v_[0], *v_[1], *v_[2], [this](int y, int xs, int xe) { Span(y, xs, xe); });
}

void TriangleDrawer::RunRect(double l, double t, double r, double b) {
  if (!Setup()) return;
  const int xs = std::max(CeilToInt(l), st_.clipLeft), xe = std::min(CeilToInt(r), st_.clipRight);
  const int ys = std::max(CeilToInt(t), st_.clipTop), ye = std::min(CeilToInt(b), st_.clipBottom);
  if (xs >= xe) return;
  // A texel-exact image in both directions: check the first and last rows once, then every row is a
  // plain copy or blend of a texture row.
  if (direct_ && ys < ye && RoundHalfAway(tVY_[0] * 65536.0) == 65536 && RoundHalfAway(tUY_[0] * 65536.0) == 0) {
    const int n = xe - xs;
    const auto uAt = [&](int y) { return std::clamp(tU0_[0] + tUX_[0] * xs + tUY_[0] * y, -1e9, 1e9); };
    const auto vAt = [&](int y) { return std::clamp(tV0_[0] + tVX_[0] * xs + tVY_[0] * y, -1e9, 1e9); };
    const uint32_t* first = OneToOneRow(0, uAt(ys), vAt(ys), n);
    const uint32_t* last = OneToOneRow(0, uAt(ye - 1), vAt(ye - 1), n);
    const LevelRef& L = plan_.level[0];
    if (first && last && last == first + size_t(ye - 1 - ys) * L.pitch) {
      void (*rowOp)(uint32_t*, const uint32_t*, int) = nullptr;
      if (plan_.write == Write::BlendAlpha) rowOp = BlendAlphaRowFunction();
      if (plan_.write == Write::BlendAdd) rowOp = BlendAddRow;
      const uint32_t orMask = st_.stages[0].sampler.orMask;
      const RasterTarget& t = st_.target;
      const uint32_t* src = first;
      for (int y = ys; y < ye; ++y, src += L.pitch) {
        uint32_t* d = reinterpret_cast<uint32_t*>(t.pixels + size_t(y) * t.pitch) + xs;
        if (rowOp)
          rowOp(d, src, n);
        else if (orMask)
          for (int i = 0; i < n; ++i) d[i] = src[i] | orMask;
        else
          std::memcpy(d, src, size_t(n) * 4);
      }
      return;
    }
  }
  for (int y = ys; y < ye; ++y) Span(y, xs, xe);
}

void TriangleDrawer::Span(int y, int xs, int xe) {
  if (fused_) return (this->*fusedRun_)(y, xs, xe);
  for (int x = xs; x < xe; x += kChunk) Chunk(y, x, std::min(kChunk, xe - x));
}

#ifdef QV_SSE2
// The 16-bit lane weights of Lerp8 for weight w: four lanes of 256 - w, then four of w.
struct LerpWeights {
  alignas(16) int16_t w[257][8];  // 256: all of the second texel
  constexpr LerpWeights() : w() {
    for (int i = 0; i <= 256; ++i)
      for (int k = 0; k < 8; ++k) w[i][k] = int16_t(k < 4 ? 256 - i : i);
  }
  __m128i operator[](uint32_t i) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(w[i])); }
};
constexpr LerpWeights kLerpWeights;
#endif

#ifdef QV_SSE2
// What a fused run reads of its triangle, copied to locals: the target writes could alias members.
struct FusedParams {
  const uint32_t* texels;
  int width, height, pitch;
  uint32_t addressU, addressV;
  __m128i ors, color16;
  double u0, ux, uy, v0, vx, vy;
  int64_t du;
  uint32_t orMask;
};

// The fixed-point texel position of a run starting at (x0, y), as every chunk of a span restarts.
__attribute__((always_inline)) inline int64_t RunStartU(const FusedParams& f, int x0, int y) {
  return RoundHalfAway(std::clamp(f.u0 + f.ux * x0 + f.uy * y, -1e9, 1e9) * 65536.0);
}
__attribute__((always_inline)) inline int64_t RunStartV(const FusedParams& f, int x0, int y) {
  return RoundHalfAway(std::clamp(f.v0 + f.vx * x0 + f.vy * y, -1e9, 1e9) * 65536.0);
}

// The texture rows a run at fixed-point texel row vfx reads, and their weights.
struct FusedRow {
  const uint32_t* r0;
  const uint32_t* r1;
  __m128i wvv;
};
template <bool Linear>
__attribute__((always_inline)) inline FusedRow RowAt(const FusedParams& f, int64_t vfx) {
  const int iv = int(vfx >> 16);
  const uint32_t* r0 = f.texels + size_t(Address(iv, f.height, f.addressV)) * f.pitch;
  const uint32_t* r1 = Linear ? f.texels + size_t(Address(iv + 1, f.height, f.addressV)) * f.pitch : r0;
  return FusedRow{r0, r1, kLerpWeights[Linear ? uint32_t((vfx >> 8) & 255) : 0]};
}

// Pixels [x0, x1) of row d (at most kChunk) from their start position along the texture row:
// sampled, tinted and written at once. Both ShadeRunSse2 and ShadePairRowsSse2 shade through
// here, so they agree.
template <Write W, bool Tint, bool Linear, bool ClampU>
__attribute__((always_inline)) inline void ShadeFusedSse2(const FusedParams& f, const FusedRow& row, uint32_t* d, int x0,
                                                          int x1, int64_t ufx) {
  const uint32_t addressU = f.addressU;
  const int width = f.width;
  const int64_t du = f.du;
  const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255), ors = f.ors;
  const __m128i color16 = f.color16;
  const uint32_t* const r0 = row.r0;
  const uint32_t* const r1 = row.r1;
  const __m128i wvv = row.wvv;
  // Positions are affine along the run: when its ends have both texels of their sample inside
  // the row, every pixel has, and each pair is one load.
  const int64_t uMax = int64_t(width - 1) << 16, uLast = ufx + du * (x1 - x0 - 1);
  const bool inside = ufx >= 0 && ufx < uMax && uLast >= 0 && uLast < uMax;
  const int64_t lastPair = width - 2;
  // The two texels of the sample at position at in the top and bottom rows; returns its weight on the second.
  auto fetch = [&](int64_t at, __m128i& top, __m128i& bot) -> uint32_t {
    const int64_t iu = at >> 16;
    uint32_t wu = Linear ? uint32_t((at >> 8) & 255) : 0;
    if constexpr (ClampU) {
      // Both texels of a sample before the row are its first (weight 0 on the pair from there),
      // after it its last (weight 256 on the pair ending there): Lerp8 of equal texels is the texel.
      const bool before = iu < 0, after = iu > lastPair;
      const int64_t c = before ? 0 : (after ? lastPair : iu);
      wu = before ? 0 : (after ? 256 : wu);
      top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + c));
      bot = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + c));
    } else if (inside) {
      top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + iu));
      bot = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + iu));
    } else {
      const int a = Address(int(iu), width, addressU), b = Linear ? Address(int(iu) + 1, width, addressU) : a;
      top = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0[a])), _mm_cvtsi32_si128(int(r0[b])));
      bot = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r1[a])), _mm_cvtsi32_si128(int(r1[b])));
    }
    return wu;
  };
  // Modulate and the blends of the pixels in the 16-bit lanes of s (one or two), as the row
  // loops do them; the result packed to bytes. A transparent texel leaves the target as it is
  // under both blends, computed or not: no branch on it.
  auto finish = [&](__m128i s, __m128i dp) {
    if constexpr (Tint) s = Div255x8(_mm_mullo_epi16(s, color16));
    if constexpr (W == Write::Opaque) {
      (void)dp;
      return _mm_packus_epi16(s, zero);
    } else if constexpr (W == Write::BlendAdd) {
      return _mm_adds_epu8(_mm_packus_epi16(Div255x8(_mm_mullo_epi16(s, SpreadAlpha(s))), zero), dp);
    } else {
      const __m128i a = SpreadAlpha(s), dv = _mm_unpacklo_epi8(dp, zero);
      return _mm_packus_epi16(Div255x8(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(dv, _mm_sub_epi16(k255, a)))), zero);
    }
  };
  int x = x0;
  if constexpr (Linear || !ClampU) {
    // Two pixels at a time: the same Lerp8 lane arithmetic, each pixel in its own half.
    const __m128i wTop = _mm_shuffle_epi32(wvv, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i wBot = _mm_shuffle_epi32(wvv, _MM_SHUFFLE(3, 3, 3, 3));
    for (; x + 1 < x1; x += 2, ufx += 2 * du) {
      __m128i ta, ba, tb, bb;
      const uint32_t wa = fetch(ufx, ta, ba), wb = fetch(ufx + du, tb, bb);
      const __m128i wha = kLerpWeights[wa], whb = kLerpWeights[wb];
      const __m128i mta = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_or_si128(ta, ors), zero), wha);
      const __m128i mba = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_or_si128(ba, ors), zero), wha);
      const __m128i mtb = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_or_si128(tb, ors), zero), whb);
      const __m128i mbb = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_or_si128(bb, ors), zero), whb);
      // Each half: first texel times its weight plus second texel times its weight, over 256.
      const __m128i ht = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(mta, mtb), _mm_unpackhi_epi64(mta, mtb)), 8);
      const __m128i hb = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(mba, mbb), _mm_unpackhi_epi64(mba, mbb)), 8);
      const __m128i s = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(ht, wTop), _mm_mullo_epi16(hb, wBot)), 8);
      const __m128i dp = W == Write::Opaque ? zero : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), finish(s, dp));
    }
  }
  for (; x < x1; ++x, ufx += du) {
    __m128i s;
    if constexpr (!Linear && ClampU) {
      // The point filter is the linear one with both weights 0 on one texel: Lerp8 returns it.
      const int64_t iu = ufx >> 16;
      const int64_t c = iu < 0 ? 0 : (iu > width - 1 ? width - 1 : iu);
      s = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(r0[c] | f.orMask)), zero);
    } else {
      __m128i top, bot;
      const __m128i wh = kLerpWeights[fetch(ufx, top, bot)];
      // Lerp8 on the 16-bit lanes of one pixel, as the row loops do.
      const __m128i mt = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_or_si128(top, ors), zero), wh);
      const __m128i mb = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_or_si128(bot, ors), zero), wh);
      const __m128i ht = _mm_srli_epi16(_mm_add_epi16(mt, _mm_srli_si128(mt, 8)), 8);
      const __m128i hb = _mm_srli_epi16(_mm_add_epi16(mb, _mm_srli_si128(mb, 8)), 8);
      const __m128i mv = _mm_mullo_epi16(_mm_unpacklo_epi64(ht, hb), wvv);
      s = _mm_srli_epi16(_mm_add_epi16(mv, _mm_srli_si128(mv, 8)), 8);
    }
    const __m128i dp = W == Write::Opaque ? zero : _mm_cvtsi32_si128(int(d[x]));
    d[x] = uint32_t(_mm_cvtsi128_si32(finish(s, dp)));
  }
}

FusedParams TriangleDrawer::Fused0() const {
  const Sampler& sm = st_.stages[0].sampler;
  const LevelRef& L = plan_.level[0];
  const __m128i zero = _mm_setzero_si128();
  return FusedParams{L.texels, L.width, L.height, L.pitch, sm.addressU, sm.addressV,
                     _mm_set1_epi32(int(sm.orMask)), _mm_unpacklo_epi8(_mm_set1_epi32(int(plan_.color)), zero),
                     tU0_[0], tUX_[0], tUY_[0], tV0_[0], tVX_[0], tVY_[0], stepU_[0], sm.orMask};
}

template <Write W, bool Tint, bool Linear, bool ClampU>
void TriangleDrawer::ShadeRunSse2(int y, int xs, int xe) {
  const FusedParams f = Fused0();
  uint32_t* d = reinterpret_cast<uint32_t*>(st_.target.pixels + size_t(y) * st_.target.pitch);
  // Positions restart from the plane at every chunk, as Span's chunks do.
  for (int x0 = xs; x0 < xe; x0 += kChunk)
    ShadeFusedSse2<W, Tint, Linear, ClampU>(f, RowAt<Linear>(f, RunStartV(f, x0, y)), d, x0, std::min(xe, x0 + kChunk),
                                            RunStartU(f, x0, y));
}

template <Write W, bool Tint, bool Linear, bool ClampU>
void TriangleDrawer::ShadePairRowsSse2(const TriangleDrawer& next, const PairRow* rows, int count) {
  const FusedParams f[2] = {Fused0(), next.Fused0()};
  // Without a y term (rectangles upright in the texture) a run's u start is a function of its
  // column alone: the plane adds 0 * y, which is a zero and changes no rounded position. Runs
  // starting at the column of the previous one reuse its start.
  const bool byColumn[2] = {f[0].uy == 0.0, f[1].uy == 0.0};
  int lastX[2] = {0, 0};
  int64_t lastU[2] = {0, 0};
  bool haveLast[2] = {false, false};
  // Likewise without an x term v is a function of the row alone: when both triangles have the
  // same v plane over the same texture level, they read the same rows and weights.
  const bool sameRows = f[0].vx == 0.0 && f[1].vx == 0.0 && f[0].v0 == f[1].v0 && f[0].vy == f[1].vy &&
                        f[0].texels == f[1].texels && f[0].height == f[1].height && f[0].pitch == f[1].pitch;
  for (int i = 0; i < count; ++i) {
    const PairRow& row = rows[i];
    const int y = row.y;
    uint32_t* d = reinterpret_cast<uint32_t*>(st_.target.pixels + size_t(y) * st_.target.pitch);
    FusedRow shared{};
    if (sameRows) shared = RowAt<Linear>(f[0], RunStartV(f[0], row.xs[0], y));
    for (int t = 0; t < 2; ++t) {
      const int xs = row.xs[t], xe = row.xe[t];
      for (int x0 = xs; x0 < xe; x0 += kChunk) {
        int64_t u;
        if (byColumn[t] && haveLast[t] && lastX[t] == x0) {
          u = lastU[t];
        } else {
          u = RunStartU(f[t], x0, y);
          lastX[t] = x0;
          lastU[t] = u;
          haveLast[t] = true;
        }
        const FusedRow own = sameRows ? shared : RowAt<Linear>(f[t], RunStartV(f[t], x0, y));
        ShadeFusedSse2<W, Tint, Linear, ClampU>(f[t], own, d, x0, std::min(xe, x0 + kChunk), u);
      }
    }
  }
}

template <Write W, bool Tint, bool Linear>
TriangleDrawer::FusedKernels PickShadeRun(bool clampU) {
  if (clampU) return {&TriangleDrawer::ShadeRunSse2<W, Tint, Linear, true>, &TriangleDrawer::ShadePairRowsSse2<W, Tint, Linear, true>};
  return {&TriangleDrawer::ShadeRunSse2<W, Tint, Linear, false>, &TriangleDrawer::ShadePairRowsSse2<W, Tint, Linear, false>};
}
template <Write W>
TriangleDrawer::FusedKernels PickShadeRun(bool tint, bool linear, bool clampU) {
  if (tint) return linear ? PickShadeRun<W, true, true>(clampU) : PickShadeRun<W, true, false>(clampU);
  return linear ? PickShadeRun<W, false, true>(clampU) : PickShadeRun<W, false, false>(clampU);
}
#endif

TriangleDrawer::FusedKernels TriangleDrawer::PickFusedRun() const {
#ifdef QV_SSE2
  if (UseSse2()) {
    const Sampler& sm = st_.stages[0].sampler;
    const bool tint = plan_.combine == Combine::TexModConst, linear = plan_.linear[0];
    // The clamped pair loads need two texels in a row.
    const bool clampU = (sm.addressU == D3DTADDRESS_CLAMP || sm.addressU == D3DTADDRESS_BORDER) && (plan_.level[0].width >= 2 || !linear);
    switch (plan_.write) {
      case Write::Opaque: return PickShadeRun<Write::Opaque>(tint, linear, clampU);
      case Write::BlendAdd: return PickShadeRun<Write::BlendAdd>(tint, linear, clampU);
      case Write::BlendAlpha: return PickShadeRun<Write::BlendAlpha>(tint, linear, clampU);
      default: break;
    }
  }
#endif
  return {&TriangleDrawer::ShadeRun, nullptr};
}

void TriangleDrawer::ShadeRun(int y, int xs, int xe) {
  const Sampler& sm = st_.stages[0].sampler;
  const LevelRef& L = plan_.level[0];
  const bool linear = plan_.linear[0], tint = plan_.combine == Combine::TexModConst;
  const Write write = plan_.write;
  // Locals, not members: the target writes could alias them.
  const uint32_t orMask = sm.orMask, color = plan_.color, addressU = sm.addressU, addressV = sm.addressV;
  const uint32_t* const texels = L.texels;
  const int width = L.width, height = L.height, pitch = L.pitch;
  uint32_t* d = reinterpret_cast<uint32_t*>(st_.target.pixels + size_t(y) * st_.target.pitch);
  for (int x0 = xs; x0 < xe; x0 += kChunk) {
    const int x1 = std::min(xe, x0 + kChunk);
    const double u = std::clamp(tU0_[0] + tUX_[0] * x0 + tUY_[0] * y, -1e9, 1e9);
    const double v = std::clamp(tV0_[0] + tVX_[0] * x0 + tVY_[0] * y, -1e9, 1e9);
    int64_t ufx = RoundHalfAway(u * 65536.0);
    const int64_t vfx = RoundHalfAway(v * 65536.0), du = stepU_[0];
    const int iv = int(vfx >> 16);
    const uint32_t wv = linear ? uint32_t((vfx >> 8) & 255) : 0;
    const uint32_t* r0 = texels + size_t(Address(iv, height, addressV)) * pitch;
    const uint32_t* r1 = linear ? texels + size_t(Address(iv + 1, height, addressV)) * pitch : r0;
    for (int x = x0; x < x1; ++x, ufx += du) {
      const int iu = int(ufx >> 16);
      const uint32_t wu = linear ? uint32_t((ufx >> 8) & 255) : 0;
      const int u0 = Address(iu, width, addressU), u1 = linear ? Address(iu + 1, width, addressU) : u0;
      const uint32_t top = Lerp8(r0[u0] | orMask, r0[u1] | orMask, wu);
      uint32_t s = Lerp8(top, Lerp8(r1[u0] | orMask, r1[u1] | orMask, wu), wv);
      if (tint) s = Modulate(s, color);
      if (write == Write::Opaque)
        d[x] = s;
      else if (write == Write::BlendAdd)
        d[x] = BlendAddScalar(s, d[x]);
      else
        d[x] = BlendAlphaScalar(s, d[x]);
    }
  }
}

bool TriangleDrawer::SamePixels(const TriangleDrawer& next) const {
  // Shading may take nothing from the planes, which differ between the triangles (their origins
  // differ): colours constant, no depth; each samples its own texels.
  const TriPlan &p = plan_, &q = next.plan_;
  if (p.perspective || q.perspective || p.depth || q.depth) return false;
  if (p.combine != q.combine || p.write != q.write || p.alphaTest != q.alphaTest) return false;
  if (p.useTex[0] != q.useTex[0] || p.useTex[1] != q.useTex[1]) return false;
  switch (p.combine) {
    case Combine::Tex: break;
    case Combine::TexModConst:
    case Combine::Const:
      if (p.color != q.color) return false;
      break;
    case Combine::Generic:
      if (!p.constColor || !q.constColor || !p.constSpec || !q.constSpec || p.color != q.color ||
          p.specular != q.specular)
        return false;
      break;
  }
  return true;
}

void TriangleDrawer::ShadePair(const TriangleDrawer& next, int y, int xs, int xm, int xe) {
  // Each triangle samples its own run from its own first pixel, as its spans would.
  alignas(16) uint32_t texBuf[2][kChunk];
  const uint32_t* tex[2] = {nullptr, nullptr};
  const int n = xm - xs;
  for (int s = 0; s < 2; ++s) {
    if (!plan_.useTex[s]) continue;
    const uint32_t* mine = Texels(s, y, xs, n, texBuf[s]);
    if (mine != texBuf[s]) std::memcpy(texBuf[s], mine, sizeof(uint32_t) * size_t(n));
    const uint32_t* theirs = next.Texels(s, y, xm, xe - xm, texBuf[s] + n);
    if (theirs != texBuf[s] + n) std::memcpy(texBuf[s] + n, theirs, sizeof(uint32_t) * size_t(xe - xm));
    tex[s] = texBuf[s];
  }
  Shade(y, xs, xe - xs, tex);
}

void TriangleDrawer::Chunk(int y, int x, int n) {
  // An opaque texel-exact copy goes straight from the texture row to the target row.
  if (direct_) {
    const double u = std::clamp(tU0_[0] + tUX_[0] * x + tUY_[0] * y, -1e9, 1e9);
    const double v = std::clamp(tV0_[0] + tVX_[0] * x + tVY_[0] * y, -1e9, 1e9);
    if (const uint32_t* row = OneToOneRow(0, u, v, n)) {
      uint32_t* d = reinterpret_cast<uint32_t*>(st_.target.pixels + size_t(y) * st_.target.pitch) + x;
      const uint32_t orMask = st_.stages[0].sampler.orMask;
      switch (plan_.write) {
        case Write::BlendAlpha: BlendAlphaRow(d, row, n); return;
        case Write::BlendAdd: BlendAddRow(d, row, n); return;
        default: break;
      }
      if (orMask)
        for (int i = 0; i < n; ++i) d[i] = row[i] | orMask;
      else
        std::memcpy(d, row, size_t(n) * 4);
      return;
    }
  }

  alignas(16) uint32_t texBuf[2][kChunk];
  const uint32_t* tex[2] = {nullptr, nullptr};
  for (int s = 0; s < 2; ++s)
    if (plan_.useTex[s]) tex[s] = Texels(s, y, x, n, texBuf[s]);
  Shade(y, x, n, tex);
}

const uint32_t* TriangleDrawer::Texels(int s, int y, int x, int n, uint32_t* buf) const {
  const float fx = float(x), fy = float(y);
  const Stage& sg = st_.stages[s];
  const LevelRef& L = plan_.level[s];
  const int ci = std::clamp(sg.coordIndex, 0, 1);
  const int ku = ci == 0 ? kU0 : kU1, kv = ci == 0 ? kV0 : kV1;
  const float su = texScaleU_[s], sv = texScaleV_[s];
  const float bias = plan_.linear[s] ? 0.5f : 0.0f;
  if (!plan_.perspective) {
    const double u = std::clamp(tU0_[s] + tUX_[s] * x + tUY_[s] * y, -1e9, 1e9);
    const double v = std::clamp(tV0_[s] + tVX_[s] * x + tVY_[s] * y, -1e9, 1e9);
    // Texel-exact copies (one texel per pixel along a row) read the texture row in place.
    if (oneToOne_[s]) {
      if (const uint32_t* row = OneToOneRow(s, u, v, n)) {
        if (!sg.sampler.orMask) return row;
        for (int i = 0; i < n; ++i) buf[i] = row[i] | sg.sampler.orMask;
        return buf;
      }
    }
    const int64_t ufx = int64_t(RoundHalfAway(u * 65536.0)), vfx = int64_t(RoundHalfAway(v * 65536.0));
    const int64_t dufx = stepU_[s], dvfx = stepV_[s];
    if (plan_.linear[s])
      FetchLinear(L, sg.sampler, ufx, vfx, dufx, dvfx, n, buf);
    else
      FetchPoint(L, sg.sampler, ufx, vfx, dufx, dvfx, n, buf);
  } else {
    for (int i = 0; i < n; ++i) {
      const float px = fx + float(i);
      const float w = 1.0f / pl_.At(kRhw, px, fy);
      const double u = double(pl_.At(ku, px, fy) * w) * su - bias, v = double(pl_.At(kv, px, fy) * w) * sv - bias;
      const int64_t ufx = int64_t(RoundHalfAway(std::clamp(u, -1e9, 1e9) * 65536.0));
      const int64_t vfx = int64_t(RoundHalfAway(std::clamp(v, -1e9, 1e9) * 65536.0));
      if (plan_.linear[s])
        FetchLinear(L, sg.sampler, ufx, vfx, 0, 0, 1, buf + i);
      else
        FetchPoint(L, sg.sampler, ufx, vfx, 0, 0, 1, buf + i);
    }
  }
  return buf;
}

void TriangleDrawer::Shade(int y, int x, int n, const uint32_t* const tex[2]) {
  alignas(16) uint32_t diffBuf[kChunk];
  alignas(16) uint32_t specBuf[kChunk];
  alignas(16) uint32_t outBuf[kChunk];
  uint8_t mask[kChunk];
  const float fx = float(x), fy = float(y);

  // 2. Colour.
  const uint32_t* out = outBuf;
  switch (plan_.combine) {
    case Combine::Tex:
      out = tex[0];
      break;
    case Combine::TexModConst:
      ModulateRow(outBuf, tex[0], plan_.color, n);
      break;
    case Combine::Const:
      std::fill_n(outBuf, n, plan_.color);
      break;
    case Combine::Generic: {
      if (plan_.constColor) {
        std::fill_n(diffBuf, n, plan_.color);
      } else {
        float r = pl_.At(kR, fx, fy), g = pl_.At(kG, fx, fy), b = pl_.At(kB, fx, fy), a = pl_.At(kA, fx, fy);
        for (int i = 0; i < n; ++i) {
          diffBuf[i] = Pack(Clamp255(a), Clamp255(r), Clamp255(g), Clamp255(b));
          r += pl_.dx[kR]; g += pl_.dx[kG]; b += pl_.dx[kB]; a += pl_.dx[kA];
        }
      }
      if (plan_.constSpec) {
        std::fill_n(specBuf, n, plan_.specular);
      } else {
        float r = pl_.At(kSR, fx, fy), g = pl_.At(kSG, fx, fy), b = pl_.At(kSB, fx, fy);
        for (int i = 0; i < n; ++i) {
          specBuf[i] = Pack(0, Clamp255(r), Clamp255(g), Clamp255(b));
          r += pl_.dx[kSR]; g += pl_.dx[kSG]; b += pl_.dx[kSB];
        }
      }
      for (int i = 0; i < n; ++i) {
        const uint32_t texel[2] = {tex[0] ? tex[0][i] : 0xFFFFFFFFu, tex[1] ? tex[1][i] : 0xFFFFFFFFu};
        outBuf[i] = CombinePixel(st_, diffBuf[i], specBuf[i], texel);
      }
      break;
    }
  }

  // 3. Alpha and depth tests.
  bool masked = false;
  bool testing = plan_.alphaTest;
  if (testing && (st_.alphaFunc == D3DCMP_GREATEREQUAL || st_.alphaFunc == D3DCMP_GREATER)) {
    // Most chunks pass as a whole (opaque images): check the smallest alpha first.
    testing = !Compare(st_.alphaFunc, MinAlpha(out, n), st_.alphaRef & 255);
  }
  if (testing) {
    const uint32_t func = st_.alphaFunc, ref = st_.alphaRef & 255;
    for (int i = 0; i < n; ++i) {
      mask[i] = Compare(func, out[i] >> 24, ref);
      masked |= !mask[i];
    }
  } else if (plan_.depth) {
    std::memset(mask, 1, size_t(n));
  }
  if (plan_.depth) {
    const RasterTarget& t = st_.target;
    uint8_t* zrow = t.depth + size_t(y) * t.depthPitch;
    float z = pl_.At(kZ, fx, fy);
    const float dz = pl_.dx[kZ];
    if (t.depthFormat == Format::D16) {
      uint16_t* zp = reinterpret_cast<uint16_t*>(zrow) + x;
      for (int i = 0; i < n; ++i, z += dz) {
        const uint32_t zv = uint32_t(std::clamp(z, 0.0f, 1.0f) * 65535.0f + 0.5f);
        const bool pass = Compare(st_.zFunc, zv, zp[i]);
        if (pass && mask[i] && st_.zWrite) zp[i] = uint16_t(zv);
        mask[i] = mask[i] && pass;
        masked |= !mask[i];
      }
    } else {
      uint32_t* zp = reinterpret_cast<uint32_t*>(zrow) + x;
      for (int i = 0; i < n; ++i, z += dz) {
        const uint32_t zv = uint32_t(double(std::clamp(z, 0.0f, 1.0f)) * 4294967295.0);
        const bool pass = Compare(st_.zFunc, zv, zp[i]);
        if (pass && mask[i] && st_.zWrite) zp[i] = zv;
        mask[i] = mask[i] && pass;
        masked |= !mask[i];
      }
    }
  }

  // 4. Write or blend into the target.
  const RasterTarget& t = st_.target;
  uint8_t* drow = t.pixels + size_t(y) * t.pitch;
  if (plan_.write != Write::Generic && !masked) {
    uint32_t* d = reinterpret_cast<uint32_t*>(drow) + x;
    switch (plan_.write) {
      case Write::Opaque: std::memcpy(d, out, size_t(n) * 4); return;
      case Write::BlendAlpha: BlendAlphaRow(d, out, n); return;
      case Write::BlendAdd: BlendAddRow(d, out, n); return;
      default: break;
    }
  }
  const Format f = t.format;
  const int bpp = BytesPerPixel(f);
  for (int i = 0; i < n; ++i) {
    if (masked && !mask[i]) continue;
    uint8_t* p = drow + size_t(x + i) * bpp;
    uint32_t c = out[i];
    if (st_.blend) c = BlendPixel(st_.srcBlend, st_.dstBlend, c, ReadARGBRaw(f, p));
    WriteARGB(f, p, c);
  }
}

}  // namespace

void SetSimdLimit(int level) { g_simdLimit = std::clamp(level, 0, 3); }

void DrawTriangle(const RasterState& st, const RVertex& a, const RVertex& b, const RVertex& c) {
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return;
  TriangleDrawer(st, a, b, c).Run();
}

bool DrawQuad(const RasterState& st, const RVertex& a, const RVertex& b, const RVertex& c, const RVertex& d) {
  const bool rowsFirst = a.y == b.y && c.y == d.y && a.x == d.x && b.x == c.x;
  const bool colsFirst = a.x == b.x && c.x == d.x && a.y == d.y && b.y == c.y;
  if (!rowsFirst && !colsFirst) return false;
  if (!(a.rhw == b.rhw && b.rhw == c.rhw && c.rhw == d.rhw)) return false;
  // d must lie on the plane of a, b, c for every attribute.
  auto planar = [](float va, float vb, float vc, float vd) {
    const float expect = va + vc - vb;
    return std::fabs(vd - expect) <= 1e-5f * (1.0f + std::fabs(va) + std::fabs(vb) + std::fabs(vc));
  };
  if (!planar(a.z, b.z, c.z, d.z) || !planar(a.r, b.r, c.r, d.r) || !planar(a.g, b.g, c.g, d.g) ||
      !planar(a.b, b.b, c.b, d.b) || !planar(a.a, b.a, c.a, d.a) || !planar(a.sr, b.sr, c.sr, d.sr) ||
      !planar(a.sg, b.sg, c.sg, d.sg) || !planar(a.sb, b.sb, c.sb, d.sb))
    return false;
  for (int i = 0; i < 2; ++i)
    if (!planar(a.u[i], b.u[i], c.u[i], d.u[i]) || !planar(a.v[i], b.v[i], c.v[i], d.v[i])) return false;
  // Flat shading takes each triangle's first vertex: one colour only when both agree.
  if (st.flat && (a.r != c.r || a.g != c.g || a.b != c.b || a.a != c.a || a.sr != c.sr || a.sg != c.sg || a.sb != c.sb))
    return false;
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return true;
  const double l = std::min(a.x, c.x), r = std::max(a.x, c.x), t = std::min(a.y, c.y), btm = std::max(a.y, c.y);
  if (l == r || t == btm) return true;
  TriangleDrawer(st, a, b, c).RunRect(l, t, r, btm);
  return true;
}

// The rows of both triangles follow ForEachSpan: sorted by y then x, each triangle of the pair has
// the rectangle's top and bottom as its first and last y, and on every row between them its span
// lies between its vertical side (x = const, so the edge gives that x exactly) and the diagonal,
// which both triangles compute as the same edge between the same two corners.
bool DrawTrianglePair(const RasterState& st, const RVertex& a0, const RVertex& a1, const RVertex& a2,
                      const RVertex& b0, const RVertex& b1, const RVertex& b2) {
  enum { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4, kBottomRight = 8 };
  const RVertex* v[6] = {&a0, &a1, &a2, &b0, &b1, &b2};
  float l = a0.x, r = a0.x, t = a0.y, btm = a0.y;
  for (const RVertex* p : v) {
    l = std::min(l, p->x), r = std::max(r, p->x);
    t = std::min(t, p->y), btm = std::max(btm, p->y);
  }
  // Screen-sized, so that no edge arithmetic below overflows or meets a NaN.
  constexpr float kLimit = 1e7f;
  if (!(l < r && t < btm && l > -kLimit && r < kLimit && t > -kLimit && btm < kLimit)) return false;
  const RVertex* corner[16];  // set below for the corners the masks name, the only ones read
  int mask[2] = {0, 0};
  for (int i = 0; i < 6; ++i) {
    const RVertex& p = *v[i];
    if ((p.x != l && p.x != r) || (p.y != t && p.y != btm)) return false;
    const int bit = (p.x == l ? 1 : 2) << (p.y == t ? 0 : 2);
    if (mask[i / 3] & bit) return false;
    mask[i / 3] |= bit;
    corner[bit] = &p;
  }
  const int shared = mask[0] & mask[1];
  if (shared != (kTopRight | kBottomLeft) && shared != (kTopLeft | kBottomRight)) return false;
  const Edge diagonal = shared == (kTopRight | kBottomLeft) ? MakeEdge(*corner[kTopRight], *corner[kBottomLeft])
                                                            : MakeEdge(*corner[kTopLeft], *corner[kBottomRight]);
  if (!(std::fabs(diagonal.slope) < 1e30)) return false;
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return true;

  TriangleDrawer a(st, a0, a1, a2), b(st, b0, b1, b2);
  const bool drawA = a.Prepare(), drawB = b.Prepare();
  if (!drawA && !drawB) return true;
  // Each triangle's own corner (off the diagonal) names its vertical side.
  const double sideA = ((mask[0] & ~shared) & (kTopLeft | kBottomLeft)) ? l : r;
  const double sideB = ((mask[1] & ~shared) & (kTopLeft | kBottomLeft)) ? l : r;
  // Fused runs gain nothing from being shaded together.
  const bool alike = drawA && drawB && !a.Fused() && a.SamePixels(b);
  const int yEnd = std::min(st.clipBottom, CeilToInt(btm));
  // CeilToInt is monotonic, so it commutes with min and max: one call per row.
  const int ceilA = CeilToInt(sideA), ceilB = CeilToInt(sideB);
  const int yStart = std::max(st.clipTop, CeilToInt(t));
  // Both triangles on one vector kernel (particles, sprites): their runs go to it in batches of
  // rows, each as its Span would draw it.
  if (drawA && drawB && a.PairsWith(b)) {
    TriangleDrawer::PairRow rows[64];
    int count = 0;
    for (int y = yStart; y < yEnd; ++y) {
      const int d = CeilToInt(diagonal.At(y));
      TriangleDrawer::PairRow& row = rows[count++];
      row.y = y;
      row.xs[0] = std::max(std::min(ceilA, d), st.clipLeft);
      row.xe[0] = std::min(std::max(ceilA, d), st.clipRight);
      row.xs[1] = std::max(std::min(ceilB, d), st.clipLeft);
      row.xe[1] = std::min(std::max(ceilB, d), st.clipRight);
      if (count == 64) {
        a.ShadePairRows(b, rows, count);
        count = 0;
      }
    }
    if (count) a.ShadePairRows(b, rows, count);
    return true;
  }
  for (int y = yStart; y < yEnd; ++y) {
    const int d = CeilToInt(diagonal.At(y));
    int as = std::max(std::min(ceilA, d), st.clipLeft), ae = std::min(std::max(ceilA, d), st.clipRight);
    int bs = std::max(std::min(ceilB, d), st.clipLeft), be = std::min(std::max(ceilB, d), st.clipRight);
    if (!drawA) as = ae = 0;
    if (!drawB) bs = be = 0;
    const bool hasA = as < ae, hasB = bs < be, both = alike && hasA && hasB;
    // Side by side, the two runs light different pixels and may be shaded as one.
    if (both && ae == bs && be - as <= kChunk) {
      a.ShadePair(b, y, as, bs, be);
    } else if (both && be == as && ae - bs <= kChunk) {
      b.ShadePair(a, y, bs, as, ae);
    } else {
      if (hasA) a.Span(y, as, ae);
      if (hasB) b.Span(y, bs, be);
    }
  }
  return true;
}

// Lines and points are drawn as thin quads through the triangle path so that they share its pipeline.
namespace {

// The quad one pixel wide around a line; false for a line without length.
bool LineQuad(const RVertex& a, const RVertex& b, RVertex q[4]) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0)) return false;
  const float nx = -dy / len * 0.5f, ny = dx / len * 0.5f;
  q[0] = q[1] = a;
  q[2] = q[3] = b;
  q[0].x += nx; q[0].y += ny;
  q[1].x -= nx; q[1].y -= ny;
  q[2].x -= nx; q[2].y -= ny;
  q[3].x += nx; q[3].y += ny;
  return true;
}

}  // namespace

void DrawLine(const RasterState& st, const RVertex& a, const RVertex& b) {
  RVertex q[4];
  if (!LineQuad(a, b, q)) return;
  DrawTriangle(st, q[0], q[1], q[2]);
  DrawTriangle(st, q[0], q[2], q[3]);
}

void DrawPoint(const RasterState& st, const RVertex& a) {
  RVertex q[4] = {a, a, a, a};
  q[0].x -= 0.5f; q[0].y -= 0.5f;
  q[1].x += 0.5f; q[1].y -= 0.5f;
  q[2].x += 0.5f; q[2].y += 0.5f;
  q[3].x -= 0.5f; q[3].y += 0.5f;
  DrawTriangle(st, q[0], q[1], q[2]);
  DrawTriangle(st, q[0], q[2], q[3]);
}

bool FlatLinesSupported(const RasterState& st) {
  if (st.zEnable && st.target.depth) return false;
  for (int s = 0; s < st.stageCount; ++s)
    if (st.stages[s].sampler.texels) return false;
  return true;
}

namespace {

// ceil(v) held to lo..hi: the bounds CeilToInt's results are cut to, without its double rounding.
inline int CeilClamped(float v, int lo, int hi) {
  const float c = std::max(float(lo), std::min(v, float(hi)));  // NaN gives lo
  const int i = static_cast<int>(c);
  return i + (float(i) < c);
}

}  // namespace

// A horizontal line of one colour is the rectangle [min x, max x] x [y - 1/2, y + 1/2] split along
// a diagonal that lies between its sides: the two triangles light the centres in
// [ceil(min x), ceil(max x)) on the rows [ceil(top), ceil(bottom)), which Span draws with a colour
// planned once per colour. Where the quad's half-height is not exactly 1/2 (rounding of its
// normal) the line takes DrawLine; without depth or textures only its colours matter there.
void DrawFlatLines(const RasterState& st, const FlatLine* lines, size_t count, FlatLinePlans& plans) {
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom || count == 0) return;
  const RVertex none{};
  TriangleDrawer drawer(st, none, none, none);
  // Plans by colour (a glyph's spans cycle through a few dozen colours), valid while the state is
  // the same byte for byte.
  if (!plans.haveState || std::memcmp(&plans.state, &st, sizeof st) != 0) {
    plans.state = st;
    plans.haveState = true;
    for (FlatLinePlans::Entry& e : plans.entries) e.valid = false;
  }
  TriangleDrawer::Flat plan = TriangleDrawer::Flat::Hidden;
  uint32_t current[2] = {0, 0};
  bool havePlan = false;
  bool drawerReady = false;  // the drawer holds a drawn flat plan, so that only its colour changes
  for (size_t i = 0; i < count; ++i) {
    const FlatLine& l = lines[i];
    const float dx = l.x1 - l.x0;
    // DrawLine's normal is dx / sqrt(dx * dx) / 2: in binary floating point sqrt(dx * dx) is |dx|
    // exactly unless dx * dx leaves the normal range, so the half-height is exactly 1/2 there.
    const float mag = std::fabs(dx);
    if (!(mag > 0)) continue;
    const bool exact = mag >= 0x1p-60f && mag <= 0x1p60f;
    const float ny = dx > 0 ? 0.5f : -0.5f;
    const float ya = l.y + ny, yb = l.y - ny;
    if (!exact || std::fabs(ya - l.y) != 0.5f) {
      RVertex a{}, b{};
      a.y = b.y = l.y;
      a.x = l.x0;
      b.x = l.x1;
      a.rhw = b.rhw = 1.0f;
      a.a = b.a = float(l.color >> 24);
      a.r = b.r = float((l.color >> 16) & 255);
      a.g = b.g = float((l.color >> 8) & 255);
      a.b = b.b = float(l.color & 255);
      a.sr = b.sr = float((l.specular >> 16) & 255);
      a.sg = b.sg = float((l.specular >> 8) & 255);
      a.sb = b.sb = float(l.specular & 255);
      DrawLine(st, a, b);
      drawerReady = false;
      havePlan = false;
      continue;
    }
    if (!havePlan || l.color != current[0] || l.specular != current[1]) {
      FlatLinePlans::Entry& p = plans.entries[(l.color * 2654435761u ^ l.specular) >> 26];
      if (p.valid && p.color == l.color && p.specular == l.specular) {
        plan = TriangleDrawer::Flat(p.outcome);
        if (plan == TriangleDrawer::Flat::Drawn && drawerReady) drawer.SetFlatColor(p.combined);
        if (plan == TriangleDrawer::Flat::Drawn && !drawerReady)
          drawerReady = drawer.SetupFlat(l.color, l.specular, &p.combined) == TriangleDrawer::Flat::Drawn;
      } else {
        plan = drawer.SetupFlat(l.color, l.specular);
        drawerReady = plan == TriangleDrawer::Flat::Drawn;
        p = FlatLinePlans::Entry{l.color, l.specular, drawer.FlatColor(), uint8_t(plan), true};
      }
      current[0] = l.color;
      current[1] = l.specular;
      havePlan = true;
    }
    if (plan != TriangleDrawer::Flat::Drawn) continue;
    const int xs = CeilClamped(std::min(l.x0, l.x1), st.clipLeft, st.clipRight);
    const int xe = CeilClamped(std::max(l.x0, l.x1), st.clipLeft, st.clipRight);
    const int ye = CeilClamped(std::max(ya, yb), st.clipTop, st.clipBottom);
    for (int y = CeilClamped(std::min(ya, yb), st.clipTop, st.clipBottom); y < ye && xs < xe; ++y)
      drawer.FlatSpan(y, xs, xe);
  }
}

}  // namespace winshim::display
