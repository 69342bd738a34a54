// The assembler and disassembler: hand-computed encodings of every opcode and operand form,
// text round trips, the older opcode numbering, and exact rebuilding of arbitrary words.
#include <gtest/gtest.h>

#include <random>

#include "kvb/Assembler.h"
#include "kvb/Bytecode.h"
#include "kvb/Disassembler.h"
#include "kvb/GameBuilder.h"
#include "kvb/InstrText.h"

namespace {

using Words = std::vector<uint32_t>;

struct Case {
  const char* text;
  Words words;
};

// Expected words written out from the instruction layout by hand: opcode byte (number, plus
// 0x40 when an operand follows), second type in bits 20-23, first type in 16-19, immediate in
// 0-15; symbolic operands hold only their access bits until the file is laid out.
const Case kCases[] = {
    {"push.d 1.5", {0x40000000, 0x00000000, 0x3FF80000}},
    {"push.f 2.5", {0x40010000, 0x40200000}},
    {"push.i -2", {0x40020000, 0xFFFFFFFE}},
    {"push.l 4294967296", {0x40030000, 0x00000000, 0x00000001}},
    {"push.b 1", {0x40040000, 0x00000001}},
    {"push.v self.x", {0x4005FFFF, 0xA0000000}},
    {"push.s \"hi\"", {0x40060000, 0x00000000}},
    {"push.x 9", {0x40070000, 0x00000009}},
    {"push.e -5", {0x000FFFFB}},
    {"push.v -1", {0x0005FFFF}},
    {"push.9 3", {0x00090003}},
    {"push.v other.x[]", {0x4005FFFE, 0x20000000}},
    {"push.v stack.x[create]", {0x4005FFF7, 0x30000000}},
    {"push.v arg.argument[grow]", {0x4005FFF1, 0xB0000000}},
    {"push.v #100003.x", {0x40050003, 0xE0000000}},
    {"push.v self.$100007", {0x4005FFFF, 0xA00186A7}},
    {"push.v 5.x/k=0x88", {0x40050005, 0x88000000}},
    {"push.v -11.x", {0x4005FFF5, 0xA0000000}},
    {"push.v self.\"a b\"", {0x4005FFFF, 0xA0000000}},
    {"push!C0.i 5", {0xC0020000, 0x00000005}},
    {"pushloc.v i", {0x4105FFF9, 0xA0000000}},
    {"pushglb.v g", {0x4205FFFB, 0xA0000000}},
    {"pushbltn.v room", {0x4305FFFA, 0xA0000000}},
    {"pushloc.v self.i", {0x4105FFFF, 0xA0000000}},
    {"pushi.e -1", {0x040FFFFF}},
    {"pop.v.v local.x", {0x4555FFF9, 0xA0000000}},
    {"pop.i.v other.x[]", {0x4552FFFE, 0x20000000}},
    {"pop.e.v 4 0", {0x055F0004}},
    {"pop.e.i -1 2", {0x052F02FF}},
    {"dup.v 0", {0x06050000}},
    {"dup.i swap 1 2", {0x06029001}},
    {"conv.i.v", {0x07520000}},
    {"mul.d.d", {0x08000000}},
    {"div.i.i", {0x09220000}},
    {"rem.l.i", {0x0A230000}},
    {"mod.v.v", {0x0B550000}},
    {"add.i.v", {0x0C520000}},
    {"sub.d.v", {0x0D500000}},
    {"and.b.b", {0x0E440000}},
    {"or.i.l", {0x0F320000}},
    {"xor.l.l", {0x10330000}},
    {"neg.d", {0x11000000}},
    {"not.b", {0x12040000}},
    {"shl.i.i", {0x13220000}},
    {"shr.l.i", {0x14230000}},
    {"cmp.i.i lt", {0x15220100}},
    {"cmp.v.s gt", {0x15650600}},
    {"cmp.d.d 9", {0x15000900}},
    {"b 3", {0x16000003}},
    {"bt -2", {0x177FFFFE}},
    {"bf 7", {0x18000007}},
    {"with 5", {0x1A000005}},
    {"withs 5", {0x1A800005}},
    {"endwith -4", {0x1B7FFFFC}},
    {"leavewith", {0x1BF00000}},
    {"call.i f 2", {0x59020002, 0x00000000}},
    {"call.i $100005 1", {0x59020001, 0x000186A5}},
    {"call.v 3", {0x19050003}},
    {"ret.v", {0x1C050000}},
    {"ret.e", {0x1C0F0000}},
    {"exit", {0x1D000000}},
    {"exit.i", {0x1D020000}},
    {"popz.v", {0x1E050000}},
    {"breakpoint", {0xFFFF0000}},
    {"chkindex", {0xFFFFFFFF}},
    {"readelem", {0xFFFFFFFE}},
    {"writeelem", {0xFFFFFFFD}},
    {"elemref", {0xFFFFFFFC}},
    {"setowner", {0xFFFFFFFB}},
    {"statictest", {0xFFFFFFFA}},
    {"staticmark", {0xFFFFFFF9}},
    {"savecontainer", {0xFFFFFFF8}},
    {"restorecontainer", {0xFFFFFFF7}},
    {"isnullish", {0xFFFFFFF6}},
    {"pushref 14 7", {0xFFF2FFF5, 0x0E000007}},
    {"pushref scr", {0xFFF2FFF5, 0x00000000}},
    {"break.e.d 0", {0xFF0F0000}},
    {"break.i.e -100 5", {0xFFF2FF9C, 0x00000005}},
};

TEST(Assembler, EncodesEveryFormAsComputedByHandAndReadsBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    kvb::GameBuilder b;
    int code = b.AddCode("t", c.text);
    EXPECT_EQ(b.Blocks()[0].code.words, c.words);
    EXPECT_EQ(b.Disassemble(code), std::string("    ") + c.text + "\n");
  }
}

