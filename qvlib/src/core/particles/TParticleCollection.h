// The particle pool: equally sized float records, a live list (newest first) and a free list
// (the record freed last is handed out first). The lists are index links over the records, so
// spawning and expiring allocate nothing.
#pragma once
#include <memory>
#include <vector>

class TParticleCollection {
 public:
  static constexpr int kEnd = -1;

  TParticleCollection() = default;
  virtual ~TParticleCollection();
  TParticleCollection(const TParticleCollection&) = delete;
  TParticleCollection& operator=(const TParticleCollection&) = delete;

  // count records of floatsPerParticle floats over block (kept by its owner) or, for null, over
  // a block of the collection's own. False, and no records, when the size is refused or the
  // memory cannot be had.
  bool Init(int count, int floatsPerParticle, float* block);
  void Clear();
  int GetCount() const { return liveCount_; }
  int GetCapacity() const { return capacity_; }
  int GetStride() const { return stride_; }  // bytes per record
  bool IsExternal() const { return external_; }

  // The first free record, taken off the free list; null when none is free.
  float* TakeFree();
  // Puts a record taken by TakeFree at the front of the live list.
  void AddLive(float* record);
  // Live records in list order: First, then Next until kEnd.
  int First() const { return liveHead_; }
  int Next(int index) const { return next_[size_t(index)]; }
  float* Record(int index) const { return block_ + size_t(index) * size_t(floatsPer_); }
  // Takes a live record off the live list and puts it at the front of the free list; returns
  // the index that followed it.
  int Release(int index);

 private:
  float* block_ = nullptr;
  std::unique_ptr<float[]> own_;
  int capacity_ = 0;
  int stride_ = 0;
  int floatsPer_ = 0;
  bool external_ = false;
  std::vector<int> next_, prev_;  // live links
  std::vector<int> free_;         // a stack: the back is the front of the free list
  int liveHead_ = kEnd;
  int liveCount_ = 0;
};
