// SSE4.1 inverse transforms of the decoder and the scaling of coefficient levels as they are placed. Both
// transform stages are matrix products over interleaved pairs of inputs (madd into 32-bit sums), limited to the
// rows and columns that can hold non-zero values. Rounding, shifts and 16-bit saturation are those of the C
// forms, so the samples are the same bit for bit.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "h265_common/qp_tables.h"
#include "h265_common/transform_tables.h"
#include "h265_decoder/kernels/simd_kernels.h"
#include "simd/scalar.h"
#include "simd/vec.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {

// The N-point basis in pairs of rows: p[k / 2][2n] and p[k / 2][2n + 1] are the factors of inputs k and
// k + 1 for output n.
template <int N>
struct PairTable {
  alignas(16) int16_t p[N / 2][2 * N];
};

template <int N, bool kDst>
constexpr PairTable<N> MakePairs() {
  PairTable<N> t{};
  for (int k = 0; k < N; k += 2) {
    for (int n = 0; n < N; ++n) {
      if constexpr (kDst) {
        t.p[k / 2][2 * n] = ovx_h265::kDstMatrix[k][n];
        t.p[k / 2][2 * n + 1] = ovx_h265::kDstMatrix[k + 1][n];
      } else {
        t.p[k / 2][2 * n] = ovx_h265::kTransMatrix[static_cast<size_t>(k) * (32 / N)][static_cast<size_t>(n)];
        t.p[k / 2][2 * n + 1] =
            ovx_h265::kTransMatrix[static_cast<size_t>(k) * (32 / N) + 32 / N][static_cast<size_t>(n)];
      }
    }
  }
  return t;
}

constexpr PairTable<4> kDst4 = MakePairs<4, true>();
constexpr PairTable<4> kDct4 = MakePairs<4, false>();

inline __m128i Pair(const int16_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_set1_epi32(v);
}

// The low eight bytes of `x` widened to 16-bit lanes.
inline __m128i WidenLow(__m128i x) { return _mm_cvtepu8_epi16(x); }

// Adds 8 (or 4) residuals to one row of the prediction with saturation, which equals clipping to 0..255.
inline void AddRow8(uint8_t* dst, __m128i residual) {
  const __m128i pred = WidenLow(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(pred, residual), residual));
}
inline void AddRow4(uint8_t* dst, __m128i residual) {
  int32_t v;
  std::memcpy(&v, dst, 4);
  const __m128i pred = WidenLow(_mm_cvtsi32_si128(v));
  v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_adds_epi16(pred, residual), residual));
  std::memcpy(dst, &v, 4);
}

// A DC-only block: both stages give one value for every sample.
void AddDc(int16_t dc, int n, uint8_t* dst, ptrdiff_t stride) {
  const int column = v::Clamp((64 * dc + 64) >> 7, -32768, 32767);
  const int value = v::Clamp((64 * column + 2048) >> 12, -32768, 32767);
  const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; x += 8) (n == 4 ? AddRow4 : AddRow8)(dst + y * stride + x, v);
}

