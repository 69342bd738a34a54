/*
 * Decodes Ogg Vorbis from memory or a host file, and PCM WAV from a host file, into PcmBuffer
 * blocks, and reads the format and length of such files. Opening a stream parses its headers and
 * takes the state from Opening to Ready, or to Error with a text. Read then fills a block from the
 * current frame, records markers that tie block offsets to stream positions, and jumps back at the
 * loop end. When the data runs out the state becomes Ended, which a seek or a loop change can undo
 * through Rearm. Positions and loop points are counted in frames.
 */
#include "qzal/CompressedAudioStream.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "qzal/QZAL_Host.h"

// Allocated at the first open and kept until the stream is destroyed, so closing and reopening use
// the same memory.
struct VorbisDecoder {
  OggVorbis_File file;
};

// ---- loop region ----

void CompressedAudioStream::SetLoopStart(double seconds) {
  // The time is cut to whole frames and then held below both the total and the loop end. At 44100
  // Hz with a loop end of 88200, 2.5 seconds gives 110250, which becomes 88199 in a longer stream.
  const int64_t frames = int64_t(double(m_sampleRate) * seconds);
  int64_t v;
  if (frames >= m_totalFrames) v = m_totalFrames < 2 ? 0 : m_totalFrames - 1;
  else if (frames < 0) v = 0;
  else if (frames >= m_loopEnd) v = m_loopEnd < 2 ? 0 : m_loopEnd - 1;
  else v = frames;
  m_loopStart = v;
  Rearm();
}

void CompressedAudioStream::SetLoopEnd(double seconds) {
  const int64_t frames = int64_t(double(m_sampleRate) * seconds);
  int64_t v;
  // Zero stands for the end of the stream, as does a value beyond it. An end at or before the
  // start moves to one frame after it: with a start of 1000, an end of 600 becomes 1001.
  if (frames == 0 || frames > m_totalFrames) v = m_totalFrames;
  else if (frames < 0) v = 1;
  else if (m_loopStart >= frames) v = std::min(m_totalFrames, m_loopStart + 1);
  else v = frames;
  m_loopEnd = v;
  Rearm();
}

void CompressedAudioStream::SetLooping(bool flag) {
  m_looping = flag;
  Rearm();
}

void CompressedAudioStream::Rearm() {
  // Ended is left only if there is something to read again: frames remain, or looping is on and
  // the position lies in the region. Closed and Error are not touched.
  if (m_state == StreamState::Ended && (m_position < m_totalFrames || (m_looping && InLoopRegion())))
    m_state = StreamState::Ready;
}

// ---- vorbisfile glue ----

const char* VorbisErrorText(int code) {
  // The codes are the OV_ constants of the Vorbis headers, -131 being OV_EINVAL. Each text carries
  // its own newline, which callers that log it as a bare string rely on.
  switch (code) {
    case -1: return "The call returned a 'false' status.\n";
    case -2: return "Reached end of file.\n";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)\n";
    case -128: return "A read from media returned an error.\n";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131: return "Invalid argument value.\n";
    case -132: return "Bitstream/page/packet is not Vorbis data.\n";
    case -133: return "Invalid Vorbis bitstream header.\n";
    case -134: return "Vorbis version mismatch.\n";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136: return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137:
      return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.\n";
    case -138: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
  }
}

