/*
 * Tests Ogg Vorbis decoding and the lookup of sound files. A suite setup encodes tone files with
 * libvorbis into a directory, along with a garbage file and a copy cut inside its headers. Each
 * test's SetUp registers the Ogg builder and maps sfx/ names to those files in the path table, and
 * TearDown undoes both. Tests then check the decoded format and PCM of file and memory sources,
 * sequential and seeking reads, and name resolution through registered extensions. They also cover
 * failure logging, playback through the mixer and loading from a pack through an asset map. A
 * closing pair covers the in-memory PCM source's clipping.
 */
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../core/core_test_util.h"
#include "assets/TAssetMap.h"
#include "files/pack.h"
#include "files/paths.h"
#include "sound/TOggDataSource.h"
#include "sound_fixture.h"

namespace soundtest {
namespace {

namespace fs = std::filesystem;

// Encodes a tone (a different pitch per channel) into an Ogg Vorbis file.
bool WriteOgg(const fs::path& path, int rate, int channels, double seconds) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // VBR quality 0.4; a nonzero result means the encoder refused this rate and channel count.
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) return false;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // A file holding one logical stream needs only a fixed serial number.
  ogg_stream_init(&os, 4321);
  ogg_packet header, comment, code;
  // The three Vorbis header packets must precede the audio; the flush below puts them on their own
  // pages.
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page og;
  auto writePage = [&] {
    out.write(reinterpret_cast<const char*>(og.header), og.header_len);
    out.write(reinterpret_cast<const char*>(og.body), og.body_len);
  };
  while (ogg_stream_flush(&os, &og) != 0) writePage();
  // Total frames are the rounded product: 1.2 s at 22050 Hz gives 26460.
  const long frames = std::lround(rate * seconds);
  long done = 0;
  auto drain = [&] {
    ogg_packet op;
    // blockout returns 1 while a complete block is ready for analysis.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      // Bitrate management can hold packets back, so every ready one is drained into the Ogg
      // stream.
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) != 0) writePage();
      }
    }
  };
  while (done < frames) {
    // Feeds at most 1024 frames per call, so the last chunk is the remainder.
    const int n = static_cast<int>(std::min<long>(1024, frames - done));
    float** buffer = vorbis_analysis_buffer(&vd, n);
    // Channel c gets a sine at 440 + 220c Hz with amplitude 0.5. The phase uses the absolute frame
    // done + i, so chunks join without a jump.
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        buffer[c][i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 220.0 * c) * (done + i) / rate));
    vorbis_analysis_wrote(&vd, n);
    done += n;
    drain();
  }
  // Writing zero frames marks the end of input, so the encoder emits its final packets.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og) != 0) writePage();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  // The stream's state catches any failed write along the way.
  return static_cast<bool>(out);
}

