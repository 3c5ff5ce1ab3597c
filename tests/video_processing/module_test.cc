#include "video_processing/video_processing_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "support/simulated_clock.h"
#include "video_processing/beauty/algorithm_engine.h"
#include "video_processing/beauty/brightening.h"
#include "video_processing/beauty/face_beauty.h"

namespace ovx_engine {
namespace {

TEST(VPMBrightening, LiftsFlatAreasAlongTheCurve) {
  struct Case {
    uint8_t level, expected;
  } cases[] = {{200, 203}, {62, 66}, {100, 103}, {0, 0}, {255, 255}};
  for (const auto& c : cases) {
    std::vector<uint8_t> luma(16 * 8, c.level);
    VPMBrightening b;
    b.Process(luma.data(), 16, 8);
    EXPECT_EQ(luma[4 * 16 + 7], c.expected) << int(c.level);
    EXPECT_EQ(luma[0], kBrighteningCurve[c.level]);  // the top row takes the curve alone
  }
  // Strong edges clamp before the curve; a size change remakes the planes.
  std::vector<uint8_t> edge(8 * 3, 0);
  edge[8 + 3] = 255;
  VPMBrightening b;
  b.Process(edge.data(), 8, 3);
  EXPECT_EQ(edge[8 + 3], 255);
  std::vector<uint8_t> small(4 * 4, 100);
  b.Process(small.data(), 4, 4);
  EXPECT_EQ(small[5], 103);
  b.Process(nullptr, 4, 4);
}

CpuInfo Cores(int logical, int physical = 4) {
  CpuInfo cpu;
  cpu.sse2 = true;
  cpu.logical_processors = logical;
  cpu.physical_cores = physical;
  return cpu;
}

// The skin smoothing needs both four physical cores and five logical processors.
TEST(VPMFaceBeauty, TheMethodFollowsPhysicalAndLogicalCounts) {
  EXPECT_EQ(VPMFaceBeauty(Cores(8, 4)).method(), 0);
  EXPECT_EQ(VPMFaceBeauty(Cores(8, 2)).method(), 1);  // hyper-threads are not cores
  EXPECT_EQ(VPMFaceBeauty(Cores(4, 4)).method(), 1);
  EXPECT_EQ(VPMFaceBeauty(Cores(8, 0)).method(), 1);  // counts the system would not give
}

// On every form the description can pick: plain, SSE2, AVX2.
TEST(VPMFaceBeauty, BoxFilterEvensFlatNoiseAndKeepsEdges) {
  for (const int form : {0, 1, 2}) {
    CpuInfo cpu = Cores(4);
    cpu.sse = cpu.sse2 = form >= 1;
    cpu.avx = cpu.avx2 = form == 2;
    const CpuInfo& here = DetectCpu();
    if ((form >= 1 && !(here.sse && here.sse2)) || (form == 2 && !(here.avx && here.avx2))) continue;
    VPMFaceBeauty beauty(cpu);
    ASSERT_EQ(beauty.method(), 1);
    const uint32_t w = 64, h = 48;
    std::vector<uint8_t> frame(w * h * 3 / 2, 128);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) frame[y * w + x] = static_cast<uint8_t>(x < 32 ? 60 + (x + y) % 3 : 200);
    }
    const auto before = frame;
    ASSERT_EQ(beauty.Process(frame.data(), w, h), 0);
    EXPECT_EQ(frame[10 * w + 60], 200) << form;                       // a flat window: unchanged
    EXPECT_NEAR(frame[10 * w + 31], before[10 * w + 31], 2) << form;  // at the edge: kept
    int spread = 0;
    for (uint32_t x = 4; x < 20; ++x) spread = std::max(spread, std::abs(frame[20 * w + x] - 61));
    EXPECT_LE(spread, 1) << form;                        // the faint ripple is evened out
    EXPECT_EQ(beauty.Process(frame.data(), 16, 16), 0);  // too small for the windows: untouched
  }
}

TEST(VPMBrightening, EveryKernelRowGivesThePlainBytes) {
  std::mt19937 rng(11);
  for (const int width : {3, 17, 40, 64}) {
    const int height = 5;
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height), eighth(luma.size());
    for (uint8_t& p : luma) p = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < luma.size(); ++i) eighth[i] = static_cast<uint8_t>((luma[i] + 4) >> 3);
    const int count = width * (height - 2);
    std::vector<uint8_t> expected = luma;
    brighten::c::BrightenRun(expected.data() + width, eighth.data() + width, width, count);
    for (const auto& row : brighten::kBrightenRows) {
      if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
      std::vector<uint8_t> got = luma;
      row.fn(got.data() + width, eighth.data() + width, width, count);
      EXPECT_EQ(got, expected) << row.name << " " << width;
    }
  }
}

