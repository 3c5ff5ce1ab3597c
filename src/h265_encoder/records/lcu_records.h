#pragma once
// The data every part of the coding core shares while one LCU is analysed: the z-order geometry of the 256
// 4x4 units of a 64x64 LCU, the LCU analysis record with its per-unit maps, the CU record that the mode
// decisions fill, the CU data view that the syntax writer, deblocking and SAO read, and the per-LCU bump
// arena that every CU buffer comes from.
//
// The geometry tables are compile-time constants: no encoder instance builds or rewrites them, so any
// number of encoders may be created while others run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "h265_encoder/records/param_sets.h"

namespace ovx_h265e {

inline constexpr int kLcuUnits = 256;  // 4x4 luma units per LCU
inline constexpr int kUnitsPerRow = 16;
inline constexpr int kMaxCuDepth = 3;  // 64x64 to 8x8
inline constexpr int kMaxPus = 4;

enum class PartMode : uint8_t { k2Nx2N = 0, k2NxN = 1, kNx2N = 2, kNxN = 3 };

// Prediction mode of a CU or unit: palette candidates are set up as kPalette and coded as intra.
enum class PredMode : uint8_t { kInter = 0, kIntra = 1, kPalette = 15 };
inline constexpr uint8_t kPredModeNotCoded = 15;  // the value of a unit map before its CU is coded

// The index of a block shape among the 13 PU sizes of the primitive table (64x64, 64x32, 32x64, 32x32,
// 32x16, 16x32, 16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4); kNone for any other shape.
enum class PuSizeIndex : uint8_t { kNone = 255 };
// The index of a CU shape by depth and partition mode, 3 * depth + mode. It is a different thing from
// PuSizeIndex: an NxN CU of size S has shape index 3 * depth + 3 but keeps the PU size S x S.
enum class CuShapeIndex : uint8_t {};

constexpr PuSizeIndex PuSizeIndexOf(int width, int height) {
  // Square sizes 64, 32, 16, 8, 4 sit at 0, 3, 6, 9, 12; the half-height shape follows the square, the
  // half-width shape follows that.
  for (int i = 0, s = 64; s >= 4; ++i, s >>= 1) {
    if (width == s && height == s) return PuSizeIndex{static_cast<uint8_t>(3 * i)};
    if (s > 4 && width == s && height == s / 2) return PuSizeIndex{static_cast<uint8_t>(3 * i + 1)};
    if (s > 4 && width == s / 2 && height == s) return PuSizeIndex{static_cast<uint8_t>(3 * i + 2)};
  }
  return PuSizeIndex::kNone;
}
constexpr CuShapeIndex CuShapeOf(int depth, PartMode mode) {
  return CuShapeIndex{static_cast<uint8_t>(3 * depth + static_cast<int>(mode))};
}

// ---------------------------------------------------------------------------------------------------------------
// Z-order geometry. Raster index r = 16 * row + column; z is the Morton index (column bits in the even positions).

namespace zorder_detail {
constexpr uint8_t Morton(int col, int row) {
  int z = 0;
  for (int k = 0; k < 4; ++k) z |= (((col >> k) & 1) << (2 * k)) | (((row >> k) & 1) << (2 * k + 1));
  return static_cast<uint8_t>(z);
}
template <int N>
constexpr std::array<uint8_t, N * N> ZscanToRasterOf() {
  std::array<uint8_t, N * N> out{};
  for (int row = 0; row < N; ++row)
    for (int col = 0; col < N; ++col) out[Morton(col, row)] = static_cast<uint8_t>(row * N + col);
  return out;
}
template <typename F>
constexpr std::array<uint8_t, 256> Table8(F f) {
  std::array<uint8_t, 256> out{};
  for (int i = 0; i < 256; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(f(i));
  return out;
}
template <typename F>
constexpr std::array<uint16_t, 256> Table16(F f) {
  std::array<uint16_t, 256> out{};
  for (int i = 0; i < 256; ++i) out[static_cast<size_t>(i)] = static_cast<uint16_t>(f(i));
  return out;
}
}  // namespace zorder_detail

inline constexpr std::array<uint8_t, 256> RasterToZscan =
    zorder_detail::Table8([](int r) { return zorder_detail::Morton(r % 16, r / 16); });
inline constexpr std::array<uint8_t, 256> ZscanToRaster = zorder_detail::ZscanToRasterOf<16>();
inline constexpr std::array<uint8_t, 256> RasterToPelX = zorder_detail::Table8([](int r) { return (r % 16) * 4; });
inline constexpr std::array<uint8_t, 256> RasterToPelY = zorder_detail::Table8([](int r) { return (r / 16) * 4; });
inline constexpr std::array<uint8_t, 256> ZscanToPelX =
    zorder_detail::Table8([](int z) { return (ZscanToRaster[static_cast<size_t>(z)] % 16) * 4; });
inline constexpr std::array<uint8_t, 256> ZscanToPelY =
    zorder_detail::Table8([](int z) { return (ZscanToRaster[static_cast<size_t>(z)] / 16) * 4; });
// Offsets of unit z in a 64-stride luma block and in a 32-stride chroma block.
inline constexpr std::array<uint16_t, 256> ZscanToLumaOffset = zorder_detail::Table16(
    [](int z) { return ZscanToPelY[static_cast<size_t>(z)] * 64 + ZscanToPelX[static_cast<size_t>(z)]; });
inline constexpr std::array<uint16_t, 256> ZscanToChromaOffset = zorder_detail::Table16(
    [](int z) { return (ZscanToPelY[static_cast<size_t>(z)] / 2) * 32 + ZscanToPelX[static_cast<size_t>(z)] / 2; });
// The same Morton order over the 8x8 grid of 8x8 blocks and the 4x4 grid of 16x16 blocks.
inline constexpr std::array<uint8_t, 64> Zscan8x8ToRaster = zorder_detail::ZscanToRasterOf<8>();
inline constexpr std::array<uint8_t, 16> Zscan16x16ToRaster = zorder_detail::ZscanToRasterOf<4>();
// log2(size) - 2 for the block sizes 4 to 64, 255 for every other index.
inline constexpr std::array<uint8_t, 72> SizeToLog2Minus2 = [] {
  std::array<uint8_t, 72> out{};
  for (auto& v : out) v = 255;
  out[4] = 0, out[8] = 1, out[16] = 2, out[32] = 3, out[64] = 4;
  return out;
}();

// Where a neighbouring unit lies: in this LCU (index = z), in the left-column buffers (index 0 the
// above-left corner unit, 1..16 the rows 0..15 of the left LCU), in the above-line buffers (index 0..15 the
// units above the LCU, 16 the first unit of the above-right LCU), or nowhere usable (right of the LCU's right
// column below its top row, or below its bottom row: not coded yet).
enum class UnitSource : uint8_t { kCurrent, kLeftColumn, kAboveLine, kNone };
struct UnitRef {
  UnitSource source = UnitSource::kNone;
  uint8_t index = 0;
  constexpr bool operator==(const UnitRef&) const = default;
};
enum class Neighbour : uint8_t {
  kAboveLeft = 0,
  kAbove = 1,
  kAboveRight = 2,
  kRight = 3,
  kBelowRight = 4,
  kBelow = 5,
  kBelowLeft = 6,
  kLeft = 7
};

// The unit neighbour table, built at compile time: the same for every encoder, and never written.
constexpr std::array<std::array<UnitRef, 8>, 256> InitZscanTables() {
  // An 18 x 18 grid around the LCU: cell (gx, gy) with the LCU's units at 1..16.
  auto cell = [](int gx, int gy) -> UnitRef {
    if (gx == 0 && gy <= 16) return {UnitSource::kLeftColumn, static_cast<uint8_t>(gy)};
    if (gy == 0) return gx <= 17 ? UnitRef{UnitSource::kAboveLine, static_cast<uint8_t>(gx - 1)} : UnitRef{};
    if (gx >= 17 || gy >= 17) return {};
    return {UnitSource::kCurrent, RasterToZscan[static_cast<size_t>((gy - 1) * 16 + gx - 1)]};
  };
  constexpr int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  constexpr int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  std::array<std::array<UnitRef, 8>, 256> out{};
  for (int z = 0; z < 256; ++z) {
    const int col = ZscanToRaster[static_cast<size_t>(z)] % 16, row = ZscanToRaster[static_cast<size_t>(z)] / 16;
    for (int k = 0; k < 8; ++k)
      out[static_cast<size_t>(z)][static_cast<size_t>(k)] = cell(col + 1 + dx[k], row + 1 + dy[k]);
  }
  return out;
}

inline constexpr std::array<std::array<UnitRef, 8>, 256> UnitNeighbourTable = InitZscanTables();

constexpr UnitRef UnitNeighbour(int z, Neighbour k) {
  return UnitNeighbourTable[static_cast<size_t>(z)][static_cast<size_t>(k)];
}

// (a mod c) < b for a power-of-two c; a < b * c. Used by the candidate-list code.
constexpr bool PosInBlockBelow(int a, int b, int c) { return (a & (c - 1)) < b; }
constexpr bool IdxBelowProduct(int a, int b, int c) { return a < b * c; }

// ---------------------------------------------------------------------------------------------------------------
// Records.

struct MotionVector {
  int16_t x = 0;
  int16_t y = 0;
  constexpr bool operator==(const MotionVector&) const = default;
};
struct MvDifference {
  int32_t x = 0;
  int32_t y = 0;
};

// The motion of one prediction unit (both lists): reference indices (negative = list not used), the
// identifiers of the pictures they name, and the vectors in quarter samples.
struct PuMotion {
  std::array<int8_t, 2> refIdx = {-1, -1};
  std::array<int32_t, 2> ref_pic = {};
  std::array<MotionVector, 2> mv = {};
};

// Per-slice facts that the analysis, the bit estimator and the filters read (the encoder context fills them
// when the slice is set up).
enum class SliceType : uint8_t { kB = 0, kP = 1, kI = 2 };
struct SliceCodingFacts {
  SliceType slice_type = SliceType::kI;
  uint8_t log2_min_tb_minus2 = 0;
  uint8_t log2_diff_max_min_tb = 3;
  uint8_t max_tr_depth_inter = 1;
  uint8_t max_tr_depth_intra = 1;
  bool transform_skip_enabled = false;
  bool cu_qp_delta_enabled = false;
  bool ts_large_enabled = false;  // transform skip beyond 4x4
  uint8_t log2_max_ts_size = 2;
  int32_t current_pic_id = 0;  // the identifier of the picture being coded (intra block copy refers to it)
  std::array<uint8_t, 2> num_ref_active = {};
  bool mvd_l1_zero = false;
  bool ibc_enabled = false;
};

// A bump arena over memory the caller provides (the instance's pool): one per LCU-row worker, taken from
// by CU records and given back by each analysis level when it returns. Nothing in it is freed one by one.
class LcuArena {
 public:
  static constexpr size_t kBytes = 4'194'304;
  LcuArena() = default;
  explicit LcuArena(std::span<uint8_t> memory) : memory_(memory) {}
  // `bytes` from the arena, 32-byte aligned, or null when used + size would not stay below the limit.
  uint8_t* Take(size_t bytes) {
    const size_t start = (used_ + 31) & ~size_t{31};
    if (start + bytes >= memory_.size()) return nullptr;
    used_ = start + bytes;
    return memory_.data() + start;
  }
  size_t Used() const { return used_; }
  // Gives back everything taken after `mark` (a value of Used()).
  void Release(size_t mark) { used_ = mark < used_ ? mark : used_; }

