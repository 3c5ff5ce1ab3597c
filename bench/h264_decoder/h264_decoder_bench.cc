// The decoder's kernel list: for every row the machine can run, the slots it fills against the C kernels
// of the same slots and against the kernels of narrower sets it replaces there ("prev"), each slot called
// kCallsPerSample times per timing sample. The motion-compensation primitives each against the C helpers of
// their operation. After the runs a table gives each row's time a call, its C form's and what it replaces, the
// ratios, the rows slower than what they replace and the rows not timed for want of their set. A whole stream
// is timed by `ovx_codec decode --repeat`.
//
// With `--edges=<stream or folder of .264 streams>` (or OVX_CONFORMANCE_DIR set) the deblocking rows are also
// timed on real edges: the calls that decoding those streams makes, each with the samples around its edge as
// the deblocker passed them and its own thresholds, a table of time per edge against the C kernels printed
// after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bitstream/start_code.h"
#include "h264_decoder/create_options.h"
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace {

using ovx_h264d::DeblockFn;
using ovx_h264d::DeblockIntraFn;
using ovx_h264d::DspTable;
using DeblockKernelTable = ovx_h264d::AvcDecDeblockKernelTable;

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

// Calls entry `i` of `t` (the table as a run of kernel pointers) once. The transforms get their coefficients
// anew each call, since they clear them.
void CallEntry(const DspTable& t, size_t i, Work& w) {
  using ovx_h264d::kIntra16Slots;
  using ovx_h264d::kIntra4x4Slots;
  using ovx_h264d::kIntra8x8Slots;
  const int8_t tc0[4] = {1, 2, 3, 4};
  const auto& d = t.deblock;
  if (i < 64) {
    const int heights[4] = {16, 8, 4, 2};
    t.luma_mc[i / 16][i % 16](w.Block(), kStride, w.Ref(), kStride, heights[i / 16]);
  } else if (i < 67) {
    t.chroma_mc[i - 64](w.Block(), kStride, w.Ref(), kStride, 8 >> (i - 64), 3, 5);
  } else if (i < 75) {
    const DeblockFn normal[8] = {d.luma_ver, d.chroma_ver, d.luma_hor, d.chroma_hor};
    const DeblockIntraFn intra[8] = {
        nullptr, nullptr, nullptr, nullptr, d.luma_intra_hor, d.chroma_intra_hor, d.luma_intra_ver, d.chroma_intra_ver};
    if (i < 71) {
      normal[i - 67](w.Block(), kStride, 40, 12, tc0);
    } else {
      intra[i - 67](w.Block(), kStride, 40, 12);
    }
  } else if (i == 75) {
    t.idct4x4_add(w.Block(), kStride, w.Coefficients(false));
  } else if (i == 76) {
    t.idct8x8_add(w.Block(), kStride, w.Coefficients(false));
  } else if (i < 79) {
    w.Coefficients(false);
    (i == 77 ? t.luma_dc_dequant : t.chroma_dc_dequant)(w.coeffs, 40, 20);
  } else if (i < 79 + kIntra16Slots) {
    t.intra16x16[i - 79](w.Block(), kStride);
  } else if (i < 87 + kIntra8x8Slots) {
    t.intra8x8[i - 87](w.Block(), 8, 4, kStride);
  } else if (i < 100 + kIntra4x4Slots) {
    t.intra4x4[i - 100](w.Block(), kStride, 7);
  } else {
    t.intra_chroma[i - 109](w.Block(), w.Block() + 8, kStride);
  }
}

// Calls of each slot per timing sample: enough that the loop around them costs nothing beside the kernels.
constexpr int kCallsPerSample = 64;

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

// The entries of the table that `row` writes.
std::vector<size_t> RowEntries(const ovx_h264d::KernelRow& row) {
  DspTable c, with_row;
  ovx_h264d::InstallCKernels(c);
  ovx_h264d::InstallCKernels(with_row);
  row.install(with_row);
  std::vector<size_t> entries;
  for (size_t i = 0; i < sizeof(DspTable) / sizeof(void*); ++i)
    if (std::memcmp(reinterpret_cast<const char*>(&with_row) + i * sizeof(void*),
                    reinterpret_cast<const char*>(&c) + i * sizeof(void*), sizeof(void*)) != 0)
      entries.push_back(i);
  return entries;
}

// The slots the row writes, kCallsPerSample calls each per timing sample; items are calls.
void Row(benchmark::State& state, ovx_h264d::KernelRow row, Form form) {
  const DspTable table = RowSlots(row, form);
  const std::vector<size_t> entries = RowEntries(row);
  Work w;
  for ([[maybe_unused]] auto _ : state) {
    for (const size_t i : entries)
      for (int k = 0; k < kCallsPerSample; ++k) CallEntry(table, i, w);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries.size() * kCallsPerSample));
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
    for (int k = 0; k < kCallsPerSample; ++k) {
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
              (n == 4 ? ovx_h264d::AvcdQpelHv4x4_C : ovx_h264d::AvcdQpelHv8x8_C)(w.Block(), scratch, w.Ref(), kStride,
                                                                                 n, kStride);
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
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCallsPerSample));
}

