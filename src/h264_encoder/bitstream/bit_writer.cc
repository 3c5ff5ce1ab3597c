/*
 * Packs bits into bytes, builds Exp-Golomb codes from them and frames finished payloads as NAL
 * units. Up to seven bits wait in pending_, so a payload must be closed with PutTrailingBits
 * before its bytes are counted, or the last partial byte is left out. NalEndToBuffer works on
 * plain buffers and shares no state with the writer.
 */
#include "h264_encoder/bitstream/bit_writer.h"

#include <bit>

namespace ovx_h264e {

void BitWriter::BitstreamPutBits(int n, uint32_t value) {
  if (current_ + 4 >= end_ || n < 1) return;
  while (true) {
    if (n < 32) value &= (1u << n) - 1u;
    if (n < bits_left_) {
      pending_ = (pending_ << n) | value;
      bits_left_ -= n;
      return;
    }
    // With 3 bits free, the 5-bit value 10110 finishes the byte with 101, and the next round masks
    // off and stores 10.
    n -= bits_left_;
    *current_++ = static_cast<uint8_t>((pending_ << bits_left_) | (n < 32 ? value >> n : 0));
    pending_ = 0;
    bits_left_ = 8;
    if (n == 0) return;
  }
}

int UeBits(uint32_t v) {
  const uint64_t x = static_cast<uint64_t>(v) + 1;
  return 2 * static_cast<int>(std::bit_width(x)) - 1;
}

void BitWriter::BitstreamPutUe(uint32_t v) {
  if (v == 0) {
    BitstreamPutBits(1, 1);
    return;
  }
  const uint64_t x = static_cast<uint64_t>(v) + 1;
  const int len = static_cast<int>(std::bit_width(x));
  // For v = 65535, x has 17 bits and the code 33, too many for one call, so the 16 zeros go first.
  if (len - 1 + len <= 32) {
    BitstreamPutBits(2 * len - 1, static_cast<uint32_t>(x));
  } else {
    BitstreamPutBits(len - 1, 0);
    BitstreamPutBits(len, static_cast<uint32_t>(x));
  }
}

void BitWriter::PutTrailingBits() {
  BitstreamPutBits(1, 1);
  if (bits_left_ != 8) BitstreamPutBits(bits_left_, 0);
}

void BitWriter::AlignWithOnes() {
  if (bits_left_ != 8) BitstreamPutBits(bits_left_, (1u << bits_left_) - 1u);
}

// At worst, all zeros, one byte is inserted for every two; the header takes up to 5 more.
size_t EscapedCapacity(size_t rbsp_bytes) { return rbsp_bytes + rbsp_bytes / 2 + 6; }

size_t NalEndToBuffer(uint8_t* out, size_t out_capacity, bool long_start_code, int nal_ref_idc, int nal_unit_type,
                      const uint8_t* rbsp, size_t rbsp_bytes) {
  const size_t header = long_start_code ? 5 : 4;
  if (out_capacity < header) return 0;
  size_t n = 0;
  if (long_start_code) out[n++] = 0;
  out[n++] = 0;
  out[n++] = 0;
  out[n++] = 1;
  out[n++] = static_cast<uint8_t>((nal_ref_idc << 5) | nal_unit_type);
  int zeros = 0;
  for (size_t i = 0; i < rbsp_bytes; ++i) {
    const uint8_t b = rbsp[i];
    // Payload 00 00 01 goes out as 00 00 03 01, so no start code can appear inside the unit.
    if (zeros == 2 && b <= 3) {
      if (n >= out_capacity) return 0;
      out[n++] = 3;
      zeros = 0;
    }
    if (n >= out_capacity) return 0;
    out[n++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return n;
}

}  // namespace ovx_h264e
