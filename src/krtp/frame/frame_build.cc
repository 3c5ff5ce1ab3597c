/*
 * Classifies received RTP payloads for H.264, H.265 and encrypted streams, checks that a frame's
 * packets are all there, and joins them into one buffer. ParsePacket comes first: the nalType,
 * firstPacket and firstMb facts it derives are what CheckFrame later reads from the packets.
 * BuildFrame then sizes the output with GetFrameSize, lets BeginBuild look at the whole frame, and
 * hands each buildable packet to the codec's DoBuild, which writes through Append. The reference
 * check builds just the leading units of a frame. The H.264 builder also carries parameter sets
 * from one frame to later ones.
 */
#include "krtp/frame/frame_build.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "krtp/base/krtp_base.h"
#include "krtp/frame/frame_divide.h"

namespace krtp {
namespace {

constexpr uint8_t kH264StapA = 24;
constexpr uint8_t kH264FuA = 28;
constexpr uint8_t kH265Ap = 48;
constexpr uint8_t kH265Fu = 49;
// AppendStartCode copies a tail of this array, so asking for 3 bytes yields 0, 0, 1.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// Compared in BeginBuild with the packet's `length`, not its `payloadLength`; a packet of exactly
// 150 does not pass.
constexpr uint32_t kParameterSetStapLimit = 150;

bool IsParameterSetClass(uint32_t nalClass) {
  return nalClass == kNalVps || nalClass == kNalSps || nalClass == kNalPps;
}

// The first slice unit of an aggregation packet, whose units follow a header of `header` bytes. Parameter
// sets may come before it: a small key frame fits one packet. False when no whole slice unit is found.
bool FirstAggregatedSlice(const uint8_t* payload, uint32_t length, uint32_t header, bool h265, uint32_t* offset,
                          uint32_t* size) {
  // With a 1-byte header, a 10-byte SPS and then an IDR, the sizes sit at 1 and 13 and the units
  // at 3 and 15, so the offset returned is 15: the unit's own NAL header, not its size field.
  uint32_t at = header;
  while (at < length && length - at >= 2) {
    const uint32_t unit = GetU16(payload + at);
    at += 2;
    // A zero size is refused too, so payload[at] below is always inside the payload.
    if (unit == 0 || unit > length - at) return false;
    const uint32_t nalClass = h265 ? H265NalClass((payload[at] >> 1) & 0x3F) : H264NalClass(payload[at] & 0x1F);
    if (nalClass == kNalIdr || nalClass == kNalSlice) {
      *offset = at;
      *size = unit;
      return true;
    }
    at += unit;
  }
  return false;
}

// Units whose nuh_layer_id is 63 are written as layer 0.
void RewriteLayer63(uint8_t* header) {
  // The six layer id bits are the lowest bit of the first byte and the top five of the second.
  // 0x41 0xF9 becomes 0x40 0x01: the low three bits, the temporal id plus 1, are kept.
  if ((header[0] & 1) && (header[1] & 0xF8) == 0xF8) {
    header[0] &= 0xFE;
    header[1] &= 0x07;
  }
}

}  // namespace

// A layer id of 3 makes a packet count as key whatever its NAL class is.
bool IsKeyNal(uint32_t nalType, uint8_t layerId) {
  return nalType == kNalVps || nalType == kNalSps || nalType == kNalPps || nalType == kNalIdr || layerId == 3;
}

// Looks through the packetization: a fragment is classed by the type in its FU header, a STAP-A by
// its first unit, whose header follows the 1-byte STAP-A header and a 2-byte size.
uint32_t H264PayloadClass(const uint8_t* payload, uint32_t length) {
  if (payload == nullptr || length == 0) {
    KRTP_LOG(kLogError, "Empty data");
    return kNalOther;
  }
  uint32_t type = payload[0] & 0x1F;
  if (type == kH264FuA && length >= 2) type = payload[1] & 0x1F;
  if (type == kH264StapA && length >= 4) type = payload[3] & 0x1F;
  // A one-byte FU-A has no FU header to look into and still holds 28 here, so it is classed as
  // other.
  const uint32_t nalClass = type == kH264FuA ? kNalOther : H264NalClass(type);
  if (nalClass == kNalOther) KRTP_LOG(kLogError, "Error Type %d, len %d", type, length);
  return nalClass;
}

// Same idea as for H.264 with a 2-byte payload header: the FU header is byte 2, and the first unit
// of an AP starts at byte 4, after its size.
uint32_t H265PayloadClass(const uint8_t* payload, uint32_t length) {
  if (payload == nullptr || length == 0) {
    KRTP_LOG(kLogError, "Empty data");
    return kNalOther;
  }
  uint32_t type = (payload[0] >> 1) & 0x3F;
  if (type == kH265Fu && length >= 3) type = payload[2] & 0x3F;
  if (type == kH265Ap && length >= 5) type = (payload[4] >> 1) & 0x3F;
  const uint32_t nalClass = H265NalClass(type);
  if (nalClass == kNalOther) KRTP_LOG(kLogError, "Error Type %d, len %d", type, length);
  return nalClass;
}

// Encryption takes precedence over the codec, because encrypted payloads are only joined, never
// parsed. Any other codec without encryption gives null.
std::unique_ptr<FrameBuild> FrameBuild::Create(int32_t enableE2EE, int32_t codecType) {
  KRTP_LOG(kLogInfo, "enableE2EE: %d, codec: %d", enableE2EE, codecType);
  if (enableE2EE) return std::make_unique<FrameBuildE2EE>();
  if (codecType == kKrtpCodecH264) return std::make_unique<FrameBuildH264>();
  if (codecType == kKrtpCodecH265) return std::make_unique<FrameBuildH265>();
  return nullptr;
}

FrameBuild::~FrameBuild() { KRTP_LOG(kLogInfo, "enter"); }

void FrameBuild::EnableReferenceExt(bool enable) {
  KRTP_LOG(kLogInfo, "enableRef: %d", enable);
  referenceExt_ = enable;
}

// The H.264 parameter set cache is not cleared here. Setting firstBuild_ again lets a frame that
// opens with an IDR inside a STAP-A take the cached sets once more.
void FrameBuild::Reset() {
  KRTP_LOG(kLogInfo, "enter");
  parameterSetFrame_ = false;
  firstBuild_ = true;
  if (frameRef_) frameRef_->Reset();
}

void FrameBuild::GetRefStatistics(FrameRefStatistics& statistics) const {
  if (frameRef_) frameRef_->GetStatistics(statistics);
}

void FrameBuild::GetRefHoldings(KrtpHoldings& holdings) const {
  if (frameRef_) frameRef_->GetHoldings(holdings);
}

// Two ways to judge the reference: with the header extension the sender names the reference
// timestamp, and without it the first slice is rebuilt and handed to frameRef_ for analysis.
int32_t FrameBuild::IsInterFrameComplete(PacketSpan packets, bool structureComplete) {
  if (!frameRef_) {
    KRTP_LOG(kLogError, "FrameRefBase is not created.");
    return kFrameNoPackets;
  }
  // The first packet that is neither PACSI, SEI nor FEC speaks for the whole frame: its timestamp,
  // layer and type are taken as the frame's.
  const RtpPacket* facts = nullptr;
  for (const PacketRef& packet : packets) {
    if (packet->nalType != kNalPacsi && packet->nalType != kNalSei && !packet->isFec) {
      facts = &*packet;
      break;
    }
  }
  if (facts == nullptr) {
    KRTP_LOG(kLogError, "No valid packet");
    return kFrameNoMedia;
  }
  FrameRefInfo info;
  info.timestamp = facts->timestamp;
  info.refFrameTs = facts->refTimestamp;
  info.complete = structureComplete ? 1 : 0;
  info.key = IsKeyNal(facts->nalType, facts->layerId) ? 1 : 0;
  info.nri = facts->layerId;
  KRTP_LOG(kLogDebug, "info.timestamp %u, info.refFrameTs:%u, m_enableReferenceExt:%d", info.timestamp, info.refFrameTs,
           referenceExt_);
  if (referenceExt_) return frameRef_->RefedFrameComplete(info) ? kFrameComplete : kFrameRefMissing;
  KrtpFrameInfo slice;
  slice.timestamp = info.timestamp;
  // With `full` false, building stops after the first packet that is not a parameter set, and
  // neither BeginBuild nor the clearing of firstBuild_ takes place.
  const int32_t built = BuildFrame(packets, slice, false, &sliceStore_);
  if (built < 0) {
    KRTP_LOG(kLogError, "Build slice error, ret %d", built);
    return kFrameNoFirstSlice;
  }
  info.data = slice.data;
  info.length = slice.length;
  // Without the sender's extension element every packet names layer 0, which would make each picture of the base
  // temporal layer, a few pictures after its reference, look like a non-reference picture far from its own: the
  // slice's NAL header carries the same layer.
  if (info.nri == 0) info.nri = frameRef_->AnalysisLayerId(slice.data, slice.length);
  return frameRef_->RefedFrameExist(info) ? kFrameComplete : kFrameRefMissing;
}

// The structure result outranks the reference result: a frame with a gap and a missing reference
// returns kFrameGap.
int32_t FrameBuild::CheckFrame(PacketSpan packets, bool allowMissingMarker, bool checkReferences) {
  if (packets.empty()) return kFrameNoPackets;
  const int32_t r = CheckFrameStructure(packets, allowMissingMarker);
  // Without a start there is no usable first slice, so the reference check is skipped. For a gap
  // or a missing marker it still runs, so that the frame is recorded as incomplete.
  if (!checkReferences || r == kFrameNoStart) return r;
  const int32_t ref = IsInterFrameComplete(packets, r == kFrameComplete);
  return r != kFrameComplete ? r : ref;
}

// A key frame begins at its first parameter set, any other frame at the packet with its first slice.
int32_t FrameBuild::ClassifyMedia(const uint8_t* payload, uint32_t length, uint32_t nalClass, uint32_t keyStart,
                                  bool aggregated, PacketParseInfo& info) const {
  info.nalType = nalClass;
  if (nalClass == kNalOther) {
    KRTP_LOG(kLogError, "ParseNalType error");
    return -1;
  }
  info.isKey = IsKeyNal(nalClass, info.layerId);
  // An aggregation packet is classed by its first unit but may carry the first slice behind parameter sets.
  if (nalClass == kNalIdr || nalClass == kNalSlice || aggregated) info.firstMb = IsFirstMb(payload, length);
  // For a key frame only the class in keyStart opens the frame: with H.264 the SPS packet does,
  // while the IDR packet behind it has firstMb set but not firstPacket.
  info.firstPacket = info.isKey ? nalClass == keyStart : info.firstMb;
  return 0;
}

int32_t FrameBuild::GetFrameType(const RtpPacket& packet) const {
  return IsKeyNal(packet.nalType, packet.layerId) ? kKrtpFrameKey : kKrtpFrameUnknown;
}

// GetFrameSize and BuildFrame both filter with this test, so the size reserved and the bytes
// written cover the same packets. The length limit also keeps the additions of 4 from overflowing.
bool FrameBuild::Buildable(const RtpPacket& packet) {
  return packet.payloadLength <= kRtpPacketBytes && packet.nalType != kNalPacsi && packet.nalType != kNalSei &&
         packet.isFec == 0 && packet.payload != nullptr;
}

// An aggregation packet of n units grows by 2 bytes per unit beyond the first few, as each 2-byte size
// becomes a 4-byte start code: it needs the sum of its units and their start codes.
uint32_t FrameBuild::BuiltSize(const RtpPacket& packet) const {
  // An upper bound for fragments as well: a starting FU-A of 100 bytes writes 4 + 1 + 98 = 103
  // bytes, and 104 are counted.
  const uint32_t single = packet.payloadLength + 4;
  if (!IsAggregation(packet.payload, packet.payloadLength)) return single;
  const uint8_t* p = packet.payload;
  const uint32_t length = packet.payloadLength;
  uint32_t bytes = 0;
  // Five 10-byte units in a STAP-A make a payload of 1 + 5 * 12 = 61. The single estimate is 65,
  // but the output takes 5 * 14 = 70, so the larger value is returned.
  for (uint32_t at = aggregationHeader_; at < length && length - at >= 2;) {
    const uint32_t size = GetU16(p + at);
    at += 2;
    if (size == 0 || size > length - at) break;
    bytes += 4 + size;
    at += size;
  }
  return std::max(single, bytes);
}

// ExtraSize adds room for the cached H.264 parameter sets even when the frame turns out not to
// need them, since that is decided later, in DoBuild.
uint32_t FrameBuild::GetFrameSize(PacketSpan packets, bool full) const {
  uint32_t size = ExtraSize();
  for (const PacketRef& packet : packets) {
    if (!Buildable(*packet)) continue;
    size += BuiltSize(*packet);
    // Must stay in step with the same break in BuildFrame, or a partial build could outgrow its
    // buffer.
    if (!full && !IsParameterSetClass(packet->nalType)) break;
  }
  return size;
}

// Relies on frame.length never exceeding frame.bufSize, as the unsigned subtraction would
// otherwise wrap and let the copy through. On failure nothing is written and the length is
// unchanged.
bool FrameBuild::Append(KrtpFrameInfo& frame, const uint8_t* bytes, uint32_t length) {
  if (length > frame.bufSize - frame.length) {
    KRTP_LOG(kLogError, "memcpy_s err.");
    return false;
  }
  if (length != 0) std::memcpy(frame.data + frame.length, bytes, length);
  frame.length += length;
  return true;
}

bool FrameBuild::AppendStartCode(KrtpFrameInfo& frame, uint32_t bytes) {
  return Append(frame, kStartCode + 4 - bytes, bytes);
}

// Returns 0 or a FrameBuildError. With kBuildBadUnit the buffer still holds what could be written,
// so the return value has to be checked, not just the length.
int32_t FrameBuild::BuildFrame(PacketSpan packets, KrtpFrameInfo& frame, bool full, std::vector<uint8_t>* storage) {
  const uint32_t size = GetFrameSize(packets, full);
  // The smallest useful output is a 4-byte start code and one byte. No buildable packet counts 0,
  // and a lone empty payload counts 4.
  if (size < 5) {
    KRTP_LOG(kLogError, "Error size.");
    return kBuildSize;
  }
  // A caller's buffer is never replaced, even when too small. When `storage` is used, frame.data
  // points into it and is valid only until that vector is next resized or destroyed.
  if (frame.data == nullptr && storage != nullptr) {
    // This runs on the receiving threads: a frame there is no memory for fails like any other that cannot be
    // built, rather than ending the thread's unit of work with an exception.
    try {
      storage->resize(size);
    } catch (const std::bad_alloc&) {
      KRTP_LOG(kLogError, "no memory for a frame of %u bytes", size);
      return kBuildNoMemory;
    }
    frame.data = storage->data();
    frame.bufSize = size;
  }
  if (frame.data == nullptr || frame.bufSize < size) {
    KRTP_LOG(kLogError, "No enough buffer.");
    return kBuildNoBuffer;
  }
  // DoBuild recognises the first unit of a frame by a length of 0, so this reset has to come
  // before the loop.
  frame.length = 0;
  if (full) {
    KRTP_LOG(kLogDebug, "Begin to build frame, ts %u", frame.timestamp);
    BeginBuild(packets);
  }
  bool broken = false;
  for (const PacketRef& packet : packets) {
    if (!Buildable(*packet)) continue;
    // A bad packet does not end the loop: later packets are still appended, and the failure is
    // reported once at the end.
    if (DoBuild(*packet, frame) != 0) broken = true;
    if (!full && !IsParameterSetClass(packet->nalType)) break;
  }
  if (frame.length == 0) {
    KRTP_LOG(kLogError, "No build");
    return kBuildNothing;
  }
  if (broken) return kBuildBadUnit;
  // Only a complete, unbroken build clears the flag, so after a failed one the next frame is still
  // treated as the first.
  if (full) firstBuild_ = false;
  return 0;
}

// Room for start code and unit is checked together, so neither Append can fail and no start code
// is left without its unit.
int32_t FrameBuild::Build4Default(const RtpPacket& packet, KrtpFrameInfo& frame) {
  if (packet.payloadLength + 4 > frame.bufSize - frame.length) {
    KRTP_LOG(kLogError, "No enough buf.");
    return -1;
  }
  AppendStartCode(frame);
  Append(frame, packet.payload, packet.payloadLength);
  return 0;
}

// Serves both STAP-A and the H.265 AP, which differ here only in header size, 1 or 2 bytes. Units
// ahead of a malformed one stay in the output.
int32_t FrameBuild::Build4StapA(const RtpPacket& packet, KrtpFrameInfo& frame) {
  const uint8_t* p = packet.payload;
  const uint32_t length = packet.payloadLength;
  uint32_t offset = aggregationHeader_;
  while (offset < length) {
    // A single byte left over cannot hold a size, and fails the packet rather than being ignored
    // as padding.
    if (length - offset < 2) {
      KRTP_LOG(kLogError, "Error pktLen.");
      return -1;
    }
    const uint32_t size = GetU16(p + offset);
    offset += 2;
    // Each unit must lie inside the payload that carries it.
    if (size == 0 || size > length - offset) {
      KRTP_LOG(kLogError, "Error pktLen.");
      return -1;
    }
    if (!AppendStartCode(frame) || !Append(frame, p + offset, size)) return -1;
    offset += size;
  }
  return 0;
}

// Finds gaps by comparing positions with sequence numbers, so the packets must be in sequence
// order. The stretch from the first packet to the first slice is tested before the one up to the
// marker, to tell a damaged start from a later gap.
int32_t FrameBuild::CheckFrameStructure(PacketSpan packets, bool allowMissingMarker) {
  if (packets.empty()) return kFrameNoStart;
  size_t first = packets.size();
  bool haveSlice = false;
  uint16_t firstSeq = 0;
  uint16_t sliceSeq = 0;
  size_t stop = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const RtpPacket& p = *packets[i];
    if (first == packets.size() && p.firstPacket) {
      first = i;
      firstSeq = p.sequenceNumber;
    }
    if (p.firstMb) {
      haveSlice = true;
      sliceSeq = p.sequenceNumber;
    }
    // Both may be the same packet, as in a frame without parameter sets, and then the stretch is
    // one packet long.
    if (first != packets.size() && haveSlice) {
      stop = i;
      break;
    }
  }
  if (first == packets.size() || !haveSlice) return kFrameNoStart;
  // SPS 100, PPS 101 and slice 102 give 3 packets for a distance of 2 + 1. With 101 lost there are
  // 2 packets against 3, and the frame has no usable start.
  if (static_cast<int32_t>(stop - first + 1) != SeqDiff16(sliceSeq, firstSeq) + 1) return kFrameNoStart;
  size_t end = packets.size();
  // The first marker at or after the start ends the frame; packets behind it are not looked at.
  for (size_t i = first; i < packets.size(); ++i) {
    if (packets[i]->marker) {
      end = i;
      break;
    }
  }
  if (end == packets.size()) {
    if (!allowMissingMarker) return kFrameNoMarker;
    // The last packet received stands in for the marker, so a loss after it goes unnoticed in this
    // mode.
    end = packets.size() - 1;
  }
  // A duplicate fails as well: 100, 101, 101, 102 are 4 packets over a distance of 2 + 1, which is
  // reported as a gap.
  return static_cast<int32_t>(end - first + 1) == SeqDiff16(packets[end]->sequenceNumber, firstSeq) + 1 ? kFrameComplete
                                                                                                        : kFrameGap;
}

