// What the studio classes ask of the host: opening URLs and checking that they can be opened,
// the review prompt, the screen's scales, the device orientation, the audio category, the bundle
// identifier and the game view's layout. The host installs its answers at start-up
// (src/platform); until then, and headless, every answer comes from StudioHost_Answers(), which
// tests set.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct StudioHostHooks {
  bool (*canOpenURL)(const char* url);
  // Opens the URL; the answer is whether it opened.
  bool (*openURL)(const char* url);
  // False when the platform has no review prompt to request.
  bool (*requestReview)();
  // False when there is no main screen.
  bool (*mainScreen)(double* scale, double* nativeScale);
  int (*deviceOrientation)();
  void (*setDeviceOrientation)(int orientation);
  void (*attemptRotation)();
  void (*setAudioCategoryPlayback)();
  std::string (*bundleIdentifier)();
  // The game view's size and the safe area's top inset in points; the window's size in pixels.
  void (*gameView)(double* width, double* height, double* safeTop);
  void (*windowPixels)(double* width, double* height);
};

// The answers of the headless host, and what it was asked.
struct StudioHostAnswers {
  std::vector<std::string> openableURLs;  // exact texts, or "scheme://" prefixes
  bool openSucceeds = true;
  bool reviewAvailable = true;
  bool hasMainScreen = true;
  double scale = 1, nativeScale = 1;
  int orientation = 1;
  std::string bundleIdentifier;
  double viewWidth = 320, viewHeight = 480, safeTop = 0;
  double pixelWidth = 320, pixelHeight = 480;
  // Records.
  std::vector<std::string> opened;
  std::vector<int> orientationsSet;
  int rotationAttempts = 0, reviewRequests = 0, playbackCategorySets = 0;
  // Synchronous fetches answered by the test (from any thread): true with the body, or false.
  // Unset: every fetch fails.
  std::function<bool(const std::string& url, std::string* body)> fetch;
};
StudioHostAnswers& StudioHost_Answers();

void StudioHost_Install(const StudioHostHooks* hooks);  // null restores the headless answers
const StudioHostHooks& StudioHost();

// A synchronous GET that the studio classes make from their queues and worker threads: true with
// the body when the server answered with a success status within the time-out. The host installs
// a real client; until then the headless answers' `fetch` decides.
using StudioFetchHook = bool (*)(const char* url, double timeoutSeconds, std::string* body);
void StudioFetch_Install(StudioFetchHook hook);  // null restores the headless answers
bool Studio_Fetch(const std::string& url, double timeoutSeconds, std::string* body);
