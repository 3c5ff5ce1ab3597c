#pragma once
// Conversions between SocketAddress and the system's socket addresses, the same on both systems.
#include <cstring>

#include "system_sockets.h"  // posix/ or windows/, as the build chooses
#include "udp_transport/socket_address.h"

namespace ovx_engine {

// The length of the filled address, for bind and sendto.
inline int ToSockaddr(const SocketAddress& a, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (a.family == AddressFamily::kIpv6) {
    auto& s = reinterpret_cast<sockaddr_in6&>(out);
    s.sin6_family = AF_INET6;
    s.sin6_port = htons(a.port);
    s.sin6_flowinfo = htonl(a.flow_info);
    std::memcpy(&s.sin6_addr, a.ip.data(), 16);
    s.sin6_scope_id = a.scope_id;
    return static_cast<int>(sizeof(sockaddr_in6));
  }
  auto& s = reinterpret_cast<sockaddr_in&>(out);
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  std::memcpy(&s.sin_addr, a.ip.data(), 4);
  return static_cast<int>(sizeof(sockaddr_in));
}

inline SocketAddress FromSockaddr(const sockaddr_storage& in) {
  SocketAddress a;
  if (in.ss_family == AF_INET6) {
    const auto& s = reinterpret_cast<const sockaddr_in6&>(in);
    a.family = AddressFamily::kIpv6;
    a.port = ntohs(s.sin6_port);
    a.flow_info = ntohl(s.sin6_flowinfo);
    std::memcpy(a.ip.data(), &s.sin6_addr, 16);
    a.scope_id = s.sin6_scope_id;
  } else if (in.ss_family == AF_INET) {
    const auto& s = reinterpret_cast<const sockaddr_in&>(in);
    a.family = AddressFamily::kIpv4;
    a.port = ntohs(s.sin_port);
    std::memcpy(a.ip.data(), &s.sin_addr, 4);
  }
  return a;
}

}  // namespace ovx_engine
