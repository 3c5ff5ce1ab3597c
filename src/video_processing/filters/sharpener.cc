/*
 * Sharpens a luma plane in place and, separately, smooths faint ringing with two worker threads.
 * Sharpening saves the input, maps the edges, runs the strong pass and on large frames the mild
 * one, then merges the saved input back by edge map and brightness. De-ringing builds a mask of
 * faint steps, hands each worker a band of 2 x 2 blocks and waits for both. The workers read the
 * unfiltered copy and write separate rows of the frame, so the lock guards just the hand-over and
 * not the filtering.
 */
#include "video_processing/filters/sharpener.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_video/colour/guided_bgra.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// The edge map: 255 where the luma changes by more than 20 towards the row two below.
void SharpEdgeMap(uint8_t* map, const uint8_t* y, int w, int h) {
  std::memset(map, 0, static_cast<size_t>(w) * h);
  // Rounds the tested width down to a multiple of 16, but not below 16: width 640 gives 624, so
  // columns 2 to 623 are tested. Untested pixels stay 0, which SharpMerge reads as no edge.
  const int w16 = std::max(16, (w - 2) / 16 * 16);
  for (int r = 0; r + 2 < h; ++r) {
    const uint8_t* row = y + static_cast<size_t>(r) * w;
    const uint8_t* below = row + 2 * w;
    uint8_t* m = map + static_cast<size_t>(r) * w;
    for (int x = 2; x < std::min(w16, w - 2); ++x) {
      const int c = row[x];
      // The first 16 columns compare straight down, later ones two columns to the right; x stops
      // before w - 2, so below[x + 2] stays inside the row.
      const int other = x < 16 ? below[x] : below[x + 2];
      m[x] = std::abs(c - below[x - 2]) > 20 || std::abs(c - other) > 20 ? 255 : 0;
    }
  }
}

struct Means {
  int c, m3, m5;
};
Means BoxMeans(const uint8_t* y, int stride, int x, int r) {
  int s3 = 0, s5 = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const int v = y[static_cast<ptrdiff_t>(r + dy) * stride + x + dx];
      s5 += v;
      if (std::abs(dx) <= 1 && std::abs(dy) <= 1) s3 += v;
    }
  }
  // The factors fall just short of 65536 / 9 and 65536 / 25, so a flat area of 100 gives 900 x
  // 7281 >> 16 = 99 and 2500 x 2621 >> 16 = 99. Both means lose the same 1, and the shifts in the
  // two passes bring the resulting lift back to 0.
  return {y[static_cast<ptrdiff_t>(r) * stride + x], (s3 * 7281) >> 16, (s5 * 2621) >> 16};
}

#if defined(__SSE2__)
// The 3 x 3 and 5 x 5 means of eight neighbouring pixels (columns x .. x + 7 of row r), in 16-bit lanes:
// (sum x 7281) >> 16 and (sum x 2621) >> 16 are the high halves of 16-bit products.
struct MeansV {
  __m128i c, m3, m5;
};
inline __m128i Row8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
// The largest sum, 25 x 255 = 6375, fits a 16-bit lane. The loads reach from column x - 2 to x + 9
// and two rows up and down, so callers must stay that far inside the plane.
MeansV BoxMeans8(const uint8_t* y, int stride, int x, int r) {
  __m128i s3 = _mm_setzero_si128(), s5 = _mm_setzero_si128();
  for (int dy = -2; dy <= 2; ++dy) {
    const uint8_t* row = y + static_cast<ptrdiff_t>(r + dy) * stride + x;
    const __m128i l2 = Row8(row - 2), l1 = Row8(row - 1), c0 = Row8(row), r1 = Row8(row + 1), r2 = Row8(row + 2);
    const __m128i three = _mm_add_epi16(_mm_add_epi16(l1, c0), r1);
    s5 = _mm_add_epi16(s5, _mm_add_epi16(three, _mm_add_epi16(l2, r2)));
    if (dy >= -1 && dy <= 1) s3 = _mm_add_epi16(s3, three);
  }
  return {Row8(y + static_cast<ptrdiff_t>(r) * stride + x), _mm_mulhi_epu16(s3, _mm_set1_epi16(7281)),
          _mm_mulhi_epu16(s5, _mm_set1_epi16(2621))};
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
#endif

// Strong pass: half the difference to the 3 x 3 mean added above it, one and a half below, and half the
// difference between the two means, for the eight pixels of row r from column s on.
void SharpStrong8(uint8_t* y, int w, int s, int r, bool vector) {
#if defined(__SSE2__)
  if (vector) {
    const MeansV m = BoxMeans8(y, w, s, r);
    const __m128i d = _mm_sub_epi16(m.c, m.m3);
    // t is the sign of d, which makes gain 2 above the mean, 4 on it and 6 below. The arithmetic
    // shift rounds down like the >> of the plain form, so both give the same bytes.
    const __m128i t = _mm_max_epi16(_mm_min_epi16(d, _mm_set1_epi16(1)), _mm_set1_epi16(-1));
    const __m128i gain = _mm_sub_epi16(_mm_set1_epi16(4), _mm_add_epi16(t, t));
    const __m128i diff = _mm_sub_epi16(m.m3, m.m5);
    const __m128i lift = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(diff, diff), _mm_mullo_epi16(gain, d)), 2);
    Store8(y + static_cast<size_t>(r) * w + s, _mm_add_epi16(m.c, lift));  // packus clamps to 0..255
    return;
  }
