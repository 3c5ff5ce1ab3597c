// The frame QP decision: the first frame, the limits after it, the hierarchy's budgets, budgets at rates whose
// window sums pass 32 bits, and the budget-based control's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pvc/rate/rate_control.h"
#include "pvc_harness.h"

namespace ovx_pvc_test {
namespace {

using ovx_pvc::ExpFx;
using ovx_pvc::LnFx;

TEST(PvcFixedPoint, LogarithmAndExponentialFollowTheRealOnes) {
  for (int k = 0; k < 90; ++k) {
    const auto v = static_cast<int64_t>(std::pow(1.37, k));
    EXPECT_NEAR(static_cast<double>(LnFx(v)), 65536.0 * std::log(v / 65536.0), 3.0) << v;
  }
  for (int64_t y = -600000; y <= 600000; y += 7919) {
    const double want = 65536.0 * std::exp(y / 65536.0);
    EXPECT_NEAR(static_cast<double>(ExpFx(y)), want, std::max(2.0, want * 2e-4)) << y;
  }
}

// A handle on one still picture, with the QP arguments under the test's control.
class RateDriver {
 public:
  explicit RateDriver(int scene_mode = 2) : pic_(ovx_test::TestScene(kW, kH).Picture(0)) {
    const PVC_INIT_PARAM p = alloc_.Init(kW, kH, scene_mode);
    if (PVC_Create(&h_, &p) != PVC_OK) h_ = nullptr;
  }
  ~RateDriver() { PVC_Delete(h_); }
  PVC_QP_OUTARGS Frame(const PVC_QP_INARGS& q, int32_t coded_bits) {
    const PVC_PREA_INARGS in = FrontArgs(pic_, q.bitrate, q.framerate);
    PVC_PREA_OUTARGS pre{};
    EXPECT_EQ(PVC_PreAnalyse(h_, &in, &pre), PVC_OK);
    PVC_QP_OUTARGS out{};
    EXPECT_EQ(PVC_CalQPInfo(h_, &q, &out), PVC_OK);
    EXPECT_EQ(out.skipFrame, 0);
    EXPECT_EQ(PVC_RcNewPostProcess(h_, coded_bits < 0 ? out.targetBits : coded_bits), PVC_OK);
    return out;
  }
  static constexpr int kW = 320, kH = 192;

 private:
  TestAllocator alloc_;
  ovx_test::I420Picture pic_;
  PVC_HANDLE h_ = nullptr;
};

TEST(PvcRate, FirstFrameIsAnIntraFrameWithinTheResetLimits) {
  RateDriver s(2);
  PVC_QP_INARGS q = FrontQpArgs(false, 2, 1000000, 30);  // not a key frame, but the first
  q.enableStrictRc = 0;
  const PVC_QP_OUTARGS out = s.Frame(q, -1);
  // The I-frame budget: bitrate r / (2F + r - 2) with r = 6 for scene mode 2.
  EXPECT_EQ(out.targetBits, 1000000 * 6 / 64);
  EXPECT_GE(out.qp, 26);
  EXPECT_LE(out.qp, 42);
}

// Whatever the scene table said for the first decision, later QPs stay within 20 to 45.
TEST(PvcRate, LimitsAreTwentyToFortyFiveAfterTheFirstDecision) {
  for (const auto& [bitrate, bits] : {std::pair{40000000, 2000}, std::pair{3000, -1}}) {
    RateDriver s(0);
    std::vector<int> qps;
    for (int i = 0; i < 40; ++i) {
      PVC_QP_INARGS q = FrontQpArgs(i == 0, 0, bitrate, 30);
      q.enableStrictRc = 0;
      qps.push_back(s.Frame(q, bits).qp);
    }
    for (size_t i = 1; i < qps.size(); ++i) {
      EXPECT_GE(qps[i], 20) << "frame " << i;
      EXPECT_LE(qps[i], 45) << "frame " << i;
    }
    EXPECT_EQ(qps.back(), bitrate > 1000000 ? 20 : 45) << "the limit is reached";
  }
}

TEST(PvcRate, HierarchyLevelsShareTheBudgetTwoHalfOneHalf) {
  RateDriver s(2);
  constexpr int32_t kRate = 900000, kBudget = kRate / 30;
  std::vector<int32_t> targets;
  for (int i = 0; i < 13; ++i) {
    PVC_QP_INARGS q = FrontQpArgs(i == 0 || i == 10, 2, kRate, 30);
    q.hierarchyFlag = 1;
    q.i3PpDiffRatioMode = 3;
    targets.push_back(s.Frame(q, kBudget).targetBits);
  }
  // Positions 4 to 7 after the key frame: levels 2, 0, 1, 0.
  EXPECT_EQ(targets[4], 2 * kBudget);
  EXPECT_EQ(targets[5], kBudget / 2);
  EXPECT_EQ(targets[6], kBudget);
  EXPECT_EQ(targets[7], kBudget / 2);
  // A key frame restarts the pattern: the frame after it is at level 0.
  EXPECT_EQ(targets[11], kBudget / 2);
  EXPECT_EQ(targets[12], kBudget);
  // Without the hierarchy every P frame has the whole budget again, whatever the mode still says.
  for (int i = 0; i < 4; ++i) {
    PVC_QP_INARGS q = FrontQpArgs(false, 2, kRate, 30);
    q.i3PpDiffRatioMode = 3;
    EXPECT_EQ(s.Frame(q, kBudget).targetBits, kBudget) << "frame " << i;
  }
}

// The window's share of the rate is the rate times its length: 1.2e11 bits here, far past 32 bits.
TEST(PvcRate, HighRatesKeepTheirBudget) {
  RateDriver s(2);
  constexpr int32_t kRate = 2000000000;
  PVC_QP_INARGS q = FrontQpArgs(true, 2, kRate, 1);
  q.slideWindowPeriod = 60;
  s.Frame(q, kRate);
  q.keyFrame = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Frame(q, kRate).targetBits, kRate) << "frame " << i;
}

TEST(PvcRate, BudgetControlStaysInItsRange) {
  for (int rc_type = 1; rc_type <= 3; ++rc_type) {
    for (int hierarchy = 0; hierarchy <= 1; ++hierarchy) {
      RateDriver s(1);
      int lowest_without_limit = 99;
      for (int i = 0; i < 50; ++i) {
        PVC_QP_INARGS q = FrontQpArgs(i == 0 || i == 30, 1, 600000, 15);
        q.rcType = rc_type;
        q.hierarchyFlag = hierarchy;
        q.i3PpDiffRatioMode = hierarchy ? 2 : 0;
        q.maxFrameSizeRatio = i < 20 ? 0.0f : 4.0f;
        const int32_t bits = (i % 5 == 0 ? 160000 : 30000) + 1000 * i;
        const PVC_QP_OUTARGS out = s.Frame(q, bits);
        EXPECT_GE(out.qp, 24) << "rcType " << rc_type << " frame " << i;
        EXPECT_LE(out.qp, 36) << "rcType " << rc_type << " frame " << i;
        if (i < 20) lowest_without_limit = std::min(lowest_without_limit, out.qp);
      }
      // A size ratio of 0 sets no largest frame size; it does not pin the step at its top.
      EXPECT_LT(lowest_without_limit, 36) << "rcType " << rc_type;
    }
  }
}

}  // namespace
}  // namespace ovx_pvc_test
