/*
 * Formats the studio's log lines, turns entry lists into posted event maps, and holds the table of
 * hooks through which studio classes question the host. StudioHost returns that table, which
 * starts as the headless one. The headless hooks read their answers from a single
 * StudioHostAnswers object and record there what they were asked.
 */
#include "extension/studio/StudioCore.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "extension/studio/StudioHost.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/DebugConsole.h"
#include "io/AsyncRequest.h"

namespace {
std::mutex g_LogLock;
}  // namespace

void Studio_Log(const char* tag, const char* fmt, ...) {
  // Longer messages are cut at 2047 characters; the tag is added afterwards and does not count.
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const std::string line = tag && tag[0] ? std::string(tag) + ": " + text : std::string(text);
  std::lock_guard<std::mutex> hold(g_LogLock);
  Platform_Log(line.c_str());
}

void Studio_PostEvent(std::initializer_list<StudioEntry> entries) {
  const int32_t map = CreateDsMap(0);
  for (const StudioEntry& e : entries) {
    // The pointer decides, not the content: an empty text is still stored as text, while
    // {"status", 1, nullptr} stores the number 1.
    if (e.text) DsMap_AddStringUnchecked(map, e.key, e.text);
    else DsMap_AddRealUnchecked(map, e.key, e.number);
  }
  AsyncEvent_PostDsMap(map, kStudioEventCode);
}

// ---- The headless host's answers ----

namespace {

// Held by the headless hooks around every use of the answers; Openable relies on its caller
// holding it.
std::mutex g_HostLock;

StudioHostAnswers& Answers() {
  static StudioHostAnswers answers;
  return answers;
}

bool Openable(const char* url) {
  const std::string text = url ? url : "";
  for (const std::string& entry : Answers().openableURLs)
    if (text == entry || (entry.size() > 3 && entry.compare(entry.size() - 3, 3, "://") == 0 &&
                          text.compare(0, entry.size(), entry) == 0))
      return true;
  return false;
}

// The entries fill StudioHostHooks by position, so their order must follow its fields.
const StudioHostHooks kHeadless = {
    [](const char* url) {
      std::lock_guard<std::mutex> hold(g_HostLock);
      return Openable(url);
    },
    [](const char* url) {
      std::lock_guard<std::mutex> hold(g_HostLock);
      // Recorded even when the answer will be false, and without asking Openable.
      Answers().opened.push_back(url ? url : "");
      return Answers().openSucceeds;
    },
    [] {
      std::lock_guard<std::mutex> hold(g_HostLock);
      if (Answers().reviewAvailable) ++Answers().reviewRequests;
      return Answers().reviewAvailable;
    },
    [](double* scale, double* nativeScale) {
      std::lock_guard<std::mutex> hold(g_HostLock);
      *scale = Answers().scale, *nativeScale = Answers().nativeScale;
      return Answers().hasMainScreen;
    },
    [] {
      std::lock_guard<std::mutex> hold(g_HostLock);
      return Answers().orientation;
    },
    [](int orientation) {
      std::lock_guard<std::mutex> hold(g_HostLock);
      Answers().orientation = orientation;
      Answers().orientationsSet.push_back(orientation);
    },
    [] {
      std::lock_guard<std::mutex> hold(g_HostLock);
      ++Answers().rotationAttempts;
    },
    [] {
      std::lock_guard<std::mutex> hold(g_HostLock);
      ++Answers().playbackCategorySets;
    },
    [] {
      std::lock_guard<std::mutex> hold(g_HostLock);
      return Answers().bundleIdentifier;
    },
    [](double* width, double* height, double* safeTop) {
      std::lock_guard<std::mutex> hold(g_HostLock);
      *width = Answers().viewWidth, *height = Answers().viewHeight, *safeTop = Answers().safeTop;
    },
    [](double* width, double* height) {
      std::lock_guard<std::mutex> hold(g_HostLock);
      *width = Answers().pixelWidth, *height = Answers().pixelHeight;
    },
};

StudioHostHooks g_Hooks = kHeadless;

}  // namespace

StudioHostAnswers& StudioHost_Answers() { return Answers(); }
// The table is copied whole: the caller's struct may go away afterwards, but a hook left null does
// not fall back to the headless one.
void StudioHost_Install(const StudioHostHooks* hooks) { g_Hooks = hooks ? *hooks : kHeadless; }
const StudioHostHooks& StudioHost() { return g_Hooks; }
