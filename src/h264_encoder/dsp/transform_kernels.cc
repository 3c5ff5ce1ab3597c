// Forward and inverse residual transforms on the macroblock buffers (source stride 16, reconstruction
// stride 32), coefficients stored transposed. H.264 8.5.12 and 8.5.13 are the inverse forms.
#include "h264_common/inverse_transform.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"

namespace ovx_h264e {
namespace {

// Portable reference path between pixels and H.264 coefficients. The Sub functions subtract
// prediction from source and transform the residual, the Add functions invert the transform and
// add the result to the reconstruction with clipping, and the larger areas are walked as 4x4 or
// 8x8 blocks through the single-block functions. Coefficients are stored with the horizontal
// frequency as the major index, so the forward and inverse sides must keep the same layout. The
// non-DC inverse functions use the coefficient buffer as working space, so a caller that still
// needs the coefficients must copy them first.
inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Pixel offsets of the 4x4 blocks of a macroblock in luma4x4BlkIdx order.
int BlockOffset(int i, int stride) { return 4 * (ovx_h264::kBlock4x4Y[i] * stride + ovx_h264::kBlock4x4X[i]); }

// The n x n residual of a source and a prediction block, row by row.
void DiffBlock(int16_t* diff, int n, const uint8_t* enc, int enc_stride, const uint8_t* rec, int rec_stride) {
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      diff[y * n + x] = static_cast<int16_t>(enc[y * enc_stride + x] - rec[y * rec_stride + x]);
}

}  // namespace

// Blocks go in raster order: bit 0 of i selects the column and bit 1 the row, so block 3 starts at
// row 4, column 4.
void AvcSub8x8Dct_C(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec) {
  for (int i = 0; i < 4; ++i) {
    AvcSub4x4Dct_C(dct[i], enc + (i >> 1) * 4 * kEncStride + (i & 1) * 4,
                   rec + (i >> 1) * 4 * kRecStride + (i & 1) * 4);
  }
}

// Blocks follow luma4x4BlkIdx order, the order AvcAdd16x16Idct_C reads back, whereas
// AvcAdd16x16IdctDc_C takes its DCs in raster order.
void AvcSub16x16Dct_C(int16_t dct[16][16], const uint8_t* enc, const uint8_t* rec) {
  for (int i = 0; i < 16; ++i)
    AvcSub4x4Dct_C(dct[i], enc + BlockOffset(i, kEncStride), rec + BlockOffset(i, kRecStride));
}

namespace {

// One 8-point pass, unnormalised: eight inputs of 1 give y[0] = 8 and zeros elsewhere. Dct8Lanes
// does the same steps on 16-bit lanes, so the two must change together.
void Dct8(const int* x, int* y) {
  const int s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const int a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
  const int d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  // The shift rounds toward minus infinity, so d07 = -3 contributes -3 + -2 = -5. Regrouping the
  // terms would change results.
  const int a4 = d16 + d25 + (d07 + (d07 >> 1));
  const int a5 = d07 - d34 - (d25 + (d25 >> 1));
  const int a6 = d07 + d34 - (d16 + (d16 >> 1));
  const int a7 = d16 - d25 + (d34 + (d34 >> 1));
  y[0] = a0 + a1;
  y[1] = a4 + (a7 >> 2);
  y[2] = a2 + (a3 >> 1);
  y[3] = a5 + (a6 >> 2);
  y[4] = a0 - a1;
  y[5] = a6 - (a5 >> 2);
  y[6] = (a2 >> 1) - a3;
  y[7] = (a4 >> 2) - a7;
}

}  // namespace

// Columns are transformed before rows. Because Dct8 rounds inside, swapping the passes could
// change low bits.
void AvcSub8x8Dct8_C(int16_t dct[64], const uint8_t* enc, const uint8_t* rec) {
  int16_t diff[64];
  DiffBlock(diff, 8, enc, kEncStride, rec, kRecStride);
  int tmp[8][8];  // row k holds vertical frequency k
  for (int x = 0; x < 8; ++x) {
    int col[8], out[8];
    for (int y = 0; y < 8; ++y) col[y] = diff[8 * y + x];
    Dct8(col, out);
    for (int k = 0; k < 8; ++k) tmp[k][x] = out[k];
  }
  for (int k = 0; k < 8; ++k) {
    int out[8];
    Dct8(tmp[k], out);
    // Transposed store: horizontal frequency 1 of vertical frequency 0 lands in dct[8], not
    // dct[1]. The largest DC, 64 * 255 = 16320, fits 16 bits.
    for (int u = 0; u < 8; ++u) dct[8 * u + k] = static_cast<int16_t>(out[u]);
  }
}

void AvcSub16x16Dct8_C(int16_t dct[4][64], const uint8_t* enc, const uint8_t* rec) {
  for (int i = 0; i < 4; ++i)
    AvcSub8x8Dct8_C(dct[i], enc + (i >> 1) * 8 * kEncStride + (i & 1) * 8,
                    rec + (i >> 1) * 8 * kRecStride + (i & 1) * 8);
}

void AvcAdd8x8Idct_C(uint8_t* rec, int16_t dct[4][16]) {
  for (int i = 0; i < 4; ++i) AvcAdd4x4Idct_C(rec + (i >> 1) * 4 * kRecStride + (i & 1) * 4, dct[i]);
}

void AvcAdd16x16Idct_C(uint8_t* rec, int16_t dct[16][16]) {
  for (int i = 0; i < 16; ++i) AvcAdd4x4Idct_C(rec + BlockOffset(i, kRecStride), dct[i]);
}

void AvcAdd8x8Idct8_C(uint8_t* rec, int16_t dct[64]) {
  // The DC reaches each output sample with weight one, so adding 32 here once supplies the
  // rounding for the final shift by 6.
  dct[0] = static_cast<int16_t>(dct[0] + 32);
  // c[i][j] (i vertical, j horizontal frequency) is dct[8j + i].
  for (int i = 0; i < 8; ++i) {  // horizontal pass on each row of coefficients
    int d[8], r[8];
    for (int j = 0; j < 8; ++j) d[j] = dct[8 * j + i];
    ovx_h264::InverseTransform8(d, r);
    // The row results replace the coefficients in place, and the column pass below reads them from
    // there.
    for (int j = 0; j < 8; ++j) dct[8 * j + i] = static_cast<int16_t>(r[j]);
  }
  for (int x = 0; x < 8; ++x) {
    int d[8], r[8];
    for (int i = 0; i < 8; ++i) d[i] = dct[8 * x + i];
    ovx_h264::InverseTransform8(d, r);
    for (int y = 0; y < 8; ++y) rec[y * kRecStride + x] = Clip(rec[y * kRecStride + x] + (r[y] >> 6));
  }
}

void AvcAdd16x16Idct8_C(uint8_t* rec, int16_t dct[4][64]) {
  for (int i = 0; i < 4; ++i) AvcAdd8x8Idct8_C(rec + (i >> 1) * 8 * kRecStride + (i & 1) * 8, dct[i]);
}

namespace {

// Rows are ordered by number of sign changes, 0 to 3. The matrix is symmetric and its square is 4
// times the identity.
constexpr int kHad[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

}  // namespace

// Input index g is the major one but its frequency p becomes the minor one, so the output is
// transposed. Sixteen DCs of 100 give d[0] = 800 and zeros elsewhere.
void AvcDct4x4Dc_C(int16_t* d) {
  int out[16];
  for (int q = 0; q < 4; ++q) {
    for (int p = 0; p < 4; ++p) {
      int s = 0;
      for (int g = 0; g < 4; ++g)
        for (int k = 0; k < 4; ++k) s += kHad[p][g] * kHad[q][k] * d[4 * g + k];
      // Halves round upward: s = 3 gives 2 and s = -3 gives -1.
      out[4 * q + p] = (s + 1) >> 1;
    }
  }
  // Written back only now, since each output depends on all sixteen inputs.
  for (int i = 0; i < 16; ++i) d[i] = static_cast<int16_t>(out[i]);
}

// Same sums without the halving. The second transposition restores raster order, and without
// quantisation the pair scales by 8: 800 at d[0] returns 800 in all sixteen places for DCs of 100.
void AvcIdct4x4Dc_C(int16_t* d) {
  int out[16];
  for (int q = 0; q < 4; ++q) {
    for (int p = 0; p < 4; ++p) {
      int s = 0;
      for (int g = 0; g < 4; ++g)
        for (int k = 0; k < 4; ++k) s += kHad[p][g] * kHad[q][k] * d[4 * g + k];
      out[4 * q + p] = s;
    }
  }
  for (int i = 0; i < 16; ++i) d[i] = static_cast<int16_t>(out[i]);
}

namespace {

void AddDc4x4(uint8_t* rec, int16_t dc) {
  // dc = 100 gives 2, dc = -32 gives 0 and dc = -33 gives -1.
  const int v = (dc + 32) >> 6;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) rec[y * kRecStride + x] = Clip(rec[y * kRecStride + x] + v);
}
}  // namespace

// DCs are in raster order, so dc[4] belongs to the leftmost block of the second row.
void AvcAdd16x16IdctDc_C(uint8_t* rec, const int16_t* dc) {
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) AddDc4x4(rec + by * 4 * kRecStride + bx * 4, dc[4 * by + bx]);
}

