// The device, OS, display, URL, clipboard and pause built-ins, and the platform layer behind them.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "builtins/BuiltinResult.h"
#include "builtins/Function_Misc.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Support.h"
#include "foundation/system/Time.h"
#include "graphics/GuiState.h"
#include "graphics/Matrices.h"
#include "graphics/Surface.h"
#include "io/DeviceId.h"
#include "runner/RunnerSeam.h"
#include "io/LoadSave.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"
#include "vm/Variable_BuiltIn.h"

// Answers script questions about the machine, its display and its locale, and carries out requests
// on URLs, the clipboard, orientation and pausing. The registration routines bind script names to
// handlers in the unnamed namespace, which read their arguments with the QZG helpers and write
// into result. URLs and the clipboard go through the hook table s_Shell, which a host may replace.
// Pausing takes two steps: a request is registered, then Platform_ProcessPauseEvent turns it into
// the state scripts read. Model class and resolution come from kDeviceTable, looked up by the
// machine name uname gives.
int32_t g_DeviceClass = 1;
// Indexes 0, 1 and 2 are what device_get_tilt_x, _y and _z return.
float g_DeviceTilt[3] = {0, 0, 0};
// Holds the opposite of the flag given to Platform_SetIdleTimerDisabled: os_powersave_enable(true)
// passes false there and leaves this true.
bool g_PowerSaveEnabled = true;

