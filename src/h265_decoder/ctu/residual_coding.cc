#include "h265_decoder/ctu/slice_decoder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "h265_common/scan_tables.h"

namespace ovx_h265d {
namespace {

using namespace ovx_h265;  // NOLINT: the context offsets read as the standard's syntax element names

const ScanPos* SubBlockScan(int log2_sb, int scan_idx) {
  switch (log2_sb) {
    case 0:  // a 1x1 scan: only entry 0 of the 2x2 one is used
    case 1:
      return kScan2x2[scan_idx].data();
    case 2:
      return kScan4x4[scan_idx].data();
    default:
      return kScan8x8[scan_idx].data();
  }
}

// sig_coeff_flag contexts (9.3.4.2.5) by scan position within a 4x4 sub-block, for each scanIdx: the 4x4
// transform block's own map, and for larger blocks the pattern of the coded sub-blocks to the right
// (bit 0) and below (bit 1).
struct SigContextTables {
  uint8_t block4x4[3][16];
  uint8_t pattern[3][4][16];
};
constexpr SigContextTables MakeSigContextTables() {
  constexpr uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
  SigContextTables t{};
  for (int scan = 0; scan < 3; ++scan) {
    for (int p = 0; p < 16; ++p) {
      const int xp = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(p)].x;
      const int yp = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(p)].y;
      t.block4x4[scan][p] = kCtxIdxMap[(yp << 2) + xp];
      t.pattern[scan][0][p] = static_cast<uint8_t>((xp + yp == 0) ? 2 : (xp + yp < 3) ? 1 : 0);
      t.pattern[scan][1][p] = static_cast<uint8_t>(yp == 0 ? 2 : (yp == 1 ? 1 : 0));
      t.pattern[scan][2][p] = static_cast<uint8_t>(xp == 0 ? 2 : (xp == 1 ? 1 : 0));
      t.pattern[scan][3][p] = 2;
    }
  }
  return t;
}
constexpr SigContextTables kSigContexts = MakeSigContextTables();

// Where each position lies in each scan: [scanIdx][y * size + x] for the 2x2, 4x4 and 8x8 scans.
struct InverseScans {
  uint8_t s2x2[3][4];
  uint8_t s4x4[3][16];
  uint8_t s8x8[3][64];
  // The 4x4 scan by the last position as decoded, before the vertical scan exchanges x and y.
  uint8_t last4x4[3][16];
};
constexpr InverseScans MakeInverseScans() {
  InverseScans t{};
  for (int scan = 0; scan < 3; ++scan) {
    for (int i = 0; i < 4; ++i) {
      const ScanPos p = kScan2x2[static_cast<size_t>(scan)][static_cast<size_t>(i)];
      t.s2x2[scan][p.y * 2 + p.x] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 16; ++i) {
      const ScanPos p = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(i)];
      t.s4x4[scan][p.y * 4 + p.x] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 64; ++i) {
      const ScanPos p = kScan8x8[static_cast<size_t>(scan)][static_cast<size_t>(i)];
      t.s8x8[scan][p.y * 8 + p.x] = static_cast<uint8_t>(i);
    }
  }
  for (int scan = 0; scan < 3; ++scan) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x)
        t.last4x4[scan][y * 4 + x] = t.s4x4[scan][scan == kScanVertical ? x * 4 + y : y * 4 + x];
    }
  }
  return t;
}
constexpr InverseScans kInverseScans = MakeInverseScans();

// Where each scan position of a 4x4 sub-block lies, by [log2_sb][scanIdx]: its offset from the
// sub-block's first sample in a block of 4 << log2_sb samples a side (bits 16 and up), the bit of its
// column (bits 0 to 3) and the bit of its row (bits 4 to 7) within the sub-block.
struct SubBlockPositions {
  uint32_t at[4][3][16];
};
constexpr SubBlockPositions MakeSubBlockPositions() {
  SubBlockPositions t{};
  for (int scan = 0; scan < 3; ++scan) {
    for (int p = 0; p < 16; ++p) {
      const ScanPos pos = kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(p)];
      for (int log2_sb = 0; log2_sb < 4; ++log2_sb) {
        t.at[log2_sb][scan][p] =
            (static_cast<uint32_t>((pos.y << (log2_sb + 2)) + pos.x) << 16) | (1u << pos.x) | (0x10u << pos.y);
      }
    }
  }
  return t;
}
constexpr SubBlockPositions kSubBlockPositions = MakeSubBlockPositions();

