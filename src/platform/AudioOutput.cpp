#include "platform/AudioOutput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_CaptureUnit.h"
#include "platform/VideoSoundOut.h"
#include "qzal/QZOpenAL.h"

namespace {

// One output unit: an SDL audio device rendering interleaved 32-bit floats.
struct SdlUnit {
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  QZALRenderCallback render = nullptr;
  void* context = nullptr;
};

void SDLCALL Fill(void* user, Uint8* stream, int len) {
  auto* unit = static_cast<SdlUnit*>(user);
  // SDL hands over an uninitialised buffer and the mixer writes nothing when it has nothing to
  // mix, so the period starts as silence.
  memset(stream, 0, size_t(len));
  const uint32_t channels = unit->have.channels ? unit->have.channels : 1;
  QZALRenderBuffer buffer = {channels, uint32_t(len), stream};
  const uint32_t frames = uint32_t(len) / (4 * channels);
  if (unit->render) unit->render(unit->context, frames, 1, &buffer);
  // A playing video's sound goes on top of the library's mix, which it is no part of.
  VideoSoundOut_Mix(reinterpret_cast<float*>(stream), frames, int(channels), unit->have.freq);
}

// The output unit open now, whose format a video's sound is converted to.
std::mutex g_OpenLock;
const SdlUnit* g_OpenUnit = nullptr;

void SetOpen(const SdlUnit* unit, bool open) {
  std::lock_guard<std::mutex> hold(g_OpenLock);
  if (open) g_OpenUnit = unit;
  else if (g_OpenUnit == unit) g_OpenUnit = nullptr;
}

int32_t Open(SdlUnit* unit, int freq, int channels, int allowed) {
  SDL_AudioSpec want{};
  want.freq = freq;
  want.format = AUDIO_F32SYS;
  want.channels = Uint8(channels);
  want.samples = 1024;
  want.callback = Fill;
  want.userdata = unit;
  unit->device = SDL_OpenAudioDevice(nullptr, 0, &want, &unit->have, allowed);
  SetOpen(unit, unit->device != 0);
  return unit->device ? 0 : -1;
}

bool FindOutput() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  // SDL announces every device present when its audio starts; those are not route changes.
  SDL_FlushEvent(SDL_AUDIODEVICEADDED);
  return true;
}

int32_t Create(void** out) {
  *out = new SdlUnit;
  return 0;
}

int32_t SetRenderCallback(void* u, QZALRenderCallback callback, void* context) {
  auto* unit = static_cast<SdlUnit*>(u);
  unit->render = callback;
  unit->context = context;
  return 0;
}

