// The options chunk (flag polarities, named constants, formats), the language chunk and the
// runner's keys of options.ini.
#include <gtest/gtest.h>

#include "DataFileFixture.h"
#include "audio/Audio_Interface.h"
#include "foundation/formats/IniFile.h"
#include "foundation/formats/JSON.h"
#include "foundation/values/RValue.h"
#include "runner/HostState.h"
#include "runner/Language_Manager.h"
#include "runner/Option_Main.h"
#include "runner/Run_Command.h"
#include "support/LogCapture.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Exec.h"

// GCC 12 reports the builder's optional options as maybe-uninitialized when they are moved in
// (a known false report of its optional); the values are always set here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Tests build a game file in memory with the options they need and load it through the data file
// fixture, then look at the globals the load has set.
class OptionsTest : public DataFileTest {
 protected:
  // The switches other subsystems read go back to what a game without options gives.
  void TearDown() override {
    DataFileTest::TearDown();
    ArrayCopyOnWrite = true;
    StrictNumberParsing = 1;
    g_MethodOtherIsCallerSelf = true;
    g_JSONStrictEnd = true;
  }
  // Returns whether the load's main pass succeeded. Callers that load again unload first, so each
  // set of options meets a newly loaded game.
  bool LoadOptions(kvb::Options options) {
    kvb::GameBuilder b;
    b.options = std::move(options);
    return Load(b).mainPass;
  }
};

TEST_F(OptionsTest, FlagBitsSetTheirSwitchesWithTheirPolarity) {
  struct Bit {
    int bit;
    bool GameOptions::*field;
    // The field's value when the bit is 1. Bits 30 to 33 are inverted: setting one switches its
    // field off, and a clear bit leaves it on.
    bool whenSet;
  };
  const Bit bits[] = {
      {4, &GameOptions::showCursor, true},          {21, &GameOptions::errorsAreFatal, true},
      {27, &GameOptions::collisionCompatibility, true}, {30, &GameOptions::strictJson, false},
      {31, &GameOptions::strictNumbers, false},     {32, &GameOptions::methodOtherIsSelf, false},
      {33, &GameOptions::audioErrors, false},       {34, &GameOptions::allowInstanceChange, true},
      {35, &GameOptions::primitiveOffset, true},
  };
  for (const Bit& b : bits) {
    kvb::Options on;
    // The shift must be done in 64 bits, since the table goes up to bit 35 and an int would
    // overflow.
    on.flags = 1ull << b.bit;
    ASSERT_TRUE(LoadOptions(on));
    EXPECT_EQ(g_Options.*b.field, b.whenSet) << "bit " << b.bit << " set";
    Unload();
    ASSERT_TRUE(LoadOptions(kvb::Options{}));
    EXPECT_EQ(g_Options.*b.field, !b.whenSet) << "bit " << b.bit << " clear";
    Unload();
  }
  // Bit 33 also reaches the audio layer: library misuse becomes a warning instead of an error.
  kvb::Options quietAudio;
  quietAudio.flags = 1ull << 33;
  ASSERT_TRUE(LoadOptions(quietAudio));
  EXPECT_FALSE(Audio_GetThrowOnError());
  Unload();
  ASSERT_TRUE(LoadOptions(kvb::Options{}));
  EXPECT_TRUE(Audio_GetThrowOnError());
  Unload();
  kvb::Options cow;
  cow.flags = 1ull << 29;
  ASSERT_TRUE(LoadOptions(cow));
  EXPECT_TRUE(ArrayCopyOnWrite);
  Unload();
  ASSERT_TRUE(LoadOptions(kvb::Options{}));
  // These globals are read after loading default options, so they show the clear state of each
  // bit: copy on write is off without bit 29, while strict numbers, strict JSON and the caller's
  // self as other are on.
  EXPECT_FALSE(ArrayCopyOnWrite);
  EXPECT_EQ(g_PrimitiveOffset[0], 0.0f) << "bit 35 clear drops the half-pixel offsets";
  EXPECT_EQ(StrictNumberParsing, 1);
  EXPECT_TRUE(g_MethodOtherIsCallerSelf);
  EXPECT_TRUE(g_JSONStrictEnd);
  Unload();
  kvb::Options lenientJson;
  lenientJson.flags = 1ull << 30;
  ASSERT_TRUE(LoadOptions(lenientJson));
  EXPECT_FALSE(g_JSONStrictEnd) << "bit 30 lets text follow a JSON value";

  Unload();
  kvb::Options stored;
  // With every bit set, storedBits keeps just those in kStoredOptionBits, so bits outside that
  // mask do not show up there.
  stored.flags = ~0ull;
  ASSERT_TRUE(LoadOptions(stored));
  EXPECT_EQ(g_Options.storedBits, uint32_t(kStoredOptionBits));
}

