// A rollback session: one object that forwards each request to its backend. Two backends exist:
// LocalBackend (one player, nothing saved) and SyncTestBackend, which saves the state every
// frame, loads the frame before, runs it again with the same inputs and compares checksums to
// catch game code that is not deterministic. Both talk back through RollbackCallbacks.
#pragma once
#include <cstdint>
#include <memory>

#include "net/rollback/RollbackSync.h"

// Result codes of backend operations.
enum RollbackResult : int32_t {
  ROLLBACK_OK = 0,
  ROLLBACK_NO_BACKEND = 1,
  ROLLBACK_PLAYER_OUT_OF_RANGE = 3,
  // The base class answers with this for optional requests that a backend does not override.
  ROLLBACK_UNSUPPORTED = 5,
  // Returned for input added before a poll has switched the backend to running.
  ROLLBACK_NOT_RUNNING = 6,
  ROLLBACK_INVALID_REQUEST = 11,
  ROLLBACK_DATA_TOO_LONG = 14,
};

// Session event codes.
enum RollbackEventCode : int32_t {
  ROLLBACK_EVENT_CONNECTED = 1000,
  ROLLBACK_EVENT_SYNCHRONIZING = 1001,
  ROLLBACK_EVENT_SYNCHRONIZED = 1002,
  // Carries no fields after the code.
  ROLLBACK_EVENT_RUNNING = 1003,
  ROLLBACK_EVENT_DISCONNECTED = 1004,
  ROLLBACK_EVENT_TIMESYNC = 1005,
  ROLLBACK_EVENT_INTERRUPTED = 1006,
  ROLLBACK_EVENT_RESUMED = 1007,
  ROLLBACK_EVENT_GAME_FULL = 1008,
  ROLLBACK_EVENT_PLAYER_ASSIGNED = 1009,
  ROLLBACK_EVENT_CLIENT_UNSUPPORTED = 1010,
  ROLLBACK_EVENT_PROTOCOL_UNSUPPORTED = 1011,
  ROLLBACK_EVENT_GAME_ENDED = 1012,
  // Fields: an int32 that is 0, the int32 recipient, then 128 bytes of text that may lack a
  // terminator.
  ROLLBACK_EVENT_CHAT = 1013,
  // Fields: int32 player, int32 length, then that many bytes.
  ROLLBACK_EVENT_PREFERENCES = 1014,
  ROLLBACK_EVENT_LATENCY_TOO_HIGH = 1015,
  ROLLBACK_EVENT_PLAYER_JOINED = 1016,
};

// Inclusive limit: 800 bytes pass, 801 give ROLLBACK_DATA_TOO_LONG.
constexpr int32_t kRollbackMaxPrefsBytes = 800;

// The game's side of the session. Backends hold a plain pointer to it and never delete it, so it
// must outlive them. These functions are called from inside Poll and IncrementFrame, so an
// implementation has to expect to run in the middle of a session call.
class RollbackCallbacks {
 public:
  virtual bool SaveState(uint8_t** bytes, int32_t* size, int32_t** idList, int32_t* idListSize) = 0;
  virtual bool CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
  virtual bool LoadState(const uint8_t* bytes, int32_t size, const int32_t* idList, int32_t idListSize) = 0;
  virtual bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
  virtual int32_t LogState(const char* fileName, const uint8_t* bytes, int32_t size) = 0;
  virtual bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) = 0;
  virtual uint8_t* AllocBuffer(int32_t size) = 0;
  virtual void FreeBuffer(uint8_t* bytes) = 0;
  // Must run one whole game frame, including SyncInput and IncrementFrame on the session; the sync
  // test relies on that to reach the frame it compares.
  virtual bool AdvanceFrame() = 0;
  // The event record: int32 code, then the code's fields (little-endian).
  virtual bool OnEvent(const uint8_t* record, int32_t size) = 0;
  virtual bool PlayerAvatarsReady() = 0;
  virtual ~RollbackCallbacks() = default;
};

struct RollbackPlayer {
  int32_t kind;
  int32_t number;  // from 1
};

struct RollbackStatus {
  uint8_t bytes[64] = {};
};

