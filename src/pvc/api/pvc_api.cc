// The exported PVC_* operations: argument checks with their messages and codes, the handle record in the
// caller's memory, and the calls into the analysis and the rate control.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "ovx/pvc.h"
#include "pvc/analysis/pre_analysis.h"
#include "pvc/api/pvc_create.h"
#include "pvc/kernels/kernel_table.h"
#include "pvc/rate/rate_control.h"

// The records as a 32-bit caller lays them out: pointers are words, nothing is padded.
static_assert(sizeof(void*) != 4 || sizeof(PVC_INIT_PARAM) == 32, "PVC_INIT_PARAM is 8 words");
// The layout checks on records that hold pointers apply to 4-byte pointers and pass trivially
// otherwise, while the pointer-free records further down are checked on every target.
static_assert(sizeof(void*) != 4 || sizeof(PVC_PREA_INARGS) == 68, "PVC_PREA_INARGS is 17 words");
// Three 4-byte pointers fill bytes 0 to 11, so offset 12 proves that no alignment gap was inserted
// before this field.
static_assert(sizeof(void*) != 4 || offsetof(PVC_PREA_INARGS, timeStamp) == 12, "timeStamp follows pV directly");
static_assert(sizeof(PVC_PREA_OUTARGS) == 76, "PVC_PREA_OUTARGS is 19 words");
static_assert(offsetof(PVC_PREA_OUTARGS, regionIntraRatio) == 64, "regionIntraRatio after the region");
static_assert(sizeof(PVC_QP_INARGS) == 48 && offsetof(PVC_QP_INARGS, maxFrameSizeRatio) == 44,
              "PVC_QP_INARGS is 12 words");
static_assert(sizeof(PVC_QP_OUTARGS) == 16, "PVC_QP_OUTARGS is 4 words");

