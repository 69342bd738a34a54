// One network endpoint: a socket a script made, a client a server accepted, or a server's
// listening socket. Every descriptor is an IPv6 socket with IPv6-only off, so IPv4 peers are
// reached through IPv4-mapped addresses. Besides the platform calls, the socket carries the
// engine's framing (UnpackKVX), the client side of the engine handshake and the per-frame
// connect state machine. Main thread only, under "SocketMutex".
#pragma once
#include <netinet/in.h>
#include <sys/select.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class qzServer;
class IBuffer;
struct WebSocketURL;
class RawWebSocketClient;

enum eSocketType : int32_t {
  eSocketType_tcp = 0,
  eSocketType_udp = 1,
  eSocketType_bluetooth = 2,
  eSocketType_ws = 6,
  eSocketType_wss = 7,
};
// Types 0, 3, 6 and 7 are streams; 1, 4 and 5 datagrams.
inline bool Socket_IsStreamType(int32_t type) { return type == 0 || type == 3 || type == 6 || type == 7; }
inline bool Socket_IsDatagramType(int32_t type) { return type == 1 || type == 4 || type == 5; }
inline bool Socket_IsWebSocketType(int32_t type) { return type == 6 || type == 7; }

// Client states of a server's clients.
enum eClientState : int32_t {
  eClient_New = 0,
  eClient_AwaitingAnswer = 1,
  eClient_Connected = 2,
  eClient_Closing = 3,
  eClient_UpgradePending = 4,
};

// Script sockets and their limits.
inline constexpr int32_t kSocketScriptMaxMessage = 64 * 1024 * 1024;
inline constexpr int32_t kSocketScriptReceiveBuffer = 65536;
inline constexpr int32_t kSocketServerMaxMessage = 4 * 1024 * 1024;
// What a server's client that is not reading may have waiting to be sent; past it the client is
// dropped.
inline constexpr int64_t kSocketSendQueueLimit = 16 * 1024 * 1024;

class qzSocket {
 public:
  qzSocket(int32_t type, int32_t maxMessageSize);
  // Adopts an accepted descriptor; allocate gives it a 4,096-byte receive buffer.
  qzSocket(int descriptor, int32_t type, int32_t maxMessageSize, bool allocate);
  ~qzSocket();
  qzSocket(const qzSocket&) = delete;
  qzSocket& operator=(const qzSocket&) = delete;

  // ---- Platform layer ----
  // Makes the descriptor when there is none and applies the engine's options: 0 or negative.
  int Create();
  int Bind(uint16_t port);
  int Listen(int backlog);
  int Accept();
  int64_t Read(void* buffer, int64_t size, int flags = 0);
  int64_t ReadFrom(void* buffer, int64_t size, int flags, const char** addressText, int32_t* port);
  int32_t Available();
  // On a server's client the bytes go whole or not at all (-1): what the peer cannot take yet
  // is queued and sent by FlushSendQueue.
  int64_t Write(const void* bytes, int64_t length);
  // Sends what is queued as far as the peer takes it: false when the link failed.
  bool FlushSendQueue();
  void Close();
  int Connect(const char* host, int32_t port);
  int CheckConnected();
  int SendTo(const char* host, int32_t port, const void* bytes, int64_t length);
  int SendBroadcast(int32_t port, const void* bytes, int64_t length);
  int SetTimeouts(int32_t readTimeout, int32_t writeTimeout);
  int SetLingerOff();
  void SetMulticast(bool on);
  void SyncMulticastGroups(const std::set<uint32_t>& target);
  void ReadPeerName();

  // ---- Receive and deliver ----
  void AllocReceiveBuffer(int32_t size);
  // 0 when nothing could be read (a server reads that as the peer leaving), else 1. *freed is set
  // when the owning server dropped the client while handling what was read: the socket is gone.
  int ReadStream(qzServer* owner, bool* freed = nullptr);
  void ReadDatagrams();
  void Deliver(int32_t length, const uint8_t* message, const int32_t* messageType);

  // ---- Send ----
  int64_t SendPacket(const void* bytes, int32_t length);
  int64_t SendUdpPacket(const char* host, int32_t port, const void* bytes, int32_t length, bool withHeader);
  int64_t SendWebSocket(const void* bytes, int32_t length, bool withHeader, bool text);

  // ---- Connect state machine ----
  void Process();
  void CreateWebSocketClient();
  void DestroyWebSocketClient();
  // Delivers the engine packet of every whole message the WebSocket client has (type 2 text,
  // 1 binary; raw sockets the message itself): 1 when there was a message, else 0.
  int ReadWebSocketClient();

  // The server side of RFC 6455 framing for clients of a WebSocket server: every complete message
  // goes to the callback (message type 1 binary, 2 text), which answers false when it dropped the
  // client (the socket is then gone and parsing stops at once). False when a close frame came.
  using WebSocketMessageFn = bool (*)(void* context, qzSocket* socket, uint8_t* bytes, int32_t length,
                                      int32_t messageType);
  bool UnpackWebSocket(const uint8_t* data, int64_t length, WebSocketMessageFn onMessage, void* context);

