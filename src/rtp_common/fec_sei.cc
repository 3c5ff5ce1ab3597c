/*
 * Wraps FEC repair bytes and their trailer in an SEI NAL unit and takes them apart again. The
 * builder can escape its result, but the parser expects the escapes to be gone already, since it
 * checks the coded size against the exact byte count.
 */
#include "rtp_common/fec_sei.h"

#include "bitstream/emulation_prevention.h"

namespace ovx_rtp {

// Both vectors are cleared first, so they must be distinct and repair must not point into either.
void BuildFecSei(bool h265, std::span<const uint8_t> repair, const uint8_t (&trailer)[kFecTrailerBytes], bool escape,
                 std::vector<uint8_t>& body, std::vector<uint8_t>& out) {
  body.clear();
  out.clear();
  if (h265) {
    body.push_back(0x4E);
    body.push_back(0x00);
    body.push_back(kFecSeiPayloadTypeH265);
  } else {
    body.push_back(0x06);
    body.push_back(kFecSeiPayloadTypeH264);
  }
  size_t size = repair.size() + 7;
  // The closing byte is written even when it is 0: 300 repair bytes make 307, coded FF 34, while
  // 248 make 255, coded FF 00.
  for (; size >= 255; size -= 255) body.push_back(0xFF);
  body.push_back(static_cast<uint8_t>(size));
  body.insert(body.end(), repair.begin(), repair.end());
  body.insert(body.end(), trailer, trailer + kFecTrailerBytes);
  if (escape) {
    ovx_bitstream::InsertEmulationPrevention(body, out);
  } else {
    out = body;
  }
}

int FecSeiPayloadType(bool h265, std::span<const uint8_t> body) {
  if (h265) {
    // H.265 keeps the NAL type in bits 1 to 6, so 0x4E gives 39.
    if (body.size() < 3 || ((body[0] >> 1) & 0x3F) != 39) return -1;
    return body[2];
  }
  if (body.size() < 2 || (body[0] & 0x1F) != 6) return -1;
  return body[1];
}

std::optional<FecSeiView> ParseFecSei(bool h265, std::span<const uint8_t> body) {
  const int type = FecSeiPayloadType(h265, body);
  if (type != (h265 ? kFecSeiPayloadTypeH265 : kFecSeiPayloadTypeH264)) return std::nullopt;
  size_t pos = h265 ? 3 : 2;
  size_t size = 0;
  while (pos < body.size() && body[pos] == 0xFF) {
    size += 255;
    ++pos;
  }
  if (pos >= body.size()) return std::nullopt;
  size += body[pos++];
  // S counts the repair bytes and seven trailer bytes; the stop-bit byte follows them.
  if (size < 7 || body.size() - pos != size + 1) return std::nullopt;
  const size_t repair = size - 7;
  // Both spans point into body, so the view lasts only as long as those bytes.
  return FecSeiView{body.subspan(pos, repair), body.subspan(pos + repair, kFecTrailerBytes)};
}

}  // namespace ovx_rtp
