/*
 * Connects Dear ImGui to the engine: device size, time, mouse, keys and gamepad go into ImGuiIO,
 * and ImGui's draw lists come back out as batched triangles. ImGui_ImplKV_Init has to run first,
 * since it creates the context that the rest works on. Extra fonts are queued and later merged
 * into the atlas, after which the font texture is made anew. Drawing is bracketed by a save and a
 * restore of the engine's render state and matrices. A small colour blend at the end stands apart
 * from this.
 */
#include "debug/overlay/ImGui_KV.h"

#include <imgui.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cmath>

#include "debug/overlay/DebugOverlayWindows.h"
#include "foundation/math/Matrix.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "io/Gamepad.h"
#include "io/IO_Main.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"

DebugOverlaySettings g_DebugOverlaySettings;

namespace {

struct ImGuiKVGfxData {
  int32_t vertexBufferSize = 5000;  // recorded only: the batcher's own limits apply
  int32_t indexBufferSize = 10000;
  GPUTexture* fontTexture = nullptr;
};

// The request owns bytes, which must come from new[] because processing releases them with
// delete[].
struct FontRequest {
  FontRequest* next;
  uint8_t* bytes;
  int32_t count, pixelSize, range;
};

bool g_Initialised = false;
// Only its address is used, as a non-null user data pointer for the platform side.
uint8_t g_PlatformData = 0;
ImGuiKVGfxData* g_GfxData = nullptr;
FontRequest* g_FontRequests = nullptr;  // newest first
int64_t g_LastFrameTime = 0;

// The renderer state saved across one draw (or one screen-draw bracket).
struct SavedState {
  // There is a single slot, so one save must be restored before the next or the first values are
  // lost.
  bool depth, fog, state21;
  int32_t cull;
  float view[16], projection[16];
} g_Saved;

// Engine key codes (the Windows virtual-key numbering) that have an overlay key.
constexpr bool BuildKeyTable(int32_t code) {
  // Codes 16, 17 and 18 are left out on purpose of the table's use: ImGui_ImplKV_NewFrame reads
  // them straight into KeyShift, KeyCtrl and KeyAlt.
  if (code == 8 || code == 9 || code == 13 || code == 19 || code == 27 || code == 32) return true;
  if (code >= 33 && code <= 40) return true;
  if (code == 44 || code == 45 || code == 46) return true;
  if (code >= 48 && code <= 57) return true;
  if (code >= 65 && code <= 92) return true;
  if (code >= 96 && code <= 107) return true;
  if (code >= 109 && code <= 123) return true;
  if (code >= 160 && code <= 165) return true;
  if (code >= 186 && code <= 192) return true;
  if (code >= 219 && code <= 222) return true;
  return false;
}

// Gamepad button constants onto 1.86's navigation inputs. Start, Back and the stick presses
// have no navigation input in this ImGui and stay unmapped.
struct PadButton {
  int32_t constant, nav;
};
constexpr PadButton kPadButtons[] = {
    {0x8003, ImGuiNavInput_Menu},      {0x8002, ImGuiNavInput_Cancel},    {0x8004, ImGuiNavInput_Input},
    {0x8001, ImGuiNavInput_Activate},  {0x800F, ImGuiNavInput_DpadLeft},  {0x8010, ImGuiNavInput_DpadRight},
    {0x800D, ImGuiNavInput_DpadUp},    {0x800E, ImGuiNavInput_DpadDown},  {0x8005, ImGuiNavInput_FocusPrev},
    {0x8006, ImGuiNavInput_FocusNext}, {0x8007, ImGuiNavInput_TweakSlow}, {0x8008, ImGuiNavInput_TweakFast},
};
struct PadAxis {
  // ImGui has a separate input for each direction, so one signed axis feeds two of them.
  int32_t constant, negative, positive;
};
constexpr PadAxis kPadAxes[] = {
    {0x8011, ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight},
    {0x8012, ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown},
};

void SetupRenderStateWith(float w, float h) {
  Matrix view, projection, world;
  Matrix_Identity(&view);
  // ImGui's origin is the top left corner while the projection is centred, so the view shifts by
  // half the size: at 1280 by 720, point 0, 0 moves to about -640, -360. The negative height given
  // to the projection then flips y, so that it grows downwards.
  view.m[12] = -std::floor(w / 2) - 1.0f / w;
  view.m[13] = -std::floor(h / 2) + 1.0f / h;
  // Vertices are emitted at z 0, and this places them about midway between the near plane at 1 and
  // the far plane at 32000.
  view.m[14] = 16000.0f;
  Matrix_BuildOrtho(&projection, w, -h, 1, 32000);
  Matrix_Identity(&world);
  GR_D3D_SetMatrices(&world, &view, &projection);
  // By the names in SaveState, 8 is culling, 1 depth and 13 fog. Overlay triangles come in
  // painting order and must not be dropped by depth left over from the scene.
  g_RenderStateManager.SetRenderState(8, 0);
  g_RenderStateManager.SetRenderState(1, 0);
  g_RenderStateManager.SetRenderState(21, 0);
  g_RenderStateManager.SetRenderState(13, 0);
  g_RenderStateManager.SetRenderState(12, 1);
}

void SaveState() {
  // The push comes before SetupRenderStateWith changes anything, so the stack holds the engine's
  // own values; RestoreState does the matching pop.
  g_RenderStateManager.PushStates();
  g_Saved.depth = g_RenderStateManager.GetRenderState(1) != 0;
  g_Saved.cull = g_RenderStateManager.GetRenderState(8);
  g_Saved.state21 = g_RenderStateManager.GetRenderState(21) != 0;
  g_Saved.fog = g_RenderStateManager.GetRenderState(13) != 0;
  GR_D3D_GetMatrix(kMatrixProjection, g_Saved.projection);
  GR_D3D_GetMatrix(kMatrixView, g_Saved.view);
}

void RestoreState() {
  g_RenderStateManager.SetRenderState(8, g_Saved.cull);
  g_RenderStateManager.SetRenderState(1, g_Saved.depth);
  g_RenderStateManager.SetRenderState(21, g_Saved.state21);
  g_RenderStateManager.SetRenderState(13, g_Saved.fog);
  g_RenderStateManager.SetRenderState(12, 1);
  Matrix view, projection;
  for (int i = 0; i < 16; ++i) view.m[i] = g_Saved.view[i], projection.m[i] = g_Saved.projection[i];
  GR_D3D_SetMatrix(kMatrixView, &view);
  GR_D3D_SetMatrix(kMatrixProjection, &projection);
  g_RenderStateManager.PopStates(0);
}

}  // namespace

