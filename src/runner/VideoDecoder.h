// A media item's two outputs. VideoDecoder: the first video stream of a file decoded in order and
// converted to 32-bit ARGB pictures (bytes A, R, G, B) in rows padded as a platform pixel
// buffer's are; used by video playback and by the host's splash video. VideoSoundTrack: the
// first audio stream of the same file, read on its own, as interleaved 32-bit floats.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

class VideoDecoder {
 public:
  enum Status { kUnknown = 0, kReady = 1, kFailed = 2 };

  VideoDecoder() = default;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  ~VideoDecoder();

  // kReady also for a file without a video track (HasVideo tells).
  Status Open(const std::string& path);
  bool HasVideo() const;
  int Width() const;
  int Height() const;
  double Duration() const;  // seconds
  void Seek(double seconds);
  // The picture shown at `seconds`: the last frame that starts at or before it (the first
  // frame before any starts). Null when there is none; `pitch` gets the row size in bytes.
  const uint8_t* PictureAt(double seconds, int* pitch);

 private:
  bool DecodeNext();
  double FrameSeconds() const;
  bool Convert();

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
  int m_stream = -1;
  bool m_havePending = false, m_haveCurrent = false, m_ended = false;
  std::vector<uint8_t> m_argb;
  int m_pitch = 0;
};

// The sound of a video: its first audio stream decoded in order and converted, at the stream's
// own rate, to interleaved floats in one channel (a mono stream) or two (any other, mixed down).
class VideoSoundTrack {
 public:
  VideoSoundTrack() = default;
  VideoSoundTrack(const VideoSoundTrack&) = delete;
  VideoSoundTrack& operator=(const VideoSoundTrack&) = delete;
  ~VideoSoundTrack();

  // False for a file without an audio stream, or with one that cannot be decoded.
  bool Open(const std::string& path);
  int Rate() const { return m_rate; }
  int Channels() const { return m_channels; }
  // The next samples read start at `seconds` (to the sample), or at the end when it lies past it.
  void Seek(double seconds);
  // Appends the next decoded samples, whole frames, to `out`; false at the end of the stream.
  bool Read(std::vector<float>* out);

 private:
  bool DecodeNext();
  bool Convert();

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwrContext* m_swr = nullptr;
  double m_origin = 0.0;  // the file time the picture's clock starts from
  int m_stream = -1;
  int m_rate = 0, m_channels = 0;
  int m_swrFormat = -1, m_swrRate = 0, m_swrChannels = 0;  // what m_swr converts from
  bool m_ended = false;
  double m_seekTo = -1;  // samples before this time are dropped (after a seek)
};