TEST(Assembler, ShortFormsMeanTheFullOnes) {
  kvb::GameBuilder b;
  b.AddCode("short", "pushvar self.x\npushloc x\npushi 3\nL: bt L ; a label before an instruction");
  b.AddCode("full", "push.v self.x\npushloc.v local.x\npushi.e 3\nbt 0");
  EXPECT_EQ(b.Blocks()[0].code.words, b.Blocks()[1].code.words);
}

TEST(Assembler, LabelsResolveToWordOffsetsBothWays) {
  kvb::GameBuilder b;
  const char* text =
      "top:\n"
      "    push.i 1\n"
      "    bf done\n"
      "    with body\n"
      "body:\n"
      "    endwith top\n"
      "    b top\n"
      "done:\n";
  b.AddCode("t", text);
  // push.i at word 0 (2 words), bf at 2, with at 3, endwith at 4, b at 5, end at 6.
  EXPECT_EQ(b.Blocks()[0].code.words,
            (Words{0x40020000, 1, 0x18000004, 0x1A000001, 0x1B7FFFFC, 0x167FFFFB}));
  EXPECT_EQ(b.Disassemble(0), text);
}

TEST(Assembler, ChildEntriesShareTheBlockAndStartAtTheirMark) {
  kvb::GameBuilder b;
  int parent = b.AddCode("outer", ".locals 2\npush.i 1\nret.i\n.child inner args=2 flags=3\n.locals 1\npush.i 2\nret.i");
  ASSERT_EQ(b.Codes().size(), 2u);
  EXPECT_EQ(b.Codes()[parent].info.locals, 2);
  const kvb::CodeEntry& inner = b.Codes()[parent + 1];
  EXPECT_EQ(inner.name, "inner");
  EXPECT_EQ(inner.block, b.Codes()[parent].block);
  EXPECT_EQ(inner.start, 12u);
  EXPECT_EQ(inner.info.args, 2);
  EXPECT_EQ(inner.info.flags, 3);
  EXPECT_EQ(inner.info.locals, 1);
}

