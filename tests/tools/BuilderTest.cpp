// The data-file writer: every chunk's bytes against offsets computed by hand, and the variable
// and function reference chains in both bytecode formats.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kvb/GameBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

uint32_t U32(const Bytes& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint64_t U64(const Bytes& b, size_t at) { return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32; }
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
std::string Text(const Bytes& b, size_t at) { return reinterpret_cast<const char*>(&b.at(at)); }

Words WordsAt(const Bytes& b, size_t at, size_t count) {
  Words w;
  for (size_t i = 0; i < count; ++i) w.push_back(U32(b, at + 4 * i));
  return w;
}

// payload is an absolute file offset, just past the 8-byte chunk header; length leaves that header
// out.
struct Place {
  size_t payload, length;
};

// A walk of the container written for the tests: tag, length, payload, next.
std::multimap<std::string, Place> Chunks(const Bytes& file) {
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
  EXPECT_EQ(U32(file, 4), file.size() - 8);
  std::multimap<std::string, Place> chunks;
  for (size_t pos = 8; pos + 8 <= file.size(); pos += 8 + U32(file, pos + 4))
    chunks.emplace(std::string(file.begin() + pos, file.begin() + pos + 4), Place{pos + 8, U32(file, pos + 4)});
  return chunks;
}

Place Chunk(const Bytes& file, const std::string& tag) {
  auto chunks = Chunks(file);
  auto it = chunks.find(tag);
  EXPECT_NE(it, chunks.end()) << tag;
  // A failure has already been recorded for a missing tag, and the zero Place avoids dereferencing
  // end(); later checks then read from the start of the file.
  return it == chunks.end() ? Place{0, 0} : it->second;
}

// Thirteen words: six instructions of two words and the one-word ret.i. x is used at bytes 0, 16
// and 40, f at 8 and 32, i at 24, so the chains interleave and x is reached both as self and as
// global.
const char* kProgram =
    ".locals 1\n"
    "    push.v self.x\n"       // byte 0
    "    call.i f 1\n"          // 8
    "    pop.v.v self.x\n"      // 16
    "    pushloc.v i\n"         // 24
    "    call.i f 0\n"          // 32
    "    push.v global.x[]\n"   // 40
    "    ret.i\n";              // 48

TEST(Builder, ReferenceChainsOfTheCurrentFormat) {
  kvb::GameBuilder b;
  b.AddCode("main", kProgram);
  Bytes file = b.Build();

  Place code = Chunk(file, "CODE");
  size_t p = code.payload;
  EXPECT_EQ(U32(file, p), 1u);
  EXPECT_EQ(U32(file, p + 4), p + 8);                 // the entry follows the offset table
  EXPECT_EQ(Text(file, U32(file, p + 8)), "main");
  EXPECT_EQ(U32(file, p + 12), 52u);                  // 13 words
  EXPECT_EQ(U16(file, p + 16), 1);                    // locals
  EXPECT_EQ(U16(file, p + 18), 0);                    // argument field
  EXPECT_EQ(U32(file, p + 20), 8u);                   // words = entry + 12 + 8
  EXPECT_EQ(U32(file, p + 24), 0u);                   // start offset
  // The entry's words field holds a distance from its own position: p + 20 plus 8 gives p + 28,
  // right behind the 20-byte entry.
  size_t w = p + 28;
  // The second word of a variable instruction packs access bits at the top with the byte distance
  // to the next use of that variable: 0xA0000000 + 16 = 0xA0000010. The last use stores distance
  // 0. Calls carry the bare distance. The low half of a variable instruction is the scope, 0xFFFF
  // for self, 0xFFF9 for the local and 0xFFFB for global, so one chain can mix scopes without
  // losing them.
  EXPECT_EQ(WordsAt(file, w, 13), (Words{0x4005FFFF, 0xA0000010,    // x, next x 16 bytes on
                                         0x59020001, 24,            // f, next f 24 bytes on
                                         0x4555FFFF, 0xA0000018,    // x, next x 24 bytes on
                                         0x4105FFF9, 0xA0000000,    // i, the only one
                                         0x59020000, 0,             // f, last
                                         0x4005FFFB, 0x20000000,    // x, last: access bits only
                                         0x1C020000}));

  Place vari = Chunk(file, "VARI");
  size_t v = vari.payload;
  ASSERT_EQ(vari.length, 12u + 2 * 20);
  // global.x[] adds no global here: x already has an entry from self.x, and the use joins that
  // entry's chain.
  EXPECT_EQ(U32(file, v), 0u);        // globals
  EXPECT_EQ(U32(file, v + 4), 1u);    // instance variables
  EXPECT_EQ(U32(file, v + 8), 1u);    // maximum locals
  EXPECT_EQ(Text(file, U32(file, v + 12)), "x");
  EXPECT_EQ(static_cast<int32_t>(U32(file, v + 16)), -1);
  EXPECT_EQ(U32(file, v + 20), 0u);
  EXPECT_EQ(U32(file, v + 24), 3u);
  EXPECT_EQ(U32(file, v + 28), w);    // first referencing instruction
  EXPECT_EQ(Text(file, U32(file, v + 32)), "i");
  EXPECT_EQ(static_cast<int32_t>(U32(file, v + 36)), -7);
  EXPECT_EQ(U32(file, v + 44), 1u);
  EXPECT_EQ(U32(file, v + 48), w + 24);

  Place func = Chunk(file, "FUNC");
  size_t f = func.payload;
  ASSERT_EQ(func.length, 4u + 12);
  EXPECT_EQ(U32(file, f), 1u);
  EXPECT_EQ(Text(file, U32(file, f + 4)), "f");
  EXPECT_EQ(U32(file, f + 8), 2u);
  // A function's chain starts at the operand, 4 bytes into the call at byte 8, whereas a
  // variable's starts at the instruction word itself; a reader must not treat both alike.
  EXPECT_EQ(U32(file, f + 12), w + 12);   // the operand word of the first call
}

TEST(Builder, ReferenceChainsOfTheOlderFormat) {
  kvb::GameBuilder b;
  b.header.version = 14;
  std::string program = kProgram;
  // pushloc cannot be encoded in format 14. The replacement also takes two words, so the byte
  // offsets noted in kProgram still hold; 11 is the length of the replaced text.
  program.replace(program.find("pushloc.v i"), 11, "push.v local.i");
  b.AddCode("main", program);
  Bytes file = b.Build();

  Place code = Chunk(file, "CODE");
  size_t p = code.payload;
  EXPECT_EQ(U32(file, p + 4), p + 8);
  EXPECT_EQ(Text(file, U32(file, p + 8)), "main");
  EXPECT_EQ(U32(file, p + 12), 52u);
  size_t w = p + 16;  // the words follow name and length
  // The distances equal those of the current format, but opcodes differ. Instructions with a
  // second word have 0x40 set in the top byte: call is 0x40 + 26 = 0x5A, while the one-word ret is
  // plain 29 = 0x1D.
  EXPECT_EQ(WordsAt(file, w, 13), (Words{0x4005FFFF, 0xA0000010,    // push: old 0
                                         0x5A020001, 24,            // call: old 26
                                         0x4155FFFF, 0xA0000018,    // pop: old 1
                                         0x4005FFF9, 0xA0000000,
                                         0x5A020000, 0,
                                         0x4005FFFB, 0x20000000,
                                         0x1D020000}));             // ret: old 29

  Place vari = Chunk(file, "VARI");
  ASSERT_EQ(vari.length, 2u * 12);    // no header, 12-byte entries
  EXPECT_EQ(Text(file, U32(file, vari.payload)), "x");
  EXPECT_EQ(U32(file, vari.payload + 4), 3u);
  EXPECT_EQ(U32(file, vari.payload + 8), w);
  EXPECT_EQ(Text(file, U32(file, vari.payload + 12)), "i");
  EXPECT_EQ(U32(file, vari.payload + 20), w + 24);

  Place func = Chunk(file, "FUNC");
  ASSERT_EQ(func.length, 12u);        // no count
  EXPECT_EQ(Text(file, U32(file, func.payload)), "f");
  EXPECT_EQ(U32(file, func.payload + 4), 2u);
  // Here the function entry points at the call itself, 4 bytes earlier than in the current format.
  EXPECT_EQ(U32(file, func.payload + 8), w + 8);   // the first call's instruction word
}

TEST(Builder, ChainsAcrossBlocksAndPushReferences) {
  kvb::GameBuilder b;
  // scr is used by both pushref and call.i, which share one chain, and the chains of scr and y run
  // on from block a into block b.
  b.AddCode("a", "pushref scr\ncall.i scr 0\npush.v self.y");
  b.AddCode("b", "push.v self.y\npushref scr");
  Bytes file = b.Build();
  size_t p = Chunk(file, "CODE").payload;
  size_t wa = p + 12 + 40;          // after two offsets and two entries
  size_t wb = wa + 24;              // block a is 6 words
  EXPECT_EQ(U32(file, p + 12 + 12), 28u);
  EXPECT_EQ(U32(file, p + 32 + 12), 32u);
  // scr at wa, wa + 8 and wb + 8: distances 8 and 24; y at wa + 16 and wb: distance 8.
  EXPECT_EQ(WordsAt(file, wa, 6), (Words{0xFFF2FFF5, 8, 0x59020000, 24, 0x4005FFFF, 0xA0000008}));
  EXPECT_EQ(WordsAt(file, wb, 4), (Words{0x4005FFFF, 0xA0000000, 0xFFF2FFF5, 0}));
  size_t f = Chunk(file, "FUNC").payload;
  EXPECT_EQ(U32(file, f + 8), 3u);
  EXPECT_EQ(U32(file, f + 12), wa + 4);
}

TEST(Builder, ChildEntriesPointIntoTheirParentsWords) {
  kvb::GameBuilder b;
  // Both halves take 12 bytes, so the block is 24 long and inner starts at byte 12.
  b.AddCode("outer", "push.i 1\nret.i\n.child inner args=2 flags=3\npush.i 2\nret.i");
  Bytes file = b.Build();
  size_t p = Chunk(file, "CODE").payload;
  ASSERT_EQ(U32(file, p), 2u);
  size_t e0 = p + 12, e1 = p + 32, words = p + 52;
  EXPECT_EQ(U32(file, p + 4), e0);
  EXPECT_EQ(U32(file, p + 8), e1);
  EXPECT_EQ(Text(file, U32(file, e1)), "inner");
  EXPECT_EQ(U32(file, e0 + 4), 24u);
  EXPECT_EQ(U32(file, e1 + 4), 24u);          // the parent's length
  EXPECT_EQ(U16(file, e1 + 10), 0x6002);      // 2 arguments, flags 3 in bits 13-15
  // Both entries reach the same first word, but the fields differ, 28 and 8, because each distance
  // counts from its own field.
  EXPECT_EQ(U32(file, e0 + 12), words - (e0 + 12));
  EXPECT_EQ(U32(file, e1 + 12), words - (e1 + 12));
  EXPECT_EQ(U32(file, e0 + 16), 0u);
  EXPECT_EQ(U32(file, e1 + 16), 12u);
  // The layout adds the start offset, so the child's position is where its own instructions begin,
  // not where the block does.
  EXPECT_EQ(b.LastLayout().codeWords, (std::vector<uint32_t>{static_cast<uint32_t>(words), static_cast<uint32_t>(words + 12)}));
}

TEST(Builder, HeaderFieldsAtTheirOffsets) {
  kvb::GameBuilder b;
  kvb::Header& h = b.header;
  h.debugDisabled = 1;
  h.configName = "Cfg";
  h.lastInstanceId = 100123;
  h.secondIdCounter = 7;
  h.gameId = 0xABCDEF;
  h.projectName = "Proj";
  h.windowWidth = 1024;
  h.windowHeight = 768;
  h.flags = 0x600;
  h.buildTime = 0x1122334455667788;
  h.displayName = "Disp";
  h.word104 = 5;
  h.optionMask = 0x8000000000000001;
  h.word120 = 9;
  h.debuggerPort = 6502;
  h.roomOrder = {2, 0, 1};
  h.identity = {1, 2, 3, 4, 5};
  h.fps = 30.0f;
  Bytes file = b.Build();
  Place gen = Chunk(file, "GEN8");
  size_t g = gen.payload;
  // 128 bytes of fixed fields and the room count make 132; then come three room ids, five 8-byte
  // identity words and the 4-byte frame rate.
  ASSERT_EQ(gen.length, 132u + 12 + 40 + 4);
  EXPECT_EQ(file[g], 1);
  EXPECT_EQ(file[g + 1], 17);
  EXPECT_EQ(Text(file, U32(file, g + 8)), "Cfg");
  EXPECT_EQ(U32(file, g + 12), 100123u);
  EXPECT_EQ(U32(file, g + 16), 7u);
  EXPECT_EQ(U32(file, g + 20), 0xABCDEFu);
  EXPECT_EQ(Text(file, U32(file, g + 40)), "Proj");
  EXPECT_EQ(U32(file, g + 60), 1024u);
  EXPECT_EQ(U32(file, g + 64), 768u);
  EXPECT_EQ(U32(file, g + 68), 0x600u);
  EXPECT_EQ(U64(file, g + 92), 0x1122334455667788u);
  EXPECT_EQ(Text(file, U32(file, g + 100)), "Disp");
  EXPECT_EQ(U64(file, g + 104), 5u);
  EXPECT_EQ(U64(file, g + 112), 0x8000000000000001u);
  EXPECT_EQ(U32(file, g + 120), 9u);
  EXPECT_EQ(U32(file, g + 124), 6502u);
  EXPECT_EQ(WordsAt(file, g + 128, 4), (Words{3, 2, 0, 1}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(U64(file, g + 144 + 8 * i), static_cast<uint64_t>(i + 1));
  EXPECT_EQ(U32(file, g + 184), 0x41F00000u);  // 30.0f
  // Half-open ranges of bytes that hold none of the fields set above and have to be written as
  // zero.
  for (auto [from, to] : {std::pair{2, 8}, {24, 40}, {44, 60}, {72, 92}})
    for (int i = from; i < to; ++i) EXPECT_EQ(file[g + i], 0) << i;

  // Older headers end with the room order, which follows the last field their version has.
  for (auto [version, at] : {std::pair{7, 44u}, {9, 100u}, {10, 104u}, {11, 112u}, {12, 120u}, {13, 124u}}) {
    b.header.version = uint8_t(version);
    Bytes v = b.Build();
    // The 16 bytes are the count and three room ids. Version 7 thus ends at 44 + 16 = 60, with the
    // room order right after the project name's offset and no identity or frame rate behind it.
    EXPECT_EQ(Chunk(v, "GEN8").length, at + 16) << version;
    EXPECT_EQ(WordsAt(v, Chunk(v, "GEN8").payload + at, 4), (Words{3, 2, 0, 1})) << version;
  }
  // The loop leaves version 13 in the header. An empty configuration name is written as offset 0,
  // not as an offset to an empty string.
  b.header.configName.clear();
  b.header.tag = "GENL";
  Bytes older = b.Build();
  EXPECT_EQ(U32(older, Chunk(older, "GENL").payload + 8), 0u);  // no configuration name
}

TEST(Builder, OptionsAndLanguages) {
  kvb::GameBuilder b;
  // Bits 4 and 33 land in different halves of the flags, so the expected 0x200000010 shows that
  // both words are written.
  b.options = kvb::Options{.flags = (1u << 4) | (1ull << 33),
                           .windowColour = 0x123456,
                           .constants = {{"@@SleepMargin", "5"}, {"K", "V"}}};
  b.languages = kvb::Languages{.keys = {"hello", "bye"},
                               .languages = {{"English", "en", {"Hello", "Bye"}}, {"French", "fr", {"Bonjour"}}}};
  Bytes file = b.Build();

  Place optn = Chunk(file, "OPTN");
  size_t o = optn.payload;
  // 60 bytes of fixed fields, a 4-byte count and two constants of two string offsets: 60 + 4 + 2 *
  // 8 = 80.
  ASSERT_EQ(optn.length, 80u);
  EXPECT_EQ(U32(file, o), 0xFFFFFFFFu);
  EXPECT_EQ(U32(file, o + 4), 2u);
  EXPECT_EQ(U64(file, o + 8), 0x200000010u);
  EXPECT_EQ(U32(file, o + 20), 0x123456u);
  for (int i = 24; i < 60; ++i) EXPECT_EQ(file[o + i], 0);
  EXPECT_EQ(U32(file, o + 60), 2u);
  EXPECT_EQ(Text(file, U32(file, o + 64)), "@@SleepMargin");
  EXPECT_EQ(Text(file, U32(file, o + 68)), "5");
  EXPECT_EQ(Text(file, U32(file, o + 72)), "K");
  EXPECT_EQ(Text(file, U32(file, o + 76)), "V");

  Place lang = Chunk(file, "LANG");
  size_t l = lang.payload;
  // Three header words, two key offsets, then per language its name, its code and one slot for
  // each key, 16 bytes here.
  ASSERT_EQ(lang.length, 12u + 8 + 2 * 16);
  EXPECT_EQ(WordsAt(file, l, 3), (Words{0, 2, 2}));
  EXPECT_EQ(Text(file, U32(file, l + 12)), "hello");
  EXPECT_EQ(Text(file, U32(file, l + 16)), "bye");
  EXPECT_EQ(Text(file, U32(file, l + 20)), "English");
  EXPECT_EQ(Text(file, U32(file, l + 24)), "en");
  EXPECT_EQ(Text(file, U32(file, l + 28)), "Hello");
  EXPECT_EQ(Text(file, U32(file, l + 32)), "Bye");
  EXPECT_EQ(Text(file, U32(file, l + 44)), "Bonjour");
  // French gives one text for two keys; the second slot is still there, so the records keep equal
  // width.
  EXPECT_EQ(U32(file, l + 48), 0u);  // a missing text is none
}

TEST(Builder, StringsScriptsAndGlobalScripts) {
  kvb::GameBuilder b;
  EXPECT_EQ(b.AddString("a"), 0u);
  EXPECT_EQ(b.AddString("bc"), 1u);
  // A repeated string returns its first index instead of taking a new one.
  EXPECT_EQ(b.AddString("a"), 0u);
  int a = b.AddScriptSource("a", "ret.e");
  // The empty script takes slot 1, which keeps c at slot 2; its table offset is 0 and there is no
  // record to follow.
  b.AddEmptyScript();
  int code = b.AddCode("c_code", "exit");
  b.AddScript("c", code);
  b.AddGlobalScript(code);
  // AddScriptSource made code 0 and AddCode code 1, so size() - 2 is 0; the list checked below
  // keeps the order of the calls, 1 then 0.
  b.AddGlobalScript(b.Codes().size() - 2);
  EXPECT_EQ(a, 0);
  Bytes file = b.Build();

  size_t s = Chunk(file, "STRG").payload;
  ASSERT_EQ(U32(file, s), b.Strings().size());
  for (uint32_t i = 0; i < U32(file, s); ++i) EXPECT_EQ(Text(file, U32(file, s + 4 + 4 * i)), b.Strings()[i]);
  EXPECT_EQ(U32(file, s + 8), U32(file, s + 4) + 2);  // "a" and its NUL, then "bc"

  size_t sc = Chunk(file, "SCPT").payload;
  EXPECT_EQ(U32(file, sc), 3u);
  EXPECT_EQ(U32(file, sc + 8), 0u);  // empty slot
  EXPECT_EQ(Text(file, U32(file, U32(file, sc + 4))), "a");
  EXPECT_EQ(U32(file, U32(file, sc + 4) + 4), 0u);
  EXPECT_EQ(Text(file, U32(file, U32(file, sc + 12))), "c");
  EXPECT_EQ(U32(file, U32(file, sc + 12) + 4), 1u);
  // With two entries the name field of the first is at 4 + 2 * 4 = 12. A script's code gets a
  // prefixed name, distinct from the script's own.
  EXPECT_EQ(Text(file, U32(file, Chunk(file, "CODE").payload + 12)), "kvl_Script_a");

  size_t gl = Chunk(file, "GLOB").payload;
  EXPECT_EQ(WordsAt(file, gl, 3), (Words{2, 1, 0}));

  kvb::GameBuilder t;  // no CODE chunk: a script record names its text
  t.AddTextScript("s", "body");
  Bytes textFile = t.Build();
  EXPECT_EQ(Chunks(textFile).count("CODE"), 0u);
  size_t ts = Chunk(textFile, "SCPT").payload;
  // The record's second word is a string offset here, where a file with CODE has a code index.
  EXPECT_EQ(Text(textFile, U32(textFile, U32(textFile, ts + 4) + 4)), "body");
}

TEST(Builder, ChunkOrderAndRawChunks) {
  kvb::GameBuilder b;
  b.SetRawChunk("ABCD", {1, 2, 3});
  b.SetRawChunk("ZERO", {});
  b.SetChunkOrder({"GEN8", "ABCD", "ZERO", "SCPT", "STRG"});
  Bytes file = b.Build();
  auto chunks = Chunks(file);
  ASSERT_EQ(chunks.size(), 5u);
  Place raw = chunks.find("ABCD")->second;
  EXPECT_EQ(raw.length, 3u);
  EXPECT_EQ(Bytes(file.begin() + raw.payload, file.begin() + raw.payload + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(chunks.find("ZERO")->second.payload, raw.payload + 3 + 8);  // no padding
  EXPECT_EQ(U32(file, chunks.find("SCPT")->second.payload), 0u);       // listed: written empty
  EXPECT_EQ(b.Build(), file);                                           // deterministic

  kvb::GameBuilder d;  // a raw chunk replaces the builder's own writer
  d.AddCode("c", "exit");
  d.SetRawChunk("VARI", {9, 9, 9, 9});
  Bytes replaced = d.Build();
  EXPECT_EQ(Chunk(replaced, "VARI").length, 4u);
  EXPECT_EQ(d.ChunkOrder(), (std::vector<std::string>{"GEN8", "CODE", "VARI", "FUNC", "STRG"}));
}

TEST(Builder, RefusesWhatTheFormatCannotHold) {
  // Only kvb::Error is turned into text; an exception of another type escapes and fails the test.
  auto error = [](auto&& make) -> std::string {
    try {
      make();
    } catch (const kvb::Error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              b.header.version = 14;
              b.AddCode("c", "pushloc.v i");
              b.Build();
            }),
            "code 'c' at byte 0: 'pushloc' form has no older-format encoding");
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              b.header.version = 14;
              b.AddCode("c", "exit\n.child d\nexit");
              b.Build();
            }),
            "code 'd': format 14 has no entries that share code");
  // Access bit 28 lies inside the older format's 29-bit chain distance, bit 27 inside both.
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              b.header.version = 14;
              b.AddCode("c", "push.v self.a[create]\npush.v self.a[create]");
              b.Build();
            }),
            "variable 'a': its access bits or distance do not fit the reference chain");
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              // The use with bit 27 comes last, where no further distance has to share the word,
              // so it is accepted. The next case puts it first, where the distance to the second
              // use needs the field that bit lies in.
              b.AddCode("c", "push.v self.a[create]\npush.v self.a[create]\npush.v self.a/k=0xA8");
              b.Build();
            }),
            "no error");
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              b.AddCode("c", "push.v self.a/k=0xA8\npush.v self.a");
              b.Build();
            }),
            "variable 'a': its access bits or distance do not fit the reference chain");
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              b.header.displayName = "x";
              b.SetChunkOrder({"GEN8"});
              b.Build();
            }),
            "string \"x\" is referenced but no STRG chunk is written");
  // The explicit length 3 keeps the NUL inside the string; texts in the file end at the first NUL,
  // so the b would be lost.
  EXPECT_EQ(error([] { kvb::GameBuilder().AddString(std::string("a\0b", 3)); }),
            "strings cannot hold a NUL byte");
  EXPECT_EQ(error([] {
              kvb::GameBuilder b;
              b.AddCode("c", "exit");
              // A script record's second word is either a code index or a text offset, depending
              // on whether the file has CODE, so the two kinds cannot be mixed.
              b.AddTextScript("s", "text");
              b.Build();
            }),
            "script 's' names a text, which only files without CODE hold");
}

}  // namespace
