#pragma once
#include <cstdint>

#include "bitstream/bit_writer.h"
#include "h265_common/cabac_tables.h"

namespace ovx_h265d::test {

using ovx_h265::ContextState;

// The arithmetic encoder that mirrors the decoding engine (the encoding side of H.265 9.3.4.3, as the
// encoder of this project writes it).
class TestEncoder {
 public:
  void Bin(ContextState& ctx, int bin) {
    const int p_state = ctx.p_state_idx();
    const int mps = ctx.val_mps();
    const uint32_t lps = ovx_h265::kRangeTabLps[p_state][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != mps) {
      low_ += range_;
      range_ = lps;
      ctx = ContextState::Of(ovx_h265::kTransIdxLps[p_state], p_state == 0 ? 1 - mps : mps);
    } else {
      ctx = ContextState::Of(ovx_h265::kTransIdxMps[p_state], mps);
    }
    Renorm();
  }
  void Bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      Put(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      Put(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  void Terminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      range_ = 2;
      Renorm();
      Put((low_ >> 9) & 1);
      writer_.PutBits(((low_ >> 7) & 3) | 1, 2);
    } else {
      Renorm();
    }
  }
  ovx_bitstream::BitWriter& writer() { return writer_; }
  // Starts a new arithmetic codeword at the current (byte-aligned) position, as after PCM samples or at a
  // substream start.
  void Restart() {
    low_ = 0;
    range_ = 510;
    outstanding_ = 0;
    first_ = true;
  }

 private:
  void Renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        Put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        Put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void Put(int bit) {
    if (first_) {
      first_ = false;
    } else {
      writer_.PutBit(bit != 0);
    }
    for (; outstanding_ > 0; --outstanding_) writer_.PutBit(bit == 0);
  }

  ovx_bitstream::BitWriter writer_;
  uint32_t low_ = 0;
  uint32_t range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
};

}  // namespace ovx_h265d::test
