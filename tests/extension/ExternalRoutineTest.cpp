// External routines: definition limits and messages, the table, the call thunks by argument
// pattern, freeing, the "-ext" switch, and the platform call path's range and argument limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VmFixture.h"
#include "extension/Extension_External.h"
#include "extension/Extension_Main.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "io/AsyncRequest.h"
#include "support/ExtensionChunk.h"
#include "support/ExtensionObjects.h"
#include "support/ExtensionTestClass.h"
#include "support/ExternalPlatformDouble.h"
#include "support/LogCapture.h"
#include "runner/Run_Command.h"

namespace {

// What the last routine received.
std::string s_Seen;
// Counts entries into the fake routines below. A refused call and a routine that returns 0 look
// alike in the result, so tests that expect no call at all compare this with 0.
int s_Calls = 0;

double Num0() { return ++s_Calls, 7; }
const char* Text0() { return ++s_Calls, "seven"; }
// Writes both received arguments to s_Seen as "number|text" and spells a null pointer as "<null>",
// so a test can tell a missing text from an empty one. The result is twice the number: 4 with
// "four" records "4|four" and returns 8.
double NumText(double a, const char* b) {
  ++s_Calls;
  s_Seen = std::to_string(int(a)) + "|" + (b ? b : "<null>");
  return a * 2;
}
// The answer is static because only a bare pointer is returned and the text must outlive the call.
// The next call overwrites it. With "a", 66, "c" and 9 the result is "aBc9", since character code
// 66 is B.
const char* TextNumTextNum(const char* a, double b, const char* c, double d) {
  ++s_Calls;
  static std::string answer;
  answer = std::string(a ? a : "<null>") + char(int(b)) + (c ? c : "<null>") + std::to_string(int(d));
  return answer.c_str();
}
double Sum5(double a, double b, double c, double d, double e) { return ++s_Calls, a + b + c + d + e; }
// The last parameter weighs 100 so that losing or moving the sixteenth argument changes the sum.
// The values 1 to 16 give 120 for the first fifteen plus 1600, so 1720.
double Sum16(double a, double b, double c, double d, double e, double f, double g, double h, double i, double j,
             double k, double l, double m, double n, double o, double p) {
  ++s_Calls;
  return a + b + c + d + e + f + g + h + i + j + k + l + m + n + o + 100 * p;
}
const char* Count16(double, double, double, double, double, double, double, double, double, double, double, double,
                    double, double, double, double) {
  ++s_Calls;
  return "sixteen";
}
// Answers with the argument count plus one half, which shows how many arguments were handed over:
// three give 3.5. It writes the whole result itself instead of returning a value to be converted.
void BuiltinShape(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  ++s_Calls;
  result = {{.val = double(argc) + 0.5}, 0, VALUE_REAL};
}
void* s_Callbacks[4];
// Keeps the four pointers in the order received, so the test can compare each position with the
// entry point expected there.
void RegisterCallbacksHere(void* a, void* b, void* c, void* d) {
  ++s_Calls;
  s_Callbacks[0] = a, s_Callbacks[1] = b, s_Callbacks[2] = c, s_Callbacks[3] = d;
}

// Accepts a function of any signature and drops its type. The compiler can no longer check the
// parameters, so the type list given to Define has to describe the real ones.
void* Address(auto* fn) { return reinterpret_cast<void*>(fn); }

// Fixture for the routine table and the call switch. Both are global, so the fixture resets them
// around each test; that is why tests can expect their first definition to get id 0.
class ExternalRoutines : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    s_Calls = 0;
    s_Seen.clear();
    g_ExternalCallsDisabled = false;
  }
  // Runs after the test body has ended, so a platform double declared there is already destroyed
  // when the table is freed. The switch is cleared again because a test may leave it set.
  void TearDown() override {
    g_ExternalCallsDisabled = false;
    ExternalFunctionTable_Free();
    Extension_Reset();
    VmFixture::TearDown();
  }
  // Takes over the arguments: each one is freed after the call, so strings made for a call need no
  // cleanup by the test. The result belongs to the caller, who frees it when it holds text. It
  // starts as undefined, so a real 0 proves that the call wrote an answer.
  static RValue Call(int32_t id, std::vector<RValue> args) {
    RValue result = g_undefinedRV;
    Extension_CallExternal(nullptr, nullptr, id, int32_t(args.size()), args.data(), &result);
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  // Returns the new id, or -1 when the definition is refused. In the type list 0 is a number and 1
  // a string, and the return type uses the same two values.
  static int32_t Define(const char* routine, std::vector<int32_t> types, int32_t returnType = 0, int32_t callType = 0,
                        const char* library = "libdouble.so") {
    return Extension_LoadAndDefineExternal(library, routine, callType, int32_t(types.size()), types.data(), returnType);
  }
};

