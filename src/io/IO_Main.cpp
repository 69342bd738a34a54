/*
 * Turns queued key events and the button words of the pointing devices into per-frame keyboard,
 * mouse and text state. Key events gather in a linked queue between steps; IO_Update clears the
 * last frame's pressed and released flags, then either runs LiveStep, which drains the queue in
 * IO_ApplyEvents, or loads a whole frame from a raw playback file. The result lives in g_IOState
 * and g_IOKeys, which the query functions, the raw recorder and the services installed by IO_Init
 * read. IO_Init sets up the services, the key map and the raw file, and IO_End closes that file
 * again.
 */
#include "io/IO_Main.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "io/Gamepad.h"
#include "io/InputRecorder.h"
#include "io/VirtualKey.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "foundation/text/Utf8.h"
#include "io/LoadSave.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"
#include "runner/RunnerSeam.h"

IOState g_IOState;
IOKeyState g_IOKeys;
uint8_t g_IODoubleClickToRight = 1;
// When set, replaces Time_GetMicroseconds as the clock of the double-tap test.
int64_t (*g_IOClock)() = nullptr;
int64_t g_IOLastTap[kIODevices] = {};
uint32_t g_IOTapButtons[kIODevices] = {};

namespace {

// A node is either in the queue or on the free list, linked through the same next field. Nodes are
// never deleted, only recycled.
struct KeyEvent {
  KeyEvent* next;
  IOQueuedKey e;
};

// The queue and its free list: nodes are reused, so typing allocates only while the pool grows.
KeyEvent* g_QueueHead = nullptr;
KeyEvent* g_QueueTail = nullptr;
KeyEvent* g_FreeList = nullptr;
// True until the first key step or IO_SetInputText. While it is true, text placed straight into
// keyboardString still has to be copied to workingString, or the first step would overwrite it.
bool g_FirstKeyStep = true;
// The current key at the moment the latest press was queued; LatestHeldKey falls back to it.
int32_t g_IORememberedKey = 0;

std::string g_RawRecordPath, g_RawPlaybackPath;
FILE* g_RawFile = nullptr;
bool g_RawRecording = false, g_RawPlayback = false;

KeyEvent* NewEvent() {
  KeyEvent* e = g_FreeList;
  if (e) g_FreeList = e->next;
  else e = new KeyEvent();
  e->next = nullptr;
  return e;
}

void Release(KeyEvent* e) {
  e->next = g_FreeList;
  g_FreeList = e;
}

// Clearing next matters for events put back by IO_ApplyEvents: such a node still points at its old
// successor, and keeping that link would join the two lists.
void Append(KeyEvent* e) {
  e->next = nullptr;
  if (g_QueueTail) g_QueueTail->next = e;
  else g_QueueHead = e;
  g_QueueTail = e;
}

// Derives a combined key from its left and right keys. With both held, letting go of the left one
// leaves the combined key held and not released; only when neither is held any more does it report
// a release. A press of the second side does report a new press.
void Modifier(int key, int left, int right) {
  IOKeyState& k = g_IOKeys;
  const bool held = k.held[left] || k.held[right];
  k.held[key] = held;
  k.pressed[key] = k.pressed[left] || k.pressed[right];
  k.released[key] = (k.released[left] || k.released[right]) && !held;
}

// keyboard_key is the most recent key that went down and is still held. When it goes up, the
// key that was current before it went down takes over if that one is still held, else 0: with
// two keys held, releasing the later one gives back the earlier.
int32_t LatestHeldKey() {
  const int32_t k = g_IORememberedKey;
  return k > 0 && k < kIOKeys && g_IOKeys.held[k] ? k : 0;
}

}  // namespace

// Called once for each character that a queued key press adds to the text. Text set through
// IO_SetInputText or the keyboard_string service does not pass through here.
void (*g_pfnIOCharacterTyped)(uint32_t character) = nullptr;

