// The OBJT chunk as the builder writes it and the dump reads it back, also when damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvb/Dump.h"
#include "kvb/GameBuilder.h"

namespace {

// Builds one set of objects in a chosen format version, dumps the image as text and looks for the
// expected lines. Versions 5, 8 and 17 share the basic fields and events but differ in the physics
// part, so a change to the record layout has to hold for all three. The last test overwrites a
// count in a finished image to see that the dump reports it rather than reading on.
kvb::GameBuilder Objects(uint8_t version) {
  kvb::GameBuilder b;
  b.header.version = version;
  const int code = b.AddCode("kvl_step", "exit");
  kvb::ObjectRecord parent, child;
  parent.name = "parent";
  parent.depth = -5;
  parent.friction = 0.5f;
  parent.vertices = {{1, 2}};
  parent.events = {{3, 0, code}, {2, 4, -1}};
  child.name = "child";
  child.parent = 0;
  b.objects = {parent, std::nullopt, child};
  return b;
}

TEST(ObjectsDump, RecordsInEachLayout) {
  kvb::GameBuilder v5 = Objects(5), v8 = Objects(8), v17 = Objects(17);
  const std::string old = kvb::DumpText(v5.Build()), middle = kvb::DumpText(v8.Build()), current = kvb::DumpText(v17.Build());
  for (const std::string* text : {&old, &middle, &current}) {
    EXPECT_NE(text->find("  object 0 \"parent\" sprite -1 visible 1 managed 0 solid 0 depth -5 persistent 0 parent -1"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("  object 1 (none)\n"), std::string::npos) << *text;
    // The events went in as 3,0 and then 2,4, yet 2,4 must come out first. Code -1 stands for an
    // event without code.
    EXPECT_NE(text->find("    event 2,4 actions 1 code -1\n    event 3,0 actions 1 code 0\n"), std::string::npos) << *text;
  }
  EXPECT_EQ(old.find("physics"), std::string::npos) << "no physics block below 6";
  EXPECT_NE(middle.find("vertices 1\n"), std::string::npos) << middle;
  EXPECT_NE(current.find("vertices 1 friction 0.5 awake 1 kinematic 0\n"), std::string::npos) << current;
}

TEST(ObjectsDump, OffsetsOutsideTheFileAreSaid) {
  kvb::GameBuilder b = Objects(17);
  std::vector<uint8_t> image = b.Build();
  // LastLayout describes the image just built, so it is read after Build. The payload starts with
  // the object count, and the first record's file offset follows at +4.
  const kvb::ChunkPlace* objt = b.LastLayout().Find("OBJT");
  ASSERT_NE(objt, nullptr);
  uint32_t record;
  memcpy(&record, &image[objt->payload + 4], 4);
  const uint32_t huge = 0x7FFFFFF0u;
  memcpy(&image[record + 68], &huge, 4);  // vertex count
  EXPECT_NE(kvb::DumpText(image).find("    (vertices outside the file)\n"), std::string::npos);
}

}  // namespace
