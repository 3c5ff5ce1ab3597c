#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "udp_transport/udp_test_support.h"

namespace ovx_test {
namespace {

int BoundSocket(bool ipv6, uint16_t port, uint16_t* bound) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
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
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), n) != 0) {
    close(fd);
    return -1;
  }
  if (bound) {
    socklen_t len = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    *bound = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port : reinterpret_cast<sockaddr_in&>(s).sin_port);
  }
  return fd;
}

}  // namespace

uint16_t FreeUdpPortPair(bool ipv6) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint16_t port = 0;
    const int probe = BoundSocket(ipv6, 0, &port);
    if (probe < 0) return 0;
    close(probe);
    port &= 0xFFFE;
    if (port < 1024) continue;
    const int a = BoundSocket(ipv6, port, nullptr);
    const int b = BoundSocket(ipv6, static_cast<uint16_t>(port + 1), nullptr);
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (a >= 0 && b >= 0) return port;
  }
  return 0;
}

bool Ipv6LoopbackAvailable() {
  const int fd = BoundSocket(true, 0, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TosProbe::TosProbe(bool ipv6) : ipv6_(ipv6) {
  fd_ = BoundSocket(ipv6, 0, &port_);
  if (fd_ < 0) return;
  const int one = 1;
  if (ipv6) {
    setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &one, sizeof one);
  } else {
    setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
  }
}

TosProbe::~TosProbe() {
  if (fd_ >= 0) close(fd_);
}

std::optional<int> TosProbe::NextTos(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, timeout_ms) != 1) return std::nullopt;
  char data[2048];
  alignas(cmsghdr) char control[256];
  iovec io{data, sizeof data};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  if (recvmsg(fd_, &m, 0) < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) ||
        (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS)) {
      int value = 0;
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

}  // namespace ovx_test
