// The seam between the host (window, frame clock, input devices) and the runner. The host
// only ever calls the runner through RunnerSeam, so tests can put a double in its place and
// the runner's own start-up and frame tick plug in behind it.
#pragma once
#include <cstdint>

// One entry of an asynchronous event map: a key with a whole number, or with a text when `text`
// is not null.
struct AsyncEventEntry {
  const char* key;
  double number;
  const char* text;
};

// Asynchronous event numbers the host posts under.
constexpr int kAsyncEventSystem = 75;  // onResume, DisplayLayoutInfo, virtual keyboard status

class RunnerSeam {
 public:
  virtual ~RunnerSeam() = default;

  // The process's command line, passed through untouched before the first start.
  virtual void SetArguments(int argc, char** argv);
  // InitRunner: starts a run. The running flag is set when the game got going.
  virtual void Start();
  // Runner_Tick: one frame tick (nothing when a tick is already running on this thread).
  virtual int Tick();
  virtual bool IsRunning();
  // Runner_Shutdown; the next Start begins a fresh run.
  virtual void Shutdown();
  // Clears the first-run byte after a shutdown: later starts use the kept command line.
  virtual void ClearFirstRun();

  // Platform_RegisterPauseEvent: os_is_paused answers true for the next frame.
  virtual void RegisterPauseEvent();
  // A new ds_map (DsMap_New) with the entries (DsMap_AddCString, DsMap_AddInt), posted as the
  // asynchronous event of that number (Platform_PostAsyncEvent).
  virtual void PostAsyncEvent(const AsyncEventEntry* entries, int count, int eventNumber);
  // A key of the loaded "options.ini", or null (no file loaded, or no such key).
  virtual const char* GetOption(const char* section, const char* key);
  // Reads "options.ini" at the path ahead of the game's start, when none is loaded yet, so
  // that launch work done before the runner starts (the application delegate's) sees its keys.
  // The runner reads the file again when it loads the game.
  virtual void PreloadOptions(const char* path);
  // The folder of the game file (working_directory), or null before a game is loaded.
  virtual const char* GetWorkingDirectory();

  // The input system's queues: IO_QueueKeyEvent (kind 0 down, 1 up), IO_SetInputText
  // and InputQuery_SetResult (which takes a copy of the text here).
  virtual void QueueKeyEvent(int kind, int key, uint32_t character);
  virtual void SetKeyboardString(const uint32_t* codePoints, int count);
  virtual void SetInputQueryResult(int requestId, int status, const char* text);
  // The game controllers connected now, in the platform's order, handed to the gamepads before
  // each tick (the list is copied).
  virtual void SetControllers(const struct PlatformController* controllers, int count);
  // The arcade-controller reader's button-state bit went down or up (Gamepad_iCadeButton).
  virtual void ArcadeButton(int bit, bool down);
  // The accelerometer's reading in units of gravity, x right, y up and z out of the screen, as
  // the tilt built-ins answer it (0, 0, 0 when the host has none).
  virtual void SetTilt(float x, float y, float z);

 protected:
  bool m_running = false;
};

// The installed seam; the runner's own until something else is installed.
RunnerSeam& Runner();
// Installs `seam` (null restores the runner's own) and returns the one it replaces.
RunnerSeam* Runner_Install(RunnerSeam* seam);

// Shorthand for the host's one-entry and few-entry events.
void Runner_PostEvent(int eventNumber, const char* key, const char* text);

// The input state the game view writes and the input step reads.
constexpr int kInputDevices = 10;
constexpr int kTouchExportRecords = 128;

// One connected game controller as the host sees it. Values follow the pads' raw layout:
// buttons 0..5 A, B, X, Y, shoulders (analogue); 6 menu; 7..10 d-pad up, down, left, right
// (analogue); 11..20 pressed states of A, B, X, Y, shoulders, d-pad; 21, 22 triggers; 23, 24 right
// and left stick buttons; 25 options. Axes: left x, left y, right x, right y, up and left negative.
constexpr int kControllerButtons = 26, kControllerAxes = 4;
struct PlatformController {
  uint64_t id;          // stable while attached, never 0
  int32_t profile;      // 0 not a gamepad, 1 standard (no sticks), 2 extended
  char name[128];       // the product category
  float buttons[kControllerButtons];
  float axes[kControllerAxes];
  uint8_t pausePressed; // the menu button was pressed since the last hand-over (the pause handler)
};

struct TouchExportRecord {
  int32_t flags, x, y, unused, device;
};

struct IOInputState {
  int32_t rawX[kInputDevices], rawY[kInputDevices];  // per device, in pixels
  int32_t mouseX, mouseY;                            // device 0
  uint32_t buttons[kInputDevices];  // bits 0..4 buttons, bit 30 press just began
  TouchExportRecord touches[kTouchExportRecords];
  float wheel;  // mouse-wheel accumulator
};
extern IOInputState g_IOInputState;

// The --debug-listen host option: where a debugger server listens (empty: loopback, "*": every
// interface, else an address).
void Runner_SetDebugListenAddress(const char* address);
