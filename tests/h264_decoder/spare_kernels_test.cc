// Every spare decoder row against its C form, on exact-size buffers (the sanitizer sees any access past what a
// kernel may touch), with random and extreme content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/spare/spare_kernels.h"
#include "h264_decoder/spare/spare_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {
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

// The rows run by the decoder's own flag word; SSE2 is the floor of every build.
bool Runs(std::string_view isa) {
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  return (avcd_cpu_detect(cpu) & AVCD_CPU_SSE2) != 0 && (isa != "amd3dnow" || cpu.amd3dnow);
}

// A block of `rows` rows of `width` bytes at `stride` (negative: row 0 at the highest address) in a buffer
// that holds exactly those bytes.
struct Rows {
  Rows(int rows, int width, int stride, size_t offset)
      : size((rows - 1) * static_cast<size_t>(std::abs(stride)) + width),
        block(size, offset),
        row0(stride < 0 ? block.data + (rows - 1) * static_cast<size_t>(-stride) : block.data) {}
  size_t size;
  Block block;
  uint8_t* row0;
};

// Source bytes a row and source rows that a width reads for a fraction pair and height.
int SourceWidth(int w, int x) { return w == 8 ? (x != 0 ? 9 : 8) : w == 4 ? 5 : 4; }
int SourceRows(int w, int h, int y) { return w == 8 && y == 0 ? h : h + 1; }

void CheckChromaAvg(std::string_view name, ChromaAvgFn simd, ChromaAvgFn c, int w) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 7919u + w);
  const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const std::vector<int> heights = w == 8   ? std::vector<int>{1, 2, 3, 4, 8, 16}
                                   : w == 4 ? std::vector<int>{2, 4, 8}
                                            : std::vector<int>{1, 2, 3, 8};
  int trial = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int h : heights) {
        if (w == 8 && x == 0 && y == 0 && h % 4 != 0) continue;
        ++trial;
        const int pattern = trial % 4;
        const int dw = w == 2 ? 4 : w;
        const int magnitude = SourceWidth(w, x) + below(24);
        const int stride = trial % 3 == 0 ? -magnitude : magnitude;
        Rows src(SourceRows(w, h, y), SourceWidth(w, x), stride, below(16));
        Rows got(h, dw, stride, below(16)), want(h, dw, stride, 0);
        for (size_t i = 0; i < src.size; ++i)
          src.block.data[i] = pattern == 1   ? 255
                              : pattern == 2 ? static_cast<uint8_t>((rng() & 1) * 255)
                                             : static_cast<uint8_t>(rng());
        for (size_t i = 0; i < got.size; ++i)
          got.block.data[i] = pattern == 1 ? 0 : pattern == 3 ? 255 : static_cast<uint8_t>(rng());
        std::memcpy(want.block.data, got.block.data, got.size);
        simd(got.row0, src.row0, stride, h, x, y);
        c(want.row0, src.row0, stride, h, x, y);
        ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
            << name << " x " << x << " y " << y << " h " << h << " stride " << stride;
      }
    }
  }
}

// An exact-size buffer of 32-byte rows: the row above the block, 15 full rows, then the 16 bytes of the last.
// Top takes no argument.
void Call(void (*f)(uint8_t*), uint8_t* dst, int32_t) { f(dst); }
void Call(void (*f)(uint8_t*, int32_t), uint8_t* dst, int32_t arg) { f(dst, arg); }

void CheckDcFill(std::string_view name, void (*run)(uint8_t*, int32_t), DcFillOp op, bool aligned) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 104729u);
  constexpr size_t kSize = 16 * kDcFillStride + 16;
  const int32_t args[] = {0, 16, 128, 255, 300, -1, 4096, 65552, 65535, 65664, -32768, 0x7FFF};
  for (int t = 0; t < 60; ++t) {
    Block got(kSize, aligned ? 16 * (t % 4) : t % 16), want(kSize, 0);
    const int pattern = t % 3;
    for (size_t i = 0; i < kSize; ++i)
      got.data[i] = pattern == 0 ? 255 : pattern == 1 ? static_cast<uint8_t>(rng() & 7) : static_cast<uint8_t>(rng());
    std::memcpy(want.data, got.data, kSize);
    const int32_t arg = t < 24 ? args[t % 12] : static_cast<int32_t>(rng());
    run(got.data + kDcFillStride, arg);
    uint8_t* const ref = want.data + kDcFillStride;
    if (op == kDcCore) AvcDecIntraDcCore16x16_C(ref, arg);
    if (op == kDcTop) AvcDecIntraDcTop16x16_C(ref);
    if (op == kDcFill) AvcDecIntraDcFill16x16_C(ref, arg);
    ASSERT_EQ(std::memcmp(got.data, want.data, kSize), 0) << name << " argument " << arg << " trial " << t;
  }
}

