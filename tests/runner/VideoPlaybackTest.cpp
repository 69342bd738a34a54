#include "runner/VideoPlayback.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/system/Time.h"
#include "runner/HostState.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/VideoFixture.h"
#include "support/VideoSoundDouble.h"

namespace {

int64_t g_Now = 0;

// Four frames at 10 per second: red, green, blue, then white with half alpha.
class VideoPlaybackTest : public testing::Test {
 protected:
  void SetUp() override {
    m_previousClock = Time_SetPlatform({[] { return g_Now; }, [](int64_t) {}});
    g_Now = 1'000'000'000;
    ASSERT_TRUE(WriteTestVideo(folder.File("games/clip.mp4"), 6, 4, 10,
                               {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}}));
    Host_SetBundlePath(folder.Path().c_str());
  }
  void TearDown() override {
    if (VideoPlayback_GetStatus() != kVideoClosed) VideoPlayback_Close();
    VideoPlayback_SetLoop(0);
    Host_SetBundlePath("");
    Time_SetPlatform(m_previousClock);
  }
  static void Advance(int64_t microseconds) { g_Now += microseconds * 1000; }
  std::vector<uint8_t> Picture() {
    std::vector<uint8_t> rgba(6 * 4 * 4, 0xEE);
    EXPECT_EQ(VideoPlayback_Draw(rgba.data(), int64_t(rgba.size())), 1);
    return rgba;
  }

  TempFolder folder;
  DrainedEvents events;  // what reaches the game's Social event
  TimePlatform m_previousClock;
};

TEST_F(VideoPlaybackTest, OpensPlaysAndDrawsRgba) {
  VideoPlayback_Open("clip.mp4");  // found under games/ in the bundle
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoOpening);
  std::vector<uint8_t> rgba(96);
  EXPECT_EQ(VideoPlayback_Draw(rgba.data(), 96), 0);  // not ready yet
  VideoPlayback_Update();
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
  EXPECT_EQ(VideoPlayback_GetError(), 0);
  EXPECT_EQ(VideoPlayback_GetWidth(), 6);
  EXPECT_EQ(VideoPlayback_GetHeight(), 4);
  ASSERT_EQ(events.With("type", "video_start").size(), 1u);
  EXPECT_EQ(events.Drain()[0].code, kAsyncEventSocial);
  EXPECT_EQ(VideoPlayback_GetDuration(), 400.0);

  std::vector<uint8_t> first = Picture();
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  Advance(250'000);  // into the third frame
  EXPECT_EQ(VideoPlayback_GetPosition(), 250.0);
  std::vector<uint8_t> third = Picture();
  EXPECT_EQ(std::vector<uint8_t>(third.end() - 4, third.end()), (std::vector<uint8_t>{0, 0, 255, 255}));
  Advance(100'000);
  std::vector<uint8_t> fourth = Picture();
  EXPECT_EQ(std::vector<uint8_t>(fourth.begin(), fourth.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 128}));

  VideoPlayback_SeekTo(0);
  EXPECT_EQ(Picture()[0], 255);
  EXPECT_EQ(Picture()[1], 0);
}

TEST_F(VideoPlaybackTest, ASmallBufferGetsNothing) {
  VideoPlayback_Open("clip.mp4");
  VideoPlayback_Update();
  std::vector<uint8_t> small(6 * 4 * 4 - 1, 0xEE);
  EXPECT_EQ(VideoPlayback_Draw(small.data(), int64_t(small.size())), 0);
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(VideoPlayback_Draw(nullptr, 1 << 20), 0);
}

TEST_F(VideoPlaybackTest, ASecondOpenIsRefused) {
  VideoPlayback_Open("clip.mp4");
  LogCapture log;
  VideoPlayback_Open("other.mp4");
  EXPECT_TRUE(log.Contains("Please close video player before attempting to play a new one current status 1"));
  EXPECT_FALSE(log.Contains("playing asset"));
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoOpening);
}

