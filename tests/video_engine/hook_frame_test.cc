// Pictures shown to a hook in 32-bit pixels: the conversion reads only what the picture's buffer holds.
#include "video_engine/common/hook_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "system_wrappers/video_frame.h"

namespace ovx_engine {
namespace {

class CountingHook : public DataHook {
 public:
  int32_t OnHookData(DataHookFrameInfo* info) override {
    ++calls;
    last = *info;
    return 0;
  }
  int calls = 0;
  DataHookFrameInfo last;
};

void FillPicture(VideoFrame& frame, int w, int h, uint32_t bytes) {
  frame.VerifyAndAllocate(bytes);
  std::memset(frame.Buffer(), 128, bytes);
  frame.SetLength(bytes);
  frame.SetWidth(w);
  frame.SetHeight(h);
}

TEST(HookFrame, PixelHooksSkipPicturesShorterThanTheirLayout) {
  CountingHook hook;
  HookSlot slot;
  slot.Set(&hook);
  std::vector<uint8_t> scratch;
  for (const int32_t type : {kHookRawBgra, kHookRawRgba, kHookRawArgb}) {
    // An odd-size picture as laid out by a producer with w / 2 x h / 2 chroma planes.
    VideoFrame odd;
    FillPicture(odd, 5, 5, 5 * 5 + 2 * 2 * 2);
    EXPECT_FALSE(RunPictureHook(slot, odd, type, scratch).has_value()) << type;
  }
  EXPECT_EQ(hook.calls, 0);

  // A picture that holds the engine's layout is converted and shown, at its size.
  VideoFrame whole;
  FillPicture(whole, 5, 5, static_cast<uint32_t>(I420Bytes(5, 5)));
  const auto shown = RunPictureHook(slot, whole, kHookRawBgra, scratch);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.last.length, 5u * 5u * 4u);
  EXPECT_EQ(shown->width, 5u);
  slot.Clear();
}

}  // namespace
}  // namespace ovx_engine
