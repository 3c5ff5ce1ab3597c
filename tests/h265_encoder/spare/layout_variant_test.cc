// The byte-layout variants against their portable forms. Every plane and buffer is a heap block of
// exactly the bytes the call may touch (32-byte aligned where a form needs it), so that a read or write
// past it is caught; destinations start as noise, and the kernel's block must equal the portable
// form's block byte for byte, gaps between rows included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/integral_variants.h"
#include "h265_encoder/spare/layout_variants.h"
#include "h265_encoder/threads/sync.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

// Memory from the aligned operator new must go back through the aligned operator delete with the
// same alignment, so the 32 here has to match the one in Plane's constructor.
struct AlignedFree {
  void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{32}); }
};

// rows of `row` bytes, |pitch| apart (upwards for a negative pitch), in a block that ends at the last
// byte of the last row in memory.
class Plane {
 public:
  // The size is (rows - 1) * |pitch| + row, so the last row in memory has no gap after it: 3 rows
  // of 64 bytes at pitch -69 take 2 * 69 + 64 = 202 bytes. |pitch| must be at least `row` when
  // there are several rows, or they would overlap; a single row may have pitch 0.
  Plane(int row, int rows, ptrdiff_t pitch)
      : pitch_(pitch), size_(static_cast<size_t>((rows - 1) * std::abs(pitch) + row)) {
    // Only the start of the block is 32-byte aligned. Later rows are aligned only where the pitch
    // keeps them so.
    buf_.reset(static_cast<uint8_t*>(::operator new (size_, std::align_val_t{32})));
    // With a negative pitch row 0 is the highest in memory, so top_ + y * pitch stays inside the
    // block for each row. In the 202-byte example top_ is 138 bytes in and row 2 starts at byte 0.
    top_ = buf_.get() + (pitch < 0 ? (rows - 1) * -pitch : 0);
  }
  void Noise(std::mt19937& rng) {
    for (size_t i = 0; i < size_; ++i) buf_.get()[i] = static_cast<uint8_t>(rng());
  }
  void Fill(uint8_t v) { std::memset(buf_.get(), v, size_); }
  // Copies this plane's size without a check, so both planes must have been built with the same
  // row, rows and pitch. Same() has that precondition too.
  void CopyFrom(const Plane& o) { std::memcpy(buf_.get(), o.buf_.get(), size_); }
  bool Same(const Plane& o) const { return std::memcmp(buf_.get(), o.buf_.get(), size_) == 0; }
  uint8_t* top() { return top_; }
  // The lowest address of the block. It equals top() unless the pitch is negative and there is
  // more than one row, when it is the start of the last row.
  uint8_t* all() { return buf_.get(); }
  ptrdiff_t pitch() const { return pitch_; }
  size_t size() const { return size_; }

 private:
  ptrdiff_t pitch_;
  size_t size_;
  std::unique_ptr<uint8_t, AlignedFree> buf_;
  // Points into buf_'s heap block, which stays where it is when a Plane is moved, so the pointer
  // remains valid in the new owner.
  uint8_t* top_;
};

// True only when each bit of `need` is set, so a form that needs several features is skipped if
// one of them is absent.
bool Has(uint32_t need) { return (CpuDetect(ovx_engine::DetectCpu()) & need) == need; }

// Content of a source: random, all 0, all 255, alternating.
void Content(Plane& p, int kind, std::mt19937& rng) {
  if (kind == 0) p.Noise(rng);
  if (kind == 1) p.Fill(0);
  if (kind == 2) p.Fill(255);
  if (kind == 3) {
    // The noise comes first because the pattern covers just the first 64 bytes in memory; the
    // bytes after them would otherwise be uninitialised. With a negative pitch those first bytes
    // belong to the last rows, not to row 0.
    p.Noise(rng);
    for (size_t i = 0; i < p.size() && i < 64; ++i) p.all()[i] = static_cast<uint8_t>(i & 1 ? 255 : 0);
  }
}

