// The device layer's capture device: records the host's input through the capture-unit table,
// converts it to 16-bit mono at 16000 Hz and keeps one second of it in a ring the game thread reads.
#pragma once
#include <cstdint>
#include <string>

#include "qzal/QZAL_CaptureUnit.h"
#include "qzal/QZAL_Utils.h"
#include "qzal/QZOpenAL.h"

struct ALCdevice_capture_coreaudio : ALCdevice_struct {
  explicit ALCdevice_capture_coreaudio(const char* name);
  ~ALCdevice_capture_coreaudio() override { Teardown(); }
  void StartCapture() override;
  void StopCapture() override;
  void CaptureSamples(void* destination, uint32_t count) override;
  uint32_t AvailableSamples() override;

  // The host's input callback: renders `frames` frames and downsamples them into the ring.
  static int32_t InputCallback(void* context, uint32_t frames);
  void Teardown();

  std::string name;
  QZALStreamDesc stream;
  QZALCaptureUnitFuncs funcs{};
  void* unit = nullptr;
  uint32_t state = 0;  // 1 created, 2 initialised, 4 started
  double ratio = 0;
  QZALRenderBuffer* bufferList = nullptr;  // one buffer of one channel
  uint32_t bufferCapacity = 0;
  int16_t* scratch = nullptr;
  uint32_t scratchSamples = 0;
  RingBuffer* ring = nullptr;
};

ALCdevice* qzalcCaptureOpenDevice(const char* name, uint32_t rate, uint32_t format, int32_t bufferSize);
bool qzalcCaptureStop(ALCdevice* device);
void qzalcCaptureStart(ALCdevice* device);
void qzalcCaptureSamples(ALCdevice* device, void* destination, int32_t count);
// Releases a capture device (its unit torn down).
void qzalcCaptureCloseDevice(ALCdevice* device);
