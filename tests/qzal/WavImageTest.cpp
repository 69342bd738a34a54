#include <gtest/gtest.h>

#include <string>

#include "QzalFixture.h"
#include "support/TempFolder.h"
#include "qzal/AudioBuffer.h"

namespace {

std::vector<uint8_t> Sox(const TempFolder& dir, const std::string& options) {
  const std::string path = dir.File("made.wav");
  Shell("sox -n " + options + " '" + path + "' synth 0.01 sine 1000");
  return ReadFile(path);
}

}  // namespace

// The files sox writes, read by the loader's chunk walk.
TEST(QzalWavImage, SoxFilesLoadOrFailByTheirFormat) {
  TempFolder dir;
  struct Case {
    const char* options;
    bool loads;
    uint32_t format;
    uint32_t frameBytes;
  } cases[] = {
      {"-r 22050 -c 1 -b 16", true, AL_FORMAT_MONO16, 2},
      {"-r 44100 -c 2 -b 16", true, AL_FORMAT_STEREO16, 4},
      {"-r 8000 -c 1 -b 8", true, AL_FORMAT_MONO8, 1},
      {"-r 8000 -c 2 -b 8", true, AL_FORMAT_STEREO8, 2},
      {"-r 44100 -c 1 -b 24", false, 0, 0},
      {"-r 44100 -c 4 -b 16", false, 0, 0},
      {"-r 44100 -c 1 -b 32 -e floating-point", false, 0, 0},  // format tag 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<uint8_t> file = Sox(dir, c.options);
    ASSERT_GT(file.size(), 44u) << "sox made no file";
    WavImage wav;
    ASSERT_EQ(Wav_Parse(file.data(), file.size(), &wav), c.loads);
    if (!c.loads) continue;
    EXPECT_EQ(wav.format, c.format);
    const uint32_t rate = uint32_t(std::stoul(std::string(c.options).substr(3)));
    EXPECT_EQ(wav.rate, rate);
    EXPECT_EQ(wav.size, uint32_t(rate / 100) * c.frameBytes);
    EXPECT_EQ(wav.data + wav.size, file.data() + file.size()) << "sox writes data last";
    // No prefix of the file reads past its end (the sanitizers watch).
    for (size_t n = 0; n < file.size(); ++n) Wav_Parse(file.data(), n, &wav);
  }
}

TEST(QzalWavImage, ChunkWalk) {
  const std::vector<uint8_t> good = MakeWav(1, 11025, 16, Pcm16({1, -2, 3}));
  WavImage wav;
  ASSERT_TRUE(Wav_Parse(good.data(), good.size(), &wav));
  EXPECT_EQ(wav.size, 6u);

  // An odd-sized LIST chunk before "fmt ": its pad byte is skipped.
  std::vector<uint8_t> list(good.begin(), good.begin() + 12);
  const uint8_t chunk[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  list.insert(list.end(), chunk, chunk + sizeof chunk);
  list.insert(list.end(), good.begin() + 12, good.end());
  ASSERT_TRUE(Wav_Parse(list.data(), list.size(), &wav));
  EXPECT_EQ(wav.format, AL_FORMAT_MONO16);
  EXPECT_EQ(wav.rate, 11025u);

  // "data" before "fmt ".
  std::vector<uint8_t> swapped(good.begin(), good.begin() + 12);
  swapped.insert(swapped.end(), good.begin() + 36, good.end());
  swapped.insert(swapped.end(), good.begin() + 12, good.begin() + 36);
  EXPECT_FALSE(Wav_Parse(swapped.data(), swapped.size(), &wav));

  // Eight bytes, a payload size beyond the end, a short "fmt ", and no "data" at all.
  EXPECT_FALSE(Wav_Parse(good.data(), 8, &wav));
  std::vector<uint8_t> huge = good;
  huge[40] = 0xFF, huge[41] = 0xFF, huge[42] = 0xFF, huge[43] = 0xFF;
  EXPECT_FALSE(Wav_Parse(huge.data(), huge.size(), &wav));
  std::vector<uint8_t> shortFmt = good;
  shortFmt[16] = 14;
  EXPECT_FALSE(Wav_Parse(shortFmt.data(), shortFmt.size(), &wav));
  EXPECT_FALSE(Wav_Parse(good.data(), 36, &wav));
  std::vector<uint8_t> notWave = good;
  notWave[8] = 'X';
  EXPECT_FALSE(Wav_Parse(notWave.data(), notWave.size(), &wav));
  // A rate of 0 samples a second is no format: the sound would never end.
  std::vector<uint8_t> still = MakeWav(1, 0, 16, Pcm16({1, -2, 3}));
  EXPECT_FALSE(Wav_Parse(still.data(), still.size(), &wav));
}
