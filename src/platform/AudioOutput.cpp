#include "platform/AudioOutput.h"

#include <SDL.h>

#include <cstring>

#include "qzal/QZAL_AudioUnit.h"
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
  if (unit->render) unit->render(unit->context, uint32_t(len) / (4 * channels), 1, &buffer);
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
  return 0;
}

int32_t Dispose(void* u) {
  auto* unit = static_cast<SdlUnit*>(u);
  if (unit->device) SDL_CloseAudioDevice(unit->device);
  delete unit;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return 0;
}

constexpr QZALAudioUnitFuncs kSdlAudio = {FindOutput, Create,  SetRenderCallback, Initialize,   GetFormat,
                                          SetFormat,  Start,   Stop,              Uninitialize, Dispose};

}  // namespace

void AudioOutput_Install() { QZAL_InstallAudioUnit(&kSdlAudio); }
void AudioOutput_Uninstall() { QZAL_InstallAudioUnit(nullptr); }
