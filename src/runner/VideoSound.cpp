#include "runner/VideoSound.h"

#include <algorithm>
#include <cmath>

#include "runner/VideoDecoder.h"

namespace {

VideoSoundOutput g_Output;
bool g_HaveOutput = false;

// The sound is queued this far ahead of the picture: enough to ride out a slow frame, little
// enough that a pause or a seek is heard at once (they drop or hold what is queued).
constexpr double kLead = 0.15;
// A sound further behind the picture than this catches up, at most once per kCatchUpGap of
// picture time (an output that does not play at all would otherwise be sought every frame).
constexpr double kBehind = 0.1;
constexpr double kCatchUpGap = 0.5;
// Decoded blocks read per update at most, whatever size a file's blocks are.
constexpr int kReadsPerUpdate = 64;

float Gain(double volume) {
  // The platform player's volume runs from silence (0) to full (1).
  if (!(volume > 0)) return 0.0f;
  return volume >= 1 ? 1.0f : float(volume);
}

}  // namespace

void VideoSound_InstallOutput(const VideoSoundOutput* output) {
  g_HaveOutput = output != nullptr;
  if (output) g_Output = *output;
}

VideoSound::VideoSound() = default;
VideoSound::~VideoSound() { Close(); }

void VideoSound::Load(const std::string& path) {
  Close();
  auto track = std::make_unique<VideoSoundTrack>();
  if (track->Open(path)) m_track = std::move(track);
}

void VideoSound::Start(double seconds, double volume, bool paused) {
  if (!m_track || !g_HaveOutput) return;
  if (!m_started && !g_Output.Open(m_track->Rate(), m_track->Channels())) return;
  m_started = true;
  g_Output.SetGain(Gain(volume));
  g_Output.SetPaused(paused);
  Seek(seconds);
}

void VideoSound::Close() {
  if (m_started && g_HaveOutput) g_Output.Close();
  m_started = false;
  m_track.reset();
  m_pending.clear();
  m_pendingAt = 0;
}

void VideoSound::SetVolume(double volume) {
  if (m_started && g_HaveOutput) g_Output.SetGain(Gain(volume));
}

void VideoSound::SetPaused(bool paused) {
  if (m_started && g_HaveOutput) g_Output.SetPaused(paused);
}

void VideoSound::Seek(double seconds) {
  if (!m_started || !g_HaveOutput) return;
  g_Output.Clear();
  m_track->Seek(seconds);
  m_from = seconds;
  m_frames = 0;
  m_ended = false;
  m_pending.clear();
  m_pendingAt = 0;
}

void VideoSound::Update(double now, bool playing) {
  if (!m_started || !g_HaveOutput) return;
  const double rate = m_track->Rate();
  const size_t channels = size_t(m_track->Channels());
  if (playing && !m_ended && now >= m_catchUpAt) {
    const double played = m_from + double(m_frames) / rate - g_Output.Queued();
    if (played < now - kBehind) {
      Seek(now);
      m_catchUpAt = now + kCatchUpGap;
    }
  }
  int reads = kReadsPerUpdate;
  for (;;) {
    const double next = m_from + double(m_frames) / rate;
    if (next >= now + kLead) break;
    if (m_pendingAt >= m_pending.size()) {
      m_pending.clear();
      m_pendingAt = 0;
      if (m_ended || reads-- <= 0) break;
      if (!m_track->Read(&m_pending)) {
        m_ended = true;
        break;
      }
    }
    const size_t have = (m_pending.size() - m_pendingAt) / channels;
    const size_t want = size_t(std::ceil((now + kLead - next) * rate));
    const size_t n = std::max<size_t>(1, std::min(have, want));
    g_Output.Queue(m_pending.data() + m_pendingAt, int(n));
    m_pendingAt += n * channels;
    m_frames += int64_t(n);
  }
}
