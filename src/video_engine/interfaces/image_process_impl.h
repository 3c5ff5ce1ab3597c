#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_image_process.h"

namespace ovx_engine {

class ViEImageProcessImpl : public RefCountedImpl<ViEImageProcess> {
 public:
  explicit ViEImageProcessImpl(ViESharedData& shared);
  ~ViEImageProcessImpl() override;

  int32_t EnableDeflickering(int32_t capture_id, bool enable) override;
  int32_t EnableDenoising(int32_t capture_id, bool enable) override;
};

}  // namespace ovx_engine
