/*
 * Prices a square CU as a palette candidate: a colour table is built, samples become table indices
 * or escapes (index -1), and runs plus distortion give a cost that competes with the depth's best
 * record. The steps share one scratch object per CU and must run in order: prepare the palette,
 * settle the map's direction, code the runs, then price the result. Each step reads what the
 * earlier ones left there, and a negative return drops the candidate. Depths are linked through
 * the LCU state, where the latest palette of a larger CU can be inherited by smaller CUs inside
 * it.
 */
#include "h265_encoder/palette/palette.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "h265_common/qp_tables.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/primitives/small_tables.h"
#include "h265_encoder/search/mv_prediction.h"

namespace ovx_h265e {
namespace {

constexpr uint8_t kDcMode = 1;

// Keeps a QP within the per-QP tables, since adding a chroma offset can push it below 0 or past
// the last entry.
int ClampQp(int qp) { return std::clamp(qp, 0, kQpCount - 1); }

// The chroma QP of an escape sample of a CU at luma QP `qp` with the picture's offset of component c.
int EscapeChromaQp(const CuRecord& cu, int c) {
  const PalettePicture* pic = cu.lcu->palette_picture;
  const int offset = pic == nullptr ? 0 : (c == 1 ? pic->cb_qp_offset : pic->cr_qp_offset);
  return ChromaQpOf(cu.qp + offset);
}

struct Sample {
  int y, cb, cr;
};

// Coordinates are luma samples relative to the CU. Chroma has half the resolution both ways, so
// the four samples of a 2x2 block share one chroma pair: (4, 6) and (5, 7) both read chroma (2,
// 3).
Sample SourceSample(const CuRecord& cu, int x, int y) {
  const PuGeometry& g = cu.pu[0];
  return {g.src[0][y * cu.src_stride[0] + x], g.src[1][(y / 2) * cu.src_stride[1] + x / 2],
          g.src[2][(y / 2) * cu.src_stride[2] + x / 2]};
}

// Sample (x, y) of index-map position p.
void PositionToSample(const CuRecord& cu, int p, int& x, int& y) {
  const int s = cu.Size();
  const int col = p % s, row = p / s;
  // Only the value 1 swaps the axes. The undecided value -1 therefore reads as row order, which is
  // the order DerivePalette uses when it asks for escape costs. In a CU of 8, position 10 is row
  // 1, column 2: sample (2, 1), or (1, 2) when transposed.
  const bool transposed = PaletteDataOf(const_cast<CuRecord&>(cu)).info.transpose == 1;
  x = transposed ? row : col;
  y = transposed ? col : row;
}

int Sq(int v) { return v * v; }

// Null when the depth has no recorded palette (negative size) or no record pool. The record may
// cover another area of the LCU, so PreparePalette tests its palette_flag and position before
// inheriting from it.
CuRecord* LatestCandidate(LcuAnalysis& lcu, int depth) {
  if (lcu.palette_latest_size[static_cast<size_t>(depth)] < 0 || lcu.pools[depth] == nullptr) return nullptr;
  return &lcu.pools[depth][lcu.palette_latest[static_cast<size_t>(depth)]];
}

bool Encloses(const CuRecord& outer, const CuRecord& inner, unsigned span) {
  // The cast turns a negative offset into a huge number, so one comparison checks both ends: an
  // inner CU 8 samples to the left gives 4294967288, which is not below 32.
  return static_cast<unsigned>(inner.pel_x - outer.pel_x) < span &&
         static_cast<unsigned>(inner.pel_y - outer.pel_y) < span;
}

struct RunChoice {
  uint8_t type;
  int16_t value;
};
// Picks the run kind that covers more positions from u. An index run covers i + 1 positions and a
// copy-above run covers c, so both store their length minus one. With i = 3 and c = 4 both cover
// four, and the tie goes to copy-above with value 3. A copy-above run ends where the row above
// differs, so the position after it has c = 0 and starts an index run.
RunChoice DecideRun(const CuRecord& cu, const uint16_t* scan, const int16_t* map, int u, int total) {
  int i = 0, c = 0;
  IndexRunLength(cu, scan, map, u, total, &i);
  CopyAboveRunLength(cu, scan, map, cu.Size(), u, total, &c);
  if (i < c) return {1, static_cast<int16_t>(c - 1)};
  return {0, static_cast<int16_t>(i)};
}

// Runs over `map`, recorded at the first position of each run; returns the sum of the run values.
uint16_t RecordRuns(const CuRecord& cu, const int16_t* map, uint8_t* types, int16_t* values) {
  const int s = cu.Size(), total = s * s;
  const uint16_t* scan = PaletteScan(s);
  uint16_t sum = 0;
  for (int u = 0; u < total;) {
    const RunChoice r = DecideRun(cu, scan, map, u, total);
    // Only the first position of a run is written here; CodePaletteRuns later fills in the others.
    types[scan[u]] = r.type;
    values[scan[u]] = r.value;
    // A run covers its value plus one positions, so the sum equals the sample count minus the
    // number of runs. A larger sum means fewer runs: 64 samples in 10 runs sum to 54, in 8 runs to
    // 56.
    sum = static_cast<uint16_t>(sum + r.value);
    u += r.value + 1;
  }
  return sum;
}

// Paints the palette colours into the reconstruction. It must follow CodePaletteRuns, which has
// already written the escape samples that are skipped here.
void Reconstruct(CuRecord& cu) {
  const PaletteCuData& d = PaletteDataOf(cu);
  const int s = cu.Size();
  // The map runs along columns when it is transposed: position (row, col) is sample (row, col) swapped.
  const bool transposed = d.info.transpose == 1;
  uint8_t* const luma = cu.recon[0];
  uint8_t* const cb = cu.recon[1];
  uint8_t* const cr = cu.recon[2];
  const int luma_stride = cu.recon_stride[0], cb_stride = cu.recon_stride[1], cr_stride = cu.recon_stride[2];
  const int16_t* map = d.index_map.data();
  for (int row = 0; row < s; ++row) {
    for (int col = 0; col < s; ++col) {
      const int idx = map[row * s + col];
      if (idx < 0) continue;
      const int x = transposed ? row : col, y = transposed ? col : row;
      luma[y * luma_stride + x] = d.entries[0][static_cast<size_t>(idx)];
      // Chroma comes from the even-even sample of each 2x2 block alone; the indices of the other
      // three affect luma only.
      if ((x | y) & 1) continue;
      cb[(y / 2) * cb_stride + x / 2] = d.entries[1][static_cast<size_t>(idx)];
      cr[(y / 2) * cr_stride + x / 2] = d.entries[2][static_cast<size_t>(idx)];
    }
  }
}

void BecomeBestIfCheaper(CuRecord& cu) {
  LcuAnalysis& lcu = *cu.lcu;
  CuRecord*& best = lcu.best[cu.depth];
  // The comparison is strict, so on equal cost the earlier candidate stays best.
  if (best == nullptr || cu.rd_cost < best->rd_cost) best = &cu;
}

// Runs one candidate from record to price. Any early return comes before pricing, so a dropped
// candidate cannot become the depth's best.
template <bool kQuality4>
void CheckPaletteCu(LcuAnalysis& lcu, int depth, int z) {
  if (depth < 1 || depth > kMaxCuDepth || lcu.pools[depth] == nullptr || lcu.taken[depth] >= kCuPoolSize) return;
  // The slot is claimed before anything can fail, and this function does not give it back when a
  // later step returns early.
  const int index = lcu.taken[depth]++;
  CuRecord& cu = lcu.pools[depth][index];
  if (!InitCuRecord(cu, lcu, depth, z, PartMode::k2Nx2N, PredMode::kPalette)) return;
  uint8_t* mem = lcu.arena.Take(sizeof(PaletteCuData));
  if (mem == nullptr) return;
  cu.palette_data = mem;
  // Constructing the object in the arena memory gives its fields defined starting values.
  // Everything called below reaches it through cu.palette_data, so that pointer has to be set
  // first.
  PaletteCuData& d = *new (mem) PaletteCuData();
  // -1 means the direction is undecided. InheritPalette replaces it with the reference's
  // direction, while DerivePalette leaves it for ChoosePaletteTranspose.
  d.info.transpose = -1;
  cu.skip = 0;
  cu.tu_depth = 0;
  cu.qp = lcu.qp[static_cast<size_t>(z)];
  cu.cbf = {};
  cu.luma_dir = {kDcMode, kDcMode, kDcMode, kDcMode};  // what a later CU's most probable modes see
  if (PreparePalette(cu) < 0) return;
  // The predictor after this CU: its palette, then the predictor entries it did not reuse.
  cu.updated_palette_predictor_size = d.info.updated_predictor_size;
  // PreparePalette has extended the entry arrays past the palette with the predictor entries that
  // were not reused, so one copy per component yields the whole list. The components lie 128 bytes
  // apart.
  for (int c = 0; c < 3; ++c)
    std::memcpy(cu.updated_palette_predictor.data() + 128 * c, d.entries[static_cast<size_t>(c)].data(),
                kPalettePredictorMax);
  // An inherited map already lies in its reference's direction, so the choice is made for derived
  // maps only.
  if (d.info.transpose < 0 && ChoosePaletteTranspose(cu) < 0) return;
  if (CodePaletteRuns(cu) < 0) return;
  PackPaletteInfo(d.info, cu.palette_info);
  if constexpr (kQuality4)
    PaletteCostQuality4(cu);
  else
    PaletteCostQuality3(cu);
}

}  // namespace

const uint16_t* PaletteScan(int size) {
  const H265E_CODING_TABLES& t = CodingTables();
  return size == 8 ? t.ausSerpentine8 : size == 16 ? t.ausSerpentine16 : size == 32 ? t.ausSerpentine32 : nullptr;
}

// The caller must make sure palette_data already points to a constructed PaletteCuData; there is
// no check here.
PaletteCuData& PaletteDataOf(CuRecord& cu) { return *reinterpret_cast<PaletteCuData*>(cu.palette_data); }

// Writes the fields at fixed byte offsets, 16-bit values low byte first, so 0x0123 at offset 2
// becomes 0x23, 0x01. UnpackPaletteInfo must use the same offsets. Byte 17 stays zero.
void PackPaletteInfo(const PaletteInfo& info, std::array<uint8_t, 18>& out) {
  out = {};
  auto put16 = [&](int at, uint16_t v) {
    out[static_cast<size_t>(at)] = static_cast<uint8_t>(v & 0xFF);
    out[static_cast<size_t>(at + 1)] = static_cast<uint8_t>(v >> 8);
  };
  put16(0, static_cast<uint16_t>(info.palette_size));
  put16(2, info.updated_predictor_size);
  put16(4, info.predictor_size);
  out[6] = static_cast<uint8_t>(info.transpose);
  out[7] = info.escape_flag;
  out[8] = info.escape_count;
  put16(9, info.index_runs);
  out[11] = info.reused_count;
  out[12] = info.last_reused;
  put16(13, info.measure);
  put16(15, info.runs);
}

PaletteInfo UnpackPaletteInfo(const std::array<uint8_t, 18>& in) {
  auto get16 = [&](int at) {
    return static_cast<uint16_t>(in[static_cast<size_t>(at)] | (in[static_cast<size_t>(at + 1)] << 8));
  };
  PaletteInfo info;
  info.palette_size = static_cast<int16_t>(get16(0));
  info.updated_predictor_size = get16(2);
  info.predictor_size = get16(4);
  // The signed cast restores the undecided direction: -1 is packed as 255 and comes back as -1.
  info.transpose = static_cast<int8_t>(in[6]);
  info.escape_flag = in[7];
  info.escape_count = in[8];
  info.index_runs = get16(9);
  info.reused_count = in[11];
  info.last_reused = in[12];
  info.measure = get16(13);
  info.runs = get16(15);
  return info;
}

int ChromaQpOf(int qp) { return ovx_h265::ChromaQp420(ClampQp(qp)); }

// Divides by the quantiser step with rounding to nearest, then scales back. At QP 28 (per 4, rem
// 4) the H.265 scales are 16384 and 64: value 200 gives (3276800 + 131072) >> 18 = 13, which
// reconstructs to 208.
EscapeLevel QuantiseEscape(int value, int qp) {
  qp = ClampQp(qp);
  const int per = qp / 6, rem = qp % 6;
  int q = (value * kQuantScale[rem] + (1 << (13 + per))) >> (14 + per);
  // Below QP 4 a bright sample's level passes 255: saturate rather than let the 8-bit slot wrap.
  q = std::clamp(q, 0, 255);
  const int recon = std::clamp((((q * ovx_h265::kLevelScale[rem]) << per) + 32) >> 6, 0, 255);
  return {static_cast<uint8_t>(q), static_cast<uint8_t>(recon)};
}

void CheckPaletteCuQuality3(LcuAnalysis& lcu, int depth, int, int z, int) { CheckPaletteCu<false>(lcu, depth, z); }
void CheckPaletteCuQuality4(LcuAnalysis& lcu, int depth, int, int z, int) { CheckPaletteCu<true>(lcu, depth, z); }

// Builds the palette, index map and updated predictor of a CU. A CU at depth 2 or 3 inherits from
// an enclosing palette CU when it can; otherwise the colours are clustered afresh. Returns -1 when
// clustering gives up.
int PreparePalette(CuRecord& cu) {
  LcuAnalysis& lcu = *cu.lcu;
  PaletteCuData& d = PaletteDataOf(cu);
  const int depth = cu.depth;
  int ref = -1;
  if (depth == 2) {
    const CuRecord* r = LatestCandidate(lcu, 1);
    if (r != nullptr && r->palette_flag == 1 && Encloses(*r, cu, 32)) ref = 1;
  } else if (depth == 3) {
    const CuRecord* r = LatestCandidate(lcu, 2);
    // A depth 2 record with its palette flag set settles the matter: if it does not enclose this
    // CU, depth 1 is not tried. Depth 1 is consulted only when depth 2 offers no flagged record.
    if (r != nullptr && r->palette_flag == 1) {
      if (Encloses(*r, cu, 16)) ref = 2;
    } else {
      const CuRecord* r1 = LatestCandidate(lcu, 1);
      if (r1 != nullptr && r1->palette_flag == 1 && Encloses(*r1, cu, 32)) ref = 1;
    }
  }
  // InheritPalette does not fill this table, and -1 marks a predictor entry that no palette entry
  // came from.
  d.pred_to_entry.fill(-1);
  if (ref >= 0 && lcu.palette_latest_size[static_cast<size_t>(ref)] > 0) {
    InheritPalette(cu, ref);
    for (int c = 0; c < 3; ++c)
      std::memcpy(d.predictor[static_cast<size_t>(c)].data(), lcu.palette_predictor.data() + 128 * c, 128);
    d.info.predictor_size = std::min<uint16_t>(lcu.palette_predictor_size, kPalettePredictorMax);
  } else if (DerivePalette(cu) < 0) {
    return -1;
  }
  ReorderPalette(cu, true);
  int k = d.info.palette_size;
  // The updated predictor is the palette followed by the unused old entries, in order, until the
  // maximum is reached. A palette of 6 with 4 reused from a predictor of 20 gives 6 + 16 = 22
  // entries. This needs the reuse flags that ReorderPalette has just set.
  for (int j = 0; j < d.info.predictor_size && k < kPalettePredictorMax; ++j) {
    if (d.reuse[static_cast<size_t>(j)]) continue;
    for (int c = 0; c < 3; ++c)
      d.entries[static_cast<size_t>(c)][static_cast<size_t>(k)] =
          d.predictor[static_cast<size_t>(c)][static_cast<size_t>(j)];
    ++k;
  }
  d.info.updated_predictor_size = static_cast<uint16_t>(k);
  // The latest palette of this depth, which the CUs inside it may inherit. A candidate that could not build
  // a palette leaves the previous one in place.
  lcu.palette_latest[static_cast<size_t>(depth)] = static_cast<uint8_t>(&cu - lcu.pools[depth]);
  lcu.palette_latest_size[static_cast<size_t>(depth)] = d.info.palette_size;
  return 0;
}

// Groups the samples into colour clusters, turns the most frequent ones into palette entries, and
// indexes every sample in row order. Returns 1, or -1 when there are too many clusters for a
// palette.
int DerivePalette(CuRecord& cu) {
  LcuAnalysis& lcu = *cu.lcu;
  PaletteCuData& d = PaletteDataOf(cu);
  const PalettePicture* pic = lcu.palette_picture;
  const bool q4 = pic != nullptr && pic->quality_level == 4;
  d.info.palette_size = 0;
  for (int c = 0; c < 3; ++c)
    std::memcpy(d.predictor[static_cast<size_t>(c)].data(), lcu.palette_predictor.data() + 128 * c, 128);
  d.info.predictor_size = std::min<uint16_t>(lcu.palette_predictor_size, kPalettePredictorMax);
  const int qp = ClampQp(cu.qp);
  // The next QP's threshold at QP 51 would lie past the table: the last entry stands for it.
  const int t_qp = (q4 && pic->content_class != 2) ? ClampQp(qp + 1) : qp;
  const int t = static_cast<int>(CodingTables().auiDeadZone[t_qp]);
  // Compared with a squared error summed over three components, so it corresponds to an error of t
  // in each of them: t = 9 gives 243.
  const int64_t escape_limit = 3LL * t * t;

  struct Cluster {
    int count, sum_y, sum_cb, sum_cr, weight;
    Sample rep;
  };
  const int s = cu.Size();
  // The largest palette CU is 32x32, so even one cluster per sample fits in 1024.
  Cluster clusters[1024];
  int16_t cluster_of[1024];
  int n = 0;
  // Only even-even samples own a chroma sample in 4:2:0, so they count more in the chroma average.
  // With weight 32 a 2x2 block contributes 32 + 1 + 1 + 1 = 35.
  const int chroma_weight = q4 ? 4 : 32;
  // A sample joins the first cluster whose representative is near it. Representatives never change and
  // new clusters go to the end, so a sample equal to the one before joins the same cluster.
  const PuGeometry& g = cu.pu[0];
  Sample prev{-1, -1, -1};
  int prev_k = 0;
  // The sums of a run of samples in one cluster gather here and reach the cluster when the run ends: the
  // search reads only the representatives.
  struct Sums {
    int count, sum_y, sum_cb, sum_cr, weight;
  } run{0, 0, 0, 0, 0};
  int run_k = -1;
  const auto flush = [&] {
    if (run_k < 0) return;
    Cluster& c = clusters[run_k];
    c.count += run.count, c.sum_y += run.sum_y, c.sum_cb += run.sum_cb, c.sum_cr += run.sum_cr, c.weight += run.weight;
    run = {0, 0, 0, 0, 0};
  };
  for (int y = 0; y < s; ++y) {
    const uint8_t* luma = g.src[0] + y * cu.src_stride[0];
    const uint8_t* cb = g.src[1] + (y / 2) * cu.src_stride[1];
    const uint8_t* cr = g.src[2] + (y / 2) * cu.src_stride[2];
    for (int x = 0; x < s; ++x) {
      const Sample v{luma[x], cb[x / 2], cr[x / 2]};
      int k = 0;
      if (v.y == prev.y && v.cb == prev.cb && v.cr == prev.cr) {
        k = prev_k;
      } else {
        for (; k < n; ++k) {
          const Sample& r = clusters[k].rep;
          // All three components must differ by less than t, and the first cluster that fits wins
          // even if a later one is nearer. Cluster creation order therefore affects the result.
          if (std::abs(v.y - r.y) < t && std::abs(v.cb - r.cb) < t && std::abs(v.cr - r.cr) < t) break;
        }
        if (k == n) clusters[n++] = {0, 0, 0, 0, 0, v};
        prev = v, prev_k = k;
      }
      if (k != run_k) {
        flush();
        run_k = k;
      }
      const int w = ((x | y) & 1) ? 1 : chroma_weight;
      run.count += 1, run.sum_y += v.y, run.sum_cb += w * v.cb, run.sum_cr += w * v.cr, run.weight += w;
      cluster_of[y * s + x] = static_cast<int16_t>(k);
    }
  }
  // The last run has no following cluster change to flush it, so its sums would otherwise be
  // missing from the averages.
  flush();
  if (n == 0 || n >= kPaletteMaxClusters) return -1;

  int order[1024];
  for (int i = 0; i < n; ++i) order[i] = i;
  // A stable sort keeps equally frequent clusters in creation order, so the palette does not
  // depend on the library's sort.
  std::stable_sort(order, order + n, [&](int a, int b) { return clusters[a].count > clusters[b].count; });
  int rank[1024];
  // The inverse of order: with order {2, 0, 1}, cluster 2 has rank 0, cluster 0 rank 1 and cluster
  // 1 rank 2.
  for (int i = 0; i < n; ++i) rank[order[i]] = i;
  const int ranked = std::min(n, kPaletteMaxSize);

  int entry_of_rank[kPaletteMaxSize];
  int size = 0;
  for (int r = 0; r < ranked; ++r) {
    const Cluster& c = clusters[order[r]];
    Sample col{(c.sum_y + c.count / 2) / c.count, (c.sum_cb + c.weight / 2) / c.weight,
               (c.sum_cr + c.weight / 2) / c.weight};
    // The average colour snaps to the closest predictor entry whose summed squared error is below
    // t. With t = 9, differences of 2, 1 and 1 give 6 and are accepted, while 3, 0 and 0 give 9
    // and are not. The search stops once the error is 0 or 1.
    int best = t, choice = -1;
    for (int j = 0; j < d.info.predictor_size; ++j) {
      const int dy2 = Sq(col.y - d.predictor[0][static_cast<size_t>(j)]);
      if (dy2 > best) continue;
      const int sse = dy2 + Sq(col.cb - d.predictor[1][static_cast<size_t>(j)]) +
                      Sq(col.cr - d.predictor[2][static_cast<size_t>(j)]);
      if (sse < best) best = sse, choice = j;
      if (best < 2) break;
    }
    if (choice >= 0)
      col = {d.predictor[0][static_cast<size_t>(choice)], d.predictor[1][static_cast<size_t>(choice)],
             d.predictor[2][static_cast<size_t>(choice)]};
    // Several clusters can end on the same colour, for instance by snapping to one predictor
    // entry. They then share a palette entry, so size may be smaller than the number of ranked
    // clusters.
    int e = 0;
    for (; e < size; ++e)
      if (d.entries[0][static_cast<size_t>(e)] == col.y && d.entries[1][static_cast<size_t>(e)] == col.cb &&
          d.entries[2][static_cast<size_t>(e)] == col.cr)
        break;
    if (e == size) {
      d.entries[0][static_cast<size_t>(size)] = static_cast<uint8_t>(col.y);
      d.entries[1][static_cast<size_t>(size)] = static_cast<uint8_t>(col.cb);
      d.entries[2][static_cast<size_t>(size)] = static_cast<uint8_t>(col.cr);
      if (choice >= 0) d.pred_to_entry[static_cast<size_t>(choice)] = static_cast<int8_t>(size);
      ++size;
    }
    entry_of_rank[r] = e;
  }
  d.info.palette_size = static_cast<int16_t>(size);

  for (int p = 0; p < s * s; ++p) {
    const int r = rank[cluster_of[p]];
    // Samples of a ranked cluster take its entry directly. Those of rarer clusters search for the
    // nearest entry, stopping early once the error falls below half of t.
    if (r < kPaletteMaxSize) {
      d.index_map[static_cast<size_t>(p)] = static_cast<int16_t>(entry_of_rank[r]);
      continue;
    }
    const Sample v = SourceSample(cu, p % s, p / s);
    int best = 0xFFFFFF, nearest = 0;
    for (int e = 0; e < size; ++e) {
      const int dy2 = Sq(v.y - d.entries[0][static_cast<size_t>(e)]);
      if (dy2 > best) continue;
      const int sse =
          dy2 + Sq(v.cb - d.entries[1][static_cast<size_t>(e)]) + Sq(v.cr - d.entries[2][static_cast<size_t>(e)]);
      if (sse < best) best = sse, nearest = e;
      if (best < (t >> 1)) break;
    }
    d.index_map[static_cast<size_t>(p)] = static_cast<int16_t>(nearest);
    // An escape has to pass two tests: the nearest colour is too far away, and coding the sample
    // by itself costs less than that colour's error.
    if (best > escape_limit && static_cast<int64_t>(EscapeCost(cu, p)) < best) d.index_map[static_cast<size_t>(p)] = -1;
  }
  return 1;
}

// Cuts this CU's part out of the reference's index map and keeps only the colours that occur in
// it. The reference must exist and enclose the CU, as PreparePalette has checked.
void InheritPalette(CuRecord& cu, int reference_depth) {
  CuRecord& r = *LatestCandidate(*cu.lcu, reference_depth);
  PaletteCuData& d = PaletteDataOf(cu);
  const PaletteCuData& rd = PaletteDataOf(r);
  const int s = cu.Size(), rs = r.Size();
  const int dx = cu.pel_x - r.pel_x, dy = cu.pel_y - r.pel_y;
  const bool transposed = rd.info.transpose == 1;
  // A transposed map stores columns as rows, so the offsets swap. For a CU 16 samples to the right
  // inside a 32 reference, the copy starts at position 16, or at 16 * 32 = 512 when transposed.
  const int row0 = transposed ? dx : dy, col0 = transposed ? dy : dx;
  // The reference's entries in their order of first appearance in the CU: slot[e] is entry e's new
  // index, -1 until it appears.
  std::array<int16_t, kPalettePredictorMax> slot;
  slot.fill(-1);
  int size = 0;
  for (int i = 0; i < s; ++i) {
    const int16_t* from = rd.index_map.data() + (row0 + i) * rs + col0;
    int16_t* to = d.index_map.data() + i * s;
    for (int j = 0; j < s; ++j) {
      const int e = from[j];
      int16_t out = -1;
      if (e >= 0) {
        int16_t& k = slot[static_cast<size_t>(e)];
        if (k < 0) {
          k = static_cast<int16_t>(size);
          for (int c = 0; c < 3; ++c)
            d.entries[static_cast<size_t>(c)][static_cast<size_t>(size)] =
                rd.entries[static_cast<size_t>(c)][static_cast<size_t>(e)];
          ++size;
        }
        out = k;
      }
      to[j] = out;
    }
  }
  d.info.palette_size = static_cast<int16_t>(size);
  d.info.transpose = rd.info.transpose;
}

// Moves the entries found in the predictor to the front, in predictor order, and leaves the rest
// behind them in their old order. Palette A, B, C with predictor C, X, A becomes C, A, B, with
// reused_count 2 and last_reused 2. With remap set, the index map follows the new numbers.
void ReorderPalette(CuRecord& cu, bool remap) {
  PaletteCuData& d = PaletteDataOf(cu);
  d.reuse.fill(0);
  const int old_size = d.info.palette_size;
  // The entries are rewritten in place, so the old order has to be read from a copy.
  std::array<std::array<uint8_t, kPaletteMaxSize>, 3> old{};
  for (int c = 0; c < 3; ++c)
    std::memcpy(old[static_cast<size_t>(c)].data(), d.entries[static_cast<size_t>(c)].data(),
                static_cast<size_t>(old_size));
  int new_number[kPaletteMaxSize];
  std::fill(new_number, new_number + kPaletteMaxSize, -1);
  int k = 0;
  auto take = [&](int j, int e) {
    d.reuse[static_cast<size_t>(j)] = 1;
    d.info.last_reused = static_cast<uint8_t>(j);
    for (int c = 0; c < 3; ++c)
      d.entries[static_cast<size_t>(c)][static_cast<size_t>(k)] = old[static_cast<size_t>(c)][static_cast<size_t>(e)];
    new_number[e] = k++;
  };
  // A depth 1 palette is always derived, so DerivePalette has recorded which predictor entry each
  // colour came from. Deeper palettes may be inherited without that record and are matched by
  // colour.
  if (cu.depth == 1) {
    for (int j = 0; j < d.info.predictor_size; ++j) {
      const int e = d.pred_to_entry[static_cast<size_t>(j)];
      if (e >= 0 && e < old_size && new_number[e] < 0) take(j, e);
    }
  } else {
    // Each predictor entry takes the first entry of the same colour not yet taken; a colour's three
    // components compare as one word.
    const auto key = [](uint8_t y, uint8_t cb, uint8_t cr) {
      return uint32_t{y} | uint32_t{cb} << 8 | uint32_t{cr} << 16;
    };
    uint32_t old_key[kPaletteMaxSize];
    for (int e = 0; e < old_size; ++e)
      old_key[e] = key(old[0][static_cast<size_t>(e)], old[1][static_cast<size_t>(e)], old[2][static_cast<size_t>(e)]);
    for (int j = 0; j < d.info.predictor_size && k < old_size; ++j) {
      const auto jj = static_cast<size_t>(j);
      const uint32_t want = key(d.predictor[0][jj], d.predictor[1][jj], d.predictor[2][jj]);
      for (int e = 0; e < old_size; ++e) {
        if (old_key[e] == want && new_number[e] < 0) {
          take(j, e);
          break;
        }
      }
    }
  }
  d.info.reused_count = static_cast<uint8_t>(k);
  for (int e = 0; e < old_size; ++e) {
    if (new_number[e] >= 0) continue;
    for (int c = 0; c < 3; ++c)
      d.entries[static_cast<size_t>(c)][static_cast<size_t>(k)] = old[static_cast<size_t>(c)][static_cast<size_t>(e)];
    new_number[e] = k++;
  }
  d.info.palette_size = static_cast<int16_t>(k & 0x7F);
  if (!remap) return;
  const int s = cu.Size();
  for (int p = 0; p < s * s; ++p) {
    int16_t& v = d.index_map[static_cast<size_t>(p)];
    // Escapes keep -1; they have no entry to renumber.
    if (v >= 0) v = static_cast<int16_t>(new_number[v]);
  }
}

// A run goes on while an index equals the run's first, or while escapes follow escapes: both are "the same
// value as the first", escapes being -1.
void IndexRunLength(const CuRecord&, const uint16_t* scan, const int16_t* map, int u, int total, int* count) {
  const int c = map[scan[u]];
  int n = 0;
  for (int v = u + 1; v < total && map[scan[v]] == c; ++v) ++n;
  *count += n;
}

void CopyAboveRunLength(const CuRecord&, const uint16_t* scan, const int16_t* map, int width, int u, int total,
                        int* count) {
  // The first row has nothing above it. Past it, p - width is the position directly above p.
  if (u >= total || scan[u] < width) return;
  // Equal indices above and here, or escapes in both places: the two values are equal.
  int n = 0;
  for (int v = u; v < total; ++v) {
    const int p = scan[v];
    if (map[p] != map[p - width]) break;
    ++n;
  }
  *count += n;
}

// Compares the runs of the map as it stands with those of its transposed copy and keeps the one
// with fewer runs, or the untransposed map on a tie. The map must still be in row order on entry.
// Returns the direction, or -1 for an unsupported size.
int ChoosePaletteTranspose(CuRecord& cu) {
  const int s = cu.Size();
  if (PaletteScan(s) == nullptr || cu.pu_width != cu.pu_height) return -1;
  PaletteCuData& d = PaletteDataOf(cu);
  const uint16_t a = RecordRuns(cu, d.index_map.data(), d.run_type.data(), d.run_value.data());
  std::array<int16_t, 1024> transposed;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x)
      transposed[static_cast<size_t>(x * s + y)] = d.index_map[static_cast<size_t>(y * s + x)];
  std::array<uint8_t, 1024> types;
  std::array<int16_t, 1024> values;
  const uint16_t b = RecordRuns(cu, transposed.data(), types.data(), values.data());
  if (a < b) {
    d.index_map = transposed;
    d.run_type = types;
    d.run_value = values;
    d.info.transpose = 1;
  } else {
    d.info.transpose = 0;
  }
  return d.info.transpose;
}

