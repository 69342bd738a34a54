// The rollback core without a game: the checksum, the saved-frame ring, the input record, the
// log and run-parameter support, and both backends driven through a session with callbacks that
// stand in for the game (a counter as the state, the last inputs seen).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/rollback/RollbackSession.h"
#include "net/rollback/RollbackSync.h"
#include "runner/Run_Command.h"

namespace {

// A game whose state is one counter; Step adds the counter's step (1 unless a test makes it
// drift). AdvanceFrame runs one step as the real game does: SyncInput, simulate, IncrementFrame.
class FakeGame final : public RollbackCallbacks {
 public:
  // Not owned. It must be set before Step or AdvanceFrame runs, which SessionRig does; the tests
  // that drive Sync directly leave it null and call neither.
  RollbackSession* session = nullptr;
  int32_t counter = 0;
  int32_t drift = 0;  // added on every re-simulated step: a non-deterministic game
  // True only inside AdvanceFrame, so Step can tell a re-run from a first run and add the drift to
  // the re-run alone.
  bool rollingBack = false;
  int32_t saves = 0, loads = 0, advances = 0, logs = 0, compares = 0;
  std::vector<std::vector<uint8_t>> events;
  std::vector<std::vector<uint8_t>> inputsSeen;
  int32_t inputBytes = 2;  // per player, at least what the session is given

  // The whole state is the four bytes of the counter, with an id list of a single zero whose size
  // is given in bytes. Both buffers come from malloc, to match the free in FreeBuffer.
  bool SaveState(uint8_t** bytes, int32_t* size, int32_t** idList, int32_t* idListSize) override {
    ++saves;
    *bytes = static_cast<uint8_t*>(malloc(4));
    memcpy(*bytes, &counter, 4);
    *size = 4;
    *idList = static_cast<int32_t*>(malloc(4));
    **idList = 0;
    *idListSize = 4;
    return true;
  }
  // Declining to compress keeps the saved bytes raw, which lets tests read the counter straight
  // out of a slot.
  bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LoadState(const uint8_t* bytes, int32_t size, const int32_t*, int32_t) override {
    ++loads;
    if (size == 4) memcpy(&counter, bytes, 4);
    return true;
  }
  bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  int32_t LogState(const char*, const uint8_t*, int32_t) override {
    ++logs;
    return 0;
  }
  bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
    ++compares;
    return true;
  }
  uint8_t* AllocBuffer(int32_t size) override { return static_cast<uint8_t*>(malloc(size_t(size))); }
  void FreeBuffer(uint8_t* bytes) override { free(bytes); }
  // The session calls this to simulate a frame again. It goes through the same Step as a first
  // run, so SyncInput and IncrementFrame are entered again from within the session's own check.
  bool AdvanceFrame() override {
    ++advances;
    rollingBack = true;
    Step();
    rollingBack = false;
    return true;
  }
  bool OnEvent(const uint8_t* record, int32_t size) override {
    // The record is copied, so a test can look at it long after the callback has returned.
    events.emplace_back(record, record + size);
    return true;
  }
  bool PlayerAvatarsReady() override { return true; }

  // One simulated frame: the inputs, the step, the increment.
  void Step() {
    // Room for four players whatever the session's count; the places of players it does not have
    // stay zero unless the session writes them.
    std::vector<uint8_t> in(size_t(inputBytes) * 4, 0);
    int32_t flags = -1;
    session->SyncInput(in.data(), int32_t(in.size()), &flags);
    // One entry per simulated step, first runs and re-runs alike, in the order they happened.
    inputsSeen.push_back(in);
    counter += 1 + (rollingBack ? drift : 0);
    session->IncrementFrame();
  }
  // An event record begins with its code as a 32-bit integer; memcpy reads it without relying on
  // the alignment of the byte vector.
  static int32_t Code(const std::vector<uint8_t>& record) {
    int32_t code;
    memcpy(&code, record.data(), 4);
    return code;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const auto& e : events) codes.push_back(Code(e));
    return codes;
  }
};

// ---- Checksum ----

