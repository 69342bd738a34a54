// The rollback_* built-ins and variables: they read arguments, check the order the session needs
// (define before create, prefs before start) and hand the work to the session state.
#include <cmath>
#include <string>

#include "foundation/system/DebugConsole.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "instance/Instance.h"
#include "net/rollback/RollbackInput.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"
#include "room/Room_Collision.h"
#include "runner/Run_Frame.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Services.h"

// Binds script-visible names to routines that read and write one shared session state, reached
// through St(). Setup routines mostly fill in fields; rollback_create_game then sets created,
// which closes the routines that test it, and uses the fields to build a single-player or
// sync-test session, add its players and install the step override. Input and player info can be
// read once running is set, which the session's running event does rather than a routine here.
// Frame delay, latency and random input may change later, so they are stored and also passed to a
// live session. Rollback_Install has to run first, since it prepares the state and hooks up both
// registration functions.
#define KV_ROUTINE(name) \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

namespace {

RollbackGameState& St() { return g_RollbackState; }

void Display(const char*) {
  // Session messages have no on-screen display on this platform.
}

// Overwrites the slot without releasing what it held, unlike Put further down, so it suits a
// result slot that owns nothing yet. The boolean payload is stored as a double, 1.0 or 0.0, and
// readers must take it from val.
void SetBool(RValue& r, bool v) { r = {{.val = v ? 1.0 : 0.0}, 0, VALUE_BOOL}; }

// A definition argument: a struct, an instance, or what names one (an id, an object, a reference).
CObjectBase* DefinitionObject(RValue* arg) {
  // A struct or instance passed directly is used as it is, while numbers and booleans are
  // converted to an index and looked up. Other kinds, such as a string, give nullptr, so callers
  // must be ready for it.
  switch (RValue_Kind(arg)) {
    case VALUE_OBJECT: return arg->pObj;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return FindInstanceForObjectIndex(RValue_ToInt32(arg));
    // A reference packs its index inside a handle, so the index is extracted before the lookup.
    case VALUE_REF: return FindInstanceForObjectIndex(ReferenceHandle_Index(arg->v64));
    default: return nullptr;
  }
}

// The player id argument, or the caller's "player_id" member.
int32_t PlayerIdArgument(CInstance* self, int argc, RValue* args, const char* message) {
  // An explicit argument wins; the member on the calling instance is consulted only when no
  // argument was passed.
  if (argc > 0) return RValue_ToInt32(&args[0]);
  const RValue* member = self ? self->FindMember("player_id") : nullptr;
  // A member that exists but was never given a value counts as missing, so it is not converted to
  // a player number by accident.
  if (!member || RValue_Kind(member) == VALUE_UNSET || RValue_Kind(member) == VALUE_UNDEFINED) {
    RaiseError("%s", message);
    return 0;
  }
  // Truncates toward zero: a member holding 1.9 means player 1, and -0.5 means player 0.
  return int32_t(std::trunc(RValue_ToReal(member)));
}

// Shared by create and join. Both call it before looking at their arguments, so created is set,
// and setup closed, even when the call goes on to raise an error. The session flag and the managed
// collision space set here are undone by rollback_leave_game and by the game-ended event.
void BeginGame() {
  RollbackSessionFlag = 1;
  Collision_SetManagedSpace();
  St().created = true;
  Rollback_SetSeedLock(true);
}

KV_ROUTINE(F_RollbackUseManualStart) {
  if (St().created) {
    RaiseError("rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // The flag is handed over once, when rollback_create_game starts the session. A later change
  // would not reach that session, hence the check above.
  St().manualStart = true;
}

KV_ROUTINE(F_RollbackUseLateJoin) {
  if (St().created) {
    RaiseError("rollback_use_late_join must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  St().lateJoin = true;
}

KV_ROUTINE(F_RollbackChat) {
  // Only the multiplayer kind has to wait for connected; the local kinds pass this check at once.
  if (St().sessionKind == ROLLBACK_KIND_MULTIPLAYER && !St().connected) {
    RaiseError("Could not call rollback_chat before fully connected to the game. Try waiting for the "
               "rollback_game_info event.");
    return;
  }
  (void)QZGS(args, 0);
  if (argc > 1) (void)QZGI32(args, 1);
}

KV_ROUTINE(F_RollbackUsePlayerPrefs) {
  if (St().created) {
    RaiseError("rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  St().usePlayerPrefs = true;
  // The argument is optional. Without it preferences are enabled but defaultPrefs stays as it was,
  // and AddPlayerPrefs sends nothing while its set field is clear.
  if (argc > 0) Rollback_SerializePrefs(&St().defaultPrefs, &args[0]);
}

KV_ROUTINE(F_RollbackSetPlayerPrefs) {
  RollbackGameState& st = St();
  if (!st.usePlayerPrefs) RaiseError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
  if (st.running) {
    RaiseError("rollback_set_player_prefs has to be called before rollback_start_game.");
    return;
  }
  RollbackPrefsRecord record;
  // Serializing into a local record first means that a value which cannot be serialized leaves the
  // stored defaults untouched.
  if (!Rollback_SerializePrefs(&record, &args[0])) return;
  // A local session takes preferences as soon as it exists, a multiplayer one only after it is
  // connected. Until then they are kept as the defaults, which AddPlayerPrefs sends when a local
  // game is created and the player-assigned event sends when a player number arrives.
  if (st.session && (st.sessionKind != ROLLBACK_KIND_MULTIPLAYER || st.connected)) {
    if (st.session->SetPlayerPrefs(record.bytes, int32_t(record.length)) != ROLLBACK_OK)
      RaiseError("rollback_set_player_prefs failed to set the preferences.");
  } else {
    st.defaultPrefs = record;
  }
}

KV_ROUTINE(F_RollbackGetPlayerPrefs) {
  RollbackGameState& st = St();
  if (!st.usePlayerPrefs) RaiseError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
  const int32_t player = argc > 0 ? RValue_ToInt32(&args[0]) : st.ownPlayerId;
  // Set before the lookups, so a player without a stored record yields undefined.
  result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  // The prefs map is filled by preferences events, so before the connection the caller's own
  // values can be found only in the defaults.
  if (st.sessionKind == ROLLBACK_KIND_MULTIPLAYER && !st.connected && player == st.ownPlayerId) {
    if (st.defaultPrefs.set) Rollback_DeserializePrefs(st.defaultPrefs, &result);
    return;
  }
  // Uses find rather than indexing, so asking about an unknown player does not add an empty record
  // to the map.
  auto it = st.prefs.find(player);
  if (it != st.prefs.end() && it->second.set) Rollback_DeserializePrefs(it->second, &result);
}

KV_ROUTINE(F_RollbackDefinePlayer) {
  RollbackGameState& st = St();
  const int32_t object = RValue_ToInt32(&args[0]);
  // After creation, naming the object that is already defined is still accepted, so code that
  // repeats its definition does not raise an error. Only a different object is refused.
  if (st.created && object != st.playerObject) {
    RaiseError("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // A second argument that is not a string is ignored and the earlier layer name stays. While the
  // name is empty, the player-joined event uses the layer "Instances".
  if (argc > 1 && RValue_Kind(&args[1]) == VALUE_STRING) st.playerLayerName = QZGS(args, 1);
  st.playerObject = object;
}

KV_ROUTINE(F_RollbackDefineInput) {
  if (St().created) {
    RaiseError("rollback_define_input must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // An argument that resolves to no object leaves the current input definition unchanged and
  // raises no error.
  if (CObjectBase* definition = DefinitionObject(&args[0])) RollbackInput_Define(definition);
}

KV_ROUTINE(F_RollbackDefineMockInput) {
  if (St().created) {
    RaiseError("rollback_define_mock_input must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  const int32_t player = int32_t(std::trunc(RValue_ToReal(&args[0])));
  // Unlike rollback_define_input, a missing or unresolved definition is passed on as nullptr
  // instead of being skipped.
  RollbackInput_DefineMock(player, argc > 1 ? DefinitionObject(&args[1]) : nullptr);
}

KV_ROUTINE(F_RollbackDefineInputFrameDelay) {
  St().inputFrameDelay = QZGI32(args, 0);
  // Without a session the value is just stored. The player-assigned event applies the stored delay
  // and latency to the session again.
  if (St().session) St().session->SetFrameDelay(St().inputFrameDelay);
}

KV_ROUTINE(F_RollbackDefineExtraNetworkLatency) {
  St().extraNetworkLatency = QZGI32(args, 0);
  if (St().session) St().session->SetExtraLatency(St().extraNetworkLatency);
}

// Sends the stored defaults to the session; a negative player selects the call that takes no
// player number. Single player passes -1, while the sync test passes 0, 1 and so on, so its
// simulated players all start with the same preferences. Without defaults or a session it returns
// quietly.
void AddPlayerPrefs(int32_t player) {
  RollbackGameState& st = St();
  if (!st.defaultPrefs.set || !st.session) return;
  const int32_t answer =
      player < 0 ? st.session->SetPlayerPrefs(st.defaultPrefs.bytes, int32_t(st.defaultPrefs.length))
                 : st.session->SetPlayerPrefsFor(st.defaultPrefs.bytes, int32_t(st.defaultPrefs.length), player);
  if (answer != ROLLBACK_OK) RaiseError("rollback_create_game failed to set the default player preferences.");
}

KV_ROUTINE(F_RollbackCreateGame) {
  RollbackGameState& st = St();
  BeginGame();
  if (!self || !(self->m_InstanceFlags & IFLAG_MANAGED))
    KV_LOG("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
  (void)Rollback_GetCommandLineOption("game");
  (void)Rollback_GetCommandLineOption("track");
  const std::string api = Rollback_GetCommandLineOption("api_env");
  (void)Rollback_GetCommandLineOption("frontend_env");
  // The command-line option replaces the configured host only when it was given.
  if (!api.empty()) st.apiHost = api;
  const int32_t players = QZGI32(args, 0);
  st.playerCount = players;  // reported when out of range, and kept
  if (players < 1 || players > 4)
    RaiseError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
  // Leaving out the second argument selects the sync test, so a real game must pass false
  // explicitly.
  const bool syncTest = argc < 2 || RValue_ToBool(&args[1]);
  if (argc > 2) (void)QZGS(args, 2);
  // The sync test takes precedence over the player count. Arguments (2) give a sync test, (1,
  // false) single player and (2, false) multiplayer, which the switch below rejects on this
  // target.
  st.sessionKind = syncTest ? ROLLBACK_KIND_SYNCTEST : players == 1 ? ROLLBACK_KIND_SINGLE : ROLLBACK_KIND_MULTIPLAYER;
  // Comes before the switch because the sync test reads the input size when it starts, and that
  // must happen after the input has been defined.
  RollbackInput_DefineDefault();
  switch (st.sessionKind) {
    case ROLLBACK_KIND_SINGLE: {
      KV_LOG("Starting in single player mode.\n");
      if (st.displayEvents) Display("Starting in single player mode.");
      // The assignment lets go of a session left over from an earlier call before the new one is
      // started.
      st.session = std::make_unique<RollbackSession>();
      st.session->StartLocal(Rollback_GetCallbacks(), st.manualStart, st.usePlayerPrefs);
      Run_SetStepOverride(Rollback_StepOverride);
      st.ownPlayerId = 0;
      Rollback_NewPlayerInfo(0, false);
      int32_t handle = 0;
      st.session->AddPlayer({0, 1}, &handle);
      AddPlayerPrefs(-1);
      break;
    }
    case ROLLBACK_KIND_SYNCTEST: {
      KV_LOG("Starting in local synctest mode, all events will fire twice.\n");
      if (st.displayEvents) Display("Starting in local synctest mode, all events will fire twice.");
      st.session = std::make_unique<RollbackSession>();
      st.session->StartSyncTest(Rollback_GetCallbacks(), "kelvane", players, Rollback_GetInputSize(), st.manualStart,
                                st.usePlayerPrefs);
      // rollback_use_random_input may have been called before a session existed, when it could do
      // no more than store the flag, so the flag is applied here.
      st.session->SetRandomInput(st.randomInput);
      Run_SetStepOverride(Rollback_StepOverride);
      Run_SetRollbackActive(true);
      st.ownPlayerId = 0;
      for (int32_t p = 0; p < players; ++p) {
        Rollback_NewPlayerInfo(p, p != 0);
        int32_t handle = 0;
        // The second field counts from 1 while the loop counts from 0, and the first field is 0
        // just for the first player. Player 0 is added as {0, 1} and player 2 as {1, 3}.
        st.session->AddPlayer({p == 0 ? 0 : 1, p + 1}, &handle);
        AddPlayerPrefs(p);
      }
      break;
    }
    // By now created and sessionKind have been changed, but this branch builds no session and
    // installs no step override.
    case ROLLBACK_KIND_MULTIPLAYER:
      RaiseError("rollback_create_game: a multiplayer rollback game can only be created in the browser target.");
      break;
    default: RaiseError("Failed to create a game (unknown session type)."); break;
  }
}

KV_ROUTINE(F_RollbackJoinGame) {
  BeginGame();
  KV_LOG("Warning: joining a multiplayer rollback game only works in the browser target.\n");
  // The script gets false as its answer, yet BeginGame has run, so the setup routines are closed
  // as after a create.
  SetBool(result, false);
}

KV_ROUTINE(F_RollbackStartGame) {
  // Does nothing without a session or once the game runs. The running flag changes when the
  // running event arrives, not here.
  if (St().session && !St().running) St().session->StartGame();
}

KV_ROUTINE(F_RollbackLeaveGame) {
  // Takes back the flag and the collision space set by BeginGame before marking the session as
  // ended. The game-ended event performs the same three steps.
  RollbackSessionFlag = 0;
  Collision_ClearManagedSpace();
  Rollback_MarkEnded();
}

KV_ROUTINE(F_RollbackGetInput) {
  // Creating or starting a game is not enough: reading stays refused until the running event has
  // been handled.
  if (!St().running) {
    RaiseError("Do not read player input before the game has started. Call to rollback_get_input().");
    return;
  }
  const int32_t player = PlayerIdArgument(
      self, argc, args, "Could not find player_id on this instance, you need to pass it in to rollback_get_input().");
  CObjectBase* s = RollbackInput_BuildStruct(player, St().sessionKind == ROLLBACK_KIND_SYNCTEST);
  result = {{.pObj = s}, 0, VALUE_OBJECT};
}

KV_ROUTINE(F_RollbackGetInfo) {
  if (!St().running) {
    RaiseError("Do not read player info before the game has started. Call to rollback_get_info().");
    return;
  }
  const int32_t player = PlayerIdArgument(
      self, argc, args, "Could not find player_id on this instance, you need to pass it in to rollback_get_info().");
  result = {{.pObj = Rollback_GetPlayerInfo(player)}, 0, VALUE_OBJECT};
}

KV_ROUTINE(F_RollbackUseRandomInput) {
  St().randomInput = QZGB(args, 0);
  if (St().session) St().session->SetRandomInput(St().randomInput);
}

// Calling it with no argument turns the display on.
KV_ROUTINE(F_RollbackDisplayEvents) { St().displayEvents = argc > 0 ? QZGB(args, 0) : true; }

KV_ROUTINE(F_RollbackSyncOnFrame) {
  // The session test comes first, so without a session the answer is false and no null pointer is
  // followed.
  SetBool(result, St().session && St().session->SyncOnFrame() == ROLLBACK_OK);
}

// Scripts find the routines by these exact names. The number does not replace checks on argc:
// rollback_create_game is registered with 1 but can read three arguments, testing argc before it
// touches the second and third.
void RegisterFunctions_Rollback() {
  Function_Add("rollback_use_manual_start", F_RollbackUseManualStart, 0);
  Function_Add("rollback_use_late_join", F_RollbackUseLateJoin, 0);
  Function_Add("rollback_chat", F_RollbackChat, 2);
  Function_Add("rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1);
  Function_Add("rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1);
  Function_Add("rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1);
  Function_Add("rollback_define_player", F_RollbackDefinePlayer, 1);
  Function_Add("rollback_define_input", F_RollbackDefineInput, 1);
  Function_Add("rollback_define_mock_input", F_RollbackDefineMockInput, 1);
  Function_Add("rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1);
  Function_Add("rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1);
  Function_Add("rollback_create_game", F_RollbackCreateGame, 1);
  Function_Add("rollback_join_game", F_RollbackJoinGame, 1);
  Function_Add("rollback_start_game", F_RollbackStartGame, 1);
  Function_Add("rollback_leave_game", F_RollbackLeaveGame, 1);
  Function_Add("rollback_get_input", F_RollbackGetInput, 1);
  Function_Add("rollback_get_info", F_RollbackGetInfo, 1);
  Function_Add("rollback_use_random_input", F_RollbackUseRandomInput, 1);
  Function_Add("rollback_display_events", F_RollbackDisplayEvents, 1);
  Function_Add("rollback_sync_on_frame", F_RollbackSyncOnFrame, 1);
}

// ---- Variables (read-only) ----

void Put(RValue* r, const RValue& v) {
  // Releases the old value before the overwrite, which would otherwise lose whatever the slot
  // held. The new value must therefore not depend on the slot's old content; the getters below
  // pass fresh temporaries.
  RValue_Free(r);
  *r = v;
}

bool GetCurrentFrame(CObjectBase*, int32_t, RValue* r) {
  Put(r, {{.v64 = St().currentFrame}, 0, VALUE_INT64});
  return true;
}
bool GetConfirmedFrame(CObjectBase*, int32_t, RValue* r) {
  // Reports -1 while there is no session, which cannot be confused with frame 0.
  Put(r, {{.v64 = St().session ? St().session->GetConfirmedFrame() : -1}, 0, VALUE_INT64});
  return true;
}
bool GetEventId(CObjectBase*, int32_t, RValue* r) {
  Put(r, {{.v64 = St().eventId}, 0, VALUE_INT64});
  return true;
}
bool GetEventParam(CObjectBase*, int32_t, RValue* r) {
  // Hands out the struct that the state keeps rooted for the latest event, not a new one per read.
  // Before the first event the value is null.
  if (St().eventParam) Put(r, {{.pObj = St().eventParam}, 0, VALUE_OBJECT});
  else Put(r, {{.v64 = 0}, 0, VALUE_NULL});
  return true;
}
bool GetGameRunning(CObjectBase*, int32_t, RValue* r) {
  Put(r, {{.val = St().running ? 1.0 : 0.0}, 0, VALUE_BOOL});
  return true;
}
bool GetApiServer(CObjectBase*, int32_t, RValue* r) {
  RValue_SetString(r, Rollback_ApiServer().c_str());
  return true;
}

void RegisterVariables_Rollback() {
  Variable_BuiltIn_Add("rollback_current_frame", GetCurrentFrame, nullptr);
  Variable_BuiltIn_Add("rollback_confirmed_frame", GetConfirmedFrame, nullptr);
  Variable_BuiltIn_Add("rollback_event_id", GetEventId, nullptr);
  Variable_BuiltIn_Add("rollback_event_param", GetEventParam, nullptr);
  Variable_BuiltIn_Add("rollback_game_running", GetGameRunning, nullptr);
  Variable_BuiltIn_Add("rollback_api_server", GetApiServer, nullptr);
}

}  // namespace

// Initializes the state first, then stores two function pointers. No name is registered until
// those hooks are called.
void Rollback_Install() {
  Rollback_InitState();
  g_RegisterFunctions[REG_ROLLBACK] = RegisterFunctions_Rollback;
  g_pfnRegisterVariables_Rollback = RegisterVariables_Rollback;
}
