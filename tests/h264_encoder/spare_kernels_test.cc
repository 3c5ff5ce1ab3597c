// Every spare encoder row against its C form, on exact-size buffers (the sanitizer sees any access past the
// count), across counts that reach the vector body, the scalar tail or both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/spare/spare_kernels.h"
#include "h264_encoder/spare/spare_rows.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// `size` bytes starting `offset` past a 64-byte boundary, ending at the end of the allocation.
class Block {
 public:
  Block(size_t size, size_t offset)
      : raw_(static_cast<uint8_t*>(::operator new (size + offset, std::align_val_t{64}))), data(raw_ + offset) {}
  ~Block() { ::operator delete (raw_, std::align_val_t{64}); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

 private:
  uint8_t* raw_;

 public:
  uint8_t* data;
};

float Value(std::mt19937& rng, int pattern) {
  const float special[] = {1.5f,
                           -1.0f / 256,
                           -0.001f,
                           -128.0f,
                           127.99609375f,
                           200.0f,
                           -200.0f,
                           128.0f,
                           1e10f,
                           -1e10f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  if (pattern == 1) return special[rng() % std::size(special)];
  return std::uniform_real_distribution<float>(pattern == 2 ? -300.0f : -128.0f, pattern == 2 ? 300.0f : 128.0f)(rng);
}

void Check(std::string_view name, PackQ8Fn simd, int group) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 7u + group);
  const size_t src_offset = group == 16 ? 4 : 0;  // the wide form reads without alignment
  for (int count = 0; count <= 3 * group + 3; ++count) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      Block src(4 * count, src_offset), got(2 * count, 0), want(2 * count, 0);
      auto* f = reinterpret_cast<float*>(src.data);
      for (int i = 0; i < count; ++i) f[i] = Value(rng, pattern);
      simd(got.data, f, count);
      AvcEncPackQ8Be_C(want.data, f, count);
      ASSERT_EQ(std::memcmp(got.data, want.data, 2 * count), 0) << name << " count " << count << " pattern " << pattern;
    }
  }
}

void Check(std::string_view name, UnpackQ8Fn simd, int group) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 11u + group);
  const size_t src_offset = group == 16 ? 2 : 0;  // the wide form reads without alignment
  for (int count = 0; count <= 3 * group + 3; ++count) {
    Block src(2 * count, src_offset), got(4 * count, 0), want(4 * count, 0);
    for (int i = 0; i < 2 * count; ++i) src.data[i] = static_cast<uint8_t>(rng());
    if (count > 1) {
      src.data[0] = 0x80, src.data[1] = 0x00;  // -128
      src.data[2] = 0xFF, src.data[3] = 0xFF;  // -1/256
    }
    simd(reinterpret_cast<float*>(got.data), src.data, count);
    AvcEncUnpackQ8Be_C(reinterpret_cast<float*>(want.data), src.data, count);
    ASSERT_EQ(std::memcmp(got.data, want.data, 4 * count), 0) << name << " count " << count;
  }
}

// Whether this processor runs code built for a row's set.
bool Runs(std::string_view isa) {
  using ovx::simd::Isa;
  const ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  const Isa set = isa == "avx512"  ? Isa::kAvx512
                  : isa == "avx2"  ? Isa::kAvx2
                  : isa == "fma4"  ? Isa::kFma4
                  : isa == "avx"   ? Isa::kAvx
                  : isa == "ssse3" ? Isa::kSsse3
                                   : Isa::kSse2;
  return ovx::simd::SupportsBuild(cpu, set);
}
// Whether this processor has every set of a row's flag word (AVX-512, which the selection never sees, from
// the build check).
bool HasFlags(uint32_t flags) {
  const ovx_engine::CpuInfo cpu = ovx_engine::DetectCpu();
  const uint32_t have =
      CpuFlagsFrom(cpu) | (ovx::simd::SupportsBuild(cpu, ovx::simd::Isa::kAvx512) ? uint32_t{CPU_AVX512} : 0u);
  return (have & flags) == flags;
}

// A record for weight w, offset o and denominator 2^d, filled as a kind reads it.
AvcEncWeightRecord RecordFor(WeightKind kind, int w, int o, int d) {
  AvcEncWeightRecord r{};
  const int factor = kind == kWeightMul ? w : w * (1 << (8 - d));
  const int addend = kind == kWeightMul ? (d == 0 ? o : o * (1 << d) + (1 << (d - 1))) : o;
  for (int i = 0; i < 8; ++i) {
    r.asFactor[i] = static_cast<int16_t>(factor);
    r.asAddend[i] = static_cast<int16_t>(addend);
  }
  r.iLog2Denom = d;
  return r;
}
AvcEncWeightRecord OffsetRecord(int m) {
  AvcEncWeightRecord r{};
  std::memset(r.asFactor, m, sizeof r.asFactor);
  return r;
}

// Rows at `stride` (negative: row 0 at the highest address) in a buffer of exactly the bytes they span.
struct Rows {
  Rows(int rows, int width, int stride, size_t offset)
      : size((rows - 1) * static_cast<size_t>(std::abs(stride)) + width),
        block(size, offset),
        row0(stride < 0 ? block.data + (rows - 1) * static_cast<size_t>(-stride) : block.data) {}
  size_t size;
  Block block;
  uint8_t* row0;
};

