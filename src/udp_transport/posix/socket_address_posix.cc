#include <arpa/inet.h>

#include <cstring>

#include "udp_transport/socket_address.h"

namespace ovx_engine {

std::optional<SocketAddress> ParseIpAddress(std::string_view text, AddressFamily family) {
  const std::string s(text);
  SocketAddress a;
  a.family = family;
  if (family == AddressFamily::kIpv4) {
    if (inet_pton(AF_INET, s.c_str(), a.ip.data()) != 1) return std::nullopt;
  } else if (family == AddressFamily::kIpv6) {
    if (inet_pton(AF_INET6, s.c_str(), a.ip.data()) != 1) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return a;
}

std::optional<std::string> FormatIpAddress(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = address.family == AddressFamily::kIpv4   ? AF_INET
                     : address.family == AddressFamily::kIpv6 ? AF_INET6
                                                              : -1;
  if (family < 0 || !inet_ntop(family, address.ip.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace ovx_engine
