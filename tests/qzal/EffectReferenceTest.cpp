// The effects against independent references: the five biquads against sox's filters of the
// same cookbook shapes, and the reverb, bitcrusher and compressor against small Python models
// written from their definitions (plain Python, single precision emulated with struct).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QzalFixture.h"
#include "qzal/AudioEffect.h"

namespace {

// Runs each effect and an outside reference over the same mono 48 kHz signal and limits the
// largest difference between any two samples. The library's side works in memory on a copy of the
// input. The reference side goes through raw float files in a scratch folder, where sox or a
// generated Python program reads the input and leaves its result. Inputs are impulses, seeded
// noise or a sine, so each run repeats exactly. The tolerances follow from single-precision
// rounding, not from what can be heard.
const AudioOutputFormat kMono48k = {48000, 1};

class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qzalrefXXXXXX";
    m_dir = mkdtemp(dir);
  }
  ~Scratch() { Shell("rm -rf '" + m_dir + "'"); }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

 private:
  std::string m_dir;
};

void WriteFloats(const std::string& path, const std::vector<float>& s) {
  FILE* f = fopen(path.c_str(), "wb");
  // Bare floats in the machine's byte order with no header, which is what the sox arguments and
  // Python's struct format expect.
  fwrite(s.data(), sizeof(float), s.size(), f);
  fclose(f);
}

std::vector<float> ReadFloats(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<float> s(bytes.size() / sizeof(float));
  memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
  return s;
}

// Both vectors come by value: Process overwrites its buffer, and the caller still needs the
// untouched input for the reference. Each call makes a new effect, so no history carries over
// between cases.
std::vector<float> Apply(int32_t type, std::vector<double> params, std::vector<float> in) {
  auto e = AudioEffect::Create(type, params.data(), &kMono48k);
  e->Process(in.data(), 1, int32_t(in.size()));
  return in;
}

double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  // A reference that wrote too little or nothing differs in length and fails here, instead of
  // passing on a short comparison.
  if (a.size() != b.size()) return INFINITY;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::fmax(m, std::fabs(double(a[i]) - double(b[i])));
  return m;
}

std::vector<float> Impulse(size_t n, float level) {
  std::vector<float> s(n, 0.0f);
  s[0] = level;
  return s;
}

std::vector<float> Noise(size_t n, float level, uint32_t seed) {
  std::vector<float> s(n);
  for (float& v : s) {
    // The unsigned product wraps by design. The upper 24 bits, less 2^23, run from -2^23 to 2^23 -
    // 1, which a float holds exactly; the result lies from -level up to just below +level.
    seed = seed * 1664525u + 1013904223u;
    v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) * level;
  }
  return s;
}

struct FilterCase {
  int32_t type;
  double freq, q, gain;  // gain linear; sox takes dB
};

std::string SoxEffect(const FilterCase& c) {
  char text[160];
  // A gain of 2 becomes about 6.02 dB, 0.25 about -12.04 dB, and 1 becomes 0 dB. The low and high
  // pass ignore it.
  const double db = 20 * std::log10(c.gain);
  switch (c.type) {
    // The trailing q tells sox that the width is a Q value, and 17 digits carry a double over
    // unchanged. Mind the order: the equalizer takes its gain last, the shelves take it first.
    case kEffectLPF2: snprintf(text, sizeof text, "lowpass -2 %.17g %.17gq", c.freq, c.q); break;
    case kEffectHPF2: snprintf(text, sizeof text, "highpass -2 %.17g %.17gq", c.freq, c.q); break;
    case kEffectPeakEQ: snprintf(text, sizeof text, "equalizer %.17g %.17gq %.17g", c.freq, c.q, db); break;
    case kEffectLoShelf: snprintf(text, sizeof text, "bass %.17g %.17g %.17gq", db, c.freq, c.q); break;
    default: snprintf(text, sizeof text, "treble %.17g %.17g %.17gq", db, c.freq, c.q); break;
  }
  return text;
}

std::vector<float> Sox(const Scratch& dir, const FilterCase& c, const std::vector<float>& in) {
  WriteFloats(dir.Path("in.f32"), in);
  const std::string raw = "-t raw -e floating-point -b 32 -r 48000 -c 1 ";
  // -D turns dithering off, as added noise would swamp differences this small.
  const std::string out = Shell("sox -D " + raw + "'" + dir.Path("in.f32") + "' " + raw + "'" + dir.Path("out.f32") +
                                "' " + SoxEffect(c));
  // sox is silent when all is well, so any message, such as a clipping warning, fails the case.
  EXPECT_EQ(out, "") << SoxEffect(c);
  return ReadFloats(dir.Path("out.f32"));
}

