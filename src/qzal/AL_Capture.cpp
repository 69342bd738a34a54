/*
 * Records microphone input as 16-bit mono at 16 kHz through a table of audio unit functions that
 * the host installs. Opening a device copies that table, sets up the unit and allocates the
 * buffers; a started unit then calls InputCallback, which renders input, resamples it and writes
 * it to a ring that CaptureSamples empties. The bits of `state` record how far setup got (1
 * created, 2 initialised, 4 running), and they decide which requests are accepted and what
 * Teardown has to undo. The qzalc functions at the end forward to the device's methods.
 */
#include "qzal/AL_Capture.h"

#include <algorithm>
#include <cstring>

#include "runner/HostState.h"

namespace {
QZALCaptureUnitFuncs g_CaptureFuncs{};
bool g_HaveCaptureFuncs = false;
// The pointer is kept, not the text, so the caller's list must stay valid while it is installed.
const char* g_DeviceList = nullptr;
constexpr uint32_t kScratchBytes = 2048;
constexpr uint32_t kRingBytes = 32000;
}  // namespace

void QZAL_InstallCaptureUnit(const QZALCaptureUnitFuncs* funcs) {
  g_HaveCaptureFuncs = funcs != nullptr;
  g_CaptureFuncs = funcs ? *funcs : QZALCaptureUnitFuncs{};
}
const QZALCaptureUnitFuncs* QZAL_CaptureUnit() { return g_HaveCaptureFuncs ? &g_CaptureFuncs : nullptr; }
void QZAL_SetCaptureDeviceList(const char* list) { g_DeviceList = list; }
// The explicit \0 plus the literal's own terminator end the list with two zero bytes, the OpenAL
// form for a device list.
const char* QZAL_CaptureDeviceList() { return g_DeviceList ? g_DeviceList : "default\0"; }

ALCdevice_capture_coreaudio::ALCdevice_capture_coreaudio(const char* deviceName) : name(deviceName ? deviceName : "") {
  stream.formatId = 0x6C70636D;  // 'lpcm'
  stream.formatFlags = 12;
  // One channel of 16 bits makes a sample, a frame and a packet the same 2 bytes; these fields
  // have to change together.
  stream.bytesPerPacket = 2;
  stream.framesPerPacket = 1;
  stream.bytesPerFrame = 2;
  stream.channelsPerFrame = 1;
  stream.bitsPerChannel = 16;
  int32_t status = 0;
  auto fail = [&](const char* text) {
    QZAL_Log(2, text, int(status));
    Teardown();
  };
  if (!g_HaveCaptureFuncs || !g_CaptureFuncs.FindInput || !g_CaptureFuncs.FindInput()) {
    QZAL_Log(2, "Error: Failed to find audio input component\n");
    return;
  }
  // The device works from its own copy, so installing another table later does not change the
  // functions an open unit is stopped and disposed with.
  funcs = g_CaptureFuncs;
  if ((status = funcs.Create(&unit, name.c_str())) != 0) {
    fail("Error: Failed to create audio input unit [%d]\n");
    return;
  }
  state |= 1;
  if ((status = funcs.EnableInput(unit)) != 0) {
    fail("Error: Failed to enable input unit stream [%d]\n");
    return;
  }
  QZALStreamDesc read;
  if ((status = funcs.GetFormat(unit, &read)) != 0) {
    fail("Error: Failed to retrieve format from audio input unit [%d]\n");
    return;
  }
  stream.sampleRate = AudioSession_GetSampleRate();
  if ((status = funcs.SetFormat(unit, &stream)) != 0) {
    fail("Error: Failed to set input format for audio input unit [%d]\n");
    return;
  }
  if ((status = funcs.SetInputCallback(unit, InputCallback, this)) != 0) {
    fail("Error: Failed to set callback for audio input unit [%d]\n");
    return;
  }
  if ((status = funcs.Initialize(unit)) != 0) {
    fail("Error: Failed to initialise audio input unit [%d]\n");
    return;
  }
  state |= 2;
  ratio = stream.sampleRate / 16000.0;
  // Bytes of input that yield about 1024 output samples, rounded down to whole 16-bit samples. At
  // 48000 Hz the ratio is 3 and this gives 6146 bytes, or 3073 frames; the scratch below then
  // needs 1026 samples.
  bufferCapacity = uint32_t(ratio * 2048 + 2) & ~1u;
  bufferList = static_cast<QZALRenderBuffer*>(QZAL_Alloc(sizeof(QZALRenderBuffer)));
  bufferList->channels = 1;
  bufferList->bytes = bufferCapacity;
  bufferList->data = QZAL_Alloc(bufferCapacity);
  // Sized for the largest render the buffer holds (frames / ratio + 1 samples, with room for
  // rounding), which exceeds 1024 samples at some ratios.
  const uint32_t frames = bufferCapacity / 2;
  scratchSamples = std::max<uint32_t>(kScratchBytes / 2, uint32_t(double(frames) / ratio) + 2);
  scratch = static_cast<int16_t*>(QZAL_Alloc(scratchSamples * 2));
  ring = new RingBuffer(kRingBytes);
}

// Undoes setup in reverse order, guided by the state bits, so it also serves a setup that failed
// halfway. The unit is stopped before the buffers go because InputCallback writes to them. A
// failing call is logged and its bit cleared all the same.
void ALCdevice_capture_coreaudio::Teardown() {
  int32_t status;
  if (state & 4) {
    if ((status = funcs.Stop(unit)) != 0) QZAL_Log(2, "Error: Failed to stop audio input unit [%d]\n", int(status));
    state &= ~4u;
  }
  if (state & 2) {
    if ((status = funcs.Uninitialize(unit)) != 0)
      QZAL_Log(2, "Error: Failed to deinitialise audio input unit [%d]\n", int(status));
    state &= ~2u;
  }
  if (state & 1) {
    if ((status = funcs.Dispose(unit)) != 0)
      QZAL_Log(2, "Error: Failed to dispose audio input unit [%d]\n", int(status));
    unit = nullptr;
    state &= ~1u;
  }
  if (bufferList) {
    QZAL_Free(bufferList->data);
    QZAL_Free(bufferList);
    bufferList = nullptr;
  }
  QZAL_Free(scratch);
  scratch = nullptr;
  delete ring;
  ring = nullptr;
}

