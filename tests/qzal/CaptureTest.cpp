/*
 * Checks microphone capture from opening a device to its release, with a scripted input unit in
 * place of hardware. The fixture installs the unit's function table and a device list before the
 * library starts. QZAL_InputStart registers a callback, Deliver() invokes it on the test's own
 * thread, and the samples come back through QZAL_InputGetAvailable and QZAL_InputRead, counted in
 * bytes. The FakeInput singleton carries the samples, the rate and the live unit count between the
 * table's functions and the tests. The last two tests call the device layer directly, without the
 * fixture.
 */
#include "LibraryFixture.h"
#include "qzal/AL_Capture.h"
#include "qzal/QZAL_Input.h"

namespace {

// An input unit the test drives: Deliver() plays the host's input thread.
struct FakeInput {
  static FakeInput& Get() {
    static FakeInput f;
    return f;
  }
  // Both belong to the unit registered last, so with two devices open Deliver() reaches just the
  // later one. They stay null until a device registers and are not cleared on disposal.
  QZALInputCallback callback = nullptr;
  void* context = nullptr;
  std::vector<int16_t> samples;
  int units = 0;
  double rate = 0;
  int32_t Deliver(const std::vector<int16_t>& input) {
    // Stored before the callback runs, because the table's render function copies from here.
    samples = input;
    return callback(context, uint32_t(input.size()));
  }
};

QZALCaptureUnitFuncs FakeTable() {
  return {[] { return true; },
          [](void** u, const char*) {
            // Counts live units: up on creation, down in the dispose function at the end of the
            // table.
            ++FakeInput::Get().units;
            *u = new int;
            return int32_t(0);
          },
          [](void*) { return int32_t(0); },
          [](void*, QZALStreamDesc*) { return int32_t(0); },
          [](void*, const QZALStreamDesc* d) {
            FakeInput::Get().rate = d->sampleRate;
            return int32_t(0);
          },
          [](void*, QZALInputCallback cb, void* ctx) {
            FakeInput::Get().callback = cb;
            FakeInput::Get().context = ctx;
            return int32_t(0);
          },
          [](void*) { return int32_t(0); },
          [](void*, uint32_t frames, QZALRenderBuffer* b) {
            // No read position is kept, so each request copies from the first sample again. Input
            // longer than one request must be constant for its output to be predictable.
            const auto& s = FakeInput::Get().samples;
            // Writes exactly what it is asked for: a device asking past its buffer would overflow.
            memcpy(b->data, s.data(), std::min<size_t>(frames, s.size()) * 2);
            return int32_t(0);
          },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void* u) {
            --FakeInput::Get().units;
            delete static_cast<int*>(u);
            return int32_t(0);
          }};
}

class QzalCapture : public QzalStarted {
 protected:
  void SetUp() override {
    // The table is a member because its address is handed to the library; it has to outlive the
    // base TearDown(), after which it is withdrawn.
    capture = FakeTable();
    QZAL_InstallCaptureUnit(&capture);
    // Each name ends in a NUL, and the literal's own terminator adds the empty name that closes
    // the list.
    QZAL_SetCaptureDeviceList("mic-a\0mic-b\0");
    QzalStarted::SetUp();
  }
  void TearDown() override {
    QzalStarted::TearDown();
    QZAL_SetCaptureDeviceList(nullptr);
    QZAL_InstallCaptureUnit(nullptr);
  }
  int32_t Available(int32_t handle) {
    int32_t bytes = -1;
    EXPECT_EQ(QZAL_InputGetAvailable(handle, &bytes), 0);
    return bytes;
  }
  QZALCaptureUnitFuncs capture;
};