// The memory stream is its own data source: reads and seeks stay inside the image.
struct VorbisMemoryCallbacks {
  static size_t Read(void* dest, size_t size, size_t count, void* user) {
    auto* s = static_cast<CompressedAudioStream*>(user);
    // An offset at or past the size gives 0 here, where a plain subtraction could wrap to a huge
    // count.
    const uint64_t left = s->m_readOffset < s->m_sourceSize ? s->m_sourceSize - s->m_readOffset : 0;
    uint64_t want = uint64_t(size) * uint64_t(count);
    if (size && want / size != count) want = left;  // an overflowing request asks for everything
    const uint64_t n = std::min(want, left);
    if (n) memcpy(dest, static_cast<const uint8_t*>(s->m_source) + s->m_readOffset, n);
    s->m_readOffset += n;
    return size_t(n);
  }
  static int Seek(void* user, ogg_int64_t offset, int whence) {
    auto* s = static_cast<CompressedAudioStream*>(user);
    int64_t base;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = int64_t(s->m_readOffset); break;
      case SEEK_END: base = int64_t(s->m_sourceSize); break;
      default: return -1;
    }
    // Computed without overflow: an offset far out of range clamps like any other.
    int64_t target;
    if (__builtin_add_overflow(base, int64_t(offset), &target)) target = offset < 0 ? -1 : INT64_MAX;
    // A seek out of range still moves the offset, to the nearer end of the image, and reports -1.
    if (target < 0) {
      s->m_readOffset = 0;
      return -1;
    }
    if (uint64_t(target) > s->m_sourceSize) {
      s->m_readOffset = s->m_sourceSize;
      return -1;
    }
    s->m_readOffset = uint64_t(target);
    return 0;
  }
  // There is no handle to close, and the image stays as it is when ov_clear calls this.
  static int Close(void*) { return 0; }
  static long Tell(void* user) { return long(static_cast<CompressedAudioStream*>(user)->m_readOffset); }
};

namespace {

const ov_callbacks kMemoryCallbacks = {VorbisMemoryCallbacks::Read, VorbisMemoryCallbacks::Seek,
                                       VorbisMemoryCallbacks::Close, VorbisMemoryCallbacks::Tell};

size_t HostRead(void* dest, size_t size, size_t count, void* file) {
  return size_t(QZAL_Files().Read(dest, size, count, file));
}
int HostSeek(void* file, ogg_int64_t offset, int whence) { return QZAL_Files().Seek(file, offset, whence); }
// ov_clear calls this, so once a decoder is open it owns the host file, and closing the file
// separately would close it twice.
int HostClose(void* file) { return QZAL_Files().Close(file); }
long HostTell(void* file) { return long(QZAL_Files().Tell(file)); }
const ov_callbacks kHostCallbacks = {HostRead, HostSeek, HostClose, HostTell};

// Reads format and lengths; each failure goes to `fail` with its text. With `stream` the stream's
// totals are set.
template <typename FailFn>
bool ReadVorbisInfo(OggVorbis_File* vf, StreamInfo* info, FailFn fail, int64_t* rawOut, int64_t* pcmOut) {
  vorbis_info* vi = ov_info(vf, -1);
  if (!vi) {
    fail("Failed to retrieve vorbis info\n");
    return false;
  }
  // Stored before the checks, so a failed call can leave these two fields filled in; the two
  // totals are written only on success.
  info->sampleRate = int32_t(vi->rate);
  info->channels = vi->channels;
  if (vi->rate < 1) {
    fail("Sample rate was invalid\n");
    return false;
  }
  if (vi->channels < 1) {
    fail("Number of channels was invalid\n");
    return false;
  }
  const int64_t raw = ov_raw_total(vf, -1);
  // OV_EINVAL is negative as well, so it has to be tested before the check for less than 1 to get
  // its own text.
  if (raw == OV_EINVAL) {
    fail("Failed to read the length of the encoded stream\n");
    return false;
  }
  if (raw < 1) {
    fail("Encoded stream contained no data\n");
    return false;
  }
  const int64_t pcm = ov_pcm_total(vf, -1);
  if (pcm == OV_EINVAL) {
    fail("Failed to read the length of the decoded stream\n");
    return false;
  }
  if (pcm < 1) {
    fail("Decoded stream contained no data\n");
    return false;
  }
  info->length = double(pcm) / double(vi->rate);
  *rawOut = raw;
  *pcmOut = pcm;
  return true;
}

}  // namespace

// ---- Vorbis streams ----

