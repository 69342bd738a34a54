/*
 * Defines the globals through which host and engine exchange orientation, display, audio and
 * extension state, with the small functions that convert or act on them. Orientation travels as an
 * engine bit mask, which is tested against status-bar numbers or re-encoded as a platform mask.
 * Requests are only recorded as flags here, for the game view to pick up later. Calls out of this
 * code go through replaceable function pointers, which are tested for null first.
 */
#include "runner/HostState.h"

#include <cstring>

#include "audio/Audio_Interface.h"
#include "foundation/system/DebugConsole.h"
#include "runner/RunnerSeam.h"

// A signal handler may portably write only a few kinds of object, and volatile sig_atomic_t is
// one; volatile also makes a polling loop reread it each time.
volatile sig_atomic_t g_HostQuitSignal = 0;

// With every bit set, each orientation counts as allowed, so Orientation_LockTarget turns nothing
// until a real mask is stored.
uint32_t g_OrientationMask = 0xFFFFFFFFu;
int g_StatusBarOrientation = kStatusPortrait;
bool g_OrientationWindowRefresh = false;
bool g_OrientationApplyRequested = false;

DeviceSize g_DeviceSize[2] = {{1024, 768}, {640, 480}};
uint32_t g_DefaultFramebuffer = 0;
float g_DisplayRefreshRate = 60.0f;
float g_DisplayScale = 1.0f;
uint8_t g_DisplayLinkMode = 0;
int32_t g_TimingMethod = 1;
int64_t g_DebugOverlayFrameValue = 0;

uint8_t g_EdgeDeferral = 0;
EdgeDeferralChangedFn g_pEdgeDeferralChanged = nullptr;

PropertyList g_AppPropertyList;
// The audio wrappers: capture, the output device and the library's suspension, each guarded (silent
// with -noaudio, a warning before start-up).
AudioLifecycleHooks g_AudioHooks = {Audio_InputPause, Audio_DevicePause, Audio_Suspend,
                                    Audio_Unsuspend,  Audio_DeviceResume, Audio_InputResume};
ExtensionForwardFn g_pExtensionForward = nullptr;
std::vector<std::string> g_LaunchOptions;

namespace {
std::string g_BundlePath;
}

void Orientation_SetAllowed(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) {
  uint32_t mask = (landscape ? kOrientLandscapeLeft : 0) | (portrait ? kOrientPortrait : 0) |
                  (landscapeFlipped ? kOrientLandscapeRight : 0) | (portraitFlipped ? kOrientPortraitUpsideDown : 0);
  // The refresh flag below is raised even when the mask comes out unchanged.
  g_OrientationMask = mask ? mask : 15;
  g_OrientationWindowRefresh = true;
}

void Orientation_RequestApply() { g_OrientationApplyRequested = true; }

uint32_t Orientation_MaskFromPropertyList(const PropertyList& plist) {
  static const std::pair<const char*, uint32_t> kNames[] = {
      {"UIInterfaceOrientationPortrait", kOrientPortrait},
      {"UIInterfaceOrientationPortraitUpsideDown", kOrientPortraitUpsideDown},
      {"UIInterfaceOrientationLandscapeLeft", kOrientLandscapeLeft},
      {"UIInterfaceOrientationLandscapeRight", kOrientLandscapeRight}};
  const PlistValue* list = plist.Find("UISupportedInterfaceOrientations");
  uint32_t mask = 0;
  if (!list || list->kind != PlistValue::kArray) return 0;
  // Items that are not strings or match no name add nothing, and repeats are harmless because bits
  // are ORed. Portrait plus LandscapeLeft gives 4 | 2 = 6.
  for (const PlistValue& item : list->items)
    for (const auto& [name, bit] : kNames)
      if (item.kind == PlistValue::kString && item.text == name) mask |= bit;
  return mask;
}

