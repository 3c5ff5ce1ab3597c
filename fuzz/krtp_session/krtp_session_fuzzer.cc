// Feeds datagrams into a receiving and a sending connection as the network would, running both, with the
// stack's pacer, network analysis and estimators, as the process and decoding threads do. Input: one byte choosing
// codec, FEC scheme and resends, then records of a clock step in milliseconds, a byte whose low bit sends the datagram
// to the sender (as RTCP) instead of the receiver, a 16-bit big-endian length and the datagram's bytes. The sender has
// sent a few frames first, so NACKs find packets to resend.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krtp/session/krtp_connection.h"
#include "support/simulated_clock.h"

namespace {

class Wire final : public ConnectionOutputCallback {
 public:
  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    bytes += packet.length;
    return 0;
  }
  uint64_t bytes = 0;
};

void Configure(KrtpStream* stream, uint8_t mode) {
  KrtpRtpParams rtp;
  rtp.enableReferenceExt = mode & 1;
  rtp.referenceExtId = 4;
  rtp.enableServiceStreamId = (mode >> 6) & 1;
  rtp.serviceStreamId = 5;
  stream->SetRtpParams(rtp);
  KrtpCodecParams codec;
  codec.codecType = (mode & 2) ? kKrtpCodecH265 : kKrtpCodecH264;
  codec.enableE2EE = (mode >> 5) & 1;
  codec.enableLtrf = (mode >> 7) & 1;
  stream->SetCodecParams(codec);
  KrtpErrorCorrectionParams fec;
  fec.fecType = (mode >> 2) & 3;
  fec.enableArq = (mode >> 4) & 1;
  fec.redRate = 40;
  fec.init = 1;
  stream->SetErrorCorrectionParams(fec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krtp;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ovx_test::SimulatedClock clock;
  Wire wire;
  KrtpConnectionImpl sender(1, kKrtpSend, clock, DefaultKrtpComponents());
  KrtpConnectionImpl receiver(2, kKrtpReceive, clock, DefaultKrtpComponents());
  KrtpPacingParams pacing;
  pacing.pacing = 1;
  pacing.bw = 2000;
  sender.SetPacingParams(pacing);
  sender.RegisterOutputCallback(&wire);
  receiver.RegisterOutputCallback(&wire);
  KrtpStream* send = sender.CreateDefaultStream(1);
  KrtpStream* receive = receiver.CreateDefaultStream(2);
  Configure(send, mode);
  Configure(receive, mode);
  KrtpJitterBufferParams jb;
  jb.checkPolicy = 3;
  receive->SetJitterBufferParams(jb);
  send->SetSendBandwidth(1000);
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
  frame.resize(4000, 0x5A);
  for (uint32_t f = 0; f < 3; ++f) {
    KrtpFrameInfo info;
    info.data = frame.data();
    info.length = info.bufSize = static_cast<uint32_t>(frame.size());
    info.timestamp = f * 3000;
    send->InputFrame(info);
  }
  std::vector<uint8_t> out(400000);
  size_t pos = 1;
  while (pos + 4 <= size) {
    clock.AdvanceUs(int64_t{data[pos]} * 1000);
    const bool toSender = data[pos + 1] & 1;
    const uint32_t length = uint32_t{data[pos + 2]} << 8 | data[pos + 3];
    pos += 4;
    if (length > size - pos) break;
    KrtpInputPacket in;
    in.data = data + pos;
    in.length = length;
    in.isRtcp = toSender ? 1 : (data[pos - 3] >> 1) & 1;
    (toSender ? sender : receiver).InputRtpPacket(nullptr, in);
    pos += length;
    sender.ProcessInternalEvent(nullptr, 0);
    receiver.ProcessInternalEvent(nullptr, 0);
    KrtpFrameInfo got;
    got.data = out.data();
    got.bufSize = static_cast<uint32_t>(out.size());
    while (receive->GetFrame(got) == 1) {
    }
  }
  return 0;
}
