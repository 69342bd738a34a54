// The internet-availability probe: the answer from the flags, and the flags read for a host
// with a route (the loopback address) and for a name that does not resolve.
#include <gtest/gtest.h>

#include "platform/NetAvailability.h"

namespace {

TEST(NetAvailability, TheAnswerNeedsReadFlagsReachableAndNoConnectionToSetUp) {
  struct Case {
    bool read;
    uint32_t flags;
    bool yes;
  };
  const Case cases[] = {
      {false, kNetReachable, false},
      {true, 0, false},
      {true, kNetReachable, true},
      {true, kNetReachable | kNetConnectionRequired, false},
      {true, kNetConnectionRequired, false},
  };
  for (const Case& k : cases) EXPECT_EQ(NetAvailability_Answer(k.read, k.flags), k.yes) << k.flags;
}

TEST(NetAvailability, AHostWithARouteIsReachableAndAnUnknownNameIsNot) {
  uint32_t flags = 0;
  ASSERT_TRUE(NetAvailability_ReadFlags("127.0.0.1", &flags));
  EXPECT_EQ(flags, kNetReachable);
  ASSERT_TRUE(NetAvailability_ReadFlags("no-such-host.invalid", &flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_FALSE(NetAvailability_ReadFlags("", &flags));
}

}  // namespace