// Coefficient blocks of every kind the rules tell apart, with counts to match or (for the rules that only
// read counts) not: empty; c0 alone with count 0 (a DC filled apart); c0 alone with count 1; small random
// levels with their count; count 1 over c0 and further levels; levels at the 16-bit extremes.
struct Residual {
  std::vector<int16_t> coef;
  std::vector<uint8_t> nnz;
};
Residual MakeResidual(std::mt19937& rng, size_t coefs, size_t counts, const int* blocks, int nblocks) {
  Residual r{std::vector<int16_t>(coefs), std::vector<uint8_t>(counts)};
  for (auto& n : r.nnz) n = static_cast<uint8_t>(rng() % 17);  // entries the loops must not read stay noise
  for (int i = 0; i < nblocks; ++i) {
    const int b = blocks[i];
    const int first = b < 16 ? 0 : b < 32 ? 256 - 16 * 16 : 512 - 32 * 16;
    int16_t* c = r.coef.data() + first + 16 * b;
    uint8_t& n = r.nnz[AvcDecNnzPos[b]];
    const int kind = static_cast<int>(rng() % 7);
    n = 0;
    if (kind == 1 || kind == 2) c[0] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    if (kind == 2) n = 1;
    if (kind == 3 || kind == 4) {
      for (int k = 0; k < 16; ++k) {
        if (rng() % 3 != 0) continue;
        c[k] = static_cast<int16_t>(static_cast<int>(rng() % 1201) - 600);
        n = static_cast<uint8_t>(n + (c[k] != 0));
      }
    }
    if (kind == 4) {
      c[0] = static_cast<int16_t>(rng() % 2 ? 300 : -300);
      n = 1;
    }
    if (kind == 5) {
      for (int k = 0; k < 16; ++k) c[k] = static_cast<int16_t>(rng() % 2 ? 32767 : -32768);
      n = 16;
    }
    if (kind == 6) {
      c[0] = 32767;
      n = static_cast<uint8_t>(rng() % 2);
    }
  }
  return r;
}

void FillSamples(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
  for (size_t i = 0; i < n; ++i)
    p[i] = pattern == 1   ? 255
           : pattern == 2 ? 0
           : pattern == 3 ? static_cast<uint8_t>(rng() % 2 * 255)
                          : static_cast<uint8_t>(rng());
}

void CheckIdctDc(std::string_view name, IdctDcAddFn simd, IdctDcAddFn c, int n) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 31u + n);
  const int16_t dcs[] = {0, 31, 32, -33, 600, -600, 32767, -32768, 16383, -16384};
  for (int t = 0; t < 80; ++t) {
    const int magnitude = n + static_cast<int>(rng() % 20);
    const int stride = t % 2 ? -magnitude : magnitude;
    Rows got(n, n, stride, rng() % 16), want(n, n, stride, 0);
    FillSamples(rng, got.block.data, got.size, t % 4);
    std::memcpy(want.block.data, got.block.data, got.size);
    const int16_t coef = t < 40 ? dcs[t % 10] : static_cast<int16_t>(rng());
    simd(got.row0, &coef, stride);
    c(want.row0, &coef, stride);
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0) << name << " c0 " << coef;
  }
}

// The offset of block n of a plane of 4x4 blocks.
int32_t BlockOffset(int n, int stride) {
  const int x = (n & 1) + 2 * ((n >> 2) & 1), y = ((n >> 1) & 1) + 2 * ((n >> 3) & 1);
  return 4 * y * stride + 4 * x;
}