VorbisStream::~VorbisStream() {
  // ov_clear releases what vorbisfile attached to the struct, so it runs before the delete, and
  // only on a struct that was really opened.
  if (m_decoderOpen) ov_clear(&m_decoder->file);
  delete m_decoder;
}

void VorbisStream::Close() {
  if (m_decoderOpen) {
    ov_clear(&m_decoder->file);
    // Keeps a second Close or the destructor from clearing the same decoder again.
    m_decoderOpen = false;
  }
  m_state = StreamState::Closed;
}

void VorbisStream::Fail(const char* text) {
  // Close sets the state to Closed, so Error has to be written after it.
  Close();
  m_state = StreamState::Error;
  m_errorText = text;
}

bool VorbisStream::ReadInfo() {
  StreamInfo info;
  int64_t raw = 0, pcm = 0;
  // When this returns false, the lambda has already closed the decoder and set Error; the members
  // below are assigned only from a complete result.
  if (!ReadVorbisInfo(&m_decoder->file, &info, [this](const char* t) { Fail(t); }, &raw, &pcm)) return false;
  m_sampleRate = info.sampleRate;
  m_channels = info.channels;
  m_length = info.length;
  // Tremor's encoded length leaves out the header pages, so it is kept apart: narrowing the memory
  // window to it would cut off the image's last pages and make every later seek fail.
  m_rawTotal = raw;
  // The loop end starts at the stream's end, so looping without a chosen end plays to the last
  // frame before it jumps.
  m_totalFrames = m_loopEnd = pcm;
  return true;
}

void VorbisMemoryStream::Open() {
  m_state = StreamState::Opening;
  if (!m_decoder) m_decoder = new VorbisDecoder;
  // Opening parses from the current offset, so a reopened stream has to start again at the first
  // byte.
  m_readOffset = 0;
  const int r = ov_open_callbacks(this, &m_decoder->file, nullptr, 0, kMemoryCallbacks);
  // m_decoderOpen is still false here, so Fail does not call ov_clear on a struct that vorbisfile
  // has already cleaned up.
  if (r != 0) {
    Fail(VorbisErrorText(r));
    return;
  }
  m_decoderOpen = true;
  // Set before ReadInfo, which puts Error in its place on failure; the other order would cover the
  // failure up.
  m_state = StreamState::Ready;
  ReadInfo();
}

void VorbisFileStream::OnOpened(void* file, void* user) {
  auto* s = static_cast<VorbisFileStream*>(user);
  if (!s->m_decoder) s->m_decoder = new VorbisDecoder;
  const int r = ov_open_callbacks(file, &s->m_decoder->file, nullptr, 0, kHostCallbacks);
  if (r != 0) {
    // vorbisfile leaves the source open when opening fails, so the handle is closed here.
    QZAL_Files().Close(file);
    s->Fail(VorbisErrorText(r));
    return;
  }
  s->m_decoderOpen = true;
  s->m_source = file;
  s->m_state = StreamState::Ready;
  // If this fails, Fail closes the decoder, and the host file with it.
  s->ReadInfo();
}

void VorbisFileStream::OnFailed(void* user) { static_cast<VorbisFileStream*>(user)->Fail("Failed to open file stream\n"); }

void VorbisFileStream::Open() {
  m_state = StreamState::Opening;
  // The state stays Opening until one of the callbacks runs. The stream passes itself as their
  // user pointer, so it must live until then.
  QZAL_Files().Open(m_fileName.c_str(), this, OnOpened, OnFailed);
}

