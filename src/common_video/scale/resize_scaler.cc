/*
 * Scales 8-bit 4:2:0 pictures with separable cubic filters whose state sits in one block supplied
 * by the caller. One size calculation serves both the memory query and the creation, so equal
 * arguments give equal byte counts. Creation carves the block in a fixed order: handle, four
 * filter banks, working planes, ring of filtered rows; the kernels are chosen last, from the
 * finished banks. A zoom then goes plane by plane: copy into a working plane if needed, filter or
 * copy, and copy back if needed. The working planes and the ring are overwritten by later calls,
 * so one handle serves one call at a time.
 */
#include "common_video/scale/resize_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common_video/buffer/work_buffer.h"
#include "common_video/scale/resize_kernels.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kMinInWidth = 32, kMaxInWidth = 7680, kMinInHeight = 16, kMaxInHeight = 7680;
constexpr uint32_t kMinOutWidth = 32, kMaxOutWidth = 3840, kMinOutHeight = 16, kMaxOutHeight = 2176;
constexpr int kMaxVerticalTaps = 416;

uint32_t Up16(uint32_t v) { return (v + 15) & ~15u; }
uint32_t UpEven(uint32_t v) { return (v + 1) & ~1u; }
size_t Up16Bytes(size_t v) { return (v + 15) & ~static_cast<size_t>(15); }

// One polyphase filter bank: per output sample a window of source samples and its weights.
struct Bank {
  // The window width shared by all output samples. tap_stride is that count padded for the
  // kernels, with zeros in the spare places: 5 taps are stored as 8, 9 as 16, and a single tap as
  // 1.
  int taps = 0;
  int tap_stride = 0;
  int out_size = 0;
  int16_t* coef = nullptr;   // tap_stride per output sample
  int32_t* pos = nullptr;    // {first, last} per output sample
  int16_t* coef8 = nullptr;  // vertical banks: each coefficient 8 times
};

struct Plane {
  uint8_t* data = nullptr;
  uint32_t stride = 0;
};

// in_ and out_ describe the picture actually scaled, after fit or crop has shrunk a side; _req and
// _full keep the caller's sizes, from which bars and crop offsets are found. win_ and wout_ are
// working sizes, with widths rounded up to 16 and heights to 2: 1000 x 563 works as 1008 x 564.
struct Sizes {
  uint32_t in_w, in_h, in_stride, out_w, out_h, out_stride;
  uint32_t out_w_req, out_h_req, in_w_full, in_h_full;
  uint32_t win_w, win_h, win_stride, wout_w, wout_h, wout_stride;
};

}  // namespace

// Its data pointers aim into the same block the handle lives in, so that block must stay in place
// for as long as the handle is used. The working planes are set only where the matching internal
// flag is true.
struct ResizeHandle {
  bool created = false;
  int32_t mode = 0;
  Sizes s{};
  Bank banks[4];  // luma h, luma v, chroma h, chroma v
  bool internal_in = false, internal_out = false;
  Plane in_planes[3], out_planes[3];
  int ring_rows = 0;
  int16_t** ring = nullptr;  // ring_rows * 2 pointers, the sequence written twice
  resize::HorzFilter horz[2] = {};
  resize::VertFilter vert[2] = {};
  resize::NearestCopy nearest = nullptr;
};

