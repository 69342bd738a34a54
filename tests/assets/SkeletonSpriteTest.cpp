// Skeleton sprites from the data file, skeleton instances and their clock, skins, custom
// attachments, slots, bones and hit tests.
#include <gtest/gtest.h>

#include <cmath>

#include "SkeletonFixture.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "support/LogCapture.h"

namespace {

// Reads back the list behind a handle as strings. The null check sits in the loop condition, so an
// unknown handle gives an empty vector instead of a crash, and a test comparing against expected
// names then fails normally.
std::vector<std::string> ListStrings(int32_t list) {
  std::vector<std::string> out;
  DsList* l = g_DsLists.Get(list);
  for (int32_t i = 0; l && i < l->GetCount(); ++i) out.push_back(RValue_GetString(l->GetItem(i)));
  return out;
}

// Makes an empty list and returns its handle, holding the data structure mutex while the global
// table is changed. The table keeps the pointer, so a test that calls this ends with
// Ds_DestroyAll.
int32_t DsList_New() {
  DsMutexLock lock;
  return g_DsLists.Add(new DsList);
}

TEST(SkeletonScramble, RunningKeyGrowsBySquares) {
  // k = 0x5B; next keys 0x5B + 0x5B * 0x5B = 0x5B + 0x2059 -> 0xB4 (mod 256), ...
  const std::string plain = "{\"a\":1}";
  // The key starts at 0x5B and is added to the bytes modulo 256. '{' is 0x7B and is stored as
  // 0xD6; the next key is 0xB4, so '"' (0x22) also becomes 0xD6. Equal stored bytes therefore need
  // not mean equal text.
  std::string stored = kvb::ScrambleSkeletonText(plain);
  EXPECT_EQ(uint8_t(stored[0]), uint8_t('{' + 0x5B));
  EXPECT_EQ(uint8_t(stored[1]), uint8_t('"' + uint8_t(0x5B + 0x5B * 0x5B)));
  // Unscrambling works in place and keeps the length, so the same buffer can be compared with the
  // plain text.
  Skeleton_Unscramble(reinterpret_cast<uint8_t*>(stored.data()), stored.size());
  EXPECT_EQ(stored, plain);
}

TEST_F(SkeletonSpriteTest, EmbeddedSkeletonLoadsWithItsQueries) {
  CSprite* s = LoadSkeleton();
  ASSERT_TRUE(s && s->skeleton);
  ASSERT_TRUE(s->skeleton->IsValid()) << Skeleton_LastErrorText();
  EXPECT_FALSE(s->skeleton->IsPremultiplied());
  EXPECT_EQ(s->skeleton->GetPageCount(), 1);
  // One list collects all four queries. They append rather than clear, so the expected names below
  // follow the order of the calls: animations, skins, bones, slots.
  const int32_t list = DsList_New();
  s->skeleton->ListAnimations(list);
  s->skeleton->ListSkins(list);
  s->skeleton->ListBones(list);
  s->skeleton->ListSlots(list);
  EXPECT_EQ(ListStrings(list), (std::vector<std::string>{"walk", "run", "default", "other", "root", "arm", "back",
                                                         "front", "hit"}));
  // The names are gathered across skins: "front" comes from the default skin and "spare" from the
  // skin "other". An unknown slot gives an empty vector.
  EXPECT_EQ(s->skeleton->GetSlotAttachmentNames("front"), (std::vector<std::string>{"front", "spare"}));
  EXPECT_TRUE(s->skeleton->GetSlotAttachmentNames("none").empty());
  Ds_DestroyAll();
}

TEST_F(SkeletonSpriteTest, SurplusAtlasPagesTakeTheLastPageEntry) {
  // Three atlas pages share two page entries, so page 2 has no entry of its own and falls back to
  // entry 1, as does its size record.
  CSprite* s = LoadSkeleton(3, 2);
  ASSERT_TRUE(s && s->skeleton && s->skeleton->IsValid()) << Skeleton_LastErrorText();
  const auto& pages = s->skeleton->m_pAtlas->pages;
  ASSERT_EQ(pages.size(), 3u);
  auto entryOf = [&](size_t n) { return static_cast<SkeletonPageTexture*>(pages[n]->rendererObject)->entry; };
  EXPECT_EQ(entryOf(0), s->tpes[0]);
  EXPECT_EQ(entryOf(1), s->tpes[1]);
  EXPECT_EQ(entryOf(2), s->tpes[1]);
  // Sizes come from the page records.
  EXPECT_EQ(pages[1]->width, 65);
  // The atlas text gives 64 for every page, while the fixture's record for entry 1 says 64 + 1.
  // Reading 65 shows that the record wins, and that the surplus page takes the last record too.
  EXPECT_EQ(pages[2]->width, 65);
  EXPECT_EQ(s->skeleton->GetPageTexture(0), s->tpes[0]->texture);
}

TEST_F(SkeletonSpriteTest, SinglePageFormBindsTheFirstPageEntry) {
  kvb::GameBuilder b;
  AddPages(b, 2);
  // Data version 0 carries one set of page words instead of a list of page records. The sprite
  // still lists two page entries, in the order {1, 0}, and the single atlas page must bind to the
  // sprite's own first entry.
  kvb::SpriteRecord r{.name = "old", .extended = true, .type = 2, .pages = {1, 0}, .dataVersion = 0};
  r.json = kvb::WriteKitJson(MakeKitSkeleton());
  r.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  // This word supplies the page width. It differs from the 64 in the atlas text so that the check
  // for 128 can tell the two sources apart.
  r.pageWords[1] = 128;
  b.sprites.push_back(r);
  ASSERT_TRUE(Load(b));
  CSprite* s = Sprite_Get(0);
  ASSERT_TRUE(s->skeleton && s->skeleton->IsValid());
  const auto* page = s->skeleton->m_pAtlas->pages[0].get();
  EXPECT_EQ(static_cast<SkeletonPageTexture*>(page->rendererObject)->entry, s->tpes[0]);
  EXPECT_EQ(page->width, 128);
}

TEST_F(SkeletonSpriteTest, PageRecordsPastTheFileAreRefused) {
  kvb::GameBuilder b;
  AddPages(b, 1);
  kvb::SpriteRecord r{.name = "s", .extended = true, .type = 2, .pages = {0}, .dataVersion = 2, .pageCount = 1};
  r.json = "{}";
  r.atlas = "p.png\n";
  r.pageRecords = {{1, 1, 0}};
  b.sprites.push_back(r);
  // The file is built without going through Load, because its bytes must be damaged before the
  // sprite chunk is parsed.
  m_File = b.Build();
  m_Layout = b.LastLayout();
  const kvb::ChunkPlace* c = m_Layout.Find("SPRT");
  // The page count word sits 16 bytes into the skeleton block; ask for far more records.
  const size_t text = std::string(m_File.begin(), m_File.end()).find(kvb::ScrambleSkeletonText("{}"));
  ASSERT_NE(text, std::string::npos);
  const int32_t many = 1000000;
  // The skeleton's JSON is stored scrambled, so the search above looks for the scrambled form, and
  // the count is the word just before it. The loader has to compare this count with the bytes left
  // in the file and fail, rather than read a million records.
  memcpy(m_File.data() + text - 4, &many, 4);
  Sprite_Init();
  EXPECT_FALSE(Sprite_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size()));
}