// The scan position of sub-block (x, y) in a block of (1 << log2_sb) sub-blocks a side.
int SubBlockScanPos(int log2_sb, int scan_idx, int x, int y) {
  switch (log2_sb) {
    case 0:
      return 0;
    case 1:
      return kInverseScans.s2x2[scan_idx][y * 2 + x];
    case 2:
      return kInverseScans.s4x4[scan_idx][y * 4 + x];
    default:
      return kInverseScans.s8x8[scan_idx][y * 8 + x];
  }
}

}  // namespace

uint32_t SliceDecoder::ExpGolombBypass(int k) {
  uint32_t value = 0;
  // A prefix that long cannot come from a valid value; stop there so that garbage stays bounded.
  while (k < 24 && Bypass()) {
    value += 1u << k;
    ++k;
  }
  return value + BypassBits(k);
}

bool SliceDecoder::DecodeTransformTree(int x0, int y0, int log2_size, int depth, int parent_cbf) {
  const bool parent_cbf_cb = (parent_cbf & 1) != 0;
  const bool parent_cbf_cr = (parent_cbf & 2) != 0;
  // The flags up to the transform unit's are decoded on a local engine (in registers between them);
  // it is closed before anything else decodes.
  H265D_CABAC::Local engine = cabac_.Open();
  bool split;
  if (log2_size <= max_tb_log2_ && log2_size > min_tb_log2_ && depth < cu_.MaxTrafoDepth &&
      !(cu_.IntraSplitFlag && depth == 0)) {
    split = engine.CabacDecodeBin(aucCtxState[kCtxSplitTransformFlag + 5 - log2_size]) != 0;
  } else {
    split = log2_size > max_tb_log2_ || (cu_.IntraSplitFlag && depth == 0) || (cu_.interSplitFlag && depth == 0);
  }
  bool cbf_cb = parent_cbf_cb;
  bool cbf_cr = parent_cbf_cr;
  if (log2_size > 2) {
    cbf_cb = (depth == 0 || parent_cbf_cb) && engine.CabacDecodeBin(aucCtxState[kCtxCbfChroma + depth]);
    cbf_cr = (depth == 0 || parent_cbf_cr) && engine.CabacDecodeBin(aucCtxState[kCtxCbfChroma + depth]);
  }
  if (split) {
    cabac_.Close(engine);
    const int half = 1 << (log2_size - 1);
    if (log2_size == 3) {
      // The quarters are 4x4 leaves: nothing splits them (4 is the smallest transform, and the forced
      // splits act at depth 0 only), they inherit both chroma flags, and their luma flag is always coded
      // (they lie below depth 0). Taken here in a loop rather than four calls of the whole tree.
      for (int i = 0; i < 4; ++i) {
        const bool cbf_luma = Bin(kCtxCbfLuma) != 0;
        if (!DecodeTransformUnit(
                H265D_TU{x0 + (i & 1) * 4, y0 + (i >> 1) * 4, x0, y0, 2, depth + 1, i, cbf_luma, cbf_cb, cbf_cr}))
          return false;
      }
      return true;
    }
    for (int i = 0; i < 4; ++i) {
      if (!DecodeTransformTree(x0 + (i & 1) * half, y0 + (i >> 1) * half, log2_size - 1, depth + 1,
                               (cbf_cb ? 1 : 0) | (cbf_cr ? 2 : 0)))
        return false;
    }
    return true;
  }
  const bool cbf_luma = (cu_.intra || depth != 0 || cbf_cb || cbf_cr)
                            ? engine.CabacDecodeBin(aucCtxState[kCtxCbfLuma + (depth == 0 ? 1 : 0)]) != 0
                            : true;
  cabac_.Close(engine);
  // At 8x8 and above a leaf is its own base and holds its chroma.
  return DecodeTransformUnit(H265D_TU{x0, y0, x0, y0, log2_size, depth, 0, cbf_luma, cbf_cb, cbf_cr});
}

