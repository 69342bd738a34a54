/*
 * Runs the game as a desktop or headless process, from the command line to the exit status.
 * Host_Main parses the options and creates the Host, which tries for a window, falls back to a
 * headless context, and then wires up the view, dialogs, audio and delegates. Host_Run repeats
 * Step and WaitForNextFrame: a step turns SDL events into touches, keys and life-cycle calls,
 * answers waiting dialogs, feeds the controllers and draws one frame. Much of the wiring goes
 * through globals that borrow pointers from the Host, so its destructor withdraws them in a set
 * order.
 */
#include "platform/HttpCurl.h"
#include "platform/Host.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "io/LoadSave.h"
#include "platform/AudioOutput.h"
#include "platform/Clipboard.h"
#include "platform/DialogOverlay.h"
#include "platform/Splash.h"
#include "platform/StudioHost.h"
#include "extension/studio/StudioClasses.h"
#include "runner/HostState.h"
#include "runner/MessageBox.h"
#include "runner/Run_Command.h"
#include "runner/RunnerSeam.h"
#include "runner/Runner_Form.h"
#include "runner/VideoPlayback.h"

namespace {

// A tap: a press that lifts within this time without moving further than this.
constexpr int64_t kTapMicroseconds = 300'000;
// In view points, measured between the press and the lift alone, so a press that wanders off and
// comes back still counts as a tap.
constexpr double kTapSlop = 10.0;
// Mouse presses are touches too; their ids sit apart from finger ids.
constexpr int64_t kMouseTouchId = int64_t(1) << 62;

SDL_Window* g_DialogWindow = nullptr;  // parent of message boxes; null headless
DialogOverlay* g_WindowDialogs = nullptr;  // the window's asynchronous dialogs; null headless

// Only stores the number, as little more is allowed inside a signal handler; Step notices it on
// the next frame.
void OnQuitSignal(int signal) { g_HostQuitSignal = signal; }

// A whole number of at least 1, the text being all of it: 1 when it is one, 0 when the text is
// no such number, -1 when it is one above `max` (strtoll's range included).
int ParseCount(const char* text, long long max, long long* out) {
  // strtoll would skip leading spaces and accept a plus sign, so both are turned away first. A
  // minus sign passes here and fails the n < 1 test.
  if (!*text || *text == '+' || isspace(uint8_t(*text))) return 0;
  char* end = nullptr;
  errno = 0;
  const long long n = strtoll(text, &end, 10);
  if (*end != '\0' || n < 1) return 0;
  // On overflow strtoll returns the largest value and sets ERANGE, so such a number arrives here
  // and counts as too large. One far below zero has already returned 0.
  if (errno == ERANGE || n > max) return -1;
  *out = n;
  return 1;
}

// Dialogs: the modal box blocks in SDL's box (the frame loop waits with it, showing its last
// frame). Headless the asynchronous ones wait for the next step, so that their caller returns
// first, and are logged and answered there; in a window they are drawn over the game, which
// keeps running, until the player answers.
struct PendingDialog {
  // There is one place for each kind of dialog, so queueing a second before the next step replaces
  // the first.
  bool active = false;
  std::string title, text;
} g_AsyncMessage, g_Question, g_InputQuery, g_Login;

// The first button doubles as the answer when nobody can choose: headless, when the box fails to
// open, and when it is closed without a choice. Callers therefore list the accepting button first.
int ShowButtons(const char* title, const char* text, const SDL_MessageBoxButtonData* buttons, int count) {
  if (!g_DialogWindow) {
    KV_LOG("[%s] %s\n%s\n", title, text, buttons[0].text);
    return buttons[0].buttonid;
  }
  const SDL_MessageBoxData box = {SDL_MESSAGEBOX_INFORMATION, g_DialogWindow, title, text, count, buttons, nullptr};
  int pressed = buttons[0].buttonid;
  if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) pressed = buttons[0].buttonid;
  return pressed;
}

