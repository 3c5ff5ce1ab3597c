// Palette coding units of the slice decoder (the screen content coding extension of H.265, 7.3.8.13 and
// 8.4.4.2.7): predictor reuse, new entries, the index map in traverse scan, escapes, and the predictor
// update.
#include <algorithm>
#include <bit>

#include "h265_common/cabac_contexts.h"
#include "h265_decoder/ctu/slice_decoder.h"

namespace ovx_h265d {
namespace {

using namespace ovx_h265;  // NOLINT: context offsets

// Position `s` of the horizontal traverse scan of an n x n block: rows top down, even rows left to
// right and odd rows right to left. Returns the entry v * kPaletteStride + u.
int TraversePos(int s, int log2_size) {
  const int v = s >> log2_size;
  const int n = 1 << log2_size;
  const int u = (v & 1) ? n - 1 - (s & (n - 1)) : s & (n - 1);
  return v * kPaletteStride + u;
}

}  // namespace

void SliceDecoder::InitPalettePredictor() {
  palette_.size = 0;
  if (pps_.pps_palette_predictor_initializers_present_flag) {
    palette_.size = static_cast<int>(pps_.pps_num_palette_predictor_initializers);
    for (size_t c = 0; c < 3; ++c) palette_.entries[c] = pps_.pps_palette_predictor_initializer[c];
  } else if (sps_.sps_palette_predictor_initializers_present_flag) {
    palette_.size = static_cast<int>(sps_.sps_num_palette_predictor_initializers_minus1 + 1);
    for (size_t c = 0; c < 3; ++c) palette_.entries[c] = sps_.sps_palette_predictor_initializer[c];
  }
}

uint32_t SliceDecoder::TruncatedBinary(uint32_t c_max) {
  const uint32_t n = c_max + 1;
  const int k = 31 - std::countl_zero(n);
  const uint32_t u =
      (2u << k) - n;  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult): c_max < 2^31, so k >= 0
  uint32_t v = BypassBits(k);
  if (v >= u) v = ((v << 1) | static_cast<uint32_t>(Bypass())) - u;
  return v;
}

// The prefix and Exp-Golomb suffix binarization of coeff_abs_level_remaining (9.3.3.11), all bypass.
// Returns `limit` + 1 for anything above `limit`.
uint32_t SliceDecoder::RiceBypass(int rice, uint32_t limit) {
  int prefix = 0;
  while (prefix < 32 && Bypass()) ++prefix;
  uint64_t value;
  if (prefix <= 3) {
    value = (static_cast<uint64_t>(prefix) << rice) + BypassBits(rice);
  } else {
    const int bits = prefix - 3 + rice;
    if (bits > 24) return limit + 1;
    value = ((static_cast<uint64_t>(1u << (prefix - 3)) + 2) << rice) + BypassBits(bits);
  }
  return value > limit ? limit + 1 : static_cast<uint32_t>(value);
}

int SliceDecoder::DecodePaletteRun(bool copy_above, int idc, int max_run) {
  // palette_run_prefix: truncated unary; bins 0 to 4 on contexts, by the run type and the index.
  static constexpr int kIndexCtx[5] = {0, 3, 3, 4, 4};
  static constexpr int kCopyCtx[5] = {5, 6, 6, 7, 7};
  const int c_max = 32 - std::countl_zero(static_cast<uint32_t>(max_run));  // Floor(Log2(max_run)) + 1
  int prefix = 0;
  while (prefix < c_max) {
    int bin;
    if (prefix < 5) {
      int inc = copy_above ? kCopyCtx[prefix] : kIndexCtx[prefix];
      if (prefix == 0 && !copy_above) inc = idc == 0 ? 0 : (idc < 3 ? 1 : 2);
      bin = Bin(kCtxPaletteRunPrefix + inc);
    } else {
      bin = Bypass();
    }
    if (!bin) break;
    ++prefix;
  }
  if (prefix < 2) return prefix;
  const int offset = 1 << (prefix - 1);
  if (prefix == c_max) return offset + static_cast<int>(TruncatedBinary(static_cast<uint32_t>(max_run - offset)));
  return offset + static_cast<int>(BypassBits(prefix - 1));
}