 private:
  std::span<uint8_t> memory_;
  size_t used_ = 0;
};

struct CuRecord;
struct InterRefLists;
struct CorePicture;
struct IbcPicture;
struct IbcRowState;
struct RdStateRecord;
struct PalettePicture;
inline constexpr int kCuPoolSize = 100;  // CU records per depth

// Per-unit facts of the neighbouring LCUs: the left column (index 0 the above-left corner, 1..16 the rows of
// the left LCU) and the above line (0..15 above the LCU, 16 the first unit of the above-right LCU).
struct NeighbourUnits {
  std::array<uint8_t, 17> available = {};
  std::array<uint8_t, 17> skip = {};
  std::array<uint8_t, 17> depth = {};
  std::array<uint8_t, 17> pred_mode = {};
  std::array<PuMotion, 17> motion = {};  // the merge and vector-predictor candidates of the LCU's edge
};

// The LCU analysis record: one per LCU-row worker. Maps have 256 entries in z-order.
struct LcuAnalysis {
  using UnitMap = std::array<uint8_t, kLcuUnits>;
  const SliceCodingFacts* facts = nullptr;
  // Picture size rounded up to a multiple of 8 (the coded size), and in LCUs.
  int pic_width = 0;
  int pic_height = 0;
  int width_lcus = 0;
  int height_lcus = 0;
  int lcu_addr = 0;
  int lcu_x = 0;  // column
  int lcu_y = 0;  // row
  int pel_x = 0;
  int pel_y = 0;

