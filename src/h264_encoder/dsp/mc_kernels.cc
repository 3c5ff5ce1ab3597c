// Copies, prediction averages, chroma interpolation, the luma six-tap half-sample filters, the
// half-resolution downscale and the moves of interleaved chroma.
#include <cstring>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"

namespace ovx_h264e {
namespace {

// Needed because the six-tap filters overshoot: a Tap sum lies between -2550 and 10710, so after
// (v + 16) >> 5 it can be as low as -80 or as high as 335.
inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

template <int W>
void Copy(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * ds, src + y * ss, W);
}

// weight counts in 64ths and applies to a, with 64 - weight left for b. The branch for 32 gives
// the same value as the general formula and needs no clip. A weight outside 0..64 extrapolates,
// which is why the other path clips: weight 80 with p = 255 and q = 0 gives 20432 >> 6 = 319,
// stored as 255.
template <int W, int H>
void Avg(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int p = a[y * sa + x], q = b[y * sb + x];
      dst[y * ds + x] =
          weight == 32 ? static_cast<uint8_t>((p + q + 1) >> 1) : Clip((p * weight + q * (64 - weight) + 32) >> 6);
    }
  }
}

// Half-sample value between s[0] and s[t], where t is 1 along a row and the stride along a column.
// The taps sum to 32 and the result is left unscaled, so a flat area of 100 gives 3200 and callers
// round with (v + 16) >> 5. Two samples before s and three after it must be readable.
inline int Tap(const uint8_t* s, int t) {
  return s[-2 * t] - 5 * s[-t] + 20 * s[0] + 20 * s[t] - 5 * s[2 * t] + s[3 * t];
}

}  // namespace

void AvcCopy16_C(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) { Copy<16>(dst, ds, src, ss, rows); }
void AvcCopy8_C(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) { Copy<8>(dst, ds, src, ss, rows); }
void AvcCopy4_C(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) { Copy<4>(dst, ds, src, ss, rows); }

// The 16-wide averages share one routine over the block height.
void AvcAvgBlock_C(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight, int height) {
  // Runs the one-row form so that the height can be a run-time value. With H = 1 the strides
  // inside Avg have no effect, and the row steps are made here.
  for (int y = 0; y < height; ++y) Avg<16, 1>(dst + y * ds, ds, a + y * sa, sa, b + y * sb, sb, weight);
}
void AvcAvg16x16_C(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  AvcAvgBlock_C(dst, ds, a, sa, b, sb, weight, 16);
}
void AvcAvg16x8_C(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  AvcAvgBlock_C(dst, ds, a, sa, b, sb, weight, 8);
}
#define H264E_DEFINE_AVG_C(w, h)                                                                                   \
  void AvcAvg##w##x##h##_C(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) { \
    Avg<w, h>(dst, ds, a, sa, b, sb, weight);                                                                      \
  }
H264E_DEFINE_AVG_C(8, 16)
H264E_DEFINE_AVG_C(8, 8)
H264E_DEFINE_AVG_C(8, 4)
H264E_DEFINE_AVG_C(4, 8)
H264E_DEFINE_AVG_C(4, 4)
H264E_DEFINE_AVG_C(4, 2)
H264E_DEFINE_AVG_C(2, 4)
H264E_DEFINE_AVG_C(2, 2)
#undef H264E_DEFINE_AVG_C

