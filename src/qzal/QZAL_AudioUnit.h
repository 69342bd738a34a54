// The steps the platform output device takes on the host's audio output, as a table the host
// fills at start-up (over SDL2 audio here). Every step answers a status, 0 for success. With no
// table installed there is no output component and the device layer falls back to its null device.
#pragma once
#include <cstdint>

struct QZALStreamDesc;

// One block of interleaved samples the render callback fills.
struct QZALRenderBuffer {
  uint32_t channels;
  uint32_t bytes;
  void* data;
};
// Called on the host's audio thread for every block it wants: mixes `frames` frames into each
// buffer. Answers 0.
typedef int32_t (*QZALRenderCallback)(void* context, uint32_t frames, uint32_t bufferCount, QZALRenderBuffer* buffers);

struct QZALAudioUnitFuncs {
  bool (*FindOutput)();  // false: no output component
  int32_t (*Create)(void** unit);
  int32_t (*SetRenderCallback)(void* unit, QZALRenderCallback callback, void* context);
  int32_t (*Initialize)(void* unit);
  int32_t (*GetFormat)(void* unit, QZALStreamDesc* out);       // the output's own format
  int32_t (*SetFormat)(void* unit, const QZALStreamDesc* desc);  // the format the device renders
  int32_t (*Start)(void* unit);
  int32_t (*Stop)(void* unit);
  int32_t (*Uninitialize)(void* unit);
  int32_t (*Dispose)(void* unit);
};
// Installs the table (copied); null removes it.
void QZAL_InstallAudioUnit(const QZALAudioUnitFuncs* funcs);
const QZALAudioUnitFuncs* QZAL_AudioUnit();