TEST(Assembler, ErrorsNameTheLine) {
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad kBad[] = {
      {"push.i 1\npushh.i 2", "t:2: unknown mnemonic 'pushh'"},
      {"add.i 1", "t:1: 'add' needs 2 type suffixes"},
      {"b nowhere", "t:1: undefined label 'nowhere'"},
      {"x:\nx:", "t:2: label 'x' defined twice"},
      {"pushi.e 70000", "t:1: immediate 70000 out of range"},
      {"pop.d.v self.x", "t:1: pop takes a first type v, i or e"},
      {"push.v x", "t:1: variable 'x' needs a scope"},
      {"push.i 1 2", "t:1: unexpected '2'"},
      {"push!00.i 1", "t:1: opcode byte 0x00 does not fit 'push'"},
      {"push.s \"abc", "t:1: unterminated string"},
      {"b 1", ""},  // numeric offsets need no label
  };
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.text);
    kvb::GameBuilder b;
    if (!*bad.message) {
      EXPECT_NO_THROW(b.AddCode("t", bad.text));
      continue;
    }
    try {
      b.AddCode("t", bad.text);
      ADD_FAILURE() << "no error";
    } catch (const kvb::Error& e) {
      EXPECT_STREQ(e.what(), bad.message);
    }
  }
}

// Every opcode with every pair of type codes that has a text form: text -> words -> text.
TEST(Assembler, EveryOpcodeAndTypeFormRoundTrips) {
  int forms = 0;
  for (int op = 0; op < 32; ++op) {
    for (int t1 = 0; t1 < 16; ++t1) {
      for (int t2 = 0; t2 < 16; ++t2) {
        kvb::Instr in;
        in.op = static_cast<uint8_t>(op);
        in.t1 = static_cast<uint8_t>(t1);
        in.t2 = static_cast<uint8_t>(t2);
        in.hasOperand = true;
        if (op == kvb::kPush || op == kvb::kPop || op == kvb::kPushLocal || op == kvb::kPushGlobal ||
            op == kvb::kPushBuiltin) {
          in.sym = kvb::Sym::kVariable;
          in.name = "v";
          in.operand = 0xA0000000;
        }
        if (op == kvb::kPush && t1 == kvb::kString) in.sym = kvb::Sym::kNone;
        if (op == kvb::kCall) {
          in.sym = kvb::Sym::kFunction;
          in.name = "f";
          in.operand = 0;
        }
        if (op == kvb::kBreak) in.imm = -100;
        if (op == kvb::kSet) in.imm = 0x0300;
        in.offset = 1000;  // jumps: a target outside the code keeps the numeric form
        if (!kvb::Canonicalize(in)) continue;
        if (in.sym == kvb::Sym::kNone) in.operand = 0;
        std::string text = kvb::FormatInstr(in);
        SCOPED_TRACE(text);
        kvb::GameBuilder b;
        b.AddCode("t", text);
        Words expected;
        kvb::Encode(in, expected);
        EXPECT_EQ(b.Blocks()[0].code.words, expected);
        EXPECT_EQ(b.Disassemble(0), "    " + text + "\n");
        ++forms;
      }
    }
  }
  EXPECT_GT(forms, 3000);
}

// Any sequence of words disassembles to text that assembles back to exactly those words:
// forms without text become .word lines, jumps get labels only where an instruction starts.
TEST(Disassembler, RebuildsArbitraryWordsExactly) {
  std::mt19937 rng(12345);
  auto word = [&]() -> uint32_t {
    uint32_t w = rng();
    switch (rng() % 4) {
      case 0: return w;                                     // anything
      case 1: return (w & 0x5F0FFFFF) | ((rng() % 32) << 24);  // plausible opcode, any types
      case 2: return 0x16000000 | ((rng() % 5) << 24) | (rng() % 2 ? (w & 0xF) : 0x7FFFF0 | (w & 0xF));
      default: return 0xFF000000 | (w & 0x00FFFFFF);
    }
  };
  for (int round = 0; round < 3000; ++round) {
    Words words(1 + rng() % 12);
    for (uint32_t& w : words) w = word();
    std::string text = kvb::SourceText(kvb::Disassemble(words));
    SCOPED_TRACE(text);
    kvb::AssembledCode back = kvb::Assemble(text, [](std::string_view) -> uint32_t {
      ADD_FAILURE() << "raw disassembly interned a string";
      return 0;
    });
    ASSERT_EQ(back.words, words);
  }
}

