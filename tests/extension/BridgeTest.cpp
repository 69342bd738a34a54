// The extension bridge: creating the configured objects, picking a method for a call, converting
// arguments and answers by type code, and forwarding life-cycle messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/Extension_Bridge.h"
#include "extension/PlatformRuntime.h"
#include "runner/HostState.h"
#include "support/ExtensionObjects.h"
#include "support/FakeRunner.h"
#include "support/LogCapture.h"

namespace {

// Registers a few platform classes whose methods share one recorder, drives the bridge with them,
// and checks what ran, what it received and what came back. A test sets s_Answer and calls through
// CallN; the bridge picks a method and converts the argument, and Record logs the event, keeps the
// first argument in s_Arg and hands s_Answer back for conversion. The registered classes outlive
// the tests, while the three shared values are reset before each test and the created objects are
// destroyed after it.
std::vector<std::string> s_Events;
PlatformValue s_Arg;         // the last argument a probe method received
PlatformValue s_Answer;      // what the probe methods answer

class Probe : public PlatformObject {};
class SubProbe : public Probe {};
class Delegate : public PlatformObject {};

// The event is named after the object's own class and the method's selector, so a SubProbe that
// runs Probe's onPause logs "SubProbe onPause". A method without arguments leaves s_Arg alone, so
// the value from an earlier call can still be read after it.
void Record(PlatformObject* self, PlatformInvocation& inv) {
  s_Events.push_back(self->GetClass()->name + " " + inv.method->selector);
  if (!inv.args.empty()) s_Arg = inv.args[0];
  inv.answer = s_Answer;
}

// SetUp calls this for each test, and the static flag keeps a second run from adding the methods
// again. The order of the additions matters, since the bridge takes the first match in a class's
// list.
void RegisterProbes() {
  static bool done = false;
  if (done) return;
  done = true;
  PlatformClass* p = PlatformRuntime_RegisterClass("Probe", nullptr, []() -> PlatformObject* { return new Probe; });
  PlatformClass_AddMethod(p, "Init", "v", {}, Record);
  PlatformClass_AddMethod(p, "onLaunch:", "v", {"@"}, Record);
  PlatformClass_AddMethod(p, "onPause", "v", {}, Record);
  PlatformClass_AddMethod(p, "applicationDidEnterBackground:", "v", {"@"}, Record);
  PlatformClass_AddMethod(p, "inherited:", "d", {"d"}, Record);
  // Both begin with "TZ_pack"; the first in the list is taken.
  PlatformClass_AddMethod(p, "TZ_packer:", "d", {"d"}, Record);
  PlatformClass_AddMethod(p, "TZ_pack:", "d", {"d"}, Record);
  PlatformClass_AddMethod(p, "TZ_text:", "d", {"r*"}, Record);
  PlatformClass_AddMethod(p, "TZ_text:", "d", {"*"}, Record);
  PlatformClass_AddMethod(p, "TZ_none", "d", {}, Record);
  // Builds one method per parameter code, such as "TZ_arg_I:" for "I". The names differ in that
  // one case-sensitive sign, so none is a prefix of another and the prefix search can't pick the
  // wrong one.
  for (const char* code : {"d", "f", "i", "I", "l", "L", "s", "S", "c", "C", "q", "*", "@"}) {
    static std::vector<std::string> names;
    names.push_back(std::string("TZ_arg_") + code + ":");
    PlatformClass_AddMethod(p, names.back().c_str(), "v", {code}, Record);
  }
  for (const char* code : {"d", "f", "i", "I", "l", "L", "s", "S", "c", "C", "*", "@", "v", "B", "q"}) {
    static std::vector<std::string> names;
    names.push_back(std::string("TZ_ret_") + code);
    PlatformClass_AddMethod(p, names.back().c_str(), code, {}, Record);
  }
  PlatformClass* sub = PlatformRuntime_RegisterClass("SubProbe", "Probe", []() -> PlatformObject* { return new SubProbe; });
  PlatformClass_AddMethod(sub, "own:", "d", {"d"}, Record);
  // This class answers both life-cycle messages, so when it is absent after a forward, the skip
  // mode is the reason and not a lacking method.
  PlatformClass* d =
      PlatformRuntime_RegisterClass("iPad_RunnerAppDelegate", nullptr, []() -> PlatformObject* { return new Delegate; });
  PlatformClass_AddMethod(d, "onPause", "v", {}, Record);
  PlatformClass_AddMethod(d, "applicationDidEnterBackground:", "v", {"@"}, Record);
}

class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    RegisterProbes();
    s_Events.clear();
    s_Arg = PlatformValue();
    s_Answer = PlatformValue();
  }
  void TearDown() override { IOSExtension_DestroyClasses(); }

  struct Answer {
    double number = 0;
    const char* text = nullptr;
  };
  // Kind 1 marks a text argument and kind 2 a number. The number output starts at -99 and the text
  // output at null, so an untouched output can be told from a converted one.
  static Answer CallN(const char* cls, const char* name, int32_t argc, std::vector<int32_t> kinds,
                      std::vector<double> numbers = {}, std::vector<const char*> texts = {}) {
    // Padding gives the bridge readable slots beyond the arguments a test names: zeros, null texts
    // and kind 2. With argc 2 and no numbers given, both arguments are therefore 0.
    numbers.resize(17);
    texts.resize(17);
    kinds.resize(16, 2);
    Answer a;
    a.number = -99;
    IOSExtension_CallMethod(cls, name, 0, argc, texts.data(), numbers.data(), kinds.data(), &a.number, &a.text);
    return a;
  }
};

