// Writes small test videos with libavcodec's raw-video and PCM encoders (lossless, so a test can
// check exact colours and samples): a picture track of RGBA frames, a 16-bit sound track, or both.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using TestPixel = std::array<uint8_t, 4>;

// `pixel` must be set when frames > 0. `samples` counts single values, not sound frames: 2048 of
// them in 2 channels make 1024 sound frames.
struct TestClip {
  int width = 16, height = 12, fps = 10;
  int frames = 0;  // 0: no picture track
  // The RGBA colour of pixel (x, y) of frame f.
  std::function<TestPixel(int f, int x, int y)> pixel;
  // The sound track when rate > 0: interleaved 16-bit samples in `channels` channels.
  int rate = 0, channels = 1;
  std::vector<int16_t> samples;
};

namespace video_fixture {

// One encoder and the stream it writes.
struct Track {
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  // Frees the frame and encoder, also when set-up stopped half-way, since both calls accept null.
  // The stream belongs to the format context and goes with it.
  ~Track() {
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

// Writes out each packet the encoder has ready; the loop ends when it wants more input or has been
// flushed. `duration` is in the encoder's time base. Writing hands over the packet's data and
// leaves it blank, so one packet serves the whole clip.
inline bool Drain(AVFormatContext* fmt, Track& t, AVPacket* packet, int64_t duration) {
  bool ok = true;
  while (ok && avcodec_receive_packet(t.codec, packet) == 0) {
    if (packet->duration <= 0) packet->duration = duration;  // so the file lasts to the end of its last frame
    // Writing the header may change the stream's time base, so it is read here, not assumed equal
    // to the encoder's. With a millisecond stream, frame 3 at 10 fps goes from 3 to 300.
    av_packet_rescale_ts(packet, t.codec->time_base, t.stream->time_base);
    packet->stream_index = t.stream->index;
    ok = av_interleaved_write_frame(fmt, packet) >= 0;
  }
  return ok;
}

}  // namespace video_fixture

// Sets up the tracks asked for, writes the header, feeds both encoders in time order, flushes them
// and writes the trailer. `ok` carries the first failure past the remaining steps down to the
// shared clean-up, so false can leave a partial file behind.
inline bool WriteTestClip(const std::string& path, const TestClip& clip) {
  using video_fixture::Track;
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()) < 0) return false;
  AVPacket* packet = av_packet_alloc();
  Track picture, sound;
  bool ok = packet != nullptr;
  if (ok && clip.frames > 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    picture.stream = avformat_new_stream(fmt, nullptr);
    picture.codec = avcodec_alloc_context3(codec);
    picture.frame = av_frame_alloc();
    ok = codec && picture.stream && picture.codec && picture.frame;
    if (ok) {
      picture.codec->width = clip.width;
      picture.codec->height = clip.height;
      picture.codec->pix_fmt = AV_PIX_FMT_RGBA;
      picture.codec->time_base = {1, clip.fps};
      picture.stream->time_base = picture.codec->time_base;
      picture.frame->format = AV_PIX_FMT_RGBA;
      picture.frame->width = clip.width;
      picture.frame->height = clip.height;
      // The encoder is opened before its parameters are copied to the stream, and the frame needs
      // its format and size set before it can get a buffer.
      ok = avcodec_open2(picture.codec, codec, nullptr) >= 0 &&
           avcodec_parameters_from_context(picture.stream->codecpar, picture.codec) >= 0 &&
           av_frame_get_buffer(picture.frame, 0) >= 0;
    }
  }
  if (ok && clip.rate > 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    sound.stream = avformat_new_stream(fmt, nullptr);
    sound.codec = avcodec_alloc_context3(codec);
    sound.frame = av_frame_alloc();
    ok = codec && sound.stream && sound.codec && sound.frame;
    if (ok) {
      sound.codec->sample_fmt = AV_SAMPLE_FMT_S16;
      sound.codec->sample_rate = clip.rate;
      av_channel_layout_default(&sound.codec->ch_layout, clip.channels);
      sound.codec->time_base = {1, clip.rate};
      sound.stream->time_base = sound.codec->time_base;
      ok = avcodec_open2(sound.codec, codec, nullptr) >= 0 &&
           avcodec_parameters_from_context(sound.stream->codecpar, sound.codec) >= 0;
    }
  }
  // The header describes the streams, so both tracks must be complete by now.
  ok = ok && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;

