// Ogg Vorbis and WAV streams: formats, loop rules, reading with markers, the WAV header checks and
// the whole-sound decode, on files made by sox and oggenc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "QzalFixture.h"
#include "qzal/CompressedAudioStream.h"

namespace {

// The static is filled by a lambda that runs on the first call, so later calls in the process
// share one folder. mkdtemp overwrites the X's in place, which is why the template is a local
// array and not a string literal.
std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qzal-streams-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// A sine made by sox, encoded by oggenc; `name` is cached per process.
std::string MakeOgg(const std::string& name, int channels, int rate, double seconds) {
  // The name alone decides whether a file is reused: a second call with the same name but another
  // rate, channel count or length gets the first file back. Tests that share a name must therefore
  // pass the same parameters.
  const std::string wav = TempDir() + "/" + name + ".wav", ogg = TempDir() + "/" + name + ".ogg";
  if (ReadFile(ogg).empty()) {
    Shell("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav + " synth " +
          std::to_string(seconds) + " sine 440 vol 0.5");
    Shell("oggenc -Q -o " + ogg + " " + wav);
  }
  return ogg;
}

// The reference decode. The options ask oggdec for headerless signed 16-bit little-endian samples,
// so the bytes can be copied straight into int16_t on a little-endian machine. Channels stay
// interleaved.
std::vector<int16_t> OggdecSamples(const std::string& ogg) {
  const std::string raw = ogg + ".raw";
  Shell("oggdec -Q -R -b 16 -e 0 -s 1 -o " + raw + " " + ogg);
  std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Lays the chunks out in the order given, so a test can misplace or omit one. Ids are written as
// they are and must be four characters long, and no pad byte follows an odd-sized body.
std::vector<uint8_t> MakeWavHeader(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
                                   const char* riff = "RIFF", const char* wave = "WAVE") {
  std::vector<uint8_t> out(riff, riff + 4);
  // The RIFF size leaves out its own eight bytes but counts the form id. A 16-byte fmt and an
  // 8-byte data chunk give 4 + 24 + 16 = 44.
  uint32_t size = 4;
  for (auto& [id, body] : chunks) size += 8 + uint32_t(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(size >> (8 * i)));
  out.insert(out.end(), wave, wave + 4);
  for (auto& [id, body] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    const uint32_t n = uint32_t(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// Builds the 16-byte fmt body. The two deltas spoil one derived field while the rest stays
// consistent: for 44100 Hz mono 16-bit the byte rate is 88200, and byteRateDelta 1 writes 88201.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, int byteRateDelta = 0, int alignDelta = 0) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u16(tag), u16(ch), u32(rate), u32(rate * ch * bits / 8 + byteRateDelta), u16(ch * bits / 8 + alignDelta), u16(bits);
  return b;
}

// The memory reader the fuzz target and the parser tests share.
struct MemFile {
  const std::vector<uint8_t>* bytes;
  uint64_t at = 0;
};
// The callbacks stand in for fread, fseek and ftell, in that order, with a MemFile as the file
// handle.
const WavIo kMemIo = {
    [](void* b, uint64_t s, uint64_t c, void* f) -> uint64_t {
      auto* m = static_cast<MemFile*>(f);
      // A read at the end is cut to the bytes left, so the parser sees a short count instead of
      // running past the vector.
      const uint64_t n = std::min<uint64_t>(s * c, m->bytes->size() - m->at);
      memcpy(b, m->bytes->data() + m->at, n);
      m->at += n;
      return n;
    },
    [](void* f, int64_t o, int w) {
      auto* m = static_cast<MemFile*>(f);
      const int64_t base = w == SEEK_SET ? 0 : w == SEEK_CUR ? int64_t(m->at) : int64_t(m->bytes->size());
      // Clamping keeps the position within 0 and the size, so the subtraction in the read callback
      // cannot wrap. A seek past the end reports success and stops at the end.
      m->at = uint64_t(std::clamp<int64_t>(base + o, 0, int64_t(m->bytes->size())));
      return 0;
    },
    [](void* f) { return int64_t(static_cast<MemFile*>(f)->at); }};

// Returns the parser's error text, which is empty on success. The MemFile lives only for this
// call, so a header copied to `out` is for looking at its fields, not for reading on.
std::string Parse(const std::vector<uint8_t>& bytes, WavHeader* out = nullptr) {
  MemFile f{&bytes};
  WavHeader h;
  WavParseHeader(h, &f, kMemIo);
  if (out) *out = h;
  return h.error;
}

}  // namespace

TEST(QzalPcmBuffer, SetFormatTable) {
  QzalLog log;
  uint8_t byte = 0;
  PcmBuffer b(&byte, 1, -1);
  struct Case {
    int channels, bytes;
    int32_t format;
  } cases[] = {{1, 1, 0x1100}, {1, 2, 0x1101}, {1, 4, 0x10010}, {1, 8, 0x10012}, {2, 1, 0x1102}, {2, 2, 0x1103},
               {2, 4, 0x10011}, {2, 8, 0x10013}, {4, 2, 0x1205}, {6, 2, 0x120B}, {7, 4, 0x120F}, {8, 1, 0x1210},
               {4, 8, -1},     {3, 2, -1},     {1, 3, -1}};
  // The last three cases have no format and give -1: eight-byte samples in four channels, three
  // channels, and three-byte samples. They each expect exactly one log line, which works because
  // Text() also empties the log.
  for (const Case& c : cases) {
    b.SetFormat(44100, c.channels, c.bytes);
    EXPECT_EQ(b.Format(), c.format) << c.channels << "x" << c.bytes;
    EXPECT_EQ(b.Frequency(), 44100);
    EXPECT_EQ(log.Text(), c.format == -1 ? "Error: Failed to set buffer format\n" : "") << c.channels << "x" << c.bytes;
  }
}

// Codes without a text of their own, 0 included, share the last one. The texts end in a newline
// themselves, so log lines that wrap them show two.
TEST(QzalStreams, VorbisErrorTexts) {
  EXPECT_STREQ(VorbisErrorText(-132), "Bitstream/page/packet is not Vorbis data.\n");
  EXPECT_STREQ(VorbisErrorText(-138), "Bitstream is not seekable.\n");
  EXPECT_STREQ(VorbisErrorText(-4), "Unknown error code.\n");
  EXPECT_STREQ(VorbisErrorText(0), "Unknown error code.\n");
}

TEST(QzalStreams, WholeDecodeMatchesOggdec) {
  QzalLog log;
  const std::string ogg = MakeOgg("sine2", 2, 44100, 1.0);
  const std::vector<uint8_t> image = ReadFile(ogg);
  ASSERT_FALSE(image.empty()) << "sox/oggenc missing";
  const std::vector<int16_t> ref = OggdecSamples(ogg);
  PcmBuffer* pcm = DecodeVorbisMemory(image.data(), image.size());
  ASSERT_NE(pcm, nullptr) << log.Text();
  EXPECT_EQ(pcm->Format(), 0x1103);
  EXPECT_EQ(pcm->Frequency(), 44100);
  // Used() counts bytes and the reference counts 16-bit samples. This must hold before the loop
  // below, which indexes the decoded data by the reference's length.
  ASSERT_EQ(pcm->Used(), ref.size() * 2);
  const auto* got = reinterpret_cast<const int16_t*>(pcm->Data());
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(ref[i])));
  // Each sample may differ by one 16-bit step: 1200 against 1201 passes, 1200 against 1202 does
  // not.
  EXPECT_LE(worst, 1);
  EXPECT_EQ(log.Text(), "");
  // The samples and the object are released separately, and the samples go first because their
  // pointer is read from the object.
  QZAL_Free(pcm->Data());
  delete pcm;
}

TEST(QzalStreams, BadImagesLogTheDecoderText) {
  QzalLog log;
  const std::vector<uint8_t> image = ReadFile(MakeOgg("sine1", 1, 22050, 0.5));
  ASSERT_FALSE(image.empty());
  const std::vector<uint8_t> junk(4096, 0x5A);
  EXPECT_EQ(DecodeVorbisMemory(junk.data(), junk.size()), nullptr);
  // The decoder's text is logged bare here, without the "Error: " prefix that other log lines
  // carry.
  EXPECT_EQ(log.Text(), VorbisErrorText(-132));
  // Cut inside the headers: the open fails with the decoder's own text.
  EXPECT_EQ(DecodeVorbisMemory(image.data(), 100), nullptr);
  // Kept in a variable because a second Text() would no longer contain it.
  const std::string text = log.Text();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, "Unknown error code.\n");
}