// Runs each kernel and its portable form on the same source into two destinations that start
// equal, then compares the whole blocks.
TEST(LayoutVariants, PlaneCopyStreamMatchesRowCopy) {
  struct Form {
    const char* name;
    uint32_t need;
    PlaneCopyStreamFn kernel, c_form;
  };
  // Each row of the list macro expands to one entry. The kernel's name is used twice, as text for
  // the failure trace and as the function pointer.
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, c_form) {#name, need, name, c_form},
      H265E_VARIANT_PLANE_COPY_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1201);
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    // One main step, one and three tail steps, two main steps, a long row; upside-down destinations.
    for (const int w : {64, 80, 112, 128, 208})
      for (const int h : {1, 3})
        for (const ptrdiff_t dp : {ptrdiff_t{w}, ptrdiff_t{-(w + 5)}, ptrdiff_t{w + 40}}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " pitch " << dp);
          // The source pitch w + 7 puts later source rows at unaligned addresses. Upside down, 3
          // rows of 64 put destination row 0 at byte 138, which is not a multiple of 16 either.
          Plane src(w, h, w + 7), got(w, h, dp), want(w, h, dp);
          src.Noise(rng);
          got.Noise(rng);
          // This has to follow the noise: bytes that neither form writes compare equal only if
          // both blocks started with the same content.
          want.CopyFrom(got);
          f.c_form(want.top(), dp, src.top(), src.pitch(), w, h);
          f.kernel(got.top(), dp, src.top(), src.pitch(), w, h);
          ASSERT_TRUE(got.Same(want));
        }
  }
}

// Compares the kernels with their portable forms, then checks the last row of the portable result
// directly against the U and V samples, so that an error common to both forms would still show.
TEST(LayoutVariants, PlaneInterleaveUvMatchesPairsAndFill) {
  struct Form {
    const char* name;
    uint32_t need;
    PlaneInterleaveUvFn kernel, c_form;
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, c_form) {#name, need, name, c_form},
      H265E_VARIANT_PLANE_INTERLEAVE_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(12011);
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {1, 16, 17, 32, 40})
      for (const int fill_blocks : {1, 2})
        for (const int up : {0, 1})
          for (const int kind : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " fill " << fill_blocks << " up " << up);
            // Width rounded up to whole steps of 16: 1 gives 16, 17 gives 32 and 40 gives 48. The
            // pairs are expected up to this width, not just up to w.
            const int r = (w + 15) & ~15, h = 3;
            // The row is the pairs plus one or two 32-byte fill blocks and equals the pitch, so
            // there are no gaps: w = 17 with one block gives 2 * 32 + 32 = 96 bytes.
            const ptrdiff_t dp = 2 * r + 32 * fill_blocks;
            // The sources are read up to R bytes a row.
            Plane u(r, h, up ? -(r + 3) : r), v(r, h, up ? -r : r + 9), got(static_cast<int>(dp), h, dp),
                want(static_cast<int>(dp), h, dp);
            Content(u, kind, rng);
            // For the alternating content V gets noise instead, so the two sources differ. For
            // kinds 1 and 2 both hold the same constant.
            Content(v, kind == 3 ? 0 : kind, rng);
            got.Noise(rng);
            want.CopyFrom(got);
            f.c_form(want.top(), dp, u.top(), u.pitch(), v.top(), v.pitch(), w, h);
            f.kernel(got.top(), dp, u.top(), u.pitch(), v.top(), v.pitch(), w, h);
            ASSERT_TRUE(got.Same(want));
            // The portable form's layout itself: U(x) at 2x, V(x) at 2x + 1, and the fill group.
            const uint8_t* row = want.top() + dp * (h - 1);
            const uint8_t* ur = u.top() + u.pitch() * (h - 1);
            const uint8_t* vr = v.top() + v.pitch() * (h - 1);
            // The last pair of the rounded width. For w = 17 these are bytes 62 and 63, taken from
            // U[31] and V[31], well past the nominal width.
            ASSERT_EQ(row[2 * (r - 1)], ur[r - 1]);
            ASSERT_EQ(row[2 * (r - 1) + 1], vr[r - 1]);
            // The length of the repeated fill pattern depends on the portable form, recognised
            // here by its function pointer.
            const int group = f.c_form == PlaneInterleaveUvC<8> ? 8 : 16;
            // The fill repeats a group that starts 16 bytes before the end of the pairs. With r =
            // 16, byte 41 has offset 9: a group of 8 takes it from byte 16 + 1 = 17, a group of 16
            // from byte 16 + 9 = 25.
            for (ptrdiff_t i = 2 * r; i < dp; ++i) ASSERT_EQ(row[i], row[2 * r - 16 + (i - 2 * r) % group]) << i;
          }
  }
}

