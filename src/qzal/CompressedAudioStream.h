// Sound data that is not held as ready PCM: Ogg Vorbis in memory or on disk, and PCM WAV files on
// disk. A stream turns its source into interleaved PCM block by block (Read into a PcmBuffer),
// knows its position in frames and its loop region, and keeps the text of its first failure.
// A stream belongs to one decoding task and is only touched by the worker that owns it.
#pragma once
#include <cstdint>
#include <string>

#include "qzal/BufferQueue.h"

enum class StreamState : int32_t { Closed = 0, Opening = 1, Ready = 2, Ended = 3, Error = 4 };

struct StreamInfo {
  double length = -1.0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
};

class CompressedAudioStream {
 public:
  CompressedAudioStream() = default;
  CompressedAudioStream(const uint8_t* image, uint64_t size) : m_source(const_cast<uint8_t*>(image)), m_sourceSize(size) {}
  virtual ~CompressedAudioStream() = default;
  CompressedAudioStream(const CompressedAudioStream&) = delete;
  CompressedAudioStream& operator=(const CompressedAudioStream&) = delete;

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void Fail(const char* text) = 0;
  virtual void Read(PcmBuffer& buffer) = 0;
  virtual void Seek(double seconds) = 0;

  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
  void SetLooping(bool flag);
  void Rearm();
  StreamState GetState() const { return m_state; }
  const std::string& GetErrorText() const { return m_errorText; }
  bool IsOpen() const { return m_state == StreamState::Ready || m_state == StreamState::Ended; }
  bool InLoopRegion() const { return m_loopStart <= m_position && m_position < m_loopEnd; }

  int64_t TotalFrames() const { return m_totalFrames; }
  int64_t Position() const { return m_position; }
  int64_t LoopStart() const { return m_loopStart; }
  int64_t LoopEnd() const { return m_loopEnd; }
  bool Looping() const { return m_looping; }
  double Length() const { return m_length; }
  int32_t SampleRate() const { return m_sampleRate; }
  int32_t Channels() const { return m_channels; }

 protected:
  void* m_source = nullptr;
  uint64_t m_sourceSize = 0;
  int64_t m_totalFrames = 0;
  uint64_t m_readOffset = 0;
  int64_t m_position = 0;
  int64_t m_loopStart = 0;
  int64_t m_loopEnd = 0;
  bool m_looping = false;
  double m_length = -1.0;
  int32_t m_sampleRate = 0;
  int32_t m_channels = 0;
  StreamState m_state = StreamState::Closed;
  std::string m_errorText;

  friend struct VorbisMemoryCallbacks;
};

// The text for a vorbisfile result code.
const char* VorbisErrorText(int code);

struct VorbisDecoder;  // the decoder's own state, kept out of this header

class VorbisStream : public CompressedAudioStream {
 public:
  using CompressedAudioStream::CompressedAudioStream;
  ~VorbisStream() override;
  void Close() override;
  void Fail(const char* text) override;
  void Read(PcmBuffer& buffer) override;
  void Seek(double seconds) override;

 protected:
  // Reads the format and lengths of the freshly opened decoder; false after a Fail.
  bool ReadInfo();
  VorbisDecoder* m_decoder = nullptr;
  int64_t m_rawTotal = 0;
  bool m_decoderOpen = false;
};

class VorbisMemoryStream : public VorbisStream {
 public:
  VorbisMemoryStream(const uint8_t* image, uint64_t size) : VorbisStream(image, size) {}
  void Open() override;
};

class VorbisFileStream : public VorbisStream {
 public:
  explicit VorbisFileStream(std::string fileName) : m_fileName(std::move(fileName)) {}
  void Open() override;

 private:
  static void OnOpened(void* file, void* user);
  static void OnFailed(void* user);
  std::string m_fileName;
};

// What the WAV header parser leaves behind.
struct WavHeader {
  uint32_t riffId = 0, riffSize = 0, waveId = 0;
  uint16_t formatTag = 0, channels = 0;
  uint32_t sampleRate = 0, byteRate = 0;
  uint16_t blockAlign = 0, bitsPerSample = 0;
  uint32_t dataSize = 0, dataStart = 0;
  void* file = nullptr;
  std::string error;
};

// Parses the RIFF/WAVE header through the host's file callbacks; false with header.error set.
// `read`, `seek` and `tell` work on `file` (the host's callbacks or a memory reader's).
struct WavIo {
  uint64_t (*Read)(void* buffer, uint64_t size, uint64_t count, void* file);
  int (*Seek)(void* file, int64_t offset, int origin);
  int64_t (*Tell)(void* file);
};
bool WavParseHeader(WavHeader& header, void* file, const WavIo& io);

class WavFileStream : public CompressedAudioStream {
 public:
  explicit WavFileStream(std::string fileName) : m_fileName(std::move(fileName)) {}
  ~WavFileStream() override;
  void Open() override;
  void Close() override;
  void Fail(const char* text) override;
  void Read(PcmBuffer& buffer) override;
  void Seek(double seconds) override;

 private:
  static void OnOpened(void* file, void* user);
  static void OnFailed(void* user);
  void Release();
  std::string m_fileName;
  WavHeader m_header;
};

// Decodes a whole in-memory Vorbis sound into a buffer from the host allocator (device name -1);
// null after logging the failure.
PcmBuffer* DecodeVorbisMemory(const uint8_t* image, uint64_t size);
bool GetVorbisFileInfo(const char* fileName, StreamInfo* info);
bool GetWavFileInfo(const char* fileName, StreamInfo* info);