// The walk animation poses the arm's x at the frame number (30 frames a second).
class SkeletonClockTest : public SkeletonSpriteTest {
 protected:
  // No animation is chosen here: a new instance already plays "walk" on track 0, and the tests
  // rely on that. At 30 frames a second "walk" is 30 frames long. A failed assertion in SetUp
  // keeps the test body from running, so the tests can use m_Si without checking it.
  void SetUp() override {
    SkeletonSpriteTest::SetUp();
    m_Sprite = LoadSkeleton();
    ASSERT_TRUE(m_Sprite && m_Sprite->skeleton->IsValid());
    m_Sprite->frame_speed = 30;
    m_Sprite->frame_type = 0;
    m_Si = std::make_unique<CSkeletonInstance>(m_Sprite->skeleton);
  }
  // The bone's local x, which "walk" moves from 0 to 30 over its one second. It changes when a
  // pose is applied, not when the track time alone is changed.
  float ArmX() { return m_Si->m_pSkeleton->FindBone("arm")->x; }
  // The track's raw time in seconds. Going forward it may run past the animation's length, as with
  // 32 / 30 below. Track 0 must have a current entry.
  float TrackTime() { return m_Si->m_pState->GetCurrent(0)->trackTime; }
  CSprite* m_Sprite = nullptr;
  std::unique_ptr<CSkeletonInstance> m_Si;
};

