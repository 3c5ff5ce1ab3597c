// Every spare PVC row against its C form, on exact-size buffers (the sanitizer sees any read past a block),
// in each block layout the row accepts, with random and extreme content.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pvc/kernels/kernel_table.h"
#include "pvc/spare/spare_kernels.h"
#include "pvc/spare/spare_rows.h"
#include "simd/isa.h"
#include "support/line_bytes.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_pvc {
namespace {

enum Layout { kAnyRows, kAlignedA, kAlignedAB, kPitch16A };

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

struct SadSize {
  int w, h;
};
SadSize SizeOf(PvcSadFn c) {
  const struct {
    PvcSadFn f;
    SadSize s;
  } sizes[] = {{&PvcSad_C<16, 16>, {16, 16}}, {&PvcSad_C<16, 8>, {16, 8}}, {&PvcSad_C<8, 16>, {8, 16}},
               {&PvcSad_C<8, 8>, {8, 8}},     {&PvcSad_C<8, 4>, {8, 4}},   {&PvcSad_C<4, 16>, {4, 16}},
               {&PvcSad_C<4, 8>, {4, 8}},     {&PvcSad_C<4, 4>, {4, 4}}};
  for (const auto& s : sizes)
    if (s.f == c) return s.s;
  ADD_FAILURE() << "no size for a SAD form";
  return {0, 0};
}

void CheckSad(std::string_view name, PvcSadFn simd, PvcSadFn c, Layout layout) {
  const SadSize s = SizeOf(c);
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 7919u);
  const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int t = 0; t < 120; ++t) {
    // Block 1: pitch 16 (the family's source blocks) half the time; aligned rows unless the layout frees them.
    const bool pitch16 = t % 2 == 0;
    const bool free_a = layout == kAnyRows || (layout == kPitch16A && pitch16);
    const int sa = pitch16 ? 16 : free_a ? s.w + below(40) : 16 * (2 + below(3));
    const int sb = layout == kAlignedAB ? 16 * (1 + below(3)) : s.w + below(40);
    const size_t oa = free_a ? below(16) : 16 * below(4), ob = layout == kAlignedAB ? 16 * below(4) : below(16);
    const size_t na = (s.h - 1) * sa + s.w, nb = (s.h - 1) * sb + s.w;
    Block a(na, oa), b(nb, ob);
    const int pattern = t % 5;
    for (size_t i = 0; i < na; ++i) a.data[i] = pattern == 1 ? 255 : pattern == 2 ? 0 : static_cast<uint8_t>(rng());
    for (size_t i = 0; i < nb; ++i) {
      b.data[i] = pattern == 1   ? 0
                  : pattern == 2 ? 255
                  : pattern == 3 ? static_cast<uint8_t>((rng() & 1) * 255)
                                 : static_cast<uint8_t>(rng());
    }
    if (pattern == 4) {
      // Equal blocks but for one row: the row's own SAD alone.
      for (int r = 0; r < s.h; ++r)
        for (int x = 0; x < s.w; ++x) b.data[r * sb + x] = r == t % s.h ? b.data[r * sb + x] : a.data[r * sa + x];
    }
    const int32_t want = c(a.data, sa, b.data, sb);
    if (pattern == 1 || pattern == 2) {
      ASSERT_EQ(want, 255 * s.w * s.h);
    }
    ASSERT_EQ(simd(a.data, sa, b.data, sb), want) << name << " trial " << t << " strides " << sa << "/" << sb;
  }
}

PvcSadFn SadOf(int w, int h) {
  const struct {
    PvcSadFn f;
    SadSize s;
  } sizes[] = {{&PvcSad_C<16, 16>, {16, 16}}, {&PvcSad_C<16, 8>, {16, 8}}, {&PvcSad_C<8, 16>, {8, 16}},
               {&PvcSad_C<8, 8>, {8, 8}},     {&PvcSad_C<8, 4>, {8, 4}},   {&PvcSad_C<4, 8>, {4, 8}},
               {&PvcSad_C<4, 4>, {4, 4}}};
  for (const auto& s : sizes)
    if (s.s.w == w && s.s.h == h) return s.f;
  return nullptr;
}

