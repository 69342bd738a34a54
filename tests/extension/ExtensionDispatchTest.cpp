// The per-id call tables, the calls through them, the start and end hooks and the extension_*
// built-ins.
#include <gtest/gtest.h>

#include <string>

#include "VmFixture.h"
#include "extension/Extension_Class.h"
#include "extension/Extension_External.h"
#include "extension/Extension_Main.h"
#include "extension/PlatformRuntime.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "support/BuiltinCall.h"
#include "support/ExtensionChunk.h"
#include "support/ExtensionObjects.h"
#include "support/ExtensionTestClass.h"
#include "support/LogCapture.h"
#include "vm/Code_Function.h"

namespace {

// Checks how loaded packages become call tables indexed by function id, and how calls, start and
// end hooks and the script built-ins use the packages. Prepare loads the packages and builds the
// tables; Extension_CallFunction then looks an id up and passes the arguments to the bridge, which
// needs live objects, so tests that reach it create an ExtensionObjects first. The virtual machine
// is set up before the extension state and torn down after it. Packages and tables are global, so
// a later Prepare replaces what an earlier one left.
class ExtensionDispatch : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    Extension_Reset();
    ExtensionTestClass_Register();
  }
  void TearDown() override {
    Extension_Reset();
    Function_Clear();
    VmFixture::TearDown();
  }
  // Returns false when the tables can't be built. The image lives just for this call, so the tests
  // read the records after it is gone.
  static bool Prepare(std::vector<std::optional<kvb::ExtensionPackageRecord>> packages) {
    kvb::GameBuilder b;
    b.extensions.emplace();
    b.extensions->packages = std::move(packages);
    ExtensionImage image(b);
    return image.LoadAndPrepare();
  }
};

TEST_F(ExtensionDispatch, TablesHoldTheLargestIdPlusOneAndOnlyCallableFilesGetEntries) {
  kvb::ExtensionPackageRecord maker = ExtPackage("Maker", {ExtFile("maker.ext", {ExtFunction("mk", 90)})});
  maker.leading = "TorvikWorks";
  // The ids cover several ways to miss an entry: a file called "noextension", the script endings
  // .kvl and .kvlx, and a negative id. Id 5 is used by two callable files to show which one stays.
  ASSERT_TRUE(Prepare({ExtPackage("P",
                                  {ExtFile("native.ext", {ExtFunction("a", 2), ExtFunction("b", 5)}),
                                   ExtFile("noextension", {ExtFunction("c", 6)}),
                                   ExtFile("scripts.kvl", {ExtFunction("d", 7)}),
                                   ExtFile("more.kvlx", {ExtFunction("e", 9)}),
                                   ExtFile("later.ext", {ExtFunction("b2", 5), ExtFunction("neg", -3)})}),
                       maker}));
  // The maker's id 90 has no say; the skipped files' ids (up to 9) do.
  EXPECT_EQ(Extension_GetMaxFunctionId(), 9);
  // Kind 2 marks a callable function and -1 an id without an entry, whether it is unused, such as
  // 3, or belongs to a skipped file, such as 7.
  const struct {
    int32_t id;
    int32_t kind;
    const char* name;
  } kTable[] = {{0, -1, nullptr}, {1, -1, nullptr}, {2, 2, "a"}, {3, -1, nullptr}, {5, 2, "b2"},
                {6, -1, nullptr}, {7, -1, nullptr}, {9, -1, nullptr}};
  for (const auto& row : kTable) {
    EXPECT_EQ(Extension_GetCallKind(row.id), row.kind) << row.id;
    const CExtensionFunction* f = Extension_GetFunctionById(row.id);
    EXPECT_EQ(f ? std::string(f->GetName()) : "", row.name ? row.name : "") << row.id << ": the later equal id wins";
    EXPECT_EQ(Extension_GetExternalIndex(row.id), -1) << "this platform loads no library";
  }
  EXPECT_EQ(Extension_GetFunctionById(5)->GetPackage(), Extension_GetPackage(0));
  // A negative id gets no entry: nothing is written before the tables.
  EXPECT_EQ(Extension_GetCallKind(-3), -1);
  // The name lookups see every package, the maker's and script files included.
  EXPECT_EQ(Extension_LookupFunctionId("mk"), 90);
  EXPECT_EQ(Extension_LookupFunctionId("d"), 7);
  EXPECT_EQ(Extension_FindFunctionId("b"), 5) << "reached through the interpreter's hook";
  EXPECT_EQ(Extension_LookupFunctionId("nothing"), -1);
  // Id 9 has a name though its call kind is -1, so having a name doesn't mean that an id can be
  // called.
  EXPECT_STREQ(Extension_GetFunctionName(9), "e");
  EXPECT_EQ(Extension_GetFunctionName(4), nullptr);
  RValue result = g_undefinedRV;
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 90, 0, nullptr, &result)) << "the maker's id is out of range";
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 0, 0, nullptr, &result)) << "no function has id 0";
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, -1, 0, nullptr, &result));
  EXPECT_EQ(result.kind, VALUE_UNDEFINED);
}