class OggTest : public SoundTest {
 protected:
  static void SetUpTestSuite() {
    // Runs once per suite; the absolute path is what the path table maps names to.
    dir_ = fs::absolute("ogg-fixtures");
    fs::create_directories(dir_);
    ASSERT_TRUE(WriteOgg(dir_ / "short.ogg", 22050, 1, 1.2));
    ASSERT_TRUE(WriteOgg(dir_ / "long.ogg", 44100, 2, 3.0));
    // A double extension, used by the name resolution cases.
    ASSERT_TRUE(WriteOgg(dir_ / "noise.wav.ogg", 22050, 1, 0.5));
    // Starts with the Ogg capture pattern but carries no Vorbis headers.
    std::ofstream(dir_ / "corrupt.ogg", std::ios::binary) << "OggS this is not a Vorbis stream at all";
    // A real file cut inside its headers.
    std::ifstream whole(dir_ / "long.ogg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // 200 bytes stop inside the header pages.
    std::ofstream(dir_ / "cut.ogg", std::ios::binary) << bytes.substr(0, 200);
  }

  void SetUp() override {
    SoundTest::SetUp();
    // Registration comes before the names are mapped, and TearDown clears both for later suites.
    TOggDataSource::Register();
    // What the asset scan does for files beside the program.
    for (const char* f : {"short.ogg", "long.ogg", "noise.wav.ogg", "corrupt.ogg", "cut.ogg"})
      GetPathTable()[PathKey(str("sfx/") + f)] = str((dir_ / f).string().c_str());
  }

  void TearDown() override {
    ResetPathsForTesting();
    // Clears the builder for the ogg extension.
    RegisterSoundDataSourceBuilder("ogg", nullptr);
    SoundTest::TearDown();
  }

  // Reads in step-sized chunks at increasing offsets until the reported length or a zero-length
  // read. It trims to what was read, so a short decode shows as a size mismatch.
  static std::vector<char> ReadAll(TSoundDataSource& s, unsigned step) {
    std::vector<char> out(static_cast<size_t>(s.GetByteLength()));
    unsigned at = 0;
    while (at < out.size()) {
      const unsigned n = s.Read(out.data() + at, at, std::min<unsigned>(step, static_cast<unsigned>(out.size()) - at));
      // Zero means nothing more could be read; stopping here prevents an endless loop.
      if (n == 0) break;
      at += n;
    }
    out.resize(at);
    return out;
  }

  static fs::path dir_;
};

fs::path OggTest::dir_;

struct OggCase {
  const char* name;
  // Passed as the streamed flag of CreateSoundDataSource.
  bool streamed;
  bool memory;  // expect the fully decoded memory source
  int rate;
  int channels;
  double seconds;
};

class OggSourceTest : public OggTest, public ::testing::WithParamInterface<OggCase> {};

TEST_P(OggSourceTest, DecodesWithTheFilesFormat) {
  const OggCase& c = GetParam();
  auto source = CreateSoundDataSource(c.name, c.streamed);
  ASSERT_TRUE(source);
  // Per the cases below, only the non-streamed short file becomes a memory source.
  EXPECT_EQ(dynamic_cast<TMemDataSource*>(source.get()) != nullptr, c.memory);
  EXPECT_EQ(dynamic_cast<TOggDataSource*>(source.get()) != nullptr, !c.memory);
  EXPECT_EQ(source->GetSampleRate(), c.rate);
  EXPECT_EQ(source->GetChannels(), c.channels);
  EXPECT_NEAR(source->GetDuration(), c.seconds, 0.01);
  // Bytes are frames × channels × 2: 26460 mono frames give 52920 bytes for short.ogg.
  EXPECT_EQ(source->GetByteLength(), std::lround(c.seconds * c.rate) * c.channels * 2);
  const auto pcm = ReadAll(*source, 8192);
  EXPECT_EQ(static_cast<int64_t>(pcm.size()), source->GetByteLength());
  // The tone is there: about half of full scale.
  int peak = 0;
  // Walks whole 16-bit samples; memcpy avoids an unaligned read.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, pcm.data() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  // Amplitude 0.5 is about 16384; the bounds allow for lossy encoding.
  EXPECT_GT(peak, 12000);
  EXPECT_LT(peak, 24000);
}

INSTANTIATE_TEST_SUITE_P(Files, OggSourceTest,
                         ::testing::Values(OggCase{"sfx/short.ogg", false, true, 22050, 1, 1.2},
                                           OggCase{"sfx/short.ogg", true, false, 22050, 1, 1.2},
                                           OggCase{"sfx/long.ogg", false, false, 44100, 2, 3.0},
                                           OggCase{"sfx/long.ogg", true, false, 44100, 2, 3.0}));

TEST_F(OggTest, FileAndMemoryCopyDecodeTheSamePcm) {
  for (const char* name : {"sfx/short.ogg", "sfx/long.ogg"}) {
    SCOPED_TRACE(name);
    auto fromFile = CreateSoundDataSource(name, true);
    auto fromMemory = CreateSoundDataSource(name, false);
    ASSERT_TRUE(fromFile && fromMemory);
    // Unequal chunk sizes also check that chunk boundaries do not change the output.
    EXPECT_EQ(ReadAll(*fromFile, 5000), ReadAll(*fromMemory, 7777));
  }
}

TEST_F(OggTest, ReadsFollowOnAndSeekBackToTheStart) {
  auto source = CreateSoundDataSource("sfx/long.ogg", true);
  ASSERT_TRUE(source);
  // A single large read gives the reference PCM.
  const auto whole = ReadAll(*source, 1 << 20);
  // Sequential reads continue where the last stopped; a read at 0 after the end starts over.
  std::vector<char> a(4000), b(4000), again(4000);
  ASSERT_EQ(source->Read(a.data(), 0, 4000), 4000u);
  ASSERT_EQ(source->Read(b.data(), 4000, 4000), 4000u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), whole.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), whole.begin() + 4000));
  std::vector<char> tail(100000);
  // Asking 100000 bytes from 1000 before the end returns only the 1000 that exist.
  EXPECT_EQ(source->Read(tail.data(), static_cast<unsigned>(whole.size()) - 1000, 100000), 1000u);
  // A read at 0 after the end starts over.
  ASSERT_EQ(source->Read(again.data(), 0, 4000), 4000u);
  EXPECT_EQ(again, a);
  // A jump to a frame in the middle lands on the same samples.
  std::vector<char> mid(400);
  // 200000 is a multiple of the 4-byte stereo frame, so it is the start of frame 50000.
  ASSERT_EQ(source->Read(mid.data(), 200000, 400), 400u);
  EXPECT_TRUE(std::equal(mid.begin(), mid.end(), whole.begin() + 200000));
}

