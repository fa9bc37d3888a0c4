// The engine's string type: one pointer to a shared, reference-counted byte buffer.
#pragma once
#include <cstdarg>

// Copying a str costs one counter increment; a str about to change takes a private copy of a
// shared buffer first (copy on write). A null buffer is the empty string. Text is NUL-terminated
// bytes, UTF-8 by convention; the length is always strlen of the text.
//
// Threads: the reference count is a plain int, not atomic. A str and every copy sharing its buffer
// belong to one thread at a time; code that hands a str to another thread hands a private copy
// (str::Detached), never a shared one.
class str {
 public:
  struct Buffer {
    char* text;
    int refcount;
    int capacity;
  };

  // Flag bits of FindChar, Find and Replace.
  enum : unsigned { kNoCase = 1, kReplaceAll = 2, kBackward = 4 };

  str() = default;
  str(const char* s);  // NOLINT: implicit on purpose, names and literals pass as str
  str(const char* data, int length);
  str(const str& other);
  str(str&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
  ~str();

  str& operator=(const str& other);
  str& operator=(str&& other) noexcept;
  str& operator=(const char* s);
  void Assign(const char* data, int length);
  // Grows to capacity max(n, 16) with an unshared copy of the text.
  void Reserve(int n);

  int Length() const;
  bool IsEmpty() const { return Length() == 0; }
  const char* CStr() const;
  char CharAt(unsigned index) const;
  int ToInt() const;
  float ToFloat() const;
  // Capacity of the buffer in bytes, 0 without one.
  int Capacity() const { return buffer_ ? buffer_->capacity : 0; }
  // A copy that shares nothing with this string, safe to hand to another thread.
  str Detached() const;

  // -1, 0 or 1 comparing bytes as unsigned values.
  signed char Compare(const str& other) const;
  bool operator==(const str& other) const { return Compare(other) == 0; }
  bool operator<(const str& other) const { return Compare(other) < 0; }

  int FindChar(char ch, unsigned flags = 0, unsigned start = 0) const;
  int Find(const str& needle, unsigned flags = 0, unsigned start = 0) const;
  int FindFirstOf(const str& chars, unsigned start = 0) const;

  // Every negative count means "to the end".
  str Substr(unsigned start, int count = -1) const;
  str operator+(const str& other) const;
  str operator+(char ch) const;
  str& operator+=(const str& other);
  str& operator+=(char ch);
  void Append(const char* data, int length);
  int WriteAt(int pos, const char* data, int count, bool terminate);
  // An empty find text with kReplaceAll leaves the string unchanged.
  str& Replace(const str& find, const str& with, unsigned flags = 0, unsigned start = 0);
  void Erase(unsigned start, int count = -1);
  void ToLower();

  static str Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static str VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static str FromCodePoint(unsigned codePoint);

 private:
  static Buffer* NewBuffer(int capacity);
  static void Release(Buffer* b);
  void Detach();
  int CapacityOrZero() const { return buffer_ ? buffer_->capacity : 0; }

  Buffer* buffer_ = nullptr;
};

str operator+(const char* a, const str& b);

// UTF-8 helpers. None of them reads past the terminating NUL: a multi-byte sequence cut short by
// the NUL counts as one character and ends the walk.
int Utf8Encode(unsigned codePoint, char* out);
int Utf8Decode(const unsigned char* p);
int Utf8Length(const char* s);
int Utf8PrevCharSize(int n, const char* s);
