// A playing video's sound on the host's audio output: one SDL audio stream, converted from the
// video's rate and channels to the output device's, and mixed on top of the audio library's mix
// in the device's callback. Installed with the audio output (AudioOutput_Install).
#pragma once
#include <cstdint>

// Installs the runner's video-sound output (VideoSound_InstallOutput); Uninstall takes it out
// and drops the stream.
void VideoSoundOut_Install();
void VideoSoundOut_Uninstall();
// Adds what the stream holds, at its gain, to `frames` interleaved float frames of the output
// device (its channel count and rate). Called on the device's audio thread.
void VideoSoundOut_Mix(float* out, uint32_t frames, int channels, int rate);
