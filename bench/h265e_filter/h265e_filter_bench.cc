// In-loop filters of the screen-content encoder over a 1920x1080 picture, LCU by LCU as the row worker runs
// them: deblocking, then SAO (statistics, decision, delayed application), with the plain kernels and with
// the SSE4.1 ones. The CU layout: 16x16 inter CUs in 8x8 transform blocks, motion and residual flags drawn
// at random, a tenth of them intra. Reports pictures a second.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "h265_encoder/filter/deblock.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "h265_encoder/filter/sao.h"

namespace {

using namespace ovx_h265e;

constexpr int kWidth = 1920, kHeight = 1080, kBorder = 80;
// Rounded up to whole LCUs: 30 columns and 17 rows. The last row covers only 1080 - 16 x 64 = 56
// lines.
constexpr int kCols = (kWidth + 63) / 64, kRows = (kHeight + 63) / 64;

// Per-LCU coding data with one entry for each 4x4 unit: 64 / 4 = 16 a side, 256 in all.
struct Maps {
  std::array<uint8_t, 256> depth{}, part{}, tu{}, pred{}, cbf{}, palette{};
  std::array<int8_t, 256> qp{};
  std::array<std::array<int8_t, 256>, 2> ref{};
  std::array<std::array<MotionVector, 256>, 2> mv{};
  // The view holds pointers into this object and copies nothing, so the Maps must outlive it.
  DeblockUnitMaps View() const {
    DeblockUnitMaps m;
    m.depth = depth.data(), m.part_mode = part.data(), m.tu_depth = tu.data(), m.pred_mode = pred.data();
    m.cbf_luma = cbf.data(), m.qp = qp.data(), m.palette = palette.data();
    for (int l = 0; l < 2; ++l)
      m.ref_idx[l] = ref[static_cast<size_t>(l)].data(), m.mv[l] = mv[static_cast<size_t>(l)].data();
    return m;
  }
};

// Makes one Maps for each of the 30 x 17 = 510 LCUs. The fixed seed gives both benchmarks the same
// layout.
std::vector<Maps> Layout() {
  std::mt19937 rng(1);
  std::vector<Maps> out(static_cast<size_t>(kCols * kRows));
  for (Maps& m : out) {
    for (int cu = 0; cu < 16; ++cu) {
      const bool intra = rng() % 10 == 0;
      // Each component runs from -4 to 4. A remainder below 4 wraps in unsigned arithmetic, and
      // the cast to 16 bits brings it back as a negative number.
      const MotionVector mv{static_cast<int16_t>(rng() % 9 - 4), static_cast<int16_t>(rng() % 9 - 4)};
      const auto qp = static_cast<int8_t>(24 + rng() % 16);
      // Entries are in z-order, so 16 consecutive ones form a 16x16 square: CU 3 owns entries 48
      // to 63.
      for (int u = 16 * cu; u < 16 * cu + 16; ++u) {
        const auto z = static_cast<size_t>(u);
        // Depth 2 halves the 64-pixel LCU twice, to 16; one further transform split gives 8x8.
        m.depth[z] = 2, m.tu[z] = 1, m.pred[z] = intra ? 1 : 0, m.qp[z] = qp;
        // Drawn anew for each unit, whereas mode, motion and QP are drawn once per CU.
        m.cbf[z] = rng() % 2 ? 3 : 0;
        // A reference index of -1 marks a list as unused: both lists for intra units, the second
        // one for inter units.
        m.ref[0][z] = intra ? -1 : 0, m.ref[1][z] = -1, m.mv[0][z] = mv;
      }
    }
  }
  return out;
}

void Filters(benchmark::State& state, bool vector_kernels) {
  // Without this test the vector kernels would stop the program with an illegal instruction on an
  // older processor.
  if (vector_kernels && __builtin_cpu_supports("sse4.1") == 0) {
    state.SkipWithError("no SSE4.1");
    return;
  }
  // Luma has 80 border pixels on each side, so a row is 2080 bytes; chroma has 40 on each side, so
  // 1040.
  const int lw = kWidth + 2 * kBorder, cw = kWidth / 2 + kBorder;
  std::mt19937 rng(2);
  std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(static_cast<size_t>(lw * (kHeight + 2 * kBorder))),
                                    std::vector<uint8_t>(static_cast<size_t>(cw * (kHeight / 2 + kBorder))),
                                    std::vector<uint8_t>(static_cast<size_t>(cw * (kHeight / 2 + kBorder)))};
  for (auto& p : planes)
    for (auto& v : p) v = static_cast<uint8_t>(100 + rng() % 40);
  const std::vector<Maps> layout = Layout();
  DeblockPicture dp;
  // The plane pointers name the first picture pixel inside the border: 80 rows and 80 pixels in
  // for luma, 40 and 40 for chroma.
  dp.plane = {planes[0].data() + kBorder * lw + kBorder, planes[1].data() + kBorder / 2 * cw + kBorder / 2,
              planes[2].data() + kBorder / 2 * cw + kBorder / 2};
  dp.stride = {lw, cw, cw};
  dp.width8 = kWidth, dp.height8 = kHeight, dp.lcu_cols = kCols;
  // Only the address matters: it stands for the single reference picture, which inter units name
  // with index 0 of list 0. Being static, it stays valid for as long as the pointer is held.
  static const int kRef = 0;
  dp.ref_list[0][0] = &kRef;
  SaoKernels kernels;
  // For the plain benchmark the kernel members are left at their defaults.
  if (vector_kernels) {
    dp.ver_edge = DeblockLumaVerEdge_Sse4, dp.hor_edge = DeblockLumaHorEdge_Sse4;
    kernels.SaoStatsBo = SaoStatsBo_Sse4, kernels.SaoStatsE0 = SaoStatsE0_Sse4, kernels.SaoStatsE1 = SaoStatsE1_Sse4;
    kernels.SaoStatsE2 = SaoStatsE2_Sse4, kernels.SaoStatsE3 = SaoStatsE3_Sse4;
  }
  // 16 units for each LCU column plus 16 more make 496 entries above; the left line covers the
  // height of one LCU.
  DeblockNeighbourLine above(16 * kCols + 16), left(16);
  SaoPicture sp(kWidth, kCols);
  // SAO gets the same plane pointers as the deblocking, so it works on the pixels that were just
  // deblocked.
  sp.plane = dp.plane, sp.stride = dp.stride;
  sp.width = kWidth, sp.height = kHeight, sp.lcu_cols = kCols, sp.lcu_rows = kRows;
  sp.luma_on = sp.chroma_on = true;
  sp.lambda = 20.0;
  SaoRowState rs;
  RdCabacState current, temporary, working;
  current.ctx.fill(20);
  // Holds pointers to the three states, which therefore have to live as long as the estimator.
  const SaoEstimator est{&current, &temporary, &working};
  // One flat block of source pixels per plane is reused for every LCU; 120 lies in the middle of
  // the 100 to 139 of the picture.
  std::array<std::vector<uint8_t>, 3> src = {std::vector<uint8_t>(64 * 64, 120), std::vector<uint8_t>(32 * 32, 120),
                                             std::vector<uint8_t>(32 * 32, 120)};
  int64_t pictures = 0;
  // The planes are not refilled between passes, so each pass filters the output of the one before.
  for ([[maybe_unused]] auto _ : state) {
    // Raster order, since the neighbour lines and the SAO row state are carried from one LCU to
    // the next.
    for (int ly = 0; ly < kRows; ++ly)
      for (int lx = 0; lx < kCols; ++lx) {
        DeblockLcu(dp, lx, ly, layout[static_cast<size_t>(ly * kCols + lx)].View(), above, left);
        SaoLcuInput in;
        in.col = lx, in.row = ly;
        in.src = {src[0].data(), src[1].data(), src[2].data()};
        SaoLcu(sp, rs, in, est, kernels);
        SaoSaveRows(sp, rs, lx);
      }
    ++pictures;
  }
  // The rate divides the count by the measured time, which is wall-clock time because both
  // registrations ask for real time.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Filters, c, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Filters, sse41, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