// Update takes the difference between the new frame and m_LastFrame. Below half the animation (15
// of 30 frames) its sign is the direction; from half upwards the sign is ambiguous, since the
// frame may have wrapped, and the remembered direction decides.
TEST_F(SkeletonClockTest, FramesStepTheClockTheShortWay) {
  EXPECT_TRUE(m_Si->Update(nullptr, m_Sprite, 28, 1, 1, 0));
  EXPECT_NEAR(ArmX(), 28, 1e-3);
  EXPECT_EQ(m_Si->m_Direction, 0);  // a jump of half the animation or more
  // 28 -> 32 (image_index wrapped to 2 with 30 pending): forward by 4.
  EXPECT_TRUE(m_Si->Update(nullptr, m_Sprite, 32, 1, 1, 0));
  EXPECT_NEAR(TrackTime(), 32 / 30.0f, 1e-4);
  EXPECT_NEAR(ArmX(), 2, 1e-3);
  // The last frame is kept wrapped (32 - 30 = 2) although the track time is not, so the next
  // difference is measured from inside the animation.
  EXPECT_FLOAT_EQ(m_Si->m_LastFrame, 2);
  EXPECT_EQ(m_Si->m_Direction, 1);
  // Nothing moved: no re-apply.
  EXPECT_FALSE(m_Si->Update(nullptr, m_Sprite, 2, 1, 1, 0));
  struct Case {
    int32_t direction;
    float time;
  } cases[] = {{1, 32 / 30.0f}, {-1, 2 / 30.0f}};
  // Going from 28 to 2 is a jump of 26, more than half, so m_Direction settles it: forward gives
  // 28 + 4 = 32, backward gives 28 - 26 = 2.
  for (const Case& c : cases) {
    m_Si->SetTrackFrame(0, 28);
    m_Si->Update(nullptr, m_Sprite, 28, 1, 1, 0);
    // The calls above can alter the frame, direction and time themselves, so all three are set by
    // hand afterwards to give both cases the same start.
    m_Si->m_LastFrame = 28;
    m_Si->m_Direction = c.direction;
    m_Si->m_pState->GetCurrent(0)->trackTime = 28 / 30.0f;
    EXPECT_TRUE(m_Si->Update(nullptr, m_Sprite, 2, 1, 1, 0));
    EXPECT_NEAR(TrackTime(), c.time, 1e-4) << c.direction;  // forward 4, or back 26
  }
}

TEST_F(SkeletonClockTest, BackwardStepWrapsALoopingTrack) {
  m_Si->Update(nullptr, m_Sprite, 3, 1, 1, 0);  // 0.1 s
  m_Si->m_Direction = 0;
  // From frame 3 to -6 is a step of -9 frames, or -0.3 s. 0.1 - 0.3 = -0.2 lies before the start,
  // and the looping track wraps it to 0.8 s.
  m_Si->Update(nullptr, m_Sprite, -6, 1, 1, 0);  // -0.3 s
  EXPECT_NEAR(TrackTime(), 1 - 0.2f, 1e-4);
}

TEST_F(SkeletonClockTest, NewAnimationWithoutMixResetsTheFrame) {
  m_Si->Update(nullptr, m_Sprite, 10, 1, 1, 0);
  // The result tells whether a mix is running, not whether the animation was found: "run" is set
  // and still gives false. With no mix the clock starts again at frame 0 and a new pose is due.
  EXPECT_FALSE(m_Si->SetAnimation("run", true, nullptr));
  EXPECT_FLOAT_EQ(m_Si->m_LastFrame, 0);
  EXPECT_TRUE(m_Si->m_NeedsApply);
  EXPECT_EQ(m_Si->GetTrackAnimationName(0), "run");
  // The mix is stored for the pair in this order, from "run" to "walk", which is the change made
  // next.
  m_Si->SetMix("run", "walk", 0.5f);
  EXPECT_TRUE(m_Si->SetAnimation("walk", true, nullptr));  // a mix runs
  // An unknown name also gives false and leaves the current animation in place.
  EXPECT_FALSE(m_Si->SetAnimation("nope", true, nullptr));
  EXPECT_EQ(m_Si->GetTrackAnimationName(0), "walk");
  EXPECT_EQ(m_Si->GetTrackAnimationName(5), "");
  EXPECT_FALSE(m_Si->SetTrackAnimation("run", 1, false, nullptr));  // other tracks report false
  EXPECT_EQ(m_Si->GetTrackAnimationName(1), "run");
  m_Si->ClearTrack(1, false, 0);
  EXPECT_EQ(m_Si->GetTrackAnimationName(1), "");
}

