// Code records and the CODE loader: both entry layouts, entries that share their parent's
// words, the code table, Code_Execute, and the refusal of damaged chunks.
#include <gtest/gtest.h>

#include <cstring>

#include "VmFixture.h"
#include "kvb/Assembler.h"
#include "foundation/values/RefString.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Exec.h"

namespace {

// Builds small game images in memory, loads them through the VM fixture, then inspects the
// resulting code records or runs them. The refusal tests overwrite bytes of a built image or leave
// out an operand, and compare the loader's error text exactly. Code_CheckWords is also called
// directly: it takes a word array and its length in bytes, and returns null for a sound block or
// the fault text that the loader reports after its entry prefix. The loading tests work on the
// VM's global code table and counters, so a test that deletes a record by hand also has to reset
// the table's count.
class CodeRecords : public VmFixture {};

TEST_F(CodeRecords, AChildEntryStartsInsideItsParentsWords) {
  kvb::GameBuilder b;
  // The child directive adds an entry of its own right after the parent's, hence parent + 1 below.
  // push.i takes two words and popz.i one, so the two pairs ahead of the directive fill 2 * (8 +
  // 4) = 24 bytes, which becomes the child's start offset.
  const int parent = b.AddCode("outer",
                               "push.i 1\npopz.i\npush.i 2\npopz.i\n"  // 24 bytes
                               ".child inner args=2 flags=3\n"
                               "push.i 9\nconv.i.v\nret.v");
  ASSERT_TRUE(Load(b));
  CCode* outer = Code(parent);
  CCode* inner = Code(parent + 1);
  EXPECT_EQ(inner->m_StartOffset, 24);
  EXPECT_EQ(inner->m_pCode->m_pWords, outer->m_pCode->m_pWords);
  EXPECT_STREQ(inner->m_pName, "inner");
  EXPECT_EQ(inner->m_ArgumentCount, 2);
  EXPECT_EQ(inner->m_Flags, 3);
  RValue result = Num(0);
  // Execution begins at the record's start offset in the shared words, so the parent's pushes of 1
  // and 2 are skipped and the 9 comes back, converted from an int to a real.
  Code_Execute(nullptr, nullptr, inner, &result);
  EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, 9);
  // Both records prepared the one word array once.
  outer->m_pCode->Prepare();
  EXPECT_EQ(outer->m_pCode->m_pHandlers, inner->m_pCode->m_pHandlers);
}

TEST_F(CodeRecords, FieldsOfTheCurrentLayout) {
  kvb::GameBuilder b;
  b.AddCode("a", "exit", {7, 2, 3});  // argument field 0x6002
  b.AddCode("b", "exit");
  ASSERT_TRUE(Load(b));
  CCode* a = Code(0);
  EXPECT_EQ(a->m_LocalsCount, 7);
  EXPECT_EQ(a->m_ArgumentCount, 2);
  EXPECT_EQ(a->m_Flags, CODE_FLAG_ARGUMENTS | CODE_FLAG_KEEP_LOCALS);
  // The argument count sits in the low bits and the flags start at bit 13: 3 << 13 is 0x6000, plus
  // 2 arguments gives 0x6002.
  EXPECT_EQ(a->m_pCode->m_ArgumentWord, 0x6002);
  EXPECT_EQ(a->m_Kind, 1);
  EXPECT_EQ(a->m_Constant.kind, uint32_t(VALUE_UNSET));

  // The top bit of the index marks a constructor and is stripped from the stored index: 0x80000001
  // yields entry 1, named "b", with the constructor flag set.
  CCode constructor(int32_t(0x80000001u), 1);
  EXPECT_EQ(constructor.m_Index, 1);
  EXPECT_EQ(constructor.m_Flags, CODE_FLAG_CONSTRUCTOR);
  EXPECT_EQ(constructor.m_Kind, 2);
  EXPECT_STREQ(constructor.m_pName, "b");

  // Only entries 0 and 1 exist. An index past them still gives a usable record, with no code block
  // and an empty source string rather than a null one.
  CCode beyond(5, 0);
  EXPECT_EQ(beyond.m_pCode, nullptr);
  EXPECT_STREQ(beyond.m_pSource, "");
}

