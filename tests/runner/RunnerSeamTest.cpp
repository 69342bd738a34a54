// The runner's own seam: what the host posts reaches the pending list and the game's asynchronous
// events as ds_maps.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ds/DsHandleTable.h"
#include "runner/RunnerSeam.h"
#include "support/DrainedEvents.h"

namespace {

TEST(RunnerSeam, TheResumeEventOfAnActiveApplicationReachesTheNextDrain) {
  // Declared before the post so that it is in place when the event is queued.
  DrainedEvents events;
  // What the application delegate does when the application becomes active.
  Runner_PostEvent(kAsyncEventSystem, "event_type", "onResume");
  const std::vector<DrainedEvents::Event>& seen = events.Drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, kAsyncEventSystem);
  EXPECT_EQ(seen[0].values, (std::map<std::string, std::string>{{"event_type", "onResume"}}));
  EXPECT_EQ(HttpList_Head(), nullptr);
  // Slots may remain in the table after the drain, so each is checked for null instead of
  // expecting a count of zero.
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i) EXPECT_EQ(g_DsMaps.Get(i), nullptr) << "the map dies after its event";
}

TEST(RunnerSeam, EntriesBecomeWholeNumbersAndCopiedTextsInPostingOrder) {
  DrainedEvents events;
  std::string type = "DisplayLayoutInfo";
  // Each entry is a name, a number and a text. A null text selects the number, so safeinsetright
  // arrives as -2, while "type" has a text and its 0 is ignored.
  const AsyncEventEntry layout[] = {{"type", 0, type.c_str()},
                                    {"safeinsettop", 47, nullptr},
                                    {"safeinsetbottom", 34, nullptr},
                                    {"safeinsetleft", 0, nullptr},
                                    {"safeinsetright", -2, nullptr}};
  Runner().PostAsyncEvent(layout, 5, kAsyncEventSystem);
  // Changing the caller's string between the post and the drain would show up in the result if
  // only the pointer had been kept.
  type = "overwritten";  // the map holds its own copy
  const AsyncEventEntry later[] = {{"event_type", 0, "second"}};
  Runner().PostAsyncEvent(later, 1, 70);
  const std::vector<DrainedEvents::Event>& seen = events.Drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].values, (std::map<std::string, std::string>{{"type", "DisplayLayoutInfo"},
                                                                {"safeinsettop", "47"},
                                                                {"safeinsetbottom", "34"},
                                                                {"safeinsetleft", "0"},
                                                                {"safeinsetright", "-2"}}));
  // The second post uses another code, which shows that the code travels with its own event and
  // that the order of posting is kept.
  EXPECT_EQ(seen[1].code, 70);
  EXPECT_EQ(seen[1].Get("event_type"), "second");
}

TEST(RunnerSeam, AnEventWithNoEntriesStillArrives) {
  DrainedEvents events;
  Runner().PostAsyncEvent(nullptr, 0, kAsyncEventSystem);
  // Drain is called twice here, and the second call still returns the event gathered by the first.
  ASSERT_EQ(events.Drain().size(), 1u);
  EXPECT_TRUE(events.Drain()[0].values.empty());
}

}  // namespace