TEST(RollbackChecksum, KnownSums) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t sum;
  };
  // Both halves start at 0xFFFF, which is the empty result. 'a', 'b', 'c' count as the words
  // 0x6261 and 0x0063, the odd byte being filled up with zero: the low half reaches 0x162C3 and
  // folds to 0x62C4, the high half reaches 0x3C522 and folds to 0xC525. Taken as 65535, the word
  // in the last row would give the same sum as no bytes at all.
  const Case cases[] = {
      {{}, 0xFFFFFFFFu},
      {{0x01}, 0x00000001u},
      {{'a', 'b', 'c'}, 0xC52562C4u},
      {{0xFF, 0xFF}, 0xFFFEFFFEu},  // the word counts as -1, not 65535
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rollback_Checksum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size() << " bytes";
}

TEST(RollbackChecksum, BlocksOfWordsFoldWithoutLosingDifferences) {
  // 800 words cross two block folds; a change in the last word still shows.
  std::vector<uint8_t> a(1600, 0x7F), b = a;
  b.back() = 0x80;
  EXPECT_NE(Rollback_Checksum(a.data(), a.size()), Rollback_Checksum(b.data(), b.size()));
  // Swapping two words changes the second sum (order matters).
  std::vector<uint8_t> c = {1, 0, 2, 0}, d = {2, 0, 1, 0};
  // The words 1, 2 and 2, 1 have the same plain total of 3, but the running totals add up to 1 + 3
  // = 4 and 2 + 3 = 5.
  EXPECT_NE(Rollback_Checksum(c.data(), c.size()), Rollback_Checksum(d.data(), d.size()));
}

// ---- Saved frames ----