namespace {

void EditString(const IOQueuedKey& e) {
  IOState& s = g_IOState;
  // A full string starts again with just its last character, so there is room for one more
  // character and the ending zero.
  if (s.stringLength >= kIOStringMax - 1) {
    s.workingString[0] = s.stringLength > 0 ? s.workingString[s.stringLength - 1] : 0;
    s.stringLength = 1;
  }
  // Only a key going down edits the text: the host sends a release with the key and character
  // of its press, which must neither take a second character away nor type one again.
  const bool down = e.kind == 0;
  if (down && (e.character == 8 || e.key == 8)) {
    if (s.stringLength >= 1) --s.stringLength;
  } else if (down && e.character >= 32) {
    s.workingString[s.stringLength++] = e.character;
    if (g_pfnIOCharacterTyped) g_pfnIOCharacterTyped(e.character);
  }
  s.workingString[s.stringLength] = 0;
  // Set for releases and non-text keys as well, so it holds the character of whichever event was
  // applied last.
  s.lastChar = e.character;
}

// A touch press that begins within the double-tap window of the device's last tap becomes a
// button 2 press (bit 31 records the change).
void DoubleTapStep() {
  if (!g_IODoubleClickToRight) return;
  for (int d = 0; d < kIODevices; ++d) {
    uint32_t& w = g_IOInputState.buttons[d];
    const uint32_t p = g_IOTapButtons[d];
    g_IOTapButtons[d] = w;
    // Bit 0 must be newly set since the previous step, so holding a touch counts as one tap. A
    // second tap with word 0x40000001 inside the window becomes 0xC0000002: bit 0 goes, bits 1 and
    // 31 are set.
    if ((w & 1u) && (w & 0x40000000u) && !(p & 1u)) {
      const int64_t now = g_IOClock ? g_IOClock() : Time_GetMicroseconds();
      // A tap outside the window starts a new one, and so does a clock that has gone backwards. A
      // converted tap leaves the stored time alone, so the window is still measured from the first
      // tap.
      if (now < g_IOLastTap[d] || now - g_IOLastTap[d] >= kIODoubleTapWindow) g_IOLastTap[d] = now;
      else w = (w & 0x7FFFFFFCu) | 0x80000002u;
    }
  }
}

// DoubleTapStep rewrites the button words, so it has to run before IO_ApplyEvents compares them
// with the previous ones. The frame recorder comes last and works on the finished state.
void LiveStep() {
  DoubleTapStep();
  VirtualKey_Update();
  IO_ApplyEvents();
  Gamepad_Update();
  if (g_InputRecorder.recording) InputRecorder_RecordFrame();
  else if (g_InputRecorder.playing) InputRecorder_PlayFrame();
}

// ---- The built-in variables keyboard_*, mouse_button and mouse_lastbutton (device 0) ----

char g_KeyboardUtf8[kIOStringMax * 4 + 1];

// Encodes the text into one shared buffer, sized at four bytes per character plus the ending zero.
// The next call overwrites what an earlier call returned.
const char* GetKeyboardString() {
  char* out = g_KeyboardUtf8;
  for (int i = 0; i < kIOStringMax && g_IOState.keyboardString[i]; ++i) UTF8_EncodeChar(&out, g_IOState.keyboardString[i]);
  *out = 0;
  return g_KeyboardUtf8;
}

// Writes both strings, because each key step copies workingString over keyboardString and would
// undo a change made to only one. Null gives an empty string, and text past kIOStringMax
// characters is dropped.
void SetKeyboardString(const char* text) {
  IOState& s = g_IOState;
  int32_t n = 0;
  for (const char* p = text; p && *p && n < kIOStringMax;) s.keyboardString[n++] = UTF8_DecodeChar(&p);
  s.keyboardString[n] = 0;
  s.stringLength = n;
  memcpy(s.workingString, s.keyboardString, sizeof s.workingString);
}

void InstallServices() {
  // A runtime-error message box leaves no key or button held.
  g_pfnIOClear = IO_Clear;
  // game_save_id and program_directory.
  g_HostServices.saveDirectory = Platform_GetSaveDirectory;
  g_HostServices.executablePath = Platform_GetExecutablePath;
  InputServices& v = g_InputServices;
  v.getLastChar = [] { return int32_t(g_IOState.lastChar); };
  v.setLastChar = [](int32_t c) { g_IOState.lastChar = uint32_t(c); };
  v.getKeyboardString = GetKeyboardString;
  v.setKeyboardString = SetKeyboardString;
  v.getLastKey = [] { return g_IOState.lastKey; };
  v.setLastKey = [](int32_t k) { g_IOState.lastKey = k; };
  v.getCurrentKey = [] { return g_IOState.currentKey; };
  v.setCurrentKey = [](int32_t k) {
    if (k >= 0 && k < kIOKeys) g_IOState.currentKey = k;
  };
  v.getLastButton = [](int32_t d) { return d >= 0 && d < kIODevices ? g_IOKeys.mouseLastButton[d] : 0; };
  v.getCurrentButton = [](int32_t d) { return d >= 0 && d < kIODevices ? g_IOKeys.mouseButton[d] : 0; };
  v.setLastButton = [](int32_t b, int32_t d) {
    if (b >= 1 && b <= kIOButtons && d >= 0 && d < kIODevices) g_IOKeys.mouseLastButton[d] = b;
  };
  // Button numbers start at 1 and others are ignored, so a script cannot set the current button to
  // 0 this way.
  v.setCurrentButton = [](int32_t b, int32_t d) {
    if (b >= 1 && b <= kIOButtons && d >= 0 && d < kIODevices) g_IOKeys.mouseButton[d] = b;
  };
}

}  // namespace

