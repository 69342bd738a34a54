// Skeleton user events reach the instance as Other event 59 with a ds_map in event_data, and
// every pose for an instance performs Other event 58.
#include <gtest/gtest.h>

#include "SkeletonFixture.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "instance/InstanceFixture.h"
#include "vm/Variable_Services.h"

namespace {

class SkeletonEventTest : public InstanceWorld {};

std::string MapText(DsMap* m, const char* key) {
  RValue k = {{0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_SetUndefined(&k);
  if (!p) return "<missing>";
  if (RValue_Kind(&p->value) == VALUE_STRING) return RValue_GetString(&p->value);
  return std::to_string(p->value.val);
}

TEST_F(SkeletonEventTest, UserEventsBecomeEvent59WithAMapDestroyedAfter) {
  g_GameSpeed.Reset(30);
  kvb::GameBuilder b;
  b.texturePages.push_back({.width = 16, .height = 16});
  kvb::SpriteRecord r{.name = "spr_skel", .extended = true, .type = 2, .pages = {0}, .dataVersion = 2};
  kvb::KitSkeleton kit = MakeKitSkeleton();
  kit.animations[0].events.push_back({.time = 0.6f, .name = "step", .ownString = true, .stringValue = "own"});
  r.json = kvb::WriteKitJson(kit);
  r.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  r.pageRecords = {{64, 64, 0}};
  b.sprites.push_back(r);
  kvb::ObjectRecord o = Object("obj");
  const int code59 = b.AddCode("kvl_Object_obj_7_59", CallHook());
  o.events.push_back({7, 59, code59});
  AddShowEvent(b, o, 7, 58, "pose");
  b.objects.push_back(o);
  ASSERT_TRUE(Load(b));
  CSprite* sprite = Sprite_Get(0);
  ASSERT_TRUE(sprite && sprite->skeleton && sprite->skeleton->IsValid());
  sprite->frame_speed = 30;
  CInstance* inst = Create(0);
  inst->m_SpriteIndex = 0;
  std::vector<std::string> seen;
  std::vector<int32_t> maps;
  Hook() = [&](CInstance* self) {
    EXPECT_EQ(self, inst);
    DsMap* m = g_DsMaps.Get(g_EventData);
    ASSERT_TRUE(m);
    maps.push_back(g_EventData);
    seen.push_back(MapText(m, "name") + "|" + MapText(m, "track") + "|" + MapText(m, "integer") + "|" +
                   MapText(m, "float") + "|" + MapText(m, "string"));
  };
  CSkeletonInstance* si = Skeleton_GetInstanceSkeleton(inst);
  ASSERT_TRUE(si);
  inst->m_ImageIndex = 20;  // 0.667 s: both keys (0.5 s and 0.6 s) pass
  si->UpdateForInstance(inst);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "step|0.000000|4.000000|0.500000|default");
  EXPECT_EQ(seen[1], "step|0.000000|4.000000|0.500000|own");
  for (int32_t m : maps) EXPECT_EQ(g_DsMaps.Get(m), nullptr);  // destroyed after the event
  EXPECT_EQ(g_EventData, -1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"obj pose"}));
  // The frame stands: no event, but the pose event still runs.
  si->UpdateForInstance(inst);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(Shown().size(), 2u);
  // A script that drops the skeleton inside its own event (a sprite change) does not pull it from
  // under the update that is running: it goes when the update ends.
  Hook() = [&](CInstance* self) { Skeleton_FreeInstanceSkeleton(self); };
  si->SetTrackFrame(0, 0);
  si->m_LastFrame = 0;
  si->m_Direction = 0;
  inst->m_ImageIndex = 20;
  si->UpdateForInstance(inst);
  EXPECT_EQ(inst->m_pSkeletonAnimation, nullptr);
  EXPECT_EQ(Shown().size(), 3u);
  Hook() = nullptr;
}

}  // namespace
