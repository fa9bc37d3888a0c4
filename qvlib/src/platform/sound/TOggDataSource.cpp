/*
 * Decodes Ogg Vorbis sound through vorbisfile, feeding the decoder either straight from an engine
 * TFile or from a memory copy read once at open, each through its own set of four callbacks. Open
 * tries the name and the name with ".ogg", checks the stream's info, and records rate, channels,
 * duration and the 16-bit byte length; from then on the decoder owns the source and frees it
 * through the close callback when cleared. Read turns a byte offset into a frame seek and decodes
 * into the caller's buffer under the sound lock. The builder, registered under "ogg", hands short
 * non-streamed sounds back as TMemDataSource.
 */
#include "sound/TOggDataSource.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "base/log.h"
#include "files/TFile.h"
#include "sound/TSoundManager.h"

namespace {

// ---- decoding straight from the engine file ----

size_t FileRead(void* ptr, size_t size, size_t count, void* source) {
  auto* file = static_cast<TFile*>(source);
  if (size == 0 || count == 0) return 0;
  const size_t want = size * count;
  // TFile::Read takes an int, so larger requests are capped at the int maximum.
  const int asked = want > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(want);
  const int got = file->Read(ptr, asked);
  if (got <= 0) return 0;
  // Only whole items count; the decoder sees the rest again at its next read.
  const size_t rest = static_cast<size_t>(got) % size;
  // Example: item size 4 and 10 bytes read give 2 items; the last 2 bytes are seeked back over
  // (origin 0 is the current position, as in FileSeek's mapping).
  if (rest) file->Seek(-static_cast<int>(rest), 0);
  return static_cast<size_t>(got) / size;
}

int FileSeek(void* source, ogg_int64_t offset, int whence) {
  auto* file = static_cast<TFile*>(source);
  int origin;
  switch (whence) {
    // Maps the C origins to TFile's: 1 from the start, 0 from the current position, 2 from the
    // end. The offset is narrowed to int and success is always reported.
    case SEEK_SET: origin = 1; break;
    case SEEK_CUR: origin = 0; break;
    case SEEK_END: origin = 2; break;
    default: return -1;
  }
  file->Seek(static_cast<int>(offset), origin);
  return 0;
}

int FileClose(void* source) {
  auto* file = static_cast<TFile*>(source);
  file->Close();
  // The decoder owns the TFile, so closing it also deletes it.
  delete file;
  return 0;
}

long FileTell(void* source) { return static_cast<TFile*>(source)->Tell(); }

// ---- decoding from a memory copy of the file ----

struct MemoryFile {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
  size_t position = 0;
};

size_t MemoryRead(void* ptr, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemoryFile*>(source);
  if (size == 0 || count == 0) return 0;
  // Only whole items are copied; for example 6 bytes left with item size 4 copy one item. The
  // position never passes size, as MemorySeek clamps it.
  size_t items = (m->size - m->position) / size;
  if (items > count) items = count;
  if (items == 0) return 0;
  std::memcpy(ptr, m->data.get() + m->position, items * size);
  m->position += items * size;
  return items;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<MemoryFile*>(source);
  ogg_int64_t p;
  switch (whence) {
    case SEEK_SET: p = offset; break;
    case SEEK_CUR: p = static_cast<ogg_int64_t>(m->position) + offset; break;
    case SEEK_END: p = static_cast<ogg_int64_t>(m->size) + offset; break;
    default: return -1;
  }
  // Seeks outside the data are clamped to its start or end rather than refused.
  if (p < 0) p = 0;
  if (p > static_cast<ogg_int64_t>(m->size)) p = static_cast<ogg_int64_t>(m->size);
  m->position = static_cast<size_t>(p);
  return 0;
}

int MemoryClose(void* source) {
  delete static_cast<MemoryFile*>(source);
  return 0;
}

long MemoryTell(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->position); }

// The single builder that Register hands to the sound manager.
TOggDataSourceBuilder gOggBuilder;

}  // namespace

TOggDataSource::~TOggDataSource() {
  if (mDecoder) {
    ov_clear(mDecoder);  // closes the file or frees the memory copy
    delete mDecoder;
  }
}

