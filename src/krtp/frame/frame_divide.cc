#include "krtp/frame/frame_divide.h"

#include <algorithm>
#include <span>

#include "h264_common/sequence_parameter_set.h"
#include "krtp/base/krtp_base.h"

namespace krtp {
namespace {

constexpr uint8_t kH264FuA = 28;
constexpr uint8_t kH265Fu = 49;
constexpr uint32_t kE2eeKeyType = 16;
constexpr uint32_t kE2eeOtherType = 17;

// The class of each frame type, with the frame type a unit of that class gives.
int32_t FrameTypeOf(uint32_t nalClass) {
  switch (nalClass) {
    case kNalVps:
    case kNalSps:
    case kNalPps:
    case kNalIdr:
      return kKrtpFrameKey;
    case kNalSlice:
      return kKrtpFrameRef;
    default:
      return kKrtpFrameUnknown;
  }
}

void SetFrameFacts(KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, uint8_t lastLayer) {
  for (const NalInfo& nal : nals) {
    const int32_t type = FrameTypeOf(nal.nalType);
    if (type != kKrtpFrameUnknown) frame.frameType = type;
  }
  if (!nals.empty()) frame.nri = lastLayer;
}

}  // namespace

int32_t FindNal(const uint8_t* data, uint32_t length, std::vector<NalInfo>& nals) {
  nals.clear();
  if (data == nullptr || length < 4) return -1;
  // Each unit is listed when the start code after it (or the frame's end) is found, so that the scan keeps
  // nothing of its own.
  bool found = false;
  uint32_t begin = 0;
  const auto close = [&](uint32_t end) {
    if (end < begin || end - begin < 2) return;
    nals.push_back(NalInfo{data + begin, end - begin, 0, kNalOther});
  };
  const auto start = [&](uint32_t next) {
    if (found) {
      uint32_t end = next - 3;
      if (next >= 4 && data[next - 4] == 0 && end > begin) --end;
      close(end);
    }
    found = true;
    begin = next;
  };
  // A start code has a zero at an odd or even place: testing every second byte finds every one.
  uint32_t i = 1;
  while (i + 2 < length) {
    if (data[i] == 0) {
      if (data[i - 1] == 0 && data[i + 1] == 1) {
        start(i + 2);
        i += 3;
        continue;
      }
      if (data[i + 1] == 0 && data[i + 2] == 1) {
        start(i + 3);
        i += 4;
        continue;
      }
    }
    i += 2;
  }
  if (!found) {
    KRTP_LOG(kLogError, "No nal");
    return -2;
  }
  close(length);
  return 0;
}

uint8_t H264LayerId(const uint8_t* nal, uint32_t length) {
  if (nal == nullptr || length < 1) {
    KRTP_LOG(kLogError, "No enough data");
    return 0;
  }
  const uint32_t type = nal[0] & 0x1F;
  if (type == 5 || type == 7 || type == 8) return 3;
  const uint8_t nri = (nal[0] >> 5) & 3;
  return nri == 3 ? 2 : nri;
}

uint8_t H265LayerId(const uint8_t* nal, uint32_t length) {
  if (nal == nullptr || length < 2) {
    KRTP_LOG(kLogError, "No enough data.");
    return 0;
  }
  const uint32_t type = (nal[0] >> 1) & 0x3F;
  if (type == 32 || type == 33 || type == 34 || type == 19 || type == 20) return 3;
  switch (nal[1] & 7) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return 0;
  }
}

uint32_t H264NalClass(uint32_t unitType) {
  switch (unitType) {
    case 1:
      return kNalSlice;
    case 5:
      return kNalIdr;
    case 6:
      return kNalSei;
    case 7:
      return kNalSps;
    case 8:
      return kNalPps;
    case 28:
      return kNalFuA;
    case 30:
      return kNalPacsi;
    default:
      return kNalOther;
  }
}

uint32_t H265NalClass(uint32_t unitType) {
  switch (unitType) {
    case 0:  // TRAIL_N: a slice, as the encoder writes non-reference pictures of its temporal layers
    case 1:
      return kNalSlice;
    case 19:
    case 20:  // IDR_N_LP is as much an IDR as IDR_W_RADL
      return kNalIdr;
    case 32:
      return kNalVps;
    case 33:
      return kNalSps;
    case 34:
      return kNalPps;
    case 39:
      return kNalSei;
    default:
      return kNalOther;
  }
}

std::unique_ptr<FrameDivide> FrameDivide::Create(int32_t enableE2EE, int32_t codecType) {
  KRTP_LOG(kLogInfo, "enableE2EE %d, codecType %d", enableE2EE, codecType);
  if (enableE2EE) return std::make_unique<FrameDivideE2EE>();
  if (codecType == kKrtpCodecH264) return std::make_unique<FrameDivideH264>();
  if (codecType == kKrtpCodecH265) return std::make_unique<FrameDivideH265>();
  return nullptr;
}

