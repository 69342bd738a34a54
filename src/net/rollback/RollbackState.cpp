/*
 * Drives a rollback game frame by frame and moves its state in and out of byte blocks. While a
 * session exists, Rollback_StepOverride polls it, then runs a frame through
 * Rollback_SimulateFrame, which the session can also call through the callbacks to replay frames.
 * Synchronised inputs pass from the combined new block to the combined current block and the
 * per-player copies. Saving and loading share one fixed layout of frame, room, instances, inputs
 * and random state. Nearly everything hangs on g_RollbackState, so ending a game only sets flags,
 * and the next step does the teardown.
 */
#include "net/rollback/RollbackState.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "assets/Sprite.h"
#include "builtins/Function_Math.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/system/Time.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/InstanceBuiltins.h"
#include "instance/ObjectType.h"
#include "net/rollback/RollbackInput.h"
#include "net/rollback/RollbackStream.h"
#include "room/Room.h"
#include "room/Room_Collision.h"
#include "room/Room_Layers.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Room.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

RollbackGameState g_RollbackState;

const char* const kRollbackApiHostProduction = "api.kelvane.io";
const char* const kRollbackApiHostStage = "api-stage.kelvane.io";
const char* const kRollbackApiHostTest = "api-test.kelvane.io";

namespace {

constexpr char kNoError[] = "No error";

// ---- Input buffers ----
struct InputBuffers {
  // The number of per-player blocks below. The two combined blocks hold the players back to back:
  // with 8 bytes per player, player 2 owns bytes 16 to 23.
  int32_t players = 0;
  std::vector<uint8_t> local;
  std::vector<std::vector<uint8_t>> current, previous;
  std::vector<uint8_t> allCurrent, allNew;
};
InputBuffers s_Inputs;

void ResizeZeroed(std::vector<uint8_t>& block, size_t n) {
  // A block that already has the right size keeps its contents; only a change of size zeroes it.
  if (block.size() != n) block.assign(n, 0);
}

// Keeps an object the engine holds outside any script value alive.
void HoldObject(CObjectBase** slot, CObjectBase* object) {
  // Holding the same object twice would otherwise drop its root and add it again. Passing null
  // just releases what the slot held.
  if (*slot == object) return;
  if (*slot) GC_RemoveRoot(*slot);
  *slot = object;
  if (object) GC_AddRoot(object);
}

// The managed-object guard for one scope; lowered also when a script error unwinds.
struct GuardScope {
  explicit GuardScope(const char* reason) { Rollback_RaiseGuard(reason); }
  ~GuardScope() { Rollback_LowerGuard(); }
};

// ---- Callbacks ----

class GameCallbacks final : public RollbackCallbacks {
 public:
  bool SaveState(uint8_t** bytes, int32_t* size, int32_t** idList, int32_t* idListSize) override {
    return Rollback_SaveGameState(bytes, size, idList, idListSize);
  }
  bool CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override;
  bool LoadState(const uint8_t* bytes, int32_t size, const int32_t* idList, int32_t idListSize) override {
    return Rollback_LoadGameState(bytes, size, idList, idListSize);
  }
  bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override;
  int32_t LogState(const char*, const uint8_t* bytes, int32_t size) override {
    // Dumps the block as hex, 32 bytes to a line, so byte 31 ends the first line. The four
    // characters of each piece are two digits, a space and the NUL.
    KV_LOG("--------------------------\n");
    Rollback_PrintStateSummary(bytes, size);
    KV_LOG("\n");
    std::string line;
    for (int32_t k = 0; k < size; ++k) {
      char hex[4];
      snprintf(hex, sizeof hex, "%02x ", bytes[k]);
      line += hex;
      if ((k + 1) % 32 == 0) {
        KV_LOG("%s\n", line.c_str());
        line.clear();
      }
    }
    if (!line.empty()) KV_LOG("%s", line.c_str());
    KV_LOG("\n--------------------------\n");
    return 0;
  }
  bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) override {
    // The result only says that the comparison ran; the differences themselves are left to
    // Rollback_DiffStates.
    Rollback_DiffStates(a, sizeA, b, sizeB);
    return true;
  }
  // A request for zero bytes still asks for one, so a null result means failure. Blocks from here,
  // from a save and from the two compression calls all come from malloc or realloc, which is what
  // FreeBuffer relies on.
  uint8_t* AllocBuffer(int32_t size) override { return static_cast<uint8_t*>(malloc(size_t(size > 0 ? size : 1))); }
  void FreeBuffer(uint8_t* bytes) override { free(bytes); }
  bool AdvanceFrame() override { return Rollback_SimulateFrame(); }
  bool OnEvent(const uint8_t* record, int32_t size) override { return Rollback_OnEvent(record, size); }
  bool PlayerAvatarsReady() override;
};

