#include "vm/VM_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "foundation/ErrorHook.h"
#include "vm/VM_Exec.h"

uint8_t g_VMErrorCapture = 0;
uint8_t g_VMErrorOccurred = 0;

void VM_Error(VMFrame* frame, const char* fmt, ...) {
  g_VMErrorOccurred = 1;
  if (g_VMErrorCapture) {
    frame->pc = frame->codeLength;
    frame->callDepth = 0;
    return;
  }
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  Foundation_RaiseError("%s", message);
  exit(-1);
}