// No platform double is created here, so the definition goes to the platform's own behaviour and
// is refused. Id 0 is then unknown, yet the call still answers a real 0.
TEST_F(ExternalRoutines, ThisPlatformDefinesNothingAndCallsAnswerZero) {
  const int32_t types[1] = {0};
  EXPECT_EQ(Extension_LoadAndDefineExternal("libdouble.so", "f", 0, 1, types, 0), -1);
  EXPECT_EQ(ExternalFunctionTable_Count(), 0);
  RValue r = Call(0, {Num(1)});
  EXPECT_EQ(r.kind, VALUE_REAL);
  EXPECT_EQ(r.val, 0);
  Extension_FreeExternalLibrary("libdouble.so");  // changes nothing
}

TEST_F(ExternalRoutines, TheTableGrowsByFiveAndRedefinitionKeepsTheId) {
  ExternalPlatformDouble platform;
  platform.Add("r", Address(NumText));
  // Six routines are one more than the first capacity of 5, so the definition of r5 forces the
  // table to grow to 10.
  for (int i = 0; i < 6; ++i) platform.Add("r" + std::to_string(i), Address(Num0));
  EXPECT_EQ(Define("r0", {}), 0);
  EXPECT_EQ(ExternalFunctionTable_Capacity(), 5);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(Define(("r" + std::to_string(i)).c_str(), {}), i);
  EXPECT_EQ(ExternalFunctionTable_Capacity(), 10);
  EXPECT_EQ(Define("r", {0, 0}), 6);
  EXPECT_EQ(Define("r", {0, 1}), 6) << "same path and name: redefined in place";
  EXPECT_EQ(Define("r", {0, 1}, 0, 0, "libdouble-other.so"), 7) << "another library is another routine";
  // Ids 0 to 5 belong to r0 to r5, 6 to "r" and 7 to "r" of the other library. The redefinition
  // added no entry, so the count is 8 and not 9.
  EXPECT_EQ(ExternalFunctionTable_Count(), 8);
  EXPECT_EQ(Call(6, {Num(4), Str("four")}).val, 8) << "the new description: a string second";
  EXPECT_EQ(s_Seen, "4|four");
}