struct ResolveCase {
  const char* name;
  bool found;
  int rate;
};

class OggResolveTest : public OggTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(OggResolveTest, NamesResolveThroughTheRegisteredExtensions) {
  auto source = CreateSoundDataSource(GetParam().name, false);
  ASSERT_EQ(source != nullptr, GetParam().found);
  if (source) {
    EXPECT_EQ(source->GetSampleRate(), GetParam().rate);
  }
  // Neither found nor missing names may log an open failure.
  EXPECT_FALSE(Logged("OGG file could not be opened"));
}

INSTANTIATE_TEST_SUITE_P(Names, OggResolveTest,
                         ::testing::Values(ResolveCase{"sfx/short", true, 22050},      // ".ogg" appended
                                           ResolveCase{"sfx/noise.wav", true, 22050},  // no builder for "wav"
                                           ResolveCase{"SFX/Long.ogg", true, 44100},   // names match in lower case
                                           ResolveCase{"sfx/nothing", false, 0},
                                           ResolveCase{"sfx/nothing.ogg", false, 0}));

TEST_F(OggTest, UndecodableFilesFailCleanlyWithTheLogLine) {
  for (const char* name : {"sfx/corrupt.ogg", "sfx/cut.ogg"}) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(name) + (streamed ? " streamed" : " in memory"));
      {
        // Clears the shared log under its lock, so each case's check sees only its own line.
        std::lock_guard<std::mutex> lock(logMutex_);
        log_.clear();
      }
      EXPECT_EQ(CreateSoundDataSource(name, streamed), nullptr);
      EXPECT_TRUE(Logged("OGG file could not be opened"));
    }
  }
  // TSound::Get logs its own line when no source can be built.
  EXPECT_EQ(TSound::Get("sfx/corrupt.ogg", false, 0), nullptr);
  EXPECT_TRUE(Logged("TSound::Get: No valid sound file found: sfx/corrupt.ogg"));
}

TEST_F(OggTest, OggSoundsPlayThroughTheMixer) {
  auto s = TSound::Get("sfx/short.ogg", true, 0);
  ASSERT_TRUE(s);
  auto instance = s->Play(false);
  ASSERT_TRUE(instance);
  // 3000 ms is longer than the 1.2 s sound, so it ends and leaves the active list.
  Run(3000);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  const auto out = TakeLeft();
  // 1.2 s of 22,050 Hz played at 44,100 Hz, the rest silent.
  size_t lastSound = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != 0) lastSound = i;
  // Output is at 44100 Hz, so the last nonzero sample should sit near 1.2 × 44100 = 52920, within
  // 200 samples.
  EXPECT_NEAR(static_cast<double>(lastSound), 1.2 * 44100, 200.0);
}