// Landscape bits 1 and 2 move up to 8 and 16, portrait bits 4 and 8 down to 2 and 4; higher bits
// are dropped. Mask 6 gives 16 | 2 = 18, and all ones gives 30.
uint32_t Orientation_PlatformMask(uint32_t m) { return ((m & 3) << 3) | ((m >> 1) & 6); }

bool Orientation_Allows(uint32_t m, int s) {
  switch (s) {
    case kStatusPortrait: return m & kOrientPortrait;
    case kStatusPortraitUpsideDown: return m & kOrientPortraitUpsideDown;
    case kStatusLandscapeRight: return m & kOrientLandscapeRight;
    case kStatusLandscapeLeft: return m & kOrientLandscapeLeft;
    default: return true;
  }
}

// Falls back in the order landscape left, landscape right, portrait, then upside-down. With s = 1
// and mask 3 the result is 4. A mask with none of the four bits leaves s as it is.
int Orientation_LockTarget(int s, uint32_t m) {
  if (Orientation_Allows(m, s)) return s;
  if (!(m & (kOrientLandscapeRight | kOrientLandscapeLeft | kOrientPortrait)))
    return (m & kOrientPortraitUpsideDown) ? kStatusPortraitUpsideDown : s;
  if (!(m & (kOrientLandscapeRight | kOrientLandscapeLeft))) return kStatusPortrait;
  return (m & kOrientLandscapeLeft) ? kStatusLandscapeLeft : kStatusLandscapeRight;
}

int GetDisplayOrientation() {
  switch (g_StatusBarOrientation) {
    case kStatusPortrait: return 1;
    case kStatusPortraitUpsideDown: return 3;
    case kStatusLandscapeRight: return 2;
    case kStatusLandscapeLeft: return 0;
    default: return -1;
  }
}

void Platform_SetEdgeDeferral(bool on) {
  g_EdgeDeferral = on ? 1 : 0;
  // Runs after the flag is stored, so the callback can read the new value; it is called even when
  // the value did not change.
  if (g_pEdgeDeferralChanged) g_pEdgeDeferralChanged();
}

void Host_SetBundlePath(const char* path) {
  g_BundlePath = path ? path : "";
  // An empty path gets no slash, since "/" would turn names appended to it into paths from the
  // root.
  if (!g_BundlePath.empty() && g_BundlePath.back() != '/') g_BundlePath += '/';
}

const std::string& Host_GetBundlePath() { return g_BundlePath; }

std::optional<std::string> Platform_GetConfigValue(const char* key) {
  std::optional<std::string> fromList;
  // Arrays and dictionaries count as absent, leaving fromList without a value.
  if (const PlistValue* v = g_AppPropertyList.Find(key); v && v->kind != PlistValue::kArray && v->kind != PlistValue::kDict)
    fromList = v->text;
  if (fromList && !fromList->empty()) return fromList;
  const char* option = Runner().GetOption("iOS", key);
  if (!option) return fromList;
  std::string text = option;
  // The size test keeps a lone quote character, which is both front and back, from being stripped.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

namespace {
void Call(void (*fn)()) {
  if (fn) fn();
}
}  // namespace

void Audio_PauseForHost() {
  Call(g_AudioHooks.inputPause);
  Call(g_AudioHooks.devicePause);
  Call(g_AudioHooks.suspend);
}

void Audio_ResumeForHost() {
  Call(g_AudioHooks.unsuspend);
  Call(g_AudioHooks.deviceResume);
  Call(g_AudioHooks.inputResume);
}

void Extension_Forward(const char* selector, ExtensionForward pattern, const void* args) {
  if (g_pExtensionForward) g_pExtensionForward(selector, pattern, args);
}

int AudioSession_AllowInput() {
  KV_LOG("Note: Upgraded audio session to allow audio input\n");
  return 0;
}

int AudioSession_DisallowInput() {
  KV_LOG("Note: Downgraded audio session to disallow audio input\n");
  return 0;
}

double AudioSession_GetSampleRate() { return 48000.0; }