int32_t ALCdevice_capture_coreaudio::InputCallback(void* context, uint32_t total) {
  auto* d = static_cast<ALCdevice_capture_coreaudio*>(context);
  // A host may deliver more frames than the render buffer holds: take them in pieces, so nothing
  // is written past the buffer or the scratch.
  const uint32_t most = d->bufferCapacity / 2;
  // Input frames per output sample in fixed point with 14 fraction bits: ratio 3 gives 49152.
  const uint32_t step = uint32_t(d->ratio * 16384.0);
  while (total > 0) {
    const uint32_t n = std::min(total, most);
    total -= n;
    // Set again for each piece, so Render is offered the full capacity whatever the previous call
    // left here.
    d->bufferList->bytes = d->bufferCapacity;
    const int32_t status = d->funcs.Render(d->unit, n, d->bufferList);
    if (status != 0) {
      QZAL_Log(2, "Error: Failed to render audio input unit [%d]\n", int(status));
      return status;
    }
    const int16_t* in = static_cast<const int16_t*>(d->bufferList->data);
    uint64_t position = 0;
    int32_t value = in[0];
    uint32_t read = 0, out = 0;
    for (;;) {
      if (out >= d->scratchSamples) break;
      d->scratch[out++] = int16_t(value);
      position += step;
      const uint64_t k = position >> 14;
      if (k >= n || step == 0) break;
      // Each later output sample is a running mean of the input passed since the last one,
      // weighted towards the newest. At ratio 3, inputs 8, 4, 10 give 8, then 6, then 8. Below
      // ratio 1 `read` may already equal `k`, and the input sample is simply repeated.
      value = in[read];
      while (read < k) {
        value = (int32_t(in[read]) + value) >> 1;  // floor of the mean, in 32 bits
        ++read;
      }
    }
    // The ring holds one byte less than its size, so a full ring would take half a sample and
    // every later read would be off by a byte: only whole samples go in.
    const uint32_t room = (kRingBytes - 1 - d->ring->Available()) / 2;
    // What does not fit is dropped, so the older samples survive. An empty ring has room for 15999
    // samples, about one second.
    d->ring->Write(d->scratch, std::min(out, room) * 2);
  }
  return 0;
}

// Needs both setup bits, so a device whose setup failed is refused here. The running bit is set
// only once the unit has really started.
void ALCdevice_capture_coreaudio::StartCapture() {
  if (state & 4) return QZAL_Log(3, "Warning: Audio input start request rejected - device is already active\n");
  if ((state & 3) != 3)
    return QZAL_Log(3, "Warning: Audio input start request rejected - device has not been initialised\n");
  if (AudioSession_AllowInput() != 0) return;
  if (const int32_t status = funcs.Start(unit)) {
    QZAL_Log(2, "Error: Failed to start audio input unit [%d]\n", int(status));
    return;
  }
  state |= 4;
}

void ALCdevice_capture_coreaudio::StopCapture() {
  if (!(state & 4)) return QZAL_Log(3, "Warning: Audio input stop request rejected - device is already inactive\n");
  if (!(state & 2))
    return QZAL_Log(3, "Warning: Audio input stop request rejected - device has not been initialised\n");
  if (const int32_t status = funcs.Stop(unit)) QZAL_Log(2, "Error: Failed to stop audio input unit [%d]\n", int(status));
  // Cleared even when Stop reports an error, so the device counts as inactive from here on.
  state &= ~4u;
  AudioSession_DisallowInput();
}

void ALCdevice_capture_coreaudio::CaptureSamples(void* destination, uint32_t count) {
  if (!(state & 4)) return QZAL_Log(3, "Warning: Audio input data request rejected - device is inactive\n");
  if (!(state & 2))
    return QZAL_Log(3, "Warning: Audio input data request rejected - device has not been initialised\n");
  ring->Read(destination, count * 2);
}

// Converts the ring's bytes to samples. Reading is refused as well once the running bit is clear,
// so samples should be fetched before StopCapture.
uint32_t ALCdevice_capture_coreaudio::AvailableSamples() {
  if (!(state & 4)) {
    QZAL_Log(3, "Warning: Audio input data size request rejected - device is inactive\n");
    return 0;
  }
  if (!(state & 2)) {
    QZAL_Log(3, "Warning: Audio input data size request rejected - device has not been initialised\n");
    return 0;
  }
  return ring->Available() / 2;
}

// Returns a device even when its setup failed. The numeric arguments are ignored: the capture
// format is fixed.
ALCdevice* qzalcCaptureOpenDevice(const char* name, uint32_t, uint32_t, int32_t) {
  return new ALCdevice_capture_coreaudio(name);
}
bool qzalcCaptureStop(ALCdevice* device) {
  device->StopCapture();
  device->CloseCapture();
  return true;
}
void qzalcCaptureStart(ALCdevice* device) { device->StartCapture(); }
void qzalcCaptureSamples(ALCdevice* device, void* destination, int32_t count) {
  // A negative count would turn into a huge unsigned one, so only positive counts pass.
  if (count > 0) device->CaptureSamples(destination, uint32_t(count));
}
void qzalcCaptureCloseDevice(ALCdevice* device) { delete device; }
