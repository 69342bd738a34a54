// Sprites added at run time from strips made by ImageMagick: files, "data:" URIs, URLs through
// a transport double, bytes that are not what they claim, and sprite_add_ext's decoded loads
// with their per-frame trim and Image Loaded statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SkeletonFixture.h"
#include "SpriteFixture.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "foundation/formats/TBitmap.h"
#include "foundation/text/Base64.h"
#include "graphics/Bitmap32.h"
#include "graphics/ImageCodecs.h"
#include "foundation/threads/JobManager.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/TextureGroups.h"
#include "io/AsyncRequest.h"
#include "io/LoadSave.h"
#include "kvb/Skeleton.h"
#include "net/HTTP.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TextureDouble.h"

namespace {

// Image Loaded maps as they were queued: key -> text or %g number.
struct PostedMaps {
  static inline std::vector<std::map<std::string, std::string>> maps;
  // Takes the queued events off the pending list.
  static void Collect() {
    for (HTTP_REQ_CONTEXT* c = HttpList_TakeAll(); c;) {
      HTTP_REQ_CONTEXT* next = c->next;
      int32_t index = -1;
      const int32_t code = c->process ? c->process(c, c->userData, &index) : -1;
      std::map<std::string, std::string> m;
      m["code"] = std::to_string(code);
      if (const DsMap* map = DsMap_Get(index))
        map->ForEach([&](const DsMapPair* p) {
          char number[64];
          snprintf(number, sizeof number, "%g", p->value.val);
          m[p->key.pRefString->m_Text] =
              RValue_Kind(&p->value) == VALUE_STRING ? p->value.pRefString->m_Text : number;
        });
      if (index >= 0) DestroyDsMap(index, true);
      if (c->cleanup) c->cleanup(c);
      delete c;
      maps.push_back(m);
      c = next;
    }
  }
  static size_t Count() {
    Collect();
    return maps.size();
  }
};

// Requests the client double holds until a test answers them.
struct Transport : HTTPRequestHandler {
  static inline std::vector<int32_t> pending;
  void httpGet(const char*, int32_t id, int32_t) override { pending.push_back(id); }
  void httpPost(const char*, const char*, int32_t id, int32_t) override { pending.push_back(id); }
  void httpRequest(const char*, const char*, const char*, const uint8_t*, int64_t, int32_t id, int32_t) override {
    pending.push_back(id);
  }
  void Poll() override {}
};
void Answer(int32_t id, int32_t status, const uint8_t* body, int64_t length) {
  HTTP_CompleteRequest(body, length, true, status, nullptr, id, nullptr);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SpriteAddTest : public testing::Test {
 protected:
  void SetUp() override {
    Sprite_Init();
    LoadSave_SetBundlePath((m_Bundle.Path() + "/").c_str());
    LoadSave_SetSaveDirectory((m_Save.Path() + "/").c_str());
    PostedMaps::Collect();
    PostedMaps::maps.clear();
    Transport::pending.clear();
    Sprite_InstallAsyncLoad();
  }
  void TearDown() override {
    HTTPRequestHandler::Install(nullptr);
    if (g_pJobManager) {
      TextureLoadManager_Get()->Reset();
      delete g_pJobManager;
      g_pJobManager = nullptr;
    }
    PostedMaps::Collect();
    Sprite_Init();
    LoadSave_SetBundlePath(nullptr);
    LoadSave_SetSaveDirectory(nullptr);
  }
  // Runs ImageMagick's convert with these arguments, writing into the bundle.
  std::string Convert(const std::string& args, const std::string& file) {
    const std::string path = m_Bundle.File(file);
    const std::string command = "convert " + args + "'" + path + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  // A 4-frame 128 x 32 strip: red, lime, blue and a half-transparent yellow.
  void MakeStrip() {
    Convert("-size 32x32 xc:red xc:lime xc:blue xc:'rgba(255,255,0,0.5)' +append PNG32:", "strip.png");
  }
  void StartJobs() {
    g_pJobManager = new JobManager;
    g_pJobManager->Init(2);
  }
  // Steps the load manager until the request posts its map.
  bool WaitForMap(size_t count) {
    for (int i = 0; i < 2000 && PostedMaps::Count() < count; ++i) {
      TextureLoadManager_Get()->ProcessAsyncLoads();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return PostedMaps::Count() >= count;
  }

  TempFolder m_Bundle, m_Save;
  TextureDouble m_Textures;
};

TEST_F(SpriteAddTest, StripFileGivesItsFrames) {
  MakeStrip();
  const int32_t index = Sprite_Add("strip.png", 4, 0, false, false, 3, 4);
  ASSERT_GE(index, 0);
  const CSprite* s = Sprite_Get(index);
  EXPECT_EQ(s->num_subimages, 4);
  EXPECT_EQ(s->width, 32);
  EXPECT_EQ(s->height, 32);
  EXPECT_EQ(s->xoffset, 3);
  EXPECT_STREQ(s->name, ("__newsprite" + std::to_string(index)).c_str());
  // The frames live on their textures alone. Kept alpha: the last frame is half transparent, the
  // first opaque red.
  EXPECT_TRUE(s->frames_parked);
  EXPECT_EQ(s->bitmaps, nullptr);
  EXPECT_EQ(m_Textures.Pixel(s->textures[0], 0, 0), 0xFF0000FFu);  // 0xAABBGGRR
  EXPECT_NEAR(double(m_Textures.Pixel(s->textures[3], 0, 0) >> 24), 128, 1);
}

TEST_F(SpriteAddTest, RemovingTheBackgroundClearsTheBottomLeftColour) {
  Convert("-size 8x8 xc:blue -fill red -draw 'rectangle 2,2 5,5' PNG32:", "boxed.png");
  const int32_t index = Sprite_Add("boxed.png", 1, 0, true, false, 0, 0);
  ASSERT_GE(index, 0);
  const int32_t texture = Sprite_Get(index)->textures[0];
  EXPECT_EQ(m_Textures.Pixel(texture, 0, 0) >> 24, 0u);       // the blue background
  EXPECT_EQ(m_Textures.Pixel(texture, 3, 3), 0xFF0000FFu);    // the red box stays
}

TEST_F(SpriteAddTest, DataURIsAndMissingFiles) {
  MakeStrip();
  const std::vector<uint8_t> png = ReadFile(m_Bundle.File("strip.png"));
  std::string text(png.size() * 2 + 8, '\0');
  base64_encode(png.data(), png.size(), text.data(), text.size());
  text.resize(strlen(text.c_str()));
  const int32_t index = Sprite_Add(("data:image/png;base64," + text).c_str(), 4, 0, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Get(index)->num_subimages, 4);
  const int32_t count = Sprite_Count();
  for (const char* bad : {"data:image/png;base64", "data:,@@@@", "nothere.png"}) {
    EXPECT_EQ(Sprite_Add(bad, 1, 0, false, false, 0, 0), -1) << bad;
    EXPECT_EQ(Sprite_Count(), count) << bad;  // the slot made for it went again
  }
}

// Bytes that claim a format are read only inside what was given.
TEST_F(SpriteAddTest, BytesThatDoNotHoldTheirImage) {
  std::vector<uint8_t> astc = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 8, 0, 0, 8, 0, 0, 1, 0};  // 15 bytes
  std::vector<uint8_t> dds = {'D', 'D', 'S', ' ', 124, 0, 0, 0, 7, 16, 8, 0};
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1};
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0};
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  const std::vector<uint8_t> other = {'B', 'M', 0, 0, 0};
  CSprite s;
  for (const std::vector<uint8_t>* bytes :
       std::initializer_list<const std::vector<uint8_t>*>{&astc, &dds, &gif, &png, &jpeg, &other})
    EXPECT_FALSE(s.LoadFromMemory(bytes->data(), int64_t(bytes->size()), 1, 0, false, false, 0, 0, true));
  astc.push_back(0);  // the whole 16-byte header: an 8 x 8 ASTC frame
  EXPECT_TRUE(s.LoadFromMemory(astc.data(), int64_t(astc.size()), 1, 0, false, false, 0, 0, true));
  EXPECT_EQ(s.width, 8);
  EXPECT_EQ(s.texture_format, 17);
  // More frames than the strip has columns: no frame of no width.
  const uint32_t pixels[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_FALSE(s.LoadFromPixels(pixels, 2, 1, 3, 0, false, false, 0, 0, true));
}

TEST_F(SpriteAddTest, URLLoadsFillTheSpriteWhenTheAnswerComes) {
  MakeStrip();
  const std::vector<uint8_t> png = ReadFile(m_Bundle.File("strip.png"));
  Transport transport;
  HTTPRequestHandler::Install(&transport);
  const int32_t a = Sprite_Add("http://example.test/strip.png", 4, 0, false, false, 0, 0);
  const int32_t b = Sprite_Add("https://example.test/empty", 1, 0, false, false, 0, 0);
  const int32_t c = Sprite_Add("https://example.test/junk", 1, 0, false, false, 0, 0);
  ASSERT_EQ(Transport::pending.size(), 3u);
  EXPECT_EQ(Sprite_Get(a)->num_subimages, 0);  // empty until the answer
  LogCapture log;
  Answer(Transport::pending[0], 200, png.data(), int64_t(png.size()));
  Answer(Transport::pending[1], 200, nullptr, 0);
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  Answer(Transport::pending[2], 200, junk, 5);
  EXPECT_EQ(HTTP_PendingCount(), 0);
  // The answers are used when the asynchronous step takes them.
  ASSERT_EQ(PostedMaps::Count(), 3u);
  EXPECT_EQ(Sprite_Get(a)->num_subimages, 4);
  EXPECT_EQ(PostedMaps::maps[0]["status"], "0");
  EXPECT_EQ(PostedMaps::maps[0]["id"], std::to_string(a));
  EXPECT_EQ(PostedMaps::maps[0]["code"], "60");
  EXPECT_EQ(PostedMaps::maps[1]["status"], "-1");
  EXPECT_EQ(PostedMaps::maps[1]["id"], std::to_string(b));
  EXPECT_EQ(PostedMaps::maps[2]["status"], "0");  // a body that does not decode still says 0
  EXPECT_TRUE(log.Contains("Failed to decode data in Sprite_Add https://example.test/junk"));
  EXPECT_EQ(Sprite_Get(c)->num_subimages, 0);
}

TEST_F(SpriteAddTest, AddExtTrimsEachFrameOnTheWorkers) {
  // Frame 0: a box; frame 1: the one pixel (40, 3); frame 2: nothing at all.
  Convert("-size 96x16 xc:none -fill red -draw 'rectangle 4,5 9,12' -draw 'point 40,3' PNG32:", "trim.png");
  StartJobs();
  const int32_t index = Sprite_AddExt("trim.png", 3, 0, 0, false);
  ASSERT_GE(index, 0);
  ASSERT_TRUE(WaitForMap(1));
  EXPECT_EQ(PostedMaps::maps[0]["status"], "0");
  EXPECT_EQ(PostedMaps::maps[0]["http_status"], "200");
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->num_subimages, 3);
  EXPECT_EQ(s->width, 32);
  const TexturePageEntry& one = *s->tpes[1];
  EXPECT_EQ(one.x, 40);
  EXPECT_EQ(one.y, 3);
  EXPECT_EQ(one.width, 1);
  EXPECT_EQ(one.height, 1);
  EXPECT_EQ(one.xoffset, 8);
  EXPECT_EQ(one.yoffset, 3);
  EXPECT_EQ(one.original_width, 32);
  EXPECT_EQ(one.original_height, 16);
  // The empty frame: a 1 x 1 entry on its own top-left pixel, which is transparent.
  const TexturePageEntry& none = *s->tpes[2];
  EXPECT_EQ(none.x, 64);
  EXPECT_EQ(none.y, 0);
  EXPECT_EQ(none.cropWidth, 1);
  EXPECT_EQ(none.xoffset, 0);
  EXPECT_EQ(none.yoffset, 0);
  EXPECT_EQ(s->bbox_left, 0);  // the box of all frames
  EXPECT_EQ(s->bbox_right, 9);
  EXPECT_EQ(s->bbox_top, 0);
  EXPECT_EQ(s->bbox_bottom, 12);
}

TEST_F(SpriteAddTest, AddExtStatuses) {
  StartJobs();
  const int32_t count = Sprite_Count();
  EXPECT_EQ(Sprite_AddExt("missing.png", 1, 0, 0, false), -1);
  ASSERT_EQ(PostedMaps::Count(), 1u);
  EXPECT_EQ(PostedMaps::maps[0]["status"], "-3");
  EXPECT_EQ(PostedMaps::maps[0]["id"], "-1");
  EXPECT_EQ(PostedMaps::maps[0]["filename"], "missing.png");
  EXPECT_EQ(Sprite_Count(), count);
  // Bytes no decoder takes: status -5; a sprite deleted while loading: -2.
  std::ofstream(m_Bundle.File("junk.png"), std::ios::binary) << "not an image";
  EXPECT_GE(Sprite_AddExt("junk.png", 1, 0, 0, false), 0);
  ASSERT_TRUE(WaitForMap(2));
  EXPECT_EQ(PostedMaps::maps[1]["status"], "-5");
  Convert("-size 8x8 xc:red PNG32:", "red.png");
  const int32_t gone = Sprite_AddExt("red.png", 1, 0, 0, true);
  Sprite_Delete(gone);
  ASSERT_TRUE(WaitForMap(3));
  EXPECT_EQ(PostedMaps::maps[2]["status"], "-2");
  EXPECT_EQ(PostedMaps::maps[2]["id"], std::to_string(gone));
}

TEST_F(SpriteAddTest, AddExtOfASkeletonLoadsItThroughTheRequest) {
  LoadSave_InstallHooks();
  ASSERT_TRUE(kvb::WriteBundleFiles(m_Bundle.Path() + "/skel/",
                                    kvb::SkeletonBundle("hero", MakeKitSkeleton(), MakeKitPages(2), 0xFF336699)));
  StartJobs();
  const int32_t index = Sprite_AddExt("skel/hero.json", 1, 3, 4, false);
  ASSERT_GE(index, 0);
  EXPECT_NE(Sprite_Get(index)->type, SPRITE_SKELETON);  // nothing is built before the pages are read
  ASSERT_TRUE(WaitForMap(1));
  EXPECT_EQ(PostedMaps::maps[0]["status"], "0");
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->type, SPRITE_SKELETON);
  ASSERT_NE(s->skeleton, nullptr);
  EXPECT_TRUE(s->skeleton->IsValid());
  EXPECT_EQ(s->num_subimages, INT32_MAX);
  EXPECT_EQ(s->xoffset, 3);
  EXPECT_EQ(s->yoffset, 4);
  // A skeleton whose texts cannot be read ends as a read failure and leaves no skeleton behind.
  const int32_t broken = Sprite_AddExt("skel/nobody.json", 1, 0, 0, false);
  ASSERT_TRUE(WaitForMap(2));
  EXPECT_NE(PostedMaps::maps[1]["status"], "0");
  if (broken >= 0) {
    EXPECT_EQ(Sprite_Get(broken)->skeleton, nullptr);
  }
}