void AvcAdd8x8IdctDc_C(uint8_t* rec, const int16_t* dc) {
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) AddDc4x4(rec + by * 4 * kRecStride + bx * 4, dc[2 * by + bx]);
}

namespace {
// Equals coefficient 0 of AvcSub4x4Dct_C for the same block, within 4080 either way.
int SumDiff4x4(const uint8_t* enc, const uint8_t* rec) {
  int s = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) s += enc[y * kEncStride + x] - rec[y * kRecStride + x];
  return s;
}
}  // namespace

// Gives what AvcHadamard2x2Dc_C would make of the four block DCs, without computing the other
// coefficients. dc[1] is top minus bottom and dc[2] left minus right.
void AvcSub8x8DctDc_C(int16_t dc[4], const uint8_t* enc, const uint8_t* rec) {
  const int s0 = SumDiff4x4(enc, rec), s1 = SumDiff4x4(enc + 4, rec + 4);
  const int s2 = SumDiff4x4(enc + 4 * kEncStride, rec + 4 * kRecStride);
  const int s3 = SumDiff4x4(enc + 4 * kEncStride + 4, rec + 4 * kRecStride + 4);
  dc[0] = static_cast<int16_t>(s0 + s1 + s2 + s3);
  dc[1] = static_cast<int16_t>(s0 + s1 - s2 - s3);
  dc[2] = static_cast<int16_t>(s0 - s1 + s2 - s3);
  dc[3] = static_cast<int16_t>(s0 - s1 - s2 + s3);
}

