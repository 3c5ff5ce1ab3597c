#pragma once
// The application's view of each coded frame just before it is decoded: the hook may decrypt or rewrite the
// frame in place and shorten it, never lengthen it past the buffer the coding module lent.
#include <cstdint>

#include "video_coding/video_coding.h"
#include "video_engine/common/hook_frame.h"

namespace ovx_engine {

class DecodingDataHookImpl final : public VCMDecodingDataHook {
 public:
  int32_t OnDecodingData(VCMDecodingData* data) override;

  // Set and Clear wait for a call in progress.
  HookSlot user;
};

}  // namespace ovx_engine