// ---- Frames parked on their textures ----

// A frame's pixels: its bitmap, or read back from its texture when parked.
std::vector<uint32_t> FramePixels(const CSprite& s, int32_t frame) {
  CBitmap32* parked = s.frames_parked ? s.ReadParkedFrame(frame) : nullptr;
  const CBitmap32* b = s.frames_parked ? parked : frame < s.bitmap_count ? s.bitmaps[frame] : nullptr;
  std::vector<uint32_t> out;
  if (b && b->IsValid()) out.assign(b->Pixels(), b->Pixels() + size_t(b->GetWidth()) * size_t(b->GetHeight()));
  delete parked;
  return out;
}

// Everything drawing, collisions and the built-ins see of two sprites is the same.
void ExpectSameSprite(const CSprite& a, const CSprite& b, TextureDouble& textures) {
  ASSERT_EQ(a.num_subimages, b.num_subimages);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(std::vector<float>({a.bbox_left, a.bbox_top, a.bbox_right, a.bbox_bottom}),
            std::vector<float>({b.bbox_left, b.bbox_top, b.bbox_right, b.bbox_bottom}));
  EXPECT_EQ(a.cull_radius, b.cull_radius);
  EXPECT_EQ(a.collision_kind, b.collision_kind);
  ASSERT_EQ(a.mask_count, b.mask_count);
  for (int32_t i = 0; i < a.mask_count; ++i) {
    ASSERT_EQ(a.masks[i].size, b.masks[i].size) << "mask " << i;
    EXPECT_EQ(memcmp(a.masks[i].bits, b.masks[i].bits, size_t(a.masks[i].size)), 0) << "mask " << i;
  }
  ASSERT_EQ(a.tpe_count, b.tpe_count);
  for (int32_t i = 0; i < a.num_subimages; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    TexturePageEntry ea = *a.tpes[i], eb = *b.tpes[i];
    ea.texture = eb.texture = 0;
    EXPECT_EQ(memcmp(&ea, &eb, sizeof ea), 0);
    EXPECT_EQ(FramePixels(a, i), FramePixels(b, i));
    const TextureDouble::Texture& ta = textures.textures[size_t(a.tpes[i]->texture)];
    const TextureDouble::Texture& tb = textures.textures[size_t(b.tpes[i]->texture)];
    EXPECT_TRUE(ta.live && tb.live);
    EXPECT_EQ(ta.pixels, tb.pixels) << "the textures drawn";
  }
}

