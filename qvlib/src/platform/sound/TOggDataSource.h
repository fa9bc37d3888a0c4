// Ogg Vorbis decoding through vorbisfile, straight from the engine file while playing or from a
// memory copy of the whole file.
#pragma once
#include <memory>

#include "sound/TSoundDataSource.h"

struct OggVorbis_File;

class TOggDataSource : public TSoundDataSource {
 public:
  TOggDataSource() = default;
  ~TOggDataSource() override;
  TOggDataSource(const TOggDataSource&) = delete;
  TOggDataSource& operator=(const TOggDataSource&) = delete;

  unsigned Read(void* destination, unsigned offset, unsigned count) override;
  int64_t GetByteLength() override { return mByteLength; }
  int GetSampleRate() override { return mSampleRate; }
  int GetChannels() override { return mChannels; }
  double GetDuration() override { return mDuration; }
  virtual bool Open(const str& name, bool streamFromFile);

  // Registers the builder under "ogg".
  static void Register();

 private:
  int mSampleRate = 0;
  int mChannels = 0;
  double mDuration = 0.0;
  int64_t mByteLength = 0;
  OggVorbis_File* mDecoder = nullptr;
  unsigned mDecodePosition = 0;
};

class TOggDataSourceBuilder : public TSoundDataSourceBuilder {
 public:
  std::shared_ptr<TSoundDataSource> Build(const str& name, bool streamFromFile) override;
};
