/*
 * Reads the header fields in one forward pass, then trims the padding from the back, so the
 * payload is what remains between them. The payload is a view into the caller's bytes, which must
 * outlive it. FindExtensionElement walks the element area that ParseRtpHeader stored.
 */
#include "rtp_common/rtp_header.h"

#include "rtp_common/byte_reader.h"

namespace ovx_rtp {

std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> packet) {
  ByteReader reader(packet);
  const uint8_t b0 = reader.U8();
  const uint8_t b1 = reader.U8();
  RtpHeader h;
  h.sequence_number = reader.U16();
  h.timestamp = reader.U32();
  h.ssrc = reader.U32();
  // One test covers all the reads above, as none of their values decides anything before it.
  if (!reader.ok() || (b0 >> 6) != 2) return std::nullopt;
  h.marker = (b1 & 0x80) != 0;
  h.payload_type = b1 & 0x7F;
  h.csrc_count = b0 & 0x0F;
  if (!reader.Skip(4u * h.csrc_count)) return std::nullopt;
  if (b0 & 0x10) {
    h.has_extension = true;
    h.extension_profile = reader.U16();
    const size_t words = reader.U16();
    h.extension = reader.Bytes(4 * words);
    if (!reader.ok()) return std::nullopt;
  }
  h.header_length = reader.position();
  size_t end = packet.size();
  if (b0 & 0x20) {
    // Without a byte after the header, packet[end - 1] would take a header byte as the count.
    if (end == h.header_length) return std::nullopt;
    h.padding = packet[end - 1];
    // The count includes itself, so 0 is not a valid padding.
    if (h.padding == 0 || h.padding > end - h.header_length) return std::nullopt;
    end -= h.padding;
  }
  h.payload = packet.subspan(h.header_length, end - h.header_length);
  return h;
}

std::optional<ExtensionElement> OneByteExtensionWalker::Next() {
  while (pos_ < area_.size()) {
    const uint8_t b = area_[pos_];
    if (b == 0) {
      ++pos_;
      continue;
    }
    const uint8_t id = b >> 4;
    // The low nibble is the length minus one: 0x32 gives id 3 with 3 data bytes.
    const size_t len = (b & 0x0F) + 1u;
    // The subtraction can't wrap, since pos_ is below the size here.
    if (id == 15 || len > area_.size() - pos_ - 1) {
      // Keeps later calls returning nullopt too.
      pos_ = area_.size();
      return std::nullopt;
    }
    ExtensionElement e{id, area_.subspan(pos_ + 1, len)};
    pos_ += 1 + len;
    return e;
  }
  return std::nullopt;
}

std::optional<ExtensionElement> FindExtensionElement(const RtpHeader& header, uint8_t id) {
  if (!header.has_extension || header.extension_profile != kOneByteExtensionProfile) return std::nullopt;
  OneByteExtensionWalker walker(header.extension);
  while (auto e = walker.Next()) {
    // The first match wins when an id repeats.
    if (e->id == id) return e;
  }
  return std::nullopt;
}

}  // namespace ovx_rtp
