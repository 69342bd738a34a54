// Reliable UDP over one socket: every network_send_udp packet carries a 12-byte header {CRC-32 of
// the rest, type, id} instead of the engine header, stays queued until the receiver acknowledges
// its id, and is resent after 3 seconds. Received packets are checked, de-duplicated by id and
// acknowledged in batches by lists that are reliable themselves. Process-wide state, driven by the
// frame pass on the main thread under "SocketMutex". Time comes from the engine clock, which tests
// replace through Time_SetPlatform.
#pragma once
#include <cstdint>

inline constexpr int32_t kReliableHeaderSize = 12;
inline constexpr int64_t kReliableResendMicroseconds = 3000000;
inline constexpr int64_t kReliableFlushMicroseconds = 1000000;
// Ring slots per peer; one stays free, so at most 254 ids are pending.
inline constexpr int32_t kReliableRing = 255;

enum eReliableType : uint8_t { eReliable_Unreliable = 0, eReliable_Data = 1, eReliable_AckList = 2 };

// Sends size bytes of the buffer as one reliable datagram: the payload bytes sent, -4 when the
// send reported 0 to 12 bytes, or the send's negative result minus 12.
int64_t Reliable_Send(int32_t socketId, const char* host, int32_t port, int32_t bufferIndex, int32_t size);
// The payload to deliver (inside datagram) and its length, or null when the datagram is dropped.
uint8_t* Reliable_FilterIncoming(int32_t socketId, uint8_t* datagram, int32_t length, const char* host, int32_t port,
                                 int32_t* payloadLength);
// Once per frame: acknowledgement flushes, then at most one resend.
void Reliable_Process();
// Forgets every peer and queued packet and restarts the ids (a new run).
void Reliable_Reset();

// For tests: the packets waiting for an acknowledgement, and the next id to be taken.
int32_t Reliable_QueuedCount();
uint32_t Reliable_NextId();
