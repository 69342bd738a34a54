/*
 * Drives one game frame and keeps the touch state that the frame reads. Touch events claim entries
 * in a fixed table and, for fingers and the primary button, a device slot whose button word and
 * position live in g_IOInputState. DrawView first exports that table, which is also where ended
 * touches are let go, then settles the frame timing and runs the renderer. DrawRect wraps it and
 * presents only when g_PresentFlag was raised. Key presses take a separate path: the keyboard
 * view, then the arcade reader, then the runner's event queue.
 */
#include "platform/GameView.h"

#include <SDL2/SDL.h>

#include "builtins/Torvik_Functions.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "platform/RootViewController.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "foundation/values/RealToInt.h"

TouchEntry g_TouchTable[kTouchEntries];
// A non-null slot points into g_TouchTable, and its index is the device number used for buttons,
// rawX and rawY. Device 0 also drives the mouse position.
TouchEntry* g_TouchDevices[kInputDevices];
EAGLView* g_GameView = nullptr;

namespace {

// The five low bits are the held buttons. kPressBegun lies outside that mask, so clearing the held
// buttons leaves the mark of a begun press in the word.
constexpr uint32_t kButtonBits = 0x1F, kPressBegun = 0x40000000u;

// A tap entry has no touch object, so flag 4 alone keeps it occupied; the other kinds are occupied
// for as long as they hold a touch.
bool EntryFree(const TouchEntry& e) { return !(e.flags & 4) && !e.touch; }

int DeviceOf(const TouchEntry* e) {
  for (int d = 0; d < kInputDevices; ++d)
    if (g_TouchDevices[d] == e) return d;
  return -1;
}

int FirstEmptyDevice() {
  for (int d = 0; d < kInputDevices; ++d)
    if (!g_TouchDevices[d]) return d;
  return -1;
}

// Accepts the -1 that DeviceOf returns, so an entry that found no free slot can be released the
// same way as one that did.
void FreeDevice(int d) {
  if (d < 0) return;
  g_TouchDevices[d] = nullptr;
  g_IOInputState.buttons[d] &= ~kButtonBits;
}

// Turns view points into pixels and cuts towards zero: 10.7 points at scale 2 is 21.4, which gives
// 21.
int Scaled(double v) { return int(v * g_DisplayScale); }

// The keyboard view's text input: SDL's when a window exists. A desktop has no on-screen
// keyboard, so it shows at once with no height at the bottom of the window.
KeyboardRect WindowFrame() {
  if (!g_GameView) return {0, 0, 0, 0};
  return {0, 0, g_GameView->ViewWidth() / g_DisplayScale, g_GameView->ViewHeight() / g_DisplayScale};
}

void StartTextInput() {
  // Without SDL's video subsystem, as in a headless run, only SDL's own call is skipped; the
  // keyboard controller still gets both callbacks.
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StartTextInput();
  RunnerKeyboardController* k = g_GameView ? g_GameView->Keyboard() : nullptr;
  if (!k) return;
  // For a window of 800 by 600 points this is {0, 600, 800, 0}: the full width, starting at the
  // bottom edge, with no height.
  const KeyboardRect w = WindowFrame(), end = {0, w.height, w.width, 0};
  k->OnKeyboardWillShow(end);
  k->OnKeyboardShown(end);
}

void StopTextInput() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StopTextInput();
  RunnerKeyboardController* k = g_GameView ? g_GameView->Keyboard() : nullptr;
  if (!k) return;
  const KeyboardRect w = WindowFrame(), end = {0, w.height, w.width, 0};
  k->OnKeyboardWillHide(end);
  k->OnKeyboardHidden(end);
}

const KeyboardHost kKeyboardHost = {StartTextInput, StopTextInput, WindowFrame};

}  // namespace

// Reuses the first slot nobody retains. An ended touch that a table entry still holds is therefore
// not handed out again until TouchExport releases it.
PlatformTouch* TouchPool::Acquire(int64_t id) {
  for (PlatformTouch& t : m_touches)
    if (t.retain == 0) {
      // The single reference belongs to the caller. The position is reset to 0, so the caller sets
      // it before passing the touch on.
      t = {id, kTouchBegan, 0, 0, 1};
      return &t;
    }
  return nullptr;
}

