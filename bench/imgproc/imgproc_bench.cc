// Picture conversions and scaling at 1920 x 1080 on one thread, against a copy of the larger picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/colour_kernels.h"
#include "common_video/colour/guided_bgra.h"
#include "common_video/convert/i420_convert.h"
#include "common_video/convert/rgb_planar.h"
#include "common_video/resize/plane_resize.h"
#include "common_video/resize/plane_resize_kernels.h"
#include "common_video/resize/roi_resize_kernels.h"
#include "common_video/scale/resize_kernels.h"
#include "common_video/scale/resize_scaler.h"
#include "video_processing/background/blur_kernels.h"
#include "video_processing/beauty/beauty_kernels.h"
#include "video_processing/beauty/brightening.h"
#include "video_processing/beauty/face_beauty.h"
#include "video_processing/filters/contrast_enhancement.h"
#include "video_processing/filters/deflickering.h"
#include "video_processing/filters/denoising.h"
#include "video_processing/filters/frame_stats.h"
#include "video_processing/filters/sharpener.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr size_t kI420 = size_t{kW} * kH * 3 / 2;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  return v;
}

void Copy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const auto src = Pattern(bytes);
  std::vector<uint8_t> dst(bytes);
  for ([[maybe_unused]] auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The larger picture of each pair: packed 4:2:2 (2 bytes a pixel), NV12 (1.5), BGRA (4).
BENCHMARK(Copy)->Name("memcpy_yuy2_size")->Arg(kW* kH * 2);
BENCHMARK(Copy)->Name("memcpy_i420_size")->Arg(kI420);
BENCHMARK(Copy)->Name("memcpy_bgra_size")->Arg(kW* kH * 4);

void ToI420(benchmark::State& state, ovx_engine::VideoType type, size_t bytes_per_frame) {
  const auto src = Pattern(bytes_per_frame);
  std::vector<uint8_t> dst(kI420);
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(ovx_engine::ConvertToI420(type, src.data(), src.size(), kW, kH, dst.data(), 0, 0, kI420));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(ToI420, yuy2_to_i420, ovx_engine::VideoType::kYUY2, size_t{kW} * kH * 2);
BENCHMARK_CAPTURE(ToI420, nv12_to_i420, ovx_engine::VideoType::kNV12, kI420);
BENCHMARK_CAPTURE(ToI420, bgra_to_i420, ovx_engine::VideoType::kARGB, size_t{kW} * kH * 4);
BENCHMARK_CAPTURE(ToI420, rgb24_to_i420, ovx_engine::VideoType::kRGB24, size_t{kW} * kH * 3);

// The I420 to ARGB (B, G, R, A in memory) picture: the entry, and its plain and vector paths on their own.
template <auto kFn>
void I420ToArgbPath(benchmark::State& state) {
  const auto src = Pattern(kI420);
  std::vector<uint8_t> dst(size_t{kW} * kH * 4);
  const ovx_engine::ConstI420Planes planes{src.data(), kW, src.data() + kW * kH, kW / 2, src.data() + kW * kH * 5 / 4,
                                           kW / 2};
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(kFn(planes, dst.data(), kW * 4, kW, kH));
    benchmark::ClobberMemory();
  }
}
int I420ToArgbEntry(const ovx_engine::ConstI420Planes& s, uint8_t* d, int ds, int w, int h) {
  return ovx_engine::I420ToARGB(s, d, ds, w, h);
}
int I420ToArgbVector(const ovx_engine::ConstI420Planes& s, uint8_t* d, int ds, int w, int h) {
  return ovx_engine::colour::I420ToARGB_Ssse3(s, d, ds, w, h);
}
BENCHMARK(I420ToArgbPath<I420ToArgbEntry>)->Name("i420_to_bgra");
BENCHMARK(I420ToArgbPath<ovx_engine::colour::I420ToARGB_C>)->Name("i420_to_argb/plain");
BENCHMARK(I420ToArgbPath<I420ToArgbVector>)->Name("i420_to_argb/vector");

// Planar 4:4:4 to I420 at 1920 wide and 1919 (an odd width, whose chroma rows of 960 still take the vector
// path), on 64-byte aligned planes.
template <auto kFn>
void I444ToI420Picture(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(kH), n = (w + 1) / 2;
  const size_t area = size_t{kW} * kH;
  auto* in = static_cast<uint8_t*>(::operator new (3 * area, std::align_val_t{64}));
  auto* out = static_cast<uint8_t*>(::operator new (2 * area, std::align_val_t{64}));
  const auto pattern = Pattern(3 * area);
  std::memcpy(in, pattern.data(), 3 * area);
  const ovx_engine::ConstI420Planes src{in, w, in + area, static_cast<int>(kW), in + 2 * area, static_cast<int>(kW)};
  const ovx_engine::I420Planes dst{
      out, w, out + area, static_cast<int>(kW), out + area + area / 2, static_cast<int>(kW)};
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(kFn(src, dst, w, h));
    benchmark::ClobberMemory();
  }
  state.counters["chroma_width"] = n;
  ::operator delete (in, std::align_val_t{64});
  ::operator delete (out, std::align_val_t{64});
}
int I444ToI420Vector(const ovx_engine::ConstI420Planes& s, const ovx_engine::I420Planes& d, int w, int h) {
  return ovx_engine::colour::I444ToI420_Sse2(s, d, w, h);
}
BENCHMARK(I444ToI420Picture<I444ToI420Vector>)->Name("i444_to_i420/vector")->Arg(1920)->Arg(1919);
BENCHMARK(I444ToI420Picture<ovx_engine::colour::I444ToI420_C>)->Name("i444_to_i420/plain")->Arg(1920)->Arg(1919);