TEST(AlgorithmEngine, ProcessorsLiveWhileTheirFeatureIsOn) {
  for (const int cores : {4, 8}) {
    ZUBEngineAPI* engine = ZUBEngineAPI::Create(7, Cores(cores));
    ASSERT_NE(engine, nullptr);
    const uint32_t w = 64, h = 48;
    std::vector<uint8_t> frame(w * h * 3 / 2, 100);
    // Off: the face beauty reports its absence, the brightening leaves the frame alone.
    EXPECT_EQ(engine->ProcessFaceBeauty(frame.data(), w, h), -5);
    engine->ProcessBrightening(frame.data(), w, h);
    EXPECT_EQ(frame[0], 100);
    EXPECT_FALSE(engine->IsFaceBeautyBoxFilter());
    EXPECT_EQ(engine->ToggleFaceBeautyHandle(0), 0);  // already off
    // On, twice: one processor; the box filter only on machines of few cores.
    EXPECT_EQ(engine->ToggleFaceBeautyHandle(1), 0);
    EXPECT_EQ(engine->ToggleFaceBeautyHandle(1), 0);
    EXPECT_EQ(engine->IsFaceBeautyBoxFilter(), cores < 5);
    EXPECT_EQ(engine->ProcessFaceBeauty(frame.data(), w, h), 0);
    EXPECT_EQ(engine->ToggleBrighteningHandle(1), 0);
    std::vector<uint8_t> flat(w * h * 3 / 2, 100);
    engine->ProcessBrightening(flat.data(), w, h);
    EXPECT_EQ(flat[0], kBrighteningCurve[100]);
    // A release keeps the processors: the next frame sets them up again.
    engine->ReleaseFaceBeauty();
    engine->ReleaseBrightening();
    EXPECT_EQ(engine->ProcessFaceBeauty(frame.data(), w, h), 0);
    EXPECT_EQ(engine->ToggleFaceBeautyHandle(0), 0);
    EXPECT_EQ(engine->ProcessFaceBeauty(frame.data(), w, h), -5);
    EXPECT_EQ(ZUBEngineAPI::Destroy(&engine), 1);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(ZUBEngineAPI::Destroy(&engine), 1);
  }
}

TEST(VPMFaceBeauty, BoxFilterFollowsTheWindowMeansExactly) {
  // The Lee filter written out pixel by pixel: 15 x 15 windows over edge-repeated rows and columns, the
  // first column's means in floating point, the others' as whole-number divisions. The box filter needs no
  // least size: pictures narrower and lower than a window are filtered too.
  struct Size {
    int w, h;
  } sizes[] = {{45, 30}, {9, 5}, {1, 3}};
  for (const auto [w, h] : sizes) {
    std::mt19937 rng(17);
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
    for (uint8_t& p : frame) p = static_cast<uint8_t>(60 + rng() % 120);
    std::vector<uint8_t> expected = frame;
    auto at = [&frame, w = w, h = h](int x, int y) {
      return frame[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t s = 0, s2 = 0;
        for (int dy = -7; dy <= 7; ++dy) {
          for (int dx = -7; dx <= 7; ++dx) {
            const uint32_t v = at(x + dx, y + dy);
            s += v;
            s2 += v * v;
          }
        }
        const uint32_t whole_m = s / 225, whole_m2 = s2 / 225;
        const float m = x == 0 ? static_cast<float>(s) / 225 : static_cast<float>(whole_m);
        const float m2 = x == 0 ? static_cast<float>(s2) / 225 : static_cast<float>(whole_m2);
        const float v = m2 - m * m;
        const float p = frame[static_cast<size_t>(y) * w + x];
        expected[static_cast<size_t>(y) * w + x] =
            static_cast<uint8_t>(std::clamp((p - m) * v / (v + 20.0f) + m, 0.0f, 255.0f));
      }
    }
    VPMFaceBeauty beauty(Cores(4));
    ASSERT_EQ(beauty.Process(frame.data(), w, h), 0);
    EXPECT_EQ(frame, expected) << w << "x" << h;
  }
}