// One object without fields of its own serves every session, since the callbacks work on the
// globals. It lives as long as the process, so no session owns or frees the pointer it is given.
GameCallbacks s_Callbacks;

}  // namespace

// ---- Set-up ----

void Rollback_InitState() {
  // The root must go before the record is overwritten below, because the pointer in it is what
  // names the object to release.
  if (g_RollbackState.eventParam) GC_RemoveRoot(g_RollbackState.eventParam);
  g_RollbackState.eventParam = nullptr;
  g_RollbackState.session.reset();
  g_RollbackState = RollbackGameState();
  g_RollbackState.apiHost = kRollbackApiHostProduction;
  g_RollbackInput = RollbackInputState();
  // Drops every input block. They come back at their proper sizes only through
  // Rollback_ResizeInputBuffers.
  s_Inputs = InputBuffers();
  strncpy(ReadOnlyReason, kNoError, sizeof ReadOnlyReason - 1);
  g_pManagedObjectLockReason = kNoError;
}

RollbackCallbacks* Rollback_GetCallbacks() { return &s_Callbacks; }

// Guards nest by counting, so each raise needs exactly one lower; GuardScope pairs them for a
// scope. The text is copied into ReadOnlyReason, but g_pManagedObjectLockReason keeps the pointer
// itself, so the reason must outlive the guard, as a string literal does.
void Rollback_RaiseGuard(const char* reason) {
  ++ReadOnlyDepth;
  ++g_ManagedObjectLock;
  strncpy(ReadOnlyReason, reason, sizeof ReadOnlyReason - 1);
  ReadOnlyReason[sizeof ReadOnlyReason - 1] = 0;
  g_pManagedObjectLockReason = reason;
}

void Rollback_LowerGuard() {
  // The counts stop at zero, so a surplus lower cannot turn them negative and upset the next
  // raise.
  if (ReadOnlyDepth > 0) --ReadOnlyDepth;
  if (g_ManagedObjectLock > 0) --g_ManagedObjectLock;
}

void Rollback_SetSeedLock(bool locked) { Math_SetSeedLocked(locked); }

// ---- Input buffers ----

void Rollback_ResizeInputBuffers(int32_t count) {
  if (count < 0) count = 0;
  const size_t l = size_t(Rollback_GetInputSize());
  s_Inputs.players = count;
  ResizeZeroed(s_Inputs.local, l);
  s_Inputs.current.resize(size_t(count));
  s_Inputs.previous.resize(size_t(count));
  for (auto& b : s_Inputs.current) ResizeZeroed(b, l);
  for (auto& b : s_Inputs.previous) ResizeZeroed(b, l);
  ResizeZeroed(s_Inputs.allCurrent, size_t(count) * l);
  ResizeZeroed(s_Inputs.allNew, size_t(count) * l);
}

// Makes the newly synchronised inputs the current ones. Each player's previous block is filled
// from allCurrent and not from the per-player current block: loading a state restores only
// allCurrent, so the first commit after a load still gets the right previous inputs.
void Rollback_CommitInputs() {
  const size_t l = size_t(Rollback_GetInputSize());
  for (int32_t p = 0; p < s_Inputs.players; ++p) {
    const size_t at = size_t(p) * l;
    // With 8 bytes per player, player 1 needs bytes 8 to 15, so a block of 12 bytes ends the loop
    // before that player is copied.
    if (at + l > s_Inputs.allNew.size() || at + l > s_Inputs.allCurrent.size()) break;
    memcpy(s_Inputs.previous[size_t(p)].data(), s_Inputs.allCurrent.data() + at, l);
    memcpy(s_Inputs.current[size_t(p)].data(), s_Inputs.allNew.data() + at, l);
  }
  // Must follow the loop, which still needs the old contents as the previous inputs.
  s_Inputs.allCurrent = s_Inputs.allNew;
}

// With players at zero, Rollback_GetPlayerInputs refuses every player until the buffers are sized
// again.
void Rollback_ClearInputs() {
  g_RollbackInput.mocks.clear();
  s_Inputs.current.clear();
  s_Inputs.previous.clear();
  s_Inputs.players = 0;
}

