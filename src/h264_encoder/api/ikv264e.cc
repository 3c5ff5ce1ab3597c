// The library's entry points: create and delete with the block pool, control, the frame driver of
// Encode, parameter sets on request, the version record and the long-term index query.
#include "h264_encoder/ikv264e.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "h264_encoder/api/param_check.h"
#include "h264_encoder/encoder_context.h"
#include "h264_encoder/nal/nal_output.h"
#include "h264_encoder/nal/parameter_sets.h"
#include "h264_encoder/preanalysis/pre_analysis.h"
#include "h264_encoder/rate/rate_control.h"
#include "h264_encoder/reference/reference_store.h"
#include "h264_encoder/residual/quant_tables.h"
#include "h264_encoder/slice/slice_coder.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"

namespace ovx_h264e {

namespace {

constexpr size_t kLargestSharedBlock = BlockPool::kChunkBytes / 4;

uint8_t* AlignUp(void* raw) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  return static_cast<uint8_t*>(raw) + ((BlockPool::kAlign - at % BlockPool::kAlign) % BlockPool::kAlign);
}

}  // namespace

uint8_t* BlockPool::NewBlock(size_t bytes, bool chunk) {
  if (count_ >= kMaxBlocks) {
    failed_ = true;
    return nullptr;
  }
  void* raw = cb_->malloc_fxn(cb_->user0, cb_->user1, static_cast<uint32_t>(bytes + kAlign));
  if (!raw) {
    failed_ = true;
    return nullptr;
  }
  blocks_[count_] = raw;
  is_chunk_[count_] = chunk;
  ++count_;
  uint8_t* block = AlignUp(raw);
  if (chunk) ovx_engine::MarkUnreachable(block, bytes);
  return block;
}

void* BlockPool::PoolAlloc(size_t bytes) {
  if (failed_ || bytes > 0xFFFFFFFFu - 128) {
    failed_ = true;
    return nullptr;
  }
  const size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign + ovx_engine::CarvedGapBytes();
  uint8_t* block = nullptr;
  if (bytes != 0 && rounded <= kLargestSharedBlock) {
    if (rounded > chunk_left_) {
      chunk_next_ = NewBlock(kChunkBytes, true);
      if (!chunk_next_) return nullptr;
      chunk_left_ = kChunkBytes;
    }
    block = chunk_next_;
    chunk_next_ += rounded;
    chunk_left_ -= rounded;
    ovx_engine::MarkReachable(block, bytes);
  } else {
    block = NewBlock(bytes, false);
    if (!block) return nullptr;
  }
  std::memset(block, 0, bytes);
  return block;
}

void BlockPool::StartWith(uint8_t* chunk, size_t bytes) {
  first_chunk_ = chunk_next_ = chunk;
  first_chunk_bytes_ = chunk_left_ = bytes;
  ovx_engine::MarkUnreachable(chunk, bytes);
}

void BlockPool::PoolFreeAll() {
  if (first_chunk_) ovx_engine::MarkReachable(first_chunk_, first_chunk_bytes_);
  first_chunk_ = nullptr;
  first_chunk_bytes_ = 0;
  for (int i = count_ - 1; i >= 0; --i) {
    if (is_chunk_[i]) ovx_engine::MarkReachable(AlignUp(blocks_[i]), kChunkBytes);
    cb_->free_fxn(cb_->user0, cb_->user1, blocks_[i]);
    blocks_[i] = nullptr;
  }
  count_ = 0;
  chunk_next_ = nullptr;
  chunk_left_ = 0;
}

void Encoder::Log(int level, const char* fmt, ...) const {
  // The callback takes a format and variadic arguments; forward them through a formatted buffer would
  // format in the library, so pass a pre-formatted line with a plain "%s".
  char line[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  cb.log_fxn(cb.user0, cb.user1, level, "%s", line);
}

namespace {

constexpr char kVersionText[] = "LOG-Tarsio Zorav 2.2.0_KV264Enc";
constexpr char kReleaseTime[] = "15:23:29  Nov 18 2022";

Encoder* FromHandle(void* h) { return static_cast<Encoder*>(h); }

void ThreadPoolDelete(Encoder& enc);

void WorkerLoop(Encoder* enc, int index) {
  uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock<ovx_engine::Mutex> lock(enc->work_mutex);
      enc->work_cv.wait(lock, [&] { return enc->stopping || enc->work_generation != seen; });
      if (enc->stopping) break;
      seen = enc->work_generation;
    }
    SliceCoder coder(*enc, enc->slices[index]);
    coder.EncodeSlices();
    {
      std::lock_guard<ovx_engine::Mutex> lock(enc->work_mutex);
      if (--enc->work_remaining == 0) enc->done_cv.notify_one();
    }
  }
  // A slice thread ends with its encoder, as the engine's own threads do.
  ovx_engine::platform::ReturnThreadFreeMemory();
}

void ThreadPoolDelete(Encoder& enc) {
  if (!enc.workers) return;
  {
    std::lock_guard<ovx_engine::Mutex> lock(enc.work_mutex);
    enc.stopping = true;
  }
  enc.work_cv.notify_all();
  for (int i = 1; i < enc.thread_count; ++i) {
    if (enc.workers[i].joinable()) enc.workers[i].join();
    enc.workers[i].~JoinableThread();
  }
  enc.workers = nullptr;
}

// The slice workers of bands 1 and up, started once for the handle; false (logged) when their records
// cannot be had or a thread cannot be started.
bool ThreadPoolInit(Encoder* enc) {
  enc->workers = enc->pool.TakeArray<ovx_engine::JoinableThread>(static_cast<size_t>(enc->thread_count));
  if (!enc->workers) {
    enc->Log(0, "IKV264E_Create : encoder buffers malloc failed!\n");
    return false;
  }
  for (int i = 0; i < enc->thread_count; ++i) new (&enc->workers[i]) ovx_engine::JoinableThread();
  // A thread the system cannot start is a resource failure like any other, not an exception that
  // crosses the C interface.
  for (int i = 1; i < enc->thread_count; ++i) {
    try {
      enc->workers[i] = ovx_engine::JoinableThread([enc, i] { WorkerLoop(enc, i); });
    } catch (const std::system_error&) {
      enc->Log(0, "IKV264E_Create : slice thread %d could not be started!\n", i);
      return false;
    } catch (const std::bad_alloc&) {
      enc->Log(0, "IKV264E_Create : slice thread %d could not be started!\n", i);
      return false;
    }
  }
  return true;
}

