/*
 * Checks the queues of two sample records that pass audio from a producer to a consumer, first on
 * their own and then with a streaming source as the consumer. A record leaves the free list
 * through TakeFree, is filled and pushed, and becomes free again once it is played or flushed. The
 * queue itself returns to its pool only after both kProducerDone and kConsumerReleased are set, so
 * tests without a source set both flags themselves.
 */
#include <thread>

#include "LibraryFixture.h"
#include "qzal/BufferQueue.h"

namespace {

using QzalBufferQueues = QzalStarted;

TEST_F(QzalBufferQueues, TwoHalvesOfOneBlock) {
  BufferQueue* q = QZALEngine_AcquireBufferQueue();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Record(0).Capacity(), 16384u);
  EXPECT_EQ(q->Record(1).Data(), q->Record(0).Data() + 16384);
  EXPECT_NE(q->Record(0).Name(), q->Record(1).Name());
  EXPECT_TRUE(qzalIsBuffer(uint32_t(q->Record(0).Name())));
  // No source was attached here, so the consumer's flag has to come from the test too, or the
  // queue would stay out of the pool.
  q->SetFlags(kProducerDone | kConsumerReleased);
}

TEST_F(QzalBufferQueues, ThePoolGrowsOnDemandAndFollowsTheVoiceCount) {
  BufferQueuePool* pool = QZALEngine_BufferQueuePool();
  ASSERT_EQ(pool->QueueCount(), 64u);
  std::vector<BufferQueue*> taken;
  for (int i = 0; i < 65; ++i) taken.push_back(pool->AcquireQueue());
  EXPECT_EQ(pool->QueueCount(), 65u) << "the 65th is made on demand";
  for (BufferQueue* q : taken) q->SetFlags(kProducerDone | kConsumerReleased);
  EXPECT_EQ(pool->FreeCount(), 65u);

  // The figures fit half the voice count, but no fewer than 32, or than the voice count itself
  // when that is below 32: 40 gives 32, 20 gives 20 and 256 gives 128. The order makes the pool
  // both shrink and grow.
  const struct {
    int32_t voices;
    size_t queues;
  } cases[] = {{40, 32}, {20, 20}, {256, 128}, {63, 32}, {64, 32}, {128, 64}};
  for (const auto& c : cases) {
    QZAL_EngineSetNumVoices(c.voices);
    EXPECT_EQ(pool->QueueCount(), c.queues) << c.voices;
    EXPECT_EQ(pool->FreeCount(), c.queues) << c.voices;
  }
}

TEST_F(QzalBufferQueues, OnlyTheSecondSideToLetGoReturnsTheQueue) {
  BufferQueuePool* pool = QZALEngine_BufferQueuePool();
  BufferQueue* q = pool->AcquireQueue();
  const size_t free = pool->FreeCount();
  q->SetFlags(kProducerDone);
  EXPECT_EQ(q->TakeFree(), nullptr) << "records are free, but the producer is done";
  EXPECT_EQ(pool->FreeCount(), free) << "the consumer still holds it";
  q->SetFlags(kConsumerReleased);
  EXPECT_EQ(pool->FreeCount(), free + 1);
  EXPECT_EQ(q->GetFlags(), 0u) << "recycled";

  // Both sides letting go at the same moment: exactly one of them hands the queue back.
  for (int round = 0; round < 300; ++round) {
    BufferQueue* r = pool->AcquireQueue();
    // Counted after the acquire, so a queue handed back twice would show as before + 2 and one
    // handed back by neither side as before.
    const size_t before = pool->FreeCount();
    std::thread producer([r] { r->SetFlags(kProducerDone); });
    r->SetFlags(kConsumerReleased);
    // The count is read only after the join, when both SetFlags calls have returned.
    producer.join();
    ASSERT_EQ(pool->FreeCount(), before + 1) << "round " << round;
  }
}

TEST_F(QzalBufferQueues, ListsAfterEitherSideLetGo) {
  BufferQueue* q = QZALEngine_AcquireBufferQueue();
  PcmBuffer* a = q->TakeFree();
  PcmBuffer* b = q->TakeFree();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(q->TakeFree(), nullptr);
  // A nonzero fill makes the reset visible when Used() is read as 0 after the flush.
  a->Advance(100);
  q->PushFilled(a);
  q->ReturnFreeByName(-7);  // neither record's name: nothing happens
  EXPECT_EQ(q->FreeCount(), 0u);
  EXPECT_EQ(q->FilledCount(), 1u);
  q->FlushFilled();
  EXPECT_EQ(q->FreeCount(), 1u);
  EXPECT_EQ(a->Used(), 0u) << "reset on the way back";
  q->SetFlags(kConsumerReleased);
  b->Advance(8);
  q->PushFilled(b);
  EXPECT_EQ(q->FilledCount(), 0u) << "nobody will play it";
  EXPECT_EQ(q->FreeCount(), 2u);
  EXPECT_EQ(b->Used(), 0u);
  q->SetFlags(kProducerDone);
}

