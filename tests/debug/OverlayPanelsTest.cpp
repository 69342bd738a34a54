// The overlay's windows into other subsystems: memory histories, the audio plot's range and the
// source rows, the texture view's image and zoom sizes, the listed texture groups, the
// flex-panel tester's layouts and errors; and every window drawn through the batcher on recorded
// GL for a few frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "../graphics/GraphicsFixture.h"
#include "debug/DebugOverlay.h"
#include "debug/overlay/DebugOverlayPanels.h"
#include "debug/overlay/DebugOverlayWindows.h"
#include "debug/overlay/DebugViews.h"
#include "debug/overlay/ImGui_KV.h"
#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "graphics/RenderState.h"
#include "graphics/TextureLookup.h"
#include "graphics/TextureGroups.h"
#include "ui/FlexPanel.h"
#include "foundation/values/ObjectHooks.h"
#include "vm/Code_Variable.h"
#include "runner/HostState.h"
#include "runner/Run_Command.h"
#include "support/ScriptWorld.h"
#include "support/TempFolder.h"
#include "debug/Debug_Events.h"
#include "io/IO_Main.h"
#include "io/LoadSave.h"
#include "debug/overlay/LogConsole.h"
#include "vm/Code_Function.h"
#include <filesystem>

namespace {

TEST(OverlayMemory, HistoriesKeepTheNewest999AndPlotTheLast1000Frames) {
  OverlayHistory<double> h(999);
  for (int i = 0; i < 1500; ++i) h.Add(double(i));
  ASSERT_EQ(h.values.size(), 999u);
  EXPECT_EQ(h.values.front(), 501.0);
  EXPECT_EQ(h.values.back(), 1499.0);
  EXPECT_EQ(KVMemoryWindow_PlotStart(1500), 500);  // x range 500 .. 1500
  EXPECT_EQ(KVMemoryWindow_PlotStart(20), 0);
}

TEST(OverlayAudio, SignalRangeOnlyWidensAndRowsFollowTheState) {
  const float samples[] = {0.25f, -0.5f, 0.75f, 0.0f};  // two channels, two frames
  AudioPlotState s;
  double low = 0, high = 0;
  KVAudioWindow_YRange(s, &low, &high);
  EXPECT_EQ(low, -0.5);  // nothing seen yet: a flat range padded by 0.5
  EXPECT_EQ(high, 0.5);
  s.samples = samples;
  s.frames = 2;
  s.channels = 2;
  s.channel = 1;
  EXPECT_EQ(KVAudioWindow_Sample(0, &s), -0.5);
  EXPECT_EQ(KVAudioWindow_Sample(1, &s), 0.0);
  s.channel = 0;
  EXPECT_EQ(KVAudioWindow_Sample(1, &s), 0.75);
  KVAudioWindow_YRange(s, &low, &high);
  EXPECT_DOUBLE_EQ(low, -0.5 - 0.625);
  EXPECT_DOUBLE_EQ(high, 0.75 + 0.625);
  const float quiet[] = {0.1f};
  s.samples = quiet;
  s.channels = 1;
  KVAudioWindow_Sample(0, &s);
  EXPECT_DOUBLE_EQ(s.largest, 0.75);  // a quieter signal leaves the range as it was
  EXPECT_EQ(KVAudioWindow_StateColour(0), 0u);  // not listed
  EXPECT_EQ(KVAudioWindow_StateColour(5), 0xFF0000FFu);  // red
  EXPECT_EQ(KVAudioWindow_StateColour(2), 0xFFFFFFFFu);
  EXPECT_EQ(KVAudioWindow_StateColour(6), 0u);
}

TEST(OverlayTextureView, ImageAndZoomSizes) {
  struct Case {
    float available;
    int32_t w, h;
    float a, b;
  };
  const Case cases[] = {{700, 1024, 512, 512, 256}, {513, 256, 256, 512, 512}, {512, 256, 256, 256, 256}, {1, 8, 8, 0, 0}};
  for (const Case& c : cases) {
    float a = -1, b = -1;
    KVTextureView_ImageSize(c.available, c.w, c.h, &a, &b);
    EXPECT_EQ(a, c.a) << c.available;
    EXPECT_EQ(b, c.b) << c.available;
  }
  float k = 0, s = 0;
  KVTextureView_Zoom(3, &k, &s);
  EXPECT_EQ(k, 16.0f);
  EXPECT_EQ(s, 256.0f);
  KVTextureView_Zoom(1, &k, &s);
  EXPECT_EQ(k, 64.0f);
  EXPECT_EQ(s, 128.0f);
}

TEST(OverlayTextureGroups, InternalAndUnusedGroupsAreNotListed) {
  TextureGroup groups[4];
  char a[] = "Default", b[] = "__QZ__fonts", c[] = "Levels", d[] = "gone";
  groups[0].name = a, groups[0].inUse = 1;
  groups[1].name = b, groups[1].inUse = 1;
  groups[2].name = c, groups[2].inUse = 1;
  groups[3].name = d, groups[3].inUse = 0;
  TextureGroup* saved = g_TextureGroups;
  const int32_t savedCount = g_TextureGroupCount;
  g_TextureGroups = groups;
  g_TextureGroupCount = 4;
  EXPECT_EQ(KVTextureGroupWindow_Listed(), (std::vector<int32_t>{0, 2}));
  g_TextureGroups = saved;
  g_TextureGroupCount = savedCount;
  for (auto [status, text] : std::vector<std::pair<int32_t, std::string>>{
           {0, "Unloaded"}, {1, "Loading"}, {2, "Loaded"}, {3, "Fetched"}, {-1, "Unknown"}, {7, "Unknown"}})
    EXPECT_EQ(KVTextureGroupWindow_StatusText(status), text);
  for (TextureGroup& g : groups) g.name = nullptr;  // not theirs to free
}

class OverlayFlexPanel : public ScriptWorld {
 protected:
  // Key ids are interned per run of the variable table: each test starts and ends without them.
  void SetUp() override {
    ScriptWorld::SetUp();
    // The flex panels intern their keys in the interpreter's name table: JSON members must land
    // there too.
    g_pfnCodeVariableFind = Code_Variable_Find;
    g_pfnCodeVariableFindAlloc = Code_Variable_FindAlloc;
    g_pfnCodeVariableLookup = Code_Variable_Lookup;
    FlexPanel_FreeAll();
  }
  void TearDown() override {
    FlexPanel_FreeAll();
    ScriptWorld::TearDown();
  }
};

TEST_F(OverlayFlexPanel, SampleLayoutDrawsItsTenBoxesInVisitOrder) {
  FlexPanelTester t;
  t.Parse(kFlexPanelSample);
  EXPECT_EQ(t.message, "");
  const std::vector<FlexPanelBox> boxes = t.Boxes();
  // Panel, column, header, two flexible areas, the bar and its four boxes.
  ASSERT_EQ(boxes.size(), 10u);
  EXPECT_EQ(boxes[0].width, 250);
  EXPECT_EQ(boxes[0].height, 475);
  EXPECT_EQ(boxes[1].x, 10);  // the column inside the padding
  EXPECT_EQ(boxes[2].height, 60);
  EXPECT_EQ(boxes[4].height, 2 * boxes[3].height);  // flex 2 against flex 1
  EXPECT_EQ(boxes[5].height, 64);
  EXPECT_EQ(boxes[5].y + 64, boxes[1].y + boxes[1].height);  // the bar sits at the column's bottom
  EXPECT_EQ(boxes[6].width, 40);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < boxes.size(); ++i) colours.insert(boxes[i].colour);
  EXPECT_EQ(colours.size(), 10u);
  EXPECT_EQ(boxes[0].colour, 0xFF808080u);
  EXPECT_EQ(boxes[1].colour, 0xFF000080u);
}