void DestroyEncoder(Encoder* enc) {
  ThreadPoolDelete(*enc);
  enc->tag = kTagDeleted;
  Callbacks cb = enc->cb;
  enc->pool.PoolFreeAll();
  auto* block = reinterpret_cast<uint8_t*>(enc) - reinterpret_cast<uint8_t*>(enc)[-1];
  enc->~Encoder();
  cb.free_fxn(cb.user0, cb.user1, block);
}

// The sizes that the create record fixes, which the control check compares pictures with.
void SetCapacity(Encoder& enc) {
  const IH264E_INIT_PARAM& p = enc.init;
  const int wa = (p.iMaxWidth + 15) / 16 * 16, ha = (p.iMaxHeight + 15) / 16 * 16;
  enc.max_mb_dim = std::max(wa, ha) / 16;
  enc.max_mb_count = (wa / 16) * (ha / 16);
  // A picture of the same macroblock count turned on its side must fit too.
  enc.luma_plane_bytes = std::max(LumaPlaneBytes(wa, ha, enc.alignment), LumaPlaneBytes(ha, wa, enc.alignment));
  enc.chroma_plane_bytes = std::max(ChromaPlaneBytes(wa, ha, enc.alignment), ChromaPlaneBytes(ha, wa, enc.alignment));
  // Of the same two shapes, not a square of the longer side: that would take gigabytes for a long, thin size.
  enc.half_plane_bytes = std::max(HalfPlaneBytes(wa, ha, enc.alignment), HalfPlaneBytes(ha, wa, enc.alignment));
}

bool AllocateBuffers(Encoder& enc) {
  SetCapacity(enc);
  BlockPool& pool = enc.pool;
  enc.mf4 = reinterpret_cast<uint16_t(*)[16]>(pool.TakeArray<uint16_t>(52 * 16));
  enc.bias4 = reinterpret_cast<uint16_t(*)[2][16]>(pool.TakeArray<uint16_t>(52 * 2 * 16));
  enc.mf8 = reinterpret_cast<uint16_t(*)[64]>(pool.TakeArray<uint16_t>(52 * 64));
  enc.bias8 = reinterpret_cast<uint16_t(*)[2][64]>(pool.TakeArray<uint16_t>(52 * 2 * 64));
  const size_t src_bytes = static_cast<size_t>(enc.max_mb_count) * 256;
  enc.copy_y = pool.TakeArray<uint8_t>(src_bytes);
  enc.copy_u = pool.TakeArray<uint8_t>(src_bytes / 4);
  enc.copy_v = pool.TakeArray<uint8_t>(src_bytes / 4);
  enc.hpel_buf = pool.TakeArray<int16_t>(static_cast<size_t>(enc.max_mb_dim) * 16 + 64);
  enc.mv_cost_tables = pool.TakeArray<int16_t>(static_cast<size_t>(kMvCostTables) * (2 * kMvCostTableRange + 1));
  enc.rc = static_cast<RateControlState*>(pool.PoolAlloc(sizeof(RateControlState)));
  enc.pa = static_cast<PreAnalysisState*>(pool.PoolAlloc(sizeof(PreAnalysisState)));
  if (pool.failed()) return false;
  new (enc.rc) RateControlState();
  new (enc.pa) PreAnalysisState();
  if (!AllocatePreAnalysis(*enc.pa, pool, enc.max_mb_count, enc.dsp)) return false;
  // Row statistics of the current and the previous picture, shared by every copy of the record.
  const size_t rows = static_cast<size_t>(enc.max_mb_dim);
  for (RowStatistics* g : {&enc.rc->cur_rows, &enc.rc->ref_rows}) {
    g->complexity = pool.TakeArray<int32_t>(rows);
    g->bits = pool.TakeArray<int32_t>(rows);
    g->qp = pool.TakeArray<float>(rows);
  }
  enc.slices[0].rc = enc.rc;
  for (int i = 1; i < enc.thread_count; ++i) {
    void* at = pool.PoolAlloc(sizeof(RateControlState));
    if (!at) return false;
    enc.slices[i].rc = new (at) RateControlState();
  }
  if (pool.failed()) return false;
  if (!AllocateFrameRecords(enc)) return false;
  const size_t rbsp = std::max<size_t>(static_cast<size_t>(enc.max_mb_count) * 512, 131072);
  const size_t band_worst =
      static_cast<size_t>(enc.max_mb_count) * 1600 / static_cast<size_t>(enc.thread_count) + 131072;
  for (int i = 0; i < enc.thread_count; ++i) {
    SliceContext& s = enc.slices[i];
    s.enc = &enc;
    s.index = i;
    s.rbsp_capacity = rbsp;
    s.rbsp = pool.TakeArray<uint8_t>(rbsp);
    // One context delivers each unit at once; several keep all their units of a picture.
    s.out_capacity = EscapedCapacity(enc.thread_count == 1 ? rbsp : std::max(rbsp, band_worst));
    s.out = pool.TakeArray<uint8_t>(s.out_capacity);
    s.nals = pool.TakeArray<NalRecord>(2 * kMaxSlicesPerPicture);
    for (MotionVector*& row : s.search_mv)
      row = pool.TakeArray<MotionVector>(static_cast<size_t>(enc.max_mb_dim) * kMaxReferences);
    if (pool.failed()) return false;
  }
  InitQuantTables(enc);
  return !pool.failed();
}

