/*
 * Runs one encoder handle through static callbacks that get the harness's own address back as
 * their context and record allocations, errors and output in that object. DefaultInit stores this
 * address, so its result must go to Create or CreateForCpu while the same harness is alive. Encode
 * then triggers Stream, which appends to one record that grows over all pictures until the test
 * reads it.
 */
#include "h264_encoder/encoder_harness.h"

#include <cstdarg>

namespace ovx_h264e_test {

namespace {
// The encoder hands back, as a number, the context that the harness gave it: its own address.
Harness* FromContext(uintptr_t self) {
  return reinterpret_cast<Harness*>(self);  // NOLINT(performance-no-int-to-ptr): the context is a pointer
}
}  // namespace

Harness::Harness() = default;
Harness::~Harness() { Destroy(); }

// The request is counted and its size recorded before the failure check, so a refused one counts
// too: with fail_at_ 3 only the third returns null and the fourth succeeds.
void* Harness::Malloc(uintptr_t self, uintptr_t, uint32_t size) {
  auto* h = FromContext(self);
  ++h->allocations_;
  h->sizes_.push_back(size);
  if (h->fail_at_ > 0 && h->allocations_ == h->fail_at_) return nullptr;
  void* p = std::malloc(size);
  h->live_.insert(p);
  return p;
}

// Blocks never handed back stay in live_, which is how live_blocks() shows a leak.
void Harness::Free(uintptr_t self, uintptr_t, void* p) {
  auto* h = FromContext(self);
  h->live_.erase(p);
  std::free(p);
}

void Harness::Log(uintptr_t self, uintptr_t, int32_t level, const char*, ...) {
  if (level == IKV264E_LOG_ERROR) ++FromContext(self)->errors_;
}

// The bytes are copied here because pucNal does not outlive the callback. The vectors grow in
// step, so unit i starts at the sum of the sizes before it.
void Harness::Stream(uintptr_t self, uintptr_t, uint32_t ctx, const IH264E_NALU* nal) {
  auto* h = FromContext(self);
  h->delivered_.bytes.insert(h->delivered_.bytes.end(), nal->pucNal, nal->pucNal + nal->iNalBytes);
  h->delivered_.units.push_back(*nal);
  h->delivered_.context_index.push_back(ctx);
  h->delivered_.unit_sizes.push_back(static_cast<size_t>(nal->iNalBytes));
}

IH264E_CTRL_PARAM Harness::DefaultControl(int width, int height, int kbps) {
  IH264E_CTRL_PARAM c{};
  c.iQualityLevel = 1;
  c.iImgWidth = width;
  c.iImgHeight = height;
  c.iImgStride = width;
  c.iBitRate = kbps;
  c.iMaxBitRate = kbps * 2;
  c.fFrameRate = 30.0f;
  c.eProfile = 66;
  c.eRcType = 2;
  c.fPeakRatio = 1.5f;
  c.fSkipThresh = 3.0f;
  return c;
}

IH264E_INIT_PARAM Harness::DefaultInit(int width, int height) {
  IH264E_INIT_PARAM p{};
  p.uiUserCtx0 = reinterpret_cast<uintptr_t>(this);
  p.iMaxWidth = width;
  p.iMaxHeight = height;
  p.iRefNum = 1;
  p.MallocFxn = Malloc;
  p.FreeFxn = Free;
  p.LogFxn = Log;
  p.StreamFxn = Stream;
  p.iThreadNum = 1;
  p.iShortTermRefFrmCnt = 1;
  return p;
}

int32_t Harness::Create(const IH264E_INIT_PARAM& init) { return IKV264E_Create(&handle_, &init); }

int32_t Harness::CreateForCpu(const IH264E_INIT_PARAM& init, uint32_t cpu_flags) {
  return ovx_h264e::CreateEncoderForCpuFlags(&handle_, &init, cpu_flags);
}

// A null `out` is replaced by a local record, for callers that ignore the results.
int32_t Harness::Encode(const ovx_test::I420Picture& pic, IH264E_OUTARGS* out, bool force_idr) {
  IH264E_INARGS in{};
  in.pucY = pic.y.data();
  in.pucU = pic.u.data();
  in.pucV = pic.v.data();
  in.bForceIdr = force_idr ? 1 : 0;
  in.iLTRFIdxArray[0] = -1;
  IH264E_OUTARGS local{};
  return IKV264E_Encode(handle_, &in, out ? out : &local);
}

// Clearing the handle makes a second call do nothing, so the destructor can follow an explicit
// Destroy.
void Harness::Destroy() {
  if (handle_) IKV264E_Delete(handle_);
  handle_ = nullptr;
}

}  // namespace ovx_h264e_test
