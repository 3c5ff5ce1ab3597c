#pragma once
// The descriptor handed to data hooks, and the hook slot that runs one hook on a buffer it lent out.
#include <cstdint>
#include <optional>

#include "video_engine/common/callback_slot.h"
#include "video_engine/interfaces/vie_types.h"

namespace ovx_engine {

// Raw types the engine puts into a hook descriptor.
enum HookRawType : int32_t {
  kHookRawI420 = 0,
  kHookRawYuy2 = 2,
  kHookRawArgb = 5,   // bytes B, G, R, 255
  kHookRawRgba = 15,  // bytes R, G, B, 255
  kHookRawGlesTexture = 17,
  kHookRawBgra = 19,  // bytes B, G, R, 255
  kHookRawCoded = 99,
};
constexpr int32_t kHookCodecRaw = 23;

// The layout of the system services' hook descriptor, which replaces this one when it lands.
struct DataHookFrameInfo {
  int32_t raw_video_type = kHookRawCoded;
  int32_t codec_type = kHookCodecRaw;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* data = nullptr;
  uint32_t buffer_size = 0;  // bytes the hook may use at data
  uint32_t length = 0;       // bytes in use
  int32_t extra[2] = {0, 0};
};

// What a hook left in the descriptor, when it fits the buffer it was lent.
struct HookResult {
  uint32_t length;
  uint32_t width;
  uint32_t height;
};

// One data-hook registration. Run lends the buffer to the hook and accepts a changed length, width and
// height only when they fit what was lent: length within the buffer and, for pictures, a size whose I420
// bytes do not exceed it. Set and Clear wait for a running hook.
class HookSlot {
 public:
  void Set(DataHook* hook) { slot_.Set(hook); }
  void Clear() { slot_.Clear(); }
  bool Empty() const { return slot_.Empty(); }

  // nullopt when no hook is set; otherwise the hook's result, or the values handed in when the hook left
  // something that does not fit.
  std::optional<HookResult> Run(DataHookFrameInfo info) const;

 private:
  CallbackSlot<DataHook> slot_;
};

// Bytes of an I420 picture, computed in 64 bits; 0 for an empty size.
uint64_t I420Bytes(uint64_t width, uint64_t height);
// Bytes of a picture of the given hook raw type.
uint64_t PictureBytes(int32_t raw_type, uint64_t width, uint64_t height);

}  // namespace ovx_engine
