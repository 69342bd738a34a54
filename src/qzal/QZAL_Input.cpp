/*
 * Records from capture devices through a table of entries keyed by handle. Device indexes refer to
 * a name list that is refreshed on each count, info or start call, while a running recording is
 * reached by its handle alone. Start opens the device or takes up a paused entry, reading works on
 * active entries, and stop closes the device and frees the handle for reuse. Pause keeps devices
 * open and notes which handles to restart. The tables are plain globals without a lock.
 */
#include "qzal/QZAL_Input.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzal/AL_Capture.h"

namespace {

// An entry stays in the table while paused: active is 0 then, but the device remains open.
struct InputEntry {
  std::string name;
  ALCdevice* device = nullptr;
  uint8_t active = 0;
};

// A position in this list is the device index callers pass in.
std::vector<std::string> g_DeviceNames;
std::unordered_map<int32_t, InputEntry> g_Inputs;
// Handles given back by stopped recordings and failed opens, reused oldest first before
// g_NextHandle grows.
std::deque<int32_t> g_FreeHandles;
int32_t g_NextHandle = 0;
std::vector<int32_t> g_Paused;

QZALResult NullOut() { return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n"); }

void RefreshNames() {
  const char* list = qzalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  std::vector<std::string> names;
  // The list is a run of null-terminated names closed by an empty one, so each step skips a name
  // and its terminator: "A", "B", "" yields two names. A null list yields none.
  for (const char* p = list; p && *p; p += strlen(p) + 1) names.emplace_back(p);
  if (names.empty()) {
    g_DeviceNames.clear();
    return;
  }
  // The same names in another order keep the current order, so device indexes stay stable.
  if (names.size() == g_DeviceNames.size() &&
      std::is_permutation(names.begin(), names.end(), g_DeviceNames.begin()))
    return;
  g_DeviceNames = std::move(names);
}

// The capture device is released when its entry leaves the table: nothing else refers to it.
void Remove(int32_t handle) {
  auto it = g_Inputs.find(handle);
  if (it == g_Inputs.end()) return;
  if (it->second.device) qzalcCaptureCloseDevice(it->second.device);
  g_Inputs.erase(it);
}

// Null for an unknown handle and for a paused entry alike, so callers treat both as not recording.
InputEntry* Active(int32_t handle) {
  auto it = g_Inputs.find(handle);
  return it != g_Inputs.end() && it->second.active ? &it->second : nullptr;
}

}  // namespace

QZALResult QZAL_InputGetCount(int32_t* out) {
  if (!out) return NullOut();
  RefreshNames();
  *out = int32_t(g_DeviceNames.size());
  return QZAL_OK;
}

// The returned text belongs to the name list and goes stale when a later refresh replaces that
// list, so callers that keep it must copy it.
QZALResult QZAL_InputGetInfo(int32_t index, const char** out) {
  if (!out) return NullOut();
  RefreshNames();
  if (index < 0 || size_t(index) >= g_DeviceNames.size())
    return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio input device\n");
  *out = g_DeviceNames[size_t(index)].c_str();
  return QZAL_OK;
}

QZALResult QZAL_InputStart(int32_t index, int32_t* out) {
  if (!out) return NullOut();
  RefreshNames();
  if (index < 0 || size_t(index) >= g_DeviceNames.size())
    return QZAL_SetLastError(QZAL_NOT_FOUND, "Index does not map to an existing audio input device\n");
  const std::string& name = g_DeviceNames[size_t(index)];
  int32_t handle = -1;
  // A device has at most one entry, found by name rather than index; a paused recording is thus
  // taken up again under its old handle instead of opening the device twice.
  for (auto& [h, e] : g_Inputs)
    if (e.name == name) handle = h;
  if (handle < 0) {
    if (!g_FreeHandles.empty()) {
      handle = g_FreeHandles.front();
      g_FreeHandles.pop_front();
    } else {
      handle = g_NextHandle++;
    }
    InputEntry& e = g_Inputs[handle];
    e.name = name;
    e.device = qzalcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
    if (!e.device) {
      QZAL_Log(2, "Error: Unable to open audio input device '%s'\n", name.c_str());
      // The half-made entry is taken back and its handle queued for reuse, so a failed open leaves
      // no trace in the open count.
      g_Inputs.erase(handle);
      g_FreeHandles.push_back(handle);
      return QZAL_SetLastError(QZAL_FAILED, "Failed to open audio input device\n");
    }
  }
  InputEntry& e = g_Inputs[handle];
  if (e.active) return QZAL_SetLastError(QZAL_INVALID_STATE, "Audio input device is already active\n");
  if (!e.device) {
    QZAL_Log(2, "Error: Unable to capture from audio input device '%s'\n", e.name.c_str());
    return QZAL_SetLastError(QZAL_FAILED, "Failed to start audio input device\n");
  }
  qzalcCaptureStart(e.device);
  e.active = 1;
  *out = handle;
  return QZAL_OK;
}

QZALResult QZAL_InputStop(int32_t handle) {
  InputEntry* e = Active(handle);
  if (!e) {
    QZAL_SetLastError(QZAL_NOT_FOUND, "Handle did not map to an active audio input\n");
    // This lookup only serves the log line: a paused entry still has a name to print, an unknown
    // handle does not.
    auto it = g_Inputs.find(handle);
    QZAL_Log(2, "Error: Audio input device '%s' is not currently capturing\n",
             it != g_Inputs.end() ? it->second.name.c_str() : "");
    return QZAL_SetLastError(QZAL_FAILED, "Failed to close audio input device\n");
  }
  qzalcCaptureStop(e->device);
  g_FreeHandles.push_back(handle);
  Remove(handle);
  return QZAL_OK;
}

QZALResult QZAL_InputPause() {
  for (auto& [handle, e] : g_Inputs) {
    if (!e.active) continue;
    if (e.device) qzalcCaptureStop(e.device);
    e.active = 0;
    // Only entries that were capturing are noted, so resuming does not start anything else.
    g_Paused.push_back(handle);
  }
  return QZAL_OK;
}

QZALResult QZAL_InputResume() {
  for (int32_t handle : g_Paused) {
    auto it = g_Inputs.find(handle);
    // An entry may have been started again by QZAL_InputStart since the pause; it is skipped
    // rather than started twice.
    if (it == g_Inputs.end() || it->second.active) continue;
    if (it->second.device) {
      qzalcCaptureStart(it->second.device);
      it->second.active = 1;
    } else {
      QZAL_Log(2, "Error: Unable to capture from audio input device '%s'\n", it->second.name.c_str());
    }
  }
  g_Paused.clear();
  return QZAL_OK;
}

// Paused entries count as open too.
QZALResult QZAL_InputGetOpenCount(int32_t* out) {
  if (!out) return NullOut();
  *out = int32_t(g_Inputs.size());
  return QZAL_OK;
}

QZALResult QZAL_InputGetAvailable(int32_t handle, int32_t* out) {
  if (!out) return NullOut();
  InputEntry* e = Active(handle);
  if (!e) return QZAL_SetLastError(QZAL_NOT_FOUND, "Handle did not map to an active audio input\n");
  // The device counts 16-bit samples and callers count bytes: 800 samples are reported as 1600.
  int32_t samples = 0;
  qzalcGetIntegerv(e->device, ALC_CAPTURE_SAMPLES, 1, &samples);
  *out = samples * 2;
  return QZAL_OK;
}

QZALResult QZAL_InputRead(int32_t handle, void* destination, int32_t bytes) {
  if (!destination) return NullOut();
  if (bytes < 0)
    return QZAL_SetLastError(QZAL_INVALID_VALUE, "Requested audio input data size cannot be less than 0\n");
  if (bytes % 2 != 0)
    return QZAL_SetLastError(QZAL_INVALID_VALUE, "Requested audio input data size must be a multiple of 2\n");
  InputEntry* e = Active(handle);
  if (!e) return QZAL_SetLastError(QZAL_NOT_FOUND, "Handle did not map to an active audio input\n");
  qzalcCaptureSamples(e->device, destination, bytes / 2);
  return QZAL_OK;
}

void QZAL_InputsShutdown() {
  // Capturing devices are stopped first; the loop after it takes the first entry each time,
  // because Remove erases from the map and would invalidate a running iterator.
  for (auto& [handle, e] : g_Inputs)
    if (e.active && e.device) qzalcCaptureStop(e.device);
  while (!g_Inputs.empty()) Remove(g_Inputs.begin()->first);
  g_FreeHandles.clear();
  g_Paused.clear();
  g_NextHandle = 0;
}