// Planes of whole macroblocks at aligned addresses are coded where the caller keeps them; the others are
// copied row by row into whole macroblocks, repeating the last column and row.
void SelectInput(Encoder& enc, const IH264E_INARGS& in) {
  const Geometry& g = enc.geo;
  const int w = g.width, h = g.height, s = g.stride;
  const auto aligned = [](const void* p, uintptr_t to) { return reinterpret_cast<uintptr_t>(p) % to == 0; };
  if (w % 16 == 0 && h % 16 == 0 && s % 16 == 0 && aligned(in.pucY, 16) && aligned(in.pucU, 8) && aligned(in.pucV, 8)) {
    enc.src_y = in.pucY;
    enc.src_u = in.pucU;
    enc.src_v = in.pucV;
    enc.src_stride = s;
    return;
  }
  if (w % 16 != 0 || h % 16 != 0 || s % 16 != 0) enc.Log(3, "Debug log : copy frame\n");
  const int dw = g.mb_width * 16, dh = g.mb_height * 16;
  enc.src_y = enc.copy_y;
  enc.src_u = enc.copy_u;
  enc.src_v = enc.copy_v;
  enc.src_stride = dw;
  auto copy_plane = [](uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int pw, int ph, int dwid,
                       int dhei) {
    for (int y = 0; y < ph; ++y) {
      uint8_t* row = dst + y * dst_stride;
      std::memcpy(row, src + static_cast<ptrdiff_t>(y) * src_stride, static_cast<size_t>(pw));
      std::memset(row + pw, row[pw - 1], static_cast<size_t>(dwid - pw));
    }
    for (int y = ph; y < dhei; ++y)
      std::memcpy(dst + y * dst_stride, dst + (ph - 1) * dst_stride, static_cast<size_t>(dwid));
  };
  copy_plane(enc.copy_y, dw, in.pucY, s, w, h, dw, dh);
  copy_plane(enc.copy_u, dw / 2, in.pucU, s / 2, w / 2, h / 2, dw / 2, dh / 2);
  copy_plane(enc.copy_v, dw / 2, in.pucV, s / 2, w / 2, h / 2, dw / 2, dh / 2);
}

void SetGeometry(Encoder& enc) {
  Geometry& g = enc.geo;
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  g.width = c.iImgWidth;
  g.height = c.iImgHeight;
  g.stride = c.iImgStride;
  g.mb_width = (c.iImgWidth + 15) / 16;
  g.mb_height = (c.iImgHeight + 15) / 16;
  g.mb_count = g.mb_width * g.mb_height;
  g.luma_stride = LumaStride(c.iImgWidth, enc.alignment);
  g.chroma_stride = g.luma_stride;
  PlaceFrameRecords(enc);
}

// The analysis settings of each quality level; the 8x8 intra switches apply only with the 8x8 transform.
struct QualityPreset {
  int me_max_steps, hpel_iters, qpel_iters;
  bool partition_search, intra4x4_in_i, intra8x8_in_i, intra4x4_in_p, intra8x8_in_p;
};
constexpr QualityPreset kQualityPresets[3] = {
    {16, 1, 1, false, true, true, false, false},
    {16, 1, 1, false, true, true, true, true},
    {16, 1, 1, false, true, true, true, true},
};

// The analysis settings of the quality level, and the cost functions the analysis calls: the SAD
// comparisons at every level, which the control check limits to 0..2.
void AvcEncSetupAnalysis(Encoder& enc) {
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  const QualityPreset& q = kQualityPresets[c.iQualityLevel];
  const bool dct8 = c.bDct8x8 == 1;
  // Screen content at the desktop-sharing setting searches whole samples only.
  const bool whole = c.eRcType == 1 && c.iDesktopShare == 1;
  AnalysisSettings& a = enc.analysis;
  a.iMeMaxSteps = q.me_max_steps;
  a.iHpelIters = whole ? 0 : q.hpel_iters;
  a.iQpelIters = whole ? 0 : q.qpel_iters;
  a.bPartitionSearch = q.partition_search;
  a.bIntra4x4InI = q.intra4x4_in_i;
  a.bIntra8x8InI = q.intra8x8_in_i && dct8;
  a.bIntra4x4InP = q.intra4x4_in_p;
  a.bIntra8x8InP = q.intra8x8_in_p && dct8;
  SetComparisonEntries(enc.dsp, false);
}

void ApplyPending(Encoder& enc) {
  const IH264E_CTRL_PARAM& n = enc.pending_ctrl;
  const IH264E_CTRL_PARAM& o = enc.ctrl;
  const bool full = !enc.configured_once || n.eRcType != o.eRcType || n.iImgWidth != o.iImgWidth ||
                    n.iImgHeight != o.iImgHeight || n.iImgStride != o.iImgStride || n.eProfile != o.eProfile ||
                    n.bCabac != o.bCabac || n.bDct8x8 != o.bDct8x8 || n.iKeyInterval != o.iKeyInterval || n.bFmo != 0 ||
                    n.iQualityLevel != o.iQualityLevel;
  ApplyCtrlParam(enc, n);
  // Also when only the rates changed: the desktop-sharing switch takes effect without a new set-up.
  AvcEncSetupAnalysis(enc);
  if (full) {
    SetGeometry(enc);
    enc.picture_index = 0;
    enc.since_idr = -1;
    enc.idr_index = 0;
    enc.frame_num = 0;
    enc.prev_ref_frame_num = 0;
    ResetStoreList(enc);
    SetPreAnalysisGeometry(*enc.pa, enc.geo.mb_width * 16, enc.geo.mb_height * 16, enc.alignment,
                           enc.analysis.iMeMaxSteps);
    RateControlInit(*enc.rc, enc);
  } else {
    RateControlUpdateRates(*enc.rc, enc);
  }
  // Each picture gives the other slice contexts their copy of the record, but not in skip mode, which has no
  // rate control: they must know that mode, and hold the row arrays, from the configuration on.
  for (int i = 1; i < enc.thread_count; ++i) *enc.slices[i].rc = *enc.rc;
  const SpsFields sps_in_force = enc.sps;
  InitSps(enc);
  InitPps(enc);
  // A full re-configuration starts at an IDR picture anyway; any other change that alters the SPS (the
  // layer switches decide gaps_in_frame_num_value_allowed_flag) must start a new sequence to send it.
  if (!full && !(enc.sps == sps_in_force)) enc.idr_for_new_sps = true;
  enc.tag = kTagConfigured;
  enc.pending = false;
}

