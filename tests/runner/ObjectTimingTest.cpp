// The runner as a process on files with objects in each record layout: it loads them, resolves
// parenting and builds the collision pairs at game start, logging the time of both.
#include <gtest/gtest.h>

#include <string>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

TEST(ObjectTiming, TheRunnerLogsBothTimingLinesInEveryLayout) {
  for (uint8_t version : {5, 8, 17}) {
    SCOPED_TRACE(int(version));
    kvb::GameBuilder b;
    b.header.version = version;
    b.header.debugDisabled = 1;
    kvb::ObjectRecord parent, child;
    parent.name = "parent";
    child.name = "child";
    child.parent = 0;
    parent.events.push_back({4, 1, -1});
    parent.physics = true;
    b.objects = {parent, child};
    b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
    b.rooms.back()->name = "rm_start";
    b.header.roomOrder = {0};
    TempFolder bundle, data;
    b.WriteBundle(bundle.Path());
    const RunnerRun run = game_script::RunBundleFolder(bundle, data, 3);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Collision Event time(microsecs)="), std::string::npos) << run.output;
    // Older files have every option bit set, newer ones ask for the pair set through physics:
    // keys (1 << 32) | 0 from the parent and (1 << 32) | 1 from the child's inherited event.
    EXPECT_NE(run.output.find("CreateColPairs took "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("for 3 object types obj_col_numb=2 physobjcount=0 resizes 0 final size 2\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Done ObjectLists\n"), std::string::npos) << run.output;
  }
}

}  // namespace