TEST_F(OverlayFlexPanel, BadTextKeepsTheLastGoodLayout) {
  FlexPanelTester t;
  t.Parse(R"({ "width": 100, "height": 50 })");
  ASSERT_EQ(t.message, "");
  ASSERT_EQ(t.Boxes().size(), 1u);
  t.Parse(R"({ "width": 100, )");
  EXPECT_FALSE(t.message.empty());
  EXPECT_NE(t.message, "success");
  t.Parse(R"({ "width": 100, "wobble": 3 })");
  EXPECT_EQ(t.message, "unknown flexpanel style key wobble");
  ASSERT_EQ(t.Boxes().size(), 1u);
  EXPECT_EQ(t.Boxes()[0].width, 100);  // the last good layout stays
  t.Parse(R"({ "width": 30, "height": 20, "nodes": [ { "width": 5, "height": 5 } ] })");
  EXPECT_EQ(t.message, "");
  EXPECT_EQ(t.Boxes().size(), 2u);  // a new layout replaces the old tree, nothing is left over
}

// Every window open for seven frames through the batcher: the frame-time window shows from the
// sixth, each window exists under its title and the frame draws.
class OverlayAllWindows : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    g_DeviceSize[0] = {1024, 768};
  }
  void TearDown() override {
    g_ConsoleDebugWords = 0;
    DbgView_DeleteAll();
    // The ImGui context lives on for the other tests: leave it holding neither pointer nor keys.
    ImGui::GetIO().WantCaptureMouse = ImGui::GetIO().WantCaptureKeyboard = false;
    RecordedGL::TearDown();
  }
};

