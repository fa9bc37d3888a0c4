/*
 * Implements the software DirectDraw surface and clipper on top of shared pixel buffers. Every
 * public call takes the shared recursive mutex, converts caller rectangles from screen to storage
 * coordinates through SyncPrimaryGeometry, works on the buffer, bumps the version with Touch, and,
 * for primary surfaces, pushes the changed rectangle to the presenter. Blt and BltFast both funnel
 * into BltInternal, which clips primaries and rejects out-of-range rectangles on other surfaces.
 * Flip swaps buffer ownership with the back buffer instead of copying pixels. Attached surfaces,
 * the next mip level and the clipper each hold one reference, which Release drops before deleting
 * the surface.
 */
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>

#include "common/com.h"
#include "display/core.h"
#include "display/refresh.h"
#include "display/windowgeometry.h"

namespace winshim::display {

namespace {

// Rows are padded to a multiple of 16 bytes, e.g. width 10 at 3 bytes per pixel gives 30, and
// (30+15)&~15 = 32.
std::shared_ptr<PixelBuffer> MakeBuffer(Format f, int w, int h) {
  auto b = std::make_shared<PixelBuffer>();
  b->width = w;
  b->height = h;
  b->pitch = (w * BytesPerPixel(f) + 15) & ~15;
  b->bytes.assign(static_cast<size_t>(b->pitch) * h + 16, 0);  // spare bytes: 24-bit reads as words stay inside
  return b;
}

// A zero-width or zero-height rectangle counts as valid here but as empty in EmptyRect, so callers
// can accept it and then return early.
bool ValidRect(const RECT& r) { return r.left <= r.right && r.top <= r.bottom; }
bool EmptyRect(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Clips dst to bounds and moves the source edges by the same proportion.
void ClipPair(RECT& d, RECT& s, const RECT& bounds) {
  // Each ratio is source pixels per destination pixel, with 1.0 for a degenerate destination. For
  // example, destination -20..80 with source 0..200 gives sx = 2, so clipping the left edge to 0
  // moves the source left edge by 40.
  const double sx = d.right > d.left ? double(s.right - s.left) / (d.right - d.left) : 1.0;
  const double sy = d.bottom > d.top ? double(s.bottom - s.top) / (d.bottom - d.top) : 1.0;
  if (d.left < bounds.left) { s.left += LONG((bounds.left - d.left) * sx); d.left = bounds.left; }
  if (d.top < bounds.top) { s.top += LONG((bounds.top - d.top) * sy); d.top = bounds.top; }
  if (d.right > bounds.right) { s.right -= LONG((d.right - bounds.right) * sx); d.right = bounds.right; }
  if (d.bottom > bounds.bottom) { s.bottom -= LONG((d.bottom - bounds.bottom) * sy); d.bottom = bounds.bottom; }
}

}  // namespace

Surface::Surface(Format format, int width, int height, DWORD caps, DWORD caps2)
    : format_(format), caps_(caps), caps2_(caps2), buffer_(MakeBuffer(format, width, height)) {
  // Registration in the shared set lets code holding the shared state reach every live surface,
  // and the destructor removes it.
  GetShared().surfaces.insert(this);
}

Surface::~Surface() {
  Shared& sh = GetShared();
  sh.surfaces.erase(this);
  // The subtraction is clamped so the shared counter cannot wrap below zero if the recorded budget
  // exceeds what is counted as used.
  sh.videoMemoryUsed -= std::min(sh.videoMemoryUsed, budgetBytes_);
}

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
  return winshim::QueryOneInterface(static_cast<IDirectDrawSurface7*>(this), IID_IDirectDrawSurface7, riid, object);
}

ULONG Surface::Release() {
  // The lock is held while children are released, and the shared mutex is recursive, so their
  // nested Release calls may take it again.
  std::lock_guard lock(GetShared().mutex);
  const ULONG n = --refs_;
  if (n == 0) {
    for (Surface* s : attached_) s->Release();
    attached_.clear();
    if (nextMip_) nextMip_->Release();
    if (clipper_) clipper_->Release();
    delete this;
  }
  return n;
}

// Attached surfaces are searched before the next mip level, and the first one whose caps include
// every requested bit wins.
Surface* Surface::AttachedWithCaps(DWORD caps) const {
  for (Surface* s : attached_)
    if ((s->caps_ & caps) == caps) return s;
  if (nextMip_ && (nextMip_->caps_ & caps) == caps) return nextMip_;
  return nullptr;
}

HRESULT Surface::AddAttachedSurface(IDirectDrawSurface7* surface) {
  if (!surface) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  Surface* s = From(surface);
  // Only a z-buffer of exactly this surface's size can be attached here; back buffers enter
  // through AttachBackBuffer, which takes over the caller's reference instead of adding one.
  if (s == this || !(s->caps_ & DDSCAPS_ZBUFFER)) return DDERR_CANNOTATTACHSURFACE;
  if (std::find(attached_.begin(), attached_.end(), s) != attached_.end()) return DDERR_SURFACEALREADYATTACHED;
  if (s->width() != width() || s->height() != height()) return DDERR_CANNOTATTACHSURFACE;
  s->AddRef();
  attached_.push_back(s);
  return DD_OK;
}

HRESULT Surface::DeleteAttachedSurface(DWORD, IDirectDrawSurface7* surface) {
  std::lock_guard lock(GetShared().mutex);
  // A null surface detaches and releases everything in the attached list, but not the next mip
  // level.
  if (!surface) {
    for (Surface* s : attached_) s->Release();
    attached_.clear();
    return DD_OK;
  }
  auto it = std::find(attached_.begin(), attached_.end(), From(surface));
  if (it == attached_.end()) return DDERR_SURFACENOTATTACHED;
  Surface* s = *it;
  attached_.erase(it);
  s->Release();
  return DD_OK;
}

HRESULT Surface::GetAttachedSurface(LPDDSCAPS2 caps, IDirectDrawSurface7** surface) {
  if (!caps || !surface) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  Surface* s = AttachedWithCaps(caps->dwCaps);
  *surface = s;
  if (!s) return DDERR_NOTFOUND;
  s->AddRef();
  return DD_OK;
}

HWND Surface::PrimaryWindow() const {
  // The clipper's window takes precedence, and the cooperative-level window is used only when no
  // clipper window is set.
  if (clipper_ && clipper_->window()) return clipper_->window();
  return GetShared().cooperativeWindow;
}

void Surface::SyncPrimaryGeometry() {
  if (!isPrimary() || (caps_ & DDSCAPS_FLIP)) return;  // a flip chain is the whole emulated screen
  RECT rc;
  // If the client area cannot be found, the previous origin and buffer stay in use.
  if (!GetClientAreaOnScreen(PrimaryWindow(), &rc)) return;
  originX_ = rc.left;
  originY_ = rc.top;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // The origin is updated even when the size stays the same, so a moved window changes only the
  // coordinate translation.
  if (w <= 0 || h <= 0 || (w == width() && h == height())) return;
  auto nb = MakeBuffer(format_, w, h);
  const int bpp = BytesPerPixel(format_);
  const int cw = std::min(w, width()), ch = std::min(h, height());
  // Only the overlapping top-left block is copied into the resized buffer; newly exposed pixels
  // start as zero bytes.
  for (int y = 0; y < ch; ++y) std::memcpy(nb->bytes.data() + size_t(y) * nb->pitch, row(y), size_t(cw) * bpp);
  buffer_ = nb;
  Touch();
}

namespace {
// WINSHIM_FIRST_FRAME_FILE names a file that gets the monotonic clock (ns) of the first present,
// for start-up measurements from outside the process.
void NoteFirstPresent() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("WINSHIM_FIRST_FRAME_FILE");
    // A missing or empty variable leaves nothing recorded, and since call_once has already run,
    // later presents never retry; a failed fopen is likewise skipped.
    if (!path || !*path) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
      std::fclose(f);
    }
  });
}
}  // namespace

