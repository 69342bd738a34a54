// The debug overlay without a window: the open and collapsed masks the built-ins write, the
// settings they clamp, the frame-time bars and fps_real, the log text and its trimming from many
// threads, the console's word splitting and arguments, the input tables, colour interpolation and
// the renderer's draws through the batcher.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../graphics/GraphicsFixture.h"
#include "debug/DebugOverlay.h"
#include "debug/Debug_Events.h"
#include "debug/overlay/DebugOverlayWindows.h"
#include "debug/overlay/DebugRefs.h"
#include "debug/overlay/DebugViews.h"
#include "debug/overlay/ImGui_KV.h"
#include "debug/overlay/LogConsole.h"
#include "foundation/values/RValue.h"
#include "runner/HostState.h"
#include "runner/Option_Main.h"
#include "runner/Runner_Form.h"
#include "runner/Run_Command.h"
#include "qzal/QZAL_Library.h"
#include "runner/Services.h"
#include "vm/Code_Function.h"
#include "vm/Variable_Services.h"

namespace {

// Builds an argument as a script number: the payload goes in val, the flags are 0 and the kind is
// VALUE_REAL.
RValue Num(double d) { return RValue{{.val = d}, 0, VALUE_REAL}; }
// Stands for a skipped optional argument, and is also the start value of a result, so a routine
// that writes nothing reads back as undefined.
RValue Undef() { return RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}; }

// Runs the overlay built-ins as a script would: they are registered in an emptied function table,
// found by name and called through their TRoutine. The built-ins answer through process-wide
// globals, which is why the fixture resets those around each test.
class OverlayBuiltins : public testing::Test {
 protected:
  // Must stay repeatable within one test, because the table test below calls it again for each
  // row. Clearing the function table first lets the two register calls start from nothing each
  // time.
  void SetUp() override {
    Function_Clear();
    RegisterFunctions_DebugOverlay();
    RegisterFunctions_DebugOverlayGraphics();
    g_ConsoleDebugWords = 0;
    g_DebugOverlayCollapsed = 0;
    g_DebugOverlaySettings = DebugOverlaySettings();
  }
  // The function table and the open mask outlive the fixture, so both are emptied for the tests
  // that follow.
  void TearDown() override {
    Function_Clear();
    g_ConsoleDebugWords = 0;
  }
  // Goes from name to index and from index to routine, then calls it with null for both instance
  // arguments. The arguments are taken by value because the routine wants a mutable RValue array.
  static RValue Call(const char* name, std::vector<RValue> args = {}) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    const char* n = nullptr;
    TRoutine routine = nullptr;
    int32_t count = 0;
    Function_GetByIndex(index, &n, &routine, &count);
    RValue result = Undef();
    routine(result, nullptr, nullptr, int(args.size()), args.data());
    return result;
  }
};

TEST_F(OverlayBuiltins, ShowDebugOverlaySetsMasksAndClampsSettings) {
  struct Case {
    std::vector<RValue> args;
    uint32_t open, collapsed;
    float scale, alpha;
    double gamepad;  // dbg_get_gamepad_input
  };
  // Arguments by position: open, collapsed, scale, alpha, then two that decide the gamepad answer.
  // Scale is held to 0.5..4 (0.1 gives 0.5, 8 gives 4) and alpha to 0..1 (2 gives 1, -1 gives 0).
  // An omitted or undefined second argument counts as collapsed. For the gamepad, no fifth
  // argument gives -3, a fifth of 0 gives -1, and a fifth of 1 passes the sixth through, here 2.
  const Case cases[] = {
      {{Num(1)}, 0x40000002, 0x40000002, 1.0f, 0.8f, -3},
      {{Num(1), Num(0), Num(0.1), Num(2)}, 0x40000002, 0x40000000, 0.5f, 1.0f, -3},
      {{Num(1), Undef(), Num(8)}, 0x40000002, 0x40000002, 4.0f, 0.8f, -3},
      {{Num(1), Num(1), Num(1), Num(1), Num(1), Num(2)}, 0x40000002, 0x40000002, 1.0f, 1.0f, 2},
      {{Num(1), Num(1), Num(2.5), Num(0.3), Num(0)}, 0x40000002, 0x40000002, 2.5f, 0.3f, -1},
      {{Num(1), Num(0), Num(0.5), Num(-1)}, 0x40000002, 0x40000000, 0.5f, 0.0f, -3},
  };
  for (const Case& c : cases) {
    // Without this reset the alpha 1.0 set by the second row would still be there when the third
    // row, which passes no alpha, expects 0.8.
    SetUp();
    Call("show_debug_overlay", c.args);
    EXPECT_EQ(g_ConsoleDebugWords, c.open);
    EXPECT_EQ(g_DebugOverlayCollapsed, c.collapsed);
    EXPECT_FLOAT_EQ(g_DebugOverlaySettings.scale, c.scale);
    EXPECT_FLOAT_EQ(g_DebugOverlaySettings.alpha, c.alpha);
    EXPECT_EQ(Call("dbg_get_gamepad_input").val, c.gamepad);
  }
}

