#include <string>

#include "udp_transport/socket_address.h"
#include "udp_transport/windows/winsock.h"

namespace ovx_engine {

std::optional<SocketAddress> ParseIpAddress(std::string_view text, AddressFamily family) {
  const std::string s(text);
  SocketAddress a;
  a.family = family;
  const int af = family == AddressFamily::kIpv4 ? AF_INET : family == AddressFamily::kIpv6 ? AF_INET6 : -1;
  if (af < 0 || inet_pton(af, s.c_str(), a.ip.data()) != 1) return std::nullopt;
  return a;
}

std::optional<std::string> FormatIpAddress(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int af = address.family == AddressFamily::kIpv4   ? AF_INET
                 : address.family == AddressFamily::kIpv6 ? AF_INET6
                                                          : -1;
  if (af < 0 || !inet_ntop(af, address.ip.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace ovx_engine
