#pragma once
// The binary arithmetic encoder of CABAC, which H.264 (9.3.4.2) and H.265 (9.3.4.3) share, seen from the
// encoder's side: the tests write streams with it for the decoders to read. Each codec's wrapper keeps its
// own context states and range table and passes in the range of the least probable symbol.
#include <cstdint>

#include "bitstream/bit_writer.h"

namespace ovx_test {

class ArithmeticWriter {
 public:
  // The two bits of the range that select a column of the LPS range table.
  int RangeIndex() const { return static_cast<int>((range_ >> 6) & 3); }

  // A context-coded bin that is the least probable symbol or not; `lps_range` is the table's entry for
  // the context's state at RangeIndex().
  void Decision(ovx_bitstream::BitWriter& out, uint32_t lps_range, bool is_lps) {
    range_ -= lps_range;
    if (is_lps) {
      low_ += range_;
      range_ = lps_range;
    }
    Renorm(out);
  }
  void Bypass(ovx_bitstream::BitWriter& out, int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      Put(out, 1);
      low_ -= 1024;
    } else if (low_ < 512) {
      Put(out, 0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  // A terminating bin; 1 flushes the engine (end of slice or substream, or PCM samples follow).
  void Terminate(ovx_bitstream::BitWriter& out, int bin) {
    range_ -= 2;
    if (bin == 0) {
      Renorm(out);
      return;
    }
    low_ += range_;
    range_ = 2;
    Renorm(out);
    Put(out, (low_ >> 9) & 1);
    out.PutBits(((low_ >> 7) & 3) | 1, 2);
  }
  // A new codeword at the current (byte-aligned) position, as after PCM samples or at a substream start.
  void Restart() { *this = ArithmeticWriter{}; }

 private:
  void Renorm(ovx_bitstream::BitWriter& out) {
    while (range_ < 256) {
      if (low_ < 256) {
        Put(out, 0);
      } else if (low_ >= 512) {
        low_ -= 512;
        Put(out, 1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  // The first bit out of the engine is always 0 and is not written.
  void Put(ovx_bitstream::BitWriter& out, uint32_t bit) {
    if (first_) {
      first_ = false;
    } else {
      out.PutBit(bit != 0);
    }
    for (; outstanding_ > 0; --outstanding_) out.PutBit(bit == 0);
  }

  uint32_t low_ = 0;
  uint32_t range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
};

}  // namespace ovx_test
