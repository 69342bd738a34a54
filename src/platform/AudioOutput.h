// The audio library's output and capture devices over SDL2 audio: their unit tables, filled at
// start-up, with the output a video's sound is mixed into (VideoSoundOut.h).
#pragma once

// Installs the SDL2 tables into the audio library (null-device fallback when SDL has no output)
// and the video sound's output into the runner.
void AudioOutput_Install();
// Takes it out again: the library then falls back to its null device.
void AudioOutput_Uninstall();
// The format of the output device open now (its rate and channel count); false when none is. An
// audio library whose device waits for its first use opens it first.
bool AudioOutput_GetFormat(int* rate, int* channels);