namespace {

using builtins::Bool;
using builtins::Real;

// ---- Device table ----

constexpr DeviceTableEntry kDeviceTable[] = {
    {"iPhone1,1", 163, 0}, {"iPhone1,2", 163, 0}, {"iPhone2,1", 163, 0}, {"iPod1,1", 163, 0}, {"iPod2,1", 163, 0},
    {"iPod3,1", 163, 0},
    {"iPhone3,1", 326, 1}, {"iPhone3,2", 326, 1}, {"iPhone3,3", 326, 1}, {"iPhone4,1", 326, 1}, {"iPod4,1", 326, 1},
    {"iPod5,1", 326, 1}, {"iPod7,1", 326, 1},
    {"iPad1,1", 132, 2}, {"iPad2,1", 132, 2}, {"iPad2,2", 132, 2}, {"iPad2,3", 132, 2}, {"iPad2,4", 132, 2},
    {"iPad2,5", 163, 2}, {"iPad2,6", 163, 2}, {"iPad2,7", 163, 2}, {"AppleTV2,1", 163, 2}, {"AppleTV3,1", 163, 2},
    {"AppleTV3,2", 163, 2}, {"AppleTV5,3", 163, 2},
    {"iPad3,1", 264, 3}, {"iPad3,2", 264, 3}, {"iPad3,3", 264, 3}, {"iPad3,4", 264, 3}, {"iPad3,5", 264, 3},
    {"iPad3,6", 264, 3}, {"iPad4,1", 264, 3}, {"iPad4,2", 264, 3}, {"iPad4,3", 264, 3}, {"iPad5,3", 264, 3},
    {"iPad5,4", 264, 3}, {"iPad6,3", 264, 3}, {"iPad6,4", 264, 3}, {"iPad6,7", 264, 3}, {"iPad6,8", 264, 3},
    {"iPad6,11", 264, 3}, {"iPad6,12", 264, 3}, {"iPad7,1", 264, 3}, {"iPad7,2", 264, 3}, {"iPad7,3", 264, 3},
    {"iPad7,4", 264, 3}, {"iPad7,5", 264, 3}, {"iPad7,6", 264, 3}, {"iPad8,1", 264, 3}, {"iPad8,2", 264, 3},
    {"iPad8,3", 264, 3}, {"iPad8,4", 264, 3}, {"iPad8,5", 264, 3}, {"iPad8,6", 264, 3}, {"iPad8,7", 264, 3},
    {"iPad8,8", 264, 3}, {"AppleTV6,2", 264, 3},
    {"iPad4,4", 326, 3}, {"iPad4,5", 326, 3}, {"iPad4,6", 326, 3}, {"iPad4,7", 326, 3}, {"iPad4,8", 326, 3},
    {"iPad4,9", 326, 3}, {"iPad5,1", 326, 3}, {"iPad5,2", 326, 3},
    {"iPhone5,1", 326, 4}, {"iPhone5,2", 326, 4}, {"iPhone5,3", 326, 4}, {"iPhone5,4", 326, 4},
    {"iPhone6,1", 326, 4}, {"iPhone6,2", 326, 4},
    {"iPhone7,2", 401, 5}, {"iPhone7,1", 401, 6}, {"iPhone8,1", 326, 7}, {"iPhone8,2", 401, 8},
    {"iPhone9,1", 326, 9}, {"iPhone9,3", 326, 9}, {"iPhone9,2", 401, 10}, {"iPhone9,4", 401, 10},
    {"iPhone10,1", 326, 11}, {"iPhone10,4", 326, 11}, {"iPhone10,2", 401, 12}, {"iPhone10,5", 401, 12},
    {"iPhone8,4", 326, 13}, {"iPhone10,3", 458, 14}, {"iPhone10,6", 458, 14}, {"iPhone11,2", 458, 15},
    {"iPhone11,8", 326, 16}, {"iPhone11,6", 458, 17},
    {"i386", 163, 18}, {"x86_64", 163, 18},
};
// Pins the number of rows, so one lost or doubled in an edit stops the build; change it together
// with the table.
static_assert(std::size(kDeviceTable) == 91);

// Only the lowest bit of the class counts: odd classes give 326, even ones 163, so the starting
// class 1 gives 326.
int32_t DpiWithoutRow() { return (g_DeviceClass & 1) ? 326 : 163; }

// A row wins over g_DeviceClass: "x86_64" gives 163 from its row, while a name without a row gets
// 326 as long as the class is 1.
int32_t TableDpi() {
  const DeviceTableEntry* row = Device_FindTableEntry(Device_GetMachineName().c_str());
  return row ? row->dpi : DpiWithoutRow();
}

// ---- Pause ----

bool s_PauseRegistered = false;
// Changes only in Platform_ProcessPauseEvent, so its value holds steady between two calls of that
// function.
bool s_Paused = false;

// ---- Shell services ----

std::string s_Clipboard;
// Tells a clipboard never written from one set to empty text; once true it stays true for the life
// of the process.
bool s_ClipboardSet = false;

// On false, out is left as it was, so callers must test the return value before using the text.
bool ProcessClipboardGet(std::string* out) {
  if (!s_ClipboardSet) return false;
  *out = s_Clipboard;
  return true;
}
void ProcessClipboardSet(const char* text) {
  // A null text is stored as empty, because assigning a null pointer to a std::string is
  // undefined.
  s_Clipboard = text ? text : "";
  s_ClipboardSet = true;
}
// The default for opening a URL: it is written to the log and nothing is launched.
void LogURL(const char* url) { KV_LOG("Open URL: %s\n", url); }

// The initialisers are positional (get, set, open), so they must follow the field order of
// PlatformShellHooks.
const PlatformShellHooks kHeadlessShell = {ProcessClipboardGet, ProcessClipboardSet, LogURL};
PlatformShellHooks s_Shell = kHeadlessShell;

// ---- OS variables ----

bool GetOSType(CObjectBase*, int32_t, RValue* r) {
  Real(*r, kOSTypeThisPlatform);
  return true;
}
bool GetOSDevice(CObjectBase*, int32_t, RValue* r) {
  Real(*r, g_DeviceClass);
  return true;
}
bool GetOSVersion(CObjectBase*, int32_t, RValue* r) {
  // Zeroed first, so if uname fails the release text is empty, the loop does not run and the
  // version is 0.
  utsname u{};
  uname(&u);
  int32_t part[3] = {0, 0, 0};
  const char* p = u.release;
  // Reads up to three numbers split by dots; atoi stops at the first character that is not a
  // digit, and parts that are absent stay 0. "5.15.0-91-generic" gives 5, 15 and 0.
  for (int i = 0; i < 3 && *p; ++i) {
    part[i] = atoi(p);
    p = strchr(p, '.');
    if (!p) break;
    ++p;
  }
  // Packs the parts into one number: 5, 15, 0 becomes 5 * 16777216 + 15 * 4096 + 0 = 83947520. The
  // first part is widened to 64 bits so that its shift cannot overflow an int.
  Real(*r, double((int64_t(part[0]) << 24) | ((part[1] & 0xFFFF) << 12) | (part[2] & 0xFFF)));
  return true;
}
bool GetOSBrowser(CObjectBase*, int32_t, RValue* r) {
  Real(*r, -1);
  return true;
}
bool GetBrowserWidth(CObjectBase*, int32_t, RValue* r) {
  Real(*r, g_Window.width);
  return true;
}
bool GetBrowserHeight(CObjectBase*, int32_t, RValue* r) {
  Real(*r, g_Window.height);
  return true;
}

// ---- Built-ins ----

void OsGetInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
  utsname u{};
  uname(&u);
  char host[256] = "";
  // One byte less than the array is offered, so the last zero survives even when a long host name
  // is cut without a terminator.
  gethostname(host, sizeof host - 1);
  struct statvfs disk{};
  const char* home = getenv("HOME");
  // Measures the file system that holds HOME, or the root when HOME is unset; on failure both disk
  // entries become 0.
  const bool haveDisk = statvfs(home ? home : "/", &disk) == 0;
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a figure it does not know, so both must be positive before they are
  // multiplied. The map keeps only the low 32 bits as a signed value: 3 GiB is stored as
  // -1073741824.
  const int64_t memory = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
  // The 16 counts the groups of key, number and string that follow; adding or removing a group
  // must change it too.
  const int32_t map = CreateDsMap(16,                                                   //
                                  "name", 0.0, host,                                    //
                                  "systemName", 0.0, u.sysname,                         //
                                  "systemVersion", 0.0, u.release,                      //
                                  "model", 0.0, u.machine,                              //
                                  "localisedModel", 0.0, u.machine,                     //
                                  "uiIdiom", 0.0, nullptr,                              //
                                  "platform", 0.0, u.machine,                           //
                                  "hwModel", 0.0, u.machine,                            //
                                  "freeDiskSpace", haveDisk ? double(disk.f_bavail) * disk.f_frsize : 0.0, nullptr,
                                  "totalDiskSpace", haveDisk ? double(disk.f_blocks) * disk.f_frsize : 0.0, nullptr,
                                  "cpuFrequency", 0.0, nullptr,                         //
                                  "busFrequency", 0.0, nullptr,                         //
                                  "cpuCount", double(sysconf(_SC_NPROCESSORS_ONLN)), nullptr,
                                  // 32-bit readings, as the hardware queries give them.
                                  "totalMemory", double(int32_t(memory)), nullptr,      //
                                  "userMemory", double(int32_t(memory)), nullptr,       //
                                  "maxSocketBufferSize", 0.0, nullptr);
  {
    DsMutexLock lock;
    GR_AddGraphicsInfo(map);
  }
  {
    DsMutexLock lock;
    // The map is looked up again under this lock and the last entries are left out if it is not
    // found.
    if (DsMap* m = DsMap_Get(map)) {
      const char* id = Platform_GetDeviceId();
      // Platform_GetDeviceId uses this fixed text when it has no id; the "udid" key is then absent
      // rather than filled with the message.
      if (strcmp(id, "NOT YET SUPPORTED") != 0) m->AddCString("udid", id, 0);
      m->AddCString("is64bit", nullptr, 1);
    }
  }
  // Each call makes a new map and nothing here destroys it, so it stays until the script that got
  // the handle does.
  builtins::Handle(result, 0x02000002, map);
}

