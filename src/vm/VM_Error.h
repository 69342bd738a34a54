// The instruction handlers' error routine and the error flags it shares with the runtime error
// report.
#pragma once
#include <cstdint>

struct VMFrame;

// While set, errors are only marked: VM_Error stops its frame and returns.
extern uint8_t g_VMErrorCapture;
// Set by every VM_Error (and by captured runtime errors); Code_Execute clears it.
extern uint8_t g_VMErrorOccurred;

// Marks the error. While errors are captured, moves the frame to the end of its code at call
// depth 0, so its run loop leaves after the current instruction, and returns. Otherwise formats
// the message (at most 1,023 characters) and hands it to the runtime error report, which
// normally throws it as a script exception; when the report returns, the process exits with
// status -1.
void VM_Error(VMFrame* frame, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