void VorbisStream::Read(PcmBuffer& buffer) {
  // Tremor delivers 16-bit samples, so a stereo frame takes 4 bytes.
  const uint64_t frameBytes = uint64_t(m_channels) * 2;
  buffer.SetFormat(m_sampleRate, m_channels, 2);
  // A channel count of 0 would make the divisions below divide by zero.
  if (frameBytes == 0) {
    Fail(VorbisErrorText(OV_EINVAL));
    return;
  }
  // Ties the place where new data begins to the stream frame it comes from. A stereo buffer
  // already holding 4096 bytes gets its marker at frame 1024.
  buffer.AddMarker(buffer.Used() / frameBytes, uint64_t(m_position));
  // Tremor answers 0 to a request shorter than one frame, and 0 means the end: ask for whole
  // frames only, and count a buffer with less than a frame free as full.
  const uint64_t maxRequest = (uint64_t(INT_MAX) / frameBytes) * frameBytes;
  // With six channels a frame is 12 bytes, so an empty block of 16384 is filled to 16380 and the 4
  // bytes left over end the loop.
  while (buffer.FreeBytes() >= frameBytes) {
    uint64_t request = std::min(buffer.FreeBytes() / frameBytes * frameBytes, maxRequest);
    // Cuts the request so that no frame past the loop end gets into the block. In stereo, at
    // position 900 with a loop end of 1000, at most 400 bytes are asked for.
    if (m_looping && InLoopRegion()) request = std::min(request, uint64_t(m_loopEnd - m_position) * frameBytes);
    const long got = ov_read(&m_decoder->file, reinterpret_cast<char*>(buffer.WritePosition()), int(request), nullptr);
    if (got == 0) {
      // Bytes written by earlier passes stay in the buffer, so the last block may be short but
      // still holds audio.
      m_state = StreamState::Ended;
      return;
    }
    if (got < 0) {
      Fail(VorbisErrorText(int(got)));
      return;
    }
    buffer.Advance(uint64_t(got));
    const int64_t old = m_position;
    m_position = ov_pcm_tell(&m_decoder->file);
    // Only a read that crosses the loop end jumps back. A stream that was moved beyond the region
    // has old at or past m_loopEnd and plays on to its real end.
    if (m_looping && old < m_loopEnd && m_position >= m_loopEnd) {
      const int r = ov_pcm_seek(&m_decoder->file, m_loopStart);
      if (r != 0) {
        Fail(VorbisErrorText(r));
        return;
      }
      m_position = ov_pcm_tell(&m_decoder->file);
      // Records the jump: if it lands on frame 200 with 500 frames in the block, the pair is (500,
      // 200), and block offsets from 500 on count from there.
      buffer.AddMarker(buffer.Used() / frameBytes, uint64_t(m_position));
    }
  }
}

void VorbisStream::Seek(double seconds) {
  const int64_t frames = int64_t(double(m_sampleRate) * seconds);
  // A seek to the current frame changes nothing, not even an Ended state.
  if (frames == m_position) return;
  if (!m_decoderOpen) return;
  const int r = ov_pcm_seek(&m_decoder->file, frames);
  // A failed seek is final: Fail closes the decoder, and later seeks return early until the stream
  // is opened again.
  if (r != 0) {
    Fail(VorbisErrorText(r));
    return;
  }
  m_position = ov_pcm_tell(&m_decoder->file);
  Rearm();
}

// ---- WAV ----

namespace {

// Built byte by byte, so the result depends on neither the host's byte order nor alignment. The
// bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Gives the parser the host's file functions; WavParseHeader reaches the file only through such a
// table.
const WavIo kHostWavIo = {[](void* b, uint64_t s, uint64_t c, void* f) { return QZAL_Files().Read(b, s, c, f); },
                          [](void* f, int64_t o, int w) { return QZAL_Files().Seek(f, o, w); },
                          [](void* f) { return QZAL_Files().Tell(f); }};

}  // namespace

