// The decoder's kernel list: for every row the machine can run, the slots it fills against the C kernels
// of the same slots and against the kernels of narrower sets it replaces there ("prev"), one block of each
// kind per iteration. The motion-compensation primitives each against the C helpers of their operation. A whole stream
// is timed by `ovx_codec decode --repeat`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace {

using ovx_h264d::DspTable;

constexpr int kStride = 64;

struct Work {
  std::vector<uint8_t> src = std::vector<uint8_t>(kStride * 64);
  std::vector<uint8_t> dst = std::vector<uint8_t>(kStride * 64);
  int16_t coeffs[64] = {};
  // Smooth samples with a little noise, as in pictures: edges pass the deblocking thresholds.
  Work() {
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = static_cast<uint8_t>(100 + (i % kStride) / 2 + (i / kStride) / 3 + ((i * 2654435761u) >> 29));
    dst = src;
  }
  uint8_t* Block() { return dst.data() + 24 * kStride + 24; }
  const uint8_t* Ref() const { return src.data() + 24 * kStride + 24; }
  int16_t* Coefficients(bool dc_only) {
    for (int i = 0; i < 64; ++i) coeffs[i] = static_cast<int16_t>(dc_only ? (i == 0 ? 40 : 0) : (i * 37) % 64 - 32);
    return coeffs;
  }
};

// Calls every filled slot of `t` once.
void RunSlots(const DspTable& t, Work& w) {
  const int heights[4] = {16, 8, 4, 2};
  for (int c = 0; c < 4; ++c) {
    for (int f = 0; f < 16; ++f)
      if (t.luma_mc[c][f]) t.luma_mc[c][f](w.Block(), kStride, w.Ref(), kStride, heights[c]);
  }
  for (int c = 0; c < 3; ++c) {
    if (t.chroma_mc[c])
      for (int f = 0; f < 64; f += 9) t.chroma_mc[c](w.Block(), kStride, w.Ref(), kStride, 8 >> c, f & 7, f >> 3);
  }
  if (t.idct4x4_add) t.idct4x4_add(w.Block(), kStride, w.Coefficients(false));
  if (t.idct8x8_add) t.idct8x8_add(w.Block(), kStride, w.Coefficients(false));
  if (t.idct4x4_dc_add) t.idct4x4_dc_add(w.Block(), kStride, w.Coefficients(true));
  if (t.idct8x8_dc_add) t.idct8x8_dc_add(w.Block(), kStride, w.Coefficients(true));
  const int8_t tc0[4] = {1, 2, 3, 4};
  for (auto fn : {t.deblock.luma_ver, t.deblock.luma_hor, t.deblock.chroma_ver, t.deblock.chroma_hor})
    if (fn) fn(w.Block(), kStride, 40, 12, tc0);
  for (auto fn :
       {t.deblock.luma_intra_ver, t.deblock.luma_intra_hor, t.deblock.chroma_intra_ver, t.deblock.chroma_intra_hor})
    if (fn) fn(w.Block(), kStride, 40, 12);
  for (auto fn : {t.deblock_chroma_pair_ver, t.deblock_chroma_pair_hor})
    if (fn) fn(w.Block(), w.Block() + 16 * kStride, kStride, 40, 12, tc0);
  for (auto fn : {t.deblock_chroma_pair_intra_ver, t.deblock_chroma_pair_intra_hor})
    if (fn) fn(w.Block(), w.Block() + 16 * kStride, kStride, 40, 12);
  for (int s = 0; s < ovx_h264d::kIntra16Slots; ++s) {
    if (t.intra16x16[s]) t.intra16x16[s](w.Block(), kStride);
    if (t.intra_chroma[s]) t.intra_chroma[s](w.Block(), w.Block() + 8, kStride);
  }
  for (int s = 0; s < ovx_h264d::kIntra8x8Slots; ++s)
    if (t.intra8x8[s]) t.intra8x8[s](w.Block(), 8, 4, kStride);
  for (int s = 0; s < ovx_h264d::kIntra4x4Slots; ++s)
    if (t.intra4x4[s]) t.intra4x4[s](w.Block(), kStride, 7);
}

enum class Form { kC, kPrevious, kRow };

// The slots `row` fills, holding the row's kernels, the C kernels, or what the narrower sets put there
// before the row; the others null.
DspTable RowSlots(const ovx_h264d::KernelRow& row, Form form) {
  DspTable c, previous, with_row;
  ovx_h264d::InstallCKernels(c);
  ovx_h264d::InstallCKernels(with_row);
  row.install(with_row);
  // Flags are single bits: every set below the row's own.
  ovx_h264d::InstallKernels(previous, row.flag - 1);
  DspTable out = form == Form::kRow ? with_row : form == Form::kC ? c : previous;
  // The table is a run of kernel pointers: clear each entry the row left at its C kernel.
  constexpr size_t kEntries = sizeof(DspTable) / sizeof(void*);
  void* entries[kEntries];
  std::memcpy(entries, &out, sizeof(out));
  for (size_t i = 0; i < kEntries; ++i) {
    if (std::memcmp(reinterpret_cast<const char*>(&with_row) + i * sizeof(void*),
                    reinterpret_cast<const char*>(&c) + i * sizeof(void*), sizeof(void*)) == 0)
      entries[i] = nullptr;
  }
  std::memcpy(&out, entries, sizeof(out));
  return out;
}