TEST(QzalStreams, LoopRules) {
  const std::vector<uint8_t> image = ReadFile(MakeOgg("sine1", 1, 22050, 0.5));
  VorbisMemoryStream s(image.data(), image.size());
  s.Open();
  ASSERT_EQ(s.GetState(), StreamState::Ready);
  // Half a second at 22050 Hz is 11025 frames. Loop points are set in seconds and read back in
  // frames, so 0.1 becomes 2205.
  const int64_t total = s.TotalFrames();
  EXPECT_EQ(total, 11025);
  EXPECT_EQ(s.LoopEnd(), total);
  struct Case {
    double start, end;
    int64_t wantStart, wantEnd;
  } cases[] = {
      {0.1, 0.0, 2205, total},       // loop end 0: the end
      {0.1, 100.0, 2205, total},     // past the end: the end
      {0.0, -1.0, 0, 1},             // negative: one frame
      {0.2, 0.1, 4410, 4411},        // end at or before the start: start + 1
      {100.0, 0.0, total - 1, total} // start past the end: end - 1
  };
  for (const Case& c : cases) {
    // Puts the loop end back to the end of the sound first. Otherwise the end left by the previous
    // case would limit the new start: after the case that ends at frame 1, a start of 0.2 would be
    // pulled back to 0.
    s.SetLoopEnd(0);
    s.SetLoopStart(c.start);
    s.SetLoopEnd(c.end);
    EXPECT_EQ(s.LoopStart(), c.wantStart) << c.start << " " << c.end;
    EXPECT_EQ(s.LoopEnd(), c.wantEnd) << c.start << " " << c.end;
  }
  // A start at or past the loop end is pulled back to loop end - 1.
  s.SetLoopStart(0);
  s.SetLoopEnd(0.1);
  s.SetLoopStart(0.3);
  // The loop ends at frame 2205 and 0.3 seconds is frame 6615, so the start lands on 2204 and one
  // frame is left to loop.
  EXPECT_EQ(s.LoopStart(), 2204);
}

