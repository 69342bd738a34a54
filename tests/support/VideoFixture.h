// Writes small test videos with libavcodec's raw-video encoder (lossless, so a test can check
// exact colours): each frame one solid RGBA colour.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

inline bool WriteTestVideo(const std::string& path, int width, int height, int fps,
                           const std::vector<std::array<uint8_t, 4>>& frames) {
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()) < 0) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
  AVStream* stream = avformat_new_stream(fmt, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = codec && stream && c && frame && packet;
  if (ok) {
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_RGBA;
    c->time_base = {1, fps};
    stream->time_base = c->time_base;
    ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, c) >= 0 &&
         avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
  }
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = width;
  frame->height = height;
  ok = ok && av_frame_get_buffer(frame, 0) >= 0;
  auto drain = [&] {
    while (ok && avcodec_receive_packet(c, packet) == 0) {
      packet->duration = 1;  // one frame, so the file lasts to the end of its last frame
      av_packet_rescale_ts(packet, c->time_base, stream->time_base);
      packet->stream_index = stream->index;
      ok = av_interleaved_write_frame(fmt, packet) >= 0;
    }
  };
  for (size_t i = 0; ok && i < frames.size(); ++i) {
    ok = av_frame_make_writable(frame) >= 0;
    for (int y = 0; ok && y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < 4; ++k) frame->data[0][y * frame->linesize[0] + x * 4 + k] = frames[i][k];
    frame->pts = int64_t(i);
    ok = ok && avcodec_send_frame(c, frame) >= 0;
    drain();
  }
  if (ok) avcodec_send_frame(c, nullptr);
  drain();
  if (ok) ok = av_write_trailer(fmt) >= 0;
  if (fmt->pb) avio_closep(&fmt->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  avformat_free_context(fmt);
  return ok;
}