TEST(QzalEffectReference, FilterImpulseResponsesMatchSox) {
  Scratch dir;
  // Impulses below 1, as sox clips above it; q up to 10.
  const FilterCase cases[] = {
      {kEffectLPF2, 1000, 1, 1},     {kEffectLPF2, 200, 10, 1},     {kEffectLPF2, 15000, 2.5, 1},
      {kEffectHPF2, 1000, 1, 1},     {kEffectHPF2, 300, 4, 1},      {kEffectHPF2, 12000, 10, 1},
      {kEffectPeakEQ, 1000, 1, 2},   {kEffectPeakEQ, 3000, 8, 0.25}, {kEffectLoShelf, 200, 1, 2},
      {kEffectLoShelf, 500, 3, 0.5}, {kEffectHiShelf, 5000, 1, 3},  {kEffectHiShelf, 8000, 2, 0.2}};
  for (const FilterCase& c : cases) {
    const std::vector<float> in = Impulse(4096, 0.1f);
    // The filter's own values start at index 1; the entry before them is 0 in every list here.
    const std::vector<float> ours = Apply(c.type, {0, c.freq, c.q, c.gain}, in);
    EXPECT_LE(MaxDiff(ours, Sox(dir, c, in)), 1e-7) << SoxEffect(c);
  }
}

TEST(QzalEffectReference, FiltersOnNoiseAndHighQMatchSoxWithinTheirPrecision) {
  Scratch dir;
  const FilterCase cases[] = {{kEffectLPF2, 500, 40, 1},       {kEffectHPF2, 2000, 100, 1},
                              {kEffectPeakEQ, 1500, 30, 8},    {kEffectLoShelf, 300, 1, 10},
                              {kEffectHiShelf, 6000, 5, 0.05}, {kEffectLPF2, 3000, 1.5, 1},
                              {kEffectHPF2, 80, 4, 1},         {kEffectLoShelf, 200, 1, 4}};
  for (const FilterCase& c : cases) {
    // The low level leaves headroom: the largest gain, 10, lifts 0.05 to about 0.5, under sox's
    // limit of 1.
    const std::vector<float> in = Noise(8192, 0.05f, 7);
    const std::vector<float> ours = Apply(c.type, {0, c.freq, c.q, c.gain}, in);
    // Float history and the single-precision 2 pi: the error grows with the resonance and gain
    // (sox keeps its history in double).
    const double tolerance = 2e-7 * c.q * std::fmax(c.gain, 1.0) * 4;
    EXPECT_LE(MaxDiff(ours, Sox(dir, c, in)), tolerance) << SoxEffect(c);
  }
}

// Runs a Python model over the input file; the model reads "in.f32" and writes "out.f32".
std::vector<float> Model(const Scratch& dir, const std::string& program, const std::vector<float>& in) {
  WriteFloats(dir.Path("in.f32"), in);
  FILE* f = fopen(dir.Path("model.py").c_str(), "w");
  // Python computes in double, so f32 packs and unpacks a value to round it to single precision. A
  // model uses it just where the effect's arithmetic is expected to round, reads its input from xs
  // and must leave one output per sample in ys.
  const std::string prelude =
      "import struct, math, sys\n"
      "def f32(x):\n    return struct.unpack('f', struct.pack('f', x))[0]\n"
      "data = open(sys.argv[1] + '/in.f32', 'rb').read()\n"
      "xs = list(struct.unpack('%df' % (len(data) // 4), data))\n";
  const std::string coda = "open(sys.argv[1] + '/out.f32', 'wb').write(struct.pack('%df' % len(ys), *ys))\n";
  fputs((prelude + program + coda).c_str(), f);
  fclose(f);
  const std::string out = Shell("/usr/bin/python3 '" + dir.Path("model.py") + "' '" + dir.Path("") + "'");
  // A Python traceback would show up here, before the samples are compared.
  EXPECT_EQ(out, "");
  return ReadFloats(dir.Path("out.f32"));
}