void IO_Init() {
  InstallServices();
  IOState& s = g_IOState;
  IOKeyState& k = g_IOKeys;
  memset(g_IOInputState.touches, 0, sizeof g_IOInputState.touches);
  memset(s.keyboardString, 0, sizeof s.keyboardString);
  memset(s.workingString, 0, sizeof s.workingString);
  s.stringLength = 0;
  memset(k.held, 0, sizeof k.held);
  memset(k.pressed, 0, sizeof k.pressed);
  memset(k.released, 0, sizeof k.released);
  s.extraHeld = s.extraPressed = s.extraReleased = 0;
  k.mouseLastButton[0] = k.mouseButton[0] = 0;
  memset(k.mouseHeld[0], 0, kIOButtons);
  memset(k.mousePressed[0], 0, kIOButtons);
  memset(k.mouseReleased[0], 0, kIOButtons);
  IO_ResetKeyMap();
  // Both flags may be true; IO_OpenRawFile then prefers playback.
  IO_OpenRawFile(!g_RawRecordPath.empty(), !g_RawPlaybackPath.empty());
  VirtualKey_CreateTable();
}

// Resets the keys, the text and the mouse state of device 0. The key map, the raw file and events
// still waiting in the queue are kept.
void IO_Clear() {
  IOState& s = g_IOState;
  IOKeyState& k = g_IOKeys;
  s.keyboardString[0] = s.workingString[0] = 0;
  s.stringLength = 0;
  s.lastKey = s.currentKey = 0;
  s.lastChar = 0;
  s.extraHeld = s.extraPressed = s.extraReleased = 0;
  memset(k.held, 0, sizeof k.held);
  memset(k.pressed, 0, sizeof k.pressed);
  memset(k.released, 0, sizeof k.released);
  k.mouseLastButton[0] = k.mouseButton[0] = 0;
  memset(k.mouseHeld[0], 0, kIOButtons);
  memset(k.mousePressed[0], 0, kIOButtons);
  memset(k.mouseReleased[0], 0, kIOButtons);
  k.wheelUp[0] = k.wheelDown[0] = 0;
}

void IO_End() {
  Gamepad_Shutdown();
  IO_CloseRecording();
  VirtualKey_FreeTable();
}

// The pressed, released and wheel flags last one frame, so they are cleared before new input comes
// in; the held flags carry over. Recording comes last so that the record holds the completed
// frame.
void IO_Update() {
  IOKeyState& k = g_IOKeys;
  memset(k.pressed, 0, sizeof k.pressed);
  memset(k.released, 0, sizeof k.released);
  memset(k.mousePressed, 0, sizeof k.mousePressed);
  memset(k.mouseReleased, 0, sizeof k.mouseReleased);
  memset(k.wheelUp, 0, sizeof k.wheelUp);
  memset(k.wheelDown, 0, sizeof k.wheelDown);
  if (g_RawPlayback) IO_ReadRawFrame(g_RawFile);
  else LiveStep();
  if (g_RawRecording) IO_WriteRawFrame(g_RawFile);
}

// The key map is applied here, when the event is queued, so a later IO_SetKeyMap does not change
// events already waiting.
void IO_QueueKeyEvent(int32_t kind, int32_t platformKey, uint32_t character) {
  IO_QueueKeyEventEx(kind, IO_GetKeyMap(platformKey), character, 1);
}

void IO_QueueKeyEventEx(int32_t kind, int32_t key, uint32_t character, uint8_t flag) {
  // currentKey is still the one from the last applied step. With 65 held and 66 pressed, 65 is
  // remembered, and releasing 66 makes 65 current again if it is still held.
  if (kind == 0) g_IORememberedKey = g_IOState.currentKey;
  KeyEvent* e = NewEvent();
  e->e = {kind, key, character, flag};
  Append(e);
}