TEST_F(OverlayAllWindows, DrawEveryWindowThroughTheBatcher) {
  g_ConsoleDebugWords = 0x40000000u | kOverlayFpsBit | kOverlayLogBit | kOverlayAudioBit | kOverlayMemoryBit |
                        kOverlayTextureGroupBit | kOverlayTextureBit | kOverlayFlexPanelBit | kOverlayDebugViewBit;
  g_DebugOverlayCollapsed = 0;
  DbgControl_Add(DbgText_Create("a view's text"));
  uint32_t drawn = 0;
  for (int frame = 0; frame < 7; ++frame) {
    const uint32_t before = g_Batch.batchesDrawn;
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
    drawn = g_Batch.batchesDrawn - before;
  }
  EXPECT_GT(drawn, 5u);
  for (const char* title : {"###FPS", "Memory", "Audio", "TextureGroup", "Textures", "FlexPanel", "console"}) {
    ImGuiWindow* w = ImGui::FindWindowByName(title);
    ASSERT_NE(w, nullptr) << title;
    EXPECT_TRUE(w->WasActive) << title;
  }
  // The windows stayed open: their bits are still set after the frame.
  EXPECT_EQ(g_ConsoleDebugWords, 0x40001796u) << std::hex << g_ConsoleDebugWords;
}

// A new frame-time window shows nothing in its first five frames and is drawn from the sixth on,
// also after it was closed and opened again.
TEST_F(OverlayAllWindows, FrameTimeWindowWaitsFiveFrames) {
  g_ConsoleDebugWords = 0x40000000u;  // the overlay open, none of the listed windows
  KVDebugWindow* fps = KVFPSWindow_Create();
  fps->open = true;
  std::vector<bool> shown;
  for (int frame = 0; frame < 9; ++frame) {
    DebugOverlay_BeginFrame();
    if (frame == 7) fps->open = false;  // closed for a frame
    if (fps->open) fps->Render();
    fps->open = true;
    ImGuiWindow* w = ImGui::FindWindowByName("###FPS");
    shown.push_back(w && w->LastFrameActive == ImGui::GetFrameCount());
    DebugOverlay_EndFrame();
  }
  EXPECT_EQ(shown, (std::vector<bool>{false, false, false, false, false, true, true, false, true}));
  delete fps;
}

// The texture view draws page 0 as an image between its state callbacks, which leave the
// sampling and blend states as they found them.
TEST_F(OverlayAllWindows, TextureViewDrawsThePageAndRestoresItsStates) {
  GR_Texture_FreeAll();
  const int32_t t = GR_Texture_Create(1024, 512, false, 6);
  ASSERT_EQ(t, 0);
  g_ConsoleDebugWords = 0x40000000u | kOverlayTextureBit;
  const int32_t blend[4] = {g_RenderStateManager.GetRenderState(6), g_RenderStateManager.GetRenderState(34),
                            g_RenderStateManager.GetRenderState(7), g_RenderStateManager.GetRenderState(35)};
  const int32_t filters[2] = {g_RenderStateManager.GetSamplerState(0, 0), g_RenderStateManager.GetSamplerState(0, 1)};
  for (int frame = 0; frame < 3; ++frame) {
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
  }
  ImGuiWindow* w = ImGui::FindWindowByName("Textures");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->WasActive);
  bool pageDrawn = false;
  for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer) pageDrawn |= cmd.TextureId == GR_Texture_Find(t)->texture;
  EXPECT_TRUE(pageDrawn);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(6), blend[0]);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(34), blend[1]);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(7), blend[2]);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(35), blend[3]);
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 0), filters[0]);
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 1), filters[1]);
  GR_Texture_FreeAll();
}

// dbg_add_font_glyphs reads the file from the save area (else the bundle) and queues it; the
// next overlay frame merges its glyphs of the asked range into the overlay's font. A file found
// nowhere queues nothing.
TEST_F(OverlayAllWindows, FontGlyphsFromTheSaveAreaReachTheAtlas) {
  TempFolder save;
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", save.Path() + "/face.ttf");
  LoadSave_SetSaveDirectory((save.Path() + "/").c_str());
  Function_Clear();
  RegisterFunctions_DebugOverlayGraphics();
  ImGui_ImplKV_Init();
  auto call = [](std::vector<RValue> args) {
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("dbg_add_font_glyphs", &index));
    const char* n = nullptr;
    TRoutine routine = nullptr;
    int32_t count = 0;
    Function_GetByIndex(index, &n, &routine, &count);
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    routine(result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
  };
  auto text = [](const char* t) {
    RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&v, t);
    return v;
  };
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const int fonts = atlas->Fonts.Size;
  call({text("missing.ttf"), RValue{{.val = 13}, 0, VALUE_REAL}, RValue{{.val = 5}, 0, VALUE_REAL}});
  DebugOverlay_ProcessFontRequests();
  EXPECT_EQ(atlas->Fonts.Size, fonts);
  call({text("face.ttf"), RValue{{.val = 13}, 0, VALUE_REAL}, RValue{{.val = 5}, 0, VALUE_REAL}});  // Cyrillic
  DebugOverlay_ProcessFontRequests();
  ASSERT_GT(atlas->Fonts.Size, 0);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x0416), nullptr);  // Zhe, merged into the first font
  EXPECT_TRUE(ImGui_ImplKVGfx_HasFontsTexture());
  LoadSave_SetSaveDirectory(nullptr);
  Function_Clear();
}

}  // namespace

