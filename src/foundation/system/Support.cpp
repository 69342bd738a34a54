/*
 * Keeps the ds tolerance and the window record as process-wide state, beside two stateless
 * helpers. A host frame reported before Window_Create is remembered and applied there; one
 * reported later overwrites the window and backing sizes directly.
 */
#include "foundation/system/Support.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/memory/MemoryManager.h"

double g_DsPrecision = 1e-08;
WindowState g_Window;

uint32_t NextPowerOfTwo(uint32_t n) {
  // std::bit_ceil is undefined when its result does not fit, so larger values are turned away
  // first.
  if (n == 0 || n > (1u << 31)) return 0;
  return std::bit_ceil(n);
}

char* GetEnvString(const char* name) {
  const char* value = name ? getenv(name) : nullptr;
  if (!value) return nullptr;
  size_t length = strlen(value);
  char* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(length + 1));
  memcpy(copy, value, length + 1);
  return copy;
}

void DsPrecision_Set(double x) { g_DsPrecision = std::fabs(x); }

namespace {
int32_t s_HostFrameWidth = 0, s_HostFrameHeight = 0;  // 0: no frame reported yet
}

void Window_Create(int32_t width, int32_t height) {
  const bool host = s_HostFrameWidth > 0 && s_HostFrameHeight > 0;
  const int32_t w = host ? s_HostFrameWidth : width, h = host ? s_HostFrameHeight : height;
  // The last pair keeps the requested size even when a host frame replaces the others.
  g_Window = WindowState{w, h, w, h, w, h, 0, 0, nullptr, width, height};
}

void Window_SetHostFrame(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  s_HostFrameWidth = width, s_HostFrameHeight = height;
  g_Window.width = g_Window.drawableWidth = g_Window.spareWidth = width;
  g_Window.height = g_Window.drawableHeight = g_Window.spareHeight = height;
}

void Window_Destroy(void*) {}
