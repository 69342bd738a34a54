// The input state every keyboard, mouse and touch query reads: held, pressed and released flags
// of 256 keys and of 5 buttons on each of 10 pointing devices, the wheel flags, the current and
// last key, the last character, the keyboard string, the key map and the queue of key events.
// Out-of-range keys, buttons and devices read as false or 0 and are ignored by the setters.
//
// The per-frame input step (IO_Update) turns the host's raw input (g_IOInputState: button words,
// positions, touches, wheel) into these flags before Update, and drives virtual keys, gamepads,
// the input recorder and the raw frame file of "-record"/"-playback" in their fixed order. A
// second touch press within the double-tap window becomes button 2; the debug overlay never takes
// the keyboard here, so no key event is handed to it.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int kIOKeys = 256;
constexpr int kIODevices = 10;
constexpr int kIOButtons = 5;
constexpr int kIOStringMax = 1024;  // characters; the string tables hold one more for the closing 0

bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
void IO_ClearKey(int32_t key);
// Buttons 1..5, devices 0..9.
bool IO_MouseButtonDown(int32_t button, int32_t device);
bool IO_MouseButtonPressed(int32_t button, int32_t device);
bool IO_MouseButtonReleased(int32_t button, int32_t device);
void IO_ClearMouseButton(int32_t button, int32_t device);
bool IO_MouseWheelUp(int32_t device);
bool IO_MouseWheelDown(int32_t device);
// The key map: the mapped code for 0..255, the key itself beyond; identity after a reset.
int32_t IO_GetKeyMap(int32_t key);
void IO_SetKeyMap(int32_t key, int32_t value);
void IO_ResetKeyMap();
// Queues a key event (kind 0 down, 1 up): from the host (IO_QueueKeyEvent: the platform key goes
// through the key map, flag 1) or from keyboard_key_press/release (any flag).
void IO_QueueKeyEvent(int32_t kind, int32_t platformKey, uint32_t character);
void IO_QueueKeyEventEx(int32_t kind, int32_t key, uint32_t character, uint8_t flag);
// Clears the key tables, device 0's buttons and wheel, and the keyboard string.
void IO_Clear();
// Called with each printable character of a key going down as the events are applied (the debug
// overlay installs its text input here); null: nothing is called.
extern void (*g_pfnIOCharacterTyped)(uint32_t character);

// Whether a double tap turns into a right click (device_mouse_dbclick_enable); initially on.
extern uint8_t g_IODoubleClickToRight;
// A second touch press on a device within this many microseconds of its last tap is button 2.
constexpr int64_t kIODoubleTapWindow = 300'000;
// The clock the double-tap test reads (null: the system's microseconds); tests set their own.
extern int64_t (*g_IOClock)();
// Per device: the time of the last single tap and the button word the last check saw.
extern int64_t g_IOLastTap[kIODevices];
extern uint32_t g_IOTapButtons[kIODevices];
// The virtual keyboard's text replaces the working string (at most 1024 characters kept); with
// at least one character kept, the last one becomes the last character, last key and current key.
void IO_SetInputText(const uint32_t* text, int32_t count);

// What the input step and its tests write: the raw tables.
struct IOKeyState {
  uint8_t held[kIOKeys], pressed[kIOKeys], released[kIOKeys];
  uint8_t mouseHeld[kIODevices][kIOButtons], mousePressed[kIODevices][kIOButtons], mouseReleased[kIODevices][kIOButtons];
  uint8_t wheelUp[kIODevices], wheelDown[kIODevices];
  int32_t mouseButton[kIODevices], mouseLastButton[kIODevices];
};
extern IOKeyState g_IOKeys;

// The rest of the state: characters, keys and the previous button words.
struct IOState {
  uint32_t lastChar;
  uint32_t keyboardString[kIOStringMax + 1];  // the visible copy (keyboard_string)
  uint32_t workingString[kIOStringMax + 1];   // the copy key events and the virtual keyboard edit
  int32_t stringLength;
  int32_t lastKey, currentKey;
  uint8_t extraHeld, extraReleased, extraPressed;  // key events outside 1..255
  int32_t keyMap[kIOKeys];
  uint32_t previousButtons[kIODevices];
};
extern IOState g_IOState;

struct IOQueuedKey {
  int32_t kind;
  int32_t key;
  uint32_t character;
  uint8_t flag;
};
// The key events queued since the last input step, oldest first.
int32_t IO_QueuedKeyCount();
const IOQueuedKey* IO_QueuedKey(int32_t index);

// Life cycle: IO_Init at engine start-up (opens the raw file when asked for, creates the
// virtual-key table), IO_Update once per frame before Update, IO_End at shutdown.
void IO_Init();
void IO_Update();
void IO_End();
// The key step of the live input step (key events, modifiers, string, mouse buttons, wheel).
void IO_ApplyEvents();

// The raw frame file of the command line's "-record"/"-playback" options. The parse sets the
// paths; IO_Init opens the file ("w+b" to record, "rb" to play back; playback wins).
void IO_SetRawRecordPath(const char* path);  // null clears
void IO_SetRawPlaybackPath(const char* path);
void IO_OpenRawFile(bool record, bool playback);
void IO_CloseRecording();
bool IO_RawFileOpen();
// One 5146-byte record of the whole input state, in the machine's byte order.
constexpr int kRawFrameSize = 5146;
bool IO_ReadRawFrame(FILE* file);
void IO_WriteRawFrame(FILE* file);
void IO_PackRawFrame(uint8_t out[kRawFrameSize]);
void IO_UnpackRawFrame(const uint8_t in[kRawFrameSize]);
