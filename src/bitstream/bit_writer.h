#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovx_bitstream {

// MSB-first writer into a growing byte buffer, with Exp-Golomb codes and RBSP trailing bits.
class BitWriter {
 public:
  // u(n), n from 0 to 32; the value's bits above n are ignored.
  void PutBits(uint32_t value, int n);
  void PutBit(bool bit) { PutBits(bit ? 1u : 0u, 1); }
  // ue(v), 0 to 2^32 - 2.
  void PutUe(uint32_t value);
  // se(v), -(2^31 - 1) to 2^31 - 1.
  void PutSe(int32_t value);
  // rbsp_trailing_bits(): a stop bit, then zeros to the byte boundary.
  void PutTrailingBits();
  // Zero bits to the next byte boundary.
  void ByteAlignZero();

  size_t BitCount() const { return bytes_.size() * 8 + static_cast<size_t>(pending_bits_); }
  bool IsByteAligned() const { return pending_bits_ == 0; }
  // The bytes written so far; only whole bytes (call after aligning).
  std::span<const uint8_t> bytes() const { return bytes_; }
  std::vector<uint8_t> Take();
  void Clear();

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pending_ = 0;  // bits not yet stored, right-aligned
  int pending_bits_ = 0;  // 0 to 7 between calls
};

// Bit length of ue(v) for a value.
int UeBitLength(uint32_t value);
int SeBitLength(int32_t value);

}  // namespace ovx_bitstream
