// Pictures of palette coding units, written by a small palette encoder in the test and compared with the
// samples that the palette, the index map and the escapes give by the standard's formulas.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_common/qp_tables.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;
using Entry = std::array<uint8_t, 3>;
using Contexts = std::array<ContextState, ovx_h265::kNumContexts>;

// Two CTB columns and rows give four CTB addresses, hence the two-bit slice address in the header.
// Changing it also means changing the tile scan table and the CTB arithmetic in PaletteStream.
constexpr int kSize = 64;    // 2 x 2 CTBs of 32
constexpr int kMaxSize = 8;  // palette_max_size
// Goes into the SPS as a difference from kMaxSize, here 4, and caps the predictor that CodingUnit
// carries on. The two must agree, or later reuse runs would count through different lists.
constexpr int kMaxPredictor = 12;
const std::vector<Entry> kInitializers = {{10, 20, 30}, {200, 100, 50}, {0, 255, 128}};

// The start code is followed by the two header bytes: the type shifted past the layer bit, then 1
// for layer 0 and temporal id 0. Type 19 gives 0x26. Emulation prevention covers the payload
// alone, as the start code must stay intact.
void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

// Samples of a 4:2:0 picture. At takes coordinates in the plane's own samples, so a chroma caller
// halves luma positions first.
struct Picture {
  std::array<std::vector<uint8_t>, 3> planes;
  uint8_t& At(int c, int x, int y) {
    const int stride = c ? kSize / 2 : kSize;
    return planes[static_cast<size_t>(c)][static_cast<size_t>(y) * stride + x];
  }
};

// The multiplication binds before the shift. At QP 26 the scale is 51 and the shift 4, so level 10
// gives 510 << 4 = 8160, and (8160 + 32) >> 6 = 128. Large levels clip to 255.
int ScaleEscape(int level, int qp) {
  static constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
  return std::clamp(((level * kLevelScale[qp % 6] << (qp / 6)) + 32) >> 6, 0, 255);
}

// Writes the palette syntax of H.265 screen content coding for coding units it makes up at random, and
// keeps the picture they give.
class PaletteWriter {
 public:
  // The generator is held by reference, so writers built one after another continue a single
  // random sequence and make different pictures. It must outlive the writer.
  PaletteWriter(std::mt19937& rng, int qp, bool bypass_allowed) : rng_(rng), qp_(qp), bypass_allowed_(bypass_allowed) {
    for (auto& p : expected_.planes) p.assign(kSize * kSize, 0);
    expected_.planes[1].resize(kSize * kSize / 4);
    expected_.planes[2].resize(kSize * kSize / 4);
  }

  // A new slice: fresh contexts and the predictor from the initialisers.
  void StartSlice() {
    // The context states depend on the QP, so qp_ has to be the value that the slice header
    // signals as param.qp - 26. A mismatch would desynchronise the arithmetic decoder from the
    // first context-coded bins.
    ovx_h265::InitContexts(0, qp_, ctx_.data());
    predictor_ = kInitializers;
  }

  // Starts at log2 size 5, a CTB of 32. slice_first_row counts CTB rows, and neighbours above that
  // row are treated as unavailable.
  void Ctu(int x0, int y0, int slice_first_row) { Quadtree(x0, y0, 5, 0, slice_first_row); }
  // Each CTB column a tile of its own: no neighbours to the left across it.
  void SetColumnTiles(bool on) { column_tiles_ = on; }
  // The first unit's predictor run reuses the entry after the predictor's last.
  void SetPredictorRunPastEnd() { run_past_end_ = true; }

  test::TestEncoder& enc() { return enc_; }
  Contexts& ctx() { return ctx_; }
  Picture& expected() { return expected_; }
  uint32_t units() const { return units_; }

