/*
 * Holds the working state of one LCU while its coding units are decided, from empty maps to the
 * data its syntax is written from. ResetLcuAnalysis places the LCU and frees the record pools,
 * TakeCuRecord hands out a candidate, and InitCuRecord gives it geometry and sample buffers from
 * the LCU's arena. CommitBestCu then writes a chosen candidate into the LCU's maps, which are
 * indexed by 4x4 unit in z-order, and into its sample planes. FillCuData comes last and exposes
 * those maps through pointers. The PU helpers translate partitions into unit positions and
 * neighbours.
 */
#include "h265_encoder/records/lcu_records.h"

#include "h265_encoder/records/palette_cu.h"

#include <algorithm>
#include <cstring>

namespace ovx_h265e {
namespace {

// Gives 64 units at depth 0 and 1 at depth 3, the deepest level where a quarter is still a whole
// unit.
int QuarterUnits(const CuRecord& cu) { return (kLcuUnits >> (2 * cu.depth)) / 4; }

// Fills `n` entries of a unit map from z on. A CU covers a power of two of units, 1 to 256: with the count
// known at compile time each fill is a few vector stores rather than a library call.
template <int N, typename T>
void FillFixed(T* p, T value) {
  // memset repeats a single byte, so wider entries such as motion records have to take the loop.
  if constexpr (sizeof(T) == 1) {
    std::memset(p, static_cast<unsigned char>(value), N);
  } else {
    for (int i = 0; i < N; ++i) p[i] = value;
  }
}
template <typename T>
void Fill(T* map, int z, int n, T value) {
  T* const p = map + z;
  switch (n) {
    case 1:
      return FillFixed<1>(p, value);
    case 2:
      return FillFixed<2>(p, value);
    case 4:
      return FillFixed<4>(p, value);
    case 8:
      return FillFixed<8>(p, value);
    case 16:
      return FillFixed<16>(p, value);
    case 32:
      return FillFixed<32>(p, value);
    case 64:
      return FillFixed<64>(p, value);
    case 128:
      return FillFixed<128>(p, value);
    case 256:
      return FillFixed<256>(p, value);
    default:
      // Any other count is still filled correctly, only without the fixed-size stores; a count of
      // 0 writes nothing.
      std::fill(p, p + n, value);
  }
}

// Copies a square block of `size` samples a side, 4 to 64.
template <int N>
void CopySquareFixed(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, N);
}
void CopySquare(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int size) {
  switch (size) {
    case 4:
      return CopySquareFixed<4>(dst, dst_stride, src, src_stride);
    case 8:
      return CopySquareFixed<8>(dst, dst_stride, src, src_stride);
    case 16:
      return CopySquareFixed<16>(dst, dst_stride, src, src_stride);
    case 32:
      return CopySquareFixed<32>(dst, dst_stride, src, src_stride);
    case 64:
      return CopySquareFixed<64>(dst, dst_stride, src, src_stride);
    default:
      for (int y = 0; y < size; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, static_cast<size_t>(size));
  }
}

// The z ranges of a CU that PU `pu` covers, as (first, count) pairs: 2NxN halves, Nx2N the first and third
// quarters for PU 0 and the second and fourth for PU 1, NxN one quarter each.
struct UnitRuns {
  int first[2] = {};
  int count[2] = {};
  int runs = 0;
};
UnitRuns RunsOfPu(const CuRecord& cu, int pu) {
  const int n = cu.Units();
  const int q = n / 4;
  const int z = cu.z;
  UnitRuns r;
  switch (cu.part_mode) {
    case PartMode::k2Nx2N:
      r = {{z, 0}, {n, 0}, 1};
      break;
    case PartMode::k2NxN:
      r = {{z + pu * 2 * q, 0}, {2 * q, 0}, 1};
      break;
    case PartMode::kNx2N:
      // A vertical half is not contiguous in z-order, hence two runs. For a 16x16 CU at z = 16, q
      // is 4 and PU 1 covers units 20 to 23 and 28 to 31.
      r = {{z + pu * q, z + (pu + 2) * q}, {q, q}, 2};
      break;
    case PartMode::kNxN:
      r = {{z + pu * q, 0}, {q, 0}, 1};
      break;
  }
  return r;
}

}  // namespace

