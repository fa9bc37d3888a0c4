/*
 * Implements str, a reference-counted copy-on-write string. A Buffer holds the text, its capacity
 * and the number of strings sharing it. Copies only share a buffer; every mutator calls Detach or
 * Reserve first, so it edits a buffer no other str sees. A null buffer_, as left by a move, reads
 * as empty. Length is strlen, so the text ends at the first NUL whatever the capacity, and it is
 * recomputed on each call.
 */
#include "base/str.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Returned by CStr for a null buffer, so callers never receive a null pointer.
const char kEmpty[1] = {0};

inline int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Byte length of the UTF-8 sequence that a lead byte announces.
inline int LeadLength(unsigned char b) {
  // Continuation bytes 0x80 to 0xBF and ASCII both give 1, so a stray byte advances by one.
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// Length of the sequence at s, cut short at a NUL inside it.
inline int PresentLength(const char* s) {
  // Example: E2 82 followed by NUL announces 3 bytes but returns 2.
  int len = LeadLength(static_cast<unsigned char>(s[0]));
  for (int i = 1; i < len; ++i)
    if (s[i] == 0) return i;
  return len;
}

}  // namespace

// ---- buffers ------------------------------------------------------------------------------------

str::Buffer* str::NewBuffer(int capacity) {
  // At least one byte, so there is always room for the terminator.
  if (capacity < 1) capacity = 1;
  // Zero-filled, so bytes written by WriteAt without a terminator are still followed by NUL.
  char* text = static_cast<char*>(std::calloc(static_cast<size_t>(capacity), 1));
  if (!text) throw std::bad_alloc();
  // Starts with one reference, owned by the caller.
  Buffer* b = new Buffer{text, 1, capacity};
  return b;
}

void str::Release(Buffer* b) {
  // Accepts null; the text and the Buffer are freed only when the last sharer lets go.
  if (b && --b->refcount == 0) {
    std::free(b->text);
    delete b;
  }
}

void str::Detach() {
  // Copies only when shared, and only up to the NUL: a shared "abc" with capacity 16 becomes a
  // private buffer of capacity 4.
  if (buffer_ && buffer_->refcount > 1) {
    int len = static_cast<int>(std::strlen(buffer_->text));
    Buffer* b = NewBuffer(len + 1);
    std::memcpy(b->text, buffer_->text, static_cast<size_t>(len));
    Release(buffer_);
    buffer_ = b;
  }
}

str::str(const char* s) {
  // A null pointer gives an empty string with capacity 16.
  if (!s) {
    buffer_ = NewBuffer(16);
    return;
  }
  int len = static_cast<int>(std::strlen(s));
  // Capacity is exactly len + 1, with no 16-byte minimum.
  buffer_ = NewBuffer(len + 1);
  std::memcpy(buffer_->text, s, static_cast<size_t>(len));
}

str::str(const char* data, int length) {
  // A negative length or null data gives an empty string; an embedded NUL ends the text as far as
  // Length is concerned.
  if (length < 0 || !data) length = 0;
  buffer_ = NewBuffer(length + 1 < 16 ? 16 : length + 1);
  if (length) std::memcpy(buffer_->text, data, static_cast<size_t>(length));
}

str::str(const str& other) : buffer_(other.buffer_) {
  if (buffer_) ++buffer_->refcount;
}

str::~str() {
  Release(buffer_);
  buffer_ = nullptr;
}

str& str::operator=(const str& other) {
  // When both already share the buffer, including self-assignment, there is nothing to do.
  if (buffer_ != other.buffer_) {
    if (other.buffer_) ++other.buffer_->refcount;
    Release(buffer_);
    buffer_ = other.buffer_;
  }
  return *this;
}

str& str::operator=(str&& other) noexcept {
  if (this != &other) {
    Release(buffer_);
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
  }
  return *this;
}

// Goes through a temporary: s may point into this string's own text, and it is copied before the
// old buffer is released.
str& str::operator=(const char* s) {
  *this = str(s);
  return *this;
}

void str::Assign(const char* data, int length) { *this = str(data, length); }

void str::Reserve(int n) {
  if (n < 16) n = 16;
  // Always allocates a fresh buffer, so Reserve also detaches. A smaller n truncates: capacity 32
  // reserved down to 16 keeps 15 bytes plus the terminator.
  Buffer* b = NewBuffer(n);
  if (buffer_) {
    // Keep every byte that fits (not only up to the NUL): WriteAt callers may have written
    // beyond a terminator they fill in later.
    int keep = buffer_->capacity < n ? buffer_->capacity : n - 1;
    std::memcpy(b->text, buffer_->text, static_cast<size_t>(keep));
    b->text[n - 1] = 0;
    Release(buffer_);
  }
  buffer_ = b;
}

