#include "video_capture/windows/grabber_cb.h"

#include <atomic>
#include <span>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/trace.h"
#include "video_capture/mjpeg_repair.h"

namespace ovx_engine {
namespace {

constexpr char kReportTag[] = "CAPTURE_TAG";
constexpr int32_t kMaxRequestFps = 30;
constexpr int32_t kNoWarmUp = 4;
constexpr uint64_t kBytesPerPixel = 4;
constexpr uint64_t kMaxSampleBytes = 0x7FFFFFF0;
constexpr size_t kTablesBytes = 432;

size_t SampleLimit(const VideoCaptureCapability& capability) {
  const uint64_t bytes = uint64_t{capability.width} * capability.height * kBytesPerPixel;
  return bytes < kMaxSampleBytes ? static_cast<size_t>(bytes) : 0;
}

thread_local bool inside_sample = false;

struct InsideSample {
  InsideSample() : outer(inside_sample) { inside_sample = true; }
  ~InsideSample() { inside_sample = outer; }
  const bool outer;
};

// Sent once per process: a camera that keeps sending such frames would flood the reports.
std::atomic<bool> oversize_reported{false};

}  // namespace

grabberCB::grabberCB(VideoCaptureExternal& owner, const VideoCaptureCapability& capability, const Clock& clock)
    : owner_(&owner), capability_(capability), sample_limit_(SampleLimit(capability)), decimator_(kNoWarmUp, clock) {
  const auto fps = static_cast<int32_t>(capability.maxFps);
  if (fps != 0) {
    decimator_.SetTargetFrameRate(fps);
    decimator_.SetMaxFrameRate(fps);
  }
}

grabberCB::~grabberCB() { AlignedFree16(decoded_.buffer); }

STDMETHODIMP grabberCB::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == __uuidof(ISampleGrabberCB) || iid == IID_IUnknown) {
    *object = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) grabberCB::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) grabberCB::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

void grabberCB::SetRequestMaxFps(int32_t fps) {
  if (fps < 0 || fps > kMaxRequestFps) fps = kMaxRequestFps;
  OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "SetRequestMaxFps %d", fps);
  if (fps == 0) return;
  std::lock_guard lock(decimator_lock_);
  decimator_.SetTargetFrameRate(fps);
}

VideoCaptureCapability grabberCB::Capability() const {
  std::lock_guard lock(capability_lock_);
  return capability_;
}

bool grabberCB::OnStreamingThread() { return inside_sample; }

STDMETHODIMP grabberCB::BufferCB(double /*sample_time*/, BYTE* buffer, long length) {
  const InsideSample inside;
  if (held_) return S_OK;
  if (sample_limit_ == 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "_pcopy allocate failed");
    return S_OK;
  }
  if (length <= 0) {
    OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, kNoTraceId, "0 >= lBufferSize");
    return S_OK;
  }
  if (buffer == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "NULL == pBuffer");
    return S_OK;
  }
  if (static_cast<size_t>(length) > sample_limit_) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "buffer size error: %ld > %d", length,
              static_cast<int>(sample_limit_));
    return S_OK;
  }
  const VideoCaptureCapability capability = Capability();
  if (capability.rawType == RawVideoType::kMJPEG) mjpeg_ = true;
  // The hooks see every sample as the camera sent it, before decoding or decimation.
  CallHooks(buffer, length, mjpeg_ ? RawVideoType::kMJPEG : capability.rawType, capability);
  if (!mjpeg_) {
    // No copy: the grabber's buffer goes to the capture base as it is.
    if (Keep()) Deliver(buffer, static_cast<int32_t>(length), capability);
    return S_OK;
  }
  DecodeMjpeg(buffer, length);
  return S_OK;
}

void grabberCB::CallHooks(BYTE* buffer, long length, RawVideoType raw_type, const VideoCaptureCapability& capability) {
  auto call = [&](CallbackSlot<DataHook>& slot) {
    slot.Invoke([&](DataHook& hook) {
      DataHookFrameInfo info;
      info.raw_video_type = static_cast<int32_t>(raw_type);
      info.width = static_cast<int32_t>(capability.width);
      info.height = static_cast<int32_t>(capability.height);
      info.data = buffer;
      info.buffer_size = static_cast<uint32_t>(length);
      info.length = static_cast<uint32_t>(length);
      hook.OnHookData(&info);
    });
  };
  call(data_hook_);
  call(dump_object_);
}

bool grabberCB::Keep() {
  std::lock_guard lock(decimator_lock_);
  decimator_.UpdateIncomingFrameRate();
  return !decimator_.DropFrameNew();
}

void grabberCB::Deliver(const uint8_t* bytes, int32_t length, const VideoCaptureCapability& capability) {
  owner_.Invoke(
      [&](VideoCaptureExternal& owner) { owner.IncomingFrame(bytes, length, capability, deinterleave_.load(), 0); });
}

void grabberCB::DecodeMjpeg(const uint8_t* buffer, long length) {
  const std::span<const uint8_t> frame(buffer, static_cast<size_t>(length));
  std::span<const uint8_t> jpeg = frame;
  switch (RepairMjpegFrame(frame, repaired_, sample_limit_)) {
    case MjpegTables::kPresent:
      break;
    case MjpegTables::kInserted:
      jpeg = repaired_;
      break;
    case MjpegTables::kTooLarge: {
      const auto limit = static_cast<unsigned>(sample_limit_);
      const auto size = static_cast<unsigned>(length);
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "(dst: %u src: %u), dst: %u < src: %u", limit, size,
                limit - 2 - static_cast<unsigned>(kTablesBytes), size - 2);
      if (!oversize_reported.exchange(true)) {
        Trace::AddReport(kReportTag, "(dst: %u src: %u), dst: %u < src: %u", limit, size,
                         limit - 2 - static_cast<unsigned>(kTablesBytes), size - 2);
      }
      return;
    }
    case MjpegTables::kNoScan:
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId,
                "It's the end of mjpeg bitstream! don't go on decoding!");
      return;
  }
  const int32_t result = decoder_.Decode(jpeg, 0, decoded_);
  if (result < 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "mjpeg decoder failed, ret = %d.", result);
    return;
  }
  VideoCaptureCapability capability;
  {
    std::lock_guard lock(capability_lock_);
    capability_.rawType = RawVideoType::kI420;
    if (decoded_.width != capability_.width || decoded_.height != capability_.height) {
      OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, kNoTraceId,
                "mjpeg decoder succ, _decoded  width %d height %d not equal setcapality %d %d", decoded_.width,
                decoded_.height, capability_.width, capability_.height);
      capability_.width = decoded_.width;
      capability_.height = decoded_.height;
    }
    capability = capability_;
  }
  if (Keep()) Deliver(decoded_.buffer, static_cast<int32_t>(decoded_.length), capability);
}

}  // namespace ovx_engine