// Records filled for the row's kind from in-range weights, offsets and denominators, and (the C forms being
// the record's own arithmetic) raw records outside those ranges.
void CheckWeight(std::string_view name, WeightFn simd, WeightFn c, int w, WeightKind kind, bool offset_only) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 29u + w);
  for (int t = 0; t < 300; ++t) {
    const int h = 2 * (1 + static_cast<int>(rng() % 5));
    const int ds_mag = 16 * (2 + static_cast<int>(rng() % 2)), ss_mag = w + static_cast<int>(rng() % 24);
    const int ds = t % 3 == 0 ? -ds_mag : ds_mag, ss = t % 4 == 1 ? -ss_mag : ss_mag;
    Rows src(h, w, ss, rng() % 16), got(h, w, ds, 16 * (rng() % 4)), want(h, w, ds, 16 * (rng() % 4));
    for (size_t i = 0; i < src.size; ++i)
      src.block.data[i] = static_cast<uint8_t>(t % 5 == 0 ? 255 * (rng() % 2) : rng());
    for (size_t i = 0; i < got.size; ++i) got.block.data[i] = want.block.data[i] = static_cast<uint8_t>(rng());
    AvcEncWeightRecord rec;
    if (offset_only) {
      rec = OffsetRecord(t % 7 == 0 ? 255 * (t % 2) : static_cast<int>(rng() % 256));
    } else if (t % 4 != 3) {
      const int d = static_cast<int>(rng() % 8);
      const int wt = t % 13 == 0 && d == 7 ? 128 : static_cast<int>(rng() % 256) - 128;
      rec = RecordFor(kind, wt, static_cast<int>(rng() % 256) - 128, d);
    } else {
      rec = RecordFor(kWeightMul, 0, 0, static_cast<int>(rng() % 20));
      const auto f = static_cast<int16_t>(rng()), a = static_cast<int16_t>(rng());
      for (int i = 0; i < 8; ++i) rec.asFactor[i] = f, rec.asAddend[i] = a;
    }
    simd(got.row0, ds, src.row0, ss, &rec, h);
    c(want.row0, ds, src.row0, ss, &rec, h);
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
        << name << " trial " << t << " factor " << rec.asFactor[0] << " addend " << rec.asAddend[0] << " d "
        << rec.iLog2Denom;
  }
}

void FillRandom(std::mt19937& rng, Rows& r, int pattern) {
  for (size_t i = 0; i < r.size; ++i)
    r.block.data[i] = pattern == 1   ? 255
                      : pattern == 2 ? static_cast<uint8_t>(rng() % 2 * 255)
                                     : static_cast<uint8_t>(rng());
}

// `reach`: bytes a row reads from the source rounded down to `grain` (1: from the source itself).
// `written`: the bytes a row of the destination spans.
void CheckPairAvgOn(std::string_view name, PairAvgFn simd, int w, int reach, int grain, int written, int stride_unit,
                    int dst_unit, bool row_pairs) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 37u + w);
  const PairAvgFn c = w == 4    ? &AvcEncPairAvg_C<4>
                      : w == 8  ? &AvcEncPairAvg_C<8>
                      : w == 12 ? &AvcEncPairAvg_C<12>
                      : w == 16 ? &AvcEncPairAvg_C<16>
                      : w == 20 ? &AvcEncPairAvg_C<20>
                                : &AvcEncPairAvg_C<32>;
  for (int t = 0; t < 400; ++t) {
    const int h = row_pairs ? 2 * (1 + static_cast<int>(rng() % 4)) : 1 + static_cast<int>(rng() % 8);
    const int ss_mag = stride_unit * ((reach + stride_unit - 1) / stride_unit + static_cast<int>(rng() % 3));
    const int ss = t % 3 == 0 ? -ss_mag : ss_mag;
    const int ds_mag = dst_unit * ((written + dst_unit - 1) / dst_unit + static_cast<int>(rng() % 2));
    const int ds = t % 4 == 1 ? -ds_mag : ds_mag;
    const int o1 = static_cast<int>(rng() % 64);
    const int o2 = grain == 16 ? (o1 + static_cast<int>(rng() % 2)) % 32 + 32 * static_cast<int>(rng() % 2)
                               : static_cast<int>(rng() % 64);
    // A source whose loop offset is 0 reads one aligned block, others two.
    const auto span = [&](int o) { return grain == 16 && o % 16 == 0 ? 16 : reach; };
    const auto base = [&](int o) { return static_cast<size_t>(grain == 1 ? o : o - o % grain); };
    Rows a(h, span(o1), ss, base(o1)), b(h, span(o2), ss, base(o2));
    Rows got(h, written, ds, dst_unit == 1 ? rng() % 16 : 0), want(h, written, ds, 0);
    FillRandom(rng, a, t % 4);
    FillRandom(rng, b, (t + 1) % 4);
    FillRandom(rng, got, 0);
    std::memcpy(want.block.data, got.block.data, got.size);
    const uint8_t* s1 = a.row0 + (grain == 1 ? 0 : o1 % grain);
    const uint8_t* s2 = b.row0 + (grain == 1 ? 0 : o2 % grain);
    simd(got.row0, ds, s1, ss, s2, h);
    c(want.row0, ds, s1, ss, s2, h);
    // The whole destination: the bytes between the rows must stay as they were.
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
        << name << " trial " << t << " offsets " << o1 << "/" << o2 << " stride " << ss;
  }
}