int32_t Rollback_GetInputSize() { return g_RollbackInput.bytesPerPlayer; }
// Taken from the game record, not from the buffers, so the two counts can differ until
// Rollback_ResizeInputBuffers has run.
int32_t Rollback_InputPlayerCount() { return g_RollbackState.playerCount; }

// Hands out pointers into the per-player blocks. The next commit overwrites the bytes in place,
// and a resize or clear may free them, so they are for use within the frame. On false the outputs
// are left untouched.
bool Rollback_GetPlayerInputs(int32_t player, const uint8_t** current, const uint8_t** previous) {
  if (player < 0 || player >= s_Inputs.players) return false;
  const auto& c = s_Inputs.current[size_t(player)];
  const auto& p = s_Inputs.previous[size_t(player)];
  if (c.size() < size_t(Rollback_GetInputSize()) || p.size() < size_t(Rollback_GetInputSize())) return false;
  *current = c.data();
  *previous = p.data();
  return true;
}

std::vector<uint8_t>& Rollback_GetCurrentInputs() { return s_Inputs.allCurrent; }
std::vector<uint8_t>& Rollback_GetNewInputs() { return s_Inputs.allNew; }

// ---- Preferences ----

bool Rollback_SerializePrefs(RollbackPrefsRecord* record, const RValue* value) {
  // A fresh serializer has no instance map, and no current instance is given, so the encoding does
  // not depend on any saved state. Encoding goes to a separate writer first: the record changes
  // only after the size has been accepted.
  RollbackSerializer s;
  RollbackWriter w;
  if (!Rollback_WriteValue(s, w, nullptr, value)) return false;
  if (w.Size() > size_t(kRollbackMaxPrefsBytes)) {
    // A session carries at most this much; a longer record would run past its buffer.
    RaiseError("Player preferences take %d bytes, more than the %d bytes a rollback session carries.",
               int32_t(w.Size()), kRollbackMaxPrefsBytes);
    return false;
  }
  record->length = uint32_t(w.Size());
  record->set = 1;
  memcpy(record->bytes, w.Data(), w.Size());
  return true;
}

void Rollback_DeserializePrefs(const RollbackPrefsRecord& record, RValue* out) {
  RollbackDeserializer d;
  // The stored length is capped at the record's own array before it is used. A default record has
  // length 0, so the first read fails and the value comes out undefined.
  const uint32_t n = record.length < uint32_t(kRollbackMaxPrefsBytes) ? record.length : kRollbackMaxPrefsBytes;
  RollbackReader r(record.bytes, n);
  if (!Rollback_ReadValue(d, r, nullptr, nullptr, out)) RValue_SetUndefined(out);
}

// ---- Players ----

void Rollback_NewPlayerInfo(int32_t player, bool guest) {
  // The index operator creates the record when the player is new; otherwise the old fields are
  // overwritten.
  RollbackPlayerInfo& info = g_RollbackState.playerInfo[player];
  info.name = "player " + std::to_string(player);
  info.avatarUrl.clear();
  info.status = "JOINED";
  info.guest = guest;
  info.userId.clear();
  info.avatarSprite = Sprite_New(("__rollback_avatar_" + std::to_string(player)).c_str());
  // No avatar service here: every player shows the same dark grey square.
  if (CSprite* sprite = Sprite_Get(info.avatarSprite)) {
    // Built once and shared by all players. At 64 by 64 the sprite also differs from the 1 by 1
    // size that PlayerAvatarsReady takes as not ready.
    static const std::vector<uint32_t> grey(64 * 64, 0xFF202020u);
    sprite->LoadFromPixels(grey.data(), 64, 64, 1, 0, false, false, 0, 0, true);
  }
}

