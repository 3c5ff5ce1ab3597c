#include "udp_transport/udp_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "system_wrappers/trace.h"
#include "udp_transport/udp_test_support.h"
#include "udp_transport/udp_transport_impl.h"

namespace {

using namespace ovx_engine;
using std::chrono::milliseconds;

struct Packet {
  std::vector<uint8_t> data;
  std::string ip;
  uint16_t port;
  bool rtcp;
};

class Receiver : public UdpTransportData {
 public:
  bool IncomingRTPPacket(const uint8_t* data, size_t length, const char* ip, size_t, uint16_t port) override {
    Add({{data, data + length}, ip, port, false});
    return take_.load();
  }
  bool IncomingRTCPPacket(const uint8_t* data, size_t length, const char* ip, size_t, uint16_t port) override {
    Add({{data, data + length}, ip, port, true});
    return take_.load();
  }
  // Whether the packets that come are taken (as SRTP would judge them).
  void Take(bool take) { take_ = take; }
  // Waits for n packets in all; a hang guard, returns early.
  std::vector<Packet> WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, ovx_test::kHangGuard, [&] { return packets_.size() >= n; });
    return packets_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return packets_.size();
  }

 private:
  void Add(Packet p) {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(p));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
  std::atomic<bool> take_{true};
};

std::unique_ptr<UdpTransport> NewTransport(bool ipv6) {
  uint8_t threads = 1;
  auto t = UdpTransport::Create(0x10002, threads);
  EXPECT_EQ(threads, 1);
  if (ipv6) t->EnableIpV6();
  return t;
}

const char* Loopback(bool ipv6) { return ipv6 ? "::1" : "127.0.0.1"; }

// A transport that sends to the port (on the loopback address, or `ip`) from source ports of its own: one without
// any socket would bind the destination port number itself, which the receiver on this machine holds.
std::unique_ptr<UdpTransport> NewSender(bool ipv6, uint16_t port, const char* ip = nullptr) {
  auto t = NewTransport(ipv6);
  for (int attempt = 0; attempt < 20 && !t->SourcePortsInitialized(); ++attempt) {
    const uint16_t source = ovx_test::FreeUdpPortPair(ipv6);
    if (source != 0 && t->InitializeSourcePorts(Loopback(ipv6), source) != 0) t->ReleaseSendSockets();
  }
  EXPECT_TRUE(t->SourcePortsInitialized());
  EXPECT_EQ(t->InitializeSendSockets(ip != nullptr ? ip : Loopback(ipv6), port), 0);
  return t;
}

// A receiving transport on a free port pair.
uint16_t Listen(UdpTransport& t, Receiver& r, bool ipv6) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t port = ovx_test::FreeUdpPortPair(ipv6);
    if (port && t.InitializeReceiveSockets(&r, port, Loopback(ipv6)) == 0) {
      EXPECT_EQ(t.StartReceiving(500), 0);
      return port;
    }
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

class UdpLoopback : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !ovx_test::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
};

TEST_P(UdpLoopback, FullSizeDatagramsArriveIntactAndLongerOnesAreRefused) {
  const bool ipv6 = GetParam();
  auto rx = NewTransport(ipv6);
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, ipv6);
  ASSERT_NE(port, 0);

  auto tx = NewSender(ipv6, port);
  const auto rtp = Pattern(1600, 1);
  const auto rtcp = Pattern(80, 9);
  EXPECT_EQ(tx->SendPacket(0, rtp.data(), rtp.size(), 0, 0, 0), 1600);
  EXPECT_EQ(tx->SendRTCPPacket(0, rtcp.data(), rtcp.size()), 80);
  // Too long to arrive whole: refused, not cut.
  EXPECT_EQ(tx->SendPacket(0, Pattern(1601, 3).data(), 1601, 0, 0, 0), -1);

  const auto got = receiver.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  const Packet& a = got[0].rtcp ? got[1] : got[0];
  const Packet& b = got[0].rtcp ? got[0] : got[1];
  EXPECT_EQ(a.data, rtp);
  EXPECT_EQ(b.data, rtcp);
  EXPECT_EQ(a.ip, ipv6 ? "::1" : "127.0.0.1");
  uint16_t src_rtp = 0, src_rtcp = 0;
  tx->EffectiveSourcePorts(src_rtp, src_rtcp);
  EXPECT_EQ(a.port, src_rtp);
  EXPECT_EQ(b.port, src_rtcp);

  char ip[kIpTextBytes];
  uint16_t last_rtp = 0, last_rtcp = 0;
  rx->RemoteSocketInformation(ip, last_rtp, last_rtcp);
  EXPECT_STREQ(ip, a.ip.c_str());
  EXPECT_EQ(last_rtp, a.port);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(receiver.count(), 2u);
}

