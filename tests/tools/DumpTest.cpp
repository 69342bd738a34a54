// The dump: a file assembled byte by byte here is printed field by field, and damaged files of
// every kind are printed without reading outside the bytes.
#include <gtest/gtest.h>

#include <random>

#include "kvb/Dump.h"
#include "kvb/GameBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Writer {
  Bytes b;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Copies four bytes without a terminator, so tags need not be printable.
  void Tag(const char* t) { b.insert(b.end(), t, t + 4); }
  void Str(const char* s) { b.insert(b.end(), s, s + strlen(s) + 1); }
};

// Offsets: GEN8 8, STRG 0x18, CODE 0x3C (entry 0x4C, words 0x60), VARI 0x74, FUNC 0x9C,
// ABCD 0xB4, ZERO 0xBE, three trailing bytes at 0xC6.
Bytes HandMadeFile() {
  Writer w;
  w.Tag("FORM");
  w.U32(193);
  w.Tag("GEN8");
  w.U32(8);
  // Eight bytes are enough for the version 15 in byte 1; the header fields after them are absent
  // and are printed as (missing).
  w.b.insert(w.b.end(), {0, 15, 0, 0, 0, 0, 0, 0});
  w.Tag("STRG");
  // 4 for the count, 12 for three offsets, 9 for the strings with their NULs and 3 of filler,
  // which bring the next chunk to 0x3C. The first string starts at 32 + 4 + 12 = 48.
  w.U32(28);
  w.U32(3);
  w.U32(48);
  w.U32(53);
  w.U32(55);
  w.Str("main");
  w.Str("x");
  w.Str("f");
  w.b.insert(w.b.end(), 3, 0);
  w.Tag("CODE");
  w.U32(48);
  w.U32(1);
  w.U32(76);
  w.U32(48);           // name "main"
  w.U32(20);           // length
  w.U32(0);            // locals, argument field
  w.U32(8);            // words at 88 + 8
  w.U32(0);            // start
  w.U32(0x4005FFFF);   // push.v self.x
  w.U32(0xA0000000);
  w.U32(0x59020000);   // call.i f 0
  w.U32(0);
  w.U32(0x1E050000);   // popz.v
  w.Tag("VARI");
  w.U32(32);
  w.U32(0);
  w.U32(1);
  w.U32(0);
  w.U32(53);           // "x"
  w.U32(0xFFFFFFFF);
  w.U32(0);
  w.U32(1);
  // 96 is the push.v itself, whereas the function entry below gives 108, the second word of the
  // call at 104.
  w.U32(96);
  w.Tag("FUNC");
  w.U32(16);
  w.U32(1);
  w.U32(55);           // "f"
  w.U32(1);
  w.U32(108);          // the call's operand
  w.Tag("ABCD");
  w.U32(2);
  w.b.insert(w.b.end(), {0xDE, 0xAD});
  w.Tag("ZERO");
  w.U32(0);
  w.b.insert(w.b.end(), {'x', 'y', 'z'});
  // The sizes and offsets above are literals; this check catches an edit that changes the total
  // without updating them.
  EXPECT_EQ(w.b.size(), 201u);
  return w.b;
}

TEST(Dump, PrintsAHandMadeFileFieldByField) {
  EXPECT_EQ(kvb::DumpText(HandMadeFile()),
            "container FORM, size 193, file 201 bytes\n"
            "chunk GEN8 at 0x00000008, 8 bytes\n"
            "  debugging disabled: 0\n"
            "  format version: 15\n"
            "  configuration name: (missing)\n"
            "  last instance id: (missing)\n"
            "  second id counter: (missing)\n"
            "  game id: (missing)\n"
            "  project name: (missing)\n"
            "  window width: (missing)\n"
            "  window height: (missing)\n"
            "  flags: (missing)\n"
            "  build time: (missing)\n"
            "  display name: (missing)\n"
            "  word 104: (missing)\n"
            "  option mask: (missing)\n"
            "  word 120: (missing)\n"
            "  debugger port: (missing)\n"
            "  room order: (missing)\n"
            "chunk STRG at 0x00000018, 28 bytes\n"
            "  count 3\n"
            "  [0] 0x00000030 \"main\"\n"
            "  [1] 0x00000035 \"x\"\n"
            "  [2] 0x00000037 \"f\"\n"
            "chunk CODE at 0x0000003C, 48 bytes\n"
            "  entry 0 at 0x0000004C: \"main\", 20 bytes, locals 0, arguments 0, flags 0, words at 0x60, start 0\n"
            "    00000060: 4005FFFF A0000000             push.v self.x\n"
            "    00000068: 59020000 00000000             call.i f 0\n"
            "    00000070: 1E050000                      popz.v\n"
            "chunk VARI at 0x00000074, 32 bytes\n"
            "  globals 0, instance variables 1, maximum locals 0\n"
            "  [0] x type -1 id 0 references 1 first 0x00000060\n"
            "chunk FUNC at 0x0000009C, 16 bytes\n"
            "  [0] f references 1 first 0x0000006C\n"
            "chunk ABCD at 0x000000B4, 2 bytes\n"
            "  (unknown to the runner's main pass: the load fails)\n"
            "  (not decoded) DE AD\n"
            "chunk ZERO at 0x000000BE, 0 bytes\n"
            "  (empty: skipped)\n"
            "3 trailing bytes at 0xC6: too short for a chunk header\n");
}