TEST_F(OverlayBuiltins, ClosingKeepsWindowBitsAndTheLogClosesTheWholeOverlay) {
  Call("show_debug_overlay", {Num(1)});
  EXPECT_EQ(Call("is_debug_overlay_open").val, 1.0);
  Call("show_debug_overlay", {Num(0)});
  // Only bit 30, the overlay's own open bit, is cleared: 0x40000002 becomes 0x2. The frame-time
  // window's bit survives, yet the overlay reads as closed on the next line.
  EXPECT_EQ(g_ConsoleDebugWords, 0x2u);
  EXPECT_EQ(Call("is_debug_overlay_open").val, 0.0);
  Call("show_debug_log", {Num(1)});
  // 0x2 was left from before, 0x4 is the log, and bit 30 opens the overlay around them.
  EXPECT_EQ(g_ConsoleDebugWords, 0x40000006u);
  Call("show_debug_log", {Num(0)});
  // Closing the log clears its own 0x4 and bit 30 as well, so 0x40000006 becomes 0x2 and the
  // frame-time window goes out of sight with it.
  EXPECT_EQ(g_ConsoleDebugWords, 0x2u);
  Call("show_debug_overlay", {Num(1)});
  EXPECT_EQ(g_ConsoleDebugWords, 0x40000002u);  // the frame-time window again, not the log
  // Before the overlay ever ran, nothing holds the pointer or the keys.
  EXPECT_EQ(Call("is_mouse_over_debug_overlay").val, 0.0);
  EXPECT_EQ(Call("is_keyboard_used_debug_overlay").val, 0.0);
}

TEST(OverlayWindows, EightWindowsInMenuOrderWithTheirBits) {
  // Builds the linked list that DebugOverlay_Windows heads. The rest of the test walks it through
  // next and relies on its order.
  DebugOverlay_CreateWindows();
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"FPS", 0x2},          {"Log", 0x4},       {"Audio", 0x10},     {"Memory", 0x200},
      {"Texture Groups", 0x80}, {"Texture", 0x400}, {"FlexPanel", 0x1000}, {"DebugView", 0x100}};
  std::vector<std::pair<std::string, uint32_t>> seen;
  for (KVDebugWindow* w = DebugOverlay_Windows(); w; w = w->next) seen.emplace_back(w->name, w->bit);
  EXPECT_EQ(seen, expected);
  // The masks drive the open flags and the flags write back, bit 30 untouched.
  g_ConsoleDebugWords = 0x40000014;
  // 0x40000014 is bit 30 plus Audio (0x10) plus Log (0x4), so Log must open and FPS (0x2) must
  // stay shut.
  for (KVDebugWindow* w = DebugOverlay_Windows(); w; w = w->next) w->SyncOpenFromMask();
  // Takes the second entry as Log, which holds only while the menu order checked above does.
  KVDebugWindow* log = DebugOverlay_Windows()->next;
  EXPECT_TRUE(log->open);
  EXPECT_FALSE(DebugOverlay_Windows()->open);
  log->open = false;  // its close button
  // Each window writes back just its own bit: Log's 0x4 goes, Audio's 0x10 stays, and the result
  // is 0x40000010.
  for (KVDebugWindow* w = DebugOverlay_Windows(); w; w = w->next) w->SyncMaskFromOpen();
  EXPECT_EQ(g_ConsoleDebugWords, 0x40000010u);
  g_ConsoleDebugWords = 0;
  EXPECT_EQ(DebugOverlay_VersionText(), "Kelvane v2024.0.0.32908");
  // The game's version in the order major, minor, revision, build (stored major, minor, build,
  // revision), once its header is loaded.
  const uint8_t savedLoaded = g_HeaderLoaded;
  // The loaded flag, the name and the options are shared by the whole process, so they are saved
  // here and put back at the end. Only the name's pointer is kept, which is enough because the
  // test swaps the pointer and not the text.
  const char* savedName = g_GameHeader.displayName;
  g_HeaderLoaded = 0;
  EXPECT_EQ(DebugOverlay_GameVersionText(), "");
  g_HeaderLoaded = 1;
  g_GameHeader.displayName = "Overlay";
  const GameOptions savedOptions = g_Options;
  g_Options.version[0] = 1, g_Options.version[1] = 2, g_Options.version[2] = 3, g_Options.version[3] = 4;
  EXPECT_EQ(DebugOverlay_GameVersionText(), " - v1.2.4.3 Overlay");
  g_Options = savedOptions;
  g_HeaderLoaded = savedLoaded;
  g_GameHeader.displayName = savedName;
}