void CheckPairAvg(std::string_view name, PairAvgFn simd, int w, PairAvgForm form) {
  if (form == kRealign)
    CheckPairAvgOn(name, simd, w, 32, 16, w, 16, 16, false);
  else if (form == kLineSplit)
    CheckPairAvgOn(name, simd, w, 8 * ((w + 7) / 8) + 8, 8, w, 8, 1, false);
  else
    CheckPairAvgOn(name, simd, w, w, 1, w, 1, form == kPlain32 ? 32 : form == kPlain16 ? 16 : 1, true);
}

// Round-to-nearest for the guard's lifetime, the caller's mode restored after: the bound of the reciprocal
// forms holds under that mode only.
class RoundToNearest {
 public:
  RoundToNearest() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  ~RoundToNearest() { std::fesetround(saved_); }
  RoundToNearest(const RoundToNearest&) = delete;
  RoundToNearest& operator=(const RoundToNearest&) = delete;

 private:
  int saved_;
};

// Exact-size arrays of `len` blocks, under round-to-nearest; the reciprocal forms within one of the dividing C
// form, the dividing AVX-512 form equal to it.
void CheckPropagate(std::string_view name, PropagateFn simd, bool divides) {
  const RoundToNearest nearest;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 43u);
  for (int t = 0; t < 300; ++t) {
    const int len = t < 41 ? t : static_cast<int>(rng() % 100);
    const size_t bytes = 2 * static_cast<size_t>(len);
    Block incoming(bytes, 2 * (rng() % 8)), intra(bytes, 2 * (rng() % 8)), inter(bytes, 2 * (rng() % 8));
    Block scale(bytes, 2 * (rng() % 8)), got(bytes, 16 * (rng() % 4)), want(bytes, 0);
    auto* in = reinterpret_cast<uint16_t*>(incoming.data);
    auto* c = reinterpret_cast<uint16_t*>(intra.data);
    auto* m = reinterpret_cast<uint16_t*>(inter.data);
    auto* sc = reinterpret_cast<uint16_t*>(scale.data);
    for (int i = 0; i < len; ++i) {
      c[i] = static_cast<uint16_t>(rng() % 9 == 0 ? 0 : rng() % (t % 2 ? 32768 : 2000));
      m[i] = static_cast<uint16_t>(rng() % 3 == 0 ? (rng() & 0xC000) | (c[i] + rng() % 50) : rng());
      in[i] = static_cast<uint16_t>(t % 3 == 0 ? rng() % 4096 : rng());
      sc[i] = static_cast<uint16_t>(t % 4 == 0 ? 0 : rng() % (t % 2 ? 32768 : 300));
    }
    const float f = std::uniform_real_distribution<float>(0.0f, t % 2 ? 0.001f : 2.0f)(rng);
    auto* g = reinterpret_cast<int16_t*>(got.data);
    auto* w = reinterpret_cast<int16_t*>(want.data);
    simd(g, in, c, m, sc, &f, len);
    AvcEncPropagateAmount_C(w, in, c, m, sc, &f, len);
    for (int i = 0; i < len; ++i)
      ASSERT_LE(std::abs(g[i] - w[i]), divides ? 0 : 1)
          << name << " trial " << t << " block " << i << " intra " << c[i] << " inter " << m[i] << " incoming " << in[i]
          << " scale " << sc[i] << " f " << f;
  }
}

// Exact-size inputs of `len` blocks and ceil(len / 8) records, compared whole: the entries of blocks past len
// keep what they held.
void CheckSplit(std::string_view name, PropagateSplitFn simd) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 47u);
  for (int t = 0; t < 300; ++t) {
    const int len = t < 41 ? t : static_cast<int>(rng() % 120);
    const int groups = (len + 7) / 8;
    Block mv(4 * static_cast<size_t>(len), 2 * (rng() % 8)), amount(2 * static_cast<size_t>(len), 16 * (rng() % 4));
    Block cost(2 * static_cast<size_t>(len), 2 * (rng() % 8));
    Block got(96 * static_cast<size_t>(groups), 32 * (rng() % 2)), want(96 * static_cast<size_t>(groups), 0);
    auto* m = reinterpret_cast<int16_t*>(mv.data);
    auto* a = reinterpret_cast<int16_t*>(amount.data);
    auto* c = reinterpret_cast<uint16_t*>(cost.data);
    for (int i = 0; i < len; ++i) {
      const int kind = static_cast<int>(rng() % 4);
      m[2 * i] = static_cast<int16_t>(kind == 0 ? 32 * (static_cast<int>(rng() % 9) - 4)
                                                : static_cast<int>(rng() % 2001) - 1000);
      m[2 * i + 1] = static_cast<int16_t>(kind == 0   ? 0
                                          : kind == 3 ? static_cast<int16_t>(rng())
                                                      : static_cast<int>(rng() % 2001) - 1000);
      a[i] = static_cast<int16_t>(t % 5 == 0 ? (rng() % 2 ? 32767 : -32768) : rng());
      c[i] = static_cast<uint16_t>(rng());
    }
    for (size_t i = 0; i < 96 * static_cast<size_t>(groups); ++i)
      got.data[i] = want.data[i] = static_cast<uint8_t>(rng());
    const int w = static_cast<int>(rng() % 64), row = static_cast<int>(rng() % 200) - 20;
    simd(m, a, c, reinterpret_cast<AvcEncPropagateSplitGroup*>(got.data), w, row, len);
    AvcEncPropagateSplit_C(m, a, c, reinterpret_cast<AvcEncPropagateSplitGroup*>(want.data), w, row, len);
    ASSERT_EQ(std::memcmp(got.data, want.data, 96 * static_cast<size_t>(groups)), 0)
        << name << " trial " << t << " len " << len;
  }
}

