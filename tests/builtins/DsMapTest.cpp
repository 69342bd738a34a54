// ds_map_*: adding, setting and replacing, key kinds, owned containers, the key walks and arrays,
// bucket counts and the text forms.
#include "BuiltinsFixture.h"

namespace {

using DsMaps = Builtins;

// A second add of "a" answers 0 and leaves the stored 1 alone, while ds_map_set writes 2 over it.
TEST_F(DsMaps, AddKeepsAPresentKeyWhileSetOverwrites) {
  const RValue m = Call("ds_map_create");
  EXPECT_EQ(Call("ds_map_add", {m, S("a"), Num(1)}).val, 1);
  EXPECT_EQ(Call("ds_map_add", {m, S("a"), Num(2)}).val, 0);
  EXPECT_EQ(Call("ds_map_find_value", {m, S("a")}).val, 1);
  Call("ds_map_set", {m, S("a"), Num(2)});
  EXPECT_EQ(Call("ds_map_find_value", {m, S("a")}).val, 2);
  // The post form answers with the value held before the write: undefined for a key that was
  // absent, then 5 when 7 goes over it. The pre form answers with the value just written, 6.
  EXPECT_EQ(Call("ds_map_set_post", {m, S("new"), Num(5)}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("ds_map_set_post", {m, S("new"), Num(7)}).val, 5);
  EXPECT_EQ(Call("ds_map_set_pre", {m, S("new"), Num(6)}).val, 6);
  EXPECT_EQ(Call("ds_map_replace", {m, S("new"), Num(8)}).val, 1);
  // Replacing an absent key answers 0 but still stores the pair, so the size below is 3: "a",
  // "new" and "other".
  EXPECT_EQ(Call("ds_map_replace", {m, S("other"), Num(8)}).val, 0);
  EXPECT_EQ(Call("ds_map_size", {m}).val, 3);
  EXPECT_EQ(Call("ds_map_exists", {m, S("other")}).val, 1);
  Call("ds_map_delete", {m, S("other")});
  Call("ds_map_delete", {m, S("absent")});
  EXPECT_EQ(Call("ds_map_exists", {m, S("other")}).val, 0);
  EXPECT_EQ(Call("ds_map_find_value", {m, S("other")}).kind, uint32_t(VALUE_UNDEFINED));
}

// The entry stored under the real 1 is found through the bool true, but the string "1" names a
// different key.
TEST_F(DsMaps, NumberLikeKeysAreOneKeyAndTextIsAnother) {
  const RValue m = Call("ds_map_create");
  Call("ds_map_set", {m, Num(1), S("one")});
  EXPECT_EQ(Text(Call("ds_map_find_value", {m, B(true)})), "one");
  EXPECT_EQ(Call("ds_map_find_value", {m, S("1")}).kind, uint32_t(VALUE_UNDEFINED));
  // A null value has no place among the key kinds, so the set raises an error instead of storing
  // under it.
  RValue null = {{.v64 = 0}, 0, VALUE_NULL};
  EXPECT_EQ(ErrorFrom("ds_map_set", {m, null, Num(1)}), "Illegal key type for ds_map");
}

// Follows two containers through their owner's life. The second argument of ds_exists names the
// kind asked about: 1 for the maps here and 2 for the list.
TEST_F(DsMaps, OwnedContainersGoWithClearDestroyAndReadButNotDeleteOrReplace) {
  const RValue outer = Call("ds_map_create");
  const RValue inner = Call("ds_map_create"), list = Call("ds_list_create");
  EXPECT_EQ(Call("ds_map_add_map", {outer, S("m"), inner}).val, 1);
  EXPECT_EQ(Call("ds_map_add_list", {outer, S("l"), list}).val, 1);
  EXPECT_EQ(Call("ds_map_is_map", {outer, S("m")}).val, 1);
  EXPECT_EQ(Call("ds_map_is_list", {outer, S("m")}).val, 0);
  // An absent key gives undefined, not 0, which lets a script tell "no such key" from "there, but
  // not a list".
  EXPECT_EQ(Call("ds_map_is_list", {outer, S("none")}).kind, uint32_t(VALUE_UNDEFINED));
  const RValue found = Call("ds_map_find_value", {outer, S("m")});
  EXPECT_EQ(found.kind, uint32_t(VALUE_REF));  // handed out without its mark
  // Deleting or replacing an entry drops the ownership without destroying the container, so inner
  // and list both outlive these two calls.
  Call("ds_map_delete", {outer, S("m")});
  EXPECT_EQ(Call("ds_exists", {inner, Num(1)}).val, 1);
  Call("ds_map_replace", {outer, S("l"), Num(0)});
  EXPECT_EQ(Call("ds_exists", {list, Num(2)}).val, 1);
  // "m" was deleted above, so this answers 0 while storing it anew; "l" is still a key, so the
  // next line answers 1. Both containers are owned again, which the destroy below depends on.
  EXPECT_EQ(Call("ds_map_replace_map", {outer, S("m"), inner}).val, 0);
  EXPECT_EQ(Call("ds_map_replace_list", {outer, S("l"), list}).val, 1);
  Call("ds_map_destroy", {outer});
  EXPECT_EQ(Call("ds_exists", {inner, Num(1)}).val, 0);
  EXPECT_EQ(Call("ds_exists", {list, Num(2)}).val, 0);

  const RValue m = Call("ds_map_create"), nested = Call("ds_map_create");
  Call("ds_map_add_map", {m, S("n"), nested});
  // Text that cannot be read still costs the map its contents: the size drops to 0 and the nested
  // map is destroyed with its entry.
  Call("ds_map_read", {m, S("garbage")});
  EXPECT_EQ(Call("ds_map_size", {m}).val, 0);
  EXPECT_EQ(Call("ds_exists", {nested, Num(1)}).val, 0);
}

TEST_F(DsMaps, NestedHandlesAreChecked) {
  const RValue m = Call("ds_map_create");
  // The error text quotes the current list count, which depends on what ran earlier in the
  // process, so it is taken at run time and not written as a fixed number.
  const std::string lists = std::to_string(g_DsLists.m_Count);
  const struct {
    const char* builtin;
    RValue value;
    std::string message;
  } cases[] = {
      {"ds_map_replace_map", m, "Unable to use same map for replace"},
      {"ds_map_replace_map", Num(40), "Invalid map index for value"},
      {"ds_map_replace_list", Num(40), "Invalid list index for value"},
      {"ds_map_add_list", Num(-1), "ds_map_add_list argument 3 invalid reference to (ds_list) - requested -1 max is " + lists},
      {"ds_map_add_map", Ref(REFID_DS_LIST, 0), "ds_map_add_map argument 3 incorrect type (ds_list) expecting a ds_map"},
  };
  // All the cases use the same map and key, so the size of 0 afterwards proves that no refused
  // handle left an entry behind.
  for (const auto& c : cases) EXPECT_EQ(ErrorFrom(c.builtin, {m, S("k"), c.value}), c.message) << c.builtin;
  EXPECT_EQ(Call("ds_map_size", {m}).val, 0);
}

// The walk order belongs to the map and is not assumed to be the insertion order. The test asks
// for the first and last keys and measures the other calls against them.
TEST_F(DsMaps, KeysAndValuesGoToArraysInIterationOrder) {
  const RValue m = Call("ds_map_create");
  Call("ds_map_add", {m, S("x"), Num(10)});
  Call("ds_map_add", {m, S("y"), Num(20)});
  const RValue first = Call("ds_map_find_first", {m});
  const RValue last = Call("ds_map_find_last", {m});
  EXPECT_EQ(Text(Call("ds_map_find_next", {m, first})), Text(last));
  EXPECT_EQ(Text(Call("ds_map_find_previous", {m, last})), Text(first));
  // Stepping past either end gives undefined, which is what stops a script's loop over the keys.
  EXPECT_EQ(Call("ds_map_find_next", {m, last}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("ds_map_find_previous", {m, first}).kind, uint32_t(VALUE_UNDEFINED));

  // The keys are appended after what the array already holds: 2 numbers plus 2 keys make a length
  // of 4, with the keys at indexes 2 and 3.
  const RValue arr = Array({7, 8});
  const RValue keys = Call("ds_map_keys_to_array", {m, arr});
  EXPECT_EQ(keys.pArray, arr.pArray);  // the given array itself
  ASSERT_EQ(arr.pArray->m_Length, 4);
  EXPECT_EQ(Text(arr.pArray->m_Items[2]), Text(first));
  EXPECT_EQ(Text(arr.pArray->m_Items[3]), Text(last));
  const RValue values = Call("ds_map_values_to_array", {m});
  EXPECT_EQ(Numbers(values), (std::vector<double>{Call("ds_map_find_value", {m, first}).val, Call("ds_map_find_value", {m, last}).val}));

  // With no entries a given array stays as it was, and without one the call still answers with an
  // array, of length 0.
  const RValue empty = Call("ds_map_create");
  const RValue kept = Array({7, 8});
  Call("ds_map_keys_to_array", {empty, kept});
  EXPECT_EQ(Numbers(kept), (std::vector<double>{7, 8}));
  EXPECT_EQ(Numbers(Call("ds_map_values_to_array", {empty})).size(), 0u);
  EXPECT_EQ(ErrorFrom("ds_map_keys_to_array", {m, Num(3)}), "expected array got number\n");
}

TEST_F(DsMaps, AnyBucketCountGivesAWorkingMap) {
  // Covers a negative count, zero, counts that are not powers of two, and counts well below the 50
  // entries, so that colliding or moved entries must still be found.
  for (double buckets : {-5.0, 0.0, 1.0, 3.0, 100.0, 256.0}) {
    const RValue m = Call("ds_map_create", {Num(buckets)});
    for (int i = 0; i < 50; ++i) Call("ds_map_add", {m, Num(i), Num(i * 2)});
    EXPECT_EQ(Call("ds_map_size", {m}).val, 50) << buckets;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Call("ds_map_find_value", {m, Num(i)}).val, i * 2) << buckets;
  }
}

TEST_F(DsMaps, CopiesAndTextFormsKeepTheEntries) {
  const RValue a = Call("ds_map_create"), b = Call("ds_map_create");
  Call("ds_map_add", {a, S("k"), S("v")});
  Call("ds_map_add", {a, Num(2), Num(3)});
  Call("ds_map_copy", {b, a});
  // Copying a map onto itself must not clear it before reading it; the size check below would then
  // see 0.
  Call("ds_map_copy", {a, a});
  EXPECT_EQ(Call("ds_map_size", {a}).val, 2);
  EXPECT_EQ(Text(Call("ds_map_find_value", {b, S("k")})), "v");
  const RValue text = Call("ds_map_write", {a});
  // 403 is 0x193, and as a 32-bit value written low byte first it reads 93 01 00 00.
  EXPECT_EQ(Text(text).substr(0, 8), "93010000");  // tag 403
  const RValue c = Call("ds_map_create");
  Call("ds_map_add", {c, S("old"), Num(1)});
  // Reading replaces the contents and does not merge: "old" is gone and the size is the 2 entries
  // of a. The key 2 also comes back as a number, or the lookup below would miss it.
  Call("ds_map_read", {c, text, Num(1)});
  EXPECT_EQ(Call("ds_map_size", {c}).val, 2);
  EXPECT_EQ(Call("ds_map_find_value", {c, Num(2)}).val, 3);
  EXPECT_EQ(Call("ds_map_empty", {c}).val, 0);
  Call("ds_map_clear", {c});
  EXPECT_EQ(Call("ds_map_empty", {c}).val, 1);
}

}  // namespace
