// The internet-availability probe: asks the host whether a fixed public host can be reached
// without setting up a connection first. Reading the answer blocks while the name is resolved.
#pragma once
#include <cstdint>

// Reachability flags as the probe reports them.
constexpr uint32_t kNetReachable = 2, kNetConnectionRequired = 4;

// The host name the probe resolves; a setting, any reliable public host.
extern const char* g_NetAvailabilityHost;

// The flags for a host: reachable when its address resolves and the system has a route to it
// (a datagram socket is connected, nothing is sent). False when the flags cannot be read.
bool NetAvailability_ReadFlags(const char* host, uint32_t* flags);
// YES exactly when the flags were read, the host is reachable and no connection must be set up.
bool NetAvailability_Answer(bool flagsRead, uint32_t flags);
// The probe on the host setting.
bool NetAvailability_IsInternetAvailable();
