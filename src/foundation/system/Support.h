// Small shared routines: numbers, the environment, the ds precision and the window record.
#pragma once
#include <cstdint>

// The smallest power of two not below n; 0 for 0 and for values above 2^31.
uint32_t NextPowerOfTwo(uint32_t n);

// Buffers swap byte order only on big-endian hosts; this one is little-endian.
constexpr bool IsBigEndianPlatform() { return false; }

// A new text (free with KV_FREE) holding the variable's value, or null when it is not set.
char* GetEnvString(const char* name);

// The tolerance within which the ds containers treat two reals as equal; 1e-08 until set.
extern double g_DsPrecision;
// Stores |x| as the ds precision (ds_set_precision).
void DsPrecision_Set(double x);

// The game window. Start-up records the size the game asks for; the window and backing sizes
// are the host's frame (its drawable, or the headless frame) once the host has reported one, so
// that room drawing fills the frame the player sees and input maps back through it.
struct WindowState {
  int32_t width, height;                    // the display size room drawing uses
  int32_t drawableWidth, drawableHeight;    // the backing size window-to-room mapping uses
  int32_t spareWidth, spareHeight;          // a spare copy of the drawable size
  int32_t surfaceOffsetX, surfaceOffsetY;   // where the application surface is drawn
  void* nativeHandle;
  int32_t gameWidth, gameHeight;            // the game's own window size (the application surface's)
};
extern WindowState g_Window;

// Records the game's window size and clears the offsets and the native handle. The window and
// backing sizes take the host's frame when one was reported, else this size.
void Window_Create(int32_t width, int32_t height);
// Has no effect: the host owns the real window.
void Window_Destroy(void* handle);
// The host's frame in pixels, at start-up and on every resize: the window (display) size and
// the backing size from now on, kept across runs.
void Window_SetHostFrame(int32_t width, int32_t height);
// The application surface's size when the game has not asked for one: the game's window size,
// or the window's before start-up has recorded it.
inline int32_t Window_GameWidth() { return g_Window.gameWidth > 0 ? g_Window.gameWidth : g_Window.width; }
inline int32_t Window_GameHeight() { return g_Window.gameHeight > 0 ? g_Window.gameHeight : g_Window.height; }