// Each candidate's result against the single-block C form; a three-candidate packed form repeats the third
// sum in the fourth word, the others write exactly their results (the sanitizer sees a fourth word written past
// a three-word array).
template <int N>
void CheckSadX(std::string_view name, PvcSadXKernel<N>* simd, int w, int h, PvcSadXForm form) {
  const PvcSadFn c = SadOf(w, h);
  ASSERT_NE(c, nullptr) << name;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 104729u + w * h);
  const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const bool aligned_src = w == 16 && (form == kSseRows || form == kSse3Rows || form == kPackedRows);
  const bool packed = form == kPackedRows || form == kPackedPairs || form == kPackedWide || form == kPackedOpen;
  for (int t = 0; t < 120; ++t) {
    const int pattern = t % 4;
    const auto sample = [&](bool candidate) {
      if (pattern == 1) return static_cast<uint8_t>(candidate ? 255 : 0);
      if (pattern == 2) return static_cast<uint8_t>(candidate ? 0 : 255);
      if (pattern == 3) return static_cast<uint8_t>((rng() & 1) * 255);
      return static_cast<uint8_t>(rng());
    };
    const size_t ns = (h - 1) * 16 + w;
    Block src(ns, aligned_src ? 16 * below(4) : below(16));
    for (size_t i = 0; i < ns; ++i) src.data[i] = sample(false);
    // A negative stride now and then: the candidate walks upwards from its last row.
    const int pitch = w + below(40), stride = t % 4 == 3 ? -pitch : pitch;
    const size_t nc = (h - 1) * pitch + w;
    Block c0(nc, below(16)), c1(nc, below(16)), c2(nc, below(16)), c3(nc, below(16));
    Block* cands[4] = {&c0, &c1, &c2, &c3};
    const uint8_t* refs[4];
    for (int k = 0; k < 4; ++k) {
      for (size_t i = 0; i < nc; ++i)
        cands[k]->data[i] = k == 1 && pattern != 0 ? static_cast<uint8_t>(rng()) : sample(true);
      refs[k] = stride < 0 ? cands[k]->data + (h - 1) * pitch : cands[k]->data;
    }
    const int words = packed ? 4 : N;
    Block out(4 * words, packed ? 0 : 4 * below(4));
    int32_t* got = reinterpret_cast<int32_t*>(out.data);
    for (int k = 0; k < words; ++k) got[k] = -1;
    if constexpr (N == 3) {
      simd(src.data, refs[0], refs[1], refs[2], stride, got);
    } else {
      simd(src.data, refs[0], refs[1], refs[2], refs[3], stride, got);
    }
    for (int k = 0; k < N; ++k) {
      ASSERT_EQ(got[k], c(src.data, 16, refs[k], stride)) << name << " candidate " << k << " trial " << t;
    }
    if (packed && N == 3 && form != kPackedOpen) {
      ASSERT_EQ(got[3], got[2]) << name;
    }
  }
}