// Against the encoder's portable form, for every fraction pair and the widths and heights a form takes, on
// sources of exactly the rows and bytes the form documents reading and destinations of exactly the block.
void CheckChromaUv(std::string_view name, ChromaUvFn simd, ChromaUvForm form) {
  DspFunctionTable table{};
  McFuncInit(table);
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 53u);
  const bool one_row = form == kChromaMmx2 || form == kChromaSse2;
  const std::vector<int> widths = one_row ? std::vector<int>{2, 4, 8} : std::vector<int>{4, 8};
  const std::vector<int> heights = one_row ? std::vector<int>{1, 2, 3, 8} : std::vector<int>{2, 4, 8};
  int trial = 0;
  for (int w : widths) {
    for (int h : heights) {
      for (int f = 0; f < 64; ++f) {
        ++trial;
        const int span = w == 2 ? 8 : w == 4 ? 16 : 24;
        const int shift = form == kChromaAlign8 ? 2 * (trial % 4) : 0;
        const int ss_mag = 8 * ((span + shift + 7) / 8 + static_cast<int>(rng() % 3));
        const int ss = trial % 3 == 0 ? -ss_mag : ss_mag;
        Rows src(h + 1, span + shift, ss, form == kChromaAlign8 ? 0 : rng() % 16);
        for (size_t i = 0; i < src.size; ++i) src.block.data[i] = trial % 7 == 0 ? 255 : static_cast<uint8_t>(rng());
        const int ds_mag = w + static_cast<int>(rng() % 8), ds = trial % 4 == 1 ? -ds_mag : ds_mag;
        Rows gu(h, w, ds, rng() % 16), gv(h, w, ds, rng() % 16), wu(h, w, ds, 0), wv(h, w, ds, 0);
        for (Rows* r : {&gu, &gv, &wu, &wv}) std::memset(r->block.data, 0x5A, r->size);  // the gaps between rows stay
        // The vector: fractions f, whole part anywhere; src is placed so that the vector lands on the block.
        const int mvx = 8 * (static_cast<int>(rng() % 9) - 4) + f % 8,
                  mvy = 8 * (static_cast<int>(rng() % 9) - 4) + f / 8;
        const uint8_t* target = src.row0 + shift;
        const uint8_t* origin = target - (mvy >> 3) * ss - 2 * (mvx >> 3);
        simd(gu.row0, gv.row0, ds, origin, ss, mvx, mvy, w, h);
        table.McChroma(wu.row0, wv.row0, ds, origin, ss, mvx, mvy, w, h);
        ASSERT_EQ(std::memcmp(gu.block.data, wu.block.data, gu.size), 0)
            << name << " U w " << w << " h " << h << " mv " << mvx << "," << mvy;
        ASSERT_EQ(std::memcmp(gv.block.data, wv.block.data, gv.size), 0)
            << name << " V w " << w << " h " << h << " mv " << mvx << "," << mvy;
      }
    }
  }
}

// A half-sample filter against the portable one. `w` columns are written; the source holds exactly the columns
// (`left` before the block, `cols` in all) and rows (`top` above, `rows_after` below the last written row) that
// the form reads. Patterns: random, flat 255, flat 0, random 0/255 and the period-6 run 255 0 255 255 0 255
// along the filter direction, whose outputs reach both ends of the sum's range.
template <typename Call>
void CheckHpel(std::string_view name, Call call, bool vertical, int w, int left, int cols, int top, int rows_after,
               const std::vector<int>& heights, bool aligned_dst) {
  DspFunctionTable table{};
  McFuncInit(table);
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 31u + static_cast<uint32_t>(w));
  static const uint8_t kRun[6] = {255, 0, 255, 255, 0, 255};
  for (int h : heights) {
    for (int trial = 0; trial < 40; ++trial) {
      const int ss_mag = cols + static_cast<int>(rng() % 8), ss = trial % 3 == 2 ? -ss_mag : ss_mag;
      Rows src(top + h + rows_after, cols, ss, rng() % 16);
      const int phase = static_cast<int>(rng() % 6);
      for (int y = 0; y < top + h + rows_after; ++y) {
        uint8_t* row = src.row0 + static_cast<ptrdiff_t>(y) * ss;
        for (int x = 0; x < cols; ++x) {
          const int k = trial % 5;
          row[x] = k == 0   ? static_cast<uint8_t>(rng())
                   : k == 1 ? 255
                   : k == 2 ? 0
                   : k == 3 ? (rng() & 1 ? 255 : 0)
                            : kRun[((vertical ? y : x) + phase) % 6];
        }
      }
      const int ds = aligned_dst ? 16 * ((w + 15) / 16 + static_cast<int>(rng() % 2))
                                 : w + static_cast<int>(rng() % 8) * (trial % 2);
      Rows got(h, w, ds, aligned_dst ? 0 : rng() % 16), want(h, w, ds, 0);
      std::memset(got.block.data, 0x5A, got.size);  // the gaps between rows stay
      std::memset(want.block.data, 0x5A, want.size);
      const uint8_t* block = src.row0 + static_cast<ptrdiff_t>(top) * ss + left;
      call(block, ss, got.row0, ds, h);
      (vertical ? table.HpelFilterV : table.HpelFilterH)(block, ss, want.row0, ds, w, h);
      ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
          << name << " w " << w << " h " << h << " pattern " << trial % 5 << " stride " << ss;
    }
  }
}