// A size that cannot be set up is refused once and stays refused, with its frames untouched, until the size
// changes; no product of its sides is formed.
TEST(VPMFaceBeauty, ARefusedSizeStaysRefusedUntilTheSizeChanges) {
  for (const int logical : {8, 4}) {
    VPMFaceBeauty beauty(Cores(logical));
    std::vector<uint8_t> frame(64 * 48 * 3 / 2, 100);
    const std::vector<uint8_t> before = frame;
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1u << 20, 1u << 20}, {0xFFFFFFFFu, 1u}}) {
      EXPECT_EQ(beauty.Process(frame.data(), w, h), 1);
      EXPECT_FALSE(beauty.Init(w, h));
      EXPECT_EQ(beauty.Process(frame.data(), w, h), 1);
    }
    EXPECT_EQ(frame, before);
    EXPECT_EQ(beauty.Process(frame.data(), 64, 48), 0);
    EXPECT_TRUE(beauty.Init(64, 48));  // already set up: nothing changes
  }
}

TEST(VPMFaceBeauty, SkinSmoothingLiftsOnlySkin) {
  VPMFaceBeauty beauty(Cores(8));
  ASSERT_EQ(beauty.method(), 0);
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> frame(w * h * 3 / 2);
  std::fill(frame.begin(), frame.begin() + w * h, 255);
  std::fill(frame.begin() + w * h, frame.end(), 128);  // grey chroma: no skin at all
  ASSERT_EQ(beauty.Process(frame.data(), w, h), 0);
  EXPECT_EQ(frame[20 * w + 20], 254);  // where the skin weight is 0, p becomes 255p/256
  // Skin-coloured chroma (Cb 110, Cr 150) is lifted over a few frames as its history builds.
  std::vector<uint8_t> skin(w * h * 3 / 2);
  for (int n = 0; n < 12; ++n) {
    std::fill(skin.begin(), skin.begin() + w * h, 100);
    std::fill(skin.begin() + w * h, skin.begin() + w * h * 5 / 4, 110);
    std::fill(skin.begin() + w * h * 5 / 4, skin.end(), 150);
    ASSERT_EQ(beauty.Process(skin.data(), w, h), 0);
  }
  EXPECT_GT(skin[24 * w + 32], 100);
  // An odd picture: its last row and column share the chroma, and so the skin weight, of the row and
  // column before them, so flat skin stays flat to the edge.
  const uint32_t ow = 27, oh = 27, area = ow * oh, chroma = (ow / 2) * (oh / 2);
  std::vector<uint8_t> odd(area + area / 4 + chroma, 0);
  std::fill(odd.begin(), odd.begin() + area, 100);
  std::fill(odd.begin() + area, odd.begin() + area + chroma, 110);
  std::fill(odd.begin() + area + area / 4, odd.end(), 150);
  ASSERT_EQ(beauty.Process(odd.data(), ow, oh), 0);
  EXPECT_GT(odd[0], 100);
  for (uint32_t i = 0; i < area; ++i) ASSERT_EQ(odd[i], odd[0]) << i % ow << "," << i / ow;
}