// Bars are stored in the order they were opened, not closed: the whole-frame bar is slot 0, then
// Update, then Clear, although Clear ends first.
TEST(OverlayTimers, BarsNestCapAt1024AndGiveFpsReal) {
  DebugOverlay_BeginFrame();
  {
    TimingMark update("Update", 0xFF0000FF);
    // Declared second, so destroyed first. That puts the end of Clear no later than the end of
    // Update, which the nesting checks below rely on.
    TimingMark inner("Clear", 0xFF808080);
  }
  // With Total, Update and Clear this asks for 1,033 bars, nine more than the table holds.
  for (int i = 0; i < 1030; ++i) DebugOverlay_PushTimer(0xFFFFFFFF, "x");
  // Makes the frame last at least 2,000 microseconds, which is what keeps the measured rate under
  // 500 in the last check.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  DebugOverlay_EndFrame();
  int32_t count = 0;
  const DebugTimer* bars = DebugOverlay_GetTimers(&count);
  // An assertion, not an expectation, since the lines below index into the array.
  ASSERT_EQ(count, 1024);
  EXPECT_STREQ(bars[0].label, "Total");
  EXPECT_EQ(bars[0].colour, 0xFF000080u);
  EXPECT_STREQ(bars[1].label, "Update");
  EXPECT_EQ(bars[1].colour, 0xFF0000FFu);
  EXPECT_STREQ(bars[2].label, "Clear");
  EXPECT_LE(bars[1].start, bars[2].start);
  EXPECT_GE(bars[1].end, bars[2].end);
  // Bar times are in microseconds, so the frame rate is 1,000,000 divided by the length of the
  // Total bar: a 2,500 microsecond frame gives 400.
  const double total = double(bars[0].end - bars[0].start);
  EXPECT_NEAR(g_MeasuredFrameRate, 1000000.0 / total, 1.0);
  EXPECT_LT(g_MeasuredFrameRate, 500.0f);
}

TEST(OverlayLog, TrimsWholeLinesFromTheFrontUnderManyWriters) {
  DebugOverlay_LogClear();
  std::vector<std::thread> writers;
  // Four writers add 8,000 lines of 16 to 19 bytes, about 147,000 bytes in all. That is many times
  // the limit, so trimming happens over and over while other threads append.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "writer %d line %d\n", t, i);
        DebugOverlay_LogAppend(line);
      }
    });
  // All writers must have finished before the text is read, or the size checks would look at a log
  // still growing.
  for (std::thread& w : writers) w.join();
  const std::string text = DebugOverlay_LogText();
  EXPECT_LE(text.size(), kLogTextMax);
  // Trimming may remove no more lines than needed. A line is at most 19 bytes, so the text ends up
  // within one line of the limit, and 40 leaves some room.
  EXPECT_GT(text.size(), kLogTextMax - 40);
  EXPECT_EQ(text.rfind("writer ", 0), 0u) << text.substr(0, 40);  // never half a line
  // CR LF pairs count as one line end.
  DebugOverlay_LogClear();
  DebugOverlay_LogAppend((std::string(6000, 'a') + "\r\n").c_str());
  DebugOverlay_LogAppend((std::string(6000, 'b') + "\r\n").c_str());
  // The two lines of 6,002 bytes do not fit together, so the first is dropped whole. Had the cut
  // stopped after its CR, the text would begin with a stray LF.
  EXPECT_EQ(DebugOverlay_LogText(), std::string(6000, 'b') + "\r\n");
  DebugOverlay_LogClear();
}

