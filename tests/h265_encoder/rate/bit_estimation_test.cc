// The bit estimators against the CABAC coder: the residual_coding syntax of H.265 7.3.8.11 is binarised here
// from the standard's text (context selection of 9.3.4.2) and coded with a plain arithmetic coder. The
// estimator must price exactly those bins on exactly those contexts, and its total must track the coded size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bit_writer.h"
#include "h265_common/cabac_tables.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rdcost/rd_estimate.h"
#include "h265_encoder/rdcost/residual_bits.h"
#include "h265_encoder/residual/residual_ops.h"
#include "support/arithmetic_writer.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

// Residual pricing runs the coefficient-cost entries of the process-wide primitive table.
class PrimitiveTable : public testing::Environment {
 public:
  // GoogleTest calls this once before the first test, so the pricing tests find their primitive
  // table set up.
  void SetUp() override {
    // Static storage keeps the table in place after SetUp returns; a plain local would be gone
    // before the first test ran.
    static EncoderPrimitives primitives;
    PrimitivesInit(primitives, ovx_engine::DetectCpu());
  }
};
// The pointer itself is not used again. Its initialiser registers the environment during static
// initialisation, before the tests are started, and GoogleTest then owns the object and deletes
// it.
testing::Environment* const kPrimitiveTable = testing::AddGlobalTestEnvironment(new PrimitiveTable);

// Codes bins with the arithmetic coder and prices them with the table, each on its own copy of the contexts.
class BinSink {
 public:
  // Both context sets start from the same values. They are advanced by different tables, so a
  // disagreement between those tables shows up as two different sets.
  explicit BinSink(const std::array<uint8_t, kRdContexts>& ctx) : coded_(ctx), priced_(ctx) {}
  void Bin(int ctx, int bin) {
    // A context byte holds the probability state in its upper bits and the most probable symbol
    // (MPS) in bit 0. Byte 5 is state 2 with MPS 1.
    uint8_t& s = coded_[static_cast<size_t>(ctx)];
    const int p = s >> 1, mps = s & 1;
    const bool lps = bin != mps;
    // The width of the least probable part depends on the state and on the current range, so
    // RangeIndex is read before Decision changes the range.
    engine_.Decision(writer_, ovx_h265::kRangeTabLps[p][engine_.RangeIndex()], lps);
    // A least probable bin moves the state back and, in state 0, also swaps the MPS. Byte 1 (state
    // 0, MPS 1) with bin 0 becomes byte 0.
    s = lps ? static_cast<uint8_t>((ovx_h265::kTransIdxLps[p] << 1) | (p == 0 ? 1 - mps : mps))
            : static_cast<uint8_t>((ovx_h265::kTransIdxMps[p] << 1) | mps);
    uint8_t& t = priced_[static_cast<size_t>(ctx)];
    // The exclusive or puts 0 in bit 0 when the bin equals the MPS and 1 when it does not. From
    // byte 0, bin 0 reads entry 0 (31523) and bin 1 reads entry 1 (34297).
    frac_ += kEntropyBits[static_cast<size_t>(t ^ bin)];
    // The move comes after the price because it overwrites the state the price was read from. The
    // index puts the bin below the old byte, so each byte has two neighbouring successors.
    t = kNextState[static_cast<size_t>(2 * t + bin)];
  }
  // Bypass bins have even odds: they cost exactly one bit and leave both context sets alone.
  void Bypass(int bin) {
    engine_.Bypass(writer_, bin);
    frac_ += kFracBitsPerBit;
  }
  // Sends the highest bit first, so value 5 in 3 bits goes out as 1, 0, 1. With n equal to 0
  // nothing is sent, which CodeRemaining relies on at Rice parameter 0.
  void BypassBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bypass(static_cast<int>((value >> i) & 1));
  }
  // Ends the stream on copies of the writer and the coder. The running pair stays unterminated, so
  // the size can be asked for without closing the stream to further bins.
  size_t CodedBits() {
    ovx_bitstream::BitWriter copy = writer_;
    ovx_test::ArithmeticWriter e = engine_;
    e.Terminate(copy, 1);
    return copy.BitCount();
  }
  uint64_t frac() const { return frac_; }
  const std::array<uint8_t, kRdContexts>& coded_contexts() const { return coded_; }
  const std::array<uint8_t, kRdContexts>& priced_contexts() const { return priced_; }

 private:
  std::array<uint8_t, kRdContexts> coded_, priced_;
  // Counts in fixed point with 32768 units to the bit, which is why the tests shift this total
  // right by 15 to get whole bits.
  uint64_t frac_ = 0;
  ovx_bitstream::BitWriter writer_;
  ovx_test::ArithmeticWriter engine_;
};

// ---- The standard's residual_coding -----------------------------------------------------------------------

struct Pos {
  // Column and row, used both for a coefficient inside a 4x4 sub-block and for a sub-block inside
  // its transform block.
  int x, y;
};
// Returns the positions of a w x w square in forward scan order: type 0 diagonal, 1 row by row, 2
// column by column. The residual coder walks the list backwards. With w equal to 1 it holds just
// (0, 0), as the sub-block list of a 4x4 block must.
std::vector<Pos> Scan(int w, int type) {
  std::vector<Pos> s;
  if (type == 0) {
    // Each diagonal runs from its lower left end to its upper right end, and the test below drops
    // positions outside the square. For d = 1 the order is (0, 1), then (1, 0).
    for (int d = 0; d < 2 * w - 1; ++d)
      for (int y = d; y >= 0; --y)
        if (d - y < w && y < w) s.push_back({d - y, y});
  } else {
    for (int a = 0; a < w; ++a)
      for (int b = 0; b < w; ++b) s.push_back(type == 1 ? Pos{b, a} : Pos{a, b});
  }
  return s;
}
// Maps a last-position coordinate of 0 to 31 to its prefix value. Coordinates 0 to 3 have a prefix
// of their own; larger ones share a prefix and are told apart by a suffix.
int GroupIdx(int v) {
  static constexpr int kGroup[32] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
                                     8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  return kGroup[v];
}
// Gives the smallest coordinate of a prefix group, which is subtracted to get the suffix.
// Coordinate 13 is in group 7, which starts at 12, so its suffix is 1, sent in (7 >> 1) - 1 = 2
// bits.
int MinInGroup(int g) {
  static constexpr int kMin[10] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24};
  return kMin[g];
}

// Codes the part of a level that the greater1 and greater2 flags leave over, with Rice parameter k
// and bypass bins throughout. Value 7 with k = 1 has prefix 3, so it is 1110 followed by the low
// bit 1, five bins in all.
void CodeRemaining(BinSink& out, int value, int k) {
  const int prefix = value >> k;
  if (prefix < 4) {
    for (int i = 0; i < prefix; ++i) out.Bypass(1);
    out.Bypass(0);
    out.BypassBits(static_cast<uint32_t>(value & ((1 << k) - 1)), k);
    return;
  }
  // Four ones without a closing zero mark the escape, so a reader can tell it from prefixes 0 to
  // 3.
  for (int i = 0; i < 4; ++i) out.Bypass(1);
  // k + 1-th order Exp-Golomb of value - (4 << k).
  uint32_t v = static_cast<uint32_t>(value - (4 << k));
  // Each further 1 takes off the span of the current order and raises the order by one. Value 10
  // with k = 0 leaves v = 6: subtract 2, then 4, which leaves 0 at order 3. The code is 1111, 11,
  // 0, 000, ten bins.
  int kk = k + 1;
  while (v >= (1u << kk)) {
    out.Bypass(1);
    v -= 1u << kk;
    ++kk;
  }
  out.Bypass(0);
  out.BypassBits(v, kk);
}