void Surface::PresentDamage(const RECT& r) {
  // Off-screen surfaces are never presented, and an empty damage rectangle costs nothing.
  if (!isPrimary() || EmptyRect(r)) return;
  FrameView f{pixels(), pitch(), format_, width(), height()};
  GetPresenter().Present(PrimaryWindow(), f, r);
  NoteFirstPresent();
}

HRESULT Surface::BltInternal(RECT dr, Surface* src, RECT sr, DWORD flags, const DDBLTFX* fx, bool stretchAllowed) {
  const RECT bounds{0, 0, width(), height()};
  if (!ValidRect(dr)) return DDERR_INVALIDRECT;
  if (flags & DDBLT_COLORFILL) {
    if (!fx) return DDERR_INVALIDPARAMS;
    // On the primary the fill is clipped to the buffer, while any other surface rejects a
    // rectangle that reaches outside it. The scratch source rectangle exists only because ClipPair
    // adjusts a pair.
    if (isPrimary()) {
      RECT dummy = dr;
      ClipPair(dr, dummy, bounds);
    } else if (dr.left < 0 || dr.top < 0 || dr.right > width() || dr.bottom > height()) {
      return DDERR_INVALIDRECT;
    }
    if (EmptyRect(dr)) return DD_OK;
    const int bpp = BytesPerPixel(format_);
    const uint32_t v = fx->dwFillColor;
    for (int y = dr.top; y < dr.bottom; ++y) {
      uint8_t* p = row(y) + size_t(dr.left) * bpp;
      const int n = dr.right - dr.left;
      if (bpp == 4) {
        std::fill_n(reinterpret_cast<uint32_t*>(p), n, v);
      } else if (bpp == 2) {
        std::fill_n(reinterpret_cast<uint16_t*>(p), n, static_cast<uint16_t>(v));
      } else {
        // Other pixel sizes, such as 3-byte pixels, are stored one at a time through StoreRaw.
        for (int x = 0; x < n; ++x) StoreRaw(bpp, p + x * bpp, v);
      }
    }
    Touch();
    PresentDamage(dr);
    return DD_OK;
  }
  if (!src) return DDERR_INVALIDPARAMS;
  if (!ValidRect(sr)) return DDERR_INVALIDRECT;
  const RECT sbounds{0, 0, src->width(), src->height()};
  // The source is clipped first, and any change to it is carried into the destination rectangle;
  // the destination clip then adjusts the source again.
  if (src->isPrimary()) {
    ClipPair(sr, dr, sbounds);
  } else if (sr.left < 0 || sr.top < 0 || sr.right > src->width() || sr.bottom > src->height()) {
    return DDERR_INVALIDRECT;
  }
  if (isPrimary()) {
    ClipPair(dr, sr, bounds);
  } else if (dr.left < 0 || dr.top < 0 || dr.right > width() || dr.bottom > height()) {
    return DDERR_INVALIDRECT;
  }
  if (EmptyRect(dr) || EmptyRect(sr)) return DD_OK;
  const int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  // BltFast passes false here. With equal sizes ClipPair scales by 1, so clipping keeps the two
  // rectangles the same size.
  if (!stretchAllowed && (dw != sw || dh != sh)) return DDERR_INVALIDRECT;

  // Reading and writing the same pixels: work from a copy of the source.
  std::shared_ptr<PixelBuffer> srcBuf = src->buffer_;
  // A blit within one surface, or between surfaces that share a buffer, reads from a snapshot, so
  // overlapping rows are not read after they have been overwritten.
  if (src->buffer_ == buffer_) srcBuf = std::make_shared<PixelBuffer>(*buffer_);
  const Format sf = src->format_, df = format_;
  const int sbpp = BytesPerPixel(sf), dbpp = BytesPerPixel(df);
  const bool keyed = (flags & DDBLT_KEYSRC) && src->hasSrcKey_;
  const uint32_t key = src->srcKey_.dwColorSpaceLowValue;
  auto srcRow = [&](int y) { return srcBuf->bytes.data() + size_t(y) * srcBuf->pitch; };
  const bool same = sf == df;

  for (int y = 0; y < dh; ++y) {
    // Nearest-neighbour row choice samples at pixel centres. For example, sh=4 and dh=2 pick
    // source rows 1 and 3, while sh=2 and dh=4 pick rows 0,0,1,1.
    const int sy = sr.top + int((int64_t(2 * y + 1) * sh) / (2 * dh));
    const uint8_t* s = srcRow(sy);
    uint8_t* d = row(dr.top + y) + size_t(dr.left) * dbpp;
    // When the formats match, the widths are equal and no key is used, the whole row is copied at
    // once; rows are still chosen by the sampling above, so vertical stretching still works.
    if (same && dw == sw && !keyed) {
      std::memcpy(d, s + size_t(sr.left) * sbpp, size_t(dw) * dbpp);
      continue;
    }
    for (int x = 0; x < dw; ++x) {
      const int sx = sr.left + int((int64_t(2 * x + 1) * sw) / (2 * dw));
      const uint8_t* sp = s + size_t(sx) * sbpp;
      if (keyed) {
        uint32_t raw = 0;
        // The key is compared with the source pixel's raw bytes read little-endian, and only an
        // exact match with the low key value is skipped.
        for (int i = 0; i < sbpp; ++i) raw |= uint32_t(sp[i]) << (8 * i);
        if (raw == key) continue;
      }
      if (same)
        std::memcpy(d + size_t(x) * dbpp, sp, dbpp);
      else
        WriteARGB(df, d + size_t(x) * dbpp, ReadARGB(sf, sp));
    }
  }
  Touch();
  PresentDamage(dr);
  return DD_OK;
}