int32_t CheckInArgs(Encoder& enc, const IH264E_INARGS* in, const IH264E_OUTARGS* out) {
  if (!in || !out) {
    enc.Log(0, "IKV264E_Encode : input/output args is NULL!\n");
    return IKV264E_ERR_NULL_ARG;
  }
  if (!in->pucY || !in->pucU || !in->pucV) {
    enc.Log(0, "IKV264E_Encode : input YUV Addresses is NULL!\n");
    return IKV264E_ERR_NULL_PLANE;
  }
  if (in->bForceIdr != 0 && in->bForceIdr != 1) {
    enc.Log(0, "IKV264E_Encode : input args bForceIdr =%d is error!\n", in->bForceIdr);
    return IKV264E_ERR_NULL_ARG;
  }
  if (in->uiROINum > IKV264E_MAX_ROI) {
    enc.Log(0, "IKV264E_Encode : uiROINum is invalidate: %u !\n", in->uiROINum);
    return IKV264E_ERR_ROI_NUM;
  }
  if (in->bCurFrmMarkLTR != 0 && in->bCurFrmMarkLTR != 1) {
    enc.Log(0, "IKV264E_Encode : bCurFrmMarkLTR:%d invalid!\n", in->bCurFrmMarkLTR);
    return IKV264E_ERR_NULL_ARG;
  }
  if (in->bRefBaseLTRF != 0 && in->bRefBaseLTRF != 1) {
    enc.Log(0, "IKV264E_Encode : bRefBaseLTRF:%d invalid!\n", in->bRefBaseLTRF);
    return IKV264E_ERR_NULL_ARG;
  }
  if ((in->bCurFrmMarkLTR || in->bRefBaseLTRF) && enc.init.iLongTermRefFrmCnt < 1) {
    enc.Log(0, "IKV264E_Encode : iLongTermRefFrmCnt:%d  bCurFrmMarkLTR:%d  bCurFrmUseLTR:%d  invalid!\n",
            enc.init.iLongTermRefFrmCnt, in->bCurFrmMarkLTR, in->bRefBaseLTRF);
    return IKV264E_ERR_NULL_ARG;
  }
  if (in->iLTRFIdxArray[0] < -1) {
    enc.Log(0, "IKV264E_Encode : iLTRFIdxArray:%d !\n", in->iLTRFIdxArray[0]);
    return IKV264E_ERR_NULL_ARG;
  }
  return 0;
}

// Temporal layers: the picture's position in the pattern since it last restarted (at each IDR picture
// and at each change of the layer settings).
void AssignTemporalLayer(Encoder& enc) {
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  const int64_t index = (static_cast<int64_t>(enc.poc) - enc.restart_poc) / 2;
  if (c.temporallayer_num == 2) {
    const int64_t r = index % (c.iSmallPFrame_num + 1);
    if (r == 0) return;  // base layer, nal_ref_idc 2
    enc.temporal_id = 1;
    enc.nal_ref_idc = 0;
    enc.reference_picture = false;
  } else {
    const int64_t r = index % 4;
    if (r & 1) {
      enc.temporal_id = 2;
      enc.nal_ref_idc = 0;
      enc.reference_picture = false;
    } else if (r == 2) {
      enc.temporal_id = 1;
      enc.nal_ref_idc = 1;
    } else {
      enc.base_reference = true;
    }
  }
}

// With temporal layers a long-term request on a picture that cannot carry it (a non-reference picture
// with two layers, any picture above the base layer with three) waits for the next one that can.
void DecideLongTerm(Encoder& enc) {
  if (enc.ltr_request_poc == -1) enc.use_ltr = 0;
  const int layers = TemporalLayers(enc.ctrl);
  if (layers != 2 && layers != 3) return;
  const bool can = layers == 2 ? enc.reference_picture : enc.nal_ref_idc == 2;
  if (enc.deferred_mark && can) {
    enc.mark_ltr = 1;
    enc.deferred_mark = 0;
  } else if (enc.mark_ltr && !can) {
    enc.deferred_mark = 1;
    enc.mark_ltr = 0;
  }
  if (enc.use_ltr && can) {
    enc.deferred_use = 0;
    enc.deferred_poc = -1;
  } else if (enc.deferred_use && can) {
    enc.use_ltr = 1;
    enc.ltr_request_poc = enc.deferred_poc;
    enc.deferred_use = 0;
    enc.deferred_poc = -1;
  } else if (enc.use_ltr && !can) {
    enc.deferred_use = 1;
    enc.deferred_poc = enc.ltr_request_poc;
    enc.use_ltr = 0;
    enc.ltr_request_poc = -1;
  }
}

void WriteParameterSets(Encoder& enc) {
  SliceContext& ctx = enc.slices[0];
  const bool several = enc.thread_count > 1;
  NalBegin(ctx, 7, 3);
  WriteSps(ctx.bw, enc.sps);
  enc.param_set_bits += NalEnd(ctx, true, true, true);
  NalBegin(ctx, 8, 3);
  WritePps(ctx.bw, enc.pps);
  enc.param_set_bits += NalEnd(ctx, true, true, true);
  if (several) DeliverKeptUnits(ctx);
}

void AssignBands(Encoder& enc) {
  const int rows = enc.geo.mb_height;
  const int t = enc.thread_count;
  for (int i = 0; i < t; ++i) {
    SliceContext& s = enc.slices[i];
    s.first_row = rows / t * i;
    s.end_row = i == t - 1 ? rows : rows / t * (i + 1);
    s.bits = 0;
    s.nal_count = 0;
    s.out_used = 0;
  }
}