// Splits the final map into runs, quantises its escapes and gathers the counts used for pricing.
// Runs are worked out again here because an inherited map has not been through
// ChoosePaletteTranspose.
int CodePaletteRuns(CuRecord& cu) {
  const int s = cu.Size();
  const uint16_t* scan = PaletteScan(s);
  if (scan == nullptr || cu.pu_width != cu.pu_height) return -1;
  PaletteCuData& d = PaletteDataOf(cu);
  PaletteInfo& info = d.info;
  info.escape_count = 0, info.index_runs = 0, info.escape_flag = 0, info.measure = 0, info.runs = 0;
  const int total = s * s;
  for (int u = 0; u < total;) {
    const RunChoice r = DecideRun(cu, scan, d.index_map.data(), u, total);
    info.measure = static_cast<uint16_t>(info.measure + MvdBits(r.value));
    ++info.runs;
    if (r.type == 0) ++info.index_runs;
    // Both kinds of run can pass over escapes, and each escape needs levels of its own, so every
    // position is visited.
    for (int v = u; v <= u + r.value; ++v) {
      const int p = scan[v];
      d.run_type[p] = r.type;
      d.run_value[p] = r.value;
      if (d.index_map[p] != -1) continue;
      // The escape store holds 128 samples: a unit with more is not a palette candidate.
      if (info.escape_count == kPaletteEscapeSlots) return -1;
      // EscapeQuantRecon stores its levels at index escape_count, so the count may go up only
      // after the call.
      EscapeQuantRecon(cu, p);
      d.escape_pos[info.escape_count] = static_cast<uint16_t>(p);
      ++info.escape_count;
      info.escape_flag = 1;
    }
    u += r.value + 1;
  }
  return 0;
}