void AvcMcChroma_C(uint8_t* du, uint8_t* dv, int ds, const uint8_t* src, int ss, int mvx, int mvy, int w, int h) {
  // The vector is in eighths of a chroma sample. The low three bits and the arithmetic shift below
  // stay consistent for negative values: -3 splits into -1 whole sample and 5/8.
  const int dx = mvx & 7, dy = mvy & 7;
  // The horizontal step is doubled because U and V bytes alternate in the source.
  src += (mvy >> 3) * ss + 2 * (mvx >> 3);
  // The four weights sum to 64, so the rounded result cannot pass 255 and needs no clip. With dx =
  // 2 and dy = 4 they are 24, 8, 24 and 8.
  const int A = (8 - dx) * (8 - dy), B = dx * (8 - dy), C = (8 - dx) * dy, D = dx * dy;
  for (int y = 0; y < h; ++y, du += ds, dv += ds, src += ss) {
    const uint8_t* s = src;
    // Row h and the pair at column w are read even when the fraction is zero, so the source must
    // be readable one row and one pair beyond the block.
    const uint8_t* t = src + ss;
    for (int x = 0; x < w; ++x) {
      du[x] = static_cast<uint8_t>((A * s[2 * x] + B * s[2 * x + 2] + C * t[2 * x] + D * t[2 * x + 2] + 32) >> 6);
      dv[x] =
          static_cast<uint8_t>((A * s[2 * x + 1] + B * s[2 * x + 3] + C * t[2 * x + 1] + D * t[2 * x + 3] + 32) >> 6);
    }
  }
}

// Fills the horizontal, vertical and centre half-sample planes in one pass, all at the source
// stride. buf needs room for w + 5 sums, and the source must be readable two samples before and
// three after the area in both directions.
void AvcHpelFilter_C(uint8_t* dh, uint8_t* dv, uint8_t* dc, const uint8_t* src, int stride, int w, int h,
                     int16_t* buf) {
  for (int y = 0; y < h; ++y, dh += stride, dv += stride, dc += stride, src += stride) {
    for (int x = -2; x < w + 3; ++x) {
      const int v = Tap(src + x, stride);
      // The unrounded sum is kept, since the centre filter below works on these values; its range
      // fits 16 bits.
      buf[x + 2] = static_cast<int16_t>(v);
      // This also stores dv[-2] to dv[w + 2], so the vertical plane needs writable margins of two
      // samples on the left and three on the right.
      dv[x] = Clip((v + 16) >> 5);
    }
    for (int x = 0; x < w; ++x) {
      const int16_t* b = buf + x;
      // Both passes together have a gain of 32 * 32 = 1024, hence the single rounding by 512 and
      // shift by 10. A flat 100 gives sums of 3200, then 102400, and ends at 100 again.
      const int c = b[0] - 5 * b[1] + 20 * b[2] + 20 * b[3] - 5 * b[4] + b[5];
      dc[x] = Clip((c + 512) >> 10);
    }
    for (int x = 0; x < w; ++x) dh[x] = Clip((Tap(src + x, 1) + 16) >> 5);
  }
}

void AvcEncHpelFilter_C(uint8_t* dh, uint8_t* dv, uint8_t* dc, const uint8_t* src, int stride, int w, int h,
                        int16_t* buf) {
  AvcHpelFilter_C(dh, dv, dc, src, stride, w, h, buf);
}

void AvcHpelFilterH_C(const uint8_t* src, int ss, uint8_t* dst, int ds, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = Clip((Tap(src + y * ss + x, 1) + 16) >> 5);
}
void AvcHpelFilterV_C(const uint8_t* src, int ss, uint8_t* dst, int ds, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = Clip((Tap(src + y * ss + x, ss) + 16) >> 5);
}
// The vertical sums of one row go through a stack buffer, so wide blocks are filtered in column pieces.
void AvcHpelFilterC_C(const uint8_t* src, int ss, uint8_t* dst, int ds, int w, int h) {
  constexpr int kPiece = 64;
  int16_t buf[kPiece + 5];
  // Neighbouring pieces recompute the five sums they share, so there is no seam between them. A
  // width of 100 runs as 64 and then 36 columns.
  for (int x0 = 0; x0 < w; x0 += kPiece) {
    const int n = w - x0 < kPiece ? w - x0 : kPiece;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + y * ss + x0;
      for (int x = -2; x < n + 3; ++x) buf[x + 2] = static_cast<int16_t>(Tap(s + x, ss));
      for (int x = 0; x < n; ++x) {
        const int16_t* b = buf + x;
        dst[y * ds + x0 + x] = Clip((b[0] - 5 * b[1] + 20 * b[2] + 20 * b[3] - 5 * b[4] + b[5] + 512) >> 10);
      }
    }
  }
}