// The range check keeps the code a valid index into the 256 entries of KeysDown.
bool ImGui_ImplKV_KeyIsMapped(int32_t code) { return code >= 0 && code < 256 && BuildKeyTable(code); }

int32_t ImGui_ImplKV_NavInputForButton(int32_t constant) {
  for (const PadButton& b : kPadButtons)
    if (b.constant == constant) return b.nav;
  return -1;
}

// Values beyond the dead zone are not rescaled: 0.1 gives 0, while 0.25 stays 0.25.
float ImGui_ImplKV_StickValue(float v) { return std::fabs(v) <= 0.1f ? 0.0f : v; }

void ImGui_ImplKV_Init() {
  // A second call changes nothing, so the context and g_GfxData are created once.
  if (g_Initialised) return;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformUserData = &g_PlatformData;
  io.BackendPlatformName = "imgui_impl_KV";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  g_GfxData = new ImGuiKVGfxData;
  io.BackendRendererUserData = g_GfxData;
  io.BackendRendererName = "imgui_impl_kv_gfx";
  // Tells ImGui that VtxOffset is honoured, so with 16-bit indices a list may hold more than 65536
  // vertices. ImGui_ImplKVGfx_RenderDrawData must therefore keep adding the offset.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // Named keys read KeysDown at the engine's own key codes.
  io.KeyMap[ImGuiKey_Tab] = 9;
  io.KeyMap[ImGuiKey_LeftArrow] = 37;
  io.KeyMap[ImGuiKey_RightArrow] = 39;
  io.KeyMap[ImGuiKey_UpArrow] = 38;
  io.KeyMap[ImGuiKey_DownArrow] = 40;
  io.KeyMap[ImGuiKey_PageUp] = 33;
  io.KeyMap[ImGuiKey_PageDown] = 34;
  io.KeyMap[ImGuiKey_Home] = 36;
  io.KeyMap[ImGuiKey_End] = 35;
  io.KeyMap[ImGuiKey_Insert] = 45;
  io.KeyMap[ImGuiKey_Delete] = 46;
  io.KeyMap[ImGuiKey_Backspace] = 8;
  io.KeyMap[ImGuiKey_Space] = 32;
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_Escape] = 27;
  // These letters serve ImGui's text shortcuts: select all, copy, paste, cut, redo and undo. The
  // key codes of letters equal their capital ASCII codes.
  io.KeyMap[ImGuiKey_A] = 'A';
  io.KeyMap[ImGuiKey_C] = 'C';
  io.KeyMap[ImGuiKey_V] = 'V';
  io.KeyMap[ImGuiKey_X] = 'X';
  io.KeyMap[ImGuiKey_Y] = 'Y';
  io.KeyMap[ImGuiKey_Z] = 'Z';
  g_Initialised = true;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  // From here on every console line also reaches the log window.
  g_pConsoleOutputCallback.store(DebugOverlay_LogAppend, std::memory_order_release);
  // Gives the first frame a real starting point; from 0 its step would be the whole clock value.
  g_LastFrameTime = Time_GetMicroseconds();
}