  // Fields, as the table and the servers use them.
  int m_Descriptor = -1;
  int32_t m_Type = 0;
  int32_t m_IOFlags = 0;
  int32_t m_ClientState = eClient_New;
  bool m_Debugger = false;
  bool m_ConnectPending = false;
  bool m_WebSocketOpenPending = false;
  bool m_HandshakeWanted = false;
  bool m_HandshakeEnabled = false;
  bool m_HandshakePending = false;
  bool m_ReliableUDP = false;
  bool m_Raw = false;
  bool m_Multicast = false;
  bool m_BroadcastSet = false;
  int32_t m_HandshakeStep = 0;
  int64_t m_HandshakeStepStart = 0;
  int64_t m_ConnectStart = 0;
  IBuffer* m_pDebugBuffer = nullptr;
  uint8_t* m_pReceiveBuffer = nullptr;
  int32_t m_ReceiveSize = 0;
  uint8_t* m_pSendBuffer = nullptr;
  int32_t m_SendSize = 0;
  uint8_t* m_pPending = nullptr;
  int32_t m_PendingCount = 0;
  int32_t m_PendingCapacity = 0;
  int64_t m_SkipCount = 0;
  uint8_t* m_pWSPending = nullptr;
  int32_t m_WSPendingCount = 0;
  int32_t m_WSPendingCapacity = 0;
  int64_t m_WSSkipCount = 0;
  int32_t m_SlotId = -1;
  char m_PeerAddress[64] = {};
  int32_t m_Port = 0;
  int32_t m_OtherPort = 0;
  int32_t m_ReadTimeout = 120;
  int32_t m_WriteTimeout = 120;
  char* m_pWSProtocol = nullptr;
  int32_t m_MaxMessageSize = 0;
  WebSocketURL* m_pWSURL = nullptr;
  RawWebSocketClient* m_pWSClient = nullptr;
  qzServer* m_pOwner = nullptr;
  uint8_t* m_pWSAssembly = nullptr;
  int32_t m_WSAssemblyCapacity = 0;
  int32_t m_WSAssembled = 0;
  bool m_WSAssembledText = false;
  // Set while the fragments of an oversize message are being dropped up to its final frame.
  bool m_WSDropping = false;
  std::set<uint32_t> m_MulticastJoined;
  // A server's client: bytes of whole messages still to send (from m_SendQueueAt on), and
  // whether a message found the queue full.
  std::vector<uint8_t> m_SendQueue;
  size_t m_SendQueueAt = 0;
  bool m_SendOverflow = false;

 private:
  void HexDump(const char* prefix, const uint8_t* bytes, int64_t length);
  bool GrowSend(int64_t size);
};

// The engine's framing over a stream or one datagram: yields the next message of
// [*begin, *end), consuming what it used and keeping an incomplete tail in the socket.
bool UnpackKVX(qzSocket* socket, uint8_t** begin, uint8_t** end, uint8_t** message, int32_t* length);

// The connect of the built-ins: 0 on success, negative on failure.
int ConnectWrap(qzSocket* socket, const char* url, int32_t port, bool handshake);
// The client side of the engine handshake: 0 failed, 1 in progress, 2 done.
int ProcessKVXHandshake(qzSocket* socket);

// ---- Addresses and interfaces ----
// A 28-byte IPv6 address for the host ("localhost" means 127.0.0.1), IPv4 hosts as IPv4-mapped
// addresses; false when the host cannot be resolved (the code is kept as the last error).
bool Network_ResolveAddress(const char* host, sockaddr_in6* out);
// The host's numeric address text; false when it cannot be resolved.
bool Network_ResolveToText(const char* host, char* out, size_t size);
bool AddressToText(const sockaddr* address, char* out, size_t size);
// The multicast interfaces; the timed form re-reads them at most every 5 seconds.
void Network_RefreshInterfaces();
bool Network_RefreshInterfacesTimed();
void Network_EnsureInterfaces();
extern std::set<uint32_t> g_MulticastInterfaces;
// Where a debugger server listens: empty for loopback, "*" for every interface, else an address.
extern std::string g_DebuggerListenAddress;
extern int32_t g_NetworkLastError;
// 2 when the internet can be reached (os_is_network_connected's check), else 0.
int32_t Network_GetStatus();

// ---- select over at most 64 sockets ----
class SocketSet {
 public:
  enum Kind { kRead = 0, kWrite = 1, kException = 2 };
  static constexpr int kMaxMembers = 64;
  SocketSet();
  bool Add(qzSocket* socket, bool read, bool write, bool exception);
  // True when the socket was a member.
  bool Remove(qzSocket* socket);
  // Ready descriptors, 0 on time-out, negative on error; a negative time waits for ever.
  int Select(int32_t milliseconds);
  bool Test(int index, Kind kind) const;
  int Count() const { return m_Count; }
  qzSocket* Get(int index) const { return index >= 0 && index < m_Count ? m_Members[index] : nullptr; }

 private:
  fd_set m_Registered[3];
  fd_set m_Working[3];
  int32_t m_Registrations[3] = {};
  qzSocket* m_Members[kMaxMembers] = {};
  int32_t m_Count = 0;
};
