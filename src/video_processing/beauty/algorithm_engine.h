#pragma once
// The algorithm engine of one processing module: it owns the brightening and face-beauty processors while
// their features are on and hands each captured frame to them. The engine has no lock: the processing
// module calls every operation with its own lock held.
#include <cstdint>

#include "system_wrappers/cpu_info.h"
#include "video_processing/beauty/brightening.h"
#include "video_processing/beauty/face_beauty.h"

namespace ovx_engine {

class ZUBEngineAPI {
 public:
  // Null when the engine cannot be allocated.
  static ZUBEngineAPI* Create(uint32_t id, const CpuInfo& cpu = DetectCpu());
  // Releases and deletes both processors, then the engine, and sets the pointer to null. Always 1.
  static int32_t Destroy(ZUBEngineAPI** engine);

  // 0, or -2 when the processor cannot be made. Switching on twice keeps the first processor.
  virtual int32_t ToggleBrighteningHandle(int32_t enable) = 0;
  virtual void ReleaseBrightening() = 0;
  virtual void ProcessBrightening(uint8_t* luma, uint32_t width, uint32_t height) = 0;
  virtual int32_t ToggleFaceBeautyHandle(int32_t enable) = 0;
  virtual void ReleaseFaceBeauty() = 0;
  // True when face beauty is on and runs its box filter.
  virtual bool IsFaceBeautyBoxFilter() = 0;
  // -5 without a face-beauty processor, else its result (1 not set up for this size, 0 done).
  virtual int32_t ProcessFaceBeauty(uint8_t* frame, uint32_t width, uint32_t height) = 0;

 protected:
  ~ZUBEngineAPI() = default;  // engines go through Destroy
};

class ZUBVideoEngineImpl final : public ZUBEngineAPI {
 public:
  ZUBVideoEngineImpl(uint32_t id, const CpuInfo& cpu) : _iId(id), cpu_(cpu) {}
  ~ZUBVideoEngineImpl();
  ZUBVideoEngineImpl(const ZUBVideoEngineImpl&) = delete;
  ZUBVideoEngineImpl& operator=(const ZUBVideoEngineImpl&) = delete;

  int32_t ToggleBrighteningHandle(int32_t enable) override;
  void ReleaseBrightening() override;
  void ProcessBrightening(uint8_t* luma, uint32_t width, uint32_t height) override;
  int32_t ToggleFaceBeautyHandle(int32_t enable) override;
  void ReleaseFaceBeauty() override;
  bool IsFaceBeautyBoxFilter() override;
  int32_t ProcessFaceBeauty(uint8_t* frame, uint32_t width, uint32_t height) override;

 private:
  const uint32_t _iId;
  const CpuInfo cpu_;
  VPMFaceBeauty* _pFaceBeauty = nullptr;
  VPMBrightening* _pBrightening = nullptr;
};

}  // namespace ovx_engine