TEST(OverlayConsole, SplitsWordsAndParsesArguments) {
  char line[] = "  show_debug_message \"hello there\" 0x10 true   x";
  char* words[16];
  // Leading and repeated spaces make no empty words, and a quoted part stays one word despite its
  // space. The quotes are left on, so that the argument parser can still tell text from a number.
  ASSERT_EQ(KVLogWindow_SplitArgs(line, words, 16), 5);
  EXPECT_STREQ(words[1], "\"hello there\"");
  EXPECT_STREQ(words[4], "x");
  struct Case {
    const char* word;
    uint32_t kind;
    double val;
    const char* text;
  };
  // Quotes are stripped and force a string, and a lone quote gives an empty one. The prefixes 0x
  // and 0b select the base, so 0x10 is 16 and 0b101 is 5. A word that is neither a number nor a
  // boolean falls back to a string, and a null word gives undefined.
  const Case cases[] = {
      {"\"hello there\"", VALUE_STRING, 0, "hello there"}, {"\"", VALUE_STRING, 0, ""},
      {"0x10", VALUE_REAL, 16, nullptr},                    {"0b101", VALUE_REAL, 5, nullptr},
      {"true", VALUE_BOOL, 1, nullptr},                     {"false", VALUE_BOOL, 0, nullptr},
      {"word", VALUE_STRING, 0, "word"},                    {nullptr, VALUE_UNDEFINED, 0, nullptr},
  };
  for (const Case& c : cases) {
    RValue v;
    KVLogWindow_ParseArg(c.word, &v);
    EXPECT_EQ(v.kind & KIND_MASK, c.kind) << (c.word ? c.word : "none");
    if (c.text) {
      EXPECT_STREQ(RValue_GetString(&v), c.text);
    } else if (c.kind != VALUE_UNDEFINED) {
      EXPECT_EQ(v.val, c.val) << c.word;
    }
    // The string cases own their text and have to be released; the same call serves the plain
    // kinds.
    RValue_Free(&v);
  }
}

TEST(OverlayConsole, UnknownCommandIsReported) {
  // Has to exist before the command runs, so that the error line lands in it.
  LogCapture console;
  // An empty function table guarantees that the lookup fails, whatever earlier tests registered.
  Function_Clear();
  char name[] = "no_such_thing";
  char* words[] = {name};
  KVLogWindow_Execute(1, words, false);
  EXPECT_TRUE(console.Contains("ERROR : unknown command \"no_such_thing\"")) << console.Text();
}

TEST(OverlayInput, KeyMapStickDeadZoneAndPadTable) {
  // Several codes sit just outside a mapped stretch: 124 follows the mapped 123, 166 follows 165,
  // and 108 is a hole between the mapped 96 and 111.
  for (int code : {16, 17, 18, 0, 255, 108, 124, 166})
    EXPECT_FALSE(ImGui_ImplKV_KeyIsMapped(code)) << code;
  for (int code : {8, 9, 13, 27, 32, 37, 48, 65, 90, 91, 92, 96, 111, 123, 160, 165, 192, 222})
    EXPECT_TRUE(ImGui_ImplKV_KeyIsMapped(code)) << code;
  // The dead zone includes its edge: 0.1 in either direction reads as 0. Past it the value is
  // passed on as it is, not rescaled, so 0.11 stays 0.11 and does not become 0.01.
  EXPECT_EQ(ImGui_ImplKV_StickValue(0.1f), 0.0f);
  EXPECT_EQ(ImGui_ImplKV_StickValue(-0.1f), 0.0f);
  EXPECT_EQ(ImGui_ImplKV_StickValue(0.11f), 0.11f);
  // Pairs a pad button constant with its ImGui navigation input; -1 means that the button drives
  // none.
  const std::pair<int, int> pads[] = {{0x8001, ImGuiNavInput_Activate}, {0x8002, ImGuiNavInput_Cancel},
                                      {0x8004, ImGuiNavInput_Input},    {0x8003, ImGuiNavInput_Menu},
                                      {0x800F, ImGuiNavInput_DpadLeft}, {0x8005, ImGuiNavInput_FocusPrev},
                                      {0x8008, ImGuiNavInput_TweakFast}, {0x800C, -1}, {0x800A, -1}};
  for (auto [constant, nav] : pads) EXPECT_EQ(ImGui_ImplKV_NavInputForButton(constant), nav) << constant;
}