// The picture's bit count starts at its parameter sets; its record takes its POC, its type and the POCs
// of its references.
void StartPicture(Encoder& enc) {
  enc.current->iPoc = enc.poc;
  enc.current->iPicType = enc.frame_type;
  for (int i = 0; i < enc.ref_count; ++i) enc.current->ref_poc[i] = enc.refs[i]->iPoc;
  enc.picture_bits = enc.param_set_bits;
}

// Hands bands 1 and up to the slice workers: a new work generation that each of them codes once.
void ThreadPoolRun(Encoder& enc) {
  std::unique_lock<ovx_engine::Mutex> lock(enc.work_mutex);
  enc.work_remaining = enc.thread_count - 1;
  ++enc.work_generation;
  enc.work_cv.notify_all();
}

// Returns when every worker has coded its band of the generation.
void ThreadPoolWait(Encoder& enc) {
  std::unique_lock<ovx_engine::Mutex> lock(enc.work_mutex);
  enc.done_cv.wait(lock, [&] { return enc.work_remaining == 0; });
}

void CodeBands(Encoder& enc) {
  const int t = enc.thread_count;
  enc.Log(3, "Debug log : slices encoding!\n");
  if (t > 1) ThreadPoolRun(enc);
  enc.Log(3, "Debug log : slices encoding!\n");
  SliceCoder coder(enc, enc.slices[0]);
  coder.EncodeSlices();
  if (t > 1) ThreadPoolWait(enc);
  for (int i = 0; i < t; ++i) {
    enc.picture_bits += enc.slices[i].bits;
    if (t == 1) continue;
    DeliverKeptUnits(enc.slices[i]);
    // The picture's bytes delivered so far, its parameter sets included.
    enc.Log(2, "Debug log : frame size %d\n", static_cast<int>(enc.picture_bits / 8));
  }
}