int32_t FrameBuildH264::ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) {
  if (payload == nullptr || length < 2) {
    KRTP_LOG(kLogError, "Error Length %d.", length);
    return -1;
  }
  return ClassifyMedia(payload, length, H264PayloadClass(payload, length), kNalSps, IsAggregation(payload, length),
                       info);
}

int32_t FrameBuildH264::GetFrameType(const RtpPacket& packet) const {
  if (packet.nalType == kNalSlice && packet.payload != nullptr && packet.payloadLength > 0) {
    // These are the nal_ref_idc bits. FU-A and STAP-A headers carry them in the same place, so no
    // unwrapping is needed.
    return (packet.payload[0] & 0x60) != 0 ? kKrtpFrameRef : kKrtpFrameNonRef;
  }
  return FrameBuild::GetFrameType(packet);
}

bool FrameBuildH264::IsFirstMb(const uint8_t* payload, uint32_t length) const {
  if (payload == nullptr || length < 1) return false;
  uint32_t skip = 1;
  const uint8_t type = payload[0] & 0x1F;
  if (type == kH264FuA) {
    // Only the fragment with the start bit holds the slice header; in the others the bytes are
    // mid-slice data.
    if (length < 2 || !(payload[1] & 0x80)) return false;
    skip = 2;
  } else if (type == kH264StapA) {
    uint32_t unit = 0;
    uint32_t size = 0;
    if (!FirstAggregatedSlice(payload, length, 1, false, &unit, &size)) return false;
    // The parser gets the bytes after the unit's NAL header and nothing of the next unit: a
    // 200-byte unit at 15 gives skip 16 and length 215, so 199 bytes.
    skip = unit + 1;
    length = unit + size;
  }
  uint32_t firstMb = 0;
  if (length <= skip || streamParse_->ParseFirstMb(payload + skip, length - skip, &firstMb) != 0) {
    KRTP_LOG(kLogError, "Parse First pkt flag failed.");
    return false;
  }
  return firstMb == 0;
}

