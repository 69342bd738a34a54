/*
 * Moves blocks of PCM from a producer to a consumer and keeps the queues that carry them in a
 * pool. TakeFree hands a block out for filling, PushFilled and PopFilled pass it across, and
 * ReturnFree or ReturnFreeByName empties it for the next round. The lists change under the queue's
 * mutex, while the flags are one atomic word. When both closing bits are set, SetFlags gives the
 * queue back to its pool, which recycles it before AcquireQueue can hand it out again.
 */
#include "qzal/BufferQueue.h"

#include <algorithm>
#include <mutex>

#include "qzal/QZAL_Error.h"
#include "qzal/QZOpenAL.h"

void PcmBuffer::SetFormat(int32_t rate, int32_t channels, int32_t bytes) {
  m_frequency = rate;
  // Sample widths of 1, 2, 4 and 8 bytes select columns 0 to 3, and another width gives -1, which
  // skips the lookup. Six channels at 2 bytes, for example, end up with 0x120B.
  const int column = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : bytes == 8 ? 3 : -1;
  static const struct {
    int32_t channels;
    int32_t formats[4];
  } kTable[] = {{1, {0x1100, 0x1101, 0x10010, 0x10012}},
                {2, {0x1102, 0x1103, 0x10011, 0x10013}},
                {4, {0x1204, 0x1205, 0x1206, -1}},
                {6, {0x120A, 0x120B, 0x120C, -1}},
                {7, {0x120D, 0x120E, 0x120F, -1}},
                {8, {0x1210, 0x1211, 0x1212, -1}}};
  // Cleared first, so a layout outside the table cannot keep the format of an earlier call.
  m_format = -1;
  if (column >= 0)
    for (const auto& row : kTable)
      if (row.channels == channels) m_format = row.formats[column];
  if (m_format == -1) QZAL_Log(2, "Error: Failed to set buffer format\n");
}

BufferQueue::BufferQueue(BufferQueuePool* pool) : m_pool(pool) {}

void BufferQueue::MakeBlocks() {
  if (m_buffers[0]) return;
  uint8_t* block = static_cast<uint8_t*>(QZAL_Alloc(2 * kBlockBytes));
  uint32_t names[2] = {0, 0};
  qzalGenBuffers(2, names);
  QZAL_CHECK("Generating buffers", "BufferQueue");
  // Taken only after the device call, so the queue's mutex is not held while the context's lock is
  // wanted.
  std::lock_guard<QZALMutex> hold(m_mutex);
  m_block = block;
  for (int i = 0; i < 2; ++i) {
    // Both records share one allocation, the second starting at byte 16384, so m_block is the only
    // pointer to free.
    m_buffers[i] = new PcmBuffer(m_block + i * kBlockBytes, kBlockBytes, int32_t(names[i]));
    m_free.push_back(m_buffers[i]);
  }
}

BufferQueue::~BufferQueue() {
  if (!m_buffers[0]) return;
  const uint32_t names[2] = {uint32_t(m_buffers[0]->Name()), uint32_t(m_buffers[1]->Name())};
  // The device buffers refer to the block's bytes, so their names go before the memory does.
  if (qzalcGetCurrentContext()) {
    qzalDeleteBuffers(2, names);
    QZAL_CHECK("Deleting buffers", "~BufferQueue");
  }
  QZAL_Free(m_block);
  delete m_buffers[0];
  delete m_buffers[1];
}

PcmBuffer* BufferQueue::TakeFree() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  // Either closing bit stops the supply: the caller gets null even while blocks are free.
  if (m_free.empty() || (GetFlags() & (kProducerDone | kConsumerReleased))) return nullptr;
  PcmBuffer* r = m_free.front();
  m_free.pop_front();
  return r;
}

void BufferQueue::ReturnFree(PcmBuffer* r) {
  std::lock_guard<QZALMutex> hold(m_mutex);
  r->Reset();
  m_free.push_back(r);
}

void BufferQueue::ReturnFreeByName(int32_t name) {
  std::lock_guard<QZALMutex> hold(m_mutex);
  // Looks through the queue's own two records, as a name is all the caller has; an unknown name
  // changes nothing.
  for (PcmBuffer* r : m_buffers)
    if (r && r->Name() == name) {
      r->Reset();
      m_free.push_back(r);
      return;
    }
}

