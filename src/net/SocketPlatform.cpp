// The thin layer between the socket objects and BSD sockets: descriptors with the engine's option
// set, bind, listen, accept, non-blocking reads, writes, connects with a time-out, resolution that
// always yields an IPv6 address, datagram sends, broadcast and link-local multicast, and the
// select wrapper. Failures are logged and returned as codes.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "builtins/Torvik_Functions.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "net/Network.h"
#include "net/qzSocket.h"
#include "runner/Services.h"
#include "vm/VM_Error.h"

// Indexes of the interfaces that can carry IPv6 multicast. Sockets that use multicast compare
// their joined groups with this set.
std::set<uint32_t> g_MulticastInterfaces;
std::string g_DebuggerListenAddress;
// Holds either a getaddrinfo code or an errno value, depending on which step failed.
int32_t g_NetworkLastError = 0;

namespace {

int64_t g_NextInterfaceRefresh = 0;  // seconds of the engine clock
// Becomes true only after a successful listing, so after a failure Network_EnsureInterfaces tries
// again at its next call.
bool g_InterfacesFilled = false;

constexpr char kAllNodes[] = "FF02::1";

// Milliseconds as the platform's time value.
timeval ToTimeval(int32_t milliseconds) {
  timeval tv;
  // 1500 ms becomes 1 second and 500000 microseconds.
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return tv;
}

bool SetNonBlocking(int fd, bool on, int* previousFlags = nullptr) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // The earlier flags are handed out before the change, so that the caller can restore them with
  // F_SETFL.
  if (previousFlags) *previousFlags = flags;
  return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// Waits until fd is writable: 1 ready, 0 time-out, -1 error. poll, unlike select, takes any
// descriptor number.
int WaitWritable(int fd, int32_t milliseconds) {
  pollfd p = {fd, POLLOUT, 0};
  for (;;) {
    const int r = poll(&p, 1, milliseconds);
    // A signal restarts the wait with the full time-out, not with what was left of it.
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : r == 0 ? 0 : 1;
  }
}

bool SendAllNodes(int fd, uint32_t interfaceIndex, int32_t port, const void* bytes, int64_t length, int* result) {
  sockaddr_in6 to = {};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(uint16_t(port));
  inet_pton(AF_INET6, kAllNodes, &to.sin6_addr);
  // A link-local group exists separately on each interface, so the scope id has to say which one
  // the datagram leaves by.
  to.sin6_scope_id = interfaceIndex;
  const ssize_t sent = sendto(fd, bytes, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (sent < 0) {
    KV_LOG("Error sending multicast message to [FF02::1%%%u]:%d: %s\n", interfaceIndex, port, strerror(errno));
    *result = -2;
    return false;
  }
  if (sent < length) {
    *result = -3;
    return false;
  }
  return true;
}

}  // namespace

// ---- Resolution ----

bool Network_ResolveAddress(const char* host, sockaddr_in6* out) {
  // The result always has the IPv6 form, because the sockets here are dual-stack IPv6 ones. An
  // IPv6 result is taken first, and an IPv4 address is wrapped otherwise. The port comes back as
  // zero, and callers set it afterwards.
  if (!host) return false;
  if (!strcmp(host, "localhost")) host = "127.0.0.1";
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host, nullptr, &hints, &list);
  if (code != 0) {
    KV_LOG("getaddrinfo(%s) - failed with error %d (%s)\n", host, code, gai_strerror(code));
    g_NetworkLastError = code;
    return false;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      memcpy(out, a->ai_addr, sizeof(sockaddr_in6));
      freeaddrinfo(list);
      return true;
    }
  }
  const addrinfo* v4 = nullptr;
  for (addrinfo* a = list; a && !v4; a = a->ai_next)
    if (a->ai_family == AF_INET) v4 = a;
  if (!v4) {
    freeaddrinfo(list);
    g_NetworkLastError = EAI_NONAME;
    return false;
  }
  // An IPv4-only host is reached through its IPv4-mapped address on the dual-stack socket.
  const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(v4->ai_addr)->sin_addr.s_addr);
  // The IPv4 address has been copied out by now; v4 points into this list and must not be used
  // after it is freed.
  freeaddrinfo(list);
  char mapped[64];
  snprintf(mapped, sizeof mapped, "0000:0000:0000:0000:0000:FFFF:%04x:%04x", a >> 16, a & 0xFFFF);
  hints = {};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  code = getaddrinfo(mapped, nullptr, &hints, &list);
  if (code != 0) {
    KV_LOG("getaddrinfo(%s) - failed with error %d (%s)\n", mapped, code, gai_strerror(code));
    g_NetworkLastError = code;
    return false;
  }
  memcpy(out, list->ai_addr, sizeof(sockaddr_in6));
  freeaddrinfo(list);
  return true;
}

