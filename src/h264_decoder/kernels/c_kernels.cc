#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264_decoder/kernels/dsp.h"

namespace ovx_h264d {
namespace {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Six-tap half-sample filter (H.264 8.4.2.2.1), unscaled.
inline int Tap(const uint8_t* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}
inline int TapInt(const int* p) { return p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3]; }

template <int W, int Frac>
void LumaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  constexpr int xf = Frac & 3;
  constexpr int yf = Frac >> 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = src + y * ss + x;
      int v;
      if constexpr (xf == 0 && yf == 0) {
        v = p[0];
      } else {
        // The half-sample values around the position, as needed.
        auto b = [&](const uint8_t* q) { return Clip((Tap(q, 1) + 16) >> 5); };    // horizontal half
        auto hv = [&](const uint8_t* q) { return Clip((Tap(q, ss) + 16) >> 5); };  // vertical half
        auto j = [&](const uint8_t* q) {
          int col[6];
          for (int k = -2; k <= 3; ++k) col[k + 2] = Tap(q + k * ss, 1);
          return Clip((TapInt(col + 2) + 512) >> 10);
        };
        if constexpr (yf == 0) {
          if constexpr (xf == 2)
            v = b(p);
          else
            v = (b(p) + p[xf == 1 ? 0 : 1] + 1) >> 1;
        } else if constexpr (xf == 0) {
          if constexpr (yf == 2)
            v = hv(p);
          else
            v = (hv(p) + p[yf == 1 ? 0 : ss] + 1) >> 1;
        } else if constexpr (xf == 2 && yf == 2) {
          v = j(p);
        } else if constexpr (xf == 2) {  // f and q
          v = (j(p) + b(p + (yf == 3 ? ss : 0)) + 1) >> 1;
        } else if constexpr (yf == 2) {  // i and k
          v = (j(p) + hv(p + (xf == 3 ? 1 : 0)) + 1) >> 1;
        } else {  // e, g, p, r: the two nearest half samples on the diagonal
          v = (b(p + (yf == 3 ? ss : 0)) + hv(p + (xf == 3 ? 1 : 0)) + 1) >> 1;
        }
      }
      dst[y * ds + x] = static_cast<uint8_t>(v);
    }
  }
}

template <int W>
void ChromaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  const int a = (8 - dx) * (8 - dy);
  const int b = dx * (8 - dy);
  const int c = (8 - dx) * dy;
  const int d = dx * dy;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src + y * ss;
    for (int x = 0; x < W; ++x)
      dst[y * ds + x] = static_cast<uint8_t>((a * p[x] + b * p[x + 1] + c * p[x + ss] + d * p[x + ss + 1] + 32) >> 6);
  }
}

void Idct4x4Add(uint8_t* dst, int stride, int16_t* c) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int* unused = nullptr;
    (void)unused;
    const int d0 = c[i * 4], d1 = c[i * 4 + 1], d2 = c[i * 4 + 2], d3 = c[i * 4 + 3];
    const int e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, hh = d1 + (d3 >> 1);
    t[i * 4] = e + hh;
    t[i * 4 + 1] = f + g;
    t[i * 4 + 2] = f - g;
    t[i * 4 + 3] = e - hh;
  }
  for (int j = 0; j < 4; ++j) {
    const int d0 = t[j], d1 = t[4 + j], d2 = t[8 + j], d3 = t[12 + j];
    const int e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, hh = d1 + (d3 >> 1);
    dst[j] = Clip(dst[j] + ((e + hh + 32) >> 6));
    dst[stride + j] = Clip(dst[stride + j] + ((f + g + 32) >> 6));
    dst[2 * stride + j] = Clip(dst[2 * stride + j] + ((f - g + 32) >> 6));
    dst[3 * stride + j] = Clip(dst[3 * stride + j] + ((e - hh + 32) >> 6));
  }
  std::memset(c, 0, 16 * sizeof(int16_t));
}

void Idct4x4DcAdd(uint8_t* dst, int stride, int16_t* c) {
  const int dc = (c[0] + 32) >> 6;
  c[0] = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * stride + x] = Clip(dst[y * stride + x] + dc);
}

template <typename In, typename Out>
inline void Idct8Row(const In* d, int step, Out* o, int ostep) {
  const int a0 = d[0] + d[4 * step];
  const int a4 = d[0] - d[4 * step];
  const int a2 = (d[2 * step] >> 1) - d[6 * step];
  const int a6 = d[2 * step] + (d[6 * step] >> 1);
  const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int d1 = d[step], d3 = d[3 * step], d5 = d[5 * step], d7 = d[7 * step];
  const int a1 = -d3 + d5 - d7 - (d7 >> 1);
  const int a3 = d1 + d7 - d3 - (d3 >> 1);
  const int a5 = -d1 + d7 + d5 + (d5 >> 1);
  const int a7 = d3 + d5 + d1 + (d1 >> 1);
  const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  o[0] = b0 + b7;
  o[ostep] = b2 + b5;
  o[2 * ostep] = b4 + b3;
  o[3 * ostep] = b6 + b1;
  o[4 * ostep] = b6 - b1;
  o[5 * ostep] = b4 - b3;
  o[6 * ostep] = b2 - b5;
  o[7 * ostep] = b0 - b7;
}