// The cache only helps later frames: when it cannot take the parameter sets it is emptied, and the frame
// just built stays whole.
void FrameBuildH264::UpdateCache(const uint8_t* bytes, uint32_t length) {
  // Emptied before the size test, so parameter sets that do not fit cannot leave older ones to be
  // put before later frames.
  std::memset(cache_, 0, sizeof cache_);
  cacheLength_ = 0;
  if (length > sizeof cache_) {
    KRTP_LOG(kLogError, "memcpy_s err.");
    return;
  }
  std::memcpy(cache_, bytes, length);
  cacheLength_ = length;
}

// Bytes that the leading SPS and PPS units of a STAP-A take in the output, start codes included: a key frame
// may carry its slice in the same packet, and the slice must not be cached in front of later frames.
uint32_t FrameBuildH264::LeadingParameterSetBytes(const RtpPacket& packet) {
  const uint8_t* p = packet.payload;
  const uint32_t length = packet.payloadLength;
  uint32_t bytes = 0;
  // An SPS of 20 bytes and a PPS of 6 ahead of an IDR give 24 + 10 = 34; the walk ends at the IDR.
  for (uint32_t at = 1; at < length && length - at >= 2;) {
    const uint32_t size = GetU16(p + at);
    at += 2;
    if (size == 0 || size > length - at) break;
    const uint8_t type = p[at] & 0x1F;
    if (type != 7 && type != 8) break;
    bytes += 4 + size;
    at += size;
  }
  return bytes;
}

