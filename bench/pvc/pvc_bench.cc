// PVC_PreAnalyse plus PVC_CalQPInfo (and the coded size reported back) per picture of a 1920x1080 clip of the
// built-in moving scene, on the C kernels and on each SIMD tier the processor has; counter fps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "ovx/pvc.h"
#include "pvc/api/pvc_create.h"
#include "simd/isa.h"
#include "support/test_pictures.h"
#include "system_wrappers/cpu_info.h"

namespace {

// The clip is played in a loop: iteration 24 shows picture 0 again, straight after picture 23.
constexpr int kWidth = 1920, kHeight = 1080, kPictures = 24;

// Rendered on the first call and kept, so every tier analyses the same pixels. At 1.5 bytes a
// pixel, the 24 pictures take about 75 MB.
const std::vector<ovx_test::I420Picture>& Clip() {
  static const std::vector<ovx_test::I420Picture> clip = [] {
    std::vector<ovx_test::I420Picture> c;
    c.reserve(kPictures);
    const ovx_test::TestScene scene(kWidth, kHeight);
    for (int i = 0; i < kPictures; ++i) c.push_back(scene.Picture(i));
    return c;
  }();
  return clip;
}

void* Malloc(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void Free(uintptr_t, uintptr_t, void* p) { std::free(p); }

void Analyse(benchmark::State& state, ovx::simd::Isa top) {
  const ovx_engine::CpuInfo& machine = ovx_engine::DetectCpu();
  if (!ovx::simd::Supports(machine, top)) {
    state.SkipWithError("this processor lacks the tier");
    return;
  }
  // Caps the reported features at the tier under test, so that a processor with AVX2 can also time
  // the SSE2 and C kernels.
  const ovx_engine::CpuInfo cpu =
      top == ovx::simd::Isa::kC ? ovx_engine::CpuInfo::Baseline() : ovx::simd::CpuUpTo(top, machine);
  PVC_INIT_PARAM init{};
  init.iMaxWidth = kWidth;
  init.iMaxHeight = kHeight;
  init.sceneMode = 2;
  init.MallocFxn = &Malloc;
  init.FreeFxn = &Free;
  PVC_HANDLE h = nullptr;
  if (ovx_pvc::CreateForCpu(&h, &init, cpu) != PVC_OK) {
    state.SkipWithError("PVC_Create failed");
    return;
  }
  // Fetched before the loop, which keeps the rendering of the clip out of the measured time.
  const auto& clip = Clip();
  int64_t n = 0;
  for ([[maybe_unused]] auto _ : state) {
    const ovx_test::I420Picture& p = clip[n % kPictures];
    PVC_PREA_INARGS in{};
    in.pY = p.y.data();
    in.pU = p.u.data();
    in.pV = p.v.data();
    // Tests n itself and not its remainder, so only the first iteration is a key frame, even when
    // picture 0 comes round again.
    in.keyFrame = n == 0;
    in.PicWidth = kWidth;
    in.PicHeight = kHeight;
    in.bitrate = 4000000;
    in.framerate = 30;
    in.videoAreaRatioPar = 70;
    in.reservedSwitch1 = in.reservedSwitch2 = 1;
    in.enableScrollCheck = 1;
    PVC_PREA_OUTARGS out{};
    PVC_PreAnalyse(h, &in, &out);
    PVC_QP_INARGS q{};
    q.keyFrame = n == 0;
    q.bitrate = 4000000;
    q.framerate = 30;
    // The analysis has to run first, since its verdict on the picture picks the scene mode for the
    // QP step.
    q.sceneMode = out.isVideoOut ? 2 : 1;
    q.slideWindowPeriod = 30;
    q.enableStrictRc = 1;
    PVC_QP_OUTARGS qout{};
    PVC_CalQPInfo(h, &q, &qout);
    // Reports the target as the coded size, as if an encoder had hit it exactly, so the rate
    // control moves on without one.
    PVC_RcNewPostProcess(h, qout.targetBits);
    benchmark::DoNotOptimize(qout);
    ++n;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  PVC_Delete(h);
}

BENCHMARK_CAPTURE(Analyse, C, ovx::simd::Isa::kC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Analyse, Sse2, ovx::simd::Isa::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Analyse, Ssse3, ovx::simd::Isa::kSsse3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Analyse, Avx2, ovx::simd::Isa::kAvx2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
