// video_draw on Mesa: the surface it keeps for the playing video, made, remade and freed as the
// player's state and the video's size say, and the frames it copies into it.
#include "SurfaceFixture.h"

#include "builtins/Torvik_Functions.h"
#include "foundation/system/Time.h"
#include "io/Buffer.h"
#include "runner/HostState.h"
#include "runner/VideoPlayback.h"
#include "support/DrainedEvents.h"
#include "support/TempFolder.h"
#include "support/VideoFixture.h"

namespace {

int64_t g_Now = 0;

class VideoDraw : public SurfaceGL {
 protected:
  void SetUp() override {
    SurfaceGL::SetUp();
    RegisterFunctions_Torvik();
    m_previousClock = Time_SetPlatform({[] { return g_Now; }, [](int64_t) {}});
    g_Now = 1'000'000'000;
    // Two frames at 10 a second: red, then green, over two rows of blue (none in the wide one).
    TestClip clip;
    clip.width = 6, clip.height = 4, clip.fps = 10, clip.frames = 2;
    clip.pixel = [](int f, int, int y) {
      return y >= 2 ? TestPixel{0, 0, 255, 255} : f == 0 ? TestPixel{255, 0, 0, 255} : TestPixel{0, 255, 0, 255};
    };
    ASSERT_TRUE(WriteTestClip(m_folder.File("games/clip.mkv"), clip));
    clip.width = 8, clip.height = 2;
    ASSERT_TRUE(WriteTestClip(m_folder.File("games/wide.mkv"), clip));
    Host_SetBundlePath(m_folder.Path().c_str());
  }
  void TearDown() override {
    if (VideoPlayback_GetStatus() != kVideoClosed) VideoPlayback_Close();
    Call("video_draw");  // no player: lets the surface and buffer go
    Host_SetBundlePath("");
    Time_SetPlatform(m_previousClock);
    SurfaceGL::TearDown();
  }
  struct Drawn {
    double status;
    int32_t surface, second;
  };
  Drawn Draw() {
    const RValue r = Call("video_draw");
    EXPECT_EQ(r.kind, VALUE_ARRAY);
    EXPECT_EQ(ArrayRef_Length(r.pArray), 3);
    auto surface = [&](int i) {
      const RValue* v = ArrayRef_Item(r.pArray, i);
      EXPECT_EQ(v->kind, VALUE_REF);
      EXPECT_EQ(ReferenceHandle_Type(v->v64), 0x08000004u);
      return ReferenceHandle_Index(v->v64);
    };
    return {ArrayRef_Item(r.pArray, 0)->val, surface(1), surface(2)};
  }
  static int LiveBuffers() {
    int n = 0;
    for (int32_t i = 0; i < Buffer_Capacity(); ++i) n += Buffer_Get(i) != nullptr;
    return n;
  }
  void Open(const char* name) {
    VideoPlayback_Open(name);
    VideoPlayback_Update();  // the item is ready
    ASSERT_EQ(VideoPlayback_GetStatus(), kVideoPlaying);
  }

