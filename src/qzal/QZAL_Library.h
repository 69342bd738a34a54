// The audio library's entry points: start-up, the per-frame tick, sound assets, sound instances
// (voices) and everything the engine changes on them. Game thread only; every entry point answers
// a QZALResult and leaves the failure's text in QZAL_GetLastError.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Utils.h"

constexpr int32_t kQZALInstanceBase = 400000;
// The most voices (device sources) the library sets up.
constexpr int32_t kQZALMaxVoices = 16384;
constexpr int32_t kQZALFirstInstance = 400001;

// What QZAL_AudioAdd is told about an asset.
struct QZALAudioDesc {
  const char* name;
  const char* path;
  int32_t kind;
  float volume;
  int32_t groupId;
  int32_t indexInGroup;
  float duration;
};

struct AudioAsset {
  std::string name;
  GainRamp gain{1.0f};
  float pitch = 1.0f;
  double loopStart = 0, loopEnd = 0;
  const uint8_t* dataImage = nullptr;  // a 32-bit byte count, then the bytes
  int32_t engineBufferId = 0;
  int32_t indexInGroup = 0;
  int32_t deviceBuffer = 0;  // -1 or 0: none
  uint8_t streamed = 0, compressed = 0, decodeOnLoad = 0, placeholder = 0;
  const uint8_t* compressedData = nullptr;
  uint32_t compressedLength = 0;
  std::string path;
  double duration = -1;
  int32_t channelCount = 0;
  float startPosition = 0;
  int32_t groupId = 0;
  int32_t sampleRate = 0, sampleFormat = 0, channelLayout = 0;
  struct AudioNoise* queueVoice = nullptr;
  uint8_t isQueue = 0, queueEvents = 0;
  ~AudioAsset();
};

struct CAudioEmitter;  // comes with the emitters

struct AudioNoise {
  uint8_t active = 0;
  uint8_t stopping = 0;
  uint8_t streamed = 0;
  int32_t sourceIndex = -1;
  int32_t instanceId = 0;
  int32_t assetId = 0;
  float priority = 1.0f;
  uint8_t loop = 0;
  GainRamp gain{1.0f};
  float offset = 0;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  CAudioEmitter* emitter = nullptr;
  double loopStart = 0, loopEnd = 0;
};

// The engine's play request.
struct AudioPlayDesc {
  int32_t kind;  // 0 plain, 1 at a position, 2 on an emitter
  int32_t assetId;
  double priority;
  uint8_t loop;
  double gain;
  double offset;  // seconds; -1 for the asset's start position
  double pitch;
  uint32_t listenerMask;
  float x, y, z, falloffReference, falloffMaximum, falloffFactor;
  int32_t emitterIndex;
};

struct QZALDebugSignalRecord {
  const float* samples;
  int32_t frames;
  int32_t channels;
};

struct QZALDebugInfo {
  int32_t source;
  int32_t buffer;
  const char* bufferName;
  int32_t linkedSource;
  int32_t buffersQueued;
  int32_t gain;  // x 65535
  int32_t sampleOffset;
  float position;
  int32_t state;  // 0 initial, 1 pending, 2 playing, 3 paused, 4 stopping, 5 stopped
};

struct AudioOutputFormat {
  int32_t rate;
  int32_t channels;
};

// Context.
// Whether QZAL_Init leaves the output device to open when something first needs it running or
// asks for its format (a voice plays, an effect is made, the device is paused or resumed, audio
// debugging starts, the host reads the format): a game that never sounds never opens the host's
// output. Off by default: QZAL_Init opens it.
void QZAL_SetOutputOnDemand(bool on);
QZALResult QZAL_Init();
QZALResult QZAL_Quit();
QZALResult QZAL_Tick();
QZALResult QZAL_SubTick();
QZALResult QZAL_Suspend();
QZALResult QZAL_Unsuspend();
QZALResult QZAL_DevicePause();
QZALResult QZAL_DeviceResume();
QZALResult QZAL_EngineIsAvailable(int32_t* out);
QZALResult QZAL_EngineGetOutputRate(int32_t* out);
AudioOutputFormat QZAL_EngineGetOutputFormat();
QZALResult QZAL_EngineSetNumVoices(int32_t count);
QZALResult QZAL_EngineSetDebugMode(bool on);
QZALResult QZAL_EngineAcquireDebugSignal(QZALDebugSignalRecord* out);
QZALResult QZAL_EngineReleaseDebugSignal(QZALDebugSignalRecord* record);
QZALResult QZAL_EngineGetDebugInfoCount(int32_t* out);
QZALResult QZAL_EngineGetDebugInfo(QZALDebugInfo* out);

