// Raw PCM from a file played as a buffer sound in the runner executable: buffer_load gives a grow
// buffer, which the library cannot read in place (it may move as it grows), so the sound is refused
// with its message; the same bytes copied into a fixed buffer, or loaded straight into one, play,
// and go on playing when the game resizes the buffer under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameScript.h"

namespace {

using namespace game_script;

// 0.1 s of 16-bit mono samples at 22,050 Hz: a square wave.
std::vector<uint8_t> RawTone() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 2205; ++i) {
    const int16_t sample = (i / 50) % 2 ? 8000 : -8000;
    bytes.push_back(uint8_t(sample & 0xFF));
    bytes.push_back(uint8_t((sample >> 8) & 0xFF));
  }
  return bytes;
}

constexpr double kFixed = 0, kGrow = 1, kS16 = 4, kMono = 0;

TEST(AudioRunnerGame, RawPcmFromAFilePlaysFromAFixedBuffer) {
  const std::vector<uint8_t> tone = RawTone();
  const double size = double(tone.size());
  Script s;
  s.Do("audio_throw_on_error", {N(0)});  // the refusal below is a warning, not the end of the script
  // buffer_load: a grow buffer holding the whole file.
  s.Set("g", "buffer_load", {T("tone.raw")});
  s.Show("buffer_get_type", {V("g")});
  s.Show("buffer_get_used_size", {V("g")});
  s.Show("audio_create_buffer_sound", {V("g"), N(kS16), N(22050), N(0), N(size), N(kMono)});
  // Copied into a fixed buffer of the file's size.
  s.Set("f", "buffer_create", {N(size), N(kFixed), N(1)});
  s.Do("buffer_copy", {V("g"), N(0), N(size), V("f"), N(0)});
  s.Show("buffer_get_used_size", {V("f")});
  s.Set("copied", "audio_create_buffer_sound", {V("f"), N(kS16), N(22050), N(0), N(size), N(kMono)});
  s.ShowReal("audio_sound_length", {V("copied")}, 2);
  s.Set("voice", "audio_play_sound", {V("copied"), N(0), N(0)});
  s.Show("audio_is_playing", {V("voice")});
  // Resized while its sound plays: the sound goes on over the bytes it was made from.
  s.Do("buffer_resize", {V("f"), N(8)});
  s.Show("audio_is_playing", {V("voice")});
  // Loaded straight into a fixed buffer.
  s.Set("h", "buffer_create", {N(size), N(kFixed), N(1)});
  s.Do("buffer_load_ext", {V("h"), T("tone.raw"), N(0)});
  s.Show("buffer_get_used_size", {V("h")});
  s.Set("loaded", "audio_create_buffer_sound", {V("h"), N(kS16), N(22050), N(0), N(size), N(kMono)});
  s.ShowReal("audio_sound_length", {V("loaded")}, 2);
  s.Set("voice2", "audio_play_sound", {V("loaded"), N(0), N(0)});
  s.Show("audio_is_playing", {V("voice2")});
  // The fixed buffer cannot go while its sound uses it; the grow one can.
  s.Do("buffer_delete", {V("g")});
  s.Show("buffer_exists", {V("g")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "RawPcm";
  b.AddGlobalScript(b.AddCode("kvl_globalscript_rawpcm", s.Code()));
  b.bundleFiles.emplace_back("tone.raw", tone);
  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  const std::string bytes = std::to_string(tone.size());
  const std::vector<std::string> want = {std::to_string(int(kGrow)), bytes, "ref sound -1",  // refused
                                         bytes, "0.10", "1", "1",                            // copied
                                         bytes, "0.10", "1",                                 // loaded
                                         "0"};
  std::vector<std::string> shown;
  for (const std::string& line : run.shown)
    if (line.find("Error: ") == std::string::npos && !line.empty()) shown.push_back(line);
  EXPECT_EQ(shown, want) << run.output;
  EXPECT_NE(run.output.find("Error: audio_create_buffer_sound: unsupported buffer type (buffer_grow)"),
            std::string::npos)
      << run.output;
}

}  // namespace
