// The guarded layer between the engine and the audio library: start-up with the engine's host
// services, the run state every wrapper checks first, and the mapping of library result codes to
// warnings or script errors.
#pragma once
#include <cstdint>
#include <vector>

#include "qzal/QZAL_Host.h"

class CObjectBase;

enum AudioRunState : int32_t { kAudioNeverStarted = 0, kAudioRunning = 1, kAudioShutDown = 2 };

// "-noaudio": set before start-up; every wrapper then returns its default without a word.
void Audio_SetDisabled(bool disabled);
bool Audio_IsDisabled();
int32_t Audio_GetRunState();

void Audio_Init();
void Audio_Quit();

// Reports a library result (codes 0 and 8 are success) and returns it unchanged.
QZALResult Audio_CheckResult(QZALResult result);
// A script error while the throw-on-error flag is 1, else the warning "Error: %s".
void Audio_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Audio_SetThrowOnError(bool on);
bool Audio_GetThrowOnError();

// Library releases asked for by objects the collector frees on its own thread: kept until the
// main thread runs them (Audio_ReleasePending), since the library is called from the main
// thread only. The per-frame audio tick should call Audio_ReleasePending too.
void Audio_DeferEffectRelease(int32_t effectId);
void Audio_DeferBusRelease(int32_t handle);
void Audio_ReleasePending();

// Wrappers (defaults in brackets when audio is disabled or not running).
CObjectBase* Audio_BusCreate();                                     // [null]
void Audio_BusDestroy(int32_t handle);                              // silent after shut-down
double Audio_BusGetParameter(int32_t handle, int32_t parameter);   // [0]
void Audio_BusSetParameter(int32_t handle, int32_t parameter, double value);
CObjectBase* Audio_EffectStructCreate(int32_t type, CObjectBase* init);  // [null]
double Audio_LinToDb(double linear);                                // [-inf]
double Audio_DbToLin(double db);                                    // [0]

// ---- The guard and the rest of the wrappers ----
struct AudioPlayDesc;
struct QZALDebugSignalRecord;
struct QZALDebugInfo;

// The guard: false (silently when disabled; after the "Prevented call" warning naming the wrapper
// when not running) when the library must not be called.
bool Audio_Guard(const char* wrapper);

void Audio_Suspend();
void Audio_Unsuspend();
void Audio_SubTick();
void Audio_DevicePause();
void Audio_DeviceResume();
void Audio_InputPause();
void Audio_InputResume();

float Audio_ListenerGetGain(int32_t listener);                    // [0]
void Audio_ListenerSetGain(int32_t listener, double gain);
void Audio_ListenerSetPosition(int32_t listener, double x, double y, double z);
void Audio_ListenerSetVelocity(int32_t listener, double x, double y, double z);
void Audio_ListenerSetOrientation(int32_t listener, double ax, double ay, double az, double ux, double uy, double uz);
int32_t Audio_ListenerGetData(int32_t listener);                  // new ds_map [-1]
uint32_t Audio_ListenerGetGlobalMask();                           // [0]
void Audio_ListenerSetGlobalMask(uint32_t mask);
int32_t Audio_ListenerGetInfo(int32_t index);                     // new ds_map [-1]
int32_t Audio_ListenerGetCount();                                 // [0]

int32_t Audio_EmitterCreate();                                    // [-1]
void Audio_EmitterFree(int32_t emitter);
bool Audio_EmitterExists(int32_t emitter);                        // [false]
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z);  // [0, 0, 0]
void Audio_EmitterSetPosition(int32_t emitter, double x, double y, double z);
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z);  // [0, 0, 0]
void Audio_EmitterSetVelocity(int32_t emitter, double x, double y, double z);
void Audio_EmitterSetFalloff(int32_t emitter, double reference, double maximum, double factor);
float Audio_EmitterGetGain(int32_t emitter);                      // [0]
void Audio_EmitterSetGain(int32_t emitter, double milliseconds, double gain);
float Audio_EmitterGetPitch(int32_t emitter);                     // [1]
void Audio_EmitterSetPitch(int32_t emitter, double pitch);
uint32_t Audio_EmitterGetListenerMask(int32_t emitter);           // [1]
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask);
CObjectBase* Audio_EmitterGetBus(int32_t emitter);                // [null]
void Audio_EmitterSetBus(int32_t emitter, int32_t busHandle);

bool Audio_SoundExists(int32_t id);                               // [false]
int32_t Audio_Find(const char* name);                             // [-1], the result never reported
int32_t Audio_SoundGetCount();                                    // [0]
const char* Audio_SoundGetName(int32_t id);                       // ["<undefined>"]
int32_t Audio_SoundGetType(int32_t id);                           // [-1]
float Audio_SoundGetDuration(int32_t id);                         // [-1]
int32_t Audio_SoundGetGroupId(int32_t id);                        // [-1]
int32_t Audio_SoundGetIdFromVoice(int32_t voice);                 // [-1]
float Audio_SoundGetGain(int32_t id);                             // [0]
void Audio_SoundSetGain(int32_t id, double milliseconds, double gain);
float Audio_SoundGetPitch(int32_t id);                            // [1]
void Audio_SoundSetPitch(int32_t id, double pitch);
float Audio_SoundGetPlaybackPosition(int32_t id);                 // [0]
void Audio_SoundSetPlaybackPosition(int32_t id, double seconds);
uint32_t Audio_SoundGetListenerMask(int32_t id);                  // [0]
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask);
bool Audio_LoopGetState(int32_t id);                              // [false]
void Audio_LoopSetState(int32_t id, bool on);
double Audio_LoopGetStart(int32_t id);                            // [0]
void Audio_LoopSetStart(int32_t id, double seconds);
double Audio_LoopGetEnd(int32_t id);                              // [0]
void Audio_LoopSetEnd(int32_t id, double seconds);

