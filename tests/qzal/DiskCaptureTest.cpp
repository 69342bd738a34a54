// End to end on SDL's disk driver: a sox-made 48 kHz tone is captured through the platform's SDL
// capture unit and read as 16 kHz samples; a play queue and an emitter's voice play into the disk
// output in order and in their channel.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include "support/Regex.h"
#include <thread>

#include "QzalFixture.h"
#include "platform/AudioOutput.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Input.h"
#include "qzal/QZAL_Queue.h"
#include "support/TempFolder.h"

namespace {

// Writes raw audio to a temporary file through the disk driver and judges it by measurement. The
// first test puts a known tone in as the microphone, polls the input until one second of samples
// has come, and lets sox measure them. The second ticks the library until its events show that
// each sound has ended, shuts it down, and classifies the output frame by frame. Both rely on the
// driver object, whose environment variables must be in place before the library starts and which
// shuts things down in the reverse order.
double Stat(const std::string& report, const char* name) {
  std::smatch m;
  const std::regex re(std::string(name) + R"(:\s*(-?[0-9.]+))");
  return std::regex_search(report, m, re) ? std::stod(m[1]) : -1.0;
}

struct DiskDriver {
  explicit DiskDriver(const std::string& out, const std::string& in = "") {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    // Without an input path the variable stays unset, as in the playback test, which opens no
    // capture.
    if (!in.empty()) setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    AudioOutput_Install();
  }
  ~DiskDriver() {
    // The library quits while the platform output is still installed. The second test has already
    // quit by then, so this call comes a second time.
    QZAL_Quit();
    AudioOutput_Uninstall();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    unsetenv("SDL_DISKAUDIOFILEIN");
    // Back to the dummy driver, so that later tests in the same process don't play into a file.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
};

}  // namespace

TEST(QzalDiskCapture, ASineIsReadAtSixteenKilohertz) {
  TempFolder dir;
  const std::string in = dir.File("in.raw"), out = dir.File("out.raw"), got = dir.File("got.raw");
  Shell("sox -n -r 48000 -c 1 -b 16 -e signed-integer -t raw '" + in + "' synth 2 sine 1000 vol 0.5");
  // Two seconds of 16-bit mono at 48 kHz are 192000 bytes; half of that already proves sox ran.
  ASSERT_GT(ReadFile(in).size(), 96000u) << "sox made no tone";
  QzalLog log;
  // Declared after the folder and the log, so it is destroyed first and the shutdown runs while
  // both still exist.
  DiskDriver driver(out, in);
  ASSERT_EQ(QZAL_Init(), 0);
  int32_t count = 0;
  QZAL_InputGetCount(&count);
  ASSERT_EQ(count, 1);
  int32_t handle = -1;
  ASSERT_EQ(QZAL_InputStart(0, &handle), 0) << QzalLog::Text();
  std::vector<int16_t> samples;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // 16000 samples are one second, half of the tone. The deadline ends the wait if the capture
  // stalls.
  while (samples.size() < 16000 && std::chrono::steady_clock::now() < deadline) {
    int32_t bytes = 0;
    ASSERT_EQ(QZAL_InputGetAvailable(handle, &bytes), 0);
    if (bytes > 0) {
      // The library counts in bytes and a sample takes two, so 640 bytes become 320 samples.
      std::vector<int16_t> chunk(size_t(bytes) / 2);
      ASSERT_EQ(QZAL_InputRead(handle, chunk.data(), bytes), 0);
      samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(QZAL_InputStop(handle), 0);
  ASSERT_GE(samples.size(), 8000u) << "half a second at least";
  if (FILE* f = fopen(got.c_str(), "wb")) {
    fwrite(samples.data(), 2, samples.size(), f);
    fclose(f);
  }
  const std::string report = Shell("sox -t raw -r 16000 -e signed-integer -b 16 -c 1 '" + got + "' -n stat");
  // Samples left at 48 kHz but read as 16 kHz would measure about 333 Hz, far outside the
  // tolerance. A missing line in the report gives -1 and fails too.
  EXPECT_NEAR(Stat(report, "Rough   frequency"), 1000.0, 30.0) << report;
  EXPECT_NEAR(Stat(report, "Maximum amplitude"), 0.5, 0.05) << report;
}

TEST(QzalDiskCapture, AQueueAndAnEmitterVoiceLandInOrderAndChannel) {
  TempFolder dir;
  const std::string out = dir.File("out.raw");
  QzalLog log;
  DiskDriver driver(out);
  ASSERT_EQ(QZAL_Init(), 0);
  // Two blocks of a queue: 0.2 s at +0.25, then 0.2 s at -0.25.
  std::vector<int16_t> pcm(2 * 9600);
  // 8192 / 32768 is 0.25. The opposite signs let the walk below tell the two blocks apart.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = i < 9600 ? 8192 : -8192;
  int32_t q = -1, v = -1;
  ASSERT_EQ(QZAL_QueueCreate(2, 48000, 0, 1, &q), 0);
  ASSERT_EQ(QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 1, 0, 19200, &v), 0);
  // The second buffer starts at byte 19200, which is 9600 samples of two bytes.
  ASSERT_EQ(QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 2, 19200, 19200, &v), 0);
  AudioPlayDesc d{};
  d.assetId = q;
  d.priority = 1;
  d.gain = 1;
  d.offset = -1;
  d.pitch = 1;
  d.listenerMask = 1;
  d.emitterIndex = -1;
  int32_t instance = -1;
  ASSERT_EQ(QZAL_AudioPlay(&d, &instance), 0);
  ASSERT_GT(instance, 0);
  std::vector<QZALQueueEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Events may come one at a time or together, so each batch is appended and the ids are checked
  // in order of arrival.
  while (events.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    QZAL_Tick();
    int32_t n = 0;
    QZAL_QueueGetEventCount(&n);
    if (n) {
      std::vector<QZALQueueEvent> got(static_cast<size_t>(n));
      QZAL_QueueGetEvents(got.data());
      events.insert(events.end(), got.begin(), got.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bufferId, 1);
  EXPECT_EQ(events[1].bufferId, 2);

  // A buffer sound of 0.3 s at +0.25 on an emitter to the listener's right, heard on the left.
  std::vector<int16_t> tone(14400, 8192);
  int32_t sound = -1, e = -1;
  ASSERT_EQ(QZAL_BufferSoundCreate(reinterpret_cast<const uint8_t*>(tone.data()), 3, 2, 48000, 0, 28800, 0, &sound), 0);
  ASSERT_EQ(QZAL_EngineSetFalloffModel(1), 0);
  ASSERT_EQ(QZAL_EmitterCreate(&e), 0);
  QZAL_EmitterSetPosition(e, 200, 0, 0);
  // The descriptor is used again: only the kind, asset and emitter change, the rest stays as for
  // the queue.
  d.kind = 2;
  d.assetId = sound;
  d.emitterIndex = e;
  ASSERT_EQ(QZAL_AudioPlay(&d, &instance), 0);
  ASSERT_GT(instance, 0);
  VoiceEndRecord ended{};
  bool done = false;
  // The limit counts from the start of the first wait, so this one has at least five seconds left.
  while (!done && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
    QZAL_Tick();
    // The queue's voice may report its end here as well, so only a record with the new instance
    // counts.
    done = QZAL_EngineGetEndedVoice(&ended) == 0 && ended.instanceId == instance;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(done);
  // Leaves time for what is already mixed to reach the file before the shutdown.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QZAL_Quit();

  const std::vector<uint8_t> raw = ReadFile(out);
  // The output is interleaved stereo floats, four bytes each.
  std::vector<float> mix(raw.size() / 4);
  memcpy(mix.data(), raw.data(), mix.size() * 4);
  // Walk the output: the positive block, then the negative one (both channels alike), then the
  // emitter's tone on the left only.
  int phase = 0;
  size_t frames[3] = {0, 0, 0};
  for (size_t i = 0; i + 1 < mix.size(); i += 2) {
    const float l = mix[i], r = mix[i + 1];
    if (std::fabs(l) < 0.05f && std::fabs(r) < 0.05f) continue;
    // The phase only moves forward. A frame that comes out of its order, or in the wrong channel,
    // matches no branch and goes uncounted, which pulls the totals below their limits.
    if (phase == 0 && l > 0.1f && std::fabs(l - r) < 0.01f) ++frames[0];
    else if (phase <= 1 && l < -0.1f && std::fabs(l - r) < 0.01f) phase = 1, ++frames[1];
    else if (phase >= 1 && l > 0.05f && std::fabs(r) < 0.01f) phase = 2, ++frames[2];
  }
  // The limits are five sixths of the full lengths, 8000 of 9600 and 12000 of 14400, which leaves
  // room for soft edges that the level checks skip.
  EXPECT_GT(frames[0], 8000u);
  EXPECT_GT(frames[1], 8000u);
  EXPECT_GT(frames[2], 12000u) << "the emitter's voice, left channel only";
}