int ShowModal(const char* title, const char* text) {
  const SDL_MessageBoxButtonData ok[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"}};
  return ShowButtons(title, text, ok, 1);
}

// The pending copy holds its own strings, so the caller's texts need not outlive the call.
void QueueAsync(const char* title, const char* text) {
  if (g_WindowDialogs) g_WindowDialogs->ShowMessage(title, text);
  else g_AsyncMessage = {true, title, text};
}
void QueueQuestion(const char* title, const char* prompt) {
  if (g_WindowDialogs) g_WindowDialogs->ShowQuestion(title, prompt);
  else g_Question = {true, title, prompt};
}
// Headless the text views answer with their texts as given.
void QueueInputQuery(const char* message, const char* defaultText) {
  if (g_WindowDialogs) g_WindowDialogs->ShowInputQuery(message, defaultText);
  else g_InputQuery = {true, message, defaultText};
}
void QueueLogin(const char* userName, const char* password) {
  // The waiting headless form keeps only the user name; the password is not carried into it.
  if (g_WindowDialogs) g_WindowDialogs->ShowLogin(userName, password);
  else g_Login = {true, "Login", userName};
}

const DialogHost kDialogHost = {ShowModal, QueueAsync, QueueQuestion, QueueInputQuery, QueueLogin};

// SDL falls back to drivers that show nothing when no display answers.
bool NoDisplayDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || !strcmp(driver, "offscreen") || !strcmp(driver, "dummy");
}

// Each button is a touch of its own, so two held together are followed separately. Finger ids
// built in HandleEvent fit in 48 bits and so stay below 2^62.
int64_t MouseId(uint8_t button) { return kMouseTouchId + button; }

// SDL's buttons as a platform button mask: primary 1, secondary 2, then middle and the extras.
uint32_t ButtonMask(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_X1: return 8;
    // The remaining buttons share 16, the highest of the five button bits the view keeps.
    default: return 16;
  }
}

// The first character a key types (upper case with shift for letters), 0 when none.
uint32_t KeyCharacter(const SDL_Keysym& k) {
  const SDL_Keycode code = SDL_GetKeyFromScancode(k.scancode);
  // Refuses control codes, delete, values beyond Unicode and keys that SDL marks with the scancode
  // bit because they type nothing, such as the arrows.
  if (code < 32 || code == 127 || code >= 0x110000 || (code & SDLK_SCANCODE_MASK)) return 0;
  // Shift changes letters alone: shift with 'a' gives 'A', while shift with '1' still gives '1'.
  if ((k.mod & KMOD_SHIFT) && code >= 'a' && code <= 'z') return uint32_t(code - 'a' + 'A');
  return uint32_t(code);
}

}  // namespace

namespace {

enum class HostOptionId { kArcadeReader, kBundle, kHeadless, kDebugListen, kFrames, kSize, kScreenshot, kHelp };

// Ties the text shown to users to the id the parser switches on. An empty argument text also means
// that the option takes no value.
struct HostOptionRow {
  HostOption option;
  HostOptionId id;
};

constexpr HostOptionRow kHostOptionRows[] = {
    {{"--arcade-reader", "", "read an arcade controller that types letters as pad 0 (its keys: docs/platform.md)"},
     HostOptionId::kArcadeReader},
    {{"--bundle", "DIR", "the app bundle (default: the one -game implies, else the working folder)"},
     HostOptionId::kBundle},
    {{"--headless", "", "no window, even when a display exists (OpenGL ES on EGL surfaceless)"},
     HostOptionId::kHeadless},
    {{"--debug-listen", "ADDR", "where a debug-built game's debugger listens (default 127.0.0.1, * for all)"},
     HostOptionId::kDebugListen},
    {{"--frames", "N", "stop after N game frames (the splash not counted), as fast as they come"},
     HostOptionId::kFrames},
    {{"--size", "WxH", "the frame in pixels: the window's opening size or the headless frame"}, HostOptionId::kSize},
    {{"--screenshot", "FILE", "write the last frame shown as an opaque PNG when the runner stops"},
     HostOptionId::kScreenshot},
    {{"--help", "", "print this text and exit"}, HostOptionId::kHelp},
};

const HostOptionRow* FindHostOption(const std::string& name) {
  for (const HostOptionRow& row : kHostOptionRows)
    if (name == row.option.name) return &row;
  return nullptr;
}

void AppendUsageLine(std::string* text, const char* name, const char* argument, const char* description) {
  std::string left = name;
  // A name that ends in '=' is joined to its argument; others are parted from it by a space.
  if (argument[0]) left.append(left.back() == '=' ? "" : " ").append(argument);
  // Pads the left column to 27 characters but keeps at least one space: a 6-character name grows
  // to 27, a 30-character one to 31.
  left.resize(std::max<size_t>(left.size() + 1, 27), ' ');
  text->append("  ").append(left).append(description).append("\n");
}

}  // namespace

std::vector<HostOption> Host_Options() {
  std::vector<HostOption> options;
  for (const HostOptionRow& row : kHostOptionRows) options.push_back(row.option);
  return options;
}