  // Picture frames and sound blocks go in in time order.
  const int64_t soundFrames = clip.rate > 0 ? int64_t(clip.samples.size()) / clip.channels : 0;
  constexpr int kBlock = 1024;
  int f = 0;
  // Counts sound frames, one sample per channel each, so it serves as the timestamp in 1/rate
  // units too.
  int64_t s = 0;
  while (ok && (f < clip.frames || s < soundFrames)) {
    // Compares f/fps with s/rate by cross-multiplying, which avoids rounding; a tie goes to the
    // picture. At 10 fps and 8000 Hz, frame 0 goes first, then a block up to s=1024, then frame 1
    // (8000 <= 10240), then sound again, as frame 2 needs 16000.
    const bool pictureNext =
        f < clip.frames && (s >= soundFrames || int64_t(f) * clip.rate <= s * int64_t(std::max(clip.fps, 1)));
    if (pictureNext) {
      // The encoder may still hold the last frame's buffer; this gives a private copy if so. Rows
      // below step by linesize, which can be wider than width * 4.
      ok = av_frame_make_writable(picture.frame) >= 0;
      for (int y = 0; ok && y < clip.height; ++y)
        for (int x = 0; x < clip.width; ++x)
          memcpy(picture.frame->data[0] + y * picture.frame->linesize[0] + x * 4, clip.pixel(f, x, y).data(), 4);
      picture.frame->pts = f++;
      ok = ok && avcodec_send_frame(picture.codec, picture.frame) >= 0 &&
           video_fixture::Drain(fmt, picture, packet, 1);
    } else {
      // The last block may be short: 2500 sound frames go in as 1024, 1024 and 452.
      const int n = int(std::min<int64_t>(kBlock, soundFrames - s));
      // Drops the previous block's buffer and resets the fields too, so format, rate, count and
      // layout are set again each time.
      av_frame_unref(sound.frame);
      sound.frame->format = AV_SAMPLE_FMT_S16;
      sound.frame->sample_rate = clip.rate;
      sound.frame->nb_samples = n;
      ok = av_channel_layout_copy(&sound.frame->ch_layout, &sound.codec->ch_layout) >= 0 &&
           av_frame_get_buffer(sound.frame, 0) >= 0;
      if (ok) memcpy(sound.frame->data[0], clip.samples.data() + s * clip.channels, size_t(n) * clip.channels * 2);
      sound.frame->pts = s;
      s += n;
      ok = ok && avcodec_send_frame(sound.codec, sound.frame) >= 0 && video_fixture::Drain(fmt, sound, packet, n);
    }
  }
  // A null frame tells an encoder that no more input comes, so it gives up what it still holds. A
  // track that wasn't asked for has no codec and is passed over.
  for (Track* t : {&picture, &sound})
    if (ok && t->codec) ok = avcodec_send_frame(t->codec, nullptr) >= 0 && video_fixture::Drain(fmt, *t, packet, 1);
  if (ok) ok = av_write_trailer(fmt) >= 0;
  // Freeing the context doesn't close the file, so it is closed first, on failure as well.
  if (fmt->pb) avio_closep(&fmt->pb);
  av_packet_free(&packet);
  avformat_free_context(fmt);
  return ok;
}

// A picture track of solid frames, one colour each.
inline bool WriteTestVideo(const std::string& path, int width, int height, int fps,
                           const std::vector<TestPixel>& frames) {
  TestClip clip;
  clip.width = width;
  clip.height = height;
  clip.fps = fps;
  clip.frames = int(frames.size());
  // Holds `frames` by reference, which is enough because the clip is written before this function
  // returns. `rate` stays 0, so there is no sound track.
  clip.pixel = [&frames](int f, int, int) { return frames[size_t(f)]; };
  return WriteTestClip(path, clip);
}
