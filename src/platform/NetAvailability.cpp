/*
 * Decides whether the internet can be reached by resolving a host name and looking for one address
 * the system can route to, then judging the resulting flags.
 */
#include "platform/NetAvailability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

const char* g_NetAvailabilityHost = "www.example.com";

bool NetAvailability_ReadFlags(const char* host, uint32_t* flags) {
  *flags = 0;
  if (!host || !*host) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, "80", &hints, &list) != 0) return true;  // read: not reachable
  // A name can have several addresses, IPv6 and IPv4; the first with a route settles it, and a
  // family the system lacks is passed over.
  for (addrinfo* a = list; a; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s < 0) continue;
    // Connecting a datagram socket only picks a route: no packet leaves the machine.
    const bool routed = connect(s, a->ai_addr, a->ai_addrlen) == 0;
    close(s);
    if (routed) {
      *flags = kNetReachable;
      break;
    }
  }
  freeaddrinfo(list);
  return true;
}

// Flags of 2 give true, 6 (2 + 4) false.
bool NetAvailability_Answer(bool flagsRead, uint32_t flags) {
  return flagsRead && (flags & kNetReachable) && !(flags & kNetConnectionRequired);
}

bool NetAvailability_IsInternetAvailable() {
  uint32_t flags = 0;
  const bool read = NetAvailability_ReadFlags(g_NetAvailabilityHost, &flags);
  return NetAvailability_Answer(read, flags);
}