TEST(QzalStreams, LoopingOnDefaultRegionNeverEnds) {
  const std::vector<uint8_t> image = ReadFile(MakeOgg("sine1", 1, 22050, 0.5));
  VorbisMemoryStream s(image.data(), image.size());
  s.Open();
  s.SetLooping(true);
  std::vector<uint8_t> bytes(BufferQueue::kBlockBytes);
  bool jumped = false;
  for (int i = 0; i < 10; ++i) {  // 10 x 8192 frames: several times round the 11025-frame sound
    PcmBuffer b(bytes.data(), bytes.size(), -1);
    s.Read(b);
    ASSERT_EQ(s.GetState(), StreamState::Ready) << i << s.GetErrorText();
    EXPECT_EQ(b.FreeBytes(), 0u);
    // The first marker tells where the read began, so only later ones are jumps. The first read
    // takes frames 0 to 8191; the second has 2833 left before the end, so its jump is marked at
    // buffer frame 2833.
    for (size_t m = 1; m < b.Markers().size(); ++m) {
      EXPECT_EQ(b.Markers()[m].second, 0u);  // the jump lands on the loop start
      jumped = true;
    }
  }
  EXPECT_TRUE(jumped);
  // Without looping it ends, and a seek back rearms it.
  s.SetLooping(false);
  // Ten reads leave the stream at frame 4745, with 6280 to go, less than one buffer. The bound
  // keeps a stream that fails to end from hanging the test.
  for (int i = 0; i < 3 && s.GetState() == StreamState::Ready; ++i) {
    PcmBuffer b(bytes.data(), bytes.size(), -1);
    s.Read(b);
  }
  EXPECT_EQ(s.GetState(), StreamState::Ended);
  // The seek alone takes the stream from Ended back to Ready; it is not opened again.
  s.Seek(0.1);
  EXPECT_EQ(s.GetState(), StreamState::Ready);
  EXPECT_EQ(s.Position(), 2205);
}