TEST_F(VideoPlaybackTest, TheEndClosesOnceUnlessLooping) {
  VideoPlayback_Open("clip.mp4");
  VideoPlayback_Update();
  VideoPlayback_SetLoop(1);
  EXPECT_EQ(VideoPlayback_IsLooping(), 1);
  for (int i = 0; i < 10; ++i) {
    Advance(200'000);
    VideoPlayback_Update();
  }
  EXPECT_TRUE(events.With("type", "video_end").empty());
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
  VideoPlayback_SetLoop(0.4);
  Advance(500'000);
  VideoPlayback_Update();
  VideoPlayback_Update();
  EXPECT_EQ(events.With("type", "video_end").size(), 1u);
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoClosed);
  EXPECT_EQ(VideoPlayback_GetError(), -2);
}

TEST_F(VideoPlaybackTest, PauseStopsTheClock) {
  VideoPlayback_Open("clip.mp4");
  VideoPlayback_Update();
  Advance(100'000);
  VideoPlayback_Pause();
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPaused);
  Advance(1'000'000);
  VideoPlayback_Update();
  EXPECT_EQ(VideoPlayback_GetPosition(), 100.0);
  VideoPlayback_Resume();
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
}

TEST_F(VideoPlaybackTest, AMissingFileNeverBecomesReady) {
  LogCapture log;
  VideoPlayback_Open("nothing-here.mp4");
  VideoPlayback_Update();
  EXPECT_TRUE(log.Contains("Error reaching video resource nothing-here.mp4"));
  EXPECT_TRUE(log.Contains("Observer called with playeritem status 2"));
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoOpening);
  EXPECT_EQ(VideoPlayback_GetWidth(), 0);
  EXPECT_TRUE(events.Drain().empty());
}

TEST_F(VideoPlaybackTest, CloseWithoutPlayerOnlyLogs) {
  LogCapture log;
  VideoPlayback_Close();
  EXPECT_TRUE(log.Contains("Video Close called without mVideo being defined, aborting"));
  EXPECT_TRUE(events.Drain().empty());
  EXPECT_EQ(VideoPlayback_GetError(), -2);
}

// ---- The sound ----

// Two seconds at 10 frames a second with a mono sound track at 8 kHz whose every tenth of a
// second holds one value: (tenth + 1) x 1000.
class VideoSoundTest : public VideoPlaybackTest {
 protected:
  void SetUp() override {
    VideoPlaybackTest::SetUp();
    TestClip clip;
    clip.width = 6, clip.height = 4, clip.fps = 10, clip.frames = 20;
    clip.pixel = [](int f, int, int) { return TestPixel{uint8_t(f * 10), 0, 0, 255}; };
    clip.rate = 8000;
    for (int i = 0; i < 16000; ++i) clip.samples.push_back(int16_t((i / 800 + 1) * 1000));
    ASSERT_TRUE(WriteTestClip(folder.File("games/talk.mkv"), clip));
    TestClip silent = clip;
    silent.rate = 0;
    ASSERT_TRUE(WriteTestClip(folder.File("games/silent.mkv"), silent));
    TestClip sound = clip;
    sound.frames = 0;
    ASSERT_TRUE(WriteTestClip(folder.File("games/sound.mkv"), sound));
  }
  void TearDown() override {
    VideoPlaybackTest::TearDown();
    VideoPlayback_SetVolume(1);
  }
  // The tenth of a second of the track a sample comes from.
  static int Tenth(float sample) { return int(std::lround(sample * 32768 / 1000)) - 1; }
  // The picture's clock and the device move on together.
  void Step(int64_t milliseconds) {
    Advance(milliseconds * 1000);
    out.Play(milliseconds / 1000.0);
    VideoPlayback_Update();
  }
  VideoSoundDouble out;
};