// The width is in units of 4 samples: an 8x8 CU has n = 2, so its Nx2N PUs are 1 unit wide. -1 is
// returned only for a value outside the enumeration.
int PuWidthUnits(const CuRecord& cu) {
  const int n = 16 >> cu.depth;
  switch (cu.part_mode) {
    case PartMode::k2Nx2N:
    case PartMode::k2NxN:
      return n;
    case PartMode::kNx2N:
    case PartMode::kNxN:
      return n / 2;
  }
  return -1;
}

int PuHeightUnits(const CuRecord& cu) {
  const int n = 16 >> cu.depth;
  switch (cu.part_mode) {
    case PartMode::k2Nx2N:
    case PartMode::kNx2N:
      return n;
    case PartMode::k2NxN:
    case PartMode::kNxN:
      return n / 2;
  }
  return -1;
}

// PU 0 starts at the CU's own unit in every partition. A PU that the partition does not have gives
// -1, which callers must not use as a table index.
int PuFirstZscan(const CuRecord& cu, int pu) {
  const int q = QuarterUnits(cu);
  if (pu == 0) return cu.z;
  switch (cu.part_mode) {
    case PartMode::k2NxN:
      return pu == 1 ? cu.z + 2 * q : -1;
    case PartMode::kNx2N:
      return pu == 1 ? cu.z + q : -1;
    case PartMode::kNxN:
      return pu >= 1 && pu <= 3 ? cu.z + pu * q : -1;
    case PartMode::k2Nx2N:
      break;
  }
  return -1;
}

UnitRef PuCornerNeighbour(const CuRecord& cu, int pu, PuCorner corner, Neighbour k) {
  const int w = PuWidthUnits(cu), h = PuHeightUnits(cu);
  int dx = 0, dy = 0;
  switch (corner) {
    case PuCorner::kTopRight:
      dx = w - 1;
      break;
    case PuCorner::kBottomLeft:
      dy = h - 1;
      break;
    case PuCorner::kBottomRight:
      dx = w - 1, dy = h - 1;
      break;
    case PuCorner::kCentre:
      dx = w / 2, dy = h / 2;
      break;
    case PuCorner::kTopLeft:
      break;
  }
  const int first = PuFirstZscan(cu, pu);
  // Steps in x and y are not constant in z-order, so the offset is added in the 16-unit-wide
  // raster and converted back. For a 16x16 PU at z = 16 the raster index is 4; its bottom-right
  // corner is 4 + 3 + 48 = 55, which is unit 31.
  const int unit = RasterToZscan[static_cast<size_t>(ZscanToRaster[static_cast<size_t>(first)] + dx + 16 * dy)];
  return UnitNeighbour(unit, k);
}

UnitRef PuCandidateNeighbour(const CuRecord& cu, int pu, MotionCandidate which) {
  switch (which) {
    case MotionCandidate::kA1:
      return PuCornerNeighbour(cu, pu, PuCorner::kBottomLeft, Neighbour::kLeft);
    case MotionCandidate::kB0:
      return PuCornerNeighbour(cu, pu, PuCorner::kTopRight, Neighbour::kAboveRight);
    case MotionCandidate::kB1:
      return PuCornerNeighbour(cu, pu, PuCorner::kTopRight, Neighbour::kAbove);
    case MotionCandidate::kB2:
      return PuCornerNeighbour(cu, pu, PuCorner::kTopLeft, Neighbour::kAboveLeft);
    case MotionCandidate::kBelowRight:
      return PuCornerNeighbour(cu, pu, PuCorner::kBottomRight, Neighbour::kBelowRight);
    case MotionCandidate::kCentre:
      return PuCornerNeighbour(cu, pu, PuCorner::kCentre, Neighbour::kRight);
    case MotionCandidate::kA0:
      break;
  }
  return PuCornerNeighbour(cu, pu, PuCorner::kBottomLeft, Neighbour::kBelowLeft);
}