namespace {

// The cubic convolution kernel with a = -0.6, times six.
double Cubic(double x) {
  // The factor six needs no undoing, because each window is later divided by its own total.
  x = std::fabs(x);
  if (x < 1) return 8.4 * x * x * x - 14.4 * x * x + 6;
  if (x < 2) return -3.6 * x * x * x + 18 * x * x - 28.8 * x + 14.4;
  return 0;
}

// The kernel reaches two samples each way, so enlarging needs 4 taps; shrinking stretches it by
// the ratio, and one more tap covers a centre between samples. 1920 to 960 gives 8 + 1 = 9. The
// cap of n - 2 keeps the window smaller than the source.
int BaseTaps(uint32_t n, uint32_t m) {
  int base = 4;
  if (n >= m) base = static_cast<int>(std::ceil(4.0 * n / m));
  return std::min(base + 1, static_cast<int>(n) - 2);
}
int TapStride(int t) { return t < 5 ? 4 : (t + 7) & ~7; }

// Upper bounds of a bank's storage, known before its weights are computed.
size_t BankBytes(uint32_t n, uint32_t m, bool vertical) {
  // Uses the untrimmed tap count. Trimming in ResizeBuildBank can only lower it, so this sum
  // covers the arrays laid out there; a change to either layout must be made in both.
  const int t = std::max(BaseTaps(n, m), 1);
  const size_t stride = static_cast<size_t>(TapStride(t));
  size_t bytes = Up16Bytes(stride * m * sizeof(int16_t)) + Up16Bytes(size_t{m} * 2 * sizeof(int32_t));
  if (vertical) bytes += Up16Bytes(size_t{m} * static_cast<size_t>(t) * 8 * sizeof(int16_t));
  return bytes;
}

// Builds the bank from n source samples to m output samples into `arena`, advancing it.
bool ResizeBuildBank(uint32_t n, uint32_t m, bool vertical, uint8_t*& arena, Bank& bank) {
  // Below three samples the cap of n - 2 would leave no window.
  if (n == 0 || m == 0 || n < 3) return false;
  const double step = static_cast<double>(n) / m;
  const double scale = n >= m ? static_cast<double>(m) / n : 1.0;
  const int t = std::max(BaseTaps(n, m), 1);
  WorkBuffer<double> w(static_cast<size_t>(t) * m);
  WorkBuffer<int> first(m), count(m);
  if (!w.ok() || !first.ok() || !count.ok()) return false;
  int widest = 1;
  for (uint32_t i = 0; i < m; ++i) {
    // Sample centres are matched, not corners. For 1920 to 960 the step is 2 and output sample 0
    // is centred at 0.5, so with 9 taps its window starts at 0 - 4 = -4. Starts outside the
    // picture are expected here and folded back later.
    const double centre = (i + 0.5) * step - 0.5;
    int p = static_cast<int>(std::floor(centre)) - (t - 1) / 2;
    double* wi = &w[size_t{i} * t];
    double total = 0;
    for (int j = 0; j < t; ++j) {
      // When shrinking, scale is below 1 and widens the kernel, which makes it the low-pass filter
      // as well.
      wi[j] = Cubic((p + j - centre) * scale);
      total += wi[j];
    }
    int lo = 0, hi = t;
    // An end loses taps while their absolute weights add up to under 0.002 of the total, and one
    // tap is always kept. In the 1920 to 960 example the leftmost tap lies 2.25 kernel units from
    // the centre and weighs 0, so 9 taps become 8, starting at -3. With equal sizes only the
    // centre tap survives.
    if (n >= m) {  // drop negligible taps at both ends
      double run = 0;
      while (lo < hi - 1 && (run += std::fabs(wi[lo])) < 0.002 * total) ++lo;
      run = 0;
      while (hi - 1 > lo && (run += std::fabs(wi[hi - 1])) < 0.002 * total) --hi;
    }
    std::memmove(wi, wi + lo, sizeof(double) * static_cast<size_t>(hi - lo));
    first[i] = p + lo;
    count[i] = hi - lo;
    widest = std::max(widest, count[i]);
  }
  bank.taps = widest;
  bank.tap_stride = widest == 1 ? 1 : TapStride(widest);
  bank.out_size = static_cast<int>(m);
  const size_t stride = static_cast<size_t>(bank.tap_stride);
  bank.coef = reinterpret_cast<int16_t*>(arena);
  arena += Up16Bytes(stride * m * sizeof(int16_t));
  bank.pos = reinterpret_cast<int32_t*>(arena);
  arena += Up16Bytes(size_t{m} * 2 * sizeof(int32_t));
  // The places between taps and tap_stride are not written below, yet the horizontal kernels read
  // whole groups, so they must be zero.
  std::memset(bank.coef, 0, stride * m * sizeof(int16_t));
  const int nt = bank.taps;
  const int ni = static_cast<int>(n);
  if (nt > ni) return false;
  const size_t window = static_cast<size_t>(nt);
  WorkBuffer<double> win(window), folded(window);
  if (!win.ok() || !folded.ok()) return false;
  for (uint32_t i = 0; i < m; ++i) {
    // Every sample gets the widest window, so the kernels see one tap count.
    std::fill(win.data(), win.data() + window, 0.0);
    // A sample with a narrower window of its own gets zeros behind its weights. They do not change
    // its sum, but they can push the window over the right edge, which the second fold below
    // handles.
    for (int j = 0; j < count[i]; ++j) win[static_cast<size_t>(j)] = w[size_t{i} * t + static_cast<size_t>(j)];
    int p = first[i];
    // Fold the weights that fall outside the picture onto its edge samples.
    if (p < 0) {
      // In the 1920 to 960 example sample 0 covers -3 to 4. The weights for -3 to 0 are summed in
      // place 0, those for 1 to 4 go to places 1 to 4, and the window now starts at 0.
      std::fill(folded.data(), folded.data() + window, 0.0);
      for (int j = 0; j < nt; ++j) folded[static_cast<size_t>(std::max(p + j, 0))] += win[static_cast<size_t>(j)];
      std::copy(folded.data(), folded.data() + window, win.data());
      p = 0;
    }
    if (p + nt > ni) {
      // The window moves back to end on the last sample. With 1920 samples, 8 taps and p = 1915,
      // start is 1912: places 0 to 4 move to 3 to 7, and the weights of places 5 to 7 are added to
      // place 7.
      const int start = ni - nt;
      std::fill(folded.data(), folded.data() + window, 0.0);
      for (int j = 0; j < nt; ++j) {
        folded[static_cast<size_t>(std::min(p + j, ni - 1) - start)] += win[static_cast<size_t>(j)];
      }
      std::copy(folded.data(), folded.data() + window, win.data());
      p = start;
    }
    double total = 0;
    for (size_t j = 0; j < window; ++j) total += win[j];
    if (total == 0) return false;
    int16_t* c = bank.coef + size_t{i} * stride;
    int offset = 0;
    int stored = p;
    if (!vertical && nt > 1 && p + bank.tap_stride > ni) {
      // The kernels read whole groups: keep the group inside the row, the weights shifted within it.
      stored = ni - bank.tap_stride;
      // With 5 taps stored as 8 in a row of 1920, p = 1915 gives stored = 1912 and offset = 3. The
      // weights fill places 3 to 7 and the read ends at sample 1919. A row shorter than one group
      // makes the build fail.
      offset = p - stored;
      if (stored < 0) return false;
    }
    for (int j = 0; j < nt; ++j) {
      // Weights are in units of 1/16384. Truncation can leave their sum a few units away from
      // 16384; a single tap gets exactly 16384.
      const double q = std::trunc(win[static_cast<size_t>(j)] * 16384.0 / total);
      c[offset + j] = static_cast<int16_t>(std::clamp(q, -32768.0, 32767.0));
    }
    // The pair holds the start of the stored group and the last sample of the window. Vertical
    // banks are not shifted, so there the pair spans exactly taps rows, which ResizeZoomPlane
    // relies on.
    bank.pos[2 * i] = stored;
    bank.pos[2 * i + 1] = p + nt - 1;
    if (nt == 1) bank.pos[2 * i] = p;
  }
  if (vertical) {
    bank.coef8 = reinterpret_cast<int16_t*>(arena);
    // The step uses t, the same figure as BankBytes, while the data is packed by the trimmed nt.
    // ResizeZoomPlane finds row y by that packing, at y * taps * 8.
    arena += Up16Bytes(size_t{m} * static_cast<size_t>(t) * 8 * sizeof(int16_t));
    for (uint32_t i = 0; i < m; ++i) {
      for (int j = 0; j < nt; ++j) {
        for (int r = 0; r < 8; ++r) {
          bank.coef8[(size_t{i} * nt + static_cast<size_t>(j)) * 8 + static_cast<size_t>(r)] =
              bank.coef[size_t{i} * stride + static_cast<size_t>(j)];
        }
      }
    }
  }
  return true;
}

// The limits, on the working sizes; strides must reach the widths they carry.
bool ResizeCheckParams(const Sizes& s) {
  // The limits apply to rounded sizes, so an input width of 17 passes as 32. A zero size stays
  // zero and fails the minimum, as does one so large that the rounding wraps.
  if (s.win_w < kMinInWidth || s.win_w > kMaxInWidth || s.win_h < kMinInHeight || s.win_h > kMaxInHeight) {
    return false;
  }
  if (s.wout_w < kMinOutWidth || s.wout_w > kMaxOutWidth || s.wout_h < kMinOutHeight || s.wout_h > kMaxOutHeight) {
    return false;
  }
  if (s.win_stride < s.win_w || s.wout_stride < s.wout_w || s.in_stride < s.in_w || s.out_stride < s.out_w) {
    return false;
  }
  // The fit mode's bars cover the requested width and the crop mode reads into the full input's rows.
  if (s.out_stride < s.out_w_req || s.in_stride < s.in_w_full) return false;
  return true;
}

bool ComputeSizes(uint32_t in_w, uint32_t in_h, uint32_t in_stride, uint32_t out_w, uint32_t out_h, uint32_t out_stride,
                  int32_t mode, Sizes& s) {
  if (mode < 0 || mode > 2) return false;
  s = {};
  s.out_w_req = out_w;
  s.out_h_req = out_h;
  s.in_w_full = in_w;
  s.in_h_full = in_h;
  // Fit can shrink one side of the output and crop one side of the input. Both overwrite the local
  // sizes, so the caller's values are saved above first.
  if (mode == kResizeFit) ResizeFitOutput(in_w, in_h, &out_w, &out_h);
  if (mode == kResizeCrop) ResizeCropInput(&in_w, &in_h, out_w, out_h);
  s.in_w = in_w;
  s.in_h = in_h;
  s.in_stride = in_stride;
  s.out_w = out_w;
  s.out_h = out_h;
  s.out_stride = out_stride;
  // The caller's stride is kept if it is a multiple of 16, reaches the rounded width and the
  // height is even; this is one condition for working in the caller's planes directly. Otherwise a
  // width of 1000 at stride 1000 gets a working stride of 1008.
  auto working_stride = [](uint32_t stride, uint32_t width, uint32_t height) {
    const uint32_t w16 = Up16(width);
    if (stride % 16 == 0 && height % 2 == 0 && stride >= w16) return stride;
    return std::min(w16, Up16(stride));
  };
  s.win_w = Up16(in_w);
  s.win_h = UpEven(in_h);
  s.win_stride = working_stride(in_stride, in_w, in_h);
  s.wout_w = Up16(out_w);
  s.wout_h = UpEven(out_h);
  s.wout_stride = working_stride(out_stride, out_w, out_h);
  return ResizeCheckParams(s);
}

// Copies the rows of a plane.
void ResizeCopyPlane(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, uint32_t width,
                     uint32_t height) {
  for (uint32_t r = 0; r < height; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, width);
}

// Internal planes are needed where the caller's layout is not the working one; an input narrower than its
// working width is always copied, since widening it in place would write into the caller's picture.
bool NeedsInternalInput(const Sizes& s) {
  return s.in_stride != s.win_stride || s.in_h != s.win_h || s.in_w != s.win_w;
}
bool NeedsInternalOutput(const Sizes& s) {
  return s.out_stride != s.wout_stride || s.out_h != s.wout_h || s.out_w != s.wout_w;
}

size_t PlaneSetBytes(uint32_t stride, uint32_t height) {
  return Up16(size_t{stride} * height) + 2 * Up16(size_t{stride / 2} * (height / 2) + 16);
}

size_t MemoryFor(const Sizes& s) {
  // The extra 16 bytes pay for moving an unaligned block up to a 16-byte boundary. The remaining
  // terms mirror what RESIZE_Create takes from the arena and must change with it.
  size_t bytes = Up16(sizeof(ResizeHandle)) + 16;
  bytes += BankBytes(s.in_w, s.wout_w, false) + BankBytes(s.in_h, s.wout_h, true);
  bytes += BankBytes(s.in_w / 2, s.wout_w / 2, false) + BankBytes(s.in_h / 2, s.wout_h / 2, true);
  if (NeedsInternalInput(s)) bytes += PlaneSetBytes(s.win_stride, s.win_h);
  if (NeedsInternalOutput(s)) bytes += PlaneSetBytes(s.wout_stride, s.wout_h);
  // The banks do not exist yet, so the ring is sized from untrimmed counts; RESIZE_Create uses the
  // trimmed ones, which are no larger.
  const int ring_rows = std::max({BaseTaps(s.in_h, s.wout_h), BaseTaps(s.in_h / 2, s.wout_h / 2), 1});
  bytes += Up16(sizeof(int16_t*) * 2 * static_cast<size_t>(ring_rows));
  bytes += static_cast<size_t>(ring_rows) * Up16(size_t{s.wout_w} * 2 + 32);
  return bytes;
}

void LayOutPlanes(uint8_t*& arena, uint32_t stride, uint32_t height, Plane (&planes)[3]) {
  // These steps are the terms of PlaneSetBytes. Each is a multiple of 16, so all three planes keep
  // the arena's alignment.
  planes[0] = {arena, stride};
  arena += Up16(size_t{stride} * height);
  for (int c = 1; c < 3; ++c) {
    planes[c] = {arena, stride / 2};
    arena += Up16(size_t{stride / 2} * (height / 2) + 16);
  }
}

// Copies a w x h plane into a working plane and repeats its last column and row to the working size.
void ResizeExtendPlane(const uint8_t* src, size_t src_stride, uint32_t w, uint32_t h, const Plane& dst, uint32_t ww,
                       uint32_t wh) {
  for (uint32_t r = 0; r < wh; ++r) {
    // Rows past the end repeat row h - 1, and a width of 1000 worked at 1008 gets eight copies of
    // its last sample. Both w and h must be at least 1, which the minimum sizes ensure.
    const uint8_t* s = src + std::min(r, h - 1) * src_stride;
    uint8_t* d = dst.data + size_t{r} * dst.stride;
    std::memcpy(d, s, w);
    std::memset(d + w, s[w - 1], ww - w);
  }
}

// The row kernels of each plane's two passes, from the banks' tap counts and the processor (later
// instruction sets overriding earlier ones), and the nearest-sample copy.
void ResizeInitFilterFuncs(ResizeHandle& h, const CpuInfo& cpu) {
  // Must run after the banks are built, because the choice depends on their trimmed tap counts.
  // Index 0 is luma; U and V share index 1.
  h.nearest = resize::SelectNearest(cpu);
  for (int c = 0; c < 2; ++c) {
    const Bank& hb = h.banks[c * 2];
    h.horz[c] = resize::SelectHorz(hb.taps, hb.tap_stride, cpu);
    h.vert[c] = resize::SelectVert(h.banks[c * 2 + 1].taps, cpu);
  }
}

void ResizeZoomPlane(ResizeHandle& h, const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                     bool luma) {
  const Bank& hb = h.banks[luma ? 0 : 2];
  const Bank& vb = h.banks[luma ? 1 : 3];
  const resize::HorzFilter horz = h.horz[luma ? 0 : 1];
  const resize::VertFilter vert = h.vert[luma ? 0 : 1];
  // The one-step copy needs a single tap in both directions. If only one direction has it, both
  // passes still run.
  if (hb.taps == 1 && vb.taps == 1) {
    h.nearest(src, dst, hb.pos, vb.pos, hb.out_size, vb.out_size, static_cast<ptrdiff_t>(src_stride),
              static_cast<ptrdiff_t>(dst_stride));
    return;
  }
  const int rows = h.ring_rows;
  int filtered = 0;  // source rows filtered so far
  for (int y = 0; y < vb.out_size; ++y) {
    // Rows filtered for the previous output row are reused. A window has no more rows than the
    // ring, so filtering up to last overwrites only rows before first.
    const int first = vb.pos[2 * y], last = vb.pos[2 * y + 1];
    if (filtered < first) filtered = first;  // rows below every later window are never needed
    for (; filtered <= last; ++filtered) {
      horz(src + static_cast<size_t>(filtered) * src_stride, h.ring[filtered % rows], hb.coef, hb.pos, hb.out_size,
           hb.tap_stride);
    }
    // The doubled pointer list presents the window in order without wrapping: with 8 ring rows and
    // first = 6, entries 6 to 13 are slots 6, 7 and then 0 to 5.
    vert(h.ring + first % rows, dst + static_cast<size_t>(y) * dst_stride,
         vb.coef8 + static_cast<size_t>(y) * vb.taps * 8, vb.taps, hb.out_size);
  }
}

}  // namespace

