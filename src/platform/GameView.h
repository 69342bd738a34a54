// EAGLView: the game's one view. Every display frame it exports the touch state, runs one
// step of the start-up state machine (once the runner runs: one frame tick) and presents the
// finished frame. It keeps the touch table fed by fingers and the mouse, turns key presses
// into engine keys, hosts the virtual keyboard and chooses the frame timing.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ArcadeReader.h"
#include "platform/ES2Renderer.h"
#include "platform/MetalPresenter.h"
#include "runner/RunnerSeam.h"
#include "runner/VirtualKeyboard.h"

enum TouchPhase : int { kTouchBegan = 0, kTouchMoved = 1, kTouchStationary = 2, kTouchEnded = 3, kTouchCancelled = 4 };

// A platform touch (a finger, or the mouse while a button is held), shared by the host that
// tracks it and the touch table entry that holds it.
struct PlatformTouch {
  int64_t id = 0;
  int phase = kTouchBegan;
  double x = 0, y = 0;  // view points
  int retain = 0;
};

// A fixed pool of platform touches: a frame's input allocates nothing.
class TouchPool {
 public:
  static constexpr int kSize = 128;
  PlatformTouch* Acquire(int64_t id);  // retained once; null when the pool is full
  static void Retain(PlatformTouch* t) { ++t->retain; }
  static void Release(PlatformTouch* t) { --t->retain; }
  PlatformTouch* Find(int64_t id);  // a live touch that has not ended
  int Live() const;

 private:
  PlatformTouch m_touches[kSize];
};

struct TouchEntry {
  uint32_t flags;
  double x, y;
  PlatformTouch* touch;
  int32_t stationaryFrames;
  uint32_t buttons;
};

constexpr int kTouchEntries = 64;
constexpr uint32_t kTouchFlagsFinger = 0x80000003u, kTouchFlagsTap = 0x80000007u;
extern TouchEntry g_TouchTable[kTouchEntries];
extern TouchEntry* g_TouchDevices[kInputDevices];

// A hardware key: the engine key code and character of a USB HID usage and the key's first
// character; false when it makes no event.
bool HidKey_ToEngineKey(int usage, uint32_t character, int* key, uint32_t* engineCharacter);

// The window's safe-area insets in points (a desktop window has none unless the host says so).
struct SafeAreaInsets {
  double top, left, bottom, right;
};

// The frame timing the view chose: the display link (vsync) or a timer, at a rate.
struct FrameTiming {
  bool displayLink;
  double rate;
};

class EAGLView {
 public:
  // The view over a drawable of width x height pixels. `drawableFramebuffer` is the window's
  // default framebuffer; headless (null window) the view makes its own and can read it back.
  static std::unique_ptr<EAGLView> Create(GLContext* context, int width, int height, bool headless,
                                          double maxFramesPerSecond);
  ~EAGLView();

  // The display callback: one engine step, then the present when the frame was flipped.
  void DrawRect();
  void DrawView();
  void LayoutSubviews() { SetFrameTimer(); }
  void SetFrameTimer();
  const FrameTiming& Timing() const { return m_timing; }

  // Touches: the event's complete touch set and its button mask (below 2: a finger or the
  // primary button).
  void TouchesBegan(PlatformTouch* const* touches, int count, uint32_t buttonMask);
  void TouchesMoved(PlatformTouch* const* touches, int count);
  void RecordTapGesture(double x, double y);
  void UpdateMousePos(int device, int x, int y);
  void TouchExport();
  bool DeviceHoldsTouch(int device) const { return g_TouchDevices[device] != nullptr; }

  // Hardware keys; while the keyboard view takes text they go to it instead, and while the
  // arcade reader is active its letters go to it.
  void PressBegan(int usage, uint32_t character);
  void PressEnded(int usage, uint32_t character);

  // Makes the arcade-controller reader (the first running frame does, once), active when the
  // host asked for it or the configuration does. Its changes reach the runner's pad 0.
  void ICadeSupportInit();
  ArcadeReader* Arcade() { return m_arcade.get(); }
  // The host's --arcade-reader option.
  bool arcadeReaderRequested = false;

  RunnerKeyboardController* Keyboard() { return m_keyboard.get(); }
  ES2Renderer* Renderer() { return m_renderer.get(); }
  BasicMetalRenderer* Presenter() { return m_presenter.get(); }
  int ViewWidth() const { return m_viewWidth; }
  int ViewHeight() const { return m_viewHeight; }
  double CurrentRoomSpeed() const { return m_currentRoomSpeed; }

  // The last presented frame can be read back when asked (screenshots, pixel tests). Where the
  // window keeps its back buffer across swaps it is read from there when asked for; elsewhere
  // every present copies it out.
  void SetCapture(bool on);
  // Whether flipped frames are drawn to the drawable (on by default). A headless run that
  // takes no screenshot turns it off: its drawable is never looked at, and on the software
  // rasteriser the present's full-screen pass would cost more than the rest of an empty frame.
  void SetPresenting(bool on) { m_presenting = on; }
  bool Presenting() const { return m_presenting; }
  // The last presented frame as RGBA rows, top row first; false when none was captured at the
  // drawable's present size.
  bool ReadLastPresented(std::vector<uint8_t>* rgba);
  Drawable ViewDrawable();
  void ResizeDrawable(int width, int height);

  SafeAreaInsets safeAreaInsets = {};
  bool displayLinkSupported = false;
  double maxFramesPerSecond = 60.0;

 private:
  EAGLView() = default;
  void SetDisplayLink();
  void SizeHeadlessDrawable();  // makes the headless drawable (once) and sizes it to the view

  std::unique_ptr<ES2Renderer> m_renderer;
  std::unique_ptr<BasicMetalRenderer> m_presenter;
  std::unique_ptr<RunnerKeyboardController> m_keyboard;
  std::unique_ptr<ArcadeReader> m_arcade;
  GLContext* m_context = nullptr;
  bool m_headless = false;
  GLuint m_headlessFramebuffer = 0, m_headlessTexture = 0;
  int m_viewWidth = 0, m_viewHeight = 0;
  double m_currentRoomSpeed = -1.0;
  FrameTiming m_timing = {true, 60.0};
  bool m_capture = false;
  bool m_captureFromDrawable = false;  // the drawable keeps the last present: read it when asked
  int m_presentedWidth = 0, m_presentedHeight = 0;  // the last captured present's drawable size
  bool m_presenting = true;
  std::vector<uint8_t> m_lastPresented;
};

extern EAGLView* g_GameView;