void CheckHpelFixed(std::string_view name, HpelFixedFn f, bool vertical, int w) {
  const auto call = [f](const uint8_t* s, int ss, uint8_t* d, int ds, int h) { f(s, ss, d, ds, h); };
  const std::vector<int> heights = {1, 2, 3, 7, 16};
  if (vertical)
    CheckHpel(name, call, true, w, 0, w, 2, 3, heights, false);
  else
    CheckHpel(name, call, false, w, 2, w + 5, 0, 0, heights, false);
}

void CheckHpelSpare(std::string_view name, HpelSpareFn f, HpelForm form) {
  for (int w : form == kHpelHorzPlusOne ? std::vector<int>{5, 9, 17} : std::vector<int>{4, 8, 16}) {
    const auto call = [f, w](const uint8_t* s, int ss, uint8_t* d, int ds, int h) { f(s, ss, d, ds, w, h); };
    if (form == kHpelVert) {
      const std::vector<int> heights = w == 4 ? std::vector<int>{4, 5, 8, 9} : std::vector<int>{4, 5, 8, 9, 16, 17};
      CheckHpel(name, call, true, w, 0, w, 2, 3, heights, false);
    } else {
      // 16 bytes from column -2 of each group of 8 outputs.
      const int cols = w > 9 ? 24 : 16;
      const bool pairs = form == kHpelHorz ? w < 16 : w > 5;
      const std::vector<int> heights = pairs ? std::vector<int>{2, 4, 16} : std::vector<int>{1, 3, 4, 17};
      CheckHpel(name, call, false, w, 2, cols, 0, 0, heights, w >= 16);
    }
  }
}

// The centre filter's passes. A source holds rows -2 ... h + 2 and columns -2 ... cols - 3 of the block, filled
// with one of the CheckHpel patterns or the 2-D run whose sums reach 21420 / -5100 / 21420 (outer, inner,
// centre pairs), where a 16-bit second pass gives 208 for 255.
struct CentreSource {
  CentreSource(std::mt19937& rng, int h, int cols, int pattern)
      : rows(h + 5), stride(cols + static_cast<int>(rng() % 8)), plane(rows, cols, stride, rng() % 16) {
    static const uint8_t kRun[6] = {255, 0, 255, 255, 0, 255};
    const int px = static_cast<int>(rng() % 6), py = static_cast<int>(rng() % 6);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const uint8_t run = kRun[(x + px) % 6];
        plane.row0[y * stride + x] = pattern == 0   ? static_cast<uint8_t>(rng())
                                     : pattern == 1 ? 255
                                     : pattern == 2 ? (rng() & 1 ? 255 : 0)
                                                    : (kRun[(y + py) % 6] ? run : 255 - run);
      }
  }
  const uint8_t* Block() const { return plane.row0 + 2 * stride + 2; }
  // The unrounded horizontal sum at half-sample column c of source row r - 2.
  int16_t Sum(int r, int c) const {
    const uint8_t* p = plane.row0 + r * stride + c + 2;
    return static_cast<int16_t>(p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3]);
  }
  int rows, stride;
  Rows plane;
};
constexpr int kCentrePatterns = 4;

// A first pass against the exact sums: `values` of each of `rows` rows change, the rest of the (exact-size)
// intermediate buffer keeps its fill.
template <typename Pass>
void CheckCentrePass1(std::string_view name, Pass pass, int values, int cols, int inter_stride,
                      const std::vector<int>& heights) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 17u + static_cast<uint32_t>(values));
  for (int h : heights)
    for (int trial = 0; trial < 24; ++trial) {
      CentreSource src(rng, h, cols, trial % kCentrePatterns);
      const int rows = h + 5;
      Block inter(static_cast<size_t>(rows) * inter_stride, 0);
      std::memset(inter.data, 0x5A, static_cast<size_t>(rows) * inter_stride);
      std::vector<uint8_t> want(inter.data, inter.data + static_cast<size_t>(rows) * inter_stride);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < values; ++c) {
          const int16_t v = src.Sum(r, c);
          std::memcpy(want.data() + r * inter_stride + 2 * c, &v, 2);
        }
      pass(src, reinterpret_cast<int16_t*>(inter.data), rows);
      ASSERT_EQ(std::memcmp(inter.data, want.data(), want.size()), 0)
          << name << " values " << values << " rows " << rows << " pattern " << trial % kCentrePatterns;
    }
}

