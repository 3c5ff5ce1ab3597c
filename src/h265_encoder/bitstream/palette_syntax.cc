#include "h265_encoder/bitstream/palette_syntax.h"

#include <algorithm>

namespace ovx_h265e {

H265E_PALETTE_CU PaletteCuView(const PaletteCuData& d) {
  H265E_PALETTE_CU v;
  v.iSize = d.info.palette_size;
  v.iPredictorSize = d.info.predictor_size;
  v.pucReuse = d.reuse.data();
  for (int c = 0; c < 3; ++c) {
    v.apucEntries[c] = d.entries[static_cast<size_t>(c)].data();
    v.apucEscape[c] = d.escape_val[static_cast<size_t>(c)].data();
  }
  v.bEscape = d.info.escape_flag;
  v.bTranspose = d.info.transpose == 1 ? 1 : 0;
  v.psIndex = d.index_map.data();
  v.pucRunType = d.run_type.data();
  v.psRunValue = d.run_value.data();
  return v;
}

PaletteSyntax BuildPaletteSyntax(const H265E_PALETTE_CU& d, int n, int escape_slots, PaletteSyntaxStore& store) {
  constexpr int kMaxPaletteSize = 63;
  PaletteSyntax syn;
  // palette_predictor_run: the distance to the next reused entry, 1 to end the list early.
  int runs_out = 0, reused = 0, next = 0;
  for (int j = 0; j < d.iPredictorSize && reused < kMaxPaletteSize; ++j) {
    if (!d.pucReuse[j]) continue;
    store.predictor_runs[static_cast<size_t>(runs_out++)] = static_cast<uint16_t>(j == next ? 0 : j - next + 1);
    next = j + 1;
    ++reused;
  }
  if (reused < kMaxPaletteSize && next < d.iPredictorSize) store.predictor_runs[static_cast<size_t>(runs_out++)] = 1;
  syn.predictor_runs = {store.predictor_runs.data(), static_cast<size_t>(runs_out)};
  const int size = d.iSize;
  syn.signalled_coded = reused < kMaxPaletteSize;
  syn.num_signalled = syn.signalled_coded ? size - reused : 0;
  syn.palette_size = size;
  const bool escape = size == 0 || d.bEscape != 0;
  const int max_index = size - 1 + (escape ? 1 : 0);
  syn.max_palette_index = max_index;
  syn.transpose = d.bTranspose != 0;

  store.complete = true;
  const uint16_t* const scan = PaletteScan(n);
  if (scan == nullptr) {
    store.complete = false;
    return syn;
  }
  const int total = n * n;
  const auto pos = [scan](int s) { return static_cast<int>(scan[s]); };
  auto index_at = [&](int q) {
    const int v = d.psIndex[q];
    return v < 0 ? max_index : v;
  };
  // First pass: the runs and their coded indices, as the writer walks them.
  int run_count = 0, index_count = 0;
  bool final_copy = false;
  for (int s = 0, prev = -1; s < total;) {
    const int q = pos(s);
    const bool copy = d.pucRunType[q] != 0;
    int length = d.psRunValue[q] + 1;
    if (length < 1 || length > total - s) {  // runs that do not tile the block: take what the rest allows
      store.complete = false;
      length = std::max(1, std::min(length, total - s));
    }
    int idc = 0;
    if (!copy) {
      const int current = index_at(q);
      int reference = max_index + 1;
      if (prev >= 0) reference = d.pucRunType[prev] ? index_at(q - n) : index_at(prev);
      idc = current > reference ? current - 1 : current;
      const int c_max = index_count == 0 ? max_index : max_index - 1;
      store.indices[static_cast<size_t>(index_count++)] = {static_cast<uint16_t>(idc),
                                                           static_cast<uint16_t>(std::max(c_max, 0) + 1)};
    }
    PaletteRun& r = store.runs[static_cast<size_t>(run_count++)];
    r.copy_above = copy ? 1 : 0;
    r.run = static_cast<uint16_t>(length - 1);
    r.prev_index = static_cast<uint16_t>(idc);
    r.max_run = static_cast<uint16_t>(s);  // the run's start until the second pass
    final_copy = copy;
    prev = q;
    s += length;
  }
  // Second pass: whether each run's copy-above flag is coded (not in the first row, not after a copy-above
  // run, not once no index run is left, not at the last position) and the largest run each position allows,
  // given the indices still to come.
  int remaining = index_count;
  bool prev_copy = false;
  for (int i = 0; i < run_count; ++i) {
    PaletteRun& r = store.runs[static_cast<size_t>(i)];
    const int start = r.max_run;
    r.type_coded = start >= n && !prev_copy && remaining > 0 && start < total - 1 ? 1 : 0;
    prev_copy = r.copy_above != 0;
    if (!r.copy_above) --remaining;
    const bool coded = remaining > 0 || (r.copy_above != 0) != final_copy;
    const int max_run = total - start - 1 - remaining - (final_copy ? 1 : 0);
    r.max_run = static_cast<uint16_t>(coded && max_run > 0 ? max_run : 0);
  }
  syn.final_copy = final_copy;
  if (max_index > 0) {
    syn.indices = {store.indices.data(), static_cast<size_t>(index_count)};
    syn.runs = {store.runs.data(), static_cast<size_t>(run_count)};
  }
  int escapes = 0;
  if (escape) {
    for (int c = 0; c < 3; ++c) {
      int slot = 0;
      for (int s = 0; s < total; ++s) {
        const int q = pos(s);
        if (index_at(q) != max_index) continue;
        const int k = slot++;
        if (k >= escape_slots) {
          store.complete = false;
          break;
        }
        if (c > 0 && (((q % n) & 1) || ((q / n) & 1))) continue;  // chroma at even positions only
        store.escapes[static_cast<size_t>(escapes++)] = d.apucEscape[c][k];
      }
    }
  }
  syn.escape_values = {store.escapes.data(), static_cast<size_t>(escapes)};
  return syn;
}

PaletteSyntax BuildPaletteSyntax(const PaletteCuData& data, int size, PaletteSyntaxStore& store) {
  return BuildPaletteSyntax(PaletteCuView(data), size, kPaletteEscapeSlots, store);
}

}  // namespace ovx_h265e