void CheckIdctMb(std::string_view name, IdctMbFn simd, IdctMbFn c) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 131u);
  int blocks[16];
  for (int b = 0; b < 16; ++b) blocks[b] = b;
  for (int t = 0; t < 200; ++t) {
    const int magnitude = 16 + static_cast<int>(rng() % 24);
    const int stride = t % 3 == 0 ? -magnitude : magnitude;
    Rows got(16, 16, stride, rng() % 16), want(16, 16, stride, 0);
    FillSamples(rng, got.block.data, got.size, t % 4);
    std::memcpy(want.block.data, got.block.data, got.size);
    int32_t offsets[16];
    for (int b = 0; b < 16; ++b) offsets[b] = BlockOffset(b, stride);
    const Residual r = MakeResidual(rng, 256, 40, blocks, 16);
    simd(got.row0, offsets, r.coef.data(), stride, r.nnz.data());
    c(want.row0, offsets, r.coef.data(), stride, r.nnz.data());
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0) << name << " trial " << t;
  }
}

void CheckIdctChroma(std::string_view name, IdctChromaFn simd, IdctChromaFn c) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 137u);
  const int blocks[8] = {16, 17, 18, 19, 32, 33, 34, 35};
  for (int t = 0; t < 200; ++t) {
    const int magnitude = 8 + static_cast<int>(rng() % 24);
    const int stride = t % 3 == 0 ? -magnitude : magnitude;
    Rows got0(8, 8, stride, rng() % 16), got1(8, 8, stride, rng() % 16);
    Rows want0(8, 8, stride, 0), want1(8, 8, stride, 0);
    FillSamples(rng, got0.block.data, got0.size, t % 4);
    FillSamples(rng, got1.block.data, got1.size, (t + 1) % 4);
    std::memcpy(want0.block.data, got0.block.data, got0.size);
    std::memcpy(want1.block.data, got1.block.data, got1.size);
    std::vector<int32_t> offsets(36, 1 << 28);  // luma entries: far off, never to be used
    for (int b : blocks) offsets[b] = BlockOffset(b % 16, stride);
    const Residual r = MakeResidual(rng, 576, 102, blocks, 8);
    uint8_t* const got_planes[2] = {got0.row0, got1.row0};
    uint8_t* const want_planes[2] = {want0.row0, want1.row0};
    simd(got_planes, offsets.data(), r.coef.data(), stride, r.nnz.data());
    c(want_planes, offsets.data(), r.coef.data(), stride, r.nnz.data());
    ASSERT_EQ(std::memcmp(got0.block.data, want0.block.data, got0.size), 0) << name << " trial " << t;
    ASSERT_EQ(std::memcmp(got1.block.data, want1.block.data, got1.size), 0) << name << " trial " << t;
  }
}

// Exactly the luma part of the coefficient array, all of it compared: only coefficient 0 of each block may
// change.
void CheckLumaDc(std::string_view name, LumaDcDequantFn simd) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 211u);
  const int32_t factors[] = {0, 1, 16, 255, 256, 32767, 32768, 40000, 294912, 4194303};
  for (int t = 0; t < 400; ++t) {
    std::vector<int16_t> in(16), got(256), want;
    for (auto& v : got) v = static_cast<int16_t>(rng());
    want = got;
    const int range = t % 3 == 0 ? 65536 : t % 3 == 1 ? 4096 : 64;
    for (auto& v : in) v = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
    const int32_t factor = t < 100 ? factors[t % 10] : static_cast<int32_t>(rng() % 4194304);
    simd(got.data(), in.data(), factor);
    AvcDecLumaDcDequant_C(want.data(), in.data(), factor);
    ASSERT_EQ(got, want) << name << " factor " << factor << " trial " << t;
  }
}