// Six channels make 12-byte frames, which do not divide the 16 KiB buffer: the stream must go on
// past the first buffer instead of reading a short request as the end.
TEST(QzalStreams, SixChannelsReadPastOneBuffer) {
  const std::vector<uint8_t> image = ReadFile(MakeOgg("sine6", 6, 44100, 0.5));
  ASSERT_FALSE(image.empty());
  VorbisMemoryStream s(image.data(), image.size());
  s.Open();
  ASSERT_EQ(s.Channels(), 6);
  std::vector<uint8_t> bytes(BufferQueue::kBlockBytes);
  uint64_t frames = 0;
  for (int i = 0; i < 100 && s.GetState() == StreamState::Ready; ++i) {
    PcmBuffer b(bytes.data(), bytes.size(), -1);
    s.Read(b);
    // A buffer takes 1365 whole frames, 16380 bytes, and the last four bytes stay unused. The
    // 22050 frames therefore need 17 reads.
    EXPECT_EQ(b.Used() % 12, 0u);
    frames += b.Used() / 12;
  }
  EXPECT_EQ(s.GetState(), StreamState::Ended);
  EXPECT_EQ(frames, 22050u);
}

TEST(QzalStreams, WavHeaderChecksInOrder) {
  const std::vector<uint8_t> data(8, 0);
  // Each failing image breaks one thing and keeps what the parser reads before it valid, so the
  // text shows which check stopped it. Three fmt bytes, for example, fail as a short read before
  // any field is judged.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {{'R', 'I', 'F', 'F'}, "Failed to read RIFF header\n"},
      {MakeWavHeader({}, "RIFX"), "File is not of RIFF format\n"},
      {MakeWavHeader({}, "RIFF", "WAVX"), "File is not of WAV format\n"},
      {MakeWavHeader({{"fmt ", Fmt(3, 1, 44100, 16)}, {"data", data}}), "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n"},
      {MakeWavHeader({{"fmt ", Fmt(1, 3, 44100, 16)}, {"data", data}}), "Invalid 'fmt' subchunk: Number of channels is not supported\n"},
      {MakeWavHeader({{"fmt ", Fmt(1, 1, 96000, 16)}, {"data", data}}), "Invalid 'fmt' subchunk: Sample rate is not supported\n"},
      {MakeWavHeader({{"fmt ", Fmt(1, 1, 44100, 24)}, {"data", data}}), "Invalid 'fmt' subchunk: Bit depth is not supported\n"},
      {MakeWavHeader({{"fmt ", Fmt(1, 1, 44100, 16, 1)}, {"data", data}}), "Invalid 'fmt' subchunk: Byte rate is invalid\n"},
      {MakeWavHeader({{"fmt ", Fmt(1, 1, 44100, 16, 0, 1)}, {"data", data}}), "Invalid 'fmt' subchunk: Block align is invalid\n"},
      {MakeWavHeader({{"fmt ", {1, 0, 1}}}), "Failed to read 'fmt' subchunk\n"},
      {MakeWavHeader({{"data", data}}), "Failed to find 'fmt' subchunk\n"},
      {MakeWavHeader({{"fmt ", Fmt(1, 1, 44100, 16)}}), "Failed to find 'data' subchunk\n"},
      {MakeWavHeader({{"LIST", {1, 2, 3, 4}}, {"fmt ", Fmt(1, 2, 22050, 8)}, {"data", data}}), ""},
      {MakeWavHeader({{"fmtX", Fmt(1, 1, 11025, 16)}, {"data", data}}), ""},  // three bytes name it
      {MakeWavHeader({{"data", data}, {"fmt ", Fmt(1, 1, 5512, 16)}}), ""},   // scanned on from the samples
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.bytes), c.error);
  // The RIFF size check comes between the two ids.
  std::vector<uint8_t> small = MakeWavHeader({});
  // An image without chunks has size 4, just the form id. The size is little-endian, so changing
  // its lowest byte makes it 3 while both ids stay right.
  small[4] = 3;
  EXPECT_EQ(Parse(small), "RIFF chunk size is invalid\n");
}