// The platform registers the sound loader: an asset map finds a packed Ogg file by its bare name,
// loads it as a sound (group from the name's options) and shares it through the asset manager.
TEST_F(OggTest, AssetMapLoadsPackedOggSoundsThroughTheRegisteredLoader) {
  std::ifstream in(dir_ / "short.ogg", std::ios::binary);
  const std::string ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path pack = dir_ / "sounds.qvp";
  // A pack holding the tone twice and a non-sound file under the .spx extension.
  coretest::WriteFile(pack.string(), coretest::MakePack({{"packed/tone.ogg", ogg}, {"packed/bad.ogg", ogg}, {"packed/bad.spx", "not a sound"}}));
  // The "::" prefix marks the path as a pack to mount.
  MountPack(GetPathTable(), str("::") + pack.string().c_str());
  ASSERT_TRUE(FileExists("packed/tone.ogg"));

  TAssetMap map;
  // The backslash in the added name still matches the forward-slash lookup below.
  map.AddAsset("packed\\tone?group=3", nullptr);
  auto sound = map.GetSound("packed/tone?group=3");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->GetData()->name, str("packed/tone.ogg"));
  EXPECT_EQ(sound->GetData()->group, 3);
  EXPECT_EQ(sound->GetData()->source->GetSampleRate(), 22050);
  // The manager's key joins the name with residency 0 and group 3.
  EXPECT_EQ(GetAssetManager()->GetAsset("packed/tone?group=3;0;3"), sound);

  // A second map reuses the live sound; auto-loading finds the same file under another name.
  TAssetMap other;
  other.SetAutoLoad(true);
  other.AddAsset("packed/tone?group=3", nullptr);
  EXPECT_EQ(other.GetSound("packed/tone?group=3"), sound);
  auto plain = other.GetSound("packed/tone.ogg");
  ASSERT_TRUE(plain);
  // A name without a group option gives group -1, so it is a separate sound from the grouped one.
  EXPECT_EQ(plain->GetData()->group, -1);

  auto instance = sound->Play(false);
  ASSERT_TRUE(instance);
  Run(3000);
  // The 1.2 s tone gives about 52920 nonzero left samples at 44100 Hz, well over the threshold.
  EXPECT_GT(NonZeroCount(TakeLeft()), 20000u);

  // ".spx" is tried before ".ogg": the undecodable one is found and fails.
  map.AddAsset("packed/bad", nullptr);
  EXPECT_FALSE(map.HasAsset("packed/bad"));
  // bad.ogg would decode, but the .spx candidate is found first and its failure keeps the asset
  // out.
  EXPECT_TRUE(Logged("TAssetMap::AddAsset: Error loading packed/bad.spx"));
}

// ---- the memory source ----

TEST(MemDataSourceTest, ReadsAreClippedToTheData) {
  PcmSource pcm(22050, 1, 1000);  // 2,000 bytes
  TMemDataSource mem(pcm);
  ASSERT_EQ(mem.GetByteLength(), 2000);
  std::vector<char> out(1000);
  // Only 100 of the 1000 bytes requested at offset 1900 exist.
  EXPECT_EQ(mem.Read(out.data(), 1900, 1000), 100u);
  EXPECT_EQ(std::memcmp(out.data(), reinterpret_cast<const char*>(pcm.samples().data()) + 1900, 100), 0);
  // An offset at or past the end yields zero, not an error.
  EXPECT_EQ(mem.Read(out.data(), 2000, 10), 0u);
  EXPECT_EQ(mem.Read(out.data(), 5000, 10), 0u);
  EXPECT_EQ(mem.GetSampleRate(), 22050);
  EXPECT_EQ(mem.GetChannels(), 1);
  EXPECT_DOUBLE_EQ(mem.GetDuration(), pcm.GetDuration());
}

TEST(MemDataSourceTest, KeepsOnlyTheBytesTheDecoderDelivered) {
  PcmSource pcm(22050, 1, 1000);
  pcm.deliverLimit = 1234;  // a decode error after 1,234 bytes
  TMemDataSource mem(pcm);
  // The length is what the decoder delivered, not 1000 frames × 2.
  EXPECT_EQ(mem.GetByteLength(), 1234);
  std::vector<char> out(2000, 'x');
  EXPECT_EQ(mem.Read(out.data(), 0, 2000), 1234u);
  // The delivered end is the end: nothing reads past byte 1234.
  EXPECT_EQ(mem.Read(out.data(), 1234, 100), 0u);
}

}  // namespace
}  // namespace soundtest