// Splits interleaved rows into two planes whose pitches differ in size and sign, so a kernel that
// mixed up the two destination pitches would be noticed.
TEST(LayoutVariants, PlaneDeinterleaveUvSplitsWholeSteps) {
  struct Form {
    const char* name;
    uint32_t need;
    PlaneDeinterleaveUvFn kernel, c_form;
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, c_form) {#name, need, name, c_form},
      H265E_VARIANT_PLANE_DEINTERLEAVE_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1202);
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {1, 5, 16, 40, 64})
      for (const int h : {1, 4})
        for (const int kind : {0, 1, 2, 3}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h);
          // Rows are split in whole steps: W samples written, 2W bytes read; aligned source rows.
          const int wr = (w + 15) & ~15;
          // 2 * wr is a multiple of 32, and so is the pitch 2 * wr + 32, which keeps each source
          // row on a 32-byte boundary. The destination pitches -(wr + 3) and wr + 1 leave rows
          // unaligned on purpose of coverage.
          Plane src(2 * wr, h, 2 * wr + 32), gu(wr, h, -(wr + 3)), gv(wr, h, wr + 1), wu(wr, h, -(wr + 3)),
              wv(wr, h, wr + 1);
          Content(src, kind, rng);
          gu.Noise(rng);
          gv.Noise(rng);
          wu.CopyFrom(gu);
          wv.CopyFrom(gv);
          f.c_form(wu.top(), wu.pitch(), wv.top(), wv.pitch(), src.top(), src.pitch(), w, h);
          f.kernel(gu.top(), gu.pitch(), gv.top(), gv.pitch(), src.top(), src.pitch(), w, h);
          ASSERT_TRUE(gu.Same(wu));
          ASSERT_TRUE(gv.Same(wv));
          // The last odd source byte of the rounded row must be V's last sample: w = 5 gives wr =
          // 16, so V[15] comes from byte 31.
          ASSERT_EQ(wv.top()[wr - 1], src.top()[2 * wr - 1]);
        }
  }
}

// Copies are checked apart and overlapping, then clears are checked with a guard behind the
// buffer.
TEST(LayoutVariants, BufferCopyAndClear) {
  struct Copy {
    const char* name;
    uint32_t need;
    BufferCopyFn kernel, c_form;
  };
  const Copy copies[] = {
#define H265E_TEST_ROW(name, need, c_form) {#name, need, name, c_form},
      H265E_VARIANT_BUFFER_COPY_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1204);
  for (const Copy& c : copies) {
    if (!Has(c.need)) continue;
    SCOPED_TRACE(c.name);
    for (const int n : {0, 16, 32, 48, 64, 80, 112, 1008}) {
      SCOPED_TRACE(n);
      // One byte more than is copied: it must keep its noise, and it keeps the planes non-empty
      // for n = 0, where the call must change nothing.
      Plane src(n + 1, 1, 0), got(n + 1, 1, 0), want(n + 1, 1, 0);
      src.Noise(rng);
      got.Noise(rng);
      want.CopyFrom(got);
      c.c_form(want.top(), src.top(), n);
      c.kernel(got.top(), src.top(), n);
      ASSERT_TRUE(got.Same(want));
      ASSERT_EQ(std::memcmp(got.top(), src.top(), static_cast<size_t>(n)), 0);
      // Overlapping, the destination at or after the source: the source's old bytes arrive.
      for (const int shift : {0, 16, 48}) {
        Plane both(n + shift + 16, 1, 0);
        both.Noise(rng);
        // A snapshot is needed because the overlapping copy overwrites part of its own source.
        // With n = 112 and shift 16, destination bytes 16 to 111 are source bytes as well, so a
        // plain forward copy in blocks would read data it had already replaced.
        const std::vector<uint8_t> old(both.top(), both.top() + n + shift + 16);
        c.kernel(both.top() + shift, both.top(), n);
        ASSERT_EQ(std::memcmp(both.top() + shift, old.data(), static_cast<size_t>(n)), 0) << "shift " << shift;
        // The 16 bytes after the destination must be left as they were.
        ASSERT_EQ(std::memcmp(both.top() + shift + n, old.data() + shift + n, 16), 0);
      }
    }
  }
  struct Clear {
    const char* name;
    uint32_t need;
    BufferClearFn kernel, c_form;
    int step;
  };
  const Clear clears[] = {
#define H265E_TEST_ROW(name, need, c_form, step) {#name, need, name, c_form, step},
      H265E_VARIANT_BUFFER_CLEAR_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const Clear& c : clears) {
    if (!Has(c.need)) continue;
    SCOPED_TRACE(c.name);
    for (const int steps : {1, 2, 7}) {
      // One 32-byte guard after the buffer.
      const int n = steps * c.step;
      Plane got(n + 32, 1, 0), want(n + 32, 1, 0);
      // Both buffers get the same non-zero value, so the guard compares equal if untouched and a
      // byte the kernel missed keeps 0xa5 and shows up against the portable result.
      got.Fill(0xa5);
      want.Fill(0xa5);
      c.c_form(want.top(), n);
      c.kernel(got.top(), n);
      ASSERT_TRUE(got.Same(want)) << n;
    }
  }
}

