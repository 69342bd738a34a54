// The glue between Dear ImGui and the engine: the platform side feeds the window size, frame time,
// pointer, keys and gamepad into ImGui each overlay frame; the renderer side draws ImGui's draw
// lists through the engine's vertex batcher (not ImGui's desktop-GL back end: the device is ES 2).
#pragma once
#include <cstdint>

struct ImDrawData;

// The overlay's settings (set by show_debug_overlay and the System menu).
struct DebugOverlaySettings {
  float scale = 1.0f;  // ImGui works in window pixels / scale; the renderer multiplies back
  float alpha = 0.8f;  // background alpha of every overlay window
  bool gamepadNavigation = true;
  int32_t gamepadIndex = -1;  // -1: the first connected pad
};
extern DebugOverlaySettings g_DebugOverlaySettings;

void ImGui_ImplKV_Init();
bool ImGui_ImplKV_IsInitialised();
void ImGui_ImplKV_NewFrame();
void ImGui_ImplKV_AddInputCharacter(uint32_t c);
bool ImGui_ImplKV_WantCaptureMouse();
bool ImGui_ImplKV_WantCaptureKeyboard();

bool ImGui_ImplKVGfx_CreateFontsTexture();
bool ImGui_ImplKVGfx_HasFontsTexture();
void ImGui_ImplKVGfx_RenderDrawData(ImDrawData* data);
void ImGui_ImplKVGfx_SetupRenderState();

// Whether ImGui's font builder can take these bytes: a TrueType or OpenType face (checked with
// FreeType) with the tables the builder reads and a Unicode character map.
bool DebugOverlay_IsUsableFont(const uint8_t* bytes, int64_t count);
// Takes ownership of `bytes` (new[]); the caller has checked them with DebugOverlay_IsUsableFont
// and the pixel size is above 0.
void DebugOverlay_QueueFontGlyphs(uint8_t* bytes, int32_t count, int32_t pixelSize, int32_t range);
void DebugOverlay_ProcessFontRequests();
// The glyph ranges a request's range number picks (anything unknown: Basic Latin + Latin-1).
const uint16_t* DebugOverlay_GlyphRanges(int32_t range);

// The tables the platform side feeds ImGui from, exposed for their tests.
// Whether an engine key code has an overlay key (16, 17 and 18, the generic modifiers, do not).
bool ImGui_ImplKV_KeyIsMapped(int32_t code);
// The ImGui navigation input (ImGuiNavInput_*) a gamepad button constant drives, -1 for none.
int32_t ImGui_ImplKV_NavInputForButton(int32_t constant);
// A stick value with the centre dead zone applied (a magnitude of 0.1 or less is 0).
float ImGui_ImplKV_StickValue(float v);

// Colour helpers of the drawing built-ins. Colours are 0xAABBGGRR.
uint32_t ColourLerp(uint32_t a, uint32_t b, float f);
