#include "runner/VideoPlayback.h"

#include <gtest/gtest.h>

#include "foundation/system/Time.h"
#include "runner/HostState.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/VideoFixture.h"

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

}  // namespace