TEST_F(OptionsTest, WindowColourAndNamedConstants) {
  kvb::Options o;
  o.windowColour = 0x123456;
  // Names that begin with @@ here are settings, and their text is parsed as hex or decimal
  // numbers. They are taken out of the constant list, so of eight entries only "answer" and
  // "empty" are counted, in file order.
  o.constants = {{"@@DrawColour", "0xFF00FF"}, {"@@SleepMargin", "25"}, {"@@VersionMajor", "1"},
                 {"@@VersionMinor", "2"},      {"@@VersionBuild", "3"}, {"@@VersionRevision", "4"},
                 {"answer", "42"},             {"empty", ""}};
  ASSERT_TRUE(LoadOptions(o));
  // The stored colour has no alpha; loading adds an opaque top byte, turning 0x123456 into
  // 0xFF123456.
  EXPECT_EQ(g_WindowColour, 0xFF123456u);
  EXPECT_EQ(g_DrawColour.current, 0xFF00FFu);
  EXPECT_EQ(g_DrawColour.reset, 0xFF00FFu);
  EXPECT_EQ(g_Options.sleepMargin, 25);
  EXPECT_EQ(std::vector<int>(g_Options.version, g_Options.version + 4), (std::vector<int>{1, 2, 3, 4}));
  ASSERT_EQ(g_Options.constantCount, 2);
  EXPECT_STREQ(g_Options.constantNames[0], "answer");
  EXPECT_STREQ(g_Options.constantValues[0], "42");
  EXPECT_STREQ(g_Options.constantNames[1], "empty");
  EXPECT_STREQ(g_Options.constantValues[1], "");
}

TEST_F(OptionsTest, OlderFormatAndOtherVersionsKeepTheDefaults) {
  kvb::Options older;
  // Marker 0 selects the older format. Bit 21 would make errors fatal in the current one, but here
  // the switch keeps its default.
  older.marker = 0;
  older.flags = 1ull << 21;
  older.constants = {{"@@SleepMargin", "99"}};
  ASSERT_TRUE(LoadOptions(older));
  EXPECT_FALSE(g_Options.errorsAreFatal);
  EXPECT_TRUE(g_Options.showCursor);
  EXPECT_EQ(g_Options.windowColour, 0xFFFFFFu);
  EXPECT_EQ(g_Options.storedBits, 1u << 9);
  Unload();

  kvb::GameBuilder b;
  b.options.emplace().version = 3;
  b.options->flags = 1ull << 21;
  ASSERT_TRUE(Load(b).mainPass);
  // The whole load succeeds even with this version, so the chunk loader is called again on the
  // same bytes to see its own result, 0. The payload is an offset from the start of the game file.
  EXPECT_EQ(OPTN_Load(g_pGameFile + b.LastLayout().Find("OPTN")->payload, b.LastLayout().Find("OPTN")->length), 0);
  EXPECT_FALSE(g_Options.errorsAreFatal);
}