// Stops at the first bad option with a message in error; fields set before it keep their values.
// The runner receives the same arguments separately, so this passes over what belongs to it.
bool Host_ParseOptions(int argc, char** argv, HostOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-game") {  // the runner's option: the host notes the data file
      if (!hasValue) return *error = a + " needs a value", false;
      o->game = argv[++i];
      continue;
    }
    const HostOptionRow* row = FindHostOption(a);
    if (!row) {
      // Only unknown words that start with two dashes are errors. Single-dash words and bare ones
      // are skipped, since they may be the runner's, and so is "--" alone.
      if (a.size() > 2 && a.compare(0, 2, "--") == 0)
        return *error = "unknown option " + a + " (--help lists the options)", false;
      continue;
    }
    if (row->option.argument[0] && !hasValue) return *error = a + " needs a value", false;
    // The next argument is taken as the value whatever it looks like, even when it begins with
    // dashes.
    const char* v = row->option.argument[0] ? argv[++i] : nullptr;
    switch (row->id) {
      case HostOptionId::kArcadeReader: o->arcadeReader = true; break;
      case HostOptionId::kHeadless: o->headless = true; break;
      case HostOptionId::kHelp: o->help = true; break;
      // Goes straight to the runner and not into HostOptions, so it takes effect during parsing.
      case HostOptionId::kDebugListen: Runner_SetDebugListenAddress(v); break;
      case HostOptionId::kScreenshot: o->screenshot = v; break;
      case HostOptionId::kBundle: o->bundle = v; break;
      case HostOptionId::kFrames: {
        long long n = 0;
        const int parsed = ParseCount(v, LLONG_MAX, &n);
        if (parsed == 0) return *error = "--frames needs a whole number of at least 1", false;
        if (parsed < 0) return *error = std::string("--frames ") + v + " is too large", false;
        o->frames = n;
        break;
      }
      case HostOptionId::kSize: {
        // Splits at the first x: "640x480" gives 640 and 480. In "640x480x2" the second part is
        // "480x2", which ParseCount refuses for its trailing text.
        const char* x = strchr(v, 'x');
        long long w = 0, h = 0;
        const std::string width = x ? std::string(v, x) : std::string();
        if (!x || ParseCount(width.c_str(), kHostMaxFrameSide, &w) < 1 || ParseCount(x + 1, kHostMaxFrameSide, &h) < 1)
          return *error = "--size needs WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(kHostMaxFrameSide) +
                          ", not \"" + v + "\"", false;
        o->width = int(w), o->height = int(h);
        break;
      }
    }
  }
  return true;
}

const char* Host_Usage() {
  // Built on the first call and kept, so the pointer returned stays valid until the process exits.
  static const std::string text = [] {
    std::string t =
        "Usage: kelvane-runner [options]\n"
        "Runs a Kelvane game: the bundle's games/game.ios, or the data file that -game names.\n"
        "\n"
        "The runner's options:\n";
    for (const RunnerOption& o : Runner_Options()) AppendUsageLine(&t, o.name, o.argument, o.description);
    t += "\nThe host's options:\n";
    for (const HostOptionRow& row : kHostOptionRows)
      AppendUsageLine(&t, row.option.name, row.option.argument, row.option.description);
    t +=
        "\n"
        "Exit status: 0 after a run, 1 when the game could not be loaded or never started,\n"
        "2 for a bad command line. SIGINT and SIGTERM end the run as closing the window does.\n";
    return t;
  }();
  return text.c_str();
}

std::string Host_BundlePath(const HostOptions& o) {
  namespace fs = std::filesystem;
  fs::path bundle = o.bundle.empty() ? fs::path(".") : fs::path(o.bundle);
  if (o.bundle.empty() && !o.game.empty()) {
    // With -game /a/games/game.ios the folder is /a/games and the bundle becomes /a; with
    // /a/b/game.ios it is /a/b. An explicit --bundle skips this.
    const fs::path folder = fs::absolute(o.game).lexically_normal().parent_path();
    bundle = folder.filename() == "games" ? folder.parent_path() : folder;
  }
  // The file layer resolves names against absolute folders only.
  std::string path = fs::absolute(bundle).lexically_normal().string();
  // A bundle of "." normalises to the working folder with a slash at the end. It is dropped so
  // that Host_GamePath can append its own; the root folder keeps its only character.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Host_GamePath(const HostOptions& o) {
  return o.game.empty() ? Host_BundlePath(o) + "/games/game.ios" : o.game;
}

