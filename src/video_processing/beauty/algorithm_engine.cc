/*
 * Creates and deletes two optional frame processors behind one interface and passes frames to
 * those that exist. Each pointer doubles as its feature's switch: null means off, and the toggles
 * set and clear it. Processing and releasing check it first, so they can be called in either
 * state.
 */
#include "video_processing/beauty/algorithm_engine.h"

#include <new>

#include "system_wrappers/trace.h"

namespace ovx_engine {

ZUBEngineAPI* ZUBEngineAPI::Create(uint32_t id, const CpuInfo& cpu) {
  return new (std::nothrow) ZUBVideoEngineImpl(id, cpu);
}

int32_t ZUBEngineAPI::Destroy(ZUBEngineAPI** engine) {
  if (engine == nullptr || *engine == nullptr) return 1;
  // The interface has a protected, non-virtual destructor, so the delete has to go through the
  // concrete class.
  delete dynamic_cast<ZUBVideoEngineImpl*>(*engine);
  *engine = nullptr;
  return 1;
}

ZUBVideoEngineImpl::~ZUBVideoEngineImpl() {
  // Each processor is released before it is deleted, the same order as in the toggles.
  ReleaseFaceBeauty();
  delete _pFaceBeauty;
  ReleaseBrightening();
  delete _pBrightening;
}

int32_t ZUBVideoEngineImpl::ToggleBrighteningHandle(int32_t enable) {
  const int32_t id = static_cast<int32_t>(_iId);
  if (enable == 0) {
    if (_pBrightening != nullptr) {
      _pBrightening->Release();
      delete _pBrightening;
      // Null lets later frames skip the processor and a later switch-on make a new one.
      _pBrightening = nullptr;
    }
    return 0;
  }
  if (_pBrightening != nullptr) {
    OVX_TRACE(kModuleAll, kLevelWarning, id, "brightening object already existed!");
    return 0;
  }
  _pBrightening = new (std::nothrow) VPMBrightening(cpu_);
  if (_pBrightening == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id, "FAILED to create brightening object!");
    return -2;
  }
  return 0;
}

void ZUBVideoEngineImpl::ReleaseBrightening() {
  // Keeps the object, so the feature stays on; only the toggle or the destructor deletes it.
  if (_pBrightening != nullptr) _pBrightening->Release();
}

void ZUBVideoEngineImpl::ProcessBrightening(uint8_t* luma, uint32_t width, uint32_t height) {
  if (_pBrightening != nullptr) _pBrightening->Process(luma, width, height);
}

int32_t ZUBVideoEngineImpl::ToggleFaceBeautyHandle(int32_t enable) {
  const int32_t id = static_cast<int32_t>(_iId);
  if (enable == 0) {
    if (_pFaceBeauty != nullptr) {
      _pFaceBeauty->Release();
      delete _pFaceBeauty;
      _pFaceBeauty = nullptr;
    }
    return 0;
  }
  // A repeated switch-on leaves the existing processor alone, logs a warning and counts as
  // success.
  if (_pFaceBeauty != nullptr) {
    OVX_TRACE(kModuleAll, kLevelWarning, id, "Face beauty object already existed!");
    return 0;
  }
  _pFaceBeauty = new (std::nothrow) VPMFaceBeauty(cpu_);
  if (_pFaceBeauty == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id, "FAILED to create face beauty object!");
    return -2;
  }
  return 0;
}

void ZUBVideoEngineImpl::ReleaseFaceBeauty() {
  if (_pFaceBeauty != nullptr) _pFaceBeauty->Release();
}

bool ZUBVideoEngineImpl::IsFaceBeautyBoxFilter() { return _pFaceBeauty != nullptr && _pFaceBeauty->method() == 1; }

int32_t ZUBVideoEngineImpl::ProcessFaceBeauty(uint8_t* frame, uint32_t width, uint32_t height) {
  if (_pFaceBeauty == nullptr) return -5;
  return _pFaceBeauty->Process(frame, width, height);
}

}  // namespace ovx_engine
