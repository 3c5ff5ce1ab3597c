#pragma once
// The coding core as the slice encoder drives it: the picture state that every LCU-row worker reads (source,
// the reconstruction before and after the loop filters, the slice facts and lambdas) and the state each
// worker keeps for itself (its LCU analysis record, CU record pools, arena, RD states and syntax neighbours).
//
// Threads: one row state per worker, bound to that worker's H265E_ROW_CTX; the picture state is written by
// the caller between pictures and only read while rows run, apart from the reconstruction planes, of which
// each LCU writes only its own area. The wavefront order of the slice encoder makes the above row's samples
// final before they are read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "h265_encoder/analysis/lcu_prepare.h"
#include "h265_encoder/analysis/merge_skip.h"
#include "h265_encoder/bitstream/ctu_syntax.h"
#include "h265_encoder/filter/deblock.h"
#include "h265_encoder/filter/sao.h"
#include "h265_encoder/palette/palette.h"
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/rd_cabac_state.h"
#include "h265_encoder/search/ibc_picture.h"
#include "h265_encoder/search/inter_refs.h"

namespace ovx_h265e {

struct H265E_ROW_CTX;
struct H265E_SLICE_CTX;
struct H265E_LCU_CLASS_INFO;
struct H265E_LOWRES_MV;

inline constexpr int kNumLumaModes = 35;

// One plane of a picture.
struct PlaneView {
  uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
};

// The picture being coded: the one record of its facts. The picture stage fills it from the instance before
// the slice is coded, under the names the rest of the encoder gives those facts; SetCorePicture then derives
// what the core computes itself (coded size, reference repeats, block copy, the views of the deciders).
struct CorePicture {
  SliceCodingFacts facts;
  H265E_CTU_SLICE_FACTS syntax;
  int width = 0;  // coded size: multiples of 8
  int height = 0;
  int width_lcus = 0;
  int height_lcus = 0;
  int slice_qp = 30;
  bool i_picture = true;
  int eQualityLevel = 3;  // 3 full RD, 4 SAD-based
  int iContentClass = 0;
  uint64_t rd_lambda = 0;      // 16.16: the RD lambda of the picture's frame type and QP
  uint32_t lambda2 = 0;        // 16.16: its square root, the fast level's lambda
  uint32_t motion_lambda = 0;  // 16.16
  // The lambdas by QP (52 entries), for LCUs whose QP rate control sets; null: the picture's lambdas hold.
  const uint64_t* rd_lambda_by_qp = nullptr;
  const uint32_t* root_lambda_by_qp = nullptr;
  uint32_t chroma_weight = 65536;  // 16.16
  // Inter pictures: the reference lists, what the merge and skip decisions read, the per-LCU classes (1
  // natural video, 3 static, other values none). List 0 holds the picture being coded where an entry is
  // marked as current (block vectors point there; motion search never does).
  InterRefLists refs;
  std::array<uint8_t, kMaxRefsPerList> abRefIsCurrent{};
  InterPictureFacts inter;
  const int32_t* piLcuClassMap = nullptr;
  bool bReducedIntraPref = false;   // reduced-analysis LCUs prefer intra CUs (the last scene-cut test's result)
  bool bContentClass2Mode = false;  // the screen-change analysis's class-2 mode
  // The source picture, of the display size (the coded size is larger when that is not a multiple of 8:
  // its last column and row are repeated).
  const uint8_t* src[3] = {};
  ptrdiff_t src_stride[3] = {};
  int src_width = 0;
  int src_height = 0;
  // The reconstructed picture of the coded size with the frames' borders around it (SAO reads into them),
  // which the loop filters work on (the caller's), and the reconstruction
  // before them that intra prediction and intra block copy read (the core's own).
  PlaneView recon[3];
  PlaneView unfiltered[3];
  bool deblocking = true;  // !slice_deblocking_filter_disabled_flag
  int beta_offset_div2 = 0;
  int tc_offset_div2 = 0;
  int cb_qp_offset = 0;
  int cr_qp_offset = 0;
  double sao_chroma_weight = 1;  // 2^((QP - chroma QP) / 3)
  // Screen-content facts of the picture: the content classes of every LCU (in address order), the lowres
  // intra estimate per 16x16 block, the static flags of P pictures, and whether rate control steers the QP.
  const H265E_LCU_CLASS_INFO* lcu_class_info = nullptr;
  const uint8_t* pucLowresIntraMode = nullptr;
  const uint16_t* pusLowresIntraCost = nullptr;
  int blocks16_stride = 0;
  // The 16x16 change flags of the picture and of the previous picture (bit 0: equal to the reference), in
  // rows of static16_stride blocks (not blocks16_stride: these maps follow the picture's 16x16 grid).
  const uint16_t* pusMbFlags = nullptr;
  const uint16_t* ctx_static16 = nullptr;
  int static16_stride = 0;
  bool rate_control = false;
  // The screen-change analysis: whether the block classes were computed for this picture, the share of
  // changed 16x16 blocks, whether a moving video rectangle was found, and whether its intra cost is near
  // its inter cost (block copy then pays at the fast level).
  bool bScreenStatsDone = false;
  // What the first search of a reduced LCU's CUs starts from beside its predictor: the lookahead's list-0
  // vectors of the picture against the one before (half resolution, one per 16x16 block in rows of
  // lookahead_blocks_per_row) as the picture stage gives them, the core's copy of them (null when there are
  // none) and their per-block choice (0: inter was cheaper); the picture's temporal layer.
  const H265E_LOWRES_MV* pstLookaheadMv = nullptr;
  const std::array<int16_t, 2>* lookahead_mv = nullptr;
  const uint8_t* lookahead_marker = nullptr;
  int lookahead_blocks_per_row = 0;
  int iTemporalLayer = 1;
  double dChangedFraction = 0;
  bool bVideoRegion = false;
  int32_t iContentFlagD = 0;  // 0 or 1
  // Intra block copy: allowed for the picture (bIbcEnabled), and on in P slices whose list 0 ends with the
  // picture itself (ibc_on).
  bool bIbcEnabled = false;
  bool ibc_on = false;
  IbcPicture ibc;
  std::array<int32_t, kMaxRefsPerList> list0_poc{};
  BlockHashTable hash[3] = {};  // the block-hash tables (level 3; emptied for the picture), else empty
  uint32_t uiWppThreadNum = 1;  // LCU-row workers
};

// The NxN bookkeeping of the intra mode decision of one 8x8 block.
struct NxNAccumulators {
  uint32_t rough_2nx2n = 0xFFFFFFFFu;
  uint32_t rough_sum = 0;
  uint32_t rough_prev = 0;
  uint32_t smallest_increase = 0xFFFFFFFFu;
  uint32_t fine_sum = 0;
  uint32_t smallest_pu_cost = 0xFFFFFFFFu;
  std::array<uint32_t, 4> fine_cost = {};
};

// Everything one LCU-row worker works with.
struct CoreRowState {
  explicit CoreRowState(std::pmr::memory_resource* memory)
      : arena_memory(memory), palette_store(memory), deblock_left(16, memory), sao(memory) {}
  LcuAnalysis lcu;
  std::array<std::array<CuRecord, kCuPoolSize>, kMaxCuDepth + 1> pools;
  std::pmr::vector<uint8_t> arena_memory;
  std::pmr::vector<uint8_t> palette_store;
  alignas(32) std::array<uint8_t, 64 * 64> src_y{};
  alignas(32) std::array<uint8_t, 32 * 32> src_u{}, src_v{};
  alignas(32) std::array<uint8_t, 64 * 64> rec_y{};
  alignas(32) std::array<uint8_t, 32 * 32> rec_u{}, rec_v{};
  alignas(32) std::array<int16_t, 64 * 64> coeff_y{};
  alignas(32) std::array<int16_t, 32 * 32> coeff_u{}, coeff_v{};
  // Predictions of every luma mode of the PU under decision, and which of them are made.
  alignas(32) std::array<std::array<uint8_t, 32 * 32>, kNumLumaModes> mode_store{};
  std::array<uint8_t, kNumLumaModes> mode_predicted{};
  NxNAccumulators nxn;
  bool edge_map_built = false;
  LcuPrepareResult pre;  // level 4
  // Palette: the picture facts as this worker's evaluation reads them, the RD state after the latest
  // level-3 palette candidate, the committed palette CUs of the LCU (one slot per 8x8 block, as
  // PaletteCuData) and the syntax writer's view of them (per unit, at each CU's first unit).
  PalettePicture palette_picture;
  RdCabacState palette_state;
  std::array<H265E_PALETTE_CU, kLcuUnits> palette_cus{};
  std::array<const H265E_PALETTE_CU*, kLcuUnits> palette_view{};
  RdStateRecord rd;
  IbcRowState ibc_row;  // the block vectors this worker found in the picture
  // The luma direction and intra flag of the right column of the LCU before in the row (most probable modes).
  std::array<uint8_t, 16> left_luma_dir{};
  std::array<uint8_t, 16> left_intra{};
  int8_t prev_qp = 0;  // QP of the last coded CU in decoding order (the QP predictor across LCUs)
  H265E_CTU_SYNTAX_STATE syntax;
  CuData cu_data;
  DeblockMapStore deblock_maps;
  DeblockNeighbourLine deblock_left;
  SaoRowState sao;
  // The units of the right column of the LCU before in the row (entries 1..16) and the unit above-left of
  // this LCU (entry 0, kept before the LCU before overwrote it in the line): the left neighbours.
  NeighbourUnits left_units;
  // Coded CUs of this worker by kind since the picture began: intra 2Nx2N at depths 0..3, then intra NxN.
  std::array<uint32_t, 5> intra_cu_counts{};
  // Coded CUs by kind since the core was made: skip, merge, inter, intra, palette, block copy; then intra
  // CUs whose luma skips the transform; then LCUs coded by the reduced analysis.
  std::array<uint64_t, 8> cu_kinds{};
};

// The mode facts of one unit of the bottom row of an LCU, kept for the LCU row below.
struct LineUnit {
  uint8_t skip = 0;
  uint8_t depth = 0;
  uint8_t pred_mode = kPredModeNotCoded;
  PuMotion motion;
};

// A palette predictor handed from one LCU to another.
struct PalettePredictorState {
  std::array<uint8_t, 384> entries{};  // 128 per component
  uint16_t size = 0;
};

// The core of one encoder instance: sized once for the largest picture, reused for every picture.
struct CodingCore {
  // Every block of the core comes from `memory`.
  explicit CodingCore(std::pmr::memory_resource* memory)
      : memory(memory),
        rows(memory),
        line(memory),
        unit_line(memory),
        unfiltered_planes(memory),
        palette_sync(memory),
        lookahead_mv(memory) {}
  ~CodingCore();
  CodingCore(const CodingCore&) = delete;
  CodingCore& operator=(const CodingCore&) = delete;