// First fixes the portable form with hand-computed values, then compares each kernel with the
// portable form its row names.
TEST(LayoutVariants, LowresDownscaleMmx2FormsWriteExactPlanes) {
  // Rows 0 to 2 of 7c + 13r give known planes; the order of averaging shows at I(0, 0) = 2.
  {
    Plane src(24, 3, 24);
    // The largest value is 7 * 23 + 13 * 2 = 187, so nothing wraps in the cast.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 24; ++c) src.top()[r * 24 + c] = static_cast<uint8_t>(7 * c + 13 * r);
    uint8_t d[4][8];
    LowresDownscaleExactC(src.top(), d[0], d[1], d[2], d[3], 24, 8, 8, 1);
    // Averages round up and are taken in two stages. Plane 0 at x = 0 uses 0, 7 over 13, 20: the
    // columns give 7 and 14, and their mean is 11. Plane 1 starts one column to the right (18),
    // plane 2 one row down (24) and plane 3 both (31).
    const uint8_t want[4][4] = {{11, 25, 39, 53}, {18, 32, 46, 60}, {24, 38, 52, 66}, {31, 45, 59, 73}};
    for (int p = 0; p < 4; ++p)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(d[p][x], want[p][x]) << p << " " << x;
    // Row 0 is zero and row 1 starts 1, 3. Averaging the columns first gives 1 and 2, then 2.
    // Averaging the rows first gives 0 and 2, then 1, and a single rounded sum of four also gives
    // 1, so the expected 2 fixes the order.
    const uint8_t order[3 * 24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3};
    LowresDownscaleExactC(order, d[0], d[1], d[2], d[3], 24, 8, 8, 1);
    ASSERT_EQ(d[0][0], 2);
  }
  struct Form {
    const char* name;
    uint32_t need;
    LowresDownscaleFn kernel, c_form;
    int extra;  // source columns read past 2 * width
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, c_form, extra) {#name, need, name, c_form, extra},
      H265E_VARIANT_LOWRES_DOWNSCALE_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1208);
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int w : {8, 16, 40})
      for (const int h : {1, 3})
        for (const int up : {0, 1})
          for (const int kind : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " up " << up << " content " << kind);
            const int sw = 2 * w + f.extra;
            // An output row uses source rows 2y to 2y + 2, because planes 2 and 3 start one row
            // lower, hence 2 * h + 1 rows.
            Plane src(sw, 2 * h + 1, up ? -(sw + 5) : sw + 3);
            Content(src, kind, rng);
            // Replaces the memory-order pattern from Content with a true checkerboard, so that
            // neighbours differ across rows as well as along them.
            if (kind == 3)
              for (int r = 0; r <= 2 * h; ++r)
                for (int c = 0; c < sw; ++c)
                  src.top()[r * src.pitch() + c] = static_cast<uint8_t>((r + c) & 1 ? 255 : 0);
            // Plane owns its buffer through a unique_ptr and can only be moved, so the planes are
            // constructed in place.
            std::vector<Plane> got, want;
            const ptrdiff_t dp = up ? -(w + 8) : w + 8;
            for (int p = 0; p < 4; ++p) {
              got.emplace_back(w, h, dp);
              want.emplace_back(w, h, dp);
              got[p].Noise(rng);
              want[p].CopyFrom(got[p]);
            }
            f.c_form(src.top(), want[0].top(), want[1].top(), want[2].top(), want[3].top(), src.pitch(), dp, w, h);
            f.kernel(src.top(), got[0].top(), got[1].top(), got[2].top(), got[3].top(), src.pitch(), dp, w, h);
            for (int p = 0; p < 4; ++p) ASSERT_TRUE(got[p].Same(want[p])) << "plane " << p;
            if (kind == 3) {
              // On the checkerboard each column pair averages to (0 + 255 + 1) >> 1 = 128, and two
              // such values average to 128 again, whichever plane is looked at.
              ASSERT_EQ(want[0].top()[0], 128);
              ASSERT_EQ(want[3].top()[w - 1], 128);
            }
          }
  }
}