TEST_P(UdpLoopback, PortFilterDropsOtherSenders) {
  const bool ipv6 = GetParam();
  auto rx = NewTransport(ipv6);
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, ipv6);
  ASSERT_NE(port, 0);

  // Two senders with source ports; the filter lets only the first one's RTP through.
  auto allowed = NewTransport(ipv6);
  auto blocked = NewTransport(ipv6);
  uint16_t allowed_port = 5000, blocked_port = 5002;
  if (allowed->InitializeSourcePorts(Loopback(ipv6), allowed_port) != 0 ||
      blocked->InitializeSourcePorts(Loopback(ipv6), blocked_port) != 0) {
    allowed_port = ovx_test::FreeUdpPortPair(ipv6);
    ASSERT_EQ(allowed->InitializeSourcePorts(Loopback(ipv6), allowed_port), 0);
    blocked_port = ovx_test::FreeUdpPortPair(ipv6);
    ASSERT_EQ(blocked->InitializeSourcePorts(Loopback(ipv6), blocked_port), 0);
  }
  ASSERT_EQ(allowed->InitializeSendSockets(Loopback(ipv6), port), 0);
  ASSERT_EQ(blocked->InitializeSendSockets(Loopback(ipv6), port), 0);
  rx->EnableFilter(true);
  ASSERT_EQ(rx->SetFilterPorts(allowed_port, 0), 0);
  ASSERT_EQ(rx->SetFilterIP(Loopback(ipv6)), 0);
  char filter[kIpTextBytes];
  ASSERT_EQ(rx->FilterIP(filter), 0);
  EXPECT_STREQ(filter, Loopback(ipv6));

  const auto first = Pattern(100, 1);
  const auto second = Pattern(100, 2);
  const auto third = Pattern(100, 3);
  EXPECT_EQ(allowed->SendPacket(0, first.data(), first.size(), 0, 0, 0), 100);
  ASSERT_EQ(receiver.WaitFor(1).size(), 1u);
  EXPECT_EQ(blocked->SendPacket(0, second.data(), second.size(), 0, 0, 0), 100);
  // RTCP is judged by the RTCP filter port, which is open.
  EXPECT_EQ(blocked->SendRTCPPacket(0, third.data(), third.size()), 100);
  const auto got = receiver.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_EQ(receiver.count(), 2u);
  EXPECT_EQ(got[0].data, first);
  EXPECT_EQ(got[0].port, allowed_port);
  EXPECT_TRUE(got[1].rtcp);
  EXPECT_EQ(got[1].data, third);
}

