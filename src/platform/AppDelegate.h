// iPad_RunnerAppDelegate: the application delegate. It wires the window, the root view
// controller and the game view together at launch, reads the allowed orientations from the
// app's property list, and turns every lifecycle change into engine actions: audio paused or
// resumed, video paused or resumed, "onResume" posted to the game, the extension objects told.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class EAGLView;
class RunnerViewController;

class iPad_RunnerAppDelegate {
 public:
  bool DidFinishLaunchingWithOptions(const std::vector<std::string>* launchOptions);
  void ApplicationWillResignActive();
  void ApplicationDidBecomeActive();
  void ApplicationWillTerminate();
  void ApplicationDidEnterBackground();
  void ApplicationWillEnterForeground();
  bool OpenURL(const char* url, const char* sourceApplication);
  // The calls the delegate only hands on (memory warnings, time changes, ...).
  void Forward(const char* selector);

  uint32_t SupportedInterfaceOrientationsForWindow() const;
  bool ShouldAutorotateToInterfaceOrientation(int orientation) const { return orientation == 1; }
  RunnerViewController* ViewControllerForPresentingModalView() const { return runnerViewController; }

  void InitAVAudioSession();
  // Audio-session notifications: interruption type 1 began, 0 ended; route-change reasons.
  void HandleInterruption(int type);
  void HandleRouteChange(int reason);

  EAGLView* glView = nullptr;
  RunnerViewController* runnerViewController = nullptr;
};

extern iPad_RunnerAppDelegate* g_AppDelegate;
extern std::vector<std::string> g_LaunchOptions;
extern bool g_AudioInterrupted;