FrameDivide::~FrameDivide() { KRTP_LOG(kLogInfo, "enter"); }

int32_t FrameDivide::Divide(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, const FecInfo& plan) {
  if (nals.size() > kMaxFrameNals) {
    KRTP_LOG(kLogError, "no expect nalInfoVec.size:%d ", static_cast<int>(nals.size()));
    return -1;
  }
  firstPacket_ = true;
  for (size_t i = 0; i < nals.size(); ++i) {
    const uint32_t maxPayload = std::max<uint32_t>(plan.maxPayload[i], 1);
    const bool isLast = i + 1 == nals.size();
    // A unit whose body fits one fragment goes whole: a single fragmentation unit with both the start and the
    // end bit is no packet a receiver has to take, and the unit's own packet is shorter.
    if (nals[i].length <= maxPayload + UnitHeaderBytes()) {
      SendSingleNal(frame, nals[i], isLast);
    } else {
      SendFuA(frame, nals[i], isLast, maxPayload);
    }
  }
  return 0;
}

// RFC 6184 and RFC 7798 single NAL unit packets: the whole unit, its header included.
void FrameDivide::SendSingleNal(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast) {
  RawPacket& packet = NewPacket(frame, nal);
  packet.pieces.push_back(PayloadPiece{nal.data, nal.length});
  Deliver(packet, isLast);
}

RawPacket& FrameDivide::NewPacket(const KrtpFrameInfo& frame, const NalInfo& nal) {
  // One packet is handed on at a time: its record and the room of its piece list are kept.
  std::vector<PayloadPiece> pieces = std::move(packet_.pieces);
  pieces.clear();
  packet_ = RawPacket{};
  packet_.pieces = std::move(pieces);
  RawPacket& packet = packet_;
  packet.timestamp = frame.timestamp;
  packet.refTimestamp = frame.refFrameTs;
  packet.rotation = frame.rotation;
  packet.layerId = frame.nri;
  packet.isKey = frame.frameType == kKrtpFrameKey;
  packet.nalType = nal.nalType;
  SetLtrfFlags(frame, packet);
  return packet;
}

void FrameDivide::Deliver(RawPacket& packet, bool last) {
  packet.firstPacket = firstPacket_ ? 1 : 0;
  firstPacket_ = false;
  packet.marker = last ? 1 : 0;
  if (deliver_ != nullptr) deliver_->DeliverRawPacket(packet);
}

template <typename MakeHeader>
void FrameDivide::SendFragments(const KrtpFrameInfo& frame, const NalInfo& nal, const uint8_t* payload, uint32_t length,
                                bool isLast, uint32_t maxPayload, MakeHeader makeHeader) {
  uint32_t offset = 0;
  while (offset < length || (offset == 0 && length == 0)) {
    const uint32_t size = std::min(maxPayload, length - offset);
    const bool start = offset == 0;
    const bool end = offset + size == length;
    uint8_t header[3];
    const uint32_t headerLength = makeHeader(header, start, end);
    RawPacket& packet = NewPacket(frame, nal);
    packet.pieces.push_back(PayloadPiece{header, headerLength});
    packet.pieces.push_back(PayloadPiece{payload + offset, size});
    Deliver(packet, end && isLast);
    offset += size;
    if (length == 0) break;
  }
}

int32_t FrameDivideH264::GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) {
  const int32_t result = FindNal(frame.data, frame.length, nals);
  if (result != 0) return result;
  // SEI, access unit delimiters and the SVC prefix units of temporal layers stay behind: the receiving side
  // refuses units of any class it does not know, and a refused packet leaves its frame with a gap. The layer
  // of each picture travels in the packets themselves, and the base-layer slices decode without the prefix.
  std::erase_if(nals, [](const NalInfo& n) {
    const uint32_t type = n.data[0] & 0x1F;
    return type == 6 || type == 9 || type == 14;
  });
  uint8_t layer = 0;
  for (NalInfo& nal : nals) {
    nal.unitType = nal.data[0] & 0x1F;
    nal.nalType = H264NalClass(nal.unitType);
    if (nal.nalType == kNalSei || nal.nalType == kNalPacsi) nal.nalType = kNalOther;  // classes of received units
    layer = H264LayerId(nal.data, nal.length);
  }
  CropPaddedSize(nals);
  SetFrameFacts(frame, nals, layer);
  return 0;
}