// ---- access -------------------------------------------------------------------------------------

int str::Length() const { return buffer_ ? static_cast<int>(std::strlen(buffer_->text)) : 0; }

const char* str::CStr() const { return buffer_ ? buffer_->text : kEmpty; }

char str::CharAt(unsigned index) const {
  // An index at or past the terminator gives 0.
  if (!buffer_ || index >= static_cast<unsigned>(Length())) return 0;
  return buffer_->text[index];
}

// Reads a leading number as atoi does; text with no number gives 0.
int str::ToInt() const { return buffer_ ? std::atoi(buffer_->text) : 0; }

float str::ToFloat() const {
  if (!buffer_) return 0.0f;
  double d = std::atof(buffer_->text);
  // Narrow explicitly: out-of-range doubles become infinities rather than an undefined cast.
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(d);
}

str str::Detached() const {
  // Always returns an unshared buffer, even when this one is not shared.
  if (!buffer_) return str();
  return str(buffer_->text, Length());
}

// ---- comparison ---------------------------------------------------------------------------------

signed char str::Compare(const str& other) const {
  // This check also makes two null buffers equal.
  if (buffer_ == other.buffer_) return 0;
  int r = std::strcmp(CStr(), other.CStr());  // strcmp compares as unsigned char
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// ---- search -------------------------------------------------------------------------------------

int str::FindChar(char ch, unsigned flags, unsigned start) const {
  if (!buffer_) return -1;
  unsigned len = static_cast<unsigned>(Length());
  if (start >= len) return -1;
  const char* t = buffer_->text;
  bool noCase = flags & kNoCase;
  // Case folding applies toupper to both sides, one byte at a time.
  int want = noCase ? Upper(ch) : static_cast<unsigned char>(ch);
  auto at = [&](unsigned i) { return noCase ? Upper(t[i]) : static_cast<unsigned char>(t[i]); };
  if (!(flags & kBackward)) {
    for (unsigned i = start; i < len && t[i]; ++i)
      if (at(i) == want) return static_cast<int>(i);
  } else {
    // Backward, start counts from the end: in "abcab", searching for 'a' with start 1 begins at
    // index 3 and returns 3.
    for (int i = static_cast<int>(len - 1 - start); i >= 0; --i) {
      if (!t[i]) break;
      if (at(static_cast<unsigned>(i)) == want) return i;
    }
  }
  return -1;
}

int str::Find(const str& needle, unsigned flags, unsigned start) const {
  if (!buffer_) return -1;
  int len = Length();
  if (start >= static_cast<unsigned>(len)) return -1;
  int n = needle.Length();
  const char* t = buffer_->text;
  const char* nd = needle.CStr();
  bool noCase = flags & kNoCase;
  // Reads n bytes from pos; the loops keep pos + n within the length.
  auto matches = [&](int pos) {
    for (int k = 0; k < n; ++k) {
      if (noCase ? Upper(t[pos + k]) != Upper(nd[k]) : t[pos + k] != nd[k]) return false;
    }
    return true;
  };
  if (!(flags & kBackward)) {
    // An empty needle matches at start immediately.
    for (int pos = static_cast<int>(start); pos <= len - n; ++pos) {
      if (!t[pos]) return -1;
      if (matches(pos)) return pos;
    }
  } else {
    // Backward, start counts back from the last position where a match fits: in "abcabc", "bc"
    // gives 4 with start 0 and 1 with start 1.
    for (int pos = len - n - static_cast<int>(start); pos >= 0; --pos) {
      if (!t[pos]) return -1;
      if (matches(pos)) return pos;
    }
  }
  return -1;
}

int str::FindFirstOf(const str& chars, unsigned start) const {
  // Returns the index of the first byte found in chars, or the length when none occurs; a null
  // buffer gives 0. Example: "a,b" with "," gives 1.
  if (!buffer_) return 0;
  unsigned len = static_cast<unsigned>(Length());
  if (start >= len) return static_cast<int>(len);
  return static_cast<int>(start + std::strcspn(buffer_->text + start, chars.CStr()));
}

// ---- substrings and editing ---------------------------------------------------------------------

str str::Substr(unsigned start, int count) const {
  int len = Length();
  // Any negative count means up to the end.
  if (count < 0) count = -1;
  str out;
  if (start >= static_cast<unsigned>(len) || count == 0) {
    out.buffer_ = NewBuffer(16);
    return out;
  }
  int avail = len - static_cast<int>(start);
  if (count == -1 || count > avail) count = avail;
  out.buffer_ = NewBuffer(count + 1 < 16 ? 16 : count + 1);
  std::memcpy(out.buffer_->text, buffer_->text + start, static_cast<size_t>(count));
  return out;
}

// Always builds a new buffer with room for both texts, never a shared one.
str str::operator+(const str& other) const {
  int a = Length(), b = other.Length();
  str out;
  out.buffer_ = NewBuffer(a + b + 1 < 16 ? 16 : a + b + 1);
  std::memcpy(out.buffer_->text, CStr(), static_cast<size_t>(a));
  std::memcpy(out.buffer_->text + a, other.CStr(), static_cast<size_t>(b));
  return out;
}

str str::operator+(char ch) const {
  int a = Length();
  str out;
  out.buffer_ = NewBuffer(a + 2 < 16 ? 16 : a + 2);
  std::memcpy(out.buffer_->text, CStr(), static_cast<size_t>(a));
  out.buffer_->text[a] = ch;
  return out;
}

// Lets a character string stand on the left.
str operator+(const char* a, const str& b) { return str(a) + b; }

str& str::operator+=(const str& other) {
  str keep(other);  // holds the appended text alive even when it is this string's own buffer
  int b = keep.Length();
  Detach();
  int a = Length();
  int need = a + b + 1;
  // Grows to exactly the needed size.
  if (need > CapacityOrZero()) Reserve(need);
  std::memcpy(buffer_->text + a, keep.CStr(), static_cast<size_t>(b));
  buffer_->text[a + b] = 0;
  return *this;
}

str& str::operator+=(char ch) {
  // No terminator is needed, because Append is given the length.
  char c[1] = {ch};
  Append(c, 1);
  return *this;
}

void str::Append(const char* data, int length) {
  // Nothing is added, yet the string still ends up unshared.
  if (length <= 0 || !data) {
    Detach();
    return;
  }
  // Bytes from this string's own buffer go through a copy, which keeps them alive while it grows.
  if (buffer_ && data >= buffer_->text && data < buffer_->text + buffer_->capacity) {
    *this += str(data, length);
    return;
  }
  Detach();
  int a = Length();
  int need = a + length + 1;
  if (need > CapacityOrZero()) Reserve(need);
  std::memcpy(buffer_->text + a, data, static_cast<size_t>(length));
  buffer_->text[a + length] = 0;
}

int str::WriteAt(int pos, const char* data, int count, bool terminate) {
  Detach();
  if (count < 0) count = 0;
  // A negative pos appends at the current length.
  if (pos < 0) pos = Length();
  int needed = pos + count + 1;
  if (!buffer_) {
    Reserve(needed);
  } else if (buffer_->capacity < needed) {
    // Capacity doubles until it fits: 16 needing 40 grows to 64.
    int cap = buffer_->capacity;
    while (cap < needed) cap *= 2;
    Reserve(cap);
  }
  if (count) std::memmove(buffer_->text + pos, data, static_cast<size_t>(count));
  // Without terminate, the bytes after the written ones stay as they were.
  if (terminate) buffer_->text[pos + count] = 0;
  return pos + count;
}

str& str::Replace(const str& find, const str& with, unsigned flags, unsigned start) {
  str f(find), w(with);  // keep both alive if they share this buffer
  Detach();
  int fl = f.Length(), wl = w.Length();
  if (!buffer_) return *this;
  // An empty find text matches at every position: replacing all of them would never end.
  if (fl == 0 && (flags & kReplaceAll)) return *this;
  unsigned from = start;
  for (;;) {
    int pos = Find(f, flags, from);
    if (pos < 0) break;
    // The next search starts after the inserted text, so that text is never searched again:
    // replacing "a" with "aa" in "aa" gives "aaaa".
    from = static_cast<unsigned>(pos + wl);
    int len = Length();
    if (wl > fl && len + (wl - fl) + 1 > buffer_->capacity) Reserve(len + (wl - fl) + 1);
    // Moves the tail together with its terminator (hence the + 1) to open or close the gap.
    if (wl != fl)
      std::memmove(buffer_->text + pos + wl, buffer_->text + pos + fl, static_cast<size_t>(len - pos - fl + 1));
    std::memcpy(buffer_->text + pos, w.CStr(), static_cast<size_t>(wl));
    if (!(flags & kReplaceAll)) break;
  }
  return *this;
}

void str::Erase(unsigned start, int count) {
  Detach();
  int len = Length();
  if (start >= static_cast<unsigned>(len)) return;
  int s = static_cast<int>(start);
  // A negative or too large count erases to the end.
  if (count < 0 || count > len - s) count = len - s;
  // Erasing the tail only needs a new terminator.
  if (s + count >= len)
    buffer_->text[s] = 0;
  else
    std::memmove(buffer_->text + s, buffer_->text + s + count, static_cast<size_t>(len - s - count + 1));
}

void str::ToLower() {
  if (!buffer_) return;
  Detach();
  // Lowers byte by byte under the current C locale.
  for (char* p = buffer_->text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// ---- formatting ---------------------------------------------------------------------------------

str str::VFormat(const char* format, va_list args) {
  // Most results fit this buffer, so one formatting pass is enough.
  char stack[4096];
  va_list again;
  va_copy(again, args);  // the first pass consumes args
  int n = std::vsnprintf(stack, sizeof stack, format, args);
  str out;
  // A formatting error gives an empty string.
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (n < static_cast<int>(sizeof stack)) {
    va_end(again);
    return str(stack);  // exact-size buffer, as from a character string
  }
  // Too long: a second pass writes into an exact buffer (n = 5000 gives capacity 5001) using the
  // copied argument list.
  out.buffer_ = NewBuffer(n + 1);
  std::vsnprintf(out.buffer_->text, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  return out;
}

str str::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  str out = VFormat(format, args);
  va_end(args);
  return out;
}

void str::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  *this = VFormat(format, args);
  va_end(args);
}

// ---- UTF-8 --------------------------------------------------------------------------------------

str str::FromCodePoint(unsigned codePoint) {
  char buf[4];
  int n = Utf8Encode(codePoint, buf);
  // A code point that Utf8Encode rejects gives an empty string.
  if (n == 0) return str();
  return str(buf, n);
}

// Returns the number of bytes written, 1 to 4, or 0 for U+FEFF, U+FFFE, U+FFFF and anything above
// U+10FFFF; surrogates are encoded like other values. Example: U+00E9 gives C3 A9.
int Utf8Encode(unsigned c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c <= 0xFFFF) {
    if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return 0;
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

int Utf8Decode(const unsigned char* p) {
  static const unsigned kOffset[5] = {0, 0, 0x3080, 0xE2080, 0x3C82080};
  unsigned b = p[0];
  // 0 stands for both the end of the text and a malformed sequence, and the byte count is not
  // returned.
  if (b == 0) return 0;
  int len = LeadLength(static_cast<unsigned char>(b));
  // A lone continuation byte counts as malformed.
  if (len == 1) return b >= 0x80 ? 0 : static_cast<int>(b);
  unsigned v = b;
  for (int i = 1; i < len; ++i) {
    // Checked one byte at a time: a NUL (no top bit) stops before anything behind it is read.
    if (!(p[i] & 0x80)) return 0;
    v = v * 64 + p[i];
  }
  // Subtracting the offset removes the marker bits gathered by v * 64 + p[i]: C3 A9 gives 0x3169 -
  // 0x3080 = 0xE9.
  return static_cast<int>(v - kOffset[len]);
}

// Counts characters; a sequence cut short by the NUL counts as one and ends the count.
int Utf8Length(const char* s) {
  int count = 0;
  while (*s) {
    int lead = LeadLength(static_cast<unsigned char>(*s));
    int present = PresentLength(s);
    ++count;
    if (present < lead) break;  // truncated by the NUL
    s += present;
  }
  return count;
}

// Walks from the start to find the character that ends at byte n: for 61 C3 A9 and n = 3, it
// returns 2. A NUL before n adds the bytes from it up to n to the size of the character before it.
int Utf8PrevCharSize(int n, const char* s) {
  int size = 1, pos = 0;
  while (pos < n) {
    if (s[pos] == 0) return size + (n - pos);
    size = PresentLength(s + pos);
    pos += size;
  }
  // The character covering byte n - 1 starts at pos - size; never step back past the start.
  if (n > 0 && size > n) size = n;
  return size;
}