int32_t EncodePicture(Encoder& enc, const IH264E_INARGS& in, IH264E_OUTARGS& out) {
  SelectInput(enc, in);
  for (int i = 0; i < enc.thread_count; ++i) enc.slices[i].output_lost = false;
  // Picture type and numbering.
  ++enc.since_idr;
  if ((enc.ctrl.iKeyInterval > 0 && enc.since_idr == enc.ctrl.iKeyInterval) || in.bForceIdr == 1 ||
      enc.idr_after_loss || enc.idr_for_new_sps)
    enc.since_idr = 0;
  const bool idr = enc.since_idr == 0;
  enc.frame_type = idr ? IKV264E_FRAME_IDR : IKV264E_FRAME_P;
  if (idr) enc.idr_index = enc.picture_index;
  enc.poc = static_cast<int32_t>(2 * (static_cast<uint32_t>(enc.picture_index) - static_cast<uint32_t>(enc.idr_index)));
  if (enc.layer_change || idr) enc.restart_poc = enc.poc;
  enc.temporal_id = 0;
  enc.reference_picture = true;
  enc.nal_ref_idc = 2;
  enc.base_reference = false;
  enc.mark_ltr = in.bCurFrmMarkLTR;
  enc.use_ltr = in.bRefBaseLTRF;
  // The caller's request as such (not what the reference store makes of it) steers the analysis.
  enc.ltr_requested = in.bRefBaseLTRF != 0 && !idr;
  enc.ltr_request_poc = in.iLTRFIdxArray[0];
  if (idr) {
    enc.use_ltr = 0;
    enc.mark_ltr = enc.init.iLongTermRefFrmCnt > 0 ? 1 : 0;
    ResetStoreList(enc);
    enc.long_term_counter = 0;
  }
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  if (!idr && TemporalLayers(c) > 1) AssignTemporalLayer(enc);
  if (idr) {
    enc.deferred_mark = enc.deferred_use = 0;
    enc.deferred_poc = -1;
  } else if (enc.init.iLongTermRefFrmCnt > 0) {
    DecideLongTerm(enc);
  }
  if (!enc.reference_picture) enc.mark_ltr = 0;

  enc.current = TakeCurrentRecord(enc);
  if (!enc.current) {
    enc.Log(0, "IKV264E_Encode : pstDecFrame point is NULL!\n");
    return IKV264E_ERR_NO_MEMORY;
  }
  std::fill(enc.current->mb, enc.current->mb + enc.geo.mb_count, RowRecord{});
  enc.current->in_use = true;
  enc.current->iMarking = kNotReference;
  if (enc.mark_ltr) {
    enc.current->iLongTermIdx = enc.long_term_counter % std::max(1, enc.refs_in_use.long_term);
    ++enc.long_term_counter;
  } else {
    enc.current->iLongTermIdx = -1;
  }

  enc.param_set_bits = 0;
  enc.picture_bits = 0;
  enc.raise_max_long_term_frame_idx = false;
  if (idr) {
    enc.frame_num = 0;
    // H.264 7.4.3: two IDR pictures in a row differ in idr_pic_id. The counter runs on across new
    // configurations, whose first IDR picture may directly follow another, and across P pictures of the
    // upper temporal layers, since a receiver of fewer layers sees IDR pictures in a row where the full
    // stream has such pictures between them.
    enc.idr_counter = (enc.idr_counter + 1) & 0xFFFF;
    enc.ref_count = 0;
    enc.idr_for_new_sps = false;
    WriteParameterSets(enc);
    // long_term_reference_flag 1 leaves room for index 0 only.
    enc.max_long_term_frame_idx = enc.mark_ltr ? 0 : -1;
  } else {
    // Every picture after a reference picture carries the number after that picture's, reference or
    // not; a frame never repeats it. So the reference pictures count up by one, and non-reference
    // pictures in a row share the number of the reference picture that follows them.
    enc.frame_num = (enc.prev_ref_frame_num + 1) & ((1 << enc.sps.log2_max_frame_num) - 1);
    BuildReferenceList(enc);
    PlanLongTermMarking(enc);
    if (enc.ref_count == 0) {
      enc.Log(0, "IKV264E_Encode : no reference picture!\n");
      enc.current->in_use = false;
      return IKV264E_ERR_NO_MEMORY;
    }
    // A long-term index must lie within MaxLongTermFrameIdx: the first one above it opens every slot.
    if (enc.mark_ltr && enc.current->iLongTermIdx > enc.max_long_term_frame_idx) {
      enc.raise_max_long_term_frame_idx = true;
      enc.max_long_term_frame_idx = enc.refs_in_use.long_term - 1;
    }
  }
  if (enc.reference_picture) enc.prev_ref_frame_num = enc.frame_num;
  enc.Log(3, "Debug log : get list buffer and update frame\n");
  StartPicture(enc);

  AssignBands(enc);
  PreAnalyseFrame(enc);
  RateControlFollowPreAnalysis(enc);
  enc.intra_ratio = enc.pa->intra_ratio;
  enc.motion_level = enc.pa->motion_level;
  if (c.iSkipMode == 0) {
    enc.Log(3, "Debug log : frame RC starting!\n");
    enc.picture_qp = RateControlFrameStart(enc, idr, enc.param_set_bits);
  }

  CodeBands(enc);
  // The refresh pattern moves on by one macroblock per picture and starts again at each IDR picture.
  if (enc.intra_refresh > 0) {
    ++enc.intra_refresh_phase;
    if (idr || enc.intra_refresh_phase == enc.intra_refresh || enc.intra_refresh_phase == enc.geo.mb_count)
      enc.intra_refresh_phase = 0;
  }

  // A picture that nothing will predict from (a non-reference picture, or any picture when every picture
  // is an IDR picture) needs no filter for the stream: only when the caller keeps the reconstruction does
  // it get the filter that its slices signal, so that it is the picture decoders show.
  const bool reference = enc.reference_picture && c.iKeyInterval != 1;
  const bool shown = reference || enc.init.bGetRecFrame != 0;
  enc.Log(3, "Debug log : frame RC end!\n");
  if (reference) {
    DeblockFrame(enc);
  } else if (shown) {
    DeblockPicture(enc);
  }
  for (int i = 1; i < enc.thread_count; ++i) enc.rc->qp_sum += enc.slices[i].rc->qp_sum;
  if (c.iSkipMode == 0) RateControlFrameEnd(*enc.rc, enc.picture_bits);

  StoreAfterCoding(enc);

  out.uiUserCtx0 = enc.cb.user0;
  out.uiUserCtx1 = enc.cb.user1;
  out.eFrmType = enc.frame_type;
  out.uiFrameBytes = static_cast<uint32_t>(enc.picture_bits / 8);
  const bool marked = enc.mark_ltr && enc.reference_picture;
  out.bMarkedLTR = marked ? 1 : 0;
  out.iMarkedLtrPoc = marked ? enc.current->iPoc : -1;
  out.bUsedLTR = enc.use_ltr;
  out.dIntraRatio = enc.intra_ratio;
  out.dMotionLevel = enc.motion_level;
  out.pucRecY = shown ? enc.current->luma[0] : nullptr;
  out.pucRecUV = shown ? enc.current->chroma : nullptr;
  out.iRecStrideY = enc.geo.luma_stride;
  out.iRecStrideUV = enc.geo.chroma_stride;
  ++enc.picture_index;
  enc.layer_change = false;
  enc.tag = kTagEncoding;
  // A unit that could not be delivered leaves the receiver without part of this picture: report it,
  // and let the next picture refer to nothing before it.
  enc.idr_after_loss = false;
  for (int i = 0; i < enc.thread_count; ++i) enc.idr_after_loss = enc.idr_after_loss || enc.slices[i].output_lost;
  if (enc.idr_after_loss) {
    enc.Log(IKV264E_LOG_ERROR, "IKV264E_Encode : NAL units of the picture were lost!\n");
    return IKV264E_ERR_NO_MEMORY;
  }
  // A base-layer P picture, once delivered, reaches every receiver: the next IDR picture cannot directly
  // follow another and starts the count again at 0.
  if (!idr && enc.temporal_id == 0) enc.idr_counter = -1;
  return 0;
}

}  // namespace
}  // namespace ovx_h264e

using namespace ovx_h264e;

extern "C" int32_t IKV264E_Create(IKV264E_HANDLE* phEncoder, const IH264E_INIT_PARAM* p) {
  return ovx_h264e::CreateEncoderForCpuFlags(phEncoder, p, ovx_h264e::CpuFlagsFrom(ovx_engine::DetectCpu()));
}