TEST_F(Bridge, QuotedCountInOptionsIniCreatesTheObjectsInOrderAndLaunchesThem) {
  FakeRunner runner;
  runner.options = {{"iOS.QZNumExtensionClasses", "\"3\""},
                    {"iOS.QZExtensionClass0", "Probe"},
                    {"iOS.QZExtensionClass1", "NoSuchClass"},
                    {"iOS.QZExtensionClass2", "SubProbe"}};
  g_LaunchOptions = {"url=kelvane://x"};
  LogCapture log;
  IOSExtension_CreateClasses();
  ASSERT_TRUE(g_ExtensionObjects.has_value());
  // Three names were configured but the unknown one takes no slot, so SubProbe, configured as
  // number 2, ends up at index 1. The launch lines in the log count by this index, not by the
  // configured number.
  ASSERT_EQ(g_ExtensionObjects->size(), 2u);
  EXPECT_EQ((*g_ExtensionObjects)[1]->GetClass()->name, "SubProbe");
  EXPECT_EQ(log.Text(),
            "Expecting 3 extensions\n"
            "Attempting to create extension class Probe\n"
            "Unable to create extension class NoSuchClass\n"
            "Attempting to create extension class SubProbe\n"
            "Created 2 classes \n"
            "Calling onLaunch for extension 0\n"
            "Calling Init for extension 0 \n"
            "Calling onLaunch for extension 1\n"
            "Calling Init for extension 1 \n"
            "End SetupExtensions \n");
  EXPECT_EQ(s_Events, (std::vector<std::string>{"Probe onLaunch:", "Probe Init", "SubProbe onLaunch:", "SubProbe Init"}));
  // Init ran last but has no argument, so s_Arg still holds what SubProbe's onLaunch: received.
  EXPECT_NE(s_Arg.object.find("url=kelvane://x"), std::string::npos);
  g_LaunchOptions.clear();
}

TEST_F(Bridge, WithoutACountNoObjectsExistAndCallsSaySo) {
  FakeRunner runner;
  LogCapture log;
  IOSExtension_CreateClasses();
  EXPECT_FALSE(g_ExtensionObjects.has_value());
  EXPECT_TRUE(log.Contains("Expecting 0 extensions"));
  const Answer a = CallN("Probe", "TZ_none", 0, {});
  EXPECT_EQ(a.number, -99) << "the presets stay";
  EXPECT_TRUE(log.Contains("Attempting to call extension function without any extensions"));
}

