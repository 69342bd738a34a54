// The host's state that the engine reads and writes: the game orientation mask and the
// orientation requests, the present flag, the drawing size, the display figures, the
// configuration lookup and the hooks through which later subsystems hear about lifecycle
// changes. The host (src/platform) fills these in; the engine never sees the window itself.
#pragma once
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Device.h"
#include "runner/PropertyList.h"

// Engine orientation bits.
constexpr uint32_t kOrientLandscapeRight = 1, kOrientLandscapeLeft = 2, kOrientPortrait = 4,
                   kOrientPortraitUpsideDown = 8;
// Platform (status-bar) orientations.
enum : int { kStatusPortrait = 1, kStatusPortraitUpsideDown = 2, kStatusLandscapeRight = 3, kStatusLandscapeLeft = 4 };

// The signal (SIGINT, SIGTERM) that asked the run to quit, else 0: written by the host's signal
// handler, read by its frame loop and by the runner's waits outside it.
extern volatile sig_atomic_t g_HostQuitSignal;

extern uint32_t g_OrientationMask;     // all bits set until launch
extern int g_StatusBarOrientation;     // the window's current orientation, platform numbering
extern bool g_OrientationWindowRefresh;  // set by Orientation_SetAllowed, consumed by the game view
extern bool g_OrientationApplyRequested; // set by Orientation_RequestApply, consumed by the game view

// Sets the mask from the four flags (15 when none is set) and asks for a window refresh.
void Orientation_SetAllowed(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
void Orientation_RequestApply();
// The mask built from the property list's "UISupportedInterfaceOrientations" (0 when absent).
uint32_t Orientation_MaskFromPropertyList(const PropertyList& plist);
// The platform mask (2 portrait, 4 upside-down, 8 landscape right, 16 landscape left).
uint32_t Orientation_PlatformMask(uint32_t engineMask);
// Whether the mask allows a status-bar orientation; other orientations are allowed.
bool Orientation_Allows(uint32_t engineMask, int statusOrientation);
// The orientation Orientation_ApplyLock turns the status bar to; `s` itself when allowed.
int Orientation_LockTarget(int s, uint32_t engineMask);
// The engine display orientation of the status bar: 1 -> 1, 2 -> 3, 3 -> 2, 4 -> 0, else -1.
int GetDisplayOrientation();

// Drawing size. The present flag, the display size and the largest texture size are the
// graphics device's (graphics/Device.h).
struct DeviceSize {
  int32_t width, height;
};
extern DeviceSize g_DeviceSize[2];  // 1024 x 768 and 640 x 480 until the framebuffer is set up
extern uint32_t g_DefaultFramebuffer;
extern float g_DisplayRefreshRate;  // the screen's maximum frames per second
extern float g_DisplayScale;        // pixels per view point
extern uint8_t g_DisplayLinkMode;   // 1 while the display link paces frames, 0 in timer mode
extern int32_t g_TimingMethod;      // display_set_timing_method: 0..2, 1 by default
extern int64_t g_DebugOverlayFrameValue;

// Screen-edge deferral (home indicator and edge gestures).
extern uint8_t g_EdgeDeferral;
using EdgeDeferralChangedFn = void (*)();
extern EdgeDeferralChangedFn g_pEdgeDeferralChanged;  // the root view controller's update
void Platform_SetEdgeDeferral(bool on);

// The app bundle: the folder that holds games/ and the app's property list.
void Host_SetBundlePath(const char* path);  // kept with a trailing '/'
const std::string& Host_GetBundlePath();
extern PropertyList g_AppPropertyList;

// A configuration text: the property list's value when it is not empty, else the [iOS]
// section of "options.ini" with surrounding double quotes removed, else the property-list
// value (possibly empty), else nothing.
std::optional<std::string> Platform_GetConfigValue(const char* key);

// Lifecycle hooks: the audio wrappers from the start; the extension layer may install others. A
// null hook is a no-op.
struct AudioLifecycleHooks {
  void (*inputPause)();
  void (*devicePause)();
  void (*suspend)();
  void (*unsuspend)();
  void (*deviceResume)();
  void (*inputResume)();
};
extern AudioLifecycleHooks g_AudioHooks;
// Pauses capture, the output device and output, in that order.
void Audio_PauseForHost();
// The reverse, in the reverse order.
void Audio_ResumeForHost();

// Forwarding to the native extension objects. Pattern A reaches every object that responds;
// pattern B skips objects of the application delegate's class.
enum class ExtensionForward { kAll, kSkipDelegateClass };
using ExtensionForwardFn = void (*)(const char* selector, ExtensionForward pattern, const void* args);
extern ExtensionForwardFn g_pExtensionForward;  // installed by IOSExtension_CreateClasses
// The launch options the application received, handed to each extension object's onLaunch:.
extern std::vector<std::string> g_LaunchOptions;
void Extension_Forward(const char* selector, ExtensionForward pattern, const void* args = nullptr);

// The audio session: there is no session to change on this platform, so these log what the
// change would be and succeed.
int AudioSession_AllowInput();
int AudioSession_DisallowInput();
double AudioSession_GetSampleRate();