#endif
  // All eight results are held back until the group is computed. Stored one by one, a pixel would
  // read its left neighbour already sharpened, which the vector form does not do.
  int out[8];
  for (int i = 0; i < 8; ++i) {
    const Means m = BoxMeans(y, w, s + i, r);
    const int d = m.c - m.m3;
    const int t = std::clamp(d, -1, 1);
    // With c = 100, m3 = 90, m5 = 80 the lift is (20 + 2 x 10) >> 2 = 10, giving 110. With c = 80,
    // m3 = 90, m5 = 85 it is (10 - 6 x 10) >> 2 = -13, giving 67.
    out[i] = std::clamp(m.c + ((2 * (m.m3 - m.m5) + (4 - 2 * t) * d) >> 2), 0, 255);
  }
  for (int i = 0; i < 8; ++i) y[static_cast<size_t>(r) * w + s + i] = static_cast<uint8_t>(out[i]);
}

// Mild pass: half the difference between the 3 x 3 and the 5 x 5 mean.
void SharpMild8(uint8_t* y, int w, int s, int r, bool vector) {
#if defined(__SSE2__)
  if (vector) {
    const MeansV m = BoxMeans8(y, w, s, r);
    Store8(y + static_cast<size_t>(r) * w + s, _mm_add_epi16(m.c, _mm_srai_epi16(_mm_sub_epi16(m.m3, m.m5), 1)));
    return;
  }
#endif
  int out[8];
  for (int i = 0; i < 8; ++i) {
    const Means m = BoxMeans(y, w, s + i, r);
    out[i] = std::clamp(m.c + ((m.m3 - m.m5) >> 1), 0, 255);
  }
  for (int i = 0; i < 8; ++i) y[static_cast<size_t>(r) * w + s + i] = static_cast<uint8_t>(out[i]);
}

// In place, top to bottom and left to right, eight pixels at a time: each group reads the groups before it
// as already sharpened.
void SharpStrongPlane(uint8_t* y, int w, int h, bool vector) {
  if (h < 7) return;
  // These margins keep the 5 x 5 window inside the plane. At width 640 the last group starts at
  // column 627 and ends at 634.
  for (int r = 2; r <= h - 5; ++r) {
    for (int s = 3; s + 8 < w - 3; s += 8) SharpStrong8(y, w, s, r, vector);
  }
}

// Works on what the strong pass left, with wider margins: at width 1280 the groups cover columns 5
// to 1268.
void SharpMildPlane(uint8_t* y, int w, int h, bool vector) {
  if (h < 11) return;
  for (int r = 2; r <= h - 9; ++r) {
    for (int s = 5; s + 8 < w - 5; s += 8) SharpMild8(y, w, s, r, vector);
  }
}

// Keeps the sharpened value only on edges and below 225.
void SharpMerge(uint8_t* y, const uint8_t* input, const uint8_t* map, int w, int h) {
  const int w8 = w / 8 * 8;
  for (int r = 1; r < h; ++r) {
    for (int x = 0; x < w8; ++x) {
      const size_t at = static_cast<size_t>(r) * w + x;
      // The limit is tested on the sharpened value, so an edge pixel raised to 225 or more falls
      // back to its input rather than being clipped.
      if (!(map[at] == 255 && y[at] < 225)) y[at] = input[at];
    }
  }
}

}  // namespace

