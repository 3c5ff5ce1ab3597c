// The CTU driver: places an LCU, runs the coding-tree analysis of the picture type and quality level,
// derives the QP of every CU, writes the reconstruction into the picture and the CTU syntax into the row's
// substream.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/core_stages.h"
#include "h265_encoder/analysis/cu_qp.h"
#include "h265_encoder/analysis/ibc_decisions.h"
#include "h265_encoder/analysis/inter_analysis.h"
#include "h265_encoder/analysis/inter_residual.h"
#include "h265_encoder/analysis/lcu_prepare.h"
#include "h265_encoder/bitstream/palette_syntax.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/primitives/simd_mode_kernels.h"
#include "h265_encoder/records/lcu_class.h"
#include "h265_encoder/records/lowres_mv.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/search/block_hash.h"
#include "h265_encoder/search/motion_comp.h"
#include "h265_encoder/threads/slice_encoder.h"

namespace ovx_h265e {

namespace {

constexpr uint8_t kIntraPredMode = static_cast<uint8_t>(PredMode::kIntra);
constexpr uint8_t kDcMode = 1;

// Copies the LCU's source block, repeating the last column and row of the picture into the part of the
// block that lies outside it.
void CopySourceBlock(const CorePicture& pic, int c, int x0, int y0, uint8_t* dst, int size) {
  const int shift = c == 0 ? 0 : 1;
  const int w = (pic.src_width > 0 ? pic.src_width : pic.width) >> shift;
  const int h = (pic.src_height > 0 ? pic.src_height : pic.height) >> shift;
  const uint8_t* src = pic.src[c];
  const ptrdiff_t stride = pic.src_stride[c];
  const int inside = std::clamp(w - x0, 0, size);
  if (inside == size && y0 + size <= h) {
    // Inside the picture: whole lines of a width known at compile time.
    const uint8_t* from = src + y0 * stride + x0;
    if (size == 64) {
      for (int y = 0; y < 64; ++y) std::memcpy(dst + y * 64, from + y * stride, 64);
      return;
    }
    if (size == 32) {
      for (int y = 0; y < 32; ++y) std::memcpy(dst + y * 32, from + y * stride, 32);
      return;
    }
  }
  for (int y = 0; y < size; ++y) {
    const int sy = std::min(y0 + y, h - 1);
    std::memcpy(dst + y * size, src + sy * stride + x0, static_cast<size_t>(inside));
    if (inside < size)
      std::memset(dst + y * size + inside, src[sy * stride + w - 1], static_cast<size_t>(size - inside));
  }
}

// Per-unit vector limits in quarter samples: a block may start up to 71 samples before the picture and 7
// after it, which keeps every interpolation tap inside the padded reference planes.
// What each coded CU of the LCU is, for the statistics.
void CountCuKinds(CoreRowState& row) {
  const LcuAnalysis& lcu = row.lcu;
  for (int z = 0; z < kLcuUnits;) {
    const auto zi = static_cast<size_t>(z);
    const int depth = lcu.depth[zi];
    if (depth > kMaxCuDepth || lcu.pred_mode[zi] == kPredModeNotCoded) {
      ++z;
      continue;
    }
    const bool intra = lcu.pred_mode[zi] == static_cast<uint8_t>(PredMode::kIntra);
    if (intra && lcu.palette_flag[zi] == 0) {
      ++row.intra_cu_counts[lcu.part_mode[zi] == static_cast<uint8_t>(PartMode::kNxN) ? 4 : static_cast<size_t>(depth)];
      if (lcu.ts_flag[0][zi] != 0) ++row.cu_kinds[6];
    }
    size_t kind = 3;
    if (lcu.palette_flag[zi] != 0) {
      kind = 4;
    } else if (!intra) {
      const PuMotion& m = lcu.motion[zi];
      const bool block_vector =
          m.refIdx[0] >= 0 && lcu.ref_lists != nullptr && m.ref_pic[0] == lcu.ref_lists->current_poc;
      kind = block_vector ? 5 : (lcu.skip[zi] != 0 ? 0 : (lcu.merge_flag[zi] != 0 ? 1 : 2));
    }
    ++row.cu_kinds[kind];
    z += kLcuUnits >> (2 * depth);
  }
}

// Files the coded LCU's blocks in the block-hash tables. The insertion skips blocks without texture, so
// every 8x8 block gets its activity, also those no search measured, with the sums of the form the table's
// block-activity entry holds (the vector sums equal the plain ones).
void FileLcuBlocks(CoreRowState& row, int workers) {
  LcuAnalysis& lcu = row.lcu;
  const auto sums =
      g_H265E_Primitives.GradientActivity8x8 == &GradientActivity8x8_C ? &GradientSums8x8 : &sse2::GradientSums8x8;
  for (size_t z = 0; z < kLcuUnits; z += 4) {
    if (lcu.grad_activity[z] != 0) continue;
    const Gradient8x8 g = sums(row.src_y.data() + ZscanToPelY[z] * 64 + ZscanToPelX[z], 64);
    const uint32_t activity = std::min(g.h_top + g.h_bottom, g.v_top + g.v_bottom);
    for (size_t k = 0; k < 4; ++k) lcu.grad_activity[z + k] = activity;
  }
  if (workers > 1)
    HashInsertLcuLocked(lcu);
  else
    HashInsertLcu(lcu);
}

// With wavefronts a worker codes every n-th row, and some of its state carries from one LCU to the next:
// RD-state slots that the analysis reads before the LCU writes them (the state after a depth's best CU,
// where that CU came by a path that leaves the slot as it was), CU records whose fields not every
// candidate's set-up writes (whether the record held a block copy), and the list of block vectors found.
// Within a row that is the row's own past; across rows it would be whichever row the worker had before,
// which depends on the number of workers. So each row starts all of it afresh, the slots from the row's
// entry contexts, and a row codes the same whatever worker takes it.
void StartWavefrontRow(CoreRowState& row) {
  RdStateRecord& rd = row.rd;
  const RdCabacState entry = rd.slots[0][0];
  for (auto& depth : rd.slots) depth.fill(entry);
  rd.current = rd.saved = rd.temporary = rd.working = entry;
  for (auto& pool : row.pools) {
    for (CuRecord& cu : pool) {
      cu = CuRecord{};
      cu.lcu = &row.lcu;
    }
  }
  row.ibc_row.ClearForPicture();
}

void SetMotionVectorLimits(LcuAnalysis& lcu) {
  for (size_t z = 0; z < kLcuUnits; ++z) {
    const int ux = lcu.pel_x + ZscanToPelX[z], uy = lcu.pel_y + ZscanToPelY[z];
    lcu.mv_min_x[z] = -(ux + 71) * 4;
    lcu.mv_min_y[z] = -(uy + 71) * 4;
    lcu.mv_max_x[z] = (lcu.pic_width - ux) * 4 + 28;
    lcu.mv_max_y[z] = (lcu.pic_height - uy) * 4 + 28;
  }
}

// The mode facts of the units left of and above the LCU: merge and vector-predictor candidates and the
// contexts of the skip and split flags read them.
void LoadNeighbourUnits(const CodingCore& core, CoreRowState& row) {
  LcuAnalysis& lcu = row.lcu;
  const bool has_left = lcu.pel_x > 0, has_above = lcu.pel_y > 0;
  lcu.left = row.left_units;
  lcu.left.available[0] = has_left && has_above ? 1 : 0;
  for (size_t i = 1; i < 17; ++i)
    lcu.left.available[i] = has_left && lcu.pel_y + 4 * static_cast<int>(i - 1) < lcu.pic_height ? 1 : 0;
  const size_t first = static_cast<size_t>(lcu.pel_x / 4);
  for (size_t i = 0; i < 17; ++i) {
    const bool inside = has_above && lcu.pel_x + 4 * static_cast<int>(i) < lcu.pic_width;
    lcu.above.available[i] = inside ? 1 : 0;
    const LineUnit u = inside ? core.unit_line[first + i] : LineUnit{};
    lcu.above.skip[i] = u.skip, lcu.above.depth[i] = u.depth, lcu.above.pred_mode[i] = u.pred_mode;
    lcu.above.motion[i] = u.motion;
  }
}

}  // namespace

CodingCore::~CodingCore() {
  std::pmr::polymorphic_allocator<> alloc(memory);
  // A row whose state could not be made is an empty place.
  for (CoreRowState* row : rows)
    if (row != nullptr) alloc.delete_object(row);
}

void CodingCoreDelete::operator()(CodingCore* core) const {
  std::pmr::polymorphic_allocator<> alloc(core->memory);
  alloc.delete_object(core);
}

namespace {

// The above-line records of every LCU column: the syntax writer's and the analysis's (16 units a column, and
// the first unit of the above-right LCU of the last column).
void CreateLineNeighbor(CodingCore& core, int width) {
  const int columns = (width + kLcuSize - 1) / kLcuSize;
  core.line.resize(static_cast<size_t>(columns));
  core.unit_line.resize(static_cast<size_t>(16 * columns + 1));
}

// The working buffers of one row worker's LCU analysis record: the CU arena, the palette store, and the
// views of the source, reconstruction and coefficient blocks and of the CU record pools.
void AllocLcuBuffers(CodingCore& core, CoreRowState& row) {
  row.arena_memory.resize(LcuArena::kBytes);
  row.palette_store.resize(static_cast<size_t>(kLcuUnits / 4) * sizeof(PaletteCuData));
  LcuAnalysis& lcu = row.lcu;
  lcu.arena = LcuArena(row.arena_memory);
  lcu.palette_store = row.palette_store;
  lcu.palette_picture = &row.palette_picture;
  lcu.facts = &core.picture.facts;
  lcu.ref_lists = &core.picture.refs;
  lcu.picture = &core.picture;
  lcu.src[0] = row.src_y.data(), lcu.src[1] = row.src_u.data(), lcu.src[2] = row.src_v.data();
  lcu.recon[0] = row.rec_y.data(), lcu.recon[1] = row.rec_u.data(), lcu.recon[2] = row.rec_v.data();
  lcu.coeff[0] = row.coeff_y.data(), lcu.coeff[1] = row.coeff_u.data(), lcu.coeff[2] = row.coeff_v.data();
  for (int d = 0; d <= kMaxCuDepth; ++d) {
    lcu.pools[d] = row.pools[static_cast<size_t>(d)].data();
    for (CuRecord& cu : row.pools[static_cast<size_t>(d)]) cu.lcu = &lcu;
  }
  row.left_units.pred_mode.fill(kPredModeNotCoded);
}

CodingCorePtr BuildCodingCore(int width, int height, int row_states, std::pmr::memory_resource* memory) {
  std::pmr::polymorphic_allocator<> alloc(memory);
  CodingCorePtr core(alloc.new_object<CodingCore>(memory));
  const int columns = (width + kLcuSize - 1) / kLcuSize;
  CreateLineNeighbor(*core, width);
  const int w8 = (width + 7) & ~7, h8 = (height + 7) & ~7;
  core->unfiltered_planes.resize(static_cast<size_t>(w8) * static_cast<size_t>(h8) * 3 / 2);
  core->deblock_above.emplace(static_cast<size_t>(16 * columns + 16), memory);
  core->sao.emplace(w8, columns, memory);
  core->palette_sync.resize(static_cast<size_t>((height + kLcuSize - 1) / kLcuSize));
  core->lookahead_mv.resize(static_cast<size_t>((width + 15) / 16) * static_cast<size_t>((height + 15) / 16));
  for (int r = 0; r < row_states; ++r) {
    core->rows.push_back(nullptr);
    CoreRowState* row = alloc.new_object<CoreRowState>(memory);
    core->rows.back() = row;
    AllocLcuBuffers(*core, *row);
  }
  return core;
}
}  // namespace

CodingCorePtr CreateCodingCore(int width, int height, int row_states, std::pmr::memory_resource* memory) {
  if (width <= 0 || height <= 0 || row_states <= 0 || memory == nullptr) return nullptr;
  try {
    return BuildCodingCore(width, height, row_states, memory);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool BindCodingCore(CodingCore& core, H265E_SLICE_CTX& slice) {
  const size_t needed = 1 + static_cast<size_t>(kMaxRowWorkers);
  if (core.rows.size() < needed) return false;
  slice.stHooks.pCore = &core;
  slice.stHooks.pfnEncodeLcu = &EncodeLcuHook;
  slice.stFrameRow.pCoreRow = core.rows[0];
  for (size_t i = 0; i < static_cast<size_t>(kMaxRowWorkers); ++i) slice.astRows[i].pCoreRow = core.rows[i + 1];
  return true;
}

void BeginCorePicture(CodingCore& core) {
  CorePicture& pic = core.picture;
  pic.width_lcus = (pic.width + kLcuSize - 1) / kLcuSize;
  pic.height_lcus = (pic.height + kLcuSize - 1) / kLcuSize;
  pic.facts.cu_qp_delta_enabled = pic.syntax.bCuQpDelta != 0;
  std::fill(core.line.begin(), core.line.end(), H265E_CTU_LINE_STATE{});
  std::fill(core.unit_line.begin(), core.unit_line.end(), LineUnit{});
  uint8_t* planes = core.unfiltered_planes.data();
  const ptrdiff_t luma = static_cast<ptrdiff_t>(pic.width) * pic.height;
  pic.unfiltered[0] = {planes, pic.width};
  pic.unfiltered[1] = {planes + luma, pic.width / 2};
  pic.unfiltered[2] = {planes + luma + luma / 4, pic.width / 2};
  for (int c = 0; c < 3; ++c) {
    pic.ibc.rec[c] = pic.unfiltered[c].data;
    pic.ibc.rec_stride[c] = pic.unfiltered[c].stride;
  }
  DeblockPicture& db = core.deblock;
  for (int c = 0; c < 3; ++c) {
    db.plane[static_cast<size_t>(c)] = pic.recon[c].data;
    db.stride[static_cast<size_t>(c)] = pic.recon[c].stride;
  }
  db.width8 = pic.width;
  db.height8 = pic.height;
  db.lcu_cols = pic.width_lcus;
  db.disabled = !pic.deblocking;
  db.beta_offset_div2 = pic.beta_offset_div2;
  db.tc_offset_div2 = pic.tc_offset_div2;
  db.cb_qp_offset = pic.cb_qp_offset;
  db.cr_qp_offset = pic.cr_qp_offset;
  db.b_picture = false;
  db.ver_edge = g_H265E_Primitives.DeblockLumaVerEdge;
  db.hor_edge = g_H265E_Primitives.DeblockLumaHorEdge;
  SaoPicture& sao = *core.sao;
  sao.plane = db.plane;
  sao.stride = db.stride;
  sao.width = pic.width;
  sao.height = pic.height;
  sao.lcu_cols = pic.width_lcus;
  sao.lcu_rows = pic.height_lcus;
  sao.intra_class1 = pic.i_picture && pic.iContentClass == 1;
  sao.lambda = static_cast<double>(pic.rd_lambda) / 65536.0;
  sao.chroma_weight = pic.sao_chroma_weight;
  for (auto& row : core.rows) {
    LcuAnalysis& lcu = row->lcu;
    lcu.pic_width = pic.width;
    lcu.pic_height = pic.height;
    lcu.width_lcus = pic.width_lcus;
    lcu.height_lcus = pic.height_lcus;
    lcu.rd_lambda = pic.rd_lambda;
    lcu.lambda2 = pic.lambda2;
    lcu.motion_lambda = pic.motion_lambda;
    row->prev_qp = static_cast<int8_t>(pic.slice_qp);
    row->intra_cu_counts = {};
    row->ibc_row.ClearForPicture();
    lcu.ibc_picture = &pic.ibc;
    lcu.ibc_row = &row->ibc_row;
    lcu.rd_state = &row->rd;
    PalettePicture& pp = row->palette_picture;
    pp.quality_level = pic.eQualityLevel;
    pp.content_class = pic.iContentClass;
    pp.intra_picture = pic.i_picture;
    pp.p_picture = !pic.i_picture;
    pp.rd_lambda = pic.rd_lambda;
    pp.chroma_weight = static_cast<uint32_t>(pic.sao_chroma_weight * 65536.0 + 0.5);
    pp.cb_qp_offset = pic.cb_qp_offset;
    pp.cr_qp_offset = pic.cr_qp_offset;
    pp.palette_bits = pic.eQualityLevel == 3 ? &PaletteBitsQuality3 : nullptr;
    pp.palette_bits_user = row;
  }
}

void LcuAddrInit(CodingCore& core, CoreRowState& row, int addr) {
  const CorePicture& pic = core.picture;
  const int col = addr % pic.width_lcus, r = addr / pic.width_lcus;
  ResetLcuAnalysis(row.lcu, col, r);
  // The slice QP until rate control gives the LCU its own (EncodeLcuHook).
  row.lcu.lcu_qp = static_cast<int8_t>(pic.slice_qp);
  if (col == 0) StartPaletteRow(core, row, addr);
  if (col == 0) {
    // A new row: no left neighbour, and with wavefronts the QP predictor restarts from the slice QP.
    ResetCtuSyntaxState(&row.syntax);
    row.left_luma_dir.fill(1);
    row.left_intra.fill(0);
    row.left_units = NeighbourUnits{};
    row.left_units.pred_mode.fill(kPredModeNotCoded);
    if (addr == 0 || pic.syntax.bWpp) row.prev_qp = static_cast<int8_t>(pic.slice_qp);
  }
}

void StartPaletteRow(CodingCore& core, CoreRowState& row, int addr) {
  // As a decoder does: an empty predictor at the slice start; with wavefronts each row takes the one
  // left after the second LCU of the row above (when there is one), otherwise the row goes on from the
  // LCU before.
  const CorePicture& pic = core.picture;
  LcuAnalysis& lcu = row.lcu;
  const int r = addr / pic.width_lcus;
  const PalettePredictorState* from = nullptr;
  if (addr != 0) {
    if (!pic.syntax.bWpp)
      from = &core.palette_carry;
    else if (pic.width_lcus >= 2)
      from = &core.palette_sync[static_cast<size_t>(r - 1)];
  }
  lcu.palette_predictor = from != nullptr ? from->entries : std::array<uint8_t, 384>{};
  lcu.palette_predictor_size = from != nullptr ? from->size : 0;
  lcu.palette_predictor_gen = ++lcu.palette_predictor_next_gen;
}

void KeepPalettePredictor(CodingCore& core, const CoreRowState& row) {
  const LcuAnalysis& lcu = row.lcu;
  const PalettePredictorState state{lcu.palette_predictor, lcu.palette_predictor_size};
  if (!core.picture.syntax.bWpp)
    core.palette_carry = state;
  else if (lcu.lcu_x == 1)
    core.palette_sync[static_cast<size_t>(lcu.lcu_y)] = state;
}

// Palette CUs are intra CUs to everything after the analysis (QP, deblocking, syntax, neighbours); the
// syntax writer reads their data from the LCU's palette store.
void PublishPaletteCus(CoreRowState& row) {
  LcuAnalysis& lcu = row.lcu;

  row.palette_view.fill(nullptr);
  for (int z = 0; z < kLcuUnits;) {
    const auto zi = static_cast<size_t>(z);
    const int depth = lcu.depth[zi];
    if (depth > kMaxCuDepth) {
      ++z;
      continue;
    }
    if (lcu.palette_flag[zi] != 0) {
      const auto* data = reinterpret_cast<const PaletteCuData*>(lcu.palette_store.data() +
                                                                static_cast<size_t>(z / 4) * sizeof(PaletteCuData));
      row.palette_cus[zi] = PaletteCuView(*data);
      row.palette_view[zi] = &row.palette_cus[zi];
    }
    // What later CUs see of a palette CU is an intra CU in DC mode (H.265 8.4.2), whatever the candidates
    // tried under it left in the maps.
    const int n = kLcuUnits >> (2 * depth);
    for (int u = z; u < z + n; ++u) {
      const auto ui = static_cast<size_t>(u);
      if (lcu.palette_flag[ui] == 0) continue;
      lcu.pred_mode[ui] = kIntraPredMode;
      lcu.luma_dir[ui] = kDcMode;
    }
    z += n;
  }
}

void LcuAnalysisInit(CodingCore& core, CoreRowState& row) {
  const CorePicture& pic = core.picture;
  LcuAnalysis& lcu = row.lcu;
  lcu.best[0] = lcu.best[1] = lcu.best[2] = lcu.best[3] = nullptr;
  lcu.is_static = lcu.reduced_analysis = lcu.class2 = lcu.static_area = false;
  if (!pic.i_picture && pic.piLcuClassMap != nullptr) {
    const int32_t k = pic.piLcuClassMap[lcu.lcu_addr];
    lcu.reduced_analysis = k == 1;
    lcu.class2 = k == 2;
    lcu.is_static = k == 3;
    // A neighbour outside the picture counts as the LCU itself.
    const auto class_at = [&](int dx, int dy) {
      const int x = lcu.lcu_x + dx, y = lcu.lcu_y + dy;
      if (x < 0 || y < 0 || x >= pic.width_lcus || y >= pic.height_lcus) return k;
      return pic.piLcuClassMap[y * pic.width_lcus + x];
    };
    lcu.static_area = lcu.is_static && class_at(-1, 0) == 3 && class_at(0, -1) == 3 && class_at(1, 0) == 3 &&
                      class_at(0, 1) == 3 && class_at(-1, -1) == 3;
  }
  lcu.block_class.fill(kClassMixed);
  if (pic.lcu_class_info != nullptr) {
    const H265E_LCU_CLASS_INFO& info = pic.lcu_class_info[lcu.lcu_addr];
    std::copy(std::begin(info.aucClass16), std::end(info.aucClass16), lcu.class16.begin());
    std::copy(std::begin(info.aucClass8), std::end(info.aucClass8), lcu.class8.begin());
  } else {
    lcu.class16.fill(kClassMixed);
    lcu.class8.fill(kClassMixed);
  }
  // Every CU starts from the LCU's QP (rate control's, or the slice QP); DeriveLcuQp gives the CUs that
  // code no delta their predicted QP afterwards.
  lcu.qp.fill(lcu.lcu_qp);
  lcu.pred_qp.fill(lcu.lcu_qp);
  if (!lcu.is_static && pic.eQualityLevel == 3 && pic.rate_control && pic.iContentClass == 2) {
    // Under rate control the full level codes a flat 16x16 block beside another flat one (or at the LCU's
    // right edge) finer: flat areas are cheap and show every step.
    const auto finer = static_cast<int8_t>(std::clamp(lcu.lcu_qp - 4, 0, 51));
    for (int i = 0; i < 16; ++i) {
      const int r = Zscan16x16ToRaster[static_cast<size_t>(i)];
      const int right = r % 4 == 3 ? i : zorder_detail::Morton(r % 4 + 1, r / 4);
      if (lcu.class16[static_cast<size_t>(i)] == kClassFlat && lcu.class16[static_cast<size_t>(right)] == kClassFlat)
        lcu.qp[static_cast<size_t>(16 * i)] = finer;
    }
  }
  // Block copy reads the unfiltered reconstruction, which every committed CU updates at once.
  lcu.bv_history = {};
  lcu.grad_activity.fill(0);
  lcu.grad_horizontal.fill(0);
  lcu.grad_vertical.fill(0);
  for (int c = 0; c < 3; ++c) {
    const int shift = c == 0 ? 0 : 1;
    const PlaneView& u = pic.unfiltered[c];
    lcu.ibc_rec_frame[c] = pic.ibc_on ? u.data + (lcu.pel_y >> shift) * u.stride + (lcu.pel_x >> shift) : nullptr;
    lcu.ibc_rec_stride[c] = u.stride;
  }
  row.edge_map_built = false;
  ResetLcuPrepareResult(row.pre);
  row.pre.c8 = lcu.class8;
  SetMotionVectorLimits(lcu);
  LoadNeighbourUnits(core, row);
  CopySourceBlock(pic, 0, lcu.pel_x, lcu.pel_y, row.src_y.data(), 64);
  CopySourceBlock(pic, 1, lcu.pel_x / 2, lcu.pel_y / 2, row.src_u.data(), 32);
  CopySourceBlock(pic, 2, lcu.pel_x / 2, lcu.pel_y / 2, row.src_v.data(), 32);
  lcu.cbf[0].fill(0), lcu.cbf[1].fill(0), lcu.cbf[2].fill(0);
  lcu.tu_split.fill(0);
  lcu.part_mode.fill(0);
  lcu.luma_dir.fill(1);
  lcu.chroma_mode.fill(36);
}

void StoreLcuNeighbourLines(CodingCore& core, CoreRowState& row) {
  const LcuAnalysis& lcu = row.lcu;
  NeighbourUnits& left = row.left_units;
  const auto take = [&lcu](NeighbourUnits& units, size_t i, uint8_t z) {
    units.skip[i] = lcu.skip[z];
    units.depth[i] = lcu.depth[z];
    units.pred_mode[i] = lcu.pred_mode[z];
    units.motion[i] = lcu.motion[z];
  };
  for (int i = 0; i < 16; ++i) take(left, static_cast<size_t>(i + 1), RasterToZscan[static_cast<size_t>(i * 16 + 15)]);
  // The next LCU's above-left unit is the last one of this LCU's above line, which is overwritten here.
  const size_t first = static_cast<size_t>(lcu.pel_x / 4);
  const LineUnit& corner = core.unit_line[first + 15];
  left.skip[0] = corner.skip, left.depth[0] = corner.depth, left.pred_mode[0] = corner.pred_mode;
  left.motion[0] = corner.motion;
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t z = RasterToZscan[240 + i];
    LineUnit& u = core.unit_line[first + i];
    u.skip = lcu.skip[z], u.depth = lcu.depth[z], u.pred_mode = lcu.pred_mode[z], u.motion = lcu.motion[z];
  }
}

// The intra luma directions and intra flags of the LCU's right column, which the next LCU's most probable
// modes read. The row below needs none: a neighbour above the LCU counts as DC.
void StoreLcuLineData(CoreRowState& row) {
  const LcuAnalysis& lcu = row.lcu;
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t z = RasterToZscan[i * 16 + 15];
    row.left_luma_dir[i] = lcu.luma_dir[z];
    row.left_intra[i] = lcu.pred_mode[z] == static_cast<uint8_t>(PredMode::kIntra) ? 1 : 0;
  }
}

namespace {

// Whole LCU lines have a width known at compile time: a few vector moves each rather than a library call.
template <int kWidth>
void CopyRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, kWidth);
}

}  // namespace