 private:
  // Most significant bit first. With n = 0 nothing is written, which the binarisations below rely
  // on for empty suffixes.
  void Bins(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) enc_.Bypass((v >> i) & 1);
  }
  // Each leading 1 takes 1 << k off the value and raises k; a 0 ends the prefix and k bits follow.
  // For v = 5, k = 0 the bins are 1, 1, 0 and then 10.
  void ExpGolomb(uint32_t v, int k) {
    while (v >= (1u << k)) {
      enc_.Bypass(1);
      v -= 1u << k;
      ++k;
    }
    enc_.Bypass(0);
    Bins(v, k);
  }
  // Of the n = c_max + 1 values, the first u take k bins and the others k + 1. For c_max = 4, k is
  // 2 and u is 3: 0 to 2 take two bins, 3 becomes 110 and 4 becomes 111. With c_max = 0 nothing is
  // written.
  void TruncatedBinary(uint32_t v, uint32_t c_max) {
    const uint32_t n = c_max + 1;
    int k = 0;
    while ((2u << k) <= n) ++k;
    const uint32_t u = (2u << k) - n;
    if (v < u) {
      Bins(v, k);
    } else {
      Bins(v + u, k + 1);
    }
  }
  // Below 4 << rice the quotient is unary and the remainder has rice bits; above it, four 1s lead
  // to an Exp-Golomb code of order rice + 1. With rice = 3, 13 gives 10 101, while 40 gives 1111
  // and then 8 in order 4.
  void Rice(uint32_t v, int rice) {
    if ((v >> rice) < 4) {
      for (uint32_t i = 0; i < (v >> rice); ++i) enc_.Bypass(1);
      enc_.Bypass(0);
      Bins(v & ((1u << rice) - 1), rice);
    } else {
      for (int i = 0; i < 4; ++i) enc_.Bypass(1);
      ExpGolomb(v - (4u << rice), rice + 1);
    }
  }
  // Codes the run length less one as a truncated unary prefix and a suffix. max_run is the largest
  // value run_minus1 can take and must be positive. For run_minus1 = 5 and max_run = 10, c_max is
  // 4 and the prefix 3: bins 1110, then 5 - 4 = 1 in two bits.
  void Run(int run_minus1, int max_run, bool copy, int idc) {
    int c_max = 0;
    while ((1 << c_max) <= max_run) ++c_max;
    int prefix = run_minus1 < 2 ? run_minus1 : 0;
    if (run_minus1 >= 2)
      while ((1 << prefix) <= run_minus1) ++prefix;
    static constexpr int kIndexCtx[5] = {0, 3, 3, 4, 4};
    static constexpr int kCopyCtx[5] = {5, 6, 6, 7, 7};
    for (int i = 0; i < std::min(prefix + 1, c_max); ++i) {
      const int bin = i < prefix;
      if (i < 5) {
        int inc = copy ? kCopyCtx[i] : kIndexCtx[i];
        // The first bin of an index run picks its context from the coded index, after the
        // reduction made in CodingUnit, and not from the index in the map.
        if (i == 0 && !copy) inc = idc == 0 ? 0 : (idc < 3 ? 1 : 2);
        enc_.Bin(ctx_[ovx_h265::kCtxPaletteRunPrefix + inc], bin);
      } else {
        enc_.Bypass(bin);
      }
    }
    if (prefix < 2) return;
    const int offset = 1 << (prefix - 1);
    // At the longest prefix the terminating 0 is left out and max_run bounds the suffix, so it is
    // truncated binary. With max_run = 10 and run_minus1 = 9, the offset is 8 and the value 1 is
    // coded with c_max 2.
    if (prefix == c_max) {
      TruncatedBinary(static_cast<uint32_t>(run_minus1 - offset), static_cast<uint32_t>(max_run - offset));
    } else {
      Bins(static_cast<uint32_t>(run_minus1 - offset), prefix - 1);
    }
  }

  // A neighbour counts if it lies in the picture, in the current slice, in a CTB not later in
  // raster order and, with column tiles, in the same CTB column. Order inside a CTB is not tested,
  // as Quadtree asks about left and above neighbours.
  bool Available(int x, int y, int xn, int yn, int slice_first_row) const {
    return xn >= 0 && yn >= slice_first_row * 32 && xn < kSize && yn < kSize &&
           (xn >> 5 <= x >> 5 || yn >> 5 < y >> 5) && (!column_tiles_ || xn >> 5 == x >> 5);
  }

  // Visits the units in z-order, so the depths to the left and above are recorded before they are
  // read. At 8x8 no split flag is written, because a smaller unit is not possible.
  void Quadtree(int x0, int y0, int log2, int depth, int slice_first_row) {
    if (log2 > 3) {
      const bool split = rng_() % 3 != 0;
      int inc = 0;
      // The context increment counts the available neighbours that are split deeper than this
      // node, 0 to 2. depth_ keeps values from earlier slices and tiles, so the availability test
      // must come first.
      if (Available(x0, y0, x0 - 1, y0, slice_first_row) && depth_[y0 / 8][(x0 - 1) / 8] > depth) ++inc;
      if (Available(x0, y0, x0, y0 - 1, slice_first_row) && depth_[(y0 - 1) / 8][x0 / 8] > depth) ++inc;
      enc_.Bin(ctx_[ovx_h265::kCtxSplitCuFlag + inc], split);
      if (split) {
        const int h = 1 << (log2 - 1);
        for (int i = 0; i < 4; ++i) Quadtree(x0 + (i & 1) * h, y0 + (i >> 1) * h, log2 - 1, depth + 1, slice_first_row);
        return;
      }
    }
    for (int y = y0; y < y0 + (1 << log2); y += 8)
      for (int x = x0; x < x0 + (1 << log2); x += 8) depth_[y / 8][x / 8] = static_cast<uint8_t>(depth);
    CodingUnit(x0, y0, log2);
  }

  // Makes up a palette and an index map, writes them in syntax order and computes the samples the
  // decoder must give. The indices of the whole unit are written before its first run, so the runs
  // are worked out completely beforehand. The bins depend on predictor_, which is replaced at the
  // end.
  void CodingUnit(int x0, int y0, int log2) {
    const int n = 1 << log2;
    const int total = n * n;
    ++units_;
    const bool bypass = bypass_allowed_ && rng_() % 2;
    if (bypass_allowed_) enc_.Bin(ctx_[ovx_h265::kCtxCuTransquantBypassFlag], bypass);
    enc_.Bin(ctx_[ovx_h265::kCtxPaletteModeFlag], 1);

    // The palette: predictor entries reused at random, then new ones.
    std::vector<Entry> palette;
    std::vector<bool> reused(predictor_.size());
    int pos = 0;
    const bool past_end = run_past_end_;
    if (past_end) {
      // One entry beyond the predictor's last, and no other: the unit stands as written, but for that
      // entry.
      run_past_end_ = false;
      // From position 0 a run value r above 1 skips r - 1 entries, so size + 1 lands on index
      // size, one past the last. The blank entry keeps the palette size in step with what a
      // decoder would count.
      ExpGolomb(static_cast<uint32_t>(predictor_.size()) + 1, 0);
      palette.push_back(Entry{});
      pos = static_cast<int>(predictor_.size()) + 1;
    }
    for (size_t i = 0; !past_end && i < predictor_.size() && palette.size() < kMaxSize; ++i) {
      if (rng_() % 3) continue;
      // Value 1 is reserved for ending the list, so a gap of g > 0 entries is sent as g + 1 and no
      // gap as 0. From position 0, reusing entry 2 sends 3.
      ExpGolomb(static_cast<uint32_t>(static_cast<int>(i) == pos ? 0 : i - static_cast<size_t>(pos) + 1), 0);
      reused[i] = true;
      palette.push_back(predictor_[i]);
      pos = static_cast<int>(i) + 1;
    }
    // The end marker is written only while another reuse would still be possible. With a full
    // palette, or after the predictor's last entry, the list ends by itself and a marker would be
    // read as the next element.
    if (palette.size() < kMaxSize && pos < static_cast<int>(predictor_.size())) ExpGolomb(1, 0);
    if (palette.size() < kMaxSize) {
      const uint32_t added = static_cast<uint32_t>(rng_() % (kMaxSize - palette.size() + 1));
      ExpGolomb(added, 0);
      std::vector<Entry> fresh(added);
      for (auto& e : fresh)
        for (auto& v : e) v = static_cast<uint8_t>(rng_());
      // New entries go out by component: the first component of the whole list, then the second,
      // then the third.
      for (int c = 0; c < 3; ++c)
        for (const auto& e : fresh) Bins(e[static_cast<size_t>(c)], 8);
      palette.insert(palette.end(), fresh.begin(), fresh.end());
    }
    const int size = static_cast<int>(palette.size());
    // An empty palette can hold nothing but escapes, so the flag is then inferred and not written.
    const bool escapes = size == 0 || rng_() % 2;
    if (size > 0) enc_.Bypass(escapes);
    // With escapes the highest index stands for an escape. Three entries with escapes give indices
    // 0 to 3, with 3 the escape; without escapes the highest is 2. At 0 there is one possible
    // index, and the map, its runs and the transpose flag need no bins.
    const int max_index = size - 1 + escapes;

    // An index map in scan coordinates with runs, repeated rows and single samples.
    std::vector<int> map(static_cast<size_t>(total));
    // About a third of the rows after the first duplicate the one above, which yields long copy
    // runs; elsewhere the value is redrawn at about one sample in four.
    for (int v = 0; v < n; ++v) {
      const bool repeat = v > 0 && rng_() % 3 == 0;
      int value = static_cast<int>(rng_() % static_cast<uint32_t>(max_index + 1));
      for (int u = 0; u < n; ++u) {
        if (rng_() % 4 == 0) value = static_cast<int>(rng_() % static_cast<uint32_t>(max_index + 1));
        map[static_cast<size_t>(v) * n + u] = repeat ? map[static_cast<size_t>(v - 1) * n + u] : value;
      }
    }
    // Maps a scan position to a map offset along a path that reverses on odd rows. For n = 8,
    // position 8 maps to offset 15, right below offset 7. Subtracting n from the result gives the
    // sample above.
    const auto scan = [&](int s) {
      const int v = s / n;
      const int u = (v & 1) ? n - 1 - s % n : s % n;
      return v * n + u;
    };
    // Greedy runs: copy from above while it matches, else one index while it repeats.
    struct RunInfo {
      bool copy;
      int length;
      int index;
    };
    std::vector<RunInfo> runs;
    for (int s = 0; s < total;) {
      const bool prev_copy = !runs.empty() && runs.back().copy;
      const auto above_matches = [&](int t) {
        return map[static_cast<size_t>(scan(t))] == map[static_cast<size_t>(scan(t) - n)];
      };
      RunInfo r{false, 0, map[static_cast<size_t>(scan(s))]};
      // A copy run needs a row above and cannot follow another copy run. Being greedy, a copy run
      // stops where the match fails, so the next index differs from the sample above it; likewise
      // neighbouring index runs have different indices. The index reduction below depends on this.
      if (max_index > 0 && s >= n && !prev_copy && above_matches(s)) {
        r.copy = true;
        while (s + r.length < total && above_matches(s + r.length)) ++r.length;
      } else {
        while (s + r.length < total && map[static_cast<size_t>(scan(s + r.length))] == r.index) ++r.length;
      }
      runs.push_back(r);
      s += r.length;
    }
    int num_indices = 0;
    for (const auto& r : runs) num_indices += !r.copy;
    const bool final_copy = runs.back().copy;
    const bool transpose = rng_() % 2;
    // The coded indices: each one skips the value that the scan would otherwise continue with.
    std::vector<int> idcs;
    {
      int s = 0;
      for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].copy) {
          // The first index has no predecessor, so its reference lies above the range and leaves
          // it unchanged. Later, with reference 2, index 5 is coded as 4 and index 1 stays 1.
          // Equality does not occur, because of how the runs were cut.
          int reference = max_index + 1;
          if (s > 0) reference = runs[i - 1].copy ? map[static_cast<size_t>(scan(s) - n)] : runs[i - 1].index;
          idcs.push_back(runs[i].index > reference ? runs[i].index - 1 : runs[i].index);
        }
        s += runs[i].length;
      }
    }
    if (max_index > 0) {
      // The count is at least 1, since the first row cannot start with a copy run. The Rice
      // parameter is 3 up to max_index 6 and 4 for 7 and 8.
      Rice(static_cast<uint32_t>(num_indices - 1), 3 + ((max_index + 1) >> 3));
      for (size_t i = 0; i < idcs.size(); ++i) {
        // After the first index one value is ruled out, so the range shrinks by one. With
        // max_index = 1 the later indices are fully determined and take no bins.
        const int c_max = i == 0 ? max_index : max_index - 1;
        if (c_max > 0) TruncatedBinary(static_cast<uint32_t>(idcs[i]), static_cast<uint32_t>(c_max));
      }
      enc_.Bin(ctx_[ovx_h265::kCtxCopyAboveIndicesForFinalRunFlag], final_copy);
      enc_.Bin(ctx_[ovx_h265::kCtxPaletteTransposeFlag], transpose);
    }
    // Index runs still to come. It decides which run types and lengths can be inferred, so it has
    // to drop before the length of the current run is written.
    int remaining = num_indices;
    int s = 0;
    size_t next_idc = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const RunInfo& r = runs[i];
      const bool prev_copy = i > 0 && runs[i - 1].copy;
      // The run type is written only where both are possible. In the first row or after a copy run
      // it must be an index run; elsewhere, with no index left it must be a copy, and at the last
      // sample a remaining index settles it.
      if (max_index > 0 && s >= n && !prev_copy && remaining > 0 && s < total - 1)
        enc_.Bin(ctx_[ovx_h265::kCtxCopyAbovePaletteIndicesFlag], r.copy);
      const int idc = r.copy ? 0 : idcs[next_idc++];
      if (max_index > 0) {
        if (!r.copy) --remaining;
        // The last run has no length, as it reaches the end of the unit. It is recognised by no
        // index remaining and by its type matching final_copy; a last index run before a final
        // copy still needs its length.
        if (remaining > 0 || r.copy != final_copy) {
          // One sample is held back for each index run still to come and one for a final copy run.
          // With 64 samples, s = 10, three indices remaining and a final copy, the limit is 64 -
          // 10 - 1 - 3 - 1 = 49.
          const int max_run = total - s - 1 - remaining - final_copy;
          if (max_run > 0) Run(r.length - 1, max_run, r.copy, idc);
        }
      }
      s += r.length;
    }
    // Escapes, and the samples.
    std::array<std::vector<int>, 3> escape;
    for (int c = 0; c < 3; ++c) {
      escape[static_cast<size_t>(c)].assign(static_cast<size_t>(total), 0);
      if (!escapes) continue;
      for (int t = 0; t < total; ++t) {
        const int at = scan(t);
        if (map[static_cast<size_t>(at)] != max_index) continue;
        // Chroma escapes exist only where both coordinates are even, matching 4:2:0. The test is
        // symmetric in the two, so a transposed map needs no separate case.
        if (c > 0 && ((at % n) % 2 || (at / n) % 2)) continue;
        // Bypass levels are the samples themselves and take eight bits. The others are quantised,
        // mostly below 64 and sometimes up to 1999.
        const int level = bypass ? static_cast<int>(rng_() % 256) : static_cast<int>(rng_() % (rng_() % 8 ? 64 : 2000));
        if (bypass) {
          Bins(static_cast<uint32_t>(level), 8);
        } else {
          ExpGolomb(static_cast<uint32_t>(level), 3);
        }
        escape[static_cast<size_t>(c)][static_cast<size_t>(at)] = level;
      }
    }
    const int qp_c = ovx_h265::ChromaQp420(qp_);
    for (int c = 0; c < 3; ++c) {
      const int shift = c ? 1 : 0;
      for (int y = 0; y < (n >> shift); ++y) {
        for (int x = 0; x < (n >> shift); ++x) {
          // Transposing swaps the picture coordinates before the map lookup. With max_index 0 the
          // flag was never written, so the random choice must be ignored. Chroma positions are
          // doubled, so they meet the even positions where escapes were stored.
          const int u = (transpose && max_index > 0 ? y : x) << shift;
          const int v = (transpose && max_index > 0 ? x : y) << shift;
          const int idx = map[static_cast<size_t>(v) * n + u];
          const int level = escape[static_cast<size_t>(c)][static_cast<size_t>(v) * n + u];
          int sample;
          if (escapes && idx == max_index) {
            sample = bypass ? level : ScaleEscape(level, c ? qp_c : qp_);
          } else {
            sample = palette[static_cast<size_t>(idx)][static_cast<size_t>(c)];
          }
          expected_.At(c, (x0 >> shift) + x, (y0 >> shift) + y) = static_cast<uint8_t>(sample);
        }
      }
    }
    // The new predictor: the palette, then the entries it did not reuse.
    std::vector<Entry> next = palette;
    // Reused entries are already in the palette and are left out here. A palette of 5 with 2
    // reused from a predictor of 12 leaves 10 candidates, of which 7 fit under the limit.
    for (size_t i = 0; i < predictor_.size() && next.size() < kMaxPredictor; ++i)
      if (!reused[i]) next.push_back(predictor_[i]);
    predictor_ = next;
  }

  std::mt19937& rng_;
  int qp_;
  bool bypass_allowed_;
  test::TestEncoder enc_;
  Contexts ctx_{};
  std::vector<Entry> predictor_;
  uint8_t depth_[kSize / 8][kSize / 8] = {};
  Picture expected_;
  uint32_t units_ = 0;
  bool column_tiles_ = false;
  bool run_past_end_ = false;
};