// Both stages in registers. The column stage makes each row of the intermediate block from the coefficient
// rows interleaved in pairs; the row stage each row of residuals from that row's pairs of intermediate values,
// broadcast against the basis pairs. The four rows of residuals are added to the prediction in one vector.
// kRows3 and kColumns3: whether coefficient rows (columns) 2 and 3 may hold non-zero values.
template <const PairTable<4>& m, bool kRows3, bool kColumns3>
void Transform4(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride) {
  const __m128i round1 = _mm_set1_epi32(64);
  const __m128i round2 = _mm_set1_epi32(2048);
  const __m128i r01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs));
  const __m128i r23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
  const __m128i in01 = _mm_unpacklo_epi16(r01, _mm_srli_si128(r01, 8));
  const __m128i in23 = _mm_unpacklo_epi16(r23, _mm_srli_si128(r23, 8));
  const auto column = [&](int i) {
    __m128i sum = _mm_madd_epi16(in01, Pair(&m.p[0][2 * i]));
    if constexpr (kRows3) sum = _mm_add_epi32(sum, _mm_madd_epi16(in23, Pair(&m.p[1][2 * i])));
    return _mm_srai_epi32(_mm_add_epi32(sum, round1), 7);
  };
  const __m128i t01 = _mm_packs_epi32(column(0), column(1));  // intermediate rows 0 and 1
  const __m128i t23 = _mm_packs_epi32(column(2), column(3));
  const __m128i basis0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.p[0]));
  const __m128i basis1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.p[1]));
  const auto row = [&](__m128i first, __m128i second) {
    __m128i sum = _mm_madd_epi16(first, basis0);
    if constexpr (kColumns3) sum = _mm_add_epi32(sum, _mm_madd_epi16(second, basis1));
    return _mm_srai_epi32(_mm_add_epi32(sum, round2), 12);
  };
  const __m128i o01 = _mm_packs_epi32(row(_mm_shuffle_epi32(t01, 0x00), _mm_shuffle_epi32(t01, 0x55)),
                                      row(_mm_shuffle_epi32(t01, 0xaa), _mm_shuffle_epi32(t01, 0xff)));
  const __m128i o23 = _mm_packs_epi32(row(_mm_shuffle_epi32(t23, 0x00), _mm_shuffle_epi32(t23, 0x55)),
                                      row(_mm_shuffle_epi32(t23, 0xaa), _mm_shuffle_epi32(t23, 0xff)));
  const auto load4 = [&](int y) {
    int32_t v;
    std::memcpy(&v, dst + y * stride, 4);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i p01 = WidenLow(_mm_unpacklo_epi32(load4(0), load4(1)));
  const __m128i p23 = WidenLow(_mm_unpacklo_epi32(load4(2), load4(3)));
  const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p01, o01), _mm_adds_epi16(p23, o23));
  const auto store4 = [&](int y, __m128i v) {
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(dst + y * stride, &word, 4);
  };
  store4(0, out);
  store4(1, _mm_srli_si128(out, 4));
  store4(2, _mm_srli_si128(out, 8));
  store4(3, _mm_srli_si128(out, 12));
}

template <const PairTable<4>& m>
void Transform4(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int max_x, int max_y) {
  static constexpr void (*kForms[4])(const int16_t*, uint8_t*, ptrdiff_t) = {
      &Transform4<m, false, false>, &Transform4<m, false, true>, &Transform4<m, true, false>,
      &Transform4<m, true, true>};
  kForms[(max_y >= 2 ? 2 : 0) + (max_x >= 2 ? 1 : 0)](coeffs, dst, stride);
}

// The N-point basis (N of 8 to 32) split by the parity of the inputs: output i of the inverse transform is
// E(i) + O(i) and output N - 1 - i is E(i) - O(i), E summing the even inputs and O the odd ones, for i below
// N / 2. even[p][2i] and even[p][2i + 1] are the factors of inputs 4p and 4p + 2 for E(i); odd[p] likewise
// of inputs 4p + 1 and 4p + 3 for O(i).
template <int N>
struct ParityTable {
  alignas(16) int16_t even[N / 4][N];
  alignas(16) int16_t odd[N / 4][N];
};

template <int N>
constexpr ParityTable<N> MakeParity() {
  ParityTable<N> t{};
  const auto c = [](int k, int i) {
    return ovx_h265::kTransMatrix[static_cast<size_t>(k) * (32 / N)][static_cast<size_t>(i)];
  };
  for (int p = 0; p < N / 4; ++p) {
    for (int i = 0; i < N / 2; ++i) {
      t.even[p][2 * i] = c(4 * p, i);
      t.even[p][2 * i + 1] = c(4 * p + 2, i);
      t.odd[p][2 * i] = c(4 * p + 1, i);
      t.odd[p][2 * i + 1] = c(4 * p + 3, i);
    }
  }
  return t;
}

constexpr ParityTable<8> kParity8 = MakeParity<8>();
constexpr ParityTable<16> kParity16 = MakeParity<16>();
constexpr ParityTable<32> kParity32 = MakeParity<32>();

// An 8x8 tile of 16-bit values transposed: rows in, three rounds of interleaves, rows out. Every row is
// loaded before any is stored, so the tile may be transposed in place.
[[gnu::always_inline]] inline void HevcdTranspose8x8S16_Sse4(const int16_t* src, ptrdiff_t src_stride, int16_t* dst,
                                                             ptrdiff_t dst_stride) {
  v::V128 r[8];
  for (int y = 0; y < 8; ++y) r[y] = v::Load128(src + y * src_stride);
  v::Transpose8x8Words(r);
  for (int y = 0; y < 8; ++y) v::Store128(dst + y * dst_stride, r[y]);
}