bool ImGui_ImplKV_IsInitialised() { return g_Initialised; }

void ImGui_ImplKV_NewFrame() {
  if (!g_Initialised) return;
  ImGuiIO& io = ImGui::GetIO();
  const float scale = g_DebugOverlaySettings.scale;
  // Size and mouse position are divided by the same scale so that they stay in one coordinate
  // space: at scale 2, a width of 1920 becomes 960 and a mouse x of 1000 becomes 500.
  io.DisplaySize = ImVec2(float(g_DeviceSize[0].width) / scale, float(g_DeviceSize[0].height) / scale);
  const int64_t now = Time_GetMicroseconds();
  const float dt = float(now - g_LastFrameTime) / 1000000.0f;
  io.DeltaTime = dt > 0 ? dt : 1.0f / 60.0f;  // ImGui asserts on a zero step
  g_LastFrameTime = now;
  io.MousePos = ImVec2(float(g_IOInputState.mouseX) / scale, float(g_IOInputState.mouseY) / scale);
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = IO_MouseButtonDown(b + 1, 0);
  // One unit per frame at most, and both directions in the same frame cancel out.
  io.MouseWheel = (IO_MouseWheelUp(0) ? 1.0f : 0.0f) - (IO_MouseWheelDown(0) ? 1.0f : 0.0f);
  for (int32_t code = 0; code < 256; ++code) {
    if (!ImGui_ImplKV_KeyIsMapped(code)) continue;
    const bool down = IO_KeyDown(code);
    // Modifiers are written only in frames with a key down: releasing Ctrl alone leaves it set.
    if (down) {
      io.KeyCtrl = IO_KeyDown(17);
      io.KeyShift = IO_KeyDown(16);
      io.KeyAlt = IO_KeyDown(18);
      io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
    }
    io.KeysDown[code] = down;
  }
  // Cleared before the early returns below, so an input held when the pad disconnects or
  // navigation is switched off does not stay pressed.
  for (float& n : io.NavInputs) n = 0;
  if (!g_DebugOverlaySettings.gamepadNavigation) return;
  CGamepad* pad = nullptr;
  int32_t padIndex = g_DebugOverlaySettings.gamepadIndex;
  // -1 takes the first connected pad; any other index is used only if it is in range and that pad
  // is connected.
  if (padIndex == -1) {
    for (size_t i = 0; i < g_Gamepads.size(); ++i)
      if (g_Gamepads[i] && g_Gamepads[i]->connected) {
        pad = g_Gamepads[i];
        // The mapping calls below need the real slot in place of -1.
        padIndex = int32_t(i);
        break;
      }
  } else if (padIndex >= 0 && size_t(padIndex) < g_Gamepads.size() && g_Gamepads[size_t(padIndex)] &&
             g_Gamepads[size_t(padIndex)]->connected) {
    pad = g_Gamepads[size_t(padIndex)];
  }
  if (!pad) {
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    return;
  }
  for (const PadButton& b : kPadButtons)
    io.NavInputs[b.nav] = pad->ButtonDown(Gamepad_MapButton(padIndex, b.constant)) ? 1.0f : 0.0f;
  for (const PadAxis& a : kPadAxes) {
    const float v = ImGui_ImplKV_StickValue(pad->AxisValue(Gamepad_MapAxis(padIndex, a.constant)));
    // A value of -0.6 writes 0.6 to the negative input and 0 to the positive one.
    io.NavInputs[a.negative] = v < 0 ? -v : 0.0f;
    io.NavInputs[a.positive] = v > 0 ? v : 0.0f;
  }
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

void ImGui_ImplKV_AddInputCharacter(uint32_t c) {
  if (g_Initialised) ImGui::GetIO().AddInputCharacter(c);
}

bool ImGui_ImplKV_WantCaptureMouse() {
  // The open bit is tested as well, because ImGui refreshes its capture flag only in NewFrame and
  // the flag could stay set once the overlay stops running frames.
  return g_Initialised && (DebugOverlay_OpenMask() & kOverlayOpenBit) && ImGui::GetIO().WantCaptureMouse;
}
bool ImGui_ImplKV_WantCaptureKeyboard() {
  return g_Initialised && (DebugOverlay_OpenMask() & kOverlayOpenBit) && ImGui::GetIO().WantCaptureKeyboard;
}

bool ImGui_ImplKVGfx_HasFontsTexture() { return g_GfxData && g_GfxData->fontTexture; }

bool ImGui_ImplKVGfx_CreateFontsTexture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // The atlas owns these pixels, at four bytes each, so they are not freed here.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  GPUTexture* t = Graphics::CreateTextureFromPixels(pixels, w * h * 4, w, h, 6, 0);
  // The id is the texture pointer itself, which ImGui_ImplKVGfx_RenderDrawData casts back from
  // each command.
  io.Fonts->SetTexID(static_cast<ImTextureID>(t));
  if (g_GfxData) g_GfxData->fontTexture = t;
  return true;
}