TEST(QzalStreams, WavFmtTakenAsSixteenBytes) {
  // An 18-byte fmt chunk: the scan resumes two bytes early and reads them as the next chunk id, so
  // the data chunk is missed.
  std::vector<uint8_t> fmt = Fmt(1, 1, 44100, 16);
  // The fmt body starts at byte 20, so the scan resumes at 36 while the data chunk begins at 38.
  // The id read there is two zeros, 'd' and 'a', and the size that follows comes out as 287092,
  // far beyond the end.
  fmt.push_back(0), fmt.push_back(0);
  WavHeader h;
  EXPECT_EQ(Parse(MakeWavHeader({{"fmt ", fmt}, {"data", std::vector<uint8_t>(4)}}), &h), "Failed to find 'data' subchunk\n");
  // A failed parse leaves no file in the header.
  EXPECT_EQ(h.file, nullptr);
}

// Gives each test its own log capture, and puts images on disk because the file streams take a
// path.
class QzalWavStream : public ::testing::Test {
 protected:
  // An existing file of the same name is overwritten, so tests that need their files side by side
  // must use different names.
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = TempDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  QzalLog log;
};

TEST_F(QzalWavStream, SoxWavReadsExactly) {
  const std::string path = TempDir() + "/soxpcm.wav";
  // The wavpcm type keeps sox to the plain 44-byte header. An extensible header would be longer
  // and shift the samples compared below.
  Shell("sox -n -r 22050 -c 1 -b 8 -t wavpcm " + path + " synth 0.5 sine 300");
  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_GT(file.size(), 44u);
  StreamInfo info;
  ASSERT_TRUE(GetWavFileInfo(path.c_str(), &info));
  EXPECT_EQ(info.sampleRate, 22050);
  EXPECT_EQ(info.channels, 1);
  EXPECT_DOUBLE_EQ(info.length, 0.5);
  WavFileStream s(path);
  s.Open();
  ASSERT_EQ(s.GetState(), StreamState::Ready);
  EXPECT_EQ(s.TotalFrames(), 11025);
  std::vector<uint8_t> bytes(BufferQueue::kBlockBytes), all;
  while (s.GetState() == StreamState::Ready) {
    PcmBuffer b(bytes.data(), bytes.size(), -1);
    s.Read(b);
    EXPECT_EQ(b.Format(), 0x1100);
    // The block is larger than the whole sound, 16384 bytes against 11025, so only the bytes the
    // read reports as used are collected.
    all.insert(all.end(), bytes.begin(), bytes.begin() + long(b.Used()));
  }
  EXPECT_EQ(s.GetState(), StreamState::Ended);
  EXPECT_EQ(all, std::vector<uint8_t>(file.begin() + 44, file.end()));
  s.Close();
  EXPECT_EQ(log.Text(), "");
}