// What the column and row stages need of a vector type beyond the vector layer: V128 holds eight columns
// (or one row of eight intermediate values).
inline v::V128 LoadV(v::V128, const int16_t* p) { return v::Load128(p); }
inline v::V128 PairOf(v::V128, const int16_t* p) { return {Pair(p)}; }
template <int kImm>
inline v::V128 Shuffle32(v::V128 a) {
  return {_mm_shuffle_epi32(a.v, kImm)};
}
inline void StoreV(int16_t* p, v::V128 a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a.v); }
// The row stage's vector: one row.
inline v::V128 LoadRows(v::V128, const int16_t* row, int) { return v::Load128(row); }
inline v::V128 Broadcast(v::V128, const int16_t* p) { return v::Load128Aligned(p); }
// Inputs (0, 1, 2, 3) of each group of four to (0, 2, 1, 3).
inline v::V128 EvenOddWords(v::V128 a) { return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(a.v, 0xd8), 0xd8)}; }
inline void AddRows8(uint8_t* dst, ptrdiff_t, v::V128 residual) { AddRow8(dst, residual.v); }

template <class V>
inline V RoundShift(V a, int shift) {
  return v::Sra32(v::Add32(a, v::Splat32(V{}, 1 << (shift - 1))), shift);
}

// The column stage of one group of V's columns over the first R pairs of even and of odd input rows (rows
// beyond the coded ones are zero, so rounding R up changes no sum), rounded and shifted by kShift. With
// kLowOnly, the columns that the high unpacked halves hold (4 to 7 of each eight) are all zero, so their
// outputs are zero without products.
template <class V, int N, int R, bool kLowOnly, int kShift = 7>
[[gnu::always_inline]] inline void ColumnGroup(const ParityTable<N>& m, const int16_t* coeffs, int16_t* tmp, int g) {
  constexpr int kLanes = V::kBytes / 2;
  const auto rows = [&](int a, int b, V& lo, V& hi) {
    const V va = LoadV(V{}, coeffs + a * N + kLanes * g);
    const V vb = LoadV(V{}, coeffs + b * N + kLanes * g);
    lo = v::UnpackLo16(va, vb);
    if constexpr (!kLowOnly) hi = v::UnpackHi16(va, vb);
  };
  V even_lo[R], even_hi[R], odd_lo[R], odd_hi[R];
  for (int p = 0; p < R; ++p) {
    rows(4 * p, 4 * p + 2, even_lo[p], even_hi[p]);
    rows(4 * p + 1, 4 * p + 3, odd_lo[p], odd_hi[p]);
  }
  for (int i = 0; i < N / 2; ++i) {
    V e_lo = v::Madd16(even_lo[0], PairOf(V{}, &m.even[0][2 * i]));
    V o_lo = v::Madd16(odd_lo[0], PairOf(V{}, &m.odd[0][2 * i]));
    V e_hi{};
    V o_hi{};
    if constexpr (!kLowOnly) {
      e_hi = v::Madd16(even_hi[0], PairOf(V{}, &m.even[0][2 * i]));
      o_hi = v::Madd16(odd_hi[0], PairOf(V{}, &m.odd[0][2 * i]));
    }
    for (int p = 1; p < R; ++p) {
      const V fe = PairOf(V{}, &m.even[p][2 * i]);
      const V fo = PairOf(V{}, &m.odd[p][2 * i]);
      e_lo = v::Add32(e_lo, v::Madd16(even_lo[p], fe));
      o_lo = v::Add32(o_lo, v::Madd16(odd_lo[p], fo));
      if constexpr (!kLowOnly) {
        e_hi = v::Add32(e_hi, v::Madd16(even_hi[p], fe));
        o_hi = v::Add32(o_hi, v::Madd16(odd_hi[p], fo));
      }
    }
    if constexpr (kLowOnly) {
      StoreV(tmp + i * N + kLanes * g, v::PackS16(RoundShift(v::Add32(e_lo, o_lo), kShift), V{}));
      StoreV(tmp + (N - 1 - i) * N + kLanes * g, v::PackS16(RoundShift(v::Sub32(e_lo, o_lo), kShift), V{}));
    } else {
      StoreV(tmp + i * N + kLanes * g,
             v::PackS16(RoundShift(v::Add32(e_lo, o_lo), kShift), RoundShift(v::Add32(e_hi, o_hi), kShift)));
      StoreV(tmp + (N - 1 - i) * N + kLanes * g,
             v::PackS16(RoundShift(v::Sub32(e_lo, o_lo), kShift), RoundShift(v::Sub32(e_hi, o_hi), kShift)));
    }
  }
}