// The palette of a coding unit (7.3.8.13): the entries it reuses from the predictor (marked in `reused`),
// then the new ones; `size` is the palette's size.
bool SliceDecoder::DecodePaletteEntries(std::array<uint8_t, kMaxPalettePredictor>& reused, int& size) {
  PaletteBlock& b = palette_block_;
  const int max_size = static_cast<int>(sps_.palette_max_size);
  for (int i = 0; i < palette_.size && size < max_size; ++i) {
    const uint32_t run = ExpGolombBypass(0);
    if (run == 1) break;
    if (run > 1) {
      if (run - 1 >= static_cast<uint32_t>(palette_.size - i)) return false;  // past the predictor
      i += static_cast<int>(run - 1);
    }
    reused[static_cast<size_t>(i)] = 1;
    for (size_t c = 0; c < 3; ++c)
      b.entries[c][static_cast<size_t>(size)] = palette_.entries[c][static_cast<size_t>(i)];
    ++size;
  }
  if (size < max_size) {
    const uint32_t signalled = ExpGolombBypass(0);
    // 7.4.9.14: the palette holds at most palette_max_size entries, reused and new ones together.
    if (signalled > static_cast<uint32_t>(max_size - size)) return false;
    for (size_t c = 0; c < 3; ++c) {
      for (uint32_t i = 0; i < signalled; ++i)
        b.entries[c][static_cast<size_t>(size) + i] = static_cast<uint8_t>(BypassBits(8));
    }
    size += static_cast<int>(signalled);
  }
  return true;
}

// palette_escape_val of every escape sample, per component in traverse scan order: chroma ones only at
// even positions.
void SliceDecoder::DecodePaletteEscapeVal(int log2_size, int MaxPaletteIndex) {
  PaletteBlock& b = palette_block_;
  const int total = 1 << (2 * log2_size);
  for (int c = 0; c < 3; ++c) {
    auto& escape = b.escape[static_cast<size_t>(c)];
    for (int s = 0; s < total; ++s) {
      const int at = TraversePos(s, log2_size);
      if (b.index[static_cast<size_t>(at)] != MaxPaletteIndex) continue;
      if (c > 0 && ((at & 1) || ((at / kPaletteStride) & 1))) continue;  // chroma at even u and v only
      escape[static_cast<size_t>(at)] = static_cast<uint16_t>(
          cu_.cu_transquant_bypass_flag ? BypassBits(8) : std::min<uint32_t>(ExpGolombBypass(3), 0xFFFF));
    }
  }
}

