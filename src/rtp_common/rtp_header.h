#pragma once
// The one RTP header parser of the transports: fixed header, CSRC list, header extension and padding are
// all checked against the packet before anything is read from them (RFC 3550 5.1, RFC 8285).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ovx_rtp {

constexpr size_t kRtpFixedHeaderBytes = 12;
constexpr uint16_t kOneByteExtensionProfile = 0xBEDE;

struct RtpHeader {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t csrc_count = 0;
  bool has_extension = false;
  uint16_t extension_profile = 0;
  std::span<const uint8_t> extension;  // the element area, 4 x length bytes
  size_t header_length = 0;            // fixed header, CSRC list and extension
  size_t padding = 0;                  // bytes of padding at the end, count byte included
  std::span<const uint8_t> payload;    // between the header and the padding
};

// Parses a packet; nullopt when it is not version 2 or any announced part runs past its end.
std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> packet);

// One element of a one-byte-form extension (RFC 8285 4.2).
struct ExtensionElement {
  uint8_t id = 0;
  std::span<const uint8_t> data;
};

// Walks the elements of a one-byte-form element area. Padding bytes (id 0) are skipped, id 15 ends the
// walk, and an element whose data would run past the area ends it too.
class OneByteExtensionWalker {
 public:
  explicit OneByteExtensionWalker(std::span<const uint8_t> area) : area_(area) {}
  std::optional<ExtensionElement> Next();

 private:
  std::span<const uint8_t> area_;
  size_t pos_ = 0;
};

// Finds the element with `id` in a header's extension; only the one-byte form is searched.
std::optional<ExtensionElement> FindExtensionElement(const RtpHeader& header, uint8_t id);

}  // namespace ovx_rtp
