#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovx_engine {

// Address families as the transport's interface numbers them.
enum class AddressFamily : uint16_t { kNone = 0, kIpv4 = 2, kIpv6 = 23 };

// A UDP endpoint. The address bytes are in network order: IPv4 in the first four, IPv6 in all sixteen.
struct SocketAddress {
  AddressFamily family = AddressFamily::kNone;
  uint16_t port = 0;  // host order
  std::array<uint8_t, 16> ip{};
  uint32_t flow_info = 0;
  uint32_t scope_id = 0;

  bool operator==(const SocketAddress&) const = default;
};

// Parses a numeric address of the given family (no port); nullopt when it does not parse. An IPv6 text may end
// in a numeric zone, the interface index of a scoped address ("fe80::1%3"), which becomes the scope id.
std::optional<SocketAddress> ParseIpAddress(std::string_view text, AddressFamily family);

// Whether a receive filter of `filter` lets a packet from `from`, of the same family, through: the whole
// address must match, and only the unspecified address (0.0.0.0, ::) stands for any sender.
bool FilterAdmits(const SocketAddress& filter, const SocketAddress& from);
// The address as numeric text, without port and without brackets.
std::optional<std::string> FormatIpAddress(const SocketAddress& address);
// The first address that the system's resolver gives for a local address text and a port, as a bind wants it
// (the passive form, any family); nullopt when it gives none.
std::optional<SocketAddress> ResolveLocalAddress(const std::string& text, uint16_t port);

}  // namespace ovx_engine