bool AddressToText(const sockaddr* address, char* out, size_t size) {
  // The text is emptied first, so a caller that ignores the result still has a terminated string
  // when the address family is not supported.
  if (!size) return false;
  out[0] = '\0';
  if (address->sa_family == AF_INET6) {
    const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) return inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], out, socklen_t(size));
    if (!inet_ntop(AF_INET6, &a6->sin6_addr, out, socklen_t(size))) return false;
    if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr)) {
      const size_t used = strlen(out);
      // A link-local address means nothing without its interface, so the index is appended, as in
      // fe80::1%3.
      snprintf(out + used, size - used, "%%%u", a6->sin6_scope_id);
    }
    return true;
  }
  if (address->sa_family == AF_INET)
    return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, out, socklen_t(size));
  return false;
}

bool Network_ResolveToText(const char* host, char* out, size_t size) {
  sockaddr_in6 address;
  if (!Network_ResolveAddress(host, &address)) return false;
  return AddressToText(reinterpret_cast<sockaddr*>(&address), out, size);
}

// ---- Interfaces ----

void Network_RefreshInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    KV_LOG("getifaddrs: %s\n", strerror(errno));
    return;
  }
  std::set<uint32_t> found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Entries can lack an address, so that is tested before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || !(i->ifa_flags & IFF_MULTICAST)) continue;
    // The system lists an interface once per address; the set keeps its index once. An index of 0
    // means the name is no longer known.
    if (const uint32_t index = if_nametoindex(i->ifa_name)) found.insert(index);
  }
  freeifaddrs(list);
  // Replaced only after a complete listing; when getifaddrs fails, the previous set stays in use.
  g_MulticastInterfaces = std::move(found);
  g_InterfacesFilled = true;
}

bool Network_RefreshInterfacesTimed() {
  // The set starts empty and is first filled when a built-in, a server or the wallpaper link
  // needs the network: a game that never does never lists the interfaces.
  if (!g_InterfacesFilled) return false;
  const int64_t now = Time_GetMicroseconds() / 1000000;
  // Returns true only in the frame in which a refresh ran, at most once every five seconds, and
  // Network_ProcessSockets then brings the groups up to date.
  if (now < g_NextInterfaceRefresh) return false;
  Network_RefreshInterfaces();
  g_NextInterfaceRefresh = now + 5;
  return true;
}

void Network_EnsureInterfaces() {
  if (g_InterfacesFilled) return;
  Network_RefreshInterfaces();
  g_NextInterfaceRefresh = Time_GetMicroseconds() / 1000000 + 5;
}

int32_t Network_GetStatus() { return Platform_IsInternetAvailable() ? 2 : 0; }

// ---- Descriptors ----

int qzSocket::Create() {
  if (m_Type != 0 && m_Type != 1 && m_Type != 6 && m_Type != 7) return -1;
  // A descriptor that is already there is kept and merely gets its options set, so this may be
  // called again. When an option fails, the descriptor stays open and the caller has to close it.
  if (m_Descriptor < 0) {
    m_Descriptor = socket(AF_INET6, m_Type == eSocketType_udp ? SOCK_DGRAM : SOCK_STREAM,
                          m_Type == eSocketType_udp ? IPPROTO_UDP : 0);
    if (m_Descriptor < 0) {
      KV_LOG("Error: Can't create socket\n");
      return -1;
    }
  }
  int r;
  if (m_Type != eSocketType_udp) {
    // Small messages go out at once instead of waiting to be merged with later ones.
    const int on = 1;
    if ((r = setsockopt(m_Descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on)) != 0) return r;
    // Writes pass MSG_NOSIGNAL: a peer that left gives EPIPE, never SIGPIPE.
    const linger l = {m_Debugger ? 1 : 0, 0};
    // For a debugger socket linger is on with zero seconds, so closing discards unsent data and
    // resets the connection. Other sockets close in the usual way.
    if ((r = setsockopt(m_Descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l)) != 0) return r;
  }
  const int off = 0;
  // Turning this off makes the IPv6 socket take IPv4 as well, through mapped addresses; the
  // resolver's mapped results and Bind's mapped address depend on it.
  if ((r = setsockopt(m_Descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off)) != 0) return r;
  // The frame pass never blocks on a read (it asks what is waiting first), so the asynchronous
  // I/O mode of other platforms has no counterpart here.
  return SetTimeouts(m_ReadTimeout, m_WriteTimeout);
}

