#include "runner/VideoDecoder.h"

#include <dlfcn.h>

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace {

// The decoding libraries are opened on the first video a run plays, not linked: together with
// everything they pull in they are over a hundred shared objects, whose loading and relocation
// cost every start of the runner more time than the rest of its start-up, while most games
// never play a video. The names carry the major versions of the headers built against.
#define KV_AV_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
#define KV_AV_FUNCTIONS(X)                                                                                 \
  X(avutil, av_frame_alloc)                                                                                \
  X(avutil, av_frame_free)                                                                                 \
  X(avcodec, av_packet_alloc)                                                                              \
  X(avcodec, av_packet_free)                                                                               \
  X(avcodec, av_packet_unref)                                                                              \
  X(avcodec, avcodec_alloc_context3)                                                                       \
  X(avcodec, avcodec_free_context)                                                                         \
  X(avcodec, avcodec_parameters_to_context)                                                                \
  X(avcodec, avcodec_open2)                                                                                \
  X(avcodec, avcodec_flush_buffers)                                                                        \
  X(avcodec, avcodec_send_packet)                                                                          \
  X(avcodec, avcodec_receive_frame)                                                                        \
  X(avformat, avformat_open_input)                                                                         \
  X(avformat, avformat_find_stream_info)                                                                   \
  X(avformat, avformat_close_input)                                                                        \
  X(avformat, av_find_best_stream)                                                                         \
  X(avformat, av_seek_frame)                                                                               \
  X(avformat, av_read_frame)                                                                               \
  X(swscale, sws_getCachedContext)                                                                         \
  X(swscale, sws_freeContext)                                                                              \
  X(swscale, sws_scale)

struct AvLibrary {
#define KV_AV_POINTER(lib, name) decltype(&::name) name = nullptr;
  KV_AV_FUNCTIONS(KV_AV_POINTER)
#undef KV_AV_POINTER
  bool loaded = false;
};

// The libraries' entry points, loaded once; null when a library or an entry point is missing
// (every video then fails to open, as an unreadable file does).
const AvLibrary* Av() {
  static AvLibrary av;
  static std::once_flag once;
  std::call_once(once, [] {
    void* avutil = dlopen(KV_AV_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avcodec = dlopen(KV_AV_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avformat = dlopen(KV_AV_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* swscale = dlopen(KV_AV_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!avutil || !avcodec || !avformat || !swscale) return;
    bool all = true;
#define KV_AV_LOAD(lib, name)                                              \
  av.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
  all = all && av.name;
    KV_AV_FUNCTIONS(KV_AV_LOAD)
#undef KV_AV_LOAD
    av.loaded = all;
  });
  return av.loaded ? &av : nullptr;
}

}  // namespace

VideoDecoder::~VideoDecoder() {
  // Nothing was made unless a file was opened, and then the libraries are loaded.
  if (!m_format && !m_codec && !m_frame && !m_packet && !m_sws) return;
  const AvLibrary* av = Av();
  av->sws_freeContext(m_sws);
  av->av_frame_free(&m_frame);
  av->av_packet_free(&m_packet);
  av->avcodec_free_context(&m_codec);
  av->avformat_close_input(&m_format);
}

VideoDecoder::Status VideoDecoder::Open(const std::string& path) {
  const AvLibrary* av = Av();
  if (!av) return kFailed;
  if (av->avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return kFailed;
  if (av->avformat_find_stream_info(m_format, nullptr) < 0) return kFailed;
  const AVCodec* decoder = nullptr;
  m_stream = av->av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (m_stream < 0) return kReady;  // an asset without a video track
  m_codec = av->avcodec_alloc_context3(decoder);
  m_frame = av->av_frame_alloc();
  m_packet = av->av_packet_alloc();
  if (!m_codec || !m_frame || !m_packet) return kFailed;
  if (av->avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0) return kFailed;
  if (av->avcodec_open2(m_codec, decoder, nullptr) < 0) return kFailed;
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
  const AvLibrary* av = Av();
  av->av_seek_frame(m_format, -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  av->avcodec_flush_buffers(m_codec);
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
  const AvLibrary* av = Av();
  for (;;) {
    int r = av->avcodec_receive_frame(m_codec, m_frame);
    if (r == 0) return true;
    if (r != AVERROR(EAGAIN) || m_ended) return false;
    if (av->av_read_frame(m_format, m_packet) < 0) {
      m_ended = true;
      av->avcodec_send_packet(m_codec, nullptr);  // drain what the decoder still holds
      continue;
    }
    if (m_packet->stream_index == m_stream) av->avcodec_send_packet(m_codec, m_packet);
    av->av_packet_unref(m_packet);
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
  const AvLibrary* av = Av();
  const int w = Width(), h = Height();
  m_sws = av->sws_getCachedContext(m_sws, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), w, h,
                                   AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
  if (!m_sws) return false;
  m_pitch = (w * 4 + 63) & ~63;
  m_argb.resize(size_t(m_pitch) * h);
  uint8_t* planes[4] = {m_argb.data(), nullptr, nullptr, nullptr};
  int pitches[4] = {m_pitch, 0, 0, 0};
  return av->sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches) == h;
}