void EscapeQuantRecon(CuRecord& cu, int position) {
  PaletteCuData& d = PaletteDataOf(cu);
  int x, y;
  PositionToSample(cu, position, x, y);
  const size_t k = d.info.escape_count;
  const Sample v = SourceSample(cu, x, y);
  const EscapeLevel ly = QuantiseEscape(v.y, cu.qp);
  d.escape_val[0][k] = ly.level;
  cu.recon[0][y * cu.recon_stride[0] + x] = ly.recon;
  if ((x | y) & 1) return;
  const EscapeLevel lcb = QuantiseEscape(v.cb, EscapeChromaQp(cu, 1)),
                    lcr = QuantiseEscape(v.cr, EscapeChromaQp(cu, 2));
  d.escape_val[1][k] = lcb.level;
  d.escape_val[2][k] = lcr.level;
  cu.recon[1][(y / 2) * cu.recon_stride[1] + x / 2] = lcb.recon;
  cu.recon[2][(y / 2) * cu.recon_stride[2] + x / 2] = lcr.recon;
}

// Estimates coding one sample by itself as squared error plus level code length times lambda.
// Lambda is 16.16 fixed point and adding 0x8000 rounds to nearest: length 7 at lambda 2.5 gives
// 17.5, counted as 18. Without a picture lambda is 0 and only the error counts.
uint32_t EscapeCost(const CuRecord& cu, int position) {
  int x, y;
  PositionToSample(cu, position, x, y);
  const Sample v = SourceSample(cu, x, y);
  const uint64_t lambda = cu.lcu->palette_picture != nullptr ? cu.lcu->palette_picture->rd_lambda : 0;
  const H265E_CODING_TABLES& t = CodingTables();
  uint64_t cost = 0;
  const int values[3] = {v.y, v.cb, v.cr};
  const int components = ((x | y) & 1) ? 1 : 3;
  for (int c = 0; c < components; ++c) {
    const EscapeLevel l = QuantiseEscape(values[c], cu.qp);
    cost += static_cast<uint64_t>(Sq(values[c] - l.recon));
    cost += (t.ausExpGolombLen[l.level] * lambda + 0x8000) >> 16;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(cost, 0xFFFFFFFFu));
}

