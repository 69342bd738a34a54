/*
 * Tests of sounds made from the caller's raw sample bytes, played singly or lined up as blocks on
 * a queue. The usual path is to create a queue, add blocks, play the queue's id like an asset,
 * then alternate MixPeriod and QZAL_Tick so that finished blocks turn into events. Events() drains
 * those events, so what a test reads depends on what it drained earlier. The log is drained by
 * reading in the same way. Later tests free queues, stop voices or change the voice count midway,
 * and check that blocks and voices are accounted for.
 */
#include <cfloat>
#include <cstring>

#include "LibraryFixture.h"

namespace {

using QzalQueues = QzalStarted;

// Asks for the count first because QZAL_QueueGetEvents is given no capacity: the vector must
// already have room for what is pending. With nothing pending the second call is skipped, as an
// empty vector's data() may be null.
std::vector<QZALQueueEvent> Events() {
  int32_t n = 0;
  QZAL_QueueGetEventCount(&n);
  std::vector<QZALQueueEvent> out(static_cast<size_t>(n));
  if (n) QZAL_QueueGetEvents(out.data());
  return out;
}

TEST_F(QzalQueues, BufferSoundsTheirIdsFormatsAndDurations) {
  std::vector<uint8_t> pcm(44100, 0);
  int32_t first = -1, second = -1, third = -1;
  ASSERT_EQ(QZAL_BufferSoundCreate(pcm.data(), 7, 2, 22050, 0, 44100, 0, &first), 0);
  ASSERT_EQ(QZAL_BufferSoundCreate(pcm.data(), 8, 2, 44100, 4, 400, 1, &second), 0);
  EXPECT_EQ(first, 100000);
  EXPECT_EQ(second, 100001);
  float duration = 0;
  QZAL_AudioGetDuration(first, &duration);
  EXPECT_FLOAT_EQ(duration, 1.0f) << "44100 bytes of 16-bit mono at 22050 Hz";
  const char* name = nullptr;
  ALbuffer* b = alcFindBuffer(qzalcGetCurrentContext(), uint32_t(QZAL_FindAsset(second)->deviceBuffer));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->format, 0x1100u + 1 + 2) << "16-bit stereo";
  // A copy of the bytes from the offset, freed with the device buffer: the caller's block may be
  // resized or freed while the sound plays.
  EXPECT_NE(b->data, pcm.data() + 4);
  // The buffer was filled from zeros, so writing 0, 1, 2 and so on into the caller's block makes
  // the two differ from the second byte on. A buffer that still pointed at pcm would compare
  // equal.
  for (size_t i = 0; i < 400; ++i) pcm[4 + i] = uint8_t(i);
  EXPECT_NE(memcmp(b->data, pcm.data() + 4, 400), 0) << "the caller's later writes do not reach the sound";
  EXPECT_EQ(b->size, 400u);
  EXPECT_EQ(b->ownsData, 1u);
  (void)name;
  int32_t bufferId = -1;
  // Freeing hands back the id the caller gave at creation (7), not the sound's own id, which tells
  // the caller which block is finished with.
  ASSERT_EQ(QZAL_BufferSoundFree(first, &bufferId), 0);
  EXPECT_EQ(bufferId, 7);
  ASSERT_EQ(QZAL_BufferSoundCreate(pcm.data(), 9, 1, 8000, 0, 10, 0, &third), 0);
  EXPECT_EQ(third, 100000) << "the freed id comes back";
  EXPECT_EQ(QZAL_BufferSoundFree(first + 5, &bufferId), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing buffer sound\n");

  // Lengths that are not a whole, non-zero number of frames: 16-bit mono takes 2 bytes a frame, so
  // 0 and 3 fail; 16-bit stereo takes 4, so 6 fails; 3 bytes of format 1 cannot be shared evenly
  // by two channels.
  struct Case {
    int32_t format, length, layout;
  } refused[] = {{2, 0, 0}, {2, 3, 0}, {2, 6, 1}, {1, 3, 1}};
  for (const Case& c : refused) {
    int32_t id = -1;
    EXPECT_EQ(QZAL_BufferSoundCreate(pcm.data(), 1, c.format, 22050, 0, c.length, c.layout, &id), 1) << c.length;
    EXPECT_STREQ(QZAL_GetLastError(), "Failed to buffer the given data\n");
    EXPECT_EQ(id, -1);
  }
  // Two assets exist without any buffer sound, as the tests that free their queues also find; the
  // second and third sounds add the other two.
  int32_t count = 0;
  QZAL_AudioGetCount(&count);
  EXPECT_EQ(count, 2 + 2) << "failed creations leave no dead slot behind";
}

// Each block is 480 samples of 16 bits, 960 bytes, so block i starts at byte i * 960 and lasts
// exactly one MixPeriod(480).
TEST_F(QzalQueues, ThreeBlocksGiveThreeEventsInOrder) {
  std::vector<int16_t> pcm(3 * 480, 4096);
  int32_t q = -1;
  ASSERT_EQ(QZAL_QueueCreate(2, 48000, 0, 1, &q), 0);
  EXPECT_EQ(q, 200000);
  // Reading the log empties it, so the check at the end of the test also shows that queueing and
  // playing logged nothing.
  EXPECT_EQ(QzalLog::Text(), "create queue 200000\n");
  int32_t voice[3];
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 10 + i, i * 960, 960, &voice[i]), 0);
  EXPECT_EQ(voice[0], voice[1]) << "one voice carries the queue";
  EXPECT_EQ(voice[1], voice[2]);
  int32_t playing = -1;
  const AudioPlayDesc d = Request(q);
  ASSERT_EQ(QZAL_AudioPlay(&d, &playing), 0);
  ASSERT_GT(playing, voice[0]) << "the play gives the same voice its next instance id";
  // One round more than there are blocks, which leaves the last block a spare period in which to
  // be reported.
  for (int i = 0; i < 4; ++i) {
    MixPeriod(480);
    QZAL_Tick();
  }
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[size_t(i)].queueId, q);
    EXPECT_EQ(events[size_t(i)].bufferId, 10 + i);
    EXPECT_EQ(events[size_t(i)].freeing, 0);
  }
  EXPECT_TRUE(Events().empty()) << "handed out once";

  // The queue has run dry: playing it again finds nothing to play.
  EXPECT_EQ(QZAL_AudioPlay(&d, &playing), 0);
  EXPECT_EQ(playing, -1);
  EXPECT_EQ(QzalLog::Text(), "Error: Audio queue has no queued buffers\n");
}