// Random blocks, flat blocks on flat neighbours, 255 against 0, and neighbours of 0 and 1 that put the DC
// sums on their rounding boundaries.
void CheckIntra(std::string_view name, PvcIntraSadFn simd, PvcIntraSadFn c, int n, PvcIntraNeighbours from) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 31337u);
  for (int t = 0; t < 200; ++t) {
    const int pattern = t % 4;
    const uint8_t flat = static_cast<uint8_t>(rng());
    const auto neighbour = [&]() -> uint8_t {
      if (pattern == 1) return flat;
      if (pattern == 2) return 0;
      if (pattern == 3) return static_cast<uint8_t>(rng() & 1);
      return static_cast<uint8_t>(rng());
    };
    const size_t ns = (n - 1) * kPvcBlockStride + n;
    Block enc(ns, rng() % 16);
    for (size_t i = 0; i < ns; ++i)
      enc.data[i] = pattern == 1 ? flat : pattern == 2 ? 255 : static_cast<uint8_t>(rng() & (pattern == 3 ? 3 : 255));
    // A reconstruction from the row above the block to the left neighbour of its last row, or the edge array.
    const size_t nr = from == kEdgeArray ? 24 : static_cast<size_t>(kPvcEdgeStride) * n;
    Block rec(nr, rng() % 16);
    for (size_t i = 0; i < nr; ++i) rec.data[i] = neighbour();
    const uint8_t* at = from == kEdgeArray ? rec.data : rec.data + kPvcEdgeStride;
    int32_t got[3] = {-1, -1, -1}, want[3] = {-2, -2, -2};
    simd(enc.data, at, got);
    c(enc.data, at, want);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], want[i]) << name << " score " << i << " trial " << t;
    if (pattern == 1) {
      ASSERT_EQ(got[0] | got[1] | got[2], 0) << name;
    }
    if (pattern == 2) {
      ASSERT_EQ(got[0], 255 * n * n) << name;
    }
  }
}

// Whether a candidate at this offset in a line takes the split road: where an 8-byte piece of its first row
// straddles the line (for 16-wide rows, one of the row's two halves).
bool SplitRoad(int w, int line, int offset) {
  const int o = offset % line;
  const struct {
    int w, line, first, last;
  } kCrossing[] = {{16, 32, 17, 23}, {16, 32, 25, 31}, {8, 32, 25, 31},
                   {16, 64, 49, 55}, {16, 64, 57, 63}, {8, 64, 57, 63}};
  for (const auto& c : kCrossing)
    if (c.w == w && c.line == line && o >= c.first && o <= c.last) return true;
  return false;
}

// A candidate of a reference plane in a buffer of exactly the bytes the kernel may read: its rows alone on
// the plain road; on the split road each row from its first byte rounded down to the load width (8 or 16) to
// the end of the last aligned word it needs (24 or 16 bytes a row for 8-byte loads, 32 for 16-byte ones).
// The bytes around the rows are random, so a join that lets them in changes the sum.
struct Candidate {
  Candidate(int offset, int pitch, int w, int h, int line, bool sse_split, std::mt19937& rng) {
    const bool split = SplitRoad(w, line, offset);
    const int lead = split ? offset % (sse_split ? 16 : 8) : 0;
    const int span = !split ? w : sse_split ? 32 : w + 8;
    plane = ovx_test::LineBytes(static_cast<size_t>(offset - lead), static_cast<size_t>((h - 1) * pitch + span));
    for (size_t i = 0; i < plane.size(); ++i) plane.data()[i] = static_cast<uint8_t>(rng());
    at = plane.data() + lead;
  }
  void Fill(int w, int h, int pitch, uint8_t value) {
    for (int r = 0; r < h; ++r) std::memset(at + r * pitch, value, static_cast<size_t>(w));
  }
  ovx_test::LineBytes plane;
  uint8_t* at = nullptr;
};

// Pitches of a candidate plane: multiples of 16 for the 16-byte split forms, which load aligned rows; for the
// 8-byte forms also pitches that are no multiple of 8, which the split road must serve as well.
std::vector<int> Pitches(int w, bool sse_split) {
  if (sse_split) return {16 * 2, 16 * 3, 16 * 4};
  return {64, w + 3, 2 * w + 5};
}

