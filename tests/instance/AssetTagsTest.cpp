// The tag store: interning, the asset tag lists and their operations, and the TAGS chunk.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "InstanceFixture.h"
#include "instance/AssetTags.h"
#include "support/LogCapture.h"

namespace {

// Exercises the tag store directly, and then through games whose TAGS chunk fills it. TagManager
// keeps one global store, so both fixtures reset it and no test may rely on tags left by another.
// Small helpers turn a tag list into strings and pass queries in as arrays of text pointers. The
// chunk tests load built games or patched images and look at the same store afterwards, since tags
// from a file and tags added at run time end up in one place.
constexpr int32_t kSprite = 1, kObject = 0, kRoom = 3;

// The query helpers copy the texts: the operations rewrite their tag array in place.
std::vector<const char*> Query(std::initializer_list<const char*> texts) { return {texts}; }

// An asset without a record and one with an empty list both give an empty vector; tests that must
// tell them apart ask GetAssetTags for null.
std::vector<std::string> TagsOf(int32_t index, int32_t kind) {
  std::vector<std::string> out;
  if (const AssetTagList* list = TagManager::GetAssetTags(index, kind))
    for (int32_t i = 0; i < list->count; ++i) out.push_back(list->tags[i]);
  return out;
}

int32_t Add(int32_t index, int32_t kind, std::initializer_list<const char*> texts) {
  auto q = Query(texts);
  return TagManager::AddAssetTags(index, kind, q.data(), int32_t(q.size()));
}
int32_t Remove(int32_t index, int32_t kind, std::initializer_list<const char*> texts) {
  auto q = Query(texts);
  return TagManager::RemoveAssetTags(index, kind, q.data(), int32_t(q.size()));
}
// The query is taken by value, so the caller's vector stays intact when the array is rewritten.
// With all set to 1 every tag must be carried, with 0 one is enough.
int32_t Has(int32_t index, int32_t kind, std::vector<const char*> q, int32_t all) {
  return TagManager::AssetHasTags(index, kind, q.data(), int32_t(q.size()), all);
}

class AssetTags : public testing::Test {
 protected:
  void SetUp() override { TagManager::Reset(); }
  void TearDown() override { TagManager::Reset(); }
};

TEST_F(AssetTags, AddingKeepsOrderAndSkipsTagsAlreadyCarried) {
  EXPECT_EQ(Add(4, kSprite, {"a", "b"}), 1);
  // b is already there and the second c repeats the first, so a single tag is added. The result is
  // 1 when anything was added, not a count.
  EXPECT_EQ(Add(4, kSprite, {"b", "c", "c"}), 1);
  EXPECT_EQ(TagsOf(4, kSprite), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Add(4, kSprite, {"a"}), 0);
  EXPECT_EQ(Add(4, kSprite, {""}), 0);  // empty texts are never entered
  EXPECT_EQ(TagsOf(4, kSprite).size(), 3u);
  // A negative index names no asset and is refused.
  EXPECT_EQ(Add(-1, kSprite, {"a"}), 0);
  // Index and kind together name the asset: object 4 is another asset.
  EXPECT_TRUE(TagsOf(4, kObject).empty());
}

TEST_F(AssetTags, TagsAreStoredOnceAndDifferByCase) {
  Add(1, kSprite, {"Tree"});
  Add(2, kRoom, {"tree", "Tree"});
  const AssetTagList* a = TagManager::GetAssetTags(1, kSprite);
  const AssetTagList* b = TagManager::GetAssetTags(2, kRoom);
  ASSERT_TRUE(a && b);
  // EXPECT_EQ on two char pointers compares addresses, so this proves that both lists point at one
  // stored text. The next line compares contents.
  EXPECT_EQ(a->tags[0], b->tags[1]);  // the same stored text
  EXPECT_STRNE(b->tags[0], b->tags[1]);
  EXPECT_EQ(Has(1, kSprite, {"tree"}, 0), 0);
}

TEST_F(AssetTags, RemovingMovesTheLastTagIntoTheGap) {
  Add(0, kObject, {"a", "b", "c"});
  EXPECT_EQ(Remove(0, kObject, {"a"}), 1);
  // c, the last tag, fills slot 0 and b stays where it was, so removal does not keep the order.
  EXPECT_EQ(TagsOf(0, kObject), (std::vector<std::string>{"c", "b"}));
  // Nothing to remove gives 0, whether the tag is gone, was never stored, the query is empty, the
  // asset has no record or the index is negative.
  EXPECT_EQ(Remove(0, kObject, {"a", "zz"}), 0);
  EXPECT_EQ(Remove(0, kObject, {}), 0);
  EXPECT_EQ(Remove(9, kObject, {"b"}), 0);
  EXPECT_EQ(Remove(-1, kObject, {"b"}), 0);
  EXPECT_EQ(Remove(0, kObject, {"b", "c"}), 1);
  EXPECT_TRUE(TagsOf(0, kObject).empty());
}

TEST_F(AssetTags, ClearingNeedsARecordAndKeepsIt) {
  EXPECT_EQ(TagManager::ClearAssetTags(3, kSprite), 0);
  // The failed clear must not have created a record.
  EXPECT_EQ(TagManager::GetAssetTags(3, kSprite), nullptr);
  Add(3, kSprite, {"a"});
  EXPECT_EQ(TagManager::ClearAssetTags(3, kSprite), 1);
  const AssetTagList* list = TagManager::GetAssetTags(3, kSprite);
  ASSERT_NE(list, nullptr);
  // The record survives with a count of 0. HasTagsAnswers shows why that matters: an empty query
  // succeeds on a cleared record and fails without one.
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(TagManager::ClearAssetTags(-3, kSprite), 0);
  // A cleared list grows again.
  EXPECT_EQ(Add(3, kSprite, {"b"}), 1);
  EXPECT_EQ(TagsOf(3, kSprite), (std::vector<std::string>{"b"}));
}

TEST_F(AssetTags, HasTagsAnswers) {
  Add(1, kSprite, {"a", "b"});
  // Makes "x" a stored tag that asset 1 does not carry, which is a different case from a tag never
  // stored.
  Add(2, kSprite, {"x"});
  Add(5, kSprite, {"a"});
  // Asset 5 now has a record without tags, while asset 7 never gets one.
  TagManager::ClearAssetTags(5, kSprite);
  struct Case {
    const char* name;
    int32_t index;
    std::vector<const char*> query;
    int32_t all;
    int32_t want;
  };
  // A tag that was never stored fails a query for all tags, but is merely passed over in a query
  // for any. The empty query answers 1 for all and 0 for any, provided the asset has a record.
  const Case cases[] = {
      {"empty query, all", 1, {}, 1, 1},
      {"empty query, any", 1, {}, 0, 0},
      {"every tag", 1, {"a", "b"}, 1, 1},
      {"one missing", 1, {"a", "x"}, 1, 0},
      {"never stored, all", 1, {"a", "never"}, 1, 0},
      {"never stored, any", 1, {"a", "never"}, 0, 1},
      {"only unknown, any", 1, {"never"}, 0, 0},
      {"stored elsewhere, any", 1, {"x"}, 0, 0},
      {"no record", 7, {"a"}, 0, 0},
      {"no record, empty query", 7, {}, 1, 0},
      {"cleared record, any", 5, {"a"}, 0, 0},
      {"cleared record, all", 5, {"a"}, 1, 0},
      {"cleared record, empty query", 5, {}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Has(c.index, kSprite, c.query, c.all), c.want);
  }
}

TEST_F(AssetTags, FindingAssetsByTag) {
  Add(1, kSprite, {"enemy", "big"});
  Add(2, kSprite, {"small"});
  Add(7, kObject, {"big", "enemy"});
  Add(3, kRoom, {"level"});
  // Sorts the ids, as the tests do not count on the order in which the store returns them.
  auto ids = [](std::vector<const char*> q, int32_t kind) {
    std::vector<int32_t> out = TagManager::GetAssetIds(q.data(), int32_t(q.size()), kind);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Asset 1 carries both tags and is returned once; object 7 carries them too, but the kind filter
  // drops it.
  EXPECT_EQ(ids({"enemy", "big"}, kSprite), (std::vector<int32_t>{AssetTag_Id(1, kSprite)}));
  EXPECT_EQ(ids({"enemy", "small"}, kSprite), (std::vector<int32_t>{AssetTag_Id(1, kSprite), AssetTag_Id(2, kSprite)}));
  // Kind -1 searches all kinds. The expected list is in ascending id order, which holds because
  // the kind weighs more than the index: object 7 comes before sprite 1, and sprite 1 before room
  // 3.
  EXPECT_EQ(ids({"big", "level"}, -1),
            (std::vector<int32_t>{AssetTag_Id(7, kObject), AssetTag_Id(1, kSprite), AssetTag_Id(3, kRoom)}));
  EXPECT_TRUE(ids({"Enemy", "unknown"}, -1).empty());
  EXPECT_TRUE(ids({}, -1).empty());
  // A lookup never enters a tag: adding it later still counts as new.
  EXPECT_EQ(Add(9, kSprite, {"unknown"}), 1);
}

TEST_F(AssetTags, ManyAssetsAndLongLists) {
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) texts.push_back("t" + std::to_string(i));
  for (int32_t i = 0; i < 600; ++i) {
    // The pointers stay valid because texts is complete before this loop and does not grow again.
    const char* one[] = {texts[size_t(i)].c_str(), "all"};
    EXPECT_EQ(TagManager::AddAssetTags(i, kSprite, one, 2), 1);
  }
  const char* q[] = {"all"};
  // One tag shared by 600 assets must return each of them.
  EXPECT_EQ(TagManager::GetAssetIds(q, 1, kSprite).size(), 600u);
  // Asset 0 already has t0 and "all". Of the 600 tags offered t0 is skipped, so 2 + 599 = 601
  // remain and t599 is at position 600.
  for (int32_t i = 0; i < 600; ++i) {
    const char* one[] = {texts[size_t(i)].c_str()};
    TagManager::AddAssetTags(0, kSprite, one, 1);
  }
  ASSERT_EQ(TagsOf(0, kSprite).size(), 601u);  // t0, all, t1 .. t599
  EXPECT_EQ(TagsOf(0, kSprite)[600], "t599");
}

// ---- The TAGS chunk ----

class TagsChunk : public InstanceWorld {
 protected:
  // Two objects share "alive", and "enemy" is on an object and on sprite 3, which the game does
  // not contain. The version can be set to one the loader does not know.
  static kvb::GameBuilder Game(uint32_t version = 1) {
    kvb::GameBuilder b;
    b.objects = {Object("hero"), Object("orc")};
    kvb::TagsRecord t;
    t.version = version;
    t.assets = {{kObject, 0, {"player", "alive"}}, {kObject, 1, {"enemy", "alive"}}, {kSprite, 3, {"enemy"}}};
    b.tags = t;
    return b;
  }
  void TearDown() override {
    TagManager::Reset();
    InstanceWorld::TearDown();
  }
};

// Copies bytes instead of casting the pointer, since an offset in the image need not be aligned
// for a 32-bit access.
void Put32(std::vector<uint8_t>& image, size_t at, uint32_t v) { memcpy(&image[at], &v, 4); }
uint32_t Get32(const std::vector<uint8_t>& image, size_t at) {
  uint32_t v;
  memcpy(&v, &image[at], 4);
  return v;
}

TEST_F(TagsChunk, LoadsTheListsWithSharedTags) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b, false));
  EXPECT_EQ(TagsOf(0, kObject), (std::vector<std::string>{"player", "alive"}));
  EXPECT_EQ(TagsOf(3, kSprite), (std::vector<std::string>{"enemy"}));
  // Equal addresses again: the "alive" of both objects is one stored text.
  EXPECT_EQ(TagManager::GetAssetTags(0, kObject)->tags[1], TagManager::GetAssetTags(1, kObject)->tags[1]);
  std::vector<const char*> q = {"alive"};
  std::vector<const char*> names = TagManager::GetAssetNames(q.data(), 1);
  // strcmp orders by text; comparing the pointers would order by address.
  std::sort(names.begin(), names.end(), [](const char* x, const char* y) { return strcmp(x, y) < 0; });
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[0], "hero");
  EXPECT_STREQ(names[1], "orc");
  // Sprite 3 does not exist: its name cannot be had, so it is left out.
  q = {"enemy"};
  names = TagManager::GetAssetNames(q.data(), 1);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_STREQ(names[0], "orc");
  // Tags from the file and tags added at run time are the same tags.
  EXPECT_EQ(Add(1, kObject, {"alive", "angry"}), 1);
  EXPECT_EQ(TagsOf(1, kObject), (std::vector<std::string>{"enemy", "alive", "angry"}));
}

