// The audio library's output and capture devices over SDL2 audio: their unit tables, filled at
// start-up.
#pragma once

// Installs the SDL2 table into the audio library (null-device fallback when SDL has no output).
void AudioOutput_Install();
// Takes it out again: the library then falls back to its null device.
void AudioOutput_Uninstall();