void SharpenStrongPlane(uint8_t* y, int w, int h, bool vector) { SharpStrongPlane(y, w, h, vector); }
void SharpenMildPlane(uint8_t* y, int w, int h, bool vector) { SharpMildPlane(y, w, h, vector); }

int32_t SharpenSimdLevel(const CpuInfo& cpu) { return ColorSimdLevel(cpu); }

VIESharpener::VIESharpener(const CpuInfo& cpu) : state_(SharpenSimdLevel(cpu) >= 2 ? 0 : -1) {}

int32_t VIESharpener::sharpenProcess(uint8_t* luma, uint32_t length, uint32_t width, uint32_t height) {
  if (state_ != 0 || luma == nullptr || width == 0 || height == 0) return -1;
  const size_t area = size_t{width} * height;
  if (length < area) return -1;
  // Both buffers get the same size, so testing one covers both. A 640 x 360 frame takes 460800
  // bytes for each, and later frames of up to that many pixels need no new allocation.
  if (input_copy_.size() < 2 * area) {
    try {
      input_copy_.assign(2 * area, 0);
      edge_map_.assign(2 * area, 0);
    } catch (const std::bad_alloc&) {
      input_copy_ = {};  // no buffers: the frame is rendered unsharpened, the next one tries again
      edge_map_ = {};
      return -1;
    }
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "allocate 2 memory for sharper: 2x%d", static_cast<int>(2 * area));
  }
  std::memcpy(input_copy_.data(), luma, area);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // The copy and the edge map must be taken before the passes, which overwrite luma.
  SharpEdgeMap(edge_map_.data(), luma, w, h);
  SharpStrongPlane(luma, w, h, true);
  if (std::max(width, height) >= 1280 && std::min(width, height) >= 720) SharpMildPlane(luma, w, h, true);
  SharpMerge(luma, input_copy_.data(), edge_map_.data(), w, h);
  return 0;
}

// ---- de-ringing ----

namespace {

// One worker's input. The tables are built once in DeringCreate; the rows, sizes and pointers are
// set anew by each dispatch, and the planes still belong to the caller.
struct DeringJob {
  std::vector<int32_t> weights;      // 16 - (d >> 8), 0 from 4096 on
  std::vector<uint32_t> reciprocal;  // 65536 / k
  int first_row = 0, end_row = 0;    // block rows
  const uint8_t* mask = nullptr;
  const uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
  int width = 0, height = 0;
};

// Takes height before width, unlike the plane functions above. Marks odd rows only, because
// DeringBlocks looks a block up at its lower left pixel. A width below 18 makes w16 zero and
// leaves the mask empty.
void DeringMask(uint8_t* mask, const uint8_t* y, int h, int w) {
  std::memset(mask, 0, static_cast<size_t>(w) * h);
  if (h <= 4) return;
  const int w16 = (w - 2) / 16 * 16;
  auto faint = [](int d) { return d >= 3 && d <= 15; };
  const int last = std::min(w16, w - 2);
  for (int r = 1; r <= 1 + 2 * ((h - 5) / 2); r += 2) {
    const uint8_t* row = y + static_cast<size_t>(r) * w;
    int x = 1;
#if defined(__SSE2__)
    // Sixteen columns a step: a difference d is faint when d - 3, taken modulo 256, is at most 12.
    const __m128i three = _mm_set1_epi8(3), twelve = _mm_set1_epi8(12);
    auto faint16 = [&](__m128i a, __m128i b) {
      const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
      // A step of 2 wraps to 255 and fails, 3 gives 0 and 15 gives 12, which pass, and 16 gives
      // 13, which fails.
      const __m128i t = _mm_sub_epi8(d, three);
      return _mm_cmpeq_epi8(_mm_min_epu8(t, twelve), t);
    };
    for (; x + 16 <= last + 1; x += 16) {
      auto at = [&](ptrdiff_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + offset)); };
      const __m128i c = at(0);
      const __m128i any = _mm_or_si128(_mm_or_si128(faint16(c, at(-1)), faint16(c, at(1))),
                                       _mm_or_si128(faint16(c, at(-w)), faint16(c, at(w))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + static_cast<size_t>(r) * w + x), any);
    }
#endif
    for (; x <= last; ++x) {
      const int c = row[x];
      if (faint(std::abs(c - row[x - 1])) || faint(std::abs(c - row[x + 1])) || faint(std::abs(c - row[x - w])) ||
          faint(std::abs(c - row[x + w]))) {
        mask[static_cast<size_t>(r) * w + x] = 255;
      }
    }
  }
}

