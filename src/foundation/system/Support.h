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

// The game window as start-up records it; the renderer and the game view update it later.
struct WindowState {
  int32_t width, height;                    // the window size room drawing uses
  int32_t drawableWidth, drawableHeight;    // the size window-to-room mapping uses
  int32_t spareWidth, spareHeight;          // a spare copy of the drawable size
  int32_t surfaceOffsetX, surfaceOffsetY;   // where the application surface is drawn
  void* nativeHandle;
};
extern WindowState g_Window;

// Records the game's initial window size and clears the offsets and the native handle.
void Window_Create(int32_t width, int32_t height);
// Has no effect: the host owns the real window.
void Window_Destroy(void* handle);