// The 32-bit and 24-bit picture entries and their two paths, at 1920 (the whole-row kernels) and 1918 wide
// (the any-width rows on the vector path).
template <auto kFn>
void PictureToI420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(kH);
  const int bpp = static_cast<int>(state.range(1));
  const auto src = Pattern(size_t{kW} * kH * 4);
  std::vector<uint8_t> dst(kI420);
  const ovx_engine::I420Planes planes{
      dst.data(), w, dst.data() + w * h, (w + 1) / 2, dst.data() + w * h + (w + 1) / 2 * ((h + 1) / 2), (w + 1) / 2};
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(kFn(src.data(), bpp * w, planes, w, h));
    benchmark::ClobberMemory();
  }
}
int ArgbEntry(const uint8_t* s, int ss, const ovx_engine::I420Planes& d, int w, int h) {
  return ovx_engine::ARGBToI420(s, ss, d, w, h);
}
int Rgb24Entry(const uint8_t* s, int ss, const ovx_engine::I420Planes& d, int w, int h) {
  return ovx_engine::RGB24ToI420(s, ss, d, w, h);
}
BENCHMARK(PictureToI420<ArgbEntry>)->Name("argb_to_i420/entry")->Args({1920, 4})->Args({1918, 4});
BENCHMARK(PictureToI420<ovx_engine::colour::ARGBToI420_C>)
    ->Name("argb_to_i420/plain")
    ->Args({1920, 4})
    ->Args({1918, 4});
BENCHMARK(PictureToI420<Rgb24Entry>)->Name("rgb24_to_i420/entry")->Args({1920, 3})->Args({1918, 3});
BENCHMARK(PictureToI420<ovx_engine::colour::RGB24ToI420_C>)->Name("rgb24_to_i420/plain")->Args({1920, 3});

// The luma-guided converter's rows (plain and vector) are timed on a textured picture with the other rows.

