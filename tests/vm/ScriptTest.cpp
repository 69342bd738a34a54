// The script table: SCPT loading, lookups and their caches, running scripts and built-ins from
// native code, and preparing the game.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VmFixture.h"
#include "foundation/values/GC.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Services.h"

namespace {

// Builds small data files in memory, loads them through the fixture and checks what the script
// table and the functions that run scripts make of them. A script's id is its slot number plus
// 100000, and several lookups accept either form. The tests touch process-wide state: the function
// table, the argument globals and the pending-room hook. TearDown resets the table and the hook
// before the fixture's own teardown, while a test that sets the argument globals puts them back
// itself.
class Scripts : public VmFixture {
 protected:
  void TearDown() override {
    Function_Clear();
    g_pfnGetPendingRoom = nullptr;
    VmFixture::TearDown();
  }
};

TEST_F(Scripts, EmptySlotsAreMissingFunctions) {
  kvb::GameBuilder b;
  b.AddScriptSource("first", "exit");
  b.AddEmptyScript();
  b.AddScriptSource("third", "exit");
  ASSERT_TRUE(Load(b));
  // The empty slot still counts, so "third" keeps slot 2 and id 100002.
  EXPECT_EQ(Script_Count(), 3);
  EXPECT_TRUE(Script_Exists(100000));
  EXPECT_FALSE(Script_Exists(100001));
  EXPECT_TRUE(Script_Exists(2));
  EXPECT_FALSE(Script_Exists(3));
  // Script_Find answers with the slot, unlike Script_FindId, which answers with the id.
  EXPECT_EQ(Script_Find("third"), 2);
  EXPECT_EQ(Script_Find("Missing Func"), -1);
  EXPECT_STREQ(Script_GetName(100002), "third");
  EXPECT_STREQ(Script_GetName(1), "<undefined>");
  EXPECT_STREQ(Script_GetName(-5), "<undefined>");
  std::vector<int32_t> ids;
  Script_AllIds(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{100000, 100001, 100002}));
}

TEST_F(Scripts, FindIdTakesThePrefixedNameOrTheNameAndTheHigherSlotWins) {
  kvb::GameBuilder b;
  const int code = b.AddCode("c", "exit");
  b.AddScript("kvl_Script_move", code);
  b.AddScript("move", code);
  b.AddScript("kvl_Script_jump", code);
  ASSERT_TRUE(Load(b));
  // Slots 0 and 1 both match "move", one through its prefix, and the higher gives 100001.
  EXPECT_EQ(Script_FindId("move"), 100001);
  EXPECT_EQ(Script_FindId("jump"), 100002);
  EXPECT_EQ(Script_FindId("fly"), -1);
  EXPECT_STREQ(Script_GetName(0), "move");
  EXPECT_STREQ(Script_GetName(100001), "move");
  RValue ref = Num(0);
  EXPECT_TRUE(Asset_RefFromName("jump", &ref));
  EXPECT_EQ(ref.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(ref.v64, MakeReferenceHandle(REFID_SCRIPT, 100002));
  // A failed lookup still overwrites the output, so the reference from the call before is replaced
  // by the number -1.
  EXPECT_FALSE(Asset_RefFromName("fly", &ref));
  EXPECT_EQ(ref.kind, uint32_t(VALUE_REAL));
  EXPECT_DOUBLE_EQ(ref.val, -1);
}

TEST_F(Scripts, CodeIndexLookupsAreCachedMissesIncluded) {
  kvb::GameBuilder b;
  b.AddCode("unused", "exit");
  b.AddScriptSource("s", "exit");
  ASSERT_TRUE(Load(b));
  // AddCode took code index 0, so the script's own code has index 1.
  EXPECT_EQ(Script_FindByCodeIndex(1), Script_GetByIndex(0));
  EXPECT_EQ(Script_FindByCodeIndex(0), nullptr);
  // Asked again so that the second answer can come from the remembered miss.
  EXPECT_EQ(Script_FindByCodeIndex(0), nullptr);
  EXPECT_EQ(Script_FindByFunction(reinterpret_cast<const void*>(0x1000)), nullptr);
}

std::vector<double> s_Seen;
void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  s_Seen.clear();
  for (int i = 0; i < argc; ++i) s_Seen.push_back(args[i].val);
  // The extra last element is 1 only while entry 1 of the function table is marked as the running
  // built-in.
  s_Seen.push_back(g_pCurrentBuiltin == &g_pBuiltinFunctions[1] ? 1 : 0);
  result = {{.val = 42}, 0, VALUE_REAL};
}
void Noop(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(Scripts, PerformRunsBuiltinsAndScriptsAndRestoresTheArguments) {
  kvb::GameBuilder b;
  b.AddScriptSource("five", "push.i 5\nconv.i.v\nret.v\n", {.args = 1});
  ASSERT_TRUE(Load(b));
  // Fills entry 0, so that Record lands at index 1, the entry it compares against.
  Function_Add("perform_noop", Noop, 0);
  Function_Add("perform_record", Record, 2);
  RValue outer[1] = {Num(-1)};
  g_pArgs = outer;
  g_ArgCount = 1;
  RValue args[2] = {Num(7), Num(8)};
  RValue result = Num(0);
  EXPECT_TRUE(Script_Perform(1, nullptr, nullptr, 2, &result, args));
  EXPECT_EQ(s_Seen, (std::vector<double>{7, 8, 1}));
  EXPECT_DOUBLE_EQ(result.val, 42);
  EXPECT_EQ(g_pCurrentBuiltin, nullptr);
  // Neither number exists: the table has functions 0 and 1, and the only script is 100000.
  EXPECT_FALSE(Script_Perform(2, nullptr, nullptr, 2, &result, args));
  EXPECT_FALSE(Script_Perform(100009, nullptr, nullptr, 2, &result, args));
  EXPECT_EQ(g_pArgs, outer);
  EXPECT_EQ(g_ArgCount, 1);
  result = Num(0);
  RValue x[1] = {Num(20)};
  EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 1, &result, x));
  EXPECT_DOUBLE_EQ(result.val, 5);
  EXPECT_EQ(g_pArgs, outer);
  // The array is local to this test, so the global must not keep pointing at it.
  g_pArgs = nullptr;
  g_ArgCount = 0;
}

