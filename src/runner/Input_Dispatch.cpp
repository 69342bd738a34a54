/*
 * Turns one frame's polled keyboard and mouse state into object events, and sets, resets and
 * releases the globals a run starts with. Each event goes through a walk over the instances that
 * have it; the button events and enter and leave also test the pointer against the instance first.
 * Enter and leave need memory between frames, which lives in the instance's m_MouseOverState. The
 * run globals borrow the header's texts but hold references to their captions, so the two are
 * released differently.
 */
#include "runner/Input_Dispatch.h"

#include <unordered_set>

#include "builtins/Torvik_Functions.h"
#include "debug/overlay/ImGui_KV.h"
#include "foundation/values/RefString.h"
#include "graphics/GuiState.h"
#include "graphics/Surface.h"
#include "graphics/Window.h"
#include "instance/Event.h"
#include "instance/EventPass.h"
#include "instance/Instance.h"
#include "io/IO_Main.h"
#include "room/Camera.h"
#include "room/Room.h"
#include "runner/RunnerSeam.h"
#include "runner/Runner_Form.h"
#include "runner/Run_Update.h"
#include "runner/Services.h"
#include "vm/Variable_Services.h"

namespace {

void RunOwn(CInstance* i, int32_t type, int32_t number) { PerformEventInstance(i, i, type, number); }

// Runs the event on the instances the walk yields, with no pointer test; each call takes a new
// pass of its own.
void DispatchAll(int32_t type, int32_t number) {
  Instance_ForEachWithEvent(type, number, Instance_NewPass(), [&](CInstance* i) { RunOwn(i, type, number); });
}

// The pointer test of the instance-targeted mouse events: GUI instances test the window
// position in GUI coordinates, view-space instances the position relative to their view.
bool PointerOver(CInstance* i, float roomX, float roomY) {
  float x = roomX, y = roomY;
  // The GUI flag is tested first, so it wins when both flags are set. The room position passed in
  // is then ignored and the raw window position is used instead.
  if (i->m_InstanceFlags & IFLAG_COLLISION_SPACE_2) {
    const float wx = float(g_IOInputState.rawX[0]), wy = float(g_IOInputState.rawY[0]);
    x = WindowToGUIX(wx, wy);
    y = WindowToGUIY(wx, wy);
  } else if (i->m_InstanceFlags & IFLAG_COLLISION_SPACE_1) {
    Input_MouseToViewRoom(&x, &y);
  }
  return i->CollisionPoint(true, x, y);
}

void DispatchUnderPointer(int32_t number, float x, float y) {
  Instance_ForEachWithEvent(EVENT_MOUSE, number, Instance_NewPass(), [&](CInstance* i) {
    if (PointerOver(i, x, y)) RunOwn(i, EVENT_MOUSE, number);
  });
}

constexpr int32_t kMouseEnter = 10, kMouseLeave = 11, kWheelUp = 60, kWheelDown = 61;

// Bits 0 and 1 of m_MouseOverState hold the current side, 1 for over and 2 for outside; bits 2 and
// 3 hold which of them changed since the last evaluation. All states are computed before the first
// event runs, so event code cannot affect another instance's test in this frame.
void EnterAndLeave(float x, float y) {
  static std::unordered_set<CInstance*> evaluated;
  evaluated.clear();
  const int64_t pass = Instance_NewPass();
  auto evaluate = [&](CInstance* i) {
    // An instance with both an Enter and a Leave event turns up in both walks. A second evaluation
    // would compare the new side with itself and wipe the change bits, so it is skipped.
    if (!evaluated.insert(i).second) return;
    const uint16_t g = PointerOver(i, x, y) ? 1 : 2;
    const uint16_t h = i->m_MouseOverState;
    // Going from outside (2) to over (1) gives ((2 ^ 1) << 2) | 1 = 13, which passes the enter
    // test 13 & 5 == 5. Going back gives 14, and 14 & 10 == 10 passes the leave test. Staying over
    // gives 1 and passes neither.
    i->m_MouseOverState = uint16_t((((h & 3) ^ g) << 2) | g);
  };
  Instance_ForEachWithEvent(EVENT_MOUSE, kMouseEnter, pass, evaluate);
  Instance_ForEachWithEvent(EVENT_MOUSE, kMouseLeave, pass, evaluate);
  Instance_ForEachWithEvent(EVENT_MOUSE, kMouseEnter, Instance_NewPass(), [](CInstance* i) {
    if ((i->m_MouseOverState & 5) == 5) RunOwn(i, EVENT_MOUSE, kMouseEnter);
  });
  Instance_ForEachWithEvent(EVENT_MOUSE, kMouseLeave, Instance_NewPass(), [](CInstance* i) {
    if ((i->m_MouseOverState & 10) == 10) RunOwn(i, EVENT_MOUSE, kMouseLeave);
  });
}

}  // namespace

