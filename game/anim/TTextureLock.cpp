/*
 * Holds the texture only while its pixels are locked, so Release unlocks exactly what Lock locked.
 */
#include "anim/TTextureLock.h"

#include "gfx/TTexture.h"

bool TTextureLock::Lock(const std::shared_ptr<TTexture>& texture, uint32_t** pixels, int* pitch) {
  Release();
  if (!texture || !texture->Lock(pixels, pitch)) return false;
  texture_ = texture;
  return true;
}

void TTextureLock::Release() {
  if (!texture_) return;
  texture_->Unlock();
  texture_.reset();
}
