// Recording: the capture devices listed by name, one opened per recording under a small handle,
// read as 16-bit mono samples at 16000 Hz. Sizes at this interface are in bytes.
#pragma once
#include <cstdint>

#include "qzal/QZAL_Error.h"

QZALResult QZAL_InputGetCount(int32_t* out);
QZALResult QZAL_InputGetInfo(int32_t deviceIndex, const char** outName);
QZALResult QZAL_InputStart(int32_t deviceIndex, int32_t* outHandle);
QZALResult QZAL_InputStop(int32_t handle);
QZALResult QZAL_InputPause();
QZALResult QZAL_InputResume();
QZALResult QZAL_InputGetOpenCount(int32_t* out);
QZALResult QZAL_InputGetAvailable(int32_t handle, int32_t* outBytes);
QZALResult QZAL_InputRead(int32_t handle, void* destination, int32_t bytes);

// Stops every capturing entry and empties the table and the free handles (QZAL_Quit).
void QZAL_InputsShutdown();