TEST_F(TagsChunk, AnotherVersionIsLoggedAndLoadingGoesOn) {
  // A tag from before the load, which must be gone afterwards even though the chunk itself is not
  // taken.
  Add(0, kObject, {"stale"});
  kvb::GameBuilder b = Game(2);
  LogCapture log;
  ASSERT_TRUE(Load(b, false));
  EXPECT_TRUE(log.Contains("unknown TAGS_VERSION:2 expected:1")) << log.Text();
  // Neither the old tag nor the chunk's "player" and "alive" are there.
  EXPECT_EQ(TagManager::GetAssetTags(0, kObject), nullptr);
  EXPECT_TRUE(Object_Exists(1));
}

TEST_F(TagsChunk, CountsAndOffsetsOutsideTheFileAreRefused) {
  kvb::GameBuilder b = Game();
  // The positions below are worked out once from this intact image and hold for each round,
  // because a patch changes values and never moves data.
  const std::vector<uint8_t> good = b.Build();
  const kvb::ChunkPlace* tags = b.LastLayout().Find("TAGS");
  ASSERT_NE(tags, nullptr);
  const size_t tagList = tags->payload + 4;          // count 3: player, alive, enemy
  // The tag list is its count and three offsets, 4 + 12 = 16 bytes, and the asset list follows it.
  const size_t assetList = tagList + 4 + 4 * 3;      // count 3
  // Offsets in the chunk count from the start of the image, so the value read here serves directly
  // as a position.
  const size_t entry = Get32(good, assetList + 4);   // id, count 2, two offsets
  const uint32_t past = uint32_t(good.size()) + 16;
  struct Corruption {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // Some counts are chosen to wrap: 0x40000000 entries of 4 bytes make 0 in 32 bits, and would
  // pass a size check done in that width. The entry at size - 4 starts inside the file, but only
  // its id fits and its count would lie beyond the end.
  for (const Corruption& c : {Corruption{"tag count", tagList, 0x40000000u},
                              Corruption{"negative tag count", tagList, 0xFFFFFFFFu},
                              Corruption{"tag offset", tagList + 4, past},
                              Corruption{"asset count", assetList, 0x3FFFFFFFu},
                              Corruption{"negative asset count", assetList, 0x80000000u},
                              Corruption{"asset entry offset", assetList + 4, past},
                              Corruption{"asset entry at the end", assetList + 4, uint32_t(good.size() - 4)},
                              Corruption{"asset tag count", entry + 4, 0x7FFFFFFFu},
                              Corruption{"negative asset tag count", entry + 4, 0xFFFFFFFEu},
                              Corruption{"asset tag offset", entry + 8, past}}) {
    SCOPED_TRACE(c.name);
    // A new copy each round, so just one value is wrong at a time.
    std::vector<uint8_t> image = good;
    Put32(image, c.at, c.value);
    // Emptied so that an error found after the load belongs to this corruption.
    Errors().clear();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    // The chunk framing is untouched and must still pass, which leaves the refusal to
    // LoadGameData.
    ASSERT_TRUE(WAD_PrePass(g_pGameFile, g_GameFileSize));
    EXPECT_FALSE(LoadGameData());
    EXPECT_FALSE(Errors().empty());
    // A refused chunk leaves no list for the first object, even when the damage comes later in the
    // chunk.
    EXPECT_EQ(TagManager::GetAssetTags(0, kObject), nullptr);
    // Needed after a failed load too, so the next round starts without this image.
    Unload();
  }
}

TEST_F(TagsChunk, AZeroTagOffsetNamesNoTag) {
  kvb::GameBuilder b = Game();
  std::vector<uint8_t> image = b.Build();
  const kvb::ChunkPlace* tags = b.LastLayout().Find("TAGS");
  ASSERT_NE(tags, nullptr);
  // Skips the version, the tag count, three tag offsets and the asset count, 4 + 4 + 12 + 4 = 24
  // bytes, to reach the first asset offset. The second, orc's, is 4 bytes further.
  const size_t entry = Get32(image, tags->payload + 4 + 4 + 4 * 3 + 4);
  Put32(image, entry + 8, 0);  // hero's "player"
  Put32(image, tags->payload + 4 + 4 + 4 * 3 + 8, 0);  // orc's entry: an empty slot
  auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
  memcpy(block, image.data(), image.size());
  WAD_SetFile(block, image.size());
  ASSERT_TRUE(WAD_PrePass(g_pGameFile, g_GameFileSize));
  // Unlike an offset past the end, a zero offset does not stop the load.
  ASSERT_TRUE(LoadGameData());
  EXPECT_EQ(TagsOf(0, kObject), (std::vector<std::string>{"alive"}));
  EXPECT_EQ(Remove(0, kObject, {"alive"}), 1);
  // The result 1 shows that hero did not carry "player" under the zeroed offset.
  EXPECT_EQ(Add(0, kObject, {"player"}), 1);
  EXPECT_EQ(TagManager::GetAssetTags(1, kObject), nullptr);
}

TEST_F(TagsChunk, TheTagsGoWithTheirFile) {
  kvb::GameBuilder tagged = Game();
  ASSERT_TRUE(Load(tagged, false));
  ASSERT_NE(TagManager::GetAssetTags(0, kObject), nullptr);
  Unload();
  EXPECT_EQ(TagManager::GetAssetTags(0, kObject), nullptr);
  // This game has no tags of its own, so anything found after loading it would be left over from
  // the first one.
  kvb::GameBuilder plain;
  plain.objects = {Object("hero")};
  ASSERT_TRUE(Load(plain, false));
  EXPECT_EQ(TagManager::GetAssetTags(0, kObject), nullptr);
  EXPECT_EQ(Has(0, kObject, {"alive"}, 0), 0);
}

}  // namespace
