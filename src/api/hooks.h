#pragma once
// The data hooks a handle holds: the adapter of the application's function at each hook point.
#include <cstdint>
#include <memory>

#include "ovx/video_engine.h"

namespace ovx_api {

class DataHookImpl;
struct DataHookImplDeleter {
  void operator()(DataHookImpl* hook) const;
};
// The adapter of one hook point; empty while the point has no function.
using HookAdapter = std::unique_ptr<DataHookImpl, DataHookImplDeleter>;

// The capture's input and output points. Each has an adapter of its own, so that removing one never frees
// what the engine still calls at the other.
struct CaptureDataHooks {
  HookAdapter input;   // capture input
  HookAdapter output;  // capture output
};

// The capture's copy for local display. The engine has one slot for it, in the format last registered; each
// format keeps its own adapter, and `attached` says which point holds the slot (-1 none).
struct CaptureRenderHooks {
  HookAdapter i420;
  HookAdapter rgba;
  HookAdapter bgra;
  int32_t attached = -1;
};

struct VideoCaptureHandle;
struct EncoderChannelHandle;
struct DecoderChannelHandle;
struct VideoRenderHandle;

// The encoder was connected to a capture or let go of it: its input point now runs on that capture's thread.
void CaptureChanged(EncoderChannelHandle& encoder);

// Takes every hook of a handle out of the engine before the handle goes.
void RemoveAllHooks(VideoCaptureHandle& capture);
void RemoveAllHooks(EncoderChannelHandle& encoder);
void RemoveAllHooks(DecoderChannelHandle& decoder);
void RemoveAllHooks(VideoRenderHandle& render);

}  // namespace ovx_api