TEST_F(VideoSoundTest, TheSoundStartsWithThePictureAtTheStoredVolume) {
  VideoPlayback_SetVolume(0.25);  // no player yet: only stored
  VideoPlayback_Open("talk.mkv");
  EXPECT_EQ(out.opens, 0);  // not before the item is ready
  VideoPlayback_Update();
  ASSERT_EQ(out.opens, 1);
  EXPECT_EQ(out.rate, 8000);
  EXPECT_EQ(out.channels, 1);
  EXPECT_FALSE(out.paused);
  EXPECT_FLOAT_EQ(out.gain, 0.25f);
  // A little ahead of the picture, from its first sample on.
  EXPECT_GE(out.QueuedSeconds(), 0.1);
  EXPECT_LE(out.QueuedSeconds(), 0.2);
  EXPECT_EQ(Tenth(out.queue.front()), 0);
  EXPECT_EQ(out.queue.front(), 1000 / 32768.0f);

  VideoPlayback_SetVolume(0.5);
  EXPECT_FLOAT_EQ(out.gain, 0.5f);
  // The player's volume runs from silence to full; the stored value is kept as given.
  VideoPlayback_SetVolume(3);
  EXPECT_FLOAT_EQ(out.gain, 1.0f);
  EXPECT_EQ(VideoPlayback_GetVolume(), 3);
  VideoPlayback_SetVolume(-1);
  EXPECT_FLOAT_EQ(out.gain, 0.0f);

  // Fed as the picture moves on: what the device plays is the track, in order.
  std::vector<float> heard;
  for (int i = 0; i < 10; ++i) {
    Advance(100'000);
    const std::vector<float> played = out.Play(0.1);
    heard.insert(heard.end(), played.begin(), played.end());
    VideoPlayback_Update();
  }
  ASSERT_EQ(heard.size(), 8000u);
  for (size_t i = 0; i < heard.size(); i += 400) ASSERT_EQ(Tenth(heard[i]), int(i / 800)) << i;
  VideoPlayback_Close();
  EXPECT_EQ(out.closes, 1);
  EXPECT_FALSE(out.open);
}

TEST_F(VideoSoundTest, PauseHoldsTheSoundAndASeekStartsAtTheSampleSought) {
  VideoPlayback_Open("talk.mkv");
  VideoPlayback_Update();
  Step(100);
  VideoPlayback_Pause();
  EXPECT_TRUE(out.paused);
  const std::vector<float> held = out.queue;
  Step(1000);
  EXPECT_EQ(out.queue, held);  // nothing played, nothing dropped, nothing more fed
  VideoPlayback_Resume();
  EXPECT_FALSE(out.paused);
  EXPECT_EQ(Tenth(out.Play(0.01).front()), 1);  // on from where it stopped

  const int clears = out.clears;
  VideoPlayback_SeekTo(1550);
  EXPECT_EQ(out.clears, clears + 1);
  VideoPlayback_Update();
  // Half of the sixteenth tenth (400 samples), then the seventeenth.
  ASSERT_GT(out.queue.size(), 400u);
  EXPECT_EQ(Tenth(out.queue[0]), 15);
  EXPECT_EQ(Tenth(out.queue[399]), 15);
  EXPECT_EQ(Tenth(out.queue[400]), 16);
}

TEST_F(VideoSoundTest, ALoopStartsTheSoundAgainAndTheEndStopsIt) {
  VideoPlayback_SetLoop(1);
  VideoPlayback_Open("talk.mkv");
  VideoPlayback_Update();
  for (int i = 0; i < 19; ++i) Step(100);
  const int clears = out.clears;
  Step(150);  // past the end: back to the start
  EXPECT_EQ(out.clears, clears + 1);
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
  EXPECT_EQ(Tenth(out.queue.front()), 0);
  EXPECT_EQ(out.opens, 1);
  VideoPlayback_SetLoop(0);
  for (int i = 0; i < 21; ++i) Step(100);
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoClosed);
  EXPECT_EQ(out.closes, 1);
}

TEST_F(VideoSoundTest, ASoundThatFellBehindThePictureCatchesUp) {
  VideoPlayback_Open("talk.mkv");
  VideoPlayback_Update();
  const int clears = out.clears;
  Advance(1'000'000);  // the device played nothing meanwhile
  VideoPlayback_Update();
  EXPECT_EQ(out.clears, clears + 1);
  EXPECT_EQ(Tenth(out.queue.front()), 10);
  // Played on from there, it stays with the picture.
  for (int i = 0; i < 5; ++i) Step(100);
  EXPECT_EQ(out.clears, clears + 1);
  EXPECT_EQ(Tenth(out.Play(0.01).front()), 15);
}

TEST_F(VideoSoundTest, OnlyAFileWithBothTracksIsHeard) {
  VideoPlayback_Open("silent.mkv");  // no sound track: the picture plays alone
  VideoPlayback_Update();
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
  Step(100);
  EXPECT_EQ(out.opens, 0);
  VideoPlayback_Close();

  VideoPlayback_Open("sound.mkv");  // no picture track: stops silently once ready
  VideoPlayback_Update();
  Step(100);
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoOpening);
  EXPECT_EQ(out.opens, 0);
  VideoPlayback_Close();

  out.refuse = true;  // no output device: the video plays unheard
  VideoPlayback_Open("talk.mkv");
  VideoPlayback_Update();
  Step(100);
  EXPECT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
  EXPECT_TRUE(out.queue.empty());
}

}  // namespace
