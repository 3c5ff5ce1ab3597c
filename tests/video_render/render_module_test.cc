#include <gtest/gtest.h>

#include <new>

#include "video_render/counted_new.h"
#include "video_render/render_fakes.h"
#include "video_render/video_render.h"

namespace ovx_engine {
namespace {

TEST(RenderModuleTest, ThisPlatformRefusesWindowRenderers) {
  int window = 0;
  EXPECT_EQ(VideoRender::CreateVideoRender(1, &window, 13), nullptr);
  auto layer = std::make_unique<FakeLayer>();
  layer->init_result = -1;
  EXPECT_EQ(VideoRender::CreateVideoRender(1, &window, std::move(layer)), nullptr);
}

TEST(RenderModuleTest, StreamsAreAddedOnceAndLookupsAnswerAsTheirTableSays) {
  auto owned = std::make_unique<FakeLayer>();
  FakeLayer& layer = *owned;
  int window = 0;
  auto module = VideoRender::CreateVideoRender(1, &window, std::move(owned));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetWindow(), &window);

  VideoRenderCallback* sink = module->AddIncomingRenderStream(5, 0, 0, 0, 1, 1);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(module->AddIncomingRenderStream(5, 0, 0, 0, 1, 1), nullptr);
  layer.refuse = true;
  EXPECT_EQ(module->AddIncomingRenderStream(6, 0, 0, 0, 1, 1), nullptr);
  EXPECT_FALSE(module->HasIncomingRenderStream(6));
  EXPECT_EQ(module->GetNumIncomingRenderStreams(), 1u);

  VideoFrame frame;
  EXPECT_EQ(module->StartRender(9), -1);
  EXPECT_EQ(module->MirrorRenderStream(9, true, true, true), 0);
  EXPECT_EQ(module->GetLastRenderedFrame(9, frame), -1);
  EXPECT_EQ(module->SetStartImage(9, frame), -1);
  EXPECT_EQ(module->SetRenderScaleRate(5, 1, 1, 1), -1);
  EXPECT_EQ(module->ChangeWindow(&window), -1);

  ASSERT_EQ(module->StartRender(5), 0);
  FillFrame(frame, 16, 16);
  EXPECT_EQ(sink->RenderFrame(5, frame), 0);
  EXPECT_EQ(layer.channels.at(5)->frames, 1);
  VideoFrame last;
  EXPECT_EQ(module->GetLastRenderedFrame(5, last), 0);
  EXPECT_EQ(last.Width(), 16);

  RenderChrStatistics statistics;
  module->GetRenderChrStatics(5, statistics);
  EXPECT_EQ(statistics.total_frames, 1u);
  EXPECT_EQ(statistics.width, 0u);  // no size listener
}

TEST(RenderModuleTest, AStreamLetsGoOfItsChannelBeforeTheLayerDeletesIt) {
  // The image thread of a running stream draws the start image; deleting the stream while it runs must not
  // leave it drawing into the deleted channel (ASan sees it if it does).
  auto owned = std::make_unique<FakeLayer>();
  int window = 0;
  auto module = VideoRender::CreateVideoRender(1, &window, std::move(owned));
  ASSERT_NE(module, nullptr);
  VideoFrame start;
  FillFrame(start, 8, 8);
  for (uint32_t id = 1; id <= 3; ++id) {
    ASSERT_NE(module->AddIncomingRenderStream(id, 0, 0, 0, 1, 1), nullptr);
    ASSERT_EQ(module->SetStartImage(id, start), 0);
    ASSERT_EQ(module->StartRender(id), 0);
  }
  EXPECT_EQ(module->DeleteIncomingRenderStream(2), 0);
  EXPECT_EQ(module->DeleteIncomingRenderStream(2), -1);
  module.reset();  // the remaining streams go with the module
}

// Running out of memory at any allocation of an add leaves the layer with a channel for every stream the
// module holds and for no other, so no channel is left drawing for a stream that was never added.
TEST(RenderModuleTest, AnAddThatRunsOutOfMemoryLeavesNoChannelBehind) {
  auto owned = std::make_unique<FakeLayer>();
  FakeLayer& layer = *owned;
  int window = 0;
  auto module = VideoRender::CreateVideoRender(1, &window, std::move(owned));
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1), nullptr);
  int failures = 0;
  for (int n = 0;; ++n) {
    SCOPED_TRACE(n);
    VideoRenderCallback* sink = nullptr;
    ovx_test::FailAllocationOfThisThread(n);
    try {
      sink = module->AddIncomingRenderStream(2, 0, 0, 0, 1, 1);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    const bool all_tried = ovx_test::AllocationFailurePending();
    ovx_test::FailAllocationOfThisThread(-1);
    EXPECT_EQ(layer.channels.size(), module->GetNumIncomingRenderStreams());
    EXPECT_EQ(layer.channels.count(2), module->HasIncomingRenderStream(2) ? 1u : 0u);
    if (sink != nullptr) {
      EXPECT_EQ(module->DeleteIncomingRenderStream(2), 0);
    }
    if (all_tried) {
      EXPECT_NE(sink, nullptr);
      break;
    }
  }
  EXPECT_GE(failures, 3);
  // Stream 1 was never disturbed.
  ASSERT_EQ(module->StartRender(1), 0);
  EXPECT_EQ(layer.channels.size(), 1u);
}

}  // namespace
}  // namespace ovx_engine
