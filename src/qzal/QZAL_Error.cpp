/*
 * Keeps the latest error text in one static buffer and turns pending device errors into log
 * reports. Each new error overwrites the text before it; device errors are only logged and leave
 * that text alone.
 */
#include "qzal/QZAL_Error.h"

#include <cstdarg>
#include <cstdio>

#include "qzal/QZOpenAL.h"

namespace {
char g_LastError[1024];
}

QZALResult QZAL_SetLastError(QZALResult code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_LastError, sizeof g_LastError, format, args);
  va_end(args);
  return code;
}

// The pointer is to the shared buffer, so copy the text if it must outlast the next error.
const char* QZAL_GetLastError() { return g_LastError; }

const char* QZAL_ALErrorName(uint32_t code) {
  switch (code) {
    case 0: return "No error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enum";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
  }
}

uint32_t QZAL_CheckALError(const char* action, const char* file, const char* function, int line) {
  const uint32_t code = qzalGetError();
  if (code != 0)
    QZAL_Log(2, "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
             int(code), QZAL_ALErrorName(code), action, file, function, line);
  return code;
}