// 64-coefficient blocks: random at the 16-bit extremes, small levels, a lone DC (the DC-only cases among
// them), lone coefficients and a DC with one further level; the count is always that of the nonzero levels,
// as a decoder gives it.
void MakeBlock8(std::mt19937& rng, int16_t* c, uint8_t& n, int kind) {
  std::fill_n(c, 64, 0);
  const int16_t dcs[] = {-33, -32, 31, 32, 32735, 32736, 32767, -32768};
  if (kind == 1) {
    for (int k = 0; k < 64; ++k) c[k] = static_cast<int16_t>(rng());
  } else if (kind == 2) {
    for (int k = 0; k < 64; ++k)
      if (rng() % 4 == 0) c[k] = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
    if (std::count(c, c + 64, 0) == 64) c[rng() % 64] = 1;
  } else if (kind == 3) {
    c[0] = dcs[rng() % 8];
  } else if (kind == 4) {
    c[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 2000) - 1000 + 1);  // the DC or not
    if (c[0] == 0 && std::count(c, c + 64, 0) == 64) c[0] = 1;
  } else if (kind == 5) {
    c[0] = 500;  // a DC and a further level: not the DC shortcut
    c[9] = -700;
  }
  n = static_cast<uint8_t>(64 - std::count(c, c + 64, 0));
}

void CheckIdct8(std::string_view name, Idct8Fn simd) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 17u);
  for (int t = 0; t < 300; ++t) {
    const int magnitude = 8 + static_cast<int>(rng() % 24);
    const int stride = t % 3 == 0 ? -magnitude : magnitude;
    Rows got(8, 8, stride, rng() % 16), want(8, 8, stride, 0);
    FillSamples(rng, got.block.data, got.size, t % 4);
    std::memcpy(want.block.data, got.block.data, got.size);
    Block coef(64 * 2, 16 * (rng() % 4));
    auto* c = reinterpret_cast<int16_t*>(coef.data);
    uint8_t n;
    MakeBlock8(rng, c, n, 1 + t % 4);
    std::vector<int16_t> copy(c, c + 64);
    simd(got.row0, c, stride);
    AvcDecIdctAdd8x8_C(want.row0, copy.data(), stride);
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0) << name << " trial " << t;
  }
}

void CheckIdct8Mb(std::string_view name, Idct8MbFn simd, Idct8MbFn c, bool aligned) {
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 19u);
  for (int t = 0; t < 300; ++t) {
    const int magnitude = 16 + static_cast<int>(rng() % 24);
    const int stride = t % 3 == 0 ? -magnitude : magnitude;
    Rows got(16, 16, stride, rng() % 16), want(16, 16, stride, 0);
    FillSamples(rng, got.block.data, got.size, t % 4);
    std::memcpy(want.block.data, got.block.data, got.size);
    int32_t offsets[16];
    for (int b = 0; b < 16; ++b) offsets[b] = b % 4 == 0 ? BlockOffset(b, stride) : 1 << 28;  // only 0, 4, 8, 12
    Block coef(256 * 2, aligned ? 16 * (rng() % 4) : 2 * (rng() % 8));
    auto* cf = reinterpret_cast<int16_t*>(coef.data);
    std::vector<uint8_t> nnz(40);
    for (auto& v : nnz) v = static_cast<uint8_t>(rng());
    for (int b = 0; b < 4; ++b) MakeBlock8(rng, cf + 64 * b, nnz[AvcDecNnzPos[4 * b]], static_cast<int>(rng() % 6));
    std::vector<int16_t> copy(cf, cf + 256);
    simd(got.row0, offsets, cf, stride, nnz.data());
    c(want.row0, offsets, copy.data(), stride, nnz.data());
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0) << name << " trial " << t;
    // Only the first 16 coefficients of a transformed block are the kernel's to overwrite.
    for (int b = 0; b < 4; ++b)
      ASSERT_TRUE(std::equal(cf + 64 * b + 16, cf + 64 * b + 64, copy.begin() + 64 * b + 16)) << name << " block " << b;
  }
}

// Samples near a level, so that the edge tests pass in most lanes, with a step across the edge now and then.
void FillEdge(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
  const int level = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % (pattern == 0 ? 64 : 12));
  for (size_t i = 0; i < n; ++i) {
    const int v = pattern == 1 ? level : level + static_cast<int>(rng() % spread) - spread / 2;
    p[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
  if (pattern == 3)
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng() % 2 * 255);
}