// Skips ended and cancelled touches, so when an id comes back while its old touch is still held by
// the table, the new touch is the one found.
PlatformTouch* TouchPool::Find(int64_t id) {
  for (PlatformTouch& t : m_touches)
    if (t.retain > 0 && t.id == id && t.phase < kTouchEnded) return &t;
  return nullptr;
}

int TouchPool::Live() const {
  int n = 0;
  for (const PlatformTouch& t : m_touches) n += t.retain > 0;
  return n;
}

// Looks the usage up in ranges, where the offset into the range is added to the key. Usage 5 lies
// in 4 to 29 and gives 65 + 1 = 66 with the caller's character; usage 90 gives key 98 and the
// character '2', whatever the caller passed.
bool HidKey_ToEngineKey(int usage, uint32_t ch, int* key, uint32_t* outChar) {
  struct Range {
    int first, last, key;
    int character;  // -1 from the key, -2 none, else this character (plus the offset for ranges)
  };
  static const Range kTable[] = {
      {4, 29, 65, -1},   {30, 38, 49, -1},  {39, 39, 48, -1},    {40, 40, 13, -2},   {158, 158, 13, -2},
      {41, 41, 27, -2},  {42, 42, 8, -2},   {43, 43, 9, 9},      {44, 44, 32, -1},   {49, 49, 220, -1},
      {100, 100, 220, -1}, {51, 51, 186, -1}, {52, 52, 192, -1}, {54, 54, 188, -1},  {55, 55, 190, -1},
      {56, 56, 191, -1}, {58, 69, 112, -2}, {73, 73, 45, -2},    {74, 74, 36, -2},   {75, 75, 33, -2},
      {76, 76, 46, -2},  {77, 77, 35, -2},  {78, 78, 34, -2},    {79, 79, 39, -2},   {80, 80, 37, -2},
      {81, 81, 40, -2},  {82, 82, 38, -2},  {84, 84, 111, -1},   {85, 85, 106, -1},  {86, 86, 109, -1},
      {87, 87, 107, -1}, {88, 88, 13, 13},  {89, 97, 97, '1'},   {98, 98, 96, '0'},  {99, 99, 110, -1},
      {224, 224, 162, -2}, {225, 225, 160, -2}, {226, 226, 164, -2}, {228, 228, 163, -2}, {229, 229, 161, -2},
      {230, 230, 165, -2}};
  for (const Range& r : kTable) {
    if (usage < r.first || usage > r.last) continue;
    *key = r.key + (usage - r.first);
    *outChar = r.character == -1 ? ch : r.character == -2 ? 0 : uint32_t(r.character + (usage - r.first));
    return true;
  }
  // A usage outside the table still makes an event when it types a character, with key code 0;
  // without a character there is nothing to report.
  if (!ch) return false;
  *key = 0;
  *outChar = ch;
  return true;
}

// g_DisplayScale must be set before this runs, since sizes are divided by it. A failed renderer
// returns null, and the half-built view then destroys itself without touching GL because it has no
// framebuffer yet.
std::unique_ptr<EAGLView> EAGLView::Create(GLContext* context, int width, int height, bool headless,
                                           double maxFps) {
  std::unique_ptr<EAGLView> v(new EAGLView);
  v->m_context = context;
  v->m_headless = headless;
  g_DeviceClass = Device_GetModelClass();  // os_device
  v->m_renderer = ES2Renderer::Create(context);
  if (!v->m_renderer) return nullptr;
  v->m_presenter = std::make_unique<BasicMetalRenderer>(context, kPixelFormatBGRA8sRGB);
  v->ResizeDrawable(width, height);
  v->maxFramesPerSecond = maxFps;
  g_DisplayRefreshRate = float(maxFps);
  v->displayLinkSupported = true;
  g_DisplayLinkMode = 1;
  g_StartupState = kStartupCheckVideo;
  KV_LOG("Screen size is %f,%f\n", width / g_DisplayScale, height / g_DisplayScale);
  // The tables are global and outlive a view, so they are emptied here; otherwise a new view would
  // start with entries pointing at an earlier host's touches.
  for (TouchEntry& e : g_TouchTable) e = {};
  for (TouchEntry*& d : g_TouchDevices) d = nullptr;
  v->m_keyboard = std::make_unique<RunnerKeyboardController>(&kKeyboardHost);
  g_pKeyboardController = v->m_keyboard.get();
  v->m_renderer->SetGameView(v.get());
  return v;
}