void FrameDivideH264::CropPaddedSize(std::vector<NalInfo>& nals) {
  // A size padded to whole macroblocks (640x368 for 640x360) gets its display size back through cropping, as
  // the NetATE road sends it: the receiver shows the size the application sent. With cropping off the encoder
  // does not pad, and a picture of such a size (640x368 sent as it is) is all picture.
  if (!cropPaddedSize_) return;
  const auto sps = std::find_if(nals.begin(), nals.end(), [](const NalInfo& n) { return n.nalType == kNalSps; });
  if (sps == nals.end()) return;
  auto cropped = ovx_h264::CropPaddedSps(std::span<const uint8_t>(sps->data, sps->length));
  if (!cropped) return;
  spsRewrite_ = std::move(*cropped);
  sps->data = spsRewrite_.data();
  sps->length = static_cast<uint32_t>(spsRewrite_.size());
}

void FrameDivideH264::SetLtrfFlags(const KrtpFrameInfo& frame, RawPacket& packet) const {
  packet.isMarkLtrf = frame.isMarkLtrf;
  packet.isUseLtrf = frame.isUseLtrf;
  packet.isLtrfStream = frame.isLtrfStream;
}

void FrameDivideH264::SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) {
  const uint8_t nalHeader = nal.data[0];
  SendFragments(frame, nal, nal.data + 1, nal.length - 1, isLast, maxPayload, [&](uint8_t* h, bool s, bool e) {
    h[0] = static_cast<uint8_t>((nalHeader & 0xE0) | kH264FuA);
    h[1] = static_cast<uint8_t>((s ? 0x80 : 0) | (e ? 0x40 : 0) | ((nalHeader & 0x80) >> 2) | (nalHeader & 0x1F));
    return 2u;
  });
}

int32_t FrameDivideH265::GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) {
  const int32_t result = FindNal(frame.data, frame.length, nals);
  uint8_t layer = 0;
  for (NalInfo& nal : nals) {
    nal.unitType = (nal.data[0] >> 1) & 0x3F;
    nal.nalType = nal.unitType == 39 ? kNalOther : H265NalClass(nal.unitType);
    layer = H265LayerId(nal.data, nal.length);
  }
  if (result != 0) return result;
  SetFrameFacts(frame, nals, layer);
  return 0;
}

void FrameDivideH265::SetLtrfFlags(const KrtpFrameInfo& frame, RawPacket& packet) const {
  packet.isMarkLtrf = frame.isMarkLtrf;
}

void FrameDivideH265::SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) {
  const uint8_t b0 = nal.data[0];
  const uint8_t b1 = nal.data[1];
  const uint8_t type = (b0 >> 1) & 0x3F;
  SendFragments(frame, nal, nal.data + 2, nal.length - 2, isLast, maxPayload, [&](uint8_t* h, bool s, bool e) {
    h[0] = static_cast<uint8_t>((b0 & 0x81) | (kH265Fu << 1));
    h[1] = b1;
    h[2] = static_cast<uint8_t>((s ? 0x80 : 0) | (e ? 0x40 : 0) | type);
    return 3u;
  });
}

int32_t FrameDivideE2EE::GetNalInfo(KrtpFrameInfo& frame, std::vector<NalInfo>& nals) {
  nals.clear();
  if (frame.data == nullptr || frame.length == 0) return -1;
  const bool key = frame.frameType == kKrtpFrameKey;
  nals.push_back(NalInfo{frame.data, frame.length, key ? kE2eeKeyType : kE2eeOtherType, key ? kNalIdr : kNalSlice});
  return 0;
}

void FrameDivideE2EE::SendSingleNal(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast) {
  KRTP_LOG(kLogWarn, "Not expected, ts %u.", frame.timestamp);
  uint8_t header = static_cast<uint8_t>((firstPacket_ ? 0x80 : 0) | (nal.unitType & 0x3F));
  // A whole frame in one packet also ends it.
  header |= 0x40;
  RawPacket& packet = NewPacket(frame, nal);
  packet.pieces.push_back(PayloadPiece{&header, 1});
  packet.pieces.push_back(PayloadPiece{nal.data, nal.length});
  Deliver(packet, isLast);
}

void FrameDivideE2EE::SendFuA(const KrtpFrameInfo& frame, const NalInfo& nal, bool isLast, uint32_t maxPayload) {
  const uint8_t type = static_cast<uint8_t>(nal.unitType & 0x3F);
  SendFragments(frame, nal, nal.data, nal.length, isLast, maxPayload, [&](uint8_t* h, bool s, bool e) {
    h[0] = static_cast<uint8_t>((s ? 0x80 : 0) | (e ? 0x40 : 0) | type);
    return 1u;
  });
}

}  // namespace krtp