// Settles, before any byte is written, whether the frame is parameter sets only and whether it
// opens with an IDR that may need the cached sets in front.
void FrameBuildH264::BeginBuild(PacketSpan packets) {
  parameterSetFrame_ = false;
  startsWithIdr_ = false;
  if (packets.empty()) return;
  // Becomes one past the marker's index. With no marker it stays at the packet count, so the last
  // packet is taken as the marker packet.
  size_t markerIndex = packets.size();
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i]->marker) {
      markerIndex = i + 1;
      break;
    }
  }
  const RtpPacket& first = *packets.front();
  const RtpPacket& marker = *packets[markerIndex - 1];
  // Gives 0 when the payload is too short, which matches none of the types tested below. Offset 3
  // reaches the first unit in a STAP-A, offset 1 the type in an FU-A header.
  auto type = [](const RtpPacket& p, uint32_t at) -> uint8_t {
    return p.payloadLength > at ? p.payload[at] & 0x1F : 0;
  };
  const uint8_t firstType = type(first, 0);
  const uint8_t markerType = type(marker, 0);
  if (firstType == 7) {
    if (markerType == 8) {
      // An SPS closed by a PPS counts only if those two packets are the entire frame.
      parameterSetFrame_ = markerIndex == 2 && packets.size() == 2;
    } else if ((markerType == kH264StapA && type(marker, 3) != 5) || (markerType == kH264FuA && type(marker, 1) != 5)) {
      parameterSetFrame_ = true;
    }
  } else if (firstType == kH264StapA && type(first, 3) == 7) {
    parameterSetFrame_ = first.length < kParameterSetStapLimit && first.marker;
  }
  firstUnitType_ = firstType;
  if (firstType == kH264StapA) firstUnitType_ = type(first, 3);
  if (firstType == kH264FuA) firstUnitType_ = type(first, 1);
  // An IDR inside a STAP-A gets the cached sets only until a full build has succeeded; a single or
  // fragmented IDR gets them each time.
  startsWithIdr_ = firstUnitType_ == 5 && (firstType != kH264StapA || firstBuild_);
}