[[gnu::always_inline]] inline bool SliceDecoder::DecodeTransformUnit(const H265D_TU& tu) {
  const int x0 = tu.x0;
  const int y0 = tu.y0;
  const int x_base = tu.xBase;
  const int y_base = tu.yBase;
  const int log2_size = tu.log2TrafoSize;
  const int blk_idx = tu.blkIdx;
  const bool cbf_luma = tu.cbf_luma;
  const bool cbf_cb = tu.cbf_cb;
  const bool cbf_cr = tu.cbf_cr;
  const int n = 1 << log2_size;
  const bool chroma_here = log2_size > 2 || blk_idx == 3;
  if (cbf_luma || cbf_cb || cbf_cr) {
    if (pps_.cu_qp_delta_enabled_flag && !iIsCuQpDeltaCoded && !DecodeCuQpDeltaAbs()) return false;
  }
  DeblockBsBlock(x0, y0, n, n, kEdgeTu);
  // Inside an intra coding block, its transform blocks' sides are intra; coefficients count only outside.
  if (cu_.intra || cbf_luma) MarkEdgeSides(x0, y0, n, n, cu_.intra ? 0 : 1);
  // The block records carry the coded flag only along the CTU's right and bottom sides, for the
  // strengths of the next CTUs' first edges; inside the CTU the masks hold it.
  const int ctb_mask = (1 << log2_ctb_) - 1;
  if (cbf_luma && (((x0 + n) | (y0 + n)) & ctb_mask) == 0) {
    BlockInfo* row = &Block(x0, y0);
    for (int r = 0; r < n / 4; ++r, row += sets_.width4)
      for (int c = 0; c < n / 4; ++c) row[c].coded_luma = 1;
  } else if (cbf_luma && ((x0 + n) & ctb_mask) == 0) {
    BlockInfo* col = &Block(x0 + n - 4, y0);
    for (int r = 0; r < n / 4; ++r, col += sets_.width4) col->coded_luma = 1;
  } else if (cbf_luma && ((y0 + n) & ctb_mask) == 0) {
    BlockInfo* row = &Block(x0, y0 + n - 4);
    for (int c = 0; c < n / 4; ++c) row[c].coded_luma = 1;
  }
  if (cu_.intra) PredictIntraBlock(0, x0, y0, log2_size, Block(x0, y0).intra_mode);
  ResidualBlock(0, x0, y0, log2_size, cbf_luma);
  if (chroma_here) {
    // Positions are never negative: a shift halves them.
    const int xc = (log2_size > 2 ? x0 : x_base) >> 1;
    const int yc = (log2_size > 2 ? y0 : y_base) >> 1;
    const int log2_c = log2_size > 2 ? log2_size - 1 : 2;
    if (cu_.intra) PredictIntraBlock(1, xc, yc, log2_c, cu_.IntraPredModeC);  // Cb and Cr
    ResidualBlock(1, xc, yc, log2_c, cbf_cb);
    ResidualBlock(2, xc, yc, log2_c, cbf_cr);
  }
  if (bad_level_ != 0) [[unlikely]] {
    LogMessage(log_, kLogError,
               "IKV265D_Decode : the value of trans_coeff_level is %d, it should be in the range of -32768~32767!",
               bad_level_);
    bad_level_ = 0;
    return false;
  }
  return true;
}

