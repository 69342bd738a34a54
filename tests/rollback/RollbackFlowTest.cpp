// The rollback built-ins, variables, session events and the frame step that replaces the
// engine's own, on a loaded game with a managed player object and an "Instances" layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoomWorld.h"
#include "foundation/system/Time.h"
#include "foundation/text/Random.h"
#include "assets/Sprite.h"
#include "builtins/Function_Math.h"
#include "instance/Function_Game.h"
#include "instance/InstanceBuiltins.h"
#include "net/rollback/RollbackInput.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"
#include "runner/Run_Frame.h"
#include "support/BuiltinCall.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// These are the object indices given by the order of b.objects in SetUp. The fixture loads a game
// whose events leave lines of text, and the tests then call built-ins by name, hand raw event
// records to Rollback_OnEvent and run frames with Rollback_StepOverride. Outcomes are read from
// the lines returned by Take, from g_RollbackState and from members of the instances. Order
// matters: definitions come before the game is created, and a frame has to run before the game
// counts as running.
constexpr int32_t kPlayer = 0, kPlain = 1;

class RollbackFlow : public RoomWorld {
 protected:
  void SetUp() override {
    // The installs below replace these two registration routines, so the earlier ones are kept
    // here and put back in TearDown.
    m_Saved[0] = g_RegisterFunctions[REG_GAME];
    m_Saved[1] = g_RegisterFunctions[REG_MATH];
    // Before the fixture's variables and built-ins are registered; the instance and random
    // built-ins show what the guard and the seed lock refuse.
    Rollback_Install();
    Function_Game_Install();
    Function_Math_Install();
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord player = Object("obj_player"), plain = Object("obj_plain");
    player.managed = true;
    // A shown event leaves a line made of the object's name and this label, such as "obj_player
    // precreate"; the tests count these exact texts.
    AddShowEvent(b, player, 14, 0, "precreate");
    AddEvent(b, player, 0, 0, "create");
    AddShowEvent(b, player, 3, 0, "step");
    AddShowEvent(b, player, 7, 77, "start");
    AddShowEvent(b, player, 7, 78, "event");
    AddShowEvent(b, plain, 7, 77, "start");
    AddShowEvent(b, plain, 7, 78, "event");
    // The order fixes the indices: player must be first to be kPlayer (0) and plain second to be
    // kPlain (1).
    b.objects = {player, plain};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::AddLayer(Run_Room, 0, "Instances");
  }
  void TearDown() override {
    // A test may end with a session still active or a guard raised. These are globals, so each is
    // cleared before the world is taken down, or the next test would start with a foreign step,
    // read-only objects or a locked seed.
    Run_SetStepOverride(nullptr);
    Run_SetRollbackActive(false);
    RollbackSessionFlag = 0;
    ReadOnlyDepth = 0;
    g_ManagedObjectLock = 0;
    Rollback_SetSeedLock(false);
    Rollback_InitState();
    RoomWorld::TearDown();
    // Put back last, once the world that was set up with the replaced routines is gone.
    g_RegisterFunctions[REG_GAME] = m_Saved[0];
    g_RegisterFunctions[REG_MATH] = m_Saved[1];
  }
  RegisterRoutine m_Saved[2] = {};
  static RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
  // The truth is held as 1.0 or 0.0 in the real field; the kind is what tells it from a number.
  static RValue Flag(bool b) { return {{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL}; }
  // Calls a built-in as the interpreter does, with self; "" or the error it raised.
  static std::string Call(const char* name, std::vector<RValue> args, RValue* out = nullptr, CInstance* self = nullptr) {
    int32_t index = -1;
    // An unknown name gives a text of its own, so a built-in that was not registered cannot pass
    // for a call without error.
    if (!Function_Find(name, &index)) return "no built-in";
    // Starts as undefined, so a call that raises before it sets a result still gives the test a
    // defined value to look at.
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    const std::string error = RaisedBy([&] {
      // The same instance, or null, is passed for both instance arguments.
      g_pBuiltinFunctions[index].routine(result, self, self, int(args.size()), args.data());
    });
    // The result is handed out whether or not an error was raised; tests that capture errors
    // depend on it.
    if (out) *out = result;
    return error;
  }
  // Reads through the registered getter without an instance. An unknown name gives undefined; for
  // a known one the test has to pick the field that fits, v64 for frame numbers and val for the
  // running flag.
  static RValue Variable(const char* name) {
    const int32_t index = Variable_BuiltIn_Find(name);
    RValue r = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (index >= 0) g_BuiltinVariables[index].getter(nullptr, index, &r);
    return r;
  }
  // A value of another kind becomes "?", so a wrong kind shows up as a text mismatch.
  static std::string Text(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING ? RValue_GetString(&v) : "?"; }
  static std::string MemberText(CObjectBase* o, const char* name) {
    const RValue* v = o ? o->FindMember(name) : nullptr;
    return v ? Text(*v) : "<none>";
  }
  // Runs one step directly with the data registered for the override, so a test decides exactly
  // how many frames pass.
  static void Frame() { Rollback_StepOverride(Run_GetStepOverrideData()); }
  static size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(RollbackFlow, CreateGameChoosesTheSessionKind) {
  struct Case {
    std::vector<RValue> args;
    int32_t kind;
    std::string error;
    int32_t players;
  };
  // The second argument asks for a sync test, and leaving it out means the same as true. With
  // false, one player gives a single session, while two would need a multiplayer session and raise
  // an error.
  const Case cases[] = {
      {{Num(1)}, ROLLBACK_KIND_SYNCTEST, "", 1},
      {{Num(1), Flag(false)}, ROLLBACK_KIND_SINGLE, "", 1},
      {{Num(2), Flag(true)}, ROLLBACK_KIND_SYNCTEST, "", 2},
      {{Num(2), Flag(false)}, ROLLBACK_KIND_MULTIPLAYER,
       "rollback_create_game: a multiplayer rollback game can only be created in the browser target.", 2},
      {{Num(5)}, ROLLBACK_KIND_SYNCTEST, "rollback_create_game, number of players set to 5 but must be in the range 1 to 4.", 5},
  };
  for (const Case& c : cases) {
    // Each case has to begin without a game, as the one before it left one created.
    Rollback_ResetGame();
    EXPECT_EQ(Call("rollback_create_game", c.args), c.error) << c.players;
    EXPECT_EQ(g_RollbackState.playerCount, c.players);
    // A raised error breaks off the call, so the session and its kind are checked for the clean
    // cases alone. The player count and the two flags are already set by then and are checked for
    // each case.
    if (c.error.empty()) {
      EXPECT_EQ(g_RollbackState.sessionKind, c.kind) << c.players;
      EXPECT_NE(g_RollbackState.session, nullptr);
    }
    EXPECT_TRUE(g_RollbackState.created);
    EXPECT_TRUE(RollbackSessionFlag);
  }
  // A count out of range is reported and kept: with the error captured the game is made.
  Rollback_ResetGame();
  g_VMErrorCapture = 1;
  Call("rollback_create_game", {Num(5)});
  // Capture is switched off again at once; left on, errors in later calls would no longer break
  // them off.
  g_VMErrorCapture = 0;
  EXPECT_EQ(g_RollbackState.playerCount, 5);
  EXPECT_EQ(g_RollbackState.sessionKind, ROLLBACK_KIND_SYNCTEST);
  EXPECT_EQ(g_RollbackState.playerInfo.size(), 5u);
  // A count below 1 is kept too, and sizes nothing: the game runs with no players.
  for (double players : {0.0, -3.0}) {
    Rollback_ResetGame();
    g_VMErrorCapture = 1;
    Call("rollback_create_game", {Num(players)});
    g_VMErrorCapture = 0;
    EXPECT_EQ(g_RollbackState.playerCount, int32_t(players));
    // The first frame brings the game to running; the second steps it with an empty player list.
    Frame();
    Frame();
    EXPECT_TRUE(g_RollbackState.running);
    EXPECT_TRUE(g_RollbackState.playerInfo.empty());
  }
}

TEST_F(RollbackFlow, DefinitionsMustComeBeforeTheGame) {
  EXPECT_EQ(Call("rollback_define_player", {Num(kPlayer)}), "");
  EXPECT_EQ(Call("rollback_create_game", {Num(1)}), "");
  EXPECT_EQ(Call("rollback_define_player", {Num(kPlayer)}), "") << "the same object again";
  // A different object counts as a new definition, so kPlain is refused here although repeating
  // kPlayer was accepted above.
  const std::pair<const char*, std::vector<RValue>> refused[] = {
      {"rollback_define_player", {Num(kPlain)}},
      {"rollback_use_manual_start", {}},
      {"rollback_use_late_join", {}},
      {"rollback_use_player_prefs", {}},
      {"rollback_define_input", {Num(0)}},
      {"rollback_define_mock_input", {Num(1), Num(0)}},
  };
  for (const auto& [name, args] : refused)
    EXPECT_EQ(Call(name, args), std::string(name) + " must be called before rollback_create_game and rollback_join_game.");
}

TEST_F(RollbackFlow, VariablesBeforeAndAfterTheGame) {
  // Without a session the confirmed frame is -1, which keeps it apart from frame 0, the value a
  // new sync test reports further down.
  EXPECT_EQ(Variable("rollback_confirmed_frame").v64, -1);
  EXPECT_EQ(Variable("rollback_current_frame").v64, 0);
  EXPECT_EQ(Variable("rollback_game_running").val, 0.0);
  EXPECT_EQ(Text(Variable("rollback_api_server")), "https://api.kelvane.io");
  RValue r;
  // The call itself raises no error without a session; it answers false, and true once the sync
  // test exists at frame 0.
  EXPECT_EQ(Call("rollback_sync_on_frame", {}, &r), "");
  EXPECT_EQ(r.val, 0.0) << "no session";
  Call("rollback_create_game", {Num(1)});
  EXPECT_EQ(Variable("rollback_confirmed_frame").v64, 0) << "a fresh sync test";
  EXPECT_EQ(Call("rollback_sync_on_frame", {}, &r), "");
  EXPECT_EQ(r.val, 1.0);
  // No setters: every one is read-only.
  for (const char* name : {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                           "rollback_event_param", "rollback_game_running", "rollback_api_server"}) {
    const int32_t index = Variable_BuiltIn_Find(name);
    ASSERT_GE(index, 0) << name;
    EXPECT_EQ(g_BuiltinVariables[index].setter, nullptr) << name;
  }
}

TEST_F(RollbackFlow, InputAndInfoWaitForTheGameAndReadTheCallersPlayerId) {
  EXPECT_EQ(Call("rollback_get_input", {}), "Do not read player input before the game has started. Call to rollback_get_input().");
  EXPECT_EQ(Call("rollback_get_info", {}), "Do not read player info before the game has started. Call to rollback_get_info().");
  // Creating the game is not enough to read input or info; the frame after it is what sets
  // running.
  Call("rollback_create_game", {Num(3)});
  Frame();  // the session reports the game running
  ASSERT_TRUE(g_RollbackState.running);
  // A plain instance has no player_id, so a call without an argument has nothing to tell it which
  // player is meant.
  CInstance* self = Create(kPlain);
  EXPECT_EQ(Call("rollback_get_input", {}, nullptr, self),
            "Could not find player_id on this instance, you need to pass it in to rollback_get_input().");
  // With the error captured the same call runs on past the message and falls back to player 0.
  g_VMErrorCapture = 1;
  RValue input;
  Call("rollback_get_input", {}, &input, self);
  g_VMErrorCapture = 0;
  ASSERT_EQ(RValue_Kind(&input), uint32_t(VALUE_OBJECT));
  EXPECT_NE(input.pObj->FindMember("space_pressed"), nullptr) << "player 0's input";
  RValue info;
  // Three players have the ids 0 to 2, so 2 is the last valid one and 7 below is out of range.
  // Player 0 is the local one and reads "User", the others "Guest".
  EXPECT_EQ(Call("rollback_get_info", {Num(2)}, &info), "");
  EXPECT_EQ(MemberText(info.pObj, "player_name"), "player 2");
  EXPECT_EQ(MemberText(info.pObj, "player_type"), "Guest");
  EXPECT_EQ(Call("rollback_get_info", {Num(0)}, &info), "");
  EXPECT_EQ(MemberText(info.pObj, "player_type"), "User");
  const RValue* avatar = info.pObj->FindMember("player_avatar_sprite");
  ASSERT_NE(avatar, nullptr);
  // The member holds a sprite index stored as a number, so the picture has to be looked up before
  // its size can be checked.
  const CSprite* sprite = Sprite_Get(int32_t(avatar->val));
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(std::make_pair(sprite->width, sprite->height), std::make_pair(64, 64));
  EXPECT_EQ(Call("rollback_get_info", {Num(7)}), "Info player_id 7 is out of range.");
}

TEST_F(RollbackFlow, TheFirstRunningFrameStartsTheGameAndMakesThePlayersWithTheirVariables) {
  Call("rollback_define_player", {Num(kPlayer)});
  Call("rollback_create_game", {Num(2)});
  std::vector<std::string> names;
  // Expected to run once for each player, although each also leaves precreate and step lines. It
  // reads the name at that moment, which shows that the variables are set before the event and not
  // after it.
  Hook() = [&names](CInstance* self) {
    const RValue* n = self->FindMember("player_name");
    names.push_back(n && RValue_Kind(n) == VALUE_STRING ? RValue_GetString(n) : "?");
  };
  // Drops what was shown so far, so the lines taken after the frame belong to that frame.
  Take();
  Frame();
  const std::vector<std::string> shown = Take();
  // The start event reaches the instances there are; the players come after it, each with its
  // Pre-Create and Create events, their variables already set.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(Count(shown, "obj_player precreate"), 2u);
  EXPECT_EQ(Count(shown, "obj_player create"), 2u);
  EXPECT_EQ(Count(shown, "obj_player step"), 2u) << "frame 0 runs once";
  EXPECT_EQ(names, (std::vector<std::string>{"player 0", "player 1"}));
  EXPECT_EQ(g_RollbackState.playerObjects.size(), 2u);
  for (auto [player, id] : g_RollbackState.playerObjects) {
    CInstance* i = Instance_Find(id);
    ASSERT_NE(i, nullptr);
    // The map goes from player number to instance id, and the instance must carry the same number
    // in its player_id.
    EXPECT_EQ(i->FindMember("player_id")->val, player);
    EXPECT_EQ(i->FindMember("player_local")->val, player == 0 ? 1.0 : 0.0);
    EXPECT_EQ(MemberText(i, "player_type"), player == 0 ? "User" : "Guest");
    EXPECT_EQ(RValue_Kind(i->FindMember("player_prefs")), uint32_t(VALUE_UNDEFINED));
  }
  Frame();
  // Two players stepped twice each give 4 lines, because the sync test runs the frame again to
  // compare the results.
  EXPECT_EQ(Count(Take(), "obj_player step"), 4u) << "every later frame runs twice";
  // Two calls of Frame give 2: the repeated run inside the sync test does not advance the counter.
  EXPECT_EQ(Variable("rollback_current_frame").v64, 2);
}

TEST_F(RollbackFlow, BeforeTheStartManagedObjectsAreReadOnlyAndTheRoomStillUpdates) {
  // With a manual start the frame below leaves the game waiting, which is the state this test
  // needs.
  Call("rollback_use_manual_start", {});
  // A single session is used so that the step is not repeated and one line is expected for one
  // frame.
  Call("rollback_create_game", {Num(1), Flag(false)});
  CInstance* i = Create(kPlayer);
  std::vector<std::pair<int32_t, std::string>> seen;
  Hook() = [&seen](CInstance*) { seen.emplace_back(g_ManagedObjectLock, g_pManagedObjectLockReason); };
  Take();
  Frame();
  EXPECT_EQ(Count(Take(), "obj_player step"), 1u);
  EXPECT_FALSE(g_RollbackState.running);
  EXPECT_EQ(g_ManagedObjectLock, 0) << "lowered after the update";
  // What the guard refuses in that Update: the creation of a managed object.
  Rollback_RaiseGuard("Managed object can't be changed before the game has started");
  RValue r;
  // The creation error ends with the reason passed to the guard, while the destruction error below
  // comes without it.
  EXPECT_EQ(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(kPlayer)}, &r),
            "Unable to create managed object during draw or destroy event and before the rollback start event. "
            "Managed object can't be changed before the game has started");
  EXPECT_EQ(Call("instance_destroy", {}, nullptr, i),
            "Unable to destroy managed object during draw or destroy event and before the rollback start event.");
  // The guard's reason is also what the read-only state reports.
  EXPECT_STREQ(ReadOnlyReason, "Managed object can't be changed before the game has started");
  Rollback_LowerGuard();
  // Running is checked after a further frame, since the step is where the start takes effect.
  EXPECT_EQ(Call("rollback_start_game", {}), "");
  Frame();
  EXPECT_TRUE(g_RollbackState.running);
}

