// The arcade-controller reader (letters typed by the controller become pad-0 state bits) and the
// accelerometer, as the host hands them to the runner.
#include "HostFixture.h"
#include "platform/Accelerometer.h"
#include "platform/ArcadeReader.h"

namespace {

SDL_Event Key(uint32_t type, SDL_Scancode code) {
  SDL_Event e = {};
  e.type = type;
  e.key.keysym.scancode = code;
  return e;
}

class ArcadeHost : public HostTest {
 protected:
  // Launches and steps until the runner's first frame tick, where the reader is made.
  void Run(bool requested) {
    HostOptions o;
    o.headless = true;
    o.frames = 100;
    o.bundle = bundle.Path();
    o.width = o.height = 32;
    o.arcadeReader = requested;
    std::string error;
    host = Host::Create(o, &error);
    ASSERT_TRUE(host) << error;
    for (int i = 0; i < 10 && runner.ticks == 0; ++i) host->Step();
    ASSERT_GT(runner.ticks, 0);
  }
  void Type(SDL_Scancode code) {
    host->HandleEvent(Key(SDL_KEYDOWN, code));
    host->HandleEvent(Key(SDL_KEYUP, code));
  }
};

TEST(ArcadeReader, EveryInputHasALetterForDownAndOneForUp) {
  const struct {
    char down, up;
    int bit;
  } map[] = {{'w', 'e', 0x1},   {'d', 'c', 0x2},   {'x', 'z', 0x4},   {'a', 'q', 0x8},
             {'y', 't', 0x10},  {'h', 'r', 0x20},  {'u', 'f', 0x40},  {'j', 'n', 0x80},
             {'i', 'm', 0x100}, {'k', 'p', 0x200}, {'o', 'g', 0x400}, {'l', 'v', 0x800}};
  auto usage = [](char letter) { return int(SDL_SCANCODE_A) + (letter - 'a'); };
  for (const auto& m : map) {
    bool down = false;
    EXPECT_EQ(ArcadeReader::BitOf(usage(m.down), &down), m.bit) << m.down;
    EXPECT_TRUE(down) << m.down;
    EXPECT_EQ(ArcadeReader::BitOf(usage(m.up), &down), m.bit) << m.up;
    EXPECT_FALSE(down) << m.up;
  }
  bool down = false;
  for (int u : {usage('b'), usage('s'), int(SDL_SCANCODE_1), 0, 3, 30, int(SDL_SCANCODE_LEFT)})
    EXPECT_EQ(ArcadeReader::BitOf(u, &down), 0) << u;
}

TEST(ArcadeReader, OnlyChangesReachTheDelegateAndOnlyWhileActive) {
  std::vector<std::pair<int, bool>> seen;
  ArcadeReader reader([&](int bit, bool down) { seen.emplace_back(bit, down); });
  EXPECT_FALSE(reader.KeyDown(SDL_SCANCODE_W));  // not active: a key like any other
  EXPECT_FALSE(reader.KeyUp(SDL_SCANCODE_W));
  reader.Activate();
  for (SDL_Scancode c : {SDL_SCANCODE_W, SDL_SCANCODE_W, SDL_SCANCODE_Y, SDL_SCANCODE_E, SDL_SCANCODE_E, SDL_SCANCODE_T})
    EXPECT_TRUE(reader.KeyDown(c));
  EXPECT_TRUE(reader.KeyUp(SDL_SCANCODE_W));
  EXPECT_FALSE(reader.KeyDown(SDL_SCANCODE_B));
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{0x1, true}, {0x10, true}, {0x1, false}, {0x10, false}}));
  EXPECT_EQ(reader.State(), 0u);
}

TEST_F(ArcadeHost, TheOptionTurnsTheControllersLettersIntoPadZeroBits) {
  Run(true);
  ASSERT_NE(host->View().Arcade(), nullptr);
  Type(SDL_SCANCODE_D);  // stick right down
  Type(SDL_SCANCODE_H);  // button 0x20 down
  Type(SDL_SCANCODE_C);  // stick right up
  Type(SDL_SCANCODE_1);  // not the controller's: a key
  EXPECT_EQ(runner.arcade, (std::vector<std::pair<int, bool>>{{0x2, true}, {0x20, true}, {0x2, false}}));
  ASSERT_EQ(runner.keys.size(), 2u);  // only the digit's down and up
  EXPECT_EQ(std::get<1>(runner.keys[0]), 49);
}

TEST_F(ArcadeHost, WithoutTheOptionEveryLetterStaysAKey) {
  Run(false);
  Type(SDL_SCANCODE_D);
  Type(SDL_SCANCODE_H);
  EXPECT_TRUE(runner.arcade.empty());
  ASSERT_EQ(runner.keys.size(), 4u);
  EXPECT_EQ(std::get<1>(runner.keys[0]), 68);
}

TEST_F(ArcadeHost, TheConfigurationKeyAsksForTheReaderToo) {
  std::ofstream(bundle.Path() + "/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>QZArcadeReader</key><string>true</string></dict></plist>\n";
  Run(false);
  Type(SDL_SCANCODE_W);
  EXPECT_EQ(runner.arcade, (std::vector<std::pair<int, bool>>{{0x1, true}}));
  EXPECT_TRUE(runner.keys.empty());
}

// SDL reads the force that holds the device up, in metres per second squared; the tilt is in
// units of gravity the way gravity pulls.
TEST(Tilt, SensorReadingsBecomeUnitsOfGravityTheWayGravityPulls) {
  const struct {
    float sensor[3];
    float tilt[3];
  } cases[] = {{{0, 0, SDL_STANDARD_GRAVITY}, {0, 0, -1}},                        // face up on a table
               {{0, SDL_STANDARD_GRAVITY, 0}, {0, -1, 0}},                        // upright
               {{-SDL_STANDARD_GRAVITY / 2, 0, 0}, {0.5f, 0, 0}},                 // tipped to the right
               {{0, 0, 0}, {0, 0, 0}}};                                           // falling
  for (const auto& c : cases) {
    float tilt[3];
    Tilt_FromSensor(c.sensor, tilt);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(tilt[i], c.tilt[i]) << i;
  }
}

TEST_F(HostTest, EveryFrameHandsTheTiltOverAndWithoutAnAccelerometerItIsLevel) {
  Launch();
  for (int i = 0; i < 3; ++i) host->Step();
  EXPECT_EQ(runner.tiltHandOvers, 3);
  EXPECT_EQ(runner.tilt, (std::array<float, 3>{0, 0, 0}));
}

}  // namespace