void IO_ApplyEvents() {
  IOState& s = g_IOState;
  IOKeyState& k = g_IOKeys;
  if (g_FirstKeyStep) {
    memcpy(s.workingString, s.keyboardString, sizeof s.workingString);
    g_FirstKeyStep = false;
  }
  uint8_t hadEvent[kIOKeys] = {};
  s.extraHeld = s.extraPressed = s.extraReleased = 0;
  KeyEvent* e = g_QueueHead;
  // The queue is detached before the walk, so events put back with Append form the next step's
  // queue and are not visited again in this one.
  g_QueueHead = g_QueueTail = nullptr;
  while (e) {
    KeyEvent* next = e->next;
    const IOQueuedKey& ev = e->e;
    if (ev.key >= 1 && ev.key <= 255) {
      const int32_t key = ev.key;
      // Each key takes one event per step, so a press and release queued together are seen as
      // pressed in one step and released in the next. Press, release, press takes three steps. The
      // text edit waits along with the event.
      if (hadEvent[key]) {  // the key's second event of the step waits for the next one
        Append(e);
        e = next;
        continue;
      }
      if (ev.kind == 1) {
        if (k.held[key]) k.released[key] = 1;
        // held is cleared before LatestHeldKey runs, so the key just released cannot be chosen as
        // the current one.
        k.held[key] = 0;
        if (s.currentKey == key) s.currentKey = LatestHeldKey();
      } else {
        // A repeated press of a held key is not a new press, though it still edits the text below.
        if (!k.held[key]) k.pressed[key] = 1;
        s.lastKey = key;
        s.currentKey = key;
        k.held[key] = 1;
      }
      hadEvent[key] = 1;
    } else if (ev.kind == 1) {
      // Keys outside 1 to 255 have no table entry of their own and share these three flags, which
      // are rebuilt each step.
      s.extraReleased = 1;
    } else {
      s.extraHeld = s.extraPressed = 1;
    }
    EditString(ev);
    Release(e);
    e = next;
  }
  // Runs after the loop because it needs the final state of both sides, and it replaces any flags
  // an event set directly on 16, 17 or 18.
  Modifier(16, 160, 161);
  Modifier(17, 162, 163);
  Modifier(18, 164, 165);
  memcpy(s.keyboardString, s.workingString, sizeof s.keyboardString);
  for (int d = 0; d < kIODevices; ++d) {
    const uint32_t w = g_IOInputState.buttons[d], p = s.previousButtons[d];
    for (int b = 0; b < kIOButtons; ++b) {
      const uint32_t bit = 1u << b;
      if (w & bit) {
        k.mouseHeld[d][b] = 1;
        if (!(p & bit)) {
          k.mousePressed[d][b] = 1;
          // The highest new button wins when several go down together: a word going from 0 to 5
          // presses buttons 1 and 3 and leaves 3 as the current one.
          k.mouseButton[d] = k.mouseLastButton[d] = b + 1;
        }
      } else {
        k.mouseHeld[d][b] = 0;
        if (p & bit) {
          k.mouseReleased[d][b] = 1;
          if (k.mouseButton[d] == b + 1) k.mouseButton[d] = 0;
        }
      }
    }
    s.previousButtons[d] = w;
  }
  k.wheelUp[0] = g_IOInputState.wheel > 0;
  k.wheelDown[0] = g_IOInputState.wheel < 0;
  // The wheel is consumed here, so one movement shows for a single step.
  g_IOInputState.wheel = 0;
}

// Replaces the whole text at once without going through the queue. keyboardString follows at the
// next key step, and the last character also becomes the last character and last key.
void IO_SetInputText(const uint32_t* text, int32_t count) {
  IOState& s = g_IOState;
  const int32_t n = count < 1 || !text ? 0 : count > kIOStringMax ? kIOStringMax : count;
  for (int32_t i = 0; i < n; ++i) s.workingString[i] = text[i];
  s.workingString[n] = 0;
  s.stringLength = n;
  g_FirstKeyStep = false;  // the new text is the string from now on, even before the first step
  if (n > 0) {
    const uint32_t last = text[n - 1];
    s.lastChar = last;
    s.lastKey = int32_t(last);
    if (last < uint32_t(kIOKeys)) s.currentKey = int32_t(last);
  }
}

bool IO_KeyDown(int32_t key) { return key >= 0 && key < kIOKeys && g_IOKeys.held[key]; }
bool IO_KeyPressed(int32_t key) { return key >= 0 && key < kIOKeys && g_IOKeys.pressed[key]; }
bool IO_KeyReleased(int32_t key) { return key >= 0 && key < kIOKeys && g_IOKeys.released[key]; }