EAGLView::~EAGLView() {
  // The globals are cleared only while they still point at this view's objects, so destroying an
  // old view leaves a newer one's pointers alone.
  if (g_pKeyboardController == m_keyboard.get()) g_pKeyboardController = nullptr;
  if (g_GameView == this) g_GameView = nullptr;
  // GL names can be deleted only with their context current, so the view has to be destroyed
  // before its context is.
  if (m_headlessFramebuffer && m_context->MakeCurrent()) {
    glDeleteFramebuffers(1, &m_headlessFramebuffer);
    glDeleteTextures(1, &m_headlessTexture);
  }
}

void EAGLView::ResizeDrawable(int width, int height) {
  m_viewWidth = width;
  m_viewHeight = height;
  // Headless, the drawable is a texture of the view's size that presents can be read from. It is
  // made when first asked for: a run that never presents never holds it.
  if (m_headless && m_headlessFramebuffer) SizeHeadlessDrawable();
}

void EAGLView::SizeHeadlessDrawable() {
  m_context->MakeCurrent();
  GLStateGuard guard;
  if (!m_headlessFramebuffer) {
    glGenFramebuffers(1, &m_headlessFramebuffer);
    glGenTextures(1, &m_headlessTexture);
  }
  glBindTexture(GL_TEXTURE_2D, m_headlessTexture);
  // A null pixel pointer allocates storage without filling it. A resize comes through here with
  // the same texture, so the framebuffer name stays valid while the old picture is lost.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_viewWidth, m_viewHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The texture has a single level, and GL's default minifying filter expects mipmaps, without
  // which the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, m_headlessFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_headlessTexture, 0);
}

Drawable EAGLView::ViewDrawable() {
  if (m_headless && !m_headlessFramebuffer) SizeHeadlessDrawable();
  // Framebuffer 0 is the window's own. Headless, the line above has made sure that the
  // texture-backed one exists.
  return {m_headless ? m_headlessFramebuffer : 0, m_viewWidth, m_viewHeight};
}

void EAGLView::DrawRect() {
  DrawView();
  glFlush();
  if (!g_PresentFlag) return;
  if (m_presenting) {
    const Drawable d = ViewDrawable();
    // Pixels are copied out only when capture is on and the drawable itself cannot be read later;
    // otherwise the null pointer spares the copy.
    m_presenter->DrawToView(d, m_capture && !m_captureFromDrawable ? &m_lastPresented : nullptr);
    if (m_capture) m_presentedWidth = d.width, m_presentedHeight = d.height;
  } else {
    m_presenter->SkipPresent();
  }
  // Cleared whether the frame was drawn or skipped, so one flip leads to at most one present.
  g_PresentFlag = 0;
}

void EAGLView::SetCapture(bool on) {
  m_capture = on;
  m_captureFromDrawable = on && !m_headless && m_context->KeepBackBuffer();
}

bool EAGLView::ReadLastPresented(std::vector<uint8_t>* rgba) {
  const Drawable d = ViewDrawable();
  if (m_captureFromDrawable) {
    // The presented size is 0 until a frame has been presented with capture on, and it differs
    // from the drawable after a resize. In both cases the drawable holds no picture that fits the
    // caller's size.
    if (m_presentedWidth != d.width || m_presentedHeight != d.height || m_presentedWidth < 1) {
      rgba->clear();
      return false;
    }
    // Nothing draws to the drawable but the present, so it still holds the last one.
    m_context->MakeCurrent();
    m_context->FinishSwap();
    BasicMetalRenderer::ReadPixels(d.framebuffer, d.width, d.height, rgba);
    return true;
  }
  *rgba = m_lastPresented;
  // Four bytes per pixel: a 320 by 240 drawable needs 307200. A copy made before a resize fails
  // this test, though its pixels have already been handed over.
  return rgba->size() == size_t(d.width) * d.height * 4;
}

