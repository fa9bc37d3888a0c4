// A scoped lock of a texture's pixels: unlocks when released or destroyed.
#pragma once
#include <cstdint>
#include <memory>

class TTexture;

class TTextureLock {
 public:
  TTextureLock() = default;
  ~TTextureLock() { Release(); }
  TTextureLock(const TTextureLock&) = delete;
  TTextureLock& operator=(const TTextureLock&) = delete;

  // Locks texture (releasing any texture held before); the texture is kept only when the lock
  // succeeds. The pitch counts pixels.
  bool Lock(const std::shared_ptr<TTexture>& texture, uint32_t** pixels, int* pitch);
  void Release();

 private:
  std::shared_ptr<TTexture> texture_;
};