TEST_F(QzalCapture, HandlesAndTheirStates) {
  int32_t count = 0;
  QZAL_InputGetCount(&count);
  EXPECT_EQ(count, 2);
  const char* name = nullptr;
  QZAL_InputGetInfo(1, &name);
  EXPECT_STREQ(name, "mic-b");
  EXPECT_EQ(QZAL_InputGetInfo(2, &name), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio input device\n");
  QZAL_SetCaptureDeviceList("mic-b\0mic-a\0");
  QZAL_InputGetInfo(1, &name);
  EXPECT_STREQ(name, "mic-b") << "a list that only changes order keeps the old order";
  QZAL_SetCaptureDeviceList("mic-c\0mic-a\0");
  QZAL_InputGetInfo(0, &name);
  EXPECT_STREQ(name, "mic-c") << "another list replaces it";
  QZAL_SetCaptureDeviceList("mic-a\0mic-b\0");

  int32_t a = -1, b = -1, c = -1;
  ASSERT_EQ(QZAL_InputStart(0, &a), 0);
  ASSERT_EQ(QZAL_InputStart(1, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(FakeInput::Get().rate, 48000.0) << "the session's rate";
  EXPECT_EQ(QZAL_InputStart(1, &c), 4);
  EXPECT_STREQ(QZAL_GetLastError(), "Audio input device is already active\n");
  ASSERT_EQ(QZAL_InputStop(a), 0);
  ASSERT_EQ(QZAL_InputStart(0, &c), 0);
  EXPECT_EQ(c, 0) << "the freed handle comes back";

  int16_t buffer[4];
  // Sizes are bytes: 3 is half a sample too many, -2 is even but negative, and 0 is a valid read
  // of nothing. An unknown handle gives 5 instead.
  EXPECT_EQ(QZAL_InputRead(c, buffer, 3), 7);
  EXPECT_STREQ(QZAL_GetLastError(), "Requested audio input data size must be a multiple of 2\n");
  EXPECT_EQ(QZAL_InputRead(c, buffer, -2), 7);
  EXPECT_EQ(QZAL_InputRead(c, buffer, 0), 0);
  EXPECT_EQ(QZAL_InputRead(9, buffer, 2), 5);

  QZAL_InputPause();
  // Empties the log so that the text compared below comes from the refused stop alone.
  QzalLog::Take();
  EXPECT_EQ(QZAL_InputStop(c), 1) << "a paused entry is not capturing";
  EXPECT_STREQ(QZAL_GetLastError(), "Failed to close audio input device\n");
  EXPECT_EQ(QzalLog::Text(), "Error: Audio input device 'mic-a' is not currently capturing\n");
  int32_t bytes;
  EXPECT_EQ(QZAL_InputGetAvailable(c, &bytes), 5);
  // The refused stop left the entry in place, so after resuming the same handle reads and stops
  // normally.
  QZAL_InputResume();
  EXPECT_EQ(Available(c), 0);
  EXPECT_EQ(QZAL_InputStop(c), 0);
  EXPECT_EQ(QZAL_InputStop(b), 0);
  int32_t open = -1;
  QZAL_InputGetOpenCount(&open);
  EXPECT_EQ(open, 0);
}

TEST_F(QzalCapture, DownsamplesToSixteenKilohertz) {
  int32_t h;
  ASSERT_EQ(QZAL_InputStart(0, &h), 0);
  std::vector<int16_t> input(1024);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t(i);
  ASSERT_EQ(FakeInput::Get().Deliver(input), 0);
  // Three inputs make one output, starting with input 0: inputs 0, 3, ... 1023 give 342 samples of
  // 2 bytes.
  EXPECT_EQ(Available(h), 342 * 2) << "1024 frames at 48 kHz";
  std::vector<int16_t> out(342);
  ASSERT_EQ(QZAL_InputRead(h, out.data(), 342 * 2), 0);
  // The first output is the first input unchanged. The second works out as 0, 0, then (0 + 2) >> 1
  // = 1, where plain picking of every third input would give 3.
  EXPECT_EQ(out[0], 0);
  // Each later output is the running average of the three inputs since the previous one.
  EXPECT_EQ(out[1], (((((0 + 0) >> 1) + 1) >> 1) + 2) >> 1);
  EXPECT_EQ(Available(h), 0);

  // 30000 + 30000 is beyond int16_t, so the average needs a wider sum. The -3 case below checks
  // that halving -6 keeps its sign.
  FakeInput::Get().Deliver(std::vector<int16_t>(9, 30000));
  std::vector<int16_t> loud(3);
  QZAL_InputRead(h, loud.data(), 6);
  EXPECT_EQ(loud, std::vector<int16_t>({30000, 30000, 30000})) << "no 16-bit wrap-around";
  FakeInput::Get().Deliver(std::vector<int16_t>(9, -3));
  QZAL_InputRead(h, loud.data(), 6);
  EXPECT_EQ(loud[1], -3);
  QZAL_InputStop(h);
}

TEST_F(QzalCapture, AFullRingDropsTheNewest) {
  int32_t h;
  QZAL_InputStart(0, &h);
  // Each delivery adds 1000 samples of value i, 40000 bytes in all. The ring fills during the
  // sixteenth, which has room for 999 samples.
  for (int i = 0; i < 20; ++i) FakeInput::Get().Deliver(std::vector<int16_t>(3000, int16_t(i)));
  EXPECT_EQ(Available(h), 31998) << "one second at most (the ring keeps one byte free)";
  int16_t first = -1;
  QZAL_InputRead(h, &first, 2);
  EXPECT_EQ(first, 0) << "the oldest samples are kept";
  // Drained, the ring still holds whole samples: later data reads back unchanged.
  std::vector<int16_t> rest(16000);
  QZAL_InputRead(h, rest.data(), Available(h));
  EXPECT_EQ(Available(h), 0);
  FakeInput::Get().Deliver(std::vector<int16_t>(30, 1234));
  int16_t later[10] = {};
  // 30 inputs give 10 samples, exactly what `later` holds; the assertion guards the read below.
  ASSERT_EQ(Available(h), 20);
  QZAL_InputRead(h, later, 20);
  for (int16_t s : later) EXPECT_EQ(s, 1234);
  QZAL_InputStop(h);
}

TEST_F(QzalCapture, CallbacksOfAnySizeStayInsideTheBuffers) {
  int32_t h;
  QZAL_InputStart(0, &h);
  auto* d = static_cast<ALCdevice_capture_coreaudio*>(FakeInput::Get().context);
  EXPECT_EQ(d->bufferCapacity, 6146u) << "truncate(ratio x 2048 + 2) bytes";
  // 6146 bytes are 3073 samples, so 3073 just fits, 3074 is one over, and the larger sizes need
  // several buffers' worth.
  for (uint32_t frames : {1u, 2u, 3u, 3073u, 3074u, 10000u, 48000u}) {
    std::vector<int16_t> input(frames, 5);
    ASSERT_EQ(FakeInput::Get().Deliver(input), 0) << frames;
    // Emptying the ring each round makes the sizes independent; 16000 samples exceed the ring's
    // 15999.
    std::vector<int16_t> sink(16000);
    QZAL_InputRead(h, sink.data(), Available(h));
  }
  QZAL_InputStop(h);
}

TEST_F(QzalCapture, DevicesAreReleasedWhenTheirEntryGoes) {
  for (int i = 0; i < 50; ++i) {
    int32_t h = -1;
    ASSERT_EQ(QZAL_InputStart(1, &h), 0);
    ASSERT_EQ(FakeInput::Get().units, 1);
    // Leaves unread samples behind, so the stop also covers an entry that still holds data.
    FakeInput::Get().Deliver(std::vector<int16_t>(300, 1));
    ASSERT_EQ(QZAL_InputStop(h), 0);
    ASSERT_EQ(FakeInput::Get().units, 0) << "the unit is disposed with its entry";
  }
  int32_t h;
  QZAL_InputStart(0, &h);
  QZAL_Quit();
  EXPECT_EQ(FakeInput::Get().units, 0) << "quitting releases what is open";
  // Restarted because the fixture's TearDown() quits the library again.
  QZAL_Init();
}

TEST(QzalCaptureDevice, RequestsInTheWrongStateAreRejected) {
  QzalLog log;
  QZAL_InstallCaptureUnit(nullptr);
  ALCdevice* d = qzalcCaptureOpenDevice("x", 16000, AL_FORMAT_MONO16, 32000);
  int16_t s;
  qzalcCaptureSamples(d, &s, 1);
  // The failed open still yields a device; it answers both requests with a warning and has to be
  // closed.
  qzalcCaptureStart(d);
  EXPECT_EQ(QzalLog::Text(),
            "Error: Failed to find audio input component\n"
            "Warning: Audio input data request rejected - device is inactive\n"
            "Warning: Audio input start request rejected - device has not been initialised\n");
  qzalcCaptureCloseDevice(d);
}

TEST(QzalCaptureDevice, TheDeviceLayerListsDefault) {
  const char* list = qzalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  EXPECT_STREQ(list, "default");
  EXPECT_EQ(list[strlen(list) + 1], '\0') << "the list ends with an empty name";
}

}  // namespace