CObjectBase* Rollback_GetPlayerInfo(int32_t player) {
  // Made before the checks, so the caller gets a struct, though an empty one, even when an error
  // is raised and execution goes on. With 4 players the accepted ids are 0 to 3.
  CObjectBase* s = Rollback_NewEmptyStruct();
  if (player < 0 || player >= g_RollbackState.playerCount) {
    RaiseError("Info player_id %d is out of range.", player);
    return s;
  }
  auto it = g_RollbackState.playerInfo.find(player);
  if (it != g_RollbackState.playerInfo.end()) {
    const RollbackPlayerInfo& info = it->second;
    s->AddString("player_name", info.name.c_str(), 0);
    s->AddString("player_avatar_url", info.avatarUrl.c_str(), 0);
    s->AddReal("player_avatar_sprite", info.avatarSprite, 0);
    s->AddString("player_type", info.guest ? "Guest" : "User", 0);
    s->AddString("player_user_id", info.userId.c_str(), 0);
  } else if (g_RollbackState.playerCount == 1 || g_RollbackState.sessionKind == ROLLBACK_KIND_SYNCTEST) {
    s->AddString("player_name", ("local player " + std::to_string(player)).c_str(), 0);
  } else {
    RaiseError("Failed to get user info for player_id %d.", player);
  }
  return s;
}

void Rollback_CreatePlayerObject(void* layerPointer, int32_t player) {
  auto* layer = static_cast<CLayer*>(layerPointer);
  KV_LOG("Creating player object for player %d.\n", player);
  RollbackGameState& st = g_RollbackState;
  // An id of -1 means that no player object was defined, which is allowed: the game may make its
  // own.
  if (st.playerObject == -1) {
    KV_LOG("If player objects are created manually, make sure they are managed or multiplayer may not work "
           "correctly.\n");
    return;
  }
  if (!Object_Exists(st.playerObject)) {
    KV_LOG("Could not find the provided player object: %d.\n", st.playerObject);
    return;
  }
  if (!Run_Room || !layer) return;
  CInstance* i = Run_Room->CreateInstanceLayer(layer, st.playerObject, 0, 0);
  if (!i) return;
  // Recorded before the events below run, so code they trigger can already find this player's
  // instance.
  st.playerObjects[player] = i->m_ID;
  if (!(i->m_InstanceFlags & IFLAG_MANAGED)) RaiseError("Player objects must be managed when running multiplayer games.");
  auto info = st.playerInfo.find(player);
  const bool hasInfo = info != st.playerInfo.end();
  if (hasInfo) {
    i->AddString("player_name", info->second.name.c_str(), 0);
  } else if (st.playerCount == 1 || st.sessionKind == ROLLBACK_KIND_SYNCTEST) {
    i->AddString("player_name", ("local player " + std::to_string(player)).c_str(), 0);
  } else {
    RaiseError("Failed to get user info for player_id %d.", player);
  }
  // All the player variables are added before the create events, so that those events can read
  // them.
  i->AddReal("player_id", player, 0);
  i->AddBool("player_local", player == st.ownPlayerId, 0);
  // Without a record the player is a local stand-in: no avatar, a user of its own.
  i->AddString("player_avatar_url", hasInfo ? info->second.avatarUrl.c_str() : "", 0);
  i->AddReal("player_avatar_sprite", hasInfo ? info->second.avatarSprite : -1, 0);
  i->AddString("player_type", hasInfo && info->second.guest ? "Guest" : "User", 0);
  i->AddString("player_user_id", hasInfo ? info->second.userId.c_str() : "", 0);
  // Stays undefined when the player has announced no preferences or the record cannot be read.
  RValue prefs = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  auto p = st.prefs.find(player);
  if (p != st.prefs.end()) Rollback_DeserializePrefs(p->second, &prefs);
  i->AddRValue("player_prefs", &prefs, 0);
  RValue_Free(&prefs);
  PerformEventInstance(i, i, EVENT_PRE_CREATE, 0);
  // Set between the two events: the pre-create event still sees the instance as not created, the
  // create event sees it as created.
  i->m_InstanceFlags |= IFLAG_CREATED;
  PerformEventInstance(i, i, EVENT_CREATE, 0);
}

// The keys of playerObjects decide who gets an object; the instance ids stored there are replaced
// as the objects are made.
void Rollback_CreatePlayerObjects() {
  RollbackGameState& st = g_RollbackState;
  KV_LOG("Creating %d player objects in room.\n", int32_t(st.playerObjects.size()));
  const char* name = st.playerLayerName.empty() ? "Instances" : st.playerLayerName.c_str();
  CLayer* layer = Run_Room ? CLayerManager::GetLayerFromName(Run_Room, name) : nullptr;
  if (!layer) {
    RaiseError("Could not get the layer to create players. You should pass layer name to the rollback_define_player "
               "function or create Instances layer.");
    return;
  }
  // The ids are copied first because creating an object writes to the map and runs events, and the
  // walk must not depend on what those do to it.
  std::vector<int32_t> players;
  for (auto& [player, instance] : st.playerObjects) players.push_back(player);
  for (int32_t player : players) Rollback_CreatePlayerObject(layer, player);
}