bool WavParseHeader(WavHeader& h, void* file, const WavIo& io) {
  // Starts blank because the error text doubles as the stop signal of the loop below, and one left
  // from an earlier parse would end it at once.
  h = WavHeader{};
  h.file = file;
  uint8_t b[16];
  if (io.Read(b, 1, 12, file) < 12) {
    h.error = "Failed to read RIFF header\n";
  } else {
    h.riffId = Le32(b);
    h.riffSize = Le32(b + 4);
    h.waveId = Le32(b + 8);
    if (memcmp(b, "RIFF", 4) != 0) h.error = "File is not of RIFF format\n";
    else if (h.riffSize < 4) h.error = "RIFF chunk size is invalid\n";
    else if (memcmp(b + 8, "WAVE", 4) != 0) h.error = "File is not of WAV format\n";
  }
  bool haveFmt = false, haveData = false;
  // Runs until both chunks are found or an error is set. A short read of a chunk header only ends
  // the scan, and the text for the missing chunk is chosen afterwards.
  while (h.error.empty() && !(haveFmt && haveData)) {
    if (io.Read(b, 1, 8, file) < 8) break;
    const uint32_t size = Le32(b + 4);
    // Only three bytes name the format chunk, and it is always taken as 16 bytes long.
    if (memcmp(b, "fmt", 3) == 0) {
      if (io.Read(b, 1, 16, file) < 16) {
        h.error = "Failed to read 'fmt' subchunk\n";
        break;
      }
      h.formatTag = Le16(b);
      h.channels = Le16(b + 2);
      h.sampleRate = Le32(b + 4);
      h.byteRate = Le32(b + 8);
      h.blockAlign = Le16(b + 12);
      h.bitsPerSample = Le16(b + 14);
      const uint32_t r = h.sampleRate;
      // The first check that fails supplies the text. Byte rate and block align must agree with
      // the other fields: 44100 Hz, stereo, 16 bits needs 176400 and 4. This also keeps block
      // align from being 0 where it is a divisor later.
      if (h.formatTag != 1) h.error = "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n";
      else if (h.channels != 1 && h.channels != 2) h.error = "Invalid 'fmt' subchunk: Number of channels is not supported\n";
      else if (r != 5512 && r != 11025 && r != 22050 && r != 32000 && r != 44100 && r != 48000)
        h.error = "Invalid 'fmt' subchunk: Sample rate is not supported\n";
      else if (h.bitsPerSample != 8 && h.bitsPerSample != 16) h.error = "Invalid 'fmt' subchunk: Bit depth is not supported\n";
      else if (h.byteRate != r * h.channels * (h.bitsPerSample / 8u)) h.error = "Invalid 'fmt' subchunk: Byte rate is invalid\n";
      else if (h.blockAlign != h.channels * (h.bitsPerSample / 8u)) h.error = "Invalid 'fmt' subchunk: Block align is invalid\n";
      haveFmt = true;
    } else if (memcmp(b, "data", 4) == 0) {
      h.dataSize = size;
      // With the format already known the loop ends here and leaves the file at the first sample,
      // where the stream's first Read begins.
      h.dataStart = uint32_t(io.Tell(file));
      haveData = true;
    } else {
      io.Seek(file, int64_t(size), SEEK_CUR);
    }
  }
  if (h.error.empty()) {
    if (!haveFmt) h.error = "Failed to find 'fmt' subchunk\n";
    else if (!haveData) h.error = "Failed to find 'data' subchunk\n";
  }
  if (!h.error.empty()) {
    // Dropped so that Release will not close the handle; after a failed parse, closing it is up to
    // the caller.
    h.file = nullptr;
    return false;
  }
  return true;
}

WavFileStream::~WavFileStream() { Release(); }

void WavFileStream::Release() {
  if (m_header.file) QZAL_Files().Close(m_header.file);
  // A blank header has no file, so calling this again closes nothing.
  m_header = WavHeader{};
  m_source = nullptr;
}

void WavFileStream::Close() {
  Release();
  m_state = StreamState::Closed;
}

void WavFileStream::Fail(const char* text) {
  Release();
  m_state = StreamState::Error;
  m_errorText = text;
}