// Real edges. Each recorded call keeps the samples around its edge in a block of 16 x 16 (pitch 16, the edge
// at row 8 for a horizontal edge, at column 8 for a vertical one) and its arguments; a reservoir keeps an even sample
// of at most kEdgesPerSlot calls a slot over all streams, so that the blocks stay in the second-level cache.
enum EdgeSlot {
  kLumaVer,
  kLumaHor,
  kChromaVer,
  kChromaHor,
  kLumaIntraVer,
  kLumaIntraHor,
  kChromaIntraVer,
  kChromaIntraHor,
  kEdgeSlots
};
constexpr const char* kEdgeSlotNames[kEdgeSlots] = {"luma_ver",         "luma_hor",        "chroma_ver",
                                                    "chroma_hor",       "luma_intra_ver",  "luma_intra_hor",
                                                    "chroma_intra_ver", "chroma_intra_hor"};
constexpr bool Vertical(EdgeSlot s) { return s % 2 == 0; }
constexpr bool Luma(EdgeSlot s) { return s == kLumaVer || s == kLumaHor || s == kLumaIntraVer || s == kLumaIntraHor; }
constexpr size_t kEdgesPerSlot = 2048;
constexpr int kEdgePitch = 16;

struct alignas(16) EdgeBlock {
  uint8_t s[16 * kEdgePitch];
  uint8_t* pix(EdgeSlot slot) { return s + (Vertical(slot) ? 8 : 8 * kEdgePitch); }
};
struct EdgeCall {
  int alpha = 0, beta = 0;
  int8_t tc0[4] = {};
};
struct EdgeSet {
  std::vector<EdgeCall> calls;
  std::vector<EdgeBlock> pristine, work;
  uint64_t seen = 0;
  // Luma lines of the recorded calls, and those that pass the three threshold tests.
  uint64_t lines = 0, filtered_lines = 0;
};
EdgeSet g_edges[kEdgeSlots];
DspTable g_c_table;
std::mt19937 g_reservoir(42);

// Only the samples the kernel may touch: p3 .. q3 of 16 luma lines, p1 .. q1 of 8 chroma lines.
void Capture(EdgeBlock& b, EdgeSlot slot, const uint8_t* pix, int stride) {
  const int across = Luma(slot) ? 4 : 2, along = Luma(slot) ? 16 : 8;
  uint8_t* to = b.pix(slot);
  if (Vertical(slot)) {
    for (int y = 0; y < along; ++y) std::memcpy(to + y * kEdgePitch - across, pix + y * stride - across, 2 * across);
  } else {
    for (int k = -across; k < across; ++k) std::memcpy(to + k * kEdgePitch, pix + k * stride, along);
  }
}
// The line statistics of a luma edge, by the tests of H.264 8.7.2.2.
void CountLines(EdgeSet& set, EdgeSlot slot, const uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  const int step = Vertical(slot) ? 1 : stride, along = Vertical(slot) ? stride : 1;
  for (int i = 0; i < 16; ++i) {
    if (tc0 != nullptr && tc0[i >> 2] < 0) continue;
    const uint8_t* q = pix + i * along;
    ++set.lines;
    const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    set.filtered_lines += std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
  }
}
void Record(EdgeSlot slot, const uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeSet& set = g_edges[slot];
  if (Luma(slot)) CountLines(set, slot, pix, stride, alpha, beta, tc0);
  size_t at = set.calls.size();
  if (at >= kEdgesPerSlot) {
    at = static_cast<size_t>(std::uniform_int_distribution<uint64_t>(0, set.seen)(g_reservoir));
  } else {
    set.calls.emplace_back();
    set.pristine.emplace_back();
  }
  ++set.seen;
  if (at >= kEdgesPerSlot) return;
  EdgeCall& call = set.calls[at];
  call.alpha = alpha;
  call.beta = beta;
  if (tc0 != nullptr) std::memcpy(call.tc0, tc0, 4);
  Capture(set.pristine[at], slot, pix, stride);
}

