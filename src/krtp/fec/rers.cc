/*
 * Codes each group of up to 24 media packets into parity packets and, on the receiving side,
 * rebuilds lost packets from parity that can also span earlier groups. InputFrame sends each
 * parity row as an SEI unit whose trailer describes the group. UpdateFecInfo turns that trailer
 * into a FecGroupInfo; Process then feeds the group to the decoder's window, solves it and lets
 * Emit hand out the rebuilt rows. Both windows must advance together, one step per group number,
 * or parity would be applied to the wrong groups. A restart group brings both ends back to a
 * common state.
 */
#include "krtp/fec/rers.h"

#include <algorithm>
#include <cstring>

namespace krtp {
namespace {

constexpr uint8_t kRersPayloadTypeH264 = 175;
constexpr uint8_t kRersPayloadTypeH265 = 176;
constexpr uint32_t kMaxTimestampOffset = 900000;  // ten seconds of 90 kHz ticks

bool IsH265(uint32_t codecType) { return codecType == kKrtpCodecH265; }

// H.265 has a two-byte NAL header before the payload type, H.264 a single byte.
uint32_t PrefixBytes(bool h265) { return h265 ? 3 : 2; }

// The SEI unit of one FEC packet: prefix, payload size, L parity bytes, 12 trailer bytes.
uint32_t WriteUnit(bool h265, const uint8_t* parity, uint32_t length, const uint8_t (&trailer)[kRersTrailerBytes],
                   uint8_t* out, uint32_t capacity) {
  uint32_t pos = 0;
  // The coded size leaves out the closing 0x80 byte. For 1000 parity bytes it is 1011, written as
  // FF FF FF F6: three times 255 plus 246.
  uint32_t size = length + kRersTrailerBytes - 1;
  const uint32_t sizeBytes = size / 255 + 1;
  // Checked before the first write, so a return of 0 leaves `out` untouched. For 1000 parity bytes
  // in H.264, 2 + 4 + 1000 + 12 = 1018 bytes must fit.
  if (PrefixBytes(h265) + sizeBytes + length + kRersTrailerBytes > capacity) return 0;
  if (h265) {
    out[pos++] = 0x4E;
    out[pos++] = 0x00;
    out[pos++] = kRersPayloadTypeH265;
  } else {
    out[pos++] = 0x06;
    out[pos++] = kRersPayloadTypeH264;
  }
  // A multiple of 255 still needs a closing byte, so 255 becomes FF 00; ReadUnit ends the size at
  // the first byte other than FF.
  for (; size >= 255; size -= 255) out[pos++] = 0xFF;
  out[pos++] = static_cast<uint8_t>(size);
  std::memcpy(out + pos, parity, length);
  pos += length;
  std::memcpy(out + pos, trailer, kRersTrailerBytes);
  return pos + kRersTrailerBytes;
}

// Points into the packet's own bytes and owns nothing, so it is valid only while that buffer is.
struct RersUnit {
  const uint8_t* parity = nullptr;
  uint32_t length = 0;
  const uint8_t* trailer = nullptr;
};

// Reads a unit whose coded size agrees with the bytes present; false for anything else.
bool ReadUnit(bool h265, const uint8_t* body, uint32_t bodyLength, RersUnit* unit) {
  uint32_t pos = PrefixBytes(h265);
  if (bodyLength <= pos) return false;
  uint32_t size = 0;
  while (pos < bodyLength && body[pos] == 0xFF) {
    size += 255;
    ++pos;
  }
  if (pos >= bodyLength) return false;
  size += body[pos++];
  // The lower bound keeps the length computed next from wrapping below zero. The unit must also
  // end exactly where the packet ends, so extra bytes behind it are rejected.
  if (size < kRersTrailerBytes - 1 || bodyLength - pos != size + 1) return false;
  unit->parity = body + pos;
  unit->length = size + 1 - kRersTrailerBytes;
  unit->trailer = body + pos + unit->length;
  return unit->trailer[kRersTrailerBytes - 1] == 0x80 && unit->length <= kRersDataBytes;
}

// The coded symbol of a media packet: protected length, payload, tail.
uint32_t BuildMediaSymbol(const RtpPacket& packet, uint32_t index, uint32_t refTimestamp, uint8_t* symbol) {
  const uint32_t protectedLength = packet.payloadLength + kRersTailBytes;
  PutLE32(symbol, protectedLength);
  std::memcpy(symbol + kRersLengthBytes, packet.payload, packet.payloadLength);
  uint8_t* tail = symbol + kRersLengthBytes + packet.payloadLength;
  // Row indexes stay below 24 and so fit under the marker bit: row 5 with the marker set gives
  // 0x85.
  tail[0] = static_cast<uint8_t>((packet.marker ? 0x80 : 0) | index);
  // The subtraction may wrap; the addition in Emit wraps back, so time stamps survive passing
  // 2^32.
  PutU32(tail + 1, packet.timestamp - refTimestamp);
  return kRersLengthBytes + protectedLength;
}

}  // namespace

FecEncRers::FecEncRers(uint32_t streamSlot, LogContext context, const Clock& clock)
    : FecEncBase(kKrtpFecRers, streamSlot, context, clock),
      code_(std::make_unique<RersWindowCode>()),
      media_(kRersRows * kRersSymbolBytes),
      parity_(kRersRows * kRersSymbolBytes) {
  historyDepth_ = kRersReinitWindow;
}

// An empty or oversized group, or one that gets no parity, returns before any window state
// changes. It uses up no group number, so the receiver sees no gap.
void FecEncRers::InputFrame(PacketList& packets, uint32_t priority, uint32_t groupIndex) {
  const uint32_t k = static_cast<uint32_t>(packets.size());
  const uint32_t m = std::min({fecNum_, k, kRersRows});
  if (m == 0) return;
  if (k > kRersRows) {
    KRTP_LOG_CTX(kLogError, context_, "sec enc failed %d", -1);
    return;
  }
  uint32_t reinit = 0;
  // A restart forgets all earlier groups. The non-zero `reinit` is written into every trailer of
  // the group, so any one of its FEC packets is enough to tell the receiver to reset with the same
  // window.
  if ((priority == 1 && groupIndex == 0) || restartWindow_) {
    restartWindow_ = false;
    code_->Reset(historyDepth_);
    prevK_ = 0;
    prevM_ = 0;
    refTimestamp_ = packets.front()->timestamp;
    lengthHistory_.clear();
    reinit = historyDepth_;
    KRTP_LOG_CTX(kLogInfo, context_, "RersEncoderReInit ts %u", refTimestamp_);
  }
  uint32_t longest = 0;
  const uint8_t* rows[kRersRows];
  for (uint32_t i = 0; i < k; ++i) {
    uint8_t* symbol = media_.data() + static_cast<size_t>(i) * kRersSymbolBytes;
    // Short payloads are coded as if padded with zeros; the receiver clears its row in the same
    // way.
    std::memset(symbol, 0, kRersSymbolBytes);
    longest = std::max(longest, BuildMediaSymbol(*packets[i], i, refTimestamp_, symbol));
    rows[i] = symbol;
  }
  // Parity must be as long as every symbol it covers: the longest of the window's groups.
  lengthHistory_.push_front(longest);
  while (lengthHistory_.size() > code_->window()) lengthHistory_.pop_back();
  // With longest rows of 1209, 909 and 609 in a window of three, parity stays 1209 bytes long
  // until the group with 1209 leaves the window.
  uint32_t symbolLength = 0;
  for (size_t i = 0; i < lengthHistory_.size(); ++i) symbolLength = std::max(symbolLength, lengthHistory_[i]);
  code_->EncodeGroup(rows, k, m, symbolLength, parity_.data());
  // Numbers run from 0 to 4094 and then start again, which is why UpdateFecInfo rejects 4095.
  groupSeq_ = static_cast<uint16_t>((groupSeq_ + 1) % kRersGroupSeqModulo);

  const bool h265 = IsH265(codecType_);
  const RtpPacket& last = *packets.back();
  const uint32_t header = packets.front()->HeaderLength();
  const uint32_t dataLength = symbolLength - kRersLengthBytes;
  PacketList& fecPackets = fecPackets_;
  fecPackets.clear();
  for (uint32_t j = 0; j < m; ++j) {
    // Parity rows are packed symbolLength apart, unlike the media rows, which sit kRersSymbolBytes
    // apart.
    const uint8_t* symbol = parity_.data() + static_cast<size_t>(j) * symbolLength;
    uint8_t trailer[kRersTrailerBytes];
    // Row 1 of 2 in restart group 5 with window 3 gives 0x01023005: j, m, four bits of window,
    // twelve bits of group number.
    PutLE32(trailer, groupSeq_ | reinit << 12 | m << 16 | j << 24);
    // Describes the previous group, so a receiver that lost it entirely still learns its size and
    // sequence numbers.
    PutLE32(trailer + 4, prevK_ | prevM_ << 8 | (groupIndex & 0xFF) << 16);
    // Only the two low bytes of the length parity are sent, high byte first; the decoder leaves
    // the other two at zero.
    trailer[8] = symbol[1];
    trailer[9] = symbol[0];
    trailer[10] = static_cast<uint8_t>(k);
    trailer[11] = 0x80;
    PacketRef fec = NewFecPacket(last);
    // When buffers run out, the rows built so far are still delivered, and the window has moved on
    // as for any other group.
    if (!fec) break;
    const uint32_t size =
        WriteUnit(h265, symbol + kRersLengthBytes, dataLength, trailer, fec->data + header, kRtpPacketBytes - header);
    if (size == 0) {
      KRTP_LOG_CTX(kLogError, context_, "FEC unit of %u bytes does not fit", dataLength);
      continue;
    }
    fec->payload = fec->data + header;
    fec->payloadLength = size;
    fec->length = header + size;
    fecPackets.push_back(std::move(fec));
  }
  prevK_ = static_cast<uint8_t>(k);
  prevM_ = static_cast<uint8_t>(m);
  Deliver(fecPackets);
}

FecDecRers::FecDecRers(uint32_t streamSlot)
    : FecDecBase(streamSlot), code_(std::make_unique<RersWindowCode>()), symbol_(kRersSymbolBytes) {}

// Returns 0 with isFec cleared for a packet that is not such a unit, and -1 for one that is but
// has a bad size or impossible counts; `info` is then left as it was.
int32_t FecDecRers::UpdateFecInfo(uint8_t*, uint32_t* length, RtpPacket& packet, FecGroupInfo& info) {
  const uint32_t off = kRtpHeaderBytes + packet.csrcLength + packet.extensionLength;
  const bool h265 = IsH265(codecType_);
  if (off + PrefixBytes(h265) > packet.length) {
    info.isFec = 0;  // too short to be one of ours; a media packet may well be this short
    return 0;
  }
  const uint8_t* body = packet.data + off;
  const bool isFec = h265 ? ((body[0] >> 1) & 0x3F) == 39 && body[2] == kRersPayloadTypeH265
                          : (body[0] & 0x1F) == 6 && body[1] == kRersPayloadTypeH264;
  if (!isFec) {
    info.isFec = 0;
    return 0;
  }
  if (length != nullptr) *length = packet.length;
  RersUnit unit;
  if (!ReadUnit(h265, body, packet.length - off, &unit)) return -1;
  const uint32_t w0 = GetLE32(unit.trailer);
  const uint32_t w1 = GetLE32(unit.trailer + 4);
  const uint32_t k = unit.trailer[10];
  const uint32_t m = (w0 >> 16) & 0xFF;
  const uint32_t j = w0 >> 24;
  const uint32_t window = (w0 >> 12) & 0xF;
  const uint32_t prevK = w1 & 0xFF;
  const uint32_t prevM = (w1 >> 8) & 0xFF;
  // The counts index the code's rows: anything a sender cannot have written is dropped.
  if (k < 1 || k > kRersRows || m < 1 || m > kRersRows || j >= m || window > kRersMaxWindow || prevK > kRersRows ||
      prevM > kRersRows || (w0 & 0xFFF) >= kRersGroupSeqModulo) {
    return -1;
  }
  info.isFec = 1;
  info.infoValid = 1;
  info.groupSeq = w0 & 0xFFF;
  info.mediaCount = k;
  info.fecCount = m;
  // FEC rows take the sequence numbers right after the media rows. With k = 10, m = 3 and row j =
  // 1 at number 111, the group runs from 100 to 112.
  info.firstSn = static_cast<uint16_t>(packet.sequenceNumber - k - j);
  info.lastSn = static_cast<uint16_t>(packet.sequenceNumber + m - j - 1);
  info.reinitWindow = static_cast<uint8_t>(window);
  info.prevM = static_cast<uint8_t>(prevM);
  info.prevK = static_cast<uint8_t>(prevK);
  info.groupIndex = static_cast<uint8_t>((w1 >> 16) & 0xFF);
  packet.payload = packet.data + off;
  packet.payloadLength = packet.length - off;
  packet.isFec = 1;
  return 0;
}

// Moves the code and groups_ together, so that index `back` means the same group in both.
void FecDecRers::OpenGroup(const Group& group) {
  code_->BeginGroup(group.valid ? group.k : kRersRows);
  groups_.push_front(group);
  while (groups_.size() > kRersSlots) groups_.pop_back();
}

// Takes one group, complete or not, and appends rebuilt packets of this and earlier groups to
// `recovered`. Returns -1 when the counts contradict each other and 0 otherwise, even if nothing
// could be rebuilt.
int32_t FecDecRers::Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) {
  const uint32_t k = info.mediaCount;
  const uint32_t m = info.fecCount;
  if (k < 1 || k > kRersRows || m < 1 || m > kRersRows || info.reinitWindow > kRersMaxWindow) return -1;
  // The 16-bit cast handles a group that crosses the wrap: 65530 to 4 is 11 numbers.
  const uint32_t span = static_cast<uint16_t>(info.lastSn - info.firstSn) + 1u;
  if (span != k + m) return -1;
  const bool h265 = IsH265(codecType_);
  RtpPacket* slots[2 * kRersRows] = {};
  RtpPacket* model = nullptr;
  for (PacketRef& packet : received) {
    // Packets outside the group are ignored; of two with the same number, the later one in the
    // list is used.
    const int32_t index = SeqDiff16(packet->sequenceNumber, info.firstSn);
    if (index < 0 || static_cast<uint32_t>(index) >= span) continue;
    slots[index] = &*packet;
  }
  for (uint32_t s = 0; s < span && model == nullptr; ++s) model = slots[s];
  // With nothing of this group at hand the window is not moved; the next group's number will show
  // the gap.
  if (model == nullptr) return 0;

  if (info.reinitWindow != 0) {
    // The sender restarted its code with this group: so does the receiver.
    code_->Reset(info.reinitWindow);
    groups_.clear();
    // Tails hold offsets from the sender's reference, the time stamp of the restart group's first
    // packet. Any packet of that group serves here when they all share one time stamp.
    refTimestamp_ = model->timestamp;
    KRTP_LOG(kLogInfo, "Rers reset decoder: %u", info.groupSeq);
  } else if (haveGroupSeq_) {
    // Adding the modulus first avoids a negative difference: from 4093 to 1 gives (1 + 4095 -
    // 4093) % 4095 = 3, so two groups were skipped.
    const uint32_t gap = (info.groupSeq + kRersGroupSeqModulo - lastGroupSeq_) % kRersGroupSeqModulo;
    if (gap == 0) return 0;  // this group was taken already
    // Groups the receiver never heard of still moved the sender's window.
    const uint32_t skipped = gap - 1;
    // Bounds the work after a long gap while keeping the step count equal to `skipped` modulo the
    // window. With a window of 3 and kRersSlots + 7 skipped groups, kRersSlots + 1 steps are made.
    const uint32_t steps = skipped <= kRersSlots ? skipped : kRersSlots + (skipped - kRersSlots) % code_->window();
    for (uint32_t i = 0; i < steps; ++i) {
      Group lost;
      lost.k = kRersRows;
      if (i + 1 == steps && skipped == 1 && info.prevK != 0) {
        // The group just before this one is known from what this one says of it.
        lost.valid = true;
        lost.k = info.prevK;
        lost.m = info.prevM;
        // With firstSn 100, prevK 10 and prevM 3 this is 87, the number from which Emit counts the
        // rebuilt packets.
        lost.firstSn = static_cast<uint16_t>(info.firstSn - info.prevK - info.prevM);
      }
      // A group of unknown size enters with all rows and stays invalid, so Emit hands out nothing
      // for it.
      code_->BeginGroup(lost.k);
      groups_.push_front(lost);
      while (groups_.size() > kRersSlots) groups_.pop_back();
    }
  }
  haveGroupSeq_ = true;
  lastGroupSeq_ = info.groupSeq;

  Group group;
  group.valid = true;
  group.firstSn = info.firstSn;
  group.k = k;
  group.m = m;
  for (uint32_t j = 0; j < m; ++j) {
    if (slots[k + j] != nullptr) group.fecReceived |= 1u << j;
  }
  OpenGroup(group);
  for (uint32_t i = 0; i < k; ++i) {
    if (slots[i] == nullptr) continue;
    if (slots[i]->payloadLength + kRersTailBytes > kRersDataBytes) continue;  // too long to be one of ours
    std::memset(symbol_.data(), 0, kRersSymbolBytes);
    const uint32_t length = BuildMediaSymbol(*slots[i], i, refTimestamp_, symbol_.data());
    code_->AddMedia(i, symbol_.data(), length);
  }
  for (uint32_t j = 0; j < m; ++j) {
    RtpPacket* fec = slots[k + j];
    if (fec == nullptr) continue;
    RersUnit unit;
    if (!ReadUnit(h265, fec->payload, fec->payloadLength, &unit)) continue;
    std::memset(symbol_.data(), 0, kRersSymbolBytes);
    // Undoes the byte order used in the trailer, putting the low byte first again.
    symbol_[0] = unit.trailer[9];
    symbol_[1] = unit.trailer[8];
    std::memcpy(symbol_.data() + kRersLengthBytes, unit.parity, unit.length);
    code_->AddParity(j, symbol_.data(), kRersLengthBytes + unit.length);
  }
  code_->Solve();
  // Oldest group first, so rebuilt packets follow sending order. Earlier groups are visited again
  // because this group's parity may have solved rows of theirs.
  for (uint32_t back = static_cast<uint32_t>(groups_.size()); back-- > 0;) {
    Emit(back, *model, received, recovered, info);
  }
  return 0;
}