TEST(Dump, ReportsDamageInsteadOfReadingPastIt) {
  Bytes file = HandMadeFile();
  // Overwrites one little-endian word in a fresh copy, so damage from one case does not carry over
  // to the next.
  auto dumpWith = [&](size_t at, uint32_t value) {
    Bytes copy = file;
    for (int i = 0; i < 4; ++i) copy[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return kvb::DumpText(copy);
  };
  auto contains = [](const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
  };
  EXPECT_TRUE(contains(dumpWith(4, 192), "size should be 193: the runner rejects the file"));
  // The payload is 28 bytes, so (28 - 4) / 4 = 6 offsets could follow the count.
  EXPECT_TRUE(contains(dumpWith(0x20, 1000), "(count 1000, but only 6 fit in the chunk)"));
  EXPECT_TRUE(contains(dumpWith(0x24, 5000), "[0] 0x00001388 (bad string offset 0x1388)"));
  EXPECT_TRUE(contains(dumpWith(0x48, 0xFFFF0000), "entry 0: offset 0xFFFF0000 outside the file"));
  // 88 + 0x7FFFFFF0 is 0x80000048, which lies past the file and also past the range of a signed
  // 32-bit int.
  EXPECT_TRUE(contains(dumpWith(0x58, 0x7FFFFFF0), "(words outside the file)"));
  EXPECT_TRUE(contains(dumpWith(0x50, 400), "(code runs past the end of the file: 105 bytes present)"));
  EXPECT_TRUE(contains(dumpWith(0x98, 4000), "reference 0 lies outside the file (0xFA4)"));
  // x has one use with distance 0, so following the chain would stay on one word; without a bound
  // the walk would run for the claimed four thousand million steps.
  EXPECT_TRUE(contains(dumpWith(0x94, 0xFFFFFFFF), "chain walk stopped: more references than the file has words"));
  // The payload starts at 188, so 201 - 188 = 13 bytes are left.
  EXPECT_TRUE(contains(dumpWith(0xB8, 100), "chunk ABCD at 0x000000B4, 100 bytes -- runs past the end of the file (13 bytes present)"));
  EXPECT_EQ(kvb::DumpText(Bytes{'F', 'O', 'R'}), "file of 3 bytes: too short for a container header\n");

  // Entries that all claim the whole file are listed until the file's words are used up.
  kvb::GameBuilder builder;
  for (const char* name : {"a", "b", "c"}) builder.AddCode(name, "push.i 1\npush.i 2\npush.i 3\nexit");
  Bytes overlapping = builder.Build();
  const kvb::Layout& layout = builder.LastLayout();
  // The three table slots are pointed at this first entry, whose length field, 4 bytes in, is then
  // set to the size of the file. One such listing could still run to the end of the file, so it
  // takes the repeats to use up the shared allowance of words.
  uint32_t first = layout.codeEntries[0];
  for (int i = 0; i < 3; ++i) {
    size_t slot = layout.Find("CODE")->payload + 4 + 4 * i;
    for (int k = 0; k < 4; ++k) overlapping[slot + k] = static_cast<uint8_t>(first >> (8 * k));
  }
  for (int k = 0; k < 4; ++k) overlapping[first + 4 + k] = static_cast<uint8_t>(overlapping.size() >> (8 * k));
  std::string text = kvb::DumpText(overlapping);
  EXPECT_TRUE(contains(text, "(not listed: the entries hold more code than the file has words)")) << text;
}

TEST(Dump, OlderFormatCodeIsShownInTheCurrentNumbering) {
  kvb::GameBuilder b;
  b.header.version = 14;
  // Three variables: an older-format VARI chunk of 31 bytes or less is ignored by the runner.
  b.AddCode("c", "push.v self.x\ncmp.i.i ge\npop.v.v self.x\ncall.i f 0\npush.v self.y\npush.v self.z");
  std::string text = kvb::DumpText(b.Build());
  EXPECT_NE(text.find("(format 14: shown in the current opcode numbering)"), std::string::npos);
  EXPECT_NE(text.find(" 15220000  "), std::string::npos) << text;  // the file holds old opcode 0x15
  EXPECT_NE(text.find("cmp.i.i ge\n"), std::string::npos) << text;
  // The file holds pop as opcode 1, which is pushloc in the current numbering, so this line
  // depends on the opcode being translated.
  EXPECT_NE(text.find("pop.v.v self.x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("call.i f 0\n"), std::string::npos) << text;
}

// Builds one file that touches many readers: options, languages, an empty script slot, a branch to
// itself, a string operand and both kinds of reference chain. It uses neither pushloc nor a child
// entry, which format 14 cannot encode, so the same content serves both versions.
Bytes RichFile(uint8_t version) {
  kvb::GameBuilder b;
  b.header.version = version;
  b.header.displayName = "Game";
  b.header.roomOrder = {0, 1};
  b.options.emplace();
  b.options->constants = {{"@@DrawColour", "0xFF"}};
  b.languages.emplace();
  b.languages->keys = {"k"};
  b.languages->languages = {{"a", "b", {"c"}}};
  b.AddScriptSource("s", "push.v self.x\npush.s \"t\"\ncall.i s 1\nL: bt L\npushref s\nret.v");
  b.AddEmptyScript();
  int g = b.AddCode("g", "push.i 1\npop.v.v global.y\nexit");
  b.AddGlobalScript(g);
  return b.Build();
}

TEST(Dump, SurvivesEveryTruncationAndCorruption) {
  for (uint8_t version : {14, 17}) {
    Bytes file = RichFile(version);
    std::string whole = kvb::DumpText(file);
    // Notes such as the one for an overlong chunk are set off by --, so the dump of an intact file
    // must have none.
    EXPECT_EQ(whole.find("--"), std::string::npos) << whole;  // nothing to complain about
    // Prefixes from empty up to one byte short. There is no assertion; it is enough that the calls
    // return.
    for (size_t n = 0; n < file.size(); ++n) kvb::DumpText({file.data(), n});
    std::mt19937 rng(version);
    for (size_t at = 0; at < file.size(); ++at) {
      Bytes copy = file;
      // Puts a random byte at each position in turn and 0xFF at a random one, which readily turns
      // a count or offset into a huge number.
      copy[at] = static_cast<uint8_t>(rng());
      copy[rng() % copy.size()] = 0xFF;
      kvb::DumpText(copy);
    }
  }
}

TEST(Dump, SurvivesRandomChunks) {
  static const char* kTags[] = {"GEN8", "GEN7", "OPTN", "LANG", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG", "KVEN", "\x01\x02\x03\x04"};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Writer w;
    w.Tag("FORM");
    w.U32(rng());
    int chunks = 1 + rng() % 6;
    for (int c = 0; c < chunks; ++c) {
      w.Tag(kTags[rng() % std::size(kTags)]);
      uint32_t length = rng() % 96;
      // About one chunk in eight gets a random length field, while the loop below still writes
      // length bytes, so header and payload disagree.
      w.U32(rng() % 8 ? length : rng());
      for (uint32_t i = 0; i < length; ++i) {
        // Roughly a third of the bytes are random, a third lie below 200 and a third are 0. The
        // choice uses r % 3 and the value r >> 8, so one draw serves both.
        uint32_t r = rng();
        // Small numbers make plausible counts and offsets, so the readers go deep.
        w.b.push_back(static_cast<uint8_t>(r % 3 == 0 ? r >> 8 : r % 3 == 1 ? (r >> 8) % 200 : 0));
      }
    }
    kvb::DumpText(w.b);
  }
}

}  // namespace