void DeringBlocks(const DeringJob& job) {
  const int w = job.width, h = job.height;
  const uint8_t* src = job.source;
  const uint8_t* u = src + static_cast<size_t>(w) * h;
  const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  const int cw = w / 2;
  auto luma = [&](int row, int col) { return static_cast<int>(src[static_cast<size_t>(row) * w + col]); };
  auto chroma_distance = [&](int r0, int x0, int r1, int x1) {
    const int du = u[r0 * cw + x0] - u[r1 * cw + x1], dv = v[r0 * cw + x0] - v[r1 * cw + x1];
    return du * du + dv * dv;
  };
  auto weight = [&](int own, int other, int c) {
    // With equal chroma, a luma step of 10 gives 100 and weight 16, a step of 40 gives 1600 and
    // weight 10, and a step of 64 gives 4096 and weight 0, so strong edges are not blurred.
    const int distance = (own - other) * (own - other) + c;  // at most 3 x 255 x 255
    const size_t e = static_cast<size_t>(distance);
    return e < job.weights.size() ? job.weights[e] : 0;
  };
  for (int r = job.first_row; r < job.end_row; ++r) {
    for (int x = 1; x <= w / 2 - 2; ++x) {
      if (job.mask[static_cast<size_t>(2 * r + 1) * w + 2 * x] == 0) continue;
      const int tl = luma(2 * r, 2 * x), tr = luma(2 * r, 2 * x + 1);
      const int bl = luma(2 * r + 1, 2 * x), br = luma(2 * r + 1, 2 * x + 1);
      const int cl = chroma_distance(r, x, r, x - 1), cb = chroma_distance(r, x, r + 1, x);
      const int ca = chroma_distance(r, x, r - 1, x);
      struct Pixel {
        int own, row, col;
        int n[3];
      };
      // The neighbours must stay in the order left, below, above, since n[k] is weighted with the
      // chroma distance c[k].
      const Pixel pixels[4] = {
          {tl, 2 * r, 2 * x, {luma(2 * r, 2 * x - 1), bl, luma(2 * r - 1, 2 * x)}},
          {tr, 2 * r, 2 * x + 1, {tl, br, luma(2 * r - 1, 2 * x + 1)}},
          {bl, 2 * r + 1, 2 * x, {luma(2 * r + 1, 2 * x - 1), luma(2 * r + 2, 2 * x), tl}},
          {br, 2 * r + 1, 2 * x + 1, {bl, luma(2 * r + 2, 2 * x + 1), tr}},
      };
      const int c[3] = {cl, cb, ca};
      for (const Pixel& p : pixels) {
        // The pixel itself weighs 16 and each neighbour at most 16, so total runs from 16 to 64.
        // For 100 with neighbours 100, 110 and 180 and equal chroma the weights are 16, 16 and 0:
        // 4960 x 1365 >> 16 = 103.
        int sum = 16 * p.own, total = 16;
        for (int k = 0; k < 3; ++k) {
          const int wk = weight(p.own, p.n[k], c[k]);
          sum += wk * p.n[k];
          total += wk;
        }
        const uint32_t value =
            (static_cast<uint32_t>(sum) * job.reciprocal[static_cast<size_t>(std::min(total, 129))]) >> 16;
        job.destination[static_cast<size_t>(p.row) * w + p.col] = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
      }
    }
  }
}

}  // namespace

// Each context runs two workers of its own; they wait for their job without a time limit and end only when
// the context is released, so a pause in the video never costs a frame.
struct DeringContext {
  bool enabled = false;
  DeringJob jobs[2];
  ovx_engine::Mutex lock;
  ovx_engine::ConditionVariable wake, done;
  // Raised once a dispatch; a worker has a job while its own seen entry differs. A wake-up without
  // a new job therefore sends it back to waiting.
  unsigned generation = 0;
  int pending = 0;
  bool quit = false;
  unsigned seen[2] = {0, 0};
  std::unique_ptr<ThreadWrapper> workers[2];

  // One job a call; false once the context is released.
  bool Work(int index) {
    {
      std::unique_lock<ovx_engine::Mutex> hold(lock);
      wake.wait(hold, [&] { return quit || generation != seen[index]; });
      if (quit) return false;
      seen[index] = generation;
    }
    // Runs without the lock so that both workers filter at the same time. The job cannot change
    // meanwhile, because the dispatcher waits until pending is 0.
    DeringBlocks(jobs[index]);
    std::lock_guard<ovx_engine::Mutex> hold(lock);
    if (--pending == 0) done.notify_all();
    return true;
  }
};