TEST_F(SkeletonClockTest, FrameQueriesUseTheirRates) {
  // The game and sprite speeds differ on purpose. GetAnimationFrameCount uses the game's 60 (2 s
  // gives 120), while GetAnimationFrames uses the sprite's 30 (60 frames).
  g_GameSpeed.Reset(60);
  m_Sprite->frame_speed = 30;
  m_Si->SetAnimation("run", true, nullptr);  // 2 seconds
  EXPECT_EQ(m_Si->GetAnimationFrameCount("run"), 120);
  EXPECT_FLOAT_EQ(m_Si->GetAnimationFrames(m_Sprite, 0), 60);
  EXPECT_FLOAT_EQ(m_Si->GetAnimationDuration("run"), 2);
  // The capture has to exist before the calls whose warnings are read back.
  LogCapture log;
  EXPECT_EQ(m_Si->GetAnimationFrameCount("fly"), 0);
  EXPECT_NE(LogCapture::Text().find("WARNING: Could not find animation \"fly\"\n"), std::string::npos);
  // Event frames count at the game speed: the key at 0.5 s is frame 30. An event name absent from
  // the animation and an animation with no events both give an empty vector, but log different
  // warnings.
  EXPECT_EQ(m_Si->GetEventFrames("walk", "step"), (std::vector<float>{30}));
  EXPECT_TRUE(m_Si->GetEventFrames("walk", "jump").empty());
  EXPECT_TRUE(m_Si->GetEventFrames("run", "step").empty());
  EXPECT_NE(LogCapture::Text().find("WARNING: Could not find event with name \"jump\" in animation \"walk\"\n"),
            std::string::npos);
  EXPECT_NE(LogCapture::Text().find("WARNING: Could not find any events in animation \"run\"\n"), std::string::npos);
  m_Si->SetTrackFrame(0, 150);  // wraps into 120 frames
  EXPECT_NEAR(m_Si->GetTrackFrame(0), 30, 1e-3);
  EXPECT_FALSE(m_Si->IsTrackFinished(0));
  EXPECT_TRUE(m_Si->IsTrackLooping(0));
}

TEST_F(SkeletonClockTest, SkinsByNameAndSkinObjects) {
  EXPECT_EQ(m_Si->GetSkinName(), "default");
  skel::Slot* front = m_Si->m_pSkeleton->FindSlot("front");
  // Emptying the slot by hand makes the reset visible: the attachment can come back only if
  // SetSkin restores the slots.
  front->attachment = nullptr;
  m_Si->SetSkin("missing");  // unknown: the skin stays, the slots reset
  EXPECT_EQ(m_Si->GetSkinName(), "default");
  ASSERT_TRUE(front->attachment);
  EXPECT_EQ(front->attachment->name, "front");
  LogCapture log;
  // The new skin merges the named skins. An unknown name is logged and skipped, and the rest still
  // go in.
  SkeletonSkinObject* skin = m_Si->CreateSkin("mixed", {"default", "ghost", "other"});
  EXPECT_EQ(LogCapture::Text(), "Skin ghost not found in skeleton\n");
  EXPECT_EQ(skin->m_Kind, OBJECT_KIND_SKELETON_SKIN);
  m_Si->SetCustomSkin(skin);
  EXPECT_EQ(skin->m_UseCount, 1);
  EXPECT_EQ(m_Si->GetSkinName(), "mixed");
  CSkeletonInstance copy;
  // The use count follows the instances holding the skin object. Copying an instance takes a
  // second hold, and SetSkin(nullptr) gives one up and returns to the default skin.
  copy.CopyFrom(m_Si.get());
  EXPECT_EQ(skin->m_UseCount, 2);
  EXPECT_EQ(copy.GetSkinName(), "mixed");
  m_Si->SetSkin(nullptr);
  EXPECT_EQ(skin->m_UseCount, 1);
  EXPECT_EQ(m_Si->GetSkinName(), "default");
}