void Idct8x8Add(uint8_t* dst, int stride, int16_t* c) {
  int t[64];
  int o[64];
  for (int i = 0; i < 8; ++i) Idct8Row(c + i * 8, 1, t + i * 8, 1);
  for (int j = 0; j < 8; ++j) Idct8Row(t + j, 8, o + j, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip(dst[y * stride + x] + ((o[y * 8 + x] + 32) >> 6));
  std::memset(c, 0, 64 * sizeof(int16_t));
}

void Idct8x8DcAdd(uint8_t* dst, int stride, int16_t* c) {
  const int dc = (c[0] + 32) >> 6;
  c[0] = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip(dst[y * stride + x] + dc);
}

// Deblocking (H.264 8.7.2.3, 8.7.2.4). `step` crosses the edge, `along` runs along it.
inline void FilterLuma(uint8_t* p, int step, int alpha, int beta, int tc0) {
  const int p0 = p[-step], p1 = p[-2 * step], p2 = p[-3 * step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  int tc = tc0;
  if (ap < beta) {
    p[-2 * step] = static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, -tc0, tc0));
    ++tc;
  }
  if (aq < beta) {
    p[step] = static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, -tc0, tc0));
    ++tc;
  }
  const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
  p[-step] = Clip(p0 + delta);
  p[0] = Clip(q0 - delta);
}

