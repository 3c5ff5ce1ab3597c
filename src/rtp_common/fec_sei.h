#pragma once
// The SEI dress of NetATE FEC packets: an SEI NAL unit (H.264 type 6 with payload type 172, H.265 prefix
// SEI 4E 00 with payload type 173) whose payload is the repair data followed by an 8-byte trailer that
// ends in the RBSP stop bit 0x80. The payload size S = repair bytes + 7 is coded as floor(S / 255) bytes
// 0xFF and one byte S mod 255.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovx_rtp {

constexpr uint8_t kFecSeiPayloadTypeH264 = 172;
constexpr uint8_t kFecSeiPayloadTypeH265 = 173;
constexpr uint8_t kSec2SeiPayloadTypeH264 = 170;
constexpr size_t kFecTrailerBytes = 8;

// Writes the SEI body (NAL header to trailer) into `out`, with emulation prevention when `escape`.
// `scratch` holds the unescaped body; both keep their capacity between calls.
void BuildFecSei(bool h265, std::span<const uint8_t> repair, const uint8_t (&trailer)[kFecTrailerBytes], bool escape,
                 std::vector<uint8_t>& scratch, std::vector<uint8_t>& out);

struct FecSeiView {
  std::span<const uint8_t> repair;   // the repair bytes
  std::span<const uint8_t> trailer;  // 8 bytes
};

// Reads an unescaped SEI body. nullopt when the NAL header or payload type is not that of FEC, or the
// coded size disagrees with the bytes present.
std::optional<FecSeiView> ParseFecSei(bool h265, std::span<const uint8_t> body);

// The SEI payload type of a body (172, 173, 170, ...), or -1 when the body is not an SEI of that codec.
int FecSeiPayloadType(bool h265, std::span<const uint8_t> body);

}  // namespace ovx_rtp