  UnitMap in_picture{};  // 1 = the unit's top-left sample lies inside the picture
  UnitMap depth{};       // 0xFF before the analysis
  UnitMap skip{};
  UnitMap pred_mode{};  // 0 inter, 1 intra, 15 not coded
  UnitMap part_mode{};
  UnitMap luma_dir{};
  UnitMap chroma_mode{};  // 36 = derived from luma
  std::array<std::array<uint8_t, 3>, kLcuUnits> mpm{};
  std::array<std::array<uint8_t, 4>, kLcuUnits> bv_candidates[3]{};  // 0xFF = none
  std::array<uint32_t, 64> edge_activity{};                          // per 8x8, from the LCU pre-analysis
  std::array<uint32_t, 64> edge_text_flag{};
  UnitMap palette_flag{};
  std::array<std::array<uint8_t, 18>, kLcuUnits> palette_info{};  // byte 7: the CU has escape samples
  std::span<uint8_t> palette_store;  // one PaletteCuData per 8x8 block, at the block of a CU's first unit
  UnitMap merge_flag{};
  UnitMap merge_idx{};
  std::array<PuMotion, kLcuUnits> motion{};
  std::array<std::array<int8_t, 2>, kLcuUnits> mvp_idx{};
  std::array<std::array<MvDifference, 2>, kLcuUnits> mvd{};
  UnitMap tu_split{};  // transform depth inside the CU
  UnitMap cbf[3]{};    // Y, Cb, Cr: bit t = cbf at transform depth t
  UnitMap ts_flag[3]{};
  std::array<int8_t, kLcuUnits> qp{};
  std::array<int8_t, kLcuUnits> pred_qp{};

