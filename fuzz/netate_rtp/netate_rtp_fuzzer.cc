// Feeds a stream of RTP packets, media and FEC, to a receive object and drains its frames. Input: one
// byte choosing codec and protection, then packets as a 16-bit big-endian length and the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "netate/netate.h"
#include "support/simulated_clock.h"

namespace {

using namespace ovx_v_netate;

int32_t GetSettings(void*, NetATEEncoderSettings*) { return 0; }
int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t KeyFrame(void*) { return 0; }
int32_t Reserved() { return -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Indexed by the mode byte above its codec bit, modulo the six entries, so any byte is valid:
  // 0x0F gives codec type 2 and 7 % 6 = 1, protection 12.
  static constexpr uint32_t kProtections[] = {0, 12, 20, 30, 32, 31};
  const uint8_t mode = data[0];
  // Time moves only by the explicit steps below, so the same input replays with the same arrival
  // times.
  ovx_test::SimulatedClock clock(5'000);
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrame, &clock, nullptr, Reserved};
  void* object = nullptr;
  NetATELock* lock = nullptr;
  if (OVX_V_NetATE_Adapt_Create(nullptr, &object, &lock, 1, &cb, 0) != 0) return 0;
  auto* recv = static_cast<OVXVideoRecvNetATE*>(object);
  OVX_V_NetATE_RECV_PARAMS_STRU params{};
  params.eCodecType = (mode & 1) ? 2 : 1;
  params.uiPayloadType = 96;
  params.eProtectType = kProtections[(mode >> 1) % 6];
  recv->SetRecvParams(&params);
  recv->SetCVOID(7);
  recv->SetRecvRTPExtHeadHARQID(101, 5);
  recv->SetRecvRTPExtHeadStreamID(104, 6);
  std::vector<uint8_t> frame(1 << 20);
  size_t pos = 1;
  while (pos + 2 <= size) {
    const size_t n = size_t{data[pos]} << 8 | data[pos + 1];
    pos += 2;
    // The loop condition keeps pos at or below size, so the subtraction cannot wrap; a length of
    // zero passes and hands over an empty packet.
    if (n > size - pos) break;
    recv->Recv_PutRTP(data + pos, static_cast<uint32_t>(n), static_cast<uint32_t>(clock.NowMs()), 0);
    pos += n;
    clock.AdvanceUs(7000);
    uint32_t frame_size = 0, second = 0;
    recv->Recv_GetFrameSize(&frame_size, -1, &second);
    if (frame_size > 0) {
      // Set afresh for each frame, since the call gets its address and could change it.
      uint32_t capacity = static_cast<uint32_t>(frame.size());
      NetATEFrameOut out{};
      recv->Recv_GetFrame(frame.data(), &capacity, &out, 0);
    }
  }
  // A last size query runs after a five-second jump, with no packet arriving in between.
  clock.AdvanceUs(5'000'000);
  uint32_t frame_size = 0, second = 0;
  recv->Recv_GetFrameSize(&frame_size, -1, &second);
  // recv points to this same object, so it must not be used afterwards.
  OVX_V_NetATE_Adapt_Delete(object, lock, 1);
  return 0;
}
