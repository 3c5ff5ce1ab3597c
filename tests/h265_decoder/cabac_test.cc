#include "h265_decoder/entropy/cabac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "bitstream/bit_writer.h"
#include "h265_decoder/cabac_writer.h"

namespace ovx_h265d {
namespace {

using ovx_h265::ContextState;
using test::TestEncoder;

struct Symbol {
  // 0 context, 1 bypass, 2 terminate 0, 3 a run of bypass bins read at once, 4 a short run (up to 16) read
  // at once, 5 a unary prefix, its zero and a suffix (a Rice code) in bypass bins
  int kind;
  int ctx;       // for a run: its length; for a Rice code: the suffix length (0 to 4)
  uint32_t bin;  // for a Rice code: (prefix << suffix length) + suffix
};

// Reads a Rice code as DecodeShortRice does, falling back to single bins for a long prefix; a prefix of
// four or more must be left for the single bins, with nothing read.
uint32_t DecodeRice(H265D_CABAC& dec, int rice) {
  uint32_t value = 0;
  if (dec.DecodeShortRice(rice, value)) {
    EXPECT_LT(value >> rice, 4u);
    return value;
  }
  uint32_t prefix = 0;
  while (dec.CabacDecodeBypass()) ++prefix;
  EXPECT_GE(prefix, 4u);
  return (prefix << rice) | dec.CabacDecodeBypassBits(rice);
}

void EncodeRice(TestEncoder& enc, int rice, uint32_t value) {
  for (uint32_t i = 0; i < value >> rice; ++i) enc.Bypass(1);
  enc.Bypass(0);
  for (int b = rice - 1; b >= 0; --b) enc.Bypass(static_cast<int>((value >> b) & 1));
}

TEST(CabacTest, DecodesWhatTheEncoderWroteAndFindsTheDataAfterIt) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Symbol> symbols(1 + rng() % 3000);
    std::vector<int> skew(8);
    for (int& s : skew) s = static_cast<int>(rng() % 100);
    for (Symbol& s : symbols) {
      const int pick = static_cast<int>(rng() % 24);
      s.kind = pick < 13 ? 0 : (pick < 16 ? 1 : (pick < 18 ? 2 : (pick < 20 ? 3 : (pick < 22 ? 4 : 5))));
      s.ctx = static_cast<int>(rng() % (s.kind == 3 ? 33 : s.kind == 4 ? 17 : s.kind == 5 ? 5 : 8));
      if (s.kind == 3 || s.kind == 4) {
        s.bin = s.ctx == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - s.ctx);
      } else if (s.kind == 5) {
        s.bin = ((static_cast<uint32_t>(rng() % 7)) << s.ctx) | (static_cast<uint32_t>(rng()) & ((1u << s.ctx) - 1));
      } else {
        s.bin = s.kind == 2 ? 0 : static_cast<int>(rng() % 100) < skew[static_cast<size_t>(s.ctx)];
      }
    }
    const int qp = static_cast<int>(rng() % 52);
    std::vector<ContextState> enc_ctx(8), dec_ctx(8);
    for (int i = 0; i < 8; ++i) enc_ctx[i] = dec_ctx[i] = ovx_h265::InitContext(static_cast<int>(rng() % 256), qp);

    TestEncoder enc;
    for (const Symbol& s : symbols) {
      if (s.kind == 0) enc.Bin(enc_ctx[static_cast<size_t>(s.ctx)], static_cast<int>(s.bin));
      if (s.kind == 1) enc.Bypass(static_cast<int>(s.bin));
      if (s.kind == 2) enc.Terminate(0);
      for (int b = s.ctx - 1; (s.kind == 3 || s.kind == 4) && b >= 0; --b)
        enc.Bypass(static_cast<int>((s.bin >> b) & 1));
      if (s.kind == 5) EncodeRice(enc, s.ctx, s.bin);
    }
    enc.Terminate(1);  // the flush ends in the one bit that the alignment needs
    enc.writer().ByteAlignZero();
    enc.writer().PutBits(0xC3, 8);
    const std::vector<uint8_t> data(enc.writer().bytes().begin(), enc.writer().bytes().end());

