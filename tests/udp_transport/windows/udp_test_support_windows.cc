#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
// after ws2tcpip.h
#include <mswsock.h>
#include <windows.h>
// after windows.h
#include <iphlpapi.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "udp_transport/udp_test_support.h"

#ifndef IP_RECVTOS
#define IP_RECVTOS 40
#endif

namespace ovx_test {

struct LoopbackSocket::Native {
  SOCKET socket;
};

namespace {

struct WinsockUp {
  WinsockUp() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

}  // namespace

LoopbackSocket::LoopbackSocket(bool ipv6, uint16_t port) {
  static WinsockUp up;
  const SOCKET fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd == INVALID_SOCKET) return;
  const BOOL exclusive = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  SOCKADDR_STORAGE s{};
  int n;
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
    closesocket(fd);
    return;
  }
  int length = sizeof s;
  getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port : reinterpret_cast<sockaddr_in&>(s).sin_port);
  native_ = std::make_unique<Native>(Native{fd});
}

LoopbackSocket::~LoopbackSocket() {
  if (native_) closesocket(native_->socket);
}

bool ReusingSocketBinds(bool ipv6, uint16_t port, bool any_address) {
  static WinsockUp up;
  const SOCKET fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd == INVALID_SOCKET) return false;
  const BOOL one = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  SOCKADDR_STORAGE s{};
  int n;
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
  closesocket(fd);
  return bound;
}

TosProbe::TosProbe(bool ipv6) : ipv6_(ipv6), socket_(ipv6, 0) {
  if (!socket_.bound()) return;
  const DWORD one = 1;
  const SOCKET s = socket_.native()->socket;
  if (ipv6) {
    setsockopt(s, IPPROTO_IPV6, IPV6_RECVTCLASS, reinterpret_cast<const char*>(&one), sizeof one);
  } else {
    setsockopt(s, IPPROTO_IP, IP_RECVTOS, reinterpret_cast<const char*>(&one), sizeof one);
  }
}

std::optional<int> TosProbe::NextTos(int timeout_ms) {
  if (!socket_.bound()) return std::nullopt;
  const SOCKET s = socket_.native()->socket;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (select(0, &set, nullptr, nullptr, &timeout) != 1) return std::nullopt;
  LPFN_WSARECVMSG recv_msg = nullptr;
  GUID id = WSAID_WSARECVMSG;
  DWORD bytes = 0;
  if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recv_msg, sizeof recv_msg, &bytes, nullptr,
               nullptr) != 0 ||
      !recv_msg) {
    return std::nullopt;
  }
  char data[2048];
  alignas(WSACMSGHDR) char control[256] = {};
  WSABUF buffer{sizeof data, data};
  SOCKADDR_STORAGE from;
  WSAMSG m{};
  m.name = reinterpret_cast<sockaddr*>(&from);
  m.namelen = sizeof from;
  m.lpBuffers = &buffer;
  m.dwBufferCount = 1;
  m.Control = {sizeof control, control};
  if (recv_msg(s, &m, &bytes, nullptr, nullptr) != 0) return std::nullopt;
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&m); c; c = WSA_CMSG_NXTHDR(&m, c)) {
    if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) ||
        (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS)) {
      int value = 0;
      std::memcpy(&value, WSA_CMSG_DATA(c), c->cmsg_len >= WSA_CMSG_LEN(sizeof(int)) ? sizeof(int) : 1);
      return value & 0xFF;
    }
  }
  return std::nullopt;
}

// Receives stay posted there: the buffer is the posted receives, not a size the system caps.
size_t ReceiveBufferLimit() { return SIZE_MAX; }

uint32_t LoopbackInterfaceIndex() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);  // the call says how much it needs when this is too little
    result = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return 0;
  const auto* list = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
  for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
    // Since Vista an interface has one index for both families; some systems leave the IPv6 field empty.
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) return a->Ipv6IfIndex != 0 ? a->Ipv6IfIndex : a->IfIndex;
  }
  return 0;
}

}  // namespace ovx_test
