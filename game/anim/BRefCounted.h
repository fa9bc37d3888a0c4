// The animation framework's intrusive reference count. Every framework class derives virtually
// from BRefCountedObject, so an object that is a listener, a manager and a process at once still
// has one count. A new object belongs to its creator with the count 1.
#pragma once
#include <cstddef>
#include <utility>

class BRefCountedObject {
 public:
  BRefCountedObject();
  BRefCountedObject(const BRefCountedObject&) = delete;
  BRefCountedObject& operator=(const BRefCountedObject&) = delete;

  void AddRef() { ++refCount_; }
  // Destroys the object when this was the last reference.
  void Release() {
    if (--refCount_ == 0) delete this;
  }
  int GetRefCount() const { return refCount_; }

  // Number of framework objects alive in the process (the live-object registry).
  static size_t GetLiveCount();
  static bool IsLive(const BRefCountedObject* object);

 protected:
  virtual ~BRefCountedObject();

 private:
  int refCount_ = 1;
};

// Holder of one reference (null allowed).
template <class T>
class BRefPtr {
 public:
  BRefPtr() = default;
  // Takes a reference of its own.
  BRefPtr(T* p) : p_(p) {  // NOLINT(google-explicit-constructor): assignment from a pointer is the common use
    if (p_) p_->AddRef();
  }
  BRefPtr(const BRefPtr& o) : BRefPtr(o.p_) {}
  BRefPtr(BRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~BRefPtr() { Reset(); }

  // Takes over the creator's reference of an object born with the count 1.
  static BRefPtr Adopt(T* p) {
    BRefPtr r;
    r.p_ = p;
    return r;
  }

  BRefPtr& operator=(T* p) {
    if (p == p_) return *this;
    // The old object goes first: its destructor must not see the new one held.
    T* old = std::exchange(p_, nullptr);
    if (old) old->Release();
    if (p) p->AddRef();
    p_ = p;
    return *this;
  }
  BRefPtr& operator=(const BRefPtr& o) { return *this = o.p_; }
  BRefPtr& operator=(BRefPtr&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Keeps an object alive for a scope: listeners and children called from inside may drop the
// last outside reference.
class BKeepAlive {
 public:
  explicit BKeepAlive(BRefCountedObject* o) : o_(o) { o_->AddRef(); }
  ~BKeepAlive() { o_->Release(); }
  BKeepAlive(const BKeepAlive&) = delete;
  BKeepAlive& operator=(const BKeepAlive&) = delete;

 private:
  BRefCountedObject* o_;
};
