// Address texts, the same on both systems: the system's numeric parser, with the zone of a scoped IPv6
// address read here, and its resolver for a second try at a bind.
#include "udp_transport/socket_address.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "udp_transport/sockaddr_conversion.h"

namespace ovx_engine {
namespace {

int SystemFamily(AddressFamily family) {
  return family == AddressFamily::kIpv4 ? AF_INET : family == AddressFamily::kIpv6 ? AF_INET6 : -1;
}

// RFC 4007 11.2: the zone of a scoped address follows '%'. Only the numeric form (the interface index) means
// the same on every system.
std::optional<uint32_t> ParseZone(std::string_view zone) {
  uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  if (zone.empty() || error != std::errc() || stop != end) return std::nullopt;
  return index;
}

}  // namespace

std::optional<SocketAddress> ParseIpAddress(std::string_view text, AddressFamily family) {
  const int af = SystemFamily(family);
  if (af < 0) return std::nullopt;
  SocketAddress a;
  a.family = family;
  const size_t percent = family == AddressFamily::kIpv6 ? text.find('%') : std::string_view::npos;
  if (percent != std::string_view::npos) {
    const auto zone = ParseZone(text.substr(percent + 1));
    if (!zone) return std::nullopt;
    a.scope_id = *zone;
    text = text.substr(0, percent);
  }
  const std::string address(text);
  if (inet_pton(af, address.c_str(), a.ip.data()) != 1) return std::nullopt;
  return a;
}

// The address alone, without port or brackets (what WSAAddressToStringA gives, cut at the port), in the
// same form on every system.
std::optional<std::string> FormatIpAddress(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int af = SystemFamily(address.family);
  if (af < 0 || !inet_ntop(af, address.ip.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::optional<SocketAddress> ResolveLocalAddress(const std::string& text, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(text.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, &freeaddrinfo);
  sockaddr_storage first{};
  std::memcpy(&first, list->ai_addr, std::min(sizeof first, static_cast<size_t>(list->ai_addrlen)));
  return FromSockaddr(first);
}

bool FilterAdmits(const SocketAddress& filter, const SocketAddress& from) {
  const auto begin = filter.ip.begin();
  const auto end = begin + (filter.family == AddressFamily::kIpv4 ? 4 : 16);
  const bool any = std::all_of(begin, end, [](uint8_t b) { return b == 0; });
  return any || std::equal(begin, end, from.ip.begin());
}

}  // namespace ovx_engine