// While the debug overlay holds the keyboard or the mouse, the game gets none of its events.
void Input_DispatchKeyboardEvents() {
  if (ImGui_ImplKV_WantCaptureKeyboard()) return;
  const IOState& s = g_IOState;
  const IOKeyState& k = g_IOKeys;
  const int32_t press = s.extraPressed, release = s.extraReleased;
  // The three closing dispatches use number 1 when some key matched in the loop. Otherwise the
  // extra fields decide, so with those at 0 and no key active, number 0 is sent.
  int32_t held = s.extraHeld ? 1 : s.extraPressed;
  int32_t pressNumber = press, releaseNumber = release;
  for (int32_t key = 8; key < kIOKeys; ++key) {
    // A press counts as held too, so a key that went down and up within one frame still gets its
    // Keyboard event, ahead of Key Press and Key Release.
    if (k.held[key] || k.pressed[key]) {
      DispatchAll(EVENT_KEYBOARD, key);
      held = 1;
    }
    if (k.pressed[key]) {
      DispatchAll(EVENT_KEYPRESS, key);
      pressNumber = 1;
    }
    if (k.released[key]) {
      DispatchAll(EVENT_KEYRELEASE, key);
      releaseNumber = 1;
    }
  }
  DispatchAll(EVENT_KEYBOARD, held);
  DispatchAll(EVENT_KEYPRESS, pressNumber);
  DispatchAll(EVENT_KEYRELEASE, releaseNumber);
}

void Input_DispatchMouseEvents() {
  // This return also skips gestures and the enter and leave evaluation. The stored sides stay as
  // they were, so a crossing made meanwhile shows up at the next evaluation.
  if (ImGui_ImplKV_WantCaptureMouse()) return;
  // Read once, so that the marker is closed exactly when it was opened, even if an event switches
  // profiling in between.
  const bool profiling = Profiler_IsProfiling();
  if (profiling) Profiler_Marker(6, 9);
  Gesture_ProcessFrame();
  const float x = float(GR_Window_GetMouseX(0)), y = float(GR_Window_GetMouseY(0));
  struct Row {
    bool on;
    int32_t instanceEvent, globalEvent;
  };
  auto pressed = [](int b) { return IO_MouseButtonPressed(b, 0); };
  auto down = [](int b) { return IO_MouseButtonDown(b, 0) || IO_MouseButtonPressed(b, 0); };
  auto released = [](int b) { return IO_MouseButtonReleased(b, 0); };
  // The whole table is filled before the first dispatch, so event code that changes the button
  // state cannot add or drop rows in this frame. The row order is the event order: presses, held
  // buttons, no button, releases. The no-button row has no global event, hence -1.
  const Row rows[] = {
      {pressed(1), 4, 53},  {pressed(2), 5, 54},  {pressed(3), 6, 55},
      {down(1), 0, 50},     {down(2), 1, 51},     {down(3), 2, 52},
      {!down(1) && !down(2) && !down(3), 3, -1},
      {released(1), 7, 56}, {released(2), 8, 57}, {released(3), 9, 58},
  };
  for (const Row& r : rows) {
    if (!r.on) continue;
    // The instance event under the pointer runs before the global event of the same button.
    DispatchUnderPointer(r.instanceEvent, x, y);
    if (r.globalEvent >= 0) DispatchAll(EVENT_MOUSE, r.globalEvent);
  }
  EnterAndLeave(x, y);
  if (IO_MouseWheelUp(0)) DispatchAll(EVENT_MOUSE, kWheelUp);
  if (IO_MouseWheelDown(0)) DispatchAll(EVENT_MOUSE, kWheelDown);
  if (profiling) Profiler_MarkerEnd();
}