void Rollback_CheckManagedInstances() {
  // Gathered in full before the check, which needs every id at hand: the first instance may refer
  // to the last.
  std::vector<CInstance*> instances;
  if (Run_Room)
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
      if ((i->m_InstanceFlags & 0x300001) == IFLAG_MANAGED) instances.push_back(i);
  Rollback_CheckReferences(instances);
}

void Rollback_DispatchStartEvent(bool firstStart, bool lateJoin) {
  RollbackGameState& st = g_RollbackState;
  CObjectBase* s = Rollback_NewEmptyStruct();
  s->AddReal("num_players", st.playerCount, 0);
  s->AddReal("player_id", st.ownPlayerId, 0);
  s->AddBool("first_start", firstStart, 0);
  s->AddBool("late_join", lateJoin, 0);
  st.eventId = 0;
  // The struct is rooted through the global slot for the length of the event, and stays held until
  // another parameter or a reset replaces it.
  HoldObject(&st.eventParam, s);
  PerformEventAll(EVENT_OTHER, 77);
}

// ---- Game flow ----

void Rollback_MarkEnded() {
  g_RollbackState.ended = true;
  g_RollbackState.running = false;
}

// Forgets one game but keeps what was configured for the next: the player object and layer, the
// input delay, the added latency, the late-join and manual-start choices and the API host all
// survive.
void Rollback_ResetGame() {
  RollbackGameState& st = g_RollbackState;
  KV_LOG("Resetting the game state\n");
  st.session.reset();
  st.resetPending = true;
  st.playerCount = 0;
  st.startEventSent = st.created = st.ended = st.connected = st.running = st.lateJoined = false;
  st.ownPlayerId = -1;
  st.randomSeed = 0;
  st.sessionKind = ROLLBACK_KIND_NONE;
  st.usePlayerPrefs = false;
  st.currentFrame = 0;
  st.eventId = 0;
  HoldObject(&st.eventParam, nullptr);
  st.playerObjects.clear();
  st.playerInfo.clear();
  st.prefs.clear();
  st.defaultPrefs = RollbackPrefsRecord();
  st.timeSyncDeadline = 0;
  // Gives the frame step back to the engine; without this Rollback_StepOverride would go on being
  // called with no session.
  Run_SetStepOverride(nullptr);
  Run_SetRollbackActive(false);
}

// Runs one frame from synchronised inputs. RunFrame uses it for new frames and the session for
// replayed ones, so whatever is added here must give the same result when repeated from a loaded
// state. False means that the frame was not completed.
bool Rollback_SimulateFrame() {
  RollbackGameState& st = g_RollbackState;
  if (!st.session) return false;
  int32_t disconnect = 0;
  std::vector<uint8_t>& incoming = Rollback_GetNewInputs();
  if (st.session->SyncInput(incoming.data(), int32_t(incoming.size()), &disconnect) != ROLLBACK_OK) return false;
  Rollback_CommitInputs();
  Run_UpdateForRollback();
  // The update may have ended the game. Frame 41 then stays 41, and the session is not told of a
  // finished frame.
  if (st.ended) return false;
  const bool roomChange = g_PendingRoom != kRoomNone;
  if (roomChange) {
    const int32_t target = g_PendingRoom;
    // A room change needs the session's consent. Without it the request is dropped and the frame
    // number stays, so the frame does not count as done.
    if (st.session->SyncOnFrame() != ROLLBACK_OK) {
      KV_LOG("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n", long(st.currentFrame),
             target);
      g_PendingRoom = kRoomNone;
      return false;
    }
    KV_LOG("Success sync_on_frame: %ld, change room to %d.\n", long(st.currentFrame), target);
  }
  // Advanced before the room change, so the new room's events already run under the new number: a
  // change asked for in frame 41 is carried out as frame 42.
  ++st.currentFrame;
  Run_SetRollbackFrame(st.currentFrame);
  Run_SetRollbackSyncFrame(st.session->GetConfirmedFrame());
  if (roomChange) {
    if (Run_ProcessRoomChangeForRollback()) return false;
    Rollback_CheckManagedInstances();
    Rollback_CreatePlayerObjects();
    Rollback_DispatchStartEvent(false, false);
  }
  // Tested again because the update, the room change and the start event have all run since the
  // first test and may have reset the game.
  if (st.session) st.session->IncrementFrame();
  return true;
}