TEST_F(QzalWavStream, LoopsAndSeeks) {
  std::vector<int16_t> samples(1000);
  // Each sample holds its own frame number, so a value read back tells which frame it came from.
  for (int i = 0; i < 1000; ++i) samples[size_t(i)] = int16_t(i);
  const std::string path = Write(MakeWav(1, 11025, 16, Pcm16(samples)), "ramp.wav");
  WavFileStream s(path);
  s.Open();
  // The times are written as frame over rate so that they come back to whole frames. The start is
  // set while the loop end is still the end of the sound, so it is not pulled back.
  s.SetLoopStart(100.0 / 11025);
  s.SetLoopEnd(200.0 / 11025);
  s.Seek(150.0 / 11025);
  s.SetLooping(true);
  std::vector<uint8_t> bytes(400);  // 200 frames
  PcmBuffer b(bytes.data(), bytes.size(), -1);
  s.Read(b);
  const auto* got = reinterpret_cast<const int16_t*>(bytes.data());
  EXPECT_EQ(got[0], 150);
  EXPECT_EQ(got[49], 199);
  EXPECT_EQ(got[50], 100);  // back at the loop start
  // A marker pairs a frame in the buffer with the frame of the sound heard there. The read takes
  // 50 frames from 150 to 199, then 100 from 100 to 199, then 50 more from 100, so the jumps fall
  // at buffer frames 50 and 150.
  ASSERT_EQ(b.Markers().size(), 3u);
  EXPECT_EQ(b.Markers()[0], (std::pair<uint64_t, uint64_t>{0, 150}));
  EXPECT_EQ(b.Markers()[1], (std::pair<uint64_t, uint64_t>{50, 100}));
  EXPECT_EQ(b.Markers()[2], (std::pair<uint64_t, uint64_t>{150, 100}));
}

TEST_F(QzalWavStream, OpenFailuresAndInfoTexts) {
  WavFileStream missing(TempDir() + "/nothing.wav");
  missing.Open();
  EXPECT_EQ(missing.GetState(), StreamState::Error);
  EXPECT_EQ(missing.GetErrorText(), "Failed to open file stream\n");
  StreamInfo info;
  EXPECT_FALSE(GetWavFileInfo((TempDir() + "/nothing.wav").c_str(), &info));
  EXPECT_FALSE(GetVorbisFileInfo((TempDir() + "/nothing.ogg").c_str(), &info));
  // Two lines for three failures: the info calls log theirs, while a stream's Open only keeps the
  // text for GetErrorText.
  EXPECT_EQ(log.Text(), "Error: Failed to open file stream\nError: Failed to open file stream\n");
  // Everything but the sample rate is valid here, so the WAV calls fail on that check alone. The
  // same file then serves as non-Vorbis input.
  const std::string bad = Write(MakeWavHeader({{"fmt ", Fmt(1, 1, 96000, 16)}, {"data", {0, 0}}}), "96k.wav");
  WavFileStream s(bad);
  s.Open();
  EXPECT_EQ(s.GetErrorText(), "Invalid 'fmt' subchunk: Sample rate is not supported\n");
  EXPECT_FALSE(GetWavFileInfo(bad.c_str(), &info));
  EXPECT_FALSE(GetVorbisFileInfo(bad.c_str(), &info));
  EXPECT_EQ(log.Text(),
            "Error: Failed to open file stream: Invalid 'fmt' subchunk: Sample rate is not supported\n\n"
            "Error: Failed to open file stream: Bitstream/page/packet is not Vorbis data.\n\n");
}

TEST_F(QzalWavStream, VorbisFileStreamAndInfo) {
  const std::string ogg = MakeOgg("sine2", 2, 44100, 1.0);
  StreamInfo info;
  ASSERT_TRUE(GetVorbisFileInfo(ogg.c_str(), &info));
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_DOUBLE_EQ(info.length, 1.0);
  VorbisFileStream s(ogg);
  s.Open();
  ASSERT_EQ(s.GetState(), StreamState::Ready);
  std::vector<uint8_t> bytes(BufferQueue::kBlockBytes);
  uint64_t total = 0;
  while (s.GetState() == StreamState::Ready) {
    PcmBuffer b(bytes.data(), bytes.size(), -1);
    s.Read(b);
    total += b.Used();
  }
  // Stereo 16-bit frames take four bytes, so one second is 176400 bytes, spread over 11 reads.
  EXPECT_EQ(total, 44100u * 4);
  s.Close();
  EXPECT_EQ(s.GetState(), StreamState::Closed);
  EXPECT_EQ(log.Text(), "");
}