TEST_F(RollbackFlow, TheSimulationDrawsItsOwnRandomNumbersAndLocksTheSeed) {
  Call("rollback_create_game", {Num(1), Flag(false)});
  Frame();
  // Seeded after the first frame, so the engine's generator is in a known state that differs from
  // the simulation's seed 0.
  Random_Seed(77);
  RandomState engine;
  Random_SaveState(&engine);
  bool locked = false;
  Hook() = [&locked](CInstance*) { locked = true; };
  Frame();
  RandomState after;
  Random_SaveState(&after);
  // Compares the whole saved state and not just the seed, so a single number drawn from the
  // engine's generator would show.
  EXPECT_EQ(memcmp(&engine, &after, sizeof engine), 0) << "the engine's generator is put back";
  EXPECT_EQ(g_RollbackState.randomState.seed, 0u) << "the simulation's own, seeded at the start";
  // The seed lock holds only inside the step.
  EXPECT_EQ(Call("random_set_seed", {Num(3)}), "");
  Rollback_SetSeedLock(true);
  EXPECT_EQ(Call("random_set_seed", {Num(3)}), "The random number seed is set to be read-only");
  Rollback_SetSeedLock(false);
}

TEST_F(RollbackFlow, ATimeSyncWaitRunsNoUpdateUntilItPasses) {
  Call("rollback_create_game", {Num(1), Flag(false)});
  Frame();
  Take();
  // The record is the event id followed by its payload, here 3. The expected wait of 50000
  // microseconds is 3/60 of a second.
  int32_t record[2] = {1005, 3};
  // The clock is read before the event sets the deadline, so the measured wait includes the time
  // between the two; the 5000 on either side leaves room for that.
  const int64_t before = Time_GetMicroseconds();
  Rollback_OnEvent(reinterpret_cast<const uint8_t*>(record), sizeof record);
  const int64_t wait = g_RollbackState.timeSyncDeadline - before;
  EXPECT_GE(wait, 50000 - 5000);
  EXPECT_LE(wait, 50000 + 5000);
  EXPECT_TRUE(Take().empty()) << "1005 is not dispatched";
  Frame();
  EXPECT_TRUE(Take().empty()) << "no Update while the wait lasts";
  // Moves the deadline into the past, so the wait is over without the test having to sleep.
  g_RollbackState.timeSyncDeadline = Time_GetMicroseconds() - 1;
  Frame();
  EXPECT_EQ(Count(Take(), "obj_player step") + 1, 1u) << "no player object was defined";
  // Zero means that no wait is pending; the frame that finds the deadline passed clears it.
  EXPECT_EQ(g_RollbackState.timeSyncDeadline, 0);
}

