// The services under the studio classes: serial and main queues, delayed performs and repeating
// timers on the studio clock, the user-defaults store and its file, and class messages.
#include <fstream>
#include <mutex>

#include "StudioFixture.h"
#include "support/TempFolder.h"

namespace {

// Checks the queues, the studio clock, the defaults store and class messages by comparing what was
// recorded or read back with what was posted or stored. Queued work is waited for with Settle or
// run by Dispatch_RunMainQueue, and timed work comes due as Advance moves the clock, so no test
// sleeps. The defaults store and the class registry outlive a test, so the tests that use them
// close or unregister what they opened.
class StudioCore : public StudioTest {};

TEST_F(StudioCore, SerialQueuesKeepOrderAndTheMainQueueWaitsForTheMainThread) {
  std::mutex lock;
  std::vector<std::string> seen;
  auto note = [&](std::string s) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(std::move(s));
  };
  std::shared_ptr<DispatchQueue> q = Dispatch_CreateSerialQueue("test.serial");
  EXPECT_EQ(q->Label(), "test.serial");
  // The index is captured by value because the loop has moved on when a task runs. The other
  // captures are references, valid because Settle drains the queue before they leave scope.
  for (int i = 0; i < 100; ++i) q->Async([&, i] { note("q" + std::to_string(i)); });
  Dispatch_Main([&] { note("main"); });
  Settle();
  ASSERT_EQ(seen.size(), 101u);
  std::vector<std::string> serial;
  // Where "main" lands among the serial tasks is not fixed, so it is filtered out before the order
  // is compared.
  for (const std::string& s : seen)
    if (s != "main") serial.push_back(s);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(serial[size_t(i)], "q" + std::to_string(i));

  // A main-queue task queued by a main-queue task waits for the next run.
  int runs = 0;
  Dispatch_Main([&] { Dispatch_Main([&] { ++runs; }); });
  EXPECT_EQ(Dispatch_RunMainQueue(), 1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Dispatch_RunMainQueue(), 1);
  EXPECT_EQ(runs, 1);
}

TEST_F(StudioCore, PerformsFireInDueOrderAndTimersRepeatUntilCancelled) {
  std::vector<std::string> fired;
  Dispatch_After(3, nullptr, [&] { fired.push_back("3s"); });
  Dispatch_After(1, nullptr, [&] { fired.push_back("1s"); });
  Dispatch_After(1, nullptr, [&] { fired.push_back("1s again"); });
  const int64_t timer = Dispatch_Repeat(2, [&] { fired.push_back("tick " + std::to_string(StudioClock_Now())); });
  Advance(0.999);
  EXPECT_TRUE(fired.empty());
  Advance(0.001);
  EXPECT_EQ(fired, (std::vector<std::string>{"1s", "1s again"}));
  // One step from 1000 to 6000 ms still stops at each due time: the ticks record 2000, 4000 and
  // 6000, not the step's end, and the 3 s perform falls between the first two.
  Advance(5);
  EXPECT_EQ(fired, (std::vector<std::string>{"1s", "1s again", "tick 2000", "3s", "tick 4000", "tick 6000"}));
  Dispatch_CancelTimer(timer);
  Advance(10);
  EXPECT_EQ(fired.size(), 6u);
  // A perform on a serial queue runs there; one the perform books inside the span runs too.
  std::shared_ptr<DispatchQueue> q = Dispatch_CreateSerialQueue("test.after");
  std::atomic<int> chain{0};
  // The inner perform is booked at 1 s and due at 2 s, the very end of the span, so the clock must
  // wait for the queue to run the first one before moving on.
  Dispatch_After(1, q, [&] {
    ++chain;
    Dispatch_After(1, q, [&] { ++chain; });
  });
  Advance(2);
  EXPECT_EQ(chain, 2);
}

TEST_F(StudioCore, UserDefaultsKeepTypedValuesAndRoundTripThroughTheirFile) {
  TempFolder data;
  const std::string path = data.Path() + "/Preferences/game.plist";
  UserDefaults& d = UserDefaults::Standard();
  d.Open(path);
  d.SetDouble("old", 12.5);
  d.SetString("IABTCF_PurposeConsents", "1<0&1>");
  d.SetString("count", "42");
  d.SetStringArray("delegate_bundles", {"com.a", "com.b & c"});
  EXPECT_EQ(d.GetDouble("count"), 42);  // a text read as a number
  EXPECT_EQ(d.GetString("old"), "12.5");
  EXPECT_EQ(d.GetDouble("missing"), 0);
  EXPECT_FALSE(d.GetString("delegate_bundles"));
  EXPECT_FALSE(d.GetStringArray("old"));
  ASSERT_TRUE(d.Synchronize());

  // Leaving the file drops the values in memory, so the reads after the next Open can only come
  // from disk.
  d.Open("");
  EXPECT_FALSE(d.Has("old"));
  d.Open(path);
  EXPECT_EQ(d.GetDouble("old"), 12.5);
  EXPECT_EQ(d.GetString("IABTCF_PurposeConsents"), "1<0&1>");
  EXPECT_EQ(d.GetStringArray("delegate_bundles"), (std::vector<std::string>{"com.a", "com.b & c"}));
  d.Remove("old");
  EXPECT_FALSE(d.Has("old"));
  // A file that is not a property list opens an empty store.
  std::ofstream(path) << "not a plist";
  d.Open(path);
  EXPECT_FALSE(d.Has("delegate_bundles"));
  // The store is shared by the process and must let go of the path before the temporary folder
  // goes.
  d.Open("");
}

TEST_F(StudioCore, ClassMessagesReachClassMethodsOfTheClassOrItsSuperclasses) {
  // Static so that the captureless lambda can count in it, and reset because a repeated test would
  // keep the old count.
  static int calls = 0;
  calls = 0;
  PlatformClass* base = PlatformRuntime_RegisterClass("StudioTestBase", nullptr, nullptr);
  PlatformClass_AddClassMethod(base, "didBecome", "v", {}, [](PlatformObject* self, PlatformInvocation&) {
    EXPECT_EQ(self, nullptr);
    ++calls;
  });
  PlatformRuntime_RegisterClass("StudioTestDerived", "StudioTestBase", nullptr);
  // The derived class has no methods of its own, so this message is answered by the one on its
  // superclass.
  EXPECT_TRUE(PlatformRuntime_SendToClass("StudioTestDerived", "didBecome"));
  EXPECT_TRUE(PlatformRuntime_SendToClass("StudioTestBase", "didBecome"));
  EXPECT_FALSE(PlatformRuntime_SendToClass("StudioTestBase", "didFinish"));
  EXPECT_FALSE(PlatformRuntime_SendToClass("StudioTestMissing", "didBecome"));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(m_log.Contains("Class StudioTestBase does not answer didFinish"));
  EXPECT_TRUE(m_log.Contains("No class StudioTestMissing for didBecome"));
  PlatformRuntime_UnregisterClass("StudioTestDerived");
  PlatformRuntime_UnregisterClass("StudioTestBase");
}

}  // namespace