// Tests for the tables that stb_truetype looks for, so that a font can be rejected before it
// reaches the atlas. Only the first face of a collection is examined.
bool DebugOverlay_IsUsableFont(const uint8_t* bytes, int64_t count) {
  if (!bytes || count <= 0 || count > INT32_MAX) return false;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library)) return false;
  FT_Face face = nullptr;
  bool usable = FT_New_Memory_Face(library, bytes, FT_Long(count), 0, &face) == 0;
  if (usable) {
    usable = FT_IS_SFNT(face) && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
    const FT_ULong needed[] = {TTAG_cmap, TTAG_head, TTAG_hhea, TTAG_hmtx};
    for (FT_ULong tag : needed) {
      FT_ULong length = 0;
      // With a null buffer and a length of 0, FreeType loads nothing and just reports the table's
      // size.
      if (usable) usable = FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0 && length > 0;
    }
    // Outlines as TrueType glyphs (with their locations) or as a CFF table.
    FT_ULong glyf = 0, loca = 0, cff = 0;
    FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf);
    FT_Load_Sfnt_Table(face, TTAG_loca, 0, nullptr, &loca);
    FT_Load_Sfnt_Table(face, TTAG_CFF, 0, nullptr, &cff);
    // glyf outlines cannot be found without loca; a font without glyf must have CFF instead.
    if (usable) usable = glyf ? loca > 0 : cff > 0;
    FT_Done_Face(face);
  }
  // Also reached when the face did not open, so the library is released either way.
  FT_Done_FreeType(library);
  return usable;
}

void DebugOverlay_QueueFontGlyphs(uint8_t* bytes, int32_t count, int32_t pixelSize, int32_t range) {
  // Takes over the bytes. New requests go to the front, so the latest one is processed first.
  g_FontRequests = new FontRequest{g_FontRequests, bytes, count, pixelSize, range};
}

// ImGui keeps the returned pointer rather than a copy of the ranges, so the array must outlive the
// atlas build; this is why kGreek is static. An unknown number gives the default ranges.
const uint16_t* DebugOverlay_GlyphRanges(int32_t range) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // 1.86 has no Greek table of its own.
  static const ImWchar kGreek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
  switch (range) {
    case 0: return kGreek;
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
  }
}