TEST_F(Bridge, MethodChoiceFollowsCountPrefixKindsAndListOrder) {
  ExtensionObjects objects({"Probe", "SubProbe"});
  LogCapture log;
  s_Answer.d = 5;
  EXPECT_EQ(CallN("Probe", "TZ_pack", 1, {2}, {1}).number, 5);
  EXPECT_EQ(s_Events.back(), "Probe TZ_packer:") << "the first selector with the prefix";
  CallN("Probe", "TZ_text", 1, {1}, {}, {"hi"});
  // Both overloads log this same event, so the received text below is what tells them apart.
  EXPECT_EQ(s_Events.back(), "Probe TZ_text:");
  EXPECT_STREQ(s_Arg.text, "hi") << "the exact \"*\" method, not the \"r*\" one before it";
  // The two extra arguments are the receiver and the selector, as in Objective-C. Two passed
  // arguments ask for 4, while both candidates have 3.
  EXPECT_EQ(CallN("Probe", "TZ_pack", 2, {2, 2}).number, -99) << "argument count + 2 must match";
  EXPECT_TRUE(log.Contains("Unable to find extension method TZ_pack on class Probe"));
  // Only the class's own methods count, even where the object answers to an inherited one.
  EXPECT_EQ(CallN("SubProbe", "inherited", 1, {2}).number, -99);
  EXPECT_TRUE(log.Contains("Unable to find extension method inherited on class SubProbe"));
  CallN("SubProbe", "own", 1, {2}, {3});
  EXPECT_EQ(s_Events.back(), "SubProbe own:");
  EXPECT_EQ(CallN("Nope", "TZ_none", 0, {}).number, -99);
  EXPECT_TRUE(log.Contains("Unable to find extension class for Nope"));
  // A declared string needs "*" or "@"; a declared number anything else.
  EXPECT_EQ(CallN("Probe", "TZ_arg_d", 1, {1}).number, -99);
}

TEST_F(Bridge, ArgumentsConvertByTheParameterCode) {
  ExtensionObjects objects({"Probe"});
  const double n = -3.75;
  // Expected values go in i for a signed and in u for an unsigned comparison. -3.75 loses its
  // fraction and gives -3. Values too wide for the code keep their low bits: 70000 as "S" gives
  // 70000 - 65536 = 4464, and 300 as "C" gives 300 - 256 = 44. 1e19 lies above the signed 64-bit
  // maximum, so "L" can't pass through a signed integer.
  const struct {
    const char* method;
    double number;
    int64_t i;
    uint64_t u;
  } kIntegers[] = {
      {"TZ_arg_i", n, -3, 0},          {"TZ_arg_l", -5e9, -5000000000, 0}, {"TZ_arg_I", 4294967297.0, 0, 1},
      {"TZ_arg_L", 1e19, 0, 10000000000000000000ull}, {"TZ_arg_s", 65537.0, 0, 1}, {"TZ_arg_S", 70000.0, 0, 4464},
      {"TZ_arg_c", 257.0, 0, 1},       {"TZ_arg_C", 300.0, 0, 44},
  };
  for (const auto& c : kIntegers) {
    s_Arg = PlatformValue();
    CallN("Probe", c.method, 1, {2}, {c.number});
    ASSERT_EQ(s_Events.back(), std::string("Probe ") + c.method + ":");
    // A zero in i sends the row to the unsigned comparison, so a row can't expect a signed 0.
    if (c.i) EXPECT_EQ(s_Arg.i, c.i) << c.method;
    else EXPECT_EQ(s_Arg.u, c.u) << c.method;
  }
  CallN("Probe", "TZ_arg_d", 1, {2}, {n});
  EXPECT_EQ(s_Arg.d, n);
  CallN("Probe", "TZ_arg_f", 1, {2}, {0.1});
  EXPECT_EQ(s_Arg.f, 0.1f);
  CallN("Probe", "TZ_arg_@", 1, {1}, {}, {nullptr});
  EXPECT_FALSE(s_Arg.isNil);
  EXPECT_EQ(s_Arg.object, "") << "a null text arrives as an empty string object";
  LogCapture log;
  // 77 would survive if the method had not run; the 0 seen afterwards shows that an unconverted
  // argument was delivered.
  s_Arg.u = 77;
  CallN("Probe", "TZ_arg_q", 1, {2}, {9});
  EXPECT_EQ(s_Events.back(), "Probe TZ_arg_q:") << "still chosen";
  EXPECT_EQ(s_Arg.u, 0u) << "left unset";
  EXPECT_TRUE(log.Contains("Unknown argument type q"));
}