namespace {

void RunFrame() {
  RollbackGameState& st = g_RollbackState;
  Run_StepInput();
  // Until the game runs, the room is still updated, but with managed objects locked, and neither
  // the session nor the frame count moves.
  if (!st.running) {
    GuardScope guard("Managed object can't be changed before the game has started");
    Run_UpdateForRollback();
    return;
  }
  if (!st.startEventSent) {
    // Set before the dispatch, so the event goes out once even if its handlers lead back here.
    st.startEventSent = true;
    Rollback_DispatchStartEvent(true, st.lateJoined);
    // A handler asked for another room. The step ends with resetPending still set, so the players
    // are made on a later step.
    if (g_PendingRoom != kRoomNone) return;
  }
  if (st.resetPending) {
    st.resetPending = false;
    Rollback_CheckManagedInstances();
    if (!st.lateJoined) Rollback_CreatePlayerObjects();
  }
  // Without an own player there is nothing to send, and the frame runs on the session's inputs
  // alone.
  if (st.ownPlayerId != -1 && st.session) {
    const uint8_t* local = RollbackInput_SampleLocal();
    // When the session does not take the input, the frame is not simulated; otherwise this player
    // would run ahead of what the session knows.
    if (st.session->AddLocalInput(st.ownPlayerId, local, Rollback_GetInputSize()) != ROLLBACK_OK) return;
  }
  Rollback_SimulateFrame();
}

// The simulation's random numbers live apart from the engine's: Draw and the collector may use
// the generator without changing what the next simulated frame draws.
struct RandomSwap {
  // Holds the engine's generator while the simulation's is installed. The two calls must
  // alternate: a second ToRollback in a row would overwrite this copy with the simulation's state.
  RandomState engine;
  void ToRollback() {
    Random_SaveState(&engine);
    Random_RestoreState(&g_RollbackState.randomState);
    Rollback_SetSeedLock(true);
  }
  void ToEngine() {
    Rollback_SetSeedLock(false);
    Random_SaveState(&g_RollbackState.randomState);
    Random_RestoreState(&engine);
  }
};

}  // namespace

void Rollback_StepOverride(uint64_t*) {
  RollbackGameState& st = g_RollbackState;
  if (st.ended) {
    Rollback_ResetGame();
    Rollback_ClearInputs();
    return;
  }
  if (!st.session) return;
  RandomSwap random;
  // The swap comes before Poll because the save and load callbacks read and write the installed
  // generator directly. Under the engine's generator they would store the wrong random state.
  random.ToRollback();
  Run_StepRenderStates();
  st.session->Poll();
  bool simulate = true;
  // Time synchronisation holds the game back by skipping frames until the deadline. Polling goes
  // on meanwhile, so the session still gets its turn.
  if (st.timeSyncDeadline) {
    if (Time_GetMicroseconds() < st.timeSyncDeadline) simulate = false;
    else st.timeSyncDeadline = 0;
  }
  if (simulate) {
    RunFrame();
    random.ToEngine();
    {
      GuardScope guard("Managed object can't be changed during the draw event");
      Run_DrawForRollback();
    }
    // Puts the swap back into the same position as on the skipped path, so the one ToEngine at the
    // end fits both.
    random.ToRollback();
  }
  Run_CollectGarbage();
  random.ToEngine();
}

// ---- Saved states ----

bool Rollback_SaveGameState(uint8_t** bytes, int32_t* size, int32_t** idList, int32_t* idListSize) {
  RollbackWriter w(128);
  w.PutU64(uint64_t(g_RollbackState.currentFrame));
  w.PutS32(g_CurrentRoomIndex);
  const size_t sectionStart = w.Size();
  std::vector<int32_t> ids;
  if (!Rollback_SerializeInstances(w, ids)) return false;
  if (g_RollbackState.session) {
    // Counts the instance section alone: the 12 bytes of frame and room come before the mark, and
    // inputs and random state are not written yet.
    g_RollbackState.session->lastStateBytes = int32_t(w.Size() - sectionStart);
    g_RollbackState.session->lastStateInstances = ids.empty() ? 0 : ids[0];
  }
  const std::vector<uint8_t>& inputs = Rollback_GetCurrentInputs();
  // No length is stored. The loader takes as many bytes as its own buffer holds, so player count
  // and input size must match those at the save.
  w.PutBytes(inputs.data(), inputs.size());
  RandomState random;
  Random_SaveState(&random);
  w.PutBytes(&random, sizeof random);
  *size = int32_t(w.Size());
  *bytes = w.Release();
  *idListSize = int32_t(ids.size() * sizeof(int32_t));
  *idList = static_cast<int32_t*>(malloc(ids.size() * sizeof(int32_t)));
  // The list has at least its count entry, so the block is never empty, even with no managed
  // instances.
  memcpy(*idList, ids.data(), ids.size() * sizeof(int32_t));
  return true;
}