TEST_P(UdpLoopback, SetToSMarksTheToSByte) {
  const bool ipv6 = GetParam();
  ovx_test::TosProbe probe(ipv6);
  ASSERT_NE(probe.port(), 0);
  auto tx = NewTransport(ipv6);
  EXPECT_EQ(tx->SetToS(46, true), -1);  // no sockets yet
  EXPECT_EQ(tx->LastError(), kSocketInvalid);
  Receiver unused;
  ASSERT_NE(Listen(*tx, unused, ipv6), 0);
  ASSERT_EQ(tx->InitializeSendSockets(Loopback(ipv6), probe.port()), 0);
  const auto rtp = Pattern(100, 1);
  ASSERT_EQ(tx->SendPacket(0, rtp.data(), rtp.size(), 0, 0, 0), 100);
  ASSERT_EQ(probe.NextTos(20'000), 0);

  EXPECT_EQ(tx->SetToS(64, true), -1);
  EXPECT_EQ(tx->LastError(), kTosRejected);
  if (tx->SetToS(63, true) != 0) {
    ASSERT_TRUE(ipv6) << tx->LastError();
    GTEST_SKIP() << "the system does not let a socket set its IPv6 traffic class";
  }
  ASSERT_EQ(tx->SendPacket(0, rtp.data(), rtp.size(), 0, 0, 0), 100);
  EXPECT_EQ(probe.NextTos(20'000), 252);
  int32_t dscp = 0;
  bool setsockopt = false;
  tx->ToS(dscp, setsockopt);
  EXPECT_EQ(dscp, 63);
  EXPECT_TRUE(setsockopt);
  EXPECT_EQ(tx->SetToS(10, false), -1);  // the method cannot change while a value is set
  EXPECT_EQ(tx->SetToS(0, true), 0);
  ASSERT_EQ(tx->SendPacket(0, rtp.data(), rtp.size(), 0, 0, 0), 100);
  EXPECT_EQ(probe.NextTos(20'000), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, UdpLoopback, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(UdpTransport, ClosingUnderAFloodIsClean) {
  for (int round = 0; round < 3; ++round) {
    auto rx = NewTransport(false);
    Receiver receiver;
    const uint16_t port = Listen(*rx, receiver, false);
    ASSERT_NE(port, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    senders.reserve(2);
    for (int s = 0; s < 2; ++s) {
      senders.emplace_back([&] {
        auto tx = NewSender(false, port);
        const auto data = Pattern(1200, 5);
        for (int i = 0; i < 200'000 && !stop; ++i) tx->SendPacket(0, data.data(), data.size(), 0, 0, 0);
      });
    }
    receiver.WaitFor(50);
    rx.reset();  // while datagrams keep arriving
    const size_t after = receiver.count();
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(receiver.count(), after);  // nothing is delivered once the transport is gone
    stop = true;
    for (auto& t : senders) t.join();
  }
}

// The system's limit on receive buffers is one for the whole process: however many sockets it caps, the
// warning that says so is written once.
TEST(UdpTransport, TheCappedReceiveBufferIsWarnedOfOnce) {
  const size_t limit = ovx_test::ReceiveBufferLimit();
  if (limit == SIZE_MAX) GTEST_SKIP() << "receive buffers are not sized by the system here";
  class Warnings : public ovx_engine::TraceCallback {
   public:
    void Print(int, int, char* text, int length, int) override {
      if (std::string(text, static_cast<size_t>(length)).find("receive buffer of") != std::string::npos) ++count;
    }
    std::atomic<int> count{0};
  };
  Warnings warnings;
  ovx_engine::Trace::CreateTrace();
  ovx_engine::Trace::SetLevel(4);
  ovx_engine::Trace::SetTraceCallback(&warnings);
  const uint32_t buffers = static_cast<uint32_t>(limit / kMaxUdpDatagramBytes) + 100;  // more than it allows
  Receiver receiver;
  for (int i = 0; i < 2; ++i) {
    auto rx = NewTransport(false);
    bool started = false;
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
      const uint16_t port = ovx_test::FreeUdpPortPair(false);
      started = port != 0 && rx->InitializeReceiveSockets(&receiver, port, Loopback(false)) == 0 &&
                rx->StartReceiving(buffers) == 0;
    }
    ASSERT_TRUE(started);
  }
  ovx_engine::Trace::SetTraceCallback(nullptr);
  ovx_engine::Trace::ReturnTrace();
  // An earlier test of the process may have met the limit first.
  EXPECT_LE(warnings.count.load(), 1);
}

// A key frame arrives as a burst of a hundred packets and more while the worker may be busy elsewhere: the
// receiving socket holds as many datagrams as the receive buffers it was started with.
TEST(UdpTransport, ABurstWaitsWholeWhileTheWorkerIsBusy) {
  constexpr size_t kBurst = 400, kBytes = 1400;
  const size_t limit = ovx_test::ReceiveBufferLimit();
  if (limit < 500 * kMaxUdpDatagramBytes) GTEST_SKIP() << "the system caps receive buffers at " << limit << " bytes";
  // The first datagram holds the worker in its delivery until the whole burst has been sent.
  class HeldReceiver : public Receiver {
   public:
    bool IncomingRTPPacket(const uint8_t* data, size_t length, const char* ip, size_t n, uint16_t port) override {
      std::unique_lock lock(hold_);
      released_.wait_for(lock, ovx_test::kHangGuard, [&] { return release_; });
      lock.unlock();
      return Receiver::IncomingRTPPacket(data, length, ip, n, port);
    }
    void Release() {
      std::lock_guard lock(hold_);
      release_ = true;
      released_.notify_all();
    }

   private:
    std::mutex hold_;
    std::condition_variable released_;
    bool release_ = false;
  };
  auto rx = NewTransport(false);
  HeldReceiver receiver;
  const uint16_t port = Listen(*rx, receiver, false);
  ASSERT_NE(port, 0);
  auto tx = NewSender(false, port);
  const auto data = Pattern(kBytes, 2);
  ASSERT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), static_cast<int32_t>(kBytes));
  std::this_thread::sleep_for(milliseconds(50));  // the worker takes the first one and waits
  for (size_t i = 0; i < kBurst; ++i) {
    ASSERT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), static_cast<int32_t>(kBytes));
  }
  receiver.Release();
  EXPECT_EQ(receiver.WaitFor(kBurst + 1).size(), kBurst + 1);
}

TEST(UdpTransport, ConfigurationRulesAndErrors) {
  auto t = NewTransport(false);
  Receiver receiver;
  EXPECT_EQ(t->InitializeReceiveSockets(&receiver, 0), -1);
  EXPECT_EQ(t->LastError(), kPortZero);
  EXPECT_EQ(t->InitializeReceiveSockets(&receiver, 7000, "300.1.1.1"), -1);
  EXPECT_EQ(t->LastError(), kIpAddressInvalid);
  EXPECT_EQ(t->InitializeReceiveSockets(nullptr, 7000), 0);  // no receiver: nothing else changes
  EXPECT_EQ(t->SetSendIP("not an address"), kIpAddressInvalid);
  EXPECT_EQ(t->LastError(), kIpAddressInvalid);  // unchanged from before
  EXPECT_EQ(t->InitializeSendSockets("bad", 7000), -1);
  EXPECT_FALSE(t->SendSocketsInitialized());
  EXPECT_EQ(t->InitializeSourcePorts(nullptr, 0), -1);
  EXPECT_EQ(t->LastError(), kPortZero);
  EXPECT_EQ(t->StartReceiving(500), -1);
  EXPECT_EQ(t->LastError(), kNoReceiveSocket);

  // A multicast destination without any socket: the time-to-live cannot be set.
  EXPECT_EQ(t->InitializeSendSockets("239.1.2.3", 7000), -1);
  EXPECT_EQ(t->LastError(), kSocketInvalid);

  EXPECT_EQ(t->SetFilterIP("1.2.3.x"), -1);
  EXPECT_EQ(t->LastError(), kFilterAddressInvalid);
  EXPECT_EQ(t->SetFilterIP(nullptr), 0);
  char ip[kIpTextBytes];
  EXPECT_EQ(t->FilterIP(ip), -1);

  // RTCP port 0 means the RTP port + 1, and the last port wraps to 0.
  const uint16_t port = ovx_test::FreeUdpPortPair(false);
  ASSERT_EQ(t->InitializeReceiveSockets(&receiver, port, "127.0.0.1"), 0);
  uint16_t rtp_port = 0, rtcp_port = 0;
  char local[kIpTextBytes];
  t->ReceiveSocketInformation(local, rtp_port, rtcp_port, nullptr);
  EXPECT_EQ(rtp_port, port);
  EXPECT_EQ(rtcp_port, port + 1);
  EXPECT_STREQ(local, "127.0.0.1");
  t->EffectiveSourcePorts(rtp_port, rtcp_port);
  EXPECT_EQ(rtp_port, port);  // no source ports: the local ones
  EXPECT_TRUE(t->ReceiveSocketsInitialized());
  EXPECT_FALSE(t->SourcePortsInitialized());
  EXPECT_EQ(t->SetQoS(true, 1, 0, 0, false), -1);  // no destination yet
  EXPECT_EQ(t->TimeUntilNextProcess(), 1000);
}

// The remote end is the sender of the last packet the receiver took: one it refused names no one.
TEST(UdpTransport, ARefusedPacketLeavesTheRemoteEnd) {
  auto rx = NewTransport(false);
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, false);
  ASSERT_NE(port, 0);
  auto peer = NewSender(false, port);
  auto forger = NewSender(false, port);
  const auto data = Pattern(64, 5);
  ASSERT_EQ(peer->SendPacket(0, data.data(), data.size(), 0, 0, 0), 64);
  ASSERT_EQ(peer->SendRTCPPacket(0, data.data(), data.size()), 64);
  ASSERT_EQ(receiver.WaitFor(2).size(), 2u);
  char ip[kIpTextBytes];
  uint16_t peer_rtp = 0, peer_rtcp = 0;
  rx->RemoteSocketInformation(ip, peer_rtp, peer_rtcp);
  EXPECT_STREQ(ip, "127.0.0.1");
  receiver.Take(false);
  ASSERT_EQ(forger->SendPacket(0, data.data(), data.size(), 0, 0, 0), 64);
  ASSERT_EQ(forger->SendRTCPPacket(0, data.data(), data.size()), 64);
  const auto got = receiver.WaitFor(4);
  ASSERT_EQ(got.size(), 4u);
  ASSERT_NE(got[2].port, peer_rtp);
  uint16_t rtp = 0, rtcp = 0;
  rx->RemoteSocketInformation(ip, rtp, rtcp);
  EXPECT_EQ(rtp, peer_rtp);
  EXPECT_EQ(rtcp, peer_rtcp);
}

// The filter takes the whole address: a zero word of an IPv6 one matches only a zero word. The unspecified
// address stands for any sender, in both families.
TEST(UdpTransport, Ipv6FilterComparesTheWholeAddress) {
  const auto parse = [](const char* text) {
    const auto family = std::strchr(text, ':') ? AddressFamily::kIpv6 : AddressFamily::kIpv4;
    return *ParseIpAddress(text, family);
  };
  const struct {
    const char* filter;
    const char* from;
    bool admitted;
  } kCases[] = {
      {"::2", "::2", true},
      {"::2", "fd00::2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2::1", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:5:6:0:1", false},
      {"::", "fd00::2", true},
      {"fd00::2", "::2", false},
      {"10.0.0.2", "10.0.0.2", true},
      {"10.0.0.2", "10.0.0.3", false},
      {"0.0.0.0", "10.0.0.3", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(FilterAdmits(parse(c.filter), parse(c.from)), c.admitted) << c.filter << " and " << c.from;
  auto rx = NewTransport(true);
  if (!ovx_test::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback";
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, true);
  ASSERT_NE(port, 0);
  rx->EnableFilter(true);
  auto tx = NewSender(true, port);
  const auto data = Pattern(64, 4);
  ASSERT_EQ(rx->SetFilterIP("::"), 0);
  EXPECT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), 64);
  EXPECT_EQ(receiver.WaitFor(1).size(), 1u);
  ASSERT_EQ(rx->SetFilterIP("fe80::1"), 0);
  EXPECT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), 64);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(receiver.count(), 1u);
}

// An IPv6 text may end in the zone of a scoped address, its interface index; other zones are refused, and
// IPv4 texts have none.
TEST(UdpTransport, Ipv6ZonesAreTheScopeOfTheAddress) {
  const auto scoped = ParseIpAddress("fe80::1%3", AddressFamily::kIpv6);
  ASSERT_TRUE(scoped.has_value());
  EXPECT_EQ(scoped->scope_id, 3u);
  EXPECT_EQ(scoped->ip, ParseIpAddress("fe80::1", AddressFamily::kIpv6)->ip);
  EXPECT_EQ(ParseIpAddress("fe80::1", AddressFamily::kIpv6)->scope_id, 0u);
  EXPECT_TRUE(UdpTransport::IsIpAddressValid("fe80::1%3", true));
  for (const char* bad : {"fe80::1%", "fe80::1%x", "fe80::1%-1", "fe80::1%4294967296", "fe80::1%3%4", "%3"}) {
    EXPECT_FALSE(UdpTransport::IsIpAddressValid(bad, true)) << bad;
  }
  EXPECT_FALSE(UdpTransport::IsIpAddressValid("127.0.0.1%1", false));
}

// The receive sockets bind to a scoped local address and the packets go to a scoped destination.
TEST(UdpTransport, ScopedIpv6AddressesAreBoundAndSentTo) {
  if (!ovx_test::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const uint32_t index = ovx_test::LoopbackInterfaceIndex();
  if (index == 0) GTEST_SKIP() << "the system does not tell its loopback interface's index";
  const std::string scoped = "::1%" + std::to_string(index);
  auto rx = NewTransport(true);
  Receiver receiver;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    const uint16_t free = ovx_test::FreeUdpPortPair(true);
    if (free != 0 && rx->InitializeReceiveSockets(&receiver, free, scoped.c_str()) == 0) port = free;
  }
  ASSERT_NE(port, 0) << "no receive sockets on " << scoped;
  ASSERT_EQ(rx->StartReceiving(8), 0);
  auto tx = NewSender(true, port, scoped.c_str());
  const auto data = Pattern(64, 5);
  EXPECT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), 64);
  ASSERT_EQ(tx->SetSendIP(scoped.c_str()), 0);
  EXPECT_EQ(tx->SendRTCPPacket(0, data.data(), data.size()), 64);
  const auto got = receiver.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, data);
  EXPECT_EQ(got[0].ip, "::1");
}