TEST_F(RollbackFlow, SessionEventsSetStateAndReachEveryInstance) {
  Call("rollback_create_game", {Num(2), Flag(true)});
  Create(kPlain);
  Take();
  struct Case {
    // 32-bit words as the session delivers them: the event id first, then its payload.
    std::vector<int32_t> record;
    std::string line;  // what the console shows, "" for nothing
  };
  int32_t hi = 0;
  // Packs the text and its terminator into one word of the record; the fourth byte stays 0 from
  // the initialisation.
  memcpy(&hi, "hi\0", 3);
  // For 1001 the words after the player are the step and the total, so 1 of 4 prints 25%, while
  // the second such event prints nothing. For 1013 they are the sender, the receiver and the text,
  // with -1 standing for everyone. The unknown id 999 prints nothing either.
  const Case cases[] = {
      {{1000, 1}, "Connected to player 1.\n"},
      {{1001, 1, 1, 4}, "Synchronizing with player 1, progress: 25%\n"},
      {{1001, 1, 2, 4}, ""},
      {{1002, 1}, "Synchronized with player 1.\n"},
      {{1006, 1, 30}, "Connection to player 1 interrupted, timeout: 30\n"},
      {{1007, 1}, "Connection to player 1 resumed.\n"},
      {{1013, 2, -1, hi}, "Received chat message from player 2 to everyone: \"hi\".\n"},
      {{1013, 2, 0, hi}, "Received chat message from player 2 to 0: \"hi\".\n"},
      {{999}, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The size is given in bytes, four for each word of the record.
    Rollback_OnEvent(reinterpret_cast<const uint8_t*>(c.record.data()), int32_t(c.record.size() * 4));
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // A quiet event must print nothing at all; for the others it is enough that the expected line
    // is among the output.
    if (c.line.empty()) EXPECT_EQ(out, "") << c.record[0];
    else EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // Exactly one line, because there is one plain instance and no frame has run to make the
    // players. Quiet and unknown events are dispatched as well.
    EXPECT_EQ(Take(), std::vector<std::string>{"obj_plain event"}) << c.record[0];
    EXPECT_EQ(Variable("rollback_event_id").v64, c.record[0]);
  }
  // 1007 was the last event in the table to change player 1's status; the chat messages and 999
  // after it leave it alone.
  EXPECT_EQ(g_RollbackState.playerInfo[1].status, "RESUMED");
  // Still holds the parameter of the last event dispatched, the 999 that came without a payload.
  RValue param = Variable("rollback_event_param");
  ASSERT_EQ(RValue_Kind(&param), uint32_t(VALUE_OBJECT));
  EXPECT_TRUE(!param.pObj->m_pMembers || param.pObj->m_pMembers->count == 0) << "999: an empty struct";
  // 1004 for a player without an object only drops the map entry and sets the status.
  const int32_t gone[2] = {1004, 1};
  Rollback_OnEvent(reinterpret_cast<const uint8_t*>(gone), sizeof gone);
  EXPECT_EQ(g_RollbackState.playerObjects.count(1), 0u);
  EXPECT_EQ(g_RollbackState.playerInfo[1].status, "DISCONNECTED");
  // A fatal event is still dispatched; the next frame resets the game.
  Take();
  const int32_t full[1] = {1008};
  Rollback_OnEvent(reinterpret_cast<const uint8_t*>(full), sizeof full);
  EXPECT_EQ(Take(), std::vector<std::string>{"obj_plain event"});
  // The event just marks the game as ended. The session is left for the next frame to take down,
  // so the instances can still react to the event.
  EXPECT_TRUE(g_RollbackState.ended);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Frame();
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Resetting the game state\n"), std::string::npos) << out;
  EXPECT_EQ(g_RollbackState.session, nullptr);
  EXPECT_FALSE(g_RollbackState.created);
  // The reset drops the session and the created flag, but the data registered for the step
  // override stays.
  EXPECT_EQ(Run_GetStepOverrideData() != nullptr, true);
}

TEST_F(RollbackFlow, PreferencesTravelAsEncodedValuesOfAtMostEightHundredBytes) {
  // Preferences have to be switched on first, even when the value itself would be accepted.
  EXPECT_EQ(Call("rollback_set_player_prefs", {Num(1)}),
            "rollback_use_player_prefs must be called before rollback_set_player_prefs.");
  RValue small = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&small, "blue");
  EXPECT_EQ(Call("rollback_use_player_prefs", {small}), "");
  EXPECT_TRUE(g_RollbackState.defaultPrefs.set);
  // Longer than a record: refused with a message, the old default kept.
  const std::string longText(900, 'x');
  RValue big = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&big, longText.c_str());
  // The 900 characters take 905 bytes once encoded, 5 more than the text, and it is the encoded
  // size that is held against the limit of 800.
  EXPECT_EQ(Call("rollback_set_player_prefs", {big}),
            "Player preferences take 905 bytes, more than the 800 bytes a rollback session carries.");
  RValue back;
  EXPECT_EQ(Call("rollback_get_player_prefs", {Num(0)}, &back), "");
  EXPECT_EQ(RValue_Kind(&back), uint32_t(VALUE_UNDEFINED)) << "no player announced any yet";
  // The game announces the default through event 1014; the player objects read it.
  Call("rollback_define_player", {Num(kPlayer)});
  Call("rollback_create_game", {Num(1)});
  // No frame has run since the game was created, so the default is announced during the creation
  // itself.
  EXPECT_EQ(Call("rollback_get_player_prefs", {Num(0)}, &back), "");
  EXPECT_EQ(Text(back), "blue");
  EXPECT_EQ(Call("rollback_start_game", {}), "");
  Frame();
  // Looks the player object up through the map; the frame before it has to have run, as that is
  // what makes the object.
  CInstance* p = Instance_Find(g_RollbackState.playerObjects[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MemberText(p, "player_prefs"), "blue");
  // Once the game has started the preferences are fixed, so a value that was accepted as the
  // default is now refused.
  EXPECT_EQ(Call("rollback_set_player_prefs", {small}), "rollback_set_player_prefs has to be called before rollback_start_game.");
  // The strings are freed at the very end because small is still passed in the last call above.
  RValue_Free(&small);
  RValue_Free(&big);
}

TEST_F(RollbackFlow, LeavingEndsTheGameAndTheFrameAfterTheResetIsTheEnginesOwn) {
  Call("rollback_create_game", {Num(1), Flag(false)});
  Frame();
  Call("rollback_leave_game", {});
  // Leaving drops the session flag at once and marks the game as ended; the session itself lasts
  // until the next frame resets the state.
  EXPECT_FALSE(RollbackSessionFlag);
  EXPECT_TRUE(g_RollbackState.ended);
  Frame();
  EXPECT_EQ(g_RollbackState.session, nullptr);
  // With rollback no longer active the engine goes back to its own frame step.
  EXPECT_FALSE(Run_IsRollbackActive());
  // The settings stay; the per-game state is cleared.
  EXPECT_EQ(g_RollbackState.ownPlayerId, -1);
  EXPECT_EQ(g_RollbackState.sessionKind, ROLLBACK_KIND_NONE);
}

}  // namespace