// residual_coding of an n x n block (c_idx 0 luma, 1 or 2 chroma), scanIdx `type`.
void CodeResidual(BinSink& out, const int16_t* coeff, int n, int c_idx, int type, bool ts_coded, int ts_flag) {
  // n must be a power of two from 4 to 32, and the block must hold a nonzero coefficient, because
  // the syntax starts from the position of the last one. The callers skip empty blocks or go by
  // the coded-block flag.
  const int log2 = std::countr_zero(static_cast<unsigned>(n));
  if (ts_coded) out.Bin(c_idx == 0 ? 187 : 188, ts_flag);
  const std::vector<Pos> sub = Scan(4, type), groups = Scan(n / 4, type);
  const auto at = [&](int x, int y) { return static_cast<int>(coeff[y * n + x]); };
  // The last coefficient in scan order.
  int last_i = 0, last_n = 0;
  // Searches from the end of the scan, so the first nonzero coefficient met is the last one in
  // coding order. The jump leaves both loops at once and keeps its sub-block and its place in it.
  for (int i = static_cast<int>(groups.size()) - 1; i >= 0; --i) {
    for (int k = 15; k >= 0; --k) {
      const Pos g = groups[static_cast<size_t>(i)], s = sub[static_cast<size_t>(k)];
      if (at(4 * g.x + s.x, 4 * g.y + s.y) != 0) {
        last_i = i, last_n = k;
        goto found;
      }
    }
  }
found:
  const Pos lg = groups[static_cast<size_t>(last_i)], ls = sub[static_cast<size_t>(last_n)];
  int last_x = 4 * lg.x + ls.x, last_y = 4 * lg.y + ls.y;
  int cx = last_x, cy = last_y;
  // Under the vertical scan the two coordinates are sent in exchanged order. Just the coded pair
  // is swapped; last_i and last_n still point at the real position.
  if (type == 2) std::swap(cx, cy);
  // Last position prefixes and suffixes (9.3.4.2.3).
  const int offset = c_idx == 0 ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
  // The shift lets neighbouring prefix bins share a context in larger blocks. In an 8x8 luma block
  // the offset is 3 and the shift 1, so coordinate 5 (prefix 4) puts four ones on contexts 91, 91,
  // 92, 92 and the closing 0 on 93.
  const int shift = c_idx == 0 ? (log2 + 1) >> 2 : log2 - 2;
  // A prefix at this limit needs no closing zero, since no longer one exists. In an 8x8 block the
  // limit is 5, which coordinates 6 and 7 reach.
  const int max_prefix = (log2 << 1) - 1;
  for (int axis = 0; axis < 2; ++axis) {
    const int v = axis == 0 ? cx : cy;
    const int base = axis == 0 ? 88 : 120;
    const int p = GroupIdx(v);
    for (int i = 0; i < p; ++i) out.Bin(base + offset + (i >> shift), 1);
    if (p < max_prefix) out.Bin(base + offset + (p >> shift), 0);
  }
  // The suffixes follow after both prefixes, x before y, so this cannot be merged into the loop
  // above without changing the order of the bins.
  for (int axis = 0; axis < 2; ++axis) {
    const int v = axis == 0 ? cx : cy;
    const int p = GroupIdx(v);
    if (p > 3) out.BypassBits(static_cast<uint32_t>(v - MinInGroup(p)), (p >> 1) - 1);
  }
  const int w = n / 4;
  // Holds the coded flag of each sub-block, addressed by position and not by scan index, because
  // the contexts look at the right and lower neighbours.
  std::vector<int> csbf(static_cast<size_t>(w * w), 0);
  int prev_c1 = -1;  // greater1Ctx after the last flag of the previous sub-block with flags; -1 none yet
  for (int i = last_i; i >= 0; --i) {
    const Pos g = groups[static_cast<size_t>(i)];
    // Sub-blocks are visited from the last one back, so the neighbours to the right and below
    // either have their flag by now or lie beyond the last coefficient and still read 0. Outside
    // the block the value is 0 too.
    int right = g.x < w - 1 ? csbf[static_cast<size_t>(g.y * w + g.x + 1)] : 0;
    int below = g.y < w - 1 ? csbf[static_cast<size_t>((g.y + 1) * w + g.x)] : 0;
    bool infer_dc = false;
    int flag = 1;
    // The flag is sent just for sub-blocks strictly between the last one and the first. The last
    // is known to hold a coefficient, and sub-block 0 counts as coded even when it is empty.
    if (i < last_i && i > 0) {
      flag = 0;
      for (int k = 0; k < 16; ++k)
        flag |= at(4 * g.x + sub[static_cast<size_t>(k)].x, 4 * g.y + sub[static_cast<size_t>(k)].y) != 0;
      out.Bin((c_idx == 0 ? 40 : 42) + std::min(right + below, 1), flag);
      // With a coded flag of 1, fifteen zeros would prove that coefficient 0 is nonzero, so its
      // flag can be left out. The last sub-block and sub-block 0 do not get this rule, as their
      // flag was not sent.
      infer_dc = true;
    }
    csbf[static_cast<size_t>(g.y * w + g.x)] = flag;
    std::array<int, 16> sig{}, abs_level{};
    for (int k = 15; k >= 0; --k) {
      const Pos s = sub[static_cast<size_t>(k)];
      const int xc = 4 * g.x + s.x, yc = 4 * g.y + s.y;
      abs_level[static_cast<size_t>(k)] = std::abs(at(xc, yc));
      // Positions after the last coefficient need no flag, and the last coefficient itself is
      // known to be significant from its coded position.
      if (i == last_i && k > last_n) continue;
      if (i == last_i && k == last_n) {
        sig[static_cast<size_t>(k)] = 1;
        continue;
      }
      if (!flag) continue;
      // Reached with infer_dc still set when no earlier coefficient of this sub-block was
      // significant, so this one must be.
      if (k == 0 && infer_dc) {
        sig[0] = 1;
        continue;
      }
      const int bin = at(xc, yc) != 0;
      int sig_ctx;
      // A 4x4 block picks the context by position alone. In larger blocks the coefficient at (0,
      // 0) has a context to itself, and the others go by their place in the sub-block and by which
      // neighbours are coded.
      if (log2 == 2) {
        static constexpr int kMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
        sig_ctx = kMap[(yc << 2) + xc];
      } else if (xc + yc == 0) {
        sig_ctx = 0;
      } else {
        // Packs the two neighbour flags into 0 to 3: bit 0 for the right one, bit 1 for the lower
        // one. A coded right neighbour favours the upper rows, a coded lower neighbour the left
        // columns, and both together give 2 everywhere.
        const int prev = right + 2 * below;
        const int xp = xc & 3, yp = yc & 3;
        if (prev == 0) {
          sig_ctx = xp + yp == 0 ? 2 : (xp + yp < 3 ? 1 : 0);
        } else if (prev == 1) {
          sig_ctx = yp == 0 ? 2 : (yp == 1 ? 1 : 0);
        } else if (prev == 2) {
          sig_ctx = xp == 0 ? 2 : (xp == 1 ? 1 : 0);
        } else {
          sig_ctx = 2;
        }
        // Luma also separates the first sub-block from the rest and the scans of 8x8 blocks. For
        // luma 16x16 at (5, 0) with no coded neighbours the pattern gives 1, then 3 and 21 are
        // added, so the bin uses context 44 + 25 = 69.
        if (c_idx == 0) {
          if (g.x > 0 || g.y > 0) sig_ctx += 3;
          sig_ctx += log2 == 3 ? (type == 0 ? 9 : 15) : 21;
        } else {
          sig_ctx += log2 == 3 ? 9 : 12;
        }
      }
      // The chroma contexts of this flag come after the 27 luma ones, so they start at 44 + 27 =
      // 71.
      out.Bin(44 + (c_idx == 0 ? sig_ctx : 27 + sig_ctx), bin);
      sig[static_cast<size_t>(k)] = bin;
      if (bin) infer_dc = false;
    }
    // Greater1, greater2, signs, remainders.
    int ctx_set = (i == 0 || c_idx > 0) ? 0 : 2;
    // A value of 0 means that an earlier sub-block, the nearest one with coefficients, had a level
    // above 1. Larger levels are then likelier here, and the flags move to the next context set.
    if (prev_c1 == 0) ++ctx_set;
    int c1 = 1, num_g1 = 0, last_g1_pos = -1;
    std::array<int, 16> g1{}, g2{};
    bool any = false;
    for (int k = 15; k >= 0; --k) {
      if (!sig[static_cast<size_t>(k)]) continue;
      any = true;
      // At most eight greater1 flags are sent per sub-block. Later coefficients keep g1 at 0 and
      // send their whole size in the remainder.
      if (num_g1 < 8) {
        const int bin = abs_level[static_cast<size_t>(k)] > 1;
        out.Bin((c_idx == 0 ? 152 : 168) + ctx_set * 4 + std::min(3, c1), bin);
        g1[static_cast<size_t>(k)] = bin;
        ++num_g1;
        // c1 counts up while the levels are 1 and drops to 0 for good at the first larger one.
        // Levels 1, 1, 3, 1 in coding order use c1 = 1, 2, 3, 0.
        if (bin) {
          c1 = 0;
          if (last_g1_pos == -1) last_g1_pos = k;
        } else if (c1 > 0) {
          ++c1;
        }
      }
    }
    // A sub-block without significant coefficients leaves prev_c1 as it was, so the context set
    // follows the last sub-block that sent flags.
    if (any) prev_c1 = c1;
    // One greater2 flag at most is sent per sub-block, for the first coefficient whose greater1
    // flag was 1.
    if (last_g1_pos != -1) {
      const int bin = abs_level[static_cast<size_t>(last_g1_pos)] > 2;
      out.Bin((c_idx == 0 ? 176 : 180) + ctx_set, bin);
      g2[static_cast<size_t>(last_g1_pos)] = bin;
    }
    // Each significant coefficient sends its sign, ahead of the remainders, so the signs cannot be
    // folded into the loop that follows.
    for (int k = 15; k >= 0; --k)
      if (sig[static_cast<size_t>(k)]) {
        const Pos s = sub[static_cast<size_t>(k)];
        out.Bypass(at(4 * g.x + s.x, 4 * g.y + s.y) < 0);
      }
    int num_sig = 0, rice = 0;
    for (int k = 15; k >= 0; --k) {
      if (!sig[static_cast<size_t>(k)]) continue;
      const int base = 1 + g1[static_cast<size_t>(k)] + g2[static_cast<size_t>(k)];
      // A remainder follows only where the flags ran out before the level was settled. The
      // coefficient with the greater2 flag needs base 3, others of the first eight need base 2,
      // and later ones start at 1. Level 5 with both flags set sends 5 - 3 = 2; level 2 at the
      // same place sends nothing.
      if (base == (num_sig < 8 ? (k == last_g1_pos ? 3 : 2) : 1)) {
        const int abs_v = abs_level[static_cast<size_t>(k)];
        CodeRemaining(out, abs_v - base, rice);
        // The Rice parameter adapts after the value is coded, so it affects the next remainder. At
        // 0 a level of 4 exceeds 3 and raises it to 1; it stops at 4.
        if (abs_v > 3 * (1 << rice)) rice = std::min(rice + 1, 4);
      }
      // Counts every significant coefficient, including those without a remainder, to stay in step
      // with the eight greater1 flags.
      ++num_sig;
    }
  }
}

