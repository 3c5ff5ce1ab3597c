#pragma once
// The descriptor handed to data hooks, and the hook slot that runs one hook on a buffer it lent out.
#include <cstdint>
#include <optional>
#include <vector>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/large_block.h"
#include "video_engine/common/vie_types.h"

// The hook descriptor is the system services' frame record.
#include "system_wrappers/video_frame.h"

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
  bool Empty() const { return !slot_.IsSet(); }

  // nullopt when no hook is set; otherwise the hook's result, or the values handed in when the hook left
  // something that does not fit.
  std::optional<HookResult> Run(DataHookFrameInfo info) const;

 private:
  mutable CallbackSlot<DataHook> slot_;
};

class VideoFrame;

// Pixels made for hooks, kept by the stage that shows them (a capturer, a decoder channel) and grown with the
// picture: from the system, since the stages come and go with their threads.
using PictureScratch = LargeBlockVector<uint8_t>;

// Shows a picture to a hook in the hook's format: I420 as it is, or 32-bit pixels (RGBA, BGRA, ARGB) made in
// `scratch`, which grows as needed; BGRA and ARGB come from the luma-guided converter. nullopt when the slot
// is empty, or when no memory could be had for the pixels (the hook is then not called).
std::optional<HookResult> RunPictureHook(const HookSlot& hook, VideoFrame& picture, int32_t raw_type,
                                         PictureScratch& scratch);

// Converts the picture into width x height pixels B, G, R, 255 at `dst` with the luma-guided converter, whose
// form follows the processor. The converter reads w / 2 x h / 2 chroma with V at 5 / 4 of the luma size, so
// an odd-size picture is first laid out that way in `repack` (its odd last column and row then take the
// chroma of their neighbours). A picture
// too small to convert leaves zeros. False, with nothing written, when the buffer does not hold the picture
// or memory for `repack` is out.
bool PictureToBgra(const VideoFrame& picture, uint8_t* dst, std::vector<uint8_t>& repack);

// Bytes of an I420 picture, computed in 64 bits; 0 for an empty size. The planes are tightly packed: Y of
// w x h, then U and V of (w / 2) x (h / 2) each, so the last column and row of an odd picture share the
// chroma of their neighbours. Decoders and the capture conversions lay pictures out the same way.
uint64_t I420Bytes(uint64_t width, uint64_t height);
// Bytes of a picture of the given hook raw type.
uint64_t PictureBytes(int32_t raw_type, uint64_t width, uint64_t height);

}  // namespace ovx_engine
