// The pre-analysis and QP library as an application meets it in the shipped library: the library opened at run
// time and reached through its five exported names alone, giving picture for picture what the library linked
// into this program gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/shared_library.h"
#include "ovx/pvc.h"

namespace {

struct Entries {
  decltype(&PVC_Create) create = &PVC_Create;
  decltype(&PVC_PreAnalyse) pre_analyse = &PVC_PreAnalyse;
  decltype(&PVC_CalQPInfo) qp_info = &PVC_CalQPInfo;
  decltype(&PVC_RcNewPostProcess) post_process = &PVC_RcNewPostProcess;
  decltype(&PVC_Delete) destroy = &PVC_Delete;
};

template <typename F>
void Bind(const ovx_test::SharedLibrary& library, const char* name, F& entry) {
  entry = reinterpret_cast<F>(library.Find(name));
  EXPECT_NE(entry, nullptr) << name << " is not exported";
}

void* PVC_CALL Allocate(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void PVC_CALL Release(uintptr_t, uintptr_t, void* block) { std::free(block); }
void PVC_CALL Log(uintptr_t, uintptr_t, int32_t, const char*, ...) {}

constexpr int kWidth = 320;
constexpr int kHeight = 192;

// A textured page with a block of video moving over it, so that the moving region and rate control have
// something to do.
std::vector<uint8_t> Picture(int number) {
  std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool moving = x >= 40 + number * 6 && x < 140 + number * 6 && y >= 30 && y < 130;
      yuv[y * kWidth + x] =
          static_cast<uint8_t>(moving ? (x * 7 + y * 3 + number * 29) ^ (x * y) : (x / 8 + y / 8) * 9);
    }
  }
  return yuv;
}

struct Step {
  int32_t pre_result = 0;
  PVC_PREA_OUTARGS pre{};
  int32_t qp_result = 0;
  PVC_QP_OUTARGS qp{};
  int32_t post_result = 0;
};

// Twelve pictures through one handle as the H.265 encoder's front drives it.
std::vector<Step> DrivePictures(const Entries& pvc) {
  PVC_INIT_PARAM init{};
  init.iMaxWidth = kWidth;
  init.iMaxHeight = kHeight;
  init.sceneMode = 0;
  init.MallocFxn = &Allocate;
  init.FreeFxn = &Release;
  init.LogFxn = &Log;
  PVC_HANDLE handle = nullptr;
  EXPECT_EQ(pvc.create(&handle, &init), PVC_OK);
  std::vector<Step> steps;
  if (handle == nullptr) return steps;
  for (int i = 0; i < 12; ++i) {
    const std::vector<uint8_t> yuv = Picture(i);
    PVC_PREA_INARGS in{};
    in.pY = yuv.data();
    in.pU = yuv.data() + kWidth * kHeight;
    in.pV = in.pU + kWidth * kHeight / 4;
    in.timeStamp = static_cast<uint64_t>(i) * 66;
    in.keyFrame = i == 0 ? 1 : 0;
    in.PicWidth = kWidth;
    in.PicHeight = kHeight;
    in.bitrate = 600000;
    in.framerate = 15;
    in.videoAreaRatioPar = 10;
    in.enableActivity = in.enableSkinDetect = in.enableBlockQp = in.enableScrollCheck = 1;
    Step step;
    step.pre_result = pvc.pre_analyse(handle, &in, &step.pre);
    PVC_QP_INARGS q{};
    q.keyFrame = in.keyFrame;
    q.bitrate = in.bitrate;
    q.framerate = in.framerate;
    q.slideWindowPeriod = 15;
    q.maxFrameSizeRatio = 3.0f;
    step.qp_result = pvc.qp_info(handle, &q, &step.qp);
    step.post_result = pvc.post_process(handle, step.qp.targetBits);
    steps.push_back(step);
  }
  EXPECT_EQ(pvc.destroy(handle), PVC_OK);
  return steps;
}

TEST(ExportedPvc, GivesWhatTheLinkedLibraryGives) {
  std::string error;
  const std::unique_ptr<ovx_test::SharedLibrary> library = ovx_test::SharedLibrary::OpenEngine(error);
  ASSERT_NE(library, nullptr) << error;
  Entries exported;
  Bind(*library, "PVC_Create", exported.create);
  Bind(*library, "PVC_PreAnalyse", exported.pre_analyse);
  Bind(*library, "PVC_CalQPInfo", exported.qp_info);
  Bind(*library, "PVC_RcNewPostProcess", exported.post_process);
  Bind(*library, "PVC_Delete", exported.destroy);
  if (HasFailure()) return;
  ASSERT_NE(reinterpret_cast<void*>(exported.create), reinterpret_cast<void*>(&PVC_Create));

  const std::vector<Step> linked = DrivePictures(Entries{});
  const std::vector<Step> shipped = DrivePictures(exported);
  ASSERT_EQ(shipped.size(), linked.size());
  for (size_t i = 0; i < linked.size(); ++i) {
    EXPECT_EQ(shipped[i].pre_result, PVC_OK);
    EXPECT_EQ(shipped[i].qp_result, PVC_OK);
    EXPECT_EQ(shipped[i].post_result, PVC_OK);
    // Byte for byte: the records are packed, and equal doubles here have equal bytes.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(&shipped[i], &linked[i], sizeof(Step)), 0) << "picture " << i;
    EXPECT_GT(shipped[i].qp.qp, 0) << "picture " << i;
  }
  // The pictures gave the analysis something to find: its moving region follows the block across the page.
  EXPECT_GT(shipped.back().pre.regionLeft, shipped[1].pre.regionLeft);
}

}  // namespace