// w and h are the output size, so 2 * w by 2 * h source samples are read. Rounding up happens
// twice, first down each column and then across: 0, 0, 0, 1 gives 1, where one rounded mean of
// four would give 0.
void LowresDownscalePlane_C(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  for (int y = 0; y < h; ++y, src += 2 * ss, dst += ds) {
    const uint8_t* s0 = src;
    const uint8_t* s1 = src + ss;
    for (int x = 0; x < w; ++x) {
      const int p = (s0[2 * x] + s1[2 * x] + 1) >> 1, q = (s0[2 * x + 1] + s1[2 * x + 1] + 1) >> 1;
      dst[x] = static_cast<uint8_t>((p + q + 1) >> 1);
    }
  }
}

void AvcStoreInterleaveChroma_C(uint8_t* duv, int ds, const uint8_t* u, const uint8_t* v, int height) {
  for (int y = 0; y < height; ++y, duv += ds, u += kRecStride, v += kRecStride) {
    for (int k = 0; k < 8; ++k) {
      duv[2 * k] = u[k];
      duv[2 * k + 1] = v[k];
    }
  }
}
// U goes to the left half and V to the right half of 16-byte rows. The form below does the same
// for 32-byte rows, with V starting at byte 16.
void AvcLoadDeinterleaveChromaEnc_C(uint8_t* dst, const uint8_t* suv, int ss) {
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      dst[16 * r + k] = suv[r * ss + 2 * k];
      dst[16 * r + 8 + k] = suv[r * ss + 2 * k + 1];
    }
  }
}
void AvcLoadDeinterleaveChromaRec_C(uint8_t* dst, const uint8_t* suv, int ss) {
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      dst[32 * r + k] = suv[r * ss + 2 * k];
      dst[32 * r + 16 + k] = suv[r * ss + 2 * k + 1];
    }
  }
}
void* AvcMemcpyAligned_C(void* dst, const void* src, int n) {
  // The test keeps a negative n from turning into a huge size_t.
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
  return dst;
}
void AvcMemzeroAligned_C(void* dst, int n) {
  if (n > 0) std::memset(dst, 0, static_cast<size_t>(n));
}
void AvcPlaneCopyInterleave_C(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* v, int sv, int w, int h) {
  for (int y = 0; y < h; ++y, duv += ds, u += su, v += sv) {
    for (int x = 0; x < w; ++x) {
      duv[2 * x] = u[x];
      duv[2 * x + 1] = v[x];
    }
  }
}
// su and sv are destination strides here, unlike in the interleaving copy above, where they belong
// to the sources. w counts U/V pairs, so a row reads 2 * w bytes.
void AvcPlaneCopyDeinterleave_C(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, du += su, dv += sv, suv += ss) {
    for (int x = 0; x < w; ++x) {
      du[x] = suv[2 * x];
      dv[x] = suv[2 * x + 1];
    }
  }
}

// Maps a block size to its place in the order of these two arrays, for example 4x8 to 5. The
// result is -1 for other sizes, so it has to be checked before it is used as an index.
int AvgIndex(int width, int height) {
  constexpr int kW[10] = {16, 16, 8, 8, 8, 4, 4, 4, 2, 2};
  constexpr int kH[10] = {16, 8, 16, 8, 4, 8, 4, 2, 4, 2};
  for (int i = 0; i < 10; ++i)
    if (kW[i] == width && kH[i] == height) return i;
  return -1;
}

void McFuncInit(DspFunctionTable& t) {
#define H264E_INSTALL_MC_C(name, entry) t.entry = name;
  // The row list pairs each kernel with its table field, and the macro turns every pair into an
  // assignment. A field without a row keeps its earlier value.
  H264E_MC_C_ROWS(H264E_INSTALL_MC_C)
#undef H264E_INSTALL_MC_C
}

}  // namespace ovx_h264e
