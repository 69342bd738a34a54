// One video at a time, decoded by libavformat/libavcodec. The game draws the video itself:
// each frame video_draw asks for the current picture as RGBA. Its sound plays on the host's
// audio output (VideoSound.h), on the picture's clock. The start and the end of playback reach
// the game as "video_start" and "video_end" Social events.
#pragma once
#include <cstdint>

// The event number of "video_start" and "video_end".
constexpr int kAsyncEventSocial = 70;

// Player states.
constexpr int kVideoClosed = 0, kVideoOpening = 1, kVideoPlaying = 2, kVideoPaused = 3;

// Refused (and logged) while a video is open; otherwise opens it and the state becomes 1.
void VideoPlayback_Open(const char* name);
// Closes the video and posts "video_end"; without a player only logs.
void VideoPlayback_Close();
// Copies the current picture as RGBA rows of width x 4 bytes into `dest`, which holds
// `destSize` bytes; 1 when a picture was copied. A buffer smaller than the picture gets nothing.
int VideoPlayback_Draw(uint8_t* dest, int64_t destSize);
int VideoPlayback_GetWidth();
int VideoPlayback_GetHeight();
double VideoPlayback_GetError();   // -2 not ready or ended, 0 set up or playing
double VideoPlayback_GetStatus();  // the player state
void VideoPlayback_Pause();
void VideoPlayback_Resume();
void VideoPlayback_SetLoop(double loop);
double VideoPlayback_IsLooping();
void VideoPlayback_SeekTo(double milliseconds);
double VideoPlayback_GetDuration();  // milliseconds
double VideoPlayback_GetPosition();  // milliseconds
double VideoPlayback_GetFormat();    // always 0: RGBA
void VideoPlayback_SetVolume(double volume);
double VideoPlayback_GetVolume();
void VideoPlayback_OnAppActive();
void VideoPlayback_OnAppInactive();

// The host's once-per-step poll: notices the item becoming ready and reaching its end, and
// feeds the sound.
void VideoPlayback_Update();