void ResizeFitOutput(uint32_t in_width, uint32_t in_height, uint32_t* out_width, uint32_t* out_height) {
  // Zero sizes are left as they are; ComputeSizes then rejects them through the minimum limits.
  if (in_height == 0 || *out_height == 0 || in_width == 0) return;
  const uint64_t in_aspect = (uint64_t{in_width} << 16) / in_height;
  const uint64_t out_aspect = (uint64_t{*out_width} << 16) / *out_height;
  if (in_aspect == out_aspect) return;
  if (in_aspect <= out_aspect) {
    // 640 x 480 into 1280 x 720 gives 640 * 720 / 480 = 960, leaving two bars of 160. Raising w
    // until the remainder divides by 4 makes each bar an even width, so its chroma half is whole.
    uint64_t w = uint64_t{in_width} * *out_height / in_height;
    while (w < *out_width && (*out_width - w) % 4 != 0) ++w;
    if (w > 0 && w < *out_width) *out_width = static_cast<uint32_t>(w);
  } else {
    // Here the height itself is raised to a multiple of 4: 1920 x 1080 into 1280 x 1024 gives 720.
    // If the rounding reaches the full output height, nothing changes and there are no bars.
    uint64_t h = uint64_t{in_height} * *out_width / in_width;
    while (h % 4 != 0) ++h;
    if (h > 0 && h < *out_height) *out_height = static_cast<uint32_t>(h);
  }
}

