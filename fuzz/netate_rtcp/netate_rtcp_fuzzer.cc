// Feeds RTCP compounds (and the MCU NACK) to a receive object paired with a send object that has
// packets in its history, then lets the sender answer. Input: compounds as a 16-bit big-endian length
// and the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "netate/netate.h"
#include "support/fixed_random_source.h"
#include "support/simulated_clock.h"

namespace {

using namespace ovx_v_netate;

int32_t GetSettings(void*, NetATEEncoderSettings*) { return 0; }
int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t KeyFrame(void*) { return 0; }
int32_t Reserved() { return -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovx_test::SimulatedClock clock(5'000);
  const ovx_test::FixedRandomSource random_source;  // the same SSRC and sequence numbers for every input
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrame, &clock, nullptr, Reserved};
  void *send_object = nullptr, *recv_object = nullptr;
  NetATELock *send_lock = nullptr, *recv_lock = nullptr;
  if (OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0) != 0) return 0;
  if (OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0) != 0) return 0;
  auto* send = static_cast<OVXVideoSendNetATE*>(send_object);
  auto* recv = static_cast<OVXVideoRecvNetATE*>(recv_object);
  send->ConnectRecvNetATE(recv);
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  send->GetSendParams(&p);
  p.eCodecType = 1;
  p.eProtectType = (size > 0 && (data[0] & 1)) ? 31 : 30;
  p.eH264RtpType = 1;
  p.uiMaxPktLen = 1200;
  p.ucPayloadType = 96;
  p.bECAutoCtrl = 1;
  send->SetSendParams(&p);
  send->SetSending(1);
  static uint8_t frame[6000];
  frame[3] = 1;
  frame[4] = 0x65;
  for (size_t i = 5; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(i | 1);
  NetATEFrameInfo info{3, 9000, 640, 360, 0, 0, 0};
  uint32_t drop = 0;
  send->Send_PutFrame(frame, sizeof(frame), info, 0, &drop);
  uint8_t out[1500];
  uint32_t len = 0;
  for (int i = 0; i < 8; ++i) send->Send_GetRTP(out, &len);
  size_t pos = 1;
  while (pos + 2 <= size) {
    const size_t n = size_t{data[pos]} << 8 | data[pos + 1];
    pos += 2;
    if (n > size - pos) break;
    uint32_t length = static_cast<uint32_t>(n);
    recv->Recv_PutRTCP(data + pos, &length);
    pos += n;
    clock.AdvanceUs(20000);
    send->Send_GetRTP(out, &len);
    send->Send_GetRTCP(out, &len);
  }
  OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
  OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
  return 0;
}