  uint64_t rd_lambda = 0;  // 16.16 fixed point
  uint32_t lambda2 = 0;

  // Coefficients as consecutive CU-sized blocks in z-order: the CU whose first unit is z occupies S * S luma
  // values from (z / units per CU) * S * S, a quarter of that in each chroma buffer.
  int16_t* coeff[3] = {};
  uint8_t* recon[3] = {};  // LCU reconstruction, strides 64, 32, 32
  std::array<uint32_t, kLcuUnits> edge_class{};
  std::array<int32_t, kLcuUnits> mv_min_x{}, mv_min_y{}, mv_max_x{}, mv_max_y{};
  bool pre_analysis_done = false;

  CuRecord* pools[kMaxCuDepth + 1] = {};  // kCuPoolSize records each
  CuRecord* best[kMaxCuDepth + 1] = {};
  int taken[kMaxCuDepth + 1] = {};
  std::array<std::array<uint8_t, 384>, kMaxCuDepth + 1> saved_palette_predictor{};
  std::array<uint16_t, kMaxCuDepth + 1> saved_palette_predictor_size{};
  // The palette predictor that the next palette CU starts from (entries of the three components).
  std::array<uint8_t, 384> palette_predictor{};
  uint16_t palette_predictor_size = 0;
  // Which contents the predictor and each saved copy hold: every new content takes the next number, so
  // a copy whose number is the predictor's already holds it and saving or restoring it copies nothing.
  uint64_t palette_predictor_gen = 0;
  uint64_t palette_predictor_next_gen = 0;
  std::array<uint64_t, kMaxCuDepth + 1> saved_palette_predictor_gen{};

