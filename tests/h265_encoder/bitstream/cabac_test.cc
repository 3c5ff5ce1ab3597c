/*
 * Checks the encoder's CABAC coder mainly by round trip: a random script of operations is coded
 * into a byte buffer, then read back with the decoder's engine and compared bin by bin. The script
 * is the only link between the two sides, so both must start from the same QP and slice type and
 * walk it in the same order. Further tests cover the initial context states, a stop bit that falls
 * on a byte boundary, and a buffer that is too small.
 */
#include "h265_encoder/bitstream/cabac.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h265_common/cabac_contexts.h"
#include "h265_decoder/entropy/cabac.h"

namespace ovx_h265e {
namespace {

enum class Kind { kContext, kBypass, kBypassBins, kTerminate };
struct Op {
  Kind kind;
  uint32_t value;
  // The context index for kContext and the number of bins for kBypassBins; the other kinds store 0
  // and ignore it.
  int ctx_or_bins;
};

// A script of bins, skewed per context so that states run up to both ends of the table.
std::vector<Op> RandomScript(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<Op> ops;
  std::vector<double> p_one(kCabacContexts);
  for (auto& p : p_one) p = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < 0.5 ? 0.02 : 0.9;
  for (int i = 0; i < count; ++i) {
    // Out of 100 draws about 75 are context bins, 15 single bypass bins, 9 bypass groups and 1 a
    // terminating bin.
    const int r = static_cast<int>(rng() % 100);
    if (r < 75) {
      const int ctx = static_cast<int>(rng() % 12);  // a few contexts, so that each one adapts
      ops.push_back({Kind::kContext, std::bernoulli_distribution(p_one[ctx])(rng) ? 1u : 0u, ctx});
    } else if (r < 90) {
      ops.push_back({Kind::kBypass, static_cast<uint32_t>(rng() & 1), 0});
    } else if (r < 99) {
      const int n = 1 + static_cast<int>(rng() % 32);
      // A group of 32 takes the whole random word, because shifting a 32-bit 1 by 32 is undefined.
      // Smaller groups are masked so that the decoded value can equal it: n = 5 keeps the low bits
      // with 31.
      ops.push_back({Kind::kBypassBins,
                     n == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << n) - 1), n});
    } else {
      // A terminating bin of 0 lets coding go on, so it may occur anywhere; the single 1 is kept
      // for the end of the script.
      ops.push_back({Kind::kTerminate, 0, 0});
    }
  }
  ops.push_back({Kind::kTerminate, 1, 0});
  return ops;
}

// The substream points into the vector's heap buffer. Moving a Coded keeps that pointer good,
// while a copy would still point at the source's buffer.
struct Coded {
  std::vector<uint8_t> bytes;
  H265E_SUBSTREAM out;
};

Coded Encode(const std::vector<Op>& ops, int qp, int slice_type, uint32_t capacity = 1 << 20) {
  Coded c;
  // The 16 zero bytes beyond the stated capacity let a test notice writes past the end.
  c.bytes.assign(capacity + 16, 0);
  c.out.pucData = c.bytes.data();
  c.out.uiCapacity = capacity;
  H265E_CABAC coder;
  CabacInitSlice(qp, slice_type, coder.aucContexts, &coder);
  for (const Op& op : ops) {
    switch (op.kind) {
      case Kind::kContext:
        CabacEncodeBin(op.value, coder.aucContexts, op.ctx_or_bins, &coder, &c.out);
        break;
      case Kind::kBypass:
        CabacEncodeBypass(op.value, &coder, &c.out);
        break;
      case Kind::kBypassBins:
        CabacEncodeBypassBins(op.value, op.ctx_or_bins, &coder, &c.out);
        break;
      case Kind::kTerminate:
        CabacEncodeTerminate(op.value, &coder, &c.out);
        break;
    }
  }
  return c;
}