TEST_F(QzalQueues, FreeingAQueueHandsBackItsUnplayedBlocks) {
  std::vector<int16_t> pcm(960, 0);
  int32_t q, v;
  QZAL_QueueCreate(2, 48000, 0, 1, &q);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 4, 0, 960, &v);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 5, 960, 960, &v);
  // The queue was never played and no tick follows, so these events come from the free itself, in
  // the order the blocks were queued.
  ASSERT_EQ(QZAL_QueueFree(q), 0);
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bufferId, 4);
  EXPECT_EQ(events[1].bufferId, 5);
  EXPECT_EQ(events[0].freeing, 1);
  EXPECT_EQ(events[1].freeing, 1);
  int32_t count = -1;
  QZAL_AudioGetCount(&count);
  EXPECT_EQ(count, 2) << "the blocks' buffer sounds went with them";
  EXPECT_EQ(QZAL_QueueFree(q), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio queue\n");
}

// A queue whose voice played out takes new blocks on that voice: freeing it hands every one of
// them back, with the shut-down flag, and lets go of their device buffers.
TEST_F(QzalQueues, FreeingAQueueAfterItPlayedOutHandsBackTheBlocksQueuedSince) {
  std::vector<int16_t> pcm(960, 0);
  int32_t q, v;
  QZAL_QueueCreate(2, 48000, 0, 1, &q);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 4, 0, 960, &v);
  int32_t playing = -1;
  const AudioPlayDesc d = Request(q);
  ASSERT_EQ(QZAL_AudioPlay(&d, &playing), 0);
  for (int i = 0; i < 3; ++i) {
    MixPeriod(480);
    QZAL_Tick();
  }
  auto events = Events();
  ASSERT_EQ(events.size(), 1u) << "the first block played out";
  EXPECT_EQ(events[0].freeing, 0);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 5, 0, 960, &v);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 6, 960, 960, &v);
  // Looked up before the free, while the instance id still leads to its voice; the source is then
  // examined once the queue is gone.
  const uint32_t source = QZAL_SourceNames()[size_t(VoiceOf(v) ? VoiceOf(v)->sourceIndex : 0)];
  ASSERT_EQ(QZAL_QueueFree(q), 0);
  events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bufferId, 5);
  EXPECT_EQ(events[1].bufferId, 6);
  EXPECT_EQ(events[0].freeing, 1);
  EXPECT_EQ(events[1].freeing, 1);
  int32_t queued = -1;
  qzalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 0) << "the source holds none of the blocks";
  int32_t count = -1;
  QZAL_AudioGetCount(&count);
  EXPECT_EQ(count, 2) << "the blocks' buffer sounds went with them";
}

