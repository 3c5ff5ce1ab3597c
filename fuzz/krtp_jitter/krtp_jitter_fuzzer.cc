// Feeds received datagrams into a jitter buffer and runs it as the process and decoding threads would.
// Input: one byte choosing the release policy, FEC scheme, codec, encryption and reference extension, then
// records of a clock step in milliseconds, a 16-bit big-endian length and the datagram's bytes. After each
// datagram the buffer runs, frames are taken and the repair list is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "krtp/fec/fec_base.h"
#include "krtp/jitter/jitter_buffer.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "support/simulated_clock.h"

namespace {

class Sink final : public KrtpDataOutputCallback {
 public:
  void OnFrame(const KrtpPacketIds&, const KrtpFrameInfo& frame) override {
    if (frame.length > 0 && frame.data[frame.length - 1] == 0x5A) ++seen;
  }
  void OnPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    krtp::ExtFree(const_cast<uint8_t*>(packet.data));
  }
  uint32_t seen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krtp;
  if (size < 1) return 0;
  static const bool memory = [] {
    SetMemoryFunctions([](uint32_t n) { return std::malloc(n); }, [](void* block) { std::free(block); });
    return true;
  }();
  (void)memory;
  const uint8_t mode = data[0];
  static BufferPool pool;
  ovx_test::SimulatedClock clock;
  Sink sink;
  const int32_t codec = (mode & 8) ? kKrtpCodecH265 : kKrtpCodecH264;
  auto decoder = FecDecBase::Create((mode & 4) ? kKrtpFecRers : kKrtpFecSec3, 0);
  decoder->SetBufferPool(&pool);
  decoder->SetCodecType(static_cast<uint32_t>(codec));
  RtpReceiver receiver{LogContext{}};
  KrtpRtpParams params;
  params.enableBweExt = 1;
  params.bweExtId = 1;
  params.enableReferenceExt = 1;
  params.referenceExtId = 4;
  receiver.SetRtpParams(params);
  JitterBuffer jb(LogContext{1, 2}, clock);
  KrtpCodecParams codecParams;
  codecParams.codecType = codec;
  codecParams.enableE2EE = (mode & 16) ? 1 : 0;
  jb.SetCodecParams(codecParams);
  jb.EnableReferenceExt((mode & 32) != 0);
  KrtpJitterBufferParams jbParams;
  jbParams.checkPolicy = mode & 3;
  jb.SetParams(jbParams);
  KrtpErrorCorrectionParams fec;
  fec.fecType = (mode & 4) ? kKrtpFecRers : kKrtpFecSec3;
  jb.SetErrorCorrectionParams(fec);
  jb.RegisterFec(decoder.get());
  jb.RegisterRtpReceiver(&receiver);
  jb.RegisterDataOutputCallback(&sink);
  std::vector<uint8_t> datagram;
  std::vector<uint8_t> frameBuffer(1 << 16);
  std::vector<uint16_t> lost;
  size_t pos = 1;
  while (pos + 3 <= size) {
    clock.AdvanceUs(int64_t{data[pos]} * 1000);
    const size_t n = size_t{data[pos + 1]} << 8 | data[pos + 2];
    pos += 3;
    if (n > size - pos) break;
    datagram.assign(data + pos, data + pos + n);
    pos += n;
    PacketRef packet = pool.Acquire(0);
    if (!packet) break;
    if (receiver.InputPacket(datagram.data(), static_cast<uint32_t>(datagram.size()), *packet) != 0) continue;
    packet->timeMs = static_cast<uint64_t>(clock.NowMs());
    jb.InputPacket(packet);
    jb.ProcessEvent();
    KrtpFrameInfo frame;
    frame.data = frameBuffer.data();
    frame.bufSize = static_cast<uint32_t>(frameBuffer.size());
    jb.GetFrame(frame);
    jb.GetLostPacketSn(lost);
  }
  KrtpJbStatistics statistics;
  jb.GetStatistics(statistics);
  return static_cast<int>(sink.seen & 0);
}
