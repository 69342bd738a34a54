// The runner's keys of "options.ini" (its [iOS] section), read at every start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extension/Extension_Bridge.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/formats/IniFile.h"
#include "runner/HostState.h"
#include "runner/Run_Command.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "vm/VM_Exec.h"

char g_DebugAddress[256];
int32_t g_DebugPort = 0;

namespace {

// Orientation keys keep their value from run to run while the file leaves them out.
bool g_OrientLandscape = false, g_OrientLandscapeFlipped = false, g_OrientPortrait = false,
     g_OrientPortraitFlipped = false;

const char* Value(IniFile* ini, const char* section, const char* key) {
  const IniKey* k = ini ? ini->GetKey(section, key) : nullptr;
  return k ? k->value : nullptr;
}

// "True" 1, "False" 0, else a number other than 0.
void ReadFlag(IniFile* ini, const char* key, bool* flag) {
  const char* v = Value(ini, "iOS", key);
  if (!v) return;
  *flag = !strcmp(v, "True") ? true : !strcmp(v, "False") ? false : atoi(v) != 0;
}

}  // namespace

void Runner_ReadPlatformOptions(IniFile* ini) {
  // [tvOS] halfipad1Textures halves textures on one class of device only, which this host never is.
  if (const char* v = Value(ini, "iOS", "iosHomeIndicatorDefer")) Platform_SetEdgeDeferral(atoi(v) != 0);
  const char* broadcast = Value(ini, "iOS", "BroadcastEnabled");
  g_BroadcastEnabled = broadcast && !strcmp(broadcast, "True");
}

void Runner_ReadOptions(IniFile* ini) {
  Runner_ReadPlatformOptions(ini);
  IOSExtension_CreateClasses();
  if (!ini) return;
  ReadFlag(ini, "OrientLandscape", &g_OrientLandscape);
  ReadFlag(ini, "OrientLandscapeFlipped", &g_OrientLandscapeFlipped);
  ReadFlag(ini, "OrientPortrait", &g_OrientPortrait);
  ReadFlag(ini, "OrientPortraitFlipped", &g_OrientPortraitFlipped);
  Orientation_SetAllowed(g_OrientLandscape, g_OrientPortrait, g_OrientLandscapeFlipped, g_OrientPortraitFlipped);
  if (!g_FirstRun) Orientation_RequestApply();

  if (const char* v = Value(ini, "iOS", "Debug"); v && atoi(v) != 0) {
    g_DebugMode = true;
    g_ConsoleDebugWords = 0x40000002;
  }
  if (const char* v = Value(ini, "iOS", "Trace"); v && atoi(v) != 0) g_VMTrace = true;
  if (const char* v = Value(ini, "iOS", "debugIP")) {
    const char* colon = strrchr(v, ':');
    const size_t n = colon ? size_t(colon - v) : strlen(v);
    snprintf(g_DebugAddress, sizeof g_DebugAddress, "%.*s", int(n), v);
    g_DebugPort = colon ? atoi(colon + 1) : 0;
    g_pConsole->Output("debugIP=%s Port=%d\n", g_DebugAddress, g_DebugPort);
  }
}
