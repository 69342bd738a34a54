// Multichannel Ogg Vorbis: 6- and 7-channel files decode through Tremor in a process linked as the
// runner is (the video decoder's libvorbis loaded beside it, the runner exporting none of the
// decoder's names), the device layer takes the decoded layouts and folds them to stereo, and such
// sounds play to their end whether decoded on load, while playing or streamed from a file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LibraryFixture.h"
#include "qzal/CompressedAudioStream.h"

namespace {

std::string Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qzal-multichannel-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// A sine of the given channel count made by sox and encoded by oggenc; its path.
std::string MakeOgg(int channels, double seconds) {
  const std::string base = Dir() + "/sine" + std::to_string(channels);
  if (ReadFile(base + ".ogg").empty()) {
    Shell("sox -n -r 48000 -c " + std::to_string(channels) + " -b 16 " + base + ".wav synth " +
          std::to_string(seconds) + " sine 440 vol 0.5");
    Shell("oggenc -Q -o " + base + ".ogg " + base + ".wav");
  }
  return base + ".ogg";
}

// oggdec's own decode (libvorbisfile), 16-bit little-endian, interleaved.
std::vector<int16_t> OggdecSamples(const std::string& ogg) {
  const std::string raw = ogg + ".raw";
  Shell("oggdec -Q -R -b 16 -e 0 -s 1 -o " + raw + " " + ogg);
  const std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The file names of the shared objects loaded in this process.
std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(info->dlpi_name ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

}  // namespace

// The runner executable keeps Tremor's names out of its dynamic symbol table (a definition there
// would take over the calls libvorbis makes inside itself) and imports no ov_* routine (its
// decoder calls are bound to Tremor's archive at link time).
TEST(QzalTremorLink, TheRunnerExportsAndImportsNoDecoderNames) {
  const std::string runner = KV_RUNNER_PATH;
  const std::string defined =
      Shell("nm -D --defined-only '" + runner + "' | awk '{print $3}' | grep -E '^(ov_|vorbis_|_vorbis|oggpack_)'");
  EXPECT_EQ(defined, "") << "exported by the runner";
  const std::string imported = Shell("nm -D --undefined-only '" + runner + "' | awk '{print $2}' | grep -E '^ov_'");
  EXPECT_EQ(imported, "") << "imported by the runner";
  // The system's Vorbis libraries come into the process with SDL (through its sound-file library)
  // when the runner loads it, so both decoders share the process; the runner defines no dynamic
  // name any of them defines.
  const std::string libraries = Shell(
      "ldd \"$(ldconfig -p | awk '/libSDL2-2.0.so.0 / {print $NF; exit}')\" | awk '/libvorbis/ {printf \"%s \", $3}'");
  ASSERT_NE(libraries, "");
  const std::string ours = Dir() + "/runner.names", theirs = Dir() + "/vorbis.names";
  Shell("nm -D --defined-only '" + runner + "' | awk '{print $3}' | sort -u > '" + ours + "'");
  Shell("for l in " + libraries + "; do nm -D --defined-only \"$l\"; done | awk '{print $3}' | sort -u > '" +
        theirs + "'");
  EXPECT_NE(Shell("wc -l < '" + theirs + "'"), "0\n");
  // (The linker's own section markers are in every object's table.)
  EXPECT_EQ(Shell("comm -12 '" + ours + "' '" + theirs + "' | grep -v -x -E '__bss_start|_edata|_end|_init|_fini'"), "");
}

TEST(QzalTremorLink, SixAndSevenChannelsDecodeBesideTheSystemsVorbisLibrary) {
  // The system's libvorbis is loaded (with SDL in the runner; here with its names seen by all),
  // and its names resolve to it.
  ASSERT_NE(dlopen("libvorbis.so.0", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  bool vorbisLoaded = false;
  for (const std::string& name : LoadedObjects()) vorbisLoaded |= name.find("libvorbis.so") != std::string::npos;
  ASSERT_TRUE(vorbisLoaded);
  void* system = dlsym(RTLD_DEFAULT, "vorbis_info_init");
  ASSERT_NE(system, nullptr);
  Dl_info where{};
  ASSERT_NE(dladdr(system, &where), 0);
  EXPECT_NE(std::string(where.dli_fname).find("libvorbis.so"), std::string::npos) << where.dli_fname;

  const struct {
    int channels;
    int format;
  } cases[] = {{6, 0x120B}, {7, 0x120E}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    QzalLog log;
    const std::string ogg = MakeOgg(c.channels, 0.5);
    const std::vector<uint8_t> image = ReadFile(ogg);
    ASSERT_FALSE(image.empty()) << "sox/oggenc missing";
    const std::vector<int16_t> ref = OggdecSamples(ogg);
    ASSERT_EQ(ref.size(), size_t(24000) * size_t(c.channels));
    PcmBuffer* pcm = DecodeVorbisMemory(image.data(), image.size());
    ASSERT_NE(pcm, nullptr) << log.Text();
    EXPECT_EQ(pcm->Format(), c.format);
    ASSERT_EQ(pcm->Used(), ref.size() * 2);
    const auto* got = reinterpret_cast<const int16_t*>(pcm->Data());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(ref[i])));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(log.Text(), "");
    QZAL_Free(pcm->Data());
    delete pcm;
  }
}

namespace {

class QzalDownmix : public DeviceLayerFixture {
 protected:
  // A decoded 16-bit buffer of `frames` frames with channel `lit` at 0.5 and the others silent.
  uint32_t OneChannelLit(uint32_t format, int channels, int lit, int frames) {
    m_pcm.emplace_back(size_t(frames) * size_t(channels), int16_t(0));
    for (int f = 0; f < frames; ++f) m_pcm.back()[size_t(f) * size_t(channels) + size_t(lit)] = 16384;
    uint32_t id = 0;
    qzalGenBuffers(1, &id);
    qzalBufferDataDecoded(id, format, m_pcm.back().data(), int32_t(m_pcm.back().size() * 2), 48000);
    return id;
  }
  uint32_t PlayAtListener(uint32_t buffer) {
    const uint32_t s = Source();
    qzalSourcei(s, AL_BUFFER, int32_t(buffer));
    qzalSourcei(s, AL_SOURCE_RELATIVE, 1);
    qzalSourcePlay(s);
    return s;
  }
  std::vector<std::vector<int16_t>> m_pcm;
};

constexpr float kHalf = 0.70710678f;  // -3 dB; also the stereo speakers' share at the listener

}  // namespace

TEST_F(QzalDownmix, DecodedLayoutsAreTakenOnlyThroughTheDecodedPath) {
  static const int16_t six[12] = {};
  uint32_t b = 0;
  qzalGenBuffers(1, &b);
  qzalBufferData(b, AL_FORMAT_51CHN16, six, sizeof six, 48000);
  EXPECT_EQ(qzalGetError(), uint32_t(AL_INVALID_ENUM));
  qzalBufferDataDecoded(b, AL_FORMAT_51CHN16, six, sizeof six, 48000);
  EXPECT_EQ(qzalGetError(), 0u);
  EXPECT_EQ(alcFindBuffer(context, b)->length, 2u);  // 24 bytes: two 12-byte frames
  // A size that is not whole frames, and layouts a decoder never makes, stay refused.
  qzalBufferDataDecoded(b, AL_FORMAT_51CHN16, six, 10, 48000);
  EXPECT_EQ(qzalGetError(), uint32_t(AL_INVALID_VALUE));
  for (uint32_t other : {uint32_t(AL_FORMAT_QUAD16_LOKI), 0x9999u}) {
    qzalBufferDataDecoded(b, other, six, 8, 48000);
    EXPECT_EQ(qzalGetError(), uint32_t(AL_INVALID_ENUM)) << std::hex << other;
  }
}

// Each channel of each layout, alone at 0.5, lands on the stereo device's left and right with the
// layout's fold-down weights: fronts to their side, centre and surrounds to both at -3 dB (a rear
// centre at -6 dB), the low-frequency channel nowhere; each side's weights sum to 1.
TEST_F(QzalDownmix, EveryChannelFoldsToItsSideWithTheLayoutsWeights) {
  const float h = kHalf;
  struct Layout {
    uint32_t format;
    int channels;
    std::vector<std::pair<float, float>> weights;  // unscaled (left, right) per channel
  };
  const Layout layouts[] = {
      {AL_FORMAT_QUAD16, 4, {{1, 0}, {0, 1}, {h, 0}, {0, h}}},
      {AL_FORMAT_51CHN16, 6, {{1, 0}, {h, h}, {0, 1}, {h, 0}, {0, h}, {0, 0}}},
      {AL_FORMAT_61CHN16, 7, {{1, 0}, {h, h}, {0, 1}, {h, 0}, {0, h}, {0.5f, 0.5f}, {0, 0}}},
      {AL_FORMAT_71CHN16, 8, {{1, 0}, {h, h}, {0, 1}, {h, 0}, {0, h}, {h, 0}, {0, h}, {0, 0}}},
  };
  for (const Layout& l : layouts) {
    float sum = 0;
    for (auto& w : l.weights) sum += w.first;
    for (int lit = 0; lit < l.channels; ++lit) {
      SCOPED_TRACE(testing::Message() << l.channels << " channels, channel " << lit);
      const uint32_t s = PlayAtListener(OneChannelLit(l.format, l.channels, lit, 64));
      const std::vector<float> out = Mix(32);
      for (int k : {0, 31}) {
        EXPECT_NEAR(out[2 * size_t(k)], 0.5f * l.weights[size_t(lit)].first / sum * kHalf, 1e-5);
        EXPECT_NEAR(out[2 * size_t(k) + 1], 0.5f * l.weights[size_t(lit)].second / sum * kHalf, 1e-5);
      }
      qzalSourceStop(s);
      Mix(1);
    }
  }
}

// A full-scale 5.1 source with every channel at its peak stays inside full scale.
TEST_F(QzalDownmix, AFullScaleSourceDoesNotClip) {
  m_pcm.emplace_back(size_t(16) * 6, int16_t(32767));
  uint32_t b = 0;
  qzalGenBuffers(1, &b);
  qzalBufferDataDecoded(b, AL_FORMAT_51CHN16, m_pcm.back().data(), int32_t(m_pcm.back().size() * 2), 48000);
  const uint32_t s = PlayAtListener(b);
  qzalSourcei(s, AL_SOURCE_RELATIVE, 1);
  const std::vector<float> out = Mix(8);
  // The left's weights without the LFE sum to 1: 32767/32768 at the speaker's share.
  EXPECT_NEAR(out[0], 32767.0f / 32768.0f * kHalf, 1e-5);
  EXPECT_LE(std::fabs(out[1]), 1.0f);
}

namespace {

class QzalMultichannelPlay : public QzalStarted {
 protected:
  static std::vector<VoiceEndRecord> Ended() {
    std::vector<VoiceEndRecord> out;
    VoiceEndRecord r;
    while (QZAL_EngineGetEndedVoice(&r) == 0) out.push_back(r);
    return out;
  }
  // Group images handed to the library, kept in place while it reads them.
  std::list<std::vector<uint8_t>> m_images;
};

}  // namespace

// Each way of playing a 0.3 s multichannel Ogg lasts its whole length (14,400 frames: at least
// 14 periods of 1,024), is heard, and ends with its end record, with no error logged.
TEST_F(QzalMultichannelPlay, DecodedOnLoadWhilePlayingAndStreamedEachPlayToTheirEnd) {
  QzalLog log;
  for (int channels : {6, 7}) {
    const std::string file = MakeOgg(channels, 0.3);
    const std::vector<uint8_t> image = GroupImage(ReadFile(file));
    ASSERT_GT(image.size(), 100u) << "sox/oggenc missing";
    m_images.push_back(image);
    const int32_t slot = 2 * channels;  // a group-0 slot each, past the fixture's two sounds
    const QZALAudioDesc onLoad = {"onload", nullptr, 103, 1.0f, 0, slot, 0.3f};
    const QZALAudioDesc whilePlaying = {"compressed", nullptr, 102, 1.0f, 0, slot + 1, 0.3f};
    int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(QZAL_AudioAdd(&onLoad, &a), 0);
    ASSERT_EQ(QZAL_AudioAdd(&whilePlaying, &b), 0);
    QZAL_AudioSetData(0, slot, m_images.back().data());
    QZAL_AudioSetData(0, slot + 1, m_images.back().data());
    Prepare(QZAL_FindAsset(a));
    Prepare(QZAL_FindAsset(b));
    EXPECT_GT(QZAL_FindAsset(a)->deviceBuffer, 0);
    ASSERT_EQ(QZAL_StreamCreate(file.c_str(), 1, &c), 0);
    for (int32_t asset : {a, b, c}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, asset " << asset);
      const int32_t voice = Play(asset);
      ASSERT_NE(voice, -1);
      float peak = 0;
      int periods = 0;
      bool ended = false;
      for (; periods < 400 && !ended; ++periods) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (float v : MixPeriod(1024)) peak = std::max(peak, std::fabs(v));
        QZAL_Tick();
        for (const VoiceEndRecord& r : Ended()) ended |= r.instanceId == voice;
      }
      EXPECT_TRUE(ended);
      EXPECT_GE(periods, 14);
      EXPECT_GT(peak, 0.05f);
    }
  }
  for (auto& [level, line] : QzalLog::Take()) EXPECT_GT(level, 2) << line;
}

// A layout the device takes from no decoder (three channels) fails where the decoded bytes are
// handed over: the decode on load says so with its device check and leaves no buffer.
TEST_F(QzalMultichannelPlay, ADecodeOnLoadTheDeviceRefusesIsReportedByItsCheck) {
  const std::string file = MakeOgg(3, 0.1);
  m_images.push_back(GroupImage(ReadFile(file)));
  ASSERT_GT(m_images.back().size(), 100u) << "sox/oggenc missing";
  const QZALAudioDesc onLoad = {"three", nullptr, 103, 1.0f, 0, 20, 0.1f};
  int32_t a = -1;
  ASSERT_EQ(QZAL_AudioAdd(&onLoad, &a), 0);
  QZAL_AudioSetData(0, 20, m_images.back().data());
  QzalLog::Take();
  Prepare(QZAL_FindAsset(a));
  EXPECT_LE(QZAL_FindAsset(a)->deviceBuffer, 0);
  const std::string text = QzalLog::Text();
  EXPECT_NE(text.find("After: Buffering data\n"), std::string::npos) << text;
  EXPECT_NE(text.find("In function: DecodeMemoryStream\n"), std::string::npos) << text;
}