namespace {

// The frame-time window's title counts the frame's texture swaps so far, from 0 at frame begin.
TEST_F(OverlayAllWindows, FrameTimeTitleCountsTheFramesTextureSwaps) {
  GR_Texture_FreeAll();
  const int32_t a = GR_Texture_Create(64, 64, false, 6), b = GR_Texture_Create(64, 64, false, 6);
  const bool ready = g_TexturesReady;
  g_TexturesReady = true;
  g_ConsoleDebugWords = 0x40000000u | kOverlayFpsBit;
  auto swaps = [] {
    const std::string t = DebugOverlay_FpsTitle("FPS");
    return t.substr(0, t.find(','));
  };
  std::vector<std::string> titles;
  for (int frame = 0; frame < 3; ++frame) {
    DebugOverlay_BeginFrame();
    titles.push_back(swaps());
    if (frame == 1)
      for (int32_t t : {a, b, a, a}) Graphics::SetTexture(0, GR_Texture_GetGPUTexture(t));
    titles.push_back(swaps());
    DebugOverlay_EndFrame();
  }
  // The overlay's own drawing at the end of a frame counts toward neither frame's title.
  EXPECT_EQ(titles, (std::vector<std::string>{"FPS - tswaps=0", "FPS - tswaps=0", "FPS - tswaps=0", "FPS - tswaps=3",
                                              "FPS - tswaps=0", "FPS - tswaps=0"}));
  g_TexturesReady = ready;
  GR_Texture_FreeAll();
}

}  // namespace

namespace {

// Tab on a word shows its candidates; Down and Up move the selection around them, wrapping; Enter
// puts the selected one in place of the word and the next Enter runs the line.
TEST_F(OverlayAllWindows, CompletionListSelectsWithUpAndDownAndEnterTakesIt) {
  Function_Clear();
  for (const char* name : {"zq_two", "zq_one", "zq_three"}) Function_Add(name, [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
  const std::vector<const char*> candidates = KVLogWindow_BuildCandidates("zq_");
  ASSERT_EQ(std::vector<std::string>(candidates.begin(), candidates.end()),
            (std::vector<std::string>{"zq_one", "zq_two", "zq_three"}));
  g_ConsoleDebugWords = 0x40000000u | kOverlayLogBit;
  DebugOverlay_LogClear();
  auto frame = [](int key = 0, const char* text = nullptr) {
    if (key) IO_QueueKeyEventEx(0, key, 0, 0);
    IO_ApplyEvents();
    if (text)
      for (const char* c = text; *c; ++c) ImGui_ImplKV_AddInputCharacter(uint32_t(uint8_t(*c)));
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
    if (key) IO_QueueKeyEventEx(1, key, 0, 0);
    IO_ApplyEvents();
    DebugOverlay_BeginFrame();
    DebugOverlay_EndFrame();
  };
  frame();
  frame(0, "zq_");
  frame(9);   // Tab: the list, the first selected
  ASSERT_NE(ImGui::FindWindowByName("input_popup"), nullptr);
  frame(40);  // Down
  frame(40);  // Down
  frame(38);  // Up
  frame(13);  // Enter takes the selection
  frame();
  frame(13);  // Enter runs the line
  EXPECT_NE(DebugOverlay_LogText().find(">zq_two\n"), std::string::npos) << DebugOverlay_LogText();
  // Up from the first wraps to the last, Down from the last to the first; Escape hides the list
  // and clears the line.
  frame();
  frame(0, "zq_");
  frame(9);
  frame(38);
  frame(40);
  frame(13);
  frame();
  frame(13);
  EXPECT_NE(DebugOverlay_LogText().find(">zq_one\n"), std::string::npos) << DebugOverlay_LogText();
  frame();
  frame(0, "zq_");
  frame(9);
  frame(27);
  frame(27);
  EXPECT_EQ(ImGui::FindWindowByName("input_popup")->WasActive, false);
  frame(13);
  EXPECT_EQ(DebugOverlay_LogText().find(">zq_\n"), std::string::npos) << DebugOverlay_LogText();
  DebugOverlay_LogClear();
  Function_Clear();
}

}  // namespace
