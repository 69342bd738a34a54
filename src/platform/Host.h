// The application: program entry, the window (or none), the event pump and the frame clock
// that calls the game view once per display frame.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Accelerometer.h"
#include "platform/AppDelegate.h"
#include "platform/GameView.h"
#include "platform/Gamepads.h"
#include "platform/RootViewController.h"

union SDL_Event;
struct SDL_Window;
class DialogOverlay;

struct HostOptions {
  bool headless = false;   // no window even when a display exists
  bool help = false;       // print the usage and stop
  bool arcadeReader = false;  // the arcade-controller reader takes its letters as pad 0
  int64_t frames = -1;     // stop after this many game frames (the splash not counted); unpaced when given
  std::string screenshot;  // PNG of the last presented frame, written at the end
  std::string bundle;      // the app bundle; see Host_BundlePath
  std::string game;        // the runner's -game value, as given
  // --size: the frame in pixels (the window's opening size, or the headless frame); 0 x 0 takes
  // the game's own window size.
  int width = 0, height = 0;
};

// Takes the host's own options (and notes the runner's -game) from the command line; the
// whole line still goes to the runner untouched. False with a message for a bad value or an
// unknown "--" option.
bool Host_ParseOptions(int argc, char** argv, HostOptions* options, std::string* error);
// One of the host's own options, as its parse matches it and --help prints it.
struct HostOption {
  const char* name;         // "--frames"
  const char* argument;     // its value as --help shows it ("N"), or "" for none
  const char* description;  // one line for --help
};
// Every option the host takes, in --help's order; the parse matches arguments against these.
std::vector<HostOption> Host_Options();
// What --help prints: the runner's options (Runner_Options) and the host's (Host_Options).
const char* Host_Usage();
// The bundle folder: --bundle when given; else, with -game, the folder that holds the game's
// games/ folder (the game's own folder when it is not in one); else the working folder.
std::string Host_BundlePath(const HostOptions& options);
// The data file the runner will load: -game as given, else the bundle's games/game.ios.
std::string Host_GamePath(const HostOptions& options);
// The frame the host opens: --size when given, else the window size the game's header asks for
// (1024 x 768 when the file or its header cannot be read, as for a header without one).
void Host_FrameSize(const HostOptions& options, int* width, int* height);
// The largest frame side the host opens.
constexpr int kHostMaxFrameSide = 16384;

// SIGINT and SIGTERM end the run as a quit does (the run's temporary folder goes with it); a
// second one while the run has not ended yet ends the process at once.
void Host_InstallQuitSignals();

// The frame clock: frames at `rate` per second from a virtual timeline of whole frame
// periods. Unpaced, it never waits.
class FrameClock {
 public:
  using NowFn = int64_t (*)();
  using SleepFn = void (*)(int64_t);
  FrameClock(bool paced, NowFn now, SleepFn sleep) : m_paced(paced), m_now(now), m_sleep(sleep) {}
  // Waits until the next frame is due at `rate` frames per second.
  void Wait(double rate);

 private:
  bool m_paced;
  NowFn m_now;
  SleepFn m_sleep;
  int64_t m_next = -1;
};

// Frames per vsync for a display-link rate: the n of "every n-th refresh".
int Host_VsyncInterval(double refreshRate, double rate);

class Delegate_ios;

class Host {
 public:
  // Launches: the window (or, headless or without a display, none), the view controller,
  // the game view and the delegate. Null with a reason when graphics cannot start.
  static std::unique_ptr<Host> Create(const HostOptions& options, std::string* error);
  ~Host();

  // One display frame: pending events, pending dialogs, the view's draw callback, then the
  // touch phases move on. False once the application should quit.
  bool Step();
  // Waits for the frame clock.
  void WaitForNextFrame();
  // The platform's events, as SDL delivers them (tests feed them in directly).
  void HandleEvent(const SDL_Event& event);
  // The last presented frame as RGBA rows, top row first; false when the view does not present.
  bool ReadLastFrame(std::vector<uint8_t>* rgba, int* width, int* height);
  bool SaveScreenshot(const std::string& path);

  bool Headless() const { return m_window == nullptr; }
  SDL_Window* Window() const { return m_window; }
  EAGLView& View() { return *m_view; }
  RunnerViewController& Controller() { return m_controller; }
  iPad_RunnerAppDelegate& Delegate() { return m_delegate; }
  // The application delegate class the property list names in place of the engine's, wrapping
  // it; null when the engine delegate runs alone.
  Delegate_ios* StudioDelegate() { return m_studioDelegate.get(); }
  // The application is ending: the engine delegate's termination, unless the studio delegate
  // stands in front of it (whose termination does nothing).
  void DelegateWillTerminate();
  TouchPool& Touches() { return m_touches; }
  // The window's asynchronous dialogs, drawn over the game; null headless.
  DialogOverlay* Dialogs() { return m_dialogs.get(); }

 private:
  Host() = default;
  void TouchDown(int64_t id, double x, double y, uint32_t buttonMask);
  void TouchMove(int64_t id, double x, double y);
  void TouchUp(int64_t id, double x, double y, bool tapCandidate);
  void ShowPendingDialogs();
  void ViewResized();
  void LaunchDelegate();
  void DelegateBecameActive();

  HostOptions m_options;
  SDL_Window* m_window = nullptr;
  std::unique_ptr<GLContext> m_windowContext;
  GLContext* m_context = nullptr;
  std::unique_ptr<EAGLView> m_view;
  RunnerViewController m_controller;
  iPad_RunnerAppDelegate m_delegate;
  std::unique_ptr<Delegate_ios> m_studioDelegate;
  std::unique_ptr<DialogOverlay> m_dialogs;
  TouchPool m_touches;
  std::unique_ptr<FrameClock> m_clock;
  // Made once a controller may be there (ControllerDeviceWatch).
  ControllerDeviceWatch m_controllerDevices;
  std::unique_ptr<GamepadLayer> m_gamepads;
  std::unique_ptr<Accelerometer> m_tilt;
  int m_swapInterval = -1;
  bool m_quit = false;
  bool m_minimised = false;
  struct TapStart {
    int64_t id, time;
    double x, y;
  } m_tap = {-1, 0, 0, 0};
};

// Runs display frames until the application quits or, with a frame count, until that many game
// frames have run. The exit status: 0 once the game has started, 1 when it never did (the
// application quit during the splash, or the runner did not get going).
int Host_Run(Host& host, const HostOptions& options);

// Program entry: the options, the application, its run and the screenshot; answers the
// process's exit status (2 for a bad command line).
int Host_Main(int argc, char** argv);