TEST(OverlayColour, LerpRoundsHalvesToEvenAndClearsTheTopByte) {
  struct Case {
    uint32_t a, b;
    float f;
    uint32_t out;
  };
  // Each of the three low bytes is blended on its own. The first row has factor 0 and still loses
  // its 0xFF top byte, so even an unblended colour comes back without alpha. In the last row 127.5
  // goes to 128 because 128 is the even neighbour, for the falling and the rising byte alike.
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.0f, 0x000000},
      {0x00000000, 0x00FFFFFF, 1.0f, 0xFFFFFF},
      {0x00000000, 0x00000005, 0.5f, 0x000002},  // 2.5 -> 2
      {0x00000000, 0x00000007, 0.5f, 0x000004},  // 3.5 -> 4
      {0x000000FF, 0x00FF0000, 0.5f, 0x800080},  // 127.5 -> 128 each way
  };
  for (const Case& c : cases) EXPECT_EQ(ColourLerp(c.a, c.b, c.f), c.out) << std::hex << c.a << " " << c.b;
}

TEST(OverlayGraph, FrameTimeScaleOnlyGrows) {
  struct Case {
    float current, bars, out;
  };
  // Both inputs are in seconds: the scale kept so far and the time of this frame's bars. The time
  // is rounded up to a power of ten and used only if that is larger, so in the last row 0.0005
  // would give 0.001 and the scale stays 0.01. At 0.04 the frame is past 1/30 s (0.033) and is
  // ignored.
  const Case cases[] = {
      {0, 0.004f, 0.01f},    // "Update" 4 ms: the next power of ten
      {0.01f, 0.02f, 0.1f},  // a later 20 ms raises it
      {0, 0.003f, 0.01f},    {0, 0.005f, 0.01f}, {0.01f, 0.021f, 0.1f},
      {0.1f, 0.001f, 0.1f},  // never lower
      {0, 0.04f, 0},         // 1/30 s or more leaves it
      {0, 0, 0},             // "Total" alone: no bars to measure
      {0.01f, 0.0005f, 0.01f},
  };
  for (const Case& c : cases) EXPECT_EQ(DebugOverlay_FpsGraphMaximum(c.current, c.bars), c.out) << c.bars;
  // A bar 1/60 s into the frame starts at the second tick line (a quarter of the width).
  EXPECT_NEAR(DebugOverlay_FpsBarX(100, 400, 16667), 100 + 400 / 4, 0.01);
  // Time 0 is exactly the left edge. The check above needs its tolerance because 16,667
  // microseconds is slightly more than 1/60 s, which shifts the bar by about 0.002 pixels.
  EXPECT_EQ(DebugOverlay_FpsBarX(100, 400, 0), 100.0f);
}

// The renderer on recorded GL: one flush and scissor per command, empty clips skipped, indices
// expanded with the vertex offset honoured and positions scaled back to window pixels.
class OverlayRenderer : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    // Matches the framebuffer of the first test below: a display of 100 x 50 at a scale of 2.
    g_DeviceSize[0] = {200, 100};
  }
};

// A global, because an ImGui draw callback is a plain function pointer and cannot capture a local.
std::vector<VertexPosColourUV> g_Seen;
void Snapshot(const ImDrawList*, const ImDrawCmd*) {
  // The previous command's vertices are still batched when the next command runs.
  const auto* v = reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
  // Copies the vertices out, since the batch memory is reused once the batch has been drawn.
  g_Seen.assign(v, v + g_Batch.count);
}