// tiles must go with two_slices false: PaletteStream opens the second tile after ts 1, which with
// two slices is already the end of the first one.
struct Case {
  int qp;
  bool bypass;
  bool two_slices;
  bool tiles = false;  // two tile columns in one slice
};

class PaletteStreamTest : public ::testing::TestWithParam<Case> {};

// The parameter sets and the one picture of a case, written by `writer`.
std::vector<uint8_t> PaletteStream(const Case& param, PaletteWriter& writer) {
  test::SpsFields sps;
  sps.width = kSize;
  sps.height = kSize;
  sps.log2_diff_cb = 2;  // CTB 32, coding units 8 to 32
  sps.scc = true;
  sps.palette = true;
  sps.palette_max_size = kMaxSize;
  sps.delta_palette_max_predictor_size = kMaxPredictor - kMaxSize;
  sps.palette_initializers = kInitializers;
  test::PpsFields pps;
  pps.transquant_bypass = param.bypass;
  pps.scc = true;
  pps.tiles = param.tiles;
  pps.columns_minus1 = 1;
  pps.rows_minus1 = 0;
  writer.SetColumnTiles(param.tiles);
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));

  const int segments = param.two_slices ? 2 : 1;
  for (int seg = 0; seg < segments; ++seg) {
    writer.StartSlice();
    // A new encoder per slice, so its bytes hold this slice's data alone. The expected picture and
    // the unit count carry on in the writer across slices.
    writer.enc() = test::TestEncoder{};
    const int first_ctb = seg * 2;
    const int last_ctb = param.two_slices ? first_ctb + 1 : 3;
    size_t second_tile = 0;
    for (int ts = first_ctb; ts <= last_ctb; ++ts) {
      // With the two tile columns the tile scan takes the left column first.
      static constexpr int kTileScan[4] = {0, 2, 1, 3};
      const int rs = param.tiles ? kTileScan[ts] : ts;
      writer.Ctu((rs % 2) * 32, (rs / 2) * 32, param.two_slices ? seg : 0);
      writer.enc().Terminate(ts == last_ctb);  // end_of_slice_segment_flag
      if (param.tiles && ts == 1) {
        // The second tile: a substream of its own, fresh contexts and the predictor from the initialisers.
        writer.enc().Terminate(1);  // end_of_subset_one_bit
        writer.enc().writer().ByteAlignZero();
        writer.enc().Restart();
        // The first substream ends here, so the size so far is its length. The header sends it
        // less one, in 16 bits.
        second_tile = writer.enc().writer().bytes().size();
        writer.StartSlice();
      }
    }
    writer.enc().writer().ByteAlignZero();
    BitWriter h;
    h.PutBit(seg == 0);  // first_slice_segment_in_pic_flag
    h.PutBit(false);
    h.PutUe(0);
    if (seg > 0) h.PutBits(static_cast<uint32_t>(first_ctb), 2);
    h.PutUe(2);  // I slice
    h.PutBit(false);
    h.PutBit(false);  // no SAO
    // The QP is sent relative to 26: case 51 sends 25 and case 22 sends -4.
    h.PutSe(param.qp - 26);
    h.PutBit(true);  // slice_loop_filter_across_slices_enabled_flag
    if (param.tiles) {
      h.PutUe(1);   // num_entry_point_offsets
      h.PutUe(15);  // offset_len_minus1
      h.PutBits(static_cast<uint32_t>(second_tile - 1), 16);
    }
    h.PutBit(true);
    h.ByteAlignZero();
    std::vector<uint8_t> rbsp(h.bytes().begin(), h.bytes().end());
    rbsp.insert(rbsp.end(), writer.enc().writer().bytes().begin(), writer.enc().writer().bytes().end());
    AppendNal(stream, 19, rbsp);
  }

  return stream;
}