int32_t FrameBuildH264::DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) {
  // The cache already holds start codes, so it is copied as it is. Afterwards the length is no
  // longer 0, so this happens once per frame.
  if (frame.length == 0 && startsWithIdr_ && cacheLength_ != 0 && cacheLength_ < frame.bufSize) {
    Append(frame, cache_, cacheLength_);
  }
  const uint8_t type = packet.payload[0] & 0x1F;
  if (type == kH264StapA) {
    // Taken before the build changes the length. It makes sure that the bytes cached from the
    // front of frame.data came from this packet.
    const bool first = frame.length == 0;
    const int32_t result = Build4StapA(packet, frame);
    if (result == 0 && firstUnitType_ == 7 && first) UpdateCache(frame.data, LeadingParameterSetBytes(packet));
    return result;
  }
  if (type == kH264FuA) return Build4FuA(packet, frame);
  const int32_t result = Build4Default(packet, frame);
  // At the PPS the output holds everything from the SPS on, and all of it is cached.
  if (result == 0 && parameterSetFrame_ && type == 8) UpdateCache(frame.data, frame.length);
  return result;
}

// On the start bit the unit's own header is rebuilt from the FU indicator and header; the end bit is never
// needed, as the jitter buffer delimits the frames.
int32_t FrameBuildH264::Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) {
  if (packet.payloadLength < 2) return -1;
  if (packet.payload[1] & 0x80) {
    // Indicator 0x7C and FU header 0x85 give 0x05 | 0x60 = 0x65, an IDR slice header. Fragments
    // without the start bit add only their data.
    const uint8_t header = static_cast<uint8_t>((packet.payload[1] & 0x1F) | (packet.payload[0] & 0x60));
    if (!AppendStartCode(frame) || !Append(frame, &header, 1)) return -1;
  }
  return Append(frame, packet.payload + 2, packet.payloadLength - 2) ? 0 : -1;
}

