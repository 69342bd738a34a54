// The device identifier: a stable text per machine that scripts and device-bound files may use.
#pragma once

// 40 lower-case hex digits derived from the machine's id (/etc/machine-id, else the D-Bus copy),
// so the raw machine id, which other programs treat as confidential, never reaches a game. "NOT
// YET SUPPORTED" when the machine has none. Computed on the first call.
const char* Platform_GetDeviceId();
