/*
 * Implements the loopback test helpers on POSIX sockets and reads two limits from the system. A
 * LoopbackSocket owns a descriptor only once its bind has succeeded, and TosProbe builds on one to
 * receive a datagram together with its ToS byte as ancillary data. Failures come back as an
 * unbound object, false, an empty optional or 0, so the calling test decides what to do.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "udp_transport/udp_test_support.h"

namespace ovx_test {

struct LoopbackSocket::Native {
  int fd;
};

LoopbackSocket::LoopbackSocket(bool ipv6, uint16_t port) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  sockaddr_storage s{};
  socklen_t n;
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    n = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    n = sizeof a;
  }
  // On failure the descriptor is closed here because native_ is still null and the destructor
  // would not close it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), n) != 0) {
    close(fd);
    return;
  }
  socklen_t length = sizeof s;
  // With port 0 the system picks the port at bind, so the number has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port : reinterpret_cast<sockaddr_in&>(s).sin_port);
  native_ = std::make_unique<Native>(Native{fd});
}

LoopbackSocket::~LoopbackSocket() {
  if (native_) close(native_->fd);
}

bool ReusingSocketBinds(bool ipv6, uint16_t port, bool any_address) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  const int one = 1;
  // Reuse has to be requested before bind to affect it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage s{};
  socklen_t n;
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_addr = any_address ? in6addr_any : in6addr_loopback;
    a.sin6_port = htons(port);
    n = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    a.sin_port = htons(port);
    n = sizeof a;
  }
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&s), n) == 0;
  close(fd);
  return bound;
}

TosProbe::TosProbe(bool ipv6) : ipv6_(ipv6), socket_(ipv6, 0) {
  if (!socket_.bound()) return;
  // The ToS byte is not delivered by default; without this option recvmsg returns the datagram
  // with no matching control message.
  const int one = 1;
  if (ipv6) {
    setsockopt(socket_.native()->fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &one, sizeof one);
  } else {
    setsockopt(socket_.native()->fd, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
  }
}

std::optional<int> TosProbe::NextTos(int timeout_ms) {
  if (!socket_.bound()) return std::nullopt;
  const int fd = socket_.native()->fd;
  pollfd p{fd, POLLIN, 0};
  // The wait is bounded here, since the recvmsg below would block on an empty socket.
  if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
  char data[2048];
  // Control messages are read in place through cmsghdr pointers, so the buffer needs that type's
  // alignment.
  alignas(cmsghdr) char control[256];
  iovec io{data, sizeof data};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  if (recvmsg(fd, &m, 0) < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) ||
        (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS)) {
      int value = 0;
      // The value may come as an int or as a single byte. A one-byte message has length
      // CMSG_LEN(1), below CMSG_LEN(sizeof(int)), and reading an int from it would take in bytes
      // past the value.
      if (c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        std::memcpy(&value, CMSG_DATA(c), sizeof value);
      } else {
        value = *CMSG_DATA(c);
      }
      return ipv6_ ? value : (value & 0xFF);
    }
  }
  return std::nullopt;
}

uint32_t LoopbackInterfaceIndex() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t index = 0;
  // Stops at the first loopback interface whose index is nonzero.
  for (const ifaddrs* i = list; i != nullptr && index == 0; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) index = if_nametoindex(i->ifa_name);
  }
  freeifaddrs(list);
  return index;
}

size_t ReceiveBufferLimit() {
  std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r");
  if (f == nullptr) return 0;
  unsigned long long limit = 0;
  const bool read = std::fscanf(f, "%llu", &limit) == 1;
  std::fclose(f);
  return read ? static_cast<size_t>(limit) : 0;
}

}  // namespace ovx_test