TEST_P(PaletteStreamTest, DecodesPaletteUnitsAsWritten) {
  const Case param = GetParam();
  // A seed fixed by the case makes a failure repeatable, while the generator runs on through the
  // rounds.
  std::mt19937 rng(static_cast<uint32_t>(param.qp * 4 + param.bypass * 2 + param.two_slices));
  for (int round = 0; round < 20; ++round) {
    PaletteWriter writer(rng, param.qp, param.bypass);
    const std::vector<uint8_t> stream = PaletteStream(param, writer);

    // Odd rounds decode with worker threads: palette samples are written as they are parsed, while the
    // workers make the other CTUs.
    H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), round % 2 ? 4 : 0);
    int pictures = 0;
    // Must be set before the first unit is decoded. A failed ASSERT_EQ inside returns from this
    // callback only, so the later rounds still run.
    decoder.on_decoded = [&](const DecodedPicture& p) {
      ++pictures;
      EXPECT_TRUE(p.complete);
      // Palette units count with the skipped ones, by size.
      EXPECT_EQ(std::accumulate(p.cu_count.begin(), p.cu_count.begin() + kCuCountSkipOrPalette, 0u), 0u);
      EXPECT_EQ(std::accumulate(p.cu_count.begin() + kCuCountSkipOrPalette, p.cu_count.end(), 0u), writer.units());
      for (int c = 0; c < 3; ++c) {
        const Plane& plane = p.frame->planes[static_cast<size_t>(c)];
        for (int y = 0; y < plane.height; ++y) {
          for (int x = 0; x < plane.width; ++x) {
            ASSERT_EQ(plane.Row(y)[x], writer.expected().At(c, x, y))
                << "round " << round << " plane " << c << " at " << x << "," << y;
          }
        }
      }
    };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    ASSERT_EQ(pictures, 1);
  }
}

