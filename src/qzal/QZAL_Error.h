// The library's last-error text and the report it logs after a device-layer call fails.
#pragma once
#include <cstdint>

#include "qzal/QZAL_Host.h"

// Result codes of the library's entry points.
enum : QZALResult {
  QZAL_OK = 0,
  QZAL_FAILED = 1,
  QZAL_NOT_INITIALISED = 2,
  QZAL_NULL_PARAMETER = 3,
  QZAL_INVALID_STATE = 4,
  QZAL_NOT_FOUND = 5,
  QZAL_NO_INSTANCE = 6,
  QZAL_INVALID_VALUE = 7,
  QZAL_NO_MORE = 8,  // nothing more to hand out; counts as success
};

// Formats the text into the last-error buffer (cut at 1023 characters) and returns `code`.
QZALResult QZAL_SetLastError(QZALResult code, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* QZAL_GetLastError();

// The name the report prints for a device-layer error code.
const char* QZAL_ALErrorName(uint32_t code);
// Takes the device layer's pending error; when there is one logs the multi-line report (level 2)
// and returns the code.
uint32_t QZAL_CheckALError(const char* action, const char* file, const char* function, int line);
#define QZAL_CHECK(action, function) QZAL_CheckALError(action, __FILE__, function, __LINE__)