inline void FilterLumaIntra(uint8_t* p, int step, int alpha, int beta) {
  const int p0 = p[-step], p1 = p[-2 * step], p2 = p[-3 * step], p3 = p[-4 * step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (strong && std::abs(p2 - p0) < beta) {
    p[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    p[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    p[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (strong && std::abs(q2 - q0) < beta) {
    p[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    p[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    p[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

inline void FilterChroma(uint8_t* p, int step, int alpha, int beta, int tc0) {
  const int p0 = p[-step], p1 = p[-2 * step], q0 = p[0], q1 = p[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const int tc = tc0 + 1;
  const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
  p[-step] = Clip(p0 + delta);
  p[0] = Clip(q0 - delta);
}

inline void FilterChromaIntra(uint8_t* p, int step, int alpha, int beta) {
  const int p0 = p[-step], p1 = p[-2 * step], q0 = p[0], q1 = p[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
}

template <bool Vertical>
void DeblockLuma(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  for (int i = 0; i < 16; ++i)
    if (tc0[i >> 2] >= 0) FilterLuma(pix + i * along, step, alpha, beta, tc0[i >> 2]);
}
template <bool Vertical>
void DeblockLumaIntra(uint8_t* pix, int stride, int alpha, int beta) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  for (int i = 0; i < 16; ++i) FilterLumaIntra(pix + i * along, step, alpha, beta);
}
template <bool Vertical>
void DeblockChroma(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  for (int i = 0; i < 8; ++i)
    if (tc0[i >> 1] >= 0) FilterChroma(pix + i * along, step, alpha, beta, tc0[i >> 1]);
}
template <bool Vertical>
void DeblockChromaIntra(uint8_t* pix, int stride, int alpha, int beta) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  for (int i = 0; i < 8; ++i) FilterChromaIntra(pix + i * along, step, alpha, beta);
}

// Intra prediction of an N x N block (16 luma or 8 chroma). H.264 8.3.3 and 8.3.4.
template <int N>
void IntraVer(uint8_t* dst, int stride) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, dst - stride, N);
}
template <int N>
void IntraHor(uint8_t* dst, int stride) {
  for (int y = 0; y < N; ++y) std::memset(dst + y * stride, dst[y * stride - 1], N);
}
inline uint8_t ClipPixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
template <int N>
void IntraPlane(uint8_t* dst, int stride) {
  constexpr int half = N / 2;
  const uint8_t* above = dst - stride;
  int h = 0, v = 0;
  for (int i = 0; i < half; ++i) {
    h += (i + 1) * (above[half + i] - above[half - 2 - i]);
    v += (i + 1) * (dst[(half + i) * stride - 1] - dst[(half - 2 - i) * stride - 1]);
  }
  const int a = 16 * (dst[(N - 1) * stride - 1] + above[N - 1]);
  const int b = N == 16 ? (5 * h + 32) >> 6 : (34 * h + 32) >> 6;
  const int c = N == 16 ? (5 * v + 32) >> 6 : (34 * v + 32) >> 6;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      dst[y * stride + x] = ClipPixel((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}
int SumTop(const uint8_t* dst, int stride, int x0, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += dst[x0 + i - stride];
  return s;
}
int SumLeft(const uint8_t* dst, int stride, int y0, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += dst[(y0 + i) * stride - 1];
  return s;
}
template <int Slot>
void Intra16Dc(uint8_t* dst, int stride) {
  int v = 128;
  if constexpr (Slot == kIntraDc) v = (SumTop(dst, stride, 0, 16) + SumLeft(dst, stride, 0, 16) + 16) >> 5;
  if constexpr (Slot == kIntraDcLeft) v = (SumLeft(dst, stride, 0, 16) + 8) >> 4;
  if constexpr (Slot == kIntraDcTop) v = (SumTop(dst, stride, 0, 16) + 8) >> 4;
  for (int y = 0; y < 16; ++y) std::memset(dst + y * stride, v, 16);
}
// Chroma DC by 4x4 block: the corner blocks use both sides, the upper right one prefers the samples
// above, the lower left one those to the left.
template <int Slot>
void ChromaDcPlane(uint8_t* dst, int stride) {
  constexpr bool top = Slot == kIntraDc || Slot == kIntraDcTop;
  constexpr bool left = Slot == kIntraDc || Slot == kIntraDcLeft;
  for (int blk = 0; blk < 4; ++blk) {
    const int xo = (blk & 1) * 4, yo = (blk >> 1) * 4;
    const int st = top ? SumTop(dst, stride, xo, 4) : 0, sl = left ? SumLeft(dst, stride, yo, 4) : 0;
    int v = 128;
    if (xo == yo && top && left)
      v = (st + sl + 4) >> 3;
    else if (xo == 4 && top)
      v = (st + 2) >> 2;
    else if (yo == 4 && left)
      v = (sl + 2) >> 2;
    else if (left)
      v = (sl + 2) >> 2;
    else if (top)
      v = (st + 2) >> 2;
    for (int y = 0; y < 4; ++y) std::memset(dst + (yo + y) * stride + xo, v, 4);
  }
}
template <void (*Plane)(uint8_t*, int)>
void BothChroma(uint8_t* cb, uint8_t* cr, int stride) {
  Plane(cb, stride);
  Plane(cr, stride);
}

template <int W, int... F>
void FillLuma(LumaMcFn* row, std::integer_sequence<int, F...>) {
  ((row[F] = &LumaMc<W, F>), ...);
}

}  // namespace

void InstallCKernels(DspTable& t) {
  FillLuma<16>(t.luma_mc[kMc16], std::make_integer_sequence<int, 16>{});
  FillLuma<8>(t.luma_mc[kMc8], std::make_integer_sequence<int, 16>{});
  FillLuma<4>(t.luma_mc[kMc4], std::make_integer_sequence<int, 16>{});
  t.chroma_mc[kChroma8] = &ChromaMc<8>;
  t.chroma_mc[kChroma4] = &ChromaMc<4>;
  t.chroma_mc[kChroma2] = &ChromaMc<2>;
  t.idct4x4_add = &Idct4x4Add;
  t.idct4x4_dc_add = &Idct4x4DcAdd;
  t.idct8x8_add = &Idct8x8Add;
  t.idct8x8_dc_add = &Idct8x8DcAdd;
  t.deblock_luma_ver = &DeblockLuma<true>;
  t.deblock_luma_hor = &DeblockLuma<false>;
  t.deblock_luma_intra_ver = &DeblockLumaIntra<true>;
  t.deblock_luma_intra_hor = &DeblockLumaIntra<false>;
  t.deblock_chroma_ver = &DeblockChroma<true>;
  t.deblock_chroma_hor = &DeblockChroma<false>;
  t.deblock_chroma_intra_ver = &DeblockChromaIntra<true>;
  t.deblock_chroma_intra_hor = &DeblockChromaIntra<false>;
  t.intra16x16[kIntraVer] = &IntraVer<16>;
  t.intra16x16[kIntraHor] = &IntraHor<16>;
  t.intra16x16[kIntraPlane] = &IntraPlane<16>;
  t.intra16x16[kIntraDc] = &Intra16Dc<kIntraDc>;
  t.intra16x16[kIntraDcLeft] = &Intra16Dc<kIntraDcLeft>;
  t.intra16x16[kIntraDcTop] = &Intra16Dc<kIntraDcTop>;
  t.intra16x16[kIntraDc128] = &Intra16Dc<kIntraDc128>;
  t.intra_chroma[kIntraVer] = &BothChroma<&IntraVer<8>>;
  t.intra_chroma[kIntraHor] = &BothChroma<&IntraHor<8>>;
  t.intra_chroma[kIntraPlane] = &BothChroma<&IntraPlane<8>>;
  t.intra_chroma[kIntraDc] = &BothChroma<&ChromaDcPlane<kIntraDc>>;
  t.intra_chroma[kIntraDcLeft] = &BothChroma<&ChromaDcPlane<kIntraDcLeft>>;
  t.intra_chroma[kIntraDcTop] = &BothChroma<&ChromaDcPlane<kIntraDcTop>>;
  t.intra_chroma[kIntraDc128] = &BothChroma<&ChromaDcPlane<kIntraDc128>>;
}

}  // namespace ovx_h264d
