// The output device left to open on its first use (QZAL_SetOutputOnDemand): the host's output is
// not touched until something needs the device running or asks for its format, and from then on
// the library does with it, and says, exactly what it does when QZAL_Init opens it.
#include <functional>
#include <string>
#include <vector>

#include "QzalFixture.h"
#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Emitter.h"

namespace {

// An output unit that records each step it is asked for: 44.1 kHz mono, so that a format read
// before the open would show the device's defaults (48 kHz stereo) instead.
struct RecordingUnit {
  static std::vector<std::string> calls;
  static int32_t initialiseStatus;
  static QZALAudioUnitFuncs Table() {
    return {[] { return calls.push_back("find"), true; },
            [](void** u) {
              static int unit;
              *u = &unit;
              return calls.push_back("create"), int32_t(0);
            },
            [](void*, QZALRenderCallback, void*) { return calls.push_back("callback"), int32_t(0); },
            [](void*) { return calls.push_back("initialise"), initialiseStatus; },
            [](void*, QZALStreamDesc* d) {
              d->sampleRate = 44100;
              d->channelsPerFrame = 1;
              return calls.push_back("get format"), int32_t(0);
            },
            [](void*, const QZALStreamDesc*) { return calls.push_back("set format"), int32_t(0); },
            [](void*) { return calls.push_back("start"), int32_t(0); },
            [](void*) { return calls.push_back("stop"), int32_t(0); },
            [](void*) { return calls.push_back("uninitialise"), int32_t(0); },
            [](void*) { return calls.push_back("dispose"), int32_t(0); }};
  }
};
std::vector<std::string> RecordingUnit::calls;
int32_t RecordingUnit::initialiseStatus = 0;

// What a run did to the unit and what the library logged, from QZAL_Init to QZAL_Quit.
struct Trace {
  std::vector<std::string> calls;
  std::string log;
  bool operator==(const Trace&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Trace& t) {
  out << "calls:";
  for (const std::string& c : t.calls) out << " [" << c << "]";
  return out << "\nlog:\n" << t.log;
}

class QzalOutputOnDemand : public ::testing::Test {
 protected:
  void SetUp() override {
    table = RecordingUnit::Table();
    QZAL_InstallAudioUnit(&table);
    RecordingUnit::calls.clear();
    RecordingUnit::initialiseStatus = 0;
    tone = GroupImage(MakeWav(1, 44100, 16, Pcm16(std::vector<int16_t>(4410, 8192))));
  }
  void TearDown() override {
    QZAL_SetOutputOnDemand(false);
    QZAL_InstallAudioUnit(nullptr);
    g_QZALLastMixTime.store(0);
  }
  // Starts the library with one sound (asset 0) in the given mode.
  void Start(bool onDemand) {
    const QZALAudioDesc d = {"tone", nullptr, 0, 1.0f, 0, 0, 0.1f};
    int32_t id = -1;
    ASSERT_EQ(QZAL_AudioAdd(&d, &id), 0);
    ASSERT_EQ(QZAL_AudioSetData(0, 0, tone.data()), 0);
    QZAL_SetOutputOnDemand(onDemand);
    ASSERT_EQ(QZAL_Init(), 0);
  }
  static int32_t Play() {
    const AudioPlayDesc d = PlayRequest(0);
    int32_t instance = -1;
    EXPECT_EQ(QZAL_AudioPlay(&d, &instance), 0);
    return instance;
  }
  // Init, what the library does without the device (a tick, the listener, a bus), `use`, Quit.
  Trace Run(bool onDemand, const std::function<void()>& use) {
    QzalLog log;
    RecordingUnit::calls.clear();
    Start(onDemand);
    QZAL_Tick();
    QZAL_ListenerSetPosition(0, 10, 0, 0);
    int32_t bus = -1;
    EXPECT_EQ(QZAL_BusCreate(&bus), 0);
    QZAL_Tick();
    if (onDemand) {
      EXPECT_TRUE(RecordingUnit::calls.empty()) << Trace{RecordingUnit::calls, ""};
      EXPECT_TRUE(qzalcGetCurrentContext()->device->pending);
    }
    use();
    QZAL_Tick();
    QZAL_Quit();
    return {RecordingUnit::calls, QzalLog::Text()};
  }
  QZALAudioUnitFuncs table{};
  std::vector<uint8_t> tone;
};

const std::vector<std::string> kOpen = {"find",       "create",     "callback", "initialise",
                                        "get format", "set format", "start"};

TEST_F(QzalOutputOnDemand, AGameThatNeverNeedsTheOutputNeverOpensIt) {
  QzalLog log;
  Start(true);
  for (int i = 0; i < 3; ++i) QZAL_Tick();
  int32_t bus = -1, count = -1;
  EXPECT_EQ(QZAL_BusCreate(&bus), 0);
  EXPECT_EQ(QZAL_EngineIsAvailable(&count), 0);
  EXPECT_EQ(count, 1);
  ALCdevice* device = qzalcGetCurrentContext()->device;
  ASSERT_NE(dynamic_cast<ALCdevice_coreaudio*>(device), nullptr);
  EXPECT_TRUE(device->pending);
  EXPECT_EQ(dynamic_cast<ALCdevice_coreaudio*>(device)->state, 0u);
  // The sound was prepared as at any start: its buffer is there to play.
  EXPECT_GT(QZAL_FindAsset(0)->deviceBuffer, 0);
  QZAL_Quit();
  // Nothing was opened, so nothing is stopped or disposed, and nothing is said about it.
  EXPECT_TRUE(RecordingUnit::calls.empty()) << Trace{RecordingUnit::calls, ""};
  EXPECT_EQ(QzalLog::Text(), "");
}

TEST_F(QzalOutputOnDemand, TheFirstPlayOpensTheOutputOnceInItsOwnFormat) {
  QzalLog log;
  Start(true);
  EXPECT_GT(Play(), 0);
  EXPECT_EQ(RecordingUnit::calls, kOpen);
  ALCdevice* device = qzalcGetCurrentContext()->device;
  EXPECT_FALSE(device->pending);
  EXPECT_EQ(device->frequency, 44100u);
  EXPECT_EQ(device->format, AL_FORMAT_MONO_FLOAT32);
  EXPECT_EQ(device->channels, 1);
  EXPECT_EQ(dynamic_cast<ALCdevice_coreaudio*>(device)->state, 7u);
  // The source is the device's to mix: one mono period holds the tone at once.
  std::vector<float> out(512, 0.0f);
  aluMixData(device, out.data(), 512, true);
  EXPECT_NEAR(out[0], 8192 / 32768.0f, 1e-6);
  EXPECT_NEAR(out[511], 8192 / 32768.0f, 1e-6);
  EXPECT_GT(Play(), 0);
  EXPECT_EQ(RecordingUnit::calls, kOpen);
  QZAL_Quit();
  EXPECT_EQ(RecordingUnit::calls.size(), kOpen.size() + 3);
  EXPECT_EQ(QzalLog::Text(), "");
}

// Whatever first needs the device, on an output that opens and on one that does not: the same
// steps of the unit and the same lines as when QZAL_Init opened it, only later.
TEST_F(QzalOutputOnDemand, EachFirstUseOpensItAsTheStartWould) {
  const double params[16] = {};
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"a voice", [] { Play(); }},
      {"two voices", [] { Play(), Play(); }},
      {"the output rate",
       [] {
         int32_t rate = 0;
         EXPECT_EQ(QZAL_EngineGetOutputRate(&rate), 0);
         EXPECT_EQ(rate, RecordingUnit::initialiseStatus == 0 ? 44100 : 48000);
       }},
      {"an effect",
       [&] {
         int32_t id = -1;
         EXPECT_EQ(QZAL_EffectCreate(kEffectTremolo, params, &id), 0);
         EXPECT_GE(id, 0);
       }},
      {"a pause", [] { QZAL_DevicePause(); }},
      {"two pauses", [] { QZAL_DevicePause(), QZAL_DevicePause(); }},
      {"a resume", [] { QZAL_DeviceResume(); }},
      {"a pause and a resume", [] { QZAL_DevicePause(), QZAL_DeviceResume(); }},
      {"audio debugging", [] { QZAL_EngineSetDebugMode(true), QZAL_EngineSetDebugMode(false); }},
  };
  for (int32_t status : {0, -7}) {
    for (const auto& [name, use] : uses) {
      RecordingUnit::initialiseStatus = status;
      const Trace started = Run(false, use), onDemand = Run(true, use);
      EXPECT_EQ(onDemand, started) << name << ", initialise status " << status;
      EXPECT_EQ(std::vector<std::string>(started.calls.begin(), started.calls.begin() + 4),
                std::vector<std::string>(kOpen.begin(), kOpen.begin() + 4))
          << name;
      if (status != 0) {
        EXPECT_NE(started.log.find("Falling back to dummy device."), std::string::npos) << name;
      }
    }
  }
}

