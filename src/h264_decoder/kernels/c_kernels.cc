/*
 * Supplies the plain C++ versions of the decoder's sample kernels: motion compensation, inverse
 * transforms, deblocking and intra prediction. Templates on block size, quarter-sample position,
 * edge direction or mode produce the variants, so most choices are settled at compile time. The
 * kRows table ties each variant to its name and its slot, Rows hands that table out, and
 * InstallCKernels writes it into a DspTable through which the kernels are then called. The kernels
 * keep no state between calls; they work on the caller's sample and coefficient buffers, and intra
 * prediction reads its neighbours straight from the picture around dst.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "h264_common/deblock_filters.h"
#include "h264_common/intra_plane.h"
#include "h264_common/inverse_transform.h"
#include "h264_common/scan_tables.h"
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace {

// Clip1 by table: every value the interpolation produces lies between -209 and 464, well inside the
// table's -1028 .. 1279.
constexpr int kClipLow = 1028;
// Entry i holds i - 1028 clipped to 0 .. 255, so a negative value can be looked up once the offset
// is added: -209 reads entry 819 and gives 0, 464 reads entry 1492 and gives 255. The constructor
// is constexpr, so the table is built at compile time.
struct ClipTable {
  uint8_t v[kClipLow + 1280];
  constexpr ClipTable() : v() {
    for (int i = 0; i < kClipLow + 1280; ++i)
      v[i] = static_cast<uint8_t>(i < kClipLow ? 0 : i > kClipLow + 255 ? 255 : i - kClipLow);
  }
};
constexpr ClipTable kClip;
// Does no range check of its own. A caller with values beyond the table's range must use Clip
// instead.
inline uint8_t ClipMc(int v) { return kClip.v[v + kClipLow]; }
// Used by the transforms, where the residual of a non-conforming stream can lie far outside what
// ClipTable covers.
inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Six-tap half-sample filter (H.264 8.4.2.2.1), unscaled.
inline int Tap(const uint8_t* p, int step) {
  // Gives the half sample between p[0] and p[step], reading two samples before p and three after
  // it. The weights add up to 32, so a flat area of 100 yields 3200 and the callers' (sum + 16) >>
  // 5 brings it back to 100.
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

template <int S>
void QpelH(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  // Every row needs two readable samples to the left of the tile and three to its right. Stepping
  // by ss in place of 1, as QpelV does, moves that margin to two rows above and three below.
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) dst[y * ds + x] = ClipMc((Tap(src + y * ss + x, 1) + 16) >> 5);
}
template <int S>
void QpelV(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) dst[y * ds + x] = ClipMc((Tap(src + y * ss + x, ss) + 16) >> 5);
}
// The horizontal sums first (they fit 16 bits: -2550 .. 10710), then the vertical filter over them in 32 bits.
template <int S>
void QpelHv(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss) {
  // The vertical filter needs two rows above the tile and three below, hence S + 5 rows. Scratch
  // row r holds source row r - 2; for S = 8 these are the 13 source rows -2 to 10.
  for (int r = 0; r < S + 5; ++r)
    for (int x = 0; x < S; ++x) scratch[r * ts + x] = static_cast<int16_t>(Tap(src + (r - 2) * ss + x, 1));
  for (int y = 0; y < S; ++y) {
    for (int x = 0; x < S; ++x) {
      // Because of the two extra rows on top, t[2 * ts] belongs to source row y and t[3 * ts] to
      // row y + 1, the pair that the half sample lies between.
      const int16_t* t = scratch + y * ts + x;
      const int sum = t[0] - 5 * t[ts] + 20 * t[2 * ts] + 20 * t[3 * ts] - 5 * t[4 * ts] + t[5 * ts];
      // Rounding is done once, after both passes, since rounding the horizontal sums earlier would
      // change the result. Two gains of 32 make 1024: a flat 100 becomes 102400, and (102400 +
      // 512) >> 10 is 100 again.
      dst[y * ds + x] = ClipMc((sum + 512) >> 10);
    }
  }
}

// Rounding-up averages four samples at a time in one word, with no carry between bytes.
inline uint32_t Avg4(uint32_t u, uint32_t v) { return (u | v) - (((u ^ v) >> 1) & 0x7F7F7F7Fu); }
// Both branches compute (a + b + 1) >> 1 per sample; widths of 4 and more do it a word at a time,
// so W must then be a multiple of 4. The three strides are independent, which lets a source be
// either the picture or a packed tile buffer.
template <int W>
void PixelsAvg(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int as, int bs, int rows) {
  for (int y = 0; y < rows; ++y) {
    if constexpr (W >= 4) {
      for (int x = 0; x < W; x += 4) {
        // memcpy makes the word access valid at any alignment, which matters because a source tile
        // can start at any column.
        uint32_t u, v;
        std::memcpy(&u, a + y * as + x, 4);
        std::memcpy(&v, b + y * bs + x, 4);
        // For the bytes 5 and 8, the OR is 13 and half of the XOR is 6, leaving 7, which equals (5
        // + 8 + 1) >> 1. The mask in Avg4 drops the bit that the shift would bring in from the
        // neighbouring byte.
        const uint32_t r = Avg4(u, v);
        std::memcpy(dst + y * ds + x, &r, 4);
      }
    } else {
      for (int x = 0; x < W; ++x) dst[y * ds + x] = static_cast<uint8_t>((a[y * as + x] + b[y * bs + x] + 1) >> 1);
    }
  }
}

}  // namespace

// These fixed-size functions sit outside the unnamed namespace and so have external linkage.
// QpelHelpers below takes their addresses to build the quarter-sample positions.
void AvcdQpelH8x8_C(uint8_t* dst, const uint8_t* src, int ds, int ss) { QpelH<8>(dst, src, ds, ss); }
void AvcdQpelH4x4_C(uint8_t* dst, const uint8_t* src, int ds, int ss) { QpelH<4>(dst, src, ds, ss); }
void AvcdQpelH2x2_C(uint8_t* dst, const uint8_t* src, int ds, int ss) { QpelH<2>(dst, src, ds, ss); }
void AvcdQpelV8x8_C(uint8_t* dst, const uint8_t* src, int ds, int ss) { QpelV<8>(dst, src, ds, ss); }
void AvcdQpelV4x4_C(uint8_t* dst, const uint8_t* src, int ds, int ss) { QpelV<4>(dst, src, ds, ss); }
void AvcdQpelV2x2_C(uint8_t* dst, const uint8_t* src, int ds, int ss) { QpelV<2>(dst, src, ds, ss); }
void AvcdQpelHv8x8_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss) {
  QpelHv<8>(dst, scratch, src, ds, ts, ss);
}
void AvcdQpelHv4x4_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss) {
  QpelHv<4>(dst, scratch, src, ds, ts, ss);
}
void AvcdQpelHv2x2_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss) {
  QpelHv<2>(dst, scratch, src, ds, ts, ss);
}
void AvcdQpelHv16x16_C(uint8_t* dst, int16_t* scratch, const uint8_t* src, int ds, int ts, int ss) {
  for (int q = 0; q < 4; ++q) {
    const int x = (q & 1) * 8, y = (q >> 1) * 8;
    // The scratch pointer moves by column only. Each call has finished with its intermediate sums
    // before the next begins, so the lower quadrants reuse the 13 rows of the upper ones, and
    // scratch needs no more than 12 * ts + 16 entries.
    AvcdQpelHv8x8_C(dst + y * ds + x, scratch + x, src + y * ss + x, ds, ts, ss);
  }
}
void AvcdPixelsAvg8xN_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int as, int bs, int rows) {
  PixelsAvg<8>(dst, a, b, ds, as, bs, rows);
}

namespace {

// The helpers of one tile size.
template <int S>
struct QpelHelpers;
// The primary template is declared but not defined, so a tile size without a specialization fails
// to compile. A new size needs its three helpers and an entry here.
template <>
struct QpelHelpers<8> {
  static constexpr auto H = &AvcdQpelH8x8_C;
  static constexpr auto V = &AvcdQpelV8x8_C;
  static constexpr auto Hv = &AvcdQpelHv8x8_C;
};
template <>
struct QpelHelpers<4> {
  static constexpr auto H = &AvcdQpelH4x4_C;
  static constexpr auto V = &AvcdQpelV4x4_C;
  static constexpr auto Hv = &AvcdQpelHv4x4_C;
};
template <>
struct QpelHelpers<2> {
  static constexpr auto H = &AvcdQpelH2x2_C;
  static constexpr auto V = &AvcdQpelV2x2_C;
  static constexpr auto Hv = &AvcdQpelHv2x2_C;
};

// One S x S tile of a quarter-sample position: the half-sample planes it needs into stack buffers, then
// their average (or the single plane straight into dst).
template <int S, int Frac>
void QpelTile(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  using Hp = QpelHelpers<S>;
  // Frac is the table index x + 4 * y in quarter samples. Frac 6 gives xf = 2 and yf = 1, the
  // position named f below.
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  uint8_t p0[S * S], p1[S * S];
  // Room for the S + 5 rows that QpelHv writes, packed at stride S; the calls below pass S as ts
  // to match.
  int16_t scratch[(S + 5) * S];
  const uint8_t* below = src + ss;  // s and n use the row below G, c and m the column right of it
  // The order of the branches matters: each later test assumes that the earlier ones failed. The
  // yf == 0 branch for a and c, for instance, is reached only with xf 1 or 3.
  if constexpr (Frac == 0) {
    for (int y = 0; y < S; ++y) std::memcpy(dst + y * ds, src + y * ss, S);
  } else if constexpr (yf == 0 && xf == 2) {
    Hp::H(dst, src, ds, ss);
  } else if constexpr (yf == 0) {  // a, c
    Hp::H(p0, src, S, ss);
    // Position a averages the half sample with the full sample on its left, and c with the one on
    // its right, which is why c moves src by one column.
    PixelsAvg<S>(dst, src + (xf == 3 ? 1 : 0), p0, ds, ss, S, S);
  } else if constexpr (xf == 0 && yf == 2) {
    Hp::V(dst, src, ds, ss);
  } else if constexpr (xf == 0) {  // d, n
    Hp::V(p0, src, S, ss);
    // The same as for a and c turned by 90 degrees: d uses the full sample above the half sample,
    // n the one below it.
    PixelsAvg<S>(dst, yf == 3 ? below : src, p0, ds, ss, S, S);
  } else if constexpr (xf == 2 && yf == 2) {
    Hp::Hv(dst, scratch, src, ds, S, ss);
  } else if constexpr (xf == 2) {  // f, q
    // The centre sample is averaged with the horizontal half sample of the nearer row, the tile's
    // own row for f and the next one for q. The centre has to be rounded and clipped to 8 bits
    // before the average, as p0 is here.
    Hp::Hv(p0, scratch, src, S, S, ss);
    Hp::H(p1, yf == 3 ? below : src, S, ss);
    PixelsAvg<S>(dst, p0, p1, ds, S, S, S);
  } else if constexpr (yf == 2) {  // i, k
    // The counterpart of f and q: the centre sample meets the vertical half sample of the nearer
    // column, the tile's own for i and the next one for k.
    Hp::Hv(p0, scratch, src, S, S, ss);
    Hp::V(p1, src + (xf == 3 ? 1 : 0), S, ss);
    PixelsAvg<S>(dst, p0, p1, ds, S, S, S);
  } else {  // e, g, p, r: the two nearest half samples on the diagonal
    // Only one-dimensional filters are needed here. For p (xf 1, yf 3), the horizontal half sample
    // comes from the row below and the vertical one from the tile's own column.
    Hp::H(p0, yf == 3 ? below : src, S, ss);
    Hp::V(p1, src + (xf == 3 ? 1 : 0), S, ss);
    PixelsAvg<S>(dst, p0, p1, ds, S, S, S);
  }
}

template <int S, int Frac>
void QpelTiles(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  // Both w and h must be multiples of S, since the last tile is written whole: a height of 6 with
  // S = 4 would touch rows 6 and 7 as well. Each tile reads only src, never an earlier tile's
  // output.
  for (int y = 0; y < h; y += S)
    for (int x = 0; x < w; x += S) QpelTile<S, Frac>(dst + y * ds + x, ds, src + y * ss + x, ss);
}

// A W x h partition in the largest tiles that fit it: a 16x16 block is its four 8x8 quadrants, an 8x4
// block two 4x4 tiles. Tiling does not change the samples.
template <int W, int Frac>
void LumaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  // A plain if, so all three calls are compiled for every W and the height picks one at run time.
  // 16x8 takes two 8x8 tiles, 4x8 two 4x4 tiles and 4x2 two 2x2 tiles. h has to be even, because 2
  // is the smallest tile.
  if (W >= 8 && h % 8 == 0) {
    QpelTiles<8, Frac>(dst, ds, src, ss, W, h);
  } else if (W >= 4 && h % 4 == 0) {
    QpelTiles<4, Frac>(dst, ds, src, ss, W, h);
  } else {
    QpelTiles<2, Frac>(dst, ds, src, ss, W, h);
  }
}

template <int W>
void ChromaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  // The weights are the areas opposite each of the four neighbours, in eighths of a sample. For dx
  // = 2 and dy = 4 they are 24, 8, 24 and 8; the sum is 64 for any dx and dy, which is what the
  // final shift by 6 divides out.
  const int a = (8 - dx) * (8 - dy);
  const int b = dx * (8 - dy);
  const int c = (8 - dx) * dy;
  const int d = dx * dy;
  for (int y = 0; y < h; ++y) {
    // One column to the right and one row below the block are read even when dx and dy are 0 and
    // the weights there vanish, so these samples must be readable. The result needs no clipping,
    // as a weighted mean of bytes stays a byte.
    const uint8_t* p = src + y * ss;
    for (int x = 0; x < W; ++x)
      dst[y * ds + x] = static_cast<uint8_t>((a * p[x] + b * p[x + 1] + c * p[x + ss] + d * p[x + ss + 1] + 32) >> 6);
  }
}

// The transforms keep 32 bits inside each pass and store the horizontal pass as 16 bits, with the
// rounding term added to coefficient 0 as a 16-bit operation first. Conforming streams never leave 16
// bits; for the others this is the one answer every kernel of the table gives.
inline int16_t Low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

void Idct4x4Add(uint8_t* dst, int stride, int16_t* c) {
  // Coefficient 0 contributes equally to every output sample, so adding 32 here rounds all 16
  // results of the later >> 6 at once. A lone coefficient of 64 becomes 96, reaches every position
  // as 96 and adds 1 to each sample.
  c[0] = Low16(c[0] + 32);
  int16_t t[16];
  for (int i = 0; i < 4; ++i) {
    int o[4];
    ovx_h264::InverseTransform4(c[i * 4], c[i * 4 + 1], c[i * 4 + 2], c[i * 4 + 3], o);
    // Narrowing happens between the passes only. The vertical pass below keeps its 32-bit results
    // up to the shift, and doing it otherwise would change the output for coefficients that
    // overflow 16 bits.
    for (int k = 0; k < 4; ++k) t[i * 4 + k] = Low16(o[k]);
  }
  for (int j = 0; j < 4; ++j) {
    int o[4];
    ovx_h264::InverseTransform4(t[j], t[4 + j], t[8 + j], t[12 + j], o);
    for (int k = 0; k < 4; ++k) dst[k * stride + j] = Clip(dst[k * stride + j] + (o[k] >> 6));
  }
  // The coefficients are used up and handed back as zeros, so a buffer filled sparsely for the
  // next block holds no leftovers. Idct8x8Add does the same for its 64.
  std::memset(c, 0, 16 * sizeof(int16_t));
}

// One pass over eight coefficients `step` apart, stored `ostep` apart: as 16 bits for the stored
// horizontal pass, as 32 bits for the vertical one.
template <typename In, typename Out>
inline void Idct8Row(const In* d, int step, Out* o, int ostep) {
  // The values are gathered into a local array first, so one transform serves rows (step 1) and
  // columns (step 8), and 16-bit as well as 32-bit storage.
  int in[8], out[8];
  for (int k = 0; k < 8; ++k) in[k] = d[k * step];
  ovx_h264::InverseTransform8(in, out);
  for (int k = 0; k < 8; ++k) {
    if constexpr (sizeof(Out) == 2) {
      o[k * ostep] = Low16(out[k]);
    } else {
      o[k * ostep] = out[k];
    }
  }
}

void Idct8x8Add(uint8_t* dst, int stride, int16_t* c) {
  c[0] = Low16(c[0] + 32);
  int16_t t[64];
  // Held in 32 bits because this is the output of the last pass, which must not be cut to 16 bits
  // before the shift by 6.
  int o[64];
  for (int i = 0; i < 8; ++i) Idct8Row(c + i * 8, 1, t + i * 8, 1);
  // Reads the columns of t, so all eight rows must have been stored by the loop above first.
  for (int j = 0; j < 8; ++j) Idct8Row(t + j, 8, o + j, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip(dst[y * stride + x] + (o[y * 8 + x] >> 6));
  std::memset(c, 0, 64 * sizeof(int16_t));
}

// Deblocking (H.264 8.7.2.3, 8.7.2.4): `step` crosses the edge, `along` runs along it.
using ovx_h264::FilterChromaLine;
using ovx_h264::FilterChromaLineStrong;
using ovx_h264::FilterLumaLine;
using ovx_h264::FilterLumaLineStrong;

template <bool Vertical>
void deblock_luma_normal(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  // Vertical names the direction of the edge: a vertical edge is crossed by moving one sample and
  // followed by moving one row, and a horizontal one the other way round.
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  for (int i = 0; i < 16; ++i)
    if (tc0[i >> 2] >= 0) FilterLumaLine(pix + i * along, step, alpha, beta, tc0[i >> 2]);
}
template <bool Vertical>
void DeblockLumaIntra(uint8_t* pix, int stride, int alpha, int beta) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  // The strong filter takes no tc0, so all 16 lines go through it and alpha and beta alone are
  // left to restrain it.
  for (int i = 0; i < 16; ++i) FilterLumaLineStrong(pix + i * along, step, alpha, beta);
}
template <bool Vertical>
void deblock_chroma_normal(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  // A chroma edge of eight lines shares the four tc0 entries of the luma edge, two lines each. The
  // + 1 is the chroma rule for the clipping limit, so an entry of 0 still permits a change of 1;
  // the sign has to be tested before it is added, or -1 would pass as 0.
  for (int i = 0; i < 8; ++i)
    if (tc0[i >> 1] >= 0) FilterChromaLine(pix + i * along, step, alpha, beta, tc0[i >> 1] + 1);
}
template <bool Vertical>
void DeblockChromaIntra(uint8_t* pix, int stride, int alpha, int beta) {
  const int step = Vertical ? 1 : stride;
  const int along = Vertical ? stride : 1;
  for (int i = 0; i < 8; ++i) FilterChromaLineStrong(pix + i * along, step, alpha, beta);
}

// Intra prediction of an N x N block (16 luma or 8 chroma). H.264 8.3.3 and 8.3.4.
template <int N>
void IntraVer(uint8_t* dst, int stride) {
  // Every row is copied from the row above the block, which lies outside the area written.
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, dst - stride, N);
}
template <int N>
void IntraHor(uint8_t* dst, int stride) {
  // The left neighbour is read row by row from column -1, which the fill does not touch.
  for (int y = 0; y < N; ++y) std::memset(dst + y * stride, dst[y * stride - 1], N);
}
inline uint8_t ClipPixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
template <int N>
void IntraPlane(uint8_t* dst, int stride) {
  constexpr int half = N / 2;
  // The parameters come from the neighbours of the block and are fixed before the first sample is
  // written. The offset half - 1 centres the gradients: 7 for luma and 3 for chroma.
  const auto [a, b, c] = ovx_h264::PlaneParameters<N>(dst, stride);
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x)
      dst[y * stride + x] = ClipPixel((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
  }
}
// Sums n samples of the row directly above dst, starting at column x0. SumLeft does the same down
// the column directly left of dst from row y0. Both rely on dst being the corner of the whole
// block.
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
  // Stays 128 when none of the slots below matches, which is the case with no neighbours to use.
  // The neighbours are read only in the variants that use them.
  int v = 128;
  // 32 samples are averaged here, so the rounding term is 16 and the shift 5; with one side there
  // are 16 samples, hence 8 and 4.
  if constexpr (Slot == kIntra16Dc) v = (SumTop(dst, stride, 0, 16) + SumLeft(dst, stride, 0, 16) + 16) >> 5;
  if constexpr (Slot == kIntra16DcLeft) v = (SumLeft(dst, stride, 0, 16) + 8) >> 4;
  if constexpr (Slot == kIntra16DcTop) v = (SumTop(dst, stride, 0, 16) + 8) >> 4;
  for (int y = 0; y < 16; ++y) std::memset(dst + y * stride, v, 16);
}
// Chroma DC by 4x4 block: the corner blocks use both sides, the upper right one prefers the samples
// above, the lower left one those to the left.
template <int Slot>
void ChromaDcPlane(uint8_t* dst, int stride) {
  constexpr bool top = Slot == kIntraChromaDc || Slot == kIntraChromaDcTop;
  constexpr bool left = Slot == kIntraChromaDc || Slot == kIntraChromaDcLeft;
  for (int blk = 0; blk < 4; ++blk) {
    const int xo = (blk & 1) * 4, yo = (blk >> 1) * 4;
    // Only the sides named by Slot are read. The sums come from outside the 8x8 block, so blocks
    // already filled do not influence the later ones.
    const int st = top ? SumTop(dst, stride, xo, 4) : 0, sl = left ? SumLeft(dst, stride, yo, 4) : 0;
    int v = 128;
    // xo == yo picks blocks 0 and 3, where four samples from each side make eight. With 100 above
    // and 50 to the left, block 0 becomes 75, block 1 becomes 100 and block 2 becomes 50.
    if (xo == yo && top && left) {
      v = (st + sl + 4) >> 3;
    } else if (top && (xo == 4 || !left)) {  // the top right block prefers the row above
      // Also taken by all four blocks when only the row above is available, in which case blocks 2
      // and 3 repeat the values of blocks 0 and 1.
      v = (st + 2) >> 2;
    } else if (left) {
      v = (sl + 2) >> 2;
    }
    for (int y = 0; y < 4; ++y) std::memset(dst + (yo + y) * stride + xo, v, 4);
  }
}
template <void (*Plane)(uint8_t*, int)>
void BothChroma(uint8_t* cb, uint8_t* cr, int stride) {
  // Gives chroma predictors a single slot that fills both planes. The planes share one stride, and
  // each is predicted from its own neighbours.
  Plane(cb, stride);
  Plane(cr, stride);
}

// Intra 4x4 and 8x8 prediction (H.264 8.3.1.2, 8.3.2.2): the reference samples are gathered into an
// edge record, then one sample loop per mode (IntraNxNMode).
// The reference samples of an N x N block: top[0 .. 2N - 1], left[0 .. N - 1] and the corner.
template <int N>
struct Edge {
  int top[2 * N];
  int left[N];
  int corner;
  bool has_top, has_left;  // for DC only: every other mode has what it reads
  // T and L treat the border as one line bent at the corner, so a filter can run across it without
  // special cases. T(-1) is the corner, T(-2) is left[0] and T(-3) is left[1]; L does the same
  // towards the top row.
  int T(int x) const { return x < 0 ? (x == -1 ? corner : left[-2 - x]) : top[x]; }
  int L(int y) const { return y < 0 ? (y == -1 ? corner : top[-2 - y]) : left[y]; }
};

template <int N>
void PredictNxN(uint8_t* dst, int stride, int mode, const Edge<N>& e) {
  constexpr int kLog2 = N == 4 ? 2 : 3;
  // The cast needs no clipping: every value put is an input sample, a rounded weighted mean of
  // samples, or 128.
  auto put = [&](int x, int y, int v) { dst[y * stride + x] = static_cast<uint8_t>(v); };
  switch (mode) {
    case kNxNVertical:
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, e.top[x]);
      return;
    case kNxNHorizontal:
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, e.left[y]);
      return;
    case kNxNDc: {
      int sum = 0;
      int v = 128;
      // Two sides give 2N samples. For N = 4 that is (sum + 4) >> 3, while one side alone gives
      // (sum + 2) >> 2. With neither side, v keeps 128.
      if (e.has_top && e.has_left) {
        for (int i = 0; i < N; ++i) sum += e.top[i] + e.left[i];
        v = (sum + N) >> (kLog2 + 1);
      } else if (e.has_left) {
        for (int i = 0; i < N; ++i) sum += e.left[i];
        v = (sum + N / 2) >> kLog2;
      } else if (e.has_top) {
        for (int i = 0; i < N; ++i) sum += e.top[i];
        v = (sum + N / 2) >> kLog2;
      }
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, v);
      return;
    }
    case kNxNDiagDownLeft:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // The bottom right sample would need top[2N], one past the array, so the last reference
          // sample is counted again, giving it the weight 3.
          if (x == N - 1 && y == N - 1) {
            put(x, y, (e.top[2 * N - 2] + 3 * e.top[2 * N - 1] + 2) >> 2);
          } else {
            put(x, y, (e.top[x + y] + 2 * e.top[x + y + 1] + e.top[x + y + 2] + 2) >> 2);
          }
        }
      }
      return;
    case kNxNDiagDownRight:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // All samples on one diagonal share a value. Above the main diagonal the filter follows
          // the top row: at (1, 0) it reads T(-1), T(0) and T(1), starting from the corner. Below
          // it the left column is used in the same way.
          if (x > y) {
            put(x, y, (e.T(x - y - 2) + 2 * e.T(x - y - 1) + e.T(x - y) + 2) >> 2);
          } else if (x < y) {
            put(x, y, (e.L(y - x - 2) + 2 * e.L(y - x - 1) + e.L(y - x) + 2) >> 2);
          } else {
            put(x, y, (e.top[0] + 2 * e.corner + e.left[0] + 2) >> 2);
          }
        }
      }
      return;
    case kNxNVerticalRight:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // z tells where the steep diagonal through the sample meets the border. Even values from
          // 0 up fall halfway between two top samples, odd positive ones use the three-tap filter,
          // -1 is centred on the corner and lower ones come from the left column. For N = 4,
          // sample (0, 3) has z = -3 and reads L(2), L(1) and L(0).
          const int z = 2 * x - y;
          const int k = x - (y >> 1);
          if (z >= 0 && (z & 1) == 0) {
            put(x, y, (e.T(k - 1) + e.T(k) + 1) >> 1);
          } else if (z > 0) {
            put(x, y, (e.T(k - 2) + 2 * e.T(k - 1) + e.T(k) + 2) >> 2);
          } else if (z == -1) {
            put(x, y, (e.left[0] + 2 * e.corner + e.top[0] + 2) >> 2);
          } else {
            put(x, y, (e.L(y - 2 * x - 1) + 2 * e.L(y - 2 * x - 2) + e.L(y - 2 * x - 3) + 2) >> 2);
          }
        }
      }
      return;
    case kNxNHorizontalDown:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // Mirrors the vertical-right case with x and y exchanged and the left column in the
          // leading role. Sample (3, 0) has z = -3 and reads T(2), T(1) and T(0).
          const int z = 2 * y - x;
          const int k = y - (x >> 1);
          if (z >= 0 && (z & 1) == 0) {
            put(x, y, (e.L(k - 1) + e.L(k) + 1) >> 1);
          } else if (z > 0) {
            put(x, y, (e.L(k - 2) + 2 * e.L(k - 1) + e.L(k) + 2) >> 2);
          } else if (z == -1) {
            put(x, y, (e.left[0] + 2 * e.corner + e.top[0] + 2) >> 2);
          } else {
            put(x, y, (e.T(x - 2 * y - 1) + 2 * e.T(x - 2 * y - 2) + e.T(x - 2 * y - 3) + 2) >> 2);
          }
        }
      }
      return;
    case kNxNVerticalLeft:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // Even rows average two top samples, odd rows filter three, and every second row moves
          // one sample to the right. The highest index read is k + 2, which is 6 for N = 4 and 12
          // for N = 8, within the 2N entries of top.
          const int k = x + (y >> 1);
          if ((y & 1) == 0) {
            put(x, y, (e.top[k] + e.top[k + 1] + 1) >> 1);
          } else {
            put(x, y, (e.top[k] + 2 * e.top[k + 1] + e.top[k + 2] + 2) >> 2);
          }
        }
      }
      return;
    case kNxNHorizontalUp:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // Only the left column is used, and it ends at left[N - 1]. For N = 4, z = 5 is the last
          // step that still blends, with the final sample weighted 3, and anything above 5 repeats
          // left[3]. Testing these two cases first keeps k + 2 inside the array.
          const int z = x + 2 * y;
          const int k = y + (x >> 1);
          if (z > 2 * N - 3) {
            put(x, y, e.left[N - 1]);
          } else if (z == 2 * N - 3) {
            put(x, y, (e.left[N - 2] + 3 * e.left[N - 1] + 2) >> 2);
          } else if ((z & 1) == 0) {
            put(x, y, (e.left[k] + e.left[k + 1] + 1) >> 1);
          } else {
            put(x, y, (e.left[k] + 2 * e.left[k + 1] + e.left[k + 2] + 2) >> 2);
          }
        }
      }
      return;
    default:
      // An unknown mode leaves dst as it was.
      return;
  }
}

template <int N>
Edge<N> GatherEdge(const uint8_t* dst, int stride, bool top_right) {
  // Copying the border before any sample is written lets PredictNxN fill dst in place.
  Edge<N> e;
  e.has_left = e.has_top = true;
  // The corner, left column and top row are read whether or not the stream may use them, so that
  // memory must be readable even at a picture border. The values are ignored later when the
  // availability flags are off.
  e.corner = dst[-stride - 1];
  for (int i = 0; i < N; ++i) e.left[i] = dst[i * stride - 1];
  for (int i = 0; i < N; ++i) e.top[i] = dst[i - stride];
  // Without the above-right block, the last sample of the top row stands in for all N missing
  // ones; top[N - 1] is already set by the loop before.
  for (int i = N; i < 2 * N; ++i) e.top[i] = top_right ? dst[i - stride] : e.top[N - 1];
  return e;
}

template <int Mode>
void Intra4x4(uint8_t* dst, int stride, int avail) {
  // In avail, bit 0 stands for the left side, bit 1 for the top and bit 2 for the above-right
  // block. DC uses only the first N top samples, so it skips the above-right read whatever avail
  // says.
  Edge<4> e = GatherEdge<4>(dst, stride, Mode == kNxNDc ? false : (avail & 4) != 0);
  if constexpr (Mode == kNxNDc) {
    e.has_left = avail & 1;
    e.has_top = avail & 2;
  }
  PredictNxN<4>(dst, stride, Mode, e);
}

// Reference sample filtering (8.3.2.2.1) with the above-left and above-right samples as available.
// The above-left filtered value is always the form for both sides present: modes that read it need both.
Edge<8> FilterEdge8(const Edge<8>& raw, bool top_left) {
  // Works from raw into a copy, so that each tap sees unfiltered neighbours; filtering in place
  // would feed results back into the next sample.
  Edge<8> e = raw;
  // Without a corner sample, the first top sample takes over its weight. For corner 10, top 20 and
  // 30, the result is 20 with the corner and 23 without it.
  e.top[0] = top_left ? (raw.corner + 2 * raw.top[0] + raw.top[1] + 2) >> 2 : (3 * raw.top[0] + raw.top[1] + 2) >> 2;
  for (int x = 1; x < 15; ++x) e.top[x] = (raw.top[x - 1] + 2 * raw.top[x] + raw.top[x + 1] + 2) >> 2;
  // The far end has no right neighbour, so its own weight rises from 2 to 3. The end of the left
  // column is handled alike.
  e.top[15] = (raw.top[14] + 3 * raw.top[15] + 2) >> 2;
  e.corner = (raw.top[0] + 2 * raw.corner + raw.left[0] + 2) >> 2;
  e.left[0] =
      top_left ? (raw.corner + 2 * raw.left[0] + raw.left[1] + 2) >> 2 : (3 * raw.left[0] + raw.left[1] + 2) >> 2;
  for (int y = 1; y < 7; ++y) e.left[y] = (raw.left[y - 1] + 2 * raw.left[y] + raw.left[y + 1] + 2) >> 2;
  e.left[7] = (raw.left[6] + 3 * raw.left[7] + 2) >> 2;
  return e;
}

// Slot: a mode number, or one of the DC variants.
template <int Slot>
void Intra8x8(uint8_t* dst, int top_left, int top_right, int stride) {
  Edge<8> e = FilterEdge8(GatherEdge<8>(dst, stride, top_right != 0), top_left != 0);
  int mode = Slot;
  // Relies on the DC slots being numbered from kIntra8x8Dc128 upwards, above the plain mode
  // numbers. They share kNxNDc and differ only in which sides count as present; for other slots
  // both flags stay true from GatherEdge.
  if constexpr (Slot >= kIntra8x8Dc128) {
    mode = kNxNDc;
    e.has_left = Slot == kIntra8x8Dc || Slot == kIntra8x8DcLeft;
    e.has_top = Slot == kIntra8x8Dc || Slot == kIntra8x8DcTop;
  }
  PredictNxN<8>(dst, stride, mode, e);
}

// The DC transforms (8.5.10, 8.5.11.2), the scaling of the standard's dcY and dcC folded in.
inline int16_t Saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

void LumaDcDequant(int16_t* coeffs, int scale, int qp) {
  int c[16];
  // Each 4x4 block owns 16 coefficients with its DC value first. The table turns a raster position
  // into the block's place in storage, so c is the 4x4 matrix of DC values as laid out in the
  // picture.
  for (int i = 0; i < 16; ++i) c[i] = coeffs[16 * ovx_h264::kBlock4x4OfRaster[i]];
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int* r = c + 4 * i;
    // One row of the Hadamard transform, with no multiplications. The loop below applies the same
    // pattern to the columns.
    t[4 * i + 0] = r[0] + r[1] + r[2] + r[3];
    t[4 * i + 1] = r[0] + r[1] - r[2] - r[3];
    t[4 * i + 2] = r[0] - r[1] - r[2] + r[3];
    t[4 * i + 3] = r[0] - r[1] + r[2] - r[3];
  }
  const int shift = qp / 6;
  for (int j = 0; j < 4; ++j) {
    const int f[4] = {t[j] + t[4 + j] + t[8 + j] + t[12 + j], t[j] + t[4 + j] - t[8 + j] - t[12 + j],
                      t[j] - t[4 + j] - t[8 + j] + t[12 + j], t[j] - t[4 + j] + t[8 + j] - t[12 + j]};
    for (int i = 0; i < 4; ++i) {
      // The product is formed in 64 bits so that large coefficients cannot overflow before
      // Saturate16 limits them.
      const int64_t v = int64_t{f[i]} * scale;
      coeffs[16 * ovx_h264::kBlock4x4OfRaster[i * 4 + j]] =
          Saturate16(shift >= 6 ? v << (shift - 6) : (v + (int64_t{1} << (5 - shift))) >> (6 - shift));
    }
  }
}

void ChromaDcDequant(int16_t* coeffs, int scale, int qp) {
  // All four DC values are read before the loop writes to the same places.
  const int c0 = coeffs[0], c1 = coeffs[16], c2 = coeffs[32], c3 = coeffs[48];
  const int f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  // Shifts left first and then right by 5, without a rounding term. A single DC of 2 with scale
  // 160 and qp 12 gives (320 << 2) >> 5 = 40 in each of the four blocks.
  for (int blk = 0; blk < 4; ++blk) coeffs[16 * blk] = Saturate16(((int64_t{f[blk]} * scale) << (qp / 6)) >> 5);
}

// The C kernels, one row each under its name; together they fill every slot but 89.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdDeblockLumaVer8x16_C, 0, kDeblock, deblock.luma_ver, &deblock_luma_normal<true>),
    AVCD_ROW(AvcdDeblockChromaVer4x8_C, 0, kDeblock, deblock.chroma_ver, &deblock_chroma_normal<true>),
    AVCD_ROW(AvcdDeblockLumaHor16x8_C, 0, kDeblock, deblock.luma_hor, &deblock_luma_normal<false>),
    AVCD_ROW(AvcdDeblockChromaHor8x4_C, 0, kDeblock, deblock.chroma_hor, &deblock_chroma_normal<false>),
    AVCD_ROW(AvcdDeblockLumaHor16x8Intra_C, 0, kDeblock, deblock.luma_intra_hor, &DeblockLumaIntra<false>),
    AVCD_ROW(AvcdDeblockChromaHor8x4Intra_C, 0, kDeblock, deblock.chroma_intra_hor, &DeblockChromaIntra<false>),
    AVCD_ROW(AvcdDeblockLumaVer8x16Intra_C, 0, kDeblock, deblock.luma_intra_ver, &DeblockLumaIntra<true>),
    AVCD_ROW(AvcdDeblockChromaVer4x8Intra_C, 0, kDeblock, deblock.chroma_intra_ver, &DeblockChromaIntra<true>),
    AVCD_ROW(AvcdQpel16x16Mc00_C, 0, kMc, luma_mc[kMc16][0], (&LumaMc<16, 0>)),
    AVCD_ROW(AvcdQpel16x16Mc10_C, 0, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1>)),
    AVCD_ROW(AvcdQpel16x16Mc20_C, 0, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2>)),
    AVCD_ROW(AvcdQpel16x16Mc30_C, 0, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3>)),
    AVCD_ROW(AvcdQpel16x16Mc01_C, 0, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4>)),
    AVCD_ROW(AvcdQpel16x16Mc11_C, 0, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5>)),
    AVCD_ROW(AvcdQpel16x16Mc21_C, 0, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6>)),
    AVCD_ROW(AvcdQpel16x16Mc31_C, 0, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7>)),
    AVCD_ROW(AvcdQpel16x16Mc02_C, 0, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8>)),
    AVCD_ROW(AvcdQpel16x16Mc12_C, 0, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9>)),
    AVCD_ROW(AvcdQpel16x16Mc22_C, 0, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10>)),
    AVCD_ROW(AvcdQpel16x16Mc32_C, 0, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11>)),
    AVCD_ROW(AvcdQpel16x16Mc03_C, 0, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12>)),
    AVCD_ROW(AvcdQpel16x16Mc13_C, 0, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13>)),
    AVCD_ROW(AvcdQpel16x16Mc23_C, 0, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14>)),
    AVCD_ROW(AvcdQpel16x16Mc33_C, 0, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15>)),
    AVCD_ROW(AvcdQpel8x8Mc00_C, 0, kMc, luma_mc[kMc8][0], (&LumaMc<8, 0>)),
    AVCD_ROW(AvcdQpel8x8Mc10_C, 0, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1>)),
    AVCD_ROW(AvcdQpel8x8Mc20_C, 0, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2>)),
    AVCD_ROW(AvcdQpel8x8Mc30_C, 0, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3>)),
    AVCD_ROW(AvcdQpel8x8Mc01_C, 0, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4>)),
    AVCD_ROW(AvcdQpel8x8Mc11_C, 0, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5>)),
    AVCD_ROW(AvcdQpel8x8Mc21_C, 0, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6>)),
    AVCD_ROW(AvcdQpel8x8Mc31_C, 0, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7>)),
    AVCD_ROW(AvcdQpel8x8Mc02_C, 0, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8>)),
    AVCD_ROW(AvcdQpel8x8Mc12_C, 0, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9>)),
    AVCD_ROW(AvcdQpel8x8Mc22_C, 0, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10>)),
    AVCD_ROW(AvcdQpel8x8Mc32_C, 0, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11>)),
    AVCD_ROW(AvcdQpel8x8Mc03_C, 0, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12>)),
    AVCD_ROW(AvcdQpel8x8Mc13_C, 0, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13>)),
    AVCD_ROW(AvcdQpel8x8Mc23_C, 0, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14>)),
    AVCD_ROW(AvcdQpel8x8Mc33_C, 0, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15>)),
    AVCD_ROW(AvcdQpel4x4Mc00_C, 0, kMc, luma_mc[kMc4][0], (&LumaMc<4, 0>)),
    AVCD_ROW(AvcdQpel4x4Mc10_C, 0, kMc, luma_mc[kMc4][1], (&LumaMc<4, 1>)),
    AVCD_ROW(AvcdQpel4x4Mc20_C, 0, kMc, luma_mc[kMc4][2], (&LumaMc<4, 2>)),
    AVCD_ROW(AvcdQpel4x4Mc30_C, 0, kMc, luma_mc[kMc4][3], (&LumaMc<4, 3>)),
    AVCD_ROW(AvcdQpel4x4Mc01_C, 0, kMc, luma_mc[kMc4][4], (&LumaMc<4, 4>)),
    AVCD_ROW(AvcdQpel4x4Mc11_C, 0, kMc, luma_mc[kMc4][5], (&LumaMc<4, 5>)),
    AVCD_ROW(AvcdQpel4x4Mc21_C, 0, kMc, luma_mc[kMc4][6], (&LumaMc<4, 6>)),
    AVCD_ROW(AvcdQpel4x4Mc31_C, 0, kMc, luma_mc[kMc4][7], (&LumaMc<4, 7>)),
    AVCD_ROW(AvcdQpel4x4Mc02_C, 0, kMc, luma_mc[kMc4][8], (&LumaMc<4, 8>)),
    AVCD_ROW(AvcdQpel4x4Mc12_C, 0, kMc, luma_mc[kMc4][9], (&LumaMc<4, 9>)),
    AVCD_ROW(AvcdQpel4x4Mc22_C, 0, kMc, luma_mc[kMc4][10], (&LumaMc<4, 10>)),
    AVCD_ROW(AvcdQpel4x4Mc32_C, 0, kMc, luma_mc[kMc4][11], (&LumaMc<4, 11>)),
    AVCD_ROW(AvcdQpel4x4Mc03_C, 0, kMc, luma_mc[kMc4][12], (&LumaMc<4, 12>)),
    AVCD_ROW(AvcdQpel4x4Mc13_C, 0, kMc, luma_mc[kMc4][13], (&LumaMc<4, 13>)),
    AVCD_ROW(AvcdQpel4x4Mc23_C, 0, kMc, luma_mc[kMc4][14], (&LumaMc<4, 14>)),
    AVCD_ROW(AvcdQpel4x4Mc33_C, 0, kMc, luma_mc[kMc4][15], (&LumaMc<4, 15>)),
    AVCD_ROW(AvcdQpel2x2Mc00_C, 0, kMc, luma_mc[kMc2][0], (&LumaMc<2, 0>)),
    AVCD_ROW(AvcdQpel2x2Mc10_C, 0, kMc, luma_mc[kMc2][1], (&LumaMc<2, 1>)),
    AVCD_ROW(AvcdQpel2x2Mc20_C, 0, kMc, luma_mc[kMc2][2], (&LumaMc<2, 2>)),
    AVCD_ROW(AvcdQpel2x2Mc30_C, 0, kMc, luma_mc[kMc2][3], (&LumaMc<2, 3>)),
    AVCD_ROW(AvcdQpel2x2Mc01_C, 0, kMc, luma_mc[kMc2][4], (&LumaMc<2, 4>)),
    AVCD_ROW(AvcdQpel2x2Mc11_C, 0, kMc, luma_mc[kMc2][5], (&LumaMc<2, 5>)),
    AVCD_ROW(AvcdQpel2x2Mc21_C, 0, kMc, luma_mc[kMc2][6], (&LumaMc<2, 6>)),
    AVCD_ROW(AvcdQpel2x2Mc31_C, 0, kMc, luma_mc[kMc2][7], (&LumaMc<2, 7>)),
    AVCD_ROW(AvcdQpel2x2Mc02_C, 0, kMc, luma_mc[kMc2][8], (&LumaMc<2, 8>)),
    AVCD_ROW(AvcdQpel2x2Mc12_C, 0, kMc, luma_mc[kMc2][9], (&LumaMc<2, 9>)),
    AVCD_ROW(AvcdQpel2x2Mc22_C, 0, kMc, luma_mc[kMc2][10], (&LumaMc<2, 10>)),
    AVCD_ROW(AvcdQpel2x2Mc32_C, 0, kMc, luma_mc[kMc2][11], (&LumaMc<2, 11>)),
    AVCD_ROW(AvcdQpel2x2Mc03_C, 0, kMc, luma_mc[kMc2][12], (&LumaMc<2, 12>)),
    AVCD_ROW(AvcdQpel2x2Mc13_C, 0, kMc, luma_mc[kMc2][13], (&LumaMc<2, 13>)),
    AVCD_ROW(AvcdQpel2x2Mc23_C, 0, kMc, luma_mc[kMc2][14], (&LumaMc<2, 14>)),
    AVCD_ROW(AvcdQpel2x2Mc33_C, 0, kMc, luma_mc[kMc2][15], (&LumaMc<2, 15>)),
    AVCD_ROW(AvcdChromaMc8xN_C, 0, kMc, chroma_mc[kChroma8], &ChromaMc<8>),
    AVCD_ROW(AvcdChromaMc4xN_C, 0, kMc, chroma_mc[kChroma4], &ChromaMc<4>),
    AVCD_ROW(AvcdChromaMc2xN_C, 0, kMc, chroma_mc[kChroma2], &ChromaMc<2>),
    AVCD_ROW(AvcdIdct4x4Add_C, 0, kIdct, idct4x4_add, &Idct4x4Add),
    AVCD_ROW(AvcdIdct8x8Add_C, 0, kIdct, idct8x8_add, &Idct8x8Add),
    AVCD_ROW(AvcdLumaDcDequant4x4_C, 0, kIdct, luma_dc_dequant, &LumaDcDequant),
    AVCD_ROW(AvcdChromaDcDequant2x2_C, 0, kIdct, chroma_dc_dequant, &ChromaDcDequant),
    AVCD_ROW(AvcdIntra16x16Ver_C, 0, kIntra, intra16x16[kIntra16Ver], &IntraVer<16>),
    AVCD_ROW(AvcdIntra16x16Hor_C, 0, kIntra, intra16x16[kIntra16Hor], &IntraHor<16>),
    AVCD_ROW2(AvcdIntra16x16Dc128_C, 0, kIntra, intra16x16[2], intra16x16[kIntra16Dc128], &Intra16Dc<kIntra16Dc128>),
    AVCD_ROW(AvcdIntra16x16Plane_C, 0, kIntra, intra16x16[kIntra16Plane], &IntraPlane<16>),
    AVCD_ROW(AvcdIntra16x16DcTop_C, 0, kIntra, intra16x16[kIntra16DcTop], &Intra16Dc<kIntra16DcTop>),
    AVCD_ROW(AvcdIntra16x16DcLeft_C, 0, kIntra, intra16x16[kIntra16DcLeft], &Intra16Dc<kIntra16DcLeft>),
    AVCD_ROW(AvcdIntra16x16Dc_C, 0, kIntra, intra16x16[kIntra16Dc], &Intra16Dc<kIntra16Dc>),
    AVCD_ROW(AvcdIntra8x8Ver_C, 0, kIntra, intra8x8[kNxNVertical], &Intra8x8<kNxNVertical>),
    AVCD_ROW(AvcdIntra8x8Hor_C, 0, kIntra, intra8x8[kNxNHorizontal], &Intra8x8<kNxNHorizontal>),
    AVCD_ROW(AvcdIntra8x8DiagDownLeft_C, 0, kIntra, intra8x8[kNxNDiagDownLeft], &Intra8x8<kNxNDiagDownLeft>),
    AVCD_ROW(AvcdIntra8x8DiagDownRight_C, 0, kIntra, intra8x8[kNxNDiagDownRight], &Intra8x8<kNxNDiagDownRight>),
    AVCD_ROW(AvcdIntra8x8VerRight_C, 0, kIntra, intra8x8[kNxNVerticalRight], &Intra8x8<kNxNVerticalRight>),
    AVCD_ROW(AvcdIntra8x8HorDown_C, 0, kIntra, intra8x8[kNxNHorizontalDown], &Intra8x8<kNxNHorizontalDown>),
    AVCD_ROW(AvcdIntra8x8VerLeft_C, 0, kIntra, intra8x8[kNxNVerticalLeft], &Intra8x8<kNxNVerticalLeft>),
    AVCD_ROW(AvcdIntra8x8HorUp_C, 0, kIntra, intra8x8[kNxNHorizontalUp], &Intra8x8<kNxNHorizontalUp>),
    AVCD_ROW(AvcdIntra8x8Dc128_C, 0, kIntra, intra8x8[kIntra8x8Dc128], &Intra8x8<kIntra8x8Dc128>),
    AVCD_ROW(AvcdIntra8x8DcLeft_C, 0, kIntra, intra8x8[kIntra8x8DcLeft], &Intra8x8<kIntra8x8DcLeft>),
    AVCD_ROW(AvcdIntra8x8DcTop_C, 0, kIntra, intra8x8[kIntra8x8DcTop], &Intra8x8<kIntra8x8DcTop>),
    AVCD_ROW(AvcdIntra8x8Dc_C, 0, kIntra, intra8x8[kIntra8x8Dc], &Intra8x8<kIntra8x8Dc>),
    AVCD_ROW(AvcdIntra4x4Ver_C, 0, kIntra, intra4x4[kNxNVertical], &Intra4x4<kNxNVertical>),
    AVCD_ROW(AvcdIntra4x4Hor_C, 0, kIntra, intra4x4[kNxNHorizontal], &Intra4x4<kNxNHorizontal>),
    AVCD_ROW(AvcdIntra4x4Dc_C, 0, kIntra, intra4x4[kNxNDc], &Intra4x4<kNxNDc>),
    AVCD_ROW(AvcdIntra4x4DiagDownLeft_C, 0, kIntra, intra4x4[kNxNDiagDownLeft], &Intra4x4<kNxNDiagDownLeft>),
    AVCD_ROW(AvcdIntra4x4DiagDownRight_C, 0, kIntra, intra4x4[kNxNDiagDownRight], &Intra4x4<kNxNDiagDownRight>),
    AVCD_ROW(AvcdIntra4x4VerRight_C, 0, kIntra, intra4x4[kNxNVerticalRight], &Intra4x4<kNxNVerticalRight>),
    AVCD_ROW(AvcdIntra4x4HorDown_C, 0, kIntra, intra4x4[kNxNHorizontalDown], &Intra4x4<kNxNHorizontalDown>),
    AVCD_ROW(AvcdIntra4x4VerLeft_C, 0, kIntra, intra4x4[kNxNVerticalLeft], &Intra4x4<kNxNVerticalLeft>),
    AVCD_ROW(AvcdIntra4x4HorUp_C, 0, kIntra, intra4x4[kNxNHorizontalUp], &Intra4x4<kNxNHorizontalUp>),
    AVCD_ROW2(AvcdIntraChroma8x8Dc128_C, 0, kIntra, intra_chroma[0], intra_chroma[kIntraChromaDc128],
              &BothChroma<&ChromaDcPlane<kIntraChromaDc128>>),
    AVCD_ROW(AvcdIntraChroma8x8Hor_C, 0, kIntra, intra_chroma[kIntraChromaHor], &BothChroma<&IntraHor<8>>),
    AVCD_ROW(AvcdIntraChroma8x8Ver_C, 0, kIntra, intra_chroma[kIntraChromaVer], &BothChroma<&IntraVer<8>>),
    AVCD_ROW(AvcdIntraChroma8x8Plane_C, 0, kIntra, intra_chroma[kIntraChromaPlane], &BothChroma<&IntraPlane<8>>),
    AVCD_ROW(AvcdIntraChroma8x8DcTop_C, 0, kIntra, intra_chroma[kIntraChromaDcTop],
             &BothChroma<&ChromaDcPlane<kIntraChromaDcTop>>),
    AVCD_ROW(AvcdIntraChroma8x8DcLeft_C, 0, kIntra, intra_chroma[kIntraChromaDcLeft],
             &BothChroma<&ChromaDcPlane<kIntraChromaDcLeft>>),
    AVCD_ROW(AvcdIntraChroma8x8Dc_C, 0, kIntra, intra_chroma[kIntraChromaDc],
             &BothChroma<&ChromaDcPlane<kIntraChromaDc>>),
};

}  // namespace

namespace c {
// Passes out the table itself, not a copy. It has static storage, so the pointer remains valid for
// the life of the program, and count receives the number of rows.
const KernelRow* Rows(size_t* count) {
  *count = std::size(kRows);
  return kRows;
}
}  // namespace c

void InstallCKernels(DspTable& t) {
  // Applies the rows in table order, with no condition tested in this loop.
  for (const KernelRow& row : kRows) row.install(t);
}

}  // namespace ovx_h264d
