// show_debug_message and show_debug_message_ext: placeholders, long texts kept whole, errors.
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

// Allocates a RefString copy of the text. Call releases it with RValue_Free once it has been
// passed as an argument.
RValue Str(const char* text) { return RValue{{.pRefString = RefString::NewCopy(text)}, 0, VALUE_STRING}; }
RValue Num(double d) { return RValue{{.val = d}, 0, VALUE_REAL}; }

// Registers the built-ins before each test, so Call can look a routine up by name, and clears the
// function table afterwards.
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
    // Capturing begins after the lookup, so the returned text starts with what the routine writes.
    LogCapture log;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    routine(result, nullptr, nullptr, int(args.size()), args.data());
    // Call owns its arguments and releases them here, so a test must not use or free a value after
    // passing it in.
    for (RValue& v : args) RValue_Free(&v);
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    return LogCapture::Text();
  }
};

TEST_F(DebugMessageTest, PlaceholdersAndPlainValues) {
  EXPECT_EQ(Call("show_debug_message", {Str("{0} and {1}"), Num(1), Str("x")}), "1 and x\n");
  EXPECT_EQ(Call("show_debug_message", {Num(5), Num(6)}), "5\n") << "a first value that is not a string stands alone";
  // With a value to place, doubled braces shrink to single ones: this gives a literal {0}, and the
  // 1 goes unused.
  EXPECT_EQ(Call("show_debug_message", {Str("{{0}}"), Num(1)}), "{0}\n");
  // {10} is read as index ten, not as {1} and a 0. Two values give it no match, so it stays in the
  // text.
  EXPECT_EQ(Call("show_debug_message", {Str("{0}{1}{10}"), Str("a"), Str("b")}), "ab{10}\n");
  EXPECT_EQ(Call("show_debug_message", {Str("{{0}}")}), "{{0}}\n") << "one argument is written as it is";
  EXPECT_EQ(Call("show_debug_message", {Num(0.1)}), "0.10\n");
  EXPECT_EQ(Call("show_debug_message", {RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}}), "undefined\n");
}

TEST_F(DebugMessageTest, LongTextsAreWrittenWholeOnOneLine) {
  // Each entry of the log is one line: a message makes exactly one, however long.
  std::string euros;
  for (int i = 0; i < 700; ++i) euros += "\xE2\x82\xAC";  // 2,100 bytes of three-byte characters
  // 341 three-byte characters take 1,023 bytes, so a cut at 1,024 would split a character of the
  // plain euro text; the leading "a" puts a character boundary exactly there.
  const std::string cases[] = {std::string(2500, 'z'), std::string(1024, 'y'), std::string(1025, 'x'), euros,
                               "a" + euros};
  for (const std::string& text : cases)
    EXPECT_EQ(Call("show_debug_message", {Str(text.c_str())}), text + "\n") << text.size();
  // A formatted message is written whole too.
  const std::string format = std::string(1020, '-') + "{0}";
  // The value starts at byte 1,020, and the result is 1,020 + 2,100 = 3,120 bytes before the
  // newline.
  EXPECT_EQ(Call("show_debug_message", {Str(format.c_str()), Str(euros.c_str())}),
            std::string(1020, '-') + euros + "\n");
  RValue values = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  RValue item = Str(euros.c_str());
  Array_SetElement(&values, &item, nullptr, 0);
  RValue_Free(&item);
  EXPECT_EQ(Call("show_debug_message_ext", {Str(format.c_str()), values}), std::string(1020, '-') + euros + "\n");
}

TEST_F(DebugMessageTest, ExtTakesAFormatAndAnArray) {
  // No game code is loaded: the runtime errors are displayed (and logged), not thrown.
  g_VMGameEnded = 0;
  // Both arguments have the wrong type; the message looked for is the one about argument 0.
  EXPECT_NE(Call("show_debug_message_ext", {Num(1), Num(2)}).find("show_debug_message_ext :: argument 0 is not a string"),
            std::string::npos);
  g_VMGameEnded = 0;
  EXPECT_NE(Call("show_debug_message_ext", {Str("{0}"), Num(2)}).find("show_debug_message_ext :: argument 1 is not an array"),
            std::string::npos);
  // The flag is a global that outlives the test, so it is left clear for the next one.
  g_VMGameEnded = 0;
}

TEST(StringFormatPlaceholders, Rules) {
  EXPECT_EQ(String_FormatPlaceholders("", {"a"}, true), "");
  EXPECT_EQ(String_FormatPlaceholders("{0} {{", {}, true), "{0} {{") << "no values: unchanged";
  EXPECT_EQ(String_FormatPlaceholders("{{}}{0}", {"v"}, true), "{}v");
  // The last argument decides whether doubled braces shrink; placeholders are filled either way.
  EXPECT_EQ(String_FormatPlaceholders("{{}}{0}", {"v"}, false), "{{}}v");
  // {1 has no closing brace, so it stays as text although a second value exists.
  EXPECT_EQ(String_FormatPlaceholders("é{0}ü{1", {"x", "y"}, true), "éxü{1");
}

}  // namespace
