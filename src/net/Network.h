// The socket table and the network_* built-ins: 64 slots, each free, a socket, a server, or a
// client a server accepted. The slot index is the id scripts hold and that the asynchronous
// "Networking" events (code 68) carry. The frame pass drives every socket and server once per
// frame. Main thread only; the recursive "SocketMutex" guards the table and is always taken before
// the event queue's and the ds tables' mutexes.
#pragma once
#include <cstdint>

#include "foundation/threads/Mutex.h"

class qzSocket;
class qzServer;
struct RValue;

struct SocketSlot {
  uint8_t inUse;
  qzSocket* socket;  // the slot's own socket (null for a server slot)
  qzServer* server;  // null for a socket slot
  qzServer* owner;   // the server that accepted this slot's socket, or null
};

inline constexpr int32_t kSocketTableSize = 64;
inline constexpr int32_t kNetworkingEvent = 68;
// A server takes fewer than this many clients on this platform.
inline constexpr int32_t kMaxServerClients = 55;

extern SocketSlot g_SocketTable[kSocketTableSize];
Mutex& SocketMutex();

// Settings shared by the networking code, kept for the whole run.
extern int32_t g_network_connect_timeout;  // milliseconds
extern bool g_network_async_connect;
extern bool g_NetworkDebug;  // -networkdebug: hex dumps of framed traffic

// ---- Table operations ----
void FreeSocket(int32_t id);
// Frees the slot that holds the socket; its id, or -1 when no slot holds it.
int32_t Network_FreeSocketObject(qzSocket* socket);
// The first free slot, marked in use with its pointers cleared; -1 when all are taken.
int32_t Network_AllocSlot();
void Network_ProcessServers();
void Network_FreeAll();
// The frame pass: every socket's state machine, every server, the reads of connected sockets,
// then reliable UDP.
void Network_ProcessSockets();

// ---- Events ----
// Type 1 (connected) or 2 (disconnected).
void Network_PostConnectionEvent(int32_t type, int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort,
                                 const char* ip);
// Type 3: the buffer is freed after the event ran; messageType null for non-WebSocket data.
void Network_PostDataEvent(int32_t socketId, int32_t bufferIndex, int32_t size, const int32_t* messageType);
// Type 4: a non-blocking connect finished.
void Network_PostConnectResultEvent(qzSocket* socket, bool succeeded);

// network_send_udp (withHeader) and network_send_udp_raw over (socket, host, port, buffer, size).
int64_t Network_SendUdp(RValue* args, bool withHeader, const char* name);

// Registration.
void RegisterFunctions_Network();
// Puts RegisterFunctions_Network in the driver's "Networking.." slot.
void Function_Network_Install();
