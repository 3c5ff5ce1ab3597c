// What the pre-analysis decides on whole clips: the first picture, still pictures, natural motion against
// scrolled documents, cuts, and the same numbers from every kernel tier and on every platform.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pvc/analysis/pre_analysis.h"
#include "pvc/kernels/kernel_table.h"
#include "pvc_harness.h"
#include "simd/isa.h"

namespace ovx_pvc_test {
namespace {

// The index of the first picture with the video flag set, or -1.
int FirstVideo(const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].pre.isVideoOut) return static_cast<int>(i);
  return -1;
}

std::vector<Step> RunAll(FrontDriver& s, const std::vector<ovx_test::I420Picture>& pictures) {
  std::vector<Step> steps;
  steps.reserve(pictures.size());
  for (const auto& p : pictures) steps.push_back(s.Run(p));
  return steps;
}

TEST(PvcAnalysis, FirstPictureIsASceneChangeAndAStillOneCostsOneABlock) {
  constexpr int kW = 352, kH = 200;  // neither a multiple of 32: partial blocks at the right and the bottom
  FrontDriver s(kW, kH);
  const ovx_test::I420Picture pic = ovx_test::TestScene(kW, kH).Picture(5);
  const Step first = s.Run(pic);
  EXPECT_EQ(first.pre.sceneChange, 1);
  EXPECT_EQ(first.pre.totalCost, first.pre.totalIntraCost) << "an I picture has no inter cost";
  EXPECT_EQ(first.pre.intraBlockPercent, 100);
  EXPECT_EQ(first.pre.regionLeft, 0);
  EXPECT_EQ(first.pre.regionTop, 0);
  EXPECT_EQ(first.pre.regionRight, kW / 32 - 1);
  EXPECT_EQ(first.pre.regionBottom, kH / 32 - 1);
  EXPECT_EQ(first.pre.isVideoOut, 0);

  // The same picture again: every whole block matches at (0, 0), SAD 0, cost 1; no region.
  const Step still = s.Run(pic);
  EXPECT_EQ(still.pre.sceneChange, 0);
  EXPECT_EQ(still.pre.totalCost, (kW / 32) * (kH / 32));
  EXPECT_EQ(still.pre.regionRight, 0);
  EXPECT_EQ(still.pre.regionBottom, 0);
  EXPECT_EQ(still.pre.regionIntraRatio, 0.0);
}

// Natural motion turns the flag on after 45 pictures whose raw decision was video; six still pictures (no moving
// region) turn it off.
void ExpectVideoThenStill(const std::vector<ovx_test::I420Picture>& clip) {
  ASSERT_GE(clip.size(), 60u);
  FrontDriver s(clip[0].width, clip[0].height);
  const std::vector<Step> steps = RunAll(s, clip);
  const int first = FirstVideo(steps);
  EXPECT_GE(first, 40);
  EXPECT_LE(first, 55);
  ASSERT_TRUE(steps.back().pre.isVideoOut);
  for (int i = 1; i <= 6; ++i) {
    const Step still = s.Run(clip.back());
    EXPECT_EQ(still.pre.isVideoOut, i < 6) << "still picture " << i;
  }
}

TEST(PvcAnalysis, NaturalMotionIsVideoAndStillPicturesEndIt) {
  const ovx_test::TestScene scene(640, 360);
  std::vector<ovx_test::I420Picture> clip;
  clip.reserve(70);
  for (int i = 0; i < 70; ++i) clip.push_back(scene.Picture(i));
  ExpectVideoThenStill(clip);
}

TEST(PvcAnalysis, ConformanceClipIsVideo) {
  const auto clip = DecodeConformance("HPCV_BRCM_A.264", 90);
  if (!clip) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  ExpectVideoThenStill(*clip);
}

// A document scrolled by whole quarter-plane rows matches as unchanged; by fractions it changes everywhere, and
// then either the block classes find text or the scroll test finds the region moving as a whole.
TEST(PvcAnalysis, ScrolledDocumentsAreNotVideo) {
  for (const char* motion : {"scroll:1", "scroll:3", "scroll:4", "scroll:6", "scroll:10", "scroll:16"}) {
    const auto clip = MakeContentClip("document", std::string("--frames 100 --motion ") + motion);
    ASSERT_TRUE(clip) << motion;
    FrontDriver s(1920, 1080);
    const std::vector<Step> steps = RunAll(s, *clip);
    EXPECT_EQ(FirstVideo(steps), -1) << motion;
  }
}

// The scroll test is what keeps a document scrolled by a few lines a picture from counting as video.
TEST(PvcAnalysis, TheScrollTestVetoesAScrolledDocument) {
  const auto clip = MakeContentClip("document", "--frames 90 --motion scroll:6");
  ASSERT_TRUE(clip);
  for (const bool check : {true, false}) {
    FrontDriver s(1920, 1080);
    s.scroll_check = check;
    const std::vector<Step> steps = RunAll(s, *clip);
    if (check) {
      EXPECT_EQ(FirstVideo(steps), -1);
    } else {
      EXPECT_NE(FirstVideo(steps), -1) << "without the scroll test the document would count as video";
    }
  }
}

