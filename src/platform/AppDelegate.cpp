/*
 * Translates the host's lifecycle, URL and audio-session callbacks into calls on the runner, the
 * extensions, the audio and the video playback. Launch has to come first, since it publishes the
 * delegate and the game view through globals. Audio is paused on entering the background or on an
 * interruption, and g_AudioInterrupted links the interruption handler to the route-change handler,
 * which can end the pause early.
 */
#include "platform/AppDelegate.h"

#include "foundation/system/DebugConsole.h"
#include "platform/GameView.h"
#include "platform/RootViewController.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "runner/VideoPlayback.h"

iPad_RunnerAppDelegate* g_AppDelegate = nullptr;
bool g_AudioInterrupted = false;

namespace {

// There is no audio session to configure: its state is described as the platform would.
const char* const kSessionCategory = "AVAudioSessionCategoryPlayback";

void LogRoute() { KV_LOG("<route: output Speaker>\n"); }

}  // namespace

bool iPad_RunnerAppDelegate::DidFinishLaunchingWithOptions(const std::vector<std::string>* launchOptions) {
  // These globals are filled before ViewDidLoad, so whatever it runs finds them set.
  g_AppDelegate = this;
  g_OrientationMask = Orientation_MaskFromPropertyList(g_AppPropertyList);
  g_GameView = glView;
  if (runnerViewController) runnerViewController->ViewDidLoad();
  InitAVAudioSession();
  // Null options leave an empty list.
  g_LaunchOptions = launchOptions ? *launchOptions : std::vector<std::string>();
  return true;
}

void iPad_RunnerAppDelegate::ApplicationWillResignActive() {
  // No audio call is made here; the audio is paused on entering the background.
  Runner().RegisterPauseEvent();
  Extension_Forward("onPause", ExtensionForward::kAll);
  VideoPlayback_OnAppInactive();
}

void iPad_RunnerAppDelegate::ApplicationDidBecomeActive() {
  Runner_PostEvent(kAsyncEventSystem, "event_type", "onResume");
  Extension_Forward("onResume", ExtensionForward::kAll);
  VideoPlayback_OnAppActive();
}

void iPad_RunnerAppDelegate::ApplicationWillTerminate() {
  KV_LOG("appWillTerminate!\n");
  Extension_Forward("onStop", ExtensionForward::kAll);
}

void iPad_RunnerAppDelegate::ApplicationDidEnterBackground() {
  Forward("applicationDidEnterBackground:");
  Audio_PauseForHost();
  VideoPlayback_OnAppInactive();
}

void iPad_RunnerAppDelegate::ApplicationWillEnterForeground() {
  Forward("applicationWillEnterForeground:");
  Audio_ResumeForHost();
  VideoPlayback_OnAppActive();
}

bool iPad_RunnerAppDelegate::OpenURL(const char* url, const char* sourceApplication) {
  const char* args[] = {url, sourceApplication, nullptr};
  Extension_Forward("onOpenURL:sourceApplication:annotation:", ExtensionForward::kAll, args);
  return true;
}

void iPad_RunnerAppDelegate::Forward(const char* selector) {
  Extension_Forward(selector, ExtensionForward::kSkipDelegateClass);
}

uint32_t iPad_RunnerAppDelegate::SupportedInterfaceOrientationsForWindow() const {
  // Without a root view controller the mask is 30, bits 1 to 4 set (2 + 4 + 8 + 16).
  return g_RootViewController ? g_RootViewController->SupportedInterfaceOrientations() : 30;
}

void iPad_RunnerAppDelegate::InitAVAudioSession() {
  KV_LOG("Current session route:\n");
  LogRoute();
  KV_LOG("Available Inputs: %s\n", "()");
  KV_LOG("Category: %s\n", kSessionCategory);
  KV_LOG("CategoryOptions: %lu\n", 1ul);
  KV_LOG("Sample Rate: %f\n", AudioSession_GetSampleRate());
}

void iPad_RunnerAppDelegate::HandleInterruption(int type) {
  KV_LOG("Session interrupted > %s\n", type == 1 ? "Begin" : "End");
  // Types other than 1 and 0 are logged and change nothing.
  if (type == 1) {
    Audio_PauseForHost();
    // Lets HandleRouteChange know that the audio is paused and may be resumed before the end
    // notice comes.
    g_AudioInterrupted = true;
    VideoPlayback_OnAppInactive();
  } else if (type == 0) {
    Audio_ResumeForHost();
    VideoPlayback_OnAppActive();
    g_AudioInterrupted = false;
  }
}

void iPad_RunnerAppDelegate::HandleRouteChange(int reason) {
  KV_LOG("Route change:\n");
  switch (reason) {
    case 1: KV_LOG("NewDeviceAvailable\n"); break;
    case 2: KV_LOG("OldDeviceUnavailable\n"); break;
    case 3: KV_LOG("CategoryChange\n"); KV_LOG("New Category: %s\n", kSessionCategory); break;
    case 4: KV_LOG("Override\n"); break;
    case 6: KV_LOG("WakeFromSleep\n"); break;
    case 7: KV_LOG("NoSuitableRouteForCategory\n"); break;
    default: KV_LOG("ReasonUnknown\n"); break;
  }
  KV_LOG("Old route:\n");
  LogRoute();
  KV_LOG("New route:\n");
  LogRoute();
  KV_LOG("Available Inputs: %s\n", "()");
  // Outside an interruption a route change is only logged. During one the audio resumes here, and
  // clearing the flag keeps a second route change from resuming it again.
  if (!g_AudioInterrupted) return;
  KV_LOG("Attempting to handle audio route change during interruption...\n");
  Audio_ResumeForHost();
  g_AudioInterrupted = false;
}