// A socket whose bind fails the first time (or every time), over a real one.
class RefusingSocket final : public UdpSocketWrapper {
 public:
  RefusingSocket(std::unique_ptr<UdpSocketWrapper> real, int refusals, std::vector<SocketAddress>& binds)
      : real_(std::move(real)), refusals_(refusals), binds_(binds) {}
  bool Bind(const SocketAddress& local) override {
    binds_.push_back(local);
    return refusals_-- > 0 ? false : real_->Bind(local);
  }
  bool StartReceiving(uint32_t n) override { return real_->StartReceiving(n); }
  bool StopReceiving() override { return real_->StopReceiving(); }
  uint32_t ReceiveBuffers() const override { return real_->ReceiveBuffers(); }
  bool ValidHandle() const override { return real_->ValidHandle(); }
  bool SetMulticastTtl(int32_t ttl) override { return real_->SetMulticastTtl(ttl); }
  bool JoinMulticastGroup(const SocketAddress& group) override { return real_->JoinMulticastGroup(group); }
  bool SetTosByte(int32_t tos) override { return real_->SetTosByte(tos); }
  int32_t SetTOS(int32_t dscp) override { return real_->SetTOS(dscp); }
  int32_t SetPCP(int32_t pcp) override { return real_->SetPCP(pcp); }
  bool SetQos(const QosParameters& qos, const SocketAddress& remote, int32_t dscp) override {
    return real_->SetQos(qos, remote, dscp);
  }
  int32_t SendTo(const uint8_t* data, size_t length, const SocketAddress& to) override {
    return real_->SendTo(data, length, to);
  }
  void CloseBlocking() override { real_->CloseBlocking(); }