TEST_F(OverlayRenderer, ExpandsIndicesPastTheVertexOffsetAndScales) {
  // The draw list keeps a pointer to this, so it is declared first and destroyed last.
  ImDrawListSharedData shared;
  ImDrawList list(&shared);
  // 70,000 vertices: the second command reads past 65,536 through its offset.
  list.VtxBuffer.resize(70000);
  // The position encodes the vertex number, which lets the checks tell which vertex was fetched:
  // 66,003 sits at (3, 66).
  for (int i = 0; i < 70000; ++i) list.VtxBuffer[i] = ImDrawVert{ImVec2(float(i % 100), float(i / 1000)), ImVec2(0, 0), 0xFF00FF00u};
  // The first command takes the first three indices and the second the last three. Their reversed
  // order would expose an ignored IdxOffset.
  const ImDrawIdx idx[] = {0, 1, 2, 2, 1, 0};
  for (ImDrawIdx i : idx) list.IdxBuffer.push_back(i);
  ImDrawCmd a;
  a.ClipRect = ImVec4(0, 0, 100, 50);
  a.ElemCount = 3;
  ImDrawCmd empty = a;  // a clip of no area draws nothing
  // Left and right are both 10, so the box has height but no width.
  empty.ClipRect = ImVec4(10, 10, 10, 20);
  ImDrawCmd b = a;
  // Added to each index, so the indices 2, 1, 0 reach vertices 66,003, 66,002 and 66,001.
  b.VtxOffset = 66001;
  b.IdxOffset = 3;
  ImDrawCmd look;
  look.UserCallback = Snapshot;
  list.CmdBuffer.clear();
  list.CmdBuffer.push_back(a);
  list.CmdBuffer.push_back(empty);
  list.CmdBuffer.push_back(b);
  // Must come last: the snapshot then finds the second command's vertices in the batch. Seeing
  // three and not six shows that the first command was flushed on its own.
  list.CmdBuffer.push_back(look);
  ImDrawList* lists[] = {&list};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(100, 50);
  data.FramebufferScale = ImVec2(2, 2);
  // The counter runs on through the whole process, so only the difference is checked.
  const uint32_t before = g_Batch.batchesDrawn;
  ImGui_ImplKVGfx_RenderDrawData(&data);
  // Vertex 66001 + {2, 1, 0}: (1, 66), (2, 66), (1, 66) ... doubled.
  ASSERT_EQ(g_Seen.size(), 3u);
  // Vertex 66,003 at (3, 66) arrives as (6, 132) once the framebuffer scale of 2 is applied.
  EXPECT_EQ(g_Seen[0].x, 2.0f * float((66001 + 2) % 100));
  EXPECT_EQ(g_Seen[0].y, 2.0f * float((66001 + 2) / 1000));
  EXPECT_EQ(g_Seen[2].x, 2.0f * float(66001 % 100));
  EXPECT_EQ(g_Seen[1].colour, 0xFF00FF00u);
  EXPECT_EQ(g_Seen[0].z, 0.0f);
  EXPECT_EQ(g_Batch.batchesDrawn - before, 2u);  // the two drawn commands, not the empty one
  // The commands' scissor at double size (the second command's box is the same: GL keeps it, it
  // is not sent again), and the scissor test left on.
  const std::vector<std::string> scissors = GLRecorder::Calls("Scissor");
  ASSERT_GE(scissors.size(), 1u);
  EXPECT_NE(scissors.front().find("200"), std::string::npos) << scissors.front();
  EXPECT_EQ(g_RenderStateManager.GetRenderState(12), 1);
}

TEST_F(OverlayRenderer, ZeroSizedFramebufferDrawsNothing) {
  ImDrawData data;
  // 0.4 of a pixel counts as no width at all, and one empty dimension is enough although the
  // height is 50.
  data.DisplaySize = ImVec2(0.4f, 50);
  data.FramebufferScale = ImVec2(1, 1);
  const uint32_t before = g_Batch.batchesDrawn;
  ImGui_ImplKVGfx_RenderDrawData(&data);
  EXPECT_EQ(g_Batch.batchesDrawn, before);
  EXPECT_EQ(GLRecorder::Count("Scissor"), 0u);
}

}  // namespace

namespace {

// Views, their sections and controls live in process-wide state, so each test begins and ends with
// none and with the open mask at 0.
class OverlayViews : public testing::Test {
 protected:
  void SetUp() override {
    DbgView_DeleteAll();
    g_ConsoleDebugWords = 0;
  }
  void TearDown() override {
    DbgView_DeleteAll();
    g_ConsoleDebugWords = 0;
  }
};

TEST_F(OverlayViews, AControlWithNowhereToGoMakesDefaultViewAndSection) {
  DbgControl* text = DbgText_Create("hello");
  // Creating a control attaches it to nothing; this call places it, and makes the missing view and
  // section on the way.
  DbgControl_Add(text);
  DbgView* v = DbgView_Current();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->name, "Default");
  EXPECT_EQ(v->width, 500);
  EXPECT_EQ(v->height, 400);
  ASSERT_NE(v->current, nullptr);
  EXPECT_EQ(v->current->name, "Default");
  EXPECT_EQ(v->current->first, text);
  // Bit 30 opens the overlay and 0x100 is the DebugView window, so a new control is visible
  // without a call to show_debug_overlay.
  EXPECT_EQ(g_ConsoleDebugWords, 0x40000100u);
}

