/*
 * Decodes video files through the FFmpeg libraries, which Av() loads at first need and both
 * classes call through its table. VideoDecoder turns the video stream into ARGB pictures chosen by
 * time; VideoSoundTrack opens the same kind of file on its own and turns the sound stream into
 * interleaved float samples, so each can run ahead of the other. Both pull frames through
 * ReceiveFrame, and their m_ended flag holds the end of the file until a Seek clears it. Open
 * comes first; one that fails midway leaves what it made to the destructor.
 */
#include "runner/VideoDecoder.h"

#include <dlfcn.h>

#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The decoding libraries are opened on the first video a run plays, not linked: together with
// everything they pull in they are over a hundred shared objects, whose loading and relocation
// cost every start of the runner more time than the rest of its start-up, while most games
// never play a video. The names carry the major versions of the headers built against.
#define KV_AV_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
// One entry per library function used. The first argument also names the dlopen handle variable in
// Av(), so it must match one of the five there. A new function needs only its line here: the
// pointer and its lookup are both generated from this list.
#define KV_AV_FUNCTIONS(X)                                                                                 \
  X(avutil, av_frame_alloc)                                                                                \
  X(avutil, av_frame_free)                                                                                 \
  X(avutil, av_channel_layout_default)                                                                     \
  X(avutil, av_channel_layout_uninit)                                                                      \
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
  X(swscale, sws_scale)                                                                                    \
  X(swresample, swr_alloc_set_opts2)                                                                       \
  X(swresample, swr_init)                                                                                  \
  X(swresample, swr_convert)                                                                               \
  X(swresample, swr_free)

