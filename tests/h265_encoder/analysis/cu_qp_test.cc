// The CU QPs of an analysed LCU follow the decoder's prediction: CUs with coded blocks keep their QP,
// the others take the mean of the left and above QPs, with the last coded QP outside the LCU.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory_resource>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/cu_qp.h"
#include "h265_encoder/palette/palette.h"

namespace ovx_h265e {
namespace {

struct Cu {
  int depth;
  int z;
  int qp;  // the QP the analysis coded it at
  bool coded;
  bool skip = false;
  bool palette_escapes = false;
};

void Place(CoreRowState& row, const Cu& cu) {
  LcuAnalysis& lcu = row.lcu;
  const int n = kLcuUnits >> (2 * cu.depth);
  for (int u = cu.z; u < cu.z + n; ++u) {
    const auto ui = static_cast<size_t>(u);
    lcu.depth[ui] = static_cast<uint8_t>(cu.depth);
    lcu.qp[ui] = static_cast<int8_t>(cu.qp);
    lcu.cbf[0][ui] = cu.coded && u == cu.z + n - 1 ? 1 : 0;  // a coded block anywhere in the CU counts
    lcu.skip[ui] = cu.skip ? 1 : 0;
    lcu.palette_flag[ui] = cu.palette_escapes ? 1 : 0;
  }
  if (cu.palette_escapes) {
    PaletteInfo info;
    info.escape_flag = 1;
    PackPaletteInfo(info, lcu.palette_info[static_cast<size_t>(cu.z)]);
  }
}

TEST(DeriveLcuQp, PredictionFromNeighboursAndThePreviousQp) {
  auto core = CreateCodingCore(128, 64, 1);
  ASSERT_TRUE(core);
  core->picture.width = 128;
  core->picture.height = 64;
  core->picture.syntax.bPalette = 1;
  core->picture.facts.cu_qp_delta_enabled = true;
  CoreRowState& row = *core->rows[0];
  ResetLcuAnalysis(row.lcu, 0, 0);
  row.prev_qp = 28;
  // Four 32x32 CUs; the last quarter split into 16x16 CUs: a skip CU, a palette CU with escapes, an
  // uncoded CU and a coded one.
  const Cu cus[] = {{1, 0, 30, false},
                    {1, 64, 25, true},
                    {1, 128, 30, false},
                    {2, 192, 40, false, true},
                    {2, 208, 22, false, false, true},
                    {2, 224, 40, false},
                    {2, 240, 20, true}};
  for (const Cu& cu : cus) Place(row, cu);
  DeriveLcuQp(*core, row);
  struct Expect {
    int z, qp, pred;
  };
  // CU 0: (28 + 28 + 1) / 2. CU 1 keeps 25 against (28 + 28). CU 2: left is outside, so the last QP (25),
  // above is CU 0 (28). The 16x16 CUs predict from their left and above CUs inside the LCU.
  const Expect expect[] = {{0, 28, 28},   {64, 25, 28},  {128, 27, 27}, {192, 26, 26},
                           {208, 22, 26}, {224, 27, 27}, {240, 20, 25}};
  for (const Expect& e : expect) {
    EXPECT_EQ(row.lcu.qp[static_cast<size_t>(e.z)], e.qp) << "z " << e.z;
    EXPECT_EQ(row.lcu.pred_qp[static_cast<size_t>(e.z)], e.pred) << "z " << e.z;
  }
  EXPECT_EQ(row.prev_qp, 20);  // the last CU's QP carries on to the next LCU
  EXPECT_EQ(row.lcu.qp[255], 20);

  // With QP deltas off a palette CU's escapes cannot carry a delta: it takes the prediction.
  ResetLcuAnalysis(row.lcu, 0, 0);
  row.prev_qp = 28;
  core->picture.facts.cu_qp_delta_enabled = false;
  for (const Cu& cu : cus) Place(row, cu);
  DeriveLcuQp(*core, row);
  EXPECT_EQ(row.lcu.qp[208], 26);
}

// Nodes reaching past the picture edge are split; units outside it are never visited.
TEST(DeriveLcuQp, EdgeLcuVisitsOnlyCusInside) {
  auto core = CreateCodingCore(48, 64, 1);
  ASSERT_TRUE(core);
  core->picture.width = 48;
  core->picture.height = 64;
  core->picture.facts.cu_qp_delta_enabled = true;
  CoreRowState& row = *core->rows[0];
  ResetLcuAnalysis(row.lcu, 0, 0);
  row.lcu.qp.fill(33);
  row.prev_qp = 31;
  // The left half as two 32x32 CUs, the inside part of the right half as 16x16 CUs, all uncoded.
  Place(row, {1, 0, 33, false});
  Place(row, {1, 128, 33, false});
  for (int z : {64, 96, 192, 224}) Place(row, {2, z, 33, false});
  DeriveLcuQp(*core, row);
  for (int z : {0, 64, 96, 128, 192, 224}) EXPECT_EQ(row.lcu.qp[static_cast<size_t>(z)], 31) << "z " << z;
  EXPECT_EQ(row.lcu.qp[80], 33);  // outside the picture: untouched
}

// Rate control gives each LCU its QP, and the LCU's decisions weigh rate by that QP's lambdas; without it
// (or without the tables) the picture's lambdas hold.
TEST(SetLcuLambdas, FollowTheLcuQpUnderRateControl) {
  auto core = CreateCodingCore(128, 64, 1);
  ASSERT_TRUE(core);
  std::array<uint64_t, 52> rd{};
  std::array<uint32_t, 52> root{};
  for (size_t q = 0; q < 52; ++q) rd[q] = 1000 + q, root[q] = static_cast<uint32_t>(50 + q);
  CorePicture& pic = core->picture;
  pic.rd_lambda = 7, pic.lambda2 = 8, pic.motion_lambda = 9;
  CoreRowState& row = *core->rows[0];
  row.lcu.lcu_qp = 34;
  SetLcuLambdas(*core, row);
  EXPECT_EQ(row.lcu.rd_lambda, 7u);
  EXPECT_EQ(row.lcu.motion_lambda, 9u);
  pic.rd_lambda_by_qp = rd.data();
  pic.root_lambda_by_qp = root.data();
  SetLcuLambdas(*core, row);
  EXPECT_EQ(row.lcu.rd_lambda, 1034u);
  EXPECT_EQ(row.lcu.lambda2, 84u);
  EXPECT_EQ(row.lcu.motion_lambda, 84u);
}

// Memory that runs out after a number of blocks, and knows what is still taken.
class RunningOut : public std::pmr::memory_resource {
 public:
  explicit RunningOut(int blocks) : left_(blocks) {}
  int taken() const { return taken_; }

 private:
  void* do_allocate(size_t bytes, size_t align) override {
    if (left_-- <= 0) throw std::bad_alloc();
    ++taken_;
    return std::pmr::new_delete_resource()->allocate(bytes, align);
  }
  void do_deallocate(void* p, size_t bytes, size_t align) override {
    --taken_;
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
  int left_;
  int taken_ = 0;
};

// Creation fails at whichever block memory runs out, with row states still to make among them, and gives
// every block back.
TEST(CreateCodingCore, RunningOutOfMemoryAnywhereGivesNullAndKeepsNothing) {
  bool made = false;
  for (int blocks = 0; !made && blocks < 10000; ++blocks) {
    SCOPED_TRACE(blocks);
    RunningOut memory(blocks);
    made = CreateCodingCore(128, 64, 3, &memory) != nullptr;
    EXPECT_EQ(memory.taken(), 0);
  }
  EXPECT_TRUE(made);
}

}  // namespace
}  // namespace ovx_h265e