// ---- Fixtures ------------------------------------------------------------------------------------------

std::array<uint8_t, kRdContexts> RandomContexts(std::mt19937& rng) {
  std::array<uint8_t, kRdContexts> ctx{};
  // Bytes 0 to 125 are states 0 to 62 with either MPS. State 63 is left out because adaptive
  // contexts do not use it.
  for (auto& c : ctx) c = static_cast<uint8_t>(rng() % 126);
  return ctx;
}

struct Block {
  // The side length, the colour component (0 is luma) and an intra mode from 0 to 34, which can
  // steer the scan.
  int n, component, mode;
  std::vector<int16_t> coeff;
};
Block RandomBlock(std::mt19937& rng) {
  Block b;
  b.n = 4 << (rng() % 4);
  b.component = static_cast<int>(rng() % 3);
  // Chroma transforms end at 16x16 in 4:2:0, so a 32x32 chroma block is cut down to 16x16.
  if (b.component != 0 && b.n == 32) b.n = 16;
  b.mode = static_cast<int>(rng() % 35);
  b.coeff.assign(static_cast<size_t>(b.n * b.n), 0);
  const int density = 1 + static_cast<int>(rng() % 40);
  // Coefficients go into a top left square of this size, which varies the last position from the
  // first coefficient to the far corner.
  const int extent = 1 + static_cast<int>(rng() % b.n);
  for (int y = 0; y < extent; ++y)
    for (int x = 0; x < extent; ++x) {
      if (static_cast<int>(rng() % 100) >= density) continue;
      const int r = static_cast<int>(rng() % 100);
      // About 60% of the levels are 1, 25% are 2 to 4, and the rest reach up to 600, so the Rice
      // escape and the growth of its parameter are both exercised.
      const int mag = r < 60 ? 1 : (r < 85 ? 2 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 600));
      b.coeff[static_cast<size_t>(y * b.n + x)] = static_cast<int16_t>(rng() % 2 ? mag : -mag);
    }
  // Half of the blocks get one more coefficient at a random place, which can leave empty
  // sub-blocks between it and the others. The block may still end up empty, so the tests check for
  // that.
  if (rng() % 2) b.coeff[static_cast<size_t>(rng() % (b.n * b.n))] = static_cast<int16_t>(1 + rng() % 30);
  return b;
}

TEST(ResidualBits, PricesTheStandardsBinsOnTheStandardsContexts) {
  std::mt19937 rng(21);
  SliceCodingFacts facts;
  // With transform skip on, the estimator has a flag to price for 4x4 blocks, matching the `log2
  // == 2` argument given to CodeResidual below.
  facts.transform_skip_enabled = true;
  LcuAnalysis lcu;
  lcu.facts = &facts;
  int blocks = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Block b = RandomBlock(rng);
    if (CountNonzeroCoeffs(b.coeff.data(), b.n * b.n) == 0) continue;
    ++blocks;
    CuRecord cu;
    cu.lcu = &lcu;
    cu.pred_mode = rng() % 2 ? PredMode::kIntra : PredMode::kInter;
    cu.luma_dir = {static_cast<uint8_t>(b.mode), 0, 0, 0};
    cu.chroma_mode = {static_cast<uint8_t>(rng() % 3 == 0 ? 36 : b.mode), 0, 0, 0};
    cu.ts_flag = {static_cast<uint8_t>(rng() % 2), static_cast<uint8_t>(rng() % 2), 0};
    const int log2 = std::countr_zero(static_cast<unsigned>(b.n));
    ScanOrder scan;
    // Both sides take the scan from SelectScanOrder. This test checks the price for a given scan,
    // not the choice of the scan.
    SelectScanOrder(cu, scan, 0, log2, b.component == 0);

    RdCabacState st;
    st.ctx = RandomContexts(rng);
    // The sink copies the random contexts before the estimator changes `st`, so both start from
    // one state.
    BinSink sink(st.ctx);
    CodeResidual(sink, b.coeff.data(), b.n, b.component, scan.scan_idx, log2 == 2,
                 cu.ts_flag[b.component == 0 ? 0 : 1]);
    EstimateResidualCoding(cu, b.coeff.data(), 0, b.n, b.component, st);
    // The price is compared in 1/32768 bit, not in rounded bits, so one bin on a wrong context can
    // show even when the whole-bit total agrees.
    ASSERT_EQ(st.frac_bits, sink.frac()) << "trial " << trial << " n " << b.n << " component " << b.component;
    ASSERT_EQ(st.ctx, sink.priced_contexts()) << "trial " << trial;
    ASSERT_EQ(st.ctx, sink.coded_contexts()) << "trial " << trial;
  }
  // Guards against a pass in which too many blocks were empty and therefore skipped.
  EXPECT_GT(blocks, 2000);
}

