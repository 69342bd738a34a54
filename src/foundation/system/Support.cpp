#include "foundation/system/Support.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/memory/MemoryManager.h"

double g_DsPrecision = 1e-08;
WindowState g_Window;

uint32_t NextPowerOfTwo(uint32_t n) {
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

void Window_Create(int32_t width, int32_t height) {
  g_Window = WindowState{width, height, width, height, width, height, 0, 0, nullptr};
}

void Window_Destroy(void*) {}