TEST_F(Scripts, ARecordOutsideTheFileIsALoadError) {
  kvb::GameBuilder b;
  b.AddScriptSource("s", "exit");
  ASSERT_TRUE(Load(b));
  const kvb::ChunkPlace* scpt = m_pLayout->Find("SCPT");
  // This offset lies inside the file but leaves only 4 bytes for the record.
  const uint32_t far = uint32_t(m_File.size() - 4);
  memcpy(&m_File[scpt->payload + 4], &far, 4);
  Script_Init();
  EXPECT_EQ(Raised([&] { Script_Load(&m_File[scpt->payload], scpt->length, m_File.data(), m_File.size()); }),
            "Error on load\nSCPT entry 0: record outside the file\n");
  // At 4 bytes an entry, 2^30 entries take 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
  const uint32_t many = 1u << 30;
  memcpy(&m_File[scpt->payload], &many, 4);
  EXPECT_EQ(Raised([&] { Script_Load(&m_File[scpt->payload], scpt->length, m_File.data(), m_File.size()); }),
            "Error on load\nSCPT chunk: script table outside the chunk\n");
}

TEST_F(Scripts, PreparingRunsGlobalCodeUntilTheGameEnds) {
  kvb::GameBuilder b;
  b.AddScriptSource("s", "exit");
  const int g1 = b.AddCode("g1", "exit");
  const int g2 = b.AddCode("g2", "exit");
  ASSERT_TRUE(Load(b));
  const uint32_t globals[] = {uint32_t(g1), uint32_t(g2)};
  Script_SetGlobalCode(globals, 2);
  static int s_Checks;
  // Reset because the static would keep its count if the test were repeated in one process.
  s_Checks = 0;
  g_pfnGetPendingRoom = [] { return s_Checks++ == 0 ? 0 : -100; };  // the first global code ends the game
  const int32_t before = g_TotalCodeBlocks;
  // Ending early still counts as success, though g2 does not run.
  EXPECT_TRUE(Script_Prepare());
  EXPECT_EQ(g_TotalCodeBlocks - before, 1);  // one global code (the script's record is replaced)
  EXPECT_NE(g_pGlobalFunctionPrototype, nullptr);
  Script_SetGlobalCode(nullptr, 0);
}

TEST_F(Scripts, AScriptWithoutCodeStopsThePreparation) {
  kvb::GameBuilder b;
  b.AddTextScript("texty", "some text");
  // None of the chunks listed is for code, so the script has only its text.
  b.SetChunkOrder({"GEN8", "SCPT", "STRG"});
  ASSERT_TRUE(Load(b));
  ASSERT_EQ(Script_Count(), 1);
  bool prepared = true;
  EXPECT_EQ(Raised([&] { prepared = Script_Prepare(); }), "COMPILATION ERROR in Script: texty\n");
}

}  // namespace