HRESULT Surface::Blt(LPRECT destRect, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags, LPDDBLTFX fx) {
  std::lock_guard lock(GetShared().mutex);
  if (lost_) return DDERR_SURFACELOST;
  Surface* src = source ? From(source) : nullptr;
  if (src && src->lost_) return DDERR_SURFACELOST;
  SyncPrimaryGeometry();
  if (src) src->SyncPrimaryGeometry();
  // Caller rectangles are in screen coordinates for a windowed primary and become storage
  // coordinates by subtracting the origin; a null rectangle means the whole surface.
  RECT dr = destRect ? *destRect : RECT{originX_, originY_, originX_ + width(), originY_ + height()};
  dr.left -= originX_; dr.right -= originX_; dr.top -= originY_; dr.bottom -= originY_;
  RECT sr{0, 0, 0, 0};
  if (src) {
    sr = sourceRect ? *sourceRect : RECT{src->originX_, src->originY_, src->originX_ + src->width(), src->originY_ + src->height()};
    sr.left -= src->originX_; sr.right -= src->originX_; sr.top -= src->originY_; sr.bottom -= src->originY_;
  }
  return BltInternal(dr, src, sr, flags, fx, true);
}

HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags) {
  std::lock_guard lock(GetShared().mutex);
  if (!source) return DDERR_INVALIDPARAMS;
  if (lost_) return DDERR_SURFACELOST;
  Surface* src = From(source);
  if (src->lost_) return DDERR_SURFACELOST;
  SyncPrimaryGeometry();
  src->SyncPrimaryGeometry();
  RECT sr = sourceRect ? *sourceRect : RECT{src->originX_, src->originY_, src->originX_ + src->width(), src->originY_ + src->height()};
  sr.left -= src->originX_; sr.right -= src->originX_; sr.top -= src->originY_; sr.bottom -= src->originY_;
  // x and y are screen coordinates, like Blt's rectangles, and the destination keeps the source's
  // size.
  const LONG dx = LONG(x) - originX_, dy = LONG(y) - originY_;
  RECT dr{dx, dy, dx + (sr.right - sr.left), dy + (sr.bottom - sr.top)};
  // Only the source colour-key flag is translated; other BltFast flags are not passed on.
  const DWORD bltFlags = (flags & DDBLTFAST_SRCCOLORKEY) ? DDBLT_KEYSRC : 0;
  return BltInternal(dr, src, sr, bltFlags, nullptr, false);
}