namespace {
bool ButtonOk(int32_t button, int32_t device) {
  return button >= 1 && button <= kIOButtons && device >= 0 && device < kIODevices;
}
}  // namespace

bool IO_MouseButtonDown(int32_t button, int32_t device) {
  return ButtonOk(button, device) && g_IOKeys.mouseHeld[device][button - 1];
}
bool IO_MouseButtonPressed(int32_t button, int32_t device) {
  return ButtonOk(button, device) && g_IOKeys.mousePressed[device][button - 1];
}
bool IO_MouseButtonReleased(int32_t button, int32_t device) {
  return ButtonOk(button, device) && g_IOKeys.mouseReleased[device][button - 1];
}

// Queued events are untouched. As the key no longer counts as held, its coming release is not
// reported, while a repeated press would be reported as new.
void IO_ClearKey(int32_t key) {
  if (key < 0 || key >= kIOKeys) return;
  g_IOKeys.held[key] = g_IOKeys.pressed[key] = g_IOKeys.released[key] = 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device) {
  if (!ButtonOk(button, device)) return;
  g_IOKeys.mouseHeld[device][button - 1] = g_IOKeys.mousePressed[device][button - 1] =
      g_IOKeys.mouseReleased[device][button - 1] = 0;
}

bool IO_MouseWheelUp(int32_t device) { return device >= 0 && device < kIODevices && g_IOKeys.wheelUp[device]; }
bool IO_MouseWheelDown(int32_t device) { return device >= 0 && device < kIODevices && g_IOKeys.wheelDown[device]; }

int32_t IO_GetKeyMap(int32_t key) { return key >= 0 && key < kIOKeys ? g_IOState.keyMap[key] : key; }
void IO_SetKeyMap(int32_t key, int32_t value) {
  if (key >= 0 && key < kIOKeys) g_IOState.keyMap[key] = value;
}
void IO_ResetKeyMap() {
  for (int k = 0; k < kIOKeys; ++k) g_IOState.keyMap[k] = k;
}

int32_t IO_QueuedKeyCount() {
  int32_t n = 0;
  for (const KeyEvent* e = g_QueueHead; e; e = e->next) ++n;
  return n;
}

// Returns null for a negative index or one past the end. The pointer refers to the queue node
// itself, which is reused once the event has been applied.
const IOQueuedKey* IO_QueuedKey(int32_t index) {
  const KeyEvent* e = g_QueueHead;
  for (; e && index > 0; --index) e = e->next;
  return e && index == 0 ? &e->e : nullptr;
}

// ---- The raw frame file ----

void IO_SetRawRecordPath(const char* path) { g_RawRecordPath = path ? path : ""; }
void IO_SetRawPlaybackPath(const char* path) { g_RawPlaybackPath = path ? path : ""; }

// Closing first resets both flags, and the branches exclude each other, so a run never records and
// plays back at once. A playback file that fails to open leaves live input running.
void IO_OpenRawFile(bool record, bool playback) {
  IO_CloseRecording();
  if (playback && !g_RawPlaybackPath.empty()) {
    g_RawFile = fopen(g_RawPlaybackPath.c_str(), "rb");
    g_RawPlayback = g_RawFile != nullptr;
  } else if (record && !g_RawRecordPath.empty()) {
    g_RawFile = fopen(g_RawRecordPath.c_str(), "w+b");
    g_RawRecording = g_RawFile != nullptr;
    // The run goes on unrecorded; the player should know before playing a session for nothing.
    if (!g_RawFile)
      g_pConsole->Output("Unable to open input recording file %s (%s): input is not recorded\n",
                         g_RawRecordPath.c_str(), strerror(errno));
  }
  if (g_RawFile) setvbuf(g_RawFile, nullptr, _IONBF, 0);
}

void IO_CloseRecording() {
  if (g_RawFile) fclose(g_RawFile);
  g_RawFile = nullptr;
  g_RawRecording = g_RawPlayback = false;
}

bool IO_RawFileOpen() { return g_RawFile != nullptr; }