// A sprite loaded from an image keeps its frames on its textures alone, and every operation on
// it gives what it gives a sprite that kept its frame bitmaps: the load's box, cropped entries and
// precise masks (with a removed and smoothed background), masks made again for a tolerance, box
// modes, frame images, copies, merges, alpha from another sprite and a frame added.
TEST_F(SpriteAddTest, ParkedFramesActAsKeptOnes) {
  Convert("-size 61x20 xc:'rgb(0,0,255)' -fill red -draw 'rectangle 3,4 10,15' -fill 'rgba(0,255,0,0.5)' "
          "-draw 'circle 30,10 30,4' -fill 'rgba(255,255,0,0.15)' -draw 'point 47,2' -draw 'point 48,19' PNG32:",
          "parked.png");
  const int32_t index = Sprite_New(nullptr);
  ASSERT_TRUE(Sprite_Replace(index, "parked.png", 3, 1, true, true, 2, 3));
  CSprite& parked = *Sprite_Get(index);
  EXPECT_TRUE(parked.frames_parked);
  EXPECT_EQ(parked.bitmap_count, 0);
  ASSERT_GT(parked.mask_count, 0) << "precise, with the background removed";

  // The same frames kept as bitmaps, as loading made them before.
  const std::vector<uint8_t> file = ReadFile(m_Bundle.File("parked.png"));
  int32_t w = 0, h = 0;
  uint8_t* decoded = ReadPNGToBlock(file.data(), uint32_t(file.size()), &w, &h, false);
  ASSERT_NE(decoded, nullptr);
  RawImageSource* source = RawImageSource::Create(decoded, w, h);
  FreeImagePixels(decoded);
  CSprite kept;
  kept.LoadStrip(source, true, true, 3, false);
  delete source;
  kept.bbox_mode = BBOX_AUTOMATIC;
  kept.collision_kind = 1;
  kept.xoffset = 2, kept.yoffset = 3;
  kept.CreateTextures(false);
  kept.CreateTPEs();
  kept.UpdateBoundingBox();
  kept.RebuildPreciseMasks();
  kept.UpdateCullRadius();
  ASSERT_EQ(kept.bitmap_count, 3);
  ExpectSameSprite(parked, kept, m_Textures);

  struct Step {
    const char* what;
    void (*apply)(CSprite&);
  };
  const Step steps[] = {
      {"collision masks for a tolerance, auto box",
       [](CSprite& s) { s.CreateCollisionMasks(true, BBOX_AUTOMATIC, {0, 0, 0, 0}, MASK_PRECISE, 0x60u << 24); }},
      {"one shared mask, manual box", [](CSprite& s) { s.CreateCollisionMasks(false, BBOX_MANUAL, {2, 1, 12, 17}, MASK_PRECISE, 0); }},
      {"a manual box moved", [](CSprite& s) { s.SetManualBBox({1, 1, 15, 18}); }},
      {"back to the automatic box", [](CSprite& s) { s.SetBBoxMode(BBOX_AUTOMATIC); }},
      {"the whole image, then automatic", [](CSprite& s) { s.SetBBoxMode(BBOX_FULL_IMAGE), s.SetBBoxMode(BBOX_AUTOMATIC); }},
      {"merged with itself", [](CSprite& s) { s.AddFromSprite(&s); }},
      {"alpha from itself", [](CSprite& s) { s.SetAlphaFromSprite(&s); }},
      {"a frame added", [](CSprite& s) {
         TBitmap* image = TBitmap::Create();
         image->SetWidth(20), image->SetHeight(20);
         uint8_t* row = nullptr;
         image->GetScanLine(7, &row, nullptr);
         memset(row, 0xC8, 20 * 4);
         s.AddFrameFromBitmap(image, false, false, true);
         delete image;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply(parked);
    step.apply(kept);
    EXPECT_TRUE(parked.frames_parked) << "parked again after";
    ExpectSameSprite(parked, kept, m_Textures);
    for (int32_t i = 0; i < parked.num_subimages; ++i) {
      TBitmap* a = parked.GetFrameImage(i);
      TBitmap* b = kept.GetFrameImage(i);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->GetBlockSize(), b->GetBlockSize());
      EXPECT_EQ(memcmp(a->GetBlock(), b->GetBlock(), size_t(a->GetBlockSize())), 0) << "frame image " << i;
      delete a;
      delete b;
    }
  }
  // Copies of both are the same too, and the parked one stays parked.
  CSprite fromParked, fromKept;
  fromParked.Assign(&parked);
  fromKept.Assign(&kept);
  EXPECT_TRUE(parked.frames_parked);
  ExpectSameSprite(fromParked, fromKept, m_Textures);
  // sprite_duplicate's copy keeps its frames on its own textures.
  const CSprite* duplicate = Sprite_Get(Sprite_Duplicate(index));
  ASSERT_NE(duplicate, nullptr);
  EXPECT_TRUE(duplicate->frames_parked);
  ExpectSameSprite(*duplicate, fromKept, m_Textures);
}

}  // namespace
