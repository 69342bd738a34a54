/*
 * Keeps a ring of saved game states so that a session can go back to an earlier frame, and
 * supplies the log, clock and assertion helpers around it. Init comes first, since it stores the
 * callbacks and builds the input queues. SaveCurrentFrame and IncrementFrame fill ring slots
 * through the callbacks; LoadFrame hands a slot back and moves the frame counter to it. Failed
 * checks go through Rollback_Assert, which reports and returns.
 */
#include "net/rollback/RollbackSync.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "net/rollback/RollbackSession.h"
#include "runner/Run_Command.h"

// The comma expression makes a failed check report and then yield false, so the macro can sit
// inside an if condition.
#define ROLLBACK_ASSERT(expr) ((expr) ? true : (Rollback_Assert(#expr, __FILE__, __LINE__), false))

// ---- Checksum ----

uint32_t Rollback_Checksum(const uint8_t* bytes, size_t n) {
  // The sums are 32-bit signed with wrap-around; unsigned arithmetic gives the same bits.
  uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
  // The signed shift keeps a negative upper half negative: 0xFFFF0005 folds to -1 + 5 = 4.
  auto fold = [](uint32_t s) { return uint32_t(int32_t(s) >> 16) + (s & 0xFFFF); };
  size_t words = n / 2;
  const uint8_t* p = bytes;
  while (words) {
    // The sums are folded after each block, so 800 words run as 360, 360 and 80.
    const size_t block = words > 360 ? 360 : words;
    words -= block;
    for (size_t k = 0; k < block; ++k, p += 2) {
      // Each word counts as a signed value: 0xFFFF adds -1.
      sum1 += uint32_t(int32_t(int16_t(uint16_t(p[0] | (p[1] << 8)))));
      sum2 += sum1;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  if (n & 1) {
    sum1 += bytes[n - 1];
    sum2 += sum1;
  }
  // With n of 0 both sums are still 0xFFFF here, and the result is 0xFFFFFFFF.
  const uint32_t low = fold(sum1);
  const uint32_t high = fold(sum2) & 0xFFFF;
  return (high << 16) | low;
}

// ---- Input records ----

void GameInput::memset_bits() { memset(bits, 0, sizeof bits); }

bool GameInput::Init(int32_t new_size, const uint8_t* bytes) {
  if (!ROLLBACK_ASSERT(new_size)) return false;
  if (!ROLLBACK_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS)) return false;
  // A negative size passes both checks above and is turned away here without a report.
  if (new_size < 0) return false;
  frame = secondFrame = -1;
  size = new_size;
  memset(bits, 0, sizeof bits);
  if (bytes) memcpy(bits, bytes, size_t(new_size));
  return true;
}

InputQueue::InputQueue() {
  id = -1;
  firstFrame = true;
  for (int32_t k = 0; k < 7; ++k) bookkeeping[k] = -1;
  bookkeeping[7] = 0;
  flag = false;
  prediction.Init(4);
  for (GameInput& input : inputs) input.Init(4);
}

void InputQueue::Init(int32_t queueId, int32_t inputSize) {
  id = queueId;
  firstFrame = true;
  for (int32_t k = 0; k < 7; ++k) bookkeeping[k] = -1;
  bookkeeping[7] = 0;
  prediction.Init(inputSize);
  for (GameInput& input : inputs) {
    // GameInput::Init leaves a record alone when it refuses a size, so without this reset the
    // constructor's size of 4 would stay.
    input = GameInput();
    input.Init(inputSize);
  }
}

// ---- Sync ----

Sync::~Sync() {
  // The slots are freed through the callbacks, so the callback object must outlive this one.
  for (SavedFrame& slot : m_Frames) FreeSlot(slot);
  delete[] m_Queues;
}

void Sync::FreeSlot(SavedFrame& slot) {
  if (slot.state && m_Callbacks) m_Callbacks->FreeBuffer(slot.state);
  if (slot.idList && m_Callbacks) m_Callbacks->FreeBuffer(reinterpret_cast<uint8_t*>(slot.idList));
  slot.state = nullptr;
  slot.idList = nullptr;
  slot.stateSize = slot.idListSize = 0;
}

void Sync::Init(const SyncConfig& config) {
  m_Config = config;
  m_Callbacks = config.callbacks;
  m_FrameCount = 0;
  m_RollingBack = false;
  m_MaxPredictionFrames = config.predictionFrames;
  CreateQueues();
}

void Sync::CreateQueues() {
  delete[] m_Queues;
  // Cleared before the early return, or the destructor would delete the old array a second time.
  m_Queues = nullptr;
  m_QueueCount = m_Config.players > 0 ? m_Config.players : 0;
  if (!m_QueueCount) return;
  m_Queues = new InputQueue[size_t(m_QueueCount)];
  for (int32_t k = 0; k < m_QueueCount; ++k) m_Queues[k].Init(k, m_Config.inputSize);
}

void Sync::SaveCurrentFrame() {
  // Frame 25 lands in slot 3 and replaces frame 3, whose buffers are freed first.
  SavedFrame& slot = m_Frames[m_FrameCount % kSavedFrameCount];
  FreeSlot(slot);
  slot.frame = m_FrameCount;
  if (m_Callbacks) m_Callbacks->SaveState(&slot.state, &slot.stateSize, &slot.idList, &slot.idListSize);
  slot.checksum = int32_t(Rollback_Checksum(slot.state, slot.state ? size_t(slot.stateSize) : 0));
  Rollback_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.stateSize,
               uint32_t(slot.checksum));
  m_LastSavedFrame = m_FrameCount;
}