// The recording kernels: note the call, then filter with the C kernel.
template <EdgeSlot S, DeblockFn DeblockKernelTable::*F>
void RecordNormal(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  Record(S, pix, stride, alpha, beta, tc0);
  (g_c_table.deblock.*F)(pix, stride, alpha, beta, tc0);
}
template <EdgeSlot S, DeblockIntraFn DeblockKernelTable::*F>
void RecordIntra(uint8_t* pix, int stride, int alpha, int beta) {
  Record(S, pix, stride, alpha, beta, nullptr);
  (g_c_table.deblock.*F)(pix, stride, alpha, beta);
}
DspTable RecordingTable() {
  using K = DeblockKernelTable;
  ovx_h264d::InstallCKernels(g_c_table);
  DspTable t = g_c_table;
  t.deblock.luma_ver = &RecordNormal<kLumaVer, &K::luma_ver>;
  t.deblock.luma_hor = &RecordNormal<kLumaHor, &K::luma_hor>;
  t.deblock.chroma_ver = &RecordNormal<kChromaVer, &K::chroma_ver>;
  t.deblock.chroma_hor = &RecordNormal<kChromaHor, &K::chroma_hor>;
  t.deblock.luma_intra_ver = &RecordIntra<kLumaIntraVer, &K::luma_intra_ver>;
  t.deblock.luma_intra_hor = &RecordIntra<kLumaIntraHor, &K::luma_intra_hor>;
  t.deblock.chroma_intra_ver = &RecordIntra<kChromaIntraVer, &K::chroma_intra_ver>;
  t.deblock.chroma_intra_hor = &RecordIntra<kChromaIntraHor, &K::chroma_intra_hor>;
  return t;
}

void* BenchMalloc(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
void BenchFree(uint32_t, uint32_t, void* p) { std::free(p); }
void BenchLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

// Decodes `path` with the recording table. False when it cannot be read or decoded.
bool RecordStream(const std::filesystem::path& path, const DspTable& recorder) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (stream.empty()) return false;
  IH264D_INIT_PARAM init{0, 0, 30, &BenchMalloc, &BenchFree, &BenchLog};
  IKV264D_HANDLE decoder = nullptr;
  if (ovx_h264d::CreateDecoder(&decoder, &init, ovx_engine::CpuInfo::Baseline()) != 0) return false;
  ovx_h264d::ReplaceKernelTable(decoder, recorder);
  bool ok = true;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    std::vector<uint8_t> work = {0, 0, 0, 1};
    work.insert(work.end(), unit->bytes.begin(), unit->bytes.end());
    IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
    IH264D_OUTARGS out{};
    ok = ok && IKV264D_Decode(decoder, &in, &out) == 0;
  }
  IKV264D_Delete(decoder);
  return ok;
}

// Every recorded call of `slot` with the kernel `t` holds there.
void ReplaySlot(const DspTable& t, EdgeSlot slot, EdgeSet& set) {
  const size_t n = set.calls.size();
  EdgeBlock* b = set.work.data();
  const EdgeCall* c = set.calls.data();
  auto normal = [&](DeblockFn f) {
    for (size_t i = 0; i < n; ++i) f(b[i].pix(slot), kEdgePitch, c[i].alpha, c[i].beta, c[i].tc0);
  };
  auto intra = [&](DeblockIntraFn f) {
    for (size_t i = 0; i < n; ++i) f(b[i].pix(slot), kEdgePitch, c[i].alpha, c[i].beta);
  };
  switch (slot) {
    case kLumaVer:
      return normal(t.deblock.luma_ver);
    case kLumaHor:
      return normal(t.deblock.luma_hor);
    case kChromaVer:
      return normal(t.deblock.chroma_ver);
    case kChromaHor:
      return normal(t.deblock.chroma_hor);
    case kLumaIntraVer:
      return intra(t.deblock.luma_intra_ver);
    case kLumaIntraHor:
      return intra(t.deblock.luma_intra_hor);
    case kChromaIntraVer:
      return intra(t.deblock.chroma_intra_ver);
    case kChromaIntraHor:
      return intra(t.deblock.chroma_intra_hor);
    case kEdgeSlots:
      return;
  }
}
bool Filled(const DspTable& t, EdgeSlot slot) {
  const void* fns[kEdgeSlots] = {reinterpret_cast<const void*>(t.deblock.luma_ver),
                                 reinterpret_cast<const void*>(t.deblock.luma_hor),
                                 reinterpret_cast<const void*>(t.deblock.chroma_ver),
                                 reinterpret_cast<const void*>(t.deblock.chroma_hor),
                                 reinterpret_cast<const void*>(t.deblock.luma_intra_ver),
                                 reinterpret_cast<const void*>(t.deblock.luma_intra_hor),
                                 reinterpret_cast<const void*>(t.deblock.chroma_intra_ver),
                                 reinterpret_cast<const void*>(t.deblock.chroma_intra_hor)};
  return fns[slot] != nullptr;
}

