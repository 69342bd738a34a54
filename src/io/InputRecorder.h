// Input recording and playback driven by the scripts (debug_input_record, debug_input_save,
// debug_input_playback): the live input step's results are written frame by frame into a growable
// buffer and saved as one zlib stream; playback overwrites the input state after each live step.
// The random generator's state travels in the header, so a replay draws the same numbers.
#pragma once
#include <cstdint>

constexpr int32_t kInputRecordingVersion = 20833;

// What a recording holds.
constexpr int32_t kRecordMouse0 = 1, kRecordMouseAll = 2, kRecordKeyboard = 4;

struct InputRecorder {
  char* text;
  int32_t reserved;
  int32_t recordBuffer;
  int32_t playBuffer;
  int32_t frameCount;
  int32_t countPosition;
  int32_t playSize;
  int32_t flags;
  int32_t frameIndex;
  int32_t lastLength;
  uint8_t playing;
  uint8_t recording;
};
extern InputRecorder g_InputRecorder;

void InputRecorder_StartRecording(int32_t flags);
void InputRecorder_SaveRecording(const char* fileName);
void InputRecorder_LoadPlayback(const char* fileName);
void InputRecorder_StartPlayback();
void InputRecorder_RecordFrame();
void InputRecorder_PlayFrame();
// Back to idle: buffers freed, nothing recorded or played (a new run, and tests).
void InputRecorder_Reset();
// Loads a recording already in memory (the compressed file's bytes); the fuzz target's entry.
void InputRecorder_LoadBytes(const uint8_t* bytes, int64_t length);