TEST_F(QzalQueues, AFinishedBlockWithoutBufferSoundGivesMinusOne) {
  std::vector<int16_t> pcm(960, 0);
  int32_t q, v;
  QZAL_QueueCreate(2, 48000, 0, 1, &q);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 4, 0, 960, &v);
  ALCcontext* c = qzalcGetCurrentContext();
  // Plants a finished device buffer, 9999, that belongs to no buffer sound. Block 4 is never
  // played and gives no event of its own, so the one event after the tick is for the planted
  // buffer.
  c->unqueued[QZAL_SourceNames()[size_t(VoiceOf(v)->sourceIndex)]].push_back(9999);
  QZAL_Tick();
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bufferId, -1);
  EXPECT_EQ(events[0].freeing, 0);
}

TEST_F(QzalQueues, AQueuePlaysOnceAtATime) {
  // 96000 bytes are one second at 48 kHz, so the first play is still sounding when the second is
  // asked for.
  std::vector<int16_t> pcm(48000, 100);
  int32_t q, v;
  QZAL_QueueCreate(2, 48000, 0, 0, &q);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 1, 0, 96000, &v);
  const AudioPlayDesc d = Request(q);
  int32_t first = -1, second = -1;
  QZAL_AudioPlay(&d, &first);
  ASSERT_GT(first, 0);
  // Drops the line logged by the queue's creation, as the next check compares the whole text.
  QzalLog::Take();
  QZAL_AudioPlay(&d, &second);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(QzalLog::Text(), "Error: Can only play one instance of each audio queue\n");
  // Stopped, the same voice plays it again; fading out, the next block reserves a new voice.
  AudioNoise* voice = VoiceOf(first);
  QZAL_AudioStop(first);
  // The stop takes a mixed period and a tick to complete; after them the voice can carry the queue
  // again.
  MixPeriod();
  QZAL_Tick();
  int32_t next = -1;
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 2, 0, 96000, &next);
  EXPECT_EQ(VoiceOf(next), voice);
  QZAL_AudioPlay(&d, &second);
  EXPECT_EQ(VoiceOf(second), voice);
  MixPeriod();
  QZAL_AudioStop(second);
  // No mix or tick follows this stop, so the voice is still fading when the next block arrives.
  // The assertion makes sure that this is the case being tested.
  ASSERT_EQ(voice->stopping, 1);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 3, 0, 960, &next);
  EXPECT_NE(VoiceOf(next), voice);
  EXPECT_EQ(QZAL_FindAsset(q)->queueVoice, VoiceOf(next));
  EXPECT_EQ(Events().size(), 0u) << "events are off for this queue";
}

// Changing the voice count destroys every voice record; the queue's current voice and the sync
// group's track voices must not be used afterwards. (Run under valgrind or ASan to see a fault.)
TEST_F(QzalQueues, ChangingTheVoiceCountLeavesNoDanglingVoices) {
  // Sets up three holders of voices before the change: a queue with a block waiting, a sync group
  // with two tracks of one sound, and an emitter with a playing sound.
  std::vector<int16_t> pcm(960, 0);
  int32_t q, v;
  QZAL_QueueCreate(2, 48000, 0, 1, &q);
  QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 4, 0, 960, &v);
  int32_t g, track;
  QZAL_SyncGroupCreate(0, &g);
  QZAL_SyncGroupAddSound(g, 0, &track);
  QZAL_SyncGroupAddSound(g, 0, &track);
  QZAL_SyncGroupPlay(g);
  int32_t e;
  QZAL_EmitterCreate(&e);
  Play(0, 2, e);
  int32_t playing = 0;
  QZAL_SyncGroupIsPlaying(g, &playing);
  // Without a group that is really playing, the later check for 0 would prove nothing.
  ASSERT_EQ(playing, 1);

  ASSERT_EQ(QZAL_EngineSetNumVoices(16), 0);
  EXPECT_EQ(QZAL_FindAsset(q)->queueVoice, nullptr);
  EXPECT_TRUE(QZAL_FindEmitter(e)->voices.empty());
  // The queue and the emitter drop their voices during the change itself, but the group's state is
  // brought up to date here.
  QZAL_Tick();
  QZAL_SyncGroupIsPlaying(g, &playing);
  EXPECT_EQ(playing, 0) << "a group whose tracks lost their voices is Stopped at the next tick";
  // The queue, the emitter and the group outlive their voices: the queue takes a new block and can
  // be freed, and the group plays again.
  EXPECT_EQ(QZAL_QueueBuffer(q, reinterpret_cast<const uint8_t*>(pcm.data()), 5, 0, 960, &v), 0);
  EXPECT_EQ(QZAL_QueueFree(q), 0);
  QZAL_EmitterFree(e);
  QZAL_SyncGroupPlay(g);
  QZAL_SyncGroupIsPlaying(g, &playing);
  EXPECT_EQ(playing, 1);
}

}  // namespace
