#include "h265_encoder/residual/residual_ops.h"

#include <algorithm>
#include <cstring>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rate/residual_bits.h"

namespace ovx_h265e {

// The residual kernels are square: every caller passes width == height, 4 to 64.
void CalcResidualDispatch(int16_t* residual, ptrdiff_t residual_stride, const uint8_t* source, ptrdiff_t source_stride,
                          const uint8_t* prediction, ptrdiff_t prediction_stride, int width, int /*height*/) {
  g_H265E_Primitives.CalcResidual[TransformSizeIndex[width]](source, prediction, residual, source_stride,
                                                             prediction_stride, residual_stride);
}

void AddResidualDispatch(uint8_t* destination, ptrdiff_t destination_stride, const uint8_t* prediction,
                         ptrdiff_t prediction_stride, const int16_t* residual, ptrdiff_t residual_stride, int width) {
  g_H265E_Primitives.AddResidual[TransformSizeIndex[width]](destination, destination_stride, prediction, residual,
                                                            prediction_stride, residual_stride);
}

void CopyPredBlock(uint8_t* destination, ptrdiff_t destination_stride, const uint8_t* source, ptrdiff_t source_stride,
                   int width, int height) {
  const int index = PartitionFromSizes(width, height);
  if (index >= 0 && index < kNumPuSizes && g_H265E_Primitives.LumaPu[index].Copy != nullptr) {
    g_H265E_Primitives.LumaPu[index].Copy(destination, destination_stride, source, source_stride);
    return;
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(destination + y * destination_stride, source + y * source_stride, static_cast<size_t>(width));
}

int TransformQuantRecon(const int16_t* residual, int size, int16_t* coeff, int16_t* recon_residual, int qp, bool intra,
                        bool i_picture, int component, const CuRecord& cu) {
  alignas(32) int16_t transformed[32 * 32];
  const uint8_t skip = cu.ts_flag[static_cast<size_t>(component)];
  ForwardTransform(residual, size, intra ? 1 : 0, component, skip, transformed);
  uint32_t count = 0;
  QuantBlock(transformed, size, qp, skip, i_picture ? 1 : 0, component != 0 ? 1 : 0, coeff, &count);
  if (count == 0) return 0;
  DequantBlock(coeff, size, component != 0 ? 1 : 0, qp, transformed);
  InverseTransform(transformed, size, intra ? 1 : 0, component, skip, recon_residual);
  return 1;
}

void SelectScanOrder(const CuRecord& cu, ScanOrder& order, int pu, int log2_size, bool luma) {
  const ResidualScanParams p = SelectResidualScan(cu, pu, log2_size, luma);
  order.scan = p.scan;
  order.group_scan = p.group_scan;
  order.scan_idx = p.type;
  order.first_sig_ctx = p.first_sig_ctx;
}

uint32_t EdgeDirClass4x4_C(const uint8_t* pixels, ptrdiff_t stride) {
  auto quad = [&](int x0, int y0) {
    return pixels[y0 * stride + x0] + pixels[y0 * stride + x0 + 1] + pixels[(y0 + 1) * stride + x0] +
           pixels[(y0 + 1) * stride + x0 + 1];
  };
  const int a = quad(0, 0), b = quad(2, 0), c = quad(0, 2), d = quad(2, 2);
  // Arithmetic shifts: the differences round toward minus infinity.
  const int dh = ((a + c) - (b + d)) >> 3;
  const int dv = ((a + b) - (c + d)) >> 3;
  if (dh == 0 && dv == 0) return 4;
  if (dh == 0) return 1;
  if (dv == 0) return 0;
  const int ah = dh < 0 ? -dh : dh, av = dv < 0 ? -dv : dv;
  if (ah == av) return dh == dv ? 2 : 3;
  return ah > av ? 5 : 6;
}

void BuildEdgeDirMap(LcuAnalysis& lcu) {
  if (lcu.src[0] == nullptr) return;
  const EdgeDirClassFn kernel = g_H265E_Primitives.EdgeDirClass;
  for (int r = 0; r < kLcuUnits; ++r) {
    const uint8_t* block =
        lcu.src[0] + RasterToPelY[static_cast<size_t>(r)] * 64 + RasterToPelX[static_cast<size_t>(r)];
    lcu.edge_class[RasterToZscan[static_cast<size_t>(r)]] = kernel(block, 64);
  }
}

}  // namespace ovx_h265e