// The column stage for the groups of V's columns up to max_x; the last group takes the low halves only
// when the block's coded columns end within the first four of its last eight.
template <class V, int N, int R>
void ColumnsPass(const ParityTable<N>& m, const int16_t* coeffs, int16_t* tmp, int max_x) {
  constexpr int kLanes = V::kBytes / 2;
  const int last = max_x / kLanes;
  for (int g = 0; g < last; ++g) ColumnGroup<V, N, R, false>(m, coeffs, tmp, g);
  if ((max_x & (kLanes - 1)) < 4) {
    ColumnGroup<V, N, R, true>(m, coeffs, tmp, last);
  } else {
    ColumnGroup<V, N, R, false>(m, coeffs, tmp, last);
  }
}

// The row stage over the first P groups of four columns the column stage produced (the columns beyond
// max_x in them are zero), one or two rows a vector: E and O of four outputs per sum vector; the second half
// of the row is the differences in reverse order. Each group of four holds one pair of even and one of odd
// inputs, so a block coded only in its first four columns takes half the products of one coded in eight.
template <class V, int N, int P>
void RowsPass(const ParityTable<N>& m, const int16_t* tmp, uint8_t* dst, ptrdiff_t stride) {
  constexpr int kQuads = N / 8;  // groups of four outputs in each half
  constexpr int kPairs = P;      // pairs of even (and of odd) inputs
  constexpr int kRowsPerVector = V::kBytes / 16;
  for (int y = 0; y < N; y += kRowsPerVector) {
    const int16_t* row = tmp + y * N;
    // Each group of 8 inputs as the 32-bit pairs (0, 2), (1, 3), (4, 6), (5, 7).
    V even_in[kPairs];
    V odd_in[kPairs];
    for (int q = 0; 2 * q < kPairs; ++q) {
      const V x = EvenOddWords(LoadRows(V{}, row + 8 * q, N));
      even_in[2 * q] = Shuffle32<0x00>(x);
      odd_in[2 * q] = Shuffle32<0x55>(x);
      if (2 * q + 1 < kPairs) {
        even_in[2 * q + 1] = Shuffle32<0xaa>(x);
        odd_in[2 * q + 1] = Shuffle32<0xff>(x);
      }
    }
    V sum[kQuads];
    V diff[kQuads];
    for (int g = 0; g < kQuads; ++g) {
      V e = v::Madd16(even_in[0], Broadcast(V{}, &m.even[0][8 * g]));
      V o = v::Madd16(odd_in[0], Broadcast(V{}, &m.odd[0][8 * g]));
      for (int p = 1; p < kPairs; ++p) {
        e = v::Add32(e, v::Madd16(even_in[p], Broadcast(V{}, &m.even[p][8 * g])));
        o = v::Add32(o, v::Madd16(odd_in[p], Broadcast(V{}, &m.odd[p][8 * g])));
      }
      sum[g] = RoundShift(v::Add32(e, o), 12);
      diff[g] = Shuffle32<0x1b>(RoundShift(v::Sub32(e, o), 12));  // four outputs in reverse order
    }
    uint8_t* out = dst + y * stride;
    if constexpr (N == 8) {
      AddRows8(out, stride, v::PackS16(sum[0], diff[0]));
    } else {
      for (int c = 0; c < kQuads / 2; ++c) {
        AddRows8(out + 8 * c, stride, v::PackS16(sum[2 * c], sum[2 * c + 1]));
        AddRows8(out + N / 2 + 8 * c, stride, v::PackS16(diff[kQuads - 1 - 2 * c], diff[kQuads - 2 - 2 * c]));
      }
    }
  }
}

// The vector of each stage: eight columns, or one row of eight intermediate values.
template <int N>
using ColumnVector = v::V128;
using RowVector = v::V128;