void WriteLcuRecon(CodingCore& core, CoreRowState& row) {
  const CorePicture& pic = core.picture;
  const LcuAnalysis& lcu = row.lcu;
  for (int c = 0; c < 3; ++c) {
    const int shift = c == 0 ? 0 : 1;
    const int size = kLcuSize >> shift;
    const int x0 = lcu.pel_x >> shift, y0 = lcu.pel_y >> shift;
    const int w = std::min(size, (pic.width >> shift) - x0), h = std::min(size, (pic.height >> shift) - y0);
    for (const PlaneView* plane : {&pic.unfiltered[c], &pic.recon[c]}) {
      // With block copy on, every committed CU has already gone into the unfiltered picture.
      if (plane->data == nullptr || (plane == &pic.unfiltered[c] && lcu.ibc_rec_frame[c] != nullptr)) continue;
      uint8_t* const dst = plane->data + y0 * plane->stride + x0;
      if (w == 64) {
        CopyRows<64>(dst, plane->stride, lcu.recon[c], size, h);
      } else if (w == 32) {
        CopyRows<32>(dst, plane->stride, lcu.recon[c], size, h);
      } else {
        for (int y = 0; y < h; ++y)
          std::memcpy(dst + y * plane->stride, lcu.recon[c] + y * size, static_cast<size_t>(w));
      }
    }
  }
  StoreLcuLineData(row);
}