void Host_FrameSize(const HostOptions& o, int* width, int* height) {
  // An explicit size spares reading the game's header. The parser sets both sides together.
  if (o.width > 0 && o.height > 0) {
    *width = o.width, *height = o.height;
    return;
  }
  const GameHeader defaults;
  uint32_t w = defaults.windowWidth, h = defaults.windowHeight;
  // A header size of 0 or beyond what GL draws keeps the default rather than a window that
  // cannot open.
  if (!WAD_ReadWindowSize(Host_GamePath(o).c_str(), &w, &h) || w < 1 || h < 1 || w > kHostMaxFrameSide ||
      h > kHostMaxFrameSide)
    w = defaults.windowWidth, h = defaults.windowHeight;
  *width = int(w), *height = int(h);
}

// Has to run before SDL is initialised, because SDL reads the hint below at that point.
void Host_InstallQuitSignals() {
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  // The first signal asks for a quit; the next one, should the run not end, takes its default.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // SDL would turn both into a quit event that only a window's event loop reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

int Host_VsyncInterval(double refresh, double rate) {
  if (rate <= 0 || refresh <= 0) return 1;
  // The number of refreshes each frame stays up: 60 Hz at a rate of 30 gives 2, and 144 at 30
  // gives 4.8, rounded to 5. A rate above the refresh could round to 0, which would turn vsync
  // off, so 1 is the least.
  return std::max(1, int(std::lround(refresh / rate)));
}

void FrameClock::Wait(double rate) {
  if (!m_paced || rate <= 0) return;
  // At a rate of 60 the period is 16666 microseconds. A frame that arrives 5000 late still gets
  // its next deadline 16666 after the old one and sleeps 11666, so small delays do not add up.
  const int64_t period = int64_t(1e6 / rate), now = m_now();
  // The timeline advances by whole periods; a host that fell behind by more than one frame
  // starts a new timeline rather than rushing to catch up.
  m_next = m_next < 0 || now - m_next > period ? now + period : m_next + period;
  if (m_next > now) m_sleep(m_next - now);
}

// Returns null, with the reason in error, when there is neither a window nor a headless context or
// when the view cannot be made. Failing to get a window is not an error: the run goes on headless.
std::unique_ptr<Host> Host::Create(const HostOptions& options, std::string* error) {
  std::unique_ptr<Host> host(new Host);
  host->m_options = options;
  // No EGL forced on X: SDL makes the ES window context through GLX where the server offers ES
  // profiles there, which presents faster with Mesa's software renderer (GLContext.cpp).
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  // With both hints at 0 SDL makes no mouse events from fingers and no finger events from the
  // mouse, so one press is not counted twice.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  int w = 0, h = 0;
  Host_FrameSize(options, &w, &h);
  double maxFps = 60.0;
  if (!options.headless) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      KV_LOG("No display (%s): running headless\n", SDL_GetError());
    } else if (NoDisplayDriver()) {
      KV_LOG("No display (SDL video driver %s): running headless\n", SDL_GetCurrentVideoDriver());
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    } else {
      // SDL applies GL attributes when a window is created, so these must come before
      // SDL_CreateWindow.
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
      GLContext::PrepareForWindow();
      host->m_window = SDL_CreateWindow("Kelvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
      if (host->m_window) host->m_windowContext = GLContext::ForWindow(host->m_window, error);
      // Covers both failures, since a missing window leaves the context empty too. Setting
      // m_window back to null sends the rest of the function down the headless path.
      if (!host->m_windowContext) {
        KV_LOG("No OpenGL ES window (%s): running headless\n", host->m_window ? error->c_str() : SDL_GetError());
        if (host->m_window) SDL_DestroyWindow(host->m_window);
        host->m_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      }
    }
  }
  if (host->m_window) {
    host->m_context = host->m_windowContext.get();
    int pw = w, ph = h;
    SDL_GL_GetDrawableSize(host->m_window, &pw, &ph);
    // Pixels per window point: a window 800 points wide with a 1600-pixel drawable has scale 2.
    // From the next line on w and h are pixels.
    g_DisplayScale = w > 0 ? float(pw) / float(w) : 1.0f;
    w = pw, h = ph;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(host->m_window), &mode) == 0 && mode.refresh_rate > 0)
      maxFps = mode.refresh_rate;
  } else {
    host->m_context = GLContext::Headless(error);
    if (!host->m_context) return nullptr;
    g_DisplayScale = 1.0f;
  }
  // Set before the dialog host is installed, so that its first modal box already finds its parent
  // window.
  g_DialogWindow = host->m_window;
  Dialog_InstallHost(&kDialogHost);
  AudioOutput_Install();
  HttpCurl_Install();
  Clipboard_InstallHost(host->m_window != nullptr);
  Host_SetBundlePath(Host_BundlePath(options).c_str());
  LoadSave_SetBundlePath(Host_GetBundlePath().c_str());
  g_AppPropertyList.Load((Host_GetBundlePath() + "Info.plist").c_str());
  Studio_InstallHost(host->m_window != nullptr);
  // The delegate launches before the runner loads the game: the game's options are read now,
  // so that settings kept in options.ini reach the launch as those in Info.plist do.
  Runner().PreloadOptions((std::filesystem::path(Host_GamePath(options)).parent_path() / "options.ini").c_str());
  if (const PlistValue* name = g_AppPropertyList.Find(kDelegateClassKey); name && !name->text.empty()) {
    // The callbacks keep a plain pointer. It stays good because the Host lives on the heap and
    // does not move when the unique_ptr is returned.
    Host* h = host.get();
    host->m_studioDelegate = Studio_CreateAppDelegate(
        name->text, {[h] { return h->m_delegate.DidFinishLaunchingWithOptions(nullptr); },
                     [h] { h->m_delegate.ApplicationDidBecomeActive(); }});
    if (!host->m_studioDelegate)
      KV_LOG("Unknown application delegate class %s: the engine delegate runs alone\n", name->text.c_str());
  }

  host->m_view = EAGLView::Create(host->m_context, w, h, host->m_window == nullptr, maxFps);
  if (!host->m_view) {
    if (error) *error = "the OpenGL ES renderer could not be created";
    return nullptr;
  }
  if (host->m_window) {
    // The presenter and g_WindowDialogs only borrow the overlay, so it has to outlive the view.
    host->m_dialogs = std::make_unique<DialogOverlay>(host->m_context);
    host->m_view->Presenter()->SetOverlay(host->m_dialogs.get());
    g_WindowDialogs = host->m_dialogs.get();
  }
  host->m_view->arcadeReaderRequested = options.arcadeReader;
  // The controller works in points, while w and h are pixels by now.
  host->m_controller.viewFrame = {0, 0, w / g_DisplayScale, h / g_DisplayScale};
  g_StatusBarOrientation = w > h ? kStatusLandscapeRight : kStatusPortrait;
  host->m_delegate.glView = host->m_view.get();
  host->m_delegate.runnerViewController = &host->m_controller;
  // Given a frame count, the clock is made unpaced and its Wait returns at once, so the frames run
  // as fast as they can.
  host->m_clock = std::make_unique<FrameClock>(options.frames < 0, Time_GetMicroseconds, Time_SleepMicroseconds);
  // Comes after the view and controller have been handed to the delegate, since the launch may use
  // them.
  host->LaunchDelegate();
  // A window reports that it is shown and has the focus itself.
  if (!host->m_window) {
    host->m_controller.ViewDidAppear();
    host->DelegateBecameActive();
  }
  return host;
}