void WavFileStream::OnOpened(void* file, void* user) {
  auto* s = static_cast<WavFileStream*>(user);
  if (!WavParseHeader(s->m_header, file, kHostWavIo)) {
    QZAL_Files().Close(file);
    // Copied first, because Fail blanks m_header before it stores the text, and a pointer into the
    // header would no longer be valid.
    const std::string text = s->m_header.error;
    s->Fail(text.c_str());
    return;
  }
  const WavHeader& h = s->m_header;
  s->m_sampleRate = int32_t(h.sampleRate);
  s->m_channels = h.channels;
  s->m_state = StreamState::Ready;
  // Bytes divided by bytes per second: 1764000 / (44100 * 4) is 10 seconds.
  s->m_length = double(h.dataSize) / (double(h.sampleRate) * h.blockAlign);
  s->m_source = file;
  // Integer division, so an incomplete frame at the end is not counted.
  s->m_totalFrames = s->m_loopEnd = h.dataSize / h.blockAlign;
}

void WavFileStream::OnFailed(void* user) { static_cast<WavFileStream*>(user)->Fail("Failed to open file stream\n"); }

void WavFileStream::Open() {
  m_state = StreamState::Opening;
  QZAL_Files().Open(m_fileName.c_str(), this, OnOpened, OnFailed);
}

void WavFileStream::Read(PcmBuffer& buffer) {
  const uint64_t frameBytes = m_header.blockAlign;
  buffer.SetFormat(m_sampleRate, m_channels, m_header.bitsPerSample / 8);
  // Close and Fail blank the header, so a Read after either one ends in Error here, before the
  // divisions.
  if (frameBytes == 0 || !m_header.file) {
    Fail("A read from media returned an error.\n");
    return;
  }
  buffer.AddMarker(buffer.Used() / frameBytes, uint64_t(m_position));
  while (buffer.FreeBytes() >= frameBytes) {
    uint64_t request = buffer.FreeBytes() / frameBytes * frameBytes;
    if (m_looping && InLoopRegion()) request = std::min(request, uint64_t(m_loopEnd - m_position) * frameBytes);
    // The data chunk is taken to run to the end of the file.
    const uint64_t got = QZAL_Files().Read(buffer.WritePosition(), 1, request, m_header.file);
    if (got == 0) {
      m_state = StreamState::Ended;
      return;
    }
    buffer.Advance(got);
    const int64_t old = m_position;
    // Worked out from the file offset. With data starting at byte 44 and 4-byte frames, offset
    // 4140 is frame (4140 - 44) / 4 = 1024.
    m_position = (QZAL_Files().Tell(m_header.file) - int64_t(m_header.dataStart)) / int64_t(frameBytes);
    if (m_looping && old < m_loopEnd && m_position >= m_loopEnd) {
      // With the same layout, a loop start of 200 seeks to byte 44 + 800 = 844.
      QZAL_Files().Seek(m_header.file, int64_t(m_header.dataStart) + m_loopStart * int64_t(frameBytes), SEEK_SET);
      m_position = (QZAL_Files().Tell(m_header.file) - int64_t(m_header.dataStart)) / int64_t(frameBytes);
      buffer.AddMarker(buffer.Used() / frameBytes, uint64_t(m_position));
    }
  }
}

void WavFileStream::Seek(double seconds) {
  const int64_t frames = int64_t(double(m_sampleRate) * seconds);
  if (frames == m_position || !m_header.file) return;
  const int64_t block = m_header.blockAlign;
  QZAL_Files().Seek(m_header.file, frames * block + int64_t(m_header.dataStart), SEEK_SET);
  // Read back from the host, not copied from the request, so m_position matches the place the file
  // really has.
  m_position = (QZAL_Files().Tell(m_header.file) - int64_t(m_header.dataStart)) / block;
  Rearm();
}

// ---- library operations ----