// A null and an empty configuration name are treated alike, and both read as "Default".
void OsGetConfig(RValue& result, CInstance*, CInstance*, int, RValue*) {
  const char* name = g_GameHeader.configName;
  RValue_SetString(&result, name && *name ? name : "Default");
}

// The first two characters of the first preferred language (LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG); computed once.
const std::string& PreferredLanguage() {
  // The lambda runs on the first call only, so later changes to the environment are not seen.
  static const std::string language = [] {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = getenv(name);
      // "C", "POSIX" and forms such as "C.UTF-8" name no language, so the search goes on to the
      // next variable. "de_DE.UTF-8" gives "de", and a LANGUAGE list "fr:en" gives "fr"; strnlen
      // keeps a value of one character from being read past its end.
      if (v && *v && strcmp(v, "C") && strncmp(v, "C.", 2) && strcmp(v, "POSIX")) return std::string(v, strnlen(v, 2));
    }
    return std::string("en");
  }();
  return language;
}

// The country part of the locale ("en_GB.UTF-8" gives "GB"), else "unknown"; computed once.
const std::string& Region() {
  static const std::string region = [] {
    // LANGUAGE is not consulted here, so language and region may come from different variables.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = getenv(name);
      const char* under = v ? strchr(v, '_') : nullptr;
      // The second letter is read only when the first is one, so a value ending in "_" is not read
      // beyond its terminator. The casts matter because isalpha is undefined for negative char
      // values.
      if (under && isalpha(static_cast<unsigned char>(under[1])) && isalpha(static_cast<unsigned char>(under[2])))
        return std::string(under + 1, 2);
    }
    return std::string("unknown");
  }();
  return region;
}

