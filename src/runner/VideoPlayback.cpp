/*
 * Plays a single video held in one global record that the functions here share. Opening finds and
 * opens the file but starts nothing; the next update observes the item, starts the clock and the
 * sound and posts the start event. From then on a wall-clock position decides which picture a draw
 * fetches, where the sound should be and when the end is reached. Updates must keep coming, since
 * drawing alone neither starts nor ends playback.
 */
#include "runner/VideoPlayback.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "io/AsyncRequest.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "runner/VideoDecoder.h"
#include "runner/VideoSound.h"

namespace {

struct Player {
  int state = kVideoClosed;
  int status = -2;
  bool ready = false;
  bool loop = false;
  double volume = 1.0;
  int width = 0, height = 0;
  bool playerObject = false;
  std::unique_ptr<VideoDecoder> item;
  VideoSound sound;  // the item's sound track, heard from the moment the item plays
  VideoDecoder::Status itemStatus = VideoDecoder::kUnknown;
  bool observed = false;  // the item's status change has been seen
  // The media player's clock: position at the last start or seek, and when it started. The
  // sound follows it.
  bool playing = false;
  double base = 0.0;
  int64_t startedAt = 0;
} g_Video;

double Now() { return Time_GetMicroseconds() / 1e6; }

// The position is worked out, not counted: with a base of 2.0 and a start 3 seconds ago it is 5.0.
// While stopped it stays at the base.
double MediaTime() {
  return g_Video.playing ? g_Video.base + (Now() - g_Video.startedAt / 1e6) : g_Video.base;
}

void MediaPlay() {
  // A running clock must be left alone: a new start time without adding the elapsed time to `base`
  // would throw the position back.
  if (g_Video.playing) return;
  g_Video.playing = true;
  g_Video.startedAt = Time_GetMicroseconds();
  g_Video.sound.SetPaused(false);
}

void MediaPause() {
  // Taken before `playing` is cleared, as MediaTime adds the elapsed time only while the clock
  // runs. A second pause changes nothing.
  g_Video.base = MediaTime();
  g_Video.playing = false;
  g_Video.sound.SetPaused(true);
}

void MediaSeek(double seconds) {
  g_Video.base = seconds;
  // Restarts the elapsed time too, or the seconds played before the jump would be added to the new
  // position.
  g_Video.startedAt = Time_GetMicroseconds();
  if (g_Video.item) g_Video.item->Seek(seconds);
  g_Video.sound.Seek(seconds);
}

void PostVideoEvent(const char* type) {
  AsyncEvent_PostDsMap(CreateDsMap(1, "type", 0.0, type), kAsyncEventSocial);
}

bool Reachable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void PlayVideo(const char* name) {
  g_Video.status = -2;
  g_Video.ready = false;
  if (g_Video.item) VideoPlayback_Close();
  const std::string& bundle = Host_GetBundlePath();
  const char* workDir = Runner().GetWorkingDirectory();
  // Tried in order, the first regular file winning. The parts are joined without a separator, so
  // both directories must bring their own trailing slash.
  std::vector<std::string> candidates = {bundle + name, bundle + "games/" + name,
                                         std::string(workDir ? workDir : "") + name, name};
  std::string path = candidates.back();
  bool found = false;
  for (const std::string& c : candidates)
    if (!found && Reachable(c)) path = c, found = true;
  if (!found) KV_LOG("Error reaching video resource %s error:%s\n", name, "file not found");
  KV_LOG("playing asset %s\n", path.c_str());
  g_Video.item = std::make_unique<VideoDecoder>();
  g_Video.itemStatus = g_Video.item->Open(path);
  if (g_Video.itemStatus == VideoDecoder::kReady) g_Video.sound.Load(path);
  g_Video.observed = false;
  g_Video.playing = false;
  g_Video.base = 0.0;
  g_Video.status = 0;
}

// The item's status observation: the first poll after opening sees the item ready or failed.
void ObserveStatus() {
  g_Video.observed = true;
  if (g_Video.ready || g_Video.itemStatus != VideoDecoder::kReady) {
    KV_LOG("Observer called with playeritem status %d\n", int(g_Video.itemStatus));
    return;
  }
  g_Video.ready = true;
  if (!g_Video.item->HasVideo()) return;
  g_Video.width = g_Video.item->Width();
  g_Video.height = g_Video.item->Height();
  KV_LOG("Ready to play, adding output to item\n");
  // The clock starts first, so the sound opens at its position. The volume goes along because
  // VideoSound ignores volume changes until it has started.
  MediaPlay();
  g_Video.sound.Start(MediaTime(), g_Video.volume, false);
  g_Video.status = 0;
  g_Video.state = kVideoPlaying;
  PostVideoEvent("video_start");
}

// Without looping the video closes, which posts the end event; a loop jumps back to 0 and posts
// nothing.
void ReachedEnd() {
  if (!g_Video.loop) {
    g_Video.status = -2;
    VideoPlayback_Close();
    return;
  }
  MediaSeek(0.0);
  MediaPlay();
}

}  // namespace