    H265D_CABAC dec;
    ASSERT_TRUE(dec.CabacInitAt(data));
    for (size_t i = 0; i < symbols.size(); ++i) {
      const Symbol& s = symbols[i];
      uint32_t bin = 0;
      if (s.kind == 0) bin = static_cast<uint32_t>(dec.CabacDecodeBin(dec_ctx[static_cast<size_t>(s.ctx)]));
      if (s.kind == 1) bin = static_cast<uint32_t>(dec.CabacDecodeBypass());
      if (s.kind == 2) bin = static_cast<uint32_t>(dec.CabacDecodeTerminate());
      if (s.kind == 3) bin = dec.CabacDecodeBypassBits(s.ctx);
      if (s.kind == 4) bin = dec.DecodeBypassShortRun(s.ctx);
      if (s.kind == 5) bin = DecodeRice(dec, s.ctx);
      ASSERT_EQ(bin, s.bin) << "trial " << trial << " symbol " << i;
    }
    ASSERT_EQ(dec.CabacDecodeTerminate(), 1);
    ASSERT_EQ(dec.BytePositionAfterTerminate(), data.size() - 1);
    EXPECT_EQ(data[dec.BytePositionAfterTerminate()], 0xC3);
    EXPECT_FALSE(dec.overrun());
  }
}

TEST(CabacTest, RiceCodesDecodeWhereverTheLoadedBitsEnd) {
  // Runs of Rice codes read in one step, mostly of the longest kind (eight bins), started at every bit
  // offset, so that they meet the end of the loaded bits at every distance; single bypass bins between
  // them move that end about. A code read across that end decodes wrongly only now and then, hence
  // the many codes.
  std::mt19937 rng(5);
  for (int lead = 0; lead < 64; ++lead) {
    std::vector<int> rices(2000);
    std::vector<uint32_t> values(rices.size());
    TestEncoder enc;
    for (int i = 0; i < lead; ++i) enc.Bypass(static_cast<int>(rng() & 1));
    for (size_t i = 0; i < rices.size(); ++i) {
      rices[i] = static_cast<int>(rng() % 2 ? 4 : rng() % 4);
      values[i] = (static_cast<uint32_t>(rng() % 2 ? 3 : rng() % 6) << rices[i]) |
                  (static_cast<uint32_t>(rng()) & ((1u << rices[i]) - 1));
      EncodeRice(enc, rices[i], values[i]);
      if (i % 7 == 0) enc.Bypass(1);
    }
    enc.Terminate(1);
    enc.writer().ByteAlignZero();
    const std::vector<uint8_t> data(enc.writer().bytes().begin(), enc.writer().bytes().end());
    H265D_CABAC dec;
    ASSERT_TRUE(dec.CabacInitAt(data));
    for (int i = 0; i < lead; ++i) dec.CabacDecodeBypass();
    for (size_t i = 0; i < rices.size(); ++i) {
      ASSERT_EQ(DecodeRice(dec, rices[i]), values[i]) << "lead " << lead << " code " << i;
      if (i % 7 == 0) {
        ASSERT_EQ(dec.CabacDecodeBypass(), 1);
      }
    }
    EXPECT_EQ(dec.CabacDecodeTerminate(), 1);
    EXPECT_FALSE(dec.overrun());
  }
}

TEST(CabacTest, ContextInitialisationFollowsTheStandardsFormula) {
  // initValue 154 is the neutral state at every QP: slope 0 (m = 0), n = 64, so pStateIdx 0 and MPS 1.
  for (int qp : {0, 26, 51}) {
    EXPECT_EQ(ovx_h265::InitContext(154, qp).p_state_idx(), 0);
    EXPECT_EQ(ovx_h265::InitContext(154, qp).val_mps(), 1);
  }
  // initValue 0: m = -45, n = -16 -> preCtxState clipped to 1: pStateIdx 62, MPS 0.
  EXPECT_EQ(ovx_h265::InitContext(0, 30).p_state_idx(), 62);
  EXPECT_EQ(ovx_h265::InitContext(0, 30).val_mps(), 0);
  // initValue 255 at QP 51: m = 30, n = 104 -> (30 * 51 >> 4) + 104 = 199 clipped to 126: pStateIdx 62, MPS 1.
  EXPECT_EQ(ovx_h265::InitContext(255, 51).p_state_idx(), 62);
  EXPECT_EQ(ovx_h265::InitContext(255, 51).val_mps(), 1);
  // Negative QPs clip to 0.
  EXPECT_EQ(ovx_h265::InitContext(200, -5).p_state_idx(), ovx_h265::InitContext(200, 0).p_state_idx());
}