TEST_F(CodeRecords, OlderLayoutIsTranslatedAndHasNoCounts) {
  kvb::GameBuilder b;
  b.header.version = 14;
  const int entry = b.AddCode("t", "push.i 3\npush.i 4\ncmp.i.i lt\nconv.b.v\nret.v", {5, 1, 0});
  ASSERT_TRUE(Load(b));
  CCode* code = Code(entry);
  // The builder was given 5 locals and 1 argument, but the older entry has no room for them, so
  // the record must report zero instead of reading neighbouring bytes.
  EXPECT_EQ(code->m_LocalsCount, 0);
  EXPECT_EQ(code->m_ArgumentCount, 0);
  EXPECT_EQ(code->m_StartOffset, 0);
  const RValue r = Run(entry);
  EXPECT_EQ(r.kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(r.val, 1.0);
}

TEST_F(CodeRecords, AllCodeListAndTable) {
  kvb::GameBuilder b;
  b.AddCode("a", "exit");
  b.AddCode("b", "exit");
  ASSERT_TRUE(Load(b));
  const int32_t before = g_TotalCodeBlocks;
  const int32_t first = Code_Add(0, 0);
  // A negative entry index takes up a table slot without creating a record: the returned index
  // moves on by one, while the block total counts only the real record and the slot reads back as
  // null.
  const int32_t none = Code_Add(-1, 0);
  EXPECT_EQ(none, first + 1);
  EXPECT_EQ(g_TotalCodeBlocks, before + 1);
  EXPECT_EQ(g_pFirstCode, Code_Get(first));
  EXPECT_EQ(Code_Get(none), nullptr);
  EXPECT_EQ(Code_Get(g_CodeCount), nullptr);
  EXPECT_EQ(Code_Get(-1), nullptr);
  EXPECT_GE(g_CodeCapacity, g_CodeCount);
  delete Code_Get(first);
  EXPECT_EQ(g_TotalCodeBlocks, before);
  // The record was deleted directly and not through the table. With a count of zero its slot lies
  // outside the range that Code_Get answers for.
  g_CodeCount = 0;
}

TEST_F(CodeRecords, AConstantRecordYieldsACountedCopy) {
  CCode constant(0, 0);
  constant.m_Kind = 3;
  String_New(&constant.m_Constant, "abc");
  constant.m_Constant.flags = 0;
  constant.m_Constant.kind = VALUE_STRING;
  RValue result = Num(0);
  // A record of kind 3 holds a value instead of code. The result shares the same string object, so
  // its count rises from 1 to 2 and both holders have to free their reference.
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, &constant, &result));
  EXPECT_EQ(result.pRefString, constant.m_Constant.pRefString);
  EXPECT_EQ(result.pRefString->m_RefCount, 2);
  RValue_Free(&result);
  RValue_Free(&constant.m_Constant);
}

// ---- Damaged chunks ----

struct Damage {
  const char* what;
  const char* message;
  void (*apply)(std::vector<uint8_t>& file, const kvb::Layout& layout);
};

// Does no bounds check: the caller must leave four bytes from the given position. memcpy allows
// positions that are not aligned.
void Put32(std::vector<uint8_t>& file, size_t at, uint32_t v) { memcpy(&file[at], &v, 4); }

