// What the break instruction asks of the debugger link and the profiler (installed when they
// start; null: no debugger, no profiler).
#pragma once
#include <cstdint>

// Evaluates a breakpoint's compiled condition and returns the number it leaves.
extern double (*g_pfnDebugEvaluateCondition)(const uint8_t* condition, uint32_t length);
// Serves the debugger until it resumes, steps or continues.
extern void (*g_pfnDebugPauseLoop)();
// While set (the debugger evaluates a watch), reading a variable that was never set gives
// undefined instead of an error.
extern bool g_VMUnsetReadsUndefined;
// Tells the profiler that execution stopped at a breakpoint.
extern void (*g_pfnProfilerSetPaused)(bool paused);

// The static marker: its presence in a function's static struct means its statics are set up.
constexpr int32_t STATIC_MARKER_ID = 99999;
// Element references point at most this far into an array.
constexpr int32_t ARRAY_INDEX_LIMIT = 32000;