void OsGetLanguage(RValue& result, CInstance*, CInstance*, int, RValue*) {
  RValue_SetString(&result, PreferredLanguage().c_str());
}
void OsGetRegion(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, Region().c_str()); }
// One fixed answer shared by the permission, compiled-code and keypad built-ins; changing it
// changes them all.
void RealZero(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 0); }
// Backs window_has_focus, which therefore reports focus on every call.
void RealOne(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 1); }
void OsIsPaused(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, s_Paused ? 1 : 0); }

}  // namespace

// Sends nothing: an interface that has an address, is up and running and is not loopback is
// enough. A local network with no route outside therefore counts as available too.
bool Platform_IsInternetAvailable() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  // The walk ends at the first match. Entries may have no address, hence the null test on
  // ifa_addr.
  for (ifaddrs* a = list; a && !up; a = a->ifa_next)
    up = a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK);
  // The list belongs to this function once getifaddrs succeeds, and it is released whether or not
  // a match was found.
  freeifaddrs(list);
  return up;
}

namespace {

void OsIsNetworkConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The argument is optional; without it the mode is 0. Modes 0 to 3 all lead to the same check,
  // and only values outside that range are told apart.
  const int32_t mode = argc > 0 ? QZGI32(args, 0) : 0;
  if (mode < 0 || mode > 3) {
    Bool(result, false);
    RaiseError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
    return;
  }
  Bool(result, Platform_IsInternetAvailable());
}

void OsPowersaveEnable(RValue&, CInstance*, CInstance*, int, RValue* args) { Platform_SetIdleTimerDisabled(!QZGB(args, 0)); }

// An option counts as on when atoi reads a non-zero number, so "1" is on, while a missing option,
// "0" and "true" are off. With none on the mask is 0, which SetOrientationMask widens to all four.
uint32_t OptionMask() {
  auto on = [](const char* key) {
    const char* v = Runner().GetOption("iOS", key);
    return v && atoi(v) != 0;
  };
  uint32_t mask = 0;
  if (on("OrientLandscapeFlipped")) mask |= kOrientLandscapeRight;
  if (on("OrientLandscape")) mask |= kOrientLandscapeLeft;
  if (on("OrientPortrait")) mask |= kOrientPortrait;
  if (on("OrientPortraitFlipped")) mask |= kOrientPortraitUpsideDown;
  return mask;
}

void SetOrientationMask(uint32_t mask) {
  // A mask of 0 would allow no orientation at all, so it stands for all four bits: 1 + 2 + 4 + 8 =
  // 15.
  g_OrientationMask = mask ? mask : 15;
  // Raised even if the mask did not change, so every call asks for a refresh.
  g_OrientationWindowRefresh = true;
}

// A positive argument locks to the orientation the display has now; zero or less goes back to the
// mask from the project options.
void OsLockOrientation(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  uint32_t mask;
  if (QZGR(args, 0) > 0) {
    // Indexed by the display orientation: 2, for example, gives mask 1. A value outside 0 to 3
    // gives mask 0, which ends up as all four allowed.
    static constexpr uint32_t kByOrientation[4] = {2, 4, 1, 8};
    const int o = GetDisplayOrientation();
    mask = o >= 0 && o < 4 ? kByOrientation[o] : 0;
  } else {
    mask = OptionMask();
  }
  SetOrientationMask(mask);
  Real(result, 0);
}