// Takes the room position in x and y and changes it in place, so callers must fill both first.
// With a view under the pointer, that view's camera origin is subtracted; if the view has no
// camera, the values stay as they are. With views off or no view hit, both are overwritten with a
// position converted from the window.
void Input_MouseToViewRoom(float* x, float* y) {
  CCameraManager::GetActiveCamera();
  const int32_t wx = g_IOInputState.rawX[0], wy = g_IOInputState.rawY[0];
  if (Run_Room && Run_Room->viewsEnabled) {
    const int32_t slot = GR_Window_FindViewAt(wx, wy);
    if (slot >= 0 && slot < ROOM_VIEW_COUNT && Run_Room->views[slot]) {
      if (const CCamera* c = CCameraManager::GetCamera(Run_Room->views[slot]->cameraId)) {
        *x -= c->GetViewX();
        *y -= c->GetViewY();
      }
      return;
    }
  }
  int32_t rx = 0, ry = 0;
  GR_Window_ScreenToRoom(wx, wy, &rx, &ry, true);
  *x = float(rx), *y = float(ry);
}

// ---- Run globals ----

namespace {

// Gives up this holder's reference and clears the pointer, so a repeated call does not drop the
// reference twice.
void DropCaption(RefString*& caption) {
  if (caption) caption->Dec();
  caption = nullptr;
}

}  // namespace

void Run_SetHeaderGlobals() {
  RunGlobals& g = g_RunGlobals;
  const GameHeader& h = g_GameHeader;
  g.gameId = int32_t(h.gameId);
  g.headerFlags = h.debugDisabled;
  // The names are pointers into the loaded data file, so they must be replaced before that file is
  // freed, as Run_FreeGlobals does.
  g.projectName = h.projectName;
  g.displayName = h.displayName ? h.displayName : kDefaultDisplayName;
}

void Run_ResetGlobals() {
  RunGlobals& g = g_RunGlobals;
  Run_SetHeaderGlobals();
  g.transitionKind = 0;
  g.score = 0;
  g.showScore = 1;
  g.showScoreSet = 0;
  DropCaption(g.captionScore);
  g.lives = -1;
  g.showLives = 0;
  DropCaption(g.captionLives);
  g.health = 100.0;
  g.showHealth = 0;
  // The old caption has to be dropped before the new string is stored, or its reference would be
  // lost at each reset.
  DropCaption(g.captionHealth);
  g.captionHealth = RefString::NewCopy("Health: ");
  g_CurrentView = 0;
  g.cursorSprite = -1;
  g_DrawCounter = 0;
  g_DrawEventsEnabled = 1;
  g_ApplicationSurfaceId = kNoApplicationSurface;
  g_AppSurfaceSize = ApplicationSurfaceSize{};
  g_AppSurface.autoDraw = true;
}

void Run_FreeGlobals() {
  RunGlobals& g = g_RunGlobals;
  DropCaption(g.captionScore);
  DropCaption(g.captionLives);
  DropCaption(g.captionHealth);
  // The header's texts lie in the data file, which the run frees next; the id stays the game's.
  g.gameId = int32_t(g_GameHeader.gameId);
  g.projectName = nullptr;
  g.displayName = kDefaultDisplayName;
  g_ApplicationSurfaceId = kNoApplicationSurface;
  g_AppSurfaceSize = ApplicationSurfaceSize{};
  g_AppSurface.autoDraw = true;
}