void Scale(benchmark::State& state) {
  const uint32_t ow = static_cast<uint32_t>(state.range(0)), oh = static_cast<uint32_t>(state.range(1));
  size_t bytes = 0;
  ovx_engine::RESIZE_QuerryMem(kW, kH, kW, ow, oh, ow, &bytes, 0);
  std::vector<uint8_t> memory(bytes);
  ovx_engine::ResizeHandle* handle = nullptr;
  if (ovx_engine::RESIZE_Create(&handle, kW, kH, kW, ow, oh, ow, memory.data(), bytes, 0) != 0) {
    state.SkipWithError("scaler refused the sizes");
    return;
  }
  // 16-byte aligned planes, as the scaler requires.
  std::vector<uint8_t> in_raw(kI420 + 32), out_raw(size_t{ow} * oh * 3 / 2 + 32);
  auto align = [](std::vector<uint8_t>& v) {
    return v.data() + ((16 - (reinterpret_cast<uintptr_t>(v.data()) & 15)) & 15);
  };
  uint8_t* in = align(in_raw);
  uint8_t* out = align(out_raw);
  const auto pattern = Pattern(kI420);
  std::memcpy(in, pattern.data(), kI420);
  const ovx_engine::ResizePicture ip{in, in + kW * kH, in + kW * kH * 5 / 4};
  const ovx_engine::ResizePicture op{out, out + size_t{ow} * oh, out + size_t{ow} * oh * 5 / 4};
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(ovx_engine::RESIZE_Zoom(handle, &ip, &op, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Scale)->Name("scale_1080p_to_720p")->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(Scale)->Name("scale_1080p_to_360p")->Args({640, 360})->Unit(benchmark::kMillisecond);

// The capture-side filters on one 1920 x 1080 frame each.
void Denoise(benchmark::State& state) {
  auto frame = Pattern(kI420);
  ovx_engine::VPMDenoising filter;
  filter.ProcessFrame(frame.data(), kW, kH);
  for ([[maybe_unused]] auto _ : state) {
    frame[0] ^= 1;
    filter.ProcessFrame(frame.data(), kW, kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Denoise)->Name("filter_denoise")->Unit(benchmark::kMillisecond);

void Deflicker(benchmark::State& state) {
  auto frame = Pattern(kI420);
  ovx_engine::VPMDeflickering filter;
  uint32_t ts = 0;
  for ([[maybe_unused]] auto _ : state) {
    ovx_engine::FrameStats stats;
    ovx_engine::GetFrameStats(stats, frame.data(), kW, kH);
    filter.ProcessFrame(frame.data(), kW, kH, ts += 3000, &stats);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Deflicker)->Name("filter_deflicker_stats_and_detect")->Unit(benchmark::kMillisecond);

void Brighten(benchmark::State& state) {
  auto frame = Pattern(kI420);
  ovx_engine::VPMBrightening filter;
  for ([[maybe_unused]] auto _ : state) {
    filter.Process(frame.data(), kW, kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Brighten)->Name("filter_brighten")->Unit(benchmark::kMillisecond);

void Contrast(benchmark::State& state) {
  auto frame = Pattern(kI420);
  ovx_engine::VPMContrastEnhancement filter;
  for ([[maybe_unused]] auto _ : state) {
    filter.ProcessFrame(frame.data(), kW, kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Contrast)->Name("filter_contrast")->Unit(benchmark::kMillisecond);

// Face beauty: method 0 (skin smoothing, machines of five or more processors) and 1 (box filter).
void FaceBeauty(benchmark::State& state) {
  auto frame = Pattern(kI420);
  ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  cpu.logical_processors = static_cast<int>(state.range(0));
  cpu.physical_cores = cpu.logical_processors;
  ovx_engine::VPMFaceBeauty filter(cpu);
  for ([[maybe_unused]] auto _ : state) {
    filter.Process(frame.data(), kW, kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FaceBeauty)->Name("filter_face_beauty_skin")->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(FaceBeauty)->Name("filter_face_beauty_box")->Arg(4)->Unit(benchmark::kMillisecond);

// The decoded-frame filters: sharpening, and de-ringing on the machines its gate admits (forced here).
void Sharpen(benchmark::State& state) {
  auto frame = Pattern(kI420);
  ovx_engine::VIESharpener filter;
  for ([[maybe_unused]] auto _ : state) {
    filter.sharpenProcess(frame.data(), static_cast<uint32_t>(frame.size()), kW, kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Sharpen)->Name("filter_sharpen")->Unit(benchmark::kMillisecond);

void Dering(benchmark::State& state) {
  auto frame = Pattern(kI420);
  const auto copy = frame;
  std::vector<uint8_t> mask(size_t{kW} * kH);
  ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  cpu.brand = "Intel(R) Core(TM) i7 CPU @ 3.20GHz";
  ovx_engine::DeringContext* context = nullptr;
  ovx_engine::DeringCreate(&context, cpu);
  for ([[maybe_unused]] auto _ : state) {
    ovx_engine::DeringDispatch(frame.data(), copy.data(), mask.data(), context, kW, kH);
    benchmark::ClobberMemory();
  }
  ovx_engine::DeringRelease(context);
}
BENCHMARK(Dering)->Name("filter_dering_two_workers")->Unit(benchmark::kMillisecond)->UseRealTime();

// The background blur's work on a 1920 x 1080 frame: the reduced plane's Gaussian and the full-size blend.
void BlurAndBlend(benchmark::State& state) {
  const int w = kW / 8, h = kH / 8, r = 8;
  auto plane = Pattern(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<uint8_t> work(static_cast<size_t>(w + 2 * r) * static_cast<size_t>(h + 2 * r));
  const auto taps = ovx_engine::blur::LumaTaps(r);
  auto frame = Pattern(kW * kH), mask = Pattern(kW * kH), back = Pattern(kW * kH);
  const auto gaussian = ovx_engine::blur::SelectGaussian(ovx_engine::DetectCpu());
  const auto blend = ovx_engine::blur::SelectBlend(ovx_engine::DetectCpu());
  for ([[maybe_unused]] auto _ : state) {
    ovx_engine::blur::PadBorder(plane.data(), work.data(), w, h, r);
    gaussian(plane.data(), taps.data(), w, h, work.data(), r);
    blend(frame.data(), mask.data(), back.data(), kW, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BlurAndBlend)->Name("filter_background_blur_luma")->Unit(benchmark::kMillisecond);

// The exact-ratio plane resizes of the segmentation path: a 1920 x 1080 plane to a quarter of each side and
// a quarter-size mask back up.
void ExactRatio(benchmark::State& state) {
  const bool up = state.range(0) != 0;
  const uint32_t sw = up ? kW / 4 : kW, sh = up ? kH / 4 : kH, dw = up ? kW : kW / 4, dh = up ? kH : kH / 4;
  const auto src = Pattern(size_t{sw} * sh);
  std::vector<uint8_t> dst(size_t{dw} * dh);
  for ([[maybe_unused]] auto _ : state) {
    ovx_engine::ResizeBilinear(src.data(), sw, sh, dst.data(), dw, dh);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ExactRatio)->Name("resize_exact_quarter_down")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(ExactRatio)->Name("resize_exact_quarter_up")->Arg(1)->Unit(benchmark::kMillisecond);

// ---- every row of the kernel lists that this processor runs, one 1920-pixel row (or plane) a call ----

// 64-byte aligned bytes, so that the aligned rows may run on them.
struct Aligned {
  explicit Aligned(size_t n) : p(static_cast<uint8_t*>(::operator new (n, std::align_val_t{64}))), size(n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  }
  ~Aligned() { ::operator delete (p, std::align_val_t{64}); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* p;
  size_t size;
};

// What the ratio report needs of each timed row: its family, the class of rows it competes in (the tap group of
// the scaler's horizontal rows, the copy or filter form of its vertical rows) and its set.
struct RowInfo {
  std::string family;
  int cls;
  ovx::simd::Isa isa;
};
std::map<std::string, RowInfo>& RowInfos() {
  static std::map<std::string, RowInfo> infos;
  return infos;
}

template <class Body>
void RegisterRow(const char* family, const char* name, int cls, ovx::simd::Isa isa, Body body) {
  std::string full = std::string("row_") + family + "/" + name;
  if (cls > 1) full += "/g" + std::to_string(cls);
  RowInfos()[full] = {family, cls, isa};
  benchmark::RegisterBenchmark(full.c_str(), [body](benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
      body();
      benchmark::ClobberMemory();
    }
  });
}

template <class Row, size_t N, class Run>
void RegisterRows(const char* family, const Row (&rows)[N], Run run) {
  for (const auto& row : rows) {
    if (!ovx::simd::Supports(ovx_engine::DetectCpu(), row.isa)) continue;
    RegisterRow(family, row.name, 0, row.isa, [fn = row.fn, run] { run(fn); });
  }
}

// The scaler's rows compete within their group: the plain filter is timed at every tap stride a vector row
// takes, so that each vector row has its plain form at the same work (the any-stride rows at 40 taps).
template <class Fn, size_t N, class Run>
void RegisterScaleRows(const char* family, const ovx_engine::resize::KernelRow<Fn> (&rows)[N], Run run, bool by_group) {
  constexpr int kAnyStride = 40;
  std::set<int> groups;
  for (const auto& row : rows) {
    if (row.isa != ovx::simd::Isa::kC) groups.insert(by_group && row.group == 0 ? kAnyStride : row.group);
  }
  for (const auto& row : rows) {
    if (!ovx::simd::Supports(ovx_engine::DetectCpu(), row.isa)) continue;
    if (!by_group || row.group >= 0) {
      const int group = by_group && row.group == 0 ? kAnyStride : row.group;
      RegisterRow(family, row.name, group, row.isa, [row, run, group] { run(row, group); });
      continue;
    }
    for (const int group : groups) {  // the plain filter, which takes any stride, at each vector group
      if (group != 1) RegisterRow(family, row.name, group, row.isa, [row, run, group] { run(row, group); });
    }
  }
}

// Prints, after the runs, each vector row's time against its plain form and against the row it replaces: the
// row of the same family and class one set below it that this processor runs. Rows slower than either are
// marked.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}  // plain text: the report is read from logs
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.str();
      if (RowInfos().count(name) == 0) continue;
      // With repetitions the median stands for the row, otherwise the single run.
      if (run.run_type == Run::RT_Aggregate || times_.count(name) == 0) times_[name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.empty()) return;
    std::ostream& out = GetOutputStream();
    char line[256];
    std::snprintf(line, sizeof line, "\n%-60s %10s %8s %8s  %s\n", "row (ns a call)", "time", "xC", "xBelow",
                  "replaces");
    out << line;
    int slower = 0;
    for (const auto& [name, time] : times_) {
      const RowInfo& info = RowInfos().at(name);
      if (info.isa == ovx::simd::Isa::kC) continue;
      const std::string* plain = nullptr;
      const std::string* below = nullptr;
      ovx::simd::Isa below_isa = ovx::simd::Isa::kC;
      for (const auto& [other, other_time] : times_) {
        const RowInfo& o = RowInfos().at(other);
        if (o.family != info.family || o.cls != info.cls) continue;
        if (o.isa == ovx::simd::Isa::kC) plain = &other;
        if (o.isa < info.isa && (below == nullptr || o.isa >= below_isa)) {
          below = &other;
          below_isa = o.isa;
        }
      }
      const double x_c = plain != nullptr ? times_.at(*plain) / time : 0.0;
      const double x_below = below != nullptr ? times_.at(*below) / time : 0.0;
      const bool slow = (plain != nullptr && x_c < 1.0) || (below != nullptr && x_below < 1.0);
      slower += slow ? 1 : 0;
      std::snprintf(line, sizeof line, "%-60s %10.1f %8.2f %8.2f  %s%s\n", name.c_str(), time, x_c, x_below,
                    below != nullptr ? below->substr(below->find('/') + 1).c_str() : "-", slow ? "  SLOWER" : "");
      out << line;
    }
    out << slower << " vector rows slower than their plain form or the row they replace\n";
  }

 private:
  std::map<std::string, double> times_;
};

const bool kRowsRegistered = [] {
  namespace colour = ovx_engine::colour;
  namespace resize = ovx_engine::resize;
  static Aligned src(size_t{kW} * 4 * 2), out(size_t{kW} * 4), u(kW), v(kW);
  static Aligned y(kW), planes(kI420);
  const ptrdiff_t row32 = ptrdiff_t{kW} * 4;
  RegisterRows("yuy2_to_y", colour::kYuy2ToYRowRows, [](auto fn) { fn(src.p, out.p, int(kW)); });
  RegisterRows("uyvy_to_y", colour::kUyvyToYRowRows, [](auto fn) { fn(src.p, out.p, int(kW)); });
  RegisterRows("yuy2_to_uv", colour::kYuy2ToUVRowRows, [](auto fn) { fn(src.p, kW * 2, u.p, v.p, int(kW)); });
  RegisterRows("uyvy_to_uv", colour::kUyvyToUVRowRows, [](auto fn) { fn(src.p, kW * 2, u.p, v.p, int(kW)); });
  for (const auto& [name, rows] :
       {std::pair{"bgra_to_y", &colour::kBgraToYRowRows}, std::pair{"rgba_to_y", &colour::kRgbaToYRowRows},
        std::pair{"abgr_to_y", &colour::kAbgrToYRowRows}}) {
    RegisterRows(name, *rows, [](auto fn) { fn(src.p, out.p, int(kW)); });
  }
  for (const auto& [name, rows] :
       {std::pair{"bgra_to_uv", &colour::kBgraToUVRowRows}, std::pair{"rgba_to_uv", &colour::kRgbaToUVRowRows},
        std::pair{"abgr_to_uv", &colour::kAbgrToUVRowRows}}) {
    RegisterRows(name, *rows, [=](auto fn) { fn(src.p, row32, u.p, v.p, int(kW)); });
  }
  for (const auto& [name, rows] : {std::pair{"argb_to_uv_any", &colour::kARGBToUVRowAnyRows},
                                   std::pair{"rgba_to_uv_any", &colour::kRGBAToUVRowAnyRows},
                                   std::pair{"abgr_to_uv_any", &colour::kABGRToUVRowAnyRows}}) {
    RegisterRows(name, *rows, [=](auto fn) { fn(src.p, row32, u.p, v.p, int(kW)); });
  }
  for (const auto& [name, rows] :
       {std::pair{"i420_to_bgra", &colour::kI422ToBgraRowRows}, std::pair{"i420_to_rgba", &colour::kI422ToRgbaRowRows},
        std::pair{"i420_to_abgr", &colour::kI422ToAbgrRowRows}}) {
    RegisterRows(name, *rows, [](auto fn) { fn(y.p, u.p, v.p, out.p, int(kW)); });
  }
  RegisterRows("i422_to_i420_row", colour::kI422ToI420RowRows, [](auto fn) { fn(y.p, kW / 2, u.p, int(kW / 2)); });
  RegisterRows("i444_to_i420_row", colour::kI444ToI420RowRows, [](auto fn) { fn(src.p, kW, u.p, int(kW)); });
  // An odd row: the last 16 outputs, whose block would pass the row's end, take the row's own tail.
  RegisterRows("i444_to_i420_row_1919", colour::kI444ToI420RowRows, [](auto fn) { fn(src.p, kW, u.p, int(kW) - 1); });
  RegisterRow("rgb24_to_i420_top_rows", "RGB24ToI420TopRows_C", 0, ovx::simd::Isa::kC, [] {
    static Aligned rgb(size_t{kW} * 3 * 2);
    benchmark::DoNotOptimize(colour::c::RGB24ToI420TopRows_C(int(kW), 2, rgb.p + kW * 3, planes.p, u.p, v.p));
  });
  RegisterRows("rgb24_to_i420_picture", colour::kRgb24ToI420Rows, [](auto fn) {
    static Aligned rgb(size_t{kW} * kH * 3);
    fn(rgb.p, kW * 3, planes.p, kW, planes.p + kW * kH, kW / 2, planes.p + kW * kH * 5 / 4, kW / 2, int(kW), int(kH));
  });

  // The face beauty rows: the blend, the skin smoothing's column slide and the 15 x 15 box filter's row output and
  // column slide.
  namespace beauty = ovx_engine::beauty;
  static std::vector<uint32_t> col_sum(kW + 14, 15 * 120), col_sum2(kW + 14, 15 * 120 * 120), sums(kW), sums2(kW);
  for (size_t j = 0; j < col_sum.size(); ++j) col_sum2[j] += static_cast<uint32_t>(j % 97) * 40;  // some variance
  RegisterRows("beauty_blend", beauty::kSkinBlendRows, [](auto fn) { fn(y.p, out.p, u.p, int(kW)); });
  RegisterRows("beauty_lee_row", beauty::kLeeRows,
               [](auto fn) { fn(y.p, col_sum.data(), col_sum2.data(), sums.data(), sums2.data(), int(kW)); });
  RegisterRows("beauty_box_columns", beauty::kBoxColumnRows, [](auto fn) {
    fn(col_sum.data(), src.p, src.p, int(kW) + 14);  // the skin smoothing's column slide
  });
  RegisterRows("beauty_lee_columns", beauty::kLeeColumnRows, [](auto fn) {
    fn(col_sum.data(), col_sum2.data(), src.p, src.p, int(kW) + 14);  // one row in, the same row out
  });

  // The scaler's rows at 1920 to 1280 samples, each variant at the group it takes (N: 40 taps).
  static std::vector<int16_t> coef(size_t{1280} * 40, 300), mid(kW * 2), coef8(8 * 8, 2048);
  static std::vector<int32_t> pos(2 * 1280), pos_v(2 * 720), same(2 * 1280);
  for (int x = 0; x < 1280; ++x) pos[2 * x] = pos[2 * x + 1] = x * 3 / 2 > int(kW) - 41 ? int(kW) - 41 : x * 3 / 2;
  for (int r = 0; r < 720; ++r) pos_v[2 * r] = pos_v[2 * r + 1] = r * 3 / 2;
  for (int x = 0; x < 1280; ++x) same[2 * x] = same[2 * x + 1] = x;  // the one-tap copies run at 1:1
  RegisterScaleRows(
      "scale_horizontal", resize::kHorzRows,
      [](const auto& row, int group) {
        row.fn(src.p, mid.data(), coef.data(), group == 1 ? same.data() : pos.data(), 1280, group);
      },
      true);
  RegisterScaleRows(
      "scale_vertical", resize::kVertRows,
      [](const auto& row, int) {
        static std::vector<int16_t> rows_data(size_t{1280} * 8, 4000);
        static const int16_t* rows[8];
        for (int j = 0; j < 8; ++j) rows[j] = rows_data.data() + j * 1280;
        row.fn(rows, out.p, coef8.data(), row.group == 1 ? 1 : 4, 1280);
      },
      false);
  RegisterScaleRows(
      "scale_nearest_plane", resize::kNearestRows,
      [](const auto& row, int) {
        static Aligned plane(size_t{kW} * kH);
        row.fn(plane.p, planes.p, pos.data(), pos_v.data(), 1280, 720, kW, 1280);
      },
      false);

  // The plane resizer's rows: 1920 samples reduced by 4 and 480 enlarged by 4, and 1920 to 1280 in general.
  namespace plane = ovx_engine::plane_resize;
  RegisterRows("resize_lower4x4_row", plane::kLower4x4Rows, [](auto fn) { fn(src.p, kW, out.p, kW / 4); });
  RegisterRows("resize_upper4x4_row", plane::kUpper4x4Rows, [](auto fn) { fn(y.p, u.p, kW / 4, 5, 3, out.p); });
  RegisterRows("resize_lower2x2_row", plane::kLower2x2Rows, [](auto fn) { fn(src.p, kW, out.p, kW / 2); });
  RegisterRows("resize_lower8x8_row", plane::kLower8x8Rows, [](auto fn) { fn(src.p, kW, out.p, kW / 8); });
  RegisterRows("resize_upper8x8_row", plane::kUpper8x8Rows, [](auto fn) { fn(y.p, u.p, kW / 8, 11, 5, out.p); });
  static std::vector<ovx_engine::BilinearTap> columns(1280);
  for (uint32_t x = 0; x < 1280; ++x) columns[x] = ovx_engine::GeneralTap(x, kW, 1.5f);
  RegisterRows("resize_general_row", plane::kGeneralRows,
               [](auto fn) { fn(src.p, src.p + kW, columns.data(), kW, 1280, 200, 56, out.p); });

  // The luma-guided converter on a textured 1920 x 1080 picture, and its block flags over one block row.
  namespace guided = ovx_engine::guided;
  static const std::vector<uint8_t> textured = Pattern(kI420);
  static std::vector<uint8_t> bgra(size_t{kW} * kH * 4);
  RegisterRows("i420_to_bgra_guided", guided::kI420ToBGRARows,
               [](auto fn) { fn(textured.data(), bgra.data(), int32_t(kH), int32_t(kW)); });
  RegisterRows("luma_block_flags", guided::kLumaBlockFlagsRows, [](auto fn) {
    int flags = 0;
    for (uint32_t x = 0; x + 8 <= kW; x += 8) flags |= fn(textured.data() + x, int(kW));
    benchmark::DoNotOptimize(flags);
  });

  RegisterRows("fit_chroma_to_luma", guided::kFitChromaToLumaRows, [](auto fn) {
    int32_t offset = 0, slope = 0;
    bool any = false;
    for (uint32_t x = 0; x + 8 <= kW; x += 8) {
      any |= fn(textured.data() + kW * kH + kW / 2 * 8 + x / 2, textured.data() + kW * 16 + x, int(kW), &offset, &slope,
                0x19);
    }
    benchmark::DoNotOptimize(any);
  });

  // The region-of-interest rows (a 1280-column window at 1.5 source columns a column) and the planar RGB rows.
  namespace roi = ovx_engine::roi_resize;
  static std::vector<roi::Column> grey(1280), rgb(1280);
  for (uint32_t x = 0; x < 1280; ++x) {
    const uint32_t i = x * 3 / 2;
    grey[x] = {i, i + 1, 200, 56};
    rgb[x] = {3 * (i / 2), 3 * (i / 2) + 3, 200, 56};  // 0.75 three-byte pixels a column
  }
  RegisterRows("roi_grey_row", roi::kGreyRows,
               [](auto fn) { fn(src.p, src.p + kW * 2, grey.data(), 1280, 0, 100, 156, out.p); });
  RegisterRows("roi_rgb24_row", roi::kRgb24Rows,
               [](auto fn) { fn(src.p, src.p + kW * 3, rgb.data(), 1280, 0, 100, 156, planes.p, 1280); });
  namespace planar = ovx_engine::rgb_planar;
  RegisterRows("rgb_planar_even_row", planar::kEvenRows,
               [](auto fn) { fn(src.p, src.p + kW, src.p + 2 * kW, y.p, u.p, v.p, int(kW), 0); });
  RegisterRows("rgb_planar_odd_row", planar::kOddRows,
               [](auto fn) { fn(src.p, src.p + kW, src.p + 2 * kW, y.p, int(kW), 0); });

  // The background blur over a 240 x 135 plane (a 1920 x 1080 frame reduced by 8) and the blend of a frame.
  namespace blur = ovx_engine::blur;
  static std::vector<uint8_t> taps = blur::LumaTaps(8), small(240 * 135, 90), border((240 + 16) * (135 + 16));
  blur::PadBorder(small.data(), border.data(), 240, 135, 8);
  RegisterRows("blur_gaussian", blur::kGaussianRows,
               [](auto fn) { fn(small.data(), taps.data(), 240, 135, border.data(), 8); });
  RegisterRows("blur_mask_blend_row", blur::kBlendRows, [](auto fn) { fn(y.p, u.p, v.p, int(kW), 0, 0, int(kW), 1); });
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
