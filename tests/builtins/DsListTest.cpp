// ds_list_*: positions, searches, marks and nested destruction, sorting and the text form.
#include "BuiltinsFixture.h"

namespace {

using DsLists = Builtins;

// Positions at and beyond the end. Insert accepts the count itself and ignores anything larger,
// delete ignores whatever isn't an existing position, and the set family grows the list up to the
// position it is given.
TEST_F(DsLists, InsertSetAndDeleteHandleTheirPositions) {
  const RValue l = Call("ds_list_create");
  Call("ds_list_add", {l, Num(5), S("a")});
  Call("ds_list_insert", {l, Num(2), Num(7)});  // at the count: appended
  Call("ds_list_insert", {l, Num(4), Num(9)});  // past it: nothing
  // With three items, -1 and 3 are the nearest positions that don't exist; the size check after
  // them shows nothing was removed.
  Call("ds_list_delete", {l, Num(-1)});
  Call("ds_list_delete", {l, Num(3)});
  EXPECT_EQ(Call("ds_list_size", {l}).val, 3);
  EXPECT_EQ(Call("ds_list_find_value", {l, Num(2)}).val, 7);
  EXPECT_EQ(Call("ds_list_find_value", {l, Num(3)}).kind, uint32_t(VALUE_UNDEFINED));

  // Setting position 5 of a three item list makes it six long. The gap at 3 and 4 is filled with
  // the number 0, not with undefined.
  Call("ds_list_set", {l, Num(5), S("x")});
  EXPECT_EQ(Call("ds_list_size", {l}).val, 6);
  EXPECT_EQ(Call("ds_list_find_value", {l, Num(4)}).val, 0);
  // The list first grows to 11, so the previous value reported for position 10 is the 0 used as
  // filler.
  const RValue before = Call("ds_list_set_post", {l, Num(10), Num(1)});
  EXPECT_EQ(before.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(before.val, 0);
  EXPECT_EQ(Call("ds_list_size", {l}).val, 11);
  // set_post returns the "a" it replaces, set_pre the 3 it has just stored.
  EXPECT_EQ(Text(Call("ds_list_set_post", {l, Num(1), Num(2)})), "a");
  EXPECT_EQ(Call("ds_list_set_pre", {l, Num(1), Num(3)}).val, 3);
}

TEST_F(DsLists, OutOfRangePositionsWarnRaiseOrAreIgnoredAsEachBuiltinSays) {
  const RValue l = Call("ds_list_create");
  Call("ds_list_add", {l, Num(1)});
  // Position 1 is the count of this one item list. Unlike set, replace never grows the list, so it
  // raises here.
  EXPECT_EQ(ErrorFrom("ds_list_replace", {l, Num(1), Num(2)}),
            "ds_list_replace :: Trying to access an out-of-bounds index [| 1]");
  // A negative position only warns in the plain set, while the pre and post forms below, which
  // have to return a value, raise.
  EXPECT_EQ(ErrorFrom("ds_list_set", {l, Num(-2), Num(2)}), "");
  EXPECT_TRUE(m_Log.Contains("LIST 0 index is negative (-2)")) << LogCapture::Text();
  EXPECT_EQ(ErrorFrom("ds_list_set_pre", {l, Num(-1), Num(2)}), "DS_LIST index is negative (-1)\n");
  EXPECT_EQ(ErrorFrom("ds_list_set_post", {l, Num(-1), Num(2)}), "DS_LIST index is negative (-1)\n");
  EXPECT_EQ(Call("ds_list_mark_as_map", {l, Num(1)}).val, -1);
  // A position that doesn't exist gives undefined, so it can be told apart from an item that
  // exists but isn't marked.
  EXPECT_EQ(Call("ds_list_is_map", {l, Num(1)}).kind, uint32_t(VALUE_UNDEFINED));
  Call("ds_list_replace", {l, Num(0), S("r")});
  EXPECT_EQ(Text(Call("ds_list_find_value", {l, Num(0)})), "r");
  // Still one item: none of the refused calls above lengthened the list.
  EXPECT_EQ(Call("ds_list_size", {l}).val, 1);
}

TEST_F(DsLists, SearchesUseThePrecision) {
  const RValue l = Call("ds_list_create");
  Call("ds_list_add", {l, Num(5), Num(0.3)});
  // 0.1 + 0.2 is 0.30000000000000004 in double arithmetic, so an exact comparison would miss the
  // stored 0.3.
  EXPECT_EQ(Call("ds_list_find_index", {l, Num(0.1 + 0.2)}).val, 1);
  EXPECT_EQ(Call("ds_list_find_index", {l, Num(0.4)}).val, -1);
}

// A number against a text compares the number the text holds; a text that holds none differs.
TEST_F(DsLists, NumbersFindTextsOnlyByTheNumberTheyHold) {
  const RValue l = Call("ds_list_create");
  Call("ds_list_add", {l, S("a"), S("0.3")});
  EXPECT_EQ(Call("ds_list_find_index", {l, Num(0.3)}).val, 1);
  // If text without a number were read as 0, this search would wrongly stop at "a" in position 0.
  EXPECT_EQ(Call("ds_list_find_index", {l, Num(0)}).val, -1);
}

TEST_F(DsLists, MarkedItemsOwnTheirContainersOnClearDestroyAndRead) {
  const RValue l = Call("ds_list_create");
  // Both maps go into the list and both get marked, but the first item is deleted before the list
  // is destroyed. Only the second still belongs to the list at that point.
  const RValue kept = Call("ds_map_create"), owned = Call("ds_map_create");
  Call("ds_list_add", {l, kept, owned});
  const RValue marked = Call("ds_list_mark_as_map", {l, Num(0)});
  EXPECT_EQ(marked.kind, uint32_t(VALUE_REF));  // handed out without its mark
  Call("ds_list_mark_as_map", {l, Num(1)});
  const RValue found = Call("ds_list_find_value", {l, Num(0)});
  EXPECT_EQ(found.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(Call("ds_list_is_map", {l, Num(0)}).val, 1);
  EXPECT_EQ(Call("ds_list_is_list", {l, Num(0)}).val, 0);
  Call("ds_list_delete", {l, Num(0)});  // deleting never destroys
  EXPECT_EQ(Call("ds_exists", {kept, Num(1)}).val, 1);
  Call("ds_list_destroy", {l});
  // The list takes with it the containers its remaining marked items name; the map whose item was
  // deleted is no longer reachable from it.
  EXPECT_EQ(Call("ds_exists", {owned, Num(1)}).val, 0);

  // Clear and a valid read destroy too; a text of another kind changes nothing.
  for (const char* how : {"clear", "read"}) {
    const RValue list = Call("ds_list_create");
    const RValue inner = Call("ds_list_create");
    Call("ds_list_add", {list, inner});
    Call("ds_list_mark_as_list", {list, Num(0)});
    // Run in both rounds before the step under test. The tag isn't a list's, so the text is
    // rejected before the old items are dropped; were it the other way round, the inner list would
    // already be gone.
    Call("ds_list_read", {list, S("00000000")});
    EXPECT_EQ(Call("ds_exists", {inner, Num(2)}).val, 1) << how;
    if (std::string(how) == "clear") {
      Call("ds_list_clear", {list});
    } else {
      // The text of an empty list is valid, so reading it replaces the old items and destroys what
      // they own, just as clear does.
      const RValue empty = Call("ds_list_create");
      Call("ds_list_read", {list, Call("ds_list_write", {empty})});
    }
    EXPECT_EQ(Call("ds_exists", {inner, Num(2)}).val, 0) << how;
    EXPECT_EQ(Call("ds_list_size", {list}).val, 0) << how;
  }
}

TEST_F(DsLists, CopiesKeepMarksAndTheSharedContainerIsDestroyedOnce) {
  const RValue a = Call("ds_list_create"), b = Call("ds_list_create");
  const RValue m = Call("ds_map_create");
  Call("ds_list_add", {b, m});
  Call("ds_list_mark_as_map", {b, Num(0)});
  // The first argument is the target. The mark is copied but the map is not, so both lists now
  // claim the same map.
  Call("ds_list_copy", {a, b});
  EXPECT_EQ(Call("ds_list_is_map", {a, Num(0)}).val, 1);
  Call("ds_list_destroy", {b});
  // Destroying one owner is enough to destroy the map; the other list isn't told and keeps its
  // marked item.
  EXPECT_EQ(Call("ds_exists", {m, Num(1)}).val, 0);
  const RValue other = Call("ds_map_create");  // takes m's slot
  Call("ds_list_destroy", {a});
  // a's mark names the slot again: it is destroyed with a (handles carry no generations).
  EXPECT_EQ(Call("ds_exists", {other, Num(1)}).val, 0);
  const RValue self = Call("ds_list_create");
  Call("ds_list_add", {self, Num(1), Num(2)});
  // Copying a list onto itself must leave it alone. Clearing the target first would lose both
  // items.
  Call("ds_list_copy", {self, self});
  EXPECT_EQ(Call("ds_list_size", {self}).val, 2);
}

TEST_F(DsLists, SortOrdersByTheContainerComparison) {
  const RValue l = Call("ds_list_create");
  Call("ds_list_add", {l, Num(3), Num(1), Num(2)});
  // False means descending: the loop expects 3, 2, 1 from 3 - i. True below gives ascending order,
  // alphabetical for text.
  Call("ds_list_sort", {l, B(false)});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("ds_list_find_value", {l, Num(i)}).val, 3 - i);
  Call("ds_list_sort", {l, B(true)});
  EXPECT_EQ(Call("ds_list_find_value", {l, Num(0)}).val, 1);
  const RValue words = Call("ds_list_create");
  Call("ds_list_add", {words, S("pear"), S("apple"), S("fig")});
  Call("ds_list_sort", {words, B(true)});
  EXPECT_EQ(Text(Call("ds_list_find_value", {words, Num(0)})), "apple");
  EXPECT_EQ(Text(Call("ds_list_find_value", {words, Num(2)})), "pear");
  Call("ds_list_shuffle", {l});
  EXPECT_EQ(Call("ds_list_size", {l}).val, 3);
  // The shuffled order is unknown, so the test only asks that each value can still be found and
  // that the size is the same.
  for (double v : {1.0, 2.0, 3.0}) EXPECT_GE(Call("ds_list_find_index", {l, Num(v)}).val, 0);
}

TEST_F(DsLists, AStructIsWrittenAsNothingAndReadBackUndefined) {
  const RValue l = Call("ds_list_create");
  RValue st = Keep(Undefined());
  RValue_NewStruct(&st);
  // The struct sits between two ordinary items, so a reader that lost its place after it would
  // show up in the last one.
  Call("ds_list_add", {l, Num(1), st, S("z")});
  const RValue text = Call("ds_list_write", {l});
  EXPECT_TRUE(m_Log.Contains("Attempting to WriteValue for unsupported type 6")) << LogCapture::Text();
  const RValue back = Call("ds_list_create");
  Call("ds_list_read", {back, text});
  EXPECT_EQ(Call("ds_list_find_value", {back, Num(0)}).val, 1);
  // The struct's value is lost but its position isn't, so "z" is still at index 2.
  EXPECT_EQ(Call("ds_list_find_value", {back, Num(1)}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Text(Call("ds_list_find_value", {back, Num(2)})), "z");
}

}  // namespace