// Over a stream of residual blocks, the estimate stays within 0.2% (plus the coder's flush) of the coded size.
TEST(ResidualBits, TracksTheCodedSize) {
  std::mt19937 rng(5);
  LcuAnalysis lcu;
  SliceCodingFacts facts;
  lcu.facts = &facts;
  RdCabacState st;
  for (auto& c : st.ctx) c = static_cast<uint8_t>(rng() % 40);
  // One sink and one state serve the whole stream. The contexts keep adapting from block to block
  // on both sides, as they would within a slice.
  BinSink sink(st.ctx);
  for (int trial = 0; trial < 2000; ++trial) {
    const Block b = RandomBlock(rng);
    if (CountNonzeroCoeffs(b.coeff.data(), b.n * b.n) == 0) continue;
    CuRecord cu;
    cu.lcu = &lcu;
    cu.pred_mode = PredMode::kInter;
    CodeResidual(sink, b.coeff.data(), b.n, b.component, 0, false, 0);
    EstimateResidualCoding(cu, b.coeff.data(), 0, b.n, b.component, st);
  }
  const double estimated = static_cast<double>(st.frac_bits) / kFracBitsPerBit;
  const double coded = static_cast<double>(sink.CodedBits());
  EXPECT_GT(coded, 100000);
  // The relative part allows for the gap between table prices and real arithmetic coding, and the
  // 16 bits for ending the stream.
  EXPECT_NEAR(estimated, coded, 0.002 * coded + 16) << "estimated " << estimated << " coded " << coded;
}

// ---- The standard's transform_tree --------------------------------------------------------------------

// The transform tree of one CU whose record holds one split level. `max_depth_inter` and `max_depth_intra`
// are the syntax values (the encoder's facts hold them plus one).
struct TreeCoder {
  // A reference, so the bins of the tree land in the sink the caller has already put the CU header
  // in.
  BinSink& out;
  const CuRecord& cu;
  // Transform sizes as log2 values, 4x4 to 32x32. They must agree with the size facts that
  // TreeFixture sets, or the two sides would infer different splits.
  int min_tb = 2, max_tb = 5, max_depth_inter = 0, max_depth_intra = 0;

  // Codes one node and then its children. `t` is the depth, `unit` the quadrant whose flags and
  // coefficients are read, and the last two are the chroma flags of the parent, which are ignored
  // at depth 0.
  void Tree(int log2, int t, int unit, int parent_cb, int parent_cr) {
    const bool intra = cu.pred_mode != PredMode::kInter;
    const bool intra_split = intra && cu.part_mode == PartMode::kNxN;
    // An NxN intra CU gets one more level, because its first split is forced and must not use up
    // the allowed depth.
    const int max_trafo_depth = intra ? max_depth_intra + (intra_split ? 1 : 0) : max_depth_inter;
    const bool inter_split = max_depth_inter == 0 && !intra && cu.part_mode != PartMode::k2Nx2N && t == 0;
    const bool split = cu.tu_depth > t;
    // inter_split needs no term of its own here: it requires max_depth_inter to be 0, and then `t
    // < max_trafo_depth` is already false at the root.
    if (log2 <= max_tb && log2 > min_tb && t < max_trafo_depth && !(intra_split && t == 0)) {
      // The context goes by size: 32x32 uses the first, 16x16 the second and 8x8 the third.
      out.Bin(rd_ctx::kSplitTransform + 5 - log2, split);
    } else {
      const bool inferred = log2 > max_tb || (intra_split && t == 0) || inter_split;
      EXPECT_EQ(inferred, split) << "the fixture's tree breaks the size rules";
    }
    const auto& cbf = cu.cbf[static_cast<size_t>(unit)];
    int cb = 0, cr = 0;
    if (log2 > 2) {
      // The flag is read from bit t of the unit's byte and kept for the children. If the parent
      // had no coefficients in this component, no bin is sent and the value stays 0.
      if (t == 0 || parent_cb) out.Bin(rd_ctx::kCbfChroma + t, cb = (cbf[1] >> t) & 1);
      if (t == 0 || parent_cr) out.Bin(rd_ctx::kCbfChroma + t, cr = (cbf[2] >> t) & 1);
    } else {
      // Four 4x4 luma blocks share one 4x4 block per chroma component, so no chroma flag is sent
      // at this size and the parent's holds.
      cb = parent_cb, cr = parent_cr;
    }
    if (split) {
      for (int k = 0; k < 4; ++k) Tree(log2 - 1, t + 1, k, cb, cr);
      return;
    }
    int luma = (cbf[0] >> t) & 1;
    // An unsplit inter tree with no chroma coefficients must have luma ones, since the root flag
    // already said that something is coded. The bin is left out in that case.
    if (intra || t != 0 || cb || cr) {
      out.Bin(rd_ctx::kCbfLuma + (t == 0 ? 1 : 0), luma);
    } else {
      EXPECT_EQ(luma, 1) << "an unsplit inter tree without chroma has luma coefficients";
    }
    const int n = 1 << log2;
    // The units lie one after another in the coefficient array. With n = 16, unit 2 starts at 512
    // in luma and at 128 in chroma.
    if (luma) Residual(cu.coeff[0] + unit * n * n, unit, n, 0);
    if (log2 > 2) {
      if (cb) Residual(cu.coeff[1] + unit * n * n / 4, unit, n / 2, 1);
      if (cr) Residual(cu.coeff[2] + unit * n * n / 4, unit, n / 2, 2);
    } else if (unit == 3) {
      if (cb) Residual(cu.coeff[1], 3, 4, 1);
      if (cr) Residual(cu.coeff[2], 3, 4, 2);
    }
  }
  void Residual(const int16_t* coeff, int unit, int n, int c_idx) {
    const int log2 = std::countr_zero(static_cast<unsigned>(n));
    ScanOrder scan;
    // The scan is chosen per unit, because under NxN each quadrant can have its own intra
    // direction.
    SelectScanOrder(cu, scan, unit, log2, c_idx == 0);
    CodeResidual(out, coeff, n, c_idx, scan.scan_idx, false, 0);
  }
};

// A CU with a transform tree of at most one split level that the size rules allow, random coefficients and
// consistent coded-block flags (a parent's flag set when a child's is).
struct TreeFixture {
  // `cu` points at `lcu` and at the coefficient vectors, and `lcu` points at `facts`. A copied or
  // moved fixture would still point into the old one, so the tests build it in place on the heap.
  SliceCodingFacts facts;
  LcuAnalysis lcu;
  CuRecord cu;
  std::vector<int16_t> coeff[3];
  int depth_inter = 0, depth_intra = 0;
  int log2 = 6;