// Takes its position and QP from the LCU, so the LCU must be placed and its QP map filled first.
// It returns false when the arena cannot supply all three buffers; the plane pointers then still
// hold what the record had before, so the record must not be used.
bool InitCuRecord(CuRecord& cu, LcuAnalysis& lcu, int depth, int z, PartMode part_mode, PredMode pred_mode) {
  const int s = kLcuSize >> depth;
  cu.lcu = &lcu;
  cu.depth = static_cast<uint8_t>(depth);
  cu.z = static_cast<uint8_t>(z);
  cu.pred_mode = pred_mode;
  cu.part_mode = part_mode;
  cu.pel_x = lcu.pel_x + ZscanToPelX[static_cast<size_t>(z)];
  cu.pel_y = lcu.pel_y + ZscanToPelY[static_cast<size_t>(z)];
  cu.qp = lcu.qp[static_cast<size_t>(z)];

  cu.pu_width = part_mode == PartMode::kNx2N ? s / 2 : s;
  cu.pu_height = part_mode == PartMode::k2NxN ? s / 2 : s;
  cu.pu_size = PuSizeIndexOf(cu.pu_width, cu.pu_height);

  for (auto& m : cu.motion) {
    if (pred_mode == PredMode::kInter) m.refIdx = {-1, -1};
    m.mv = {};
  }
  cu.pu_count = part_mode == PartMode::k2Nx2N ? 1 : (part_mode == PartMode::kNxN ? 4 : 2);
  cu.ts_flag = {};
  cu.skip = 0;
  cu.mergeFlag = {};
  cu.mergeIdx = {};
  cu.units_per_pu = (kLcuUnits >> (2 * depth)) / cu.pu_count;

  for (int p = 0; p < cu.pu_count; ++p) {
    PuGeometry& g = cu.pu[static_cast<size_t>(p)];
    g.z = static_cast<uint8_t>(PuFirstZscan(cu, p));
    g.pel_x = lcu.pel_x + ZscanToPelX[g.z];
    g.pel_y = lcu.pel_y + ZscanToPelY[g.z];
    // A missing source plane has to stay null, since adding an offset would turn it into a pointer
    // that passes later null checks. The strides set below are those of the 64-sample-wide LCU
    // copy, not of the picture.
    g.src[0] = lcu.src[0] ? lcu.src[0] + ZscanToLumaOffset[g.z] : nullptr;
    for (int c = 1; c < 3; ++c) g.src[c] = lcu.src[c] ? lcu.src[c] + ZscanToChromaOffset[g.z] : nullptr;
    g.shape = CuShapeOf(depth, part_mode);
  }

  cu.src_stride[0] = 64, cu.src_stride[1] = 32, cu.src_stride[2] = 32;
  // Costs start at sentinels rather than 0, so a candidate that was never priced does not look
  // free.
  cu.rd_cost = kCostNotEvaluated;
  cu.costs = {kCostNotFound, kCostNotFound, kCostNotFound};
  cu.pu_cost = {kCostNotFound, kCostNotFound};
  cu.counter = 0;
  cu.palette_flag = 0;
  // Pool records are reused: only the block-copy deciders make block-copy candidates.
  cu.block_copy = 0;
  // The order of the tests matters: a 16x16 CU split 2NxN has PU width 16 and gets 350, while
  // split Nx2N its width is 8 and it gets 80.
  if (cu.pu_width == 16) {
    cu.skip_threshold = 350;
  } else if (cu.pu_width == 8 && part_mode == PartMode::k2Nx2N) {
    cu.skip_threshold = 200;
  } else if (part_mode == PartMode::k2NxN || part_mode == PartMode::kNx2N) {
    cu.skip_threshold = 80;
  }
  if (depth == 1) cu.depth1_area = {};

  const size_t luma = static_cast<size_t>(s) * static_cast<size_t>(s);
  // Each buffer holds all three 4:2:0 planes back to back. For a 16x16 CU that is 384 bytes of
  // samples, with Cb at 256 and Cr at 320; the 16-bit coefficients take 768 bytes with the same
  // offsets counted in elements.
  uint8_t* recon = lcu.arena.Take(luma * 3 / 2);
  uint8_t* pred = lcu.arena.Take(luma * 3 / 2);
  uint8_t* coeff = lcu.arena.Take(luma * 3);
  if (recon == nullptr || pred == nullptr || coeff == nullptr) return false;
  cu.recon[0] = recon, cu.recon[1] = recon + luma, cu.recon[2] = recon + luma + luma / 4;
  cu.pred[0] = pred, cu.pred[1] = pred + luma, cu.pred[2] = pred + luma + luma / 4;
  auto* c16 = reinterpret_cast<int16_t*>(coeff);
  cu.coeff[0] = c16, cu.coeff[1] = c16 + luma, cu.coeff[2] = c16 + luma + luma / 4;
  for (int c = 0; c < 3; ++c) {
    cu.recon_stride[c] = c == 0 ? s : s / 2;
    cu.pred_stride[c] = c == 0 ? s : s / 2;
  }
  return true;
}