// Within a code entry the name is at +0, the byte length at +4, the relative position of the words
// at +12 and the start offset at +16. The branch rows replace word 2, whose low 23 bits are a
// signed distance in words from the branch itself: 0x40 leads to word 66, 0x7FFFF0 is -16 and
// leads to word -14, and 0x7FFFFF is -1 and hits word 1, the operand of push.i.
const Damage kDamages[] = {
    {"entry count beyond the chunk", "CODE chunk: entry table outside the chunk",
     [](auto& f, auto& l) { Put32(f, l.Find("CODE")->payload, 1000000); }},
    {"entry offset beyond the file", "CODE entry 0: entry outside the file",
     [](auto& f, auto& l) { Put32(f, l.Find("CODE")->payload + 4, uint32_t(f.size() - 4)); }},
    {"name offset beyond the file", "CODE entry 0: name outside the file",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[0], uint32_t(f.size())); }},
    {"name without its end", "CODE entry 0: name outside the file",
     [](auto& f, auto& l) {
       // The name starts two bytes before the end and both bytes are made non-zero, so a search
       // for the terminator reaches the end of the file without finding one.
       Put32(f, l.codeEntries[0], uint32_t(f.size() - 2));
       f[f.size() - 1] = f[f.size() - 2] = 'x';
     }},
    {"length beyond the file", "CODE entry 0: code outside the file",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[0] + 4, 0x7FFFFFF0); }},
    {"length not a word count", "CODE entry 0: code not word-aligned",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[0] + 4, 6); }},
    {"words before the file", "CODE entry 0: code outside the file",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[0] + 12, uint32_t(-int32_t(l.codeEntries[0]) - 100)); }},
    {"start offset past the code", "CODE entry 1: start offset outside the code",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[1] + 16, 400); }},
    {"start offset inside an operand", "CODE entry 1: start offset is no instruction",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[1] + 16, 4); }},
    {"last instruction cut off", "CODE entry 0: instruction runs past the end of its code",
     [](auto& f, auto& l) { Put32(f, l.codeEntries[0] + 4, 4); }},  // push.i without its operand
    {"branch out of the code", "CODE entry 0: jump to a place that is no instruction",
     [](auto& f, auto& l) { Put32(f, l.codeWords[0] + 8, 0x16000040); }},
    {"branch backwards out of the code", "CODE entry 0: jump to a place that is no instruction",
     [](auto& f, auto& l) { Put32(f, l.codeWords[0] + 8, 0x167FFFF0); }},
    {"branch into an operand", "CODE entry 0: jump to a place that is no instruction",
     [](auto& f, auto& l) { Put32(f, l.codeWords[0] + 8, 0x167FFFFF); }},
};

TEST_F(CodeRecords, DamagedChunksAreRefusedWithALoadError) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    kvb::GameBuilder b;
    // Entry 0: push.i (words 0-1), b (word 2), ret; entry 1 shares the block from word 3.
    b.AddCode("t", "push.i 1\nb end\nend:\nconv.i.v\nret.v\n.child c\nexit");
    // LastLayout describes the image built last, so Build has to come first. Each row starts from
    // a fresh image, which keeps one damage from hiding another.
    std::vector<uint8_t> file = b.Build();
    d.apply(file, b.LastLayout());
    EXPECT_FALSE(LoadImage(file));
    EXPECT_EQ(LastError(), std::string("Error on load\n") + d.message + "\n");
    EXPECT_FALSE(g_CodeChunkPresent);
  }
}

TEST_F(CodeRecords, AnInstructionWithoutTheOperandItReadsIsRefused) {
  kvb::GameBuilder b;
  b.AddCode("t", "push.i 1\npop.v.i global.x\n.word 0x00000000");  // push.d without its operand flag
  EXPECT_FALSE(Load(b));
  EXPECT_EQ(LastError(), "Error on load\nCODE entry 0: instruction without the operand it reads\n");
  EXPECT_FALSE(g_CodeChunkPresent);
}

// Blocks whose handlers would read an operand the words do not hold: each is checked in a
// vector of exactly its length, so a check that read past it would show under the sanitizer.
struct Words {
  const char* what;
  std::vector<uint32_t> words;
  const char* fault;  // null: sound
};

const char* const kNoOperand = "instruction without the operand it reads";
const char* const kPastEnd = "instruction runs past the end of its code";