void Sync::IncrementFrame() {
  // The counter moves first, so the state is stored under the new number; frame 0 is saved only by
  // a direct SaveCurrentFrame.
  ++m_FrameCount;
  SaveCurrentFrame();
}

bool Sync::LoadFrame(int32_t frame) {
  if (frame < 0) return ROLLBACK_ASSERT(frame >= 0);
  SavedFrame* state = &m_Frames[frame % kSavedFrameCount];
  // The slot may hold a later frame by now: once frame 25 is saved, a request for frame 3 fails
  // here.
  if (!ROLLBACK_ASSERT(state->frame == frame)) return false;
  Rollback_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state->stateSize,
               uint32_t(state->checksum));
  if (!ROLLBACK_ASSERT(state->state && state->stateSize)) return false;
  if (m_Callbacks) m_Callbacks->LoadState(state->state, state->stateSize, state->idList, state->idListSize);
  // Rewinding the counter makes the following IncrementFrame calls save over the frames after this
  // one.
  m_FrameCount = state->frame;
  m_LastSavedFrame = state->frame;
  return true;
}

SavedFrame* Sync::GetLastSavedFrame() {
  if (m_LastSavedFrame < 0) return &m_Frames[0];
  return &m_Frames[m_LastSavedFrame % kSavedFrameCount];
}

// ---- Support ----

namespace {

struct LogState {
  std::once_flag once;
  bool enabled = false;
  bool checkedFile = false;
  bool started = false;
  FILE* file = nullptr;
  int32_t start = 0;
};
std::unique_ptr<LogState> s_Log = std::make_unique<LogState>();

timespec s_ClockStart;
bool s_ClockStarted = false;

// The C library generator feeds the sync test's random inputs: seeded once per process.
struct SeedRandom {
  // If this is the first clock reading it returns 0, and the process id alone makes up the seed.
  SeedRandom() { srand(unsigned(Rollback_ClockMs() + getpid())); }
};
SeedRandom s_SeedRandom;

}  // namespace

int32_t Rollback_ClockMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!s_ClockStarted) {
    s_ClockStarted = true;
    s_ClockStart = now;
    return 0;
  }
  // The nanosecond part can be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200.
  return int32_t(int64_t(now.tv_sec - s_ClockStart.tv_sec) * 1000 + (now.tv_nsec - s_ClockStart.tv_nsec) / 1000000);
}

bool Rollback_EnvFlag(const char* name) {
  const char* value = getenv(name);
  return value && strcasecmp(value, "true") == 0;
}

void Rollback_Log(const char* fmt, ...) {
  // The variable is read once per LogState, so later changes to it have no effect until the record
  // is replaced.
  std::call_once(s_Log->once, [] { s_Log->enabled = Rollback_EnvFlag("ggpo_log"); });
  if (!s_Log->enabled) return;
  if (!s_Log->checkedFile) {
    s_Log->checkedFile = true;
    if (Rollback_EnvFlag("ggpo_log_file") && !s_Log->file) {
      char name[64];
      snprintf(name, sizeof name, "log-%d.log", int(getpid()));
      s_Log->file = fopen(name, "w");
    }
  }
  const int32_t now = Rollback_ClockMs();
  if (!s_Log->started) {
    s_Log->started = true;
    s_Log->start = now;
  }
  const int32_t elapsed = now - s_Log->start;
  // A failed fopen leaves file null, and the lines go to standard output.
  FILE* out = s_Log->file ? s_Log->file : stdout;
  fprintf(out, "%d.%03d : ", elapsed / 1000, elapsed % 1000);
  va_list args;
  va_start(args, fmt);
  vfprintf(out, fmt, args);
  va_end(args);
  fflush(out);
}

void Rollback_ResetLogForTests() {
  if (s_Log->file) fclose(s_Log->file);
  s_Log = std::make_unique<LogState>();  // a once_flag cannot be reset: a fresh record
}

void Rollback_ErrorLine(const char* text) {
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
}

void Rollback_DebugBreak() {
  // Without an attached debugger a trap would end the game; the report already went out, so
  // the run goes on.
}

void Rollback_Assert(const char* expression, const char* file, int32_t line) {
  char text[1024];
  snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, file, line, int(getpid()));
  Rollback_Log("%s\n\n\n\n", text);
  Rollback_ErrorLine(text);
  Rollback_DebugBreak();
}

std::string Rollback_GetCommandLineOption(const char* prefix) {
  const size_t n = strlen(prefix);
  const int32_t count = Runner_GetParameterCount();
  for (int32_t k = 1; k < count; ++k) {
    const char* p = Runner_GetParameter(k);
    if (!p || strncmp(p, prefix, n) != 0) continue;
    // A match without an equals sign is passed over and the search goes on. The value starts after
    // the first equals sign, so "-a=b=c" gives "b=c".
    const char* eq = strchr(p, '=');
    if (eq) return std::string(eq + 1);
  }
  return std::string();
}