TEST_F(ExtensionDispatch, TheNameOfAnIdPrefersANonEmptyScriptName) {
  // The script name is empty and the external name is set, which shows that the external name
  // isn't used in its place.
  kvb::ExtensionFunctionRecord unnamed = ExtFunction("", 4, {}, 2, "ext_only");
  ASSERT_TRUE(Prepare({ExtPackage("A", {ExtFile("a.ext", {unnamed})}),
                       ExtPackage("B", {ExtFile("b.ext", {ExtFunction("named", 4)})})}));
  // Package A holds id 4 first, but its empty name doesn't end the search.
  EXPECT_STREQ(Extension_GetFunctionName(4), "named");
  ASSERT_TRUE(Prepare({ExtPackage("A", {ExtFile("a.ext", {unnamed})})}));
  const char* name = Extension_GetFunctionName(4);
  EXPECT_EQ(name, nullptr) << "an empty name is written as none";
}

TEST_F(ExtensionDispatch, AnIdTooLargeForATableFailsTheLoadWithItsError) {
  std::vector<std::string> errors;
  // The lambda captures nothing, so it reaches this test's vector through a static pointer, which
  // is set again on each run because the vector is local.
  static std::vector<std::string>* s_errors;
  s_errors = &errors;
  SetRaiseErrorHook([](const char* m) { s_errors->push_back(m); });
  // A table needs the largest id plus one entries, and 2147483647 + 1 doesn't fit a signed 32-bit
  // integer. The load reports an error and leaves the largest id at -1.
  EXPECT_FALSE(Prepare({ExtPackage("P", {ExtFile("a.ext", {ExtFunction("huge", 0x7FFFFFFF)})})}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Extension function id 2147483647"), std::string::npos) << errors[0];
  EXPECT_EQ(Extension_GetMaxFunctionId(), -1);
}

TEST_F(ExtensionDispatch, CallsReachTheBridgeAndComeBackAsNumbersOrStrings) {
  ExtensionObjects objects({"KvTestExtension"});
  // The last name is what the bridge searches for on the class; "add" and "greet" are the script
  // names.
  ASSERT_TRUE(Prepare({ExtPackage("P", {ExtFile("a.ext", {ExtFunction("add", 0, {2, 2}, 2, "KvTest_add"),
                                                          ExtFunction("greet", 1, {1}, 1, "KvTest_greet")})})}));
  RValue args[2] = {Num(2), Num(40)};
  RValue result = g_undefinedRV;
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 0, 2, args, &result));
  EXPECT_EQ(result.kind, VALUE_REAL);
  EXPECT_EQ(result.val, 42);
  RValue name = Str("runner");
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 1, 1, &name, &result));
  EXPECT_EQ(TextOf(result), "Hello, runner");
  // The string answer belongs to the caller, who has to release it.
  RValue_Free(&result);
  RValue_Free(&name);
}

// ---- Start and end hooks ----

int s_HookRuns = 0;
void CountHook(RValue&, CInstance*, CInstance*, int, RValue*) { ++s_HookRuns; }

TEST_F(ExtensionDispatch, HooksRunTheScriptFirstThenThePackageFunction) {
  ExtensionObjects objects({"KvTestExtension"});
  Function_Add("count_hook", CountHook, 0);
  kvb::GameBuilder b;
  // The package names just "ext_init"; the script is found under that name with "kvl_Script_" in
  // front. popz.v discards the answer that the call leaves on the stack.
  b.AddScript("kvl_Script_ext_init", b.AddCode("kvl_Script_ext_init", "call.i count_hook 0\npopz.v\nexit"));
  ASSERT_TRUE(Load(b));
  kvb::ExtensionFileRecord file = ExtFile("a.ext", {ExtFunction("add", 0, {}, 2, "KvTest_add")});
  file.initFunction = "ext_init";
  // No script is added for this name, so the search falls through to the package function whose
  // script name is "add".
  file.finalFunction = "add";
  ASSERT_TRUE(Prepare({ExtPackage("P", {file})}));
  s_HookRuns = 0;
  EXPECT_TRUE(Extension_Initialize());
  EXPECT_EQ(s_HookRuns, 1) << "kvl_Script_ext_init ran";
  LogCapture log;
  // A hook passes no arguments, and KvTest_add has no form that takes none, so no method matches.
  // The logged failure is the proof that the bridge was reached, and finalising still reports
  // success.
  EXPECT_TRUE(Extension_Finalize());
  EXPECT_TRUE(log.Contains("Unable to find extension method KvTest_add on class KvTestExtension"))
      << "the finalisation function went to the bridge with no arguments:\n" << log.Text();
}