// A second pass on exact sums against the portable centre filter of the same source. Values past the `w`
// columns it uses hold extreme junk, which must not reach the output.
template <typename Pass>
void CheckCentrePass2(std::string_view name, Pass pass, int w, int inter_stride, const std::vector<int>& heights) {
  DspFunctionTable table{};
  McFuncInit(table);
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 19u + static_cast<uint32_t>(w));
  for (int h : heights)
    for (int trial = 0; trial < 24; ++trial) {
      CentreSource src(rng, h, w + 5, trial % kCentrePatterns);
      const int rows = h + 5, stride_values = inter_stride / 2;
      Block inter(static_cast<size_t>(rows) * inter_stride, 0);
      auto* v = reinterpret_cast<int16_t*>(inter.data);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < stride_values; ++c)
          v[r * stride_values + c] = c < w ? src.Sum(r, c) : static_cast<int16_t>(rng() & 1 ? 10710 : -2550);
      const int ds = w + static_cast<int>(rng() % 8);
      Rows got(h, w, ds, rng() % 16), want(h, w, ds, 0);
      std::memset(got.block.data, 0x5A, got.size);
      std::memset(want.block.data, 0x5A, want.size);
      pass(v, inter_stride, got.row0, ds, h);
      table.HpelFilterC(src.Block(), src.stride, want.row0, ds, w, h);
      ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
          << name << " w " << w << " h " << h << " pattern " << trial % kCentrePatterns;
    }
}

void CheckCentre(std::string_view name, CentreForm form) {
  const std::vector<int> strips = {4, 5, 8, 9, 16, 17};
  switch (form) {
    case kCentrePass1W8Left:
      return CheckCentrePass1(name,
                              [](const CentreSource& s, int16_t* inter, int rows) {
                                sse2::AvcEncHpelCentrePass1W8_Sse2(s.Block() - 2, s.stride, inter, 16, rows);
                              },
                              8, 13, 16, {1, 4, 5, 9});
    case kCentrePass1W8:
      return CheckCentrePass1(name,
                              [](const CentreSource& s, int16_t* inter, int rows) {
                                ssse3::AvcEncHpelCentrePass1W8_Ssse3(s.Block(), s.stride, inter, 32, rows);
                              },
                              8, 16, 32, {4, 5, 9});
    case kCentrePass1W4:
      return CheckCentrePass1(name,
                              [](const CentreSource& s, int16_t* inter, int rows) {
                                ssse3::AvcEncHpelCentrePass1W4_Ssse3(s.Block(), s.stride, inter, rows);
                              },
                              4, 16, 8, {4, 8});
    case kCentrePass1PlusOne:
      for (int w : {9, 16, 17}) {
        const int values = w == 9 ? 9 : 17, stride = w == 9 ? 32 : 48;
        // Widths 16 and 17 write 17 values; at every width an odd row count (even heights) ends with one row
        // alone.
        CheckCentrePass1(
            name,
            [w, stride](const CentreSource& s, int16_t* inter, int rows) {
              ssse3::AvcEncHpelCentrePass1PlusOne_Ssse3(s.Block(), s.stride, inter, stride, w, rows);
            },
            values, w == 9 ? 16 : 24, stride, strips);
      }
      return;
    case kCentrePass2W4:
      return CheckCentrePass2(name,
                              [](const int16_t* inter, int, uint8_t* dst, int ds, int h) {
                                sse2::AvcEncHpelCentrePass2W4_Sse2(inter, dst, ds, h);
                              },
                              4, 8, {4, 8});
    case kCentrePass2W5:
      return CheckCentrePass2(name, &sse2::AvcEncHpelCentrePass2W5_Sse2, 5, 16, {5, 9});
    case kCentrePass2:
      for (int w : {8, 9, 16, 17}) {
        const int stride = w == 8 ? 16 : w == 9 ? 32 : w == 16 ? 32 : 48;
        CheckCentrePass2(
            name,
            [w](const int16_t* inter, int is, uint8_t* dst, int ds, int h) {
              ssse3::AvcEncHpelCentrePass2_Ssse3(inter, is, dst, ds, w, h);
            },
            w, stride, w & 1 ? std::vector<int>{5, 9, 17} : strips);
      }
      return;
  }
}

struct Row {
  const char* name;
  const char* isa;
  void (*run)(std::string_view name);
};
// A failing row is named in the test's output.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