// Costs start from 0 here, not from the sentinels of InitCuRecord, so they can serve as running
// sums. The sample buffers, the partition and cu.z keep their earlier values.
void ResetCuRecord(CuRecord& cu, int depth, int z) {
  cu.depth = static_cast<uint8_t>(depth);
  cu.rd_cost = 0;
  cu.distortion = 0;
  cu.rate_bits = 0;
  cu.child_costs = {};
  cu.pu[0].z = static_cast<uint8_t>(z);
}

// Records are handed out in sequence and become free again only when ResetLcuAnalysis clears the
// counters. Apart from the LCU pointer the contents are left from earlier use, so InitCuRecord has
// to follow. Null means a bad depth, a missing pool or an exhausted one.
CuRecord* TakeCuRecord(LcuAnalysis& lcu, int depth) {
  if (depth < 0 || depth > kMaxCuDepth || lcu.pools[depth] == nullptr || lcu.taken[depth] >= kCuPoolSize)
    return nullptr;
  CuRecord* cu = &lcu.pools[depth][lcu.taken[depth]++];
  cu->lcu = &lcu;
  return cu;
}

// Overwrites the maps over the CU's whole range, so a larger CU can replace smaller ones committed
// before it. Motion is written only for inter CUs and the intra modes only for intra CUs; the
// other maps keep stale entries, so readers must check pred_mode first.
void CommitBestCu(LcuAnalysis& lcu, const CuRecord& cu) {
  const int z = cu.z;
  const int n = cu.Units();
  const int s = cu.Size();
  uint8_t* const d = lcu.depth.data();
  Fill(d, z, n, cu.depth);
  Fill(lcu.skip.data(), z, n, cu.skip);
  Fill(lcu.pred_mode.data(), z, n, static_cast<uint8_t>(cu.pred_mode));
  Fill(lcu.part_mode.data(), z, n, static_cast<uint8_t>(cu.part_mode));

  // Where this is skipped, the palette flags keep the zeros from ResetLcuAnalysis, or what an
  // earlier commit wrote.
  if (cu.part_mode == PartMode::k2Nx2N && !lcu.is_static && !lcu.reduced_analysis) {
    Fill(lcu.palette_flag.data(), z, n, cu.palette_flag);
    if (cu.palette_flag != 0) {
      lcu.palette_info[static_cast<size_t>(z)] = cu.palette_info;
      // The store keeps one palette CU per 8x8 block, at the block of the CU's first unit, until the
      // LCU's syntax is written.
      const size_t bytes = sizeof(PaletteCuData);
      const size_t at = static_cast<size_t>(z / 4) * bytes;
      if (cu.palette_data != nullptr && at + bytes <= lcu.palette_store.size())
        std::memcpy(lcu.palette_store.data() + at, cu.palette_data, bytes);
      lcu.palette_predictor = cu.updated_palette_predictor;
      lcu.palette_predictor_size = cu.updated_palette_predictor_size;
      // A fresh generation number marks the new predictor contents, so later code can tell whether
      // two predictors are equal without comparing their entries.
      lcu.palette_predictor_gen = ++lcu.palette_predictor_next_gen;
    } else {
      // A CU that is not palette-coded leaves the predictor as it was when its depth's analysis began.
      const auto di = static_cast<size_t>(cu.depth);
      // Equal generations mean the entries are already the saved ones and the copy can be spared.
      // The size is restored in either case.
      if (lcu.palette_predictor_gen != lcu.saved_palette_predictor_gen[di]) {
        lcu.palette_predictor = lcu.saved_palette_predictor[di];
        lcu.palette_predictor_gen = lcu.saved_palette_predictor_gen[di];
      }
      lcu.palette_predictor_size = lcu.saved_palette_predictor_size[di];
    }
  }

  if (cu.pred_mode == PredMode::kInter) {
    const int pus = cu.part_mode == PartMode::k2Nx2N ? 1 : 2;
    for (int p = 0; p < pus; ++p) {
      const UnitRuns runs = RunsOfPu(cu, p);
      for (int r = 0; r < runs.runs; ++r) {
        const int first = runs.first[r], count = runs.count[r];
        const auto pi = static_cast<size_t>(p);
        Fill(lcu.merge_flag.data(), first, count, cu.mergeFlag[pi]);
        Fill(lcu.merge_idx.data(), first, count, static_cast<uint8_t>(cu.mergeIdx[pi]));
        Fill(lcu.motion.data(), first, count, cu.motion[pi]);
        // Only the list 0 entry of each unit is set, so these two maps are written unit by unit
        // instead of through Fill.
        for (int u = first; u < first + count; ++u) {
          lcu.mvp_idx[static_cast<size_t>(u)][0] = cu.mvpIdx[pi][0];
          lcu.mvd[static_cast<size_t>(u)][0] = cu.mvd[pi][0];
        }
      }
    }
  } else if (cu.pred_mode == PredMode::kIntra) {
    const int pus = cu.part_mode == PartMode::kNxN ? 4 : 1;
    const int per = n / pus;
    for (int p = 0; p < pus; ++p) {
      const auto pi = static_cast<size_t>(p);
      Fill(lcu.luma_dir.data(), z + p * per, per, cu.luma_dir[pi]);
      Fill(lcu.chroma_mode.data(), z + p * per, per, cu.chroma_mode[pi]);
      Fill(lcu.mpm.data(), z + p * per, per, cu.mpm[pi]);
    }
  }

  Fill(lcu.tu_split.data(), z, n, static_cast<uint8_t>(cu.tu_depth));
  for (int c = 0; c < 3; ++c) {
    Fill(lcu.ts_flag[c].data(), z, n, cu.ts_flag[static_cast<size_t>(c)]);
    if (cu.tu_depth == 0) {
      Fill(lcu.cbf[c].data(), z, n, cu.cbf[0][static_cast<size_t>(c)]);
    } else {
      // A split transform tree has one flag per quarter. For 16 units at z = 32 the quarters start
      // at 32, 36, 40 and 44.
      for (int k = 0; k < 4; ++k)
        Fill(lcu.cbf[c].data(), z + k * n / 4, n / 4, cu.cbf[static_cast<size_t>(k)][static_cast<size_t>(c)]);
    }
  }

  const auto luma = static_cast<size_t>(s) * static_cast<size_t>(s);
  if (cu.skip == 0) {
    // Coefficients are stored CU after CU in z-order, not in raster rows. A 16x16 CU at z = 32 is
    // block 2, so its luma starts at 512 and its chroma at 128. A skipped CU copies nothing and
    // leaves older values there.
    const auto block = static_cast<size_t>(z / n);
    if (lcu.coeff[0] != nullptr && cu.coeff[0] != nullptr)
      std::memcpy(lcu.coeff[0] + block * luma, cu.coeff[0], luma * sizeof(int16_t));
    for (int c = 1; c < 3; ++c)
      if (lcu.coeff[c] != nullptr && cu.coeff[c] != nullptr)
        std::memcpy(lcu.coeff[c] + block * luma / 4, cu.coeff[c], luma / 4 * sizeof(int16_t));
  }

  const bool luma_written = !(cu.pred_mode == PredMode::kIntra && cu.part_mode == PartMode::kNxN);
  for (int c = 0; c < 3; ++c) {
    if (c == 0 && !luma_written) {
      // The PUs of an intra NxN CU reconstruct straight into the LCU's luma; block copy reads it from the
      // picture, so it goes there too.
      if (lcu.ibc_rec_frame[0] != nullptr && lcu.recon[0] != nullptr)
        CopySquare(lcu.ibc_rec_frame[0] + ZscanToPelY[static_cast<size_t>(z)] * lcu.ibc_rec_stride[0] +
                       ZscanToPelX[static_cast<size_t>(z)],
                   lcu.ibc_rec_stride[0], lcu.recon[0] + ZscanToLumaOffset[static_cast<size_t>(z)], 64, s);
      continue;
    }
    if (cu.recon[c] == nullptr) continue;
    const int size = c == 0 ? s : s / 2;
    if (lcu.recon[c] != nullptr) {
      const size_t at =
          c == 0 ? ZscanToLumaOffset[static_cast<size_t>(z)] : ZscanToChromaOffset[static_cast<size_t>(z)];
      CopySquare(lcu.recon[c] + at, c == 0 ? 64 : 32, cu.recon[c], cu.recon_stride[c], size);
    }
    if (lcu.ibc_rec_frame[c] != nullptr) {
      // These positions are relative to the LCU, so ibc_rec_frame must already point at the LCU's
      // top-left sample in each plane.
      const int px = ZscanToPelX[static_cast<size_t>(z)] >> (c == 0 ? 0 : 1);
      const int py = ZscanToPelY[static_cast<size_t>(z)] >> (c == 0 ? 0 : 1);
      CopySquare(lcu.ibc_rec_frame[c] + py * lcu.ibc_rec_stride[c] + px, lcu.ibc_rec_stride[c], cu.recon[c],
                 cu.recon_stride[c], size);
    }
  }
}