// Assets.
QZALResult QZAL_AudioAdd(const QZALAudioDesc* desc, int32_t* outId);
QZALResult QZAL_AudioSetData(int32_t groupId, int32_t indexInGroup, const uint8_t* image);
QZALResult QZAL_AudioExists(int32_t id, int32_t* out);
QZALResult QZAL_AudioFind(const char* name, int32_t* out);
QZALResult QZAL_AudioGetCount(int32_t* out);
QZALResult QZAL_AudioList(int32_t* out);
QZALResult QZAL_AudioGetName(int32_t id, const char** out);
QZALResult QZAL_AudioGetPath(int32_t id, const char** out);
QZALResult QZAL_AudioGetType(int32_t id, int32_t* out);
QZALResult QZAL_AudioGetDuration(int32_t id, float* out);
QZALResult QZAL_AudioGetGroupId(int32_t id, int32_t* out);
QZALResult QZAL_GroupGetAssetIds(int32_t group, int32_t* out);
QZALResult QZAL_AudioGetIdFromVoice(int32_t instanceId, int32_t* out);

// Playback.
QZALResult QZAL_AudioPlay(const AudioPlayDesc* request, int32_t* outInstance);
QZALResult QZAL_AudioStop(int32_t id);
QZALResult QZAL_AudioStopAll(int32_t immediate);
QZALResult QZAL_GroupStopAll(int32_t group);
bool QZAL_GroupIsIdle(int32_t group);
QZALResult QZAL_EngineGetEndedVoice(VoiceEndRecord* out);
QZALResult QZAL_AudioPause(int32_t id);
QZALResult QZAL_AudioResume(int32_t id);
QZALResult QZAL_AudioPauseAll();
QZALResult QZAL_AudioResumeAll();
QZALResult QZAL_AudioIsPlaying(int32_t id, int32_t* out);
QZALResult QZAL_AudioIsPaused(int32_t id, int32_t* out);
QZALResult QZAL_AudioSetGain(int32_t id, float milliseconds, float gain);
QZALResult QZAL_AudioGetGain(int32_t id, float* out);
QZALResult QZAL_AudioSetPitch(int32_t id, float pitch);
QZALResult QZAL_AudioGetPitch(int32_t id, float* out);
QZALResult QZAL_AudioSetListenerMask(int32_t id, uint32_t mask);
QZALResult QZAL_AudioGetListenerMask(int32_t id, uint32_t* out);
QZALResult QZAL_LoopGetState(int32_t id, int32_t* out);
QZALResult QZAL_LoopSetState(int32_t id, int32_t flag);
QZALResult QZAL_LoopGetStart(int32_t id, double* out);
QZALResult QZAL_LoopGetEnd(int32_t id, double* out);
QZALResult QZAL_LoopSetStart(int32_t id, double seconds);
QZALResult QZAL_LoopSetEnd(int32_t id, double seconds);
QZALResult QZAL_AudioSetPlaybackPosition(int32_t id, double seconds);
QZALResult QZAL_AudioGetPlaybackPosition(int32_t id, float* out);

// Library internals other parts of the library use.
const std::vector<uint32_t>& QZAL_SourceNames();
AudioAsset* QZAL_FindAsset(int32_t id);
void Prepare(AudioAsset* asset);
void FreeALBuffer(AudioAsset* asset);
uint32_t DecodeMemoryStream(AudioAsset* asset);
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority);
void Audio_StopSoundNoise(AudioNoise* voice, bool immediate);
float QZAL_EffectiveGain(const AudioNoise* voice);
float QZAL_EffectivePitch(const AudioNoise* voice, bool streamedLimit);
std::vector<AudioNoise*>& QZAL_Voices();
// Group 0 reads loaded once QZAL_Init ran; other groups once their load completed.
bool QZAL_GroupLoaded(int32_t group);
// The asset tables by kind: 0 regular, 1 buffer sounds, 2 play queues, 3 streams.
std::vector<AudioAsset*>& QZAL_AssetTable(int32_t kind);
// The library's own request for a voice it sets up itself (queues, sync groups).
AudioPlayDesc QZAL_DefaultRequest(int32_t assetId, double priority, uint8_t loop);
// Steps 3 to 5 of a play on a chosen voice (a new instance id, the source configured); no start.
void QZAL_FillAndConfigure(AudioNoise* voice, const AudioPlayDesc* request);
// Called when the voice records are about to be destroyed: whatever keeps a voice pointer lets go.
void QZAL_ForgetVoices();