TEST(CabacTest, TruncatedDataReadsAsZerosInsideTheBuffer) {
  const std::vector<uint8_t> data = {0x12};
  H265D_CABAC dec;
  ASSERT_TRUE(dec.CabacInitAt(data));
  ContextState ctx = ovx_h265::InitContext(154, 26);
  for (int i = 0; i < 10000; ++i) dec.CabacDecodeBin(ctx);
  EXPECT_TRUE(dec.overrun());
  const std::vector<uint8_t> bad = {0xFF, 0x80};  // ivlOffset 511
  EXPECT_FALSE(dec.CabacInitAt(bad));
}

TEST(CabacTest, TheLastBytesDecodeAsIfZerosFollowedThem) {
  // Near its end the engine loads byte by byte, elsewhere a word at a time: for every length around the
  // load sizes, the bins must be those of the same bytes followed by zeros, and the engine must notice
  // running past its own data.
  std::mt19937 rng(11);
  for (size_t n = 1; n <= 24; ++n) {
    std::vector<uint8_t> padded(n + 16, 0);
    for (size_t i = 0; i < n; ++i) padded[i] = static_cast<uint8_t>(rng());
    padded[0] &= 0x7F;  // a valid first offset
    // Two engines are given only the first n bytes: one of a copy with garbage after them, whose bins
    // would show a read beyond, and one of an allocation of exactly n bytes, which the address
    // sanitizer guards.
    std::vector<uint8_t> garbage_after(padded.begin(), padded.end());
    std::fill(garbage_after.begin() + static_cast<std::ptrdiff_t>(n), garbage_after.end(), 0xA5);
    const std::vector<uint8_t> alone(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(n));
    H265D_CABAC a, b, c;
    ASSERT_TRUE(a.CabacInitAt(std::span<const uint8_t>(garbage_after.data(), n)));
    ASSERT_TRUE(b.CabacInitAt(padded));
    ASSERT_TRUE(c.CabacInitAt(alone));
    std::vector<ContextState> ctx_a(4), ctx_b(4), ctx_c(4);
    for (int i = 0; i < 4; ++i) ctx_a[i] = ctx_b[i] = ctx_c[i] = ovx_h265::InitContext(40 + 50 * i, 30);
    std::mt19937 ops(static_cast<uint32_t>(n));
    int bypass_bins = 0;
    for (int i = 0; i < 300; ++i) {
      const int op = static_cast<int>(ops() % 6);
      if (op == 0) {
        const size_t k = ops() % 4;
        c.CabacDecodeBin(ctx_c[k]);
        ASSERT_EQ(a.CabacDecodeBin(ctx_a[k]), b.CabacDecodeBin(ctx_b[k])) << "length " << n << " op " << i;
      } else if (op == 1) {
        c.CabacDecodeBypass();
        ASSERT_EQ(a.CabacDecodeBypass(), b.CabacDecodeBypass()) << "length " << n << " op " << i;
        ++bypass_bins;
      } else if (op == 2) {
        const int len = 1 + static_cast<int>(ops() % 32);
        c.CabacDecodeBypassBits(len);
        ASSERT_EQ(a.CabacDecodeBypassBits(len), b.CabacDecodeBypassBits(len)) << "length " << n << " op " << i;
        bypass_bins += len;
      } else if (op == 3) {
        const int len = static_cast<int>(ops() % 17);
        c.DecodeBypassShortRun(len);
        ASSERT_EQ(a.DecodeBypassShortRun(len), b.DecodeBypassShortRun(len)) << "length " << n << " op " << i;
        bypass_bins += len;
      } else if (op == 4) {
        const int rice = static_cast<int>(ops() % 5);
        DecodeRice(c, rice);
        ASSERT_EQ(DecodeRice(a, rice), DecodeRice(b, rice)) << "length " << n << " op " << i;
        bypass_bins += 1 + rice;
      } else {
        c.CabacDecodeTerminate();
        ASSERT_EQ(a.CabacDecodeTerminate(), b.CabacDecodeTerminate()) << "length " << n << " op " << i;
      }
    }
    ASSERT_GT(bypass_bins, static_cast<int>(8 * n));  // each takes a bit: the data ran out
    EXPECT_TRUE(a.overrun()) << "length " << n;
    EXPECT_TRUE(c.overrun()) << "length " << n;
  }
}

}  // namespace
}  // namespace ovx_h265d