void ResizeCropInput(uint32_t* in_width, uint32_t* in_height, uint32_t out_width, uint32_t out_height) {
  if (*in_height == 0 || out_height == 0 || out_width == 0) return;
  const uint64_t in_aspect = (uint64_t{*in_width} << 16) / *in_height;
  const uint64_t out_aspect = (uint64_t{out_width} << 16) / out_height;
  if (in_aspect == out_aspect) return;
  // The kept part is rounded down, so it cannot exceed the input. 640 x 480 for a 1280 x 720
  // output keeps 360 rows; 1920 x 1080 for 640 x 640 gives 1080 columns, cut to 1072.
  if (in_aspect < out_aspect) {
    *in_height = static_cast<uint32_t>(uint64_t{out_height} * *in_width / out_width) & ~3u;
  } else {
    *in_width = static_cast<uint32_t>(uint64_t{out_width} * *in_height / out_height) & ~15u;
  }
}

// The answer holds only for the same sizes, strides and mode, as each can change the layout. On
// failure *memory_size is not written.
int32_t RESIZE_QuerryMem(uint32_t in_width, uint32_t in_height, uint32_t in_stride, uint32_t out_width,
                         uint32_t out_height, uint32_t out_stride, size_t* memory_size, int32_t mode) {
  if (memory_size == nullptr) return kResizeNoPointer;
  Sizes s;
  if (!ComputeSizes(in_width, in_height, in_stride, out_width, out_height, out_stride, mode, s)) return kResizeBadSize;
  *memory_size = MemoryFor(s);
  return kResizeOk;
}