TEST_F(Bridge, AnswersConvertByTheReturnCode) {
  ExtensionObjects objects({"Probe"});
  // Each row fills the member its return code reads. The narrow signed codes reinterpret the low
  // bits: 0xFFFF as "s" is 65535 - 65536 = -1, and 0x80 as "c" is 128 - 256 = -128. The unsigned
  // codes keep 65535 and 128.
  const struct {
    const char* method;
    void (*set)(PlatformValue&);
    double number;
  } kNumbers[] = {
      {"TZ_ret_d", [](PlatformValue& v) { v.d = 2.5; }, 2.5},
      {"TZ_ret_f", [](PlatformValue& v) { v.f = 0.1f; }, double(0.1f)},
      {"TZ_ret_i", [](PlatformValue& v) { v.i = -7; }, -7},
      {"TZ_ret_I", [](PlatformValue& v) { v.u = 0xFFFFFFFFu; }, 4294967295.0},
      {"TZ_ret_s", [](PlatformValue& v) { v.i = 0xFFFF; }, -1},
      {"TZ_ret_S", [](PlatformValue& v) { v.u = 0xFFFF; }, 65535},
      {"TZ_ret_c", [](PlatformValue& v) { v.i = 0x80; }, -128},
      {"TZ_ret_C", [](PlatformValue& v) { v.u = 0x80; }, 128},
      {"TZ_ret_l", [](PlatformValue& v) { v.i = -5000000000; }, -5e9},
      {"TZ_ret_L", [](PlatformValue& v) { v.u = 1ull << 63; }, 9223372036854775808.0},
  };
  for (const auto& c : kNumbers) {
    s_Answer = PlatformValue();
    c.set(s_Answer);
    const Answer a = CallN("Probe", c.method, 0, {});
    EXPECT_EQ(a.number, c.number) << c.method;
    EXPECT_EQ(a.text, nullptr) << c.method;
  }
  s_Answer = PlatformValue();
  s_Answer.text = "c text";
  EXPECT_STREQ(CallN("Probe", "TZ_ret_*", 0, {}).text, "c text");
  s_Answer = PlatformValue();
  s_Answer.object = "object text";
  // A fresh PlatformValue is nil, so the flag has to be dropped for the object's text to count.
  s_Answer.isNil = false;
  EXPECT_STREQ(CallN("Probe", "TZ_ret_@", 0, {}).text, "object text");
  s_Answer = PlatformValue();
  EXPECT_EQ(CallN("Probe", "TZ_ret_@", 0, {}).text, nullptr) << "nil: no text";
  EXPECT_EQ(CallN("Probe", "TZ_ret_v", 0, {}).number, -99);
  LogCapture log;
  for (const char* method : {"TZ_ret_B", "TZ_ret_q"}) {
    s_Answer.u = 1;
    EXPECT_EQ(CallN("Probe", method, 0, {}).number, -99) << method;
  }
  EXPECT_TRUE(log.Contains("Extension function returning unknown type B"));
  EXPECT_TRUE(log.Contains("Extension function returning unknown type q"));
}

TEST_F(Bridge, LifeCycleMessagesReachTheObjectsThatRespond) {
  ExtensionObjects objects({"Probe", "iPad_RunnerAppDelegate", "SubProbe"});
  s_Events.clear();
  // Unlike a direct call by name, forwarding accepts inherited methods, so SubProbe responds here
  // without an onPause of its own.
  Extension_Forward("onPause", ExtensionForward::kAll);
  EXPECT_EQ(s_Events, (std::vector<std::string>{"Probe onPause", "iPad_RunnerAppDelegate onPause", "SubProbe onPause"}))
      << "the subclass answers through its superclass";
  s_Events.clear();
  Extension_Forward("applicationDidEnterBackground:", ExtensionForward::kSkipDelegateClass);
  EXPECT_EQ(s_Events, (std::vector<std::string>{"Probe applicationDidEnterBackground:",
                                                "SubProbe applicationDidEnterBackground:"}));
  s_Events.clear();
  Extension_Forward("onResume", ExtensionForward::kAll);
  EXPECT_TRUE(s_Events.empty()) << "nobody responds";
}

}  // namespace