// Checks interleaving and splitting of 8-sample-wide chroma blocks separately, then joins the two
// in a round trip where the layouts fit.
TEST(LayoutVariants, ChromaBlockInterleaveAndSplit) {
  struct Inter {
    const char* name;
    uint32_t need;
    ChromaBlockInterleaveFn kernel, c_form;
    int v_read;  // bytes read of each V row
  };
  const Inter inters[] = {
#define H265E_TEST_ROW(name, need, c_form, v_read) {#name, need, name, c_form, v_read},
      H265E_VARIANT_CHROMA_BLOCK_INTERLEAVE_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1203);
  for (const Inter& f : inters) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int h : {2, 8})
      for (const ptrdiff_t dp : {16, 48}) {
        // The calls take no source pitch, so the sources are laid out at the fixed pitch of 32.
        // V's row length comes from the table because some forms may read a different number of
        // bytes, which matters in the last row, where the block ends.
        Plane u(8, h, 32), v(f.v_read, h, 32), got(16, h, dp), want(16, h, dp);
        u.Noise(rng);
        v.Noise(rng);
        got.Noise(rng);
        want.CopyFrom(got);
        f.c_form(want.top(), dp, u.top(), v.top(), h);
        f.kernel(got.top(), dp, u.top(), v.top(), h);
        ASSERT_TRUE(got.Same(want)) << h << " " << dp;
      }
  }
  struct Split {
    const char* name;
    uint32_t need;
    ChromaBlockDeinterleaveFn kernel, c_form;
    int row_pitch, v_offset;
  };
  const Split splits[] = {
#define H265E_TEST_ROW(name, need, c_form, row_pitch, v_offset) {#name, need, name, c_form, row_pitch, v_offset},
      H265E_VARIANT_CHROMA_BLOCK_DEINTERLEAVE_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };

  for (const Split& f : splits) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int h : {2, 8})
      for (const ptrdiff_t sp : {16, 48})
        for (const int kind : {0, 1}) {
          // U and V share one destination row, U at byte 0 and V at v_offset, so a row ends at
          // v_offset + 8.
          Plane src(16, h, sp), got(f.v_offset + 8, h, f.row_pitch), want(f.v_offset + 8, h, f.row_pitch);
          src.Noise(rng);
          if (kind == 1)  // U all 0, V all 255: nothing saturates or sign-extends
            for (int r = 0; r < h; ++r)
              for (int i = 0; i < 16; ++i) src.top()[r * sp + i] = static_cast<uint8_t>(i & 1 ? 255 : 0);
          got.Noise(rng);
          want.CopyFrom(got);
          f.c_form(want.top(), src.top(), sp, h);
          f.kernel(got.top(), src.top(), sp, h);
          ASSERT_TRUE(got.Same(want)) << h << " " << sp;
          if (kind == 1) {
            ASSERT_EQ(want.top()[f.row_pitch * (h - 1) + 7], 0);
            ASSERT_EQ(want.top()[f.row_pitch * (h - 1) + f.v_offset + 7], 255);
          }
          // A pitch-32 split interleaved again with U at the block and V 16 bytes on gives the rows back.
          if (f.row_pitch == 32 && Has(kFlagSse2)) {
            Plane back(16, h, sp), vv(16, h, 32);
            // Moves V to the start of its own buffer. For h = 2 this copies 40 bytes from offset
            // 16, which ends exactly at the 56 bytes `got` holds when v_offset is 16; a pitch-32
            // row with a smaller offset would make the copy run past it.
            std::memcpy(vv.all(), got.all() + 16, static_cast<size_t>(32 * (h - 1) + 8));
            ChromaBlockInterleave_Sse2(back.top(), sp, got.top(), vv.top(), h);
            // Only the 16 bytes of each row are compared, since the gaps in `back` are never
            // filled.
            for (int r = 0; r < h; ++r) ASSERT_EQ(std::memcmp(back.top() + r * sp, src.top() + r * sp, 16), 0);
          }
        }
  }
}