HRESULT Surface::Flip(IDirectDrawSurface7* target, DWORD flags) {
  std::unique_lock lock(GetShared().mutex);
  Surface* back = nullptr;
  // The checks run again after waiting, because the surfaces may be lost or the back buffer
  // detached while the lock is released.
  auto check = [&]() -> HRESULT {
    if (!(caps_ & DDSCAPS_FLIP) || !isPrimary()) return DDERR_NOTFLIPPABLE;
    back = target ? From(target) : AttachedWithCaps(DDSCAPS_BACKBUFFER);
    if (!back) return DDERR_NOTFLIPPABLE;
    if (lost_ || back->lost_) return DDERR_SURFACELOST;
    return DD_OK;
  };
  if (const HRESULT hr = check(); hr != DD_OK) return hr;
  Shared& sh = GetShared();
  // An injected fault makes this call fail once and uses up one pending count; GetFlipStatus draws
  // from the same counter.
  if (sh.faults.flipStillDrawing > 0) {
    --sh.faults.flipStillDrawing;
    return DDERR_WASSTILLDRAWING;
  }
  if (!(flags & DDFLIP_NOVSYNC)) {
    // The picture changes at the display's next refresh. The cursor thread draws meanwhile, and a
    // mode change may lose the surfaces.
    lock.unlock();
    WaitForRefresh();
    lock.lock();
    if (const HRESULT hr = check(); hr != DD_OK) return hr;
  }
  // The buffers trade owners, so the former front buffer becomes the back buffer with its old
  // contents. Both versions are bumped because both surfaces now show different pixels.
  std::swap(buffer_, back->buffer_);
  Touch();
  back->Touch();
  // After a flip the whole frame is presented as damage.
  PresentDamage(RECT{0, 0, width(), height()});
  return DD_OK;
}

