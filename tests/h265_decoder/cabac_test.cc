#include "h265_decoder/entropy/cabac.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitstream/bit_writer.h"

namespace ovx_h265d {
namespace {

using ovx_h265::ContextState;

// The arithmetic encoder that mirrors the decoding engine (the encoding side of H.265 9.3.4.3, as the
// encoder of this project writes it).
class TestEncoder {
 public:
  void Bin(ContextState& ctx, int bin) {
    const uint32_t lps = ovx_h265::kRangeTabLps[ctx.p_state_idx][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != ctx.val_mps) {
      low_ += range_;
      range_ = lps;
      if (ctx.p_state_idx == 0) ctx.val_mps = static_cast<uint8_t>(1 - ctx.val_mps);
      ctx.p_state_idx = ovx_h265::kTransIdxLps[ctx.p_state_idx];
    } else {
      ctx.p_state_idx = ovx_h265::kTransIdxMps[ctx.p_state_idx];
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

struct Symbol {
  int kind;  // 0 context, 1 bypass, 2 terminate 0
  int ctx;
  int bin;
};

TEST(CabacTest, DecodesWhatTheEncoderWroteAndFindsTheDataAfterIt) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Symbol> symbols(1 + rng() % 3000);
    std::vector<int> skew(8);
    for (int& s : skew) s = static_cast<int>(rng() % 100);
    for (Symbol& s : symbols) {
      s.kind = rng() % 10 < 7 ? 0 : (rng() % 10 < 9 ? 1 : 2);
      s.ctx = static_cast<int>(rng() % 8);
      s.bin = s.kind == 2 ? 0 : static_cast<int>(rng() % 100) < skew[static_cast<size_t>(s.ctx)];
    }
    const int qp = static_cast<int>(rng() % 52);
    std::vector<ContextState> enc_ctx(8), dec_ctx(8);
    for (int i = 0; i < 8; ++i) enc_ctx[i] = dec_ctx[i] = ovx_h265::InitContext(static_cast<int>(rng() % 256), qp);

    TestEncoder enc;
    for (const Symbol& s : symbols) {
      if (s.kind == 0) enc.Bin(enc_ctx[static_cast<size_t>(s.ctx)], s.bin);
      if (s.kind == 1) enc.Bypass(s.bin);
      if (s.kind == 2) enc.Terminate(0);
    }
    enc.Terminate(1);  // the flush ends in the one bit that the alignment needs
    enc.writer().ByteAlignZero();
    enc.writer().PutBits(0xC3, 8);
    const std::vector<uint8_t> data(enc.writer().bytes().begin(), enc.writer().bytes().end());

    CabacEngine dec;
    ASSERT_TRUE(dec.Start(data));
    for (size_t i = 0; i < symbols.size(); ++i) {
      const Symbol& s = symbols[i];
      const int bin = s.kind == 0 ? dec.DecodeBin(dec_ctx[static_cast<size_t>(s.ctx)])
                                  : (s.kind == 1 ? dec.DecodeBypass() : dec.DecodeTerminate());
      ASSERT_EQ(bin, s.bin) << "trial " << trial << " symbol " << i;
    }
    ASSERT_EQ(dec.DecodeTerminate(), 1);
    ASSERT_EQ(dec.BytePositionAfterTerminate(), data.size() - 1);
    EXPECT_EQ(data[dec.BytePositionAfterTerminate()], 0xC3);
    EXPECT_FALSE(dec.overrun());
  }
}

TEST(CabacTest, ContextInitialisationFollowsTheStandardsFormula) {
  // initValue 154 is the neutral state at every QP: slope 0 (m = 0), n = 64, so pStateIdx 0 and MPS 1.
  for (int qp : {0, 26, 51}) {
    EXPECT_EQ(ovx_h265::InitContext(154, qp).p_state_idx, 0);
    EXPECT_EQ(ovx_h265::InitContext(154, qp).val_mps, 1);
  }
  // initValue 0: m = -45, n = -16 -> preCtxState clipped to 1: pStateIdx 62, MPS 0.
  EXPECT_EQ(ovx_h265::InitContext(0, 30).p_state_idx, 62);
  EXPECT_EQ(ovx_h265::InitContext(0, 30).val_mps, 0);
  // initValue 255 at QP 51: m = 30, n = 104 -> (30 * 51 >> 4) + 104 = 199 clipped to 126: pStateIdx 62, MPS 1.
  EXPECT_EQ(ovx_h265::InitContext(255, 51).p_state_idx, 62);
  EXPECT_EQ(ovx_h265::InitContext(255, 51).val_mps, 1);
  // Negative QPs clip to 0.
  EXPECT_EQ(ovx_h265::InitContext(200, -5).p_state_idx, ovx_h265::InitContext(200, 0).p_state_idx);
}

TEST(CabacTest, TruncatedDataReadsAsZerosInsideTheBuffer) {
  const std::vector<uint8_t> data = {0x12};
  CabacEngine dec;
  ASSERT_TRUE(dec.Start(data));
  ContextState ctx = ovx_h265::InitContext(154, 26);
  for (int i = 0; i < 10000; ++i) dec.DecodeBin(ctx);
  EXPECT_TRUE(dec.overrun());
  const std::vector<uint8_t> bad = {0xFF, 0x80};  // ivlOffset 511
  EXPECT_FALSE(dec.Start(bad));
}

}  // namespace
}  // namespace ovx_h265d
