// The CTU syntax writer: palette coding of a CU and the binarisation of its runs.
#include "h265_encoder/bitstream/ctu_symbols.h"

#include <bit>
#include <cstdlib>

namespace ovx_h265e::ctu_syntax_internal {

// palette_coding() (H.265 7.3.8.13): predictor reuse, new entries, the index runs and the escapes.
void Builder::EncodePaletteCoding(const H265E_PALETTE_CU& p, int log2) {
  constexpr int kMaxPaletteSize = 63;
  if (p.iSize < 0 || p.iSize > kMaxPaletteSize || p.iPredictorSize < 0 || p.iPredictorSize > 128) {
    failed_ = true;
    return;
  }
  int reused = 0;
  int next = 0;  // the first predictor entry not yet passed
  for (int j = 0; j < p.iPredictorSize && reused < kMaxPaletteSize; ++j) {
    if (!p.pucReuse[j]) continue;
    Cu(kSymExpGolomb0, j == next ? 0 : static_cast<uint32_t>(j - next + 1));
    next = j + 1;
    ++reused;
  }
  if (reused > p.iSize) {  // the reused entries are the palette's first
    failed_ = true;
    return;
  }
  if (reused < kMaxPaletteSize && next < p.iPredictorSize) Cu(kSymExpGolomb0, 1);
  if (reused < kMaxPaletteSize) {
    Cu(kSymExpGolomb0, static_cast<uint32_t>(p.iSize - reused));
    for (int c = 0; c < 3; ++c)
      for (int i = reused; i < p.iSize; ++i) Cu(kSymPaletteEntry, p.apucEntries[c][i]);
  }
  const bool escape = p.iSize == 0 || p.bEscape;
  if (p.iSize > 0) Cu(kSymPaletteEscapePresent, p.bEscape ? 1 : 0);
  const int max_index = p.iSize - 1 + (escape ? 1 : 0);
  const int n = 1 << log2;
  const int total = n * n;
  auto pos = [n](int s) {
    const int y = s / n;
    return y * n + ((y & 1) ? n - 1 - s % n : s % n);
  };
  auto index_at = [&](int q) { return p.psIndex[q] < 0 ? max_index : p.psIndex[q]; };
  // The runs: how many index runs, and whether the last run copies the row above.
  struct Run {
    int start;
    int length;
    bool copy;
    int idc;
  };
  int runs = 0;
  int indices = 0;
  bool final_copy = false;
  int idc_values[1024];  // palette CUs are at most 32x32
  Run list[1024];
  for (int s = 0, prev = -1; s < total;) {
    const int q = pos(s);
    const bool copy = p.pucRunType[q] != 0;
    const int length = p.psRunValue[q] + 1;
    if (length < 1 || length > total - s) {  // runs that do not tile the block cannot be written
      failed_ = true;
      return;
    }
    int idc = 0;
    if (!copy) {
      const int current = index_at(q);
      int reference = max_index + 1;
      if (prev >= 0) reference = p.pucRunType[prev] ? index_at(q - n) : index_at(prev);
      idc = current > reference ? current - 1 : current;
      idc_values[indices++] = idc;
    }
    list[runs++] = Run{s, length, copy, idc};
    final_copy = copy;
    prev = q;
    s += length;
  }
  if (max_index > 0) {
    Cu(kSymPaletteIndices, static_cast<uint32_t>(indices - 1), static_cast<uint32_t>(3 + ((max_index + 1) >> 3)));
    for (int i = 0; i < indices; ++i) {
      const int c_max = i == 0 ? max_index : max_index - 1;
      if (c_max > 0) Cu(kSymPaletteIdc, static_cast<uint32_t>(idc_values[i]), static_cast<uint32_t>(c_max));
    }
    Cu(kSymCopyAboveFinalRun, final_copy ? 1 : 0);
    Cu(kSymPaletteTranspose, p.bTranspose ? 1 : 0);
  }
  if (escape && f_.bCuQpDelta && !st_.bQpDeltaCoded) {
    EncodeCuQpDelta(cu_.dqp[static_cast<size_t>(cu_z_)]);
    st_.bQpDeltaCoded = 1;
  }
  int remaining = indices;
  bool prev_copy = false;
  for (int r = 0; r < runs && max_index > 0; ++r) {
    const Run& run = list[r];
    if (run.start >= n && !prev_copy && remaining > 0 && run.start < total - 1) Cu(kSymCopyAbove, run.copy ? 1 : 0);
    if (!run.copy) --remaining;
    if (remaining > 0 || run.copy != final_copy) {
      const int max_run = total - run.start - 1 - remaining - (final_copy ? 1 : 0);
      if (max_run > 0)
        Cu(kSymPaletteRun, static_cast<uint32_t>(run.length - 1), static_cast<uint32_t>(max_run), run.copy ? 1 : 0,
           static_cast<uint32_t>(run.idc));
    }
    prev_copy = run.copy;
  }
  if (!escape) return;
  for (int c = 0; c < 3; ++c) {
    int slot = 0;
    for (int s = 0; s < total; ++s) {
      const int q = pos(s);
      if (index_at(q) != max_index) continue;
      const int k = slot++;
      if (c > 0 && (((q % n) & 1) || ((q / n) & 1))) continue;  // chroma at even positions only
      Cu(kSymPaletteEscape, p.apucEscape[c][k]);
    }
  }
}

// Truncated binary code of v among c_max + 1 values.
void TruncatedBinaryBypass(uint32_t v, uint32_t c_max, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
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
  if (prefix == c_max) {
    TruncatedBinaryBypass(run - offset, max_run - offset, coder, out);
  } else {
    CabacEncodeBypassBins(run - offset, static_cast<int>(prefix - 1), coder, out);
  }
}

}  // namespace ovx_h265e::ctu_syntax_internal