#define H264E_TEST_Q8(name, ref, group, isa, pack) \
  Row{#name, #isa, [](std::string_view s) { Check(s, &isa::name, group); }},
#define H264E_TEST_WEIGHT(name, w, kind, lanes, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckWeight(s, &isa::name, &AvcEncMcWeight_C<w, kind>, w, kind, false); }},
#define H264E_TEST_OFFSET(name, w, add, lanes, isa) \
  Row{#name, #isa,                                  \
      [](std::string_view s) { CheckWeight(s, &isa::name, &AvcEncMcOffset_C<w, add>, w, kWeightMul, true); }},
#define H264E_TEST_PAIR_AVG(name, w, form, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckPairAvg(s, &isa::name, w, form); }},
// A dispatcher reaches its plain kernel and its split body: the split body's reach, a source stride that is a
// multiple of 8, room for what the split body writes, and (for the SSE2 plain kernels) aligned rows.
#define H264E_TEST_PAIR_AVG_LINE(name, w, line, split, isa)                       \
  Row{#name, #isa, [](std::string_view s) {                                       \
        CheckPairAvgOn(s, &isa::name, w, 8 * ((split + 7) / 8) + 8, 8, split, 8,  \
                       std::string_view(#name).ends_with("Sse2") ? 16 : 1, true); \
      }},
const Row kPairAvgRows[] = {H264E_SPARE_PAIR_AVG_ROWS(H264E_TEST_PAIR_AVG)
                                H264E_SPARE_PAIR_AVG_LINE_ROWS(H264E_TEST_PAIR_AVG_LINE)};
#undef H264E_TEST_PAIR_AVG
#undef H264E_TEST_PAIR_AVG_LINE
#define H264E_TEST_PROPAGATE(name, n, isa, flags)                                    \
  Row{#name, #isa, [](std::string_view s) {                                          \
        if (!HasFlags(flags)) GTEST_SKIP() << s << ": this processor lacks " #flags; \
        CheckPropagate(s, &isa::name, std::string_view(#isa) == "avx512");           \
      }},
#define H264E_TEST_CHROMA(name, form, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckChromaUv(s, &isa::name, form); }},
const Row kChromaRows[] = {H264E_SPARE_CHROMA_ROWS(H264E_TEST_CHROMA)};
#undef H264E_TEST_CHROMA
#define H264E_TEST_SPLIT(name, isa) Row{#name, #isa, [](std::string_view s) { CheckSplit(s, &isa::name); }},
#define H264E_TEST_HPEL_FIXED(name, vertical, w, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckHpelFixed(s, &isa::name, vertical, w); }},
#define H264E_TEST_HPEL(name, form, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckHpelSpare(s, &isa::name, form); }},
const Row kHpelRows[] = {H264E_SPARE_HPEL_FIXED_ROWS(H264E_TEST_HPEL_FIXED) H264E_SPARE_HPEL_ROWS(H264E_TEST_HPEL)};
#undef H264E_TEST_HPEL
#undef H264E_TEST_HPEL_FIXED
#define H264E_TEST_CENTRE(name, form, isa) Row{#name, #isa, [](std::string_view s) { CheckCentre(s, form); }},
const Row kCentreRows[] = {H264E_SPARE_HPEL_CENTRE_ROWS(H264E_TEST_CENTRE)};
#undef H264E_TEST_CENTRE
const Row kPropagateRows[] = {H264E_SPARE_PROPAGATE_ROWS(H264E_TEST_PROPAGATE)
                                  H264E_SPARE_SPLIT_ROWS(H264E_TEST_SPLIT)};
#undef H264E_TEST_SPLIT
#undef H264E_TEST_PROPAGATE
const Row kRows[] = {H264E_SPARE_Q8_ROWS(H264E_TEST_Q8) H264E_SPARE_WEIGHT_ROWS(H264E_TEST_WEIGHT)
                         H264E_SPARE_OFFSET_ROWS(H264E_TEST_OFFSET)};
#undef H264E_TEST_WEIGHT
#undef H264E_TEST_OFFSET
#undef H264E_TEST_Q8

class H264eSpareRow : public testing::TestWithParam<Row> {};

TEST_P(H264eSpareRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!Runs(row.isa)) GTEST_SKIP() << row.name << ": this processor lacks " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, H264eSpareRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(PairAvgRows, H264eSpareRow, testing::ValuesIn(kPairAvgRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(ChromaRows, H264eSpareRow, testing::ValuesIn(kChromaRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(HpelRows, H264eSpareRow, testing::ValuesIn(kHpelRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(CentreRows, H264eSpareRow, testing::ValuesIn(kCentreRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(PropagateRows, H264eSpareRow, testing::ValuesIn(kPropagateRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(H264eSparePropagate, SharesTheSavingOfEachBlock) {
  const struct {
    uint16_t incoming, intra, inter, scale;
    float f;
    int16_t want;
  } cases[] = {
      {300, 1000, 250, 256, 1.0f, 32767},     // 256300 * 750 / 1000 saturates
      {100, 400, 100, 0, 1.0f, 75},           // 100 * 300 / 400
      {100, 400, 100 | 0xC000, 0, 1.0f, 75},  // the list flags take no part
      {500, 400, 400, 9, 1.0f, 0},            // inter no cheaper than intra
      {500, 0, 0, 9, 1.0f, 0},                // no intra cost: nothing to pass on
  };
  for (const auto& k : cases) {
    int16_t out;
    AvcEncPropagateAmount_C(&out, &k.incoming, &k.intra, &k.inter, &k.scale, &k.f, 1);
    EXPECT_EQ(out, k.want) << k.intra << " " << k.inter;
  }
}

// A whole-block vector passes the whole amount on, also past 16384; a bi-predicted block passes w / 64 of it.
TEST(H264eSparePropagate, SplitSharesAreExact) {
  const int16_t mvs[2 * 3] = {64, -32, 16, 16, 0, 0};
  const int16_t amounts[3] = {20000, 1000, -20000};
  const uint16_t costs[3] = {0, 0xC000, 0x4000};
  AvcEncPropagateSplitGroup g{};
  AvcEncPropagateSplit_C(mvs, amounts, costs, &g, 32, 5, 3);
  EXPECT_EQ(g.position[0][0], 2);
  EXPECT_EQ(g.position[0][1], 4);
  EXPECT_EQ(g.upper[0][0], 20000);
  EXPECT_EQ(g.upper[1][0], 125);  // 500 * 16 * 16 / 1024
  EXPECT_EQ(g.lower[1][1], 125);
  EXPECT_EQ(g.upper[2][0], -20000);
}

// Both kinds, their records filled from (w, o, d), give H.264's explicit weighted sample prediction over the
// whole range; the offset-only forms give it for w = 2^d.
TEST(H264eSpareWeight, CFormsGiveTheStandardWeighting) {
  uint8_t src[2 * 256], out[2 * 256];
  for (int i = 0; i < 512; ++i) src[i] = static_cast<uint8_t>(i);
  for (int d = 0; d < 8; ++d) {
    for (int w = -128; w <= 128; ++w) {
      if (w == 128 && d != 7) continue;
      for (int o = -128; o < 128; o += 15) {
        for (WeightKind kind : {kWeightMul, kWeightRound}) {
          const AvcEncWeightRecord rec = RecordFor(kind, w, o, d);
          if (kind == kWeightMul)
            AvcEncMcWeight_C<4, kWeightMul>(out, 4, src, 4, &rec, 128);
          else
            AvcEncMcWeight_C<4, kWeightRound>(out, 4, src, 4, &rec, 128);
          for (int x = 0; x < 512; ++x) {
            const int v = src[x];
            const int want = std::clamp(d == 0 ? v * w + o : ((v * w + (1 << (d - 1))) >> d) + o, 0, 255);
            ASSERT_EQ(out[x], want) << "w " << w << " o " << o << " d " << d << " x " << v << " kind " << kind;
          }
        }
      }
    }
  }
  for (int o : {-255, -10, 0, 10, 255}) {
    const AvcEncWeightRecord rec = OffsetRecord(std::abs(o));
    if (o >= 0)
      AvcEncMcOffset_C<4, true>(out, 4, src, 4, &rec, 128);
    else
      AvcEncMcOffset_C<4, false>(out, 4, src, 4, &rec, 128);
    for (int x = 0; x < 512; ++x) ASSERT_EQ(out[x], std::clamp(src[x] + o, 0, 255)) << "o " << o;
  }
}

// Truncation toward zero, the high byte first, and saturation of values past the range, NaN included.
TEST(H264eSpareQ8, PackTruncatesAndSaturates) {
  const struct {
    float v;
    uint8_t hi, lo;
  } cases[] = {{1.5f, 0x01, 0x80},    {-1.0f / 256, 0xFF, 0xFF},   {-0.001f, 0x00, 0x00},
               {-128.0f, 0x80, 0x00}, {127.99609375f, 0x7F, 0xFF}, {200.0f, 0x7F, 0xFF},
               {-200.0f, 0x80, 0x00}, {std::nanf(""), 0x80, 0x00}};
  for (const auto& k : cases) {
    uint8_t out[2];
    AvcEncPackQ8Be_C(out, &k.v, 1);
    EXPECT_EQ(out[0], k.hi) << k.v;
    EXPECT_EQ(out[1], k.lo) << k.v;
    float back;
    AvcEncUnpackQ8Be_C(&back, out, 1);
    if (std::fabs(k.v) < 128) {
      EXPECT_EQ(back, std::trunc(k.v * 256) / 256) << k.v;
    }
  }
}

// The four-column MMX-width filter leaves no MMX state behind, so x87 arithmetic may follow at once (on 32-bit
// builds the register stack is shared with the MMX registers).
TEST(H264eSpareHpel, MmxFilterLeavesTheFloatingPointStateUsable) {
  if (!Runs("sse2")) GTEST_SKIP() << "AvcEncHpelHorzW4_Mmx: this processor lacks sse2";
  uint8_t src[4 * 9], dst[4 * 4];
  for (int i = 0; i < 36; ++i) src[i] = static_cast<uint8_t>(i * 7);
  sse2::AvcEncHpelHorzW4_Mmx(src + 2, 9, dst, 4, 4);
  volatile long double x = 1.25L;
  x = x * 3.0L + 0.5L;
  EXPECT_EQ(static_cast<double>(x), 4.25);
}

// Rows -2, 0, 1, 3 holding 255 0 255 255 0 255 and rows -1, 2 the inverse in columns -2 ... 3: the exact
// centre sample at (0, 0) is 255 (a second pass in 16-bit lanes wraps to 208), through both pass pairs.
TEST(H264eSpareHpel, CentreSampleOfTheLargestSumsIsExact) {
  static const uint8_t kRun[6] = {255, 0, 255, 255, 0, 255};
  constexpr int kStride = 24, kRows = 10;  // rows -2 ... 7 of an 8x5 block, columns -2 ... 21
  alignas(16) uint8_t src[kRows * kStride];
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kStride; ++x) {
      const uint8_t run = x < 6 ? kRun[x] : 0;
      src[y * kStride + x] = y < 6 && !kRun[y] ? 255 - run : run;
    }
  const uint8_t* block = src + 2 * kStride + 2;
  alignas(16) int16_t inter[kRows * 8];
  alignas(16) uint8_t dst[5 * 8];
  sse2::AvcEncHpelCentrePass1W8_Sse2(block - 2, kStride, inter, 16, kRows);
  sse2::AvcEncHpelCentrePass2W5_Sse2(inter, 16, dst, 8, 5);
  EXPECT_EQ(inter[2 * 8], 10710);
  EXPECT_EQ(dst[0], 255);
  if (!Runs("ssse3")) GTEST_SKIP() << "the SSSE3 passes: this processor lacks ssse3";
  std::memset(dst, 0, sizeof dst);
  ssse3::AvcEncHpelCentrePass1W8_Ssse3(block, kStride, inter, 16, kRows);
  ssse3::AvcEncHpelCentrePass2_Ssse3(inter, 16, dst, 8, 8, 5);
  EXPECT_EQ(dst[0], 255);
}

}  // namespace
}  // namespace ovx_h264e