// Damaged palette data must fail the picture or decode to something, never read or write outside the
// unit's tables or the planes (run under the address sanitizer).
TEST_P(PaletteStreamTest, DamagedUnitsStayInBounds) {
  const Case param = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(param.qp + 100));
  for (int round = 0; round < 200; ++round) {
    PaletteWriter writer(rng, param.qp, param.bypass);
    std::vector<uint8_t> stream = PaletteStream(param, writer);
    // The slice data follow the three parameter sets; damage a few of their bytes.
    size_t slice_start = 0;
    {
      ovx_bitstream::NalUnitSplitter splitter(stream);
      // Each step overwrites the offset, so after four units it points at the first slice's header
      // byte.
      for (int i = 0; i < 4; ++i)
        if (auto nal = splitter.Next()) slice_start = static_cast<size_t>(nal->bytes.data() - stream.data());
    }
    // Flips one to four bits, depending on the round. The first eight bytes of the first slice
    // unit are spared; with two slices, a flip may also hit the second one's header.
    for (int k = 0; k < 1 + round % 4; ++k)
      stream[slice_start + 8 + rng() % (stream.size() - slice_start - 8)] ^= static_cast<uint8_t>(1u << (rng() % 8));
    H265D_DEC_OBJ decoder;
    int pictures = 0;
    decoder.on_decoded = [&](const DecodedPicture&) { ++pictures; };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    // No picture at all is acceptable, and so is a damaged one; its samples are not compared.
    EXPECT_LE(pictures, 1);
  }
}

