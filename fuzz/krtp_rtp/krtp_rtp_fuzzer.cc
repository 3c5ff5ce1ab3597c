// Feeds received datagrams through the RTP header reader, both FEC decoders and the frame depacketisers.
// Input: one byte choosing the FEC scheme, codec and encryption, then datagrams as a 16-bit big-endian
// length and the bytes. Every FEC packet that classifies starts a decode of the packets held for its group;
// every marker packet rebuilds a frame from what is held.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krtp/fec/fec_base.h"
#include "krtp/frame/frame_build.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krtp;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  static BufferPool pool;
  auto decoder = FecDecBase::Create((mode & 1) ? kKrtpFecRers : kKrtpFecSec3, 0);
  decoder->SetBufferPool(&pool);
  decoder->SetCodecType((mode & 2) ? kKrtpCodecH265 : kKrtpCodecH264);
  auto build = FrameBuild::Create((mode & 4) ? 1 : 0, (mode & 2) ? kKrtpCodecH265 : kKrtpCodecH264);
  std::vector<uint8_t> frame;
  RtpReceiver receiver{LogContext{}};
  KrtpRtpParams params;
  params.enableBweExt = 1;
  params.bweExtId = 1;
  params.enableReferenceExt = 1;
  params.referenceExtId = 4;
  params.enableServiceStreamId = 1;
  params.serviceStreamId = 5;
  params.enableCvoExt = 1;
  params.cvoExtId = 3;
  receiver.SetRtpParams(params);
  PacketList held;
  std::vector<uint8_t> datagram;
  size_t pos = 1;
  while (pos + 2 <= size) {
    const size_t n = size_t{data[pos]} << 8 | data[pos + 1];
    pos += 2;
    if (n > size - pos) break;
    datagram.assign(data + pos, data + pos + n);
    pos += n;
    PacketRef packet = pool.Acquire(0);
    if (!packet) break;
    if (receiver.InputPacket(datagram.data(), static_cast<uint32_t>(datagram.size()), *packet) != 0) continue;
    FecGroupInfo info;
    uint32_t length = packet->length;
    if (decoder->UpdateFecInfo(packet->data, &length, *packet, info) != 0) continue;
    if (!info.isFec) {
      PacketParseInfo parse;
      parse.layerId = packet->layerId;
      if (build->ParsePacket(packet->payload, packet->payloadLength, parse) == 0) {
        packet->nalType = parse.nalType;
        packet->firstPacket = parse.firstPacket;
        packet->firstMb = parse.firstMb;
        packet->isKey = parse.isKey;
      }
    }
    const bool marker = packet->marker != 0;
    held.push_back(std::move(packet));
    if (held.size() > 64) held.erase(held.begin());
    if (info.isFec) {
      PacketList recovered;
      decoder->Process(held, recovered, info);
      decoder->CanRecover(static_cast<int32_t>(held.size() % 25), 3);
    }
    if (marker) {
      FrameBuild::CheckFrameStructure(held, (mode & 8) != 0);
      KrtpFrameInfo out;
      frame.clear();
      build->BuildFrame(held, out, (mode & 16) == 0, &frame);
      if (!held.empty()) build->GetFrameType(*held.front());
    }
  }
  return 0;
}
