// Variable names and ids, and the VARI binding that patches ids into the code.
#include <gtest/gtest.h>

#include <cstring>

#include "VmFixture.h"
#include "vm/Code_Variable.h"
#include "vm/Variable_BuiltIn.h"

namespace {

class VariableNames : public VmFixture {
 protected:
  uint32_t Operand(size_t entryWordsOffset) const {
    uint32_t v;
    memcpy(&v, &m_File[entryWordsOffset], 4);
    return v;
  }
};

TEST_F(VariableNames, FindAllocGivesOneIdPerName) {
  const int32_t id = Code_Variable_FindAlloc("speed");
  EXPECT_EQ(id, 100000);
  EXPECT_EQ(Code_Variable_FindAlloc("speed"), id);
  EXPECT_EQ(Code_Variable_FindAlloc("angle"), id + 1);
  EXPECT_STREQ(Code_Variable_GetName(id), "speed");
  EXPECT_STREQ(Code_Variable_GetName(id + 2), "<unknown variable>");
  EXPECT_EQ(Code_Variable_Lookup("angle"), id + 1);
  EXPECT_EQ(Code_Variable_Lookup("nothing"), -1);
  EXPECT_EQ(Code_Variable_Find("nothing"), -1);
}

TEST_F(VariableNames, BuiltInsAreFoundByTheirExactName) {
  Variable_InitEmpty();  // without the fixture's argument variables: this test numbers its own
  for (int i = 0; i < 43; ++i) Variable_BuiltIn_Add(("builtin" + std::to_string(i)).c_str(), nullptr, nullptr);
  Variable_BuiltIn_Add("var47053", nullptr, nullptr);  // same 31-bit hash as "var66952"
  EXPECT_STREQ(Code_Variable_GetName(42), "builtin42");
  EXPECT_EQ(Code_Variable_Find("builtin7"), 7);
  EXPECT_EQ(Code_Variable_FindAlloc("builtin7"), 7);
  EXPECT_EQ(Code_Variable_Lookup("builtin7"), -1);  // the name map only
  EXPECT_EQ(Code_Variable_FindAlloc("var47053"), 43);
  // A name whose hash collides with a built-in's is a variable of its own.
  EXPECT_EQ(Code_Variable_FindAlloc("var66952"), 100000);
  EXPECT_EQ(Code_Variable_FindByKind("builtin3", 3), 3);
  EXPECT_EQ(Code_Variable_FindByKind("var66952", 3), -1);
  EXPECT_EQ(Code_Variable_FindByKind("var66952", 4), 100000);
}

TEST_F(VariableNames, TheBindingPatchesEveryReferenceKeepingTheAccessBits) {
  kvb::GameBuilder b;
  b.AddCode("t",
            "push.v self.hp\npopz.v\n"
            "push.v other.hp[]\npopz.v\n"
            "pop.v.v global.hp\n"
            "push.v self.mp\npopz.v\n");
  ASSERT_TRUE(Load(b));
  const int32_t hp = Code_Variable_Find("hp"), mp = Code_Variable_Find("mp");
  EXPECT_GE(hp, 100000);
  EXPECT_EQ(mp, hp + 1);
  const uint32_t words = m_pLayout->codeWords[0];
  EXPECT_EQ(Operand(words + 4), 0xA0000000u | uint32_t(hp));
  EXPECT_EQ(Operand(words + 16), 0x20000000u | uint32_t(hp));
  EXPECT_EQ(Operand(words + 28), 0xA0000000u | uint32_t(hp));
  EXPECT_EQ(Operand(words + 36), 0xA0000000u | uint32_t(mp));
}

// One older-format entry is 12 bytes: bound although the chunk is shorter than 32 bytes.
TEST_F(VariableNames, OlderBindingUsesTheOldNameList) {
  kvb::GameBuilder b;
  b.header.version = 14;
  b.AddCode("t", "push.v self.life\npopz.v\npush.v self.life\npopz.v\n");
  ASSERT_TRUE(Load(b));
  const int32_t id = Code_Variable_AddInstanceName("life");
  EXPECT_EQ(Code_Variable_AddInstanceName("life"), id);  // already known: the same id
  const uint32_t words = m_pLayout->codeWords[0];
  EXPECT_EQ(Operand(words + 4) & 0x07FFFFFF, uint32_t(id));
  EXPECT_EQ(Operand(words + 16) & 0x07FFFFFF, uint32_t(id));
  EXPECT_STREQ(Code_Variable_GetName(id), "life");
  g_BytecodeVersion = 17;
}

TEST_F(VariableNames, HeaderValuesOfTheChunk) {
  kvb::GameBuilder b;
  b.variCounts = {12, 0, 9};
  b.AddCode("t", "push.v self.a\npopz.v\n");
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(g_VariableGlobalCount, 12u);
  EXPECT_EQ(g_VariableInstanceCount, 2u);  // 0 stands for 2
  EXPECT_EQ(g_VariableMaxLocals, 9u);
}

TEST_F(VariableNames, AShortChunkLeavesEmptyTables) {
  Code_Variable_FindAlloc("left over");
  const uint8_t chunk[31] = {};
  std::vector<uint8_t> file(64);
  EXPECT_FALSE(VARI_Load(chunk, sizeof chunk, file.data(), file.size()));
  EXPECT_EQ(Code_Variable_Lookup("left over"), -1);
  EXPECT_EQ(Code_Variable_FindAlloc("first"), 100000);
}

// Damaged chains and names are refused before any write leaves the file.
TEST_F(VariableNames, DamagedEntriesAreRefused) {
  struct Case {
    const char* what;
    size_t field;  // offset inside entry 0 (after the 12-byte header)
    uint32_t value;
    const char* message;
  } const kCases[] = {
      {"name outside the file", 0, 0xFFFFFF00u, "name outside the file"},
      {"first reference outside the file", 16, 0xFFFFFFF0u, "reference chain outside the file"},
      {"more references than the file can hold", 12, 0x40000000u, "reference chain outside the file"},
      {"a link leaving the file", 12, 3, "reference chain outside the file"},  // the last link is 0: ok
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    kvb::GameBuilder b;
    b.AddCode("t", "push.v self.a\npopz.v\npush.v self.a\npopz.v\n");
    std::vector<uint8_t> file = b.Build();
    const kvb::ChunkPlace* vari = b.LastLayout().Find("VARI");
    uint32_t value = c.value;
    if (c.field == 12 && c.value == 3) {
      // Chain of 2 links made to jump far past the end after the first patch.
      uint32_t secondOperand = b.LastLayout().codeWords[0] + 4;
      uint32_t far = 0x07FFFFF0;
      memcpy(&file[secondOperand], &far, 4);
      value = 2;
    }
    memcpy(&file[vari->payload + 12 + c.field], &value, 4);
    EXPECT_FALSE(LoadImage(file));
    EXPECT_EQ(LastError(), std::string("Error on load\nVARI entry 0: ") + c.message + "\n");
  }
}

}  // namespace