// Common start-up logic for the backends. The state moves one way: preferences may be posted,
// StartGame sets m_Started, and the next poll sets m_Running, after which preferences are refused.
// To begin again, a new backend has to be created.
class RollbackBackend {
 public:
  virtual ~RollbackBackend() = default;
  virtual int32_t DoPoll() = 0;
  virtual int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) = 0;
  virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) = 0;
  virtual int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) = 0;
  virtual int32_t IncrementFrame() = 0;
  virtual int32_t SetFrameDelay(int32_t) { return ROLLBACK_UNSUPPORTED; }
  virtual int32_t SetRandomInput(bool) { return ROLLBACK_UNSUPPORTED; }
  // Succeeds without effect by default, since a backend that checks nothing has no check to skip.
  virtual int32_t SyncOnFrame() { return ROLLBACK_OK; }
  virtual int32_t StartGame();
  virtual int32_t Chat(const char* text, int32_t recipient);
  virtual int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t length);
  virtual int32_t SetPlayerPrefsFor(const uint8_t*, int32_t, int32_t) { return ROLLBACK_UNSUPPORTED; }
  virtual int32_t SetExtraLatency(int32_t) { return ROLLBACK_UNSUPPORTED; }
  virtual int32_t GetConfirmedFrame() = 0;
  // Does nothing by default, and neither backend below overrides it, so the session's status keeps
  // its zero bytes.
  virtual void FillStatus(RollbackStatus*) {}

 protected:
  RollbackBackend(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs)
      : m_Callbacks(callbacks), m_ManualStart(manualStart), m_UsePrefs(usePrefs) {}
  int32_t PollRunning();
  int32_t PostPrefs(const uint8_t* bytes, int32_t length, int32_t player);
  // Borrowed, not owned.
  RollbackCallbacks* m_Callbacks;
  bool m_Running = false;
  bool m_ManualStart;
  bool m_UsePrefs;
  // One flag for the whole session: preferences posted for any single player set it.
  bool m_PrefsSet = false;
  // Kept apart from m_Running because StartGame only asks for the start; the running event is sent
  // by the next poll.
  bool m_Started = false;
};

// Passes the single player's input straight through, with no saved states and no replay. AddPlayer
// accepts only number 1 and gives it handle 0.
class LocalBackend final : public RollbackBackend {
 public:
  LocalBackend(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs);
  int32_t DoPoll() override { return PollRunning(); }
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
  int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) override;
  int32_t IncrementFrame() override;
  int32_t GetConfirmedFrame() override { return m_Frame; }

 private:
  // Starts at -1, so the first IncrementFrame makes it 0 and GetConfirmedFrame returns -1 until
  // then.
  int32_t m_Frame = -1;
  GameInput m_Input;
};

// Owns three input arrays and a malloc'ed state copy through raw pointers, all released in the
// destructor. Player count and input size are fixed at construction, with the size held between 0
// and kGameInputBits.
class SyncTestBackend final : public RollbackBackend {
 public:
  SyncTestBackend(RollbackCallbacks* callbacks, int32_t players, int32_t inputBytes, bool manualStart,
                  bool usePrefs);
  ~SyncTestBackend() override;
  int32_t DoPoll() override { return PollRunning(); }
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
  int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) override;
  int32_t IncrementFrame() override;
  int32_t SetRandomInput(bool flag) override {
    m_RandomInput = flag;
    return ROLLBACK_OK;
  }
  int32_t SyncOnFrame() override {
    // Marks the current frame so that IncrementFrame does not replay it or the next one, for a
    // frame whose effects cannot be repeated from a saved state.
    m_SkipCheckFrame = m_Sync.FrameCount();
    return ROLLBACK_OK;
  }
  int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) override;
  int32_t GetConfirmedFrame() override;
  const Sync& GetSync() const { return m_Sync; }

 private:
  Sync m_Sync;
  int32_t m_Players;
  int32_t m_InputBytes;
  // The frame the next replay loads. IncrementFrame moves it up to the current count even when it
  // skipped the check, so a skipped frame is not replayed later.
  int32_t m_LastVerified = 0;
  int32_t m_SkipCheckFrame = -1;
  // True only while AdvanceFrame runs inside IncrementFrame; it selects the input source and stops
  // nested checks.
  bool m_RollingBack = false;
  // On by default, so with two or more players the others get random bytes unless
  // SetRandomInput(false) is called.
  bool m_RandomInput = true;
  // Input moves through these arrays in order: m_Current gathers the frame's input, m_Last records
  // what SyncInput handed out, and m_SavedInputs keeps that for the replay.
  GameInput* m_Current;
  GameInput* m_Last;
  GameInput* m_SavedInputs;
  int32_t m_SavedFrame = 0;
  // Checksum and state copy from the first pass, held for comparison with the replay.
  int32_t m_SavedChecksum = 0;
  uint8_t* m_SavedState = nullptr;
  int32_t m_SavedStateSize = 0;
};

// Must be given a backend by StartLocal or StartSyncTest before use. Starting again destroys the
// old backend, along with its frame count and collected input.
class RollbackSession {
 public:
  int32_t StartLocal(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs);
  int32_t StartSyncTest(RollbackCallbacks* callbacks, const char* gameName, int32_t players, int32_t inputBytes,
                        bool manualStart, bool usePrefs);
  int32_t Poll();
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle);
  int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length);
  int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags);
  int32_t IncrementFrame();
  int32_t SetFrameDelay(int32_t frames);
  int32_t SetRandomInput(bool flag);
  int32_t SyncOnFrame();
  int32_t StartGame();
  int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t length);
  int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player);
  int32_t SetExtraLatency(int32_t latency);
  int32_t GetConfirmedFrame();
  // Null before the first start; the pointer becomes invalid when a new backend is started, so do
  // not keep it.
  RollbackBackend* Backend() { return m_Backend.get(); }

  RollbackStatus status;
  int32_t lastStateBytes = 0;      // instance section of the last saved state
  int32_t lastStateInstances = 0;  // instances in it

 private:
  std::unique_ptr<RollbackBackend> m_Backend;
};