// Prices the candidate by squared error plus the rate from the picture's callback. Without the
// callback the CU is reconstructed but gets no price and does not compete.
void PaletteCostQuality3(CuRecord& cu) {
  const PalettePicture* pic = cu.lcu->palette_picture;
  Reconstruct(cu);
  if (pic == nullptr || pic->palette_bits == nullptr) return;
  const PuGeometry& g = cu.pu[0];
  const auto ssd = [&](int c) -> uint64_t {
    // Chroma blocks have half the luma width, which is the kernel one step further on.
    return g_H265E_Primitives.Ssd[cu.depth + (c == 0 ? 0 : 1)](g.src[c], cu.src_stride[c], cu.recon[c],
                                                               cu.recon_stride[c]);
  };
  const uint64_t w = pic->chroma_weight;
  const uint64_t dist = ssd(0) + ((ssd(1) * w + 0x8000) >> 16) + ((ssd(2) * w + 0x8000) >> 16);
  cu.palette_flag = 1;
  const uint32_t bits = pic->palette_bits(cu, pic->palette_bits_user);
  cu.distortion = static_cast<uint32_t>(std::min<uint64_t>(dist, 0xFFFFFFFFu));
  cu.rate_bits = bits;
  uint64_t cost = dist + ((pic->rd_lambda * bits + 0x8000) >> 16);
  cost = std::min<uint64_t>(cost, 0xFFFFFFFFu);
  const CuRecord* best = cu.lcu->best[cu.depth];
  // A palette that competes with a true inter CU in such a block has its cost divided by 1.3, so
  // 1000 counts as 769. The stored distortion and rate stay unscaled.
  if (pic->p_picture && cu.lcu->block_class[cu.z] == 2 && best != nullptr && best->pred_mode == PredMode::kInter &&
      best->block_copy == 0)
    cost = static_cast<uint64_t>(static_cast<double>(cost) / 1.3);
  cu.rd_cost = static_cast<uint32_t>(cost);
  BecomeBestIfCheaper(cu);
}