TEST(CabacTest, BinsDecodeBackThroughTheDecodersEngine) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // Seed 1 gives -3 and seed 20 gives 54; the seeds between stay within 0 to 51.
    const int qp = static_cast<int>(seed * 3) - 6;  // also below 0 and above 51
    const int slice_type = static_cast<int>(seed % 3);
    const auto ops = RandomScript(seed, 5000);
    const Coded c = Encode(ops, qp, slice_type);
    ASSERT_FALSE(c.out.bOverflow);
    ASSERT_EQ(c.out.ucLastByteBits, 0);  // the stop bit closed the last byte

    ovx_h265d::CabacEngine engine;
    ASSERT_TRUE(engine.CabacInitAt({c.bytes.data(), c.out.uiBytes}));
    uint8_t contexts[kCabacContexts];
    H265E_CABAC fresh;
    // The coder adapted its own contexts while coding, so the decoder needs newly initialised
    // ones.
    CabacInitSlice(qp, slice_type, contexts, &fresh);
    std::vector<ovx_h265::ContextState> states(kCabacContexts);
    for (int i = 0; i < kCabacContexts; ++i) states[i].state = contexts[i];
    size_t index = 0;
    for (const Op& op : ops) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " bin " << index++);
      switch (op.kind) {
        case Kind::kContext:
          // An assertion stops at the first mismatch, since one wrong bin would put the later ones
          // out of step.
          ASSERT_EQ(static_cast<uint32_t>(engine.CabacDecodeBin(states[op.ctx_or_bins])), op.value);
          break;
        case Kind::kBypass:
          ASSERT_EQ(static_cast<uint32_t>(engine.CabacDecodeBypass()), op.value);
          break;
        case Kind::kBypassBins:
          ASSERT_EQ(engine.CabacDecodeBypassBits(op.ctx_or_bins), op.value);
          break;
        case Kind::kTerminate:
          ASSERT_EQ(static_cast<uint32_t>(engine.CabacDecodeTerminate()), op.value);
          break;
      }
    }
    // After the final terminating bin the data end exactly: the flush's last bit is the stop bit.
    EXPECT_EQ(engine.BytePositionAfterTerminate(), c.out.uiBytes);
    EXPECT_FALSE(engine.overrun());
  }
}

TEST(CabacTest, ContextsStartAsTheStandardSays) {
  uint8_t contexts[kCabacContexts];
  H265E_CABAC coder;
  // split_cu_flag of an I slice (initValue 139) and of a B slice (107), split_transform_flag of a B slice
  // (224), and QPs outside 0..51 taken as their bounds.
  const struct {
    int type, qp, ctx, init;
  } cases[] = {{2, 30, kCtxSplitCu, 139},        {0, 30, kCtxSplitCu, 107},        {0, 22, kCtxSplitTransform, 224},
               {1, 22, kCtxSplitTransform, 124}, {2, -5, kCtxCuQpDeltaAbs, 154},   {1, 60, kCtxRqtRootCbf, 79},
               {2, 37, kCtxSigCoeff + 27, 140},  {0, 37, kCtxInterPredIdc + 4, 31}};
  for (const auto& c : cases) {
    CabacInitSlice(c.qp, c.type, contexts, &coder);
    EXPECT_EQ(CabacInitValue(c.type, c.ctx), c.init) << c.ctx;
    EXPECT_EQ(contexts[c.ctx], ovx_h265::InitContext(c.init, c.qp < 0 ? 0 : (c.qp > 51 ? 51 : c.qp)).state);
  }
  EXPECT_EQ(coder.uiRange, 510u);
  EXPECT_EQ(coder.bFirstBitFlag, 1u);
}

TEST(CabacTest, AFlushOnAByteBoundaryMakesTheStopBitAByteOfItsOwn) {
  // Find a short run of bypass bins after which the flush completes a byte.
  for (int n = 1; n < 64; ++n) {
    std::vector<Op> ops(static_cast<size_t>(n), Op{Kind::kBypass, 1, 0});
    ops.push_back({Kind::kTerminate, 1, 0});
    const Coded c = Encode(ops, 26, 1);
    // A last byte of 0x80 holds the stop bit in its top position and nothing else.
    if (c.bytes[c.out.uiBytes - 1] == 0x80) {
      // The byte before the stop byte was full, and the engine reads everything back.
      ovx_h265d::CabacEngine engine;
      ASSERT_TRUE(engine.CabacInitAt({c.bytes.data(), c.out.uiBytes}));
      for (int i = 0; i < n; ++i) ASSERT_EQ(engine.CabacDecodeBypass(), 1);
      ASSERT_EQ(engine.CabacDecodeTerminate(), 1);
      EXPECT_EQ(engine.BytePositionAfterTerminate(), c.out.uiBytes);
      return;
    }
  }
  FAIL() << "no run ended on a byte boundary";
}

TEST(CabacTest, AFullSubstreamRaisesItsFlagAndStopsWriting) {
  const auto ops = RandomScript(7, 4000);
  // The bypass bins alone need far more than 64 bytes, so this script is sure to overflow.
  const Coded c = Encode(ops, 26, 1, 64);
  EXPECT_TRUE(c.out.bOverflow);
  EXPECT_LE(c.out.uiBytes, 64u);
  for (size_t i = 64; i < c.bytes.size(); ++i) ASSERT_EQ(c.bytes[i], 0);
}

}  // namespace
}  // namespace ovx_h265e
