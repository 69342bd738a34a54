// End to end on SDL's disk driver: a sox-made tone plays through the library and the platform's
// SDL output into a file, which sox measures; an output left to its first use opens (and makes
// its file) when the host asks for its format.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include "support/Regex.h"
#include <thread>

#include "QzalFixture.h"
#include "platform/AudioOutput.h"
#include "support/TempFolder.h"

namespace {

double Stat(const std::string& report, const char* name) {
  std::smatch m;
  const std::regex re(std::string(name) + R"(:\s*(-?[0-9.]+))");
  return std::regex_search(report, m, re) ? std::stod(m[1]) : -1.0;
}

}  // namespace

TEST(QzalDiskOutput, ToneReachesTheDeviceAtHalfPowerPerChannel) {
  TempFolder dir;
  const std::string wav = dir.File("tone.wav"), raw = dir.File("out.raw");
  Shell("sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 0.5 sine 1000 vol 0.5");
  const std::vector<uint8_t> file = ReadFile(wav);
  ASSERT_GT(file.size(), 44100u) << "sox made no tone";
  const std::vector<uint8_t> image = GroupImage(file);

  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
  AudioOutput_Install();
  QzalLog log;
  const QZALAudioDesc desc = {"tone", nullptr, 0, 1.0f, 0, 0, 0.5f};
  int32_t asset = -1;
  ASSERT_EQ(QZAL_AudioAdd(&desc, &asset), 0);
  ASSERT_EQ(QZAL_AudioSetData(0, 0, image.data()), 0);
  ASSERT_EQ(QZAL_Init(), 0);
  ALCdevice* device = qzalcGetCurrentContext()->device;
  EXPECT_NE(dynamic_cast<ALCdevice_coreaudio*>(device), nullptr) << QzalLog::Text();
  EXPECT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
  // The devices SDL found when its audio started are not route changes.
  SDL_PumpEvents();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEADDED), 0);

  AudioPlayDesc play{};
  play.assetId = asset;
  play.priority = 1;
  play.gain = 0.8;
  play.offset = -1;
  play.pitch = 1;
  play.listenerMask = 1;
  play.emitterIndex = -1;
  int32_t instance = -1;
  ASSERT_EQ(QZAL_AudioPlay(&play, &instance), 0);
  ASSERT_GT(instance, 0);
  VoiceEndRecord ended{};
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    QZAL_Tick();
    done = QZAL_EngineGetEndedVoice(&ended) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A little silence after the end, then shut down.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QZAL_Quit();
  AudioOutput_Uninstall();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(done) << "the tone never ended";
  EXPECT_EQ(ended.instanceId, instance);
  EXPECT_EQ(ended.wasStopped, 0);

  for (int channel : {1, 2}) {
    const std::string report = Shell("sox -t raw -r 48000 -e floating-point -b 32 -c 2 '" + raw + "' -n remix " +
                                     std::to_string(channel) + " stat");
    SCOPED_TRACE(report);
    EXPECT_NEAR(Stat(report, "Maximum amplitude"), 0.5 * 0.8 * 0.70710678, 0.01);
    EXPECT_NEAR(Stat(report, "Rough\\s+frequency"), 1000, 30);
  }
}

// A video's sound asks the host's output for its format before it mixes into it: an output left
// to its first use opens for that question, in the format it then plays in.
TEST(QzalDiskOutput, TheHostsFormatQuestionOpensAnOutputLeftToItsFirstUse) {
  TempFolder dir;
  const std::string raw = dir.File("out.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  AudioOutput_Install();
  QzalLog log;
  QZAL_SetOutputOnDemand(true);
  ASSERT_EQ(QZAL_Init(), 0);
  FILE* early = fopen(raw.c_str(), "rb");
  const bool openedEarly = early != nullptr;
  if (early) fclose(early);
  int rate = 0, channels = 0;
  const bool answered = AudioOutput_GetFormat(&rate, &channels);
  FILE* file = fopen(raw.c_str(), "rb");
  const bool opened = file != nullptr;
  if (file) fclose(file);
  ALCdevice* device = qzalcGetCurrentContext()->device;
  const uint32_t frequency = device->frequency;
  const int32_t deviceChannels = device->channels;
  QZAL_Quit();
  QZAL_SetOutputOnDemand(false);
  AudioOutput_Uninstall();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_FALSE(openedEarly);
  EXPECT_TRUE(answered) << QzalLog::Text();
  EXPECT_TRUE(opened);
  EXPECT_EQ(rate, int(frequency));
  EXPECT_EQ(channels, deviceChannels);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);
}