namespace {

// Field offsets of a raw record.
constexpr int kRawString = 4, kRawLastKey = 4104, kRawCurrentKey = 4108, kRawHeld = 4112, kRawReleased = 4368,
              kRawPressed = 4624, kRawLastButton = 4880, kRawButton = 4920, kRawMouseHeld = 4960,
              kRawMouseReleased = 5010, kRawMousePressed = 5060, kRawWheelUp = 5110, kRawWheelDown = 5120,
              kRawReserved = 5130, kRawPointerX = 5138, kRawPointerY = 5142;
// Ties the table to the record size: adding or resizing a field means moving every offset after
// it, and files written with the old layout no longer match.
static_assert(kRawPointerY + 4 == kRawFrameSize);

}  // namespace

// Values are copied as they lie in memory, so a record has the byte order of the machine that
// wrote it. The reserved bytes are zeroed because the caller's buffer is uninitialised.
void IO_PackRawFrame(uint8_t out[kRawFrameSize]) {
  const IOState& s = g_IOState;
  const IOKeyState& k = g_IOKeys;
  memcpy(out, &s.lastChar, 4);
  memcpy(out + kRawString, s.keyboardString, sizeof s.keyboardString);
  memcpy(out + kRawLastKey, &s.lastKey, 4);
  memcpy(out + kRawCurrentKey, &s.currentKey, 4);
  memcpy(out + kRawHeld, k.held, kIOKeys);
  memcpy(out + kRawReleased, k.released, kIOKeys);
  memcpy(out + kRawPressed, k.pressed, kIOKeys);
  memcpy(out + kRawLastButton, k.mouseLastButton, sizeof k.mouseLastButton);
  memcpy(out + kRawButton, k.mouseButton, sizeof k.mouseButton);
  memcpy(out + kRawMouseHeld, k.mouseHeld, sizeof k.mouseHeld);
  memcpy(out + kRawMouseReleased, k.mouseReleased, sizeof k.mouseReleased);
  memcpy(out + kRawMousePressed, k.mousePressed, sizeof k.mousePressed);
  memcpy(out + kRawWheelUp, k.wheelUp, kIODevices);
  memcpy(out + kRawWheelDown, k.wheelDown, kIODevices);
  memset(out + kRawReserved, 0, 8);
  memcpy(out + kRawPointerX, &g_IOInputState.mouseX, 4);
  memcpy(out + kRawPointerY, &g_IOInputState.mouseY, 4);
}

void IO_UnpackRawFrame(const uint8_t in[kRawFrameSize]) {
  IOState& s = g_IOState;
  IOKeyState& k = g_IOKeys;
  memcpy(&s.lastChar, in, 4);
  memcpy(s.keyboardString, in + kRawString, sizeof s.keyboardString);
  s.keyboardString[kIOStringMax] = 0;  // a file's string always ends inside the table
  memcpy(&s.lastKey, in + kRawLastKey, 4);
  memcpy(&s.currentKey, in + kRawCurrentKey, 4);
  memcpy(k.held, in + kRawHeld, kIOKeys);
  memcpy(k.released, in + kRawReleased, kIOKeys);
  memcpy(k.pressed, in + kRawPressed, kIOKeys);
  memcpy(k.mouseLastButton, in + kRawLastButton, sizeof k.mouseLastButton);
  memcpy(k.mouseButton, in + kRawButton, sizeof k.mouseButton);
  memcpy(k.mouseHeld, in + kRawMouseHeld, sizeof k.mouseHeld);
  memcpy(k.mouseReleased, in + kRawMouseReleased, sizeof k.mouseReleased);
  memcpy(k.mousePressed, in + kRawMousePressed, sizeof k.mousePressed);
  memcpy(k.wheelUp, in + kRawWheelUp, kIODevices);
  memcpy(k.wheelDown, in + kRawWheelDown, kIODevices);
  memcpy(&g_IOInputState.mouseX, in + kRawPointerX, 4);
  memcpy(&g_IOInputState.mouseY, in + kRawPointerY, 4);
}

// Returns false at the end of the file, leaving the input state as it was.
bool IO_ReadRawFrame(FILE* file) {
  if (!file || feof(file)) return false;
  uint8_t record[kRawFrameSize];
  // A record cut short by the end of the file is no frame: nothing of it is applied.
  if (fread(record, 1, kRawFrameSize, file) != size_t(kRawFrameSize)) return false;
  IO_UnpackRawFrame(record);
  return true;
}

void IO_WriteRawFrame(FILE* file) {
  if (!file) return;
  uint8_t record[kRawFrameSize];
  IO_PackRawFrame(record);
  fwrite(record, 1, kRawFrameSize, file);
  // Flushing each frame keeps the frames so far in the file if the run ends abruptly.
  fflush(file);
}