HRESULT Surface::GetFlipStatus(DWORD) {
  std::lock_guard lock(GetShared().mutex);
  if (lost_) return DDERR_SURFACELOST;
  Shared& sh = GetShared();
  if (sh.faults.flipStillDrawing > 0) {
    --sh.faults.flipStillDrawing;
    return DDERR_WASSTILLDRAWING;
  }
  return DD_OK;
}

HRESULT Surface::GetBltStatus(DWORD) { return lost_ ? DDERR_SURFACELOST : DD_OK; }

HRESULT Surface::GetCaps(LPDDSCAPS2 caps) {
  if (!caps) return DDERR_INVALIDPARAMS;
  *caps = DDSCAPS2{caps_, caps2_, 0, 0};
  return DD_OK;
}

HRESULT Surface::GetClipper(IDirectDrawClipper** clipper) {
  if (!clipper) return DDERR_INVALIDPARAMS;
  *clipper = clipper_;
  if (!clipper_) return DDERR_NOCLIPPERATTACHED;
  clipper_->AddRef();
  return DD_OK;
}

// Drawing through GDI is not offered; callers take their locked-copy paths instead.
HRESULT Surface::GetDC(HDC* dc) {
  if (dc) *dc = nullptr;
  return DDERR_CANTCREATEDC;
}
// Always fails, to match GetDC.
HRESULT Surface::ReleaseDC(HDC) { return DDERR_CANTCREATEDC; }