void EAGLView::DrawView() {
  // Runs before Render so that the game step in this frame sees the touches and releases received
  // since the last one.
  TouchExport();
  // A non-zero g_TimingMethod selects the display link where supported, zero the timer. The mode
  // is compared first so that SetFrameTimer, which may set up the textures again, runs on a change
  // and not on every frame.
  if (g_TimingMethod != 0 && displayLinkSupported && g_DisplayLinkMode == 0) {
    g_DisplayLinkMode = 1;
    SetFrameTimer();
  } else if (g_TimingMethod == 0 && g_DisplayLinkMode == 1) {
    g_DisplayLinkMode = 0;
    SetFrameTimer();
  }
  // m_currentRoomSpeed starts at -1, so the first frame normally sets the timing here. That has to
  // precede Render, because the display-link path also gives the renderer its target texture.
  if (g_GameSpeed.GetFPS() != m_currentRoomSpeed) SetFrameTimer();
  m_renderer->Render();
  g_OrientationWindowRefresh = false;  // the window is laid out afresh every frame here
  if (g_OrientationApplyRequested) {
    Orientation_ApplyLock();
    g_OrientationApplyRequested = false;
  }
}

// On the display-link path the presenter's texture is sized to the view and handed to the
// renderer, which is why LayoutSubviews calls this after a resize. The timer path leaves textures
// alone and only records the rate.
void EAGLView::SetFrameTimer() {
  if (displayLinkSupported && g_DisplayLinkMode) {
    m_presenter->InitInteropTexture(m_viewWidth, m_viewHeight);
    m_renderer->SetupFBOtexture(m_presenter->GetInteropGLTex(), m_viewWidth, m_viewHeight);
    SetDisplayLink();
    return;
  }
  const double fps = g_GameSpeed.GetFPS(), rate = fps != 0 ? fps : maxFramesPerSecond;
  KV_LOG("AnimationTimer being setup with interval %f\n", 1.0 / rate);
  m_timing = {false, rate};
  m_currentRoomSpeed = rate;
}

void EAGLView::SetDisplayLink() {
  const double fps = g_GameSpeed.GetFPS(), rate = fps != 0 ? fps : maxFramesPerSecond;
  m_timing = {true, double(Real_ToInt32(rate))};
  // Keeps the uncut speed while m_timing gets a whole number. DrawView compares this value with
  // GetFPS, so a fractional speed such as 59.5 still matches and does not set the timing up again.
  m_currentRoomSpeed = rate;
}

void EAGLView::TouchesBegan(PlatformTouch* const* touches, int count, uint32_t buttonMask) {
  for (int i = 0; i < count; ++i) {
    PlatformTouch* t = touches[i];
    if (t->phase != kTouchBegan) continue;
    TouchEntry* e = nullptr;
    for (TouchEntry& candidate : g_TouchTable)
      if (EntryFree(candidate)) {
        e = &candidate;
        break;
      }
    if (!e) continue;
    // The entry takes its own reference beside the host's; TouchExport gives it back after the
    // touch ends. With no free entry the touch is skipped before this point and nothing is
    // retained.
    TouchPool::Retain(t);
    if (buttonMask < 2) {
      *e = {kTouchFlagsFinger, t->x, t->y, t, 0, 0};
      const int d = FirstEmptyDevice();
      // Without a free slot the touch stays in the table and is exported with device -1, but it
      // moves no pointer and presses no button.
      if (d < 0) continue;
      g_TouchDevices[d] = e;
      // A press is marked only when the slot has no button held, so a primary press while another
      // button is down on device 0 adds nothing to the word.
      if (!(g_IOInputState.buttons[d] & kButtonBits)) g_IOInputState.buttons[d] |= kPressBegun | 1;
      UpdateMousePos(d, Scaled(t->x), Scaled(t->y));
    } else {
      *e = {0, 0, 0, t, 0, buttonMask & 0x1E};
      // Other buttons act on device 0 without taking a slot. With none held, a mask of 4 sets bit
      // 4 and clears kPressBegun; with one held, the word is left as it is.
      uint32_t& word = g_IOInputState.buttons[0];
      if (!(word & kButtonBits)) word = (word | e->buttons) & ~kPressBegun;
    }
  }
}

// Goes through the device slots, not the table, so a touch without a slot keeps the coordinates it
// began with.
void EAGLView::TouchesMoved(PlatformTouch* const* touches, int count) {
  for (int i = 0; i < count; ++i)
    for (int d = 0; d < kInputDevices; ++d) {
      TouchEntry* e = g_TouchDevices[d];
      if (!e || e->touch != touches[i]) continue;
      e->x = touches[i]->x;
      e->y = touches[i]->y;
      e->stationaryFrames = 0;
      UpdateMousePos(d, Scaled(e->x), Scaled(e->y));
    }
}