template <int N, size_t... R>
constexpr auto ColumnPasses(std::index_sequence<R...>) {
  return std::array<void (*)(const ParityTable<N>&, const int16_t*, int16_t*, int), sizeof...(R)>{
      &ColumnsPass<ColumnVector<N>, N, static_cast<int>(R) + 1>...};
}
template <int N, size_t... P>
constexpr auto RowPasses(std::index_sequence<P...>) {
  return std::array<void (*)(const ParityTable<N>&, const int16_t*, uint8_t*, ptrdiff_t), sizeof...(P)>{
      &RowsPass<RowVector, N, static_cast<int>(P) + 1>...};
}

// The second stage of the 16- and 32-point transforms as a column stage over the transposed
// intermediate block: the first R pairs of its rows (the coded columns), every column, shift 12.
template <int N, int R>
void TransposedRowsPass(const ParityTable<N>& m, const int16_t* tmp, int16_t* out) {
  for (int g = 0; g < N / 8; ++g) ColumnGroup<v::V128, N, R, false, 12>(m, tmp, out, g);
}
template <int N, size_t... R>
constexpr auto TransposedRowPasses(std::index_sequence<R...>) {
  return std::array<void (*)(const ParityTable<N>&, const int16_t*, int16_t*), sizeof...(R)>{
      &TransposedRowsPass<N, static_cast<int>(R) + 1>...};
}

// Both stages with their loops fixed by the coded region: the column stage by the number of row pairs up
// to max_y, the row stage by the number of groups of four columns up to max_x. The 8-point transform
// makes each row of residuals from broadcast pairs of its intermediate values. The 16- and 32-point ones
// run the column stage on the groups of eight columns up to max_x, transpose those columns of the
// intermediate block in 8x8 tiles so that the row stage is a column stage too, and transpose its result
// back before it is added to the prediction.
template <int N>
void TransformN(const ParityTable<N>& m, int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int max_x, int max_y) {
  static constexpr auto kColumns = ColumnPasses<N>(std::make_index_sequence<N / 4>());
  alignas(32) int16_t tmp[N * N];
  kColumns[static_cast<size_t>(max_y / 4)](m, coeffs, tmp, max_x);
  if constexpr (N == 8) {
    static constexpr auto kRows = RowPasses<N>(std::make_index_sequence<N / 4>());
    kRows[static_cast<size_t>(max_x >> 2)](m, tmp, dst, stride);
  } else {
    static constexpr auto kRows = TransposedRowPasses<N>(std::make_index_sequence<N / 4>());
    alignas(32) int16_t transposed[N * N];
    const int groups = (max_x >> 3) + 1;  // the tile columns the column stage wrote
    for (int ty = 0; ty < N / 8; ++ty)
      for (int tx = 0; tx < groups; ++tx)
        HevcdTranspose8x8S16_Sse4(tmp + 8 * ty * N + 8 * tx, N, transposed + 8 * tx * N + 8 * ty, N);
    // Rows beyond max_x of the transposed block were not written; the passes read only those up to it.
    kRows[static_cast<size_t>(max_x >> 2)](m, transposed, tmp);
    for (int ty = 0; ty < N / 8; ++ty)
      for (int tx = 0; tx < N / 8; ++tx)
        HevcdTranspose8x8S16_Sse4(tmp + 8 * tx * N + 8 * ty, N, transposed + 8 * ty * N + 8 * tx, N);
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; x += 8) AddRow8(dst + y * stride + x, v::Load128Aligned(transposed + y * N + x).v);
  }
}

void InvDst4x4(int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int max_x, int max_y) {
  Transform4<kDst4>(coeffs, dst, stride, max_x, max_y);
}

template <int N>
void InvDct(int16_t* coeffs, uint8_t* dst, ptrdiff_t stride, int max_x, int max_y) {
  if (max_x == 0 && max_y == 0) {
    AddDc(coeffs[0], N, dst, stride);
    return;
  }
  if constexpr (N == 4) {
    Transform4<kDct4>(coeffs, dst, stride, max_x, max_y);
  } else if constexpr (N == 8) {
    TransformN<8>(kParity8, coeffs, dst, stride, max_x, max_y);
  } else if constexpr (N == 16) {
    TransformN<16>(kParity16, coeffs, dst, stride, max_x, max_y);
  } else {
    TransformN<32>(kParity32, coeffs, dst, stride, max_x, max_y);
  }
}

