/*
 * Turns predictions into quantised residuals and back, and supplies the scan tables and edge
 * classes used around that work. Residual, add-back, copy and edge calls go through
 * g_H265E_Primitives, so that table must be set up first; the residual and copy calls also have
 * plain loops for other shapes. TransformQuantRecon runs the chain of one unit and stops early
 * when no level survives. SelectScanOrder maps an intra mode to a scan and hands out pointers into
 * tables built at compile time.
 */
#include "h265_encoder/residual/residual_ops.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "h265_common/scan_tables.h"
#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

void CalcResidualDispatch(int16_t* residual, ptrdiff_t residual_stride, const uint8_t* source, ptrdiff_t source_stride,
                          const uint8_t* prediction, ptrdiff_t prediction_stride, int width, int height) {
  if (width == 4 || width == 8 || width == 16 || width == 32) {
    // The kernels are square: their callers pass width == height.
    g_H265E_Primitives.CalcResidual[TransformSizeIndex[width]](source, prediction, residual, source_stride,
                                                               prediction_stride, residual_stride);
    return;
  }
  // Differences of two bytes lie in -255..255, so the narrowing to int16_t loses nothing.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      residual[y * residual_stride + x] =
          static_cast<int16_t>(source[y * source_stride + x] - prediction[y * prediction_stride + x]);
}

// There is no fallback loop here: the width must be one that TransformSizeIndex maps to a filled
// kernel entry.
void AddResidualDispatch(uint8_t* destination, ptrdiff_t destination_stride, const uint8_t* prediction,
                         ptrdiff_t prediction_stride, const int16_t* residual, ptrdiff_t residual_stride, int width) {
  g_H265E_Primitives.AddResidual[TransformSizeIndex[width]](destination, destination_stride, prediction, residual,
                                                            prediction_stride, residual_stride);
}

