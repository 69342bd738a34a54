/*
 * Runs the library's public calls on an output unit that never calls back, so each test decides
 * when sound is mixed. A test starts sounds with Play, produces output with MixPeriod, lets the
 * library catch up with QZAL_Tick and then reads end records with Ended and log lines with
 * QzalLog. That order matters: a sound that runs out is reported only after the period that
 * finishes it and the tick that follows. The library, its voices and the last error are global to
 * the process, so the fixture starts and quits the library around each test, while instance ids
 * run on from one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cstdlib>
#include <functional>
#include <string>

#include "ManualOutputUnit.h"
#include "QzalFixture.h"
#include "qzal/BufferQueue.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZOpenAL.h"

namespace {

// Asset ids follow the order of the Add calls in SetUp, so the tests can name the four assets 0 to
// 3, and the next one added gets 4.
class QzalLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    table = ManualOutputUnit();
    // The table is a member, so its address stays valid until TearDown installs nullptr in its
    // place.
    QZAL_InstallAudioUnit(&table);
    // One second of a constant tone at 48 kHz (asset 0), a 10 ms blip (asset 1), a streamed
    // asset (2) and one in group 3, which is never loaded (3).
    tone = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(48000, 8192))));
    blip = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(480, 8192))));
    Add("tone", 0, 0, 0, 1.0f);
    Add("blip", 0, 0, 1, 0.01f);
    Add("music", 1, 0, 2, 60.0f);
    Add("later", 0, 3, 0, 1.0f);
    // The asset's group and index, not its id, pick the data slot. Both images are in place before
    // QZAL_Init.
    ASSERT_EQ(QZAL_AudioSetData(0, 0, tone.data()), 0);
    ASSERT_EQ(QZAL_AudioSetData(0, 1, blip.data()), 0);
    ASSERT_EQ(QZAL_Init(), 0);
    // The context exists only once QZAL_Init has succeeded. If an ASSERT above fails, device stays
    // null, and googletest skips the test body but still runs TearDown.
    device = qzalcGetCurrentContext()->device;
    // Drops whatever start-up logged, so that a test counting lines sees only its own.
    QzalLog::Take();
  }
  void TearDown() override {
    QZAL_Quit();
    QZAL_InstallAudioUnit(nullptr);
    // The last mix time is a global that outlives the library's shutdown. Left set, it could give
    // a sound started in a later test a start delay inside its first period.
    g_QZALLastMixTime.store(0);
  }
  // A failed add is recorded without ending the test, and the id returned is then still -1 unless
  // the library wrote one.
  int32_t Add(const char* name, int32_t kind, int32_t group, int32_t index, float duration) {
    const QZALAudioDesc d = {name, nullptr, kind, 1.0f, group, index, duration};
    int32_t id = -1;
    EXPECT_EQ(QZAL_AudioAdd(&d, &id), 0);
    return id;
  }
  // The result code is 0 even when a play is refused; the refusal shows as an id of -1. Tests
  // therefore check the returned id, with a value above 0 meaning that the sound started.
  int32_t Play(int32_t asset, double priority = 1.0, double offset = -1.0, double pitch = 1.0) {
    AudioPlayDesc d{};
    d.kind = 0;
    d.assetId = asset;
    d.priority = priority;
    d.gain = 1.0;
    d.offset = offset;
    d.pitch = pitch;
    d.listenerMask = 1;
    d.emitterIndex = -1;
    int32_t id = 0;
    EXPECT_EQ(QZAL_AudioPlay(&d, &id), 0);
    return id;
  }
  // Stands in for one callback of the output unit: mix the period, then advance the sources by the
  // same number of frames. The buffer needs two floats a frame because ManualOutputUnit reports
  // two channels. The default of 1024 frames is about 21.3 ms at 48 kHz.
  void MixPeriod(uint32_t frames = 1024) {
    std::vector<float> out(size_t(frames) * 2);
    aluMixData(device, out.data(), frames, true);
    aluAdvanceSources(device, frames);
  }
  // Takes records until the call returns something other than 0 (8 when none are left). Reading
  // consumes them, so a second call straight after returns an empty list.
  std::vector<VoiceEndRecord> Ended() {
    std::vector<VoiceEndRecord> out;
    VoiceEndRecord r;
    while (QZAL_EngineGetEndedVoice(&r) == 0) out.push_back(r);
    return out;
  }

  // The log and clock are built before SetUp and destroyed after TearDown, so they also cover
  // QZAL_Init and QZAL_Quit.
  QzalLog log;
  FakeClock clock;
  QZALAudioUnitFuncs table;
  // The library is handed pointers into these vectors, so they must not be resized or replaced
  // while it runs.
  std::vector<uint8_t> tone, blip;
  ALCdevice* device = nullptr;
};

}  // namespace

TEST_F(QzalLibrary, InstanceIdsStartAt400001AndAreNeverReused) {
  // In a process of its own, the first sound ever played is instance 400001.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends at once, without shutting the library down.
  auto firstPlay = [this] { std::_Exit(Play(0) == 400001 ? 0 : 1); };
  // The threadsafe style runs the test binary afresh for the child instead of forking this process
  // with its used-up ids. The statement runs only in the child, so the parent's own plays below
  // are not affected by it.
  EXPECT_EXIT(firstPlay(), ::testing::ExitedWithCode(0), "");
  const int32_t first = Play(0);
  // Only a lower bound can be checked here, since earlier tests in the same process may already
  // have taken ids.
  EXPECT_GE(first, kQZALFirstInstance);
  EXPECT_EQ(Play(1), first + 1);
  QZAL_AudioStopAll(1);
  // Stopping everything frees the voices but not their ids: the third play gets first + 2, not
  // first again.
  EXPECT_EQ(Play(0), first + 2);
  int32_t exists = -1;
  QZAL_AudioExists(first + 2, &exists);
  EXPECT_EQ(exists, 1);
  QZAL_AudioExists(kQZALInstanceBase, &exists);
  EXPECT_EQ(exists, 0) << "400000 is an instance id, and names none";
  QZAL_AudioExists(kQZALInstanceBase - 1, &exists);
  EXPECT_EQ(exists, 0) << "an asset id below it names no asset";
  QZAL_AudioExists(123456, &exists);
  EXPECT_EQ(exists, 0);
  float seconds;
  EXPECT_EQ(QZAL_AudioGetDuration(123456, &seconds), 5) << "an empty buffer-sound slot is a missing asset";
}


TEST_F(QzalLibrary, SoundsEndAndAreReportedOnce) {
  const int32_t blipId = Play(1);
  MixPeriod(1024);  // 480 frames: it ends in this period
  QZAL_Tick();
  auto ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, blipId);
  EXPECT_EQ(ended[0].assetId, 1);
  EXPECT_EQ(ended[0].wasStopped, 0);
  // Starts at -1 so that reading 0 proves the call wrote its answer.
  int32_t playing = -1;
  QZAL_AudioIsPlaying(blipId, &playing);
  EXPECT_EQ(playing, 0);

  // Stopped on request (twice, then the device's own stop): one record, was-stopped 1.
  const int32_t toneId = Play(0);
  MixPeriod();
  QZAL_AudioStop(toneId);
  QZAL_AudioStop(toneId);
  MixPeriod();
  QZAL_Tick();
  // A second round of mix and tick gives a duplicate record the chance to turn up before the
  // count. The tone has 48000 frames and only three periods, 3072 frames, are mixed, so it cannot
  // have ended by itself.
  MixPeriod();
  QZAL_Tick();
  ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, toneId);
  EXPECT_EQ(ended[0].wasStopped, 1);
  EXPECT_EQ(QZAL_AudioStop(toneId), 0) << "stopping an ended instance does nothing";
  EXPECT_TRUE(QzalLog::Take().empty());
  VoiceEndRecord r;
  // Code 8 means that no record is waiting; a null pointer is told apart from that with 3.
  EXPECT_EQ(QZAL_EngineGetEndedVoice(&r), 8);
  EXPECT_EQ(QZAL_EngineGetEndedVoice(nullptr), 3);
}

TEST_F(QzalLibrary, VoiceStealingByPriority) {
  // With two voices, priorities 5 and 3 fill the pool. The 4 must then replace the 3, which leaves
  // 5 and 4, so another 3 finds nothing lower than itself.
  ASSERT_EQ(QZAL_EngineSetNumVoices(2), 0);
  const int32_t five = Play(0, 5.0);
  const int32_t three = Play(0, 3.0);
  const int32_t four = Play(0, 4.0);
  ASSERT_GT(four, 0) << "a 4 steals the 3";
  int32_t exists = 0;
  QZAL_AudioExists(three, &exists);
  // The stolen instance is gone at once, before any tick.
  EXPECT_EQ(exists, 0);
  QZAL_AudioExists(five, &exists);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(Play(0, 3.0), -1) << "a 3 steals nothing";
  QZAL_Tick();
  auto ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, three);
  EXPECT_EQ(ended[0].wasStopped, 1);

  // A fading voice goes first, whatever its priority was.
  MixPeriod();
  // No period is mixed after this stop, so the voice is still fading when the next play comes.
  // Priority 0.5 is below both 5 and 4, so that play can succeed only by taking the fading voice.
  QZAL_AudioStop(five);
  const int32_t low = Play(0, 0.5);
  ASSERT_GT(low, 0);
  QZAL_AudioExists(four, &exists);
  EXPECT_EQ(exists, 1);

  // A sound played from memory never takes a streamed voice.
  for (AudioNoise* v : QZAL_Voices()) v->streamed = 1;
  // The voices were marked as streamed by hand, as nothing streamed has been played. Even priority
  // 100 is refused.
  EXPECT_EQ(Play(0, 100.0), -1);
  // Asks the voice picker directly, so no stream has to be started for asset 2.
  EXPECT_EQ(Audio_GetSoundSourceToPlay(2, 100.0f), QZAL_Voices()[0]) << "a streamed sound may take any voice";
}

// The stolen instance is reported once, at once; the instance that took its voice only when it
// ends, after the mixer has handed over the device's stop of the first one.
TEST_F(QzalLibrary, AStolenVoiceReportsTheOldInstanceAndTheNewOneOnlyAtItsEnd) {
  // With a single voice, a second play can start only by stealing it.
  ASSERT_EQ(QZAL_EngineSetNumVoices(1), 0);
  Ended();
  const int32_t low = Play(0, 1.0);
  MixPeriod();
  const int32_t high = Play(1, 2.0);
  ASSERT_GT(high, 0);
  QZAL_Tick();
  auto ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, low);
  EXPECT_EQ(ended[0].wasStopped, 1);
  // The blip is 480 frames: it still plays after 256 of them, then ends.
  MixPeriod(256);
  QZAL_Tick();
  EXPECT_TRUE(Ended().empty()) << "the old instance's device stop is not charged to the new one";
  int32_t playing = 0;
  QZAL_AudioIsPlaying(high, &playing);
  EXPECT_EQ(playing, 1);
  // 256 + 1024 frames is past the blip's 480, so it reaches its own end here and its record says
  // it was not stopped.
  MixPeriod(1024);
  QZAL_Tick();
  ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, high);
  EXPECT_EQ(ended[0].wasStopped, 0);

  // A request stop, then a steal of the same voice before the mixer ran: each once.
  const int32_t a = Play(0, 1.0);
  QZAL_AudioStop(a);
  // The voice still belongs to a stopped but unmixed instance, so both the stop and the steal
  // could report it. The count below must nevertheless be one.
  const int32_t b = Play(0, 2.0);
  ASSERT_GT(b, 0);
  MixPeriod();
  QZAL_Tick();
  ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, a);
  QZAL_AudioStopAll(1);
  MixPeriod();
  QZAL_Tick();
  ended = Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, b);
  EXPECT_EQ(ended[0].wasStopped, 1);
}

TEST_F(QzalLibrary, SettingTheVoiceCount) {
  const int32_t a = Play(0), b = Play(0);
  // 128 is the count the library starts with, so this call changes nothing and logs nothing.
  EXPECT_EQ(QZAL_EngineSetNumVoices(128), 0);
  EXPECT_TRUE(QzalLog::Take().empty());
  int32_t exists = 0;
  QZAL_AudioExists(a, &exists);
  EXPECT_EQ(exists, 1) << "the same count stops nothing";
  EXPECT_EQ(QZAL_EngineSetNumVoices(4), 0);
  auto lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(4, std::string("Setting audio channel count to 4\n")));
  // No tick is needed: changing the count stops the voices and files their records itself, in
  // voice order.
  auto ended = Ended();
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].instanceId, a);
  EXPECT_EQ(ended[1].instanceId, b);
  EXPECT_EQ(ended[0].wasStopped, 1);
  EXPECT_EQ(ended[1].wasStopped, 1);
  EXPECT_EQ(QZAL_SourceNames().size(), 4u);
  EXPECT_GT(Play(0), 0);
}

// A count past the bound is held to it with a warning; the pool's queues make their blocks only
// when first handed out, and a change of count takes time in line with the counts.
TEST_F(QzalLibrary, HugeVoiceCountsAreBoundedAndCheap) {
  // Counts the device's buffers by walking the context's linked list, which shows when queues
  // really create their blocks.
  auto deviceBuffers = [] {
    size_t n = 0;
    for (ALbuffer* b = qzalcGetCurrentContext()->buffers; b; b = b->next) ++n;
    return n;
  };
  const size_t buffersBefore = deviceBuffers();
  // This is the real clock, not the fixture's FakeClock, because the time the calls themselves
  // take is being measured.
  const auto start = std::chrono::steady_clock::now();
  // Both counts are held to 16384. The second pass asks for a different number but ends at the
  // same size, and must still warn.
  for (int32_t count : {100000, 2000000}) {
    QzalLog::Take();
    EXPECT_EQ(QZAL_EngineSetNumVoices(count), 0);
    auto lines = QzalLog::Take();
    ASSERT_FALSE(lines.empty()) << count;
    EXPECT_EQ(lines[0], std::make_pair(3, "Warning: Audio channel count " + std::to_string(count) +
                                              " is more than 16384; using 16384\n"));
    EXPECT_EQ(QZAL_SourceNames().size(), 16384u);
    EXPECT_EQ(QZALEngine_GetVoiceCount(), 16384);
  }
  // The pool holds one queue for every two voices: 16384 / 2 = 8192.
  EXPECT_EQ(QZALEngine_BufferQueuePool()->QueueCount(), 8192u);
  EXPECT_LE(deviceBuffers(), buffersBefore) << "no queue has made its blocks yet";
  EXPECT_GT(Play(0), 0);
  EXPECT_EQ(QZAL_EngineSetNumVoices(128), 0);
  EXPECT_EQ(QZAL_SourceNames().size(), 128u);
  EXPECT_EQ(qzalcGetCurrentContext()->sources.size(), 128u);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  // A queue handed out makes its two blocks then.
  const size_t held = deviceBuffers();
  BufferQueue* q = QZALEngine_AcquireBufferQueue();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(deviceBuffers(), held + 2);
  EXPECT_EQ(q->FreeCount(), 2u);
  EXPECT_GT(Play(0), 0);
}

TEST_F(QzalLibrary, CodesAndTexts) {
  const int32_t voice = Play(0);
  // Lies in the instance range but has not been handed out, so calls report a missing instance (6)
  // rather than a missing asset (5).
  const int32_t gone = voice + 1000;
  const char* text = nullptr;
  float f = 0;
  double d = 0;
  int32_t i = 0;
  // The calls run in order while the array is being filled, before the loop starts. By then the
  // last error belongs to the final calls, so the loop compares codes only, and a row that changes
  // state affects the rows below it.
  struct Case {
    QZALResult result, code;
    const char* text;
  } cases[] = {
      {QZAL_AudioGetPath(77, &text), 5, "Index did not map to an existing audio asset\n"},
      {QZAL_AudioGetType(-1, &i), 5, "Index did not map to an existing audio asset\n"},
      {QZAL_AudioGetDuration(gone, &f), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioGetName(gone, &text), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioFind("nothing", &i), 7, "Name did not map to an existing audio asset\n"},
      {QZAL_AudioFind(nullptr, &i), 3, "A given parameter was nullptr\n"},
      {QZAL_AudioSetData(0, 99, tone.data()), 5,
       "An audio asset from the given audio group with the given index could not be found\n"},
      {QZAL_AudioSetGain(77, 0, 1), 5, "Index did not map to an existing audio asset\n"},
      {QZAL_AudioSetGain(gone, 0, 1), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioPause(gone), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioResume(gone), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioIsPaused(gone, &i), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioSetListenerMask(0, 1), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_LoopSetState(0, 1), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_LoopSetStart(77, 1), 5, "Index did not map to an existing audio asset\n"},
      {QZAL_LoopSetEnd(2, 1), 0, ""},
      {QZAL_LoopGetStart(gone, &d), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioSetPlaybackPosition(200001, 1), 5, "Audio queues do not support seek operations\n"},
      {QZAL_AudioSetPlaybackPosition(0, 1.0), 7, "Audio playback position cannot be greater than its duration\n"},
      {QZAL_AudioGetPlaybackPosition(-4, &f), 6, "Index did not map to an existing sound instance\n"},
      {QZAL_AudioGetPlaybackPosition(0, nullptr), 3, "A given parameter was nullptr\n"},
      {QZAL_EngineAcquireDebugSignal(nullptr), 3, "A given parameter was nullptr\n"},
      {QZAL_AudioGetIdFromVoice(gone, &i), 6, "Index did not map to an existing sound instance\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.code) << "case " << n;
    ++n;
  }
  // The texts, each checked right after its own call.
  struct TextCase {
    // Holds the call back until the loop runs it, so that QZAL_GetLastError can be read before
    // another call replaces the text.
    std::function<QZALResult()> call;
    QZALResult code;
    const char* text;
  } texts[] = {
      {[&] { return QZAL_AudioGetPath(77, &text); }, 5, "Index did not map to an existing audio asset\n"},
      {[&] { return QZAL_AudioGetDuration(gone, &f); }, 6, "Index did not map to an existing sound instance\n"},
      {[&] { return QZAL_AudioFind("nothing", &i); }, 7, "Name did not map to an existing audio asset\n"},
      {[&] { return QZAL_AudioSetData(0, 99, tone.data()); }, 5,
       "An audio asset from the given audio group with the given index could not be found\n"},
      {[&] { return QZAL_AudioSetPlaybackPosition(200001, 1); }, 5, "Audio queues do not support seek operations\n"},
      {[&] { return QZAL_AudioSetPlaybackPosition(0, 1.0); }, 7,
       "Audio playback position cannot be greater than its duration\n"},
      {[&] { return QZAL_LoopSetStart(3, 0.5); }, 0, nullptr},
      {[&] { return QZAL_LoopSetEnd(77, 0.5); }, 5, "Index did not map to an existing audio asset\n"},
      {[&] {
         // A real record gets 4 here, while null got 3 in the first table: acquiring checks the
         // pointer before the debug mode. Releasing checks the mode first, as the next row gets 4
         // for a null.
         QZALDebugSignalRecord r;
         return QZAL_EngineAcquireDebugSignal(&r);
       },
       4, "Debug mode is not enabled\n"},
      {[&] { return QZAL_EngineReleaseDebugSignal(nullptr); }, 4, "Debug mode is not enabled\n"},
  };
  for (const TextCase& t : texts) {
    EXPECT_EQ(t.call(), t.code);
    // A null text marks a call that succeeds, for which the last error is not compared.
    if (t.text) { EXPECT_STREQ(QZAL_GetLastError(), t.text); }
  }
  // An asset with no valid duration refuses loop points.
  const int32_t noDuration = Add("undated", 0, 0, 9, -1.0f);
  EXPECT_EQ(QZAL_LoopSetStart(noDuration, 0.1), 1);
  EXPECT_STREQ(QZAL_GetLastError(), "Audio asset did not have a valid duration\n");
  // The asset list and its names.
  int32_t count = 0;
  QZAL_AudioGetCount(&count);
  // The four assets from SetUp and the undated one just added.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(QZAL_AudioGetName(voice, &text), 0);
  EXPECT_STREQ(text, "tone");
  EXPECT_EQ(QZAL_AudioFind("blip", &i), 0);
  EXPECT_EQ(i, 1);
  uint32_t mask = 77;
  EXPECT_EQ(QZAL_AudioGetListenerMask(0, &mask), 0);
  EXPECT_EQ(mask, 77u) << "an asset id writes nothing";
}

TEST_F(QzalLibrary, PlaceholdersAreLeftOutOfTheList) {
  int32_t count = 0;
  QZAL_AudioGetCount(&count);
  const int32_t placeholder = Add("", 104, 0, 5, 0);
  int32_t after = 0;
  QZAL_AudioGetCount(&after);
  EXPECT_EQ(after, count) << "placeholders are not counted";
  // QZAL_AudioList is given no length, so the array must have room for as many ids as
  // QZAL_AudioGetCount reports.
  std::vector<int32_t> ids(static_cast<size_t>(after));
  QZAL_AudioList(ids.data());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), placeholder), 0);
}

TEST_F(QzalLibrary, PitchClampsAndWarns) {
  const int32_t v = Play(0);
  QzalLog::Take();
  // The pitch is set on the asset, yet it reaches the source of the instance already playing. The
  // lower limit is 1/256 = 0.00390625, which the log prints with six decimals as 0.003906.
  ASSERT_EQ(QZAL_AudioSetPitch(0, 0.0f), 0);
  auto lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(3, std::string("Warning: Source pitch was clipped to 0.003906\n")));
  float pitch = 0;
  qzalGetSourcef(QZAL_SourceNames()[0], AL_PITCH, &pitch);
  EXPECT_EQ(pitch, 0.00390625f);
  // Puts the asset back to 1 so that the instance's 300 alone meets the upper limit of 256.
  QZAL_AudioSetPitch(0, 1.0f);
  QZAL_AudioSetPitch(v, 300.0f);
  qzalGetSourcef(QZAL_SourceNames()[0], AL_PITCH, &pitch);
  EXPECT_EQ(pitch, 256.0f);
  QzalLog::Take();
  // A voice outside the pool is enough to ask for the effective pitch. The streamed flag lowers
  // the ceiling from 256 to 4, so 5 is clipped and a second line explains why.
  AudioNoise streamed;
  streamed.assetId = 2;
  streamed.pitch = 5.0f;
  EXPECT_EQ(QZAL_EffectivePitch(&streamed, true), 4.0f);
  lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(3, std::string("Warning: Source pitch was clipped to 4.000000\n")));
  EXPECT_EQ(lines[1], std::make_pair(4, std::string("Note: Compressed sounds have a lower pitch limit than uncompressed "
                                                    "sounds\n")));
}

TEST_F(QzalLibrary, PlayRefusals) {
  EXPECT_EQ(Play(3), -1);
  auto lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(2, std::string("Error: Audio group for later (3) is not loaded\n")));
  EXPECT_GT(Play(2), 0) << "a streamed sound starts; its decoding task reports what fails";
  EXPECT_EQ(Play(77), -1);
  AudioPlayDesc d{};
  d.kind = 2;
  // Asset 0 is loaded and plays elsewhere, so only the missing emitter can be the cause of the
  // refusal.
  d.assetId = 0;
  d.emitterIndex = 4;
  int32_t id = 0;
  EXPECT_EQ(QZAL_AudioPlay(&d, &id), 0);
  EXPECT_EQ(id, -1);
  // The log was last emptied before Play(2) and Play(77), so this exact match also shows that
  // neither of them logged a line.
  EXPECT_EQ(QzalLog::Text(), "Error: No emitter found for index 4\n");
  EXPECT_EQ(QZAL_AudioPlay(nullptr, &id), 3);
}

TEST_F(QzalLibrary, PauseResumeAndPositions) {
  const int32_t v = Play(0, 1.0, 0.25);
  float seconds = 0;
  QZAL_AudioGetPlaybackPosition(v, &seconds);
  EXPECT_FLOAT_EQ(seconds, 0.25f) << "the position of a pending voice is its requested offset";
  MixPeriod(480);
  QZAL_AudioGetPlaybackPosition(v, &seconds);
  // 480 frames at 48 kHz are 0.01 s, so the position moves from 0.25 to 0.26. The period mixed
  // during the pause below must leave it there, not at 0.27.
  EXPECT_NEAR(seconds, 0.26f, 1e-4);
  QZAL_AudioPause(v);
  int32_t flag = 0;
  QZAL_AudioIsPlaying(v, &flag);
  EXPECT_EQ(flag, 1) << "a paused sound is playing";
  QZAL_AudioIsPaused(0, &flag);
  EXPECT_EQ(flag, 1);
  MixPeriod(480);
  QZAL_AudioGetPlaybackPosition(v, &seconds);
  EXPECT_NEAR(seconds, 0.26f, 1e-4);
  QZAL_AudioResume(v);
  QZAL_AudioIsPaused(v, &flag);
  EXPECT_EQ(flag, 0);
  // The new position reads back at once, without a period being mixed.
  EXPECT_EQ(QZAL_AudioSetPlaybackPosition(v, 0.5), 0);
  QZAL_AudioGetPlaybackPosition(v, &seconds);
  EXPECT_FLOAT_EQ(seconds, 0.5f);
  // Just under the 1 s duration. CodesAndTexts shows that 1.0 itself is refused, so the limit
  // excludes the duration.
  EXPECT_EQ(QZAL_AudioSetPlaybackPosition(0, 0.999), 0);
  QZAL_AudioGetPlaybackPosition(0, &seconds);
  EXPECT_FLOAT_EQ(seconds, 0.999f);
}

TEST_F(QzalLibrary, LoopPointsClip) {
  EXPECT_EQ(QZAL_LoopSetEnd(0, 0.0), 0);
  EXPECT_TRUE(QzalLog::Take().empty()) << "0 is the end of the sound";
  EXPECT_EQ(QZAL_LoopSetEnd(0, -1.0), 0);
  // Starts at 1 so that reading 0 shows that the clipped value was stored.
  double end = 1;
  QZAL_LoopGetEnd(0, &end);
  EXPECT_EQ(end, 0.0);
  // Reading the text also empties the log, which is why each comparison in this test expects only
  // its own warning.
  EXPECT_EQ(QzalLog::Text(), "Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop "
                             "start (0.000000)\n");
  QZAL_LoopSetStart(0, -2.0);
  EXPECT_EQ(QzalLog::Text(), "Warning: Loop start was clipped to 0.000000 as it cannot be negative (-2.000000)\n");
  // The stored end is 0, which stands for the end of the sound, so the start is held to the 1 s
  // duration and the warning gives the loop end as 1.000000.
  QZAL_LoopSetStart(0, 3.0);
  EXPECT_EQ(QzalLog::Text(), "Warning: Loop start (3.000000) was clipped to 1.000000 as it cannot be greater than the "
                             "loop end (1.000000)\n");
  QZAL_LoopSetEnd(0, 4.0);
  EXPECT_EQ(QzalLog::Text(), "Warning: Loop end (4.000000) was clipped to 1.000000 as it cannot be greater than the "
                             "duration\n");
}

// The tick collects the ended records before it reaps the voices, and moves the gain ramps
// before it pushes the gains to the sources.
TEST_F(QzalLibrary, TickOrder) {
  const int32_t v = Play(0);
  MixPeriod();
  QZAL_AudioSetGain(v, 100, 0.0f);
  // 50,000,000 ns is half of the 100 ms ramp from 1 to 0, so the gain should be 0.5 after the
  // tick.
  clock.Advance(50'000'000);
  QZAL_Tick();
  float gain = 0;
  qzalGetSourcef(QZAL_SourceNames()[0], AL_GAIN, &gain);
  EXPECT_EQ(gain, 1.0f) << "the source's current gain moves with the mix";
  // The target already has the ramp's new value. Had the tick pushed gains before moving the
  // ramps, it would still be 1.
  EXPECT_FLOAT_EQ(alcFindSource(qzalcGetCurrentContext(), QZAL_SourceNames()[0])->targetGain, 0.5f);
  QZAL_AudioGetGain(v, &gain);
  EXPECT_FLOAT_EQ(gain, 0.5f);
}

TEST_F(QzalLibrary, DebugSignalHandsOutTheFinalMix) {
  // Must come before the acquire, which otherwise returns 4, as CodesAndTexts shows.
  QZAL_EngineSetDebugMode(true);
  Play(0);
  MixPeriod(256);
  MixPeriod(256);
  QZALDebugSignalRecord r{};
  ASSERT_EQ(QZAL_EngineAcquireDebugSignal(&r), 0);
  EXPECT_EQ(r.frames, 256);
  EXPECT_EQ(r.channels, 2);
  // Index 10 is the left sample of frame 5. The tone's 8192 / 32768 = 0.25, times the 0.7071 each
  // speaker gets, is about 0.1768.
  EXPECT_NEAR(r.samples[10], 0.25f * 0.70710678f, 1e-4);
  EXPECT_EQ(QZAL_EngineReleaseDebugSignal(&r), 0);
  int32_t count = 0;
  QZAL_EngineGetDebugInfoCount(&count);
  EXPECT_EQ(count, 128);
  // One entry for each voice, idle ones included, so the array is sized from the count before the
  // library fills it.
  std::vector<QZALDebugInfo> info(static_cast<size_t>(count));
  QZAL_EngineGetDebugInfo(info.data());
  EXPECT_EQ(info[0].state, 2);
  EXPECT_STREQ(info[0].bufferName, "tone");
  EXPECT_STREQ(info[1].bufferName, "none");
  EXPECT_EQ(info[1].state, 0);
}