TEST_F(SkeletonClockTest, AttachmentsSlotsAndCustomAttachments) {
  // An attachment only another skin holds is still found.
  m_Si->SetAttachment("front", "spare", false);
  EXPECT_EQ(m_Si->GetSlotAttachmentName("front"), "spare");
  EXPECT_TRUE(m_Si->AttachmentExists("front", "spare", false));
  // "spare" belongs to the skin "other" while the default skin is in use, so the last argument
  // decides whether it is found.
  EXPECT_FALSE(m_Si->AttachmentExists("front", "spare", true));
  const float rect[4] = {0, 0, 1, 1};
  m_Si->AddCustomAttachment("badge", "spr", -1, 8, 8, false, rect, 0, 0, 1, 1, 0, skel::Color{});
  m_Si->SetAttachment("front", "badge", true);
  m_Si->SetAttachment("back", "badge", true);
  EXPECT_EQ(m_Si->GetSlotAttachmentName("back"), "badge");
  // Adding the same name again with the replace flag swaps the attachment and keeps one entry.
  // Slots already showing it must move to the new object, or they would keep pointing at the old
  // one.
  m_Si->AddCustomAttachment("badge", "spr", -1, 16, 16, true, rect, 0, 0, 1, 1, 0, skel::Color{});
  ASSERT_EQ(m_Si->m_Custom.size(), 1u);
  EXPECT_EQ(m_Si->m_pSkeleton->FindSlot("front")->attachment, m_Si->m_Custom[0].attachment);
  EXPECT_FLOAT_EQ(m_Si->m_Custom[0].attachment->width, 16);
  // Destroying the attachment also empties both slots that show it, and a second call finds
  // nothing and gives false.
  EXPECT_TRUE(m_Si->DestroyCustomAttachment("badge"));
  EXPECT_EQ(m_Si->GetSlotAttachmentName("front"), "");
  EXPECT_EQ(m_Si->GetSlotAttachmentName("back"), "");
  EXPECT_FALSE(m_Si->DestroyCustomAttachment("badge"));
  // Slot colours.
  EXPECT_EQ(m_Si->GetSlotColour("back"), 4294967295u);
  EXPECT_EQ(m_Si->GetSlotColour("nothing"), 4294967295u);
  m_Si->SetSlotColour("back", 0x00FF8040);
  m_Si->SetSlotAlpha("back", 0.5f);
  // The colour reads back with 0xFF in its top byte, despite the 0x00 passed in and the alpha of
  // 0.5: a slot's alpha is read through GetSlotAlpha alone.
  EXPECT_EQ(m_Si->GetSlotColour("back"), 0xFFFF8040u);
  EXPECT_FLOAT_EQ(m_Si->GetSlotAlpha("back"), 0.5f);
  EXPECT_FLOAT_EQ(m_Si->GetSlotAlpha("nothing"), 1);
}