  NeighbourUnits left;
  NeighbourUnits above;
  const uint8_t* src[3] = {};  // LCU source, strides 64, 32, 32
  LcuArena arena;
  std::array<uint8_t, 64> ibc_bookkeeping{};
  // Intra block copy: the picture it copies from and this worker's list of vectors found so far; the
  // 32-bit gradient maps of the 8x8 block-activity kernel; the reference pair a 2Nx2N block-vector search
  // chose last. Block vectors are priced with motion_lambda below.
  const IbcPicture* ibc_picture = nullptr;
  IbcRowState* ibc_row = nullptr;
  RdStateRecord* rd_state = nullptr;  // the worker's RD coding states (the full level's block copy)
  std::array<uint32_t, kLcuUnits> grad_vertical{};
  std::array<uint32_t, kLcuUnits> grad_horizontal{};
  std::array<uint32_t, kLcuUnits> grad_activity{};
  std::array<int8_t, 2> last_ibc_ref_idx = {-1, -1};
  std::array<PuMotion, 2> bv_history{};  // the LCU's two most recent block vectors
  // Palette: the picture facts the evaluation reads, and per depth the pool index and palette size of the
  // latest palette candidate (size -1: none), which the children of that node may inherit.
  const PalettePicture* palette_picture = nullptr;
  UnitMap ts_veto{};  // 1: no transform skip for a CU whose first unit this is
  int8_t lcu_qp = 0;  // the LCU's QP (the QP map may differ per quantisation group)
  std::array<uint8_t, kMaxCuDepth + 1> palette_latest{};
  std::array<int16_t, kMaxCuDepth + 1> palette_latest_size = {-1, -1, -1, -1};
  // The LCU's class in the picture's class map: static (3), reduced analysis (1), screen (2); a static
  // area is a static LCU whose five neighbours before and after it are static too.
  bool is_static = false;
  bool reduced_analysis = false;
  bool class2 = false;
  bool static_area = false;
  // Per unit, the region class of the node that starts there, as the analysis of this LCU looked it up;
  // the content classes of the LCU's 16x16 and 8x8 blocks (z-order), the 8x8 ones refined by the level-4
  // pre-analysis. All are rewritten for every LCU.
  UnitMap block_class{};
  std::array<uint8_t, 16> class16{};
  std::array<uint8_t, 64> class8{};
  uint8_t* ibc_rec_frame[3] = {};  // the unfiltered picture intra block copy reads, at the LCU's origin
  ptrdiff_t ibc_rec_stride[3] = {};
  const InterRefLists* ref_lists = nullptr;  // the reference pictures of the slice (motion search and compensation)
  const CorePicture* picture = nullptr;      // the picture being coded (what the merge and skip decisions read)
  uint32_t motion_lambda = 0;                // 16.16 fixed point, for the LCU's QP
};

// One prediction unit of a CU record.
struct PuGeometry {
  int pel_x = 0;
  int pel_y = 0;
  uint8_t z = 0;
  const uint8_t* src[3] = {};
  CuShapeIndex shape{};
};

inline constexpr uint32_t kCostNotEvaluated = 0xFFFFFFFFu;
inline constexpr uint32_t kCostNotFound = 0x7FFFFFFFu;

// A CU candidate. The mode decisions fill what this header does not name.
struct CuRecord {
  LcuAnalysis* lcu = nullptr;
  uint32_t rd_cost = kCostNotEvaluated;
  uint32_t distortion = 0;
  uint32_t rate_bits = 0;
  std::array<uint32_t, 3> costs = {};        // start at kCostNotFound
  std::array<uint32_t, 2> child_costs = {};  // summed over the children of a split
  std::array<uint32_t, 2> pu_cost = {};
  uint32_t counter = 0;

  uint8_t z = 0;  // first unit
  uint8_t depth = 0;
  uint8_t skip = 0;
  PredMode pred_mode = PredMode::kInter;
  PartMode part_mode = PartMode::k2Nx2N;

  std::array<uint8_t, kMaxPus> luma_dir = {};
  std::array<uint8_t, kMaxPus> chroma_mode = {};  // 36 = derived from luma
  std::array<std::array<uint8_t, 3>, kMaxPus> mpm = {};

  std::array<uint8_t, kMaxPus> mergeFlag = {};
  std::array<int8_t, kMaxPus> mergeIdx = {};
  std::array<PuMotion, kMaxPus> motion = {};
  std::array<std::array<int8_t, 2>, kMaxPus> mvpIdx = {};
  std::array<std::array<MvDifference, 2>, kMaxPus> mvd = {};

  int8_t tu_depth = 0;                          // transform split depth of the CU
  std::array<uint8_t, 3> ts_flag = {};          // Y, Cb, Cr
  std::array<std::array<uint8_t, 3>, 4> cbf{};  // per transform unit (unsplit: [0]): bit t = flag at depth t

  int16_t* coeff[3] = {};
  int8_t qp = 0;
  uint8_t* recon[3] = {};
  int recon_stride[3] = {};
  uint8_t* pred[3] = {};
  int pred_stride[3] = {};
  int src_stride[3] = {64, 32, 32};

  int units_per_pu = 0;
  int pu_count = 1;
  int pel_x = 0;
  int pel_y = 0;
  int pu_width = 0;
  int pu_height = 0;
  PuSizeIndex pu_size = PuSizeIndex::kNone;
  std::array<PuGeometry, kMaxPus> pu = {};
  uint32_t skip_threshold = 0;
  uint8_t static_skip = 0;  // an unchanged block: coded as its prediction, without residual

