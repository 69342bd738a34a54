/*
 * Tests the device layer beneath the library: buffers, sources and their error codes, then output
 * devices. The fixture tests call the API on a current context, move playback forward with Mix()
 * and look into the context's own objects where the API shows too little. The device tests build
 * panning tables, open devices on a scripted output unit, and drive the null device with a clock
 * that they advance themselves. Output units and the mixer are global, so the tests that install
 * them also remove them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "QzalFixture.h"

namespace {

// Each call on a current context, and the error it leaves.
class QzalDeviceLayer : public DeviceLayerFixture {};

// Called after each step that may fail, so that one call's error is not mistaken for the next
// one's.
uint32_t Err() { return qzalGetError(); }

}  // namespace

TEST_F(QzalDeviceLayer, BufferDataRules) {
  const std::vector<int16_t> pcm(8, 0);
  uint32_t b = 0;
  qzalGenBuffers(1, &b);
  EXPECT_TRUE(qzalIsBuffer(b));
  EXPECT_FALSE(qzalIsBuffer(0));
  // A 16-bit stereo frame is 4 bytes, so these 16 bytes make 4 frames; the loop end starts out at
  // that length. The 6-byte case below would be one and a half frames.
  qzalBufferData(b, AL_FORMAT_STEREO16, pcm.data(), 16, 22050);
  EXPECT_EQ(Err(), 0u);
  struct Case {
    uint32_t id, format;
    int32_t size;
    uint32_t error;
  } cases[] = {
      {b, AL_FORMAT_STEREO16, 6, AL_INVALID_VALUE},    // not whole frames
      {b, AL_FORMAT_STEREO16, 0, AL_INVALID_VALUE},    // empty
      {b + 50, AL_FORMAT_MONO16, 4, AL_INVALID_VALUE},  // no such buffer
      {b, AL_FORMAT_QUAD16, 16, AL_INVALID_ENUM},      // a layout buffers do not take
      {b, 0x9999, 16, AL_INVALID_ENUM},
  };
  for (const Case& c : cases) {
    // Passes 8000 Hz where the accepted call used 22050, so a refused call that still wrote to the
    // buffer would show in the frequency checked afterwards.
    qzalBufferData(c.id, c.format, pcm.data(), c.size, 8000);
    EXPECT_EQ(Err(), c.error) << c.size;
  }
  const ALbuffer* buf = alcFindBuffer(context, b);
  EXPECT_EQ(buf->frequency, 22050u) << "a refused call leaves the buffer as it was";
  EXPECT_EQ(buf->length, 4u);
  EXPECT_EQ(buf->loopEnd, 4u);
  // `buf` points into the context's own storage and must not be used after this call.
  qzalDeleteBuffers(1, &b);
  EXPECT_FALSE(qzalIsBuffer(b));
}

TEST_F(QzalDeviceLayer, PropertyRangesAndCodes) {
  const uint32_t s = Source();
  struct Case {
    uint32_t code;
    float value;
    uint32_t error;
  } cases[] = {
      {AL_CONE_INNER_ANGLE, 361, AL_INVALID_VALUE}, {AL_CONE_OUTER_ANGLE, -1, AL_INVALID_VALUE},
      {AL_PITCH, -0.5f, AL_INVALID_VALUE},          {AL_GAIN, -1, AL_INVALID_VALUE},
      {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE},        {AL_MAX_GAIN, -0.1f, AL_INVALID_VALUE},
      {AL_REFERENCE_DISTANCE, -1, AL_INVALID_VALUE}, {AL_ROLLOFF_FACTOR, -1, AL_INVALID_VALUE},
      {AL_MAX_DISTANCE, -1, AL_INVALID_VALUE},      {AL_CONE_OUTER_GAIN, 2, AL_INVALID_VALUE},
      {AL_SEC_OFFSET, -1, AL_INVALID_VALUE},        {AL_DOPPLER_FACTOR, 1.5f, AL_INVALID_VALUE},
      {AL_BYTE_OFFSET, 12, 0},                      {AL_PITCH, 256, 0},
      {0x1234, 1, AL_INVALID_ENUM},
  };
  // A known code with a value out of range gives AL_INVALID_VALUE, an unknown code
  // AL_INVALID_ENUM. The two rows expecting 0 must come back without an error although refused
  // calls precede them.
  for (const Case& c : cases) {
    qzalSourcef(s, c.code, c.value);
    EXPECT_EQ(Err(), c.error) << std::hex << c.code;
  }
  struct IntCase {
    uint32_t code;
    int32_t value;
    uint32_t error;
  } ints[] = {
      {AL_SOURCE_RELATIVE, 2, AL_INVALID_VALUE}, {AL_LOOPING, 1, 0},          {AL_SOURCE_TYPE, 0x1031, AL_INVALID_VALUE},
      {AL_LINKED_SOURCE, 999, AL_INVALID_VALUE}, {AL_REPORT_UNQUEUED, 1, 0},  {AL_DISTANCE_MODEL, 77, 0},
      {0x4444, 0, AL_INVALID_ENUM},
  };
  // The distance model set on a source takes even 77 without an error, whereas the context-wide
  // qzalDistanceModel below refuses an unknown model.
  for (const IntCase& c : ints) {
    qzalSourcei(s, c.code, c.value);
    EXPECT_EQ(Err(), c.error) << std::hex << c.code;
  }
  qzalSource3f(s, AL_ORIENTATION, 0, 0, 0);
  EXPECT_EQ(Err(), AL_INVALID_ENUM);
  int32_t out = 0;
  // The source is valid here, so the error comes from the missing output pointer. With an unknown
  // source the getter reports AL_INVALID_NAME instead.
  qzalGetSourcei(s, AL_SOURCE_STATE, nullptr);
  EXPECT_EQ(Err(), AL_INVALID_VALUE);
  qzalGetSourcei(s + 100, AL_SOURCE_STATE, &out);
  EXPECT_EQ(Err(), AL_INVALID_NAME);
  // A source that has not been played yet reports AL_INITIAL, not AL_STOPPED.
  qzalGetSourcei(s, AL_SOURCE_STATE, &out);
  EXPECT_EQ(out, int32_t(AL_INITIAL));
  qzalSourceSeekStream(s + 100);
  EXPECT_EQ(Err(), AL_INVALID_NAME);
  qzalSourcep(s + 100, AL_SOURCE_BUS, nullptr);
  EXPECT_EQ(Err(), AL_INVALID_NAME);
  qzalDistanceModel(0xD009);
  EXPECT_EQ(Err(), AL_INVALID_VALUE);
  qzalDistanceModel(0);
  EXPECT_EQ(Err(), 0u);
  qzalListenerf(AL_GAIN, -1);
  EXPECT_EQ(Err(), AL_INVALID_VALUE);
  qzalListenerf(AL_PITCH, 1);
  EXPECT_EQ(Err(), AL_INVALID_ENUM);
  qzalSourcef(s + 100, AL_GAIN, 1);  // an unknown id is passed over
  EXPECT_EQ(Err(), 0u);
}

TEST_F(QzalDeviceLayer, SourceStates) {
  const uint32_t s = Source();
  // 4800 frames outlast the short periods mixed below, so the source stops because it is told to
  // and not because its data ran out.
  const uint32_t b = FloatBuffer(std::vector<float>(4800, 0.1f));
  int32_t state = 0;
  // A played source without a buffer waits; a buffer queued on it plays from the next period.
  qzalSourcePlay(s);
  Mix(64);
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PENDING));
  qzalSourceQueueBuffers(s, 1, &b);
  Mix(64);
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PLAYING));
  // The buffer of a playing source cannot change.
  qzalSourcei(s, AL_BUFFER, 0);
  EXPECT_EQ(Err(), AL_INVALID_VALUE);
  // A fade stop ramps to silence within one period and stops at its end; gain changes meanwhile
  // are ignored.
  int32_t flag = -1;
  // The flag tells the caller which way the stop went: 0 while the fade is still to be mixed, 1
  // when the source has already stopped.
  qzalSourceFadeStop(s, &flag);
  EXPECT_EQ(flag, 0);
  qzalSourcef(s, AL_GAIN, 1.0f);
  // The target gain must stay 0: accepting the 1.0 just set would cancel the fade, and the source
  // would go on sounding.
  EXPECT_EQ(Find(s)->targetGain, 0.0f);
  const std::vector<float> out = Mix(100);
  EXPECT_GT(out[0], 0.05f);
  // The output is interleaved stereo, two floats a frame, so index 2 * 99 is the first channel of
  // the last of the 100 frames, where the ramp has almost reached silence.
  EXPECT_LT(std::fabs(out[2 * 99]), 0.002f);
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_STOPPED));
  // At gain 0, a fade stop stops at once.
  qzalSourcei(s, AL_BUFFER, int32_t(b));
  qzalSourcef(s, AL_GAIN, 0.0f);
  qzalSourcePlay(s);
  Mix(16);
  Mix(16);
  // Reset so that the 1 below must have been written by this call.
  flag = -1;
  qzalSourceFadeStop(s, &flag);
  EXPECT_EQ(flag, 1);
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_STOPPED));
  // Pause and play again; a pending pause.
  qzalSourcef(s, AL_GAIN, 1.0f);
  qzalSourcei(s, AL_BUFFER, int32_t(b));
  qzalSourcePlay(s);
  // No period has been mixed since the play call, so the pause is only recorded as the pending
  // state; the next Mix() makes it the real one.
  qzalSourcePause(s);
  qzalGetSourcei(s, AL_PENDING_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PAUSED));
  Mix(16);
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PAUSED));
  // Resuming a paused source shows as playing at once, with no period mixed in between.
  qzalSourcePlay(s);
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PLAYING));
  EXPECT_EQ(context->active.count(Find(s)), 1u);
  // A stop takes the source out of the active set immediately and leaves an id in the stopped
  // list.
  qzalSourceStop(s);
  EXPECT_EQ(context->active.count(Find(s)), 0u);
  EXPECT_FALSE(context->stoppedIds.empty());
  // A deleted id comes back with the next source.
  qzalDeleteSources(1, &s);
  EXPECT_EQ(Source(), s);
}

TEST_F(QzalDeviceLayer, LoopPointsAndOffsets) {
  const uint32_t s = Source();
  // 1000 mono frames at 1000 Hz, so a time in seconds times 1000 is the frame number: 0.25 s is
  // frame 250.
  const uint32_t b = FloatBuffer(std::vector<float>(1000, 0.0f), 1, 1000);
  qzalSourcei(s, AL_BUFFER, int32_t(b));
  const ALbuffer* buf = alcFindBuffer(context, b);
  // Loop points are set through the source but stored in the buffer, so sources that share a
  // buffer share them too.
  qzalSourced(s, AL_LOOP_START, 0.25);
  EXPECT_EQ(buf->loopStart, 250u);
  qzalSourced(s, AL_LOOP_END, 0.1);  // below the start: one frame after it
  EXPECT_EQ(buf->loopEnd, 251u);
  qzalSourced(s, AL_LOOP_END, 0);  // 0 is the end of the sound
  EXPECT_EQ(buf->loopEnd, 1000u);
  // 5 s would be frame 5000; the start is held one frame below the end, at 999, so the loop keeps
  // at least one frame.
  qzalSourced(s, AL_LOOP_START, 5.0);
  EXPECT_EQ(buf->loopStart, 999u);
  qzalSourcef(s, AL_SEC_OFFSET, 0.5f);
  EXPECT_EQ(Find(s)->samplePosition, 500u);
  // Unlike the loop start, a position may equal the length: 5000 becomes 1000, not 999.
  qzalSourcef(s, AL_SAMPLE_OFFSET, 5000.0f);
  EXPECT_EQ(Find(s)->samplePosition, 1000u) << "clamped to the length";
  float seconds = -1;
  // The stored position is still 1000 at this point; the getter answers 0 because the source is
  // not playing.
  qzalGetSourcef(s, AL_SEC_OFFSET, &seconds);
  EXPECT_EQ(seconds, 0.0f) << "not playing: no offset";
}

TEST(QzalDevices, PanningTable) {
  TestDevice stereo(AL_FORMAT_STEREO16);
  EXPECT_EQ(stereo.channels, 2);
  // The index runs round the circle in steps of 360 / 512 degrees, so 128 is a quarter turn. Ahead
  // and behind, both speakers get the square root of one half, which keeps the summed power at 1.
  EXPECT_NEAR(stereo.panningLUT[0][FRONT_LEFT], 0.7071f, 1e-4);  // ahead
  EXPECT_NEAR(stereo.panningLUT[0][FRONT_RIGHT], 0.7071f, 1e-4);
  EXPECT_NEAR(stereo.panningLUT[256][FRONT_LEFT], 0.7071f, 1e-4);  // behind
  EXPECT_NEAR(stereo.panningLUT[256][FRONT_RIGHT], 0.7071f, 1e-4);
  EXPECT_NEAR(stereo.panningLUT[128][FRONT_RIGHT], 1.0f, 1e-6);  // +90 degrees
  EXPECT_NEAR(stereo.panningLUT[128][FRONT_LEFT], 0.0f, 1e-6);
  EXPECT_NEAR(stereo.panningLUT[384][FRONT_LEFT], 1.0f, 1e-6);  // -90 degrees
  TestDevice mono(AL_FORMAT_MONO16);
  // With a single speaker the direction does not matter; 300 is an arbitrary one.
  EXPECT_EQ(mono.panningLUT[300][FRONT_CENTER], 1.0f);
  // Multichannel outputs interleave in their own order, the platform's for 6.1 and 7.1.
  TestDevice surround(AL_FORMAT_71CHN32);
  EXPECT_EQ(surround.channels, 8);
  const int32_t base71[] = {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT, SIDE_LEFT, SIDE_RIGHT};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(surround.speakerOrder[i], base71[i]);
  // Steps of 37 sample directions all round the circle. Panning sends nothing to the LFE channel.
  for (int p = 0; p < kPanDirections; p += 37) EXPECT_EQ(surround.panningLUT[p][LFE], 0.0f);
  // With a centre speaker, a sound straight ahead goes to it alone instead of being split between
  // left and right as in stereo.
  EXPECT_NEAR(surround.panningLUT[0][FRONT_CENTER], 1.0f, 1e-6);
}

TEST(QzalDevices, StringsAndIntegers) {
  QzalLog log;
  TestDevice d(AL_FORMAT_STEREO16);
  // The capture name is asked for without a device and the output name with one; the two opposite
  // pairings give a null pointer.
  EXPECT_STREQ(qzalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), "default");
  EXPECT_STREQ(qzalcGetString(&d, ALC_DEVICE_SPECIFIER), "QZOpenAL Device");
  EXPECT_EQ(qzalcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  EXPECT_EQ(qzalcGetString(&d, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
  int32_t n = -1;
  // An output device has no captured samples, and the query overwrites the -1 with 0 instead of
  // leaving it.
  qzalcGetIntegerv(&d, ALC_CAPTURE_SAMPLES, 1, &n);
  EXPECT_EQ(n, 0);
  // 0x1234 is 4660, the number in the message expected below.
  qzalcGetIntegerv(&d, 0x1234, 1, &n);
  auto lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(1, std::string("QZOpenAl qzalcGetString currently does not support getting the name of a device\n")));
  EXPECT_EQ(lines[1], std::make_pair(1, std::string("QZOpenAl qzalcGetIntegerv currently does not support parameter 4660\n")));
}

namespace {

// An output unit the tests describe: its channel count and the status of its create step.
struct FakeUnit {
  // The fields are static because the table's functions capture nothing and have no other way to
  // reach the test's settings.
  static int channels;
  static int createStatus;
  static QZALStreamDesc set;
  static int starts;
  static QZALAudioUnitFuncs Table() {
    // The entries are matched to the table's fields by position, so their order matters. Creation
    // hands out the address of `channels` merely as a non-null unit; the other functions ignore
    // it.
    return {[] { return true; },
            [](void** u) {
              *u = &channels;
              return int32_t(createStatus);
            },
            [](void*, QZALRenderCallback, void*) { return int32_t(0); },
            [](void*) { return int32_t(0); },
            [](void*, QZALStreamDesc* d) {
              // Describes the hardware's own format, from which the device chooses its output
              // format.
              d->sampleRate = 44100;
              d->channelsPerFrame = uint32_t(channels);
              return int32_t(0);
            },
            [](void*, const QZALStreamDesc* d) {
              // Keeps what the device asked for, so that a test can compare it with what the
              // hardware offered.
              set = *d;
              return int32_t(0);
            },
            [](void*) {
              ++starts;
              return int32_t(0);
            },
            [](void*) { return int32_t(0); },
            [](void*) { return int32_t(0); },
            [](void*) { return int32_t(0); }};
  }
};
int FakeUnit::channels = 2;
int FakeUnit::createStatus = 0;
QZALStreamDesc FakeUnit::set;
int FakeUnit::starts = 0;

}  // namespace

TEST(QzalDevices, ThreeOrFiveChannelsRunAsStereo) {
  QzalLog log;
  const QZALAudioUnitFuncs table = FakeUnit::Table();
  QZAL_InstallAudioUnit(&table);
  for (int channels : {3, 5}) {
    FakeUnit::channels = channels;
    // Reset for each channel count, so the check for a single start below covers this device
    // alone.
    FakeUnit::starts = 0;
    ALCdevice* d = qzalcOpenDevice(nullptr);
    // The cast gives access to the unit's state, and a null result would mean that opening fell
    // back to another kind of device.
    auto* platform = dynamic_cast<ALCdevice_coreaudio*>(d);
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(d->format, AL_FORMAT_STEREO_FLOAT32);
    EXPECT_EQ(d->channels, 2);
    EXPECT_EQ(d->frequency, 44100u);
    // The unit must be told 2 channels although it reported 3 or 5. Two 4-byte floats make the 8
    // bytes a frame.
    EXPECT_EQ(FakeUnit::set.channelsPerFrame, 2u);
    EXPECT_EQ(FakeUnit::set.bytesPerFrame, 8u);
    EXPECT_EQ(FakeUnit::set.formatFlags, 9u);
    EXPECT_EQ(platform->state, 7u);
    d->Start();  // already running: refused, the unit keeps going
    // The one start came from opening the device; the extra Start() must not reach the unit.
    EXPECT_EQ(FakeUnit::starts, 1);
    qzalcCloseDevice(d);
    const std::string text = QzalLog::Text();
    EXPECT_NE(text.find("Warning: Audio output channel count (" + std::to_string(channels) +
                        ") is unsupported - defaulting to stereo\n"),
              std::string::npos);
    EXPECT_NE(text.find("Warning: Audio output start request rejected - device is already active\n"), std::string::npos);
  }
  // Six channels are a supported layout and are kept as they are.
  FakeUnit::channels = 6;
  ALCdevice* d = qzalcOpenDevice(nullptr);
  EXPECT_EQ(d->format, AL_FORMAT_51CHN32);
  EXPECT_EQ(d->channels, 6);
  qzalcCloseDevice(d);
  // The table is local to this test, so it is uninstalled before it goes out of scope.
  QZAL_InstallAudioUnit(nullptr);
}

TEST(QzalDevices, AFailedUnitFallsBackToTheNullDevice) {
  QzalLog log;
  FakeClock clock;
  const QZALAudioUnitFuncs table = FakeUnit::Table();
  QZAL_InstallAudioUnit(&table);
  FakeUnit::channels = 2;
  FakeUnit::createStatus = -5;
  ALCdevice* d = qzalcOpenDevice(nullptr);
  // Restored before the first assertion, so a failure below cannot leave the broken unit in place
  // for later tests.
  FakeUnit::createStatus = 0;
  QZAL_InstallAudioUnit(nullptr);
  EXPECT_NE(dynamic_cast<ALCdevice_null*>(d), nullptr);
  auto lines = QzalLog::Take();
  // The order shows the path taken: creating the unit fails, the start is still attempted and
  // refused, and then the null device takes over with two notes.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::make_pair(2, std::string("Error: Failed to create audio output unit [-5]\n")));
  EXPECT_EQ(lines[1], std::make_pair(3, std::string("Warning: Audio output start request rejected - device has not been "
                                                    "initialised\n")));
  EXPECT_EQ(lines[2], std::make_pair(3, std::string("Warning: Could not initialize audio output device. Falling back to "
                                                    "dummy device.\n")));
  EXPECT_EQ(lines[3], std::make_pair(3, std::string("Note: No audio will be heard.\n")));
  qzalcCloseDevice(d);
}

// The null device mixes one 1600-frame period whenever 48000 Hz says one is due on the clock.
TEST(QzalDevices, NullDeviceKeepsRealTime) {
  QzalLog log;
  FakeClock clock;
  ALCdevice* d = qzalcOpenDevice(nullptr);
  ASSERT_NE(dynamic_cast<ALCdevice_null*>(d), nullptr);
  EXPECT_EQ(d->frequency, 48000u);
  EXPECT_EQ(d->updateSize, 1600u);
  EXPECT_EQ(d->format, AL_FORMAT_STEREO16);
  ALCcontext* c = qzalcCreateContext(d);
  qzalcMakeContextCurrent(c);
  g_AudioMixer.store(new AudioMixer);
  // Two seconds of mono sound, far more than the 8000 frames played here. The size passed below is
  // in bytes, 4 for each float.
  std::vector<float> samples(48000 * 2, 0.25f);
  uint32_t s = 0, b = 0;
  qzalGenSources(1, &s);
  qzalGenBuffers(1, &b);
  qzalBufferData(b, AL_FORMAT_MONO_FLOAT32, samples.data(), int32_t(samples.size() * 4), 48000);
  qzalSourcei(s, AL_BUFFER, int32_t(b));
  qzalSourcePlay(s);
  auto position = [&] {
    int32_t p = 0;
    qzalGetSourcei(s, AL_SAMPLE_OFFSET, &p);
    return p;
  };
  // The device mixes while the test sleeps, so the position is polled for up to about two seconds
  // of real time. The last position is returned, so that a mismatch shows the value reached.
  auto waitFor = [&](int32_t want) {
    for (int i = 0; i < 2000 && position() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return position();
  };
  clock.Advance(33'333'333);  // 1599.99 frames: not yet a period
  // That nothing happens cannot be polled for; the device gets 20 ms in which a period mixed too
  // early would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(position(), 0);
  clock.Advance(1);
  EXPECT_EQ(waitFor(1600), 1600) << "state " << std::hex << alcFindSource(c, s)->state << " lastmix " << std::dec
                                 << g_QZALLastMixTime.load() << " tick " << g_QZALTickTime << " req "
                                 << alcFindSource(c, s)->requestTime << " mixed " << alcFindSource(c, s)->framesMixed;
  // After the first period at 33'333'334 ns, the next falls due 33'333'000 ns later. One
  // nanosecond short, at 66'666'333, the position must still be 1600.
  clock.Advance(33'333'000 - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(position(), 1600);
  clock.Advance(1);
  EXPECT_EQ(waitFor(3200), 3200);
  // Three periods fall due in one jump: 3200 + 3 * 1600 = 8000.
  clock.Advance(3 * 33'333'000);
  EXPECT_EQ(waitFor(8000), 8000) << "periods that fell due while away are caught up";
  // The device goes first because it mixes on its own until it is closed; the context and the
  // mixer it uses are freed afterwards.
  qzalcCloseDevice(d);
  qzalcMakeContextCurrent(nullptr);
  qzalcDestroyContext(c);
  delete g_AudioMixer.exchange(nullptr);
}

// Linked sources start together: the group waits until every member has data.
TEST_F(QzalDeviceLayer, LinkedSourcesStartTogether) {
  const uint32_t leader = Source(), member = Source();
  const uint32_t b = FloatBuffer(std::vector<float>(4800, 0.1f));
  // The link is set on the member and names the leader's id.
  qzalSourcei(member, AL_LINKED_SOURCE, int32_t(leader));
  EXPECT_EQ(Err(), 0u);
  EXPECT_EQ(Find(member)->linkedLeader, Find(leader));
  qzalSourcei(leader, AL_BUFFER, int32_t(b));
  qzalSourcePlay(leader);
  qzalSourcePlay(member);
  // On its own the leader, which has a buffer, would begin playing in this period; the link holds
  // it back.
  Mix(32);
  int32_t state = 0;
  qzalGetSourcei(leader, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PENDING)) << "the member has no data yet";
  qzalSourceQueueBuffers(member, 1, &b);
  // The queued buffer completes the group, and both sources change to playing in this same period.
  Mix(32);
  qzalGetSourcei(leader, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PLAYING));
  qzalGetSourcei(member, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PLAYING));
  // Its own id unlinks a source.
  qzalSourcei(member, AL_LINKED_SOURCE, int32_t(member));
  // Unlinking has to clear both sides: the member's pointer to its leader and the leader's list of
  // members.
  EXPECT_EQ(Find(member)->linkedLeader, nullptr);
  EXPECT_TRUE(Find(leader)->linked.empty());
}