PcmBuffer* DecodeVorbisMemory(const uint8_t* image, uint64_t size) {
  // Lives only for this call, and opening from memory finishes before Open returns, so the state
  // can be tested straight away.
  VorbisMemoryStream stream(image, size);
  stream.Open();
  if (stream.GetState() != StreamState::Ready) {
    QZAL_Log(2, "%s", stream.GetErrorText().c_str());
    return nullptr;
  }
  uint64_t bytes;
  // A device buffer holds at most INT32_MAX bytes, so a longer claim is refused before allocating.
  if (__builtin_mul_overflow(uint64_t(stream.TotalFrames()), uint64_t(stream.Channels()) * 2, &bytes) ||
      bytes > uint64_t(INT32_MAX)) {
    QZAL_Log(2, "%s", VorbisErrorText(OV_EINVAL));
    return nullptr;
  }
  auto* data = static_cast<uint8_t*>(QZAL_Alloc(bytes));
  if (!data) {
    QZAL_Log(2, "%s", VorbisErrorText(OV_EFAULT));
    return nullptr;
  }
  // PcmBuffer does not free its bytes, so the caller takes over both the record and the data. The
  // -1 fills the name field, as no device buffer has been generated.
  auto* buffer = new PcmBuffer(data, bytes, -1);
  // One call is enough, since the buffer has room for exactly the whole stream. When it fills up
  // the state stays Ready, which is why only Error is tested next.
  stream.Read(*buffer);
  if (stream.GetState() == StreamState::Error) {
    QZAL_Log(2, "%s", stream.GetErrorText().c_str());
    QZAL_Free(data);
    delete buffer;
    return nullptr;
  }
  // A stream that decodes to less than it announced is still returned; Used tells how much is
  // there.
  if (buffer->FreeBytes() != 0 || stream.Position() != stream.TotalFrames())
    QZAL_Log(3, "Warning: Memory stream did not finish where expected\n");
  stream.Close();
  return buffer;
}

namespace {
struct InfoOpen {
  StreamInfo* info;
  bool wav;
  bool ok = false;
};
}  // namespace

bool GetVorbisFileInfo(const char* fileName, StreamInfo* info) {
  // The context is on this stack frame and ok is read as soon as Open returns, so the callbacks
  // must have run by then. On failure ok keeps its false.
  InfoOpen ctx{info, false};
  QZAL_Files().Open(
      fileName, &ctx,
      [](void* file, void* user) {
        auto* c = static_cast<InfoOpen*>(user);
        OggVorbis_File vf;
        const int r = ov_open_callbacks(file, &vf, nullptr, 0, kHostCallbacks);
        if (r != 0) {
          QZAL_Files().Close(file);
          QZAL_Log(2, "Error: Failed to open file stream: %s\n", VorbisErrorText(r));
          return;
        }
        int64_t raw = 0, pcm = 0;
        c->ok = ReadVorbisInfo(&vf, c->info, [](const char* t) { QZAL_Log(2, "%s", t); }, &raw, &pcm);
        // Runs whether or not the info could be read, and closes the host file through HostClose.
        ov_clear(&vf);
      },
      [](void*) { QZAL_Log(2, "Error: Failed to open file stream\n"); });
  return ctx.ok;
}

bool GetWavFileInfo(const char* fileName, StreamInfo* info) {
  InfoOpen ctx{info, true};
  QZAL_Files().Open(
      fileName, &ctx,
      [](void* file, void* user) {
        auto* c = static_cast<InfoOpen*>(user);
        WavHeader h;
        if (!WavParseHeader(h, file, kHostWavIo)) {
          QZAL_Files().Close(file);
          QZAL_Log(2, "Error: Failed to open file stream: %s\n", h.error.c_str());
          return;
        }
        c->info->length = double(h.dataSize) / (double(h.sampleRate) * h.blockAlign);
        c->info->sampleRate = int32_t(h.sampleRate);
        c->info->channels = h.channels;
        // No decoder owns this handle, so it is closed by hand here, as on the failed path above.
        QZAL_Files().Close(file);
        c->ok = true;
      },
      [](void*) { QZAL_Log(2, "Error: Failed to open file stream\n"); });
  return ctx.ok;
}
