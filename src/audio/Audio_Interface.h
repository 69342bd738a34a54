// The guarded layer between the engine and the audio library: start-up with the engine's host
// services, the run state every wrapper checks first, and the mapping of library result codes to
// warnings or script errors.
#pragma once
#include <cstdint>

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