void CopyPredBlock(uint8_t* destination, ptrdiff_t destination_stride, const uint8_t* source, ptrdiff_t source_stride,
                   int width, int height) {
  const int index = PartitionFromSizes(width, height);
  // The bounds test must come before the table read. A shape outside the table, or with an empty
  // entry, falls through to the row copy, whose source and destination rows must not overlap.
  if (index >= 0 && index < kNumPuSizes && g_H265E_Primitives.LumaPu[index].Copy != nullptr) {
    g_H265E_Primitives.LumaPu[index].Copy(destination, destination_stride, source, source_stride);
    return;
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(destination + y * destination_stride, source + y * source_stride, static_cast<size_t>(width));
}

namespace {

// Whether all n x n residual samples are zero, four at a time.
bool NoResidual(const int16_t* residual, int n) {
  // ORing keeps every set bit, so the result is zero only if all samples are. The samples are read
  // contiguously, without a stride, and n * n must be a multiple of 4.
  uint64_t any = 0;
  for (int i = 0; i < n * n; i += 4) {
    uint64_t four;
    std::memcpy(&four, residual + i, sizeof(four));
    any |= four;
  }
  return any == 0;
}

}  // namespace

int TransformQuantRecon(const int16_t* residual, int size, int16_t* coeff, int16_t* recon_residual, int qp, bool intra,
                        bool i_picture, int component, const CuRecord& cu) {
  // A block the prediction matches exactly (common in screen content) transforms, with or without the
  // transform skip, and quantises to zero levels at any QP.
  if (NoResidual(residual, size)) {
    // The levels are cleared even on this early exit, so the caller never reads stale ones from
    // coeff.
    std::fill_n(coeff, size * size, int16_t{0});
    return 0;
  }
  // Sized for the largest unit, 32x32; size must not exceed 32.
  alignas(32) int16_t transformed[32 * 32];
  const uint8_t skip = cu.ts_flag[static_cast<size_t>(component)];
  ForwardTransform(residual, size, intra ? 1 : 0, component, skip, transformed);
  uint32_t count = 0;
  QuantBlock(transformed, size, qp, skip, i_picture ? 1 : 0, component != 0 ? 1 : 0, coeff, &count);
  if (count == 0) return 0;
  // The forward coefficients are no longer needed once quantised, so the buffer is reused for the
  // dequantised ones. The inverse gets the same intra, component and skip values as the forward
  // transform, which keeps the two matched.
  DequantBlock(coeff, size, component != 0 ? 1 : 0, qp, transformed);
  InverseTransform(transformed, size, intra ? 1 : 0, component, skip, recon_residual);
  return 1;
}

namespace {

// A w x w scan of the standard as raster positions y * w + x.
template <int W>
constexpr std::array<uint16_t, W * W> RasterScan(int scan_idx) {
  const auto pos = ovx_h265::MakeScan<W>(scan_idx);
  std::array<uint16_t, W * W> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(pos[i].y * W + pos[i].x);
  return out;
}
// The position scan of an n x n block: its groups in group-scan order, inside each the 4x4 scan.
template <int N>
constexpr std::array<uint16_t, N * N> BlockScanOf(int scan_idx) {
  constexpr int w = N / 4;
  const auto groups = RasterScan<w>(scan_idx);
  const auto inner = RasterScan<4>(scan_idx);
  std::array<uint16_t, N * N> out{};
  for (size_t g = 0; g < groups.size(); ++g) {
    const int gx = groups[g] % w, gy = groups[g] / w;
    // Example for N = 8: group 2 has gx 0 and gy 1, and inner position 5 is row 1, column 1,
    // giving (4 + 1) * 8 + 0 + 1 = 41.
    for (size_t k = 0; k < 16; ++k)
      out[16 * g + k] = static_cast<uint16_t>((gy * 4 + inner[k] / 4) * N + gx * 4 + inner[k] % 4);
  }
  return out;
}
template <int N>
struct ScanSet {
  std::array<std::array<uint16_t, N * N>, 3> block = {BlockScanOf<N>(0), BlockScanOf<N>(1), BlockScanOf<N>(2)};
  // A 4x4 block has a single group, so its group scan is the one entry 0.
  std::array<std::array<uint16_t, (N / 4) * (N / 4)>, 3> groups = {RasterScan<N / 4>(0), RasterScan<N / 4>(1),
                                                                   RasterScan<N / 4>(2)};
};
constexpr ScanSet<4> kScans4{};
constexpr ScanSet<8> kScans8{};
constexpr ScanSet<16> kScans16{};
constexpr ScanSet<32> kScans32{};
constexpr std::array<std::array<uint16_t, 16>, 3> g_GroupScanOrder = {RasterScan<4>(0), RasterScan<4>(1),
                                                                      RasterScan<4>(2)};

}  // namespace

// The pointer refers to static tables, so it stays valid and must not be freed. Log2 sizes outside
// 2..4 all get the 32x32 table.
const uint16_t* BlockScan(int log2_size, int scan_idx) {
  const auto t = static_cast<size_t>(scan_idx);
  switch (log2_size) {
    case 2:
      return kScans4.block[t].data();
    case 3:
      return kScans8.block[t].data();
    case 4:
      return kScans16.block[t].data();
    default:
      return kScans32.block[t].data();
  }
}

const uint16_t* GroupScan(int log2_size, int scan_idx) {
  const auto t = static_cast<size_t>(scan_idx);
  switch (log2_size) {
    case 2:
      return kScans4.groups[t].data();
    case 3:
      return kScans8.groups[t].data();
    case 4:
      return kScans16.groups[t].data();
    default:
      return kScans32.groups[t].data();
  }
}

const uint16_t* GroupInnerScan(int scan_idx) { return g_GroupScanOrder[static_cast<size_t>(scan_idx)].data(); }

void SelectScanOrder(const CuRecord& cu, ScanOrder& order, int pu, int log2_size, bool luma) {
  int scan_idx = 0;
  if (cu.pred_mode == PredMode::kIntra && (luma ? log2_size <= 3 : log2_size <= 2)) {
    const auto p = static_cast<size_t>(pu & 3);
    int mode = luma ? cu.luma_dir[p] : cu.chroma_mode[p];
    // Mode 36 is no direction itself, so it must be replaced before the range tests below, which
    // would otherwise choose the diagonal scan.
    if (!luma && mode == 36) mode = cu.luma_dir[0];
    if (mode >= 22 && mode <= 30) {
      scan_idx = 1;
    } else if (mode >= 6 && mode <= 14) {
      scan_idx = 2;
    }
  }
  order.scan = BlockScan(log2_size, scan_idx);
  order.group_scan = GroupScan(log2_size, scan_idx);
  order.scan_idx = scan_idx;
  if (log2_size == 2) {
    order.first_sig_ctx = 0;
  } else if (log2_size == 3) {
    // Chroma units of 8x8 never leave the diagonal scan, so 15 is reached by luma alone.
    order.first_sig_ctx = luma && scan_idx != 0 ? 15 : 9;
  } else {
    order.first_sig_ctx = luma ? 21 : 12;
  }
}

uint32_t EdgeDirClass4x4_C(const uint8_t* pixels, ptrdiff_t stride) {
  auto quad = [&](int x0, int y0) {
    return pixels[y0 * stride + x0] + pixels[y0 * stride + x0 + 1] + pixels[(y0 + 1) * stride + x0] +
           pixels[(y0 + 1) * stride + x0 + 1];
  };
  // Sums of the 2x2 quadrants: a top left, b top right, c bottom left, d bottom right, each
  // 0..1020.
  const int a = quad(0, 0), b = quad(2, 0), c = quad(0, 2), d = quad(2, 2);
  // Arithmetic shifts: the differences round toward minus infinity.
  const int dh = ((a + c) - (b + d)) >> 3;
  // Each side covers 8 pixels, so the shift gives a mean difference. Left columns of 10 and right
  // ones of 18 give dh = (80 - 144) >> 3 = -8 and dv = 0, class 0. Rounding is lopsided: a sum of
  // 7 becomes 0, but -1 stays -1.
  const int dv = ((a + b) - (c + d)) >> 3;
  if (dh == 0 && dv == 0) return 4;
  if (dh == 0) return 1;
  if (dv == 0) return 0;
  const int ah = dh < 0 ? -dh : dh, av = dv < 0 ? -dv : dv;
  // Equal magnitudes are a diagonal, and the signs tell which: dh = dv = 3 gives 2, dh = 3 with dv
  // = -3 gives 3. ClassOf in the vector form repeats these tests and must change with them.
  if (ah == av) return dh == dv ? 2 : 3;
  return ah > av ? 5 : 6;
}

uint32_t EdgeDirClass4x4(const uint8_t* pixels, ptrdiff_t stride) {
  return g_H265E_Primitives.EdgeDirClass(pixels, stride);
}

void BuildEdgeDirMap(LcuAnalysis& lcu) {
  // Without a luma source the map keeps its previous contents.
  if (lcu.src[0] == nullptr) return;
  for (int r = 0; r < kLcuUnits; ++r) {
    const uint8_t* block =
        lcu.src[0] + RasterToPelY[static_cast<size_t>(r)] * 64 + RasterToPelX[static_cast<size_t>(r)];
    // Blocks are visited in raster order but stored by z-order index, so readers must index
    // edge_class the same way. The source rows are 64 bytes apart.
    lcu.edge_class[RasterToZscan[static_cast<size_t>(r)]] = EdgeDirClass4x4(block, 64);
  }
}

}  // namespace ovx_h265e