void FecDecRers::Emit(uint32_t back, const RtpPacket& model, const PacketList& received, PacketList& recovered,
                      FecGroupInfo& info) {
  Group& group = groups_[back];
  if (!group.valid || bufferPool_ == nullptr) return;
  const uint32_t header = model.HeaderLength();
  // Copies a header and then overwrites what differs, both in the fields and in the raw bytes, so
  // that the two agree.
  auto start = [&](const RtpPacket& from, uint16_t sequence, uint32_t timestamp, uint32_t marker) {
    PacketRef out = bufferPool_->Acquire(streamSlot_);
    if (!out) {
      KRTP_LOG(kLogInfo, "bufferWrapper is nullptr");
      return out;
    }
    std::memcpy(out->data, from.data, from.HeaderLength());
    out->ssrc = from.ssrc;
    out->payloadType = from.payloadType;
    out->csrcLength = from.csrcLength;
    out->extensionLength = from.extensionLength;
    out->layerId = from.layerId;
    out->sequenceNumber = sequence;
    out->timestamp = timestamp;
    out->marker = marker;
    out->data[1] = static_cast<uint8_t>((out->data[1] & 0x7F) | (marker ? 0x80 : 0));
    PutU16(out->data + 2, sequence);
    PutU32(out->data + 4, timestamp);
    return out;
  };
  uint32_t lastTs = 0;
  for (uint32_t c = 0; c < group.k; ++c) {
    if (code_->MediaMissing(back, c)) continue;
    const uint8_t* symbol = code_->Media(back, c);
    const uint32_t protectedLength = GetLE32(symbol);
    // The length decides where the tail lies, so it must be in range before the tail is read.
    if (protectedLength < kRersTailBytes || protectedLength > kRersDataBytes) continue;
    const uint32_t payloadLength = protectedLength - kRersTailBytes;
    const uint8_t* tail = symbol + kRersLengthBytes + payloadLength;
    const uint32_t timestamp = GetU32(tail + 1) + refTimestamp_;
    // Received rows count too, so lastTs ends up as the time stamp of the last usable row, which
    // the stubs take.
    lastTs = timestamp;
    if (!code_->MediaRecovered(back, c) || (group.emitted & (1u << c))) continue;
    // Set before the checks below, so a row that fails them is not tried again when later groups
    // are processed.
    group.emitted |= 1u << c;
    const RtpPacket& from = HeaderModel(received, timestamp, model);
    const uint32_t fromHeader = from.HeaderLength();
    // An index other than the row's own reveals a wrongly solved symbol. The time check covers
    // both directions in one unsigned compare: a difference of -900000 becomes 0 and passes, while
    // -900001 wraps to a huge value and fails.
    if ((tail[0] & 0x7F) != c || fromHeader + payloadLength > kRtpPacketBytes ||
        static_cast<uint32_t>(SeqDiff32(timestamp, model.timestamp) + kMaxTimestampOffset) > 2 * kMaxTimestampOffset) {
      KRTP_LOG(kLogError, "Error Recover failure %d", tail[0] & 0x7F);
      continue;
    }
    PacketRef out = start(from, static_cast<uint16_t>(group.firstSn + c), timestamp, tail[0] >> 7);
    if (!out) return;
    std::memcpy(out->data + fromHeader, symbol + kRersLengthBytes, payloadLength);
    out->payload = out->data + fromHeader;
    out->payloadLength = payloadLength;
    out->length = fromHeader + payloadLength;
    info.lastDecodedTs = timestamp;
    recovered.push_back(std::move(out));
  }
  // Stubs wait until no media row is missing, which a later group may bring about. The flag keeps
  // them from being handed out twice.
  if (group.stubsDone || code_->MissingCount(back) != 0) return;
  group.stubsDone = true;
  // The frame must see every sequence number of a whole group, lost FEC packets included.
  for (uint32_t j = 0; j < group.m; ++j) {
    // With firstSn 100, k = 10, m = 3 and only FEC row 0 received, stubs are made for 111 and 112.
    if (group.fecReceived & (1u << j)) continue;
    PacketRef stub = start(model, static_cast<uint16_t>(group.firstSn + group.k + j), lastTs, 0);
    if (!stub) return;
    WriteFecStub(*stub, header, codecType_);
    recovered.push_back(std::move(stub));
  }
}

// With 20 present and 3 parity rows, the code is asked about 4 missing rows. A `present` outside 0
// to 23 counts as none missing, a negative `parity` as zero.
uint8_t FecDecRers::CanRecover(int32_t present, int32_t parity) {
  // `present` counts the next group's media rows as if it had all 24: 24 - present are missing.
  const uint32_t missing = present >= 0 && static_cast<uint32_t>(present) < kRersRows ? kRersRows - present : 0;
  return code_->CanRecover(missing, parity < 0 ? 0 : static_cast<uint32_t>(parity)) ? 1 : 0;
}

}  // namespace krtp