// Must run outside an ImGui frame, since ImGui asserts when a locked atlas is changed between
// NewFrame and Render.
void DebugOverlay_ProcessFontRequests() {
  while (FontRequest* r = g_FontRequests) {
    g_FontRequests = r->next;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Merge mode adds glyphs to the font before it, so the atlas needs one to start with.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    ImFontConfig config;
    config.MergeMode = true;
    config.FontDataOwnedByAtlas = true;  // the atlas may rebuild from the bytes later
    // ImGui frees owned font data with its own allocator, so hand it a copy made with it.
    void* copy = ImGui::MemAlloc(size_t(r->count));
    std::copy(r->bytes, r->bytes + r->count, static_cast<uint8_t*>(copy));
    atlas->AddFontFromMemoryTTF(copy, r->count, float(r->pixelSize), &config, DebugOverlay_GlyphRanges(r->range));
    atlas->Build();
    atlas->SetTexID(nullptr);
    if (g_GfxData) g_GfxData->fontTexture = nullptr;
    ImGui_ImplKVGfx_CreateFontsTexture();
    // The atlas works from its own copy by now, so the queued bytes can go.
    delete[] r->bytes;
    delete r;
  }
}

void ImGui_ImplKVGfx_SetupRenderState() {
  SetupRenderStateWith(float(g_DeviceSize[0].width), float(g_DeviceSize[0].height));
}

void ImGui_ImplKVGfx_RenderDrawData(ImDrawData* data) {
  const ImVec2 fbScale = data->FramebufferScale;
  const int fbW = int(data->DisplaySize.x * fbScale.x), fbH = int(data->DisplaySize.y * fbScale.y);
  // Leaves before SaveState, so a window of zero size does not cause a save without a restore.
  if (fbW == 0 || fbH == 0) return;
  SaveState();
  ImGui_ImplKVGfx_SetupRenderState();
  const ImVec2 pos = data->DisplayPos;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImDrawVert* vtx = list->VtxBuffer.Data;
    const ImDrawIdx* idx = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // This value is a marker and not a callable function, so it has to be caught before the
      // general callback case.
      if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
        ImGui_ImplKVGfx_SetupRenderState();
        continue;
      }
      if (cmd.UserCallback) {
        cmd.UserCallback(list, &cmd);
        continue;
      }
      const float minX = (cmd.ClipRect.x - pos.x) * fbScale.x, minY = (cmd.ClipRect.y - pos.y) * fbScale.y;
      const float maxX = (cmd.ClipRect.z - pos.x) * fbScale.x, maxY = (cmd.ClipRect.w - pos.y) * fbScale.y;
      // Skips empty or inverted rectangles, and through the negation also NaN.
      if (!(minX < maxX && minY < maxY)) continue;
      // Vertices already batched belong to the previous rectangle and must be drawn before the
      // scissor changes.
      GR_Batch_Flush();
      GR_D3D_SetScissor(int32_t(minX), int32_t(minY), int32_t(maxX - minX), int32_t(maxY - minY));
      const int32_t n = int32_t(cmd.ElemCount);
      auto* out = static_cast<VertexPosColourUV*>(
          GR_Batch_AllocVerts(PR_TRIANGLELIST, static_cast<GPUTexture*>(cmd.TextureId), 24, n));
      const ImDrawVert* base = vtx + cmd.VtxOffset;
      const ImDrawIdx* in = idx + cmd.IdxOffset;
      // The batch takes a plain triangle list, so indices are expanded: a quad of 4 vertices and 6
      // indices becomes 6 vertices.
      for (int32_t k = 0; k < n; ++k) {
        const ImDrawVert& v = base[in[k]];
        out[k] = {v.pos.x * fbScale.x, v.pos.y * fbScale.y, 0.0f, v.col, v.uv.x, v.uv.y};
      }
    }
  }
  // The last command has to be drawn while the overlay's state and scissor still apply.
  GR_Batch_Flush();
  RestoreState();
  GR_D3D_SetScissor(0, 0, g_DeviceSize[0].width, g_DeviceSize[0].height);
}

// Blends the three low bytes separately and leaves the top byte 0. An f of 0 gives a and 1 gives
// b; halfway between 0 and 255 is 127.5, which the default rounding mode turns into 128.
uint32_t ColourLerp(uint32_t a, uint32_t b, float f) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
    const uint32_t v = uint32_t(std::nearbyint(ca * (1.0f - f) + cb * f)) & 0xFF;
    out |= v << shift;
  }
  return out;
}