// Every line offset, so that each crossing offset runs the split road and each other one the plain kernel,
// at every pitch; random blocks, and 255 against 0 for the largest sum.
void CheckSadCache(std::string_view name, PvcSadFn simd, int w, int h, int line, PvcSadSplit split) {
  const PvcSadFn c = SadOf(w, h);
  ASSERT_NE(c, nullptr) << name;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 7u + w);
  const bool sse = split != kMmxSplit;
  for (int pitch : Pitches(w, sse)) {
    for (int offset = 0; offset < 64; ++offset) {
      for (bool extreme : {false, true}) {
        // The 16-byte forms read the source with aligned operands.
        const int sa = sse ? 16 * (1 + static_cast<int>(rng() % 2)) : w + static_cast<int>(rng() % 20);
        ovx_test::LineBytes a(sse ? 16 * (rng() % 4) : rng() % 64, static_cast<size_t>((h - 1) * sa + w));
        for (size_t i = 0; i < a.size(); ++i) a.data()[i] = extreme ? 255 : static_cast<uint8_t>(rng());
        Candidate cand(offset, pitch, w, h, line, sse, rng);
        if (extreme) cand.Fill(w, h, pitch, 0);
        const int32_t want = c(a.data(), sa, cand.at, pitch);
        if (extreme) {
          ASSERT_EQ(want, 255 * w * h);
        }
        ASSERT_EQ(simd(a.data(), sa, cand.at, pitch), want)
            << name << " line offset " << offset << " pitch " << pitch << (extreme ? " extreme" : "");
      }
    }
  }
}

// Every line offset for all candidates at once, and for one candidate at a time with the others at line
// starts (so the wrapper goes to the one-candidate kernel for all of them, crossing or not). The results
// array is exactly three or four words.
template <int N>
void CheckSadXCache(std::string_view name, PvcSadXKernel<N>* simd, int w, int h, int line, bool sse_split) {
  const PvcSadFn c = SadOf(w, h);
  ASSERT_NE(c, nullptr) << name;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 11u + w * h);
  const bool aligned_src = w == 16 && sse_split;
  for (int pitch : Pitches(w, sse_split)) {
    for (int offset = 0; offset < 64; ++offset) {
      for (int lone = -1; lone < N; ++lone) {
        ovx_test::LineBytes src(aligned_src ? 16 * (rng() % 4) : rng() % 64, static_cast<size_t>((h - 1) * 16 + w));
        for (size_t i = 0; i < src.size(); ++i) src.data()[i] = static_cast<uint8_t>(rng());
        int offsets[4];
        for (int k = 0; k < N; ++k) offsets[k] = lone < 0 || k == lone ? offset : 0;
        std::vector<Candidate> cands;
        for (int k = 0; k < N; ++k) cands.emplace_back(offsets[k], pitch, w, h, line, sse_split, rng);
        ovx_test::LineBytes out(0, 4 * N);
        int32_t* got = reinterpret_cast<int32_t*>(out.data());
        for (int k = 0; k < N; ++k) got[k] = -1;
        if constexpr (N == 3) {
          simd(src.data(), cands[0].at, cands[1].at, cands[2].at, pitch, got);
        } else {
          simd(src.data(), cands[0].at, cands[1].at, cands[2].at, cands[3].at, pitch, got);
        }
        for (int k = 0; k < N; ++k) {
          ASSERT_EQ(got[k], c(src.data(), 16, cands[k].at, pitch))
              << name << " candidate " << k << " line offset " << offsets[k] << " pitch " << pitch;
        }
      }
    }
  }
}

// Exactly the 4 bytes of each of the 4 or 8 rows, at unaligned addresses and pitches that differ.
void CheckCopy4(std::string_view name, PvcCopyFn simd, PvcCopyFn c) {
  std::mt19937 rng(91);
  for (int t = 0; t < 40; ++t) {
    const int height = t % 2 ? 8 : 4, ss = 4 + static_cast<int>(rng() % 13), ds = 4 + static_cast<int>(rng() % 13);
    const size_t ns = (height - 1) * ss + 4, nd = (height - 1) * ds + 4 + 2 * ds;
    Block src(ns, rng() % 16), got(nd, rng() % 16), want(nd, 0);
    for (size_t i = 0; i < ns; ++i) src.data[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < nd; ++i) got.data[i] = want.data[i] = static_cast<uint8_t>(rng());
    simd(got.data, ds, src.data, ss, height);
    c(want.data, ds, src.data, ss, height);
    ASSERT_EQ(std::memcmp(got.data, want.data, nd), 0) << name << " height " << height;
  }
}

