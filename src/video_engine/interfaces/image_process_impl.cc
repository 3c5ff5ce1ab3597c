#include "video_engine/interfaces/image_process_impl.h"

#include "video_engine/capture/vie_capturer.h"
#include "video_engine/managers/input_manager.h"

namespace ovx_engine {

ViEImageProcessImpl::ViEImageProcessImpl(ViESharedData& shared) : RefCountedImpl("ViEImageProcess", shared) {}
ViEImageProcessImpl::~ViEImageProcessImpl() = default;

namespace {
template <class Fn>
int32_t Switch(ViESharedData& shared, int32_t capture_id, bool enable, int32_t missing, const char* failure, Fn&& fn) {
  VIE_LOG(kInfo, shared.TraceId(), "(captureId: %d, enable: %d)", capture_id, enable ? 1 : 0);
  ViEInputManagerScoped inputs(shared.input_manager());
  ViECapturer* capturer = inputs.Capture(capture_id);
  if (capturer == nullptr) {
    VIE_LOG(kError, shared.TraceId(), " Capture device %d doesn't exist", capture_id);
    shared.SetLastError(missing);
    return -1;
  }
  if (fn(*capturer) != 0) {
    VIE_LOG(kError, shared.TraceId(), "%s", failure);
    shared.SetLastError(enable ? kViEImageProcessAlreadyEnabled : kViEImageProcessAlreadyDisabled);
    return -1;
  }
  return 0;
}
}  // namespace

int32_t ViEImageProcessImpl::EnableDeflickering(int32_t capture_id, bool enable) {
  return Switch(shared(), capture_id, enable, kViEImageProcessInvalidCaptureIdDeflicker, "EnableDeflickering failed",
                [&](ViECapturer& c) { return c.EnableDeflickering(enable); });
}

int32_t ViEImageProcessImpl::EnableDenoising(int32_t capture_id, bool enable) {
  return Switch(shared(), capture_id, enable, kViEImageProcessInvalidCaptureIdDenoise, "EnableDenoising failed",
                [&](ViECapturer& c) { return c.EnableDenoising(enable); });
}

}  // namespace ovx_engine