TEST(RollbackSync, FrameTwentyTwoTakesSlotZeroAndFrameZeroCanNoLongerLoad) {
  FakeGame game;
  Sync sync;
  sync.Init({&game, 8, 0, 0});
  // Puts frame 0 in slot 0. Each increment below then saves the frame it arrives at, so the 22nd
  // one comes round to slot 0 again, which makes the ring 22 slots long.
  sync.SaveCurrentFrame();
  for (int32_t f = 1; f <= 22; ++f) {
    game.counter = f * 10;
    sync.IncrementFrame();
  }
  EXPECT_EQ(sync.Slot(0).frame, 22);
  EXPECT_EQ(sync.Slot(1).frame, 1);
  testing::internal::CaptureStderr();
  // Slot 0 now holds frame 22, so the load must be refused before the game's LoadState is called;
  // the zero load count below confirms it.
  EXPECT_FALSE(sync.LoadFrame(0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion: state->frame == frame @ "), std::string::npos) << err;
  EXPECT_NE(err.find("(pid:" + std::to_string(getpid()) + ")"), std::string::npos) << err;
  EXPECT_EQ(game.loads, 0);
}

TEST(RollbackSync, LoadingMovesTheCountBackAndTheNextIncrementOverwritesTheFollowingSlot) {
  FakeGame game;
  Sync sync;
  sync.Init({&game, 8, 0, 0});
  sync.SaveCurrentFrame();
  for (int32_t f = 1; f <= 5; ++f) {
    game.counter = f;
    sync.IncrementFrame();
  }
  ASSERT_TRUE(sync.LoadFrame(3));
  EXPECT_EQ(sync.FrameCount(), 3);
  EXPECT_EQ(game.counter, 3);
  EXPECT_EQ(sync.GetLastSavedFrame()->frame, 3);
  // Frame 4 was first saved with the counter at 4, so 99 in its slot can only come from the save
  // made after the load.
  game.counter = 99;
  sync.IncrementFrame();
  EXPECT_EQ(sync.Slot(4).frame, 4);
  int32_t stored;
  memcpy(&stored, sync.Slot(4).state, 4);
  EXPECT_EQ(stored, 99);
  EXPECT_EQ(uint32_t(sync.Slot(4).checksum), Rollback_Checksum(sync.Slot(4).state, 4));
}

TEST(RollbackSync, InputRecordSizesOutsideOneToThirtyAreReported) {
  struct Case {
    int32_t size;
    const char* assertion;
  };
  const Case cases[] = {{0, "Assertion: new_size @ "}, {31, "Assertion: new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS @ "}};
  for (const Case& c : cases) {
    GameInput input;
    // A valid size comes first, so the check after the refused Init can show that the old size of
    // 2 is still there.
    input.Init(2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(input.Init(c.size));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.assertion), std::string::npos) << c.size;
    EXPECT_EQ(input.size, 2) << "the record is left alone";
  }
  GameInput input;
  const uint8_t bytes[30] = {1, 2, 3};
  ASSERT_TRUE(input.Init(30, bytes));
  EXPECT_EQ(input.frame, -1);
  EXPECT_EQ(input.bits[2], 3);
}

// ---- Support ----

TEST(RollbackSupport, NothingIsLoggedWithoutTheLogFlagWhateverTheFileFlagSays) {
  // The log file is looked for in the working folder, so the test moves to an empty one of its
  // own. The name is a writable array because mkdtemp fills in the X's in place.
  char dir[] = "/tmp/kvrollback.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  unsetenv("ggpo_log");
  setenv("ggpo_log_file", "true", 1);
  // The log is reset after each change to the environment, so that the next line is logged under
  // the flags just set.
  Rollback_ResetLogForTests();
  testing::internal::CaptureStdout();
  Rollback_Log("=== Saved frame info %d\n", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string file = std::string(dir) + "/log-" + std::to_string(getpid()) + ".log";
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  // With the flag (any case) and no file flag the line goes to standard output, time first.
  setenv("ggpo_log", "TrUe", 1);
  unsetenv("ggpo_log_file");
  Rollback_ResetLogForTests();
  testing::internal::CaptureStdout();
  Rollback_Log("line %d\n", 7);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" : line 7\n"), std::string::npos) << out;
  // The time at the head of the line counts from about the reset, so it is still below one second
  // here.
  EXPECT_EQ(out.find("0."), 0u) << out;
  unsetenv("ggpo_log");
  Rollback_ResetLogForTests();
  // The test leaves the folder before removing it. rmdir removes only an empty folder, so a stray
  // file would keep it on disk.
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

TEST(RollbackSupport, EnvironmentFlagsAreTrueInAnyCaseOnly) {
  struct Case {
    const char* value;
    bool flag;
  };
  const Case cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", false}, {"yes", false}, {"", false}};
  for (const Case& c : cases) {
    setenv("kv_rollback_flag", c.value, 1);
    EXPECT_EQ(Rollback_EnvFlag("kv_rollback_flag"), c.flag) << c.value;
  }
  unsetenv("kv_rollback_flag");
  EXPECT_FALSE(Rollback_EnvFlag("kv_rollback_flag"));
}

TEST(RollbackSupport, RunParametersMatchByPrefixAfterTheFirst) {
  Runner_SetCommandLine("game=first gamemode=5 plain game=later api_env=api-test.kelvane.io");
  Runner_ParseCommandLine();
  // "game" is also the start of "gamemode", which stands before "game=later", so the first
  // parameter that matches by prefix gives 5.
  EXPECT_EQ(Rollback_GetCommandLineOption("game"), "5") << "parameter 0 is never examined";
  EXPECT_EQ(Rollback_GetCommandLineOption("api_env"), "api-test.kelvane.io");
  EXPECT_EQ(Rollback_GetCommandLineOption("plain"), "") << "parameters without '=' are skipped";
  EXPECT_EQ(Rollback_GetCommandLineOption("track"), "");
  // The command line belongs to the whole process; clearing it and parsing again keeps these
  // parameters from later tests.
  Runner_SetCommandLine(nullptr);
  Runner_ParseCommandLine();
}

// ---- Backends ----

struct SessionRig {
  // Declared before the session so that it is destroyed after it: the session holds a pointer to
  // this object for its callbacks.
  FakeGame game;
  RollbackSession session;
  SessionRig() { game.session = &session; }
};

TEST(RollbackSession, WithoutABackendEveryRequestAnswersOne) {
  RollbackSession s;
  int32_t handle = 0, flags = 0;
  uint8_t bytes[4] = {};
  // Elements of a braced list are evaluated from left to right, so the calls run in the order
  // written.
  const int32_t answers[] = {s.Poll(),
                             s.AddPlayer({0, 1}, &handle),
                             s.AddLocalInput(0, bytes, 1),
                             s.SyncInput(bytes, 4, &flags),
                             s.IncrementFrame(),
                             s.SetFrameDelay(2),
                             s.SetRandomInput(true),
                             s.SyncOnFrame(),
                             s.StartGame(),
                             s.SetPlayerPrefs(bytes, 1),
                             s.SetPlayerPrefsFor(bytes, 1, 0),
                             s.SetExtraLatency(3)};
  for (int32_t a : answers) EXPECT_EQ(a, ROLLBACK_NO_BACKEND);
  EXPECT_EQ(s.GetConfirmedFrame(), -1);
}

TEST(RollbackSession, ResultCodesOfBothBackends) {
  struct Case {
    const char* what;
    bool syncTest;
    // A plain function pointer, so the lambdas in the table can capture nothing; that is why the
    // bytes they pass are static.
    int32_t (*call)(RollbackSession&);
    int32_t answer;
  };
  static uint8_t bytes[801] = {};
  // Players are numbered from 1 when they are added, so 0 is refused as well as a number above the
  // count: 2 for the local backend, 3 for a sync test of two. Input handles start at 0. Input gets
  // 6 here because no Poll has yet set the session running.
  const Case cases[] = {
      {"local: player 2", false, [](RollbackSession& s) { int32_t h; return s.AddPlayer({1, 2}, &h); }, 3},
      {"local: player 1", false, [](RollbackSession& s) { int32_t h; return s.AddPlayer({0, 1}, &h); }, 0},
      {"local: input before running", false, [](RollbackSession& s) { return s.AddLocalInput(0, bytes, 1); }, 6},
      {"local: frame delay", false, [](RollbackSession& s) { return s.SetFrameDelay(1); }, 5},
      {"local: random input", false, [](RollbackSession& s) { return s.SetRandomInput(true); }, 5},
      {"local: prefs for a player", false, [](RollbackSession& s) { return s.SetPlayerPrefsFor(bytes, 1, 1); }, 5},
      {"local: latency", false, [](RollbackSession& s) { return s.SetExtraLatency(1); }, 5},
      {"local: prefs not in use", false, [](RollbackSession& s) { return s.SetPlayerPrefs(bytes, 1); }, 11},
      {"local: sync on frame", false, [](RollbackSession& s) { return s.SyncOnFrame(); }, 0},
      {"sync: player 3 of 2", true, [](RollbackSession& s) { int32_t h; return s.AddPlayer({1, 3}, &h); }, 3},
      {"sync: player 0", true, [](RollbackSession& s) { int32_t h; return s.AddPlayer({1, 0}, &h); }, 3},
      {"sync: player 2 of 2", true, [](RollbackSession& s) { int32_t h; return s.AddPlayer({1, 2}, &h); }, 0},
      {"sync: input before running", true, [](RollbackSession& s) { return s.AddLocalInput(0, bytes, 1); }, 6},
      {"sync: frame delay", true, [](RollbackSession& s) { return s.SetFrameDelay(1); }, 5},
      {"sync: latency", true, [](RollbackSession& s) { return s.SetExtraLatency(1); }, 5},
      {"sync: random input", true, [](RollbackSession& s) { return s.SetRandomInput(false); }, 0},
  };
  for (const Case& c : cases) {
    // A fresh rig for each row, so no request can change the answer to the next.
    SessionRig rig;
    if (c.syncTest) rig.session.StartSyncTest(&rig.game, "kelvane", 2, 1, false, false);
    else rig.session.StartLocal(&rig.game, false, false);
    EXPECT_EQ(c.call(rig.session), c.answer) << c.what;
  }
}

TEST(RollbackSession, LocalInputsOrTogetherUntilTheFrameEnds) {
  SessionRig rig;
  rig.session.StartLocal(&rig.game, false, false);
  EXPECT_EQ(rig.session.GetConfirmedFrame(), -1);
  // The first Poll sets the session running; before it, AddLocalInput answers 6.
  rig.session.Poll();
  const uint8_t a[2] = {0x01, 0x10}, b[2] = {0x04, 0x00};
  EXPECT_EQ(rig.session.AddLocalInput(0, a, 2), 0);
  EXPECT_EQ(rig.session.AddLocalInput(0, b, 2), 0);
  uint8_t out[2] = {};
  int32_t flags = -1;
  rig.session.SyncInput(out, 2, &flags);
  // 0x01 | 0x04 is 0x05, and 0x10 | 0x00 stays 0x10. After the increment the next frame starts
  // from zero again.
  EXPECT_EQ(out[0], 0x05);
  EXPECT_EQ(out[1], 0x10);
  EXPECT_EQ(flags, 0);
  rig.session.IncrementFrame();
  EXPECT_EQ(rig.session.GetConfirmedFrame(), 0);
  rig.session.SyncInput(out, 2, &flags);
  EXPECT_EQ(out[0], 0);
}

TEST(RollbackSession, ManualStartWaitsForStartGameThenPostsRunningOnce) {
  for (bool syncTest : {false, true}) {
    SessionRig rig;
    if (syncTest) rig.session.StartSyncTest(&rig.game, "kelvane", 1, 1, true, false);
    else rig.session.StartLocal(&rig.game, true, false);
    rig.session.Poll();
    // Polling twice shows that waiting does not run out by itself; the two polls after StartGame
    // show that the running event is not posted again.
    rig.session.Poll();
    EXPECT_TRUE(rig.game.events.empty()) << syncTest;
    EXPECT_EQ(rig.session.StartGame(), 0);
    rig.session.Poll();
    rig.session.Poll();
    EXPECT_EQ(rig.game.Codes(), std::vector<int32_t>{ROLLBACK_EVENT_RUNNING}) << syncTest;
  }
}

TEST(RollbackSession, PreferencesGateTheStartAndHoldAtMostEightHundredBytes) {
  SessionRig rig;
  rig.session.StartSyncTest(&rig.game, "kelvane", 2, 1, false, true);
  EXPECT_EQ(rig.session.StartGame(), ROLLBACK_INVALID_REQUEST);
  std::vector<uint8_t> prefs(801, 0xAB);
  EXPECT_EQ(rig.session.SetPlayerPrefs(prefs.data(), 801), ROLLBACK_DATA_TOO_LONG);
  // The rejected 801 bytes must not count as preferences, so the start is still refused.
  EXPECT_EQ(rig.session.StartGame(), ROLLBACK_INVALID_REQUEST);
  // Preferences for player 1 alone are enough to let this two-player session start below.
  ASSERT_EQ(rig.session.SetPlayerPrefsFor(prefs.data(), 800, 1), 0);
  ASSERT_EQ(rig.game.events.size(), 1u);
  const std::vector<uint8_t>& e = rig.game.events[0];
  int32_t player, length;
  // The record holds the code at byte 0, the player at 4, the length at 8 and the data from 12, so
  // 800 bytes of preferences make 812.
  memcpy(&player, e.data() + 4, 4);
  memcpy(&length, e.data() + 8, 4);
  EXPECT_EQ(FakeGame::Code(e), ROLLBACK_EVENT_PREFERENCES);
  EXPECT_EQ(player, 1);
  EXPECT_EQ(length, 800);
  EXPECT_EQ(e.size(), 812u);
  EXPECT_EQ(rig.session.StartGame(), 0);
  rig.session.Poll();
  EXPECT_EQ(rig.session.SetPlayerPrefs(prefs.data(), 4), ROLLBACK_INVALID_REQUEST) << "after running";
}

TEST(RollbackSession, ChatPostsTheTextCutToItsField) {
  SessionRig rig;
  rig.session.StartLocal(&rig.game, false, false);
  const std::string text(200, 'x');
  EXPECT_EQ(rig.session.Backend()->Chat(text.c_str(), 3), 0);
  ASSERT_EQ(rig.game.events.size(), 1u);
  // The text field takes 128 bytes after the 12-byte head, however long the text is; here 200
  // characters are cut to fit.
  EXPECT_EQ(rig.game.events[0].size(), 12u + 128u);
  EXPECT_EQ(FakeGame::Code(rig.game.events[0]), ROLLBACK_EVENT_CHAT);
}

// Runs `frames` game frames of a started sync-test session.
void RunFrames(SessionRig& rig, int32_t frames) {
  for (int32_t f = 0; f < frames; ++f) {
    // Poll comes before the step because the first one sets the session running.
    rig.session.Poll();
    rig.game.Step();
  }
}

TEST(RollbackSession, SyncTestSavesFrameZeroFirstThenRunsEveryLaterFrameAgain) {
  SessionRig rig;
  rig.session.StartSyncTest(&rig.game, "kelvane", 1, 1, false, false);
  EXPECT_EQ(rig.session.GetConfirmedFrame(), 0);
  rig.session.Poll();
  rig.game.Step();
  EXPECT_EQ(rig.game.saves, 2) << "frame 0 before it runs, frame 1 after";
  EXPECT_EQ(rig.game.advances, 0) << "the increment after the skip-check frame is not checked";
  RunFrames(rig, 3);
  EXPECT_EQ(rig.game.advances, 3);
  EXPECT_EQ(rig.game.loads, 3);
  // One step for frame 0 and one for each of the three later frames. Without the loads the re-runs
  // would add up too and give 7.
  EXPECT_EQ(rig.game.counter, 4) << "each re-run starts from the state saved before it";
  EXPECT_EQ(rig.session.GetConfirmedFrame(), 3);
  EXPECT_EQ(rig.game.logs, 0);
}

TEST(RollbackSession, ADesyncLogsBothStatesComparesThemAndReportsOnStandardError) {
  SessionRig rig;
  rig.session.StartSyncTest(&rig.game, "kelvane", 1, 1, false, false);
  rig.game.drift = 1;
  testing::internal::CaptureStderr();
  RunFrames(rig, 3);
  const std::string err = testing::internal::GetCapturedStderr();
  // The counter is 1 after frame 0. Frame 1 then leaves 2 on its first run and 3 on its re-run, so
  // the saves of frame 2 differ; the next frame differs in the same way. Two mismatches log two
  // states each and compare once each.
  EXPECT_EQ(rig.game.logs, 4);
  EXPECT_EQ(rig.game.compares, 2);
  EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
}

TEST(RollbackSession, SyncOnFrameSkipsTheChecksOfTheNextTwoIncrements) {
  SessionRig rig;
  rig.session.StartSyncTest(&rig.game, "kelvane", 1, 1, false, false);
  RunFrames(rig, 3);
  const int32_t before = rig.game.advances;
  EXPECT_EQ(rig.session.SyncOnFrame(), 0);
  RunFrames(rig, 2);
  EXPECT_EQ(rig.game.advances, before);
  RunFrames(rig, 1);
  EXPECT_EQ(rig.game.advances, before + 1);
}

TEST(RollbackSession, RandomInputsGoToPlayersTwoAndUpAndTheReRunSeesTheSameBytes) {
  for (int32_t players : {1, 3}) {
    SessionRig rig;
    // Matches the input size given to the session, so the bytes of player p start at (p - 1) * 2
    // in each entry.
    rig.game.inputBytes = 2;
    rig.session.StartSyncTest(&rig.game, "kelvane", players, 2, false, false);
    int32_t handle;
    for (int32_t p = 1; p <= players; ++p) rig.session.AddPlayer({p == 1 ? 0 : 1, p}, &handle);
    RunFrames(rig, 6);
    // Steps: frame 0 once, frames 1.. twice (first run, re-run).
    ASSERT_EQ(rig.game.inputsSeen.size(), 11u);
    bool anyRandom = false;
    // Entry 0 is the single run of frame 0. From entry 1 on, an odd index is a first run and the
    // one after it is its re-run, which makes five pairs.
    for (size_t k = 1; k + 1 < rig.game.inputsSeen.size(); k += 2) {
      const auto& first = rig.game.inputsSeen[k];
      const auto& again = rig.game.inputsSeen[k + 1];
      EXPECT_EQ(first, again) << "the re-run replays the inputs of the first run";
      EXPECT_EQ(first[0], 0);
      EXPECT_EQ(first[1], 0) << "player 1 is the local one";
      for (size_t b = 2; b < size_t(players) * 2; ++b) anyRandom = anyRandom || first[b] != 0;
    }
    // With one player there are no bytes past the first two, so nothing can be random; with three,
    // players 2 and 3 must show some non-zero byte.
    EXPECT_EQ(anyRandom, players == 3);
  }
}

}  // namespace