void ResetLcuAnalysis(LcuAnalysis& lcu, int lcu_x, int lcu_y) {
  lcu.lcu_x = lcu_x;
  lcu.lcu_y = lcu_y;
  lcu.lcu_addr = lcu_y * lcu.width_lcus + lcu_x;
  lcu.pel_x = lcu_x * kLcuSize;
  lcu.pel_y = lcu_y * kLcuSize;
  for (int z = 0; z < kLcuUnits; ++z) {
    const auto zi = static_cast<size_t>(z);
    // A unit counts as inside if its top-left sample is. With a height of 1080 the LCU row at 1024
    // has 56 rows left, so its first 14 unit rows are inside.
    lcu.in_picture[zi] = (lcu.pel_x + ZscanToPelX[zi] < lcu.pic_width && lcu.pel_y + ZscanToPelY[zi] < lcu.pic_height);
  }
  // 0xFF cannot be confused with a real depth of 0 to 3, which keeps units that are not yet
  // decided apart from coded ones.
  lcu.depth.fill(0xFF);
  lcu.pred_mode.fill(kPredModeNotCoded);
  lcu.palette_flag.fill(0);
  lcu.skip.fill(0);
  lcu.taken[0] = lcu.taken[1] = lcu.taken[2] = lcu.taken[3] = 0;
  lcu.pre_analysis_done = false;
}