// One slot of a deblocking row over its recorded edges; the blocks are restored outside the timing.
void RealEdges(benchmark::State& state, ovx_h264d::KernelRow row, EdgeSlot slot, Form form) {
  const DspTable table = RowSlots(row, form);
  EdgeSet& set = g_edges[slot];
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    set.work = set.pristine;
    state.ResumeTiming();
    ReplaySlot(table, slot, set);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.calls.size()));
}

struct EdgeRun {
  std::string name;  // "edges/<row>/<slot>"
  bool has_previous;
};
std::vector<EdgeRun> g_edge_runs;

// Records the edges of every stream `where` names and registers the runs of each deblocking row on them.
void RegisterRealEdges(const std::filesystem::path& where, uint32_t cpu_flags) {
  namespace fs = std::filesystem;
  std::vector<fs::path> streams;
  if (fs::is_directory(where)) {
    for (const auto& entry : fs::directory_iterator(where))
      if (entry.path().extension() == ".264") streams.push_back(entry.path());
    std::sort(streams.begin(), streams.end());
  } else {
    streams.push_back(where);
  }
  const DspTable recorder = RecordingTable();
  for (const auto& stream : streams)
    if (!RecordStream(stream, recorder)) std::fprintf(stderr, "%s: not decoded to the end\n", stream.string().c_str());
  for (int s = 0; s < kEdgeSlots; ++s) {
    const EdgeSet& set = g_edges[s];
    std::printf("%-22s %8llu calls, %zu kept", kEdgeSlotNames[s], static_cast<unsigned long long>(set.seen),
                set.calls.size());
    if (set.lines != 0)
      std::printf("; %.1f%% of %llu lines pass the thresholds", 100.0 * set.filtered_lines / set.lines,
                  static_cast<unsigned long long>(set.lines));
    std::printf("\n");
  }
  for (const auto& row : ovx_h264d::KernelRows()) {
    if (row.family != ovx_h264d::KernelFamily::kDeblock || row.flag == 0 || !(cpu_flags & row.flag)) continue;
    const DspTable filled = RowSlots(row, Form::kRow);
    const bool has_previous = row.flag > ovx_h264d::AVCD_CPU_MMX2;
    for (int s = 0; s < kEdgeSlots; ++s) {
      const auto slot = static_cast<EdgeSlot>(s);
      if (!Filled(filled, slot) || g_edges[s].calls.empty()) continue;
      const std::string name = std::string("edges/") + row.name + "/" + kEdgeSlotNames[s];
      benchmark::RegisterBenchmark((name + "/c").c_str(), RealEdges, row, slot, Form::kC);
      if (has_previous) benchmark::RegisterBenchmark((name + "/prev").c_str(), RealEdges, row, slot, Form::kPrevious);
      benchmark::RegisterBenchmark((name + "/simd").c_str(), RealEdges, row, slot, Form::kRow);
      g_edge_runs.push_back({name, has_previous});
    }
  }
}

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

// Nanoseconds per edge of each real-edge run, and the C kernels' time over the row's.
void PrintRealEdges(const Collector& collector) {
  if (g_edge_runs.empty()) return;
  std::printf("\n%-60s %8s %8s %8s %7s\n", "real edges: row / slot", "C ns", "prev ns", "row ns", "C/row");
  for (const EdgeRun& run : g_edge_runs) {
    // The median where the runs were repeated.
    const auto time = [&](const char* form) {
      const std::string name = run.name + "/" + form;
      auto it = collector.ns.find(name + "_median");
      if (it == collector.ns.end()) it = collector.ns.find(name);
      return it == collector.ns.end() ? 0.0 : it->second;
    };
    const size_t slot = static_cast<size_t>(
        std::find(std::begin(kEdgeSlotNames), std::end(kEdgeSlotNames), run.name.substr(run.name.rfind('/') + 1)) -
        std::begin(kEdgeSlotNames));
    const double n = static_cast<double>(g_edges[slot].calls.size());
    const double c = time("c"), row = time("simd");
    if (c == 0.0 || row == 0.0) continue;
    char previous[16] = "-";
    if (run.has_previous) std::snprintf(previous, sizeof(previous), "%.1f", time("prev") / n);
    std::printf("%-60s %8.1f %8s %8.1f %7.2f\n", run.name.c_str() + 6, c / n, previous, row / n, c / row);
  }
}