// Horizontal edges on exactly the rows the filter reads (p2 .. q2 or p3 .. q3); vertical edges on 16 rows of 8
// samples from pix - 4.
template <class Fn>
void CheckDeblock(std::string_view name, Fn simd, Fn c, DeblockEdge edge, int lanes, bool aligned) {
  constexpr bool kStrong = std::is_same_v<Fn, DeblockStrongFn>;
  std::mt19937 rng(static_cast<uint32_t>(name.size()) * 23u + lanes);
  const int side = kStrong ? 4 : 3;
  for (int t = 0; t < 600; ++t) {
    const int pattern = t % 4;
    const int magnitude = edge == kVerEdge ? 8 + static_cast<int>(rng() % 24)
                          : aligned        ? 16 * (1 + static_cast<int>(rng() % 3))
                                           : lanes + static_cast<int>(rng() % 24);
    const int stride = t % 3 == 0 ? -magnitude : magnitude;
    const int rows = edge == kVerEdge ? 16 : 2 * side, width = edge == kVerEdge ? 8 : lanes;
    const size_t offset = aligned ? 16 * (rng() % 4) : rng() % 16;
    Rows got(rows, width, stride, offset), want(rows, width, stride, 0);
    FillEdge(rng, got.block.data, got.size, pattern);
    std::memcpy(want.block.data, got.block.data, got.size);
    uint8_t* const pix_got = edge == kVerEdge ? got.row0 + 4 : got.row0 + side * stride;
    uint8_t* const pix_want = edge == kVerEdge ? want.row0 + 4 : want.row0 + side * stride;
    const int alpha = t % 50 == 7 ? 0 : 1 + static_cast<int>(rng() % 255);
    const int beta = t % 50 == 9 ? 0 : 1 + static_cast<int>(rng() % (t % 2 ? 18 : 255));
    if constexpr (kStrong) {
      simd(pix_got, stride, alpha, beta);
      c(pix_want, stride, alpha, beta);
    } else {
      int8_t tc0[4];
      for (auto& v : tc0) v = static_cast<int8_t>(static_cast<int>(rng() % 27) - 1);
      simd(pix_got, stride, alpha, beta, tc0);
      c(pix_want, stride, alpha, beta, tc0);
    }
    ASSERT_EQ(std::memcmp(got.block.data, want.block.data, got.size), 0)
        << name << " trial " << t << " alpha " << alpha << " beta " << beta;
  }
}

// The C form of a row's filter, edge and lane count.
void CheckDeblockRow(std::string_view name, DeblockStrongFn simd, DeblockEdge edge, int lanes, bool aligned) {
  const DeblockStrongFn c = edge == kVerEdge ? &AvcDecDeblockLumaBs4_C<kVerEdge, 16>
                            : lanes == 8     ? &AvcDecDeblockLumaBs4_C<kHorEdge, 8>
                                             : &AvcDecDeblockLumaBs4_C<kHorEdge, 16>;
  CheckDeblock(name, simd, c, edge, lanes, aligned);
}
void CheckDeblockRow(std::string_view name, DeblockNormalFn simd, DeblockEdge edge, int lanes, bool aligned) {
  const DeblockNormalFn c = edge == kVerEdge ? &AvcDecDeblockLuma_C<kVerEdge, 16>
                            : lanes == 8     ? &AvcDecDeblockLuma_C<kHorEdge, 8>
                                             : &AvcDecDeblockLuma_C<kHorEdge, 16>;
  CheckDeblock(name, simd, c, edge, lanes, aligned);
}

struct Row {
  const char* name;
  const char* isa;
  void (*run)(std::string_view name);
};
// A failing row is named in the test's output.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

#define H264D_TEST_CHROMA_AVG(name, ref, w, isa) \
  Row{#name, #isa, [](std::string_view n) { CheckChromaAvg(n, &isa::name, &ref, w); }},
#define H264D_TEST_DC_FILL(name, op, isa, aligned)                                  \
  Row{#name, #isa, [](std::string_view n) {                                         \
        CheckDcFill(                                                                \
            n, [](uint8_t* d, int32_t a) { Call(&isa::name, d, a); }, op, aligned); \
      }},