void Row(benchmark::State& state, ovx_h264d::KernelRow row, Form form) {
  const DspTable table = RowSlots(row, form);
  Work w;
  for ([[maybe_unused]] auto _ : state) {
    RunSlots(table, w);
    benchmark::ClobberMemory();
  }
}

// One call of a primitive (or, for "c", of the C helpers computing the same samples) on a block of its size;
// the first and second centre passes are timed against the whole C centre filter.
void Primitive(benchmark::State& state, ovx_h264d::McPrimitiveRow row, bool c) {
  using ovx_h264d::McOp;
  Work w;
  alignas(16) int16_t mid[16 * ovx_h264d::kMidPitch] = {};
  int16_t scratch[21 * 16];
  alignas(16) uint8_t t[16 * 16];
  const int n = row.width == 0 ? 16 : row.width;
  const auto c_tiles = [&](auto helper8, auto helper4, uint8_t* d, int ds) {
    for (int y = 0; y < n; y += (n == 4 ? 4 : 8))
      for (int x = 0; x < n; x += 8)
        (n == 4 ? helper4 : helper8)(d + y * ds + x, w.Ref() + y * kStride + x, ds, kStride);
  };
  const auto c_avg = [&](const uint8_t* a, int as, const uint8_t* b, int bs) {
    for (int x = 0; x < n; x += 8) ovx_h264d::AvcdPixelsAvg8xN_C(w.Block() + x, a + x, b + x, kStride, as, bs, n);
  };
  for ([[maybe_unused]] auto _ : state) {
    switch (row.op) {
      case McOp::kCopy:
        if (c) {
          for (int y = 0; y < n; ++y) std::memcpy(w.Block() + y * kStride, w.Ref() + y * kStride, n);
        } else {
          row.copy(w.Block(), w.Ref(), kStride, kStride, n);
        }
        break;
      case McOp::kHalfH:
      case McOp::kHalfHAvg:
        if (c) {
          c_tiles(ovx_h264d::AvcdQpelH8x8_C, ovx_h264d::AvcdQpelH4x4_C, t, n);
          if (row.op == McOp::kHalfHAvg) c_avg(t, n, w.Ref() + 1, kStride);
        } else if (row.op == McOp::kHalfH) {
          row.half(w.Block(), w.Ref(), kStride, kStride);
        } else {
          row.half_avg(w.Block(), w.Ref(), w.Ref() + 1, kStride, kStride, kStride);
        }
        break;
      case McOp::kHalfV:
      case McOp::kHalfVN:
      case McOp::kMidAvg:
        if (c) {
          c_tiles(ovx_h264d::AvcdQpelV8x8_C, ovx_h264d::AvcdQpelV4x4_C, t, n);
          if (row.op == McOp::kMidAvg) c_avg(t, n, w.Ref(), kStride);
        } else if (row.op == McOp::kHalfV) {
          row.half(w.Block(), w.Ref(), kStride, kStride);
        } else if (row.op == McOp::kHalfVN) {
          row.half_vn(w.Block(), w.Ref(), kStride, kStride, 8);
        } else {
          row.mid_avg(w.Block(), mid + 2, w.Ref(), kStride, kStride, n);
        }
        break;
      case McOp::kCentre:
      case McOp::kPass1:
      case McOp::kPass2:
        if (c) {
          if (n == 16) {
            ovx_h264d::AvcdQpelHv16x16_C(w.Block(), scratch, w.Ref(), kStride, 16, kStride);
          } else {
            (n == 4 ? ovx_h264d::AvcdQpelHv4x4_C : ovx_h264d::AvcdQpelHv8x8_C)(w.Block(), scratch, w.Ref(), kStride, n,
                                                                               kStride);
          }
        } else if (row.op == McOp::kCentre) {
          row.centre(w.Block(), mid, w.Ref(), kStride, kStride);
        } else if (row.op == McOp::kPass1) {
          row.pass1(mid, w.Ref(), kStride, 16);
        } else {
          row.pass2(w.Block(), mid, kStride, 16);
        }
        break;
      case McOp::kAvg:
        if (c) {
          if (n == 4) {
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 4; ++x)
                w.Block()[y * kStride + x] = static_cast<uint8_t>((w.Ref()[y * kStride + x] + t[4 * y + x] + 1) >> 1);
          } else {
            c_avg(w.Ref(), kStride, t, row.other_pitch);
          }
        } else {
          row.avg(w.Block(), w.Ref(), t, kStride, kStride, n);
        }
        break;
    }
    benchmark::ClobberMemory();
  }
}

const bool kRegistered = [] {
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  for (const auto& row : ovx_h264d::KernelRows()) {
    if (!(ovx_h264d::avcd_cpu_detect(cpu) & row.flag)) continue;
    benchmark::RegisterBenchmark((std::string(row.name) + "/c").c_str(), Row, row, Form::kC);
    if (row.flag > ovx_h264d::AVCD_CPU_MMX)
      benchmark::RegisterBenchmark((std::string(row.name) + "/prev").c_str(), Row, row, Form::kPrevious);
    benchmark::RegisterBenchmark((std::string(row.name) + "/simd").c_str(), Row, row, Form::kRow);
  }
  for (const auto& row : ovx_h264d::McPrimitiveRows()) {
    if (!(ovx_h264d::avcd_cpu_detect(cpu) & row.flag)) continue;
    benchmark::RegisterBenchmark((std::string(row.name) + "/c").c_str(), Primitive, row, true);
    benchmark::RegisterBenchmark((std::string(row.name) + "/simd").c_str(), Primitive, row, false);
  }
  return true;
}();

}  // namespace
BENCHMARK_MAIN();