int32_t FrameBuildH265::ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) {
  if (payload == nullptr || length < 4) {
    KRTP_LOG(kLogError, "Error length %d", length);
    return -1;
  }
  return ClassifyMedia(payload, length, H265PayloadClass(payload, length), kNalVps, IsAggregation(payload, length),
                       info);
}

int32_t FrameBuildH265::GetFrameType(const RtpPacket& packet) const {
  if (packet.nalType == kNalSlice && packet.payload != nullptr && packet.payloadLength > 1) {
    // The second header byte ends in the temporal id plus 1. Low bits of 2, temporal id 1, mean
    // non-reference, while 1 and 3 mean reference.
    return (packet.payload[1] & 3) == 2 ? kKrtpFrameNonRef : kKrtpFrameRef;
  }
  return FrameBuild::GetFrameType(packet);
}

bool FrameBuildH265::IsFirstMb(const uint8_t* payload, uint32_t length) const {
  if (payload == nullptr || length < 2) return false;
  uint32_t skip = 2;
  const uint8_t type = (payload[0] >> 1) & 0x3F;
  if (type == kH265Fu) {
    if (length < 3 || !(payload[2] & 0x80)) return false;
    skip = 3;
  } else if (type == kH265Ap) {
    uint32_t unit = 0;
    uint32_t size = 0;
    if (!FirstAggregatedSlice(payload, length, 2, true, &unit, &size)) return false;
    // An H.265 unit header is 2 bytes, one more than in H.264; the length is again cut to the end
    // of the unit.
    skip = unit + 2;
    length = unit + size;
  }
  uint32_t first = 0;
  const int32_t r = length <= skip ? -1 : streamParse_->ParseFirstMb(payload + skip, length - skip, &first);
  if (r != 0) {
    KRTP_LOG(kLogError, "Parse Fisrt pkt flag error %d", r);
    return false;
  }
  // The value sought is the opposite of the H.264 one: H.265 slices begin with a flag that is 1 in
  // the picture's first slice, not with a macroblock address.
  return first == 1;
}