void BufferQueue::PushFilled(PcmBuffer* r) {
  std::lock_guard<QZALMutex> hold(m_mutex);
  // Once either side has finished, a late block is emptied and put on the free list, so it never
  // reaches PopFilled.
  if (GetFlags() & (kProducerDone | kConsumerReleased)) {
    r->Reset();
    m_free.push_back(r);
    return;
  }
  m_filled.push_back(r);
}

PcmBuffer* BufferQueue::PopFilled() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  if (m_filled.empty()) return nullptr;
  PcmBuffer* r = m_filled.front();
  m_filled.pop_front();
  return r;
}

void BufferQueue::FlushFilled() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  for (PcmBuffer* r : m_filled) {
    r->Reset();
    m_free.push_back(r);
  }
  m_filled.clear();
}

void BufferQueue::SetFlags(uint32_t bits) {
  // Only the side whose bit completes the pair hands the queue back: the value before this OR
  // tells, where re-reading the word afterwards would let both sides see both bits.
  const uint32_t before = m_flags.fetch_or(bits, std::memory_order_acq_rel);
  const uint32_t both = kProducerDone | kConsumerReleased;
  // With 2 already set, adding 4 completes the pair and returns the queue; a further 4 would find
  // 6 there and do nothing. Another voice may own the queue from then on, so nothing here touches
  // it after the call.
  if ((before & both) != both && ((before | bits) & both) == both) m_pool->ReturnQueue(this);
}

void BufferQueue::LabelBuffers(const char* name) {
  for (PcmBuffer* r : m_buffers)
    if (r) qzalBufferSetName(uint32_t(r->Name()), name);
}

void BufferQueue::Recycle() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  // Rebuilt from the two records, so a block that was still taken out comes back and none is
  // listed twice.
  m_free.clear();
  m_filled.clear();
  for (PcmBuffer* r : m_buffers)
    if (r) {
      r->Reset();
      m_free.push_back(r);
    }
  m_flags.store(0, std::memory_order_release);
}

size_t BufferQueue::FreeCount() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  return m_free.size();
}

size_t BufferQueue::FilledCount() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  return m_filled.size();
}

BufferQueuePool::BufferQueuePool() {
  m_all.reserve(64);
  for (int i = 0; i < 64; ++i) {
    m_all.push_back(new BufferQueue(this));
    m_free.push_back(m_all.back());
  }
}

BufferQueuePool::~BufferQueuePool() {
  for (auto it = m_all.rbegin(); it != m_all.rend(); ++it) delete *it;
}

BufferQueue* BufferQueuePool::AcquireQueue() {
  BufferQueue* q;
  {
    std::lock_guard<QZALMutex> hold(m_mutex);
    if (!m_free.empty()) {
      q = m_free.front();
      m_free.pop_front();
    } else {
      m_all.push_back(new BufferQueue(this));
      q = m_all.back();
    }
  }
  // Outside the scope above, because the pool's mutex must be free while the context's lock is
  // taken.
  q->MakeBlocks();
  return q;
}

void BufferQueuePool::ReturnQueue(BufferQueue* q) {
  // Must come before the listing: a queue in m_free can be acquired by another thread at once.
  q->Recycle();
  std::lock_guard<QZALMutex> hold(m_mutex);
  m_free.push_back(q);
}

void BufferQueuePool::Resize(size_t n) {
  std::vector<BufferQueue*> dropped;
  {
    std::lock_guard<QZALMutex> hold(m_mutex);
    m_free.clear();
    while (m_all.size() > n) {
      dropped.push_back(m_all.back());
      m_all.pop_back();
    }
    m_all.reserve(n);
    while (m_all.size() < n) m_all.push_back(new BufferQueue(this));
    for (BufferQueue* q : m_all) m_free.push_back(q);
  }
  // Their device buffers go under the context's lock, never under the pool's.
  for (BufferQueue* q : dropped) delete q;
}

size_t BufferQueuePool::QueueCount() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  return m_all.size();
}

size_t BufferQueuePool::FreeCount() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  return m_free.size();
}

void qzalBufferDataFromChunk(PcmBuffer* block) {
  qzalBufferDataDecoded(uint32_t(block->Name()), uint32_t(block->Format()), block->Data(), int32_t(block->Used()),
                 block->Frequency());
  ALCcontext* c = qzalcGetCurrentContext();
  if (!c) return;
  c->lock.Lock();
  // The buffer gets a pointer to the block's own marker vector, so resetting or refilling the
  // block changes the segment table too.
  if (ALbuffer* b = alcFindBuffer(c, uint32_t(block->Name()))) b->segments = &block->Markers();
  c->lock.Unlock();
}