TEST_F(SkeletonClockTest, BonesThroughMaps) {
  // Posing first gives the bones their world transforms, which the worldX comparison below depends
  // on.
  m_Si->Update(nullptr, m_Sprite, 0, 1, 1, 0);
  const int32_t map = DsMap_New();
  ASSERT_TRUE(m_Si->GetBoneData("arm", map));
  DsMap* m = g_DsMaps.Get(map);
  RValue key = {{0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&key, "length");
  EXPECT_DOUBLE_EQ(m->Find(&key)->value.val, 10);
  RValue_SetString(&key, "parent");
  EXPECT_STREQ(RValue_GetString(&m->Find(&key)->value), "root");
  EXPECT_FALSE(m_Si->GetBoneData("nobone", map));
  EXPECT_FALSE(m_Si->GetBoneData("arm", map + 100));
  // worldX within 0.01 of the bone's and no worldY: "x" and "y" are used.
  skel::Bone* arm = m_Si->m_pSkeleton->FindBone("arm");
  // Keys left from the previous case would change which branch SetBoneState takes, so the map is
  // emptied first.
  m->DestroyNested();
  m->AddCString("worldX", nullptr, arm->worldX + 0.005);
  m->AddCString("x", nullptr, 7);
  m->AddCString("y", nullptr, 3);
  ASSERT_TRUE(m_Si->SetBoneState(nullptr, "arm", map));
  EXPECT_FLOAT_EQ(arm->x, 7);
  EXPECT_FLOAT_EQ(arm->y, 3);
  // A world position further away moves the bone through its parent.
  m->DestroyNested();
  m->AddCString("worldX", nullptr, 12);
  m->AddCString("worldY", nullptr, 5);
  m->AddCString("x", nullptr, 100);
  ASSERT_TRUE(m_Si->SetBoneState(nullptr, "arm", map));
  // The world position wins over the "x" of 100 that is also in the map.
  EXPECT_NEAR(arm->x, 12, 1e-4);
  EXPECT_NEAR(arm->y, -5, 1e-4);  // the root flips y for the screen
  RValue_SetUndefined(&key);
  Ds_DestroyAll();
}

TEST_F(SkeletonClockTest, BoundsAndHitTests) {
  float box[4];
  ASSERT_TRUE(m_Si->GetBoundsAt(0, 100, 50, 1, 1, 0, box));
  // The hit box spans -20 to 20 round the origin, so at (100, 50) its left edge is 80 and its
  // bottom edge 70.
  EXPECT_FLOAT_EQ(box[0], 80);
  EXPECT_FLOAT_EQ(box[3], 70);
  EXPECT_EQ(m_Si->GetBoundsCount(), 1);
  std::string name;
  std::vector<float> points;
  ASSERT_TRUE(m_Si->GetBoundsPolygon(0, &name, &points));
  EXPECT_EQ(name, "hit");
  EXPECT_EQ(points.size(), 8u);
  EXPECT_FALSE(m_Si->GetBoundsPolygon(1, &name, &points));
  EXPECT_TRUE(m_Si->CollidePoint(0, 100, 50, 1, 1, 0, 110, 60));
  EXPECT_FALSE(m_Si->CollidePoint(0, 100, 50, 1, 1, 0, 125, 60));
  // Rotated 45 degrees the box's corner reaches further out along the axes.
  EXPECT_TRUE(m_Si->CollidePoint(0, 100, 50, 1, 1, 45, 125, 50));
  EXPECT_TRUE(m_Si->CollideLine(0, 100, 50, 1, 1, 0, 0, 50, 200, 50));
  // A rectangle inside the polygon crosses nothing, unless its diagonal does.
  EXPECT_FALSE(m_Si->CollideRectangle(0, 100, 50, 1, 1, 0, 95, 45, 105, 55));
  EXPECT_TRUE(m_Si->CollideRectangle(0, 100, 50, 1, 1, 0, 95, 45, 130, 75));
  const float ellipse[4] = {115, 45, 135, 55};
  // The ellipse's box runs from x 115 to 135, across the hit box's right edge at 120.
  EXPECT_TRUE(m_Si->CollideEllipse(ellipse, 0, 100, 50, 1, 1, 0));
  const float far[4] = {200, 200, 220, 220};
  EXPECT_FALSE(m_Si->CollideEllipse(far, 0, 100, 50, 1, 1, 0));
  CSkeletonInstance other(m_Sprite->skeleton);
  // At x = 130 the other box covers 110 to 150 and overlaps 80 to 120; at 200 it starts at 180 and
  // is clear.
  EXPECT_TRUE(m_Si->CollideSkeleton(&other, 0, 100, 50, 1, 1, 0, 0, 130, 50, 1, 1, 0));
  EXPECT_FALSE(m_Si->CollideSkeleton(&other, 0, 100, 50, 1, 1, 0, 0, 200, 50, 1, 1, 0));
  // Wholly inside (a half-size copy) crosses no edge.
  EXPECT_FALSE(m_Si->CollideSkeleton(&other, 0, 100, 50, 1, 1, 0, 0, 100, 50, 0.5f, 0.5f, 0));
}

TEST_F(SkeletonClockTest, SlotsUnderAPointFrontMostFirst) {
  const int32_t list = DsList_New();
  // With no instance given, the arm sits on the root, so "front" covers 5 units each way and
  // "back" 20. (2, -2) is in both and in the hit box; (15, 15) misses "front".
  m_Sprite->skeleton->FindSlotsAt(nullptr, nullptr, nullptr, list, 0, 1, 1, 0, 2, -2);
  EXPECT_EQ(ListStrings(list), (std::vector<std::string>{"hit", "front", "back"}));
  m_Sprite->skeleton->FindSlotsAt(nullptr, nullptr, nullptr, list, 0, 1, 1, 0, 15, 15);
  // The earlier names are gone, so FindSlotsAt replaces the list's contents, unlike the List
  // queries, which append.
  EXPECT_EQ(ListStrings(list), (std::vector<std::string>{"hit", "back"}));
  m_Sprite->skeleton->FindSlotsAt(nullptr, nullptr, nullptr, list, 0, 1, 1, 0, 50, 50);
  EXPECT_TRUE(ListStrings(list).empty());
  Ds_DestroyAll();
}

}  // namespace