int32_t FrameBuildH265::Build4Default(const RtpPacket& packet, KrtpFrameInfo& frame) {
  if (packet.payloadLength < 2 || packet.payloadLength + 4 > frame.bufSize - frame.length) {
    KRTP_LOG(kLogError, "No enough buf");
    return -1;
  }
  AppendStartCode(frame);
  // Remembers where the unit will start in the output, so the layer is rewritten in the copy and
  // the packet's payload stays as received.
  uint8_t* header = frame.data + frame.length;
  Append(frame, packet.payload, packet.payloadLength);
  RewriteLayer63(header);
  return 0;
}

int32_t FrameBuildH265::DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) {
  if (packet.payloadLength < 2) return -1;
  const uint8_t type = (packet.payload[0] >> 1) & 0x3F;
  if (type == kH265Ap) return Build4StapA(packet, frame);
  if (type == kH265Fu) return Build4FuA(packet, frame);
  return Build4Default(packet, frame);
}

int32_t FrameBuildH265::Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) {
  if (packet.payloadLength < 3) return -1;
  const uint8_t fuHeader = packet.payload[2];
  const uint8_t fuType = fuHeader & 0x3F;
  if (fuHeader & 0x80) {
    // The type moves from the FU header into the first byte: 0x62 0x01 with FU header 0x93 gives
    // type 19 and the header 0x26 0x01.
    uint8_t header[2] = {static_cast<uint8_t>((packet.payload[0] & 0x81) | (fuType << 1)), packet.payload[1]};
    RewriteLayer63(header);
    // Type 19, an IDR picture, gets the 3-byte start code. BuiltSize counts 4 for it, so the room
    // is still enough.
    if (!AppendStartCode(frame, fuType == 19 ? 3 : 4) || !Append(frame, header, 2)) return -1;
  }
  return Append(frame, packet.payload + 3, packet.payloadLength - 3) ? 0 : -1;
}

