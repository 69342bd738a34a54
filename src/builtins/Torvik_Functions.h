// The platform unit: the built-ins that ask the operating system and the device about themselves
// (OS variables and queries, tilt, raw touch positions, display density and GUI size, URLs, the
// clipboard, the pause flag), encoding and digests, video, the application surface, cloud
// requests, and the stubs that keep other platforms' built-ins callable; plus the small platform
// layer other subsystems call for the same facts.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/values/RValue.h"

class CInstance;

void RegisterFunctions_Torvik();
void RegisterVariables_OS();

// ---- Registration families, each in its place of the platform registration ----
void RegisterFunctions_DeviceUrls();            // url_open, url_open_ext, url_open_full, url_get_domain
void RegisterFunctions_DeviceOS();              // shop_leave_rating, get_timer, os_get_*, display_*
void RegisterFunctions_DeviceKeypad();          // Torvik_IsKeypadOpen
void RegisterFunctions_DeviceInput();           // device_mouse_raw_*, *_to_gui, tilt, os_is_paused
void RegisterFunctions_DeviceNetwork();         // os_is_network_connected, power save, orientation
void RegisterFunctions_Cloud();                 // cloud_file_save, cloud_string_save, cloud_synchronise
void RegisterFunctions_Digests();               // base64_*, md5_*, sha1_*
void RegisterFunctions_AppSurface();            // kvl_release_mode, application_surface_*
void RegisterFunctions_ExtensionStubString();   // extension_stubfunc_string
void RegisterFunctions_DebugInput();            // debug_input_record, debug_input_save, debug_input_playback
void RegisterFunctions_Video();                 // video_*

// The shared stubs of other platforms' built-ins: the real 0 and the real -1.
void Stub_ReturnZero(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Stub_ReturnMinusOne(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The 16-bit form of a UTF-8 text that md5_string_unicode and sha1_string_unicode digest: one
// little-endian unit per character below U+10000, else its low 16 bits and then its value shifted
// right by 16.
std::string Text_To16BitForm(const char* text);

// ---- Platform layer ----
constexpr int32_t kOSTypeThisPlatform = 3;
int32_t Platform_GetOSType();

// The pause flag: a registered pause is seen by os_is_paused for exactly the next frame.
void Platform_RegisterPauseEvent();
void Platform_ProcessPauseEvent();  // once per frame, by the frame step
bool Platform_IsPaused();

// The device table: hardware machine name -> display density and device class.
struct DeviceTableEntry {
  const char* machine;
  int32_t dpi;
  int32_t deviceClass;
};
// The row whose machine name equals `machine` exactly, or null.
const DeviceTableEntry* Device_FindTableEntry(const char* machine);
// This machine's name (uname's machine field).
std::string Device_GetMachineName();
// The class of this machine's row, or 1.
int32_t Device_GetModelClass();
// The row's density; without a row 326 for an odd device class and 163 for an even one.
int32_t Device_GetDpiX();
int32_t Device_GetDpiY();
// os_device: recorded once when the game view is made.
extern int32_t g_DeviceClass;

// Accelerometer values (x, y, z) in units of gravity, handed over by the host every frame
// (RunnerSeam::SetTilt); 0 without an accelerometer.
extern float g_DeviceTilt[3];

// Raw position of touch device 0..10 (the host's input state); 0 for other devices.
int32_t DeviceMouse_GetRawX(int32_t device);
int32_t DeviceMouse_GetRawY(int32_t device);

// The shell services a host provides: the clipboard and opening URLs. Without a host (headless),
// the clipboard lives in the process and an opened URL is only logged.
struct PlatformShellHooks {
  bool (*getClipboardText)(std::string* out);  // false when there is no text
  void (*setClipboardText)(const char* text);
  void (*openURL)(const char* url);
};
// Null puts the headless services back.
void Platform_SetShellHooks(const PlatformShellHooks* hooks);
void Platform_OpenURL(const char* url);
bool Platform_ClipboardHasText();
bool Platform_GetClipboardText(std::string* out);
void Platform_SetClipboardText(const char* text);

// Whether a network interface other than loopback is up and running.
bool Platform_IsInternetAvailable();
// Posts the ds_map as a System Event (75).
void Platform_PostSystemEvent(int32_t mapIndex);
// A name not beginning with "/" is taken in the bundle folder; the result is standardised and
// cut at size - 1 characters.
void Platform_MakeFullPath(const char* name, char* destination, size_t size);
void Platform_SetIdleTimerDisabled(bool disabled);
void Platform_SetStatusBarHidden(bool hidden, bool animated);  // no status bar on this host
// Case-insensitive comparison of at most n characters.
int Platform_StringCompareNoCase(const char* a, const char* b, size_t n);
void Platform_InitHook();
void Platform_EndRunHook();

// Window and GUI coordinates: the window-to-GUI transform, and a room position through the
// current view matrix to window pixels (plus half the window's size).
float WindowToGUIX(float x, float y);
float WindowToGUIY(float x, float y);
float ViewToWindowX(float x, float y);
float ViewToWindowY(float x, float y);

// The runner's switches the platform built-ins read.
extern bool g_PowerSaveEnabled;   // the system idle timer (os_powersave_enable)
extern int64_t g_VideoSurfaceId;  // the surface video_draw fills, -1 when none