[[gnu::always_inline]] inline void SliceDecoder::ResidualBlock(int c_idx, int x, int y, int log2_size, bool coded) {
  if (!coded) return;
  int scan_idx = kScanDiagonal;
  if (cu_.intra && (log2_size == 2 || (log2_size == 3 && c_idx == 0))) {
    const int mode = c_idx == 0 ? Block(x, y).intra_mode : cu_.IntraPredModeC;
    if (mode >= 6 && mode <= 14) {
      scan_idx = kScanVertical;
    } else if (mode >= 22 && mode <= 30) {
      scan_idx = kScanHorizontal;
    }
  }
  const uint32_t begin = ops_->coeff_count;
  const auto most = static_cast<uint32_t>(1 << (2 * log2_size));
  // At most a CTB of luma and two of chroma a quarter its size: sized once per CTU record.
  if (ops_->coeffs.size() < begin + most) ops_->coeffs.resize(std::max(begin + most, 3u << (2 * log2_ctb_ - 1)));
  ResidualCoding(log2_size, c_idx, scan_idx);
  ReconOp& op = ops_->ops.emplace_back();
  op.kind = ReconKind::kResidual;
  op.c_idx = static_cast<uint8_t>(c_idx);
  op.log2Size = static_cast<uint8_t>(log2_size);
  op.x = x;
  op.y = y;
  H265D_RESIDUAL_JOB& job = op.residual;
  job.bypass = cu_.cu_transquant_bypass_flag;
  job.transformSkip = transform_skip_;
  job.predMode = cu_.intra ? PredMode::kIntra : PredMode::kInter;
  job.qP = static_cast<uint8_t>(c_idx == 0 ? qp_y_ : (c_idx == 1 ? qp_cb_ : qp_cr_));
  job.matrixId = static_cast<uint8_t>(c_idx + (cu_.intra ? 0 : 3));
  job.colExtent = static_cast<uint8_t>(coeff_max_x_);
  job.rowExtent = static_cast<uint8_t>(coeff_max_y_);
  job.coeff_begin = begin;
  job.nCoeff = ops_->coeff_count - begin;
}

[[gnu::always_inline]] inline void SliceDecoder::ResidualCoding(int log2_size, int c_idx, int scan_idx) {
  // One body per block size and plane kind, so that the size-dependent contexts, scans and sub-block
  // tests fold away.
  if (c_idx == 0) {
    switch (log2_size) {
      case 2:
        return DecodeResidualCoding<2, false>(scan_idx);
      case 3:
        return DecodeResidualCoding<3, false>(scan_idx);
      case 4:
        return DecodeResidualCoding<4, false>(scan_idx);
      default:
        return DecodeResidualCoding<5, false>(scan_idx);
    }
  }
  switch (log2_size) {
    case 2:
      return DecodeResidualCoding<2, true>(scan_idx);
    case 3:
      return DecodeResidualCoding<3, true>(scan_idx);
    case 4:
      return DecodeResidualCoding<4, true>(scan_idx);
    default:
      return DecodeResidualCoding<5, true>(scan_idx);
  }
}