int32_t FrameBuildE2EE::ParsePacket(uint8_t* payload, uint32_t length, PacketParseInfo& info) {
  if (payload == nullptr || length == 0) {
    KRTP_LOG(kLogError, "Error length");
    return -1;
  }
  switch (payload[0] & 0x3F) {
    case 17:
      info.nalType = kNalSlice;
      break;
    case 16:
      info.nalType = kNalIdr;
      break;
    case 18:
      // Changes the received payload itself, so later readers see type 6. The top two bits
      // survive: 0x92 becomes 0x86.
      payload[0] = static_cast<uint8_t>((payload[0] & 0xC6) | 6);
      [[fallthrough]];
    case 6:
      info.nalType = kNalSei;
      break;
    default:
      KRTP_LOG(kLogError, "Error Type %d", payload[0] & 0x3F);
      return -2;
  }
  info.isKey = IsKeyNal(info.nalType, info.layerId);
  // The top bit of the one-byte header marks the frame's first packet. Nothing behind the header
  // is parsed, so both flags come from it.
  info.firstMb = info.firstPacket = (payload[0] & 0x80) != 0;
  return 0;
}

int32_t FrameBuildE2EE::GetFrameType(const RtpPacket& packet) const {
  // The layer id decides here, as the encrypted slice header cannot be read: 0 is non-reference,
  // anything else reference.
  if (packet.nalType == kNalSlice) return packet.layerId != 0 ? kKrtpFrameRef : kKrtpFrameNonRef;
  return FrameBuild::GetFrameType(packet);
}

bool FrameBuildE2EE::IsFirstMb(const uint8_t* payload, uint32_t length) const {
  return payload != nullptr && length > 0 && (payload[0] & 0x80) != 0;
}

// Every piece of an encrypted frame is a fragment behind its one-byte header.
int32_t FrameBuildE2EE::DoBuild(const RtpPacket& packet, KrtpFrameInfo& frame) { return Build4FuA(packet, frame); }

// Drops the header and writes no start code, so the output is just the joined pieces. A payload of
// only the header adds nothing and still succeeds.
int32_t FrameBuildE2EE::Build4FuA(const RtpPacket& packet, KrtpFrameInfo& frame) {
  if (packet.payloadLength < 1) return -1;
  if (!Append(frame, packet.payload + 1, packet.payloadLength - 1)) {
    KRTP_LOG(kLogError, "No enough buf.");
    return -1;
  }
  return 0;
}

}  // namespace krtp
