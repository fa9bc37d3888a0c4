/*
 * Maps file extensions to registered builders and picks one for a sound name. TMemDataSource
 * copies a source's whole PCM into one heap block, and later reads slice that block under the
 * sound lock.
 */
#include "sound/TSoundDataSource.h"

#include <cstring>
#include <map>
#include <new>

#include "files/paths.h"
#include "sound/TSoundManager.h"

namespace {
// A function-local static, so the map is built on the first call even when that call comes during
// other static initialisation.
std::map<str, TSoundDataSourceBuilder*>& Registry() {
  static std::map<str, TSoundDataSourceBuilder*> registry;
  return registry;
}
}  // namespace

void RegisterSoundDataSourceBuilder(const str& extension, TSoundDataSourceBuilder* builder) {
  if (builder)
    Registry()[extension] = builder;
  else
    Registry().erase(extension);
}

std::shared_ptr<TSoundDataSource> CreateSoundDataSource(const str& name, bool streamFromFile) {
  auto& registry = Registry();
  // Searches backward, so "a.b.ogg" is looked up as "ogg"; a name without a dot goes straight to
  // the probing loop.
  const int dot = name.FindChar('.', str::kBackward);
  if (dot >= 0) {
    auto it = registry.find(name.Substr(static_cast<unsigned>(dot) + 1));
    if (it != registry.end()) return it->second->Build(name, streamFromFile);
  }
  // Probes in the map's key order, so when several "name.ext" files exist, the first registered
  // extension in that order wins.
  for (const auto& [extension, builder] : registry) {
    if (FileExists(name + "." + extension)) return builder->Build(name, streamFromFile);
  }
  return nullptr;
}

TMemDataSource::TMemDataSource(TSoundDataSource& from)
    : mChannels(from.GetChannels()), mSampleRate(from.GetSampleRate()), mDuration(from.GetDuration()) {
  // Only the low 32 bits of the length are used; a length of 2^32 + 10 allocates 10 bytes.
  const auto length = static_cast<unsigned>(static_cast<uint64_t>(from.GetByteLength()) & 0xFFFFFFFFu);
  if (length == 0) return;
  mData.reset(new (std::nothrow) unsigned char[length]);
  if (!mData) return;
  // mSize stays 0 on an empty source or a failed allocation, so Read then always returns 0.
  mSize = from.Read(mData.get(), 0, length);
  if (mSize > length) mSize = length;
}

unsigned TMemDataSource::Read(void* destination, unsigned offset, unsigned count) {
  TSoundLockGuard lock;
  if (offset >= mSize) return 0;
  // Example: mSize 100, offset 90, count 20 copies 10 bytes.
  if (count > mSize - offset) count = mSize - offset;
  std::memcpy(destination, mData.get() + offset, count);
  return count;
}
