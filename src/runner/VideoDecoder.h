// A media item and its picture output: the first video stream of a file decoded in order and
// converted to 32-bit ARGB pictures (bytes A, R, G, B) in rows padded as a platform pixel
// buffer's are. Used by video playback and by the host's splash video.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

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