// Most members point into the LCU's own maps, so they follow later commits and stay valid only as
// long as the LCU does. The arrays filled in the loop are copies, so the call belongs after the
// last commit.
void FillCuData(CuData& data, const LcuAnalysis& lcu) {
  data.pel_x = lcu.pel_x;
  data.pel_y = lcu.pel_y;
  data.entries = kLcuUnits;
  data.depth = lcu.depth.data();
  data.skip = lcu.skip.data();
  data.part_mode = lcu.part_mode.data();
  data.palette_flag = lcu.palette_flag.data();
  data.palette_info = lcu.palette_info.data();
  data.palette_store = lcu.palette_store.data();
  data.merge_flag = lcu.merge_flag.data();
  data.merge_idx = lcu.merge_idx.data();
  data.mvp_idx = lcu.mvp_idx.data();
  data.mvd = lcu.mvd.data();
  data.tu_split = lcu.tu_split.data();
  for (int c = 0; c < 3; ++c) {
    data.cbf[c] = lcu.cbf[c].data();
    data.ts_flag[c] = lcu.ts_flag[c].data();
    data.coeff[c] = lcu.coeff[c];
  }
  data.luma_dir = lcu.luma_dir.data();
  data.chroma_mode = lcu.chroma_mode.data();
  data.mpm = lcu.mpm.data();
  data.qp = lcu.qp.data();
  for (size_t z = 0; z < kLcuUnits; ++z) {
    data.pred_mode[z] = lcu.pred_mode[z];
    data.ref_idx[0][z] = lcu.motion[z].refIdx[0];
    // List 1 is marked unused for every unit, because the commit stores only list 0 motion data
    // for the syntax.
    data.ref_idx[1][z] = -1;
    data.mv[0][z] = lcu.motion[z].mv[0];
    data.mv[1][z] = {};
    data.dqp[z] = static_cast<int8_t>(lcu.qp[z] - lcu.pred_qp[z]);
  }
}

}  // namespace ovx_h265e