// The predictor arrays hold entries beyond PredictorPaletteSize, left over from earlier palettes; a run
// that reaches them is corrupt data and fails the picture, however well-formed the rest.
TEST(PaletteStream, APredictorRunPastItsLastEntryFailsThePicture) {
  const Case param{26, false, false};
  for (uint32_t seed = 0; seed < 4; ++seed) {
    std::mt19937 rng(seed);
    PaletteWriter writer(rng, param.qp, param.bypass);
    // Has to precede PaletteStream, as the first coding unit written consumes the flag.
    writer.SetPredictorRunPastEnd();
    const std::vector<uint8_t> stream = PaletteStream(param, writer);
    H265D_DEC_OBJ decoder;
    int complete = 0;
    // Counts complete pictures only, so the test accepts a picture delivered as incomplete as well
    // as none.
    decoder.on_decoded = [&](const DecodedPicture& p) { complete += p.complete ? 1 : 0; };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    EXPECT_EQ(complete, 0) << "seed " << seed;
  }
}

// The five QPs leave different remainders modulo 6, so luma escapes use five of the six level
// scales.
INSTANTIATE_TEST_SUITE_P(Cases, PaletteStreamTest,
                         ::testing::Values(Case{26, false, false}, Case{51, false, true}, Case{22, true, false},
                                           Case{37, true, true}, Case{30, false, false, true}));

}  // namespace
}  // namespace ovx_h265d
