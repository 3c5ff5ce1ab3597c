#include "h265_decoder/kernels/palette.h"

#include <algorithm>

#include "h265_common/qp_tables.h"

namespace ovx_h265d {
namespace {

// One plane of an n x n unit (n in the plane's samples). A sample at plane position (x, y) takes its
// index from luma position (x << shift, y << shift), read in scan coordinates.
template <int kN, bool kTranspose>
void ReconPlane(const PaletteBlock& b, int c, int shift, uint8_t* dst, ptrdiff_t stride) {
  const auto& entries = b.entries[static_cast<size_t>(c)];
  const auto& escape = b.escape[static_cast<size_t>(c)];
  const int qp = b.qp[static_cast<size_t>(c)];
  for (int y = 0; y < kN; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < kN; ++x) {
      const int u = kTranspose ? y << shift : x << shift;
      const int v = kTranspose ? x << shift : y << shift;
      const size_t at = static_cast<size_t>(v) * kPaletteStride + static_cast<size_t>(u);
      const int index = b.index[at];
      if (index != b.escape_index) {
        row[x] = entries[static_cast<size_t>(index)];
      } else {
        row[x] = b.bypass ? static_cast<uint8_t>(std::min<int>(escape[at], 255)) : ScaleEscape(escape[at], qp);
      }
    }
  }
}

template <int kLog2>
void PaletteRecon(const PaletteBlock& b, uint8_t* y, ptrdiff_t y_stride, uint8_t* cb, uint8_t* cr, ptrdiff_t c_stride) {
  constexpr int kN = 1 << kLog2;
  if (b.transpose) {
    ReconPlane<kN, true>(b, 0, 0, y, y_stride);
    ReconPlane<kN / 2, true>(b, 1, 1, cb, c_stride);
    ReconPlane<kN / 2, true>(b, 2, 1, cr, c_stride);
  } else {
    ReconPlane<kN, false>(b, 0, 0, y, y_stride);
    ReconPlane<kN / 2, false>(b, 1, 1, cb, c_stride);
    ReconPlane<kN / 2, false>(b, 2, 1, cr, c_stride);
  }
}

}  // namespace

uint8_t ScaleEscape(int level, int qp) {
  // Levels reach 2^16 and the scale 72 << 8, so the product is taken in 64 bits.
  const int64_t v = ((static_cast<int64_t>(level) * ovx_h265::kLevelScale[qp % 6] << (qp / 6)) + 32) >> 6;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

const PaletteReconFn kPaletteReconC[3] = {&PaletteRecon<3>, &PaletteRecon<4>, &PaletteRecon<5>};

}  // namespace ovx_h265d
