/*
 * Turns the input tables into a stream of untagged 32-bit numbers and back. StartRecording writes
 * a header (version, random state, frame count, flags, text) into a growing buffer, RecordFrame
 * appends a frame, and SaveRecording fills in the count, compresses the buffer and writes the
 * file. LoadBytes inflates such a file and reads its header, StartPlayback sets the playing flag,
 * and PlayFrame copies one frame per call over the tables. They share g_InputRecorder, and writer
 * and reader must keep exactly the same order of values.
 */
#include "io/InputRecorder.h"

#include <cstring>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Random.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "io/IO_Main.h"
#include "io/LoadSave.h"
#include "runner/RunnerSeam.h"

// In both buffer slots -1 means no buffer, so zero-filling the struct would not give the idle
// state. InputRecorder_Reset assigns the same values.
InputRecorder g_InputRecorder = {nullptr, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Numbers travel as double, which holds any 32-bit integer exactly, so seeds and random words lose
// nothing on the way to the buffer.
void Put(IBuffer* b, int32_t type, double n) {
  RValue v = {{.val = n}, 0, VALUE_REAL};
  b->Write(type, &v);
}
void PutS32(IBuffer* b, int32_t n) { Put(b, eBuffer_S32, n); }
void PutU32(IBuffer* b, uint32_t n) { Put(b, eBuffer_U32, n); }

// One number of the stream; false past the end.
bool Get(IBuffer* b, int32_t type, int64_t* out) {
  RValue v{};
  if (b->Read(type, &v) != 0) return false;
  // The buffer may hand the number back as an integer or a real, and the kind tells which member
  // of the value holds it.
  switch (RValue_Kind(&v)) {
    case VALUE_INT32: *out = v.v32; break;
    case VALUE_INT64: *out = v.v64; break;
    default: *out = int64_t(v.val); break;
  }
  return true;
}
// A failed read leaves the 0 set here, so a truncated stream yields zeros rather than leftover
// values.
int32_t GetS32(IBuffer* b) {
  int64_t n = 0;
  Get(b, eBuffer_S32, &n);
  return int32_t(n);
}
uint32_t GetU32(IBuffer* b) {
  int64_t n = 0;
  Get(b, eBuffer_U32, &n);
  return uint32_t(n);
}
uint8_t GetFlag(IBuffer* b) {
  int64_t n = 0;
  Get(b, eBuffer_S32, &n);
  return n > 0 ? 1 : 0;  // above 0.5 as the stream's whole numbers go
}

// The all-devices bit wins over the device 0 bit: flags 3 gives 10 devices, flags 1 gives one, and
// flags 4 (keyboard alone) gives none.
int DevicesRecorded(int32_t flags) { return flags & kRecordMouseAll ? kIODevices : flags & kRecordMouse0 ? 1 : 0; }

int32_t BytesLeft(const IBuffer* b) { return b->m_UsedSize - b->m_Position; }

}  // namespace

void InputRecorder_StartRecording(int32_t flags) {
  InputRecorder& r = g_InputRecorder;
  if (r.playing) return (void)g_pConsole->Output("Input already playing back, can't record\n");
  if (r.recording) return (void)g_pConsole->Output("Input already recording, can't record\n");
  if (r.recordBuffer != -1) return (void)g_pConsole->Output("Record buffer already set, can't record\n");
  r.recordBuffer = Buffer_Create(1024, eBufferKind_Grow, 1);
  IBuffer* b = Buffer_Get(r.recordBuffer);
  if (!b) {
    r.recordBuffer = -1;
    return;
  }
  r.recording = 1;
  r.flags = flags;
  RandomState random;
  Random_SaveState(&random);
  PutS32(b, kInputRecordingVersion);
  PutU32(b, random.seed);
  PutU32(b, random.index);
  for (uint32_t w : random.words) PutU32(b, w);
  PutS32(b, r.reserved);
  // The number of frames is known only at the end, so a 0 holds its place and SaveRecording comes
  // back to this position.
  r.countPosition = b->m_Position;
  PutS32(b, 0);
  PutS32(b, flags);
  b->WriteString(r.text ? r.text : "");
  r.frameIndex = 0;
  r.frameCount = 0;
  // The first frame records only how the keyboard string changes from its length at this moment.
  r.lastLength = g_IOState.stringLength;
}

