// The overlay's window manager: which windows are open (one word of bits, shared with the
// Debug option and the audio and texture-group debug switches), the windows themselves, the
// main menu bar and the log text that every console line reaches.
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t kOverlayOpenBit = 0x40000000;
constexpr uint32_t kOverlayFpsBit = 0x2, kOverlayLogBit = 0x4, kOverlayAudioBit = 0x10, kOverlayTextureGroupBit = 0x80,
                   kOverlayDebugViewBit = 0x100, kOverlayMemoryBit = 0x200, kOverlayTextureBit = 0x400,
                   kOverlayFlexPanelBit = 0x1000;

// The open mask is the runner's console debug word; the collapsed mask is the overlay's own.
uint32_t DebugOverlay_OpenMask();
void DebugOverlay_SetOpenMask(uint32_t mask);
extern uint32_t g_DebugOverlayCollapsed;

class KVDebugWindow {
 public:
  KVDebugWindow(const char* name, uint32_t bit) : name(name), bit(bit) {}
  virtual ~KVDebugWindow() = default;
  virtual void SyncOpenFromMask();
  virtual void PreBegin();
  virtual void Render() = 0;
  virtual void PostRender() {}
  virtual void StoreCollapsed();
  virtual void SyncMaskFromOpen();

  KVDebugWindow* next = nullptr;
  std::string name;
  bool open = false;
  uint32_t bit;
};

// The window list in menu and drawing order (made on the first overlay frame).
KVDebugWindow* DebugOverlay_Windows();
void DebugOverlay_CreateWindows();
// A frame-time window of its own, outside the list (tests).
KVDebugWindow* KVFPSWindow_Create();
// Builds and draws one overlay frame (the menu bar and every open window); the caller has begun
// the ImGui frame.
void DebugOverlay_DrawWindows();

// The main menu bar's version text.
std::string DebugOverlay_VersionText();
// The game's part beside it once the game's header is loaded: " - v" major.minor.revision.build
// and the display name; empty before.
std::string DebugOverlay_GameVersionText();

// The log window's text: appended to from any thread, at most 10240 characters, whole lines
// dropped from the front.
constexpr size_t kLogTextMax = 10240;
void DebugOverlay_LogAppend(const char* text);
std::string DebugOverlay_LogText();
void DebugOverlay_LogClear();

// The console's command line: splitting into words (quotes keep spaces and stay in the word),
// and running one (a built-in or script with arguments, or a built-in variable's value).
int32_t KVLogWindow_SplitArgs(char* line, char** words, int32_t maximum);
// One argument word: quoted text (without its first and last character), true/false, a number
// ("0x" and "0b" forms too), else the word as a string.
struct RValue;
void KVLogWindow_ParseArg(const char* word, RValue* out);
void KVLogWindow_Execute(int32_t count, char** words, bool quiet);

// The batcher's draw count and the texture binder's swap count when the frame began (the FPS
// title shows the frame's own).
extern uint32_t g_OverlayFrameBatchesStart;
extern uint32_t g_OverlayFrameTextureSwapsStart;
// The frame-time window's title: the frame's texture swaps and batches so far, fps_real, the ID.
std::string DebugOverlay_FpsTitle(const char* id);

// Frame-time bars drawn by the FPS window; the points each bar's history ring keeps.
constexpr int32_t kFpsHistory = 2000;
// The frame-time plot's y maximum after a frame whose bars (all but "Total") took barSeconds:
// raised to the next power of ten when that is higher and the bars took under 1/30 s; it never
// falls.
float DebugOverlay_FpsGraphMaximum(float current, float barSeconds);
// Where a bar that opened sinceFrameStart microseconds into the frame starts across the title
// bar: the full width stands for 1/15 s.
float DebugOverlay_FpsBarX(float left, int32_t width, int64_t sinceFrameStart);