TEST_F(QzalBufferQueues, PcmFormats) {
  uint8_t bytes[4];
  PcmBuffer p(bytes, 4, 1);
  // Width is in bytes per sample, so (1, 2) is 16-bit mono. The last two pairs have no format:
  // Format() is -1 and each adds one error line to the log, while the frequency is stored all the
  // same.
  const struct {
    int32_t channels, width, format;
  } cases[] = {{1, 2, 0x1101}, {2, 1, 0x1102}, {2, 8, 0x10013}, {6, 4, 0x120C}, {4, 8, -1}, {3, 2, -1}};
  for (const auto& c : cases) {
    p.SetFormat(22050, c.channels, c.width);
    EXPECT_EQ(p.Format(), c.format) << c.channels << "x" << c.width;
    EXPECT_EQ(p.Frequency(), 22050);
  }
  EXPECT_EQ(QzalLog::Text(), "Error: Failed to set buffer format\nError: Failed to set buffer format\n");
}

// The test is the producer; a streaming source is the consumer.
class QzalStreamingSource : public QzalStarted {
 protected:
  void SetUp() override {
    QzalStarted::SetUp();
    // The base SetUp comes first because the source needs the library running. From here the test
    // holds the producer's side, and the source gets the consumer's side with the queue below.
    queue = QZALEngine_AcquireBufferQueue();
    qzalGenSources(1, &id);
    qzalSourcei(id, AL_SOURCE_TYPE, int32_t(AL_STREAMING));
    qzalSourcep(id, AL_SOURCE_BUFFER_QUEUE, queue);
    qzalSourcep(id, AL_SOURCE_BUS, g_AudioMixer.load()->MainBus());
    source = alcFindSource(qzalcGetCurrentContext(), id);
  }
  void TearDown() override {
    // The source is deleted while the library is still up, before the base class tears it down.
    qzalDeleteSources(1, &id);
    QzalStarted::TearDown();
  }
  // Fills one free record with `frames` frames of 16-bit mono, starting at track frame `at`.
  bool Produce(uint32_t frames, uint64_t at) {
    // Null when both records are in use or the producer is done; the caller then gets false.
    PcmBuffer* r = queue->TakeFree();
    if (!r) return false;
    std::vector<int16_t> pcm(frames, 1000);
    memcpy(r->WritePosition(), pcm.data(), frames * 2);
    r->Advance(frames * 2);
    // Ties the start of this record to track frame `at`, which is what AL_SEC_OFFSET counts from
    // while the record plays.
    r->AddMarker(0, at);
    r->SetFormat(48000, 1, 2);
    queue->PushFilled(r);
    return true;
  }
  BufferQueue* queue = nullptr;
  uint32_t id = 0;
  ALsource* source = nullptr;
};

TEST_F(QzalStreamingSource, RefillStallAndDrainedReset) {
  ASSERT_TRUE(Produce(512, 0));
  qzalSourcePlay(id);
  MixPeriod(256);
  EXPECT_EQ(source->state, uint32_t(AL_PLAYING)) << "the filled block was loaded and queued";
  EXPECT_EQ(source->buffersQueued, 1u);
  float seconds = 0;
  qzalGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_FLOAT_EQ(seconds, 256.0f / 48000);
  // Only 256 of the 512 frames are left, so this period runs the source dry without an
  // end-of-stream flag.
  MixPeriod(512);
  EXPECT_EQ(source->state, uint32_t(AL_PENDING)) << "starved but not ended: it stalls";
  EXPECT_EQ(source->pendingState, uint32_t(AL_PLAYING));
  EXPECT_EQ(queue->FreeCount(), 2u) << "the played record came back to be refilled";

  ASSERT_TRUE(Produce(512, 512));
  MixPeriod(128);
  EXPECT_EQ(source->state, uint32_t(AL_PLAYING)) << "resumes with the next block";
  qzalGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_FLOAT_EQ(seconds, (512.0f + 128) / 48000) << "the marker maps the block to the track";

  queue->SetFlags(kEndOfStream | kProducerDone);
  // 384 frames of the second block remain (512 - 128), so 1024 is enough to drain it and reach the
  // end.
  MixPeriod(1024);
  EXPECT_EQ(source->state, uint32_t(AL_STOPPED)) << "drained and ended: reset";
  EXPECT_EQ(source->bufferQueue, nullptr);
  EXPECT_EQ(QZALEngine_BufferQueuePool()->FreeCount(), 64u) << "both sides let go: back in the pool";
}

TEST_F(QzalStreamingSource, SeekingFlushesTheFilledBlocks) {
  ASSERT_TRUE(Produce(512, 0));
  qzalSourcePlay(id);
  MixPeriod(128);
  ASSERT_TRUE(Produce(512, 512));
  EXPECT_EQ(queue->FilledCount(), 1u);
  qzalSourceSeekStream(id);
  EXPECT_EQ(queue->FilledCount(), 0u);
  EXPECT_EQ(queue->FreeCount(), 2u) << "the queued block and the filled one are both free again";
  EXPECT_EQ(source->state, uint32_t(AL_PENDING));
  EXPECT_EQ(source->buffersQueued, 0u);
  // A start frame far from the earlier blocks shows that the position comes from the new marker:
  // 9000 + 64 frames, not a running total of what was played.
  ASSERT_TRUE(Produce(256, 9000));
  MixPeriod(64);
  EXPECT_EQ(source->state, uint32_t(AL_PLAYING));
  float seconds = 0;
  qzalGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_FLOAT_EQ(seconds, (9000.0f + 64) / 48000);
  qzalSourceStop(id);
  queue->SetFlags(kProducerDone);
}

}  // namespace
