// The sound of the playing video. It is not a game sound: it goes to the host's audio output
// beside the audio library's mix, so nothing the game does to its sounds (stopping them all, the
// master gain, voice limits) reaches it. The picture's clock is the master: the sound is fed a
// little ahead of it and follows its pauses, seeks and restarts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VideoSoundTrack;

// The host's side: one stream of interleaved float samples mixed into its audio output. Every
// call comes from the main thread. Installed by the host at start-up; none installed, videos
// play silently.
struct VideoSoundOutput {
  // A new stream at `rate` with `channels` (1 or 2), empty, playing and at gain 1, in place of
  // any earlier one. False when there is no output to play it on.
  bool (*Open)(int rate, int channels);
  void (*Close)();
  // Appends `frames` frames.
  void (*Queue)(const float* samples, int frames);
  // Seconds queued and not yet played.
  double (*Queued)();
  // Drops whatever is queued.
  void (*Clear)();
  // A paused stream keeps what is queued and plays nothing.
  void (*SetPaused)(bool paused);
  void (*SetGain)(float gain);
};
// Installs the table (copied); null removes it.
void VideoSound_InstallOutput(const VideoSoundOutput* output);

class VideoSound {
 public:
  VideoSound();
  ~VideoSound();

  // Reads the sound track of the file at `path`; a file without one stays silent.
  void Load(const std::string& path);
  // Starts the sound at the picture's time `seconds`, at the volume, playing or paused.
  void Start(double seconds, double volume, bool paused);
  // Stops it and lets the track go.
  void Close();
  void SetVolume(double volume);
  void SetPaused(bool paused);
  // The picture jumped to `seconds`.
  void Seek(double seconds);
  // Keeps the output fed to a little past `now` (the picture's time); when the output fell
  // behind the picture (the frames stalled, or its device runs slow), the sound jumps to it.
  void Update(double now, bool playing);

 private:
  std::unique_ptr<VideoSoundTrack> m_track;
  bool m_started = false;  // the output's stream is open
  bool m_ended = false;    // the track has nothing more
  double m_from = 0.0;     // the picture time the queue starts at (the last seek)
  int64_t m_frames = 0;    // frames queued since
  double m_catchUpAt = -1.0;  // no new catch-up before this picture time
  std::vector<float> m_pending;  // decoded, not yet queued
  size_t m_pendingAt = 0;        // the first pending sample not yet queued
};
