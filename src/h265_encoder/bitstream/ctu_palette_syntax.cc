// The CTU syntax writer: palette coding of a CU and the binarisation of its runs.
#include "h265_encoder/bitstream/ctu_symbols.h"

#include "h265_encoder/bitstream/palette_syntax.h"

#include <bit>
#include <cstdlib>

namespace ovx_h265e::ctu_syntax_internal {

// palette_coding() (H.265 7.3.8.13): predictor reuse, new entries, the index runs and the escapes.
void Builder::EncodePaletteCoding(const H265E_PALETTE_CU& p, int log2) {
  constexpr int kMaxPaletteSize = 63;
  // A size out of range sets failed_, which makes EncodeLcuSyntax return -1 before the coder is
  // touched.
  if (p.iSize < 0 || p.iSize > kMaxPaletteSize || p.iPredictorSize < 0 || p.iPredictorSize > 128) {
    failed_ = true;
    return;
  }
  PaletteSyntaxStore store;
  const PaletteSyntax syn = BuildPaletteSyntax(p, 1 << log2, 1 << (2 * log2), store);
  // The reused entries are the palette's first (all 63 of them when no count follows); runs that do not
  // tile the block cannot be written.
  const int reused = syn.signalled_coded ? p.iSize - syn.num_signalled : kMaxPaletteSize;
  if (!store.complete || (syn.signalled_coded ? syn.num_signalled < 0 : p.iSize != kMaxPaletteSize)) {
    failed_ = true;
    return;
  }
  for (const uint16_t run : syn.predictor_runs) Cu(kSymExpGolomb0, run);
  if (syn.signalled_coded) {
    Cu(kSymExpGolomb0, static_cast<uint32_t>(syn.num_signalled));
    for (int c = 0; c < 3; ++c)
      for (int i = reused; i < p.iSize; ++i) Cu(kSymPaletteEntry, p.apucEntries[c][i]);
  }
  // With an empty palette the samples are all escapes, so the flag is not sent but the QP delta
  // can still be due.
  const bool escape = p.iSize == 0 || p.bEscape;
  if (p.iSize > 0) Cu(kSymPaletteEscapePresent, p.bEscape ? 1 : 0);
  const int max_index = syn.max_palette_index;
  if (max_index > 0) {
    // The second value is the Rice parameter: a max_index of 8 gives 3 + (9 >> 3) = 4.
    Cu(kSymPaletteIndices, static_cast<uint32_t>(syn.indices.size() - 1),
       static_cast<uint32_t>(3 + ((max_index + 1) >> 3)));
    // A range of 1 leaves a single possible value, so nothing is sent for it.
    for (const ovx_h265e::PaletteIndexCode& code : syn.indices)
      if (code.range > 1) Cu(kSymPaletteIdc, code.value, static_cast<uint32_t>(code.range - 1));
    Cu(kSymCopyAboveFinalRun, syn.final_copy ? 1 : 0);
    Cu(kSymPaletteTranspose, syn.transpose ? 1 : 0);
  }
  // The delta has to precede the runs and escape values, and bQpDeltaCoded keeps a later block
  // from sending it again.
  if (escape && f_.bCuQpDelta && !st_.bQpDeltaCoded) {
    EncodeCuQpDelta(cu_.dqp[static_cast<size_t>(cu_z_)]);
    st_.bQpDeltaCoded = 1;
  }
  for (const ovx_h265e::PaletteRun& run : syn.runs) {
    if (run.type_coded) Cu(kSymCopyAbove, run.copy_above);
    // When no position is left to extend into, the run can only be 0 and is omitted.
    if (run.max_run > 0) Cu(kSymPaletteRun, run.run, run.max_run, run.copy_above, run.prev_index);
  }
  for (const uint16_t value : syn.escape_values) Cu(kSymPaletteEscape, value);
}

// Truncated binary code of v among c_max + 1 values.
void TruncatedBinaryBypass(uint32_t v, uint32_t c_max, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
  // The first u values take k bits and the rest k + 1. With c_max 4: n = 5, k = 2, u = 3, so 2 is
  // written as 10 and 3 as 6, that is 110.
  const uint32_t n = c_max + 1;
  const int k = 31 - std::countl_zero(n);
  const uint32_t u = (2u << k) - n;
  if (v < u) {
    CabacEncodeBypassBins(v, k, coder, out);
  } else {
    CabacEncodeBypassBins(v + u, k + 1, coder, out);
  }
}

// palette_run_prefix and palette_run_suffix of a run of run + 1 positions (H.265 9.3.3.14).
void PaletteRun(uint32_t run, uint32_t max_run, bool copy, uint32_t idc, uint8_t* ctx, H265E_CABAC* coder,
                H265E_SUBSTREAM* out) {
  // The prefix is the bit width of run, in unary up to the bit width of max_run. Run 5 of at most
  // 9 has c_max 4 and prefix 3, giving 1110, then 5 - 4 = 1 in two bits.
  const uint32_t c_max = static_cast<uint32_t>(32 - std::countl_zero(max_run));
  const uint32_t prefix = run < 2 ? run : static_cast<uint32_t>(32 - std::countl_zero(run));
  static constexpr int kCopyCtx[5] = {0, 1, 1, 2, 2};
  static constexpr int kIndexCtx[5] = {0, 3, 3, 4, 4};
  for (uint32_t b = 0; b < c_max; ++b) {
    const uint32_t bin = b < prefix ? 1 : 0;
    if (b < 5) {
      int index;
      if (copy) {
        index = kCtxPaletteRunCopy + kCopyCtx[b];
      } else {
        // The first bin of an index run picks its context from the index code: 0, 1 to 2, or 3 and
        // above.
        index = kCtxPaletteRunIndex + (b == 0 ? (idc == 0 ? 0 : (idc < 3 ? 1 : 2)) : kIndexCtx[b]);
      }
      CabacEncodeBin(bin, ctx, index, coder, out);
    } else {
      CabacEncodeBypass(bin, coder, out);
    }
    if (!bin) break;
  }
  if (prefix < 2) return;
  const uint32_t offset = 1u << (prefix - 1);
  // The top prefix covers values only up to max_run, so its suffix is truncated: run 5 of at most
  // 6 codes 1 with c_max 2, written as 10.
  if (prefix == c_max) {
    TruncatedBinaryBypass(run - offset, max_run - offset, coder, out);
  } else {
    CabacEncodeBypassBins(run - offset, static_cast<int>(prefix - 1), coder, out);
  }
}

}  // namespace ovx_h265e::ctu_syntax_internal