int32_t EncodeLcu(CodingCore& core, CoreRowState& row, H265E_ROW_CTX* worker) {
  CorePicture& pic = core.picture;
  LcuAnalysis& lcu = row.lcu;
  LcuAnalysisInit(core, row);
  // The row's running RD contexts: the slice encoder starts them per slice and hands them down the
  // wavefront; each LCU starts from the state its predecessor ended in.
  H265E_RD_CONTEXT_SET* rd = worker->pstInternalLcu ? worker->pstInternalLcu->pstRdWork.get() : nullptr;
  RdCabacState& start = row.rd.slots[0][0];
  if (rd != nullptr) {
    std::memcpy(start.ctx.data(), rd->astSnapshots[0].aucContexts, std::min<size_t>(kCabacContexts, kRdContexts));
  }
  start.frac_bits = 0;
  if (lcu.lcu_x == 0 && pic.syntax.bWpp) StartWavefrontRow(row);
  // The fast level's pre-analysis: every intra LCU, and every inter LCU that is neither static nor
  // reduced.
  const auto prepare = [&] {
    if (!row.edge_map_built) {
      BuildEdgeDirMap(lcu);
      row.edge_map_built = true;
    }
    lcu.pre_analysis_done = true;
    LcuPrepare(core, row);
  };
  if (pic.i_picture) {
    if (pic.eQualityLevel == 4) {
      prepare();
      AnalyseIntraCuQuality4(core, row, 0, 0, 0);
    } else {
      AnalyseIntraCuQuality3(core, row, 0, 0, 0);
    }
  } else if (pic.syntax.ucSliceType == H265E_SLICE_I) {
    // An inter picture coded in an I slice.
    AnalyseIntraCuQuality3(core, row, 0, 0, 0);
  } else if (lcu.reduced_analysis) {
    AnalyseLcuReduced(core, row);
    ++row.cu_kinds[7];
  } else if (pic.eQualityLevel == 4) {
    if (!lcu.is_static) prepare();
    AnalyseInterCuQuality4(core, row, 0, 0, 0);
  } else {
    AnalyseInterCuQuality3(core, row, 0, 0, 0);
  }
  PublishPaletteCus(row);
  // The full level files the LCU's blocks for the hash search; in P pictures only LCUs that were analysed
  // in full, and only while enough of the picture changes.
  const bool file_blocks =
      pic.i_picture || (!lcu.is_static && !lcu.reduced_analysis && pic.dChangedFraction > kHashChangedFraction);
  if (pic.ibc_on && pic.ibc.hash != nullptr && pic.iContentClass != 1 && file_blocks)
    FileLcuBlocks(row, pic.ibc.workers);
  KeepPalettePredictor(core, row);
  StoreLcuNeighbourLines(core, row);
  CountCuKinds(row);
  DeriveLcuQp(core, row);
  FillCuData(row.cu_data, lcu);
  WriteLcuRecon(core, row);
  // The neighbour records are refreshed for every LCU, filtered or not: the next LCU and the row below
  // compare against what was coded.
  DeblockMapsOf(row.deblock_maps, lcu, row.cu_data);
  DeblockLcu(core.deblock, lcu.lcu_x, lcu.lcu_y, row.deblock_maps.maps, *core.deblock_above, row.deblock_left);
  // SAO, priced from the state after the LCU's coding tree; the state after its syntax carries on.
  RdStateRecord& rs = row.rd;
  CopyRdCabacState(rs.current, rs.slots[0][1]);
  const bool sao_on = pic.syntax.bSaoLuma || pic.syntax.bSaoChroma;
  SaoLcuInput in;
  in.col = lcu.lcu_x;
  in.row = lcu.lcu_y;
  in.src = {row.src_y.data(), row.src_u.data(), row.src_v.data()};
  // An LCU of skip CUs only keeps its SAO off: nothing of it was coded that offsets could improve.
  in.not_all_skip = !sao_on || std::any_of(lcu.skip.begin(), lcu.skip.end(), [](uint8_t s) { return s == 0; });
  SaoLcu(*core.sao, row.sao, in, SaoEstimator{&rs.current, &rs.temporary, &rs.working}, SaoTableKernels());
  SaoSaveRows(*core.sao, row.sao, lcu.lcu_x);
  if (sao_on) {
    CopyRdCabacState(rs.current, rs.temporary);
    // The slice's SAO controller switches SAO off for later pictures when most LCUs chose "off".
    if (worker->pstSlice != nullptr) {
      const SaoLcuParam& param = row.sao.current.param;
      if (pic.syntax.bSaoLuma && param.iTypeIdx[0] == kSaoOff)
        worker->pstSlice->stSao.aiOffCount[0].fetch_add(1, std::memory_order_relaxed);
      if (pic.syntax.bSaoChroma && param.iTypeIdx[1] == kSaoOff)
        worker->pstSlice->stSao.aiOffCount[1].fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (rd != nullptr) {
    std::memcpy(rd->astSnapshots[0].aucContexts, rs.current.ctx.data(), std::min<size_t>(kCabacContexts, kRdContexts));
  }
  H265E_LCU_MAP_VIEW view;
  BindLcuMapView(&view, &row.cu_data, sao_on ? &row.sao.current : nullptr, row.palette_view.data());
  return EncodeLcuSyntax(&pic.syntax, &view, lcu.lcu_x, lcu.lcu_y, &row.syntax, core.line.data(), worker->pstCoder,
                         worker->pstSubstream) < 0
             ? -1
             : 0;
}

CoreCuKinds CodingCoreCuKinds(const CodingCore* pstCore) {
  CoreCuKinds k;
  if (pstCore == nullptr) return k;
  for (const auto& row : pstCore->rows) {
    k.uiSkip += row->cu_kinds[0];
    k.uiMerge += row->cu_kinds[1];
    k.uiInter += row->cu_kinds[2];
    k.uiIntra += row->cu_kinds[3];
    k.uiPalette += row->cu_kinds[4];
    k.uiBlockCopy += row->cu_kinds[5];
    k.uiTransformSkip += row->cu_kinds[6];
    k.uiReducedLcus += row->cu_kinds[7];
  }
  return k;
}

CodingCore* NewCodingCore(int32_t iWidth, int32_t iHeight, std::pmr::memory_resource* pMemory) {
  return CreateCodingCore(iWidth, iHeight, 1 + kMaxRowWorkers, pMemory).release();
}

void DeleteCodingCore(CodingCore* pstCore) {
  if (pstCore != nullptr) CodingCoreDelete{}(pstCore);
}

int32_t SetCorePicture(CodingCore* pstCore, H265E_SLICE_CTX* pstSlice) {
  if (pstCore == nullptr || pstSlice == nullptr || !BindCodingCore(*pstCore, *pstSlice)) return -1;
  if (static_cast<size_t>(pstSlice->iLcuColumns) > pstCore->line.size()) return -1;
  CorePicture& pic = pstCore->picture;
  pic.width = pstSlice->iWidth;
  pic.height = pstSlice->iHeight;
  pic.eQualityLevel = pic.eQualityLevel == 4 ? 4 : 3;
  // The fast level's thresholds and every motion cost are on the scale of SAD: the root lambda.
  pic.motion_lambda = pic.lambda2;
  if (!pic.rate_control) {
    pic.rd_lambda_by_qp = nullptr;
    pic.root_lambda_by_qp = nullptr;
  }
  // P slices go through the inter trees (intra pictures in P slices through the intra trees, with block
  // copy); B slices are not made.
  H265E_CTU_SLICE_FACTS& s = pic.syntax;
  const bool inter_slice = s.ucSliceType == H265E_SLICE_P;
  InterRefLists& refs = pic.refs;
  refs.count[0] = inter_slice ? std::clamp(refs.count[0], 0, kMaxRefsPerList) : 0;
  for (int i = 0; i < refs.count[0]; ++i) {
    InterRefPicture& r = refs.list[0][static_cast<size_t>(i)];
    // The picture being coded is no reference of the motion search; repeats of an entry are not searched.
    bool repeat = pic.abRefIsCurrent[static_cast<size_t>(i)] != 0;
    for (int j = 0; j < i && !repeat; ++j) repeat = refs.list[0][static_cast<size_t>(j)].plane[0] == r.plane[0];
    refs.ref_index_map[static_cast<size_t>(i)] = static_cast<int8_t>(repeat ? -1 : i);
    pic.list0_poc[static_cast<size_t>(i)] = r.poc;
  }
  const uint8_t* marker = pic.lookahead_marker;
  pic.lookahead_mv = nullptr;
  pic.lookahead_marker = nullptr;
  const size_t blocks = static_cast<size_t>(std::max(0, pic.lookahead_blocks_per_row)) *
                        static_cast<size_t>((pstSlice->iHeight + 15) / 16);
  // A first x of 32767 marks vectors the lookahead has not searched.
  constexpr int16_t kNotSearched = 32767;
  const H265E_LOWRES_MV* mv = pic.pstLookaheadMv;
  if (mv != nullptr && marker != nullptr && blocks > 0 && blocks <= pstCore->lookahead_mv.size() &&
      mv[0].x != kNotSearched) {
    for (size_t i = 0; i < blocks; ++i) pstCore->lookahead_mv[i] = {mv[i].x, mv[i].y};
    pic.lookahead_mv = pstCore->lookahead_mv.data();
    pic.lookahead_marker = marker;
  }
  // Block copy: the picture is the last entry of list 0.
  const int n0 = refs.count[0];
  pic.ibc_on = inter_slice && pic.bIbcEnabled && n0 > 0 && pic.abRefIsCurrent[static_cast<size_t>(n0 - 1)] != 0;
  IbcPicture& ibc = pic.ibc;
  ibc = IbcPicture{};
  ibc.src_luma = pic.src[0];
  ibc.src_stride = pic.src_stride[0];
  ibc.width = pic.width;
  ibc.height = pic.height;
  ibc.quality_level = pic.eQualityLevel;
  ibc.intra_picture = pic.i_picture;
  ibc.list0_length = n0;
  ibc.list0_poc = pic.list0_poc.data();
  ibc.current_poc = refs.current_poc;
  ibc.predict_chroma = &PredictChromaBi;
  ibc.hooks.bv_predictors = [](CuRecord& cu, int pu, void*) { IbcBvPredictors(cu, pu); };
  // The full level prices a candidate with its coded residual, from the depth's entry state.
  ibc.hooks.code_inter_cu = [](CuRecord& cu, void*) {
    InterCuRdCost(cu, *cu.lcu->rd_state, cu.lcu->ibc_picture->chroma_weight);
  };
  ibc.hooks.copy_rd_slot = [](LcuAnalysis& lcu, int depth, int from, int to, void*) {
    auto& slots = lcu.rd_state->slots[static_cast<size_t>(depth)];
    CopyRdCabacState(slots[static_cast<size_t>(to)], slots[static_cast<size_t>(from)]);
  };
  SliceCodingFacts& f = pic.facts;
  ibc.transform_skip_on = f.transform_skip_enabled;
  ibc.content_class = pic.iContentClass;
  ibc.chroma_weight = pic.chroma_weight;
  ibc.hash = pic.eQualityLevel == 3 && pic.hash[0].Present() ? pic.hash : nullptr;
  ibc.hash_search = ibc.hash != nullptr;
  ibc.workers = std::max(1, static_cast<int>(pic.uiWppThreadNum));
  f.slice_type = inter_slice ? SliceType::kP : SliceType::kI;
  f.ibc_enabled = pic.ibc_on;
  f.current_pic_id = refs.current_poc;
  f.num_ref_active = {static_cast<uint8_t>(refs.count[0]), 0};
  f.ts_large_enabled = f.log2_max_ts_size > 2;
  s.iPicWidth = pstSlice->iWidth;
  s.iPicHeight = pstSlice->iHeight;
  s.ucSliceType = inter_slice ? H265E_SLICE_P : H265E_SLICE_I;
  s.auiNumRefIdx[0] = inter_slice ? static_cast<uint32_t>(refs.count[0]) : 0;
  s.auiNumRefIdx[1] = 0;
  // The entries that are the picture itself: their vector differences are coded in whole samples.
  s.ausCurrPicRefMask[0] = s.ausCurrPicRefMask[1] = 0;
  for (int i = 0; i < refs.count[0]; ++i)
    if (pic.list0_poc[static_cast<size_t>(i)] == refs.current_poc) s.ausCurrPicRefMask[0] |= uint16_t(1u << i);
  BeginCorePicture(*pstCore);
  return 0;
}

void SetLcuLambdas(const CodingCore& core, CoreRowState& row) {
  const CorePicture& pic = core.picture;
  LcuAnalysis& lcu = row.lcu;
  if (pic.rd_lambda_by_qp == nullptr || pic.root_lambda_by_qp == nullptr) {
    lcu.rd_lambda = pic.rd_lambda;
    lcu.lambda2 = pic.lambda2;
    lcu.motion_lambda = pic.motion_lambda;
  } else {
    const size_t qp = static_cast<size_t>(std::clamp<int>(lcu.lcu_qp, 0, 51));
    lcu.rd_lambda = pic.rd_lambda_by_qp[qp];
    lcu.lambda2 = pic.root_lambda_by_qp[qp];
    lcu.motion_lambda = pic.root_lambda_by_qp[qp];
  }
  // Palette candidates compete with the others at the same lambda.
  row.palette_picture.rd_lambda = lcu.rd_lambda;
}

int32_t EncodeLcuHook(void* core, H265E_ROW_CTX* row, int32_t addr) {
  auto* c = static_cast<CodingCore*>(core);
  auto* state = static_cast<CoreRowState*>(row->pCoreRow);
  if (c == nullptr || state == nullptr || addr < 0 || addr >= c->picture.width_lcus * c->picture.height_lcus) return -1;
  if (addr == 0 && row->pstSlice != nullptr) {
    // The slice's SAO switches are decided before its rows start; every other LCU runs after this one in
    // the wavefront order, so they see these values without a lock.
    const H265E_SLICE_HEADER& h = row->pstSlice->stSliceHeader;
    c->picture.syntax.bSaoLuma = h.slice_sao_luma_flag;
    c->picture.syntax.bSaoChroma = h.slice_sao_chroma_flag;
    c->sao->luma_on = h.slice_sao_luma_flag != 0;
    c->sao->chroma_on = h.slice_sao_chroma_flag != 0;
  }
  LcuAddrInit(*c, *state, addr);
  state->lcu.lcu_qp = static_cast<int8_t>(row->iLcuQp);  // rate control's QP for this LCU
  SetLcuLambdas(*c, *state);
  return EncodeLcu(*c, *state, row);
}

}  // namespace ovx_h265e