  std::pmr::memory_resource* memory;
  CorePicture picture;
  std::pmr::vector<CoreRowState*> rows;
  std::pmr::vector<H265E_CTU_LINE_STATE> line;  // the syntax writer's line, one entry per LCU column
  std::pmr::vector<LineUnit> unit_line;         // the analysis's above line, 16 units per LCU column
  std::pmr::vector<uint8_t> unfiltered_planes;  // luma then both chroma planes of the largest picture
  std::optional<DeblockNeighbourLine> deblock_above;
  DeblockPicture deblock;
  std::optional<SaoPicture> sao;
  // The palette predictor that the next LCU row starts from: without wavefronts the one after the last
  // LCU coded, with them the one after the second LCU of each row.
  PalettePredictorState palette_carry;
  std::pmr::vector<PalettePredictorState> palette_sync;
  // The picture's lookahead vectors, one per 16x16 block, for the first search of reduced LCUs.
  std::pmr::vector<std::array<int16_t, 2>> lookahead_mv;
};

// Destroys a core and gives its block back to the memory it came from.
struct CodingCoreDelete {
  void operator()(CodingCore* core) const;
};
using CodingCorePtr = std::unique_ptr<CodingCore, CodingCoreDelete>;

// A core for pictures up to width x height with `row_states` workers, all of it from `memory`; null when
// memory runs out.
CodingCorePtr CreateCodingCore(int width, int height, int row_states,
                               std::pmr::memory_resource* memory = std::pmr::new_delete_resource());
// Points every row record of the slice state at a row state of the core and sets the slice hooks.
bool BindCodingCore(CodingCore& core, H265E_SLICE_CTX& slice);
// Takes the facts of a new picture (its slice QP, lambdas, planes, filter switches) and resets the
// per-picture state.
void BeginCorePicture(CodingCore& core);

// The slice encoder's per-LCU hook: analyses, reconstructs and writes LCU `addr` of the row's coder.
int32_t EncodeLcuHook(void* core, H265E_ROW_CTX* row, int32_t addr);

// The steps of one LCU.
void LcuAddrInit(CodingCore& core, CoreRowState& row, int addr);
void LcuAnalysisInit(CodingCore& core, CoreRowState& row);
// The LCU's lambdas: with rate control choosing its QP (lcu_qp), those of that QP, else the picture's.
void SetLcuLambdas(const CodingCore& core, CoreRowState& row);
int32_t EncodeLcu(CodingCore& core, CoreRowState& row, H265E_ROW_CTX* worker);
void StoreLcuNeighbourLines(CodingCore& core, CoreRowState& row);
void StartPaletteRow(CodingCore& core, CoreRowState& row, int addr);
void KeepPalettePredictor(CodingCore& core, const CoreRowState& row);
void PublishPaletteCus(CoreRowState& row);
// Writes the LCU's reconstruction into the picture, then the data the next LCU reads (StoreLcuLineData).
void WriteLcuRecon(CodingCore& core, CoreRowState& row);
void StoreLcuLineData(CoreRowState& row);

// ---- Depth gates of both coding trees ------------------------------------------------------------------------

// The cost below which a depth's best leaf is not split further (T[d]) and the cost from which the NxN
// candidate of an 8x8 CU is tried, at level 3 from the RD lambda and at level 4 from the root lambda.
uint32_t DepthThreshold(int depth, uint64_t lambda, int level);
uint32_t NxNGate(uint64_t lambda, int level);
// Level 4 splits a best leaf dearer than this whatever its depth threshold.
inline constexpr uint32_t kLevel4SplitCost = 65'535;

// ---- Intra analysis -----------------------------------------------------------------------------------------

// Whether the CU of (depth, z) lies wholly inside the picture; whether the depth's best CU costs less than
// `limit`; whether the slice may code palette CUs.
inline bool CuInPicture(const LcuAnalysis& lcu, int depth, int z) {
  return lcu.in_picture[static_cast<size_t>(z + (kLcuUnits >> (2 * depth)) - 1)] != 0;
}
inline bool BestBelow(const LcuAnalysis& lcu, int depth, uint32_t limit) {
  const CuRecord* best = lcu.best[depth];
  return best != nullptr && best->rd_cost < limit;
}
inline bool PaletteAllowed(const CodingCore& core) { return core.picture.syntax.bPalette != 0; }
// The palette predictor as a node found it: a leaf that is not palette-coded gives it back.
void SavePalettePredictor(LcuAnalysis& lcu, int depth);
// A level-4 palette leaf this good ends its node: distortion and run measure limits by depth.
inline constexpr uint32_t kPaletteDistortionLimit[4] = {0, 500, 200, 100};
inline constexpr uint16_t kPaletteMeasureLimit[4] = {0, 150, 50, 10};
// Block copy needs this share of changed 16x16 blocks before P pictures file or search blocks by hash.
inline constexpr double kHashChangedFraction = 0.1;

// The screen-content class of the region of a level-3 node: the LCU's class at depth 0, its 32x32 quarter
// at depth 1, its 16x16 block at depths 2 and 3.
int RegionClassQ3(const CodingCore& core, const LcuAnalysis& lcu, int depth, int z);
// The coding tree of an intra LCU from (depth, z); the best CU of each depth is committed into the maps.
void AnalyseIntraCuQuality3(CodingCore& core, CoreRowState& row, int depth, int z, int child);
void AnalyseIntraCuQuality4(CodingCore& core, CoreRowState& row, int depth, int z, int child);
// After the rough decision of NxN PU `pu` has added its cost to the running sum: -1 (give up) when the sum
// plus the PUs still to come, each priced at the smallest increase so far, exceeds the 2Nx2N rough SATD of
// the same block; else 0.
int CheckNxNEarlyStop(NxNAccumulators& acc, int pu);
// Evaluates an intra CU of `part_mode` (2Nx2N or NxN at 8x8) and registers it as the depth's best when it
// costs less. -1 when the decision gave up (the record is then not registered).
int CheckIntraCuQuality3(CodingCore& core, CoreRowState& row, int depth, PartMode part_mode, int z, bool may_give_up);
int CheckIntraCuQuality4(CodingCore& core, CoreRowState& row, int depth, PartMode part_mode, int z);
// The level-3 rate of a palette candidate from its depth's start state (PalettePicture::palette_bits);
// `user` is the row state.
uint32_t PaletteBitsQuality3(CuRecord& cu, void* user);
// Codes the residual of the chosen CU of a depth (level 4 decides on SAD) and commits it.
void FinaliseBestCu(CodingCore& core, CoreRowState& row, int depth);

// Reference sample arrays of an N x N block (N up to 32): index 0 the corner, 1..2N the row above, 2N+1..4N
// the column to the left.
inline constexpr int kMaxRefSamples = 4 * 32 + 1;
// Per sample of a reference array: whether the 4x4 luma unit it lies in is reconstructed.
using RefAvailability = std::array<bool, kMaxRefSamples>;
// The availability of the neighbours of an N x N block of component c at (x, y) (component coordinates in
// the picture), and the number of available units. `first_z` is the z index of the block's first unit:
// units of the LCU at or after it are not reconstructed yet.
int MarkRefAvailability(const LcuAnalysis& lcu, int component, int x, int y, int n, int first_z,
                        RefAvailability& flags);
// The unfiltered reference array of a luma or chroma block, with unavailable samples substituted.
void BuildLumaRefSamples(const CodingCore& core, const CoreRowState& row, int x, int y, int n,
                         const RefAvailability& flags, int count, uint8_t* refs);
void BuildChromaRefSamples(const CodingCore& core, const CoreRowState& row, int component, int x, int y, int n,
                           const RefAvailability& flags, int count, uint8_t* refs);
// The Cb and Cr reference arrays of an intra CU.
struct ChromaRefs {
  alignas(16) std::array<uint8_t, kMaxRefSamples> cb{};
  alignas(16) std::array<uint8_t, kMaxRefSamples> cr{};
};
void BuildChromaRefs(const CodingCore& core, const CoreRowState& row, const CuRecord& cu, ChromaRefs& refs);
// The chroma modes an intra CU may code: planar, 26, 10, DC and the luma direction (the derived mode, entry
// 4); a fixed entry equal to the luma direction becomes 34.
using ChromaCandList = std::array<uint8_t, 5>;
inline constexpr int kDerivedChromaEntry = 4;
ChromaCandList BuildChromaCandList(uint8_t luma_dir);
// Chroma intra prediction of a size x size block in `mode` from its reference array.
void PredictChromaMode(uint8_t* dst, ptrdiff_t stride, const uint8_t* refs, int mode, int size);
// The [1 2 1] or, for 32x32 luma blocks with flat edges, the bi-linear smoothing of a luma array.
void FilterLumaRefs(const uint8_t* refs, int n, uint8_t* filtered);
// Whether mode m of an n x n luma block predicts from the filtered array.
bool UsesFilteredRefs(int mode, int n);
// The three most probable modes of the PU whose first unit is z (size in units `units`).
std::array<uint8_t, 3> DeriveMpm(const CoreRowState& row, int z, int* count);
// The luma modes tried for a CU, from the edge classes of its 4x4 units (entries -1 for modes not tried).
std::array<int8_t, kNumLumaModes> SelectIntraModeSet(const LcuAnalysis& lcu, int depth, int z, int units);

}  // namespace ovx_h265e