 private:
  std::unique_ptr<UdpSocketWrapper> real_;
  int refusals_;
  std::vector<SocketAddress>& binds_;
};

// A receive socket whose bind fails is bound once more, to the local address as the resolver gives it; a
// second failure fails the set-up.
TEST(UdpTransport, AFailedBindIsTriedOnceMoreOnTheResolvedAddress) {
  for (const int refusals : {1, 2}) {
    SCOPED_TRACE(testing::Message() << refusals << " refusals");
    std::vector<SocketAddress> binds;
    auto factory = [&](int32_t id, UdpSocketManager* manager, void* object, IncomingSocketCallback callback, bool ipv6,
                       bool disable_qos) -> std::unique_ptr<UdpSocketWrapper> {
      auto real = UdpSocketWrapper::CreateSocket(id, manager, object, callback, ipv6, disable_qos);
      if (!real) return nullptr;
      return std::make_unique<RefusingSocket>(std::move(real), refusals, binds);
    };
    uint8_t threads = 1;
    std::unique_ptr<UdpTransport> rx = std::make_unique<UdpTransportImpl>(0x10003, threads, factory);
    Receiver receiver;
    const uint16_t port = ovx_test::FreeUdpPortPair(false);
    ASSERT_NE(port, 0);
    const int32_t result = rx->InitializeReceiveSockets(&receiver, port, "127.0.0.1");
    SocketAddress expected = *ParseIpAddress("127.0.0.1", AddressFamily::kIpv4);
    expected.port = port;
    if (refusals == 2) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(rx->LastError(), kBindFailed);
      EXPECT_EQ(binds, (std::vector<SocketAddress>{expected, expected}));  // the RTP socket's two tries
      continue;
    }
    ASSERT_EQ(result, 0);
    SocketAddress rtcp = expected;
    rtcp.port = static_cast<uint16_t>(port + 1);
    EXPECT_EQ(binds, (std::vector<SocketAddress>{expected, expected, rtcp, rtcp}));
    // Bound for real: a packet to the port arrives.
    ASSERT_EQ(rx->StartReceiving(8), 0);
    auto tx = NewSender(false, port);
    const auto data = Pattern(32, 6);
    EXPECT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), 32);
    EXPECT_EQ(receiver.WaitFor(1).size(), 1u);
  }
}