// With a studio delegate the engine's own launch is not called here; it is reachable through the
// callback given to that delegate in Create.
void Host::LaunchDelegate() {
  if (!m_studioDelegate) {
    m_delegate.DidFinishLaunchingWithOptions(nullptr);
    return;
  }
  m_studioDelegate->WillFinishLaunching();
  m_studioDelegate->DidFinishLaunching();
}

void Host::DelegateWillTerminate() {
  // The studio delegate's termination does nothing, and the engine delegate's does not run.
  if (!m_studioDelegate) m_delegate.ApplicationWillTerminate();
}

void Host::DelegateBecameActive() {
  if (m_studioDelegate) m_studioDelegate->DidBecomeActive();
  else m_delegate.ApplicationDidBecomeActive();
}

Host::~Host() {
  // The view goes first: its presenter points at the overlay, and its GL objects need the context.
  // The overlay follows while the context still exists.
  m_view.reset();
  if (g_WindowDialogs == m_dialogs.get()) g_WindowDialogs = nullptr;
  m_dialogs.reset();
  Studio_UninstallHost();
  Dialog_InstallHost(nullptr);
  AudioOutput_Uninstall();
  HttpCurl_Uninstall();
  g_DialogWindow = nullptr;
  if (g_AppDelegate == &m_delegate) g_AppDelegate = nullptr;
  if (g_RootViewController == &m_controller) g_RootViewController = nullptr;
  // The steps below concern the window alone. The context goes before the window it was made for,
  // and the video subsystem last.
  if (!m_window) return;
  m_windowContext.reset();
  SDL_DestroyWindow(m_window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// Returns false once the run should end. A quit from an event or a signal is acted on before any
// drawing, so no further frame is shown after it.
bool Host::Step() {
  SDL_Event event;
  if (m_window)
    while (SDL_PollEvent(&event)) HandleEvent(event);
  if (g_HostQuitSignal && !m_quit) {
    KV_LOG("Signal %d (%s): quitting\n", int(g_HostQuitSignal), strsignal(g_HostQuitSignal));
    m_quit = true;
  }
  if (m_quit) return false;
  ShowPendingDialogs();
  VideoPlayback_Update();
  Studio_HostFrame();
  // Checked each frame until a controller may be present, so one plugged in during play is picked
  // up. Once made, both objects stay for the rest of the run.
  if (!m_gamepads && m_controllerDevices.MayBePresent()) {
    m_gamepads = std::make_unique<GamepadLayer>();
    m_tilt = std::make_unique<Accelerometer>();
  }
  if (m_gamepads) {
    m_gamepads->HandToRunner();
    m_tilt->HandToRunner(*m_gamepads);
  } else {
    // Sends an empty list and no tilt while there is no controller layer, so the runner gets input
    // state on each frame either way.
    Runner().SetControllers(nullptr, 0);
    Runner().SetTilt(0, 0, 0);
  }
  m_view->DrawRect();
  // Touches that neither moved nor ended by the next frame are stationary.
  for (TouchEntry& e : g_TouchTable)
    if (e.touch && e.touch->phase < kTouchStationary) e.touch->phase = kTouchStationary;
  return !m_quit;
}

void Host::WaitForNextFrame() {
  const FrameTiming& t = m_view->Timing();
  if (m_window) {
    // On a timer the interval is 0 and the clock alone sets the pace. On the display link the swap
    // waits for whole refreshes, with the view's maximum rate standing for the display's refresh.
    const int interval = t.displayLink ? Host_VsyncInterval(m_view->maxFramesPerSecond, t.rate) : 0;
    // The interval is set only when it changes, which spares a driver call on every frame.
    if (interval != m_swapInterval) m_context->SetSwapInterval(m_swapInterval = interval);
  }
  m_clock->Wait(t.rate);
}

// Answers the headless dialogs, as a window's go to the overlay instead. Each flag is cleared
// before its callback runs, so a callback may queue another dialog of the same kind and it is not
// wiped out afterwards.
void Host::ShowPendingDialogs() {
  if (g_AsyncMessage.active) {
    g_AsyncMessage.active = false;
    MessageBox_Object().AlertClicked(kAsyncAlert, ShowModal(g_AsyncMessage.title.c_str(), g_AsyncMessage.text.c_str()));
  }
  if (g_Question.active) {
    g_Question.active = false;
    // Yes stands first, so a headless run answers the question with yes; the login below is
    // accepted in the same way.
    const SDL_MessageBoxButtonData yesNo[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                              {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"}};
    if (ShowButtons(g_Question.title.c_str(), g_Question.text.c_str(), yesNo, 2) == 1) g_QuestionView.yesPressed();
    else g_QuestionView.noPressed();
  }
  if (g_InputQuery.active) {
    g_InputQuery.active = false;
    const std::string text = g_InputQuery.title + "\n\n" + g_InputQuery.text;
    ShowModal(MessageCaption_Get(), text.c_str());
    g_InputQueryView.okPressed();
  }
  if (g_Login.active) {
    g_Login.active = false;
    const SDL_MessageBoxButtonData okCancel[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
                                                 {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"}};
    if (ShowButtons(g_Login.title.c_str(), g_Login.text.c_str(), okCancel, 2) == 1) g_LoginView.okPressed();
    else g_LoginView.cancelPressed();
  }
}

void Host::TouchDown(int64_t id, double x, double y, uint32_t buttonMask) {
  PlatformTouch* t = m_touches.Acquire(id);
  if (!t) return;
  // The position must be in place before TouchesBegan, which copies it into the table entry.
  t->x = x, t->y = y;
  // Of the event's touches only this one has just begun; the others are not looked at.
  m_view->TouchesBegan(&t, 1, buttonMask);
  // Only a finger or the primary button can start a tap, and a newer press takes over from the one
  // being watched.
  if (buttonMask < 2) m_tap = {id, Time_GetMicroseconds(), x, y};
}

// Ids that are unknown or have ended are ignored, such as a press the full pool turned away.
void Host::TouchMove(int64_t id, double x, double y) {
  PlatformTouch* t = m_touches.Find(id);
  if (!t) return;
  t->x = x, t->y = y;
  t->phase = kTouchMoved;
  m_view->TouchesMoved(&t, 1);
}

void Host::TouchUp(int64_t id, double x, double y, bool tapCandidate) {
  PlatformTouch* t = m_touches.Find(id);
  if (!t) return;
  t->x = x, t->y = y;
  t->phase = kTouchEnded;
  // Gives back the host's reference only. The table entry keeps its own, so the ended phase stays
  // readable until TouchExport has seen it.
  TouchPool::Release(t);
  const bool tap = tapCandidate && m_tap.id == id && Time_GetMicroseconds() - m_tap.time < kTapMicroseconds &&
                   std::hypot(x - m_tap.x, y - m_tap.y) <= kTapSlop;
  // Forgotten whether or not it was a tap, so a later lift cannot match this press again.
  if (m_tap.id == id) m_tap.id = -1;
  if (tap) m_controller.RespondToTapGesture(x, y);
}

// Points go to the controller and pixels to the view. The drawable is resized before
// LayoutSubviews, because that call makes the frame textures from the view's stored size.
void Host::ViewResized() {
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(m_window, &w, &h);
  SDL_GL_GetDrawableSize(m_window, &pw, &ph);
  m_view->ResizeDrawable(pw, ph);
  m_controller.viewFrame = {0, 0, double(w), double(h)};
  g_StatusBarOrientation = pw > ph ? kStatusLandscapeRight : kStatusPortrait;
  m_controller.ViewWillLayoutSubviews();
  m_view->LayoutSubviews();
  m_view->Renderer()->SafeArea_PostEvent();
}

void Host::HandleEvent(const SDL_Event& e) {
  // A dialog over the game takes the keyboard and the presses on it first.
  if (m_dialogs && m_dialogs->HandleEvent(e, m_view->ViewWidth(), m_view->ViewHeight(), g_DisplayScale)) return;
  // The view's size in points, by which SDL's finger positions, running from 0 to 1, are
  // multiplied. At a width of 800 points 0.25 becomes 200.
  const double viewW = m_view->ViewWidth() / g_DisplayScale, viewH = m_view->ViewHeight() / g_DisplayScale;
  switch (e.type) {
    case SDL_QUIT:
      m_quit = true;
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN: m_controller.ViewDidAppear(); break;
        case SDL_WINDOWEVENT_HIDDEN: m_controller.ViewDidDisappear(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: m_delegate.ApplicationWillResignActive(); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: DelegateBecameActive(); break;
        case SDL_WINDOWEVENT_MINIMIZED:
          m_minimised = true;
          m_controller.hasWindow = false;
          m_delegate.ApplicationDidEnterBackground();
          break;
        case SDL_WINDOWEVENT_RESTORED:
          // SDL also reports a restore when a maximised window returns to its normal size; only
          // one that follows a minimise means coming back from the background.
          if (!m_minimised) break;
          m_minimised = false;
          m_controller.hasWindow = true;
          m_delegate.ApplicationWillEnterForeground();
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          if (m_window) ViewResized();
          break;
      }
      break;
    case SDL_FINGERDOWN:
      // Joins the finger's low 32 bits with 16 bits of the touch device above them, so equal
      // finger numbers on two devices stay apart. The motion and lift cases must build the id in
      // the same way to find the touch again.
      TouchDown(int64_t(e.tfinger.fingerId & 0xFFFFFFFF) | (int64_t(e.tfinger.touchId & 0xFFFF) << 32),
                e.tfinger.x * viewW, e.tfinger.y * viewH, 0);
      break;
    case SDL_FINGERMOTION:
      TouchMove(int64_t(e.tfinger.fingerId & 0xFFFFFFFF) | (int64_t(e.tfinger.touchId & 0xFFFF) << 32),
                e.tfinger.x * viewW, e.tfinger.y * viewH);
      break;
    case SDL_FINGERUP:
      TouchUp(int64_t(e.tfinger.fingerId & 0xFFFFFFFF) | (int64_t(e.tfinger.touchId & 0xFFFF) << 32),
              e.tfinger.x * viewW, e.tfinger.y * viewH, true);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.which != SDL_TOUCH_MOUSEID) TouchDown(MouseId(e.button.button), e.button.x, e.button.y, ButtonMask(e.button.button));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which != SDL_TOUCH_MOUSEID)
        TouchUp(MouseId(e.button.button), e.button.x, e.button.y, e.button.button == SDL_BUTTON_LEFT);
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      // Motion with no button held is a hover. Otherwise each held button's touch is moved, as
      // each is tracked under its own id.
      if (!e.motion.state) {
        m_controller.RespondToHoverGesture(2, e.motion.x, e.motion.y);
        break;
      }
      for (uint8_t b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_X2; ++b)
        if (e.motion.state & SDL_BUTTON(b)) TouchMove(MouseId(b), e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEWHEEL: {
      // SDL's y is positive for a roll away from the user; the pan's translation is positive
      // towards the user (the controller subtracts it), so that away reads as wheel up.
      const double away = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
      m_controller.RespondToScrollWheelGesture(2, -away);
      break;
    }
    case SDL_KEYDOWN:
      // Repeats of a held key are dropped, so the game gets one press for each time the key goes
      // down.
      if (!e.key.repeat) m_view->PressBegan(e.key.keysym.scancode, KeyCharacter(e.key.keysym));
      break;
    case SDL_KEYUP:
      m_view->PressEnded(e.key.keysym.scancode, KeyCharacter(e.key.keysym));
      break;
    case SDL_TEXTINPUT:
      // Text counts only while the keyboard view has the focus; at other times the key events
      // already carry the characters.
      if (m_view->Keyboard()->IsFirstResponder()) m_view->Keyboard()->InsertText(e.text.text);
      break;
    case SDL_AUDIODEVICEADDED: m_delegate.HandleRouteChange(1); break;
    case SDL_AUDIODEVICEREMOVED: m_delegate.HandleRouteChange(2); break;
  }
}

bool Host::ReadLastFrame(std::vector<uint8_t>* rgba, int* width, int* height) {
  *width = m_view->ViewWidth(), *height = m_view->ViewHeight();
  // The size is filled in even on this failure, but no pixels come with it, because flipped frames
  // were not drawn.
  if (!m_view->Presenting()) {
    rgba->clear();
    return false;
  }
  const Drawable d = m_view->ViewDrawable();
  // The headless drawable is a texture that keeps its last contents, so it is read directly and
  // needs no capture. A window depends on SetCapture having been turned on before the frame was
  // presented.
  if (!m_window) {
    m_context->MakeCurrent();
    BasicMetalRenderer::ReadPixels(d.framebuffer, d.width, d.height, rgba);
    return true;
  }
  return m_view->ReadLastPresented(rgba);
}

bool Host::SaveScreenshot(const std::string& path) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  // Nothing is written when no frame could be read, and that also counts as failure.
  return ReadLastFrame(&rgba, &w, &h) && Png_WriteFile(path.c_str(), rgba.data(), w, h);
}

int Host_Run(Host& host, const HostOptions& options) {
  const ES2Renderer& renderer = *host.View().Renderer();
  // Counts the renderer's game frames and not the steps, so steps that complete no game frame do
  // not use up the number asked for.
  const auto more = [&] { return options.frames < 0 || int64_t(renderer.GameFrames()) < options.frames; };
  while (more()) {
    if (!host.Step()) break;
    if (renderer.StartFailed()) {
      fprintf(stderr, "kelvane-runner: the game did not start\n");
      return 1;
    }
    // Asked again so that the run does not sleep once after its last frame.
    if (more()) host.WaitForNextFrame();
  }
  // Reached when the frames ran out or a quit came. Quitting before the game has started therefore
  // still gives status 1.
  if (renderer.GameStarted()) return 0;
  fprintf(stderr, "kelvane-runner: the game never started\n");
  return 1;
}

int Host_Main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!Host_ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "kelvane-runner: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(Host_Usage(), stdout);
    return 0;
  }
  Host_InstallQuitSignals();
  g_pConsole->Output("Kelvane runner %s\n", "0.1");
  Runner().SetArguments(argc, argv);
  std::unique_ptr<Host> host = Host::Create(options, &error);
  if (!host) {
    fprintf(stderr, "kelvane-runner: cannot start graphics: %s\n", error.c_str());
    return 1;
  }
  // Chosen before the first step, as a window's frames can be kept only while they are presented.
  // Headless needs no capture for a screenshot, and without one it skips drawing to its drawable.
  if (!options.screenshot.empty()) host->View().SetCapture(!host->Headless());
  else if (host->Headless()) host->View().SetPresenting(false);
  int status = Host_Run(*host, options);
  // Taken before the runner shuts down, while the last frame and the context still exist. A failed
  // write turns a good run into status 1.
  if (!options.screenshot.empty() && !host->SaveScreenshot(options.screenshot)) {
    fprintf(stderr, "kelvane-runner: cannot write %s\n", options.screenshot.c_str());
    status = 1;
  }
  host->DelegateWillTerminate();
  // The run ends with the process (the frames given ran out, or a quit was asked for): the runner
  // is shut down as at the end of a game, so that what the game holds (its fonts, its unsaved GIF
  // writers, its files) is freed and closed while the graphics still exist.
  if (Runner().IsRunning()) Runner().Shutdown();
  return status;
}