// Records a tap only while the whole table is free. A touch that has ended but has not been
// through TouchExport still counts as occupying it, so its tap is not entered a second time.
void EAGLView::RecordTapGesture(double x, double y) {
  for (const TouchEntry& e : g_TouchTable)
    if (!EntryFree(e)) return;
  TouchEntry& e = g_TouchTable[0];
  e = {kTouchFlagsTap, x, y, nullptr, 0, 0};
  const int d = FirstEmptyDevice();
  if (d < 0) return;
  g_TouchDevices[d] = &e;
  g_IOInputState.buttons[d] |= kPressBegun | 1;
  UpdateMousePos(d, Scaled(x), Scaled(y));
}

void EAGLView::UpdateMousePos(int device, int x, int y) {
  g_IOInputState.rawX[device] = x;
  g_IOInputState.rawY[device] = y;
  if (device != 0) return;
  g_IOInputState.mouseX = x;
  g_IOInputState.mouseY = y;
}

// Handles three kinds of entry. A tap is written once and freed on the next export, a non-primary
// button is only watched for its release, and a finger or primary press is written on each export
// until it ends.
void EAGLView::TouchExport() {
  TouchExportRecord* cursor = g_IOInputState.touches;
  // Coordinates are cut to whole points before scaling, unlike those given to UpdateMousePos: 10.7
  // points at scale 2 is exported as 20, not 21.
  auto write = [&](const TouchEntry& e) {
    *cursor = {int32_t(e.flags), Scaled(double(int(e.x))), Scaled(double(int(e.y))), cursor->unused, DeviceOf(&e)};
  };
  for (TouchEntry& e : g_TouchTable) {
    if (e.flags & 4) {
      if (e.flags & 1) {
        // Bit 1 marks an entry not exported yet. It is cleared before the write here, so a tap
        // goes out as 0x80000006, while a finger's first record still carries the bit as
        // 0x80000003.
        e.flags &= ~1u;
        write(e);
        ++cursor;
      } else {
        FreeDevice(DeviceOf(&e));
        e.flags = 0;
      }
    } else if (e.buttons) {
      if (e.touch->phase >= kTouchEnded) {
        g_IOInputState.buttons[0] &= ~kButtonBits;
        e.buttons = 0;
        TouchPool::Release(e.touch);
        e.touch = nullptr;
      }
    } else if (e.touch) {
      e.stationaryFrames = e.touch->phase == kTouchStationary ? e.stationaryFrames + 1 : 0;
      if (e.touch->phase < kTouchEnded) {
        write(e);
      } else {
        // A touch that began and ended between two exports comes straight here. Its held bit is
        // cleared, but kPressBegun stays in the button word, so the press leaves a trace.
        FreeDevice(DeviceOf(&e));
        TouchPool::Release(e.touch);
        e.touch = nullptr;
      }
      ++cursor;
      e.flags &= ~1u;
    }
  }
}

void EAGLView::PressBegan(int usage, uint32_t character) {
  if (m_keyboard->IsFirstResponder()) {
    // Typed text arrives as text input; these two keys edit the text view themselves.
    if (usage == 42) m_keyboard->DeleteBackward();
    else if (usage == 40 || usage == 88) m_keyboard->InsertText("\n");
    return;
  }
  // A key the arcade reader consumes goes no further, so it makes no ordinary key event.
  if (m_arcade && m_arcade->KeyDown(usage)) return;
  int key = 0;
  uint32_t ch = 0;
  // The first argument tells a press, 0, from a release, 1, which PressEnded sends.
  if (HidKey_ToEngineKey(usage, character, &key, &ch)) Runner().QueueKeyEvent(0, key, ch);
}

void EAGLView::PressEnded(int usage, uint32_t character) {
  if (m_keyboard->IsFirstResponder()) return;
  if (m_arcade && m_arcade->KeyUp(usage)) return;
  int key = 0;
  uint32_t ch = 0;
  if (HidKey_ToEngineKey(usage, character, &key, &ch)) Runner().QueueKeyEvent(1, key, ch);
}

void EAGLView::ICadeSupportInit() {
  if (m_arcade) return;
  m_arcade = std::make_unique<ArcadeReader>([](int bit, bool down) { Runner().ArcadeButton(bit, down); });
  // Decided once, when the reader is made; a later call returns above, so arcadeReaderRequested
  // has to be set before the first one.
  if (arcadeReaderRequested || ArcadeReader_Requested()) m_arcade->Activate();
}