namespace {
// The two workers, one for each half of the blocks.
bool DeringWorkerA(DeringContext* ctx) { return ctx->Work(0); }
bool DeringWorkerB(DeringContext* ctx) { return ctx->Work(1); }
}  // namespace

bool DeringCpuGate(const CpuInfo& cpu) {
  if (cpu.brand.find("i7") == std::string::npos) return false;
  const size_t at = cpu.brand.find("@ ");
  if (at == std::string::npos) return false;
  // Parsing stops at the first character after the number: a brand with "i7" and "@ 3.40GHz"
  // passes, one with "@ 2.80GHz" does not.
  return std::strtod(cpu.brand.c_str() + at + 2, nullptr) >= 3.0;
}

int32_t DeringCreate(DeringContext** context, const CpuInfo& cpu) {
  if (context == nullptr) return 5;
  auto* ctx = new (std::nothrow) DeringContext();
  if (ctx == nullptr) return 1;
  ctx->enabled = DeringCpuGate(cpu) && SharpenSimdLevel(cpu) >= 2;
  for (DeringJob& job : ctx->jobs) {
    job.weights.resize(196608);
    for (size_t d = 0; d < job.weights.size(); ++d) job.weights[d] = d < 4096 ? 16 - static_cast<int32_t>(d >> 8) : 0;
    job.reciprocal.resize(130);
    job.reciprocal[0] = 0;
    job.reciprocal[1] = job.reciprocal[2] = 32767;
    for (uint32_t k = 3; k < 130; ++k) job.reciprocal[k] = 65536 / k;
  }
  static constexpr const char* kNames[2] = {"DeringWorkerA", "DeringWorkerB"};
  static constexpr bool (*kWorkers[2])(DeringContext*) = {DeringWorkerA, DeringWorkerB};
  for (int i = 0; i < 2; ++i) {
    ctx->workers[i] =
        std::make_unique<ThreadWrapper>([ctx, i] { return kWorkers[i](ctx); }, kNormalPriority, kNames[i]);
    // The worker that failed to start is dropped first, so DeringRelease stops just those that did
    // start.
    if (!ctx->workers[i]->Start()) {
      ctx->workers[i].reset();
      DeringRelease(ctx);
      *context = nullptr;
      return 2;
    }
  }
  *context = ctx;
  return 0;
}

int32_t DeringDispatch(uint8_t* luma, const uint8_t* copy, uint8_t* mask, DeringContext* context, uint32_t width,
                       uint32_t height) {
  if (luma == nullptr || copy == nullptr || mask == nullptr || context == nullptr) return 5;
  // On a processor that fails the gate the call succeeds and leaves the frame as it is, whatever
  // its size.
  if (!context->enabled) return 0;
  if (width < 8 || height < 8 || width > 16384 || height > 16384) return 5;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  DeringMask(mask, copy, h, w);
  // Block rows 0, h/4 and h/2 - 1 are not filtered: each worker's rows read one block row on each side.
  const int rows[2][2] = {{1, h / 4}, {h / 4 + 1, h / 2 - 1}};
  // One dispatch at a time per context: the wait below gives up the lock, and a second caller
  // could then overwrite the jobs. At height 720 the workers take block rows 1 to 179 and 181 to
  // 358.
  std::unique_lock<ovx_engine::Mutex> hold(context->lock);
  for (int i = 0; i < 2; ++i) {
    DeringJob& job = context->jobs[i];
    job.first_row = rows[i][0];
    job.end_row = rows[i][1];
    job.mask = mask;
    job.source = copy;
    job.destination = luma;
    job.width = w;
    job.height = h;
  }
  context->pending = 2;
  ++context->generation;
  context->wake.notify_all();
  context->done.wait(hold, [&] { return context->pending == 0; });
  return 0;
}

void DeringRelease(DeringContext* context) {
  if (context == nullptr) return;
  {
    std::lock_guard<ovx_engine::Mutex> hold(context->lock);
    // Set under the lock so that a worker about to wait cannot miss it. No dispatch may be in
    // progress, since a worker that sees quit leaves without lowering pending.
    context->quit = true;
  }
  context->wake.notify_all();
  for (auto& worker : context->workers) {
    if (worker != nullptr) worker->Stop();
  }
  delete context;
}

}  // namespace ovx_engine