void VideoPlayback_Open(const char* name) {
  if (g_Video.state != kVideoClosed) {
    KV_LOG("Please close video player before attempting to play a new one current status %d\n", g_Video.state);
    return;
  }
  g_Video.playerObject = true;
  PlayVideo(name ? name : "");
  g_Video.state = kVideoOpening;
}

void VideoPlayback_Close() {
  g_Video.state = kVideoClosed;
  if (!g_Video.playerObject) {
    KV_LOG("Video Close called without mVideo being defined, aborting\n");
    return;
  }
  g_Video.sound.Close();
  g_Video.item.reset();
  g_Video.playerObject = false;
  g_Video.playing = false;
  g_Video.ready = false;
  PostVideoEvent("video_end");
}

void VideoPlayback_Update() {
  if (!g_Video.item) return;
  if (!g_Video.observed) ObserveStatus();
  if (g_Video.ready && g_Video.item && g_Video.item->HasVideo() && g_Video.playing &&
      MediaTime() >= g_Video.item->Duration())
    ReachedEnd();
  // When the end has just closed the video this does nothing, as the sound is no longer started.
  g_Video.sound.Update(MediaTime(), g_Video.playing);
}

int VideoPlayback_Draw(uint8_t* dest, int64_t destSize) {
  if (!g_Video.playerObject) return 0;
  if (!g_Video.ready || !g_Video.item) {
    KV_LOG("PlayerItem status %d not allowing us to render\n", int(g_Video.itemStatus));
    return 0;
  }
  const int w = g_Video.width, h = g_Video.height;
  // Multiplied in 64 bits so that a large picture cannot overflow; 1920 x 1080 needs 8294400
  // bytes.
  if (!dest || destSize < int64_t(w) * h * 4) return 0;
  int pitch = 0;
  const uint8_t* argb = g_Video.item->PictureAt(MediaTime(), &pitch);
  if (!argb) {
    KV_LOG("Failed to retrieve pixelBuffer at time %f with status %d\n", MediaTime(), int(g_Video.itemStatus));
    return 0;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = argb + int64_t(y) * pitch;
    uint8_t* out = dest + int64_t(y) * w * 4;
    for (int x = 0; x < w; ++x, src += 4, out += 4) {
      // ARGB 255, 10, 20, 30 becomes RGBA 10, 20, 30, 255.
      out[0] = src[1];
      out[1] = src[2];
      out[2] = src[3];
      out[3] = src[0];
    }
  }
  return h < 1 ? 0 : 1;
}

int VideoPlayback_GetWidth() { return g_Video.playerObject && g_Video.ready ? g_Video.width : 0; }
int VideoPlayback_GetHeight() { return g_Video.playerObject && g_Video.ready ? g_Video.height : 0; }
double VideoPlayback_GetError() { return g_Video.playerObject ? g_Video.status : -2; }
double VideoPlayback_GetStatus() { return g_Video.state; }

void VideoPlayback_Pause() {
  if (!g_Video.playerObject || g_Video.state == kVideoPaused) return;
  g_Video.state = kVideoPaused;
  MediaPause();
}

void VideoPlayback_Resume() {
  if (!g_Video.playerObject) return;
  g_Video.state = kVideoPlaying;
  MediaPlay();
}

// The setting outlives a video: opening and closing leave it as it is.
void VideoPlayback_SetLoop(double loop) { g_Video.loop = loop >= 0.5; }
double VideoPlayback_IsLooping() { return g_Video.loop ? 1.0 : 0.0; }

void VideoPlayback_SeekTo(double milliseconds) {
  // Fractions of a millisecond are cut off: 1500.9 becomes 1500, then 1.5 seconds.
  if (g_Video.playerObject) MediaSeek(int64_t(milliseconds) / 1000.0);
}

double VideoPlayback_GetDuration() {
  return g_Video.item ? double(float(g_Video.item->Duration()) * 1000.0f) : 0.0;
}

double VideoPlayback_GetPosition() { return g_Video.playerObject ? double(float(MediaTime()) * 1000.0f) : 0.0; }
double VideoPlayback_GetFormat() { return 0.0; }
// Remembered without a player too, for the next start. The value is kept as given; only the gain
// sent to the output is limited to 0 to 1.
void VideoPlayback_SetVolume(double volume) {
  g_Video.volume = volume;
  if (g_Video.playerObject) g_Video.sound.SetVolume(volume);
}
double VideoPlayback_GetVolume() { return g_Video.volume; }

void VideoPlayback_OnAppActive() {
  // A video the game paused stays paused, and a clock that is still running is not disturbed.
  if (g_Video.playerObject && g_Video.state == kVideoPlaying) MediaPlay();
}

void VideoPlayback_OnAppInactive() {}
