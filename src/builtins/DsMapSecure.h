// Secure map texts: a map's JSON text, Base64-encoded behind an 80-character check header bound
// to the device, so that a file written on one device loads only there.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kDsMapSecureHeaderLength = 80;

// The header of the device with that identifier: two SHA-1 digests as 80 lower-case hex digits,
// then a terminating zero.
void DsMapSecure_MakeHeader(const char* deviceId, char header[kDsMapSecureHeaderLength + 1]);
// True when the 80 bytes are this device's header.
bool DsMapSecure_CheckHeader(const uint8_t* bytes);
// The secure text of a map (the header, then Base64 of its JSON text with the NUL; "{ }" for a
// map that does not exist), as a memory-manager block the caller frees.
char* DsMapSecure_Encode(int32_t mapIndex);
// A new map from secure text of that length (not terminated): its index, or -1 for text shorter
// than the header, another device's header or content that is not a JSON object.
int32_t DsMapSecure_Decode(const uint8_t* text, int64_t length);

void RegisterFunctions_DsMapSecure();
