// The sprite table: slots are appended and never reused, names map to slots by their text.
#include <gtest/gtest.h>

#include "SpriteFixture.h"
#include "vm/NameMap.h"

namespace {

// Tests of the global sprite table through its Sprite_ functions, using the slot numbers they
// return. The table outlives a test, so the fixture empties it before and after each one: the
// first sprite a test makes gets slot 0, and nothing is left for other tests. Each test makes
// sprites, deletes or assigns some, then compares the look-ups by index with those by name, since
// a change has to keep both in step.
class SpriteTableTest : public testing::Test {
 protected:
  void SetUp() override { Sprite_Init(); }
  void TearDown() override { Sprite_Init(); }
};

TEST_F(SpriteTableTest, DeletedSlotsStayEmptyAndNewSpritesAppend) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Sprite_New(("spr_" + std::to_string(i)).c_str()), i);
  ASSERT_TRUE(Sprite_Delete(5));
  EXPECT_FALSE(Sprite_Exists(5));
  EXPECT_EQ(Sprite_Get(5), nullptr);
  EXPECT_STREQ(Sprite_GetName(5), "<undefined>");
  EXPECT_EQ(Sprite_Find("spr_5"), -1);
  EXPECT_FALSE(Sprite_Delete(5));
  EXPECT_EQ(Sprite_Duplicate(5), -1);
  // Slots 0 to 9 were handed out, so the next is 10 even though 5 is empty. The count of used
  // slots is then 11 - 1 = 10, which is not the highest index plus one.
  EXPECT_EQ(Sprite_New("later"), 10);
  EXPECT_EQ(Sprite_CountUsed(), 10);
  std::vector<int32_t> indices;
  Sprite_ListIndices(indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10}));
}

TEST_F(SpriteTableTest, OutOfRangeIndexesFindNothing) {
  Sprite_New("only");
  // Only slot 0 exists, so 1 is the first index past the end.
  for (int32_t index : {-1, 1, 1000, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(Sprite_Get(index), nullptr) << index;
    EXPECT_FALSE(Sprite_Exists(index));
    EXPECT_STREQ(Sprite_GetName(index), "<undefined>");
    EXPECT_FALSE(Sprite_Delete(index));
  }
  // The destination comes first: here slot 0 exists but source 7 does not. In the next call the
  // source exists, and a destination past the end is refused instead of growing the table.
  EXPECT_FALSE(Sprite_AssignIndex(0, 7));
  EXPECT_FALSE(Sprite_AssignIndex(3, 0));
}

TEST_F(SpriteTableTest, UnnamedSpritesAreNamedAfterTheirSlot) {
  for (int i = 0; i < 12; ++i) Sprite_New(nullptr);
  const int32_t index = Sprite_New(nullptr);
  EXPECT_STREQ(Sprite_GetName(index), "__newsprite12");
  EXPECT_STREQ(Sprite_Get(index)->name, "__newsprite12");
  EXPECT_EQ(Sprite_Get(index)->index, 12);
  EXPECT_EQ(Sprite_Find("__newsprite12"), 12);
}

TEST_F(SpriteTableTest, NamesSharingAHashFindAndRemoveTheirOwnSprite) {
  // Two names with one 31-bit hash: look-up must compare the texts.
  ASSERT_EQ(HashMap_HashStringKey("spr_64232"), HashMap_HashStringKey("spr_73307"));
  const int32_t a = Sprite_New("spr_64232"), b = Sprite_New("spr_73307");
  EXPECT_EQ(Sprite_Find("spr_64232"), a);
  EXPECT_EQ(Sprite_Find("spr_73307"), b);
  ASSERT_TRUE(Sprite_Delete(a));
  EXPECT_EQ(Sprite_Find("spr_64232"), -1);
  EXPECT_EQ(Sprite_Find("spr_73307"), b);
}

// The second sprite takes over the name's entry, so deleting the first must not remove the entry
// by text alone.
TEST_F(SpriteTableTest, DeletingAnEarlierSpriteOfTheSameNameKeepsTheLaterOnesEntry) {
  const int32_t first = Sprite_New("twin");
  const int32_t second = Sprite_New("twin");
  EXPECT_EQ(Sprite_Find("twin"), second);
  Sprite_Delete(first);
  EXPECT_EQ(Sprite_Find("twin"), second);
}

TEST_F(SpriteTableTest, AssignOntoAnEmptySlotConstructsTheDestination) {
  const int32_t source = Sprite_New("src");
  GiveFrames(*Sprite_Get(source), {{"##", "#."}});
  const int32_t gone = Sprite_New("gone");
  Sprite_Delete(gone);
  ASSERT_TRUE(Sprite_AssignIndex(gone, source));
  const CSprite* copy = Sprite_Get(gone);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->index, gone);
  EXPECT_EQ(copy->num_subimages, 1);
  EXPECT_EQ(copy->width, 2);
  // The copy has its own bitmap, not the source's pointer.
  EXPECT_NE(copy->bitmaps[0], Sprite_Get(source)->bitmaps[0]);
  // Assigning a sprite to itself keeps it.
  ASSERT_TRUE(Sprite_AssignIndex(source, source));
  EXPECT_EQ(Sprite_Get(source)->num_subimages, 1);
}

TEST_F(SpriteTableTest, InitEmptiesTheTableAndTheNames) {
  Sprite_New("a");
  Sprite_New("b");
  Sprite_Init();
  EXPECT_EQ(Sprite_Count(), 0);
  EXPECT_EQ(Sprite_Find("a"), -1);
  // Before the reset this name had slot 1; getting 0 shows that numbering starts over.
  EXPECT_EQ(Sprite_New("b"), 0);
}

}  // namespace
