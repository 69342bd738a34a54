// show_debug_message and show_debug_message_ext: placeholders, pieces of long texts, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "builtins/Function_Math.h"
#include "builtins/Function_Misc.h"
#include "vm/Code_Function.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "support/LogCapture.h"

namespace {

RValue Str(const char* text) { return RValue{{.pRefString = RefString::NewCopy(text)}, 0, VALUE_STRING}; }
RValue Num(double d) { return RValue{{.val = d}, 0, VALUE_REAL}; }

class DebugMessageTest : public testing::Test {
 protected:
  void SetUp() override {
    VM_Init();
    RegisterFunctions_Misc();
  }
  void TearDown() override { Function_Clear(); }
  // Calls the registered built-in and gives what reached the log.
  std::string Call(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index));
    const char* n = nullptr;
    TRoutine routine = nullptr;
    int32_t argc = 0;
    Function_GetByIndex(index, &n, &routine, &argc);
    LogCapture log;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    routine(result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& v : args) RValue_Free(&v);
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    return LogCapture::Text();
  }
};

TEST_F(DebugMessageTest, PlaceholdersAndPlainValues) {
  EXPECT_EQ(Call("show_debug_message", {Str("{0} and {1}"), Num(1), Str("x")}), "1 and x\n");
  EXPECT_EQ(Call("show_debug_message", {Num(5), Num(6)}), "5\n") << "a first value that is not a string stands alone";
  EXPECT_EQ(Call("show_debug_message", {Str("{{0}}"), Num(1)}), "{0}\n");
  EXPECT_EQ(Call("show_debug_message", {Str("{0}{1}{10}"), Str("a"), Str("b")}), "ab{10}\n");
  EXPECT_EQ(Call("show_debug_message", {Str("{{0}}")}), "{{0}}\n") << "one argument is written as it is";
  EXPECT_EQ(Call("show_debug_message", {Num(0.1)}), "0.10\n");
  EXPECT_EQ(Call("show_debug_message", {RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}}), "undefined\n");
}

TEST_F(DebugMessageTest, LongTextsAreWrittenInPieces) {
  const std::string text(2500, 'z');
  // Each piece is one log entry: 1023, 1023, then 454 bytes with the line end.
  EXPECT_EQ(Call("show_debug_message", {Str(text.c_str())}),
            std::string(1023, 'z') + "\n" + std::string(1023, 'z') + "\n" + std::string(454, 'z') + "\n");
  // Up to 1,024 bytes go out as one line (the console itself keeps 1,023 characters of a line).
  const std::string whole(1023, 'y');
  EXPECT_EQ(Call("show_debug_message", {Str(whole.c_str())}), whole + "\n");
}

TEST_F(DebugMessageTest, ExtTakesAFormatAndAnArray) {
  // No game code is loaded: the runtime errors are displayed (and logged), not thrown.
  g_VMGameEnded = 0;
  EXPECT_NE(Call("show_debug_message_ext", {Num(1), Num(2)}).find("show_debug_message_ext :: argument 0 is not a string"),
            std::string::npos);
  g_VMGameEnded = 0;
  EXPECT_NE(Call("show_debug_message_ext", {Str("{0}"), Num(2)}).find("show_debug_message_ext :: argument 1 is not an array"),
            std::string::npos);
  g_VMGameEnded = 0;
}

TEST(StringFormatPlaceholders, Rules) {
  EXPECT_EQ(String_FormatPlaceholders("", {"a"}, true), "");
  EXPECT_EQ(String_FormatPlaceholders("{0} {{", {}, true), "{0} {{") << "no values: unchanged";
  EXPECT_EQ(String_FormatPlaceholders("{{}}{0}", {"v"}, true), "{}v");
  EXPECT_EQ(String_FormatPlaceholders("{{}}{0}", {"v"}, false), "{{}}v");
  EXPECT_EQ(String_FormatPlaceholders("é{0}ü{1", {"x", "y"}, true), "éxü{1");
}

}  // namespace
