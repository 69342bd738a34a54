// The built-in function registry: growth, lookups across scripts, extensions and built-ins, the
// duplicate-name rule, the registration order, and the FUNC binding with its patch chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "VmFixture.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"

namespace {

// Names must outlive the table: entries do not copy them.
const char* Keep(const std::string& name) {
  static std::deque<std::string> names;
  return names.emplace_back(name).c_str();
}

void Noop(RValue&, CInstance*, CInstance*, int, RValue*) {}
void Other(RValue&, CInstance*, CInstance*, int, RValue*) {}
void Three(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue{{.val = 3}, 0, VALUE_REAL}; }

class FunctionRegistry : public VmFixture {
 protected:
  void TearDown() override {
    Function_Clear();
    VmFixture::TearDown();
  }
  uint32_t Word(uint32_t offset) const {
    uint32_t w;
    memcpy(&w, &m_File[offset], 4);
    return w;
  }
  // Loads the built file's FUNC chunk.
  bool BindFunctions() {
    const kvb::ChunkPlace* func = m_pLayout->Find("FUNC");
    return FUNC_Load(&m_File[func->payload], func->length, m_File.data(), m_File.size());
  }
};

TEST_F(FunctionRegistry, TheTableGrowsBy500AndKeepsEveryEntry) {
  for (int i = 0; i < 501; ++i) Function_Add(Keep("grow_" + std::to_string(i)), i % 2 ? Noop : Other, i % 3 - 1);
  EXPECT_EQ(g_BuiltinFunctionCount, 501);
  EXPECT_EQ(g_BuiltinFunctionCapacity, 1000);
  for (int i : {0, 250, 499, 500}) {
    int32_t index;
    ASSERT_TRUE(Function_Find(("grow_" + std::to_string(i)).c_str(), &index));
    EXPECT_EQ(index, i);
    const char* name = nullptr;
    TRoutine routine = nullptr;
    int32_t args = 99;
    Function_GetByIndex(i, &name, &routine, &args);
    EXPECT_STREQ(name, ("grow_" + std::to_string(i)).c_str());
    EXPECT_EQ(routine, i % 2 ? Noop : Other);
    EXPECT_EQ(args, i % 3 - 1);
  }
}

TEST_F(FunctionRegistry, LookupsThatMatchNothingChangeNothing) {
  Function_Add("lookup_a", Noop, 1);
  int32_t index = 7;
  EXPECT_FALSE(Function_Find("", &index));
  EXPECT_EQ(index, -1);
  index = 7;
  EXPECT_FALSE(Function_Find("lookup_missing", &index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(Function_Replace("lookup_missing", Other));
  const char* name = "untouched";
  Function_GetByIndex(g_BuiltinFunctionCount, &name, nullptr, nullptr);
  Function_GetByIndex(-1, &name, nullptr, nullptr);
  EXPECT_STREQ(name, "untouched");
  EXPECT_STREQ(Function_GetName(nullptr), "Unknown Function");
  EXPECT_STREQ(Function_GetName(&g_pBuiltinFunctions[0]), "lookup_a");
}

TEST_F(FunctionRegistry, ReplaceSwapsTheRoutineOfAKnownName) {
  Function_Add("replace_me", Noop, 2);
  EXPECT_TRUE(Function_Replace("replace_me", Other));
  EXPECT_EQ(g_pBuiltinFunctions[0].routine, Other);
  EXPECT_EQ(g_pBuiltinFunctions[0].argCount, 2);
}

TEST_F(FunctionRegistry, AReplacedLeafIsALeafNoMore) {
  // The interpreter calls a leaf without the scope of a built-in call: a replacement (a checked
  // form, a test double) promises nothing of the kind.
  Function_Add("plain", Noop, 1);
  Function_AddLeaf("leaf", Noop, 2);
  EXPECT_EQ(g_pBuiltinFunctions[0].flags & BUILTIN_FLAG_LEAF, 0u);
  EXPECT_EQ(g_pBuiltinFunctions[1].flags & BUILTIN_FLAG_LEAF, BUILTIN_FLAG_LEAF);
  EXPECT_EQ(g_pBuiltinFunctions[1].argCount, 2);
  EXPECT_TRUE(Function_Replace("leaf", Other));
  EXPECT_EQ(g_pBuiltinFunctions[1].flags & BUILTIN_FLAG_LEAF, 0u);
}

TEST_F(FunctionRegistry, AReplacedLeafLosesItsNumberForm) {
  // The interpreter calls a leaf's number form in place of its routine: a replacement's routine
  // has none.
  Function_AddLeaf("real", Three, 1, &RealLeafOf<Three>);
  Function_AddLeaf("pick", Noop, 1, TPickLeaf([](const RValue*, int32_t) { return 0; }));
  EXPECT_NE(g_pBuiltinFunctions[0].real, nullptr);
  EXPECT_NE(g_pBuiltinFunctions[1].pick, nullptr);
  EXPECT_EQ(g_pBuiltinFunctions[1].flags & BUILTIN_FLAG_LEAF, BUILTIN_FLAG_LEAF);
  for (const char* name : {"real", "pick"}) EXPECT_TRUE(Function_Replace(name, Other));
  for (int i : {0, 1}) {
    EXPECT_EQ(g_pBuiltinFunctions[i].real, nullptr);
    EXPECT_EQ(g_pBuiltinFunctions[i].pick, nullptr);
    EXPECT_EQ(g_pBuiltinFunctions[i].routine, Other);
  }
}

TEST_F(FunctionRegistry, ASecondRegistrationRaisesAndTheNameMapsToTheNewestEntry) {
  Function_Add("twice", Noop, 0);
  EXPECT_EQ(Raised([] { Function_Add("twice", Other, 0); }),
            "Function_Add being called twice for the same function name twice");
  EXPECT_EQ(g_BuiltinFunctionCount, 2);
  int32_t index;
  ASSERT_TRUE(Function_Find("twice", &index));
  EXPECT_EQ(index, 1);
}

TEST_F(FunctionRegistry, ScriptsShadowExtensionsWhichShadowBuiltins) {
  kvb::GameBuilder b;
  b.AddScriptSource("shadowed", "exit");
  ASSERT_TRUE(Load(b));
  Function_Add("shadowed", Noop, 0);
  Function_Add("by_extension", Noop, 0);
  g_pfnExtensionFindFunctionId = [](const char* name) { return strcmp(name, "by_extension") == 0 ? 3 : -1; };
  int32_t index;
  EXPECT_TRUE(Function_Find("shadowed", &index));
  EXPECT_EQ(index, 100000);
  EXPECT_TRUE(Function_Find("by_extension", &index));
  EXPECT_EQ(index, 500003);
  g_pfnExtensionFindFunctionId = nullptr;
  EXPECT_TRUE(Function_Find("by_extension", &index));
  EXPECT_EQ(index, 1);
}

std::vector<std::string> s_Order;

TEST_F(FunctionRegistry, GroupsRegisterInTheirFixedOrderAndTheInterpreterAfterTheOperators) {
  s_Order.clear();
  RegisterRoutine saved[REG_COUNT];
  std::copy(std::begin(g_RegisterFunctions), std::end(g_RegisterFunctions), saved);
  g_RegisterFunctions[REG_WALLPAPER] = [] { s_Order.push_back("wallpaper"); };
  g_RegisterFunctions[REG_GAME] = [] { s_Order.push_back("game"); };
  g_RegisterFunctions[REG_TORVIK] = [] { s_Order.push_back("torvik"); };
  g_RegisterFunctions[REG_OPERATORS] = [] { s_Order.push_back("operators:" + std::to_string(g_BuiltinFunctionCount)); };
  g_RegisterFunctions[REG_WIN8_STUBS] = [] { s_Order.push_back("win8:" + std::to_string(g_BuiltinFunctionCount)); };
  InitKVLFunctions();
  std::copy(std::begin(saved), std::end(saved), g_RegisterFunctions);
  EXPECT_EQ(s_Order, (std::vector<std::string>{"game", "torvik", "operators:0", "win8:0", "wallpaper"}));
}

// Three calls of one built-in and a push of its reference, as the compiler writes them.
const char* kThreeCalls =
    "push.i 1\n"
    "call.i bound_fn 1\n"
    "popz.v\n"
    "call.i bound_fn 0\n"
    "popz.v\n"
    "pushref bound_fn\n"
    "push.i 2\n"
    "push.i 3\n"
    "call.i bound_fn 2\n"
    "exit\n";

TEST_F(FunctionRegistry, BindingPatchesEveryCallSiteOfTheChain) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("calls", kThreeCalls);
  ASSERT_TRUE(Load(b));
  Function_Add("filler", Noop, 0);
  Function_Add("bound_fn", Noop, -1);
  const uint32_t words = m_pLayout->codeWords[size_t(entry)];
  ASSERT_TRUE(BindFunctions());
  // call.i sites at words 2, 5 and 14 (operand after the word), pushref at 8.
  for (uint32_t operand : {3u, 6u, 15u}) EXPECT_EQ(Word(words + 4 * operand), 1u) << operand;
  EXPECT_EQ(Word(words + 4 * 9), 0x05000001u);
}

TEST_F(FunctionRegistry, OlderFilesPointAtTheInstructionWordAndHaveNoCount) {
  kvb::GameBuilder b;
  b.header.version = 14;
  const int entry = b.AddCode("calls", "push.i 1\ncall.i old_fn 1\npopz.v\ncall.i old_fn 0\nexit\n");
  ASSERT_TRUE(Load(b));
  Function_Add("old_fn", Noop, -1);
  const uint32_t words = m_pLayout->codeWords[size_t(entry)];
  ASSERT_TRUE(BindFunctions());
  EXPECT_EQ(Word(words + 4 * 3), 0u);
  EXPECT_EQ(Word(words + 4 * 6), 0u);
}

TEST_F(FunctionRegistry, ChainsLeadingOutOfTheFileAreLoadErrors) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("calls", "call.i chain_fn 0\npopz.v\ncall.i chain_fn 0\nexit\n");
  ASSERT_TRUE(Load(b));
  Function_Add("chain_fn", Noop, 0);
  const uint32_t words = m_pLayout->codeWords[size_t(entry)];
  const uint32_t link = 0x7FFFFFF0u;  // the first site's distance to the next: far past the end
  memcpy(&m_File[words + 4], &link, 4);
  const std::vector<uint8_t> before = m_File;
  EXPECT_THROW(BindFunctions(), VmRaised);
  EXPECT_NE(LastError().find("call site outside the file"), std::string::npos) << LastError();
  EXPECT_EQ(m_File.size(), before.size());

  const kvb::ChunkPlace* func = m_pLayout->Find("FUNC");
  const uint32_t huge = 1000000;
  memcpy(&m_File[func->payload], &huge, 4);  // more records than the chunk holds
  EXPECT_THROW(BindFunctions(), VmRaised);
  EXPECT_NE(LastError().find("FUNC chunk"), std::string::npos) << LastError();
}

// Each chain alone may look possible; together they may not claim more sites than the file has
// words, or a crafted table makes the binding walk the file once per record.
TEST_F(FunctionRegistry, AllChainsTogetherHoldNoMoreSitesThanTheFileHasWords) {
  kvb::GameBuilder b;
  b.AddCode("calls", "call.i first_fn 0\npopz.v\ncall.i second_fn 0\nexit\n");
  ASSERT_TRUE(Load(b));
  Function_Add("first_fn", Noop, 0);
  Function_Add("second_fn", Noop, 0);
  const kvb::ChunkPlace* func = m_pLayout->Find("FUNC");
  const uint32_t claimed = uint32_t(m_File.size() / 4);  // alone within the limit; not with the first chain
  memcpy(&m_File[func->payload + 4 + 12 + 4], &claimed, 4);
  EXPECT_THROW(BindFunctions(), VmRaised);
  EXPECT_NE(LastError().find("more call sites than the file holds"), std::string::npos) << LastError();
}

TEST_F(FunctionRegistry, AnUnknownFunctionStopsTheLoad) {
  kvb::GameBuilder b;
  b.AddCode("calls", "call.i nowhere_fn 0\nexit\n");
  ASSERT_TRUE(Load(b));
  // Raised once the names are bound, the error leaves as a script exception that start-up hands
  // to the unhandled-exception report.
  auto load = [&] {
    try {
      BindFunctions();
    } catch (const QZKVLException& e) {
      VM_ReportUnhandledException(&e.m_Value);
    }
  };
  EXPECT_EXIT(load(), testing::ExitedWithCode(1), "ERROR!!! :: .*Error on load\nUnable to find function nowhere_fn\n");
}

}  // namespace

// Start-up registers the interpreter's operators in their slot with no help from other groups.
TEST_F(FunctionRegistry, StartUpRegistersTheOperatorsOnce) {
  InitKVLFunctions();
  int32_t first, index;
  ASSERT_TRUE(Function_Find("@@NewKVLObject@@", &first));
  for (const char* name : {"@@try_hook@@", "@@throw@@", "exception_unhandled_handler", "@@SetStatic@@"}) {
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    EXPECT_GT(index, first) << name;
  }
}