// Four levels a vector: each 32-bit lane holds a position (low half) and its level (high half), so one
// multiply-add against the factor in the high halves gives level * 16 * levelScale exactly. The shift by
// qp / 6 and the rounded shift by bdShift become one shift of their difference, left or right (the product
// stays within 29 bits), and packing saturates to 16 bits.
struct QpScale {
  int32_t factor;  // 16 * levelScale[qp % 6] in the high half
  int32_t shift;   // qp / 6
};
constexpr std::array<QpScale, 52> MakeQpScales() {
  std::array<QpScale, 52> t{};
  for (int qp = 0; qp < 52; ++qp) t[static_cast<size_t>(qp)] = {(16 * ovx_h265::kLevelScale[qp % 6]) << 16, qp / 6};
  return t;
}
constexpr std::array<QpScale, 52> kQpScales = MakeQpScales();

void PlaceLevels(const CoeffLevel* levels, uint32_t count, int qp, int log2_size, int16_t* coeffs) {
  const QpScale& q = kQpScales[static_cast<size_t>(qp)];
  const int up = q.shift - (log2_size + 3);
  const int down = v::Max(-up, 0);
  const __m128i factor = _mm_set1_epi32(q.factor);
  const __m128i left = _mm_cvtsi32_si128(v::Max(up, 0));
  const __m128i right = _mm_cvtsi32_si128(down);
  const __m128i round = _mm_set1_epi32((1 << down) >> 1);
  const auto scale = [&](__m128i v) {
    const __m128i product = _mm_sll_epi32(_mm_madd_epi16(v, factor), left);
    const __m128i scaled = _mm_sra_epi32(_mm_add_epi32(product, round), right);
    return _mm_packs_epi32(scaled, scaled);
  };
  // Always four stores: a lane that repeats a level already placed writes the same value again.
  const auto place = [&](__m128i v) {
    const __m128i r = scale(v);
    coeffs[_mm_extract_epi16(v, 0)] = static_cast<int16_t>(_mm_extract_epi16(r, 0));
    coeffs[_mm_extract_epi16(v, 2)] = static_cast<int16_t>(_mm_extract_epi16(r, 1));
    coeffs[_mm_extract_epi16(v, 4)] = static_cast<int16_t>(_mm_extract_epi16(r, 2));
    coeffs[_mm_extract_epi16(v, 6)] = static_cast<int16_t>(_mm_extract_epi16(r, 3));
  };
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) place(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i)));
  if (i == count) return;
  // The last one to three levels without a branch on how many: the last four of the list again, or,
  // in a list shorter than four, its last level in the lanes beyond it. Nothing past the list is read.
  if (count >= 4) return place(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + count - 4)));
  const auto load1 = [](const CoeffLevel* p) {
    int32_t word;
    std::memcpy(&word, p, 4);
    return _mm_cvtsi32_si128(word);
  };
  const uint32_t last = count - 1;
  const __m128i low = _mm_unpacklo_epi32(load1(levels), load1(levels + v::Min(1u, last)));
  const __m128i high = _mm_unpacklo_epi32(load1(levels + v::Min(2u, last)), load1(levels + last));
  place(_mm_unpacklo_epi64(low, high));
}

}  // namespace

void InstallInvDct8x8(H265D_KERNEL_TABLE& t) { t.pfnInvDct[1] = &InvDct<8>; }
void InstallInvDct16x16(H265D_KERNEL_TABLE& t) { t.pfnInvDct[2] = &InvDct<16>; }
void InstallInvDct32x32(H265D_KERNEL_TABLE& t) { t.pfnInvDct[3] = &InvDct<32>; }
void InstallInvDst4x4(H265D_KERNEL_TABLE& t) { t.pfnInvDst4x4 = &InvDst4x4; }
void InstallInvDct4x4(H265D_KERNEL_TABLE& t) { t.pfnInvDct[0] = &InvDct<4>; }
void InstallDequantFlat4x4(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[0] = &PlaceLevels; }
void InstallDequantFlat8x8(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[1] = &PlaceLevels; }
void InstallDequantFlat16x16(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[2] = &PlaceLevels; }
void InstallDequantFlat32x32(H265D_KERNEL_TABLE& t) { t.pfnDequantFlat[3] = &PlaceLevels; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