// Collects the transport's warning and error lines while it lives.
class BindLines : public ovx_engine::TraceCallback {
 public:
  BindLines() {
    ovx_engine::Trace::CreateTrace();
    ovx_engine::Trace::SetLevel(4);
    ovx_engine::Trace::SetTraceCallback(this);
  }
  ~BindLines() override { Stop(); }
  void Print(int, int, char* text, int length, int) override {
    std::lock_guard lock(mutex_);
    text_.append(text, static_cast<size_t>(length));
  }
  // Every line written so far, queued ones too; no more are taken.
  std::string Stop() {
    if (!stopped_) {
      ovx_engine::Trace::ReturnTrace();  // delivers what the writer has not reached yet
      stopped_ = true;
    }
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  bool stopped_ = false;
};

std::string PortText(const char* format, uint16_t port) {
  char text[96];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(port));
  return text;
}

// The level letter of the first line holding `part`; 0 when none does.
[[maybe_unused]] char LevelOfLine(const std::string& text, const char* part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return 0;
  const size_t start = text.rfind('\n', at);
  return text[start == std::string::npos ? 0 : start + 1];
}

// A port the transport holds is its alone: a socket that asks for address reuse, as any other program of any
// user may, binds it neither on the same address nor on every address, nor does another transport, which fails
// with the bind lines and kBindFailed. Once the sockets are released the port binds again at once.
TEST_P(UdpLoopback, AHeldPortIsBoundByNoOtherSocket) {
  const bool ipv6 = GetParam();
  auto rx = NewTransport(ipv6);
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, ipv6);
  ASSERT_NE(port, 0);
  for (const uint16_t held : {port, static_cast<uint16_t>(port + 1)}) {
    EXPECT_FALSE(ovx_test::ReusingSocketBinds(ipv6, held, false)) << held;
    EXPECT_FALSE(ovx_test::ReusingSocketBinds(ipv6, held, true)) << held;
  }

  auto other = NewTransport(ipv6);
  Receiver other_receiver;
  {
    BindLines lines;
    EXPECT_EQ(other->InitializeReceiveSockets(&other_receiver, port, Loopback(ipv6)), -1);
    EXPECT_EQ(other->LastError(), kBindFailed);
    EXPECT_FALSE(other->ReceiveSocketsInitialized());
    const std::string text = lines.Stop();
    if (!ipv6) {
      EXPECT_NE(text.find(PortText("Failed to bind to port:%u , just try again", port)), std::string::npos);
    }
    EXPECT_NE(text.find(PortText("Failed to bind to port:%u \n", port)), std::string::npos) << text;
    EXPECT_NE(text.find("InitializeReceiveSockets faild to bind RTP socket"), std::string::npos) << text;
#if defined(_WIN32)
    // The socket's own lines: a warning for the first try, an error for the last one on the resolved address.
    EXPECT_EQ(LevelOfLine(text, ">Old UdpSocket2Windows::Bind() WSAerror: "), 'W') << text;
    EXPECT_EQ(LevelOfLine(text, ">UdpSocket2Windows::Bind() WSAerror: "), 'E') << text;
#endif
  }
  // The RTP port free and the RTCP port held: the RTCP socket's bind fails, and neither socket is kept.
  const uint16_t free_port = ovx_test::FreeUdpPortPair(ipv6);
  ASSERT_NE(free_port, 0);
  {
    BindLines lines;
    EXPECT_EQ(other->InitializeReceiveSockets(&other_receiver, free_port, Loopback(ipv6), nullptr,
                                              static_cast<uint16_t>(port + 1)),
              -1);
    EXPECT_EQ(other->LastError(), kBindFailed);
    EXPECT_FALSE(other->ReceiveSocketsInitialized());
    const std::string text = lines.Stop();
    EXPECT_NE(text.find(PortText("Failed to bind to port:%u", port + 1)), std::string::npos) << text;
    EXPECT_NE(text.find("InitializeReceiveSockets faild to bind RTCP socket"), std::string::npos) << text;
  }
  // Source ports in use fail the same way.
  EXPECT_EQ(other->InitializeSourcePorts(Loopback(ipv6), port), -1);
  EXPECT_EQ(other->LastError(), kBindFailed);

  rx.reset();
  EXPECT_EQ(other->InitializeReceiveSockets(&other_receiver, port, Loopback(ipv6)), 0);
  EXPECT_EQ(other->InitializeSourcePorts(Loopback(ipv6), free_port), 0);
}

