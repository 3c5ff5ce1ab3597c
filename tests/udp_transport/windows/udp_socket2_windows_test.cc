#include <gtest/gtest.h>

#include <vector>

#include "udp_transport/udp_socket_wrapper.h"
#include "udp_transport/udp_test_support.h"
#include "udp_transport/udp_transport.h"
#include "udp_transport/windows/io_context_pool.h"

namespace {

using namespace ovx_engine;

TEST(IoContextPool, KeepsFewerThanHalfIdle) {
  IoContextPool pool;
  ASSERT_EQ(pool.Init(), 0);
  std::vector<IoContext*> out(10);
  for (auto& context : out) context = pool.PopIoContext();
  EXPECT_EQ(pool.size(), 10);
  // 10 allocated, 3 returned: 7 in use; the next one back keeps its place (idle 4 < 5).
  for (int i = 0; i < 3; ++i) pool.PushIoContext(out[i]);
  EXPECT_EQ(pool.size(), 10);
  pool.PushIoContext(out[3]);
  EXPECT_EQ(pool.size(), 10);
  // 6 in use: one more back makes 5 idle of 10, half, and it is freed.
  pool.PushIoContext(out[4]);
  EXPECT_EQ(pool.size(), 9);
  // A context whose operation is still pending is always kept.
  out[6]->overlapped.Internal = 0x103;
  const int before = pool.size();
  pool.PushIoContext(out[6]);
  EXPECT_EQ(pool.size(), before);
  pool.PushIoContext(out[5]);
  for (int i = 7; i < 10; ++i) pool.PushIoContext(out[i]);
  EXPECT_EQ(pool.in_use(), 0);
}

TEST(UdpSocket2Windows, PostedReceivesAreToppedUpAndCloseWaitsForThem) {
  uint8_t threads = 1;
  UdpSocketManager* manager = UdpSocketManager::AddRef(-1, threads);
  ASSERT_NE(manager, nullptr);
  {
    auto socket = UdpSocketWrapper::CreateSocket(-1, manager, nullptr, nullptr, false, false);
    ASSERT_NE(socket, nullptr);
    SocketAddress local;
    local.family = AddressFamily::kIpv4;
    local.ip = {127, 0, 0, 1};
    local.port = ovx_test::FreeUdpPortPair(false);
    ASSERT_TRUE(socket->Bind(local));
    ASSERT_TRUE(socket->StartReceiving(500));
    EXPECT_EQ(socket->ReceiveBuffers(), 500u);
    socket->StopReceiving();
    ASSERT_TRUE(socket->StartReceiving(500));
    EXPECT_EQ(socket->ReceiveBuffers(), 500u);  // only what was missing was posted
    const std::vector<uint8_t> big(1601);
    EXPECT_EQ(socket->SendTo(big.data(), big.size(), local), -1);
    EXPECT_EQ(socket->SendTo(big.data(), 1600, local), 1600);
    // Returns only once all 500 receives and the send have come back; the socket may then go.
    socket->CloseBlocking();
  }
  UdpSocketManager::Release(threads);
}

// Traffic control marks only sockets whose local address an interface carries: the any-address matches none.
TEST(UdpTransportWindows, TrafficControlNeedsABoundAddress) {
  uint8_t threads = 1;
  auto transport = UdpTransport::Create(1, threads);
  class Ignore : public UdpTransportData {
    bool IncomingRTPPacket(const uint8_t*, size_t, const char*, size_t, uint16_t) override { return true; }
    bool IncomingRTCPPacket(const uint8_t*, size_t, const char*, size_t, uint16_t) override { return true; }
  } receiver;
  ASSERT_EQ(transport->InitializeReceiveSockets(&receiver, ovx_test::FreeUdpPortPair(false)), 0);
  EXPECT_EQ(transport->SetToS(46, false), -1);
  EXPECT_EQ(transport->LastError(), kTosNotApplied);
  int32_t dscp = -1;
  bool setsockopt = true;
  transport->ToS(dscp, setsockopt);
  EXPECT_EQ(dscp, 0);  // not stored
}

}  // namespace