TEST(VideoProcessingModule, AnswersWithoutMembersAndSwitchesFilters) {
  auto capture = VideoProcessingModule::Create(5, false);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->DecimatedFrameRate(), 30u);
  EXPECT_EQ(capture->GetTargetFrameRate(), 30);
  VideoFrame frame;
  const VideoFrame* out = nullptr;
  ASSERT_EQ(frame.VerifyAndAllocate(64 * 48 * 3 / 2), 0);
  frame.SetWidth(64);
  frame.SetHeight(48);
  frame.SetLength(64 * 48 * 3 / 2);
  std::fill(frame.Buffer(), frame.Buffer() + frame.Length(), 100);
  EXPECT_EQ(capture->PreprocessFrame(&frame, &out, 1), -2);
  EXPECT_EQ(capture->WorkingFrame(), nullptr);
  EXPECT_EQ(capture->Denoising(frame), -2);
  EXPECT_EQ(capture->Deflickering(frame, nullptr), -2);
  EXPECT_EQ(capture->BackgroundProcess(frame), -2);
  EXPECT_EQ(capture->SetProcessParams({}), 0);
  ProcessParams only_multi;
  only_multi.mask = ProcessParams::kMultiFrameDenoising;
  only_multi.multi_frame_denoising = 1;
  EXPECT_EQ(capture->SetProcessParams(only_multi), 0);
  EXPECT_EQ(capture->Denoising(frame), -2);

  ProcessParams on;
  on.mask = ProcessParams::kDenoising | ProcessParams::kDeflickering | ProcessParams::kBrightening;
  on.denoising = on.deflickering = on.brightening = 1;
  EXPECT_EQ(capture->SetProcessParams(on), 0);
  EXPECT_EQ(capture->SetProcessParams(on), 0);  // enabling twice restarts the denoiser
  int32_t passes = 0, reserved = -1;
  capture->GetDenoisingPasses(passes, reserved);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(capture->Denoising(frame), 0);
  FrameStats stats;
  ASSERT_EQ(VideoProcessingModule::GetFrameStats(stats, frame), 0);
  EXPECT_EQ(capture->Deflickering(frame, &stats), 0);
  capture->Brightening(frame);
  EXPECT_EQ(frame.Buffer()[64 * 10 + 10], 103);
  EXPECT_EQ(capture->ColorEnhancement(frame), 0);
  EXPECT_EQ(capture->FaceBeauty(frame), -5);
  ProcessParams beauty;
  beauty.mask = ProcessParams::kFaceBeauty;
  beauty.face_beauty = 1;
  EXPECT_EQ(capture->SetProcessParams(beauty), 0);
  EXPECT_EQ(capture->FaceBeauty(frame), 0);

  ovx_test::SimulatedClock clock;
  auto encode = VideoProcessingModule::Create(6, true, clock);
  EXPECT_EQ(encode->SetMaxFrameRate(0), -3);
  ASSERT_EQ(encode->SetTargetResolution(32, 24, 30), 0);
  clock.AdvanceMs(40);
  ASSERT_EQ(encode->PreprocessFrame(&frame, &out, 1), 0);
  EXPECT_EQ(out->Width(), 32);
  EXPECT_EQ(out, encode->WorkingFrame());  // the scaled picture is the module's own, for the caller to stamp
  ASSERT_NE(encode->GetContentMetrics(), nullptr);
}

TEST(VideoProcessingModule, InferenceModesFollowTheMachine) {
  const std::string win10 = "Microsoft Windows 10 Pro";
  struct Case {
    const char* what;
    MachineFacts facts;
    uint8_t modes;
  };
  const Case cases[] = {
      {"32-bit Windows 10", {false, win10, "Intel(R) Core(TM) i7-8550U", {"Intel(R) UHD Graphics 620"}}, 0},
      {"Windows 7", {true, "Microsoft Windows 7", "Intel(R) Core(TM) i7-8550U", {"Intel(R) UHD Graphics 620"}}, 0},
      {"eighth generation", {true, win10, "Intel(R) Core(TM) i7-8550U CPU", {"Intel(R) UHD Graphics 620"}}, 3},
      {"fourth generation", {true, win10, "Intel(R) Core(TM) i5-4590 CPU", {"Intel(R) HD Graphics 4600"}}, 0},
      {"tenth generation", {true, win10, "Intel(R) Core(TM) i7-10510U", {"Intel(R) UHD Graphics"}}, 3},
      {"other adapter", {true, win10, "Intel(R) Core(TM) i7-8550U", {"Radeon RX 580"}}, 1},
      {"Celeron", {true, win10, "Intel(R) Celeron(R) CPU N4200", {"Radeon RX 580"}}, 1},
      {"Xeon", {true, win10, "Intel(R) Xeon(R) CPU E5-2680", {"Intel(R) HD Graphics P530"}}, 3},
      {"Core without a dash", {true, win10, "Intel(R) Core(TM) M", {"Intel(R) HD Graphics 5300"}}, 0},
      {"another maker", {true, win10, "AMD Ryzen 7 3700X", {"Intel(R) HD Graphics 630"}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VideoProcessingModule::CheckOpenvinoMode(c.facts), c.modes) << c.what;
  // This machine is not 64-bit Windows 10 as the check sees it, or it is: either way a byte of the two bits.
  EXPECT_EQ(VideoProcessingModule::CheckOpenvinoMode() & ~(kInferOnCpu | kInferOnGpu), 0);

  EXPECT_EQ(VideoProcessingModule::LoadAlgoCommonResources(nullptr), -3);
  AlgoInitParams params;
  params.algo_mask = 0x1;  // not the background family: nothing to load
  EXPECT_EQ(VideoProcessingModule::LoadAlgoCommonResources(&params), 0);
}

}  // namespace
}  // namespace ovx_engine
