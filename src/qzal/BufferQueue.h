// Decoded PCM on its way from a decoding task (the producer, on a worker thread) to a streaming
// device source (the consumer, on the mixer side): two 16 KiB blocks travel between a free and a
// filled list, and three flags say what each side has done. Queues are pooled and recycled, so
// starting a streamed voice allocates no PCM memory.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "qzal/QZAL_Host.h"

// One block of interleaved PCM plus what the device layer needs to know about it.
class PcmBuffer {
 public:
  PcmBuffer(uint8_t* data, uint64_t capacity, int32_t name) : m_data(data), m_capacity(capacity), m_name(name) {}
  void Reset() {
    m_used = 0;
    m_markers.clear();
  }
  uint64_t FreeBytes() const { return m_capacity - m_used; }
  uint8_t* WritePosition() { return m_data + m_used; }
  void Advance(uint64_t n) { m_used += n; }
  void AddMarker(uint64_t frameOffset, uint64_t streamPosition) { m_markers.emplace_back(frameOffset, streamPosition); }
  // Stores the rate and picks the device format for the layout; an unknown one logs and gives -1.
  void SetFormat(int32_t rate, int32_t channels, int32_t bytesPerSample);
  uint8_t* Data() const { return m_data; }
  uint64_t Used() const { return m_used; }
  uint64_t Capacity() const { return m_capacity; }
  int32_t Name() const { return m_name; }
  int32_t Frequency() const { return m_frequency; }
  int32_t Format() const { return m_format; }
  const std::vector<std::pair<uint64_t, uint64_t>>& Markers() const { return m_markers; }

 private:
  uint8_t* m_data;
  uint64_t m_capacity;
  uint64_t m_used = 0;
  std::vector<std::pair<uint64_t, uint64_t>> m_markers;
  int32_t m_name;
  int32_t m_frequency = 0;
  int32_t m_format = -1;
};

enum BufferQueueFlags : uint32_t { kEndOfStream = 1, kProducerDone = 2, kConsumerReleased = 4 };

class BufferQueuePool;

class BufferQueue {
 public:
  static constexpr uint64_t kBlockBytes = 16384;
  explicit BufferQueue(BufferQueuePool* pool);
  ~BufferQueue();
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  // Makes the queue's two blocks and their device buffers the first time the queue is handed
  // out (a pool sized for many voices holds mostly queues that never stream). Called with no
  // lock held: it takes the context's.
  void MakeBlocks();
  PcmBuffer* TakeFree();
  void ReturnFree(PcmBuffer* record);
  void ReturnFreeByName(int32_t name);
  void PushFilled(PcmBuffer* record);
  PcmBuffer* PopFilled();
  void FlushFilled();
  uint32_t GetFlags() const { return m_flags.load(std::memory_order_acquire); }
  void ClearEndOfStream() { m_flags.fetch_and(~uint32_t(kEndOfStream), std::memory_order_acq_rel); }
  void SetFlags(uint32_t bits);
  void LabelBuffers(const char* name);
  void Recycle();
  PcmBuffer& Record(int i) { return *m_buffers[i]; }
  size_t FreeCount();
  size_t FilledCount();

 private:
  BufferQueuePool* m_pool;
  uint8_t* m_block = nullptr;
  std::deque<PcmBuffer*> m_free, m_filled;
  PcmBuffer* m_buffers[2] = {nullptr, nullptr};
  QZALMutex m_mutex;
  std::atomic<uint32_t> m_flags{0};
};

class BufferQueuePool {
 public:
  BufferQueuePool();
  ~BufferQueuePool();
  BufferQueue* AcquireQueue();
  void ReturnQueue(BufferQueue* queue);
  void Resize(size_t n);
  size_t QueueCount();
  size_t FreeCount();

 private:
  std::deque<BufferQueue*> m_free;
  std::vector<BufferQueue*> m_all;
  QZALMutex m_mutex;
};

// Loads a decoded block into its device buffer: the buffer refers to the block's bytes and its
// markers become the buffer's segment table.
void qzalBufferDataFromChunk(PcmBuffer* block);