template <int kLog2Size, bool kChroma>
void SliceDecoder::DecodeResidualCoding(int scan_idx) {
  constexpr int log2_size = kLog2Size;
  // Only whether the block is chroma matters below.
  constexpr int c_idx = kChroma ? 1 : 0;
  // The engine and the contexts are worked on through locals: stores to the one-byte context states could
  // otherwise alias the engine's fields and force them through memory at every bin. No closure may hold
  // the engine's address (the helpers below are given it), or it could not live in registers.
  H265D_CABAC::Local cabac = cabac_.Open();
  Ctx* const ctx = aucCtxState.data();
  // Room for every level of the block was made by the caller.
  CoeffLevel* levels = ops_->coeffs.data() + ops_->coeff_count;
  transform_skip_ = false;
  if (log2_size <= transform_skip_max_log2_ && !cu_.cu_transquant_bypass_flag)
    transform_skip_ = cabac.CabacDecodeBin(ctx[kCtxTransformSkipFlag + (c_idx ? 1 : 0)]) != 0;
  // last_sig_coeff_{x,y}_prefix and suffix.
  int ctx_offset;
  int ctx_shift;
  if (c_idx == 0) {
    ctx_offset = 3 * (log2_size - 2) + ((log2_size - 1) >> 2);
    ctx_shift = (log2_size + 1) >> 2;
  } else {
    ctx_offset = 15;
    ctx_shift = log2_size - 2;
  }
  const int max_prefix = (log2_size << 1) - 1;
  // At most nine bins each, with contexts fixed by the bin's index: unrolled, each bin reads its context
  // at a constant place.
  const auto DecodeLastSigCoeffPrefix = [&](int first_ctx) __attribute__((always_inline)) {
    int prefix = 0;
#pragma GCC unroll 9
    for (int bin = 0; bin < max_prefix; ++bin) {
      if (!cabac.CabacDecodeBin(ctx[first_ctx + ctx_offset + (bin >> ctx_shift)])) break;
      ++prefix;
    }
    return prefix;
  };
  const int prefix_x = DecodeLastSigCoeffPrefix(kCtxLastSigCoeffXPrefix);
  const int prefix_y = DecodeLastSigCoeffPrefix(kCtxLastSigCoeffYPrefix);
  const auto last_pos = [](H265D_CABAC::Local& engine, int prefix) {
    if (prefix <= 3) return prefix;
    const int bits = (prefix >> 1) - 1;
    return (1 << bits) * (2 + (prefix & 1)) + static_cast<int>(engine.CabacDecodeBypassBits(bits));
  };
  int last_x = last_pos(cabac, prefix_x);
  int last_y = last_pos(cabac, prefix_y);
  // A 4x4 block looks its last position up as decoded.
  if (kLog2Size > 2 && scan_idx == kScanVertical) std::swap(last_x, last_y);

  const int log2_sb = log2_size - 2;
  const ScanPos* sb_scan = SubBlockScan(log2_sb, scan_idx);
  const uint32_t* positions = kSubBlockPositions.at[log2_sb][scan_idx];
  // One register for the table's row: otherwise the compiler keeps the table's address and the row's
  // offset apart, and adds them again at every level stored.
  __asm__("" : "+r"(positions));
  // Locate the last coefficient in scan order.
  // A 4x4 block is one sub-block: the loop below runs once, at (0, 0).
  const int last_sb = kLog2Size == 2 ? 0 : SubBlockScanPos(log2_sb, scan_idx, last_x >> 2, last_y >> 2);
  const int last_pos_in_sb = kLog2Size == 2 ? kInverseScans.last4x4[scan_idx][last_y * 4 + last_x]
                                            : kInverseScans.s4x4[scan_idx][(last_y & 3) * 4 + (last_x & 3)];

  // One column and one row beyond the block, never set: the right and lower neighbours read without
  // a test.
  uint8_t coded_sb[(1 << (kLog2Size - 2)) + 1][(1 << (kLog2Size - 2)) + 1] = {};
  bool last_had_one = false;  // whether the last sub-block with levels had a greater-than-one flag of one
  bool first_sb = true;
  int max_x = 0;
  int max_y = 0;
  for (int i = last_sb; i >= 0; --i) {
    const int xs = kLog2Size == 2 ? 0 : sb_scan[i].x;
    const int ys = kLog2Size == 2 ? 0 : sb_scan[i].y;
    bool infer_dc = false;
    // The right and lower neighbours' flags, read once for both of their uses.
    const int right = coded_sb[xs + 1][ys];
    const int below = coded_sb[xs][ys + 1];
    if (i < last_sb && i > 0) {
      const int coded = cabac.CabacDecodeBin(ctx[kCtxCodedSubBlockFlag + (right | below) + (c_idx ? 2 : 0)]);
      coded_sb[xs][ys] = static_cast<uint8_t>(coded);
      if (!coded) continue;
      infer_dc = true;
    } else {
      coded_sb[xs][ys] = 1;
    }
    const int prev_csbf = right | (below << 1);
    int sig_pos[16];
    int num_sig = 0;
    int start = 15;
    if (i == last_sb) {
      start = last_pos_in_sb - 1;
      sig_pos[num_sig++] = last_pos_in_sb;
    }
    // The context of each scan position of this sub-block (9.3.4.2.5).
    const int ctx_base = kCtxSigCoeffFlag + (c_idx ? 27 : 0);
    const uint8_t* sig_table;
    int sig_offset;
    if (log2_size == 2) {
      sig_table = kSigContexts.block4x4[scan_idx];
      sig_offset = ctx_base;
    } else {
      sig_table = kSigContexts.pattern[scan_idx][prev_csbf];
      if (c_idx == 0) {
        sig_offset = ctx_base + (i > 0 ? 3 : 0) + (log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21);
      } else {
        sig_offset = ctx_base + (log2_size == 3 ? 9 : 12);
      }
    }
    // Positions 15..1 take their contexts from the table; position 0 is inferred when the sub-block was
    // signalled coded and nothing else in it is, and in the block's first sub-block has a context of
    // its own.
    Ctx* const sig_ctx = ctx + sig_offset;
    int* next_sig = sig_pos + num_sig;
    // A word-wide count: its decrement sets the flags that end the loop.
    for (intptr_t p = start; p > 0; --p) {
      *next_sig = static_cast<int>(p);
      next_sig += cabac.CabacDecodeBin(sig_ctx[sig_table[p]]);
    }
    num_sig = static_cast<int>(next_sig - sig_pos);
    if (start >= 0) {
      if (infer_dc && num_sig == 0) {
        sig_pos[num_sig++] = 0;
      } else {
        sig_pos[num_sig] = 0;
        num_sig += cabac.CabacDecodeBin(log2_size > 2 && i == 0 ? ctx[ctx_base] : sig_ctx[sig_table[0]]);
      }
    }
    if (num_sig == 0) continue;
    // The absolute levels in scan order, built in three steps: 1 + the greater-than-one flag for the
    // first eight (1 beyond them), the greater-than-two flag of the first of those that is one, and the
    // remainders. `escape` marks the levels with a remainder: all beyond the eighth, and those whose
    // flags reached their maximum.
    int ctx_set = (i == 0 || c_idx > 0) ? 0 : 2;
    if (!first_sb && last_had_one) ++ctx_set;
    first_sb = false;
    Ctx* const g1_ctx = ctx + kCtxCoeffAbsLevelGreater1Flag + ctx_set * 4 + (c_idx ? 16 : 0);
    // The first min(n, 8) are written by the greater-than-one flags below.
    int abs_level[16];
    if (num_sig > 8)
      for (int k = 8; k < 16; ++k) abs_level[k] = 1;
    uint32_t escape = num_sig > 8 ? ((1u << num_sig) - 1) & ~0xFFu : 0;
    uint32_t ones = 0;
    // At most eight, written out so that each flag's place is a constant. greater1Ctx is 0 once a flag
    // was one, and otherwise counts the flags so far up from 1 to 3, a constant here too.
    const auto greater1 = [&](H265D_CABAC::Local & engine, int k) __attribute__((always_inline)) {
      Ctx* const g1 = ones != 0 ? g1_ctx : g1_ctx + std::min(k + 1, 3);  // a conditional move
      const int flag = engine.CabacDecodeBin(*g1);
      ones |= static_cast<uint32_t>(flag) << k;
      abs_level[k] = 1 + flag;
      return k + 1 < num_sig;
    };
    [&]<int... kK>(H265D_CABAC::Local & engine, std::integer_sequence<int, kK...>) __attribute__((always_inline)) {
      (greater1(engine, kK) && ...);
    }
    (cabac, std::make_integer_sequence<int, 8>{});
    last_had_one = ones != 0;
    // Every flag after the first one is at its maximum; the first one is, unless greater-than-two is 0.
    escape |= ones & (ones - 1);
    // The sum of the absolute levels so far, for the hidden sign's parity.
    int sum_abs = num_sig + __builtin_parity(ones);
    if (ones && cabac.CabacDecodeBin(ctx[kCtxCoeffAbsLevelGreater2Flag + ctx_set + (c_idx ? 4 : 0)])) {
      const int first_one = __builtin_ctz(ones);
      abs_level[first_one] = 3;
      escape |= 1u << first_one;
      ++sum_abs;
    }
    // The two flags are read here rather than kept across the loops, where they would take a register.
    const bool sign_hidden = sig_pos[0] - sig_pos[num_sig - 1] > 3 && sign_hiding_ && !cu_.cu_transquant_bypass_flag;
    const int sign_count = sign_hidden ? num_sig - 1 : num_sig;
    const uint32_t signs_coded = cabac.DecodeBypassShortRun(sign_count);
    // Left-aligned; with a hidden sign the last level finds a zero here, set below once the parity is known.
    uint32_t signs = sign_count ? signs_coded << (32 - sign_count) : 0;
    // The levels that reach 32768 with a positive sign: they go over the 16-bit levels by one.
    uint32_t excess = 0;
    // The levels beyond 32768 whatever their sign, and the magnitude of the last of them.
    uint32_t over = 0;
    int over_level = 0;
    int rice = 0;
    // coeff_abs_level_remaining (9.3.3.11), in scan order (the Rice parameter carries over): a Rice
    // prefix, then Exp-Golomb beyond four. Most prefixes are short and come out in one step; a long one
    // is read again bin by bin.
    while (escape) {
      const int k = __builtin_ctz(escape);
      escape &= escape - 1;
      uint32_t short_value;
      int value;
      if (cabac.DecodeShortRice(rice, short_value)) {
        value = static_cast<int>(short_value);
      } else {
        int prefix = 0;
        while (prefix < 32 && cabac.CabacDecodeBypass()) ++prefix;
        if (prefix <= 20) {
          value = (((1 << (prefix - 3)) + 3 - 1) << rice) +
                  static_cast<int>(cabac.CabacDecodeBypassBits(prefix - 3 + rice));
        } else {
          // No int holds the level of so long a prefix: it stands as the largest int.
          value = std::numeric_limits<int>::max() - abs_level[k];
        }
      }
      const int raw = abs_level[k] + value;
      over |= static_cast<uint32_t>(raw > 32768) << k;
      over_level = raw > 32768 ? raw : over_level;  // a conditional move
      // Kept bounded however corrupt: the block's levels stay 16-bit values.
      const int level = std::min(raw, 32768);
      sum_abs += level - abs_level[k];
      abs_level[k] = level;
      if (level > 3 * (1 << rice)) rice = std::min(rice + 1, 4);
      excess |= static_cast<uint32_t>(level == 32768 && ((signs << k) & 0x80000000u) == 0) << k;
    }
    // The hidden sign is that of the parity: set in the sign word by a mask rather than a branch (the
    // parity is a coin toss). Its level is then negative, and -32768 fits.
    const uint32_t hidden_minus = static_cast<uint32_t>(sign_hidden) & static_cast<uint32_t>(sum_abs);
    signs |= hidden_minus << (32 - num_sig);
    excess &= ~(hidden_minus << (num_sig - 1));
    // A level outside -32768..32767 fails the transform unit once its block is stored. The value is
    // that of the last such level in scan order, with its sign.
    if ((over | excess) != 0) [[unlikely]] {
      if (over != 0) {
        const int k = 31 ^ __builtin_clz(over);
        bad_level_ = ((signs << k) & 0x80000000u) ? -over_level : over_level;
      } else {
        bad_level_ = 32768;
      }
    }
    // The stores need nothing of the engine: the levels with their signs at their raster positions.
    const int sb_origin = (ys << (log2_size + 2)) + (xs << 2);
    uint32_t occupied = 0;  // the columns (bits 0 to 3) and rows (bits 4 to 7) of the sub-block's levels
    CoeffLevel* const sb_levels = levels;
    for (int k = 0; k < num_sig; ++k) {
      const int level = abs_level[k];
      const int coeff = (signs & 0x80000000u) ? -level : level;
      signs <<= 1;
      const uint32_t at = positions[sig_pos[k]];
      occupied |= at;
      *levels++ = {static_cast<uint16_t>(sb_origin + static_cast<int>(at >> 16)), static_cast<int16_t>(coeff)};
    }
    // A positive 32768 is kept as 32767.
    while (excess) [[unlikely]] {
        sb_levels[__builtin_ctz(excess)].level = 32767;
        excess &= excess - 1;
      }
    // The largest column and row of the sub-block that hold a level.
    // The highest set bit as 31 ^ clz (the same as 31 - clz, and one instruction on x86).
    max_x = std::max(max_x, (xs << 2) + (31 ^ __builtin_clz(occupied & 0xF)));
    max_y = std::max(max_y, (ys << 2) + ((31 ^ __builtin_clz(occupied & 0xF0)) - 4));
  }
  coeff_max_x_ = max_x;
  coeff_max_y_ = max_y;
  ops_->coeff_count = static_cast<uint32_t>(levels - ops_->coeffs.data());
  cabac_.Close(cabac);
}

}  // namespace ovx_h265d
