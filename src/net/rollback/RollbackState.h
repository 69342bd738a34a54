// The state of a rollback game shared by the built-ins, the frame step that replaces the engine's
// own while a game exists, and the session events: one global record with the per-player maps,
// the input buffers through which synchronised inputs reach the game, and the callbacks the
// backends call to save, load and re-simulate frames.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/Random.h"
#include "net/rollback/RollbackSession.h"

class CInstance;
class CObjectBase;
struct RValue;

enum RollbackSessionKind : int32_t {
  ROLLBACK_KIND_SINGLE = 0,
  ROLLBACK_KIND_SYNCTEST = 1,
  ROLLBACK_KIND_MULTIPLAYER = 2,
  ROLLBACK_KIND_NONE = 3,
};

struct RollbackPlayerInfo {
  std::string name;
  std::string avatarUrl;
  std::string status;
  bool guest = false;
  std::string userId;
  int32_t avatarSprite = -1;
};

// Preferences as one player announced them: the value encoded by the state stream's writer.
struct RollbackPrefsRecord {
  uint32_t length = 0;
  uint8_t set = 0;
  uint8_t bytes[kRollbackMaxPrefsBytes] = {};
};

struct RollbackGameState {
  std::unique_ptr<RollbackSession> session;
  bool resetPending = true;
  bool startEventSent = false;
  bool created = false;
  bool ended = false;
  bool connected = false;
  bool running = false;
  bool lateJoined = false;
  int32_t playerCount = 0;
  std::map<int32_t, int32_t> playerObjects;  // player id -> instance id, -1 until made
  std::map<int32_t, RollbackPlayerInfo> playerInfo;
  int32_t ownPlayerId = -1;
  int32_t randomSeed = 0;
  int32_t inputFrameDelay = 0;
  int32_t extraNetworkLatency = 0;
  int32_t playerObject = -1;
  std::string playerLayerName;
  int32_t sessionKind = ROLLBACK_KIND_NONE;
  bool displayEvents = true;
  bool randomInput = true;
  bool manualStart = false;
  bool lateJoin = false;
  bool usePlayerPrefs = false;
  RollbackPrefsRecord defaultPrefs;
  std::map<int32_t, RollbackPrefsRecord> prefs;
  RandomState randomState = {};
  int64_t currentFrame = 0;
  int64_t eventId = 0;
  CObjectBase* eventParam = nullptr;
  int64_t timeSyncDeadline = 0;  // microseconds; 0 = none
  std::string apiHost;
};
extern RollbackGameState g_RollbackState;

// The API host's environments; the default is production.
extern const char* const kRollbackApiHostProduction;
extern const char* const kRollbackApiHostStage;
extern const char* const kRollbackApiHostTest;

// Installs the built-ins, the variables and the start-up defaults (from the runner's start-up).
void Rollback_Install();
void Rollback_InitState();

// ---- Game flow ----
RollbackCallbacks* Rollback_GetCallbacks();
void Rollback_StepOverride(uint64_t* stepData);
bool Rollback_SimulateFrame();
void Rollback_ResetGame();
void Rollback_MarkEnded();
void Rollback_CheckManagedInstances();
void Rollback_CreatePlayerObjects();
void Rollback_CreatePlayerObject(void* layer, int32_t player);
void Rollback_NewPlayerInfo(int32_t player, bool guest);
CObjectBase* Rollback_GetPlayerInfo(int32_t player);
void Rollback_DispatchStartEvent(bool firstStart, bool lateJoin);
// The managed-object guard: raised around Draw and before the game starts.
void Rollback_RaiseGuard(const char* reason);
void Rollback_LowerGuard();
void Rollback_SetSeedLock(bool locked);

// ---- Input buffers ----
void Rollback_ResizeInputBuffers(int32_t count);
void Rollback_CommitInputs();
void Rollback_ClearInputs();
int32_t Rollback_GetInputSize();
int32_t Rollback_InputPlayerCount();
bool Rollback_GetPlayerInputs(int32_t player, const uint8_t** current, const uint8_t** previous);
std::vector<uint8_t>& Rollback_GetCurrentInputs();
std::vector<uint8_t>& Rollback_GetNewInputs();

// ---- Preferences ----
// False (after an error) when the encoding does not fit a record.
bool Rollback_SerializePrefs(RollbackPrefsRecord* record, const RValue* value);
// The decoded value into out (undefined when the record cannot be read).
void Rollback_DeserializePrefs(const RollbackPrefsRecord& record, RValue* out);

// ---- Events, summary and diff ----
bool Rollback_OnEvent(const uint8_t* record, int32_t size);
void Rollback_PrintStateSummary(const uint8_t* bytes, int32_t size);
void Rollback_DiffStates(const uint8_t* orig, int32_t origSize, const uint8_t* rollback, int32_t rollbackSize);
// The state's top level (frame, room, instances, inputs, random state) into a new block (free()).
bool Rollback_SaveGameState(uint8_t** bytes, int32_t* size, int32_t** idList, int32_t* idListSize);
bool Rollback_LoadGameState(const uint8_t* bytes, int32_t size, const int32_t* idList, int32_t idListSize);
// "https://" and the API host ("api_env" when given).
std::string Rollback_ApiServer();
