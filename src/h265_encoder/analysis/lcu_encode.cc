// The CTU driver: places an LCU, runs the coding-tree analysis of the picture type and quality level,
// derives the QP of every CU, writes the reconstruction into the picture and the CTU syntax into the row's
// substream.
#include <algorithm>
#include <cstring>
#include <new>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/core_stages.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/threads/slice_encoder.h"

namespace ovx_h265e {

namespace {

// Copies the LCU's source block, repeating the last column and row of the picture into the part of the
// block that lies outside it.
void CopySourceBlock(const CorePicture& pic, int c, int x0, int y0, uint8_t* dst, int size) {
  const int shift = c == 0 ? 0 : 1;
  const int w = (pic.src_width > 0 ? pic.src_width : pic.width) >> shift;
  const int h = (pic.src_height > 0 ? pic.src_height : pic.height) >> shift;
  const uint8_t* src = pic.src[c];
  const ptrdiff_t stride = pic.src_stride[c];
  for (int y = 0; y < size; ++y) {
    const int sy = std::min(y0 + y, h - 1);
    const int inside = std::clamp(w - x0, 0, size);
    std::memcpy(dst + y * size, src + sy * stride + x0, static_cast<size_t>(inside));
    if (inside < size)
      std::memset(dst + y * size + inside, src[sy * stride + w - 1], static_cast<size_t>(size - inside));
  }
}

}  // namespace

std::unique_ptr<CodingCore> CreateCodingCore(int width, int height, int row_states) {
  std::unique_ptr<CodingCore> core(new (std::nothrow) CodingCore);
  if (!core || width <= 0 || height <= 0 || row_states <= 0) return nullptr;
  const int columns = (width + kLcuSize - 1) / kLcuSize;
  core->line.resize(static_cast<size_t>(columns));
  const int w8 = (width + 7) & ~7, h8 = (height + 7) & ~7;
  core->unfiltered_planes.resize(static_cast<size_t>(w8) * static_cast<size_t>(h8) * 3 / 2);
  core->deblock_above = std::make_unique<DeblockNeighbourLine>(static_cast<size_t>(16 * columns + 16));
  core->sao = std::make_unique<SaoPicture>(w8, columns);
  for (int r = 0; r < row_states; ++r) {
    std::unique_ptr<CoreRowState> row(new (std::nothrow) CoreRowState);
    if (!row) return nullptr;
    row->arena_memory.resize(LcuArena::kBytes);
    LcuAnalysis& lcu = row->lcu;
    lcu.arena = LcuArena(row->arena_memory);
    lcu.facts = &core->picture.facts;
    lcu.src[0] = row->src_y.data(), lcu.src[1] = row->src_u.data(), lcu.src[2] = row->src_v.data();
    lcu.recon[0] = row->rec_y.data(), lcu.recon[1] = row->rec_u.data(), lcu.recon[2] = row->rec_v.data();
    lcu.coeff[0] = row->coeff_y.data(), lcu.coeff[1] = row->coeff_u.data(), lcu.coeff[2] = row->coeff_v.data();
    for (int d = 0; d <= kMaxCuDepth; ++d) {
      lcu.pools[d] = row->pools[static_cast<size_t>(d)].data();
      for (CuRecord& cu : row->pools[static_cast<size_t>(d)]) cu.lcu = &lcu;
    }
    core->rows.push_back(std::move(row));
  }
  return core;
}

bool BindCodingCore(CodingCore& core, H265E_SLICE_CTX& slice) {
  const size_t needed = 1 + static_cast<size_t>(kMaxRowWorkers);
  if (core.rows.size() < needed) return false;
  slice.stHooks.pCore = &core;
  slice.stHooks.pfnEncodeLcu = &EncodeLcuHook;
  slice.stFrameRow.pCoreRow = core.rows[0].get();
  for (size_t i = 0; i < static_cast<size_t>(kMaxRowWorkers); ++i) slice.astRows[i].pCoreRow = core.rows[i + 1].get();
  return true;
}

void BeginCorePicture(CodingCore& core) {
  CorePicture& pic = core.picture;
  pic.width_lcus = (pic.width + kLcuSize - 1) / kLcuSize;
  pic.height_lcus = (pic.height + kLcuSize - 1) / kLcuSize;
  pic.facts.cu_qp_delta_enabled = pic.syntax.bCuQpDelta != 0;
  std::fill(core.line.begin(), core.line.end(), H265E_CTU_LINE_STATE{});
  uint8_t* planes = core.unfiltered_planes.data();
  const ptrdiff_t luma = static_cast<ptrdiff_t>(pic.width) * pic.height;
  pic.unfiltered[0] = {planes, pic.width};
  pic.unfiltered[1] = {planes + luma, pic.width / 2};
  pic.unfiltered[2] = {planes + luma + luma / 4, pic.width / 2};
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
  sao.intra_class1 = pic.i_picture && pic.content_class == 1;
  sao.lambda = static_cast<double>(pic.rd_lambda) / 65536.0;
  sao.chroma_weight = pic.sao_chroma_weight;
  sao.luma_off.store(0, std::memory_order_relaxed);
  sao.chroma_off.store(0, std::memory_order_relaxed);
  for (auto& row : core.rows) {
    LcuAnalysis& lcu = row->lcu;
    lcu.pic_width = pic.width;
    lcu.pic_height = pic.height;
    lcu.width_lcus = pic.width_lcus;
    lcu.height_lcus = pic.height_lcus;
    lcu.rd_lambda = pic.rd_lambda;
    lcu.lambda2 = pic.lambda2;
    row->prev_qp = static_cast<int8_t>(pic.slice_qp);
    row->intra_cu_counts = {};
  }
}

void LcuAddrInit(CodingCore& core, CoreRowState& row, int addr) {
  const CorePicture& pic = core.picture;
  const int col = addr % pic.width_lcus, r = addr / pic.width_lcus;
  ResetLcuAnalysis(row.lcu, col, r);
  row.lcu.qp.fill(static_cast<int8_t>(pic.slice_qp));
  row.lcu.pred_qp.fill(static_cast<int8_t>(pic.slice_qp));
  if (col == 0) {
    // A new row: no left neighbour, and with wavefronts the QP predictor restarts from the slice QP.
    ResetCtuSyntaxState(&row.syntax);
    row.left_luma_dir.fill(1);
    row.left_intra.fill(0);
    if (addr == 0 || pic.syntax.bWpp) row.prev_qp = static_cast<int8_t>(pic.slice_qp);
  }
}

void LcuAnalysisInit(CodingCore& core, CoreRowState& row) {
  const CorePicture& pic = core.picture;
  LcuAnalysis& lcu = row.lcu;
  lcu.best[0] = lcu.best[1] = lcu.best[2] = lcu.best[3] = nullptr;
  lcu.is_static = false;
  lcu.reduced_analysis = false;
  lcu.class_flags = {};
  row.edge_map_built = false;
  CopySourceBlock(pic, 0, lcu.pel_x, lcu.pel_y, row.src_y.data(), 64);
  CopySourceBlock(pic, 1, lcu.pel_x / 2, lcu.pel_y / 2, row.src_u.data(), 32);
  CopySourceBlock(pic, 2, lcu.pel_x / 2, lcu.pel_y / 2, row.src_v.data(), 32);
  lcu.cbf[0].fill(0), lcu.cbf[1].fill(0), lcu.cbf[2].fill(0);
  lcu.tu_split.fill(0);
  lcu.part_mode.fill(0);
  lcu.luma_dir.fill(1);
  lcu.chroma_mode.fill(36);
}

void StoreLcuNeighbourLines(CoreRowState& row) {
  const LcuAnalysis& lcu = row.lcu;
  for (int i = 0; i < 16; ++i) {
    const uint8_t z = RasterToZscan[static_cast<size_t>(i * 16 + 15)];
    row.left_luma_dir[static_cast<size_t>(i)] = lcu.luma_dir[z];
    row.left_intra[static_cast<size_t>(i)] = lcu.pred_mode[z] == static_cast<uint8_t>(PredMode::kIntra) ? 1 : 0;
  }
}

void DeriveLcuQp(CoreRowState& row, int lcu_qp) {
  // One quantisation group per LCU: every CU before the first one with a coded block keeps the predicted
  // QP (its delta is not coded yet); from that CU on the group's QP holds. The predictor is the QP of the
  // last CU of the group before in decoding order.
  LcuAnalysis& lcu = row.lcu;
  const int8_t pred = row.prev_qp;
  bool coded = false;
  int8_t last = pred;
  for (int z = 0; z < kLcuUnits;) {
    const auto zi = static_cast<size_t>(z);
    if (lcu.pred_mode[zi] == kPredModeNotCoded || lcu.depth[zi] > kMaxCuDepth) {
      lcu.qp[zi] = pred;
      lcu.pred_qp[zi] = pred;
      ++z;
      continue;
    }
    const int n = kLcuUnits >> (2 * lcu.depth[zi]);
    bool any = false;
    for (int u = z; u < z + n && !any; ++u)
      any = (lcu.cbf[0][static_cast<size_t>(u)] | lcu.cbf[1][static_cast<size_t>(u)] |
             lcu.cbf[2][static_cast<size_t>(u)]) != 0;
    coded = coded || any;
    const auto qp = static_cast<int8_t>(coded ? lcu_qp : pred);
    for (int u = z; u < z + n; ++u) {
      lcu.qp[static_cast<size_t>(u)] = qp;
      lcu.pred_qp[static_cast<size_t>(u)] = pred;
    }
    last = qp;
    z += n;
  }
  row.prev_qp = last;
}

void WriteLcuRecon(CodingCore& core, CoreRowState& row) {
  const CorePicture& pic = core.picture;
  const LcuAnalysis& lcu = row.lcu;
  for (int c = 0; c < 3; ++c) {
    const int shift = c == 0 ? 0 : 1;
    const int size = kLcuSize >> shift;
    const int x0 = lcu.pel_x >> shift, y0 = lcu.pel_y >> shift;
    const int w = std::min(size, (pic.width >> shift) - x0), h = std::min(size, (pic.height >> shift) - y0);
    for (const PlaneView* plane : {&pic.unfiltered[c], &pic.recon[c]}) {
      if (plane->data == nullptr) continue;
      for (int y = 0; y < h; ++y)
        std::memcpy(plane->data + (y0 + y) * plane->stride + x0, lcu.recon[c] + y * size, static_cast<size_t>(w));
    }
  }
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
  if (pic.i_picture) {
    if (pic.quality_level == 4) {
      AnalyseIntraCuQuality4(core, row, 0, 0, 0);
    } else {
      AnalyseIntraCuQuality3(core, row, 0, 0, 0);
    }
  } else {
    // Inter pictures are analysed by the inter coding tree; until it is wired they are coded intra.
    AnalyseIntraCuQuality3(core, row, 0, 0, 0);
  }
  StoreLcuNeighbourLines(row);
  for (int z = 0; z < kLcuUnits;) {
    const int depth = lcu.depth[static_cast<size_t>(z)];
    if (depth > kMaxCuDepth || lcu.pred_mode[static_cast<size_t>(z)] != static_cast<uint8_t>(PredMode::kIntra)) {
      ++z;
      continue;
    }
    ++row.intra_cu_counts[lcu.part_mode[static_cast<size_t>(z)] == static_cast<uint8_t>(PartMode::kNxN)
                              ? 4
                              : static_cast<size_t>(depth)];
    z += kLcuUnits >> (2 * depth);
  }
  // An LCU takes a QP of its own only when it is one quantisation group; smaller groups keep the slice QP,
  // which every predictor then gives, so that no delta is coded.
  const bool own_qp = pic.facts.cu_qp_delta_enabled && pic.syntax.ucLog2QgSize >= 6;
  const int lcu_qp = own_qp ? lcu.qp[0] : pic.slice_qp;
  DeriveLcuQp(row, lcu_qp);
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
  in.not_all_skip = true;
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
  BindLcuMapView(&view, &row.cu_data, sao_on ? &row.sao.current : nullptr, nullptr);
  return EncodeLcuSyntax(&pic.syntax, &view, lcu.lcu_x, lcu.lcu_y, &row.syntax, core.line.data(), worker->pstCoder,
                         worker->pstSubstream) < 0
             ? -1
             : 0;
}

CodingCore* NewCodingCore(int32_t iWidth, int32_t iHeight) {
  return CreateCodingCore(iWidth, iHeight, 1 + kMaxRowWorkers).release();
}

void DeleteCodingCore(CodingCore* pstCore) { delete pstCore; }

int32_t SetCorePicture(CodingCore* pstCore, const CorePictureInput& in, H265E_SLICE_CTX* pstSlice) {
  if (pstCore == nullptr || pstSlice == nullptr || !BindCodingCore(*pstCore, *pstSlice)) return -1;
  if (static_cast<size_t>(pstSlice->iLcuColumns) > pstCore->line.size()) return -1;
  CorePicture& pic = pstCore->picture;
  pic.width = pstSlice->iWidth;
  pic.height = pstSlice->iHeight;
  pic.src_width = in.iPicWidth;
  pic.src_height = in.iPicHeight;
  for (int c = 0; c < 3; ++c) {
    pic.src[c] = in.apucSrc[c];
    pic.src_stride[c] = in.aiSrcStride[c];
    pic.recon[c] = {in.apucRecon[c], in.aiReconStride[c]};
  }
  pic.slice_qp = in.iSliceQp;
  pic.i_picture = in.bIntraPicture != 0;
  pic.quality_level = in.eQualityLevel == 4 ? 4 : 3;
  pic.content_class = in.iContentClass;
  pic.rd_lambda = in.ullLambda;
  pic.lambda2 = static_cast<uint32_t>(in.ullLambda);
  pic.motion_lambda = in.uiLambdaRoot;
  pic.deblocking = in.bDeblocking != 0;
  pic.beta_offset_div2 = in.iBetaOffset;
  pic.tc_offset_div2 = in.iTcOffset;
  pic.cb_qp_offset = in.iCbQpOffset;
  pic.cr_qp_offset = in.iCrQpOffset;
  SliceCodingFacts& f = pic.facts;
  f.slice_type = SliceType::kI;
  f.log2_min_tb_minus2 = in.ucLog2MinTbMinus2;
  f.log2_diff_max_min_tb = in.ucLog2DiffMaxMinTb;
  f.max_tr_depth_inter = in.ucMaxTrDepthInter;
  f.max_tr_depth_intra = in.ucMaxTrDepthIntra;
  f.transform_skip_enabled = in.bTransformSkip != 0;
  f.log2_max_ts_size = in.ucLog2MaxTsSize;
  f.ts_large_enabled = in.ucLog2MaxTsSize > 2;
  H265E_CTU_SLICE_FACTS& s = pic.syntax;
  s.iPicWidth = pstSlice->iWidth;
  s.iPicHeight = pstSlice->iHeight;
  // Every picture is coded with intra CUs in I slices until the inter analysis joins.
  s.ucSliceType = H265E_SLICE_I;
  s.bWpp = in.bWpp;
  s.bCuQpDelta = in.bCuQpDelta;
  s.ucLog2QgSize = static_cast<uint8_t>(6 - in.ucDiffCuQpDeltaDepth);
  s.bTransformSkip = in.bTransformSkip;
  s.ucLog2MaxTsSize = in.ucLog2MaxTsSize;
  s.bSignHiding = in.bSignHiding;
  s.bPalette = in.bPalette;
  s.ucMaxTrDepthInter = in.ucMaxTrDepthInter;
  s.ucMaxTrDepthIntra = in.ucMaxTrDepthIntra;
  BeginCorePicture(*pstCore);
  return 0;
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
  return EncodeLcu(*c, *state, row);
}

}  // namespace ovx_h265e