struct AvLibrary {
// decltype does not evaluate its operand, so the header's declaration gives the exact pointer type
// without creating a link-time reference to the function.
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
  // call_once makes the first use from several threads wait for a single load. A failed load is
  // remembered too: later calls return null without trying again.
  std::call_once(once, [] {
    // RTLD_NOW resolves the symbols here, so a broken dependency shows up as a null handle rather
    // than in the middle of playback. The handles are never closed, which keeps the pointers taken
    // from them valid for the rest of the run.
    void* avutil = dlopen(KV_AV_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avcodec = dlopen(KV_AV_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avformat = dlopen(KV_AV_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* swscale = dlopen(KV_AV_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* swresample = dlopen(KV_AV_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!avutil || !avcodec || !avformat || !swscale || !swresample) return;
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

// The decoder's next frame of one stream: packets of that stream are fed to it until it gives a
// frame; at the end of the file it is drained of what it still holds. False when none is left.
bool ReceiveFrame(AVFormatContext* format, AVCodecContext* codec, AVFrame* frame, AVPacket* packet, int stream,
                  bool* ended) {
  // The decoder is asked for a frame before it is fed, since one packet may give several frames or
  // none.
  const AvLibrary* av = Av();
  for (;;) {
    const int r = av->avcodec_receive_frame(codec, frame);
    if (r == 0) return true;
    // EAGAIN means the decoder wants more input; another result is its end or an error. Once the
    // file has ended there is no more input to give, so EAGAIN stops the loop as well.
    if (r != AVERROR(EAGAIN) || *ended) return false;
    if (av->av_read_frame(format, packet) < 0) {
      *ended = true;
      // A null packet switches the decoder to draining: it then hands out the frames it kept back
      // for reordering, one on each turn of the loop. A read error is handled as the end of the
      // file.
      av->avcodec_send_packet(codec, nullptr);
      continue;
    }
    if (packet->stream_index == stream) av->avcodec_send_packet(codec, packet);
    // av_read_frame hands over a reference with each packet, so packets of other streams must be
    // released too.
    av->av_packet_unref(packet);
  }
}

}  // namespace

VideoDecoder::~VideoDecoder() {
  // Nothing was made unless a file was opened, and then the libraries are loaded.
  if (!m_format && !m_codec && !m_frame && !m_packet && !m_sws) return;
  const AvLibrary* av = Av();
  // Each of these calls accepts a null, so an Open that stopped halfway is released by the same
  // path.
  av->sws_freeContext(m_sws);
  av->av_frame_free(&m_frame);
  av->av_packet_free(&m_packet);
  av->avcodec_free_context(&m_codec);
  av->avformat_close_input(&m_format);
}

// Needs a null m_format: avformat_open_input would take another value as a context prepared by the
// caller. kReady does not promise a picture; HasVideo tells that.
VideoDecoder::Status VideoDecoder::Open(const std::string& path) {
  const AvLibrary* av = Av();
  if (!av) return kFailed;
  if (av->avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return kFailed;
  if (av->avformat_find_stream_info(m_format, nullptr) < 0) return kFailed;
  const AVCodec* decoder = nullptr;
  // With a decoder asked for, the result is also negative when the file has a video stream but no
  // decoder for it, so that case ends as kReady without video as well.
  m_stream = av->av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (m_stream < 0) return kReady;  // an asset without a video track
  m_codec = av->avcodec_alloc_context3(decoder);
  m_frame = av->av_frame_alloc();
  m_packet = av->av_packet_alloc();
  if (!m_codec || !m_frame || !m_packet) return kFailed;
  if (av->avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0) return kFailed;
  if (av->avcodec_open2(m_codec, decoder, nullptr) < 0) return kFailed;
  // The bounds keep the buffer arithmetic of Convert in range: at 16384 by 16384 the pitch is
  // 65536 bytes and the picture 1 GiB.
  if (m_codec->width < 1 || m_codec->height < 1 || m_codec->width > 16384 || m_codec->height > 16384) return kFailed;
  // The sound is read by a track of its own: the demuxer skips its packets here.
  for (unsigned i = 0; i < m_format->nb_streams; ++i)
    if (int(i) != m_stream) m_format->streams[i]->discard = AVDISCARD_ALL;
  return kReady;
}

bool VideoDecoder::HasVideo() const { return m_stream >= 0 && m_codec; }
int VideoDecoder::Width() const { return m_codec ? m_codec->width : 0; }
int VideoDecoder::Height() const { return m_codec ? m_codec->height : 0; }

// Prefers the container's length, in microseconds (12500000 gives 12.5), then the stream's own in
// its time base (450000 ticks of 1/90000 s give 5.0). An unknown length is a negative value in
// FFmpeg, fails both tests and gives 0.0.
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
  // Stream -1 means the time is in AV_TIME_BASE units, so 2.5 s is 2500000. The backward flag
  // lands on a key frame at or before it, from which decoding can start.
  av->av_seek_frame(m_format, -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  // Without the flush the decoder would still give frames from the old place, and after draining
  // it would accept no packets.
  av->avcodec_flush_buffers(m_codec);
  m_havePending = m_haveCurrent = m_ended = false;
}

const uint8_t* VideoDecoder::PictureAt(double seconds, int* pitch) {
  if (!HasVideo()) return nullptr;
  for (;;) {
    if (!m_havePending && !(m_havePending = DecodeNext())) break;
    // Without a current picture the first frame is taken even if it is not due yet, so the start
    // of a file or a Seek has something to show.
    if (m_haveCurrent && FrameSeconds() > seconds) break;
    if (!Convert()) return nullptr;
    m_havePending = false;
    m_haveCurrent = true;
  }
  *pitch = m_pitch;
  return m_haveCurrent ? m_argb.data() : nullptr;
}

bool VideoDecoder::DecodeNext() { return ReceiveFrame(m_format, m_codec, m_frame, m_packet, m_stream, &m_ended); }

// Time from the stream's start: timestamp 93600 with start 90000 and a time base of 1/90000 is
// 0.04. A frame without a timestamp counts as 0.0.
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
  // Returns the same context while sizes and format stay the same, otherwise frees it and makes a
  // new one; the result must therefore replace m_sws.
  m_sws = av->sws_getCachedContext(m_sws, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), w, h,
                                   AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
  if (!m_sws) return false;
  // Rounds the row up to a multiple of 64 bytes: width 100 needs 400 and gets 448, width 1920
  // needs 7680 and keeps it. Readers must step by the pitch, not by width times 4.
  m_pitch = (w * 4 + 63) & ~63;
  m_argb.resize(size_t(m_pitch) * h);
  uint8_t* planes[4] = {m_argb.data(), nullptr, nullptr, nullptr};
  int pitches[4] = {m_pitch, 0, 0, 0};
  return av->sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches) == h;
}

// ---- The sound track ----

VideoSoundTrack::~VideoSoundTrack() {
  // A track that never got a file open leaves here, so the table from Av() is known to be there
  // below.
  if (!m_format && !m_codec && !m_frame && !m_packet && !m_swr) return;
  const AvLibrary* av = Av();
  av->swr_free(&m_swr);
  av->av_frame_free(&m_frame);
  av->av_packet_free(&m_packet);
  av->avcodec_free_context(&m_codec);
  av->avformat_close_input(&m_format);
}

bool VideoSoundTrack::Open(const std::string& path) {
  const AvLibrary* av = Av();
  if (!av) return false;
  if (av->avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return false;
  if (av->avformat_find_stream_info(m_format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  const int stream = av->av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0) return false;
  m_codec = av->avcodec_alloc_context3(decoder);
  m_frame = av->av_frame_alloc();
  m_packet = av->av_packet_alloc();
  if (!m_codec || !m_frame || !m_packet) return false;
  if (av->avcodec_parameters_to_context(m_codec, m_format->streams[stream]->codecpar) < 0) return false;
  if (av->avcodec_open2(m_codec, decoder, nullptr) < 0) return false;
  const int rate = m_codec->sample_rate, channels = m_codec->ch_layout.nb_channels;
  if (rate < 1000 || rate > 384000 || channels < 1) return false;
  // The picture's clock starts at the video stream's first time, and so does the sound's.
  const int video = av->av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A file without video counts from the sound stream's own start.
  const AVStream* origin = m_format->streams[video >= 0 ? video : stream];
  m_origin = origin->start_time == AV_NOPTS_VALUE ? 0.0 : origin->start_time * av_q2d(origin->time_base);
  for (unsigned i = 0; i < m_format->nb_streams; ++i)
    if (int(i) != stream) m_format->streams[i]->discard = AVDISCARD_ALL;
  // Stored only after every check has passed, because Seek and Read test it to know whether the
  // track is usable.
  m_stream = stream;
  m_rate = rate;
  // Mono stays mono; other layouts are mixed to stereo, so six channels come out as two.
  m_channels = channels == 1 ? 1 : 2;
  m_seekTo = 0.0;  // whatever comes before the picture's first time is not heard
  return true;
}

void VideoSoundTrack::Seek(double seconds) {
  if (m_stream < 0) return;
  const AvLibrary* av = Av();
  // The caller counts from the picture's first time, the file from its own zero: 10 s with an
  // origin of 0.5 seeks to 10500000. The landing place may be earlier, and m_seekTo tells Read how
  // much to cut.
  av->av_seek_frame(m_format, -1, int64_t((seconds + m_origin) * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  av->avcodec_flush_buffers(m_codec);
  m_ended = false;
  m_seekTo = seconds;
}

bool VideoSoundTrack::DecodeNext() { return ReceiveFrame(m_format, m_codec, m_frame, m_packet, m_stream, &m_ended); }

// Readies the resampler for the frame in m_frame; Read converts the samples. It is rebuilt only
// when the sample format, rate or channel count differs from the last frame's.
bool VideoSoundTrack::Convert() {
  const AvLibrary* av = Av();
  const int format = m_frame->format, rate = m_frame->sample_rate, channels = m_frame->ch_layout.nb_channels;
  if (m_swr && format == m_swrFormat && rate == m_swrRate && channels == m_swrChannels) return true;
  av->swr_free(&m_swr);
  m_swrFormat = -1;
  if (rate < 1000 || rate > 384000 || channels < 1) return false;
  AVChannelLayout in, out;
  // A stream that names no layout gets the usual one for its channel count.
  if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av->av_channel_layout_default(&in, channels);
  else in = m_frame->ch_layout;
  av->av_channel_layout_default(&out, m_channels);
  const bool ok = av->swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_FLT, m_rate, &in, AVSampleFormat(format), rate,
                                          0, nullptr) >= 0 &&
                  av->swr_init(m_swr) >= 0;
  av->av_channel_layout_uninit(&out);
  // Otherwise the layout is a plain copy of the frame's, and whatever it points to still belongs
  // to the frame.
  if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av->av_channel_layout_uninit(&in);
  if (!ok) {
    // A null m_swr makes the next call build again instead of using a half-set resampler.
    av->swr_free(&m_swr);
    return false;
  }
  m_swrFormat = format, m_swrRate = rate, m_swrChannels = channels;
  return true;
}

// Appends the sound of the next frame that yields any to what the vector already holds,
// interleaved at m_rate and m_channels. False at the end of the file or when no resampler can be
// made.
bool VideoSoundTrack::Read(std::vector<float>* out) {
  if (m_stream < 0) return false;
  const AvLibrary* av = Av();
  while (DecodeNext()) {
    const int frames = m_frame->nb_samples;
    if (frames <= 0) continue;
    // Must come before the size estimate, which divides by the m_swrRate set here.
    if (!Convert()) return false;
    // A frame at another rate than the stream's comes out longer or shorter.
    const int room = int(int64_t(frames) * m_rate / m_swrRate) + 256;
    // For 1024 samples at 44100 going to 48000 the room is 1114 + 256 = 1370 per channel; the
    // spare part takes rounding and samples the resampler held back.
    const size_t at = out->size();
    out->resize(at + size_t(room) * size_t(m_channels));
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out->data() + at)};
    // The count is per channel. The input goes through extended_data because planar sound with
    // more than eight channels does not fit the frame's fixed data array.
    int got = av->swr_convert(m_swr, planes, room, const_cast<const uint8_t**>(m_frame->extended_data), frames);
    // A failed conversion counts as no samples, and the loop goes on to the next frame.
    if (got < 0) got = 0;
    out->resize(at + size_t(got) * size_t(m_channels));
    if (m_seekTo >= 0 && got > 0) {
      const int64_t ts = m_frame->best_effort_timestamp;
      if (ts != AV_NOPTS_VALUE) {
        const AVStream* s = m_format->streams[m_stream];
        const double start = ts * av_q2d(s->time_base) - m_origin;
        // Counted in output samples per channel: seeking 2.0 with a frame starting at 1.99 drops
        // 480 at 48000. A negative count means the frame starts after the place sought, and
        // nothing is cut.
        const int64_t drop = std::llround((m_seekTo - start) * m_rate);
        if (drop >= got) {  // the whole frame lies before the place sought
          out->resize(at);
          continue;
        }
        if (drop > 0) out->erase(out->begin() + ptrdiff_t(at), out->begin() + ptrdiff_t(at + size_t(drop) * m_channels));
      }
      // Trimming is over until the next Seek. A frame without a timestamp also ends it and is
      // heard whole, since it cannot be placed.
      m_seekTo = -1;
    }
    if (out->size() > at) return true;
  }
  return false;
}
