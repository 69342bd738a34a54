// Asynchronous image loads: every way a request can end, with the Image Loaded event it posts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/threads/JobManager.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/TextureGroups.h"
#include "io/LoadSave.h"
#include "kvb/Textures.h"
#include "support/DrainedEvents.h"
#include "support/TempFolder.h"

namespace {

struct Creator {  // the sprite code's side, as a test double
  // What the two hooks answer; a test clears one to force that failure.
  static inline bool exists = true, builds = true;
  static inline int built = 0, decodedFrames = 0;
  static bool Exists(int32_t) { return exists; }
  static bool Build(AsyncTextureLoad* r) {
    ++built;
    // Adds one for each file that has pixels; a file that was skipped leaves a null entry and adds
    // nothing.
    for (int32_t i = 0; i < r->fileCount; ++i) decodedFrames += r->pixels[i] != nullptr;
    return builds;
  }
};

class AsyncLoads : public testing::Test {
 protected:
  void SetUp() override {
    LoadSave_SetBundlePath((m_bundle.Path() + "/").c_str());
    // Four pixels of four bytes, enough for a valid image that decodes quickly.
    std::vector<uint8_t> rgba(2 * 2 * 4, 0x40);
    const auto image = kvb::EncodeFIOQ(rgba.data(), 2, 2);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a load can open it.
    std::ofstream(m_bundle.File("a.fioq"), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    g_pJobManager = new JobManager;
    g_pJobManager->Init(4);
    m_manager = TextureLoadManager_Get();
    g_pfnSpriteExists = Creator::Exists;
    g_pfnBuildSpriteFromAsyncLoad = Creator::Build;
    Creator::exists = Creator::builds = true;
    Creator::built = Creator::decodedFrames = 0;
  }
  void TearDown() override {
    // Comes first, so that outstanding loads are dropped while the job manager still exists.
    m_manager->Reset();
    delete g_pJobManager;
    g_pJobManager = nullptr;
    g_pfnSpriteExists = nullptr;
    g_pfnBuildSpriteFromAsyncLoad = nullptr;
    LoadSave_SetBundlePath(nullptr);
  }
  // A request for sprite 7 of the files, moved on by the "creator" to reading.
  AsyncTextureLoad* Start(std::vector<const char*> files, int32_t decode = 1, bool context = true) {
    auto* r = new AsyncTextureLoad("pics", 7, 1, 0, 0, decode);
    if (!files.empty()) r->SetFiles(files.data(), int32_t(files.size()));
    // The request's own address serves as a context that is not null.
    r->context = context ? r : nullptr;
    AsyncTextureLoad::Process(m_manager, r, true);  // joins the list in state 1
    // Takes the creator's place: the test itself moves the request on, so the next Update can
    // start reading.
    r->state = 2;
    return r;
  }
  void RunFrames(int frames = 400) {
    // Stops as soon as no request is left. The limit keeps a stuck request from hanging the suite;
    // asyncCount then stays above 0 and the caller's check fails. The sleep gives the job threads
    // time to work between frames.
    for (int i = 0; i < frames && m_manager->asyncCount > 0; ++i) {
      m_manager->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TempFolder m_bundle;
  TextureLoadManager* m_manager = nullptr;
};

TEST_F(AsyncLoads, SuccessSkipsMissingFilesAndPostsStatus0) {
  DrainedEvents events;
  Start({"a.fioq", "missing.png"});
  RunFrames();
  EXPECT_EQ(m_manager->asyncCount, 0);
  EXPECT_EQ(Creator::built, 1);
  EXPECT_EQ(Creator::decodedFrames, 1) << "the missing file was skipped";
  const auto& e = events.Drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 60);
  EXPECT_EQ(e[0].Get("filename"), "pics");
  EXPECT_EQ(e[0].Get("id"), "7");
  EXPECT_EQ(e[0].Get("http_status"), "200");
  EXPECT_EQ(e[0].Get("status"), "0");
}

TEST_F(AsyncLoads, FailuresPostTheirStatus) {
  struct Case {
    const char* what;
    bool context, exists, builds, deleteSprite, cancel;
    const char* status;  // nullptr: no event
  };
  // Each row differs from a successful load (true, true, true, false, false) in one flag, so the
  // status can be put down to that cause alone.
  const Case cases[] = {
      {"no load context", false, true, true, false, false, "-3"},
      {"the sprite is gone", true, false, true, false, false, "-3"},
      {"the build fails", true, true, false, false, false, "-6"},
      {"the sprite was deleted meanwhile", true, true, true, true, false, "-2"},
      {"cancelled", true, true, true, false, true, nullptr},
  };
  for (const Case& c : cases) {
    DrainedEvents events;
    Creator::exists = c.exists;
    Creator::builds = c.builds;
    AsyncTextureLoad* r = Start({"a.fioq"}, 1, c.context);
    // Sprite 7 is the one Start requests. Cancelling through the manager still posts an event,
    // with status -2, whereas setting the request's own flag below ends it silently. Both happen
    // before the first Update.
    if (c.deleteSprite) m_manager->CancelAsyncLoad(7);
    if (c.cancel) r->cancelled = 1;
    RunFrames();
    EXPECT_EQ(m_manager->asyncCount, 0) << c.what;
    const auto& e = events.Drain();
    // A cancelled request must still leave the list, as checked above, but posts nothing.
    if (!c.status) {
      EXPECT_TRUE(e.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(e.size(), 1u) << c.what;
    EXPECT_EQ(e[0].Get("status"), c.status) << c.what;
  }
}

}  // namespace