// A block of a faint vertical ramp moved up two rows differs from its own position by only 2 a sample: the
// search must still try the rows above it before it settles.
TEST(PvcAnalysis, TheVerticalSearchLooksAboveANearMatch) {
  constexpr int kBorder = 32, kSize = 80, kStride = kSize + 2 * kBorder;
  std::vector<uint8_t> prev(static_cast<size_t>(kStride) * kStride);
  for (int y = 0; y < kStride; ++y)
    for (int x = 0; x < kStride; ++x) prev[static_cast<size_t>(y) * kStride + x] = static_cast<uint8_t>(40 + y);
  const uint8_t* origin = prev.data() + kBorder * kStride + kBorder;
  ovx_pvc::PvcKernelTable k;
  ovx_pvc::PvcInitCKernels(k);
  for (const int shift : {-2, -4, 3}) {
    constexpr int kX = 16, kY = 32;
    alignas(16) uint8_t block[8 * ovx_pvc::kPvcBlockStride] = {};
    for (int j = 0; j < 8; ++j)
      std::memcpy(block + j * ovx_pvc::kPvcBlockStride, origin + (kY + shift + j) * kStride + kX, 8);
    const ovx_pvc::VerticalMatch m = ovx_pvc::SearchVertically(k, block, origin, kStride, kX, kY, kSize, kSize);
    EXPECT_EQ(m.cost, 0) << shift;
    EXPECT_EQ(m.row - kY, shift) << shift;
  }
}

TEST(PvcAnalysis, ACutBetweenClipsIsASceneChangeThere) {
  auto first = MakeContentClip("document", "--size 640x360 --frames 24 --motion scroll:2");
  auto second = MakeContentClip("code", "--size 640x360 --frames 16 --motion scroll:2");
  ASSERT_TRUE(first && second);
  // Natural motion after the document, then the source listing.
  std::vector<ovx_test::I420Picture> clip = *first;
  const ovx_test::TestScene scene(640, 360);
  for (int i = 0; i < 16; ++i) clip.push_back(scene.Picture(i));
  clip.insert(clip.end(), second->begin(), second->end());
  FrontDriver s(640, 360);
  const std::vector<Step> steps = RunAll(s, clip);
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(steps[i].pre.sceneChange, i == 0 || i == 24 || i == 40 ? 1 : 0) << "picture " << i;
}

// A digest of every output over a clip with every measure switched on.
uint64_t Digest(const ovx_engine::CpuInfo& cpu, int pictures) {
  constexpr int kW = 416, kH = 240;
  TestAllocator a;
  const PVC_INIT_PARAM p = a.Init(kW, kH);
  PVC_HANDLE h = nullptr;
  if (PVC_Create(&h, &p) != PVC_OK) return 0;
  PVC_Delete(h);
  FrontDriver s(kW, kH, cpu);
  const ovx_test::TestScene scene(kW, kH);
  uint64_t digest = 1469598103934665603ull;
  const auto mix = [&](const void* data, size_t n) {
    for (size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  };
  for (int i = 0; i < pictures; ++i) {
    // Motion, then a repeat, then motion again; every measure on.
    const ovx_test::I420Picture pic = scene.Picture(i < 30 || i > 36 ? i : 30);
    PVC_PREA_INARGS in = FrontArgs(pic, 800000, 25);
    in.keyFrame = i == 0 || i == 50;
    in.enableActivity = in.enableSkinDetect = in.enableBlockQp = 1;
    PVC_PREA_OUTARGS out{};
    if (PVC_PreAnalyse(s.handle(), &in, &out) != PVC_OK) return 0;
    PVC_QP_INARGS q = FrontQpArgs(in.keyFrame, out.isVideoOut ? 2 : 1, 800000, 25);
    q.hierarchyFlag = i >= 40;
    q.i3PpDiffRatioMode = i >= 40 ? 3 : 0;
    PVC_QP_OUTARGS qout{};
    if (PVC_CalQPInfo(s.handle(), &q, &qout) != PVC_OK) return 0;
    PVC_RcNewPostProcess(s.handle(), qout.targetBits / 2 + (i % 7) * 3000);
    mix(&out, sizeof out);
    mix(&qout, sizeof qout);
  }
  return digest;
}

TEST(PvcAnalysis, EveryTierAndPlatformGivesTheSameNumbers) {
  const ovx_engine::CpuInfo& machine = ovx_engine::DetectCpu();
  const uint64_t c = Digest(ovx_engine::CpuInfo::Baseline(), 60);
  for (ovx::simd::Isa tier : {ovx::simd::Isa::kSse2, ovx::simd::Isa::kSsse3, ovx::simd::Isa::kAvx2}) {
    if (!ovx::simd::Supports(machine, tier)) continue;
    EXPECT_EQ(Digest(ovx::simd::CpuUpTo(tier, machine), 60), c) << ovx::simd::IsaName(tier);
  }
  // The same on every build: 32-bit and 64-bit, Linux and Windows.
  EXPECT_EQ(c, 16151030981817069749u);
}

}  // namespace
}  // namespace ovx_pvc_test