  // Block-vector search state of the PU being searched (skip_threshold is its early-stop cost): lambda
  // (16.16), the two predictors in whole samples, and the byte an accepted vector resets.
  uint64_t bv_lambda = 0;
  std::array<MotionVector, 2> bv_pred = {};
  uint8_t search_state = 0;
  uint8_t block_copy = 0;  // 1: an intra-block-copy candidate (the deciders set it, the palette check reads it)

  uint8_t palette_flag = 0;
  std::array<uint8_t, 18> palette_info = {};
  uint8_t* palette_data = nullptr;  // the CU's palette store data (entries, reuse flags, index map, escapes)
  std::array<uint8_t, 384> updated_palette_predictor = {};
  uint16_t updated_palette_predictor_size = 0;
  std::array<uint8_t, 128> depth1_area = {};

  // Written by the bit estimators.
  uint32_t header_bits = 0;
  uint32_t coeff_bits = 0;
  uint32_t skip_flag_bits = 0;

  int Size() const { return kLcuSize >> depth; }
  int Units() const { return kLcuUnits >> (2 * depth); }
};

// The view of an analysed LCU that the syntax writer, deblocking and SAO read. Its per-unit arrays carry 18
// spare entries past 256 for the left neighbour column of deblocking.
struct CuData {
  static constexpr int kEntries = kLcuUnits + 18;
  int32_t pel_x = 0;
  int32_t pel_y = 0;
  uint16_t entries = kLcuUnits;
  const uint8_t* depth = nullptr;
  const uint8_t* skip = nullptr;
  const uint8_t* part_mode = nullptr;
  const uint8_t* palette_flag = nullptr;
  const std::array<uint8_t, 18>* palette_info = nullptr;
  const uint8_t* palette_store = nullptr;
  const uint8_t* merge_flag = nullptr;
  const uint8_t* merge_idx = nullptr;
  const std::array<int8_t, 2>* mvp_idx = nullptr;
  const std::array<MvDifference, 2>* mvd = nullptr;
  const uint8_t* tu_split = nullptr;
  const uint8_t* cbf[3] = {};
  const uint8_t* ts_flag[3] = {};
  const uint8_t* luma_dir = nullptr;
  const uint8_t* chroma_mode = nullptr;
  const std::array<uint8_t, 3>* mpm = nullptr;
  const int8_t* qp = nullptr;

  std::array<uint8_t, kEntries> pred_mode{};  // 15 = not coded
  std::array<std::array<int8_t, kEntries>, 2> ref_idx{};
  std::array<std::array<MotionVector, kEntries>, 2> mv{};
  std::array<int8_t, kEntries> dqp{};  // QP minus predicted QP at the CU's first unit
  const int16_t* coeff[3] = {};
  uint8_t first_in_qg = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Operations.

// PU width and height in 4x4 units: 16 >> depth, halved on the split side; -1 for a mode above NxN.
int PuWidthUnits(const CuRecord& cu);
int PuHeightUnits(const CuRecord& cu);
// The z index of the first unit of PU `pu`, -1 for a PU the partition does not have.
int PuFirstZscan(const CuRecord& cu, int pu);
enum class PuCorner : uint8_t { kTopLeft = 0, kTopRight = 1, kBottomLeft = 2, kBottomRight = 3, kCentre = 4 };
UnitRef PuCornerNeighbour(const CuRecord& cu, int pu, PuCorner corner, Neighbour k);
enum class MotionCandidate : uint8_t { kA0 = 0, kA1 = 1, kB0 = 2, kB1 = 3, kB2 = 4, kBelowRight = 5, kCentre = 6 };
UnitRef PuCandidateNeighbour(const CuRecord& cu, int pu, MotionCandidate which);

// The next record of the depth's pool, null when the pool is spent.
CuRecord* TakeCuRecord(LcuAnalysis& lcu, int depth);
// Sets up a CU record for one candidate; false when the arena could not give its buffers.
bool InitCuRecord(CuRecord& cu, LcuAnalysis& lcu, int depth, int z, PartMode part_mode, PredMode pred_mode);
// Prepares the record that sums the children of a split.
void ResetCuRecord(CuRecord& cu, int depth, int z);
// Writes a CU's decision into the maps of the analysis record.
void CommitBestCu(LcuAnalysis& lcu, const CuRecord& cu);
// Resets the maps for a new LCU at (lcu_x, lcu_y).
void ResetLcuAnalysis(LcuAnalysis& lcu, int lcu_x, int lcu_y);
// Points a CU data view at the analysis maps and copies the arrays it owns.
void FillCuData(CuData& data, const LcuAnalysis& lcu);

}  // namespace ovx_h265e
