#pragma once
// The data hooks a handle holds: one adapter a hook point.
#include <array>
#include <memory>

#include "ovx/video_engine.h"

namespace ovx_api {

class DataHookImpl;

struct HookSet {
  HookSet();
  ~HookSet();
  HookSet(HookSet&&) = default;
  HookSet& operator=(HookSet&&) = default;
  std::array<std::unique_ptr<DataHookImpl>, OVX_V_HOOK_PID_COUNT_MCU> adapters;
  int32_t capture_render_point = -1;  // which of the capture's render-copy points holds its engine slot
};

struct VideoCaptureHandle;
struct EncoderChannelHandle;
struct DecoderChannelHandle;
struct VideoRenderHandle;

// Takes every hook of a handle out of the engine before the handle goes.
void RemoveAllHooks(VideoCaptureHandle& capture);
void RemoveAllHooks(EncoderChannelHandle& encoder);
void RemoveAllHooks(DecoderChannelHandle& decoder);
void RemoveAllHooks(VideoRenderHandle& render);

}  // namespace ovx_api
