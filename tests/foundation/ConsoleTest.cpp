/*
 * Checks how text given to the console is handed on to a log sink, a callback and a debugger
 * appender, and how integers become text in a chosen base. The fixture puts a recorder behind the
 * three outlets, so a test writes through the console and then compares the recorded vectors. The
 * recordings are static and shared between tests, which is why they are cleared before use. The
 * debugger outlet also depends on a connected flag that a test has to switch on itself. The tests
 * of the global pointers, of stderr and of integer text run without the fixture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "foundation/text/IntToText.h"

namespace {

// Records what reaches each of the console's outlets.
struct Outlets {
  // Static because the outlets are plain function pointers and carry no object. Storing
  // std::string copies keeps the text after the console's buffer is gone.
  static inline std::vector<std::string> log, callback, debugger;
  static void Log(const char* t) { log.emplace_back(t); }
  static void Callback(const char* t) { callback.emplace_back(t); }
  static void Debugger(const char* t) { debugger.emplace_back(t); }
  static void Clear() {
    log.clear();
    callback.clear();
    debugger.clear();
  }
};

class ConsoleOutput : public testing::Test {
 protected:
  void SetUp() override {
    Outlets::Clear();
    // The returned sink is kept so that TearDown can put it back; otherwise later tests would go
    // on logging into the recorder.
    m_previousSink = Platform_SetLogSink(Outlets::Log);
    g_pConsoleOutputCallback = Outlets::Callback;
    g_pDebugAppendOutput = Outlets::Debugger;
  }
  void TearDown() override {
    Platform_SetLogSink(m_previousSink);
    g_pConsoleOutputCallback = nullptr;
    g_pDebugAppendOutput = nullptr;
    // SetUp does not touch this flag, so a test that leaves it on, as NullConsoleWritesNothing
    // does, would switch on the debugger outlet for the next one.
    g_DebuggerConnected = false;
  }
  ConsoleTextFn m_previousSink = nullptr;
};

TEST(Console, GlobalPointerIsTheDebugConsole) {
  EXPECT_EQ(g_pConsole, static_cast<IConsole*>(&g_DebugConsole));
  EXPECT_TRUE(g_pConsole->IsEnabled());
  EXPECT_TRUE(g_NullConsole.IsEnabled());
}

TEST_F(ConsoleOutput, OnlyTheLogLosesTheFinalNewline) {
  struct Case { const char* text; const char* logged; };
  // One newline at the very end is dropped: "abc\n\n" is logged as "abc\n", and the inner newline
  // of "a\nb" stays. An empty text still makes one empty log entry.
  const Case cases[] = {
      {"abc\n", "abc"}, {"abc\n\n", "abc\n"}, {"abc", "abc"}, {"\n", ""}, {"", ""}, {"a\nb", "a\nb"},
  };
  for (const Case& c : cases) {
    Outlets::Clear();
    g_pConsole->Output("%s", c.text);
    // This has to be an ASSERT, since reading element 0 of an empty vector below would be
    // undefined.
    ASSERT_EQ(Outlets::log.size(), 1u) << c.text;
    EXPECT_EQ(Outlets::log[0], c.logged) << c.text;
    ASSERT_EQ(Outlets::callback.size(), 1u);
    EXPECT_EQ(Outlets::callback[0], c.text);
  }
}

TEST_F(ConsoleOutput, FormatsItsArguments) {
  KV_LOG("Loaded File %s(%d)\n", "game.ios", 42);
  ASSERT_EQ(Outlets::log.size(), 1u);
  EXPECT_EQ(Outlets::log[0], "Loaded File game.ios(42)");
}

TEST_F(ConsoleOutput, LongTextIsCutAt1023AndKeepsNoNewline) {
  // The limit counts the formatted text with its newline: 1022 + 1 characters just pass, while
  // 1030 + 1 lose their last eight, seven letters and the newline.
  const std::string fits(1022, 'x');
  g_pConsole->Output("%s\n", fits.c_str());  // 1023 characters: the newline survives the cut
  const std::string tooLong(1030, 'y');
  g_pConsole->Output("%s\n", tooLong.c_str());  // the newline is cut off, so nothing is removed

  ASSERT_EQ(Outlets::log.size(), 2u);
  EXPECT_EQ(Outlets::log[0], fits);
  EXPECT_EQ(Outlets::log[1], std::string(1023, 'y'));
  EXPECT_EQ(Outlets::callback[0], fits + "\n");
  EXPECT_EQ(Outlets::callback[1], std::string(1023, 'y'));
}

// A whole line reaches every outlet uncut, as a short one written with "%s\n" would.
TEST_F(ConsoleOutput, OutputLineKeepsALongTextWhole) {
  g_DebuggerConnected = true;
  struct Case { std::string text; std::string logged; };
  const std::string big(5000, 'q');
  // OutputLine adds its own newline and the log drops one, so big + "\n" reaches the callback with
  // two newlines and the log with one. 5000 characters are far beyond the length at which Output
  // cuts.
  const Case cases[] = {{big, big}, {big + "\n", big + "\n"}, {"short", "short"}, {"", ""}};
  for (const Case& c : cases) {
    Outlets::Clear();
    g_DebugConsole.OutputLine(c.text.c_str());
    EXPECT_EQ(Outlets::log, std::vector<std::string>{c.logged}) << c.text.size();
    EXPECT_EQ(Outlets::callback, std::vector<std::string>{c.text + "\n"}) << c.text.size();
    EXPECT_EQ(Outlets::debugger, std::vector<std::string>{c.text + "\n"}) << c.text.size();
  }
  // The same outlets as Output for a text that fits.
  Outlets::Clear();
  g_pConsole->Output("%s\n", "abc\n");
  g_DebugConsole.OutputLine("abc\n");
  ASSERT_EQ(Outlets::log.size(), 2u);
  EXPECT_EQ(Outlets::log[0], Outlets::log[1]);
  EXPECT_EQ(Outlets::callback[0], Outlets::callback[1]);
  EXPECT_EQ(Outlets::debugger[0], Outlets::debugger[1]);
  // Without appenders only the log hears it.
  g_pConsoleOutputCallback = nullptr;
  g_DebuggerConnected = false;
  Outlets::Clear();
  // A null text counts as an empty line: the log drops the added newline and records "".
  g_DebugConsole.OutputLine(nullptr);
  EXPECT_EQ(Outlets::log, std::vector<std::string>{""});
  EXPECT_TRUE(Outlets::callback.empty());
  EXPECT_TRUE(Outlets::debugger.empty());
}

TEST_F(ConsoleOutput, DebuggerGetsTextOnlyWhileConnected) {
  g_pConsole->Output("before\n");
  g_DebuggerConnected = true;
  g_pConsole->Output("during\n");
  g_pDebugAppendOutput = nullptr;  // connected before the appender is in: nothing breaks
  g_pConsole->Output("between\n");
  g_DebuggerConnected = false;
  g_pDebugAppendOutput = Outlets::Debugger;
  g_pConsole->Output("after\n");

  // Four texts reach the log, but the debugger gets the one written while both the flag and the
  // appender were set.
  EXPECT_EQ(Outlets::debugger, std::vector<std::string>{"during\n"});
  EXPECT_EQ(Outlets::log.size(), 4u);
}

TEST_F(ConsoleOutput, NoCallbackInstalledStillLogs) {
  g_pConsoleOutputCallback = nullptr;
  g_pConsole->Output("x\n");
  EXPECT_EQ(Outlets::log, std::vector<std::string>{"x"});
  EXPECT_TRUE(Outlets::callback.empty());
}

TEST_F(ConsoleOutput, NullConsoleWritesNothing) {
  // With this flag on, all three outlets are live, so the silence comes from the null console
  // itself.
  g_DebuggerConnected = true;
  g_NullConsole.Output("LoadGameData()\n");
  g_NullConsole.Output("Process Chunk: %s   %u  (%4.2fMB)\n", "CODE", 12u, 0.5);
  EXPECT_TRUE(Outlets::log.empty());
  EXPECT_TRUE(Outlets::callback.empty());
  EXPECT_TRUE(Outlets::debugger.empty());
}

TEST(PlatformLog, WritesOneLineToStderr) {
  testing::internal::CaptureStderr();
  Platform_Log("abc");
  Platform_Log(nullptr);
  // The second newline belongs to the null text, which is written as an empty line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "abc\n\n");
}

TEST(IntToText, Table) {
  struct Case { int32_t value; int32_t base; const char* text; };
  // Bases outside 2 to 36 give an empty text. A negative value gets a minus sign in front of its
  // magnitude in other bases too, not just in 10. INT32_MIN in base 2 is the longest result, a
  // minus and 32 digits; its magnitude does not fit in int32_t, so simply negating the value would
  // overflow.
  const Case cases[] = {
      {0, 10, "0"},
      {-255, 16, "-ff"},
      {35, 36, "z"},
      {-35, 36, "-z"},
      {5, 1, ""},
      {5, 37, ""},
      {5, 0, ""},
      {5, -10, ""},
      {INT32_MIN, 2, "-10000000000000000000000000000000"},
      {INT32_MAX, 2, "1111111111111111111111111111111"},
      {INT32_MIN, 10, "-2147483648"},
      {INT32_MAX, 36, "zik0zj"},
      {INT32_MIN, 16, "-80000000"},
      {-1, 10, "-1"},
      {100000, 10, "100000"},
      {8, 8, "10"},
  };
  for (const Case& c : cases) {
    // The eight extra bytes are a guard zone. They are filled with 0x7f, which is no digit, sign
    // or terminator, so a write past kIntToTextBufferSize shows up.
    char buffer[kIntToTextBufferSize + 8];
    memset(buffer, 0x7f, sizeof buffer);
    EXPECT_EQ(IntToText(c.value, buffer, c.base), buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << " base " << c.base;
    for (size_t i = kIntToTextBufferSize; i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], 0x7f) << "wrote past the buffer size for " << c.value;
  }
}

}  // namespace