  TempFolder m_folder;
  DrainedEvents m_events;
  TimePlatform m_previousClock;
};

TEST_F(VideoDraw, TheSurfaceFollowsThePlayerFromOpeningToClosing) {
  const int surfaces = GR_Surface_Count(), buffers = LiveBuffers();
  Drawn d = Draw();  // no player
  EXPECT_EQ(d.status, -2);
  EXPECT_EQ(d.surface, -1);
  EXPECT_EQ(d.second, -1);
  EXPECT_EQ(GR_Surface_Count(), surfaces);

  // Opened but not ready: a 1 x 1 surface and its 4-byte buffer wait; nothing is written yet.
  VideoPlayback_Open("clip.mkv");
  d = Draw();
  EXPECT_EQ(d.status, -1);
  EXPECT_EQ(d.surface, -1);
  EXPECT_EQ(GR_Surface_Count(), surfaces + 1);
  EXPECT_EQ(LiveBuffers(), buffers + 1);
  const int32_t waiting = int32_t(g_VideoSurfaceId);
  EXPECT_EQ(GR_Surface_GetWidth(waiting), 1);
  EXPECT_EQ(GR_Surface_GetHeight(waiting), 1);

  // Ready: a surface of the video's size in format 6, with a depth buffer whatever
  // surface_depth_disable says, and the frame in it the right way up.
  Call("surface_depth_disable", {Num(1)});
  VideoPlayback_Update();
  d = Draw();
  EXPECT_EQ(d.status, 0);
  ASSERT_GE(d.surface, 0);
  EXPECT_EQ(d.surface, g_VideoSurfaceId);
  EXPECT_EQ(d.second, -1);
  EXPECT_FALSE(GR_Surface_Exists(waiting));
  EXPECT_EQ(GR_Surface_Count(), surfaces + 1);
  EXPECT_EQ(LiveBuffers(), buffers + 1);
  EXPECT_EQ(GR_Surface_GetWidth(d.surface), 6);
  EXPECT_EQ(GR_Surface_GetHeight(d.surface), 4);
  EXPECT_EQ(GR_Surface_GetFormat(d.surface), 6);
  EXPECT_TRUE(GR_Surface_HasDepth(d.surface));
  EXPECT_EQ(Call("surface_get_depth_disable").val, 1);
  Call("surface_depth_disable", {Num(0)});
  EXPECT_EQ(SurfacePixel(d.surface, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(SurfacePixel(d.surface, 5, 3), (Pixel{0, 0, 255, 255}));

  // The next frame lands in the same surface.
  g_Now += 150'000'000;
  const int32_t shown = d.surface;
  d = Draw();
  EXPECT_EQ(d.surface, shown);
  EXPECT_EQ(SurfacePixel(shown, 0, 0), (Pixel{0, 255, 0, 255}));

  // Paused: the surface as it is, nothing copied into it.
  VideoPlayback_Pause();
  const uint8_t mark[4] = {1, 2, 3, 4};
  GR_Texture_WriteRegion(mark, GR_Surface_GetGPUTexture(shown), 0, 0, 1, 1);
  d = Draw();
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.surface, shown);
  EXPECT_EQ(SurfacePixel(shown, 0, 0), (Pixel{1, 2, 3, 4}));
  VideoPlayback_Resume();

  // Closed: the surface and the buffer go.
  VideoPlayback_Close();
  d = Draw();
  EXPECT_EQ(d.status, -2);
  EXPECT_EQ(d.surface, -1);
  EXPECT_FALSE(GR_Surface_Exists(shown));
  EXPECT_EQ(GR_Surface_Count(), surfaces);
  EXPECT_EQ(LiveBuffers(), buffers);
  EXPECT_EQ(g_VideoSurfaceId, -1);
}

TEST_F(VideoDraw, ANewSizeOrAFreedSurfaceGetsANewSurface) {
  Open("clip.mkv");
  const int surfaces = GR_Surface_Count();
  const int32_t first = Draw().surface;
  ASSERT_GE(first, 0);
  const int buffers = LiveBuffers();

  // Another video of another size, with no draw between: the old surface makes way.
  VideoPlayback_Close();
  Open("wide.mkv");
  const Drawn d = Draw();
  EXPECT_EQ(d.status, 0);
  EXPECT_FALSE(GR_Surface_Exists(first));
  EXPECT_EQ(GR_Surface_GetWidth(d.surface), 8);
  EXPECT_EQ(GR_Surface_GetHeight(d.surface), 2);
  EXPECT_EQ(SurfacePixel(d.surface, 7, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(GR_Surface_Count(), surfaces + 1);
  EXPECT_EQ(LiveBuffers(), buffers);

  // The game freed the surface: the next draw makes another and fills it.
  Call("surface_free", {SurfaceRef(d.surface)});
  const Drawn again = Draw();
  ASSERT_GE(again.surface, 0);
  EXPECT_NE(again.surface, d.surface);
  EXPECT_EQ(GR_Surface_GetWidth(again.surface), 8);
  EXPECT_EQ(SurfacePixel(again.surface, 0, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(LiveBuffers(), buffers);
}

}  // namespace