int32_t Initialize(void* u) {
  return Open(static_cast<SdlUnit*>(u), 48000, 2,
              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
}

int32_t GetFormat(void* u, QZALStreamDesc* out) {
  auto* unit = static_cast<SdlUnit*>(u);
  if (!unit->device) return -1;
  out->sampleRate = unit->have.freq;
  out->channelsPerFrame = unit->have.channels;
  out->bitsPerChannel = 32;
  out->bytesPerFrame = out->bytesPerPacket = 4 * unit->have.channels;
  out->framesPerPacket = 1;
  return 0;
}

int32_t SetFormat(void* u, const QZALStreamDesc* desc) {
  auto* unit = static_cast<SdlUnit*>(u);
  if (!unit->device) return -1;
  if (int(desc->channelsPerFrame) == unit->have.channels && int(desc->sampleRate) == unit->have.freq) return 0;
  // A layout the device layer does not mix (3 or 5 channels) is rendered as asked, and SDL
  // converts it for the hardware.
  SDL_CloseAudioDevice(unit->device);
  SetOpen(unit, false);
  return Open(unit, int(desc->sampleRate), int(desc->channelsPerFrame), 0);
}

int32_t Start(void* u) {
  SDL_PauseAudioDevice(static_cast<SdlUnit*>(u)->device, 0);
  return 0;
}

int32_t Stop(void* u) {
  SDL_PauseAudioDevice(static_cast<SdlUnit*>(u)->device, 1);
  return 0;
}

int32_t Uninitialize(void* u) {
  auto* unit = static_cast<SdlUnit*>(u);
  if (unit->device) SDL_CloseAudioDevice(unit->device);
  unit->device = 0;
  SetOpen(unit, false);
  return 0;
}

int32_t Dispose(void* u) {
  auto* unit = static_cast<SdlUnit*>(u);
  if (unit->device) SDL_CloseAudioDevice(unit->device);
  SetOpen(unit, false);
  delete unit;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return 0;
}

constexpr QZALAudioUnitFuncs kSdlAudio = {FindOutput, Create,  SetRenderCallback, Initialize,   GetFormat,
                                          SetFormat,  Start,   Stop,              Uninitialize, Dispose};

// One input unit: an SDL capture device delivering 16-bit mono at the rate the device layer
// asks for (SDL converts from the hardware's own format).
struct SdlInput {
  std::string name;
  SDL_AudioDeviceID device = 0;
  int rate = 48000;
  QZALInputCallback callback = nullptr;
  void* context = nullptr;
  const Uint8* current = nullptr;  // the block of the running callback
  uint32_t currentBytes = 0;
};

void SDLCALL Captured(void* user, Uint8* stream, int len) {
  auto* unit = static_cast<SdlInput*>(user);
  unit->current = stream;
  unit->currentBytes = uint32_t(len);
  if (unit->callback) unit->callback(unit->context, uint32_t(len) / 2);
  unit->current = nullptr;
  unit->currentBytes = 0;
}

bool FindInput() {
  const bool started = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  // As for the output: when capture is what starts SDL's audio, the devices it announces are no
  // route changes either.
  if (!started) SDL_FlushEvent(SDL_AUDIODEVICEADDED);
  return true;
}

int32_t CreateInput(void** out, const char* name) {
  auto* unit = new SdlInput;
  unit->name = name ? name : "";
  *out = unit;
  return 0;
}

int32_t EnableInput(void*) { return 0; }

int32_t GetInputFormat(void* u, QZALStreamDesc* out) {
  out->sampleRate = static_cast<SdlInput*>(u)->rate;
  out->channelsPerFrame = 1;
  out->bitsPerChannel = 16;
  out->bytesPerFrame = out->bytesPerPacket = 2;
  out->framesPerPacket = 1;
  return 0;
}

int32_t SetInputFormat(void* u, const QZALStreamDesc* desc) {
  if (desc->channelsPerFrame != 1 || desc->bitsPerChannel != 16 || desc->sampleRate <= 0) return -1;
  static_cast<SdlInput*>(u)->rate = int(desc->sampleRate);
  return 0;
}

int32_t SetInputCallback(void* u, QZALInputCallback callback, void* context) {
  auto* unit = static_cast<SdlInput*>(u);
  unit->callback = callback;
  unit->context = context;
  return 0;
}

int32_t InitializeInput(void* u) {
  auto* unit = static_cast<SdlInput*>(u);
  SDL_AudioSpec want{}, have{};
  want.freq = unit->rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = Captured;
  want.userdata = unit;
  // "default" is the device layer's name for the system's default input.
  const char* name = unit->name.empty() || unit->name == "default" ? nullptr : unit->name.c_str();
  unit->device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  return unit->device ? 0 : -1;
}

int32_t RenderInput(void* u, uint32_t frames, QZALRenderBuffer* buffer) {
  auto* unit = static_cast<SdlInput*>(u);
  if (!unit->current) return -1;
  const uint32_t bytes = std::min({frames * 2, unit->currentBytes, buffer->bytes});
  memcpy(buffer->data, unit->current, bytes);
  // Whatever the block did not fill reads as silence.
  if (bytes < buffer->bytes) memset(static_cast<Uint8*>(buffer->data) + bytes, 0, buffer->bytes - bytes);
  unit->current += bytes;
  unit->currentBytes -= bytes;
  return 0;
}

int32_t StartInput(void* u) {
  SDL_PauseAudioDevice(static_cast<SdlInput*>(u)->device, 0);
  return 0;
}

int32_t StopInput(void* u) {
  SDL_PauseAudioDevice(static_cast<SdlInput*>(u)->device, 1);
  return 0;
}

int32_t UninitializeInput(void* u) {
  auto* unit = static_cast<SdlInput*>(u);
  if (unit->device) SDL_CloseAudioDevice(unit->device);
  unit->device = 0;
  return 0;
}

int32_t DisposeInput(void* u) {
  auto* unit = static_cast<SdlInput*>(u);
  if (unit->device) SDL_CloseAudioDevice(unit->device);
  delete unit;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return 0;
}

constexpr QZALCaptureUnitFuncs kSdlCapture = {FindInput,      CreateInput,      EnableInput, GetInputFormat,
                                              SetInputFormat, SetInputCallback, InitializeInput, RenderInput,
                                              StartInput,     StopInput,        UninitializeInput, DisposeInput};

}  // namespace

void AudioOutput_Install() {
  QZAL_InstallAudioUnit(&kSdlAudio);
  QZAL_InstallCaptureUnit(&kSdlCapture);
  VideoSoundOut_Install();
}
void AudioOutput_Uninstall() {
  QZAL_InstallAudioUnit(nullptr);
  QZAL_InstallCaptureUnit(nullptr);
  VideoSoundOut_Uninstall();
}

bool AudioOutput_GetFormat(int* rate, int* channels) {
  // A library whose device waits for its first use opens it now (which takes the lock).
  qzalcRequireDevice(qzalcGetCurrentContext());
  std::lock_guard<std::mutex> hold(g_OpenLock);
  if (!g_OpenUnit) return false;
  *rate = g_OpenUnit->have.freq;
  *channels = g_OpenUnit->have.channels;
  return true;
}