void OsSetOrientationLock(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The first argument adds bit 2 and the second bit 4, so both give 6. With neither, the sum is 0
  // and all four orientations are allowed again.
  SetOrientationMask((QZGB(args, 0) ? 2u : 0u) + (QZGB(args, 1) ? 4u : 0u));
  Real(result, 0);
}

// A double holds whole microseconds exactly up to 2^53, about 285 years.
void GetTimer(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, double(Time_GetMicroseconds())); }

// Axis indexes a three-element array without a check, so only 0, 1 and 2 may be instantiated.
template <int Axis>
void DeviceGetTilt(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, g_DeviceTilt[Axis]);
}

// The device number is checked in DeviceMouse_GetRawX, so an unknown device reads as 0 rather than
// raising an error.
void MouseRawX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, DeviceMouse_GetRawX(QZGI32(args, 0)));
}
void MouseRawY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, DeviceMouse_GetRawY(QZGI32(args, 0)));
}
void MouseXToGui(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t d = QZGI32(args, 0);
  // Outside 0 to 9 the result is left untouched, unlike the raw readings, which give 0.
  if (d < 0 || d > 9) return;
  float x, y;
  // The conversion works on a point, so both coordinates are read even though only x is kept.
  WindowToGUI(float(DeviceMouse_GetRawX(d)), float(DeviceMouse_GetRawY(d)), &x, &y);
  Real(result, std::floor(x));
}
void MouseYToGui(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t d = QZGI32(args, 0);
  if (d < 0 || d > 9) return;
  float x, y;
  WindowToGUI(float(DeviceMouse_GetRawX(d)), float(DeviceMouse_GetRawY(d)), &x, &y);
  // floor rounds towards minus infinity, so a point just above the GUI at -0.5 gives -1 and not 0.
  Real(result, std::floor(y));
}

void DisplayGetDpiX(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Device_GetDpiX()); }
void DisplayGetDpiY(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Device_GetDpiY()); }

// Run by both GUI setters so that a scale or offset from an earlier call does not carry over into
// the new layout.
void ResetGuiPlacement() {
  g_GuiSize.offsetX = g_GuiSize.offsetY = kGuiOffsetUnset;
  g_GuiSize.scaleX = g_GuiSize.scaleY = 1.0f;
}

// Any negative size counts as unset in GuiExtent, so passing -1 returns the GUI to the default
// extents.
void DisplaySetGuiSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  g_GuiSize.width = QZGI32(args, 0);
  g_GuiSize.height = QZGI32(args, 1);
  g_GuiSize.maximise = false;
  ResetGuiPlacement();
  if (g_GuiSize.active) GUI_UpdateVisibleBounds();
  Real(result, 0);
}

void DisplaySetGuiMaximise(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  g_GuiSize.maximise = true;
  // The reset has to come before the arguments are stored, or it would wipe the scale they set.
  ResetGuiPlacement();
  g_GuiSize.width = g_GuiSize.height = -1;
  // The pair (-1, -1) asks for maximising with the default placement, so it is not stored as a
  // scale.
  const bool keep = argc == 2 && QZGF(args, 0) == -1.0f && QZGF(args, 1) == -1.0f;
  if (!keep) {
    float* fields[4] = {&g_GuiSize.scaleX, &g_GuiSize.scaleY, &g_GuiSize.offsetX, &g_GuiSize.offsetY};
    // Arguments fill the fields in the order of the array; those not given keep their reset values
    // and any beyond four are ignored.
    for (int i = 0; i < argc && i < 4; ++i) *fields[i] = QZGF(args, i);
  }
  if (g_GuiSize.active) GUI_UpdateVisibleBounds();
}