bool Rollback_LoadGameState(const uint8_t* bytes, int32_t size, const int32_t* idList, int32_t idListSize) {
  RollbackReader r(bytes, size_t(size > 0 ? size : 0));
  uint64_t frame;
  int32_t room;
  if (!r.Get(&frame) || !r.Get(&room)) return false;
  // Set before the instances are read, because Rollback_DeserializeInstances compares pending
  // removals with this frame number.
  g_RollbackState.currentFrame = int64_t(frame);
  Run_SetRollbackFrame(int64_t(frame));
  // With an id list, the instances that still exist are restored in place and the room number is
  // only read past. Without one, the saved room is entered first and every instance is made anew.
  if (idList) {
    if (!Rollback_DeserializeInstances(r, idList, idListSize)) return false;
  } else {
    if (room != g_CurrentRoomIndex && room >= 0) Run_SwitchRoom(room);
    if (!Rollback_DeserializeInstances(r, nullptr, 0)) return false;
  }
  std::vector<uint8_t>& inputs = Rollback_GetCurrentInputs();
  RandomState random;
  // Lands in allCurrent, from which the next commit takes each player's previous inputs.
  if (!r.GetBytes(inputs.data(), inputs.size()) || !r.GetBytes(&random, sizeof random)) return false;
  Random_RestoreState(&random);
  return true;
}

namespace {

bool GameCallbacks::CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) {
  // The bound is zlib's worst case for this size, so compress cannot run out of room. Only the
  // first n bytes of the block count afterwards.
  const uLong bound = compressBound(uLong(size));
  auto* block = static_cast<uint8_t*>(malloc(bound ? bound : 1));
  uLongf n = bound;
  if (compress(block, &n, bytes, uLong(size)) != Z_OK || n == 0) {
    free(block);
    return false;
  }
  *out = block;
  *outSize = int32_t(n);
  return true;
}

bool GameCallbacks::DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> result;
  uint8_t chunk[16384];
  z.next_in = const_cast<uint8_t*>(bytes);
  z.avail_in = uInt(size);
  int rc;
  // The unpacked size is not known beforehand, so output is gathered in pieces: 40000 bytes arrive
  // as 16384, 16384 and 7232. Input that stops early makes inflate report an error, and output
  // reaching 1 GiB ends the loop; both then fail the test for a finished stream.
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    result.insert(result.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (rc != Z_STREAM_END && result.size() < (size_t(1) << 30));
  inflateEnd(&z);
  if (rc != Z_STREAM_END || result.empty()) return false;
  *out = static_cast<uint8_t*>(malloc(result.size()));
  memcpy(*out, result.data(), result.size());
  *outSize = int32_t(result.size());
  return true;
}

// Ready means that every expected player has a record and a real sprite. A running game, or one
// with no players, has nothing to wait for.
bool GameCallbacks::PlayerAvatarsReady() {
  const RollbackGameState& st = g_RollbackState;
  if (st.running || st.playerObjects.empty()) return true;
  if (st.playerInfo.empty()) return false;
  for (const auto& [player, instance] : st.playerObjects) {
    auto info = st.playerInfo.find(player);
    if (info == st.playerInfo.end() || info->second.avatarSprite < 0) return false;
    const CSprite* sprite = Sprite_Get(info->second.avatarSprite);
    if (!sprite || (sprite->width == 1 && sprite->height == 1)) return false;
  }
  return true;
}

}  // namespace

std::string Rollback_ApiServer() {
  // The command-line option wins over the host in the game record, and an empty option counts as
  // not given.
  const std::string env = Rollback_GetCommandLineOption("api_env");
  return "https://" + (env.empty() ? g_RollbackState.apiHost : env);
}