void InputRecorder_RecordFrame() {
  InputRecorder& r = g_InputRecorder;
  IBuffer* b = Buffer_Get(r.recordBuffer);
  if (!b) return (void)g_pConsole->Output("Unable to find RecordBuffer, can't record frame\n");
  ++r.frameCount;
  ++r.frameIndex;
  const IOState& s = g_IOState;
  const IOKeyState& io = g_IOKeys;
  for (int d = 0; d < DevicesRecorded(r.flags); ++d) {
    PutS32(b, g_IOInputState.rawX[d]);
    PutS32(b, g_IOInputState.rawY[d]);
    PutS32(b, io.mouseLastButton[d]);
    PutS32(b, io.mouseButton[d]);
    for (int button = 0; button < kIOButtons; ++button) {
      PutS32(b, io.mouseHeld[d][button]);
      PutS32(b, io.mouseReleased[d][button]);
      PutS32(b, io.mousePressed[d][button]);
    }
    PutS32(b, io.wheelUp[d]);
    PutS32(b, io.wheelDown[d]);
  }
  if (r.flags & kRecordKeyboard) {
    PutS32(b, s.lastKey);
    PutS32(b, s.currentKey);
    PutU32(b, s.lastChar);
    // Only the change in length is stored, followed by the newly added tail. Going from 3 to 5
    // characters writes 2 and then characters 3 and 4; going from 5 to 4 writes -1 and no
    // characters.
    const int32_t length = s.stringLength, c = length - r.lastLength;
    PutS32(b, c);
    for (int32_t i = length - (c > 0 ? c : 0); i < length; ++i) PutU32(b, s.keyboardString[i]);
    for (int k = 0; k < kIOKeys; ++k) {
      PutS32(b, io.held[k]);
      PutS32(b, io.released[k]);
      PutS32(b, io.pressed[k]);
    }
    PutS32(b, s.extraHeld);
    PutS32(b, s.extraReleased);
    PutS32(b, s.extraPressed);
  }
  r.lastLength = s.stringLength;
}

void InputRecorder_SaveRecording(const char* fileName) {
  InputRecorder& r = g_InputRecorder;
  r.recording = 0;
  IBuffer* b = Buffer_Get(r.recordBuffer);
  if (!b) return (void)g_pConsole->Output("Unable to find RecordBuffer, can't save recording\n");
  b->Seek(0, r.countPosition);
  PutS32(b, r.frameCount);
  // Compress takes the position as its length, so the position must return to the end; left just
  // after the count, it would pack only the start of the header.
  b->Seek(0, b->m_UsedSize);
  int32_t size = 0;
  uint8_t* packed = b->Compress(0, b->m_Position, &size);
  if (!packed || size == 0) {
    KV_FREE(packed);
    return (void)g_pConsole->Output("Unable to Compress buffer\n");
  }
  LoadSave_WriteFile(fileName, packed, size);
  KV_FREE(packed);
  Buffer_Free(r.recordBuffer);
  r.recordBuffer = -1;
}

void InputRecorder_LoadBytes(const uint8_t* bytes, int64_t length) {
  InputRecorder& r = g_InputRecorder;
  if (length <= 0 || length > kBufferMaxSize) return;
  // The packed buffer gets its own copy because the caller keeps and frees the original bytes.
  auto* copy = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(length)));
  memcpy(copy, bytes, size_t(length));
  const int32_t packedIndex = Buffer_CreateFromMemory(copy, int32_t(length), true, eBufferKind_Fixed, 1);
  IBuffer* packed = Buffer_Get(packedIndex);
  if (!packed) {
    KV_FREE(copy);
    return;
  }
  int32_t size = 0;
  uint8_t* inflated = packed->Decompress(&size);
  Buffer_Free(packedIndex);
  if (!inflated || size <= 0) {
    KV_FREE(inflated);
    return;
  }
  // A newer load replaces the recording kept from the last one.
  if (r.playBuffer != -1) Buffer_Free(r.playBuffer);
  // From here the play buffer holds the inflated block, which is freed directly only if no buffer
  // could be made.
  r.playBuffer = Buffer_CreateFromMemory(inflated, size, true, eBufferKind_Fixed, 1);
  IBuffer* b = Buffer_Get(r.playBuffer);
  if (!b) {
    KV_FREE(inflated);
    r.playBuffer = -1;
    return;
  }
  const int32_t version = GetS32(b);
  if (version != kInputRecordingVersion) {
    g_pConsole->Output("Version mismatch in input playback %d to %d \n", version, kInputRecordingVersion);
    return;
  }
  RandomState random;
  random.seed = GetU32(b);
  random.index = GetU32(b) & 15;  // the generator's index names one of its 16 words
  for (uint32_t& w : random.words) w = GetU32(b);
  // The generator is set at load time, not by StartPlayback, so numbers drawn between the two
  // calls advance it before the first replayed frame.
  Random_RestoreState(&random);
  // Skips the reserved number, which keeps the reads in step with the header.
  GetS32(b);
  r.frameCount = GetS32(b);
  r.flags = GetS32(b);
  KV_FREE(r.text);
  r.text = b->ReadString();
  r.playSize = size;
  r.frameIndex = 0;
  g_pConsole->Output("Found input playback of %d frames \n", r.frameCount);
}

