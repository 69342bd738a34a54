// The Update stages dispatch through the event gate: once an event of a stage has asked for a room
// change (or a restart), the instances after it in that stage get only what the gate lets
// through while a change is pending.
#include "InstanceFixture.h"

namespace {

constexpr int32_t kRestart = -200;

using StageGate = InstanceWorld;

struct GateCase {
  const char* name;
  int32_t type, number;  // the stage's event: the asker's and the others'
  int32_t request;       // what the asker sets the pending room code to
  bool persistentRoom;
  std::vector<const char*> reached;  // the instances whose event ran, in order
};

// Object 0 (Asker) and object 1 (Other) have the stage's event, which calls the hook; the asker's
// instance runs first (lower object index) and asks for the change. Other has three instances: a
// plain one, a persistent one and one on a UI layer.
TEST_F(StageGate, StagesStopDispatchingWhatTheGateRefusesOnceAChangeIsPending) {
  const GateCase cases[] = {
      {"Step, room_goto", 3, 0, 1, false, {"asker", "ui"}},
      {"Begin Step, room_goto", 3, 1, 1, false, {"asker", "ui"}},
      {"End Step, game_restart", 3, 2, kRestart, false, {"asker", "ui"}},
      {"Step in a persistent room", 3, 0, 1, true, {"asker", "ui"}},
      {"Alarm 0, room_goto", 2, 0, 1, false, {"asker", "persistent", "ui"}},
      {"Alarm 0 in a persistent room", 2, 0, 1, true, {"asker", "plain", "persistent", "ui"}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvb::GameBuilder b;
    kvb::ObjectRecord asker = Object("Asker"), other = Object("Other");
    asker.events.push_back({c.type, c.number, b.AddCode("kvl_Asker", CallHook())});
    other.events.push_back({c.type, c.number, b.AddCode("kvl_Other", CallHook())});
    b.objects = {asker, other};
    ASSERT_TRUE(Load(b));
    Run_Room->persistent = c.persistentRoom;
    CInstance* a = Create(0);
    CInstance* plain = Create(1);
    CInstance* persistent = Create(1);
    CInstance* ui = Create(1);
    persistent->m_InstanceFlags |= IFLAG_PERSISTENT;
    ui->m_InstanceFlags |= IFLAG_UI_LAYER;
    for (CInstance* i : {a, plain, persistent, ui}) i->m_Alarm[0] = 1;
    const std::pair<CInstance*, const char*> names[] = {
        {a, "asker"}, {plain, "plain"}, {persistent, "persistent"}, {ui, "ui"}};
    std::vector<const char*> reached;
    Hook() = [&](CInstance* self) {
      for (const auto& [i, name] : names)
        if (i == self) reached.push_back(name);
      if (self == a) g_PendingRoom = c.request;
    };
    Run_Update();
    EXPECT_EQ(std::vector<std::string>(reached.begin(), reached.end()),
              std::vector<std::string>(c.reached.begin(), c.reached.end()));
    EXPECT_EQ(g_PendingRoom, c.request) << "Update stopped with the request still pending";
    g_PendingRoom = kRoomNone;
    Unload();
  }
}

}  // namespace