bool TOggDataSource::Open(const str& name, bool streamFromFile) {
  // An already opened source refuses a second open.
  if (mDecoder) return false;
  auto* file = new TFile();
  // The same TFile is reused for the second name after the first open fails.
  if (!file->Open(name, 0) && !file->Open(name + ".ogg", 0)) {
    delete file;
    return false;
  }
  auto* decoder = new OggVorbis_File();
  std::memset(decoder, 0, sizeof(*decoder));
  int result;
  void* source;
  ov_callbacks callbacks;
  if (streamFromFile) {
    source = file;
    callbacks = {FileRead, FileSeek, FileClose, FileTell};
  } else {
    auto* memory = new MemoryFile();
    // The length comes from seeking to the end (origin 2) and reading Tell, then the file is
    // rewound (origin 1).
    file->Seek(0, 2);
    const int size = file->Tell();
    file->Seek(0, 1);
    if (size > 0) {
      // If the size is not positive or the allocation fails, the copy stays empty with size 0.
      memory->data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
      if (memory->data) {
        const int got = file->Read(memory->data.get(), size);
        // A short read shrinks the copy to the bytes actually read.
        memory->size = got > 0 ? static_cast<size_t>(got) : 0;
      }
    }
    file->Close();
    delete file;
    file = nullptr;
    source = memory;
    callbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};
  }
  result = ov_open_callbacks(source, decoder, nullptr, 0, callbacks);
  vorbis_info* info = result == 0 ? ov_info(decoder, -1) : nullptr;
  const ogg_int64_t frames = info ? ov_pcm_total(decoder, -1) : -1;
  // A stream without a positive channel count and rate, or without a known frame total, is
  // rejected.
  if (result != 0 || !info || info->channels <= 0 || info->rate <= 0 || frames < 0) {
    LogPrintf("OGG file could not be opened");
    if (result == 0) {
      ov_clear(decoder);  // runs the close callback
    } else {
      // A failed open leaves the source to its owner.
      callbacks.close_func(source);
    }
    delete decoder;
    return false;
  }
  mDecoder = decoder;
  mSampleRate = static_cast<int>(info->rate);
  mChannels = info->channels;
  mDuration = ov_time_total(decoder, -1);
  // Example: 44100 frames of stereo give 44100 × 2 × 2 = 176400 bytes.
  mByteLength = static_cast<int64_t>(frames) * mChannels * 2;
  // Decoding starts at frame 0 to match mDecodePosition.
  ov_pcm_seek(decoder, 0);
  mDecodePosition = 0;
  return true;
}

unsigned TOggDataSource::Read(void* destination, unsigned offset, unsigned count) {
  TSoundLockGuard lock;
  if (!mDecoder) return 0;
  // A seek is needed only when the caller does not continue where the last read ended; example:
  // byte 8000 in stereo is frame 8000 / 4 = 2000.
  if (offset != mDecodePosition) {
    mDecodePosition = offset;
    ov_pcm_seek(mDecoder, static_cast<ogg_int64_t>(offset / (2u * static_cast<unsigned>(mChannels))));
  }
  auto* out = static_cast<char*>(destination);
  unsigned produced = 0;
  while (produced < count) {
    int bitstream = 0;
    const unsigned want = count - produced;
    // Arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples; each request is capped at
    // 2^30 bytes, and the loop ends on a full buffer, the stream's end or an error.
    const long got = ov_read(mDecoder, out + produced, want > 0x40000000u ? 0x40000000 : static_cast<int>(want), 0,
                             2, 1, &bitstream);
    if (got <= 0) break;
    produced += static_cast<unsigned>(got);
  }
  mDecodePosition += produced;
  return produced;
}

void TOggDataSource::Register() { RegisterSoundDataSourceBuilder("ogg", &gOggBuilder); }

std::shared_ptr<TSoundDataSource> TOggDataSourceBuilder::Build(const str& name, bool streamFromFile) {
  auto source = std::make_shared<TOggDataSource>();
  if (!source->Open(name, streamFromFile)) return nullptr;
  // A non-streamed sound under two seconds is returned as a TMemDataSource made from the opened
  // source.
  if (!streamFromFile && source->GetDuration() < 2.0) return std::make_shared<TMemDataSource>(*source);
  return source;
}
