// The socket hot paths against baselines in the same run: the engine framing (UnpackKVX) over
// 10^6 64-byte packets arriving in random splits, and over one 64 MiB packet in 64 KiB reads,
// each against the same reads framed by a plain loop (whole packets taken from the read where they
// lie, a split one gathered in a buffer of its own); and the frame pass over 64 idle sockets
// against an empty loop over the table. Prints each against its baseline and the ratio.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <algorithm>
#include <cstdlib>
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

// The baseline: the same reads framed by a plain loop. A packet that lies whole in a read is taken
// where it lies; a packet split over reads is gathered in a buffer, each of its bytes copied once,
// and taken from there when complete. Sums what Unpack sums.
uint64_t PlainFraming(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts, std::vector<uint8_t>& gather) {
  uint64_t sum = 0;
  size_t gathered = 0;  // bytes of a split packet held in `gather`
  const uint8_t* read = stream.data();
  auto packetSize = [](const uint8_t* p) { return kPacketHeaderSize + size_t(Net_ReadU32(p + 8)); };
  auto take = [&](const uint8_t* p) {
    if (Net_ReadU32(p) != kPacketMagic || Net_ReadU32(p + 4) != kPacketHeaderSize) abort();
    sum += Net_ReadU32(p + 8) + p[kPacketHeaderSize];
  };
  for (size_t n : cuts) {
    const uint8_t* p = read;
    const uint8_t* const end = read + n;
    read = end;
    if (gathered) {
      // Complete the header first, then the packet it announces.
      if (gathered < kPacketHeaderSize) {
        const size_t more = std::min(size_t(end - p), kPacketHeaderSize - gathered);
        memcpy(gather.data() + gathered, p, more);
        gathered += more;
        p += more;
        if (gathered < kPacketHeaderSize) continue;
      }
      const size_t size = packetSize(gather.data());
      if (gather.size() < size) gather.resize(size);
      const size_t more = std::min(size_t(end - p), size - gathered);
      memcpy(gather.data() + gathered, p, more);
      gathered += more;
      p += more;
      if (gathered < size) continue;
      take(gather.data());
      gathered = 0;
    }
    while (size_t(end - p) >= kPacketHeaderSize && size_t(end - p) >= packetSize(p)) {
      take(p);
      p += packetSize(p);
    }
    if (p < end) {
      gathered = size_t(end - p);
      if (gather.size() < gathered) gather.resize(std::max(gathered, size_t(kPacketHeaderSize)));
      memcpy(gather.data(), p, gathered);
    }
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

void BM_PlainFraming_RandomSplits(benchmark::State& state) {
  std::vector<uint8_t> stream = Stream(kPackets, kPayload);
  const std::vector<size_t> cuts = Splits(stream.size());
  std::vector<uint8_t> gather;
  qzSocket s(eSocketType_tcp, kSocketScriptMaxMessage);
  if (PlainFraming(stream, cuts, gather) != Unpack(s, stream, cuts))
    state.SkipWithError("the plain loop and the framing disagree");
  for (auto _ : state) benchmark::DoNotOptimize(PlainFraming(stream, cuts, gather));
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_PlainFraming_RandomSplits)->Unit(benchmark::kMillisecond);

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

void BM_PlainFraming_64MiBPacketIn64KiBReads(benchmark::State& state) {
  std::vector<uint8_t> stream = Stream(1, 64 * 1024 * 1024);
  std::vector<size_t> cuts(stream.size() / 65536, 65536);
  if (const size_t rest = stream.size() % 65536) cuts.push_back(rest);
  std::vector<uint8_t> gather;
  qzSocket s(eSocketType_tcp, 64 * 1024 * 1024);
  if (PlainFraming(stream, cuts, gather) != Unpack(s, stream, cuts))
    state.SkipWithError("the plain loop and the framing disagree");
  for (auto _ : state) benchmark::DoNotOptimize(PlainFraming(stream, cuts, gather));
  state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_PlainFraming_64MiBPacketIn64KiBReads)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  return bench_ratio::Main(argc, argv,
                           {{"BM_UnpackKVX_RandomSplits", "BM_PlainFraming_RandomSplits"},
                            {"BM_UnpackKVX_64MiBPacketIn64KiBReads", "BM_PlainFraming_64MiBPacketIn64KiBReads"},
                            {"BM_ProcessSockets_64Idle", "BM_EmptyLoopOverTheTable"}});
}