// With no GUI size set the GUI follows the window when maximised, else the application surface
// (which need not have the window's size: the frame is the host's), or the window without one.
double GuiExtent(int32_t size, int32_t window, int32_t (*surfaceExtent)(int32_t), float scale) {
  double w = size;
  if (w < 0) {
    // The surface is measured only once it is known to exist; otherwise the window's extent is
    // used.
    if (g_GuiSize.maximise || !GR_Surface_Exists(g_ApplicationSurfaceId)) w = window;
    else w = surfaceExtent(g_ApplicationSurfaceId);
  }
  // A scale of 0 is taken as 1 to avoid dividing by it. A maximised GUI in a window 1281 wide at
  // scale 2 gives 640.5, cut to 640.
  return std::trunc(w / (scale == 0 ? 1.0 : double(scale)));
}
void DisplayGetGuiWidth(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, GuiExtent(g_GuiSize.width, g_Window.width, GR_Surface_GetWidth, g_GuiSize.scaleX));
}
void DisplayGetGuiHeight(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, GuiExtent(g_GuiSize.height, g_Window.height, GR_Surface_GetHeight, g_GuiSize.scaleY));
}

// Letter case is ignored and only the prefix's length is compared, so "FILE:/a" matches "file:/".
bool StartsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// Text without a protocol is looked up as a file; anything else goes to the platform as written,
// apart from two refused protocols. Each error returns without setting the result.
void UrlOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) {
    RaiseError("Illegal argument count");
    return;
  }
  if (RValue_Kind(&args[0]) != VALUE_STRING) {
    RaiseError("Illegal argument type");
    return;
  }
  const char* text = RValue_GetString(&args[0]);
  if (!text) text = "";
  const char* colon = strchr(text, ':');
  // A colon right after the first character, as in "c:/a.txt", does not count as a protocol, so
  // such text is handled as a file name.
  if (!colon || colon == text + 1) {
    // A file of the save area or the bundle.
    char path[1024] = "";
    // The save area is asked first, so a saved file hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(text)) LoadSave_MakeSavePath(path, sizeof path, text);
    else if (LoadSave_BundleFileExists(text)) LoadSave_MakeBundlePath(path, sizeof path, text);
    else {
      RaiseError("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
      return;
    }
    // If no path could be written, the text falls through to the protocol checks and is opened as
    // it stands.
    if (*path) {
      const std::string url = std::string("file:/") + path;
      Platform_OpenURL(url.substr(0, 1024).c_str());
      Real(result, 0);
      return;
    }
  }
  // File URLs are opened only when built above from a save or bundle file; one written by the
  // script is refused, in either letter case.
  if (StartsWithNoCase(text, "file:/") || StartsWithNoCase(text, "javascript:")) {
    RaiseError("Requested URI protocol is not supported.");
    return;
  }
  Platform_OpenURL(text);
  Real(result, 0);
}

// Drops the extra arguments of the longer forms. A count of 0 is passed on as 0, so UrlOpen raises
// its count error instead of reading a missing argument.
void UrlOpenFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  UrlOpen(result, self, other, argc > 0 ? 1 : 0, args);
}

void UrlGetDomain(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, "localhost"); }

// Rating prompts only exist on system versions before 10.3; this host is never one of them.
void ShopLeaveRating(RValue&, CInstance*, CInstance*, int, RValue*) {}

void ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) { Bool(result, Platform_ClipboardHasText()); }
// With no text to give, the result is left untouched rather than set to an empty string.
void ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
  std::string text;
  if (Platform_GetClipboardText(&text)) RValue_SetString(&result, text.c_str());
}
void ClipboardSetText(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Platform_SetClipboardText(QZGS(args, 0));
  Real(result, 0);
}

}  // namespace

// ---- Platform layer ----

int32_t Platform_GetOSType() { return kOSTypeThisPlatform; }

// Takes effect at the next Platform_ProcessPauseEvent; several requests before it count as one.
void Platform_RegisterPauseEvent() { s_PauseRegistered = true; }

// The request is used up by each call, so the host must register again before every call to stay
// paused. The first call without a request ends the pause, and further ones do nothing.
void Platform_ProcessPauseEvent() {
  if (s_PauseRegistered) {
    KV_LOG("Pause event has been registered for this frame\n");
    s_Paused = true;
    s_PauseRegistered = false;
  } else if (s_Paused) {
    KV_LOG("Pause event has been unregistered\n");
    s_Paused = false;
  }
}