void Audio_EngineSetNumVoices(int32_t count);
void Audio_EngineSetFalloffModel(int32_t model);
// The emitter table's usage for resource reports: live emitters, the highest index and the
// table's length out.
int32_t Audio_EngineGetNumEmitters(int32_t* highest, int32_t* length);  // [0]
bool Audio_EngineIsAvailable();                                   // [false]
void Audio_EngineSetDebugMode(bool on);
QZALDebugSignalRecord Audio_EngineAcquireDebugSignal();           // [zeroed]
void Audio_EngineReleaseDebugSignal(QZALDebugSignalRecord* record);
// A new array of the library's debug records (the caller frees it with delete[]) and its count.
QZALDebugInfo* Audio_EngineGetDebugInfo(int32_t* count);          // [null]

// The defaults every play request starts from.
void AudioPlayDesc_Init(AudioPlayDesc* request);
int32_t Audio_SoundPlay(const AudioPlayDesc* request);            // voice id [-1]
void Audio_SoundStop(int32_t id);
void Audio_SoundPause(int32_t id);
void Audio_SoundResume(int32_t id);
bool Audio_SoundIsPlaying(int32_t id);                            // [false]
bool Audio_SoundIsPaused(int32_t id);                             // [false]
// immediate 0: every voice fades out (audio_stop_all); 1: cut at once (the end of a game).
void Audio_SoundStopAll(int32_t immediate);
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();

// ---- Groups and the sound chunks (Audio_Groups.cpp) ----
bool Audio_LoadSounds(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize);
bool Audio_LoadGroups(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize);
bool Audio_LoadGroupData(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize,
                         int32_t groupId = 0);
bool Audio_GroupLoad(int32_t group);                              // [false]
void Audio_ProcessGroupFiles();
// A group file already in memory (a block from the memory manager, which the call takes) handed
// over as a read file is: checked, then given to the library.
void Audio_LoadGroupImage(int32_t group, const char* fileName, uint8_t* image, int64_t length);
bool Audio_GroupUnload(int32_t group);                            // [false]
bool Audio_GroupIsLoaded(int32_t group);                          // [false]
double Audio_GroupGetLoadProgress(int32_t group);                 // [0]
const char* Audio_GroupGetName(int32_t group);                    // ["<undefined>"]
void Audio_GroupStopAll(int32_t group);
float Audio_GroupGetGain(int32_t group);                          // [0]
void Audio_GroupSetGain(int32_t group, double milliseconds, double gain);
// The sound asset ids of a group, into the vector (left empty by default).
void Audio_GroupGetAssetIds(int32_t group, std::vector<int32_t>* out);
void Audio_SoundList(std::vector<int32_t>* out);

// ---- Buffer sounds, queues, streams, recording (Audio_BufferSound.cpp) ----
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t dataType, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);                // [-1]
bool Audio_BufferSoundFree(int32_t id);                           // [false]
int32_t Audio_QueueCreate(int32_t dataType, int32_t rate, int32_t channels, int32_t events);  // [-1]
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);     // [-1]
bool Audio_QueueFree(int32_t queue);                              // [false]
int32_t Audio_StreamCreate(const char* fileName);                 // [-1]
int32_t Audio_StreamFree(int32_t id);                             // 1 [-1]
// Whether a streamed sound's file is known to exist; marks it so.
bool Audio_StreamedSoundKnown(int32_t id);
void Audio_StreamedSoundAdd(int32_t id);
int32_t Audio_InputStart(int32_t device);                         // [-1]
int32_t Audio_InputStop(int32_t handle);                          // 0 [-1]
int32_t Audio_InputGetCount();                                    // [0]
int32_t Audio_InputGetInfo(int32_t device);                       // new ds_map [-1]
// The open recording handles, ascending.
const std::vector<int32_t>& Audio_InputOpenHandles();
// A new start of the library has no recordings open.
void Audio_InputForgetHandles();
// The read the frame's recording step makes: QZAL_InputRead, or a stand-in that tests install to
// make a read fail (the library's own read fails only on arguments the step never gives); null
// puts QZAL_InputRead back.
using AudioInputReadFn = QZALResult (*)(int32_t handle, void* destination, int32_t bytes);
void Audio_SetInputRead(AudioInputReadFn read);

// ---- Sync groups ----
int32_t Audio_SyncGroupCreate(bool looping);                      // [-1]
void Audio_SyncGroupFree(int32_t group);
int32_t Audio_SyncGroupAddSound(int32_t group, int32_t sound);    // [-1]
void Audio_SyncGroupPlay(int32_t group);
void Audio_SyncGroupStop(int32_t group);
void Audio_SyncGroupPause(int32_t group);
void Audio_SyncGroupResume(int32_t group);
float Audio_SyncGroupGetPlaybackPosition(int32_t group);          // [0]
bool Audio_SyncGroupIsPlaying(int32_t group);                     // [false]
bool Audio_SyncGroupIsPaused(int32_t group);                      // [false]

// ---- Buses ----
void Audio_BusGetEmitterIds(int32_t handle, std::vector<int32_t>* out);
void Audio_BusClearEmitters(int32_t handle);

// ---- The frame's work and the events (Audio_Tick.cpp) ----
void Audio_Tick();
void Audio_GenerateQueueEvents();
void Audio_PostSystemStatusEvent();

// ---- The audio built-ins (Function_Sound.cpp) ----
void RegisterFunctions_Sound();
// Takes the sound group's slot of the registration driver.
void Function_Sound_Install();