#define H264D_TEST_IDCT_DC(name, ref, n, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckIdctDc(s, &isa::name, &ref, n); }},
#define H264D_TEST_IDCT_MB(name, rule, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckIdctMb(s, &isa::name, &AvcDecIdctAdd4x4Mb_C<rule>); }},
#define H264D_TEST_IDCT_CHROMA(name, rule, isa) \
  Row{#name, #isa, [](std::string_view s) { CheckIdctChroma(s, &isa::name, &AvcDecIdctAdd4x4Chroma_C<rule>); }},
const Row kRows[] = {H264D_SPARE_CHROMA_AVG_ROWS(H264D_TEST_CHROMA_AVG) H264D_SPARE_DC_FILL_ROWS(H264D_TEST_DC_FILL)
                         H264D_SPARE_IDCT_DC_ROWS(H264D_TEST_IDCT_DC) H264D_SPARE_IDCT_MB_ROWS(H264D_TEST_IDCT_MB)
                             H264D_SPARE_IDCT_CHROMA_ROWS(H264D_TEST_IDCT_CHROMA)};
#undef H264D_TEST_IDCT_DC
#define H264D_TEST_IDCT8_MB(name, rule, isa, aligned) \
  Row{#name, #isa, [](std::string_view s) { CheckIdct8Mb(s, &isa::name, &AvcDecIdctAdd8x8Mb_C<rule>, aligned); }},
#define H264D_TEST_IDCT8(name, isa) Row{#name, #isa, [](std::string_view s) { CheckIdct8(s, &isa::name); }},
const Row kIdct8Rows[] = {H264D_SPARE_IDCT8_ROWS(H264D_TEST_IDCT8) H264D_SPARE_IDCT8_MB_ROWS(H264D_TEST_IDCT8_MB)};
#undef H264D_TEST_IDCT8
#undef H264D_TEST_IDCT8_MB
#define H264D_TEST_DEBLOCK(name, filter, edge, lanes, isa, aligned) \
  Row{#name, #isa, [](std::string_view s) { CheckDeblockRow(s, &isa::name, edge, lanes, aligned); }},
const Row kDeblockRows[] = {H264D_SPARE_DEBLOCK_ROWS(H264D_TEST_DEBLOCK)};
#undef H264D_TEST_DEBLOCK
#define H264D_TEST_LUMA_DC(name, isa) Row{#name, #isa, [](std::string_view s) { CheckLumaDc(s, &isa::name); }},
const Row kLumaDcRows[] = {H264D_SPARE_LUMA_DC_ROWS(H264D_TEST_LUMA_DC)};
#undef H264D_TEST_LUMA_DC
#undef H264D_TEST_IDCT_MB
#undef H264D_TEST_IDCT_CHROMA
#undef H264D_TEST_CHROMA_AVG
#undef H264D_TEST_DC_FILL

class H264dSpareRow : public testing::TestWithParam<Row> {};

TEST_P(H264dSpareRow, MatchesItsCForm) {
  const Row& row = GetParam();
  if (!Runs(row.isa)) GTEST_SKIP() << row.name << ": this processor lacks " << row.isa;
  row.run(row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, H264dSpareRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The rounding flavours on the examples that tell them apart, through the C forms the rows are held to.
TEST(H264dSpareChromaAvg, FlavoursRoundAsTheirBiasesSay) {
  struct Case {
    ChromaAvgFn f;
    int x, y;
    uint8_t s0, s1, d0, want;
  };
  // The standard flavour would give 1 in the second, third and fourth cases.
  const Case cases[] = {
      {&AvcDecMcChromaAvg_C<8, kChromaRoundStd>, 1, 0, 0, 4, 0, 1},  // P = (7 * 0 + 4 + 1 * 4) >> 3
      {&AvcDecMcChromaAvg_C<8, kChromaRoundLow>, 1, 0, 0, 4, 0, 0},  // P = (7 * 0 + 3 + 1 * 4) >> 3
      {&AvcDecMcChromaAvg_C<8, kChromaRoundTab>, 2, 0, 0, 2, 0, 0},  // bias 16: (16 * 2 + 16) >> 6
      {&AvcDecMcChromaAvg_C<8, kChromaRoundTab>, 1, 1, 0, 5, 0, 0},  // bias 0: (7 * 5) >> 6
      {&AvcDecMcChromaAvg_C<8, kChromaRoundStd>, 0, 0, 1, 0, 0, 1},  // the average rounds up
      {&AvcDecMcChromaAvg_C<4, kChromaRoundStd>, 0, 0, 200, 0, 100, 150},
  };
  for (const Case& k : cases) {
    uint8_t src[2 * 16] = {k.s0, k.s1};
    uint8_t dst[16] = {k.d0};
    k.f(dst, src, 16, 1, k.x, k.y);
    EXPECT_EQ(dst[0], k.want) << "x " << k.x << " y " << k.y;
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AvcDecChromaRndTab1D[i][0], AvcDecChromaRndTab2D[i][0] / 8) << i;
}

INSTANTIATE_TEST_SUITE_P(Idct8Rows, H264dSpareRow, testing::ValuesIn(kIdct8Rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DeblockRows, H264dSpareRow, testing::ValuesIn(kDeblockRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LumaDcRows, H264dSpareRow, testing::ValuesIn(kLumaDcRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Large factors keep their low bits; results saturate; positions follow the block numbering.
TEST(H264dSpareLumaDc, DequantisesWithTheWholeFactorAndScattersByPosition) {
  struct Case {
    int level_at, level;
    int32_t factor;
    int16_t left, right, top, bottom;  // block 0 (x 0, y 0), block 4 (x 2), block 8 (y 2), block 12 (x 2, y 2)
  };
  const Case cases[] = {
      {0, 100, 40000, 15625, 15625, 15625, 15625},  // the product's low bits count: not 15600
      {0, 77, 294912, 32767, 32767, 32767, 32767},  // saturates
      {4, 256, 256, 256, -256, 256, -256},          // horizontal frequency 1: the right half negative
      {1, 256, 256, 256, 256, -256, -256},          // vertical frequency 1: the lower half negative
  };
  for (const Case& k : cases) {
    int16_t in[16] = {};
    in[k.level_at] = static_cast<int16_t>(k.level);
    int16_t out[256] = {};
    out[1] = 99;
    AvcDecLumaDcDequant_C(out, in, k.factor);
    EXPECT_EQ(out[16 * 0], k.left);
    EXPECT_EQ(out[16 * 4], k.right);
    EXPECT_EQ(out[16 * 8], k.top);
    EXPECT_EQ(out[16 * 12], k.bottom);
    EXPECT_EQ(out[1], 99);
  }
}

// A lone level at entry 1 (vertical frequency 1) varies down the block and not along a row; one at entry 8
// (horizontal frequency 1) along a row and not down it.
TEST(H264dSpareIdct, EightByEightOrientation) {
  for (int at : {1, 8}) {
    int16_t c[64] = {};
    c[at] = 640;
    uint8_t s[64];
    std::memset(s, 128, 64);
    AvcDecIdctAdd8x8_C(s, c, 8);
    for (int i = 0; i < 64; ++i) {
      const int same = at == 1 ? s[i / 8 * 8] : s[i % 8];  // first of its row, or of its column
      EXPECT_EQ(s[i], same) << "level at " << at << " sample " << i;
    }
    EXPECT_NE(s[0], at == 1 ? s[56] : s[7]) << "level at " << at;
  }
}

// The plain deblocking forms against the decoder's installed portable kernels, and the worked example of a
// normal-filter edge whose correction is clipped.
TEST(H264dSpareDeblock, CFormsMatchTheDecodersPortableKernels) {
  DspTable table;
  InstallCKernels(table);
  std::mt19937 rng(41);
  for (int t = 0; t < 400; ++t) {
    constexpr int kStride = 24;
    uint8_t a[16 * kStride], b[16 * kStride];
    FillEdge(rng, a, sizeof a, t % 4);
    std::memcpy(b, a, sizeof a);
    const int alpha = 1 + static_cast<int>(rng() % 255), beta = 1 + static_cast<int>(rng() % 18);
    int8_t tc0[4];
    for (auto& v : tc0) v = static_cast<int8_t>(static_cast<int>(rng() % 27) - 1);
    uint8_t* const pa = a + 8 * kStride + 4;
    uint8_t* const pb = b + 8 * kStride + 4;
    switch (t % 4) {
      case 0:
        AvcDecDeblockLuma_C<kHorEdge, 16>(pa, kStride, alpha, beta, tc0);
        table.deblock.luma_hor(pb, kStride, alpha, beta, tc0);
        break;
      case 1:
        AvcDecDeblockLumaBs4_C<kHorEdge, 16>(pa, kStride, alpha, beta);
        table.deblock.luma_intra_hor(pb, kStride, alpha, beta);
        break;
      case 2:
        AvcDecDeblockLuma_C<kVerEdge, 16>(a + 4, kStride, alpha, beta, tc0);
        table.deblock.luma_ver(b + 4, kStride, alpha, beta, tc0);
        break;
      default:
        AvcDecDeblockLumaBs4_C<kVerEdge, 16>(a + 4, kStride, alpha, beta);
        table.deblock.luma_intra_ver(b + 4, kStride, alpha, beta);
    }
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "trial " << t;
  }
  uint8_t lane[8] = {0, 0, 0, 0, 254, 254, 254, 254};  // p3 .. q3 along a vertical edge
  const int8_t tc0[4] = {25, 25, 25, 25};
  uint8_t rows[16 * 8];
  for (int r = 0; r < 16; ++r) std::memcpy(rows + 8 * r, lane, 8);
  AvcDecDeblockLuma_C<kVerEdge, 16>(rows + 4, 8, 255, 10, tc0);
  const uint8_t want[8] = {0, 0, 25, 27, 227, 229, 254, 254};
  EXPECT_EQ(std::memcmp(rows + 8 * 15, want, 8), 0);
}

// The plain 4x4 transform against H.264's inverse transform inside the 16-bit range, and the two answers for
// c0 = 32767 that tell the DC shortcut from the full transform.
TEST(H264dSpareIdct, CFormsAgreeWithTheStandardAndWrapAsThe16BitForm) {
  std::mt19937 rng(9);
  for (int t = 0; t < 200; ++t) {
    int16_t c[16];
    for (auto& v : c) v = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
    uint8_t got[16], want[16];
    for (int i = 0; i < 16; ++i) got[i] = want[i] = static_cast<uint8_t>(rng());
    AvcDecIdctAdd4x4_C(got, c, 4);
    // Rows first over the raster block (entry 4u + v is column u of row v), in 32 bits.
    int m[4][4], f[4][4];
    for (int y = 0; y < 4; ++y) {
      const int c0 = c[y], c1 = c[4 + y], c2 = c[8 + y], c3 = c[12 + y];
      m[y][0] = c0 + c2 + c1 + (c3 >> 1);
      m[y][1] = c0 - c2 + (c1 >> 1) - c3;
      m[y][2] = c0 - c2 - (c1 >> 1) + c3;
      m[y][3] = c0 + c2 - c1 - (c3 >> 1);
    }
    for (int x = 0; x < 4; ++x) {
      const int g0 = m[0][x], g1 = m[1][x], g2 = m[2][x], g3 = m[3][x];
      f[0][x] = g0 + g2 + g1 + (g3 >> 1);
      f[1][x] = g0 - g2 + (g1 >> 1) - g3;
      f[2][x] = g0 - g2 - (g1 >> 1) + g3;
      f[3][x] = g0 + g2 - g1 - (g3 >> 1);
    }
    for (int i = 0; i < 16; ++i)
      want[i] = static_cast<uint8_t>(std::clamp(want[i] + ((f[i / 4][i % 4] + 32) >> 6), 0, 255));
    ASSERT_EQ(std::memcmp(got, want, 16), 0) << "trial " << t;
  }
  int16_t dc[16] = {32767};
  uint8_t full[16], shortcut[16];
  std::memset(full, 128, 16);
  std::memset(shortcut, 128, 16);
  AvcDecIdctAdd4x4_C(full, dc, 4);
  AvcDecIdctDcAdd4x4_C(shortcut, dc, 4);
  EXPECT_EQ(full[5], 0);
  EXPECT_EQ(shortcut[5], 255);
}

}  // namespace
}  // namespace ovx_h264d