// Prices the candidate without a rate callback: absolute differences summed per 8x8 block, plus a
// bit estimate from the run statistics.
void PaletteCostQuality4(CuRecord& cu) {
  LcuAnalysis& lcu = *cu.lcu;
  const PalettePicture* pic = lcu.palette_picture;
  PaletteCuData& d = PaletteDataOf(cu);
  Reconstruct(cu);
  cu.palette_flag = 1;
  const int s = cu.Size();
  const PuGeometry& g = cu.pu[0];
  const auto sad = [&](int c, int x0, int y0, int n) {
    return g_H265E_Primitives.Sad[n == 8 ? kS8x8 : kS4x4](g.src[c] + y0 * cu.src_stride[c] + x0, cu.src_stride[c],
                                                          cu.recon[c] + y0 * cu.recon_stride[c] + x0,
                                                          cu.recon_stride[c]);
  };
  uint64_t dist = 0;
  for (int by = 0; by < s / 8; ++by) {
    for (int bx = 0; bx < s / 8; ++bx) {
      const uint32_t sy = sad(0, bx * 8, by * 8, 8), scb = sad(1, bx * 4, by * 4, 4), scr = sad(2, bx * 4, by * 4, 4);
      // The raster table counts 4x4 units, 16 to a row, so an 8x8 step is 2 units across or 32
      // down. Four units in z-order make one 8x8 block: from z = 0, bx = 1 is raster 2, z-order 4,
      // block 1.
      const size_t block = RasterToZscan[static_cast<size_t>(ZscanToRaster[cu.z] + 32 * by + 2 * bx)] / 4;
      if (lcu.class8[block] == 3 && (sy > 40 || scb > 18 || scr > 18)) {
        // One poor block of this class rejects the whole CU. Its palette_flag is already 1, so
        // smaller CUs inside can still inherit the palette.
        cu.rd_cost = kCostNotFound;
        return;
      }
      dist += sy + scb + scr;
    }
  }
  cu.distortion = static_cast<uint32_t>(dist);
  uint64_t cost = static_cast<uint64_t>(static_cast<double>(dist) * 1.4);
  const PaletteInfo& info = d.info;
  // A new colour is charged 8 and a reused one 1. Five entries with three reused, 12 runs, measure
  // 30 and no escapes come to 30 + 12 + 3 + 16 = 61.
  uint64_t bits = static_cast<uint64_t>(info.escape_count) + info.measure + info.runs + info.reused_count +
                  8ull * static_cast<uint64_t>(info.palette_size - info.reused_count);
  if (pic != nullptr && pic->intra_picture) bits = static_cast<uint64_t>(static_cast<double>(bits) * 1.3);
  cost += (static_cast<uint64_t>(lcu.lambda2) * bits + 0x8000) >> 16;
  if (info.palette_size < 5 && (pic == nullptr || pic->content_class != 1)) cost >>= 1;
  cu.rd_cost = static_cast<uint32_t>(std::min<uint64_t>(cost, 0xFFFFFFFEu));
  BecomeBestIfCheaper(cu);
}

}  // namespace ovx_h265e
