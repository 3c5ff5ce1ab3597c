// A NAL unit that cannot be delivered whole must fail the picture, and the stream must start again
// from an IDR picture.
#include <gtest/gtest.h>

#include "h264_encoder/encoder_context.h"
#include "h264_encoder/encoder_harness.h"

namespace ovx_h264e_test {
namespace {

TEST(NalOutput, LostUnitFailsThePictureAndTheNextIsIdr) {
  for (const int threads : {1, 2}) {
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
    init.iThreadNum = threads;
    ASSERT_EQ(h.Create(init), 0);
    ASSERT_EQ(h.Control(Harness::DefaultControl(176, 144, 300)), 0);
    ovx_test::TestScene scene(176, 144);
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(scene.Picture(0), &out), 0);
    ASSERT_EQ(h.Encode(scene.Picture(1), &out), 0);
    EXPECT_EQ(out.eFrmType, IKV264E_FRAME_P);
    // Room for the start code and a few bytes only: the slice of the last context cannot be framed.
    ovx_h264e::SliceContext& last = static_cast<ovx_h264e::Encoder*>(h.handle())->slices[threads - 1];
    const size_t capacity = last.out_capacity;
    last.out_capacity = 8;
    const int errors = h.errors_logged();
    const size_t units = h.delivered().units.size();
    EXPECT_EQ(h.Encode(scene.Picture(2), &out), IKV264E_ERR_NO_MEMORY) << threads;
    EXPECT_GT(h.errors_logged(), errors);
    EXPECT_EQ(h.delivered().units.size(), units + static_cast<size_t>(threads - 1)) << threads;
    last.out_capacity = capacity;
    ASSERT_EQ(h.Encode(scene.Picture(3), &out), 0);
    EXPECT_EQ(out.eFrmType, IKV264E_FRAME_IDR) << threads;
    ASSERT_EQ(h.Encode(scene.Picture(4), &out), 0);
    EXPECT_EQ(out.eFrmType, IKV264E_FRAME_P) << threads;
  }
}

}  // namespace
}  // namespace ovx_h264e_test