TEST(Disassembler, WordsWithoutATextFormStayRaw) {
  const Words kRaw[] = {
      {0x07020001},              // conv with an immediate
      {0x1F000000},              // number 31 without the break byte
      {0x47020000, 5},           // conv with bit 30 and an int32 operand
      {0x16800000},              // branch with bit 23
      {0x40020000},              // push.i whose operand is missing
      {0x4500FFFF, 0, 0},        // pop with a double first type
      {0x15220101},              // compare with low bits set
  };
  for (const Words& w : kRaw) {
    std::vector<kvb::Line> lines = kvb::Disassemble(w);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.substr(0, 5), ".word");
  }
  EXPECT_EQ(kvb::Disassemble(Words{0x40020000})[0].text, ".word 0x40020000");
}

TEST(OldNumbering, TranslatesAsTheCodeLoaderDoes) {
  // Compare opcodes 0x11..0x16 become opcode 21 with the kind in bits 8-15.
  EXPECT_EQ(kvb::TranslateOldWord(0x11000000), 0x15000100u);
  EXPECT_EQ(kvb::TranslateOldWord(0x13220000), 0x15220300u);
  EXPECT_EQ(kvb::TranslateOldWord(0x16000000), 0x15000600u);
  EXPECT_EQ(kvb::TranslateOldWord(0xC0020000), 0xC0020000u);  // bits 29-31 stay
  EXPECT_EQ(kvb::TranslateOldWord(0x41550000), 0x45550000u);  // pop
  EXPECT_EQ(kvb::TranslateOldWord(0x5A020002), 0x59020002u);  // call
  EXPECT_EQ(kvb::TranslateOldWord(0x1F050000), 0x1F050000u);  // 31 stays 31
  EXPECT_EQ(kvb::TranslateOldWord(0xFFFF0000), 0xFFFF0000u);

  // Every current form that has an older one comes back unchanged.
  for (uint32_t op = 0; op < 32; ++op) {
    for (uint32_t high : {0x00u, 0x40u, 0x80u, 0xA0u, 0xE0u}) {
      uint32_t word = ((op | high) << 24) | 0x00520000 | (op == kvb::kSet ? 0x0400 : 0x0007);
      auto old = kvb::ToOldWord(word);
      bool expected = !(op >= 1 && op <= 4) && !(op == kvb::kSet && high) &&
                      !(op == kvb::kPopNull && ((op | high) | 0x1F) == 0xFF);
      EXPECT_EQ(old.has_value(), expected) << std::hex << word;
      // DoPopNull comes back as number 31, which the interpreter hands to the same handler.
      uint32_t back = op == kvb::kPopNull ? word | 0x01000000 : word;
      if (old) {
        EXPECT_EQ(kvb::TranslateOldWord(*old), back) << std::hex << word;
      }
    }
  }
  EXPECT_FALSE(kvb::ToOldWord(0x15000700));  // compare kind 7 has no old opcode
}

TEST(OldNumbering, CodeTranslationStepsOverOperandsAsTheLoaderDoes) {
  // push.i with an operand that looks like an old compare, then a debugger-string push whose
  // operand the loader does not step over, then old compare 0x12.
  Words code = {0x40020000, 0x11000000, 0x40070000, 0x12000000};
  kvb::TranslateOldCode(code);
  EXPECT_EQ(code, (Words{0x40020000, 0x11000000, 0x40070000, 0x15000200}));
}

}  // namespace
