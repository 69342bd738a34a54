// Skeleton sprites loaded from a ".json" file and the ".atlas" beside it: at once (page images
// told apart by their first bytes) and through an asynchronous load request whose texts are
// parsed on job workers and whose pages become textures when the request is built.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SkeletonFixture.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/threads/JobManager.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/TextureGroups.h"
#include "io/LoadSave.h"
#include "kvb/Skeleton.h"
#include "kvb/Textures.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TextureDouble.h"

namespace {

class SkeletonFileTest : public testing::Test {
 protected:
  void SetUp() override {
    LoadSave_InstallHooks();
    LoadSave_SetSaveDirectory((m_Save.Path() + "/").c_str());
    LoadSave_SetBundlePath((m_Bundle.Path() + "/").c_str());
  }
  void TearDown() override {
    LoadSave_SetSaveDirectory(nullptr);
    LoadSave_SetBundlePath(nullptr);
  }
  // "skel/hero.json", ".atlas" and two pages in the bundle.
  void WriteHero(const std::vector<std::vector<uint8_t>>& images = {}, bool inSave = false) {
    ASSERT_TRUE(kvb::WriteBundleFiles((inSave ? m_Save : m_Bundle).Path() + "/skel/",
                                      kvb::SkeletonBundle("hero", MakeKitSkeleton(), MakeKitPages(2), 0xFF336699,
                                                          images)));
  }
  TempFolder m_Save, m_Bundle;
};

// Page textures made at once land in a texture double.
class SkeletonSyncFileTest : public SkeletonFileTest {
 protected:
  TextureDouble m_Textures;
};

TEST_F(SkeletonSyncFileTest, PageImagesAreToldApartByTheirFirstBytes) {
  const std::vector<uint8_t> rgba(8 * 4 * 4, 0x80);
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool texture;
    int32_t width;  // the page's size afterwards: the decoded image's
  } cases[] = {
      {"raw", kvb::EncodeRawImage(rgba.data(), 8, 4), true, 8},
      {"qoi", kvb::EncodeFIOQ(rgba.data(), 8, 4), true, 8},
      {"raw larger than its file", [&] {
         auto b = kvb::EncodeRawImage(rgba.data(), 8, 4);
         b.resize(b.size() - 4);
         return b;
       }(), false, 64},
      {"unknown", {'A', 'B', 'C', 'D', 0, 0, 0, 0}, false, 64},
      {"astc", {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 8, 0, 0, 4, 0, 0, 1, 0, 0}, false, 64},
  };
  for (const Case& c : cases) {
    WriteHero({c.image});
    CSkeletonSprite s;
    LogCapture log;
    ASSERT_TRUE(s.LoadFromFile("skel/hero.json", -1)) << c.what;
    ASSERT_TRUE(s.IsValid());
    EXPECT_TRUE(log.Contains("First page name: page0.png, size: ")) << log.Text();
    EXPECT_TRUE(log.Contains("Default skin name: default")) << log.Text();
    EXPECT_EQ(s.GetPageTexture(0) >= 0, c.texture) << c.what;
    EXPECT_EQ(s.m_pAtlas->pages[0]->width, c.width) << c.what;
    // The second page is the builder's raw page in the bundle's colour.
    const int32_t second = s.GetPageTexture(1);
    ASSERT_GE(second, 0);
    EXPECT_EQ(m_Textures.Pixel(second, 0, 0), 0xFF336699u);
  }
  // Textures the sprite made are freed with it.
  EXPECT_EQ(m_Textures.LiveCount(), 0);
}

TEST_F(SkeletonSyncFileTest, MissingFilesOrBadJsonLeaveAnInvalidSprite) {
  CSkeletonSprite missing;
  LogCapture log;
  EXPECT_FALSE(missing.LoadFromFile("skel/nobody.json", -1));
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(log.Text(), "");  // missing files say nothing
  WriteHero();
  m_Bundle.Write("skel/hero.json", "{\"bones\": [");
  CSkeletonSprite bad;
  EXPECT_FALSE(bad.LoadFromFile("skel/hero.json", -1));
  EXPECT_FALSE(bad.IsValid());
  EXPECT_TRUE(log.Contains("Error: ")) << log.Text();
}