// The runs of one row: its C form, what it replaces ("prev", absent where that is the C form) and itself.
struct RowRun {
  std::string name;
  double calls;  // kernel calls per iteration
  bool has_previous;
};
std::vector<RowRun> g_row_runs;
std::vector<std::string> g_skipped;

const char* SetName(uint32_t flag) {
  switch (flag) {
    case ovx_h264d::AVCD_CPU_MMX:
      return "MMX";
    case ovx_h264d::AVCD_CPU_MMX2:
      return "extended MMX";
    case ovx_h264d::AVCD_CPU_SSE2:
      return "SSE2";
    case ovx_h264d::AVCD_CPU_SSSE3:
      return "SSSE3";
    default:
      return "?";
  }
}

const bool kRegistered = [] {
  const uint32_t flags = ovx_h264d::avcd_cpu_detect(ovx_engine::DetectCpu());
  for (const auto& row : ovx_h264d::KernelRows()) {
    if (row.flag == 0) continue;  // the C forms, timed as each row's "c"
    if (!(flags & row.flag)) {
      g_skipped.push_back(std::string(row.name) + ": not timed, this machine lacks " + SetName(row.flag));
      continue;
    }
    const bool has_previous = row.flag > ovx_h264d::AVCD_CPU_MMX;
    benchmark::RegisterBenchmark((std::string(row.name) + "/c").c_str(), Row, row, Form::kC);
    if (has_previous)
      benchmark::RegisterBenchmark((std::string(row.name) + "/prev").c_str(), Row, row, Form::kPrevious);
    benchmark::RegisterBenchmark((std::string(row.name) + "/simd").c_str(), Row, row, Form::kRow);
    g_row_runs.push_back({row.name, static_cast<double>(RowEntries(row).size() * kCallsPerSample), has_previous});
  }
  for (const auto& row : ovx_h264d::McPrimitiveRows()) {
    if (!(flags & row.flag)) {
      g_skipped.push_back(std::string(row.name) + ": not timed, this machine lacks " + SetName(row.flag));
      continue;
    }
    benchmark::RegisterBenchmark((std::string(row.name) + "/c").c_str(), Primitive, row, true);
    benchmark::RegisterBenchmark((std::string(row.name) + "/simd").c_str(), Primitive, row, false);
    g_row_runs.push_back({row.name, static_cast<double>(kCallsPerSample), false});
  }
  return true;
}();

// Nanoseconds per call of each row, its C form and what it replaces, with the ratios; a row slower than what it
// replaces (for the first rows and the primitives: than the C form) is marked.
void PrintRows(const Collector& collector) {
  if (g_row_runs.empty() && g_skipped.empty()) return;
  std::printf("\n%-40s %8s %8s %8s %7s %8s\n", "row (ns a call)", "C", "prev", "row", "C/row", "prev/row");
  int slower = 0;
  for (const RowRun& run : g_row_runs) {
    const auto time = [&](const char* form) {
      const std::string name = run.name + "/" + form;
      auto it = collector.ns.find(name + "_median");
      if (it == collector.ns.end()) it = collector.ns.find(name);
      return it == collector.ns.end() ? 0.0 : it->second / run.calls;
    };
    const double c = time("c"), row = time("simd"), previous = run.has_previous ? time("prev") : c;
    if (c == 0.0 || row == 0.0) continue;  // filtered out
    char prev_ns[16] = "-", prev_ratio[16] = "-";
    if (run.has_previous) {
      std::snprintf(prev_ns, sizeof(prev_ns), "%.1f", previous);
      std::snprintf(prev_ratio, sizeof(prev_ratio), "%.2f", previous / row);
    }
    const bool is_slower = row > previous;
    slower += is_slower;
    std::printf("%-40s %8.1f %8s %8.1f %7.2f %8s%s\n", run.name.c_str(), c, prev_ns, row, c / row, prev_ratio,
                is_slower ? "  SLOWER than what it replaces" : "");
  }
  for (const std::string& s : g_skipped) std::printf("%s\n", s.c_str());
  std::printf("%d rows slower than what they replace\n", slower);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path edges;
  if (const char* dir = std::getenv("OVX_CONFORMANCE_DIR")) edges = std::filesystem::path(dir) / "h264";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--edges="))
      edges = arg.substr(8);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (!edges.empty()) RegisterRealEdges(edges, ovx_h264d::avcd_cpu_detect(ovx_engine::DetectCpu()));
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintRows(collector);
  PrintRealEdges(collector);
  benchmark::Shutdown();
  return 0;
}
