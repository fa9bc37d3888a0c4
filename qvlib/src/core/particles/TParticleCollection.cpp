/*
 * Implements the particle pool's index bookkeeping. Init lays out count records over a caller's
 * block or an owned one and puts every index on the free stack. TakeFree pops that stack, AddLive
 * links the record at the head of a doubly linked live list, and Release unlinks a live index and
 * pushes it back onto the stack. A record goes through TakeFree and then AddLive before it may be
 * passed to Release.
 */
#include "particles/TParticleCollection.h"

#include <cstdint>
#include <new>

TParticleCollection::~TParticleCollection() { Clear(); }

void TParticleCollection::Clear() {
  own_.reset();
  block_ = nullptr;
  external_ = false;
  capacity_ = stride_ = floatsPer_ = liveCount_ = 0;
  liveHead_ = kEnd;
  next_.clear();
  prev_.clear();
  free_.clear();
}

bool TParticleCollection::Init(int count, int floatsPerParticle, float* block) {
  Clear();
  if (count <= 0 || floatsPerParticle <= 0) return false;
  // Sizes in 64 bits: a product past 2^30 floats is refused rather than wrapped.
  const int64_t floats = int64_t(count) * int64_t(floatsPerParticle);
  if (!block) {
    // The 2^30 limit is checked only when the collection allocates; an external block is used at
    // whatever size the caller states.
    if (floats >= (int64_t(1) << 30)) return false;
    own_.reset(new (std::nothrow) float[size_t(floats)]);
    if (!own_) return false;
    block = own_.get();
  } else {
    external_ = true;
  }
  block_ = block;
  floatsPer_ = floatsPerParticle;
  stride_ = floatsPerParticle * int(sizeof(float));
  capacity_ = count;
  next_.assign(size_t(count), kEnd);
  prev_.assign(size_t(count), kEnd);
  free_.resize(size_t(count));
  // The indices go in ascending order, so the highest comes off first: for count 3, TakeFree hands
  // out records 2, 1, then 0.
  for (int i = 0; i < count; ++i) free_[size_t(i)] = i;
  return true;
}

float* TParticleCollection::TakeFree() {
  if (free_.empty()) return nullptr;
  const int i = free_.back();
  free_.pop_back();
  return Record(i);
}

void TParticleCollection::AddLive(float* record) {
  // The index is recovered from the pointer: with 6 floats per particle, a record at block_ + 18
  // is index 3.
  const int i = int((record - block_) / floatsPer_);
  prev_[size_t(i)] = kEnd;
  next_[size_t(i)] = liveHead_;
  if (liveHead_ != kEnd) prev_[size_t(liveHead_)] = i;
  liveHead_ = i;
  ++liveCount_;
}

int TParticleCollection::Release(int index) {
  const int after = next_[size_t(index)];
  const int before = prev_[size_t(index)];
  if (before != kEnd)
    next_[size_t(before)] = after;
  else
    liveHead_ = after;
  if (after != kEnd) prev_[size_t(after)] = before;
  free_.push_back(index);
  --liveCount_;
  // Returning the follower lets a caller release records while walking the live list from First.
  return after;
}