TEST_F(QzalOutputOnDemand, AnOutputThatFailsLeavesTheNullDeviceInTheContext) {
  QzalLog log;
  FakeClock clock;
  RecordingUnit::initialiseStatus = -3;
  Start(true);
  EXPECT_EQ(QzalLog::Text(), "");
  EXPECT_GT(Play(), 0);
  ALCdevice* device = qzalcGetCurrentContext()->device;
  EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
  EXPECT_FALSE(device->pending);
  EXPECT_EQ(QzalLog::Text(),
            "Error: Failed to initialise audio output unit [-3]\n"
            "Warning: Audio output start request rejected - device has not been initialised\n"
            "Warning: Could not initialize audio output device. Falling back to dummy device.\n"
            "Note: No audio will be heard.\n");
  QZAL_Quit();
  EXPECT_EQ(RecordingUnit::calls, (std::vector<std::string>{"find", "create", "callback", "initialise", "dispose"}));
}

// An error a caller left unread is neither taken by the open nor taken for the open's failure.
TEST_F(QzalOutputOnDemand, TheOpenLeavesTheCallersErrorAlone) {
  QzalLog log;
  Start(true);
  qzalSetError(AL_INVALID_VALUE);
  uint32_t source = QZAL_SourceNames().at(0);
  qzalSourcePlay(source);
  EXPECT_EQ(qzalGetError(), uint32_t(AL_INVALID_VALUE));
  EXPECT_NE(dynamic_cast<ALCdevice_coreaudio*>(qzalcGetCurrentContext()->device), nullptr);
  EXPECT_EQ(RecordingUnit::calls, kOpen);
  QZAL_Quit();
  EXPECT_EQ(QzalLog::Text(), "");
}

}  // namespace