  TreeFixture(std::mt19937& rng, bool force_intra) {
    lcu.facts = &facts;
    cu.lcu = &lcu;
    // Gives a smallest size of 4x4 and a largest of 32x32, the same limits as the defaults of
    // TreeCoder.
    facts.log2_min_tb_minus2 = 0;
    facts.log2_diff_max_min_tb = 3;
    depth_inter = static_cast<int>(rng() % 3), depth_intra = static_cast<int>(rng() % 3);
    facts.max_tr_depth_inter = static_cast<uint8_t>(depth_inter + 1);
    facts.max_tr_depth_intra = static_cast<uint8_t>(depth_intra + 1);
    cu.depth = static_cast<uint8_t>(rng() % 4);
    const bool intra = force_intra || rng() % 3 == 0;
    cu.pred_mode = intra ? PredMode::kIntra : PredMode::kInter;
    cu.part_mode = PartMode::k2Nx2N;
    // NxN is drawn just at depth 3, an 8x8 CU, which makes four 4x4 luma units.
    if (intra && cu.depth == 3 && rng() % 2) cu.part_mode = PartMode::kNxN;
    if (!intra && rng() % 2) cu.part_mode = rng() % 2 ? PartMode::k2NxN : PartMode::kNx2N;
    cu.luma_dir = {static_cast<uint8_t>(rng() % 35), static_cast<uint8_t>(rng() % 35), static_cast<uint8_t>(rng() % 35),
                   static_cast<uint8_t>(rng() % 35)};
    cu.chroma_mode = {36, 0, 0, 0};
    // The split the size rules allow at the root, at most one level.
    log2 = 6 - cu.depth;
    const bool intra_split = cu.part_mode == PartMode::kNxN;
    const int max_trafo = intra ? depth_intra + (intra_split ? 1 : 0) : depth_inter;
    // Cases in which the root splits without a flag: a 64x64 CU, an NxN intra CU, and a divided
    // inter CU when the inter depth is 0.
    const bool forced = log2 > 5 || intra_split || (!intra && depth_inter == 0 && cu.part_mode != PartMode::k2Nx2N);
    // Mirrors the condition in Tree at depth 0. The split is drawn at random only where a flag can
    // express it; otherwise it is fixed, so the tree stays valid.
    const bool coded = log2 <= 5 && log2 > 2 && 0 < max_trafo && !intra_split;
    cu.tu_depth = static_cast<int8_t>(forced ? 1 : (coded ? static_cast<int>(rng() % 2) : 0));
    // Coefficients and their flags.
    const int s = 64 >> cu.depth;
    coeff[0].assign(static_cast<size_t>(s * s), 0);
    coeff[1].assign(static_cast<size_t>(s * s / 4), 0);
    coeff[2].assign(static_cast<size_t>(s * s / 4), 0);
    for (int c = 0; c < 3; ++c) cu.coeff[c] = coeff[c].data();
    const int units = cu.tu_depth ? 4 : 1;
    const int n = s >> cu.tu_depth;
    const bool chroma_4x4 = n == 4;
    for (int k = 0; k < units; ++k) {
      for (int c = 0; c < 3; ++c) {
        // With 4x4 luma units the chroma is filled once, on unit 3, where Tree also codes it.
        if (c > 0 && chroma_4x4 && k != 3) continue;
        const int m = c == 0 ? n : (chroma_4x4 ? 4 : n / 2);
        // m is the block size in this component, so the offset matches the one in Tree: for luma
        // size 16, chroma unit 2 starts at 2 * 8 * 8 = 128.
        int16_t* block = c == 0 || !chroma_4x4 ? cu.coeff[c] + k * m * m : cu.coeff[c];
        if (rng() % 2) {
          const int count = 1 + static_cast<int>(rng() % 6);
          for (int i = 0; i < count; ++i)
            block[rng() % static_cast<unsigned>(m * m)] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
        }
        // The drawn values run from -4 to 4 and can be 0 or land on the same place twice, so the
        // flag comes from a count of the final block.
        const bool any = CountNonzeroCoeffs(block, m * m) != 0;
        if (!any) continue;
        const int t = cu.tu_depth;
        if (c == 0 || !chroma_4x4) {
          cu.cbf[static_cast<size_t>(k)][static_cast<size_t>(c)] |= static_cast<uint8_t>(1 << t);
        } else {
          // 4x4 chroma is coded with the parent's flag: bit 0 on every unit, and bit 1 on unit 3.
          for (auto& u : cu.cbf) u[static_cast<size_t>(c)] |= 1;
          cu.cbf[3][static_cast<size_t>(c)] |= static_cast<uint8_t>(1 << t);
        }
      }
    }
    // Parents: bit 0 of every unit's byte when any child has its flag.
    if (cu.tu_depth == 1) {
      for (int c = 0; c < 3; ++c) {
        uint8_t any = 0;
        for (auto& u : cu.cbf) any |= static_cast<uint8_t>((u[static_cast<size_t>(c)] >> 1) & 1);
        // The flag goes into every unit's byte because Tree reads the root from unit 0, whichever
        // child has the coefficients.
        for (auto& u : cu.cbf) u[static_cast<size_t>(c)] |= any;
      }
    }
    // An unsplit inter tree without chroma coefficients has luma ones (rqt_root_cbf said so).
    if (!intra && cu.tu_depth == 0 && ((cu.cbf[0][1] | cu.cbf[0][2]) & 1) == 0) {
      if (CountNonzeroCoeffs(cu.coeff[0], s * s) == 0) cu.coeff[0][0] = 1;
      cu.cbf[0][0] |= 1;
    }
  }
};

TEST(TransformTreeBits, PricesTheStandardsTransformTree) {
  std::mt19937 rng(77);
  int trees = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    auto fx = std::make_unique<TreeFixture>(rng, false);
    CuRecord& cu = fx->cu;
    const bool intra = cu.pred_mode != PredMode::kInter;
    const int depth_inter = fx->depth_inter, depth_intra = fx->depth_intra, log2 = fx->log2;
    ++trees;
    RdCabacState st;
    st.ctx = RandomContexts(rng);
    BinSink sink(st.ctx);
    TreeCoder coder{sink, cu};
    coder.max_depth_inter = depth_inter;
    coder.max_depth_intra = depth_intra;
    coder.Tree(log2, 0, 0, 0, 0);
    uint8_t pending = 0;
    EstimateTransformTree(st, cu, 0, 0, &pending);
    ASSERT_EQ(st.frac_bits, sink.frac()) << "trial " << trial << " depth " << int{cu.depth} << " part "
                                         << static_cast<int>(cu.part_mode) << " tu " << int{cu.tu_depth} << " intra "
                                         << intra << " limits " << depth_inter << "/" << depth_intra;
    // Equal totals could hide bins on swapped contexts, so the final states must match as well.
    ASSERT_EQ(st.ctx, sink.priced_contexts()) << "trial " << trial;
  }
  EXPECT_GT(trees, 3000);
}

// An intra CU priced in its passes (the luma of each prediction unit, then the chroma) costs, in whole bits,
// exactly what the standard's coding_unit syntax costs, and leaves the same contexts.
TEST(IntraCuBits, PassesAddUpToTheStandardsCodingUnit) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 3000; ++trial) {
    auto fx = std::make_unique<TreeFixture>(rng, true);
    CuRecord& cu = fx->cu;
    fx->facts.slice_type = rng() % 2 ? SliceType::kI : SliceType::kP;
    fx->lcu.in_picture.fill(1);
    // Set up so that no neighbouring CU counts as available, which fixes the context of the skip
    // flag.
    fx->lcu.depth.fill(0xFF);
    const int pus = cu.part_mode == PartMode::kNxN ? 4 : 1;
    for (int p = 0; p < 4; ++p) {
      cu.mpm[static_cast<size_t>(p)] = {static_cast<uint8_t>(rng() % 35), static_cast<uint8_t>(rng() % 35),
                                        static_cast<uint8_t>(rng() % 35)};
      // Random directions would seldom hit the candidate list, so half of them are taken from it
      // to cover both ways of coding the mode.
      if (rng() % 2) cu.luma_dir[static_cast<size_t>(p)] = cu.mpm[static_cast<size_t>(p)][rng() % 3];
    }
    cu.chroma_mode[0] = rng() % 2 ? 36 : static_cast<uint8_t>(rng() % 35);

    RdCabacState st;
    st.ctx = RandomContexts(rng);
    BinSink sink(st.ctx);
    // coding_unit: cu_skip_flag and pred_mode_flag outside I slices, part_mode at the smallest size, the
    // luma modes, the chroma mode, then the transform tree.
    if (fx->facts.slice_type != SliceType::kI) {
      sink.Bin(rd_ctx::kCuSkip, 0);  // no neighbour is available
      sink.Bin(rd_ctx::kPredMode, 1);
    }
    if (cu.depth == 3) sink.Bin(rd_ctx::kPartMode, cu.part_mode == PartMode::k2Nx2N);
    // The flags of all prediction units come first and their mode indices after them, hence two
    // loops.
    for (int p = 0; p < pus; ++p) {
      const auto& mpm = cu.mpm[static_cast<size_t>(p)];
      const auto it = std::find(mpm.begin(), mpm.end(), cu.luma_dir[static_cast<size_t>(p)]);
      sink.Bin(rd_ctx::kPrevIntraLuma, it != mpm.end());
    }
    for (int p = 0; p < pus; ++p) {
      const auto& mpm = cu.mpm[static_cast<size_t>(p)];
      // The list may hold the same mode twice, and the search takes the first match. An index of 3
      // means that the mode is not in the list.
      const auto idx = std::find(mpm.begin(), mpm.end(), cu.luma_dir[static_cast<size_t>(p)]) - mpm.begin();
      if (idx == 0) sink.Bypass(0);
      // Index 0 is the single bin 0, index 1 is 10 and index 2 is 11, all bypass.
      if (idx == 1 || idx == 2) sink.BypassBits(idx == 1 ? 2 : 3, 2);
      // A mode outside the list takes five bypass bins. Their values do not change the price, so
      // zeros stand in for the real remainder.
      if (idx == 3) sink.BypassBits(0, 5);
    }
    sink.Bin(rd_ctx::kIntraChroma, cu.chroma_mode[0] != 36);
    if (cu.chroma_mode[0] != 36) sink.BypassBits(0, 2);
    TreeCoder coder{sink, cu};
    coder.max_depth_intra = fx->depth_intra;
    coder.Tree(fx->log2, 0, 0, 0, 0);

    uint32_t bits = 0;
    // Each call returns whole bits, so the sum matches only if the remainder below one bit is
    // handed on through `st`. Two passes of 1.5 bits must give 1 and then 2, not 1 and 1. Pricing
    // luma ahead of chroma is harmless, as the cost depends just on the order of bins within each
    // context.
    for (int p = 0; p < pus; ++p) bits += IntraCuBits(cu, p, false, st);
    bits += IntraCuBits(cu, 0, true, st);
    ASSERT_EQ(bits, sink.frac() >> 15) << "trial " << trial << " depth " << int{cu.depth} << " tu " << int{cu.tu_depth};
    for (size_t i = 0; i < st.ctx.size(); ++i)
      ASSERT_EQ(st.ctx[i], sink.priced_contexts()[i]) << "context " << i << " trial " << trial << " part "
                                                      << static_cast<int>(cu.part_mode) << " tu " << int{cu.tu_depth};
  }
}

