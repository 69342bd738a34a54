/*
 * Drives the on-screen keyboard controller with hand-made notifications in place of a platform.
 * Most tests build a controller on a shared host table, call its methods in the order a real
 * keyboard session would, and read the outcome back from the controller, the drained events or the
 * fake runner's keyboard string. The host's window, the start and stop counters, the display scale
 * and the current-controller pointer are globals, so a value set by one test is seen by the next.
 */
#include "runner/VirtualKeyboard.h"

#include <gtest/gtest.h>

#include "runner/HostState.h"
#include "support/DrainedEvents.h"
#include "support/FakeRunner.h"

namespace {

KeyboardRect g_Window = {0, 0, 400, 300};
int g_Starts = 0, g_Stops = 0;
const KeyboardHost kHost = {[] { ++g_Starts; }, [] { ++g_Stops; }, [] { return g_Window; }};

TEST(VirtualKeyboard, TypeAndReturnKeyMaps) {
  // Types 2 and 3 give 3 and 7, so this is not a straight copy; 7 and 8 fall back to 0.
  const int types[] = {0, 1, 3, 7, 4, 5, 6, 0, 0};
  for (int t = 0; t <= 8; ++t) EXPECT_EQ(Keyboard_PlatformType(t), types[t]) << t;
  // The keys match up to 9, then 10 and 11 trade places and 12 falls back to 0.
  const int keys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 0};
  for (int r = 0; r <= 12; ++r) EXPECT_EQ(Keyboard_PlatformReturnKey(r), keys[r]) << r;
  EXPECT_EQ(Keyboard_PlatformCapitalization(3), 3);
  EXPECT_EQ(Keyboard_PlatformCapitalization(4), 0);
  EXPECT_STREQ(Keyboard_StatusName(7), "unknown");
}

TEST(VirtualKeyboard, StatusFollowsTheNotificationsAndPostsEach) {
  DrainedEvents events;  // through the runner's own seam to the game's System event
  RunnerKeyboardController k(&kHost);
  EXPECT_EQ(k.GetKeyboardStatus(), RunnerKeyboardController::kHidden);
  k.ShowKeyboard(2, 12, 1, false, nullptr, 0);
  EXPECT_EQ(g_Starts, 1);
  EXPECT_EQ(k.platformKeyboardType, 3);
  EXPECT_EQ(k.platformReturnKey, 0);
  EXPECT_EQ(k.autocorrection, 2);  // on whatever the predictive argument says
  const KeyboardRect end = {0, 200, 400, 100};
  k.OnKeyboardWillShow(end);
  k.OnKeyboardShown(end);
  k.OnKeyboardWillHide(end);
  k.OnKeyboardHidden(end);
  // Four events for four notifications means ShowKeyboard itself posted none. The list is not
  // emptied by draining, so the later count of 4 shows that nothing was added.
  const std::vector<DrainedEvents::Event>& seen = events.Drain();
  ASSERT_EQ(seen.size(), 4u);
  const char* names[] = {"showing", "visible", "hiding", "hidden"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].code, kAsyncEventSystem);
    EXPECT_EQ(seen[i].Get("event_type"), "virtual keyboard status");
    EXPECT_EQ(seen[i].Get("keyboard_status"), names[i]);
    EXPECT_EQ(seen[i].Get("screen_height"), "100");
  }
  // The status query answers without posting.
  EXPECT_FALSE(k.ReportKeyboardStatus(false));
  EXPECT_EQ(events.Drain().size(), 4u);
}

TEST(VirtualKeyboard, OnlyTheCoveredPartCountsInPixels) {
  FakeRunner runner;
  RunnerKeyboardController k(&kHost);
  // The overlap is measured in points and then scaled: y 250 to 300 is 50 points, hence 100
  // pixels, and y 0 to 40 gives 80.
  g_DisplayScale = 2.0f;
  k.OnKeyboardShown({0, 250, 400, 120});  // 70 of 120 points below the window
  EXPECT_EQ(k.GetKeyboardHeight(), 100);
  k.OnKeyboardShown({0, -20, 400, 60});  // partly above the window
  EXPECT_EQ(k.GetKeyboardHeight(), 80);
  g_DisplayScale = 1.0f;
}

TEST(VirtualKeyboard, TextReachesTheEngineAsCodePoints) {
  FakeRunner runner;
  RunnerKeyboardController k(&kHost);
  const uint32_t initial[] = {'h', 'i'};
  k.ShowKeyboard(0, 0, 0, true, initial, 2);
  EXPECT_EQ(k.Text(), "hi");
  k.ShowKeyboard(0, 0, 0, true, nullptr, 0);  // a null text keeps the previous one
  EXPECT_EQ(k.Text(), "hi");
  // A family emoji: four people joined by three zero-width joiners.
  k.InsertText("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
  EXPECT_EQ(runner.keyboardString, (std::vector<uint32_t>{'h', 'i', 0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467,
                                                          0x200D, 0x1F466}));
  // One deletion takes one code point, not the whole emoji: the last person goes and its joiner
  // stays.
  k.DeleteBackward();
  EXPECT_EQ(runner.keyboardString.size(), 8u);
  EXPECT_EQ(runner.keyboardString.back(), 0x200Du);
}

TEST(VirtualKeyboard, TypingStopsAtTheEnginesLimit) {
  FakeRunner runner;
  RunnerKeyboardController k(&kHost);
  k.InsertText(std::string(1000, 'a').c_str());
  k.InsertText(std::string(100, 'b').c_str());
  // The second insert is cut, not refused: 24 of its 100 letters fit.
  EXPECT_EQ(runner.keyboardString.size(), 1024u);
  EXPECT_EQ(runner.keyboardString.back(), uint32_t('b'));
}

TEST(VirtualKeyboard, Utf8ConversionSkipsMalformedBytes) {
  // The literal is split before b because b is a hex digit and would be read as part of the \x82
  // escape.
  const std::string text = "a\xC3\xA9\xFF\xE2\x82" "b";  // a, e-acute, a stray byte, a cut sequence, b
  EXPECT_EQ(Utf8ToUtf32(text.data(), text.size()), (std::vector<uint32_t>{'a', 0xE9, 'b'}));
}

TEST(VirtualKeyboard, FunctionsForwardToTheGameViewsKeyboard) {
  FakeRunner runner;
  EXPECT_EQ(VirtualKeyboard_GetStatus(), 0);
  RunnerKeyboardController k(&kHost);
  g_pKeyboardController = &k;
  g_Stops = 0;
  VirtualKeyboard_Toggle(1, 0, 0, 0, false, nullptr, 0);
  EXPECT_TRUE(k.IsFirstResponder());
  k.OnKeyboardShown({0, 300, 400, 0});
  EXPECT_EQ(VirtualKeyboard_GetStatus(), 1);
  VirtualKeyboard_SetText("abc");
  EXPECT_EQ(k.Text(), "abc");
  VirtualKeyboard_Toggle(2, 0, 0, 0, false, nullptr, 0);  // bit 0 clear hides
  EXPECT_EQ(g_Stops, 1);
  // The controller is a local, so the global pointer must be cleared before it goes out of scope.
  g_pKeyboardController = nullptr;
}

}  // namespace
