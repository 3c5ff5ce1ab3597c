#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "h264_common/cabac_tables.h"

namespace ovx_h264d {

// The arithmetic decoding engine of H.264 9.3.3.2. codIOffset is kept with `bits_` further stream bits
// below it in `value_`, so that renormalisation is a shift and refills take two bytes at a time. Bytes
// past the end of the slice data read as zero; `cabac_overrun()` tells when the decoder has gone past them.
class CabacEngine {
 public:
  // Starts at byte `start` of the RBSP (after cabac_alignment_one_bit). Returns false when the first
  // nine bits form a codIOffset of 510 or 511, which no encoder writes.
  bool Start(const uint8_t* data, size_t size, size_t start) {
    data_ = data;
    size_ = size;
    pos_ = start;
    range_ = 510;
    value_ = (ReadByte() << 16) | (ReadByte() << 8) | ReadByte();
    bits_ = 15;
    return (value_ >> bits_) < 510;
  }

  int cabac_decode_decision(uint8_t& state) {
    const int s = state & 63;
    int mps = state >> 6;
    const uint32_t lps = ovx_h264::kCabacRangeLps[s][(range_ >> 6) & 3];
    range_ -= lps;
    const uint32_t scaled = range_ << bits_;
    int bin;
    if (value_ < scaled) {
      bin = mps;
      state = static_cast<uint8_t>(ovx_h264::kCabacTransIdxMps[s] | (mps << 6));
      if (range_ >= 256) return bin;
      range_ <<= 1;
      --bits_;
    } else {
      value_ -= scaled;
      bin = mps ^ 1;
      if (s == 0) mps ^= 1;
      state = static_cast<uint8_t>(ovx_h264::kCabacTransIdxLps[s] | (mps << 6));
      const int shift = std::countl_zero(lps) - 23;  // lps is 2 to 240: bring it to 9 bits
      range_ = lps << shift;
      bits_ -= shift;
    }
    if (bits_ < 8) cabac_refill();
    return bin;
  }

  int cabac_decode_bypass() {
    --bits_;
    const uint32_t scaled = range_ << bits_;
    int bin = 0;
    if (value_ >= scaled) {
      value_ -= scaled;
      bin = 1;
    }
    if (bits_ < 8) cabac_refill();
    return bin;
  }

  // A sign bin in bypass mode applied to `magnitude`: 1 negates it.
  int64_t cabac_decode_bypass_sign(int64_t magnitude) { return cabac_decode_bypass() ? -magnitude : magnitude; }

  int cabac_decode_terminate() {
    range_ -= 2;
    const uint32_t scaled = range_ << bits_;
    if (value_ >= scaled) return 1;  // no renormalisation: decoding stops here
    if (range_ < 256) {
      range_ <<= 1;
      --bits_;
      if (bits_ < 8) cabac_refill();
    }
    return 0;
  }

  // The RBSP byte after the bits the engine has consumed, rounded up to a byte boundary: where the
  // samples of an I_PCM macroblock begin after its terminating bin.
  size_t BytePositionAfterTerminate() const {
    const size_t consumed = pos_ * 8 - static_cast<size_t>(bits_);
    return (consumed + 7) / 8;
  }
  // True when the bits consumed so far end on the RBSP stop bit with nothing but zero bits after it (the
  // alignment and any cabac_zero_words): what a well-formed slice looks like after its final terminating bin.
  bool EndsOnStopBit() const {
    const size_t consumed = pos_ * 8 - static_cast<size_t>(bits_);
    if (consumed == 0 || consumed > size_ * 8) return false;
    const size_t stop = consumed - 1;
    if (((data_[stop / 8] >> (7 - stop % 8)) & 1) == 0) return false;
    if ((data_[stop / 8] & ((1u << (7 - stop % 8)) - 1)) != 0) return false;
    for (size_t i = stop / 8 + 1; i < size_; ++i)
      if (data_[i] != 0) return false;
    return true;
  }
  // True once the engine has read more than two bytes past the end of the slice data.
  bool cabac_overrun() const { return pos_ > size_ + 2; }

 private:
  uint32_t ReadByte() {
    const uint32_t b = pos_ < size_ ? data_[pos_] : 0;
    ++pos_;
    return b;
  }
  void cabac_refill() {
    value_ = (value_ << 16) | (ReadByte() << 8) | ReadByte();
    bits_ += 16;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint32_t range_ = 510;
  uint32_t value_ = 0;
  int bits_ = 0;
};

}  // namespace ovx_h264d
