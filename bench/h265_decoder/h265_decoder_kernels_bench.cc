// Each SIMD row of the decoder's kernel list against the C forms it replaces: a row is timed on the slots it
// fills and nothing else, with the same blocks for both.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h265_decoder/kernels/dsp.h"

namespace {

using ovx_h265d::H265D_KERNEL_TABLE;

constexpr int kStride = 256;
constexpr int kMargin = 80;
constexpr int8_t kEdgeOffsets[5] = {2, 1, 0, -1, -2};
constexpr int8_t kBandOffsets[4] = {3, -2, 1, -4};

// Random pictures and blocks, the same for every run.
struct Work {
  Work() : plane(static_cast<size_t>(kStride) * (kStride + 2 * kMargin)), out(plane.size()) {
    std::mt19937 rng(11);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(96 + rng() % 64);
    for (int16_t& v : pred) v = static_cast<int16_t>(rng() % 16384 - 4096);
    for (int16_t& v : levels) v = static_cast<int16_t>(rng() % 64 - 32);
    for (int i = 0; i < 16; ++i) coded[i] = {static_cast<uint16_t>(i * 37 % 1024), static_cast<int16_t>(i - 8)};
    for (uint8_t& v : refs) v = static_cast<uint8_t>(rng());
  }
  uint8_t* At(std::vector<uint8_t>& p, int x, int y) { return p.data() + (kMargin + y) * kStride + x + kMargin; }
  std::vector<uint8_t> plane;
  std::vector<uint8_t> out;
  int16_t pred[64 * 64];
  int16_t pred2[64 * 64];
  int16_t levels[32 * 32];
  int16_t coeffs[32 * 32];
  ovx_h265d::CoeffLevel coded[16];
  uint8_t refs[256];
};

void RunSlots(const H265D_KERNEL_TABLE& t, Work& w) {
  const uint8_t* src = w.At(w.plane, 16, 16);
  uint8_t* dst = w.At(w.out, 16, 16);
  // Each position with the 8 x 8 and 16 x 16 blocks of luma and their chroma halves, the chroma
  // entries at the half-sample fraction.
  for (int n : {8, 16}) {
    for (int i = 0; i < 16; ++i) {
      if (t.pfnMcLumaUni[i]) t.pfnMcLumaUni[i](dst, kStride, src, kStride, n, n);
      if (t.pfnMcLumaFirst[i]) t.pfnMcLumaFirst[i](w.pred, 64, src, kStride, n, n);
      if (t.pfnMcLumaBiAvg[i]) t.pfnMcLumaBiAvg[i](dst, kStride, src, kStride, w.pred2, n, n, i % 2 != 0);
    }
    for (int k = 0; k < 4; ++k) {
      const int fx = (k & 1) ? 4 : 0;
      const int fy = (k & 2) ? 4 : 0;
      if (t.pfnMcChromaUni[k]) t.pfnMcChromaUni[k](dst, kStride, src, kStride, n / 2, n / 2, fx, fy);
      if (t.pfnMcChromaFirst[k]) t.pfnMcChromaFirst[k](w.pred, 64, src, kStride, n / 2, n / 2, fx, fy);
      if (t.pfnMcChromaBiAvg[k]) t.pfnMcChromaBiAvg[k](dst, kStride, src, kStride, w.pred2, n / 2, n / 2, fx, fy);
    }
  }
  if (t.pfnWeightedPredUniLuma) t.pfnWeightedPredUniLuma(5, 40, 3, dst, kStride, w.pred, 64, 16, 16, true);
  if (t.pfnWeightedPredUniChroma) t.pfnWeightedPredUniChroma(5, 40, 3, dst, kStride, w.pred, 64, 8, 8, false);
  if (t.pfnWeightedPredBiLuma)
    t.pfnWeightedPredBiLuma(5, 40, 20, 3, -2, dst, kStride, w.pred, w.pred2, 64, 16, 16, true, false);
  if (t.pfnWeightedPredBiChroma)
    t.pfnWeightedPredBiChroma(5, 40, 20, 3, -2, dst, kStride, w.pred, w.pred2, 64, 8, 8, false, false);
  if (t.sao_edge_row) t.sao_edge_row(src, src - 1, src + 1, dst, 64, kEdgeOffsets);
  if (t.pfnSaoEdge) t.pfnSaoEdge(src, kStride, -kStride, kStride, dst, kStride, 64, 16, kEdgeOffsets);
  if (t.pfnSaoBand) t.pfnSaoBand(src, kStride, dst, kStride, 64, 16, 13, kBandOffsets);
  const auto transform = [&](ovx_h265d::InverseTransformAddFn fn, int n) {
    for (int y = 0; y < n; ++y) std::memcpy(w.coeffs + y * n, w.levels + y * 32, sizeof(int16_t) * n);
    fn(w.coeffs, dst, kStride, n - 1, n - 1);
  };
  if (t.pfnInvDst4x4) transform(t.pfnInvDst4x4, 4);
  for (int i = 0; i < 4; ++i)
    if (t.pfnInvDct[i]) transform(t.pfnInvDct[i], 4 << i);
  if (t.pfnTranspose8x8S16)
    for (int tile = 0; tile < 16; ++tile) t.pfnTranspose8x8S16(w.levels + tile * 8, 32, w.coeffs + tile * 64, 8);
  for (int log2 = 2; log2 <= 5; ++log2)
    if (t.pfnDequantFlat[log2 - 2]) t.pfnDequantFlat[log2 - 2](w.coded, log2 == 2 ? 8 : 16, 30, log2, w.coeffs);
  const int tc[2] = {4, 6};
  uint8_t* edge = w.At(w.out, 64, 64);
  if (t.pfnDeblockLumaVer) t.pfnDeblockLumaVer(edge, kStride, 40, tc, true, true);
  if (t.pfnDeblockLumaHor) t.pfnDeblockLumaHor(edge, kStride, 40, tc, true, true);
  if (t.pfnDeblockChromaVer) t.pfnDeblockChromaVer(edge, kStride, tc);
  if (t.pfnDeblockChromaHor) t.pfnDeblockChromaHor(edge, kStride, tc);
  const uint8_t* left = w.refs + 40;
  const uint8_t* top = w.refs + 140;
  for (int i = 0; i < 4; ++i) {
    if (t.pfnIntraPlanar[i]) t.pfnIntraPlanar[i](left, top, i + 2, dst, kStride);
    if (t.pfnIntraDc[i]) t.pfnIntraDc[i](left, top, i + 2, true, dst, kStride);
    for (int angle : {-13, 9, 26}) {
      if (t.pfnIntraAngular[i]) t.pfnIntraAngular[i](w.refs + 100, i + 2, angle, dst, kStride);
      if (t.intra_angular_transposed[i]) t.intra_angular_transposed[i](w.refs + 100, i + 2, angle, dst, kStride);
    }
    if (t.pfnIntraVer[i]) t.pfnIntraVer[i](left, top, i < 3, dst, kStride);
    if (t.pfnIntraHor[i]) t.pfnIntraHor[i](left, top, i < 3, dst, kStride);
    if (t.pfnIntraDiagBelowLeft[i]) t.pfnIntraDiagBelowLeft[i](left, top, dst, kStride);
    if (t.pfnIntraDiagAboveLeft[i]) t.pfnIntraDiagAboveLeft[i](left, top, dst, kStride);
    if (t.pfnIntraDiagAboveRight[i]) t.pfnIntraDiagAboveRight[i](left, top, dst, kStride);
  }
  // The chroma margins of the decoder's pictures.
  for (int i = 1; i < 4; ++i) {
    if (!t.pfnIntraFilterRef[i]) continue;
    uint8_t filter_left[129], filter_top[129];
    std::memcpy(filter_left, w.refs, sizeof(filter_left));
    std::memcpy(filter_top, w.refs + 100, sizeof(filter_top));
    filter_top[0] = filter_left[0];
    t.pfnIntraFilterRef[i](filter_left, filter_top, false);
    benchmark::DoNotOptimize(filter_left);
    benchmark::DoNotOptimize(filter_top);
  }
  if (t.pfnPadPicture) t.pfnPadPicture(w.At(w.out, 0, 0), kStride, 96, 64, 64, 40, false);
  if (t.pfnBlockCopy) t.pfnBlockCopy(src, kStride, dst, kStride, 64, 64);
  if (t.pfnBlockCopyAny) t.pfnBlockCopyAny(src - 1, kStride, dst - 1, kStride, 65, 64);
}

// The slots `row` fills, holding the row's kernels (`simd`) or the C forms they replace; the others null.
H265D_KERNEL_TABLE RowSlots(const ovx_h265d::KernelRow& row, bool simd) {
  H265D_KERNEL_TABLE c;
  ovx_h265d::InstallCKernels(c);
  H265D_KERNEL_TABLE with_row = c;
  row.install(with_row);
  H265D_KERNEL_TABLE out = simd ? with_row : c;
  // The table is a run of kernel pointers: clear each entry the row left at its C form.
  constexpr size_t kEntries = sizeof(H265D_KERNEL_TABLE) / sizeof(void*);
  static_assert(sizeof(H265D_KERNEL_TABLE) == kEntries * sizeof(void*));
  char* bytes = reinterpret_cast<char*>(&out);
  for (size_t i = 0; i < kEntries; ++i) {
    const size_t at = i * sizeof(void*);
    if (std::memcmp(reinterpret_cast<const char*>(&with_row) + at, reinterpret_cast<const char*>(&c) + at,
                    sizeof(void*)) == 0)
      std::memset(bytes + at, 0, sizeof(void*));
  }
  return out;
}

void Row(benchmark::State& state, ovx_h265d::KernelRow row, bool simd) {
  const H265D_KERNEL_TABLE table = RowSlots(row, simd);
  Work w;
  for ([[maybe_unused]] auto _ : state) {
    RunSlots(table, w);
    benchmark::ClobberMemory();
  }
}

const bool kRegistered = [] {
  const uint32_t flags = ovx_h265d::HevcdCpuDetect(ovx_engine::DetectCpu());
  for (const auto& row : ovx_h265d::KernelRows()) {
    if (row.flag == 0 || (row.flag & flags) != row.flag) continue;
    benchmark::RegisterBenchmark((std::string(row.name) + "/c").c_str(), Row, row, false);
    benchmark::RegisterBenchmark((std::string(row.name) + "/simd").c_str(), Row, row, true);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
