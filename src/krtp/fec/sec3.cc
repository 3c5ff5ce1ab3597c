/*
 * Protects each group of packets with a Reed-Solomon code of its own and rebuilds the lost ones,
 * so the decoder carries no coding state from one group to the next. BuildFecPacket runs three
 * codes side by side, over payloads, payload lengths and marker bits, and packs one row of each
 * into an SEI unit. UpdateFecInfo unescapes such a unit in place and derives the group's sequence
 * range; this must come before Process, which parses the same payload again. Process solves the
 * three codes, infers time stamps and emits every packet the group lacks.
 */
#include "krtp/fec/sec3.h"

#include <algorithm>
#include <cstring>

#include "bitstream/emulation_prevention.h"
#include "rtp_common/fec_sei.h"
#include "rtp_common/reed_solomon.h"

namespace krtp {
namespace {

constexpr uint32_t kFrameTicks = 900;  // one frame at 100 fps in 90 kHz ticks: the step between inferred frames
constexpr uint32_t kMaxFramesPerGroup = 3;

bool IsH265(uint32_t codecType) { return codecType == kKrtpCodecH265; }

// Of the p parity rows that the code computes, m are sent; j is the row that this unit carries.
struct Sec3Trailer {
  uint8_t markerParity;
  uint32_t fecCount;     // m
  uint32_t parityCount;  // p
  uint32_t index;        // j
  uint32_t groupSeq;
  uint16_t lengthParity;  // high byte first on the wire
  uint32_t mediaCount;    // n
};

// The first four bytes form one little-endian word. Bytes 01 43 02 71 give marker parity 1, m = 3,
// p = 4, j = 2 and group 7; the low four bits of the last byte, set to 1 on the final row, are not
// kept.
Sec3Trailer ReadTrailer(std::span<const uint8_t> t) {
  const uint32_t w = GetLE32(t.data());
  return Sec3Trailer{static_cast<uint8_t>(w),
                     (w >> 8) & 0x0F,
                     (w >> 12) & 0x0F,
                     (w >> 16) & 0xFF,
                     w >> 28,
                     static_cast<uint16_t>(t[4] << 8 | t[5]),
                     t[6]};
}

}  // namespace

FecEncSec3::FecEncSec3(uint32_t streamSlot, LogContext context, const Clock& clock)
    : FecEncBase(kKrtpFecSec3, streamSlot, context, clock) {}

void FecEncSec3::InputFrame(PacketList& packets, uint32_t, uint32_t) {
  // Parity never outnumbers the media: a group of three packets gets at most three rows.
  fecNum_ = std::min({fecNum_, static_cast<uint32_t>(packets.size()), kMaxSec3Fec});
  BuildFecPacket(packets);
}

void FecEncSec3::BuildFecPacket(PacketList& packets) {
  const uint32_t n = static_cast<uint32_t>(packets.size());
  const uint32_t m = std::min({fecNum_, n, kMaxSec3Fec});
  if (m == 0 || n == 0) return;
  if (n > kSec3MaxMedia) {
    KRTP_LOG_CTX(kLogError, context_, "sec enc failed %d", -1);
    return;
  }
  // Rounds up to an even row count, so m = 3 gives p = 4 and m = 4 stays 4. A row that is computed
  // but not sent is treated by the receiver as lost.
  const uint32_t p = (m + 1) & ~1u;
  const RtpPacket& first = *packets.front();
  const RtpPacket& last = *packets.back();
  const uint32_t header = first.HeaderLength();
  // Each packet's own payload is coded, wherever its header ends.
  uint32_t symbolLength = 0;
  for (const PacketRef& packet : packets) symbolLength = std::max(symbolLength, packet->payloadLength);
  // One row holds symbolLength payload bytes, two length bytes and one marker byte. It is cleared
  // for each group because parity builds up over the feeds below.
  parity_.assign(static_cast<size_t>(p) * (symbolLength + 3), 0);
  std::vector<uint8_t*> dataRows(p), lengthRows(p), markerRows(p);
  for (uint32_t j = 0; j < p; ++j) {
    uint8_t* row = parity_.data() + static_cast<size_t>(j) * (symbolLength + 3);
    dataRows[j] = row;
    lengthRows[j] = row + symbolLength;
    markerRows[j] = row + symbolLength + 2;
  }
  const ovx_rtp::ReedSolomon code(static_cast<int>(p));
  for (const PacketRef& packet : packets) {
    // The order of the feeds fixes each packet's place in the code, and Process depends on it for
    // its erasure positions. All payloads are coded at the same symbol length, the short ones as
    // if padded with zeros.
    code.Feed(std::span<const uint8_t>(packet->payload, packet->payloadLength), symbolLength, dataRows.data());
    // The length needs its own code, since a rebuilt symbol alone does not show where the payload
    // ends and the padding starts.
    const uint8_t length[2] = {static_cast<uint8_t>(packet->payloadLength),
                               static_cast<uint8_t>(packet->payloadLength >> 8)};
    code.Feed(length, 2, lengthRows.data());
    const uint8_t marker = packet->data[1] >> 7;
    code.Feed(std::span<const uint8_t>(&marker, 1), 1, markerRows.data());
  }
  PacketList fecPackets;
  for (uint32_t j = 0; j < m; ++j) {
    // Length parity was computed low byte first but goes out high byte first; ReadTrailer and
    // Process reverse this.
    const uint8_t trailer[kSec3TrailerBytes] = {
        markerRows[j][0],        static_cast<uint8_t>(p << 4 | m),
        static_cast<uint8_t>(j), static_cast<uint8_t>(groupSeq_ << 4 | (j == m - 1 ? 1 : 0)),
        lengthRows[j][1],        lengthRows[j][0],
        static_cast<uint8_t>(n), 0x80};
    ovx_rtp::BuildFecSei(IsH265(codecType_), std::span<const uint8_t>(dataRows[j], symbolLength), trailer, true,
                         scratch_, unit_);
    if (unit_.size() > kRtpPacketBytes - header) {
      // Too long for one packet with this header: this row is not sent, the others still protect the group.
      KRTP_LOG_CTX(kLogError, context_, "FEC unit %u too long", static_cast<unsigned>(unit_.size()));
      continue;
    }
    PacketRef fec = NewFecPacket(last);
    if (!fec) return;
    std::memcpy(fec->data + header, unit_.data(), unit_.size());
    fec->payload = fec->data + header;
    fec->payloadLength = static_cast<uint32_t>(unit_.size());
    fec->length = header + fec->payloadLength;
    fecPackets.push_back(std::move(fec));
  }
  // The number has four bits in the trailer, so 15 is followed by 0.
  groupSeq_ = static_cast<uint8_t>((groupSeq_ + 1) & 0x0F);
  Deliver(fecPackets);
}

FecDecSec3::FecDecSec3(uint32_t streamSlot) : FecDecBase(streamSlot) {}

// Returns -1 for a unit that cannot be parsed or whose counts are impossible. A packet with the
// matching payload type is changed: its bytes are unescaped and its lengths shrink.
int32_t FecDecSec3::UpdateFecInfo(uint8_t*, uint32_t* length, RtpPacket& packet, FecGroupInfo& info) {
  const uint32_t off = kRtpHeaderBytes + packet.csrcLength + packet.extensionLength;
  const bool h265 = IsH265(codecType_);
  if (off + (h265 ? 3u : 2u) > packet.length) return 0;
  std::span<uint8_t> body(packet.data + off, packet.length - off);
  const int type = ovx_rtp::FecSeiPayloadType(h265, body);
  if (type != (h265 ? ovx_rtp::kFecSeiPayloadTypeH265 : ovx_rtp::kFecSeiPayloadTypeH264)) {
    info.isFec = 0;
    return 0;
  }
  // Unit size and parity refer to unescaped bytes, so 00 00 03 must become 00 00 before parsing.
  // This may run only once per packet, as a second pass could drop a 03 that belongs to the
  // parity.
  const size_t rbsp = ovx_bitstream::RemoveEmulationPrevention(body);
  packet.length = off + static_cast<uint32_t>(rbsp);
  packet.payload = packet.data + off;
  packet.payloadLength = static_cast<uint32_t>(rbsp);
  if (length != nullptr) *length = packet.length;
  const auto unit = ovx_rtp::ParseFecSei(h265, body.first(rbsp));
  if (!unit) return -1;
  const Sec3Trailer t = ReadTrailer(unit->trailer);
  // The trailer's counts index the decoder's tables: a packet whose counts cannot be a code is dropped.
  if (t.mediaCount < 1 || t.mediaCount > kSec3MaxMedia || t.fecCount < 1 || t.fecCount > kMaxSec3Fec ||
      t.index >= t.fecCount || t.parityCount != ((t.fecCount + 1) & ~1u)) {
    return -1;
  }
  info.isFec = 1;
  info.infoValid = 1;
  info.mediaCount = t.mediaCount;
  // With n = 12, m = 3 and row j = 2 at number 214, the group is 200 to 214: twelve media packets,
  // then three FEC packets.
  info.firstSn = static_cast<uint16_t>(packet.sequenceNumber - t.mediaCount - t.index);
  info.fecCount = t.fecCount;
  info.lastSn = static_cast<uint16_t>(packet.sequenceNumber + t.fecCount - t.index - 1);
  info.groupSeq = t.groupSeq;
  info.parityCount = t.parityCount;
  packet.isFec = 1;
  return 0;
}

// Returns 0 when the group is complete or was completed, -1 when it cannot be rebuilt, and -10
// when the rebuilt contents make no sense. Packets appended to `recovered` before a failure stay
// there.
int32_t FecDecSec3::Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) {
  const uint32_t n = info.mediaCount;
  const uint32_t m = info.fecCount;
  const uint32_t p = (m + 1) & ~1u;
  if (n < 1 || n > kSec3MaxMedia || m < 1 || m > kMaxSec3Fec) return -1;
  const uint32_t span = static_cast<uint16_t>(info.lastSn - info.firstSn) + 1u;
  if (span != n + m) return -1;
  const bool h265 = IsH265(codecType_);

  RtpPacket* slots[kSec3MaxSymbols] = {};
  for (PacketRef& packet : received) {
    const int32_t index = SeqDiff16(packet->sequenceNumber, info.firstSn);
    if (index >= 0 && static_cast<uint32_t>(index) < span) slots[index] = &*packet;
  }
  RtpPacket* model = nullptr;  // the packet whose header rebuilt packets copy
  uint32_t missingMedia = 0;
  uint32_t missing = 0;
  uint32_t symbolLength = 0;
  bool haveLength = false;
  // The first pass counts the losses, takes the first packet present as the model and reads the
  // symbol length from the FEC units, which must all agree on it.
  for (uint32_t s = 0; s < span; ++s) {
    if (slots[s] == nullptr) {
      ++missing;
      if (s < n) ++missingMedia;
      continue;
    }
    if (model == nullptr) model = slots[s];
    if (s >= n) {
      const auto unit =
          ovx_rtp::ParseFecSei(h265, std::span<const uint8_t>(slots[s]->payload, slots[s]->payloadLength));
      if (!unit) return -1;
      if (haveLength && unit->repair.size() != symbolLength) return -1;
      symbolLength = static_cast<uint32_t>(unit->repair.size());
      haveLength = true;
    }
  }
  if (model == nullptr || missing == 0) return 0;
  const uint32_t header = model->HeaderLength();
  if (missingMedia == 0) {
    // Nothing to rebuild, but the frame must still see every sequence number of the group.
    for (uint32_t s = n; s < span; ++s) {
      if (slots[s] != nullptr) continue;
      PacketRef stub = bufferPool_ != nullptr ? bufferPool_->Acquire(streamSlot_) : PacketRef();
      if (!stub) return -1;
      std::memcpy(stub->data, model->data, header);
      WriteFecStub(*stub, header, codecType_);
      stub->sequenceNumber = static_cast<uint16_t>(info.firstSn + s);
      stub->timestamp = model->timestamp;
      // The model may be the last packet of a frame, and its marker bit must not carry over to a
      // stub.
      stub->data[1] &= 0x7F;
      PutU16(stub->data + 2, stub->sequenceNumber);
      PutU32(stub->data + 4, stub->timestamp);
      recovered.push_back(std::move(stub));
    }
    return 0;
  }
  // Unsent rows use up correction capacity as well: missing + (p - m) must not exceed p, which
  // comes down to missing <= m. With m = 3, three losses and the one unsent row take all four
  // parity rows.
  if (!haveLength || missing > m || symbolLength > kRtpPacketBytes) return -1;

  // Symbols: n media, then p parity rows of which the last p - m were never sent (a shortened code).
  const uint32_t total = n + p;
  const size_t stride = symbolLength + 3;
  // Zeros give short payloads the padding that the sender coded. Rows of lost packets are filled
  // in by the decoding below.
  symbols_.assign(static_cast<size_t>(total) * stride, 0);
  std::vector<uint8_t*> data(total), lengths(total), markers(total);
  std::vector<int> erasures;
  uint32_t timestamps[kSec3MaxSymbols] = {};
  bool known[kSec3MaxSymbols] = {};
  for (uint32_t s = 0; s < total; ++s) {
    uint8_t* row = symbols_.data() + s * stride;
    data[s] = row;
    lengths[s] = row + symbolLength;
    markers[s] = row + symbolLength + 2;
    const RtpPacket* packet = s < span ? slots[s] : nullptr;
    if (packet == nullptr) {
      // Positions count back from the last symbol, since the first packet fed has the highest
      // place in the code. With n = 10 and p = 4, media row 2 is position 11 and the unsent row 13
      // is position 0.
      erasures.push_back(static_cast<int>(total - 1 - s));
      continue;
    }
    if (s < n) {
      // A payload longer than the parity cannot have been coded into it, so packet and parity do
      // not belong together.
      if (packet->payloadLength > symbolLength) return -1;
      std::memcpy(row, packet->payload, packet->payloadLength);
      lengths[s][0] = static_cast<uint8_t>(packet->payloadLength);
      lengths[s][1] = static_cast<uint8_t>(packet->payloadLength >> 8);
      markers[s][0] = packet->data[1] >> 7;
      timestamps[s] = packet->timestamp;
      known[s] = true;
    } else {
      // The first pass already parsed these bytes and returned on failure, so the result is used
      // without another check.
      const auto unit = ovx_rtp::ParseFecSei(h265, std::span<const uint8_t>(packet->payload, packet->payloadLength));
      std::memcpy(row, unit->repair.data(), symbolLength);
      const Sec3Trailer t = ReadTrailer(unit->trailer);
      lengths[s][0] = static_cast<uint8_t>(t.lengthParity);
      lengths[s][1] = static_cast<uint8_t>(t.lengthParity >> 8);
      markers[s][0] = t.markerParity;
    }
  }
  // A lost packet is missing from all three codes, so one erasure list serves them. The results
  // land in symbols_ through the row pointers.
  if (!ovx_rtp::ReedSolomon::DecodeErasures(data.data(), static_cast<int>(total), symbolLength, static_cast<int>(p),
                                            erasures) ||
      !ovx_rtp::ReedSolomon::DecodeErasures(lengths.data(), static_cast<int>(total), 2, static_cast<int>(p),
                                            erasures) ||
      !ovx_rtp::ReedSolomon::DecodeErasures(markers.data(), static_cast<int>(total), 1, static_cast<int>(p),
                                            erasures)) {
    return -1;
  }

  // Frames end at marker bits; a frame none of whose packets arrived is placed one frame step from a
  // neighbour whose time stamp is known. The FEC packets carry the last frame's time stamp.
  uint32_t frameOf[kSec3MaxSymbols] = {};
  uint32_t frames = 1;
  for (uint32_t s = 0; s < n; ++s) {
    // Six packets with markers on the third and the sixth give 0 0 0 1 1 1. A marker on the last
    // media packet opens no further frame.
    frameOf[s] = frames - 1;
    // The sender codes only 0 or 1, so any other value shows that the decoding went wrong.
    if (markers[s][0] > 1) return -1;
    if (markers[s][0] == 1 && s + 1 < n) ++frames;
  }
  // Must come before the loops below, which use frameOf as an index into arrays of
  // kMaxFramesPerGroup entries.
  if (frames > kMaxFramesPerGroup) {
    KRTP_LOG(kLogError, "Error ucSecMulFrameNum %u", frames);
    return -10;
  }
  uint32_t frameTs[kMaxFramesPerGroup] = {};
  bool frameKnown[kMaxFramesPerGroup] = {};
  for (uint32_t s = 0; s < n; ++s) {
    if (known[s] && !frameKnown[frameOf[s]]) {
      frameTs[frameOf[s]] = timestamps[s];
      frameKnown[frameOf[s]] = true;
    }
  }
  // At least one FEC packet is present at this point, because some media is missing and the losses
  // total at most m. The last frame therefore always gets a time stamp, and the search below
  // always finds a known frame.
  for (uint32_t s = n; s < span && !frameKnown[frames - 1]; ++s) {
    if (slots[s] != nullptr) {
      frameTs[frames - 1] = slots[s]->timestamp;
      frameKnown[frames - 1] = true;
    }
  }
  for (uint32_t f = 0; f < frames; ++f) {
    if (frameKnown[f]) continue;
    // Searches outward for the nearest known frame, trying the earlier one first at equal
    // distance. If frame 0 is at 90000, a lost frame 1 is put at 90900. Inferred frames are not
    // marked as known, so no guess is built on another.
    for (uint32_t d = 1; d < frames; ++d) {
      if (f >= d && frameKnown[f - d]) {
        frameTs[f] = frameTs[f - d] + d * kFrameTicks;
        break;
      }
      if (f + d < frames && frameKnown[f + d]) {
        frameTs[f] = frameTs[f + d] - d * kFrameTicks;
        break;
      }
    }
  }

  // Runs over the n + m numbers that were sent; the unsent parity row has no sequence number and
  // gets no packet.
  for (uint32_t s = 0; s < span; ++s) {
    if (slots[s] != nullptr) continue;
    PacketRef out = bufferPool_ != nullptr ? bufferPool_->Acquire(streamSlot_) : PacketRef();
    if (!out) {
      KRTP_LOG(kLogError, "AcquireBuffer failed");
      return -1;
    }
    const uint32_t timestamp = s < n ? frameTs[frameOf[s]] : frameTs[frames - 1];
    const RtpPacket& from = s < n ? HeaderModel(received, timestamp, *model) : *model;
    const uint32_t fromHeader = from.HeaderLength();
    std::memcpy(out->data, from.data, fromHeader);
    out->ssrc = from.ssrc;
    out->payloadType = from.payloadType;
    out->csrcLength = from.csrcLength;
    out->extensionLength = from.extensionLength;
    out->layerId = from.layerId;
    out->sequenceNumber = static_cast<uint16_t>(info.firstSn + s);
    out->timestamp = timestamp;
    if (s < n) {
      // Low byte first, so D2 04 is 1234. The length comes out of the decoding and is checked
      // before it sizes the copy.
      const uint32_t payloadLength = lengths[s][0] | lengths[s][1] << 8;
      if (payloadLength > symbolLength || fromHeader + payloadLength > kRtpPacketBytes) {
        KRTP_LOG(kLogError, "Error copy Len %d", static_cast<int>(fromHeader + payloadLength));
        return -10;
      }
      out->marker = markers[s][0];
      std::memcpy(out->data + fromHeader, data[s], payloadLength);
      out->payload = out->data + fromHeader;
      out->payloadLength = payloadLength;
      out->length = fromHeader + payloadLength;
    } else {
      out->marker = 0;
      WriteFecStub(*out, fromHeader, codecType_);
    }
    // Both branches have set the marker by now. The copied header still holds the marker, number
    // and time stamp of another packet, so all three are overwritten.
    out->data[1] = static_cast<uint8_t>((out->data[1] & 0x7F) | (out->marker << 7));
    PutU16(out->data + 2, out->sequenceNumber);
    PutU32(out->data + 4, out->timestamp);
    recovered.push_back(std::move(out));
  }
  return 0;
}

}  // namespace krtp
