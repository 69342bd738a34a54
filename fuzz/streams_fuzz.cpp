// Compressed sounds come from game files: the Vorbis memory stream (opened, read with looping and
// seeks), the whole-sound decode and the WAV header parser all take outside bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qzal/CompressedAudioStream.h"
#include "qzal/QZAL_Host.h"

// Tremor's search for the links of a chained stream drops the serial-number list that its header
// read made when a later link's headers fail (_bisect_forward_serialno returns before freeing
// it): 4 bytes a malformed file, inside the decoder's archive, which is called and not ours to
// change. The leak checker is told of that one allocation site only.
extern "C" const char* __lsan_default_suppressions() { return "leak:_fetch_headers\n"; }

namespace {
struct Mem {
  const uint8_t* data;
  size_t size, at;
};
const WavIo kIo = {[](void* b, uint64_t s, uint64_t c, void* f) -> uint64_t {
                     auto* m = static_cast<Mem*>(f);
                     const uint64_t n = std::min<uint64_t>(s * c, m->size - m->at);
                     memcpy(b, m->data + m->at, n);
                     m->at += n;
                     return n;
                   },
                   [](void* f, int64_t o, int w) {
                     auto* m = static_cast<Mem*>(f);
                     const int64_t base = w == SEEK_SET ? 0 : w == SEEK_CUR ? int64_t(m->at) : int64_t(m->size);
                     m->at = size_t(std::clamp<int64_t>(base + o, 0, int64_t(m->size)));
                     return 0;
                   },
                   [](void* f) { return int64_t(static_cast<Mem*>(f)->at); }};
const QZALLogFunc kQuiet = {[](int32_t, const char*) {}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QZAL_SetLogFunc(&kQuiet);
  Mem m{data, size, 0};
  WavHeader h;
  if (WavParseHeader(h, &m, kIo) && (h.blockAlign == 0 || h.dataStart > size)) __builtin_trap();

  VorbisMemoryStream s(data, size);
  s.Open();
  if (s.GetState() != StreamState::Ready) return 0;
  if (s.Channels() < 1 || s.SampleRate() < 1 || s.TotalFrames() < 1) __builtin_trap();
  std::vector<uint8_t> bytes(16384);
  s.SetLooping(size & 1);
  s.SetLoopStart(0.01);
  for (int i = 0; i < 8 && s.GetState() == StreamState::Ready; ++i) {
    PcmBuffer b(bytes.data(), bytes.size(), -1);
    s.Read(b);
    if (b.Used() > b.Capacity() || b.Used() % (uint64_t(s.Channels()) * 2) != 0) __builtin_trap();
    if (i == 3) s.Seek(0.0);
  }
  // The whole decode allocates what the stream claims; keep it to sounds a fuzzer can afford.
  if (uint64_t(s.TotalFrames()) * uint64_t(s.Channels()) <= (1u << 22)) {
    if (PcmBuffer* pcm = DecodeVorbisMemory(data, size)) {
      QZAL_Free(pcm->Data());
      delete pcm;
    }
  }
  return 0;
}