HRESULT Surface::GetPixelFormat(LPDDPIXELFORMAT format) {
  if (!format) return DDERR_INVALIDPARAMS;
  *format = PixelFormatOf(format_);
  return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(LPDDSURFACEDESC2 desc) {
  if (!desc) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  SyncPrimaryGeometry();
  // A caller-supplied dwSize is kept and zero defaults to the full size, but the whole structure
  // is cleared regardless.
  const DWORD size = desc->dwSize ? desc->dwSize : sizeof(DDSURFACEDESC2);
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = size;
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = width();
  desc->dwHeight = height();
  desc->lPitch = pitch();
  desc->ddpfPixelFormat = PixelFormatOf(format_);
  desc->ddsCaps = DDSCAPS2{caps_, caps2_, 0, 0};
  if (caps_ & DDSCAPS_FLIP) {
    desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
    // At most one back buffer is reported: the first attached surface with back-buffer caps.
    desc->dwBackBufferCount = AttachedWithCaps(DDSCAPS_BACKBUFFER) ? 1 : 0;
  }
  if (caps_ & DDSCAPS_MIPMAP) {
    desc->dwFlags |= DDSD_MIPMAPCOUNT;
    DWORD n = 1;
    // The count includes this level, so a surface without a next level reports 1.
    for (Surface* s = nextMip_; s; s = s->nextMip_) ++n;
    desc->dwMipMapCount = n;
  }
  return DD_OK;
}

HRESULT Surface::IsLost() { return lost_ ? DDERR_SURFACELOST : DD_OK; }

HRESULT Surface::Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD, HANDLE) {
  if (!desc) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  if (lost_) return DDERR_SURFACELOST;
  SyncPrimaryGeometry();
  RECT r = rect ? *rect : RECT{originX_, originY_, originX_ + width(), originY_ + height()};
  r.left -= originX_; r.right -= originX_; r.top -= originY_; r.bottom -= originY_;
  // The locked rectangle must lie within the current buffer after translation; a lock on a primary
  // is not clipped as Blt is.
  if (!ValidRect(r) || r.left < 0 || r.top < 0 || r.right > width() || r.bottom > height()) return DDERR_INVALIDRECT;
  // GetSurfaceDesc takes the shared mutex again, which the recursive mutex allows, and it fills in
  // the pitch of a full row, which the caller uses to step from the returned corner.
  GetSurfaceDesc(desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  desc->lpSurface = row(r.top) + size_t(r.left) * BytesPerPixel(format_);
  locked_ = true;
  // Unlock presents this stored rectangle, whatever rectangle is passed to Unlock.
  lockRect_ = r;
  return DD_OK;
}

HRESULT Surface::Unlock(LPRECT) {
  std::lock_guard lock(GetShared().mutex);
  if (!locked_) return DDERR_NOTLOCKED;
  locked_ = false;
  Touch();
  PresentDamage(lockRect_);
  return DD_OK;
}

HRESULT Surface::Restore() {
  std::lock_guard lock(GetShared().mutex);
  // Only the lost flags are cleared for this surface, its attached surfaces and its mip chain; the
  // pixels are left as they are.
  lost_ = false;
  for (Surface* s : attached_) s->lost_ = false;
  for (Surface* s = nextMip_; s; s = s->nextMip_) s->lost_ = false;
  return DD_OK;
}

HRESULT Surface::SetClipper(IDirectDrawClipper* clipper) {
  std::lock_guard lock(GetShared().mutex);
  if (clipper) clipper->AddRef();
  if (clipper_) clipper_->Release();
  clipper_ = static_cast<Clipper*>(clipper);
  return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (!(flags & DDCKEY_SRCBLT)) return DDERR_UNSUPPORTED;
  // Passing a null key clears the source key, and SetColorKey still succeeds.
  hasSrcKey_ = key != nullptr;
  if (key) srcKey_ = *key;
  return DD_OK;
}

HRESULT Surface::GetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (!key || !(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
  if (!hasSrcKey_) return DDERR_NOTFOUND;
  *key = srcKey_;
  return DD_OK;
}

const uint32_t* Surface::ArgbCopy() {
  // The conversion is rebuilt only after Touch has changed the version, or when the cache is
  // empty.
  if (argbVersion_ == version_ && !argb_.empty()) return argb_.data();
  const int w = width(), h = height(), bpp = BytesPerPixel(format_);
  argb_.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = row(y);
    uint32_t* d = argb_.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) d[x] = ReadARGB(format_, s + x * bpp);
  }
  argbVersion_ = version_;
  return argb_.data();
}

bool Surface::AllOpaque() {
  // Formats without alpha are opaque by definition, and no scan is made.
  if (!HasAlpha(format_)) return true;
  if (opaqueVersion_ == version_) return opaque_;
  bool opaque = true;
  if (format_ == Format::A8R8G8B8) {
    for (int y = 0; y < height() && opaque; ++y) {
      const uint32_t* p = reinterpret_cast<const uint32_t*>(row(y));
      // ANDing every pixel of a row keeps the alpha byte at 0xFF only if each pixel's alpha is
      // 255. The scan stops after the first row that fails.
      uint32_t all = 0xFF000000u;
      for (int x = 0; x < width(); ++x) all &= p[x];
      opaque = all == 0xFF000000u;
    }
  } else {
    // Other alpha formats are checked through the cached ARGB conversion, which refreshes it as a
    // side effect.
    const uint32_t* p = ArgbCopy();
    for (size_t i = 0, n = size_t(width()) * height(); i < n && opaque; ++i) opaque = (p[i] >> 24) == 255;
  }
  opaque_ = opaque;
  opaqueVersion_ = version_;
  return opaque;
}

// ---- Clipper ----
HRESULT Clipper::QueryInterface(REFIID riid, void** object) {
  return winshim::QueryOneInterface(static_cast<IDirectDrawClipper*>(this), IID_IDirectDrawClipper, riid, object);
}

ULONG Clipper::Release() {
  // Unlike Surface::Release, this does not take the shared mutex.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT Clipper::GetHWnd(HWND* window) {
  if (!window) return DDERR_INVALIDPARAMS;
  *window = window_;
  return DD_OK;
}

HRESULT Clipper::SetHWnd(DWORD, HWND window) {
  // The flags are ignored. The surface reads this window through PrimaryWindow the next time it
  // syncs its geometry.
  window_ = window;
  return DD_OK;
}

}  // namespace winshim::display