TEST_F(OverlayViews, DeletingTheCurrentSectionMovesToItsNextElsePrevious) {
  DbgView_Create("v", true, -1, -1, 500, 400);
  DbgSection* a = DbgSection_Create("a", true);
  DbgSection* b = DbgSection_Create("b", true);
  DbgSection* c = DbgSection_Create("c", true);
  // The middle section has a neighbour on both sides, so the deletion shows which is preferred:
  // the next one, c, not a.
  ASSERT_TRUE(DbgSection_SetCurrent(b));
  EXPECT_TRUE(DbgSection_Delete(b));
  EXPECT_EQ(DbgView_Current()->current, c);
  EXPECT_TRUE(DbgSection_Delete(c));  // the last: its previous
  EXPECT_EQ(DbgView_Current()->current, a);
  DbgControl* t = DbgText_Create("x");
  // Goes to the section that became current through the deletions, so finding it in a proves that
  // adding follows the moved pointer.
  DbgControl_Add(t);
  EXPECT_EQ(a->first, t);
  // The pointer is only compared with the live sections, which is how a script can ask about a
  // handle after its section is gone.
  EXPECT_FALSE(DbgSection_Exists(b));
  EXPECT_FALSE(DbgSection_Delete(b));  // a deleted pointer is never dereferenced
  EXPECT_FALSE(DbgSection_SetCurrent(b));
  EXPECT_TRUE(DbgControl_Exists(t));
  EXPECT_TRUE(DbgControl_Delete(t));
  EXPECT_FALSE(DbgControl_Exists(t));
}

TEST_F(OverlayViews, DeletingTheCurrentViewMovesToItsNextElsePrevious) {
  DbgView* a = DbgView_Create("a", true, -1, -1, 500, 400);
  DbgView* b = DbgView_Create("b", true, -1, -1, 500, 400);
  DbgView* c = DbgView_Create("c", true, -1, -1, 500, 400);
  // As with sections, the middle view is chosen because it has both a next and a previous one.
  EXPECT_TRUE(DbgView_SetCurrent(b));
  EXPECT_TRUE(DbgView_Delete(b));
  EXPECT_EQ(DbgView_Current(), c);
  EXPECT_TRUE(DbgView_Delete(c));
  EXPECT_EQ(DbgView_Current(), a);
  EXPECT_FALSE(DbgView_Exists(b));
  // A deleted view is refused, so it cannot become current again.
  EXPECT_FALSE(DbgView_SetCurrent(c));
}

