// The socket hot paths against baselines in the same run: the engine framing (UnpackKVX) over
// 10^6 64-byte packets arriving in random splits, and over one 64 MiB packet in 64 KiB reads,
// each against walking the same headers in one block; and the frame pass over 64 idle sockets
// against an empty loop over the table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/text/CRC32.h"
#include "foundation/threads/MainThread.h"
#include "net/Handshake.h"
#include "net/Network.h"
#include "net/qzSocket.h"

namespace {

const bool g_ready = [] {
  MemoryManager::Init();
  MarkMainThread();
  CRC32_InitTable();
  return true;
}();

constexpr int kPackets = 1000000;
constexpr int kPayload = 64;

std::vector<uint8_t> Stream(int packets, int payload) {
  std::vector<uint8_t> bytes(size_t(packets) * (payload + kPacketHeaderSize));
  uint8_t* p = bytes.data();
  for (int i = 0; i < packets; ++i) {
    Net_WriteU32(p, kPacketMagic);
    Net_WriteU32(p + 4, kPacketHeaderSize);
    Net_WriteU32(p + 8, uint32_t(payload));
    memset(p + kPacketHeaderSize, i & 0xFF, size_t(payload));
    p += kPacketHeaderSize + payload;
  }
  return bytes;
}

// Read sizes as a stream socket sees them: 1 to 4,096 bytes each, fixed by the seed.
std::vector<size_t> Splits(size_t total) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> size(1, 4096);
  std::vector<size_t> cuts;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min(size(random), total - at);
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

uint64_t Unpack(qzSocket& s, std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
  uint64_t sum = 0;
  size_t at = 0;
  for (size_t n : cuts) {
    uint8_t* begin = stream.data() + at;
    uint8_t* end = begin + n;
    uint8_t* message;
    int32_t length;
    while (UnpackKVX(&s, &begin, &end, &message, &length)) sum += uint64_t(length) + message[0];
    at += n;
  }
  return sum;
}

// The baseline: the same headers walked in one block, no reads, no pending tail.
uint64_t Walk(const std::vector<uint8_t>& stream) {
  uint64_t sum = 0;
  for (size_t at = 0; at + kPacketHeaderSize <= stream.size();) {
    const uint8_t* p = stream.data() + at;
    if (Net_ReadU32(p) != kPacketMagic || Net_ReadU32(p + 4) != kPacketHeaderSize) break;
    const uint32_t length = Net_ReadU32(p + 8);
    sum += length + p[kPacketHeaderSize];
    at += kPacketHeaderSize + length;
  }
  return sum;
}

void BM_UnpackKVX_RandomSplits(benchmark::State& state) {
  std::vector<uint8_t> stream = Stream(kPackets, kPayload);
  const std::vector<size_t> cuts = Splits(stream.size());
  qzSocket s(eSocketType_tcp, kSocketScriptMaxMessage);
  for (auto _ : state) benchmark::DoNotOptimize(Unpack(s, stream, cuts));
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_UnpackKVX_RandomSplits)->Unit(benchmark::kMillisecond);

void BM_WalkHeaders_OneBlock(benchmark::State& state) {
  const std::vector<uint8_t> stream = Stream(kPackets, kPayload);
  for (auto _ : state) benchmark::DoNotOptimize(Walk(stream));
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_WalkHeaders_OneBlock)->Unit(benchmark::kMillisecond);

void BM_UnpackKVX_64MiBPacketIn64KiBReads(benchmark::State& state) {
  std::vector<uint8_t> stream = Stream(1, 64 * 1024 * 1024);
  const std::vector<size_t> cuts(stream.size() / 65536, 65536);
  std::vector<size_t> all = cuts;
  if (const size_t rest = stream.size() % 65536) all.push_back(rest);
  qzSocket s(eSocketType_tcp, 64 * 1024 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(Unpack(s, stream, all));
  state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_UnpackKVX_64MiBPacketIn64KiBReads)->Unit(benchmark::kMillisecond);

void BM_WalkHeaders_64MiBPacket(benchmark::State& state) {
  const std::vector<uint8_t> stream = Stream(1, 64 * 1024 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(Walk(stream));
  state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_WalkHeaders_64MiBPacket)->Unit(benchmark::kMillisecond);

// 64 script sockets, each with its descriptor and receive buffer, nothing waiting.
void FillTableWithIdleSockets() {
  for (int i = 0; i < kSocketTableSize; ++i) {
    qzSocket* s = new qzSocket(i % 2 ? eSocketType_udp : eSocketType_tcp, kSocketScriptMaxMessage);
    s->m_SlotId = i;
    s->AllocReceiveBuffer(kSocketScriptReceiveBuffer);
    s->Create();
    g_SocketTable[i] = {1, s, nullptr, nullptr};
  }
}

void BM_ProcessSockets_64Idle(benchmark::State& state) {
  FillTableWithIdleSockets();
  Network_ProcessSockets();  // the interface set's first read is not timed
  for (auto _ : state) Network_ProcessSockets();
  Network_FreeAll();
}
BENCHMARK(BM_ProcessSockets_64Idle)->Unit(benchmark::kMicrosecond);

void BM_EmptyLoopOverTheTable(benchmark::State& state) {
  FillTableWithIdleSockets();
  for (auto _ : state) {
    int used = 0;
    for (SocketSlot& slot : g_SocketTable) {
      benchmark::DoNotOptimize(slot);
      used += slot.inUse;
    }
    benchmark::DoNotOptimize(used);
  }
  Network_FreeAll();
}
BENCHMARK(BM_EmptyLoopOverTheTable)->Unit(benchmark::kMicrosecond);

}  // namespace
