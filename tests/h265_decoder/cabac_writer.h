#pragma once
#include <cstdint>

#include "bitstream/bit_writer.h"
#include "h265_common/cabac_tables.h"
#include "support/arithmetic_writer.h"

namespace ovx_h265d::test {

using ovx_h265::ContextState;

// The arithmetic encoder that mirrors the decoding engine (the encoding side of H.265 9.3.4.3, as the
// encoder of this project writes it).
class TestEncoder {
 public:
  void Bin(ContextState& ctx, int bin) {
    const int p_state = ctx.p_state_idx();
    const int mps = ctx.val_mps();
    const bool is_lps = bin != mps;
    engine_.Decision(writer_, ovx_h265::kRangeTabLps[p_state][engine_.RangeIndex()], is_lps);
    ctx = is_lps ? ContextState::Of(ovx_h265::kTransIdxLps[p_state], p_state == 0 ? 1 - mps : mps)
                 : ContextState::Of(ovx_h265::kTransIdxMps[p_state], mps);
  }
  void Bypass(int bin) { engine_.Bypass(writer_, bin); }
  void Terminate(int bin) { engine_.Terminate(writer_, bin); }
  ovx_bitstream::BitWriter& writer() { return writer_; }
  // Starts a new arithmetic codeword at the current (byte-aligned) position, as after PCM samples or at a
  // substream start.
  void Restart() { engine_.Restart(); }

 private:
  ovx_bitstream::BitWriter writer_;
  ovx_test::ArithmeticWriter engine_;
};

}  // namespace ovx_h265d::test