// An inter CU: the estimate is exactly the cost of the standard's coding_unit and prediction_unit syntax.
TEST(InterCuBits, PricesTheStandardsCodingUnit) {
  std::mt19937 rng(45);
  int cus = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    auto fx = std::make_unique<TreeFixture>(rng, false);
    CuRecord& cu = fx->cu;
    if (cu.pred_mode != PredMode::kInter) continue;
    SliceCodingFacts& f = fx->facts;
    f.slice_type = rng() % 2 ? SliceType::kB : SliceType::kP;
    f.num_ref_active = {static_cast<uint8_t>(1 + rng() % 4), static_cast<uint8_t>(1 + rng() % 4)};
    f.mvd_l1_zero = rng() % 4 == 0;
    f.current_pic_id = 99;
    fx->lcu.in_picture.fill(1);
    fx->lcu.depth.fill(0xFF);
    const int pus = cu.part_mode == PartMode::k2Nx2N ? 1 : 2;
    const bool small = cu.depth == 3 && cu.part_mode != PartMode::k2Nx2N;  // 8x4 and 4x8: no bi-prediction
    for (int p = 0; p < pus; ++p) {
      const auto pi = static_cast<size_t>(p);
      cu.mergeFlag[pi] = rng() % 3 == 0;
      cu.mergeIdx[pi] = static_cast<int8_t>(rng() % 5);
      // A bit mask of reference lists: 1 for list 0, 2 for list 1, 3 for both. P slices have list
      // 0 alone.
      int lists = f.slice_type == SliceType::kB ? 1 + static_cast<int>(rng() % 3) : 1;
      if (small && lists == 3) lists = 1;
      for (int l = 0; l < 2; ++l) {
        const auto li = static_cast<size_t>(l);
        // An index of -1 marks a list as unused.
        cu.motion[pi].refIdx[li] = (lists >> l & 1) ? static_cast<int8_t>(rng() % f.num_ref_active[li]) : -1;
        // About a quarter of the references are the current picture (id 99), whose vector
        // differences are priced in whole samples.
        cu.motion[pi].ref_pic[li] = rng() % 4 == 0 ? 99 : 1;
        const int big = rng() % 3 == 0 ? 300 : 6;
        cu.mvd[pi][li] = {static_cast<int32_t>(rng() % (2 * big + 1)) - big,
                          static_cast<int32_t>(rng() % (2 * big + 1)) - big};
        cu.mvpIdx[pi][li] = static_cast<int8_t>(rng() % 2);
      }
    }
    // Bit 0 of unit 0 holds the root flags, which the fixture has already raised from the
    // children.
    const bool root = ((cu.cbf[0][0] | cu.cbf[0][1] | cu.cbf[0][2]) & 1) != 0;
    const bool root_coded = !(cu.part_mode == PartMode::k2Nx2N && cu.mergeFlag[0]);
    if (!root_coded && !root) continue;  // that CU is a skipped one
    ++cus;

    RdCabacState st;
    st.ctx = RandomContexts(rng);
    BinSink sink(st.ctx);
    sink.Bin(rd_ctx::kCuSkip, 0);
    sink.Bin(rd_ctx::kPredMode, 0);
    switch (cu.part_mode) {  // AMP off
      case PartMode::k2Nx2N:
        sink.Bin(rd_ctx::kPartMode, 1);
        break;
      case PartMode::k2NxN:
        sink.Bin(rd_ctx::kPartMode, 0), sink.Bin(rd_ctx::kPartMode + 1, 1);
        break;
      default:
        sink.Bin(rd_ctx::kPartMode, 0), sink.Bin(rd_ctx::kPartMode + 1, 0);
        break;
    }
    const auto mvd_coding = [&](int x, int y) {
      // Both greater0 flags share one context, so the second is priced on the state the first has
      // left. Both come before the greater1 flags, which share another.
      sink.Bin(rd_ctx::kMvdGreater0, x != 0), sink.Bin(rd_ctx::kMvdGreater0, y != 0);
      if (x != 0) sink.Bin(rd_ctx::kMvdGreater1, std::abs(x) > 1);
      if (y != 0) sink.Bin(rd_ctx::kMvdGreater1, std::abs(y) > 1);
      for (const int v : {x, y}) {
        if (v == 0) continue;
        if (std::abs(v) > 1) {
          // The rest is an order-1 Exp-Golomb code. A component of 5 leaves 3: one 1 takes off 2,
          // then 0 and the two bits 01 follow, four bins.
          uint32_t rest = static_cast<uint32_t>(std::abs(v) - 2);
          int k = 1;
          while (rest >= (1u << k)) sink.Bypass(1), rest -= 1u << k, ++k;
          sink.Bypass(0), sink.BypassBits(rest, k);
        }
        sink.Bypass(v < 0);
      }
    };
    for (int p = 0; p < pus; ++p) {
      const auto pi = static_cast<size_t>(p);
      const PuMotion& m = cu.motion[pi];
      sink.Bin(rd_ctx::kMergeFlag, cu.mergeFlag[pi]);
      if (cu.mergeFlag[pi]) {
        // A unary code for up to four: the first bin has a context and the others are bypass.
        // Index 4 is four ones without a closing zero.
        for (int i = 0; i < 4; ++i) {
          const int bin = i < cu.mergeIdx[pi];
          if (i == 0)
            sink.Bin(rd_ctx::kMergeIdx, bin);
          else
            sink.Bypass(bin);
          if (!bin) break;
        }
        // A merged unit takes its motion from the candidate, so no reference, difference or
        // predictor flag follows.
        continue;
      }
      const bool bi = m.refIdx[0] >= 0 && m.refIdx[1] >= 0;
      if (f.slice_type == SliceType::kB) {
        // The 8x4 and 4x8 units cannot use both lists, so this bin is left out and the choice of
        // list follows at once.
        if (!small) sink.Bin(rd_ctx::kInterPredIdc + cu.depth, bi);
        if (!bi) sink.Bin(rd_ctx::kInterPredIdc + 4, m.refIdx[1] >= 0);
      }
      for (int l = 0; l < 2; ++l) {
        const auto li = static_cast<size_t>(l);
        if (m.refIdx[li] < 0) continue;
        const int n = f.num_ref_active[li], r = m.refIdx[li];
        if (n > 1) {
          // Truncated rice with cMax n - 1: the first two bins on contexts, the rest bypass.
          for (int i = 0; i < n - 1; ++i) {
            const int bin = i < r;
            if (i < 2)
              sink.Bin(rd_ctx::kRefIdx + i, bin);
            else
              sink.Bypass(bin);
            if (!bin) break;
          }
        }
        int x = cu.mvd[pi][li].x, y = cu.mvd[pi][li].y;
        // An arithmetic shift turns quarter samples into whole ones and rounds down, so -5 becomes
        // -2.
        if (m.ref_pic[li] == 99) x >>= 2, y >>= 2;
        // When the slice says so, a bi-predicted unit sends no difference for list 1, but its
        // predictor flag is still sent.
        if (!(l == 1 && f.mvd_l1_zero && bi)) mvd_coding(x, y);
        sink.Bin(rd_ctx::kMvpFlag, cu.mvpIdx[pi][li]);
      }
    }
    if (root_coded) sink.Bin(rd_ctx::kRqtRootCbf, root);
    if (root) {
      TreeCoder coder{sink, cu};
      coder.max_depth_inter = fx->depth_inter;
      coder.Tree(fx->log2, 0, 0, 0, 0);
    }
    const uint32_t bits = EstimateInterCuBits(st, cu);
    ASSERT_EQ(bits, sink.frac() >> 15) << "trial " << trial;
    ASSERT_EQ(st.ctx, sink.priced_contexts()) << "trial " << trial;
  }
  EXPECT_GT(cus, 1500);
}