void InputRecorder_LoadPlayback(const char* fileName) {
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  // A bundle file takes precedence over a save file of the same name.
  if (LoadSave_BundleFileExists(fileName)) bytes = LoadSave_ReadBundleFile(fileName, &length);
  else if (LoadSave_SaveFileExists(fileName)) bytes = LoadSave_ReadSaveFile(fileName, &length);
  if (!bytes) return (void)g_pConsole->Output("Unable to load file unable to playback input %s\n", fileName);
  InputRecorder_LoadBytes(bytes, length);
  KV_FREE(bytes);
}

// Does not rewind the play buffer, so replaying a finished recording takes another load first.
void InputRecorder_StartPlayback() {
  InputRecorder& r = g_InputRecorder;
  if (r.playing) return (void)g_pConsole->Output("Input already playing back\n");
  if (r.recording) return (void)g_pConsole->Output("Input already recording, can't playback\n");
  r.playing = 1;
}

void InputRecorder_PlayFrame() {
  InputRecorder& r = g_InputRecorder;
  IBuffer* b = Buffer_Get(r.playBuffer);
  if (!b) return (void)g_pConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
  // Playback stops with 16 bytes or fewer left, less than any recorded frame needs: device 0 alone
  // takes 21 numbers, or 84 bytes.
  if (b->m_Position >= r.playSize - 16) {
    g_pConsole->Output("Ending playback as we have reached the end of the buffer %d\n", r.playSize);
    r.playing = 0;
    const int32_t map = CreateDsMap(1, "event_type", 0.0, "debug_input_playback_stopped");
    if (map >= 0) AsyncEvent_PostDsMap(map, 75);
    return;
  }
  ++r.frameIndex;
  IOState& s = g_IOState;
  IOKeyState& io = g_IOKeys;
  for (int d = 0; d < DevicesRecorded(r.flags); ++d) {
    g_IOInputState.rawX[d] = GetS32(b);
    g_IOInputState.rawY[d] = GetS32(b);
    // Device 0 is also the plain mouse position, so both copies must change together.
    if (d == 0) {
      g_IOInputState.mouseX = g_IOInputState.rawX[0];
      g_IOInputState.mouseY = g_IOInputState.rawY[0];
    }
    io.mouseLastButton[d] = GetS32(b);
    io.mouseButton[d] = GetS32(b);
    for (int button = 0; button < kIOButtons; ++button) {
      io.mouseHeld[d][button] = GetFlag(b);
      io.mouseReleased[d][button] = GetFlag(b);
      io.mousePressed[d][button] = GetFlag(b);
    }
    io.wheelUp[d] = GetFlag(b);
    io.wheelDown[d] = GetFlag(b);
  }
  if (r.flags & kRecordKeyboard) {
    s.lastKey = GetS32(b);
    s.currentKey = GetS32(b);
    s.lastChar = GetU32(b);
    int32_t c = GetS32(b);
    if (c > 0) {
      // The count comes from the file: never more characters than its bytes hold, and none
      // past the end of the string table.
      const int32_t available = BytesLeft(b) / 4;
      if (c > available) c = available;
      for (int32_t i = 0; i < c; ++i) {
        const uint32_t ch = GetU32(b);
        if (s.stringLength + i < kIOStringMax) s.workingString[s.stringLength + i] = ch;
      }
    }
    // The sum is 64-bit so that an extreme count cannot wrap before clamping. With 1020 characters
    // and c = 10, four are stored, the length becomes 1024 and the closing 0 goes into the table's
    // extra slot; with 2 characters and c = -5 the length becomes 0.
    int64_t length = int64_t(s.stringLength) + c;
    length = length < 0 ? 0 : length > kIOStringMax ? kIOStringMax : length;
    s.stringLength = int32_t(length);
    s.workingString[s.stringLength] = 0;
    for (int k = 0; k < kIOKeys; ++k) {
      io.held[k] = GetFlag(b);
      io.released[k] = GetFlag(b);
      io.pressed[k] = GetFlag(b);
    }
    s.extraHeld = GetFlag(b);
    s.extraReleased = GetFlag(b);
    s.extraPressed = GetFlag(b);
  }
}

// Releases both buffers and the text before overwriting the struct, which holds their only handles
// here.
void InputRecorder_Reset() {
  InputRecorder& r = g_InputRecorder;
  if (r.recordBuffer != -1) Buffer_Free(r.recordBuffer);
  if (r.playBuffer != -1) Buffer_Free(r.playBuffer);
  KV_FREE(r.text);
  r = {nullptr, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
}