// A plane of `rows` rows of `pitch` entries and the sample rows that build it, each readable for
// `readable` samples and 16-byte aligned.
struct IntegralFixture {
  // The plane is stored as bytes, two per entry, while `pitch` counts entries. There is one sample
  // row fewer than plane rows, because plane row y is built from sample row y - 1 and row 0 is the
  // starting value. `readable` must not exceed pitch + 16, the distance between sample rows.
  IntegralFixture(int rows, int pitch, int readable, int kind, std::mt19937& rng)
      : plane(2 * pitch, rows, 2 * pitch), samples(readable, rows - 1, pitch + 16) {
    samples.Noise(rng);
    if (kind == 1) samples.Fill(255);
    if (kind == 2) samples.Fill(0);
    plane.Noise(rng);  // row 0 arbitrary: the differences are exact whatever it holds
  }
  uint16_t* row(int y) { return reinterpret_cast<uint16_t*>(plane.top()) + y * pitch(); }
  const uint8_t* sample_row(int y) { return samples.top() + y * samples.pitch(); }
  int pitch() const { return static_cast<int>(plane.pitch() / 2); }
  Plane plane, samples;
};

// Builds the running sums row by row with both forms and compares the entire planes; for constant
// samples the total is also checked by arithmetic.
TEST(IntegralVariants, RowsBuildTheWrappedStripSums) {
  struct Form {
    const char* name;
    uint32_t need;
    IntegralRowFn kernel, c_form;
    int step, over;  // entries per step; samples read past the pitch
  };
  const Form forms[] = {
#define H265E_TEST_ROW(name, need, c_form, step, over) {#name, need, name, c_form, step, over},
      H265E_VARIANT_INTEGRAL_ROW_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  std::mt19937 rng(1205);
  for (const Form& f : forms) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int pitch : {f.step, 64, 96})
      for (const int kind : {0, 1, 2}) {
        // 40 rows of 255s wrap every entry at least once.
        const int rows = 40;
        IntegralFixture got(rows, pitch, pitch + f.over, kind, rng), want(rows, pitch, pitch + f.over, kind, rng);
        // The second fixture drew its own random numbers, so its samples and its arbitrary row 0
        // are replaced by the first one's before the sums start.
        want.samples.CopyFrom(got.samples);
        want.plane.CopyFrom(got.plane);
        // Each row continues the sums of the row above it, so the rows have to be built from the
        // top down.
        for (int y = 1; y < rows; ++y) {
          f.c_form(want.row(y), want.sample_row(y - 1), pitch);
          f.kernel(got.row(y), got.sample_row(y - 1), pitch);
        }
        ASSERT_TRUE(got.plane.Same(want.plane)) << "pitch " << pitch << " content " << kind;
        if (kind == 1) {
          const int w = f.c_form == IntegralRowC<4> ? 4 : 8;
          // The subtraction is done in int, so the cast is needed to return to arithmetic modulo
          // 65536. For w = 8 the total is 39 * 8 * 255 = 79560, which wraps to 14024 whatever row
          // 0 held.
          ASSERT_EQ(static_cast<uint16_t>(got.row(rows - 1)[pitch - 1] - got.row(0)[pitch - 1]),
                    static_cast<uint16_t>((rows - 1) * w * 255));
        }
      }
  }
}