TEST(RdCabacState, OneBinTheTableAndTheTransitions) {
  RdCabacState st;
  st.ctx[5] = 0;
  AddContextBin(st, 5, 0);  // the MPS of state byte 0
  EXPECT_EQ(st.frac_bits, 31523u);
  EXPECT_EQ(st.ctx[5], 2);
  st.ctx[6] = 1;
  AddContextBin(st, 6, 0);  // the LPS of state byte 1 (MPS 1, state 0) flips the MPS
  EXPECT_EQ(st.ctx[6], 0);
  for (int p = 0; p < 64; ++p) {
    for (int m = 0; m < 2; ++m) {
      const int s = 2 * p + m;
      // The index is twice the state byte plus the bin. A bin equal to m is the MPS and one of 1 -
      // m the LPS, so the two checks cover all 256 entries.
      EXPECT_EQ(kNextState[static_cast<size_t>(2 * s + m)], (ovx_h265::kTransIdxMps[p] << 1) | m);
      EXPECT_EQ(kNextState[static_cast<size_t>(2 * s + 1 - m)],
                (ovx_h265::kTransIdxLps[p] << 1) | (p == 0 ? 1 - m : m));
    }
  }
}

TEST(RdCabacState, FractionsCarryAcrossResetsAndCopiesStopAtTheFirst192Contexts) {
  RdCabacState st;
  st.frac_bits = 40000;
  st.header[0] = 7;
  ResetRdCounter(st);
  // The reset drops the whole bits and keeps the remainder: 40000 - 32768 = 7232.
  EXPECT_EQ(st.frac_bits, 7232u);
  EXPECT_EQ(st.header[0], 0u);
  st.frac_bits += 30000;
  // 7232 + 30000 = 37232, one whole bit. Without the kept remainder it would have been 0.
  EXPECT_EQ(RdStateBits(st), 1u);

  RdCabacState src, dst;
  src.ctx.fill(9);
  src.frac_bits = 123;
  src.header = {1, 2};
  src.coder_words = {3, 4, 5, 6};
  CopyRdCabacState(dst, src);
  EXPECT_EQ(dst.frac_bits, 123u);
  EXPECT_EQ(dst.header, src.header);
  // The copy leaves coder_words and the contexts from 192 up as they were in the target. A caller
  // that needs those must copy them itself.
  EXPECT_EQ(dst.coder_words[0], 0u);
  EXPECT_EQ(dst.ctx[191], 9);
  EXPECT_EQ(dst.ctx[192], 0);
}

// Small syntax elements on a state whose contexts are all at state byte 0 (MPS 0, p 0: the MPS costs 31523,
// the LPS 34297).

TEST(CuHeaderBits, BinarisationsOfTheCuHeader) {
  const auto fresh = [] {
    RdCabacState st;
    st.ctx.fill(0);
    return st;
  };
  SliceCodingFacts facts;
  facts.slice_type = SliceType::kP;
  facts.num_ref_active = {4, 0};
  facts.current_pic_id = 99;
  LcuAnalysis lcu;
  lcu.facts = &facts;
  CuRecord cu;
  cu.lcu = &lcu;
  cu.depth = 1;

  // Merge index 4: one context bin (1) and three bypass bins; index 1: one context bin and one bypass bin.
  auto st = fresh();
  cu.mergeIdx[0] = 4;
  EstimateMergeIdx(st, cu, 0);
  EXPECT_EQ(st.frac_bits, 34297u + 3 * 32768u);
  st = fresh();
  cu.mergeIdx[0] = 1;
  EstimateMergeIdx(st, cu, 0);
  EXPECT_EQ(st.frac_bits, 34297u + 32768u);

  // A vector difference (5, -1): two greater0 bins (1, 1), greater1 bins 1 and 0, an order-1 code of 3
  // (4 bits) and two signs.
  st = fresh();
  cu.motion[0].refIdx = {0, -1};
  cu.motion[0].ref_pic = {1, 0};
  cu.mvd[0][0] = {5, -1};
  EstimateMvd(st, cu, 0, 0);
  // greater0 on context 20: LPS from byte 0 (34297), then byte 1 (MPS 1): the MPS costs 31523.
  // greater1 on context 21: 1 (LPS, 34297) then 0 (byte 1 has MPS 1: LPS again, 34297).
  EXPECT_EQ(st.frac_bits, 34297u + 31523u + 34297u + 34297u + 6 * 32768u);
  // The same difference against the current picture counts whole samples: (8, 4) is (2, 1).
  st = fresh();
  cu.motion[0].ref_pic = {99, 0};
  cu.mvd[0][0] = {8, 4};
  EstimateMvd(st, cu, 0, 0);
  // Here the order-1 code holds 0, which takes two bins, the closing 0 and one suffix bit. The
  // other two bypass bins are the signs.
  EXPECT_EQ(st.frac_bits, 34297u + 31523u + 34297u + 34297u + 2 * 32768u + 2 * 32768u);

  // Reference index 3 of 4: bins 1 (context 150), 1 (context 151), 1 (bypass); index 1: 1, then 0.
  cu.mergeFlag[0] = 0;
  cu.part_mode = PartMode::k2Nx2N;
  cu.mvd[0][0] = {0, 0};
  cu.mvpIdx[0] = {0, 0};
  cu.motion[0].ref_pic = {1, 0};
  const auto pu_info = [&](int ref) {
    auto s = fresh();
    cu.motion[0].refIdx = {static_cast<int8_t>(ref), -1};
    EstimatePuInfo(s, cu);
    return s.frac_bits;
  };
  // merge_flag 0, the two greater0 bins of (0, 0) on one context (the second from byte 2), mvp flag 0.
  const uint64_t tail = 31523u + 31523u + 29856u + 31523u;
  EXPECT_EQ(pu_info(3), tail + 34297u + 34297u + 32768u);
  EXPECT_EQ(pu_info(1), tail + 34297u + 31523u);

  // Value 2 at order 1: a 1 takes off 2, then come 0 and two zero bits, four bins.
  EXPECT_EQ(([] {
              RdCabacState s;
              EstimateExpGolombBins(2, 1, s);
              return s.frac_bits;
            }()),
            4u * 32768u);
}