TEST(OverlayControls, SliderStepsAndDropDownItemTexts) {
  // Both ends are offered: a step of 0.25 from 0 to 1 gives five values, not four.
  EXPECT_EQ(DbgSlider_StepValues(0, 1, 0.25), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_TRUE(DbgSlider_StepValues(0, 1, 0).empty());  // unstepped, no division by zero
  EXPECT_TRUE(DbgSlider_StepValues(0, 1, -1).empty());
  // A quotient a rounding error short of 10 still offers the maximum.
  EXPECT_EQ(DbgSlider_StepValues(0, 1, 0.1).size(), 11u);
  // 10 / 3 is 3.33, and only the 3 whole steps count.
  EXPECT_EQ(DbgSlider_PositionCount(0, 10, 3), 3);
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, int32_t>> items;
  };
  // An item without a number takes the previous value plus one, starting at 0: after Mid:5 comes
  // High as 6. A space after the colon is skipped, text that is no number reads as 0, and counting
  // goes on from there, so C is 1. Empty text still yields one item.
  const Case cases[] = {
      {"Low,Mid:5,High", {{"Low", 0}, {"Mid", 5}, {"High", 6}}},
      {"A: 7,B:x,C", {{"A", 7}, {"B", 0}, {"C", 1}}},
      {"Only", {{"Only", 0}}},
      {"", {{"", 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, int32_t>> got;
    for (const DbgDropDownItem& i : DbgDropDown_ParseItems(c.text)) got.emplace_back(i.label, i.value);
    EXPECT_EQ(got, c.items) << c.text;
  }
}

}  // namespace

namespace {

TEST(OverlayMask, AudioDebugModeAndTextureGroupDebugWriteTheOpenWord) {
  // Starts with the frame-time and log windows open, so the test can show that audio debugging
  // replaces the whole word and does not add its bit to it.
  g_ConsoleDebugWords = 0x40000006;
  QZAL_EngineSetDebugMode(true);
  EXPECT_EQ(g_ConsoleDebugWords, 0x40000010u);
  QZAL_EngineSetDebugMode(false);
  // Switching off writes 0, bit 30 included, unlike show_debug_overlay, which keeps the window
  // bits when it closes.
  EXPECT_EQ(g_ConsoleDebugWords, 0u);
}

}  // namespace

namespace {

TEST(OverlayRefNames, CarryTheirIndex) {
  EXPECT_EQ(DbgRef_BuildName("hp", kDbgRefNoIndex), "hp");
  EXPECT_EQ(DbgRef_BuildName("inventory", 2), "inventory@2");
  EXPECT_EQ(DbgRef_BuildName("pos", 0), "pos@0");
  // A negative index adds no suffix, whereas 0 is a real element and does, as the line above
  // shows.
  EXPECT_EQ(DbgRef_BuildName("pos", -1), "pos");
}

}  // namespace

namespace {

TEST(OverlayConsole, HistoryBrowsesFromTheNewestAndWraps) {
  LogHistory h;
  EXPECT_EQ(h.Browse(true), nullptr);  // nothing to show
  h.Add("one");
  h.Add("two");
  h.Add("three");
  EXPECT_STREQ(h.Browse(true), "three");
  EXPECT_STREQ(h.Browse(true), "two");  // Up twice: the second newest
  // Forgets the place reached, so the next call starts at the newest entry again, even when it
  // asks for the other direction.
  h.StopBrowsing();
  EXPECT_STREQ(h.Browse(false), "three");
  EXPECT_STREQ(h.Browse(false), "one");  // Down after the newest wraps to the oldest
  EXPECT_STREQ(h.Browse(true), "three");  // Up from the oldest wraps to the newest
}

TEST(OverlayConsole, CandidatesStartingWithThePatternComeFirstThenShorter) {
  std::vector<const char*> names = {"draw_sprite", "sprite_get_name", "spr", "is_sprite", "sprite_add", "sprite"};
  KVLogWindow_SortCandidates("spr", names);
  // Length decides only within a group: is_sprite has 9 letters and sprite_get_name 15, yet
  // is_sprite comes later because it does not start with the pattern.
  const std::vector<std::string> expected = {"spr", "sprite", "sprite_add", "sprite_get_name", "is_sprite", "draw_sprite"};
  // Copied into strings so that the texts are compared; two vectors of char pointers would compare
  // addresses.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), expected);
}

}  // namespace

namespace {

// The overlay's 29 names entered with the graphics built-ins.
TEST(OverlayRegistration, TheGraphicsNamesAreAllThere) {
  // Emptied first, so a name found below can only come from the single register call that follows.
  Function_Clear();
  RegisterFunctions_DebugOverlayGraphics();
  const char* names[] = {"is_mouse_over_debug_overlay", "is_keyboard_used_debug_overlay", "dbg_get_gamepad_input",
                         "dbg_view", "dbg_section", "dbg_slider", "dbg_slider_int", "dbg_drop_down", "dbg_watch",
                         "dbg_text", "dbg_text_separator", "dbg_text_input", "dbg_checkbox", "dbg_colour", "dbg_color",
                         "dbg_button", "dbg_sprite", "dbg_sprite_button", "dbg_same_line", "dbg_add_font_glyphs",
                         "dbg_view_delete", "dbg_section_delete", "dbg_control_delete", "dbg_view_exists",
                         "dbg_section_exists", "dbg_control_exists", "dbg_set_view", "dbg_set_section", "ref_create"};
  EXPECT_EQ(std::size(names), 29u);
  // Expectations inside the loop let one run list every missing name instead of stopping at the
  // first.
  for (const char* name : names) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
  }
  Function_Clear();
}

}  // namespace