TEST_F(OptionsTest, LanguageTable) {
  kvb::GameBuilder b;
  kvb::Languages languages;
  languages.keys = {"hello", "bye"};
  languages.languages.push_back({"English", "en", {"Hello", "Bye"}});
  // Has one text for two keys, so "bye" has no German text and its slot is null.
  languages.languages.push_back({"Deutsch", "de", {"Hallo"}});
  b.languages = languages;
  ASSERT_TRUE(Load(b).mainPass);
  ASSERT_EQ(g_Languages.keyCount, 2);
  ASSERT_EQ(g_Languages.languageCount, 2);
  EXPECT_EQ(g_Languages.current, 0);
  EXPECT_STREQ(g_Languages.keys[1], "bye");
  EXPECT_STREQ(g_Languages.languages[1].second, "de");
  EXPECT_STREQ(g_Languages.languages[1].texts[0], "Hallo");
  EXPECT_EQ(g_Languages.languages[1].texts[1], nullptr) << "an empty text is written as none";
  Unload();

  kvb::GameBuilder noKeys;
  kvb::Languages onlyLanguages;
  // With no keys there is nothing to translate: the language is dropped as well, and current
  // becomes -1 instead of 0.
  onlyLanguages.languages.push_back({"English", "en", {}});
  noKeys.languages = onlyLanguages;
  ASSERT_TRUE(Load(noKeys).mainPass);
  EXPECT_EQ(g_Languages.keyCount, 0);
  EXPECT_EQ(g_Languages.languageCount, 0);
  EXPECT_EQ(g_Languages.current, -1);
}

class OptionsIniTest : public testing::Test {
 protected:
  // Goes through the same parser and reader as a real options.ini, but from a string. The results
  // live in globals, so successive calls in one test build on each other.
  void Read(const char* text) {
    IniFile ini;
    ini.SetText(text);
    Runner_ReadOptions(&ini);
  }
  void TearDown() override {
    // All four keys are written out because an absent key keeps its value, and a mask set by one
    // test would carry over into the next.
    Read("[iOS]\nOrientLandscape=0\nOrientLandscapeFlipped=0\nOrientPortrait=0\nOrientPortraitFlipped=0\n");
    g_VMTrace = false;
    g_DebugMode = false;
    g_ConsoleDebugWords = 0;
  }
};

TEST_F(OptionsIniTest, OrientationKeys) {
  Read("[iOS]\nOrientPortrait=True\n");
  EXPECT_EQ(g_OrientationMask, 4u);
  // Portrait has to be switched off explicitly, or its bit 4 would stay beside the 2. The value 2
  // counts as on, just like 1 and True.
  Read("[iOS]\nOrientPortrait=False\nOrientLandscape=2\n");
  EXPECT_EQ(g_OrientationMask, 2u);
  Read("[iOS]\n");
  EXPECT_EQ(g_OrientationMask, 2u) << "absent keys keep their value";
  Read("[iOS]\nOrientLandscape=False\n");
  EXPECT_EQ(g_OrientationMask, 15u) << "no orientation allows them all";
  // The flipped keys are bits 1 and 8, which add up to 9; the two plain keys are still off from
  // the reads before.
  Read("[iOS]\nOrientLandscapeFlipped=1\nOrientPortraitFlipped=True\n");
  EXPECT_EQ(g_OrientationMask, 9u);
}

TEST_F(OptionsIniTest, DebugTraceAndDebuggerAddress) {
  LogCapture log;
  // The debugIP value is split at the colon: the part before it becomes the address and the part
  // after it the port, 6510.
  Read("[iOS]\nDebug=1\nTrace=1\ndebugIP=192.168.1.5:6510\nBroadcastEnabled=True\n");
  EXPECT_TRUE(g_DebugMode);
  EXPECT_EQ(g_ConsoleDebugWords, 0x40000002u);
  EXPECT_TRUE(g_VMTrace);
  EXPECT_STREQ(g_DebugAddress, "192.168.1.5");
  EXPECT_EQ(g_DebugPort, 6510);
  EXPECT_TRUE(log.Contains("debugIP=192.168.1.5 Port=6510\n"));
  EXPECT_TRUE(g_BroadcastEnabled);
  // This key wants the word True: 1 switches it off, although 1 turns on Debug, Trace and the
  // orientation keys.
  Read("[iOS]\nBroadcastEnabled=1\n");
  EXPECT_FALSE(g_BroadcastEnabled);
}

}  // namespace
