// Frame sync of the re-simulating backends: the ring of saved frames with their checksums, the
// per-frame input record, the input queues, and the small support routines of the rollback code
// (its log, clock, environment flags, error line and run-parameter lookup).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class RollbackCallbacks;

constexpr int32_t GAMEINPUT_MAX_BYTES = 30;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 1;
constexpr int32_t kGameInputBits = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;
constexpr int32_t kInputQueueLength = 128;
constexpr int32_t kSavedFrameCount = 22;

// The checksum of a saved state (a Fletcher-style sum over signed 16-bit words).
uint32_t Rollback_Checksum(const uint8_t* bytes, size_t n);

struct GameInput {
  int32_t frame = -1;
  int32_t secondFrame = -1;
  int32_t size = 0;
  uint8_t bits[kGameInputBits] = {};
  // size must be 1..30; a failed assertion is reported and the record is left alone.
  bool Init(int32_t newSize, const uint8_t* bytes = nullptr);
  void Erase() { memset_bits(); }

 private:
  void memset_bits();
};

struct InputQueue {
  InputQueue();
  void Init(int32_t id, int32_t inputSize);
  int32_t id = -1;
  bool firstFrame = true;
  int32_t bookkeeping[8];
  bool flag = false;
  GameInput inputs[kInputQueueLength];
  GameInput prediction;
};

struct SavedFrame {
  uint8_t* state = nullptr;
  int32_t stateSize = 0;
  int32_t* idList = nullptr;
  int32_t idListSize = 0;
  int32_t frame = -1;
  int32_t checksum = 0;
};

struct SyncConfig {
  RollbackCallbacks* callbacks = nullptr;
  int32_t predictionFrames = 0;
  int32_t players = 0;
  int32_t inputSize = 0;
};

class Sync {
 public:
  Sync() = default;
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Init(const SyncConfig& config);
  void CreateQueues();
  void SaveCurrentFrame();
  void IncrementFrame();
  // False (after the assertion report) when the frame is no longer in the ring or has no state.
  bool LoadFrame(int32_t frame);
  SavedFrame* GetLastSavedFrame();
  int32_t FrameCount() const { return m_FrameCount; }
  const SavedFrame& Slot(int32_t index) const { return m_Frames[index]; }
  int32_t QueueCount() const { return m_QueueCount; }

 private:
  void FreeSlot(SavedFrame& slot);
  RollbackCallbacks* m_Callbacks = nullptr;
  SavedFrame m_Frames[kSavedFrameCount];
  int32_t m_LastSavedFrame = -1;
  SyncConfig m_Config;
  bool m_RollingBack = false;
  int32_t m_FrameCount = 0;
  int32_t m_MaxPredictionFrames = 0;
  InputQueue* m_Queues = nullptr;
  int32_t m_QueueCount = 0;
};

// ---- Support ----
void Rollback_Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int32_t Rollback_ClockMs();
bool Rollback_EnvFlag(const char* name);
void Rollback_ErrorLine(const char* text);
void Rollback_DebugBreak();
std::string Rollback_GetCommandLineOption(const char* prefix);
// Reports a broken invariant: "Assertion: ..." to the log and standard error.
void Rollback_Assert(const char* expression, const char* file, int32_t line);
// Tests: forget the log's one-time reads (environment, file, time base) so the next line reads
// them again; closes an open log file.
void Rollback_ResetLogForTests();