// Rows first, then columns, with no rounding. If each residual row is 3, 1, -1, -3, t[y] is 0, 14,
// 0, 2, and only dct[4] = 56 and dct[12] = 8 are non-zero.
void AvcSub4x4Dct_C(int16_t dct[16], const uint8_t* enc, const uint8_t* rec) {
  int16_t diff[16];
  DiffBlock(diff, 4, enc, kEncStride, rec, kRecStride);
  int t[4][4];  // [row][u]
  for (int y = 0; y < 4; ++y) {
    const int16_t* d = diff + 4 * y;
    const int s03 = d[0] + d[3], d03 = d[0] - d[3], s12 = d[1] + d[2], d12 = d[1] - d[2];
    t[y][0] = s03 + s12;
    t[y][1] = 2 * d03 + d12;
    t[y][2] = s03 - s12;
    t[y][3] = d03 - 2 * d12;
  }
  for (int u = 0; u < 4; ++u) {
    const int s03 = t[0][u] + t[3][u], d03 = t[0][u] - t[3][u];
    const int s12 = t[1][u] + t[2][u], d12 = t[1][u] - t[2][u];
    dct[4 * u + 0] = static_cast<int16_t>(s03 + s12);
    dct[4 * u + 1] = static_cast<int16_t>(2 * d03 + d12);
    dct[4 * u + 2] = static_cast<int16_t>(s03 - s12);
    dct[4 * u + 3] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

void AvcAdd4x4Idct_C(uint8_t* rec, int16_t dct[16]) {
  int f[4][4];  // [i][j]: i row (vertical), j column
  // Stepping by 4 gathers the horizontal frequencies of vertical frequency i, undoing the
  // transposed storage.
  for (int i = 0; i < 4; ++i) ovx_h264::InverseTransform4(dct[i], dct[4 + i], dct[8 + i], dct[12 + i], f[i]);
  for (int j = 0; j < 4; ++j) {
    int r[4];
    ovx_h264::InverseTransform4(f[0][j], f[1][j], f[2][j], f[3][j], r);
    for (int i = 0; i < 4; ++i) {
      const int16_t res = static_cast<int16_t>((r[i] + 32) >> 6);
      // Leaves the residual in raster order in dct. Overwriting is possible because f already
      // holds everything the column pass needs.
      dct[4 * i + j] = res;
      rec[i * kRecStride + j] = Clip(rec[i * kRecStride + j] + res);
    }
  }
}

void AvcHadamard2x2Dc_C(int16_t d[4]) {
  // Copies are needed because the outputs overwrite the inputs. 10, 20, 30, 40 becomes 100, -40,
  // -20, 0, and a second call returns four times the original values.
  const int a = d[0], b = d[1], c = d[2], e = d[3];
  d[0] = static_cast<int16_t>(a + b + c + e);
  d[1] = static_cast<int16_t>(a + b - c - e);
  d[2] = static_cast<int16_t>(a - b + c - e);
  d[3] = static_cast<int16_t>(a - b - c + e);
}

// Overwrites the transform entries unconditionally, so calling it after faster variants are
// installed would put the plain forms back.
void TransformFuncInit(DspFunctionTable& t) {
  t.Sub4x4Dct = AvcSub4x4Dct_C;
  t.Sub8x8Dct = AvcSub8x8Dct_C;
  t.Sub16x16Dct = AvcSub16x16Dct_C;
  t.Sub8x8Dct8 = AvcSub8x8Dct8_C;
  t.Sub16x16Dct8 = AvcSub16x16Dct8_C;
  t.Add4x4Idct = AvcAdd4x4Idct_C;
  t.Add8x8Idct = AvcAdd8x8Idct_C;
  t.Add16x16Idct = AvcAdd16x16Idct_C;
  t.Add8x8Idct8 = AvcAdd8x8Idct8_C;
  t.Add16x16Idct8 = AvcAdd16x16Idct8_C;
  t.Hadamard2x2Dc = AvcHadamard2x2Dc_C;
  t.Dct4x4Dc = AvcDct4x4Dc_C;
  t.Idct4x4Dc = AvcIdct4x4Dc_C;
  t.Add16x16IdctDc = AvcAdd16x16IdctDc_C;
  t.Add8x8IdctDc = AvcAdd8x8IdctDc_C;
  t.Sub8x8DctDc = AvcSub8x8DctDc_C;
}

}  // namespace ovx_h264e