namespace ovx_pvc {
namespace {

constexpr uint32_t kLiveTag = 0x50564321;     // "PVC!"
constexpr uint32_t kDeletedTag = 0xDEADC0DE;  // after PVC_Delete
// With 64 as the least side, a picture holds at least two whole 32x32 blocks in each direction.
constexpr int kMinSize = 64;
// Upper limit on 16x16 blocks, partial ones included. 3840x2160 gives 240 * 135 = 32400 and
// passes; 4096x2304 gives 256 * 144 = 36864 and is refused.
constexpr int kMaxBlocks16 = 35000;
constexpr size_t kHandleAlignment = 16;
constexpr size_t kBufferAlignment = 32;
constexpr int kMaxBuffers = 16;
constexpr int32_t kDefaultBitrate = 4000000;
constexpr int32_t kDefaultFramerate = 30;

// The record behind a PVC_HANDLE. It is built inside memory from the caller's MallocFxn, and its
// copy of the init parameters supplies the callbacks for every later allocation, release and
// message.
struct Handle {
  uint32_t tag = 0;
  PVC_INIT_PARAM init{};
  uint32_t features = 0;
  PvcKernelTable kernels;
  int buffer_width = 0, buffer_height = 0;  // the largest picture, rounded up to 16
  int alignment = static_cast<int>(kBufferAlignment);
  // Addresses exactly as MallocFxn returned them, not the aligned ones the analysis works on,
  // because FreeFxn must get back what was handed out. AllocateBuffers takes 13 of the 16 slots.
  void* raw[kMaxBuffers] = {};
  int raw_count = 0;
  // The last parameters of PVC_PreAnalyse.
  AnalysisInput picture;
  uint64_t time_stamp = 0;
  int32_t bitrate = kDefaultBitrate, framerate = kDefaultFramerate;
  PreAnalysis analysis;
  RateControl rate;
};

// Next multiple of 16, for non-negative values: 1080 becomes 1095 / 16 * 16 = 1088, and 1088 stays
// 1088.
int RoundUp16(int v) { return (v + 15) / 16 * 16; }

// The attribute makes the compiler check the arguments against the format, which is parameter 2
// with its values starting at parameter 3.
void Log(const PVC_INIT_PARAM& p, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a local buffer, so a text beyond 511 characters is cut off. Without a LogFxn the
// message is dropped, which lets the parameter checks log before anything else is known to be
// valid.
void Log(const PVC_INIT_PARAM& p, const char* format, ...) {
  if (!p.LogFxn) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again.
  p.LogFxn(p.userCtx[0], p.userCtx[1], 0, "%s", text);
}

// The first failing check decides the code. Callbacks come first, since creation cannot allocate
// or release anything without them.
int32_t CheckPreAInitParam(const PVC_INIT_PARAM& p) {
  if (!p.MallocFxn) {
    Log(p, "CheckPreAInitParam : MallocFxn is null!");
    return PVC_ERR_MALLOC_FXN;
  }
  if (!p.FreeFxn) {
    Log(p, "CheckPreAInitParam : FreeFxn is null!");
    return PVC_ERR_FREE_FXN;
  }
  if (p.iMaxWidth < kMinSize || (p.iMaxWidth & 1)) {
    Log(p, "CheckPreAInitParam : Invalid iMaxWidth : %d, it must be divided by 2!", p.iMaxWidth);
    return PVC_ERR_WIDTH;
  }
  if (p.iMaxHeight < kMinSize || (p.iMaxHeight & 1)) {
    Log(p, "CheckPreAInitParam : Invalid iMaxHeight : %d, it must be divided by 2!", p.iMaxHeight);
    return PVC_ERR_HEIGHT;
  }
  // The sum is done in 64 bits because adding 15 to a side near INT32_MAX would overflow 32 bits.
  // A picture with too many blocks is reported with the height code, even if the width is what
  // makes it large.
  const int64_t blocks = (int64_t{p.iMaxWidth} + 15) / 16 * ((int64_t{p.iMaxHeight} + 15) / 16);
  if (blocks > kMaxBlocks16) {
    Log(p, "CheckPreAInitParam : Invalid resolution %d x %d!", p.iMaxWidth, p.iMaxHeight);
    return PVC_ERR_HEIGHT;
  }
  return PVC_OK;
}

// The rate control gets both block counts, partial blocks included. For 1920x1080 these are 60 *
// 34 = 2040 blocks of 32x32 and 120 * 68 = 8160 blocks of 16x16.
RatePicture RatePictureOf(const Geometry& g) {
  return {g.width, g.height, g.cols * g.rows, ((g.width + 15) / 16) * ((g.height + 15) / 16)};
}

// One zero-filled block of the caller's memory, 32-byte aligned; its raw address joins the handle's list.
void* Allocate(Handle& h, size_t bytes) {
  if (h.raw_count == kMaxBuffers) return nullptr;
  // The extra 32 bytes leave room to move the start up by at most 31. The sum must also fit the
  // 32-bit size that MallocFxn takes, so a larger request is refused instead of being truncated.
  const size_t total = bytes + kBufferAlignment;
  if (total > UINT32_MAX) return nullptr;
  void* raw = h.init.MallocFxn(h.init.userCtx[0], h.init.userCtx[1], static_cast<uint32_t>(total));
  if (!raw) return nullptr;
  h.raw[h.raw_count++] = raw;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the caller's block, rounded up to the alignment.
  auto* block = reinterpret_cast<uint8_t*>((address + kBufferAlignment - 1) & ~(kBufferAlignment - 1));
  std::memset(block, 0, bytes);
  return block;
}

// Works on a partly filled list too, which the failure path of creation relies on. Clearing the
// count makes a second call free nothing.
void ReleaseBuffers(Handle& h) {
  for (int i = 0; i < h.raw_count; ++i) h.init.FreeFxn(h.init.userCtx[0], h.init.userCtx[1], h.raw[i]);
  h.raw_count = 0;
}

// `init` must be a copy outside the handle, because the callbacks are still needed after the
// destructor has run. The byte before the record gives the distance back to the address MallocFxn
// returned.
void ReleaseHandle(const PVC_INIT_PARAM& init, Handle* h) {
  auto* bytes = reinterpret_cast<uint8_t*>(h);
  const int distance = bytes[-1];
  h->~Handle();
  init.FreeFxn(init.userCtx[0], init.userCtx[1], bytes - distance);
}

// The work buffers of the largest picture, stopping at the first refusal.
bool AllocateBuffers(Handle& h) {
  const Geometry g = Geometry::For(h.buffer_width, h.buffer_height);
  const size_t blocks = static_cast<size_t>(g.cols) * g.rows;
  AnalysisBuffers b;
  bool ok = true;
  // After the first refusal the remaining calls do nothing and their pointers stay null. Blocks
  // already obtained are left in the handle's list for the caller to release.
  const auto take = [&](auto*& out, size_t bytes) {
    if (!ok) return;
    void* p = Allocate(h, bytes);
    ok = p != nullptr;
    out = static_cast<std::remove_reference_t<decltype(out)>>(p);
  };
  for (int i = 0; i < 2; ++i) {
    take(b.luma[i], g.LumaBytes());
    take(b.chroma[i], g.ChromaBytes());
    take(b.mvs[i], blocks * sizeof(MotionVector));
  }
  take(b.inter_cost, blocks * sizeof(int32_t));
  take(b.intra_cost, blocks * sizeof(int32_t));
  take(b.mode, blocks * sizeof(uint16_t));
  take(b.block_class, blocks);
  take(b.block_qp, blocks);
  take(b.chroma_intra, blocks * sizeof(int32_t));
  take(b.row_intra, static_cast<size_t>(g.rows) * sizeof(int32_t));
  // The analysis sees the buffers only as a complete set.
  if (ok) h.analysis.Attach(b, g.cols, g.rows);
  return ok;
}

// The handle behind a caller's word, or the code that refuses it.
int32_t LiveHandle(PVC_HANDLE word, Handle** out) {
  // Null and a wrong tag get different codes, and `*out` is written only on success.
  if (!word) return PVC_ERR_NULL_HANDLE;
  auto* h = static_cast<Handle*>(word);
  if (h->tag != kLiveTag) return PVC_ERR_HANDLE;
  *out = h;
  return PVC_OK;
}

}  // namespace

int32_t CreateForCpu(PVC_HANDLE* out, const PVC_INIT_PARAM* param, const ovx_engine::CpuInfo& cpu) {
  if (!out || !param) return PVC_ERR_NULL_ARG;
  // Working from a copy means the handle does not depend on the caller's record after this call.
  const PVC_INIT_PARAM init = *param;
  if (const int32_t rc = CheckPreAInitParam(init); rc != PVC_OK) return rc;
  void* raw =
      init.MallocFxn(init.userCtx[0], init.userCtx[1], static_cast<uint32_t>(sizeof(Handle) + kHandleAlignment));
  if (!raw) {
    Log(init, "PVC_Create : PVC handle malloc failed!");
    return PVC_ERR_MEMORY;
  }
  // The handle starts at the next multiple of 16 after the raw address (16 further when that is one already);
  // the byte before it holds the distance back.
  const auto address = reinterpret_cast<uintptr_t>(raw);
  // The distance is between 1 and 16: an address ending in 4 gives 12, one ending in 0 gives 16.
  // It is never 0, so the byte before the handle lies inside the raw block, and the 16 extra bytes
  // requested cover the largest case.
  const size_t distance = kHandleAlignment - address % kHandleAlignment;
  auto* bytes = static_cast<uint8_t*>(raw) + distance;
  bytes[-1] = static_cast<uint8_t>(distance);
  std::memset(bytes, 0, sizeof(Handle));
  Handle* h = new (bytes) Handle{};

  // The AVX-512 bit is cleared before the kernel table is filled, so the table is set up as if the
  // CPU lacked it.
  h->features = PvcDetectCpuFeatures(cpu) & ~static_cast<uint32_t>(kPvcAvx512);
  PvcInitKernelTable(h->kernels, h->features);
  h->init = init;
  // Rounding cannot overflow here: the other side has at least 4 blocks, so the block limit keeps
  // each side at 35000 / 4 * 16 = 140000 or less.
  h->buffer_width = RoundUp16(init.iMaxWidth);
  h->buffer_height = RoundUp16(init.iMaxHeight);
  if (!AllocateBuffers(*h)) {
    Log(init, "PVC_Create : encoder buffers malloc failed!");
    // The buffers go first because their list lives in the handle that the next call frees.
    ReleaseBuffers(*h);
    ReleaseHandle(init, h);
    return PVC_ERR_MEMORY;
  }
  // The buffers were sized for the rounded picture, but the starting geometry uses the exact
  // maximum size. A first picture of that size therefore needs no size change in PVC_PreAnalyse.
  const Geometry g = Geometry::For(init.iMaxWidth, init.iMaxHeight);
  h->picture.width = init.iMaxWidth;
  h->picture.height = init.iMaxHeight;
  h->analysis.SetGeometry(g);
  h->analysis.Reset();
  h->rate.Create(init.sceneMode, RatePictureOf(g));
  // The tag is set last, so LiveHandle accepts the record only once it is fully built.
  h->tag = kLiveTag;
  *out = h;
  return PVC_OK;
}

}  // namespace ovx_pvc

using ovx_pvc::Handle;

extern "C" {

int32_t PVC_CALL PVC_Create(PVC_HANDLE* phPvc, const PVC_INIT_PARAM* pstInitParam) {
  return ovx_pvc::CreateForCpu(phPvc, pstInitParam, ovx_engine::DetectCpu());
}

int32_t PVC_CALL PVC_Delete(PVC_HANDLE hPvc) {
  Handle* h = nullptr;
  if (const int32_t rc = ovx_pvc::LiveHandle(hPvc, &h); rc != PVC_OK) return rc;
  h->tag = ovx_pvc::kDeletedTag;
  // Copied out because the handle, with its own `init`, is destroyed before its memory is passed
  // to FreeFxn.
  const PVC_INIT_PARAM init = h->init;
  ovx_pvc::ReleaseBuffers(*h);
  ovx_pvc::ReleaseHandle(init, h);
  return PVC_OK;
}

int32_t PVC_CALL PVC_PreAnalyse(PVC_HANDLE hPvc, const PVC_PREA_INARGS* in, PVC_PREA_OUTARGS* out) {
  using namespace ovx_pvc;
  if (!hPvc) return PVC_ERR_NULL_HANDLE;
  auto* h = static_cast<Handle*>(hPvc);
  if (!in || !out) {
    // Missing arguments are reported before a bad tag, but the message needs the handle's own
    // LogFxn and is sent only if the tag is live.
    if (h->tag == kLiveTag) Log(h->init, "PVC_PreAnalyse : input/output args is NULL!");
    return PVC_ERR_NULL_ARG;
  }
  if (const int32_t rc = LiveHandle(hPvc, &h); rc != PVC_OK) return rc;
  const PVC_INIT_PARAM& init = h->init;
  if (!in->pY || !in->pU || !in->pV) {
    Log(init, "PVC_PreAnalyse : input YUV Addresses is NULL!\n");
    return PVC_ERR_PLANE;
  }
  if (in->bitrate < 0) {
    Log(init, "PVC_PreAnalyse : bitrate parameter wrong!\n");
    return PVC_ERR_BITRATE;
  }
  if (in->framerate < 1 || in->framerate > 60) {
    Log(init, "PVC_PreAnalyse : framerate parameter wrong!\n");
    return PVC_ERR_FRAMERATE;
  }
  // The limit is the rounded buffer width, not the width given at creation: with iMaxWidth 1000,
  // pictures up to 1008 are accepted.
  if (in->PicWidth < kMinSize || in->PicWidth > h->buffer_width || (in->PicWidth & 1)) {
    Log(init, "PVC_PreAnalyse : Invalid PicWidth : %d, it must be less than init maxWidth, and divided by 2!\n",
        in->PicWidth);
    return PVC_ERR_WIDTH;
  }
  if (in->PicHeight < kMinSize || in->PicHeight > h->buffer_height || (in->PicHeight & 1)) {
    Log(init, "PVC_PreAnalyse : Invalid PicHeight : %d, it must be less than init maxHeight, and divided by 2!\n",
        in->PicHeight);
    return PVC_ERR_HEIGHT;
  }
  if (in->videoAreaRatioPar < 0 || in->videoAreaRatioPar > 100) {
    Log(init, "PVC_PreAnalyse : Invalid videoAreaRatioPar : %d\n", in->videoAreaRatioPar);
    return PVC_ERR_VIDEO_AREA;
  }

  // Every check is done by now, so a refused call leaves the parameters of the previous picture in
  // place.
  AnalysisInput& p = h->picture;
  p.y = in->pY;
  p.u = in->pU;
  p.v = in->pV;
  // Only the low byte counts and it must be exactly 1: 257 marks a key frame, 2 and 256 do not.
  p.key_frame = (in->keyFrame & 0xFF) == 1;
  p.video_area = in->videoAreaRatioPar;
  p.activity = in->enableActivity != 0;
  p.skin = in->enableSkinDetect != 0;
  p.block_qp = in->enableBlockQp != 0;
  p.scroll_check = in->enableScrollCheck != 0;
  h->time_stamp = in->timeStamp;
  h->bitrate = in->bitrate;
  h->framerate = in->framerate;
  // The geometry and the rate control change together, and before the analysis, which reads both.
  if (in->PicWidth != p.width || in->PicHeight != p.height) {
    p.width = in->PicWidth;
    p.height = in->PicHeight;
    const Geometry g = Geometry::For(p.width, p.height);
    h->analysis.SetGeometry(g);
    h->rate.NewPictureSize(RatePictureOf(g));
  }
  // The frame count is read after a possible size change, since the first picture of a new size
  // has to count as a first one.
  h->analysis.Analyse(h->kernels, p, h->rate.frames() == 0, h->rate.scene_mode(), h->rate);

  const AnalysisResult& a = h->analysis.result();
  const BlockRegion& region = h->analysis.region();
  out->totalCost = a.total_cost;
  out->totalIntraCost = a.total_intra_cost;
  out->avgActivity = a.avg_activity;
  out->intraBlockPercent = a.intra_block_percent;
  out->skinRatio = a.skin_ratio;
  out->avgBlockQp = a.avg_block_qp;
  out->sceneChange = a.scene_change;
  out->isVideoOut = h->analysis.video();
  out->regionLeft = region.left;
  out->regionTop = region.top;
  out->regionRight = region.right;
  out->regionBottom = region.bottom;
  out->regionIntraRatio = h->analysis.region_intra_ratio();
  out->regionHold = h->analysis.region_hold();
  return PVC_OK;
}

int32_t PVC_CALL PVC_CalQPInfo(PVC_HANDLE hPvc, const PVC_QP_INARGS* in, PVC_QP_OUTARGS* out) {
  using namespace ovx_pvc;
  if (!hPvc) return PVC_ERR_NULL_HANDLE;
  auto* h = static_cast<Handle*>(hPvc);
  if (!in || !out) {
    if (h->tag == kLiveTag) Log(h->init, "PVC_CalQPInfo : input/output args is NULL!\n");
    return PVC_ERR_NULL_ARG;
  }
  if (const int32_t rc = LiveHandle(hPvc, &h); rc != PVC_OK) return rc;
  const PVC_INIT_PARAM& init = h->init;
  if (in->bitrate < 0) {
    Log(init, "PVC_CalQPInfo : bitrate parameter wrong!");
    return PVC_ERR_BITRATE;
  }
  if (in->framerate < 1 || in->framerate > 60) {
    Log(init, "PVC_CalQPInfo : framerate parameter wrong!");
    return PVC_ERR_FRAMERATE;
  }
  if (in->sceneMode < 0 || in->sceneMode > 2) {
    Log(init, "PVC_CalQPInfo : Invalid sceneMode : %d", in->sceneMode);
    return PVC_ERR_SCENE_MODE;
  }
  if (in->hierarchyFlag < 0 || in->hierarchyFlag > 1) {
    Log(init, "PVC_CalQPInfo : Invalid hierarchyFlag : %d", in->hierarchyFlag);
    return PVC_ERR_HIERARCHY;
  }
  // Shares its code with the hierarchyFlag check; only the message tells the two apart.
  if (in->i3PpDiffRatioMode < 0 || in->i3PpDiffRatioMode > 3) {
    Log(init, "PVC_CalQPInfo : Invalid i3PpDiffRatioMode : %d", in->i3PpDiffRatioMode);
    return PVC_ERR_HIERARCHY;
  }
  if (in->slideWindowPeriod < 1 || in->slideWindowPeriod > 60) {
    Log(init, "PVC_CalQPInfo : rc parameter wrong! slideWindowPeriod=%d", in->slideWindowPeriod);
    return PVC_ERR_RC_PARAM;
  }
  if (in->enableStrictRc != 0 && in->enableStrictRc != 1) {
    Log(init, "PVC_CalQPInfo : rc parameter wrong! enableStrictRc=%d", in->enableStrictRc);
    return PVC_ERR_RC_PARAM;
  }
  if (in->rcType < 0 || in->rcType > 3) {
    Log(init, "PVC_CalQPInfo : rc parameter wrong! rcType=%d", in->rcType);
    return PVC_ERR_RC_PARAM;
  }
  // Not a number and infinity are refused with the negative ratios: the largest frame size is derived from it.
  if (!std::isfinite(in->maxFrameSizeRatio) || in->maxFrameSizeRatio < 0) return PVC_ERR_RC_PARAM;

  RateParams p;
  p.key_frame = in->keyFrame;
  p.bitrate = in->bitrate;
  p.framerate = in->framerate;
  p.hierarchy = in->hierarchyFlag;
  p.ratio_mode = in->i3PpDiffRatioMode;
  p.scene_mode = in->sceneMode;
  p.rc_type = in->rcType;
  p.window = in->slideWindowPeriod;
  p.strict = in->enableStrictRc;
  p.max_frame_ratio = in->maxFrameSizeRatio;
  // This is the result stored by the latest PVC_PreAnalyse, so that call has to come first for the
  // QP to reflect the current picture.
  const AnalysisResult& a = h->analysis.result();
  // The new parameters are handed over before the decision, which is given nothing but the
  // analysis result.
  h->rate.TakeOver(p, a);
  const RateDecision d = h->rate.Decide(a);
  out->qp = d.qp;
  out->targetBits = d.target_bits;
  out->recentBits = d.recent_bits;
  // No frame is ever marked for skipping here.
  out->skipFrame = 0;
  return PVC_OK;
}

int32_t PVC_CALL PVC_RcNewPostProcess(PVC_HANDLE hPvc, int32_t frameBits) {
  using namespace ovx_pvc;
  Handle* h = nullptr;
  if (const int32_t rc = LiveHandle(hPvc, &h); rc != PVC_OK) return rc;
  if (frameBits < 0) {
    Log(h->init, "PVC_RcNewPostProcess : Invalid frame size : %d", frameBits);
    return PVC_ERR_RC_PARAM;
  }
  // Closes the cycle for one frame with its coded size; 0 bits is accepted. The analysis result
  // must still be that frame's, so this call belongs before the next PVC_PreAnalyse.
  h->rate.PostProcess(frameBits, h->analysis.result());
  return PVC_OK;
}

}  // extern "C"
