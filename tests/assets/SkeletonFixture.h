// A skeleton sprite made by the builder's own kit writer: two overlapping regions ("back" under
// "front"), a hit box, an event and two animations, loaded from a SPRT record.
#pragma once
#include "SpriteFixture.h"
#include "assets/SkeletonSprite.h"
#include "foundation/system/GameSpeed.h"
#include "kvb/Skeleton.h"

inline kvb::KitSkeleton MakeKitSkeleton() {
  kvb::KitSkeleton k;
  k.bones = {{.name = "root"}, {.name = "arm", .parent = "root", .length = 10}};
  k.slots = {{.name = "back", .bone = "root", .attachment = "back"},
             {.name = "front", .bone = "arm", .attachment = "front"},
             {.name = "hit", .bone = "root", .attachment = "hit"}};
  kvb::KitSkin skin;
  skin.attachments = {{.slot = "back", .name = "back", .width = 40, .height = 40},
                      {.slot = "front", .name = "front", .width = 10, .height = 10},
                      {.slot = "hit", .name = "hit", .type = "boundingbox",
                       .vertices = {-20, -20, 20, -20, 20, 20, -20, 20}}};
  kvb::KitSkin other{.name = "other", .attachments = {{.slot = "front", .name = "spare", .width = 4, .height = 4}}};
  k.skins = {skin, other};
  k.events = {{.name = "step", .intValue = 4, .floatValue = 0.5f, .stringValue = "default"}};
  // walk: the arm's x counts frames at 30 a second (0 .. 30 over one second).
  k.animations = {{.name = "walk",
                   .bones = {{.bone = "arm", .kind = "translate", .keys = {{0, 0, 0}, {1, 30, 0}}}},
                   .events = {{.time = 0.5f, .name = "step"}}},
                  {.name = "run", .bones = {{.bone = "arm", .kind = "rotate", .keys = {{0, 0}, {2, 90}}}}}};
  return k;
}

inline std::vector<kvb::KitPage> MakeKitPages(int count) {
  std::vector<kvb::KitPage> pages;
  for (int i = 0; i < count; ++i)
    pages.push_back({.name = "page" + std::to_string(i) + ".png", .width = 64, .height = 64});
  pages[0].regions = {{.name = "back", .width = 40, .height = 40}, {.name = "front", .x = 40, .width = 10, .height = 10}};
  pages.back().regions.push_back({.name = "spare", .x = 50, .width = 4, .height = 4});
  return pages;
}

class SkeletonSpriteTest : public SpriteFileTest {
 protected:
  void SetUp() override {
    SpriteFileTest::SetUp();
    g_GameSpeed.Reset(30);
  }
  // A skeleton sprite (record version 2) whose atlas has `atlasPages` pages and whose record has
  // `entries` page entries.
  CSprite* LoadSkeleton(int atlasPages = 1, int entries = 1) {
    kvb::GameBuilder b;
    AddPages(b, entries);
    kvb::SpriteRecord r{.name = "spr_skel", .extended = true, .type = 2, .dataVersion = 2};
    for (int i = 0; i < entries; ++i) r.pages.push_back(i);
    r.json = kvb::WriteKitJson(MakeKitSkeleton());
    r.atlas = kvb::WriteKitAtlas(MakeKitPages(atlasPages));
    for (int i = 0; i < entries; ++i) r.pageRecords.push_back({64 + i, 64, 0});
    b.sprites.push_back(r);
    if (!Load(b)) return nullptr;
    return Sprite_Get(0);
  }
};
