// Bit estimation of the CU-level syntax: header of inter and intra CUs, transform tree, SAO and palette.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "h265_encoder/rdcost/rd_estimate.h"

namespace ovx_h265e {
namespace {

// Estimates how many bits the syntax of a CU costs, so that coding choices can be compared without
// writing a bitstream. Context-coded bins go through the context models of an RdCabacState, while
// for bypass bins only the number matters. The CU-level estimators reset the counter first and the
// helpers add to it, so a total read inside a helper covers everything since that reset. CuRecord
// supplies the modes, motion and coded-block flags and, in several estimators, receives the header
// and coefficient bits. Slice-wide facts and neighbouring units are reached through its LCU
// pointer, with the defaults here standing in when there is none.
const SliceCodingFacts kDefaultFacts{};
const SliceCodingFacts& FactsOf(const CuRecord& cu) {
  return cu.lcu != nullptr && cu.lcu->facts != nullptr ? *cu.lcu->facts : kDefaultFacts;
}

// A neighbouring unit's availability, skip flag and depth, wherever it lies.
struct UnitFacts {
  bool available = false;
  bool skip = false;
  int depth = 0;
};
// Gives the context derivations one view of a neighbour, whichever store holds it. A neighbour
// with no source comes back as the default, unavailable.
UnitFacts FactsOfUnit(const LcuAnalysis& lcu, UnitRef ref) {
  switch (ref.source) {
    case UnitSource::kCurrent:
      // A depth of 0xFF marks a unit without a coded CU yet, so it counts as unavailable even
      // inside the picture.
      return {lcu.in_picture[ref.index] != 0 && lcu.depth[ref.index] != 0xFF, lcu.skip[ref.index] != 0,
              lcu.depth[ref.index]};
    case UnitSource::kLeftColumn:
      return {lcu.left.available[ref.index] != 0, lcu.left.skip[ref.index] != 0, lcu.left.depth[ref.index]};
    case UnitSource::kAboveLine:
      return {lcu.above.available[ref.index] != 0, lcu.above.skip[ref.index] != 0, lcu.above.depth[ref.index]};
    case UnitSource::kNone:
      break;
  }
  return {};
}

}  // namespace

// ---- Split flag and intra CUs --------------------------------------------------------------------------------

int SplitFlagContext(const LcuAnalysis& lcu, int z, int depth) {
  // Counts the left and above neighbours that are split deeper than this level, giving a context
  // increment of 0, 1 or 2. Availability is tested first because the depth of an unavailable unit
  // means nothing.
  int n = 0;
  for (const Neighbour k : {Neighbour::kLeft, Neighbour::kAbove}) {
    const UnitFacts f = FactsOfUnit(lcu, UnitNeighbour(z, k));
    n += f.available && f.depth > depth ? 1 : 0;
  }
  return n;
}

// Adds the cost of one split flag to a CU that is already priced, then recomputes its cost from
// the new rate. The flag is 1 when the CU lies deeper than the level asked about. At kMaxCuDepth
// no flag exists, so nothing is added.
void AddSplitFlagCost(CuRecord* cu, int depth, RdCabacState& st) {
  if (cu == nullptr || depth >= kMaxCuDepth) return;
  const int ctx_inc = cu->lcu != nullptr ? SplitFlagContext(*cu->lcu, cu->z, depth) : 0;
  // The reset makes the reading below the cost of this flag alone, which is then added to the CU's
  // running totals.
  ResetRdCounter(st);
  AddContextBin(st, rd_ctx::kSplitCu + ctx_inc, cu->depth > depth ? 1 : 0);
  const uint32_t bits = RdStateBits(st);
  cu->rate_bits += bits;
  cu->header_bits += bits;
  cu->rd_cost = RdCost(cu->distortion, cu->rate_bits, cu->lcu != nullptr ? cu->lcu->rd_lambda : 0);
}

// Prices one prediction unit, or with all set every unit of the CU: four for NxN, otherwise one.
void IntraLumaModeBits(const CuRecord& cu, int pu, bool all, RdCabacState& st) {
  const int first = all ? 0 : pu;
  const int last = all ? (cu.part_mode == PartMode::kNxN ? 3 : 0) : pu;
  for (int p = first; p <= last; ++p) {
    const auto pi = static_cast<size_t>(p);
    const auto& mpm = cu.mpm[pi];
    const auto it = std::find(mpm.begin(), mpm.end(), cu.luma_dir[pi]);
    const bool found = it != mpm.end();
    AddContextBin(st, rd_ctx::kPrevIntraLuma, found ? 1 : 0);
    if (found) {
      // The index into the candidate list is truncated unary: the first candidate takes one bin,
      // the second and third take two. A mode outside the list takes 5 bins for its fixed-length
      // remainder.
      AddBypassBins(st, it == mpm.begin() ? 1 : 2);
    } else {
      AddBypassBins(st, 5);
    }
  }
}

// pu selects what is priced: -1 stands for the whole CU, 0 for the first unit together with the
// CU-level flags, and a higher value for that unit's mode alone. This way the CU-level flags are
// counted once across the four units of an NxN CU.
void IntraCuHeaderBits(CuRecord& cu, int pu, int trafo_depth, bool chroma, RdCabacState& st) {
  (void)trafo_depth;
  if (chroma) {
    // Mode 36 means chroma follows luma and costs one bin; an explicit mode takes that bin and two
    // more.
    const bool derived = cu.chroma_mode[0] == 36;
    AddContextBin(st, rd_ctx::kIntraChroma, derived ? 0 : 1);
    if (!derived) AddBypassBins(st, 2);
    return;
  }
  if (pu <= 0) {
    if (FactsOf(cu).slice_type != SliceType::kI) {
      EstimateSkipFlag(st, cu);
      // Read right after the flag, while the counter holds nothing else since the reset in
      // IntraCuBits.
      cu.skip_flag_bits = RdStateBits(st);
      AddContextBin(st, rd_ctx::kPredMode, 1);
    }
    // Intra CUs can only be split into NxN at the smallest size, so larger ones carry no partition
    // bin.
    if (cu.depth == kMaxCuDepth) AddContextBin(st, rd_ctx::kPartMode, cu.part_mode == PartMode::k2Nx2N ? 1 : 0);
  }
  IntraLumaModeBits(cu, pu < 0 ? 0 : pu, pu < 0, st);
}

// Walks the transform tree and prices its split and coded-block flags, without coefficients. Bit t
// of a cbf byte is the flag at transform depth t, so a parent's flag is the next lower bit.
void TransformFlagBits(const CuRecord& cu, int unit, int trafo_depth, bool chroma, RdCabacState& st) {
  const SliceCodingFacts& f = FactsOf(cu);
  const int log2 = 6 - cu.depth - trafo_depth;
  const int min_tb = f.log2_min_tb_minus2 + 2;
  const int max_tb = min_tb + f.log2_diff_max_min_tb;
  const bool intra_nxn = cu.pred_mode != PredMode::kInter && cu.part_mode == PartMode::kNxN;
  const bool split = trafo_depth < cu.tu_depth;
  // The split flags belong to the luma pass: the chroma pass of the same CU does not price them again.
  if (!chroma && !(intra_nxn && trafo_depth == 0) && log2 <= max_tb && log2 > min_tb &&
      log2 > QuadtreeTuLog2MinSizeInCu(cu))
    AddContextBin(st, rd_ctx::kSplitTransform + 5 - log2, split ? 1 : 0);
  const auto& cbf = cu.cbf[static_cast<size_t>(unit & 3)];
  // 4x4 blocks carry no chroma flags of their own; for the others a flag is coded only if the
  // parent's was set, since a cleared parent already implies 0.
  if (chroma && log2 > 2) {
    for (int c = 1; c < 3; ++c) {
      const int byte = cbf[static_cast<size_t>(c)];
      if (trafo_depth == 0 || ((byte >> (trafo_depth - 1)) & 1) != 0)
        AddContextBin(st, rd_ctx::kCbfChroma + trafo_depth, (byte >> trafo_depth) & 1);
    }
  }
  if (split) {
    // The record holds one level of units: the children of the root are units 0..3.
    if (trafo_depth == 0) {
      for (int k = 0; k < 4; ++k) TransformFlagBits(cu, k, 1, chroma, st);
    } else {
      for (int k = 0; k < 4; ++k) TransformFlagBits(cu, unit, trafo_depth + 1, chroma, st);
    }
    return;
  }
  if (!chroma) AddContextBin(st, rd_ctx::kCbfLuma + (trafo_depth == 0 ? 1 : 0), (cbf[0] >> trafo_depth) & 1);
}

// Follows the same tree as TransformFlagBits but prices the coefficients. component is 0 for luma
// and anything else for both chroma planes.
void ResidualBitsOfTu(const CuRecord& cu, int unit, int trafo_depth, int component, RdCabacState& st) {
  const int log2 = 6 - cu.depth - trafo_depth;
  if (trafo_depth < cu.tu_depth) {
    if (trafo_depth == 0) {
      for (int k = 0; k < 4; ++k) ResidualBitsOfTu(cu, k, 1, component, st);
      // 4x4 luma leaves: the chroma of the 8x8 node is coded once, after the last unit.
      if (component != 0 && log2 == 3) {
        // Four 4x4 luma blocks share one 4x4 block per chroma plane, so its flag is taken from
        // unit 3 and its coefficients from the start of the plane.
        for (int c = 1; c < 3; ++c)
          if (((cu.cbf[3][static_cast<size_t>(c)] >> 0) & 1) != 0)
            EstimateResidualCoding(cu, cu.coeff[c], 3, 4, c + 1, st);
      }
    }
    return;
  }
  const auto& cbf = cu.cbf[static_cast<size_t>(unit & 3)];
  if (component == 0) {
    const int n = 1 << log2;
    // Coefficients are stored unit after unit: unit 2 of size 8 starts at 2 * 64 = 128.
    if (((cbf[0] >> trafo_depth) & 1) != 0) EstimateResidualCoding(cu, cu.coeff[0] + unit * n * n, unit, n, 0, st);
    return;
  }
  if (log2 <= 2) return;  // coded with the parent
  const int m = 1 << (log2 - 1);
  for (int c = 1; c < 3; ++c)
    if (((cbf[static_cast<size_t>(c)] >> trafo_depth) & 1) != 0)
      EstimateResidualCoding(cu, cu.coeff[c] + unit * m * m, unit, m, c + 1, st);
}

// Prices one pass of an intra CU, luma or chroma. The luma pass overwrites the CU's bit fields and
// the chroma pass adds to them, so luma has to run first. For NxN, luma is priced one unit per
// call, starting at transform depth 1, while chroma covers the whole CU.
uint32_t IntraCuBits(CuRecord& cu, int pu, bool chroma, RdCabacState& st) {
  ResetRdCounter(st);
  const uint32_t skip_bits_before = cu.skip_flag_bits;
  cu.skip_flag_bits = 0;
  const bool nxn = cu.part_mode == PartMode::kNxN;
  IntraCuHeaderBits(cu, nxn ? pu : -1, 0, chroma, st);
  const int start_depth = nxn && !chroma ? 1 : 0;
  const int unit = nxn && !chroma ? pu : 0;
  TransformFlagBits(cu, unit, start_depth, chroma, st);
  const uint32_t header = RdStateBits(st);
  ResidualBitsOfTu(cu, unit, start_depth, chroma ? 1 : 0, st);
  const uint32_t total = RdStateBits(st);
  if (chroma) {
    // The chroma pass codes no skip flag, so the value from the luma pass is put back.
    cu.skip_flag_bits = skip_bits_before;
    cu.header_bits += header;
    cu.coeff_bits += total - header;
  } else {
    cu.header_bits = header;
    cu.coeff_bits = total - header - std::min(header, cu.skip_flag_bits);
  }
  return total;
}

// ---- Palette ---------------------------------------------------------------------------------------------------

void PaletteRunBits(int run, bool copy_above, int prev_index, int max_run, RdCabacState& st) {
  // A largest possible run of 0 leaves nothing to signal, so no bins are spent.
  if (max_run <= 0) return;
  // The prefix is the bit length of the run: 0 gives 0, 1 gives 1, 2 and 3 give 2, 4 to 7 give 3.
  const auto prefix_of = [](int v) { return v == 0 ? 0 : std::bit_width(static_cast<unsigned>(v)); };
  const int prefix = prefix_of(run);
  const int max_prefix = prefix_of(max_run);
  // Valid for bins 0 to 4 only, the size of both tables; the callers below switch to bypass from
  // bin 5 on.
  const auto ctx_of = [&](int bin) {
    if (copy_above) {
      constexpr int kAfterCopy[5] = {0, 1, 1, 2, 2};
      return rd_ctx::kPaletteRunAfterCopy + kAfterCopy[bin];
    }
    if (bin == 0) return rd_ctx::kPaletteRunAfterIndex + (prev_index == 0 ? 0 : (prev_index < 3 ? 1 : 2));
    constexpr int kAfterIndex[5] = {0, 3, 3, 4, 4};
    return rd_ctx::kPaletteRunAfterIndex + kAfterIndex[bin];
  };
  for (int i = 0; i < prefix; ++i) {
    if (i < 5) {
      AddContextBin(st, ctx_of(i), 1);
    } else {
      AddBypassBins(st, 1);
    }
  }
  // The closing 0 is left out when the prefix is already the longest possible. For run 5 with a
  // maximum of 9 the prefix is 3 of 4, so three ones and a zero are coded, then 2 suffix bins.
  if (prefix < max_prefix) {
    if (prefix < 5) {
      AddContextBin(st, ctx_of(prefix), 0);
    } else {
      AddBypassBins(st, 1);
    }
  }
  if (prefix > 1) {
    const int base = 1 << (prefix - 1);
    // In the top group the maximum cuts the range short: run 9 with a maximum of 9 has base 8, and
    // the remainder 1 is coded within a range of 2 rather than 8.
    if (prefix == max_prefix) {
      AddTruncatedBinary(run - base, max_run - base + 1, st);
    } else {
      AddBypassBins(st, prefix - 1);
    }
  }
}

// Adds to the running count without a reset, so the returned value also includes whatever the
// caller has priced before.
uint32_t PaletteSyntaxBits(const PaletteSyntax& syntax, RdCabacState& st) {
  for (const uint16_t r : syntax.predictor_runs) EstimateExpGolombBins(r, 0, st);
  if (syntax.signalled_coded) {
    EstimateExpGolombBins(static_cast<uint32_t>(syntax.num_signalled), 0, st);
    // Three components of 8 bits for each new entry: 5 entries cost 120 bins.
    AddBypassBins(st, 8 * 3 * syntax.num_signalled);
  }
  if (syntax.palette_size > 0) AddBypassBins(st, 1);  // palette_escape_val_present_flag
  const int max_index = syntax.max_palette_index;
  // With a single possible index nothing has to be signalled. For a largest index of 7, k is 4, so
  // 20 indices give the value 19 and 4 + 1 + 1 = 6 bins; the value 50 takes 3 + 5 = 8.
  if (max_index > 0) {
    // num_palette_indices_minus1: k + 1 + (value >> k) bins below 3 << k, k = 3 + (MaxPaletteIndex + 1) / 8;
    // above that three more prefix ones and the rest as an Exp-Golomb code of order k (2n + k + 4 bins in
    // all, as the coefficient remainders escape).
    const int k = 3 + (max_index + 1) / 8;
    const auto value = static_cast<uint32_t>(syntax.indices.empty() ? 0 : syntax.indices.size() - 1);
    if (value < (3u << k)) {
      AddBypassBins(st, k + 1 + static_cast<int>(value >> k));
    } else {
      AddBypassBins(st, 3);
      EstimateExpGolombBins(value - (3u << k), k, st);
    }
    // The indices are priced as one group ahead of the runs, each with its own range.
    for (const PaletteIndexCode& idx : syntax.indices) AddTruncatedBinary(idx.value, idx.range, st);
    AddContextBin(st, rd_ctx::kPaletteFinalRun, syntax.final_copy ? 1 : 0);
    AddContextBin(st, rd_ctx::kPaletteTranspose, syntax.transpose ? 1 : 0);
  }
  for (const PaletteRun& r : syntax.runs) {
    if (r.type_coded != 0) AddContextBin(st, rd_ctx::kPaletteRunType, r.copy_above);
    PaletteRunBits(r.run, r.copy_above != 0, r.prev_index, r.max_run, st);
  }
  for (const uint16_t v : syntax.escape_values) EstimateExpGolombBins(v, 3, st);
  return RdStateBits(st);
}

// Returns 0 without touching the counter or the CU for shapes palette mode is not priced for, so 0
// here does not mean a free CU. Otherwise the full cost is in the return value only, as both bit
// fields of the CU are cleared.
uint32_t PaletteCuBits(CuRecord& cu, const PaletteSyntax& syntax, RdCabacState& st) {
  const int s = cu.Size();
  if (cu.part_mode != PartMode::k2Nx2N || (s != 8 && s != 16 && s != 32)) return 0;
  ResetRdCounter(st);
  if (FactsOf(cu).slice_type != SliceType::kI) {
    AddContextBin(st, rd_ctx::kCuSkip, cu.skip);
    AddContextBin(st, rd_ctx::kPredMode, 1);
  }
  AddContextBin(st, rd_ctx::kPaletteMode, cu.palette_flag != 0 ? 1 : 0);
  PaletteSyntaxBits(syntax, st);
  cu.header_bits = 0;
  cu.coeff_bits = 0;
  return RdStateBits(st);
}

// ---- SAO -------------------------------------------------------------------------------------------------------

void SaoMergeBits(int bin, RdCabacState& st) { AddContextBin(st, rd_ctx::kSaoMerge, bin); }

namespace {
int OffsetMagnitude(const SaoLcuParam& p, int c, int k) {
  const int v = p.iOffset[static_cast<size_t>(c)][static_cast<size_t>(k)];
  return std::abs(v);
}
}  // namespace

// Prices one component's parameters. Component 2 has no type of its own in the syntax, since both
// chroma planes share it, but its offsets are still counted. For an edge type of component 0 or 1
// this also writes iBandPos, so p is not just an input.
void SaoParamBits(SaoLcuParam& p, int c, RdCabacState& st) {
  const auto ci = static_cast<size_t>(c);
  const int type = p.iTypeIdx[ci];
  if (c < 2) {
    AddContextBin(st, rd_ctx::kSaoType, type != kSaoOff ? 1 : 0);
    if (type == kSaoOff) return;
    AddBypassBins(st, 1);
  } else if (type == kSaoOff) {
    return;
  }
  for (int k = 0; k < 4; ++k) AddTruncatedUnaryBypass(OffsetMagnitude(p, c, k), 7, st);
  if (type == kSaoBand) {
    // Band offsets carry a sign only when they are not zero; the 5 bins after them are the band
    // position. Edge offsets need no sign, as the category fixes it.
    for (int k = 0; k < 4; ++k) AddBypassBins(st, p.iOffset[ci][static_cast<size_t>(k)] != 0 ? 1 : 0);
    AddBypassBins(st, 5);
  } else if (c < 2) {
    p.iBandPos[ci] = type;
    AddBypassBins(st, 2);
  }
}

// Gives a quick estimate of SaoParamBits from a state it leaves unchanged. Both must treat the
// types and offsets alike, or a choice made with this one would not match the full count.
uint32_t SaoParamBitsFast(SaoLcuParam& p, int c, const RdCabacState& st) {
  const auto ci = static_cast<size_t>(c);
  const int type = p.iTypeIdx[ci];
  uint32_t bits = 0;
  if (c < 2) {
    const uint8_t s = st.ctx[rd_ctx::kSaoType];
    // Starts from the fraction of a bit already pending, so the shift to whole bits carries over
    // as it would in the running counter. The state combined with the bin by exclusive or selects
    // the cost of that bin.
    const uint64_t frac =
        (st.frac_bits & (kFracBitsPerBit - 1)) + kEntropyBits[static_cast<size_t>(s ^ (type != kSaoOff ? 1 : 0))];
    bits = static_cast<uint32_t>(frac >> 15) + (type != kSaoOff ? 1 : 0);
  }
  if (type == kSaoOff) return bits;
  for (int k = 0; k < 4; ++k) {
    const int v = OffsetMagnitude(p, c, k);
    // A magnitude below 7 needs a closing 0, while 7 is the maximum and needs none: offsets 2, 0,
    // 7 and 1 cost 3 + 1 + 7 + 2 = 13 bins.
    bits += static_cast<uint32_t>(v < 7 ? v + 1 : 7);
  }
  if (type == kSaoBand) {
    for (int k = 0; k < 4; ++k) bits += p.iOffset[ci][static_cast<size_t>(k)] != 0 ? 1 : 0;
    bits += 5;
  } else if (c < 2) {
    p.iBandPos[ci] = type;
    bits += 2;
  }
  return bits;
}

// ---- Inter CUs -------------------------------------------------------------------------------------------------

void EstimateSkipFlag(RdCabacState& st, const CuRecord& cu) {
  // The context increment is the number of available neighbours that are skipped, 0 to 2. Without
  // an LCU it stays 0.
  int n = 0;
  if (cu.lcu != nullptr) {
    for (const Neighbour k : {Neighbour::kLeft, Neighbour::kAbove}) {
      const UnitFacts f = FactsOfUnit(*cu.lcu, UnitNeighbour(cu.z, k));
      n += f.available && f.skip ? 1 : 0;
    }
  }
  AddContextBin(st, rd_ctx::kCuSkip + n, cu.skip != 0 ? 1 : 0);
}

// The inter shapes are told apart by their bins: 2Nx2N is 1, 2NxN is 01 and Nx2N is 00. An intra
// CU has a bin only at the smallest size.
void EstimatePartMode(RdCabacState& st, const CuRecord& cu) {
  if (cu.pred_mode != PredMode::kInter) {
    if (cu.depth == kMaxCuDepth) AddContextBin(st, rd_ctx::kPartMode, cu.part_mode == PartMode::k2Nx2N ? 1 : 0);
    return;
  }
  switch (cu.part_mode) {
    case PartMode::k2Nx2N:
      AddContextBin(st, rd_ctx::kPartMode, 1);
      break;
    case PartMode::k2NxN:
      AddContextBin(st, rd_ctx::kPartMode, 0);
      AddContextBin(st, rd_ctx::kPartMode + 1, 1);
      break;
    case PartMode::kNx2N:
      AddContextBin(st, rd_ctx::kPartMode, 0);
      AddContextBin(st, rd_ctx::kPartMode + 1, 0);
      break;
    case PartMode::kNxN:
      break;
  }
}

// Truncated unary with at most four bins, of which only the first uses a context: index 0 takes
// one bin, index 2 takes three, and index 4 takes four because the loop ends before a closing 0.
void EstimateMergeIdx(RdCabacState& st, const CuRecord& cu, int pu) {
  const int idx = cu.mergeIdx[static_cast<size_t>(pu)];
  for (int i = 0; i < 4; ++i) {
    const int bin = i != idx ? 1 : 0;
    if (i == 0) {
      AddContextBin(st, rd_ctx::kMergeIdx, bin);
    } else {
      AddBypassBins(st, 1);
    }
    if (i == idx) break;
  }
}

// The first bin uses context and the rest context + distance; a distance of 0 shares one model.
// For a maximum of 5, the value 3 takes four bins, and 5 takes five as its closing 0 is implied.
void EstimateUnaryMaxSymbol(int value, int context, int distance, int largest, RdCabacState& st) {
  if (largest == 0) return;
  AddContextBin(st, context, value != 0 ? 1 : 0);
  if (value == 0) return;
  for (int i = 0; i < value - 1; ++i) AddContextBin(st, context + distance, 1);
  if (value < largest) AddContextBin(st, context + distance, 0);
}

// Each pass of the loop removes one group and adds a prefix bin, and the next group is twice as
// large. For value 5 and k 1, one group of 2 is removed, leaving 3 with k 2, so the cost is 1 + 1
// + 2 = 4 bins.
void EstimateExpGolombBins(uint32_t value, int k, RdCabacState& st) {
  int n = 0;
  while (value >= (1u << k)) {
    value -= 1u << k;
    ++k;
    ++n;
  }
  AddBypassBins(st, n + 1 + k);
}

void EstimateMvd(RdCabacState& st, const CuRecord& cu, int pu, int list) {
  const auto pi = static_cast<size_t>(pu);
  const auto li = static_cast<size_t>(list);
  const SliceCodingFacts& f = FactsOf(cu);
  const PuMotion& m = cu.motion[pi];
  int x = cu.mvd[pi][li].x, y = cu.mvd[pi][li].y;
  // A reference to the current picture uses whole-sample vectors, so the two fractional bits are
  // dropped before pricing.
  if (m.ref_pic[li] == f.current_pic_id) {
    x >>= 2;
    y >>= 2;
  }
  // In this mode a bi-predicted unit has no list 1 difference in the syntax, so it costs nothing.
  if (f.mvd_l1_zero && list == 1 && m.refIdx[0] >= 0 && m.refIdx[1] >= 0) return;
  AddContextBin(st, rd_ctx::kMvdGreater0, x != 0 ? 1 : 0);
  AddContextBin(st, rd_ctx::kMvdGreater0, y != 0 ? 1 : 0);
  if (x != 0) AddContextBin(st, rd_ctx::kMvdGreater1, std::abs(x) > 1 ? 1 : 0);
  if (y != 0) AddContextBin(st, rd_ctx::kMvdGreater1, std::abs(y) > 1 ? 1 : 0);
  for (const int v : {x, y}) {
    if (v == 0) continue;
    // The two flags cover magnitudes 0 and 1, so only the excess over 2 remains. For x = -5 that
    // is 3, which takes 4 bins, and the sign takes one more.
    if (std::abs(v) > 1) EstimateExpGolombBins(static_cast<uint32_t>(std::abs(v) - 2), 1, st);
    AddBypassBins(st, 1);
  }
}

// Prices the motion of each prediction unit. A merged unit takes its motion from a candidate, so
// it costs only the flag and the index.
void EstimatePuInfo(RdCabacState& st, const CuRecord& cu) {
  const SliceCodingFacts& f = FactsOf(cu);
  const int pus = cu.part_mode == PartMode::k2Nx2N ? 1 : (cu.part_mode == PartMode::kNxN ? 4 : 2);
  for (int p = 0; p < pus; ++p) {
    const auto pi = static_cast<size_t>(p);
    const PuMotion& m = cu.motion[pi];
    AddContextBin(st, rd_ctx::kMergeFlag, cu.mergeFlag[pi] != 0 ? 1 : 0);
    if (cu.mergeFlag[pi] != 0) {
      EstimateMergeIdx(st, cu, p);
      continue;
    }
    const bool uses[2] = {m.refIdx[0] >= 0, m.refIdx[1] >= 0};
    if (f.slice_type == SliceType::kB) {
      // d is 0 for list 0 alone, 1 for list 1 alone and 2 for both.
      const int d = 2 * (uses[1] ? 1 : 0) - 1 + (uses[0] ? 1 : 0);
      // Partitions of the smallest CU cannot be bi-predicted, so the bin that would tell is not
      // coded for them.
      if (!(cu.part_mode != PartMode::k2Nx2N && cu.depth == kMaxCuDepth))
        AddContextBin(st, rd_ctx::kInterPredIdc + cu.depth, d == 2 ? 1 : 0);
      if (d < 2) AddContextBin(st, rd_ctx::kInterPredIdc + 4, d);
    }
    for (int l = 0; l < 2; ++l) {
      const auto li = static_cast<size_t>(l);
      if (!uses[li]) continue;
      const int n = f.num_ref_active[li];
      const int r = m.refIdx[li];
      if (n > 1) {
        AddContextBin(st, rd_ctx::kRefIdx, r != 0 ? 1 : 0);
        if (r > 0) {
          // Truncated unary up to n - 1, with contexts for the first two bins only. With 4 active
          // references, index 2 takes 1, 1, 0 and index 3 takes 1, 1, 1, because the bound n - 3
          // ends the loop before a closing 0. With 2 references the first bin says it all.
          for (int i = 0; i <= n - 3; ++i) {
            const int bin = i != r - 1 ? 1 : 0;
            if (i == 0) {
              AddContextBin(st, rd_ctx::kRefIdx + 1, bin);
            } else {
              AddBypassBins(st, 1);
            }
            if (i == r - 1) break;
          }
        }
      }
      EstimateMvd(st, cu, p, l);
      EstimateUnaryMaxSymbol(cu.mvpIdx[pi][li], rd_ctx::kMvpFlag, 0, 1, st);
    }
  }
}

// Prices a whole CU with its residual. A skipped CU has just the flag and a merge index; otherwise
// the header comes first and the transform tree after it, with the tree's flags counted as
// coefficient bits.
uint32_t EstimateInterCuBits(RdCabacState& st, CuRecord& cu) {
  ResetRdCounter(st);
  if (cu.skip != 0) {
    EstimateSkipFlag(st, cu);
    EstimateMergeIdx(st, cu, 0);
    cu.header_bits = RdStateBits(st);
    cu.coeff_bits = 0;
    return cu.header_bits;
  }
  EstimateSkipFlag(st, cu);
  AddContextBin(st, rd_ctx::kPredMode, cu.pred_mode != PredMode::kInter ? 1 : 0);
  EstimatePartMode(st, cu);
  if (cu.pred_mode == PredMode::kInter) EstimatePuInfo(st, cu);
  cu.header_bits = RdStateBits(st);
  if (cu.pred_mode == PredMode::kInter) {
    const auto& c0 = cu.cbf[0];
    const bool any = ((c0[0] | c0[1] | c0[2]) & 1) != 0;
    // A merged 2Nx2N unit has no such flag, because without a residual it would be coded as
    // skipped.
    if (cu.part_mode != PartMode::k2Nx2N || cu.mergeFlag[0] == 0) AddContextBin(st, rd_ctx::kRqtRootCbf, any ? 1 : 0);
    if (!any) return RdStateBits(st);
  }
  // Starts at 0, so the QP difference is not part of this estimate.
  uint8_t pending = 0;
  EstimateTransformTree(st, cu, 0, 0, &pending);
  cu.coeff_bits = RdStateBits(st) - cu.header_bits;
  return RdStateBits(st);
}

// Prices the CU as if its residual were dropped: the root flag is charged as 0 whatever the cbf
// bytes say, and the record is left unchanged.
uint32_t EstimateCuBitsNoResidual(RdCabacState& st, const CuRecord& cu) {
  ResetRdCounter(st);
  EstimateSkipFlag(st, cu);
  if (cu.skip != 0) {
    EstimateMergeIdx(st, cu, 0);
    return RdStateBits(st);
  }
  AddContextBin(st, rd_ctx::kPredMode, cu.pred_mode != PredMode::kInter ? 1 : 0);
  EstimatePartMode(st, cu);
  if (cu.pred_mode == PredMode::kInter) EstimatePuInfo(st, cu);
  AddContextBin(st, rd_ctx::kRqtRootCbf, 0);
  return RdStateBits(st);
}

// ---- Transform tree --------------------------------------------------------------------------------------------

int QuadtreeTuLog2MinSizeInCu(const CuRecord& cu) {
  // Finds the smallest transform size the depth limit allows in this CU, as a log2. For a 32x32
  // inter CU with a depth limit of 1 and transforms from 4 to 32, 2Nx2N gives 5, while 2NxN gets
  // one extra split and gives 4.
  const SliceCodingFacts& f = FactsOf(cu);
  const int log2_cb = 6 - cu.depth;
  const int min_tb = f.log2_min_tb_minus2 + 2;
  const int max_tb = min_tb + f.log2_diff_max_min_tb;
  const bool intra = cu.pred_mode != PredMode::kInter;
  const int max_depth = intra ? f.max_tr_depth_intra : f.max_tr_depth_inter;
  const int intra_split = intra && cu.part_mode == PartMode::kNxN ? 1 : 0;
  const int inter_split = max_depth == 1 && !intra && cu.part_mode != PartMode::k2Nx2N ? 1 : 0;
  const int extra = max_depth - 1 + inter_split + intra_split;
  // Tested before the subtraction below so that the result cannot fall under the smallest
  // transform.
  if (log2_cb < min_tb + extra) return min_tb;
  return std::min(log2_cb - extra, max_tb);
}

// Prices a transform unit and everything below it: flags, the QP difference if still pending, and
// coefficients. unit selects the cbf entry and the coefficient offset, and t is the transform
// depth, starting at 0.
void EstimateTransformTree(RdCabacState& st, CuRecord& cu, int unit, int t, uint8_t* qp_delta_pending) {
  const SliceCodingFacts& f = FactsOf(cu);
  const int log2 = 6 - cu.depth - t;
  const int min_tb = f.log2_min_tb_minus2 + 2;
  const int max_tb = min_tb + f.log2_diff_max_min_tb;
  const bool inter = cu.pred_mode == PredMode::kInter;
  // In these cases the decoder can work out the split by itself, so no flag is spent on it.
  const bool fixed = (!inter && cu.part_mode == PartMode::kNxN && t == 0) ||
                     (inter && cu.part_mode != PartMode::k2Nx2N && t == 0 && f.max_tr_depth_inter == 1) ||
                     log2 > max_tb || log2 == min_tb || log2 == QuadtreeTuLog2MinSizeInCu(cu);
  if (!fixed) AddContextBin(st, rd_ctx::kSplitTransform + 5 - log2, cu.tu_depth > t ? 1 : 0);
  const auto& cbf = cu.cbf[static_cast<size_t>(unit & 3)];
  for (int c = 1; c < 3; ++c) {
    const int byte = cbf[static_cast<size_t>(c)];
    if (t == 0 || (log2 > 2 && ((byte >> (t - 1)) & 1) != 0))
      AddContextBin(st, rd_ctx::kCbfChroma + t, (byte >> t) & 1);
  }
  if (cu.tu_depth > t) {
    for (int k = 0; k < 4; ++k) EstimateTransformTree(st, cu, k, t + 1, qp_delta_pending);
    return;
  }
  const int luma_bit = (cbf[0] >> t) & 1;
  const int cb_bit = (cbf[1] >> t) & 1, cr_bit = (cbf[2] >> t) & 1;
  // At the root of a CU that is not intra, the tree is only entered when something is coded. With
  // both chroma flags 0 it must be luma, so its flag is implied.
  const bool inferred_luma = cu.pred_mode != PredMode::kIntra && t == 0 && ((cbf[1] | cbf[2]) & 1) == 0;
  if (!inferred_luma) AddContextBin(st, rd_ctx::kCbfLuma + (t == 0 ? 1 : 0), luma_bit);
  // A unit without coefficients also leaves the QP difference pending for the next one.
  if ((luma_bit | cb_bit | cr_bit) == 0) return;
  if (f.cu_qp_delta_enabled && qp_delta_pending != nullptr && *qp_delta_pending != 0 && cu.lcu != nullptr) {
    const int qp = cu.lcu->qp[cu.z], pred = cu.lcu->pred_qp[cu.z];
    // Wraps the difference into -26..25: QP 40 against a prediction of 10 gives 108 % 52 - 26 =
    // -22. That costs five unary bins, 9 bins for the excess 17 and one sign.
    const int dqp = ((qp - pred + 78) % 52) - 26;
    const int a = std::abs(dqp);
    EstimateUnaryMaxSymbol(std::min(a, 5), rd_ctx::kQpDelta, 1, 5, st);
    if (a >= 5) EstimateExpGolombBins(static_cast<uint32_t>(a - 5), 0, st);
    if (dqp != 0) AddBypassBins(st, 1);
    *qp_delta_pending = 0;
  }
  const int n = 64 >> (cu.depth + t);
  if (luma_bit != 0) EstimateResidualCoding(cu, cu.coeff[0] + unit * n * n, unit, n, 0, st);
  if (log2 > 2) {
    const int m = n / 2;
    if (cb_bit != 0) EstimateResidualCoding(cu, cu.coeff[1] + unit * m * m, unit, m, 2, st);
    if (cr_bit != 0) EstimateResidualCoding(cu, cu.coeff[2] + unit * m * m, unit, m, 3, st);
  } else if (unit == 3) {
    if (cb_bit != 0) EstimateResidualCoding(cu, cu.coeff[1], 3, 4, 2, st);
    if (cr_bit != 0) EstimateResidualCoding(cu, cu.coeff[2], 3, 4, 3, st);
  }
}

}  // namespace ovx_h265e