// Without any socket, the first packet makes one on demand, bound to the destination port number on every
// address; while another socket holds that port the bind fails and so does the send, and the port stays the
// other one's.
TEST_P(UdpLoopback, ASocketMadeOnDemandBindsTheDestinationPort) {
  const bool ipv6 = GetParam();
  const auto data = Pattern(64, 8);
  {
    const uint16_t port = ovx_test::FreeUdpPortPair(ipv6);
    ASSERT_NE(port, 0);
    auto tx = NewTransport(ipv6);
    ASSERT_EQ(tx->InitializeSendSockets(Loopback(ipv6), port), 0);
    EXPECT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), 64);
    uint16_t src_rtp = 0, src_rtcp = 0;
    tx->EffectiveSourcePorts(src_rtp, src_rtcp);
    EXPECT_EQ(src_rtp, port);
    EXPECT_FALSE(ovx_test::ReusingSocketBinds(ipv6, port, false));  // bound, and its alone
  }
  auto rx = NewTransport(ipv6);
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, ipv6);
  ASSERT_NE(port, 0);
  auto tx = NewTransport(ipv6);
  ASSERT_EQ(tx->InitializeSendSockets(Loopback(ipv6), port), 0);
  BindLines lines;
  EXPECT_EQ(tx->SendPacket(0, data.data(), data.size(), 0, 0, 0), -1);
  EXPECT_EQ(tx->LastError(), kBindFailed);
  EXPECT_EQ(tx->SendRTCPPacket(0, data.data(), data.size()), -1);
  const std::string text = lines.Stop();
  EXPECT_NE(text.find("SendPacket() failed to bind RTP socket"), std::string::npos) << text;
  EXPECT_NE(text.find("SendRTCPPacket() failed to bind RTCP socket"), std::string::npos) << text;
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(receiver.count(), 0u);
}

