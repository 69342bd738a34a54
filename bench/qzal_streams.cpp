// Ogg Vorbis reading: one minute of 44.1 kHz stereo decoded through VorbisMemoryStream::Read into
// 16,384-byte queue buffers, against a bare ov_read loop over the same memory. The stream's share
// (markers, whole-frame requests, position reads) should vanish next to the decoding itself.
#include <benchmark/benchmark.h>
#include <tremor/ivorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qzal/CompressedAudioStream.h"

namespace {

// Builds the Ogg file once, on the first call, and keeps it in memory for both benchmarks. A
// failed command leaves an empty image, which is kept too, so the tools are not run again and
// callers must check for it.
const std::vector<uint8_t>& Image() {
  static std::vector<uint8_t> image = [] {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/qzal-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + dir + "/m.wav synth 60 sine 440 sine 660 vol 0.5 && oggenc -Q -o " +
                            dir + "/m.ogg " + dir + "/m.wav";
    if (system(cmd.c_str()) != 0) return std::vector<uint8_t>();
    std::vector<uint8_t> out;
    if (FILE* f = fopen((dir + "/m.ogg").c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
      fclose(f);
    }
    return out;
  }();
  return image;
}

void StreamRead(benchmark::State& state) {
  const std::vector<uint8_t>& image = Image();
  if (image.empty()) return state.SkipWithError("sox or oggenc missing");
  std::vector<uint8_t> bytes(16384);
  uint64_t total = 0;
  for (auto _ : state) {
    VorbisMemoryStream s(image.data(), image.size());
    s.Open();
    // A fresh stream decodes the whole image in each iteration, until a Read moves it out of
    // Ready. At 16 bits, one minute is 60 * 44,100 * 4 = 10,584,000 bytes, about 646 full buffers.
    while (s.GetState() == StreamState::Ready) {
      PcmBuffer b(bytes.data(), bytes.size(), -1);
      s.Read(b);
      total += b.Used();
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(StreamRead)->Unit(benchmark::kMillisecond);

// A read cursor over the shared image, which it does not own; the close callback therefore has
// nothing to release.
struct Mem {
  const std::vector<uint8_t>* image;
  size_t at = 0;
};

void BareOvRead(benchmark::State& state) {
  const std::vector<uint8_t>& image = Image();
  if (image.empty()) return state.SkipWithError("sox or oggenc missing");
  const ov_callbacks cb = {
      [](void* p, size_t s, size_t n, void* u) -> size_t {
        auto* m = static_cast<Mem*>(u);
        // Clamps to what is left, so at the end k is 0, which the decoder takes as end of file.
        // Tremor asks for items of one byte, so the byte count is also the item count.
        const size_t k = std::min(s * n, m->image->size() - m->at);
        memcpy(p, m->image->data() + m->at, k);
        m->at += k;
        return k;
      },
      [](void* u, ogg_int64_t o, int w) -> int {
        auto* m = static_cast<Mem*>(u);
        const int64_t base = w == SEEK_SET ? 0 : w == SEEK_CUR ? int64_t(m->at) : int64_t(m->image->size());
        // A position equal to the size is allowed, since the decoder seeks to the end to find the
        // length. A refused seek leaves the cursor where it was.
        if (base + o < 0 || base + o > int64_t(m->image->size())) return -1;
        m->at = size_t(base + o);
        return 0;
      },
      [](void*) { return 0; }, [](void* u) { return long(static_cast<Mem*>(u)->at); }};
  std::vector<char> bytes(16384);
  uint64_t total = 0;
  for (auto _ : state) {
    Mem m{&image};
    OggVorbis_File vf;
    ov_open_callbacks(&m, &vf, nullptr, 0, cb);
    long n;
    while ((n = ov_read(&vf, bytes.data(), int(bytes.size()), nullptr)) > 0) total += uint64_t(n);
    ov_clear(&vf);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BareOvRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