int32_t ovx_h264e::CreateEncoderForCpuFlags(IKV264E_HANDLE* phEncoder, const IH264E_INIT_PARAM* p, uint32_t cpu_flags) {
  if (!phEncoder || !p) return IKV264E_ERR_NULL_ARG;
  const int32_t check = CheckInitParam(*p);
  if (check != 0) return check;
  // The handle's record and the pool's first chunk in one block: a small encoder needs no other.
  constexpr size_t kRecordBytes = (sizeof(Encoder) + 63) / 64 * 64;
  void* raw =
      p->MallocFxn(p->uiUserCtx0, p->uiUserCtx1, static_cast<uint32_t>(kRecordBytes + 64 + BlockPool::kChunkBytes));
  if (!raw) {
    p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 0, "IKV264E_Create : KV264ENCODER handle malloc failed!\n");
    return IKV264E_ERR_NO_MEMORY;
  }
  // The byte before the handle holds its distance from the block start.
  auto* base = static_cast<uint8_t*>(raw);
  auto* at = base + (64 - (reinterpret_cast<uintptr_t>(base) & 63));
  at[-1] = static_cast<uint8_t>(at - base);
  Encoder* enc = new (at) Encoder();
  enc->pool.StartWith(at + kRecordBytes, BlockPool::kChunkBytes);
  enc->init = *p;
  enc->cb = Callbacks{p->uiUserCtx0, p->uiUserCtx1, p->MallocFxn, p->FreeFxn, p->LogFxn, p->StreamFxn};
  enc->pool.PoolInit(&enc->cb);
  enc->thread_count = p->iThreadNum;
  enc->cpu_flags = cpu_flags;
  enc->alignment = AlignmentFor(enc->cpu_flags);
  InitDspTable(enc->dsp, enc->cpu_flags);
  enc->Log(2, "-------------- enable ENC X86 asm --------------\n");
  enc->Log(2, "CPU             : 0x%x\n", enc->cpu_flags);
  enc->Log(2, "Alignment       : %d\n", enc->alignment);
  enc->Log(2, "MaxWid(aligned) : %d\n", p->iMaxWidth);
  enc->Log(2, "MaxHei(aligned) : %d\n", p->iMaxHeight);
  enc->Log(2, "RefNum          : %d\n", p->iRefNum);
  enc->Log(2, "iThreadNum    : %d\n", p->iThreadNum);
  enc->Log(2, "iShortTermRefFrmCnt   : %d\n", p->iShortTermRefFrmCnt);
  enc->Log(2, "iLongTermRefFrmCnt    : %d\n", p->iLongTermRefFrmCnt);
  enc->Log(2, "iLongTermRefFrmInterval    : %d\n", p->iLongTermRefFrmInterval);
  if (!AllocateBuffers(*enc)) {
    enc->Log(0, "IKV264E_Create : encoder buffers malloc failed!\n");
    DestroyEncoder(enc);
    return IKV264E_ERR_NO_MEMORY;
  }
  if (enc->thread_count > 1 && !ThreadPoolInit(enc)) {
    DestroyEncoder(enc);
    return IKV264E_ERR_NO_MEMORY;
  }
  enc->tag = kTagCreated;
  *phEncoder = enc;
  return 0;
}

extern "C" int32_t IKV264E_Control(IKV264E_HANDLE h, int32_t iCmd, IH264E_CTRL_PARAM* c) {
  if (!h) return IKV264E_ERR_NULL_HANDLE;
  Encoder& enc = *FromHandle(h);
  if (enc.tag != kTagCreated && enc.tag != kTagConfigured && enc.tag != kTagEncoding) return IKV264E_ERR_HANDLE_TAG;
  if (!c) {
    enc.Log(0, "IKV264E_Control : pstCtrlParam is NULL!\n");
    return IKV264E_ERR_NULL_ARG;
  }
  if (iCmd == IKV264E_CTRL_SET) {
    const int32_t check = CheckCtrlParam(enc, *c);
    if (check != 0) return check;
    enc.pending_ctrl = *c;
    enc.pending = true;
    return 0;
  }
  if (iCmd == IKV264E_CTRL_GET) {
    const IH264E_CTRL_PARAM& k = enc.ctrl;
    const bool any = enc.configured_once;
    c->iQualityLevel = any ? k.iQualityLevel : 0;
    c->iImgWidth = any ? k.iImgWidth : 0;
    c->iImgHeight = any ? k.iImgHeight : 0;
    c->iImgStride = any ? k.iImgStride : 0;
    c->iBitRate = any ? static_cast<int32_t>(enc.bitrate_bps) : 0;
    c->iMaxBitRate = any ? static_cast<int32_t>(std::min<int64_t>(enc.peak_bps, 0x7FFFFFFF)) : 0;
    c->fFrameRate = any ? k.fFrameRate : 0.0f;
    c->iKeyInterval = any ? k.iKeyInterval : 0;
    c->iSliceBytes = any ? k.iSliceBytes : 0;
    c->eProfile = any ? k.eProfile : 0;
    c->eRcType = any ? k.eRcType : 0;
    c->bCabac = any ? k.bCabac : 0;
    c->bDct8x8 = any ? k.bDct8x8 : 0;
    c->bFmo = 0;
    c->iMIR = any ? k.iMIR : 0;
    c->fPeakRatio = any ? k.fPeakRatio : 0.0f;
    c->fSkipThresh = any ? 3.0f : 0.0f;
    c->iHierarchical_flag = any ? k.iHierarchical_flag : 0;
    c->svc_extension_flag = any ? k.svc_extension_flag : 0;
    c->temporallayer_num = any ? k.temporallayer_num : 0;
    return 0;
  }
  enc.Log(0, "IKV264E_Control : control command error!\n");
  return IKV264E_ERR_NULL_ARG;
}

extern "C" int32_t IKV264E_Encode(IKV264E_HANDLE h, const IH264E_INARGS* in, IH264E_OUTARGS* out) {
  if (!h) return IKV264E_ERR_NULL_HANDLE;
  Encoder& enc = *FromHandle(h);
  if (enc.pending && (enc.tag == kTagCreated || enc.tag == kTagConfigured || enc.tag == kTagEncoding))
    ApplyPending(enc);
  if (enc.tag != kTagConfigured && enc.tag != kTagEncoding) return IKV264E_ERR_NOT_CONFIGURED;
  const int32_t check = CheckInArgs(enc, in, out);
  if (check != 0) return check;
  return EncodePicture(enc, *in, *out);
}

extern "C" int32_t IKV264E_Delete(IKV264E_HANDLE h) {
  if (!h) return IKV264E_ERR_NULL_HANDLE;
  Encoder* enc = FromHandle(h);
  if (enc->tag != kTagCreated && enc->tag != kTagConfigured && enc->tag != kTagEncoding) return IKV264E_ERR_HANDLE_TAG;
  DestroyEncoder(enc);
  return 0;
}

extern "C" int32_t IKV264E_GetVersion(CODEC_VERSION_INFO* v) {
  if (!v) return IKV264E_ERR_NULL_ARG;
  std::memset(v, 0, sizeof *v);
  std::memcpy(v->CodecVersion, kVersionText, sizeof kVersionText);
  std::memcpy(v->ReleaseTime, kReleaseTime, sizeof kReleaseTime);
  v->uiCompileVersion = 1916;
  return 0;
}

