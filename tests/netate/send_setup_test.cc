#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "netate/netate.h"
#include "support/simulated_clock.h"
#include "system_wrappers/random_source.h"

namespace ovx_v_netate {
namespace {

int32_t NoSettings(void*, NetATEEncoderSettings*) { return 0; }
int32_t SetNoSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t NoKeyFrame(void*) { return 0; }
int32_t NoReserved() { return -1; }

struct Drawn {
  uint32_t rtp_ssrc, rtcp_ssrc, first_seq;
  uint32_t wire_ssrc = 0, wire_seq = 0;  // of the first RTP packet
};

// A send object as the engine makes one for an encoder channel: what it drew, what its first packet carries, and
// gone again.
Drawn NewSender() {
  ovx_test::SimulatedClock clock;
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{NoSettings, SetNoSettings, NoKeyFrame, &clock, nullptr, NoReserved};
  void* object = nullptr;
  NetATELock* lock = nullptr;
  EXPECT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &object, &lock, 0, &cb, 0), 0);
  if (object == nullptr) return {};
  auto* send = static_cast<OVXVideoSendNetATE*>(object);
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  send->GetSendParams(&p);
  p.eCodecType = 1;
  p.eH264RtpType = 1;
  p.uiMaxPktLen = 1200;
  p.ucPayloadType = 96;
  p.uiCurBandWidth = 2000;
  EXPECT_EQ(send->SetSendParams(&p), 0);
  send->SetSending(1);
  NetATESendChrStatistics st{};
  send->GetChrSndRTPRTCPStatistics(&st);
  Drawn d{p.uiLocalRtpSSRC, p.uiLocalRtcpSSRC, st.uiFirstSeq};
  std::vector<uint8_t> frame(600, 0x5A);
  frame[0] = frame[1] = frame[2] = 0;
  frame[3] = 1;
  frame[4] = 0x65;
  uint32_t drop = 0;
  send->Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), NetATEFrameInfo{3, 9000, 640, 360, 0, 0, 0}, 0,
                      &drop);
  uint8_t packet[1500];
  uint32_t n = 0;
  for (int ms = 0; ms < 100 && n < 12; ++ms, clock.AdvanceMs(1)) send->Send_GetRTP(packet, &n);
  EXPECT_GE(n, 12u);
  if (n >= 12) {
    d.wire_seq = static_cast<uint32_t>(packet[2] << 8 | packet[3]);
    d.wire_ssrc = static_cast<uint32_t>(packet[8]) << 24 | static_cast<uint32_t>(packet[9]) << 16 |
                  static_cast<uint32_t>(packet[10]) << 8 | packet[11];
  }
  OVX_V_NetATE_Adapt_Delete(object, lock, 0);
  return d;
}

// Puts a source in place for a scope; the previous one comes back at its end.
class SourceInPlace {
 public:
  explicit SourceInPlace(ovx_engine::RandomSource source) : previous_(ovx_engine::SetRandomSource(source)) {}
  ~SourceInPlace() { ovx_engine::SetRandomSource(previous_); }

 private:
  ovx_engine::RandomSource previous_;
};

std::vector<uint8_t>& Given() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
// Hands out Given() in order.
void FromGiven(std::span<uint8_t> out) {
  static size_t at = 0;
  for (auto& b : out) b = Given()[at++ % Given().size()];
}

// The SSRC is a whole word of the source and the first sequence number the low 15 bits of the next one, as the
// statistics and the first packet tell; a test that puts its own source in place knows both.
TEST(SendSetup, SsrcAndFirstSequenceNumberComeFromTheRandomSource) {
  const SourceInPlace in_place(&FromGiven);
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t ssrc, seq;
  };
  const Case cases[] = {
      {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0x44332211u, 0x6655u},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, 0x7FFFu},
      {{0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x01, 0x00}, 0x80000000u, 0u},
  };
  for (const Case& c : cases) {
    Given() = c.bytes;
    const Drawn d = NewSender();
    EXPECT_EQ(d.rtp_ssrc, c.ssrc);
    EXPECT_EQ(d.rtcp_ssrc, c.ssrc);
    EXPECT_EQ(d.first_seq, c.seq);
    EXPECT_EQ(d.wire_ssrc, c.ssrc);
    EXPECT_EQ(d.wire_seq, c.seq);
  }
}

// From the system's source, every sender has its own SSRC, in this process and in the next: a process starts the
// C library's generator from the same seed, which srand(1) stands for here before each sender.
TEST(SendSetup, EachSenderHasItsOwnSsrcInEveryProcess) {
  const SourceInPlace system(nullptr);
  std::set<uint32_t> ssrcs;
  constexpr int kSenders = 16;
  for (int i = 0; i < kSenders; ++i) {
    std::srand(1);
    const Drawn d = NewSender();
    EXPECT_LE(d.first_seq, 0x7FFFu);
    EXPECT_EQ(d.rtcp_ssrc, d.rtp_ssrc);
    EXPECT_EQ(d.wire_ssrc, d.rtp_ssrc);
    ssrcs.insert(d.rtp_ssrc);
  }
  // Two equal words of 32 random bits among 16: about one run in 36 million.
  EXPECT_EQ(ssrcs.size(), static_cast<size_t>(kSenders));
}

}  // namespace
}  // namespace ovx_v_netate
