#include "platform/StudioHost.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "extension/studio/UserDefaults.h"
#include "foundation/system/Time.h"
#include "io/LoadSave.h"
#include "platform/RootViewController.h"
#include "platform/StudioFetch.h"
#include "runner/HostState.h"

namespace {

int64_t g_LastFrame = -1;  // microseconds
int g_DesktopOrientation = 0;

std::string BundleIdentifier() {
  const PlistValue* id = g_AppPropertyList.Find("CFBundleIdentifier");
  return id ? id->text : std::string();
}

void GameView(double* width, double* height, double* safeTop) {
  const RunnerViewController* c = g_RootViewController;
  *width = c ? c->viewFrame.width : 0;
  *height = c ? c->viewFrame.height : 0;
  *safeTop = 0;  // a desktop window has no notch or status bar over the game
}

void WindowPixels(double* width, double* height) {
  double w = 0, h = 0, top = 0;
  GameView(&w, &h, &top);
  *width = w * g_DisplayScale, *height = h * g_DisplayScale;
}

bool MainScreen(double* scale, double* nativeScale) {
  *scale = *nativeScale = g_DisplayScale > 0 ? g_DisplayScale : 1;
  return true;
}

// Schemes a desktop hands to its browser or mail program.
bool DesktopCanOpen(const char* url) {
  const std::string text = url ? url : "";
  for (const char* scheme : {"http://", "https://", "mailto:"})
    if (text.rfind(scheme, 0) == 0) return true;
  return false;
}

const StudioHostHooks& Headless() {
  // The headless answers, with what the host knows for certain filled in.
  static StudioHostHooks hooks = [] {
    StudioHost_Install(nullptr);
    StudioHostHooks h = StudioHost();
    h.bundleIdentifier = BundleIdentifier;
    h.gameView = GameView;
    h.windowPixels = WindowPixels;
    return h;
  }();
  return hooks;
}

const StudioHostHooks kDesktop = {
    DesktopCanOpen,
    [](const char* url) { return SDL_OpenURL(url) == 0; },
    [] { return false; },  // no store to ask for a review
    MainScreen,
    [] { return g_DesktopOrientation; },
    [](int orientation) { g_DesktopOrientation = orientation; },
    [] { Orientation_RequestApply(); },
    [] {},  // one audio category on a desktop
    BundleIdentifier,
    GameView,
    WindowPixels,
};

std::string DefaultsPath() {
  // Preferences/ beside the save area's Documents/ in the per-user data folder.
  std::string folder = Platform_GetSaveDirectory() ? Platform_GetSaveDirectory() : "";
  const std::string documents = "Documents/";
  if (folder.size() >= documents.size() && folder.compare(folder.size() - documents.size(), documents.size(), documents) == 0)
    folder.resize(folder.size() - documents.size());
  if (folder.empty()) return std::string();
  std::string name = BundleIdentifier();
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty() || name == "." || name == "..") name = "runner";
  return folder + "Preferences/" + name + ".plist";
}

}  // namespace

void Studio_InstallHost(bool haveWindow) {
  Studio_RegisterClasses();
  StudioHost_Install(haveWindow ? &kDesktop : &Headless());
  // Real fetches in both cases: a headless run downloads too.
  StudioFetch_InstallCurl();
  UserDefaults::Standard().Open(DefaultsPath());
  // A run may end through exit() with no teardown (a fatal script error): the defaults are
  // still written and the studio's threads stopped before the process's own objects go, or a
  // queue thread still running there would end the process with an abort. Registered after the
  // defaults' store exists, so the handler runs before that store is destroyed.
  static const bool s_AtExit = (std::atexit([] {
                                  UserDefaults::Standard().Synchronize();
                                  Dispatch_Shutdown();
                                  RemoteAssets_StopWorkers();
                                }),
                                true);
  (void)s_AtExit;
  g_LastFrame = -1;
}

void Studio_UninstallHost() {
  UserDefaults::Standard().Synchronize();
  Dispatch_Shutdown();
  StudioHost_Install(nullptr);
  StudioFetch_Install(nullptr);
}

void Studio_HostFrame() {
  const int64_t now = Time_GetMicroseconds();
  if (g_LastFrame < 0 || now < g_LastFrame) g_LastFrame = now;
  // Whole milliseconds move the clock; the rest waits for the next frame.
  const int64_t milliseconds = (now - g_LastFrame) / 1000;
  StudioClock_Advance(milliseconds);
  g_LastFrame += milliseconds * 1000;
  Dispatch_RunMainQueue();
}