// Bit 0x40000000 announces an operand and bits 16 to 19 give its type; both must agree. 0x40000000
// is push.d with a two-word operand: one word after it runs past the end, while 0 and 0x3FF00000
// complete the double 1.0. push.e passes unflagged because its value lies in the low half of the
// instruction word.
const Words kBlocks[] = {
    {"push.d without operand at the end", {0x00020000u | 0x40000000u, 7, 0x00000000u}, kNoOperand},
    {"push.d without operand before ret", {0x00000000u, 0x1C050000u}, kNoOperand},
    {"push.f without operand", {0x00010000u}, kNoOperand},
    {"push.i without operand", {0x00020000u}, kNoOperand},
    {"push.l without operand", {0x00030000u}, kNoOperand},
    {"push.b without operand", {0x00040000u}, kNoOperand},
    {"push.s without operand", {0x00060000u}, kNoOperand},
    {"push.x without operand", {0x00070000u}, kNoOperand},
    {"pushloc without operand", {0x0105FFF9u}, kNoOperand},
    {"pushglb without operand", {0x0205FFFBu}, kNoOperand},
    {"pushbltn without operand", {0x0305FFFAu}, kNoOperand},
    {"pushloc flagged with a type that has no operand", {0x410FFFF9u, 0x1C050000u}, kNoOperand},
    {"older pop of a variable without operand", {0x0552FFFFu}, kNoOperand},
    {"pushref with a type that has no operand", {0xFFFFFFF5u}, kNoOperand},
    {"push.d with its operand cut short", {0x40000000u, 0}, kPastEnd},
    {"push.d with its operand", {0x40000000u, 0, 0x3FF00000u, 0x1C000000u}, nullptr},
    {"push.v in immediate form", {0x0005FFFFu, 0x1C050000u}, nullptr},
    {"push.e", {0x000F0003u, 0x1C050000u}, nullptr},
    {"breakpoint word", {0xFFFF0000u}, nullptr},
    {"pop.v.v without operand", {0x0555FFFFu}, nullptr},
    {"empty block", {}, nullptr},
};

TEST(CodeCheck, BlocksWithMissingOperandsAreRefusedAndSoundOnesPass) {
  for (const Words& c : kBlocks) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> words = c.words;
    // The length is in bytes, hence the factor 4. For the empty block data() may be null, and a
    // length of 0 must still pass.
    const char* fault = Code_CheckWords(words.data(), uint32_t(words.size() * 4));
    if (c.fault) EXPECT_STREQ(fault, c.fault);
    else EXPECT_EQ(fault, nullptr) << fault;
  }
}

TEST(CodeCheck, AssembledCodeOfEveryOperandFormPasses) {
  const char* text =
      "push.d 1.5\npush.f 2\npush.i 3\npush.l 4\npush.b 1\npush.s \"t\"\npush.e 5\n"
      "pushloc.v $1\npushglb.v $2\npushbltn.v $3\npush.v self.$4\npush.x 0\n"
      "pushi.e 6\npushref 3 7\npop.v.v global.$2\npop.i.v global.$2\ncall.i $5 0\nbreakpoint\nret.v";
  const kvb::AssembledCode code = kvb::Assemble(text, [](std::string_view) { return 0u; });
  // An empty block passes the check, so without this a failed assembly would look like success.
  ASSERT_FALSE(code.words.empty());
  const char* fault = Code_CheckWords(code.words.data(), uint32_t(code.words.size() * 4));
  EXPECT_EQ(fault, nullptr) << fault;
}

// Control for the damage table: the same program, left unaltered, has to load and run, which shows
// that the refusals come from the damage. The child counts as the second entry.
TEST_F(CodeRecords, TheUndamagedFixtureLoads) {
  kvb::GameBuilder b;
  b.AddCode("t", "push.i 1\nb end\nend:\nconv.i.v\nret.v\n.child c\nexit");
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(g_CodeEntryCount, 2u);
  EXPECT_EQ(Run(0).val, 1.0);
}

}  // namespace