TEST_F(ExternalRoutines, DefinitionLimitsLogTheirMessages) {
  ExternalPlatformDouble platform;
  platform.Add("five", Address(Sum5));
  platform.Add("builtin", Address(BuiltinShape), 2);
  LogCapture log;
  // Five parameters pass because all are numbers. One string among five, as in the next
  // definition, is enough for a refusal.
  EXPECT_EQ(Define("five", {0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Define("five_text", {0, 0, 1, 0, 0}), -1);
  EXPECT_TRUE(log.Contains("ERROR :: Extension function five_text has more than 4 parameters and they are not all numbers"));
  EXPECT_EQ(Define("many", std::vector<int32_t>(17, 0)), -1);
  EXPECT_TRUE(log.Contains("ERROR :: Extension function many has too many parameters (limit 16) - has 17"));
  // Within the limits but unknown to the double, so the refusal comes from the lookup, and its
  // message lists the argument types.
  EXPECT_EQ(Define("missing", {0, 1}), -1);
  EXPECT_TRUE(log.Contains("Could not find function \"missing\" in \"libdouble.so\" with argument types [0, 1]."))
      << log.Text();
  // The engine's own signature is exempt from both limits.
  EXPECT_EQ(Define("builtin", std::vector<int32_t>(20, 1), 0, 0), 1);
  // Three arguments reach a routine defined with twenty: for this signature the count is not
  // compared with the definition. The answer is 3 + 0.5.
  EXPECT_EQ(Call(1, {Str("a"), Num(2), Num(3)}).val, 3.5) << "arguments passed as they are";
  // The refused definitions in between neither used up an id nor disturbed id 0: 1 + 2 + 3 + 4 + 5
  // is 15.
  EXPECT_EQ(Call(0, {Num(1), Num(2), Num(3), Num(4), Num(5)}).val, 15);
}

// Each pattern passes numbers as doubles and strings as texts; a mismatch arrives as 0.0 or null.
TEST_F(ExternalRoutines, ThunksPassEachPatternAndAnswerByReturnType) {
  ExternalPlatformDouble platform;
  platform.Add("num0", Address(Num0));
  platform.Add("text0", Address(Text0));
  platform.Add("numtext", Address(NumText));
  platform.Add("tntn", Address(TextNumTextNum));
  platform.Add("sum16", Address(Sum16));
  platform.Add("count16", Address(Count16));
  const int32_t num0 = Define("num0", {}), text0 = Define("text0", {}, 1), numtext = Define("numtext", {0, 1}),
                tntn = Define("tntn", {1, 0, 1, 0}, 1), sum16 = Define("sum16", std::vector<int32_t>(16, 0)),
                count16 = Define("count16", std::vector<int32_t>(16, 0), 1);
  EXPECT_EQ(Call(num0, {}).val, 7);
  RValue t = Call(text0, {});
  EXPECT_EQ(TextOf(t), "seven");
  RValue_Free(&t);
  EXPECT_EQ(Call(numtext, {Num(21), Str("x")}).val, 42);
  EXPECT_EQ(s_Seen, "21|x");
  // The string "21" is not parsed as a number. It arrives as 0.0, and the 5 given for a string
  // arrives as a null pointer.
  Call(numtext, {Str("21"), Num(5)});
  EXPECT_EQ(s_Seen, "0|<null>") << "a string for a number is 0.0, a number for a string null";
  // The last argument is an integer value, not a real one, and still reaches the routine as the
  // double 9.
  RValue four = Call(tntn, {Str("a"), Num(66), Str("c"), Int(9)});
  EXPECT_EQ(TextOf(four), "aBc9");
  RValue_Free(&four);
  std::vector<RValue> sixteen;
  for (int k = 1; k <= 16; ++k) sixteen.push_back(Num(k));
  EXPECT_EQ(Call(sum16, sixteen).val, 120 + 1600);
  RValue c = Call(count16, sixteen);
  EXPECT_EQ(TextOf(c), "sixteen");
  RValue_Free(&c);
  // A call whose count differs from the definition calls nothing.
  s_Calls = 0;
  // One argument for a routine defined with two. The counter was zeroed just before, so it shows
  // that the routine was not entered with a made-up second argument.
  RValue r = Call(numtext, {Num(1)});
  EXPECT_EQ(r.val, 0);
  EXPECT_EQ(r.kind, VALUE_REAL);
  EXPECT_EQ(s_Calls, 0);
  // Unknown ids answer 0 silently.
  EXPECT_EQ(Call(99, {}).val, 0);
  EXPECT_EQ(Call(-1, {}).val, 0);
}

// The same id answers 7 once the switch is cleared. The switch is therefore read at each call, and
// a definition made earlier stays valid while calls are stopped.
TEST_F(ExternalRoutines, TheExtSwitchStopsEveryCallAtItsThunk) {
  ExternalPlatformDouble platform;
  platform.Add("num0", Address(Num0));
  const int32_t id = Define("num0", {});
  g_ExternalCallsDisabled = true;
  EXPECT_EQ(Call(id, {}).val, 0);
  EXPECT_EQ(s_Calls, 0);
  g_ExternalCallsDisabled = false;
  EXPECT_EQ(Call(id, {}).val, 7);
}

TEST_F(ExternalRoutines, TheExtOptionOfTheCommandLineSetsTheSwitch) {
  Runner_SetCommandLine("-game \"game.ios\" -ext");
  Runner_ParseCommandLine();
  EXPECT_TRUE(g_ExternalCallsDisabled);
  // The command line and the game path are global as well and are not reset by the fixture, so the
  // test clears them itself. The switch is cleared in TearDown.
  Runner_SetCommandLine(nullptr);
  Runner_SetGamePath(nullptr);
}

// Two routines share one library, so the free count must be 1 and not 2. Their ids stay usable but
// lead nowhere: even the routine defined to return text answers a real 0.
TEST_F(ExternalRoutines, FreeingALibraryFreesItOnceAndItsRoutinesAnswerZero) {
  ExternalPlatformDouble platform;
  platform.Add("num0", Address(Num0));
  platform.Add("text0", Address(Text0));
  const int32_t a = Define("num0", {}), b = Define("text0", {}, 1);
  Extension_FreeExternalLibrary("libdouble.so");
  EXPECT_EQ(platform.frees, 1);
  EXPECT_EQ(Call(a, {}).val, 0);
  EXPECT_EQ(Call(b, {}).kind, VALUE_REAL);
  EXPECT_EQ(s_Calls, 0);
}

TEST_F(ExternalRoutines, RegisterCallbacksGetsTheFourEntryPointsInOrder) {
  ExternalPlatformDouble platform;
  platform.Add("Ext_RegisterCallbacks", Address(RegisterCallbacksHere));
  EXPECT_EQ(Define("Ext_RegisterCallbacks", {0, 0, 0, 0}), 0);
  // The test makes no call of its own: defining a routine of this name already runs it, once.
  EXPECT_EQ(s_Calls, 1);
  // Assigning to pointers of the exact type makes the compiler check each entry point's signature.
  // The casts below would accept any function, so a changed parameter list would go unnoticed
  // without these four lines.
  HTTP_REQ_CONTEXT* (*post)(int32_t, int32_t) = AsyncEvent_PostDsMap;
  int32_t (*create)(int32_t, ...) = CreateDsMap;
  int32_t (*addReal)(int32_t, const char*, double) = DsMap_AddRealUnchecked;
  int32_t (*addString)(int32_t, const char*, const char*) = DsMap_AddStringUnchecked;
  EXPECT_EQ(s_Callbacks[0], reinterpret_cast<void*>(post));
  EXPECT_EQ(s_Callbacks[1], reinterpret_cast<void*>(create));
  EXPECT_EQ(s_Callbacks[2], reinterpret_cast<void*>(addReal));
  EXPECT_EQ(s_Callbacks[3], reinterpret_cast<void*>(addString));
}

// ---- The platform call path ----

class PlatformPath : public ExternalRoutines {
 protected:
  // Declares ids 0 and 3 and nothing between them, so the largest id is 3 while there are only two
  // functions. The second function takes 18 parameters, one more than can be passed.
  void SetUp() override {
    ExternalRoutines::SetUp();
    ExtensionTestClass_Register();
    std::vector<int32_t> many(18, 2);
    kvb::GameBuilder b;
    b.extensions.emplace();
    b.extensions->packages = {ExtPackage(
        "P", {ExtFile("a.ext", {ExtFunction("add", 0, {2, 2}, 2, "KvTest_add"), ExtFunction("many", 3, many)})})};
    ExtensionImage image(b);
    ASSERT_TRUE(image.LoadAndPrepare());
  }
};

TEST_F(PlatformPath, IdsPastTheLargestLogTheInvalidIndex) {
  ExtensionObjects objects({"KvTestExtension"});
  LogCapture log;
  RValue result = g_undefinedRV;
  Extension_CallPlatformFunction(nullptr, nullptr, 4, 0, nullptr, &result);
  EXPECT_TRUE(log.Contains("Attempting to call extension function with invalid index 4 with max 3"));
  EXPECT_EQ(result.kind, VALUE_UNDEFINED) << "left untouched";
  Extension_CallPlatformFunction(nullptr, nullptr, -1, 0, nullptr, &result);
  EXPECT_TRUE(log.Contains("invalid index -1 with max 3"));
  // A valid call after the two refused ones, as a control: 1.5 + 2 is 3.5, so the path works and
  // only the index was at fault before.
  RValue args[2] = {Num(1.5), Num(2)};
  Extension_CallPlatformFunction(nullptr, nullptr, 0, 2, args, &result);
  EXPECT_EQ(result.val, 3.5);
}

// The conversion arrays hold 17 arguments: a call with more converts nothing and answers 0.
TEST_F(PlatformPath, EighteenArgumentsConvertNothingAndAnswerZero) {
  ExtensionObjects objects({"KvTestExtension"});
  LogCapture log;
  std::vector<RValue> args(18, Num(1));
  RValue result = g_undefinedRV;
  Extension_CallPlatformFunction(nullptr, nullptr, 3, 18, args.data(), &result);
  // Unlike an invalid index, which leaves the result as it was, too many arguments overwrite the
  // undefined value with a real 0.
  EXPECT_EQ(result.kind, VALUE_REAL);
  EXPECT_EQ(result.val, 0);
  EXPECT_TRUE(log.Contains("Extension function many called with 18 arguments: at most 17 can be passed")) << log.Text();
  EXPECT_FALSE(log.Contains("Unable to find extension method")) << "the bridge was not asked";
}

}  // namespace