int qzSocket::SetTimeouts(int32_t readTimeout, int32_t writeTimeout) {
  // Stored even without a descriptor: Create applies the stored values once there is one.
  m_ReadTimeout = readTimeout;
  m_WriteTimeout = writeTimeout;
  if (m_Descriptor < 0) return 0;
  timeval tv = ToTimeval(readTimeout);
  int r = setsockopt(m_Descriptor, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (r != 0) return r;
  tv = ToTimeval(writeTimeout);
  return setsockopt(m_Descriptor, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int qzSocket::SetLingerOff() {
  const linger l = {0, 0};
  return setsockopt(m_Descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int qzSocket::Bind(uint16_t port) {
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  // The debugger server answers only this machine unless the host was told otherwise: it can
  // read and change the whole game.
  if (m_Debugger && g_DebuggerListenAddress != "*") {
    // The conditional yields a temporary string, which the const reference keeps alive to the end
    // of the block.
    const std::string& want = g_DebuggerListenAddress.empty() ? std::string("127.0.0.1") : g_DebuggerListenAddress;
    in_addr v4 = {};
    if (inet_pton(AF_INET, want.c_str(), &v4) == 1) {
      address.sin6_addr = in6addr_any;
      address.sin6_addr.s6_addr[10] = address.sin6_addr.s6_addr[11] = 0xFF;
      memcpy(&address.sin6_addr.s6_addr[12], &v4, 4);
    } else if (inet_pton(AF_INET6, want.c_str(), &address.sin6_addr) != 1) {
      KV_LOG("Error: debugger listen address %s is not an address\n", want.c_str());
      return -1;
    }
  }
  address.sin6_port = htons(port);
  const int on = 1;
  // A restarted game may bind the port its previous run left in TIME_WAIT.
  if (m_Type != eSocketType_udp) setsockopt(m_Descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int r = bind(m_Descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (r != 0) KV_LOG("Error: Socket %d Can't bind port %d -- %d\n", m_Descriptor, int(port), errno);
  return r;
}

int qzSocket::Listen(int backlog) {
  const int r = listen(m_Descriptor, backlog);
  if (r != 0) KV_LOG("Error: Can't listen to socket\n");
  return r;
}

int qzSocket::Accept() {
  sockaddr_in6 address;
  socklen_t length = sizeof address;
  // The peer's address is not kept here; ReadPeerName can ask for it later. The returned
  // descriptor belongs to the caller.
  const int fd = accept(m_Descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  if (fd < 0) KV_LOG("Socket(%d): connection from client failed: %s\n", m_SlotId, strerror(errno));
  return fd;
}

int64_t qzSocket::Read(void* buffer, int64_t size, int flags) {
  // Does not wait, whatever mode the descriptor is in: with nothing to read the result is -1 and
  // errno is EAGAIN or EWOULDBLOCK, while 0 on a stream means the peer has closed its side.
  return recv(m_Descriptor, buffer, size_t(size), flags | m_IOFlags | MSG_DONTWAIT);
}

int64_t qzSocket::ReadFrom(void* buffer, int64_t size, int flags, const char** addressText, int32_t* port) {
  // Shared by every socket and overwritten by the next call, so a caller that needs the address
  // for longer must copy it. The port is written only when the read succeeded.
  static char s_address[256];
  sockaddr_storage from = {};
  socklen_t length = sizeof from;
  const ssize_t n = recvfrom(m_Descriptor, buffer, size_t(size), flags | m_IOFlags | MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &length);
  s_address[0] = '\0';
  if (n >= 0) {
    AddressToText(reinterpret_cast<sockaddr*>(&from), s_address, sizeof s_address);
    *port = from.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port)
            : from.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port)
                                        : 0;
  }
  *addressText = s_address;
  return n;
}

int32_t qzSocket::Available() {
  if (m_Descriptor < 0) return 0;
  int count = 0;
  // Failure counts as nothing waiting. A stream closed by its peer also reports 0, so this cannot
  // tell an idle link from an ended one.
  if (ioctl(m_Descriptor, FIONREAD, &count) != 0) return 0;
  return count;
}

int64_t qzSocket::Write(const void* bytes, int64_t length) {
  if (m_Descriptor < 0) return -1;
  // Without an owner this is a plain send, which may wait as long as the socket's mode and write
  // time-out allow and may take just part of the bytes.
  if (!m_pOwner) return send(m_Descriptor, bytes, size_t(length), m_IOFlags | MSG_NOSIGNAL);
  // A server's client never holds up the game: what it cannot take now waits in its queue,
  // behind which later messages line up whole.
  if (m_SendOverflow || !FlushSendQueue()) return -1;
  int64_t sent = 0;
  // Sending directly is allowed only when nothing is queued, otherwise this message would overtake
  // older bytes. Of 1000 bytes the system may take 600; the other 400 are queued and the caller is
  // told 1000. With bytes already waiting, the message is queued as a whole or refused at the
  // limit, which counts unsent bytes only.
  if (m_SendQueue.empty()) {
    const ssize_t n = send(m_Descriptor, bytes, size_t(length), m_IOFlags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    sent = n < 0 ? 0 : n;
    if (sent == length) return length;
  } else if (int64_t(m_SendQueue.size() - m_SendQueueAt) + length > kSocketSendQueueLimit) {
    // The client has stopped reading: it is let go at the server's next pass.
    m_SendOverflow = true;
    return -1;
  }
  // Once part of a message went out, the rest always follows it.
  const uint8_t* rest = static_cast<const uint8_t*>(bytes) + sent;
  m_SendQueue.insert(m_SendQueue.end(), rest, rest + (length - sent));
  return length;
}

// True means the connection is still usable, even if bytes remain because the system takes no more
// for now. False means the send itself failed.
bool qzSocket::FlushSendQueue() {
  while (m_SendQueueAt < m_SendQueue.size()) {
    const ssize_t n = send(m_Descriptor, m_SendQueue.data() + m_SendQueueAt, m_SendQueue.size() - m_SendQueueAt,
                           m_IOFlags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    // Only the position moves on; the storage is released for reuse once everything has gone,
    // which avoids shifting the rest after each partial send.
    m_SendQueueAt += size_t(n);
  }
  m_SendQueue.clear();
  m_SendQueueAt = 0;
  return true;
}

void qzSocket::Close() {
  // The -1 set below makes a second call do nothing, so it cannot close a number that the system
  // has since given to another file.
  if (m_Descriptor < 0) return;
  shutdown(m_Descriptor, SHUT_RDWR);
  close(m_Descriptor);
  m_Descriptor = -1;
}

void qzSocket::ReadPeerName() {
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  // On failure the stored address and port keep their earlier values.
  if (getpeername(m_Descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
  AddressToText(reinterpret_cast<sockaddr*>(&peer), m_PeerAddress, sizeof m_PeerAddress);
  if (peer.ss_family == AF_INET6) m_OtherPort = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  else if (peer.ss_family == AF_INET) m_OtherPort = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
}

// ---- Connect ----

int qzSocket::Connect(const char* host, int32_t port) {
  m_Port = port;
  sockaddr_in6 address;
  // Failures are told apart by the result: the resolver's code here, -5 for a time-out, -6 for a
  // failed wait and -1 for the rest.
  if (!Network_ResolveAddress(host, &address)) return g_NetworkLastError;
  address.sin6_port = htons(uint16_t(port));
  AddressToText(reinterpret_cast<sockaddr*>(&address), m_PeerAddress, sizeof m_PeerAddress);
  printf("Client address is %s\n", m_PeerAddress);
  if (m_Descriptor < 0 && Create() != 0) {
    Close();
    return -1;
  }
  int previousFlags = 0;
  // A blocking connect could hold the game for as long as the system likes. Non-blocking, it
  // returns at once and the wait below sets the limit.
  SetNonBlocking(m_Descriptor, true, &previousFlags);
  if (connect(m_Descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    g_NetworkLastError = errno;
    KV_LOG("Socket(%d): Connection to %s failed: %s\n", m_SlotId, host, strerror(errno));
    Close();
    return -1;
  }
  if (g_network_async_connect) {
    // The result 0 means started, not connected. The descriptor stays non-blocking, and
    // CheckConnected tells later how the attempt ended.
    m_ConnectPending = true;
    m_ConnectStart = Time_GetMicroseconds();
    return 0;
  }
  const int ready = WaitWritable(m_Descriptor, g_network_connect_timeout);
  if (ready == 0) {
    KV_LOG("Socket timeout connecting\n");
    Close();
    return -5;
  }
  if (ready < 0) {
    KV_LOG("Socket error selecting %d\n", errno);
    Close();
    return -6;
  }
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connection also makes the socket writable, so only this error value shows whether it
  // succeeded.
  getsockopt(m_Descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    g_NetworkLastError = error;
    KV_LOG("Socket(%d): Connection to %s failed: %s\n", m_SlotId, host, strerror(error));
    Close();
    return -1;
  }
  fcntl(m_Descriptor, F_SETFL, previousFlags);
  return 0;
}

// Asks without waiting: 0 still connecting, 1 connected, -1 failed. It changes no member and
// leaves closing to the caller.
int qzSocket::CheckConnected() {
  if (m_Descriptor < 0) return -1;
  const int ready = WaitWritable(m_Descriptor, 0);
  if (ready == 0) return 0;
  int error = 0;
  socklen_t length = sizeof error;
  // Reading the error also clears it in the system, so the one value read here serves both the
  // test and the log.
  getsockopt(m_Descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
  if (ready < 0 || error != 0) {
    KV_LOG("Socket(%d): Connection failed: %s\n", m_SlotId, strerror(error ? error : errno));
    return -1;
  }
  return 1;
}

// ---- Datagrams ----

int qzSocket::SendTo(const char* host, int32_t port, const void* bytes, int64_t length) {
  // The result is a status, not a byte count: 0 when all bytes went out, -2 when the send failed,
  // -3 when it was cut short, or the resolver's code.
  sockaddr_in6 to;
  if (!Network_ResolveAddress(host, &to)) return g_NetworkLastError;
  to.sin6_port = htons(uint16_t(port));
  const ssize_t sent = sendto(m_Descriptor, bytes, size_t(length), m_IOFlags | MSG_NOSIGNAL,
                              reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (sent < 0) {
    KV_LOG("Error sending UDP packet: %s\n", strerror(errno));
    return -2;
  }
  return sent < length ? -3 : 0;
}

int qzSocket::SendBroadcast(int32_t port, const void* bytes, int64_t length) {
  if (!g_BroadcastEnabled)
    RaiseError("Attempted to send broadcast packet, but broadcast networking is not enabled in game options");
  // The system refuses broadcasts until this option is set. It is set at the first broadcast and
  // remembered for the socket.
  if (!m_BroadcastSet) {
    const int on = 1;
    if (setsockopt(m_Descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      KV_LOG("Error setting SO_BROADCAST option: %s\n", strerror(errno));
      return -1;
    }
    m_BroadcastSet = true;
  }
  sockaddr_in6 to = {};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(uint16_t(port));
  // The IPv4 broadcast address is used in its mapped form because the socket is an IPv6 one.
  inet_pton(AF_INET6, "::ffff:255.255.255.255", &to.sin6_addr);
  const ssize_t sent = sendto(m_Descriptor, bytes, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                              sizeof to);
  if (sent < 0) {
    KV_LOG("Error sending broadcast message to 255.255.255.255:%d: %s\n", port, strerror(errno));
    return -2;
  }
  if (sent < length) return -3;
  // IPv6 has no broadcast, so its hosts are reached through the all-nodes group, once per
  // interface. The first failure ends the loop, although the IPv4 broadcast and earlier interfaces
  // have already been served.
  if (m_Multicast) {
    int result = 0;
    for (uint32_t index : g_MulticastInterfaces)
      if (!SendAllNodes(m_Descriptor, index, port, bytes, length, &result)) return result;
  }
  return 0;
}

void qzSocket::SetMulticast(bool on) {
  m_Multicast = on;
  // Groups are joined by datagram sockets only; for other types just the flag is kept. Switching
  // off passes an empty target, which leaves every joined group.
  if (m_Type != eSocketType_udp) return;
  SyncMulticastGroups(on ? g_MulticastInterfaces : std::set<uint32_t>());
}

void qzSocket::SyncMulticastGroups(const std::set<uint32_t>& target) {
  ipv6_mreq request = {};
  inet_pton(AF_INET6, kAllNodes, &request.ipv6mr_multiaddr);
  // Brings the joined groups in line with the target: with {2, 3} joined and {3, 5} wanted, it
  // leaves 2, keeps 3 and joins 5.
  for (auto it = m_MulticastJoined.begin(); it != m_MulticastJoined.end();) {
    if (target.count(*it)) {
      ++it;
      continue;
    }
    request.ipv6mr_interface = *it;
    if (setsockopt(m_Descriptor, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof request) != 0)
      KV_LOG("[Socket %d] Failed to leave multicast group FF02::1%%%u: %s\n", m_SlotId, *it, strerror(errno));
    // Forgotten even if leaving failed, as it may when the interface has disappeared. A failed
    // join, by contrast, is not recorded and is tried again at the next sync.
    it = m_MulticastJoined.erase(it);
  }
  for (uint32_t index : target) {
    if (m_MulticastJoined.count(index)) continue;
    request.ipv6mr_interface = index;
    if (setsockopt(m_Descriptor, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0)
      KV_LOG("[Socket %d] Failed to join multicast group FF02::1%%%u: %s\n", m_SlotId, index, strerror(errno));
    else
      m_MulticastJoined.insert(index);
  }
}

// ---- SocketSet ----

SocketSet::SocketSet() {
  for (int k = 0; k < 3; ++k) {
    FD_ZERO(&m_Registered[k]);
    FD_ZERO(&m_Working[k]);
  }
}

bool SocketSet::Add(qzSocket* socket, bool read, bool write, bool exception) {
  // fd_set holds descriptors below FD_SETSIZE only; a larger one would be written out of bounds.
  if (m_Count >= kMaxMembers || !socket || socket->m_Descriptor < 0 || socket->m_Descriptor >= FD_SETSIZE) return false;
  // The order read, write, exception is the index order of the registered sets, the working sets
  // and the counts.
  const bool kinds[3] = {read, write, exception};
  for (int k = 0; k < 3; ++k) {
    if (!kinds[k]) continue;
    FD_SET(socket->m_Descriptor, &m_Registered[k]);
    ++m_Registrations[k];
  }
  m_Members[m_Count++] = socket;
  return true;
}

bool SocketSet::Remove(qzSocket* socket) {
  for (int i = 0; i < m_Count; ++i) {
    if (m_Members[i] != socket) continue;
    // The descriptor must still be the one that was added. Once Close has set it to -1, the bits
    // and counts can no longer be found, so removal comes before closing.
    const int fd = socket->m_Descriptor;
    if (fd >= 0 && fd < FD_SETSIZE) {
      for (int k = 0; k < 3; ++k) {
        if (!FD_ISSET(fd, &m_Registered[k])) continue;
        FD_CLR(fd, &m_Registered[k]);
        FD_CLR(fd, &m_Working[k]);
        --m_Registrations[k];
      }
    }
    // The last member fills the gap, so indexes used with Get or Test may refer to another socket
    // after a removal.
    m_Members[i] = m_Members[--m_Count];
    m_Members[m_Count] = nullptr;
    return true;
  }
  return false;
}

int SocketSet::Select(int32_t milliseconds) {
  int highest = -1;
  for (int i = 0; i < m_Count; ++i)
    if (m_Members[i]->m_Descriptor > highest) highest = m_Members[i]->m_Descriptor;
  fd_set* sets[3];
  for (int k = 0; k < 3; ++k) {
    // select overwrites the sets it is given, so it works on copies and the registrations survive
    // for the next call. A kind nobody registered for is passed as null.
    m_Working[k] = m_Registered[k];
    sets[k] = m_Registrations[k] ? &m_Working[k] : nullptr;
  }
  timeval tv = ToTimeval(milliseconds);
  // A negative time waits without limit, and 0 only looks. The first argument is the highest
  // descriptor plus one, or 0 for an empty set.
  return select(highest + 1, sets[0], sets[1], sets[2], milliseconds < 0 ? nullptr : &tv);
}

bool SocketSet::Test(int index, Kind kind) const {
  // Answers from the working sets of the last Select. Before the first one they are empty, so the
  // answer is false.
  const qzSocket* s = Get(index);
  if (!s || s->m_Descriptor < 0 || s->m_Descriptor >= FD_SETSIZE) return false;
  return FD_ISSET(s->m_Descriptor, &m_Working[kind]);
}
