#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ovx_bitstream {

// A start code found in an Annex B byte stream: 00 00 01, or 00 00 00 01 when a zero byte precedes it.
struct StartCode {
  size_t offset = 0;  // position of the first byte of the start code
  size_t length = 0;  // 3 or 4
  size_t payload() const { return offset + length; }
};

// The first start code at or after `from`. Never reads outside `data`.
std::optional<StartCode> FindStartCode(std::span<const uint8_t> data, size_t from = 0);

// One NAL unit of a byte stream: the bytes after its start code up to the next start code or the end,
// without the trailing zero bytes that belong to the next unit's leading_zero_8bits / trailing_zero_8bits.
struct NalUnitView {
  size_t start_code_offset = 0;
  size_t start_code_length = 0;
  std::span<const uint8_t> bytes;  // NAL header byte(s) and payload
};

// Walks a byte stream one NAL unit at a time. Bytes before the first start code are skipped.
class NalUnitSplitter {
 public:
  explicit NalUnitSplitter(std::span<const uint8_t> stream) : stream_(stream) {}

  // The next unit, or nullopt at the end of the stream. Empty units (two adjacent start codes) are skipped.
  std::optional<NalUnitView> Next();

 private:
  std::span<const uint8_t> stream_;
  size_t position_ = 0;
};

// Drops trailing zero bytes: a NAL unit never ends in 0x00 (its RBSP ends in a stop bit, or in
// cabac_zero_words, which are 0x0000 03 after emulation prevention).
std::span<const uint8_t> TrimTrailingZeros(std::span<const uint8_t> unit);

}  // namespace ovx_bitstream
