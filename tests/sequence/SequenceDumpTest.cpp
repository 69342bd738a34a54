// The builder's dump of the SEQN and ACRV chunks: every record form it writes is printed back,
// and a damaged record ends its listing with a note instead of reading past the file.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "kvb/Dump.h"
#include "kvb/GameBuilder.h"

namespace {

// Builds a small game file in memory, dumps it as text and searches that text for the expected
// lines. Game supplies one sequence tree and one curve that between them use the record forms
// under test; the first test dumps it intact, the second spoils one count before building. Lines
// are looked up independently, so their order and nesting are not checked.
std::string DumpOf(const std::vector<uint8_t>& file) {
  std::ostringstream out;
  kvb::DumpFile(file, out);
  return out.str();
}

kvb::GameBuilder Game() {
  kvb::GameBuilder b;
  kvb::TrackRecord text{.model = kvb::Model("TextTrack"), .name = "caption"};
  text.keyframes = {{.frame = 2, .length = 3, .channels = {{.channel = 1, .text = "hello", .wrap = 1, .alignment = 0x102}}}};
  kvb::TrackRecord real{.model = kvb::Model("RealTrack"), .name = "alpha", .interpolation = 1};
  // The two entries print differently: the first as a link to track 4, the second as flag 2.
  real.flags = {{0, 4}, {2, 0}};
  // This curve belongs to the track as a resource, while the one below sits inside a keyframe
  // channel. Their channel names differ so that the dump shows both were reached.
  real.resources = {{.model = "KVAnimCurve", .curve = kvb::CurveRecord{.channels = {{.name = "owned"}}}}};
  real.keyframes = {{.frame = 0, .channels = {{.value = 0.25f, .curveEmbedded = 1,
                                                 .curve = kvb::CurveRecord{.channels = {{.name = "inside", .points = {{0.5f, 2}}}}}}}}};
  kvb::TrackRecord group{.model = kvb::Model("GroupTrack"), .name = "group", .tracks = {text, real}};
  // Speed, volume and length are left unset, so the expected line for this sequence also pins the
  // builder's defaults of 30, 1 and 60. The empty second entry is dumped as a sequence at offset 0
  // marked as none.
  b.sequences = {kvb::SequenceRecord{.name = "seq_main", .loopMode = 1, .width = 64, .height = 32,
                                     .messages = {{.frame = 5, .channels = {{.messages = {"go"}}}}},
                                     .tracks = {group},
                                     .events = {{3, "kvl_step"}},
                                     .moments = {{.frame = 6, .channels = {{.momentCount = 1, .function = "kvl_moment"}}}}},
                 std::nullopt};
  b.curves = {kvb::CurveRecord{.name = "ease", .channels = {{.name = "x", .type = 2, .iterations = 4, .points = {{0, 0}, {1, 1}}}}}};
  return b;
}

TEST(SequenceDump, EveryRecordFormIsPrinted) {
  kvb::GameBuilder b = Game();
  const std::string dump = DumpOf(b.Build());
  for (const char* line : {
           "\"seq_main\" loop 1 speed 30 type 0 length 60 origin 0,0 volume 1 size 64x32",
           "channel 0: \"go\"",
           "track \"KVGroupTrack\" \"group\"",
           "track \"KVTextTrack\" \"caption\"",
           "channel 1: \"hello\" wrap 1 alignment 0x102",
           "link to track 4",
           "flag 2",
           "resource \"KVAnimCurve\"",
           "channel \"owned\" type 0 iterations 16 points 0",
           "interpolation 1",
           "channel 0: value 0.25 embedded 1 curve -1",
           "channel \"inside\"",
           "kind 3: \"kvl_step\"",
           "channel 0: count 1 \"kvl_moment\"",
           "sequence 1 at 0x00000000 (none)",
           "\"ease\"",
           "channel \"x\" type 2 iterations 4 points 2",
       })
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  // An intact file must not produce the damage note that the next test looks for.
  EXPECT_EQ(dump.find("-- the record"), std::string::npos) << dump;
}

TEST(SequenceDump, ADamagedCountEndsTheListingWithANote) {
  kvb::GameBuilder b = Game();
  // Track 1 inside the group is the real track, which has one keyframe. 0x40000000 is 1073741824
  // in decimal, and the dump prints that count before it gives up on the record.
  b.sequences[0]->tracks[0].tracks[1].keyframeCount = 0x40000000;
  const std::string dump = DumpOf(b.Build());
  EXPECT_NE(dump.find("keyframes 1073741824"), std::string::npos) << dump;
  EXPECT_NE(dump.find("-- the record runs past the file or holds a bad count"), std::string::npos) << dump;
}

}  // namespace
