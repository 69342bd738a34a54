#include "runner/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

VideoDecoder::~VideoDecoder() {
  sws_freeContext(m_sws);
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_codec);
  avformat_close_input(&m_format);
}

VideoDecoder::Status VideoDecoder::Open(const std::string& path) {
  if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return kFailed;
  if (avformat_find_stream_info(m_format, nullptr) < 0) return kFailed;
  const AVCodec* decoder = nullptr;
  m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (m_stream < 0) return kReady;  // an asset without a video track
  m_codec = avcodec_alloc_context3(decoder);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_codec || !m_frame || !m_packet) return kFailed;
  if (avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0) return kFailed;
  if (avcodec_open2(m_codec, decoder, nullptr) < 0) return kFailed;
  if (m_codec->width < 1 || m_codec->height < 1 || m_codec->width > 16384 || m_codec->height > 16384) return kFailed;
  return kReady;
}

bool VideoDecoder::HasVideo() const { return m_stream >= 0 && m_codec; }
int VideoDecoder::Width() const { return m_codec ? m_codec->width : 0; }
int VideoDecoder::Height() const { return m_codec ? m_codec->height : 0; }

double VideoDecoder::Duration() const {
  if (!m_format) return 0.0;
  if (m_format->duration > 0) return double(m_format->duration) / AV_TIME_BASE;
  if (m_stream < 0) return 0.0;
  const AVStream* s = m_format->streams[m_stream];
  return s->duration > 0 ? s->duration * av_q2d(s->time_base) : 0.0;
}

void VideoDecoder::Seek(double seconds) {
  if (!HasVideo()) return;
  av_seek_frame(m_format, -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(m_codec);
  m_havePending = m_haveCurrent = m_ended = false;
}

const uint8_t* VideoDecoder::PictureAt(double seconds, int* pitch) {
  if (!HasVideo()) return nullptr;
  for (;;) {
    if (!m_havePending && !(m_havePending = DecodeNext())) break;
    if (m_haveCurrent && FrameSeconds() > seconds) break;
    if (!Convert()) return nullptr;
    m_havePending = false;
    m_haveCurrent = true;
  }
  *pitch = m_pitch;
  return m_haveCurrent ? m_argb.data() : nullptr;
}

bool VideoDecoder::DecodeNext() {
  for (;;) {
    int r = avcodec_receive_frame(m_codec, m_frame);
    if (r == 0) return true;
    if (r != AVERROR(EAGAIN) || m_ended) return false;
    if (av_read_frame(m_format, m_packet) < 0) {
      m_ended = true;
      avcodec_send_packet(m_codec, nullptr);  // drain what the decoder still holds
      continue;
    }
    if (m_packet->stream_index == m_stream) avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
  }
}

double VideoDecoder::FrameSeconds() const {
  int64_t ts = m_frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) return 0.0;
  const AVStream* s = m_format->streams[m_stream];
  int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
  return (ts - start) * av_q2d(s->time_base);
}

bool VideoDecoder::Convert() {
  const int w = Width(), h = Height();
  m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), w, h,
                               AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
  if (!m_sws) return false;
  m_pitch = (w * 4 + 63) & ~63;
  m_argb.resize(size_t(m_pitch) * h);
  uint8_t* planes[4] = {m_argb.data(), nullptr, nullptr, nullptr};
  int pitches[4] = {m_pitch, 0, 0, 0};
  return sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches) == h;
}
