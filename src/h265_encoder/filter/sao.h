#pragma once
// Sample adaptive offset of one LCU right after its deblocking: statistics of source minus deblocked samples,
// a rate-distortion choice of the offsets (or of merging with the left or upper LCU), and their application
// to the reconstructed picture with a delay of 9 samples, so that every offset is computed from deblocked
// samples that carry no offset yet. The LCU keeps small working copies of the deblocked samples; the rows
// share one saved row per component and one line of parameter records, made safe without locks by the
// wavefront order (a row starts LCU X only after the row above has finished LCU X + 1).
//
// SAO works on the coded picture size (a multiple of 8), as a decoder does: at a width of 1366 the coded
// width is 1368, and the last two columns are filtered like any other.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "h265_encoder/records/rd_cabac_state.h"
#include "h265_encoder/records/sao_params.h"

namespace ovx_h265e {

// Statistics of one component of one LCU: rows 0..3 the edge classes (entries 0..4 by category), row 4 band
// offset (band b at entry b + 1).
struct SaoCompStats {
  std::array<std::array<int32_t, 33>, 5> iCount = {};
  std::array<std::array<int32_t, 33>, 5> iSum = {};
};

// Kernels (the primitive table's SAO entries hold these or their vector forms).
using SaoDiffKernel = void (*)(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked,
                               int32_t size, ptrdiff_t deblocked_stride);
using SaoSignKernel = void (*)(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count);
using SaoStatsKernel = void (*)(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0,
                                int8_t* signs1, int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoDiff_C(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked, int32_t size,
               ptrdiff_t deblocked_stride);
void SaoSign_C(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count);
void SaoStatsBo_C(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                  int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE0_C(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                  int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE1_C(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                  int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE2_C(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                  int32_t width, int32_t height, int32_t* sums, int32_t* counts);
void SaoStatsE3_C(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0, int8_t* signs1,
                  int32_t width, int32_t height, int32_t* sums, int32_t* counts);

struct SaoKernels {
  SaoDiffKernel SaoDiffW64 = SaoDiff_C;
  SaoDiffKernel SaoDiff = SaoDiff_C;
  SaoSignKernel SaoSign = SaoSign_C;
  SaoStatsKernel SaoStatsBo = SaoStatsBo_C;
  SaoStatsKernel SaoStatsE0 = SaoStatsE0_C;
  SaoStatsKernel SaoStatsE1 = SaoStatsE1_C;
  SaoStatsKernel SaoStatsE2 = SaoStatsE2_C;
  SaoStatsKernel SaoStatsE3 = SaoStatsE3_C;
};
// The statistics kernels the primitive table holds.
SaoKernels SaoTableKernels();

// Adds the statistics of component `component` of LCU (col, row): `src` the LCU's compact source (row stride
// S), `deblocked` the LCU's first sample in the deblocked copy (row stride S + 10). `width` and `height` are
// the coded luma picture size.
void SaoStatistics(SaoCompStats& stats, const uint8_t* src, const uint8_t* deblocked, int col, int row, int num_cols,
                   int num_rows, int width, int height, int component, const SaoKernels& kernels = {});

// Picture-wide state shared by the row workers.
class SaoPicture {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  // For pictures of up to `max_width` luma samples (coded width) and `max_lcu_cols` LCU columns.
  SaoPicture(int max_width, int max_lcu_cols, const allocator_type& alloc = {});

  std::array<uint8_t*, 3> plane = {};  // reconstructed picture, first sample (with borders around)
  std::array<ptrdiff_t, 3> stride = {};
  int width = 0;  // coded size
  int height = 0;
  int lcu_cols = 0;
  int lcu_rows = 0;
  bool luma_on = false;  // slice_sao_luma_flag
  bool chroma_on = false;
  bool intra_class1 = false;  // an I or IDR picture of content class 1: SAO stays off
  double lambda = 0;          // RD lambda of luma
  double chroma_weight = 1;   // 2^((QP - QPc) / 3)

  std::array<std::pmr::vector<uint8_t>, 3> saved_rows;
  std::pmr::vector<SaoLcuParam> record_line;
};

// What one LCU brings to its SAO.
struct SaoLcuInput {
  int col = 0;
  int row = 0;
  std::array<const uint8_t*, 3> src = {};  // compact LCU source, strides 64, 32, 32
  bool not_all_skip = true;
  bool analysis_flag[2] = {};
};

// The state of one row worker.
class SaoRowState {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit SaoRowState(const allocator_type& alloc = {});

  static constexpr int kMargin = 10;
  static constexpr int kCopyTail = 16;  // bytes after each copy that vector kernels may read
  // Copy position (i, j) holds the deblocked, not yet offset sample of picture column x0 - 10 + i, row
  // y0 - 10 + j.
  uint8_t* Copy(int c) { return copies[static_cast<size_t>(c)].data(); }
  static int CopyStride(int c) { return (c == 0 ? 64 : 32) + kMargin; }

  std::array<std::pmr::vector<uint8_t>, 3> copies;
  SaoLcuDecision current;
  SaoLcuParam left;
  std::array<SaoCompStats, 3> stats;
};

// The estimator slots SAO prices its syntax on: it starts from `current`, leaves the contexts after the
// chosen syntax in `temporary` and works in `working`.
struct SaoEstimator {
  RdCabacState* current = nullptr;
  RdCabacState* temporary = nullptr;
  RdCabacState* working = nullptr;
};

// The decision of an LCU from its statistics into rs.current.
void SaoDecideLcu(const SaoPicture& pic, SaoRowState& rs, const SaoLcuInput& in, const SaoEstimator& est);

// The SAO of one LCU: copies, statistics, decision, application of the four delayed regions, and the
// parameter records. Then, whatever the switches, SaoSaveRows.
void SaoLcu(SaoPicture& pic, SaoRowState& rs, const SaoLcuInput& in, const SaoEstimator& est,
            const SaoKernels& kernels = {});
void SaoApplyComponent(SaoPicture& pic, SaoRowState& rs, int col, int row, int component);
void SaoApplyBlock(uint8_t* dst, const uint8_t* src, const SaoLcuParam& param, int start_x, int start_y, int end_x,
                   int end_y, int width, int height, ptrdiff_t src_stride, ptrdiff_t dst_stride, int component);
void SaoStoreParams(SaoPicture& pic, SaoRowState& rs, int col);
// Row S of each working copy into the saved rows, for the LCU row below.
void SaoSaveRows(SaoPicture& pic, SaoRowState& rs, int col);
// The lookup tables of a component from its type, band position and offsets.
void SaoBuildTables(SaoLcuParam& param, int component);

}  // namespace ovx_h265e
