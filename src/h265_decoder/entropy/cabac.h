#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "h265_common/cabac_tables.h"

namespace ovx_h265d {

// The arithmetic decoding engine of H.265 9.3.4.3 over the slice data of one slice segment (or one
// tile or wavefront substream). Beyond the end of its data it reads zero bits: a truncated slice decodes
// to garbage but never leaves its buffer, and `overrun()` tells the caller.
class CabacEngine {
 public:
  using Context = ovx_h265::ContextState;

  // H.265 9.3.2.5. False when the first 9 bits make ivlOffset 510 or 511, which no encoder writes.
  bool Start(std::span<const uint8_t> data) {
    data_ = data.data();
    size_ = data.size();
    pos_ = 0;
    cache_ = 0;
    cache_bits_ = 0;
    range_ = 510;
    offset_ = ReadBits(9);
    return offset_ < 510;
  }

  // DecodeDecision (9.3.4.3.2) with its renormalisation (9.3.4.3.3). Which of the two subintervals the
  // offset falls in is close to a coin toss, so both outcomes are computed and selected without a jump.
  // Inlined everywhere: a call per bin costs more than the bin.
  [[gnu::always_inline]] int DecodeBin(Context& ctx) {
    const uint32_t state = ctx.p_state_idx;
    const uint32_t lps = ovx_h265::kRangeTabLps[state][(range_ >> 6) & 3];
    const uint32_t mps_range = range_ - lps;
    const bool is_lps = offset_ >= mps_range;
    const int bin = ctx.val_mps ^ static_cast<int>(is_lps);
    offset_ -= is_lps ? mps_range : 0;
    range_ = is_lps ? lps : mps_range;
    ctx.val_mps = static_cast<uint8_t>(ctx.val_mps ^ static_cast<uint8_t>(is_lps && state == 0));
    ctx.p_state_idx = is_lps ? ovx_h265::kTransIdxLps[state] : ovx_h265::kTransIdxMps[state];
    if (range_ < 256) {
      const int shift = std::countl_zero(range_) - 23;
      range_ <<= shift;
      offset_ = (offset_ << shift) | ReadBits(shift);
    }
    return bin;
  }

  // DecodeBypass (9.3.4.3.4).
  [[gnu::always_inline]] int DecodeBypass() {
    offset_ = (offset_ << 1) | ReadBits(1);
    if (offset_ >= range_) {
      offset_ -= range_;
      return 1;
    }
    return 0;
  }

  // n bypass bins, first bin in the most significant position; n up to 32. Each bin doubles the offset,
  // takes in one bit and subtracts the range where it can: n of them are a long division of the offset
  // and the next n bits by the range, whose quotient is the bins.
  uint32_t DecodeBypassBits(int n) {
    if (n <= 2) {
      uint32_t value = 0;
      for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<uint32_t>(DecodeBypass());
      return value;
    }
    if (n <= 22) {  // the offset has 9 bits
      const uint32_t v = (offset_ << n) | ReadBits(n);
      offset_ = v % range_;
      return v / range_;
    }
    const uint64_t v = (static_cast<uint64_t>(offset_) << n) | ReadBits(n);
    offset_ = static_cast<uint32_t>(v % range_);
    return static_cast<uint32_t>(v / range_);
  }

  // DecodeTerminate (9.3.4.3.5). After a 1 the engine has consumed its last bit (9.3.2.5 restarts it).
  int DecodeTerminate() {
    range_ -= 2;
    if (offset_ >= range_) return 1;
    if (range_ < 256) {
      range_ <<= 1;
      offset_ = (offset_ << 1) | ReadBits(1);
    }
    return 0;
  }

  // Where the data continue after a terminating bin of 1 (end_of_slice_segment_flag,
  // end_of_subset_one_bit, pcm_flag): the engine has then read every bit of the encoder's flush, whose
  // last bit (a one) doubles as the stop or alignment bit, so the next byte boundary starts the PCM
  // samples or the next substream.
  size_t BytePositionAfterTerminate() const { return (BitsRead() + 7) / 8; }

  // True once the engine has read past its data (the bits it took there were zeros).
  bool overrun() const { return BitsRead() > size_ * 8; }

 private:
  size_t BitsRead() const { return pos_ * 8 - static_cast<size_t>(cache_bits_); }

  uint32_t ReadBits(int n) {
    if (cache_bits_ < n) Refill();
    const uint32_t value = static_cast<uint32_t>(cache_ >> (64 - n));
    cache_ <<= n;
    cache_bits_ -= n;
    return value;
  }

  void Refill() {
    if (pos_ + 8 <= size_) {
      // Whole bytes up to a full cache, from one unaligned big-endian load.
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = (word << 8) | data_[pos_ + static_cast<size_t>(i)];
      const int take = (64 - cache_bits_) >> 3;
      cache_ |= (word >> (64 - 8 * take)) << (64 - 8 * take - cache_bits_);
      pos_ += static_cast<size_t>(take);
      cache_bits_ += 8 * take;
      return;
    }
    while (cache_bits_ <= 56) {
      const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      ++pos_;
      cache_ |= byte << (56 - cache_bits_);
      cache_bits_ += 8;
    }
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint64_t cache_ = 0;
  int cache_bits_ = 0;
  uint32_t range_ = 510;
  uint32_t offset_ = 0;
};

}  // namespace ovx_h265d
