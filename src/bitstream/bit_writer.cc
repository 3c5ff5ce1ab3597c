/*
 * Packs values into bytes, most significant bit first. Every write ends in PutBits, which keeps
 * the unfinished byte in pending_ and moves whole bytes to bytes_. Take pads the last byte, hands
 * the buffer over and leaves the writer empty.
 */
#include "bitstream/bit_writer.h"

#include <bit>

namespace ovx_bitstream {

void BitWriter::PutBits(uint32_t value, int n) {
  if (n <= 0) return;
  // A width of 32 is kept apart, since shifting a 32-bit one by 32 is undefined.
  const uint64_t masked = n == 32 ? value : (value & ((uint32_t{1} << n) - 1));
  pending_ = (pending_ << n) | masked;
  pending_bits_ += n;
  while (pending_bits_ >= 8) {
    pending_bits_ -= 8;
    bytes_.push_back(static_cast<uint8_t>(pending_ >> pending_bits_));
  }
  pending_ &= (uint64_t{1} << pending_bits_) - 1;
}

int UeBitLength(uint32_t value) {
  const uint64_t k = uint64_t{value} + 1;
  return 2 * (63 - std::countl_zero(k)) + 1;
}

// The mapping takes 1, -1, 2, -2 to 1, 2, 3, 4.
int SeBitLength(int32_t value) {
  const int64_t v = value;
  return UeBitLength(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

// Value 4 gives k = 5 (101 in binary) and length 2, so 00 and then 101 are written.
void BitWriter::PutUe(uint32_t value) {
  const uint64_t k = uint64_t{value} + 1;
  const int length = 63 - std::countl_zero(k);  // bits after the leading 1
  PutBits(0, length);
  if (length == 32) {
    PutBits(1, 1);
    PutBits(static_cast<uint32_t>(k), 32);
  } else {
    PutBits(static_cast<uint32_t>(k), length + 1);
  }
}

void BitWriter::PutSe(int32_t value) {
  const int64_t v = value;
  PutUe(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void BitWriter::PutTrailingBits() {
  PutBits(1, 1);
  ByteAlignZero();
}

void BitWriter::ByteAlignZero() {
  if (pending_bits_ != 0) PutBits(0, 8 - pending_bits_);
}

std::vector<uint8_t> BitWriter::Take() {
  ByteAlignZero();
  std::vector<uint8_t> out;
  out.swap(bytes_);
  pending_ = 0;
  pending_bits_ = 0;
  return out;
}

void BitWriter::Clear() {
  bytes_.clear();
  pending_ = 0;
  pending_bits_ = 0;
}

}  // namespace ovx_bitstream