bool Platform_IsPaused() { return s_Paused; }

void Platform_PostSystemEvent(int32_t mapIndex) { Platform_PostAsyncEvent(mapIndex, kAsyncEventSystem); }

// Names starting with "/" are taken as they are; others are joined to the bundle path with no
// separator added, so that path must end in one.
void Platform_MakeFullPath(const char* name, char* destination, size_t size) {
  if (!size) return;
  const std::string full = name[0] == '/' ? std::string(name) : std::string(GetBundlePath()) + name;
  // Works on the text alone, without reading the disk or following links: "/app/a/../b.txt"
  // becomes "/app/b.txt".
  const std::string standard = std::filesystem::path(full).lexically_normal().string();
  // A path too long for the destination is cut, but still ends in a zero.
  snprintf(destination, size, "%s", standard.c_str());
}

void Platform_SetIdleTimerDisabled(bool disabled) { g_PowerSaveEnabled = !disabled; }
void Platform_SetStatusBarHidden(bool, bool) {}
int Platform_StringCompareNoCase(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
void Platform_InitHook() {}
void Platform_EndRunHook() {}

// Takes y as well because the conversion works on a whole point; only the x half is returned.
float WindowToGUIX(float x, float y) {
  float gx, gy;
  WindowToGUI(x, y, &gx, &gy);
  return gx;
}
float WindowToGUIY(float x, float y) {
  float gx, gy;
  WindowToGUI(x, y, &gx, &gy);
  return gy;
}
float ViewToWindowX(float x, float y) {
  float m[16];
  GR_D3D_GetMatrix(kMatrixView, m);
  // Transforms the point (x, y, 0) by the view matrix and moves the origin to the window's centre.
  // With an identity matrix and a width of 1280, x = 10 gives 650; the halving is in integers, so
  // 641 gives 320.
  return m[12] + x * m[0] + y * m[4] + float(g_Window.width / 2);
}
float ViewToWindowY(float x, float y) {
  float m[16];
  GR_D3D_GetMatrix(kMatrixView, m);
  // The same sum with the matrix entries one further on, which hold the y parts.
  return m[13] + x * m[1] + y * m[5] + float(g_Window.height / 2);
}

// The match is exact, including letter case. The row returned lives in a constant table, so the
// pointer stays valid and must not be freed.
const DeviceTableEntry* Device_FindTableEntry(const char* machine) {
  for (const DeviceTableEntry& row : kDeviceTable)
    if (!strcmp(row.machine, machine)) return &row;
  return nullptr;
}

std::string Device_GetMachineName() {
  utsname u{};
  // The empty name given on failure matches no row, so lookups take their fallback values.
  return uname(&u) == 0 ? std::string(u.machine) : std::string();
}

// A machine without a row is class 1 here whatever g_DeviceClass holds, whereas the resolution
// fallback does read that variable.
int32_t Device_GetModelClass() {
  const DeviceTableEntry* row = Device_FindTableEntry(Device_GetMachineName().c_str());
  return row ? row->deviceClass : 1;
}

// One figure per row serves both axes, so the horizontal and vertical values are equal.
int32_t Device_GetDpiX() { return TableDpi(); }
int32_t Device_GetDpiY() { return TableDpi(); }

int32_t DeviceMouse_GetRawX(int32_t device) {
  // The check keeps a device number from a script inside the input arrays.
  return device >= 0 && device < kInputDevices ? g_IOInputState.rawX[device] : 0;
}
int32_t DeviceMouse_GetRawY(int32_t device) {
  return device >= 0 && device < kInputDevices ? g_IOInputState.rawY[device] : 0;
}

// The table is copied, so the caller's need not outlive the call. All three hooks must be set,
// since they are called without a null test; passing null brings back the defaults.
void Platform_SetShellHooks(const PlatformShellHooks* hooks) { s_Shell = hooks ? *hooks : kHeadlessShell; }
void Platform_OpenURL(const char* url) { s_Shell.openURL(url); }
// The text is fetched whole and dropped, as only the hook's return value matters. With the default
// hooks, text set to empty still counts as text.
bool Platform_ClipboardHasText() {
  std::string text;
  return s_Shell.getClipboardText(&text);
}
bool Platform_GetClipboardText(std::string* out) { return s_Shell.getClipboardText(out); }
void Platform_SetClipboardText(const char* text) { s_Shell.setClipboardText(text); }

void RegisterVariables_OS() {
  Variable_BuiltIn_Add("os_type", GetOSType, nullptr);
  Variable_BuiltIn_Add("os_device", GetOSDevice, nullptr);
  Variable_BuiltIn_Add("os_version", GetOSVersion, nullptr);
  Variable_BuiltIn_Add("os_browser", GetOSBrowser, nullptr);
  Variable_BuiltIn_Add("browser_width", GetBrowserWidth, nullptr);
  Variable_BuiltIn_Add("browser_height", GetBrowserHeight, nullptr);
}

void RegisterFunctions_Clipboard() {
  Function_Add("clipboard_has_text", ClipboardHasText, 0);
  Function_Add("clipboard_set_text", ClipboardSetText, 1);
  Function_Add("clipboard_get_text", ClipboardGetText, 0);
}

// The device families, each in its place of the platform registration.
void RegisterFunctions_DeviceUrls() {
  Function_Add("url_open", UrlOpen, 1);
  // Both longer forms share one handler and differ only in the argument count they are registered
  // with.
  Function_Add("url_open_ext", UrlOpenFirst, 2);
  Function_Add("url_open_full", UrlOpenFirst, 3);
  Function_Add("url_get_domain", UrlGetDomain, 1);
}

void RegisterFunctions_DeviceOS() {
  Function_Add("shop_leave_rating", ShopLeaveRating, 4);
  Function_Add("get_timer", GetTimer, 0);
  Function_Add("os_get_config", OsGetConfig, 0);
  Function_Add("os_get_info", OsGetInfo, 0);
  Function_Add("os_get_language", OsGetLanguage, 0);
  Function_Add("os_get_region", OsGetRegion, 0);
  Function_Add("os_request_permission", RealZero, 1);
  Function_Add("os_check_permission", RealZero, 1);
  Function_Add("code_is_compiled", RealZero, 0);
  Function_Add("display_get_dpi_x", DisplayGetDpiX, 0);
  Function_Add("display_get_dpi_y", DisplayGetDpiY, 0);
  Function_Add("display_set_gui_size", DisplaySetGuiSize, 2);
  Function_Add("display_get_gui_width", DisplayGetGuiWidth, 0);
  Function_Add("display_get_gui_height", DisplayGetGuiHeight, 0);
  // Both spellings bind to the same handler, so a change reaches each of them.
  Function_Add("display_set_gui_maximise", DisplaySetGuiMaximise, 2);
  Function_Add("display_set_gui_maximize", DisplaySetGuiMaximise, 2);
}

void RegisterFunctions_DeviceKeypad() { Function_Add("Torvik_IsKeypadOpen", RealZero, 0); }

void RegisterFunctions_DeviceInput() {
  Function_Add("device_mouse_raw_x", MouseRawX, 1);
  Function_Add("device_mouse_raw_y", MouseRawY, 1);
  Function_Add("device_mouse_x_to_gui", MouseXToGui, 1);
  Function_Add("device_mouse_y_to_gui", MouseYToGui, 1);
  Function_Add("device_get_tilt_x", DeviceGetTilt<0>, 0);
  Function_Add("device_get_tilt_y", DeviceGetTilt<1>, 0);
  Function_Add("device_get_tilt_z", DeviceGetTilt<2>, 0);
  Function_Add("device_is_keypad_open", RealZero, 0);
  Function_Add("os_is_paused", OsIsPaused, 0);
  Function_Add("window_has_focus", RealOne, 0);
}

void RegisterFunctions_DeviceNetwork() {
  // Registered with -1 because the mode is optional; the handler checks argc itself.
  Function_Add("os_is_network_connected", OsIsNetworkConnected, -1);
  Function_Add("os_powersave_enable", OsPowersaveEnable, 1);
  Function_Add("os_lock_orientation", OsLockOrientation, 1);
  Function_Add("os_set_orientation_lock", OsSetOrientationLock, 2);
}