// The handle may start up to 15 bytes into the block, so the caller must free the block itself,
// not the handle. *handle is written only on success.
int32_t RESIZE_Create(ResizeHandle** handle, uint32_t in_width, uint32_t in_height, uint32_t in_stride,
                      uint32_t out_width, uint32_t out_height, uint32_t out_stride, void* memory, size_t memory_size,
                      int32_t mode, const CpuInfo& cpu) {
  if (handle == nullptr) return kResizeNoHandle;
  if (memory == nullptr) return kResizeNoPointer;
  Sizes s;
  if (!ComputeSizes(in_width, in_height, in_stride, out_width, out_height, out_stride, mode, s)) return kResizeBadSize;
  if (memory_size < MemoryFor(s)) return kResizeMemoryTooSmall;

  auto* arena = static_cast<uint8_t*>(memory);
  // An address ending in 8 moves up by 8; an aligned one moves by 16 & 15 = 0.
  arena += (16 - (reinterpret_cast<uintptr_t>(arena) & 15)) & 15;
  auto* h = new (arena) ResizeHandle();
  arena += Up16(sizeof(ResizeHandle));
  h->mode = mode;
  h->s = s;
  // Each build starts where the previous one left the arena, and the order fixes the bank indices
  // used everywhere else. The first failure stops the chain.
  const bool built = ResizeBuildBank(s.in_w, s.wout_w, false, arena, h->banks[0]) &&
                     ResizeBuildBank(s.in_h, s.wout_h, true, arena, h->banks[1]) &&
                     ResizeBuildBank(s.in_w / 2, s.wout_w / 2, false, arena, h->banks[2]) &&
                     ResizeBuildBank(s.in_h / 2, s.wout_h / 2, true, arena, h->banks[3]);
  // The trimmed counts are tested, so a ratio whose base count is above the limit can still pass.
  if (!built || h->banks[1].taps > kMaxVerticalTaps || h->banks[3].taps > kMaxVerticalTaps) return kResizeBadBank;
  h->internal_in = NeedsInternalInput(s);
  h->internal_out = NeedsInternalOutput(s);
  if (h->internal_in) LayOutPlanes(arena, s.win_stride, s.win_h, h->in_planes);
  if (h->internal_out) LayOutPlanes(arena, s.wout_stride, s.wout_h, h->out_planes);
  h->ring_rows = std::max(h->banks[1].taps, h->banks[3].taps);
  h->ring = reinterpret_cast<int16_t**>(arena);
  arena += Up16(sizeof(int16_t*) * 2 * static_cast<size_t>(h->ring_rows));
  for (int r = 0; r < h->ring_rows; ++r) {
    // Slots r and r + ring_rows share one row of memory. It is sized for luma, so the half-width
    // chroma rows fit too.
    h->ring[r] = h->ring[r + h->ring_rows] = reinterpret_cast<int16_t*>(arena);
    arena += Up16(size_t{s.wout_w} * 2 + 32);
  }
  ResizeInitFilterFuncs(*h, cpu);
  h->created = true;
  *handle = h;
  return kResizeOk;
}