TEST(CuHeaderBits, SkippedCuAndSplitFlag) {
  SliceCodingFacts facts;
  facts.slice_type = SliceType::kP;
  LcuAnalysis lcu;
  lcu.facts = &facts;
  lcu.in_picture.fill(1);
  lcu.depth.fill(0xFF);
  CuRecord cu;
  cu.lcu = &lcu;
  cu.skip = 1;
  cu.mergeIdx[0] = 0;
  RdCabacState st;
  st.ctx.fill(0);
  st.frac_bits = 40000;
  // Skip flag (LPS 34297) and merge index 0 (MPS 31523) after a reset that keeps 7232.
  EXPECT_EQ(EstimateInterCuBits(st, cu), (7232u + 34297u + 31523u) >> 15);
  EXPECT_EQ(cu.coeff_bits, 0u);

  // split_cu_flag of a depth-3 CU costs nothing; a 64x64 CU with its neighbours outside uses context 1.
  CuRecord eight;
  eight.lcu = &lcu;
  eight.depth = 3;
  RdCabacState s2;
  AddSplitFlagCost(&eight, 3, s2);
  EXPECT_EQ(s2.frac_bits, 0u);
  CuRecord big;
  big.lcu = &lcu;
  big.depth = 0;
  RdCabacState s3;
  s3.ctx.fill(0);
  // A value other than 0 makes use of this context visible, since coding either bin moves state
  // byte 20. Context 2 must stay as it was.
  s3.ctx[1] = 20;
  AddSplitFlagCost(&big, 0, s3);
  EXPECT_NE(s3.ctx[1], 20);
  EXPECT_EQ(s3.ctx[2], 0);
}

TEST(SaoBits, TypeOfCrIsNotPricedAndTheFastCountMatches) {
  SaoLcuParam p;
  p.iTypeIdx = {2, 1, 1};
  p.iOffset[0] = {3, 1, 0, -7};
  p.iOffset[1] = {7, 0, -2, -1};
  p.iOffset[2] = {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    RdCabacState st;
    st.ctx.fill(0);
    const uint32_t fast = SaoParamBitsFast(p, c, st);
    SaoParamBits(p, c, st);
    EXPECT_EQ(fast, RdStateBits(st)) << "component " << c;
  }
  // Cr of an edge class: the four offsets only (1 bit each for zeros), no type, no class.
  RdCabacState st;
  SaoParamBits(p, 2, st);
  EXPECT_EQ(st.frac_bits, 4u * 32768u);
  EXPECT_EQ(p.iBandPos[0], 2);  // the class, for the syntax writer
  // Band offset: magnitudes, signs of nonzero offsets, 5 bits of position.
  SaoLcuParam band;
  band.iTypeIdx = {4, -1, -1};
  // A magnitude m takes m + 1 bins, but 7 is the cap and needs no closing zero. 2, 7, 0 and 1 take
  // 3, 7, 1 and 2 bins, and the three nonzero offsets add a sign each, for 23 bits in total.
  band.iOffset[0] = {2, -7, 0, 1};
  RdCabacState sb;
  sb.ctx.fill(0);
  EXPECT_EQ(SaoParamBitsFast(band, 0, sb), 1u /* type bin, 34297 >> 15 */ + 1 + (3 + 7 + 1 + 2) + 3 + 5);
}

}  // namespace
}  // namespace ovx_h265e

namespace ovx_h265e {
namespace {

TEST(PaletteBits, RunsAndCuSizes) {
  struct Case {
    int run, max_run;
    bool copy_above;
    // For runs after an index, this value picks the context of the first bin: 0, 1 and 4 give the
    // first, second and third in the cases below.
    int prev_index;
    int ctx_bins;       // context-coded bins expected
    int bypass_bins;    // bypass bins expected
    int first_context;  // context of the first bin
  };
  // Run 5 lies in the group 4 to 7, so its prefix is 1110 and two bits pick the place. Run 9 lies
  // in the group from 8, which a maximum of 10 cuts to three values; its prefix is the longest
  // possible and has no closing zero.
  const Case cases[] = {
      {0, 0, false, 0, 0, 0, -1},                                  // nothing when maxRun is 0
      {0, 10, false, 0, 1, 0, rd_ctx::kPaletteRunAfterIndex},      // prefix 0, terminating 0
      {1, 10, true, 0, 2, 0, rd_ctx::kPaletteRunAfterCopy},        // prefix 1 and its end
      {5, 10, false, 4, 4, 2, rd_ctx::kPaletteRunAfterIndex + 2},  // prefix 3, suffix 2 bits
      {9, 10, false, 1, 4, 2, rd_ctx::kPaletteRunAfterIndex + 1},  // prefix 4 = maxRun's: truncated binary of 1 in 3
  };
  for (const Case& c : cases) {
    RdCabacState st;
    st.ctx.fill(0);
    PaletteRunBits(c.run, c.copy_above, c.prev_index, c.max_run, st);
    // Each context bin on a fresh context costs 31523 or 34297; count them by the counter's remainder.
    const uint64_t bypass = static_cast<uint64_t>(c.bypass_bins) * 32768u;
    // The subtraction below is unsigned and would wrap round if the total were smaller than the
    // bypass share.
    ASSERT_GE(st.frac_bits, bypass) << c.run;
    const uint64_t ctx_cost = st.frac_bits - bypass;
    // The price of a context bin drifts as its state adapts, so a range is checked. For up to four
    // bins the ranges of neighbouring counts stay apart: four reach 140000 at most, five would
    // start at 145000.
    EXPECT_GE(ctx_cost, static_cast<uint64_t>(c.ctx_bins) * 29000u) << c.run;
    EXPECT_LE(ctx_cost, static_cast<uint64_t>(c.ctx_bins) * 35000u) << c.run;
    if (c.first_context >= 0) {
      EXPECT_NE(st.ctx[static_cast<size_t>(c.first_context)], 0) << c.run;
    }
  }

  // num_palette_indices_minus1 with MaxPaletteIndex 1 (Rice parameter 3): 23 takes 6 bins, 24 the escape
  // of 3 + 4 bins, 32 that of 3 + 6 (an order-3 code of 8); the other elements stay alike.
  const auto index_bits = [](size_t count, bool final_copy, const std::vector<PaletteRun>& runs,
                             bool signalled_coded = true) {
    const std::vector<PaletteIndexCode> indices(count);
    PaletteSyntax syn;
    syn.signalled_coded = signalled_coded;
    syn.max_palette_index = 1;
    syn.indices = indices;
    syn.runs = runs;
    syn.final_copy = final_copy;
    RdCabacState st;
    st.ctx.fill(0);
    PaletteSyntaxBits(syn, st);
    return std::pair{st.frac_bits, st.ctx};
  };
  const uint64_t base = index_bits(24, false, {}).first;
  // The argument is the count and the stream codes the count minus one. 25 against 24 therefore
  // compares the codes of 24 and 23, 7 bins against 6.
  EXPECT_EQ(index_bits(25, false, {}).first, base + 1 * kFracBitsPerBit);
  EXPECT_EQ(index_bits(33, false, {}).first, base + 3 * kFracBitsPerBit);
  // The final-run flag is one context bin; a run whose copy-above flag the stream leaves out costs none.
  EXPECT_NE(index_bits(24, true, {}).second[rd_ctx::kPaletteFinalRun],
            index_bits(24, false, {}).second[rd_ctx::kPaletteFinalRun]);
  PaletteRun silent;
  silent.type_coded = 0;
  EXPECT_EQ(index_bits(24, false, {silent}).first, base);
  PaletteRun coded = silent;
  coded.type_coded = 1;
  // The flag is coded on a context at state byte 0 as the MPS, so it adds the price in entry 0.
  EXPECT_EQ(index_bits(24, false, {coded}).first, base + kEntropyBits[0]);
  // With 63 reused entries the stream has no count of new entries (one bit for a count of 0).
  EXPECT_EQ(index_bits(24, false, {}, false).first, base - kFracBitsPerBit);

  SliceCodingFacts facts;
  LcuAnalysis lcu;
  lcu.facts = &facts;
  CuRecord cu;
  cu.lcu = &lcu;
  cu.depth = 0;  // 64x64: not a palette size
  RdCabacState st;
  // A CU that cannot use a palette has no palette flag to send, so its price is 0. The same holds
  // below for a CU of an allowed size that is divided.
  EXPECT_EQ(PaletteCuBits(cu, {}, st), 0u);
  cu.depth = 1;
  cu.part_mode = PartMode::k2NxN;
  EXPECT_EQ(PaletteCuBits(cu, {}, st), 0u);
  cu.part_mode = PartMode::k2Nx2N;
  cu.palette_flag = 1;
  EXPECT_GT(PaletteCuBits(cu, {}, st), 0u);
}

}  // namespace
}  // namespace ovx_h265e
