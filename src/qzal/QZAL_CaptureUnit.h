// The steps the capture device takes on the host's audio input, as a table the host fills at
// start-up (over SDL2 capture here). Every step answers a status, 0 for success. With no table
// installed there is no input component: a capture device opens but rejects every request.
#pragma once
#include <cstdint>

#include "qzal/QZAL_AudioUnit.h"

// Called on the host's input thread whenever `frames` frames were captured; the device then
// renders them out of the unit.
typedef int32_t (*QZALInputCallback)(void* context, uint32_t frames);

struct QZALCaptureUnitFuncs {
  bool (*FindInput)();  // false: no input component
  int32_t (*Create)(void** unit, const char* deviceName);
  int32_t (*EnableInput)(void* unit);
  int32_t (*GetFormat)(void* unit, QZALStreamDesc* out);       // the input's own format
  int32_t (*SetFormat)(void* unit, const QZALStreamDesc* desc);  // the format it must deliver
  int32_t (*SetInputCallback)(void* unit, QZALInputCallback callback, void* context);
  int32_t (*Initialize)(void* unit);
  // Copies the captured frames of the current callback into the buffer (at most its bytes).
  int32_t (*Render)(void* unit, uint32_t frames, QZALRenderBuffer* buffer);
  int32_t (*Start)(void* unit);
  int32_t (*Stop)(void* unit);
  int32_t (*Uninitialize)(void* unit);
  int32_t (*Dispose)(void* unit);
};
// Installs the table (copied); null removes it.
void QZAL_InstallCaptureUnit(const QZALCaptureUnitFuncs* funcs);
const QZALCaptureUnitFuncs* QZAL_CaptureUnit();
// The capture-device names the device layer reports: NUL-terminated names ended by an empty one.
// Null restores the device layer's own list, the single name "default".
void QZAL_SetCaptureDeviceList(const char* list);
const char* QZAL_CaptureDeviceList();