// Turns planes of running strip sums into block sums in place. The strip sums always come from the
// portable row form, so a failure here points at the block conversion.
TEST(IntegralVariants, BlockConversionsGiveExactBlockSums) {
  std::mt19937 rng(1206);
  const int rows = 40;
  // 8-wide plane into 8x8 sums, every row that has a row 8 below.
  struct Form8 {
    const char* name;
    uint32_t need;
    IntegralBlock8Fn kernel, c_form;
    int step;
  };
  const Form8 forms8[] = {
#define H265E_TEST_ROW(name, need, c_form, step) {#name, need, name, c_form, step},
      H265E_VARIANT_INTEGRAL_BLOCK8_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const Form8& f : forms8) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int pitch : {f.step, 64})
      for (const int kind : {0, 1}) {
        IntegralFixture got(rows, pitch, pitch + 16, kind, rng);
        for (int y = 1; y < rows; ++y) IntegralRowC<8>(got.row(y), got.sample_row(y - 1), pitch);
        IntegralFixture want(rows, pitch, pitch + 16, kind, rng);
        want.plane.CopyFrom(got.plane);
        // Rows are converted in ascending order because row y needs the running sums still held in
        // row y + 8; going upwards would find block sums there. The last 8 rows, 32 to 39, are not
        // converted.
        for (int y = 0; y + 8 < rows; ++y) {
          f.c_form(want.row(y), pitch);
          f.kernel(got.row(y), pitch);
        }
        ASSERT_TRUE(got.plane.Same(want.plane)) << pitch;
        // Against the samples themselves, at the first and the last entry of a row.
        for (const int x : {0, pitch - 1}) {
          int sum = 0;
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) sum += got.sample_row(5 + r)[x + c];
          // Sample row 5 enters the plane at row 6, so row 13 less row 5 covers exactly sample
          // rows 5 to 12. The sum is at most 64 * 255 = 16320 and fits 16 bits, so the wrapping of
          // the running sums cancels out.
          ASSERT_EQ(got.row(5)[x], sum) << x;
        }
      }
  }
  // 4-wide plane into 8x8 sums in place and 4x4 sums in a row of their own.
  struct Form4 {
    const char* name;
    uint32_t need;
    IntegralBlock4Fn kernel, c_form;
    int step;
  };
  const Form4 forms4[] = {
#define H265E_TEST_ROW(name, need, c_form, step) {#name, need, name, c_form, step},
      H265E_VARIANT_INTEGRAL_BLOCK4_ROWS(H265E_TEST_ROW)
#undef H265E_TEST_ROW
  };
  for (const Form4& f : forms4) {
    if (!Has(f.need)) continue;
    SCOPED_TRACE(f.name);
    for (const int pitch : {16, 48})
      for (const int kind : {0, 1, 2}) {
        // The pitch must be a whole number of the kernel's steps, so combinations that do not
        // divide are left out.
        if (pitch % f.step) continue;
        IntegralFixture got(rows, pitch, pitch + 16, kind, rng);
        for (int y = 1; y < rows; ++y) IntegralRowC<4>(got.row(y), got.sample_row(y - 1), pitch);
        IntegralFixture want(rows, pitch, pitch + 16, kind, rng);
        want.plane.CopyFrom(got.plane);
        Plane got4(2 * pitch, rows, 2 * pitch), want4(2 * pitch, rows, 2 * pitch);
        got4.Noise(rng);
        want4.CopyFrom(got4);
        // Gives row y of a sums plane as 16-bit entries; the 4x4 planes have the same entry pitch
        // as the strip plane.
        const auto sums = [pitch](Plane& p, int y) { return reinterpret_cast<uint16_t*>(p.top()) + y * pitch; };
        // Ends at row 30, one row earlier than the 8-wide loop, and again runs downwards because
        // the 8x8 sums replace the strip sums that earlier rows had to read.
        for (int y = 0; y + 9 < rows; ++y) {
          f.c_form(want.row(y), sums(want4, y), pitch);
          f.kernel(got.row(y), sums(got4, y), pitch);
        }
        ASSERT_TRUE(got.plane.Same(want.plane)) << pitch << " content " << kind;
        ASSERT_TRUE(got4.Same(want4)) << pitch << " content " << kind;
        const int y = 3, x = 5;
        int s4 = 0, s8 = 0;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) {
            s8 += got.sample_row(y + r)[x + c];
            // The 4x4 block shares its top left corner with the 8x8 block, so one pass over the
            // samples gives both expected sums.
            if (r < 4 && c < 4) s4 += got.sample_row(y + r)[x + c];
          }
        ASSERT_EQ(got.row(y)[x], s8);
        ASSERT_EQ(sums(got4, y)[x], s4);
        if (kind == 1) {
          // With all samples at 255 the sums are known without adding samples up: 64 * 255 = 16320
          // and 16 * 255 = 4080, here at the last entry of the row.
          ASSERT_EQ(got.row(y)[pitch - 1], 16320);
          ASSERT_EQ(sums(got4, y)[pitch - 1], 4080);
        }
      }
  }
}

}  // namespace
}  // namespace ovx_h265e