TEST(QzalEffectReference, ReverbMatchesItsModel) {
  Scratch dir;
  // Delay lengths are given for 44.1 kHz and scaled: 1116 becomes 1214.69, rounded to 1215
  // samples. The parameters 0.5 and 0.3 give a feedback of 0.5 * 0.28 + 0.7 = 0.84 and a damping
  // of 0.3 * 0.4 = 0.12. flush sets values below the smallest normal float to zero, which Python
  // wouldn't do by itself.
  const char* model = R"(
combs = [1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617]
passes = [556, 441, 341, 225]
size = lambda t: max(1, int(math.floor(t * 48000 / 44100.0 + 0.5)))
cb = [[0.0] * size(t) for t in combs]; cp = [0] * 8; cs = [0.0] * 8
ab = [[0.0] * size(t) for t in passes]; ap = [0] * 4
fb = f32(f32(0.5 * f32(0.28)) + f32(0.7)); d1 = f32(0.3 * f32(0.4)); d2 = f32(1 - d1); wet = f32(0.6)
flush = lambda v: 0.0 if abs(v) < 1.1754943508222875e-38 else v
ys = []
for x in xs:
    inp = f32(x * f32(0.015)); total = 0.0
    for i in range(8):
        v = flush(cb[i][cp[i]])
        cs[i] = flush(f32(cs[i] * d1 + f32(v * d2)))
        cb[i][cp[i]] = f32(inp + cs[i] * fb)
        cp[i] = (cp[i] + 1) % len(cb[i]); total = f32(total + v)
    out = total
    for i in range(4):
        v = flush(ab[i][ap[i]])
        ab[i][ap[i]] = f32(out + v * 0.5)
        ap[i] = (ap[i] + 1) % len(ab[i]); out = f32(v - out)
    ys.append(f32(out * wet + f32((1 - wet) * x)))
)";
  // The longest comb is 1760 samples, so 6000 samples let the impulse go round every loop at least
  // three times.
  std::vector<float> in = Impulse(6000, 0.8f);
  const std::vector<float> tail = Noise(1000, 0.3f, 3);
  // The noise fills samples 3000 to 3999 and meets a reverb that is still ringing; the 2000 silent
  // samples after it show the decay.
  std::copy(tail.begin(), tail.end(), in.begin() + 3000);
  const std::vector<float> ours = Apply(kEffectReverb1, {0, 0.5, 0.3, 0.6}, in);
  EXPECT_LE(MaxDiff(ours, Model(dir, model, in)), 2e-6);
}

TEST(QzalEffectReference, BitcrusherMatchesItsModel) {
  Scratch dir;
  // Five bits give 16 steps, with 15 used above zero: 0.5 becomes 8 / 15, while -0.5 stays -8 /
  // 16. Halves round away from zero, unlike Python's own round. A new sample is taken every third
  // frame and held in between.
  const char* model = R"(
def q(v, steps):
    s = steps - 1 if v > 0 else steps
    r = v * s
    r = math.floor(r + 0.5) if r >= 0 else -math.floor(-r + 0.5)
    return r / s
target = 1.7; cur = 1.0; held = 0.0; phase = 0; steps = 2 ** (5 - 1); m = f32(0.75)
ys = []
for x in xs:
    cur = target * 0.02584021599565367 + cur * 0.9741597840043463
    if phase == 0:
        held = q(min(max(cur * x, -1.0), 1.0), steps)
    else:
        held = q(held, steps)
    ys.append(f32(held * m + f32(f32(1 - m) * x)))
    phase = (phase + 1) % 3
)";
  // Loud enough that the gain of 1.7 takes peaks to 1.19, so the clamp to 1 is tested too.
  const std::vector<float> in = Noise(3000, 0.7f, 11);
  auto e = AudioEffect::Create(kEffectBitcrusher, std::vector<double>{0, 1, 3, 5, 0.75}.data(), &kMono48k);
  // Set after creation, so the gain glides from 1 instead of starting at 1.7; the model's first
  // value is about 1.018. Apply has no place for this step, hence the direct calls.
  e->SetParam(1, 1.7);
  std::vector<float> ours = in;
  e->Process(ours.data(), 1, int32_t(ours.size()));
  EXPECT_LE(MaxDiff(ours, Model(dir, model, in)), 1e-6);
}

TEST(QzalEffectReference, CompressorMatchesItsModel) {
  Scratch dir;
  // The envelope is the excess over the threshold in dB. A steady 0.9 against 0.2 is 13.06 dB
  // over; a ratio of 3 keeps a third of that, so the level settles near 0.33. The test for a peak
  // above 0 guards the logarithm, and the sine's very first sample is 0.
  const char* model = R"(
env = 0.0; thr = 0.2; ratio = 3.0
ka = math.exp(-1 / (48000 * 0.01)); kr = math.exp(-1 / (48000 * 0.1))
ys = []
for x in xs:
    s = 1.0 * x; peak = abs(s)
    over = max(20 * math.log10(peak) - 20 * math.log10(thr), 0.0) if peak > 0 else 0.0
    k = ka if over > env else kr
    env = over + (env - over) * k
    red = 10 ** ((env / ratio - env) / 20)
    ys.append(f32(1.0 * (red * s)))
)";
  std::vector<float> in(9600);
  // The loud half lasts 0.1 s, ten attack times. The quiet half stays below the threshold, so
  // there the envelope only releases.
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(double(i) * 0.05)) * (i < 4800 ? 0.9f : 0.1f);
  const std::vector<float> ours = Apply(kEffectCompressor, {0, 1, 0.2, 3, 0.01, 0.1, 1}, in);
  EXPECT_LE(MaxDiff(ours, Model(dir, model, in)), 1e-6);
}

}  // namespace