// The asynchronous side with a job manager, the texture load manager's request list and the
// sprite code's build step played by the test. Its page files are in the engine's QOI form,
// which the texture table reads itself.
class SkeletonAsyncTest : public SkeletonFileTest {
 protected:
  void SetUp() override {
    SkeletonFileTest::SetUp();
    g_pJobManager = new JobManager;
    g_pJobManager->Init(4);
    m_Manager = TextureLoadManager_Get();
    m_PreviousBuild = g_pfnBuildSpriteFromAsyncLoad;
    m_PreviousExists = g_pfnSpriteExists;
    g_pfnSpriteExists = [](int32_t) { return true; };
    g_pfnBuildSpriteFromAsyncLoad = [](AsyncTextureLoad* r) {
      auto* s = static_cast<CSkeletonSprite*>(r->context);
      return s && s->BindLoadedPages(r->id) && s->IsValid();
    };
  }
  void TearDown() override {
    delete g_pJobManager;
    g_pJobManager = nullptr;
    g_pfnBuildSpriteFromAsyncLoad = m_PreviousBuild;
    g_pfnSpriteExists = m_PreviousExists;
    SkeletonFileTest::TearDown();
  }
  // Starts a request for the skeleton file and steps the manager until its Image Loaded event
  // arrives (at most 10 s); the event's status, or "none".
  // `oneImage`: the creator made the request's tables for one image file, as an image load
  // would have them; the skeleton's pages replace them.
  // `decode`: the request's third option, 1 to decode the pages on the workers first.
  std::string Run(CSkeletonSprite& s, const char* path, bool oneImage = false, int32_t decode = 0) {
    auto* r = new AsyncTextureLoad(path, 0, 1, 0, 0, decode);
    if (oneImage) {
      const char* file = path;
      r->SetFiles(&file, 1);
      r->pixels = static_cast<uint8_t**>(KV_ALLOC(sizeof(uint8_t*)));
      r->widths = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
      r->heights = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
    }
    AsyncTextureLoad::Process(m_Manager, r, true);  // listed, waiting for the sprite code
    EXPECT_EQ(r->state, 1);
    EXPECT_TRUE(s.LoadFromFile(path, r->id));
    std::string status = "none";
    const size_t seen = m_Events.Drain().size();  // events of earlier runs
    for (int i = 0; i < 5000 && status == "none"; ++i) {
      m_Manager->ProcessAsyncLoads();
      const std::vector<DrainedEvents::Event>& events = m_Events.Drain();
      for (size_t k = seen; k < events.size(); ++k)
        if (events[k].code == 60) status = events[k].Get("status");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 4; ++i) m_Manager->ProcessAsyncLoads();  // to the end of the list
    EXPECT_EQ(m_Manager->asyncCount, 0);
    return status;
  }
  DrainedEvents m_Events;
  TextureLoadManager* m_Manager = nullptr;
  bool (*m_PreviousBuild)(AsyncTextureLoad*) = nullptr;
  bool (*m_PreviousExists)(int32_t) = nullptr;
};

TEST_F(SkeletonAsyncTest, PagesBecomeTexturesWhenTheRequestIsBuilt) {
  const std::vector<uint8_t> rgba(64 * 64 * 4, 0x40);
  const std::vector<uint8_t> page = kvb::EncodeFIOQ(rgba.data(), 64, 64);
  for (bool inSave : {false, true}) {
    WriteHero({page, page}, inSave);
    CSkeletonSprite s;
    EXPECT_EQ(Run(s, "skel/hero.json", inSave), "0") << inSave;
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(s.GetPageCount(), 2);
    EXPECT_EQ(s.m_pAtlas->rendererObject, nullptr);  // the atlas no longer waits for the request
    for (int32_t page = 0; page < 2; ++page) EXPECT_GE(s.GetPageTexture(page), 0) << page;
    EXPECT_NE(s.GetPageTexture(0), s.GetPageTexture(1));
    EXPECT_EQ(s.m_pData->animations.size(), 2u);
  }
}

TEST_F(SkeletonAsyncTest, PagesDecodedOnTheWorkersAreBoundToo) {
  const std::vector<uint8_t> rgba(64 * 64 * 4, 0x40);
  const std::vector<uint8_t> page = kvb::EncodeFIOQ(rgba.data(), 64, 64);
  WriteHero({page, {'n', 'o', 'p', 'e'}});  // the second page decodes to nothing
  CSkeletonSprite s;
  EXPECT_EQ(Run(s, "skel/hero.json", false, 1), "0");
  ASSERT_TRUE(s.IsValid());
  EXPECT_GE(s.GetPageTexture(0), 0);
  // A page whose file is no image still gets its texture slot from the bytes; drawing finds no
  // pixels in it.
  EXPECT_EQ(s.m_pAtlas->rendererObject, nullptr);
}

TEST_F(SkeletonAsyncTest, UnreadableTextsEndTheLoadAsReadFailures) {
  CSkeletonSprite missing;
  EXPECT_EQ(Run(missing, "skel/nobody.json"), "-4");  // in neither place: a read with no data
  EXPECT_FALSE(missing.IsValid());
  WriteHero();
  m_Bundle.Write("skel/hero.json", "not json");
  CSkeletonSprite bad;
  LogCapture log;
  EXPECT_EQ(Run(bad, "skel/hero.json"), "-4");
  EXPECT_TRUE(log.Contains("Error: ")) << log.Text();
  CSkeletonSprite none;
  EXPECT_FALSE(none.LoadFromFile("skel/hero.json", 12345));  // no request has that id
}

}  // namespace