bool SliceDecoder::PaletteCodingUnit(int x0, int y0, int log2_size) {
  PaletteBlock& b = palette_block_;
  const int max_predictor = static_cast<int>(sps_.PaletteMaxPredictorSize());
  b.log2_size = log2_size;
  b.bypass = cu_.cu_transquant_bypass_flag;

  // Entries reused from the predictor, in predictor order.
  std::array<uint8_t, kMaxPalettePredictor> reused{};
  int size = 0;
  if (!DecodePaletteEntries(reused, size)) return false;
  const bool escapes = size == 0 || Bypass();
  const int MaxPaletteIndex = size - 1 + (escapes ? 1 : 0);
  b.escape_index = escapes ? MaxPaletteIndex : -1;

  // The indices of the index runs, in scan order, and how the runs end.
  const int total = 1 << (2 * log2_size);
  int num_indices = 1;
  palette_idc_[0] = 0;
  bool final_copy = false;
  b.transpose = false;
  if (MaxPaletteIndex > 0) {
    const uint32_t num_palette_indices_minus1 =
        RiceBypass(3 + ((MaxPaletteIndex + 1) >> 3), static_cast<uint32_t>(total - 1));
    if (num_palette_indices_minus1 >= static_cast<uint32_t>(total)) return false;  // more index runs than samples
    num_indices = static_cast<int>(num_palette_indices_minus1) + 1;
    for (int i = 0; i < num_indices; ++i) {
      const uint32_t c_max = static_cast<uint32_t>(i == 0 ? MaxPaletteIndex : MaxPaletteIndex - 1);
      palette_idc_[static_cast<size_t>(i)] = static_cast<uint8_t>(c_max > 0 ? TruncatedBinary(c_max) : 0);
    }
    final_copy = Bin(kCtxCopyAboveIndicesForFinalRunFlag) != 0;
    b.transpose = Bin(kCtxPaletteTransposeFlag) != 0;
  }
  if (escapes && pps_.cu_qp_delta_enabled_flag && !iIsCuQpDeltaCoded && !DecodeCuQpDeltaAbs()) return false;
  if (!DecodePaletteIndexMap(log2_size, MaxPaletteIndex, num_indices, final_copy)) return false;

  if (escapes) DecodePaletteEscapeVal(log2_size, MaxPaletteIndex);
  if (cabac_.overrun()) return false;
  b.qp = {qp_y_, qp_cb_, qp_cr_};
  Plane& luma = frame_.planes[0];
  Plane& cb = frame_.planes[1];
  Plane& cr = frame_.planes[2];
  dsp_.pfnPaletteRecon[log2_size - 3](b, luma.At(x0, y0), luma.stride, cb.At(x0 / 2, y0 / 2), cr.At(x0 / 2, y0 / 2),
                                      cb.stride);

  // The new predictor: this palette, then the old entries it did not reuse, up to the largest size.
  PalettePredictor next;
  next.size = size;
  for (size_t c = 0; c < 3; ++c) std::copy_n(b.entries[c].begin(), size, next.entries[c].begin());
  for (int i = 0; i < palette_.size && next.size < max_predictor; ++i) {
    if (reused[static_cast<size_t>(i)]) continue;
    for (size_t c = 0; c < 3; ++c)
      next.entries[c][static_cast<size_t>(next.size)] = palette_.entries[c][static_cast<size_t>(i)];
    ++next.size;
  }
  palette_ = next;
  return true;
}

// The index and copy-above runs over the traverse scan (7.3.8.13, with the index adjustment of 7.4.9.14).
bool SliceDecoder::DecodePaletteIndexMap(int log2_size, int max_index, int num_indices, bool final_copy) {
  auto& index = palette_block_.index;
  auto& copy = palette_copy_;
  const int n = 1 << log2_size;
  const int total = n * n;
  int remaining = num_indices;
  int prev = 0;
  for (int s = 0; s < total;) {
    const int at = TraversePos(s, log2_size);
    bool copy_above = false;
    if (max_index > 0 && s >= n && !copy[static_cast<size_t>(prev)]) {
      if (remaining > 0 && s < total - 1) {
        copy_above = Bin(kCtxCopyAbovePaletteIndicesFlag) != 0;
      } else {
        copy_above = !(s == total - 1 && remaining > 0);
      }
    }
    int idc = 0;
    int current = 0;
    if (!copy_above) {
      if (remaining <= 0) return false;  // an index run with no index left
      idc = palette_idc_[static_cast<size_t>(num_indices - remaining)];
      // The index cannot repeat the one the scan would otherwise continue with, so values at or above it
      // are sent one lower.
      int reference = max_index + 1;
      if (s > 0) {
        reference = copy[static_cast<size_t>(prev)] ? index[static_cast<size_t>(at - kPaletteStride)]
                                                    : index[static_cast<size_t>(prev)];
      }
      current = idc >= reference ? idc + 1 : idc;
      if (current > max_index) return false;
    }
    int run_minus1 = total - s - 1;
    if (max_index > 0) {
      if (!copy_above) --remaining;
      if (remaining > 0 || copy_above != final_copy) {
        const int max_run = total - s - 1 - remaining - (final_copy ? 1 : 0);
        if (max_run < 0) return false;
        run_minus1 = max_run > 0 ? DecodePaletteRun(copy_above, idc, max_run) : 0;
      }
    }
    for (int k = 0; k <= run_minus1; ++k, ++s) {
      const int pos = TraversePos(s, log2_size);
      copy[static_cast<size_t>(pos)] = copy_above;
      index[static_cast<size_t>(pos)] =
          copy_above ? index[static_cast<size_t>(pos - kPaletteStride)] : static_cast<uint8_t>(current);
      prev = pos;
    }
  }
  return true;
}

}  // namespace ovx_h265d
