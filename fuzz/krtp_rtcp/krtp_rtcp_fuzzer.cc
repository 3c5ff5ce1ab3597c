// Feeds one RTCP datagram to a stream's RTCP reader, and walks it with a bare parser too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krtp/rtcp/rtcp_parser.h"
#include "krtp/rtcp/rtcp_receiver.h"
#include "krtp/rtcp/rtcp_sender.h"
#include "support/simulated_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krtp;
  static ovx_test::SimulatedClock clock(5'000'000);
  // A copy of exactly the input's size, so that a read past the datagram is caught.
  std::vector<uint8_t> datagram(data, data + size);
  const uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();
  RtcpSender sender(clock, LogContext{});
  sender.RequestSenderReport();
  RtpPacket packet;
  sender.BuildRtcp(1, 100, packet);
  RtcpReceiver receiver(clock, LogContext{}, &sender);
  receiver.SetSSRC(0x1111);
  receiver.SetRemoteSSRC(0x2222);
  RtcpPacketInfo info;
  receiver.IncomingRtcp(bytes, static_cast<uint32_t>(datagram.size()), info);
  RTCPParserV2 parser(bytes, static_cast<uint32_t>(datagram.size()), 0);
  if (parser.IsValid()) {
    int guard = 0;
    for (RtcpItemType t = parser.Begin(); t != kRtcpNotValid && guard < 100000; t = parser.Iterate()) ++guard;
  }
  return 0;
}