constexpr ovx::simd::Isa IsaOf(std::string_view isa) {
  using ovx::simd::Isa;
  return isa == "avx512"  ? Isa::kAvx512
         : isa == "avx2"  ? Isa::kAvx2
         : isa == "avx"   ? Isa::kAvx
         : isa == "ssse3" ? Isa::kSsse3
         : isa == "sse3"  ? Isa::kSse3
                          : Isa::kSse2;
}

struct Row {
  const char* name;
  const char* isa;
  void (*run)(std::string_view name);
};

#define PVC_TEST_SPARE_SAD(name, ref, isa, layout) \
  Row{#name, #isa, [](std::string_view n) { CheckSad(n, &isa::name, &ref, layout); }},
#define PVC_TEST_SPARE_SADX(name, w, h, n, isa, form) \
  Row{#name, #isa, [](std::string_view s) { CheckSadX<n>(s, &isa::name, w, h, form); }},
#define PVC_TEST_SPARE_INTRA(name, ref, n, isa, from) \
  Row{#name, #isa, [](std::string_view s) { CheckIntra(s, &isa::name, &ref, n, from); }},
const Row kRows[] = {PVC_SPARE_SAD_ROWS(PVC_TEST_SPARE_SAD) PVC_SPARE_SADX_ROWS(PVC_TEST_SPARE_SADX)
                         PVC_SPARE_SADX_AVX512_ROWS(PVC_TEST_SPARE_SADX) PVC_SPARE_INTRA_ROWS(PVC_TEST_SPARE_INTRA)};
#undef PVC_TEST_SPARE_INTRA
#define PVC_TEST_SPARE_SAD_CACHE(name, w, h, line, isa, split, plain) \
  Row{#name, #isa, [](std::string_view s) { CheckSadCache(s, &isa::name, w, h, line, split); }},
// A wrapper's split road is its one-candidate kernel's: 8-byte loads in the MMX2 ones.
#define PVC_TEST_SPARE_SADX_CACHE(name, w, h, n, line, isa, split, plain)                                              \
  Row{#name, #isa, [](std::string_view s) {                                                                            \
        CheckSadXCache<n>(s, &isa::name, w, h, line, std::string_view(#split).find("Mmx2") == std::string_view::npos); \
      }},
const Row kCopyRows[] = {
    Row{"PvcCopy4xN_Mmx", "sse2", [](std::string_view s) { CheckCopy4(s, &sse2::PvcCopy4xN_Mmx, &PvcCopy4_C); }}};
const Row kCacheRows[] = {PVC_SPARE_SAD_CACHE_ROWS(PVC_TEST_SPARE_SAD_CACHE)
                              PVC_SPARE_SADX_CACHE_ROWS(PVC_TEST_SPARE_SADX_CACHE)};
#undef PVC_TEST_SPARE_SAD_CACHE
#undef PVC_TEST_SPARE_SADX_CACHE
#undef PVC_TEST_SPARE_SAD
#undef PVC_TEST_SPARE_SADX

class PvcSpareRow : public testing::TestWithParam<Row> {};

TEST_P(PvcSpareRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!ovx::simd::SupportsBuild(ovx_engine::DetectCpu(), IsaOf(row.isa)))
    GTEST_SKIP() << row.name << ": this processor lacks " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, PvcSpareRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(CopyRows, PvcSpareRow, testing::ValuesIn(kCopyRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(CacheSplitRows, PvcSpareRow, testing::ValuesIn(kCacheRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovx_pvc
