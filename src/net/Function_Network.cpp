// The network_* built-ins: they read their arguments, find the slot, and call the socket or
// server.
#include <cstring>

#include "builtins/BuiltinResult.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/RValue.h"
#include "io/Buffer.h"
#include "net/Network.h"
#include "net/Reliable.h"
#include "net/qzServer.h"
#include "net/qzSocket.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

using builtins::Real;

namespace {

// Fixes the signature the functions passed to Function_Add share. The bodies rely on the names
// result, argc and args; the two CInstance parameters are unnamed because no built-in here uses
// them.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// The buffer of a buffer argument, or null without a message.
// The buffer an argument names, or null when there is none (the sends answer -1 for a missing
// buffer rather than raise).
IBuffer* BufferArg(RValue* args, int32_t i) {
  // The Buffer_Capacity() bound goes to QZGRefChecked with the index, and Buffer_Get then turns
  // the checked index into the pointer. Callers must test for null before they read m_Size or
  // m_pData.
  return Buffer_Get(QZGRefChecked(args, i, REFID_BUFFER, Buffer_Capacity(), nullptr, true, true));
}

// The first size bytes of the buffer; a size past its end is cut to its end.
int32_t SizeWithin(const IBuffer* buffer, int32_t size) { return size > buffer->m_Size ? buffer->m_Size : size; }

// The range test comes first, so a negative or too large id from a script never indexes the table.
// A slot that is in range but not in use gives null as well, so callers need one test for both
// cases.
SocketSlot* UsedSlot(int32_t id) {
  return id >= 0 && id < kSocketTableSize && g_SocketTable[id].inUse ? &g_SocketTable[id] : nullptr;
}

// The socket a slot sends and configures with: its own, or its server's listening socket.
qzSocket* SlotSocket(SocketSlot* slot) {
  // Accepts null so that it can wrap UsedSlot directly, as F_NetworkSetTimeout does. The result
  // can still be null for a used slot, when it holds neither a socket nor a server.
  if (!slot) return nullptr;
  if (slot->socket) return slot->socket;
  return slot->server ? slot->server->m_pListen : nullptr;
}

// Returns the slot id, which scripts use as the socket id, or -1. The type is refused before a
// slot is taken, so that path has nothing to undo. The lock is held from the allocation until the
// slot is filled, so another thread that takes it cannot see the slot half made.
int32_t CreateSocket(int32_t type, bool bindPort, int32_t port) {
  if (type == eSocketType_bluetooth) {
    RaiseError("Error: Bluetooth not yet implemented");
    return -1;
  }
  Network_EnsureInterfaces();
  ScopedLock<Mutex> lock(SocketMutex());
  const int32_t id = Network_AllocSlot();
  if (id < 0) {
    RaiseError("Cannot allocate any more sockets");
    return -1;
  }
  qzSocket* socket = new qzSocket(type, kSocketScriptMaxMessage);
  // The socket keeps its own slot id because ConnectAsync later answers with m_SlotId.
  socket->m_SlotId = id;
  socket->AllocReceiveBuffer(kSocketScriptReceiveBuffer);
  g_SocketTable[id].socket = socket;
  // Create must come before Bind. Type 3 is created but not bound here, so its port argument has
  // no effect in this function. When Bind fails, FreeSocket gives the slot back and the script
  // gets -1.
  if (bindPort) {
    socket->Create();
    if (type != 3 && socket->Bind(uint16_t(port)) != 0) {
      FreeSocket(id);
      // Without a port, a datagram socket is created at once, while a stream socket is returned
      // without a Create call here.
      return -1;
    }
  } else if (Socket_IsDatagramType(type)) {
    socket->Create();
  }
  return id;
}

BUILTIN(F_NetworkCreateSocket) { Real(result, CreateSocket(QZGI32(args, 0), false, 0)); }
BUILTIN(F_NetworkCreateSocketExt) { Real(result, CreateSocket(QZGI32(args, 0), true, QZGI32(args, 1))); }

// The result is set to -1 first, so every early return reports failure without setting it again;
// only a successful Open replaces it with the slot id. The arguments are checked before the lock
// and the slot are taken, so a refused call leaves the table untouched.
void CreateServer(RValue& result, RValue* args, bool raw) {
  Real(result, -1);
  const int32_t type = QZGI32(args, 0);
  const int32_t port = QZGI32(args, 1);
  const int32_t max = QZGI32(args, 2);
  // The limit itself is refused: max must lie in 1 to kMaxServerClients - 1.
  if (max >= kMaxServerClients) {
    RaiseError("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
    return;
  }
  if (max < 1) {
    RaiseError("Maximum number of clients for server cannot be less than 1");
    return;
  }
  if (type == eSocketType_bluetooth) {
    RaiseError("Error: Bluetooth not yet implemented");
    return;
  }
  if (type == eSocketType_wss) {
    RaiseError("Error: WSS not yet implemented");
    return;
  }
  ScopedLock<Mutex> lock(SocketMutex());
  const int32_t id = Network_AllocSlot();
  if (id < 0) {
    RaiseError("Cannot allocate anymore sockets");
    return;
  }
  qzServer* server = new qzServer(raw);
  // The slot holds the server before Open runs. If Open fails, the server is deleted and the whole
  // slot reset, so no dangling pointer stays behind and UsedSlot treats the id as unused again.
  g_SocketTable[id].server = server;
  if (server->Open(type, port, max) != 0) {
    delete server;
    g_SocketTable[id] = {0, nullptr, nullptr, nullptr};
    return;
  }
  server->SetId(id);
  Real(result, id);
}

BUILTIN(F_NetworkCreateServer) { CreateServer(result, args, false); }
BUILTIN(F_NetworkCreateServerRaw) { CreateServer(result, args, true); }

// The socket of a connect's first argument, or null after "Illegal socket index".
qzSocket* ConnectSocket(RValue* args) {
  // A slot that holds a server is refused too, since only a slot with its own socket can connect.
  const int32_t id = QZGI32(args, 0);
  SocketSlot* slot = UsedSlot(id);
  if (!slot || !slot->socket) {
    RaiseError("Illegal socket index");
    return nullptr;
  }
  return slot->socket;
}

// Failure before the connect answers 0 here, whereas the raw and asynchronous forms start from -1.
// After that the result is whatever ConnectWrap returns.
BUILTIN(F_NetworkConnect) {
  Real(result, 0);
  if (argc != 3) {
    RaiseError("Illegal argument count");
    return;
  }
  Network_EnsureInterfaces();
  qzSocket* socket = ConnectSocket(args);
  if (!socket) return;
  const char* url = QZGS(args, 1);
  const int32_t port = QZGI32(args, 2);
  ScopedLock<Mutex> lock(SocketMutex());
  // Set before connecting, and kept on the socket afterwards: the send built-ins compare it with
  // their own kind and log a warning when raw and non-raw calls are mixed.
  socket->m_Raw = false;
  Real(result, ConnectWrap(socket, url, port, true));
}

void ConnectAsync(RValue& result, RValue* args, int argc, bool raw) {
  Real(result, -1);
  if (argc != 3) {
    RaiseError("Illegal argument count");
    return;
  }
  Network_EnsureInterfaces();
  qzSocket* socket = ConnectSocket(args);
  if (!socket) return;
  const char* url = QZGS(args, 1);
  const int32_t port = QZGI32(args, 2);
  ScopedLock<Mutex> lock(SocketMutex());
  // The asynchronous mode is a global that network_set_config can also set. It is forced on for
  // this one ConnectWrap call and then put back, so the script's own choice survives. A return
  // added between the two assignments would leave the mode switched on.
  const bool saved = g_network_async_connect;
  g_network_async_connect = true;
  socket->m_Raw = raw;
  const int r = ConnectWrap(socket, url, port, !raw);
  g_network_async_connect = saved;
  // Any non-negative return counts as started, and the script gets the socket's id rather than the
  // return value. A negative one leaves the -1 set at the top.
  if (r >= 0) Real(result, socket->m_SlotId);
}

BUILTIN(F_NetworkConnectAsync) { ConnectAsync(result, args, argc, false); }
BUILTIN(F_NetworkConnectRawAsync) { ConnectAsync(result, args, argc, true); }

BUILTIN(F_NetworkConnectRaw) {
  Real(result, -1);
  Network_EnsureInterfaces();
  qzSocket* socket = ConnectSocket(args);
  if (!socket) return;
  const char* url = QZGS(args, 1);
  const int32_t port = QZGI32(args, 2);
  ScopedLock<Mutex> lock(SocketMutex());
  socket->m_Raw = true;
  // WebSocket types go through ConnectWrap even when raw, with false as the last argument where
  // network_connect passes true. Other types call Connect directly.
  Real(result, Socket_IsWebSocketType(socket->m_Type) ? ConnectWrap(socket, url, port, false)
                                                      : socket->Connect(url, port));
}

// The slot and stream checks of the two stream sends; the socket, or null after the message.
qzSocket* StreamSocket(int32_t id, const char* notServers, const char* notTcp) {
  // An unused id returns null silently; a server or a datagram socket also logs the caller's
  // message. Callers take SocketMutex first and keep it while they use the returned pointer.
  SocketSlot* slot = UsedSlot(id);
  if (!slot) return nullptr;
  if (!slot->socket) {
    KV_LOG("%s", notServers);
    return nullptr;
  }
  if (!Socket_IsStreamType(slot->socket->m_Type)) {
    KV_LOG("%s", notTcp);
    return nullptr;
  }
  return slot->socket;
}

BUILTIN(F_NetworkSendPacket) {
  Real(result, -1);
  const int32_t id = QZGI32(args, 0);
  ScopedLock<Mutex> lock(SocketMutex());
  qzSocket* socket = StreamSocket(id, "network_send_packet() - can only be used on TCP sockets (not servers)\n",
                                  "network_send_packet() - can only be used on TCP sockets\n");
  if (!socket) return;
  // Mixing the two kinds of call is only logged; the send still goes ahead.
  if (socket->m_Raw)
    KV_LOG("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  IBuffer* buffer = BufferArg(args, 1);
  const int32_t size = QZGI32(args, 2);
  // A missing buffer or a negative size leaves -1 in the result. Size 0 passes, and a size beyond
  // the buffer is cut: 256 asked of a 100-byte buffer sends 100.
  if (!buffer || size < 0) return;
  const int32_t n = SizeWithin(buffer, size);
  Real(result, double(Socket_IsWebSocketType(socket->m_Type) ? socket->SendWebSocket(buffer->m_pData, n, true, false)
                                                               : socket->SendPacket(buffer->m_pData, n)));
}

BUILTIN(F_NetworkSendRaw) {
  Real(result, -1);
  // The options are two bits, 1 for binary and 2 for text. Together they make 3, which gets its
  // own message, and larger values are refused. A call with three arguments uses 0.
  const int32_t options = argc > 3 ? QZGI32(args, 3) : 0;
  if (options == 3) {
    RaiseError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    return;
  }
  if (options > 3) {
    RaiseError("network_send_raw() - Invalid 'options' parameter");
    return;
  }
  const int32_t id = QZGI32(args, 0);
  if (id > 63) return;
  ScopedLock<Mutex> lock(SocketMutex());
  qzSocket* socket = StreamSocket(id, "network_send_raw() - can only be used on TCP sockets (not servers)\n",
                                  "network_send_raw() - can only be used on TCP sockets\n");
  if (!socket) return;
  if (!socket->m_Raw)
    KV_LOG("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  IBuffer* buffer = BufferArg(args, 1);
  const int32_t size = QZGI32(args, 2);
  if (!buffer || size < 0) return;
  const int32_t n = SizeWithin(buffer, size);
  // Only the text bit is passed on. Options 0 and 1 therefore send alike on a WebSocket, since 1 &
  // 2 is 0.
  if (Socket_IsWebSocketType(socket->m_Type)) {
    Real(result, double(socket->SendWebSocket(buffer->m_pData, n, false, options & 2)));
    return;
  }
  if (options & 1) RaiseError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
  if (options & 2) RaiseError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
  Real(result, double(socket->Write(buffer->m_pData, n)));
}

BUILTIN(F_NetworkSendUdp) { Real(result, double(Network_SendUdp(args, true, "network_send_udp"))); }
BUILTIN(F_NetworkSendUdpRaw) { Real(result, double(Network_SendUdp(args, false, "network_send_udp_raw"))); }

BUILTIN(F_NetworkSendBroadcast) {
  Real(result, -1);
  const int32_t id = QZGI32(args, 0);
  const int32_t port = QZGI32(args, 1);
  IBuffer* buffer = BufferArg(args, 2);
  const int32_t size = QZGI32(args, 3);
  // Unlike the other sends, a missing buffer raises an error here instead of quietly answering -1.
  if (!buffer) {
    RaiseError("Illegal Buffer ID");
    return;
  }
  Network_EnsureInterfaces();
  ScopedLock<Mutex> lock(SocketMutex());
  SocketSlot* slot = UsedSlot(id);
  if (!slot) {
    KV_LOG("network_send_broadcast - invalid socket ID specified (%d)\n", id);
    return;
  }
  // A server id is accepted as well; the broadcast then goes out through its listening socket,
  // provided that is not a stream type.
  qzSocket* socket = SlotSocket(slot);
  if (!socket) return;
  if (Socket_IsStreamType(socket->m_Type)) {
    KV_LOG("network_send_broadcast - can only send broadcast on UDP sockets\n");
    return;
  }
  const int32_t n = size < 0 ? 0 : SizeWithin(buffer, size);
  const int r = socket->SendBroadcast(port, buffer->m_pData, n);
  // Success reports the size the script asked for, not the bytes passed on: with a 100-byte buffer
  // and size 256, n is 100 and the result is 256. A negative return is handed back unchanged.
  Real(result, r < 0 ? r : size);
}

BUILTIN(F_NetworkResolve) {
  const char* host = QZGS(args, 0);
  {
    // The inner block releases the lock before the name is resolved, so a slow lookup does not
    // hold up other threads that need the socket table.
    ScopedLock<Mutex> lock(SocketMutex());
    Network_EnsureInterfaces();
  }
  char text[64] = "";
  // A failed lookup clears whatever may have been written to the text, so the script receives an
  // empty string.
  if (!Network_ResolveToText(host, text, sizeof text)) text[0] = '\0';
  RValue_SetString(&result, text);
}

BUILTIN(F_NetworkDestroy) { FreeSocket(QZGI32(args, 0)); }

BUILTIN(F_NetworkSetTimeout) {
  Real(result, 0);
  const int32_t id = QZGI32(args, 0);
  const int32_t readTimeout = QZGI32(args, 1);
  const int32_t writeTimeout = QZGI32(args, 2);
  ScopedLock<Mutex> lock(SocketMutex());
  if (qzSocket* socket = SlotSocket(UsedSlot(id))) Real(result, socket->SetTimeouts(readTimeout, writeTimeout));
}

// Options 0 and 1 change globals and read their value from argument 1. Options 2 to 8 act on one
// socket, so there argument 1 is the socket id and any value is in argument 2. With no arguments
// the option becomes -1 and ends in the unknown parameter error.
BUILTIN(F_NetworkSetConfig) {
  Real(result, 0);
  const int32_t option = argc > 0 ? QZGI32(args, 0) : -1;
  if (option == 0) {
    g_network_connect_timeout = QZGI32(args, 1);
    return;
  }
  if (option == 1) {
    g_network_async_connect = QZGB(args, 1);
    return;
  }
  if (option < 2 || option > 8) {
    RaiseError("network_set_config : unknown parameter");
    Real(result, -1);
    return;
  }
  ScopedLock<Mutex> lock(SocketMutex());
  SocketSlot* slot = UsedSlot(QZGI32(args, 1));
  if (!slot) return;
  switch (option) {
    case 2:
    case 3:
      if (!slot->socket) {
        RaiseError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                               : "unable to disable reliable UDP on a server it must be a socket");
        return;
      }
      // Options 2 and 3 share this path: 2 turns the flag on and 3 turns it off. Network_SendUdp
      // reads it on each send with a header.
      slot->socket->m_ReliableUDP = option == 2;
      return;
    case 4:
      if (qzSocket* socket = SlotSocket(slot)) Real(result, socket->SetLingerOff());
      return;
    case 5: {
      if (!slot->socket) {
        RaiseError("unable to set WS Protocol on a server it must be a socket");
        return;
      }
      const char* protocol = QZGS(args, 2);
      // The socket owns this string as C heap memory, so the old one is freed before strdup makes
      // its replacement. A null protocol clears it.
      free(slot->socket->m_pWSProtocol);
      slot->socket->m_pWSProtocol = protocol ? strdup(protocol) : nullptr;
      return;
    }
    case 6:
    case 7:
      if (qzSocket* socket = SlotSocket(slot)) socket->SetMulticast(option == 6);
      return;
    case 8:
      if (qzSocket* socket = SlotSocket(slot)) socket->m_MaxMessageSize = QZGI32(args, 2);
      return;
  }
}

}  // namespace

// Keeps the buffer's index as well as its pointer, because Reliable_Send takes the index while
// SendUdpPacket takes the bytes. The name is used only in the log message, so both built-ins can
// share this body.
int64_t Network_SendUdp(RValue* args, bool withHeader, const char* name) {
  const int32_t id = QZGI32(args, 0);
  const char* host = QZGS(args, 1);
  const int32_t port = QZGI32(args, 2);
  const int32_t index = QZGRefChecked(args, 3, REFID_BUFFER, Buffer_Capacity(), nullptr, true, true);
  IBuffer* buffer = Buffer_Get(index);
  const int32_t size = QZGI32(args, 4);
  ScopedLock<Mutex> lock(SocketMutex());
  SocketSlot* slot = UsedSlot(id);
  if (!slot || !buffer || size < 0) return -1;
  qzSocket* socket = SlotSocket(slot);
  if (!socket) return -1;
  if (Socket_IsStreamType(socket->m_Type)) {
    KV_LOG("%s() - can only send UDP on UDP sockets\n", name);
    return -1;
  }
  const int32_t n = SizeWithin(buffer, size);
  // Reliable delivery needs both the header form and the socket's flag. network_send_udp_raw
  // passes false, so it goes straight to SendUdpPacket even on a socket with reliable UDP enabled.
  if (withHeader && socket->m_ReliableUDP) return Reliable_Send(id, host, port, index, n);
  return socket->SendUdpPacket(host, port, buffer->m_pData, n, withHeader);
}

void RegisterFunctions_Network() {
  {
    ScopedLock<Mutex> lock(SocketMutex());
    // Overwrites the slots without closing or deleting what they hold, so this must run before any
    // socket or server exists.
    for (SocketSlot& slot : g_SocketTable) slot = {0, nullptr, nullptr, nullptr};
  }
  g_network_connect_timeout = 50000;
  g_network_async_connect = false;
  Function_Add("network_create_socket", F_NetworkCreateSocket, 1);
  Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2);
  Function_Add("network_create_server", F_NetworkCreateServer, 3);
  Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3);
  Function_Add("network_connect", F_NetworkConnect, 3);
  Function_Add("network_connect_async", F_NetworkConnectAsync, 3);
  Function_Add("network_connect_raw", F_NetworkConnectRaw, 3);
  Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3);
  Function_Add("network_send_packet", F_NetworkSendPacket, 3);
  Function_Add("network_send_raw", F_NetworkSendRaw, 3);
  Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 4);
  Function_Add("network_send_udp", F_NetworkSendUdp, 5);
  Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5);
  Function_Add("network_resolve", F_NetworkResolve, 1);
  Function_Add("network_destroy", F_NetworkDestroy, 1);
  Function_Add("network_set_timeout", F_NetworkSetTimeout, 3);
  // Registered with -1 rather than a fixed count because the options differ: 0 and 1 read two
  // arguments, while 5 and 8 read a third.
  Function_Add("network_set_config", F_NetworkSetConfig, -1);
}

// Only stores the pointer; the table reset and the registrations happen when the REG_NETWORK entry
// is called.
void Function_Network_Install() { g_RegisterFunctions[REG_NETWORK] = RegisterFunctions_Network; }
