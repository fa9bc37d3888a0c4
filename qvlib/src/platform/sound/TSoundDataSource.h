// Sources of 16-bit signed little-endian PCM for sounds, built per file extension by registered
// builders; TMemDataSource holds the whole decoded PCM of another source for short sounds.
#pragma once
#include <cstdint>
#include <memory>

#include "base/str.h"

class TSoundDataSource {
 public:
  virtual ~TSoundDataSource() = default;
  // Bytes delivered into destination from the byte offset.
  virtual unsigned Read(void* destination, unsigned offset, unsigned count) = 0;
  virtual int64_t GetByteLength() = 0;
  virtual int GetSampleRate() = 0;
  virtual int GetChannels() = 0;
  virtual double GetDuration() = 0;
};

class TSoundDataSourceBuilder {
 public:
  virtual ~TSoundDataSourceBuilder() = default;
  // Empty on failure.
  virtual std::shared_ptr<TSoundDataSource> Build(const str& name, bool streamFromFile) = 0;
};

// Stores the builder under the extension (without the dot), replacing an earlier one; the
// registry does not own builders. A null builder removes the extension.
void RegisterSoundDataSourceBuilder(const str& extension, TSoundDataSourceBuilder* builder);
// By the name's last extension, else by every registered extension appended to the name.
std::shared_ptr<TSoundDataSource> CreateSoundDataSource(const str& name, bool streamFromFile);

class TMemDataSource : public TSoundDataSource {
 public:
  // Decodes all of the source. Only the bytes it delivers are kept, so a decode error or a
  // stream shorter than announced gives a shorter sound, never stray memory.
  explicit TMemDataSource(TSoundDataSource& from);
  unsigned Read(void* destination, unsigned offset, unsigned count) override;
  int64_t GetByteLength() override { return mSize; }
  int GetSampleRate() override { return mSampleRate; }
  int GetChannels() override { return mChannels; }
  double GetDuration() override { return mDuration; }

 private:
  std::unique_ptr<unsigned char[]> mData;
  unsigned mSize = 0;
  int mChannels = 0;
  int mSampleRate = 0;
  double mDuration = 0.0;
};