// A packet sent to a given port goes to the destination address on that port, out of the socket of its kind.
TEST_P(UdpLoopback, APacketSentToAPortLeavesFromTheSocketOfItsKind) {
  const bool ipv6 = GetParam();
  auto rx = NewTransport(ipv6);
  Receiver receiver;
  const uint16_t port = Listen(*rx, receiver, ipv6);
  ASSERT_NE(port, 0);
  // The destination's own ports are elsewhere: only the port given reaches the receiver.
  const uint16_t elsewhere = ovx_test::FreeUdpPortPair(ipv6);
  ASSERT_NE(elsewhere, 0);
  auto tx = NewSender(ipv6, elsewhere);
  uint16_t src_rtp = 0, src_rtcp = 0;
  tx->EffectiveSourcePorts(src_rtp, src_rtcp);

  struct Case {
    bool rtcp_kind;
    uint16_t to;
    bool arrives_as_rtcp;
  };
  const Case cases[] = {
      {false, port, false},
      {true, static_cast<uint16_t>(port + 1), true},
      {true, port, false},  // the RTCP socket may send to the RTP port
      {false, static_cast<uint16_t>(port + 1), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const auto data = Pattern(40 + i, static_cast<uint8_t>(i));
    const int32_t sent = c.rtcp_kind ? tx->SendRTCPPacketTo(data.data(), data.size(), c.to)
                                     : tx->SendRTPPacketTo(data.data(), data.size(), c.to);
    EXPECT_EQ(sent, static_cast<int32_t>(data.size()));
    const auto got = receiver.WaitFor(i + 1);
    ASSERT_EQ(got.size(), i + 1);
    EXPECT_EQ(got[i].data, data);
    EXPECT_EQ(got[i].rtcp, c.arrives_as_rtcp);
    EXPECT_EQ(got[i].ip, Loopback(ipv6));
    EXPECT_EQ(got[i].port, c.rtcp_kind ? src_rtcp : src_rtp);
  }
}

}  // namespace