TEST_F(ExtensionDispatch, AMissingHookStopsWithItsMessage) {
  for (bool initialise : {true, false}) {
    kvb::ExtensionFileRecord file = ExtFile("a.ext", {});
    (initialise ? file.initFunction : file.finalFunction) = "nowhere";
    ASSERT_TRUE(Prepare({ExtPackage("P", {file})}));
    // A name that is neither a script nor a package function raises an error, whose text Raised
    // returns.
    const std::string raised = Raised([&] { initialise ? Extension_Initialize() : Extension_Finalize(); });
    EXPECT_EQ(raised, initialise ? "Could not locate initialization function nowhere"
                                 : "Could not locate finalization function nowhere");
  }
}

// ---- The built-ins ----

TEST_F(ExtensionDispatch, BuiltInsAnswerForPackagesTheirOptionsAndMissingOnes) {
  RegisterFunctions_ExtensionQueries();
  kvb::ExtensionPackageRecord p = ExtPackage("Pack", {});
  p.options = {kvb::ExtensionOptionRecord{"Title", "Kel", 2}, kvb::ExtensionOptionRecord{"Speed", "0.5", 1}};
  kvb::ExtensionPackageRecord bare = ExtPackage("Bare", {});
  bare.version = "";
  ASSERT_TRUE(Prepare({p, bare}));
  const auto call = [](const char* fn, std::vector<RValue> args) {
    RValue r;
    CallBuiltin(fn, args, r);
    return r;
  };
  EXPECT_EQ(call("extension_exists", {Str("Pack")}).val, 1);
  EXPECT_EQ(call("extension_exists", {Str("Nope")}).val, 0);
  EXPECT_EQ(call("extension_exists", {Str("Nope")}).kind, VALUE_REAL);
  // For an unknown package these give undefined, even the count, so a missing package can be told
  // from one without options.
  for (const char* fn : {"extension_get_version", "extension_get_options", "extension_get_option_count",
                         "extension_get_option_names"})
    EXPECT_EQ(call(fn, {Str("Nope")}).kind, VALUE_UNDEFINED) << fn;
  EXPECT_EQ(call("extension_get_option_value", {Str("Nope"), Str("Title")}).kind, VALUE_UNDEFINED);
  EXPECT_EQ(call("extension_get_option_value", {Str("Pack"), Str("Missing")}).kind, VALUE_UNDEFINED);
  EXPECT_EQ(TextOf(call("extension_get_version", {Str("Pack")})), "1.2.3");
  // An empty version comes back as a string; undefined is kept for a missing package.
  RValue empty = call("extension_get_version", {Str("Bare")});
  EXPECT_EQ(empty.kind, VALUE_STRING);
  EXPECT_EQ(TextOf(empty), "");
  EXPECT_EQ(call("extension_get_option_count", {Str("Pack")}).val, 2);
  RValue names = call("extension_get_option_names", {Str("Pack")});
  ASSERT_EQ(names.kind, VALUE_ARRAY);
  ASSERT_EQ(ArrayRef_Length(names.pArray), 2);
  EXPECT_EQ(TextOf(*ArrayRef_Item(names.pArray, 0)), "Title");
  EXPECT_EQ(TextOf(*ArrayRef_Item(names.pArray, 1)), "Speed");
  EXPECT_EQ(ArrayRef_Length(call("extension_get_option_names", {Str("Bare")}).pArray), 0);
  // The options become members of an object, converted by their type. 0.5 is exact in single
  // precision, so it can be compared with a double directly.
  RValue options = call("extension_get_options", {Str("Pack")});
  ASSERT_EQ(options.kind, VALUE_OBJECT);
  RValue* speed = options.pObj->FindMember("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->val, 0.5);
  EXPECT_EQ(TextOf(*options.pObj->FindMember("Title")), "Kel");
  // The rows pass too few or too many arguments; either way the call is refused with a message
  // that starts with the function's name.
  const struct {
    const char* fn;
    std::vector<RValue> args;
    const char* error;
  } kCounts[] = {
      {"extension_exists", {Str("a"), Str("b")}, "extension_exists() - requires one argument to be passed in"},
      {"extension_get_version", {}, "extension_get_version() - requires one argument to be passed in"},
      {"extension_get_options", {Str("a"), Str("b")}, "extension_get_options() - requires one argument to be passed in"},
      {"extension_get_option_count", {}, "extension_get_option_count() - requires one argument to be passed in"},
      {"extension_get_option_names", {Str("a"), Str("b")}, "extension_get_option_names() - requires one argument to be passed in"},
      {"extension_get_option_value", {Str("a")}, "extension_get_option_value() - requires two arguments to be passed in"},
  };
  for (const auto& c : kCounts) {
    std::vector<RValue> args = c.args;
    EXPECT_EQ(Raised([&] { call(c.fn, args); }), c.error) << c.fn;
  }
}

}  // namespace