namespace {

int32_t Zoom(ResizeHandle* handle, const ResizePicture* in, const ResizePicture* out, int32_t mode, int planes) {
  if (handle == nullptr) return kResizeNoHandle;
  if (!handle->created) return kResizeNotCreated;
  if (in == nullptr || out == nullptr || in->y == nullptr || out->y == nullptr) return kResizeNoPicture;
  if (planes == 3 && (in->u == nullptr || in->v == nullptr || out->u == nullptr || out->v == nullptr)) {
    return kResizeNoPicture;
  }
  auto aligned = [](const void* p, uintptr_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; };
  if (!aligned(in->y, 16) || !aligned(out->y, 16)) return kResizeUnaligned;
  if (planes == 3 && (!aligned(in->u, 8) || !aligned(in->v, 8) || !aligned(out->u, 8) || !aligned(out->v, 8))) {
    return kResizeUnaligned;
  }
  ResizeHandle& h = *handle;
  const Sizes& s = h.s;
  // The crop mode reads the centre of the full input.
  size_t luma_offset = 0, chroma_offset = 0;
  (void)mode;  // the configuration's mode decides; the argument names it again for the caller
  if (h.mode == kResizeCrop) {
    // A crop cuts one side only, so one kind of offset is enough. Even offsets halve exactly for
    // chroma: cutting 480 rows to 360 skips 60 luma rows and 30 chroma rows.
    if (s.in_h < s.in_h_full) {
      const uint32_t rows = ((s.in_h_full - s.in_h) / 2) & ~1u;
      luma_offset = size_t{rows} * s.in_stride;
      chroma_offset = size_t{rows / 2} * (s.in_stride / 2);
    } else if (s.in_w < s.in_w_full) {
      const uint32_t cols = ((s.in_w_full - s.in_w) / 2) & ~1u;
      luma_offset = cols;
      chroma_offset = cols / 2;
    }
  }
  // The fit mode fills the bars black and writes the picture at the centre.
  size_t out_luma_offset = 0, out_chroma_offset = 0;
  // The whole requested area is painted first and the picture then overwrites its centre, so this
  // must come before the plane loop. Luma 16 with chroma 128 is black in limited-range YUV.
  if (h.mode == kResizeFit && (s.out_w < s.out_w_req || s.out_h < s.out_h_req)) {
    for (uint32_t r = 0; r < s.out_h_req; ++r) std::memset(out->y + size_t{r} * s.out_stride, 16, s.out_w_req);
    if (planes == 3) {
      for (uint32_t r = 0; r < s.out_h_req / 2; ++r) {
        std::memset(out->u + size_t{r} * (s.out_stride / 2), 128, s.out_w_req / 2);
        std::memset(out->v + size_t{r} * (s.out_stride / 2), 128, s.out_w_req / 2);
      }
    }
    if (s.out_h < s.out_h_req) {
      const uint32_t rows = ((s.out_h_req - s.out_h) / 2) & ~1u;
      out_luma_offset = size_t{rows} * s.out_stride;
      out_chroma_offset = size_t{rows / 2} * (s.out_stride / 2);
    } else {
      const uint32_t cols = ((s.out_w_req - s.out_w) / 2) & ~1u;
      out_luma_offset = cols;
      out_chroma_offset = cols / 2;
    }
  }
  const uint8_t* src[3] = {in->y + luma_offset, planes == 3 ? in->u + chroma_offset : nullptr,
                           planes == 3 ? in->v + chroma_offset : nullptr};
  uint8_t* dst[3] = {out->y + out_luma_offset, planes == 3 ? out->u + out_chroma_offset : nullptr,
                     planes == 3 ? out->v + out_chroma_offset : nullptr};
  for (int p = 0; p < planes; ++p) {
    const uint32_t div = p == 0 ? 1 : 2;
    const uint32_t in_stride = s.in_stride / div;
    const uint8_t* source = src[p];
    size_t source_stride = in_stride;
    if (h.internal_in) {
      ResizeExtendPlane(src[p], in_stride, s.in_w / div, s.in_h / div, h.in_planes[p], s.win_w / div, s.win_h / div);
      source = h.in_planes[p].data;
      source_stride = h.in_planes[p].stride;
    }
    uint8_t* target = h.internal_out ? h.out_planes[p].data : dst[p];
    const size_t target_stride = h.internal_out ? h.out_planes[p].stride : s.out_stride / div;
    // Working and real sizes must both agree. Widths of 1000 and 1008 share the working width 1008
    // but still need the filters.
    if (s.win_w == s.wout_w && s.win_h == s.wout_h && s.in_w == s.out_w && s.in_h == s.out_h) {
      ResizeCopyPlane(source, source_stride, target, target_stride, s.out_w / div, s.out_h / div);
    } else {
      ResizeZoomPlane(h, source, source_stride, target, target_stride, p == 0);
    }
    if (h.internal_out) {
      // Only the real size goes back, so nothing is written beyond the picture's width in the
      // caller's rows.
      ResizeCopyPlane(target, target_stride, dst[p], s.out_stride / div, s.out_w / div, s.out_h / div);
    }
  }
  return kResizeOk;
}

}  // namespace

int32_t RESIZE_Zoom(ResizeHandle* handle, const ResizePicture* in, const ResizePicture* out, int32_t mode) {
  return Zoom(handle, in, out, mode, 3);
}

int32_t RESIZE_ZoomY(ResizeHandle* handle, const uint8_t* in_y, uint8_t* out_y, int32_t mode) {
  // The cast only satisfies the struct's field type; Zoom reads the input through const pointers.
  // With one plane, the null chroma fields are accepted.
  const ResizePicture in{const_cast<uint8_t*>(in_y), nullptr, nullptr};
  const ResizePicture out{out_y, nullptr, nullptr};
  return Zoom(handle, &in, &out, mode, 1);
}

// Reports trimmed counts, so a direction whose source and working output sizes are equal shows 1.
// The handle is not checked and must come from a successful RESIZE_Create.
ResizeTaps ResizeBankTaps(const ResizeHandle* handle) {
  ResizeTaps t{};
  for (int i = 0; i < 4; ++i) t.taps[i] = handle->banks[i].taps;
  return t;
}

}  // namespace ovx_engine