extern "C" int32_t IKV264E_GetLongIndex(IKV264E_HANDLE h, int32_t out[IKV264E_LTR_INDICES]) {
  if (!h) return IKV264E_ERR_NULL_HANDLE;
  const Encoder& enc = *FromHandle(h);
  if (enc.tag != kTagConfigured && enc.tag != kTagEncoding) return IKV264E_ERR_NOT_CONFIGURED;
  if (!out) return IKV264E_ERR_NULL_ARG;
  ListLongTermIndices(enc, out);
  return 0;
}

extern "C" int32_t IKV264E_GetSpsPps(const IH264E_SPSPPS_PARAM* r, uint8_t* buf, uint32_t* bytes) {
  if (!r || !buf || !bytes) return IKV264E_ERR_NULL_ARG;
  if (!r->LogFxn) return IKV264E_ERR_LOG_FXN;
  constexpr uintptr_t kUser0 = 0xAF001AB0;
  auto fail = [&](int32_t code, const char* text) {
    r->LogFxn(kUser0, 0, 0, "%s", text);
    return code;
  };
  if (!r->MallocFxn) return fail(IKV264E_ERR_MALLOC_FXN, "CheckInitParam : MallocFxn is null!\n");
  if (!r->FreeFxn) return fail(IKV264E_ERR_FREE_FXN, "CheckInitParam : FreeFxn is null!\n");
  if (r->iMaxWidth < 64 || (r->iMaxWidth & 1)) {
    r->LogFxn(kUser0, 0, 0, "CheckInitParam : Invalid iMaxWidth : %d, it must be divided by 2!\n", r->iMaxWidth);
    return IKV264E_ERR_MAX_WIDTH;
  }
  if (r->iMaxHeight < 64 || (r->iMaxHeight & 1) ||
      (int64_t{r->iMaxWidth} + 15) / 16 * ((int64_t{r->iMaxHeight} + 15) / 16) > 22000) {
    r->LogFxn(kUser0, 0, 0, "CheckInitParam : Invalid iMaxHeight : %d, it must be divided by 2!\n", r->iMaxHeight);
    return IKV264E_ERR_MAX_HEIGHT;
  }
  if (r->iRefNum < 1 || r->iRefNum > 16) {
    r->LogFxn(kUser0, 0, 0, "CheckInitParam : Invalid iRefNum : %d!\n", r->iRefNum);
    return IKV264E_ERR_REF_COUNT;
  }
  // A temporary context of the request's size takes a control record made from the request through the
  // same check and set-up as any handle; its reference count is the request's.
  void* raw = r->MallocFxn(kUser0, 0, static_cast<uint32_t>(sizeof(Encoder) + 64));
  if (!raw) return fail(IKV264E_ERR_NO_MEMORY, "IKV264E_GetSpsPps : Malloc encoder Context is failed!\n");
  auto* base = static_cast<uint8_t*>(raw);
  auto* at = base + (64 - (reinterpret_cast<uintptr_t>(base) & 63));
  Encoder* enc = new (at) Encoder();
  const auto release = [&] {
    enc->~Encoder();
    r->FreeFxn(kUser0, 0, raw);
  };
  enc->cb = Callbacks{kUser0, 0, r->MallocFxn, r->FreeFxn, r->LogFxn, nullptr};
  enc->pool.PoolInit(&enc->cb);
  enc->init.iMaxWidth = r->iMaxWidth;
  enc->init.iMaxHeight = r->iMaxHeight;
  enc->init.iRefNum = r->iRefNum;
  enc->init.iThreadNum = 1;
  enc->init.iShortTermRefFrmCnt = r->iRefNum;
  SetCapacity(*enc);
  IH264E_CTRL_PARAM c{};
  c.iQualityLevel = 1;
  c.iImgWidth = r->iMaxWidth;
  c.iImgHeight = r->iMaxHeight;
  c.iImgStride = r->iMaxWidth;
  c.iBitRate = r->iMaxWidth * r->iMaxHeight * 3 / 2 * 200 / 100000;
  c.iMaxBitRate = c.iBitRate;
  c.fFrameRate = 25.0f;
  c.eProfile = r->eProfile;
  c.bCabac = r->bCabac;
  c.eRcType = 2;
  c.fPeakRatio = 4.0f;
  c.fSkipThresh = 3.0f;
  const int32_t check = CheckCtrlParam(*enc, c);
  if (check != 0) {
    release();
    return check;
  }
  static constexpr int kLevels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
  if (std::find(std::begin(kLevels), std::end(kLevels), r->iLevel) == std::end(kLevels)) {
    release();
    r->LogFxn(kUser0, 0, 0, "IKV264E_GetSpsPps : level_id is %d ,exceeds the scale!\n", r->iLevel);
    return IKV264E_ERR_NULL_ARG;
  }
  ApplyCtrlParam(*enc, c);
  InitSps(*enc);
  InitPps(*enc);
  uint8_t scratch[2 * IKV264E_SPSPPS_BYTES];
  BitWriter bw;
  bw.Reset(scratch, sizeof scratch);
  WriteSps(bw, enc->sps);
  size_t used = NalEndToBuffer(buf, IKV264E_SPSPPS_BYTES - 1, true, 3, 7, bw.start(), bw.bytes());
  size_t pps_len = 0;
  if (used != 0) {
    bw.Reset(scratch, sizeof scratch);
    WritePps(bw, enc->pps);
    pps_len = NalEndToBuffer(buf + used, IKV264E_SPSPPS_BYTES - used - 1, true, 3, 8, bw.start(), bw.bytes());
  }
  release();
  if (used == 0 || pps_len == 0)
    return fail(IKV264E_ERR_NULL_ARG, "IKV264E_GetSpsPps : ucSpsPps is too small for SPS!\n");
  *bytes = static_cast<uint32_t>(used + pps_len);
  return 0;
}
