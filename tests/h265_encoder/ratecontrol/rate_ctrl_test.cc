// Rate control driven by synthetic per-picture costs and a model encoder whose bits fall with the quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "h265_encoder/ratecontrol/rate_ctrl.h"
#include "rc_test_support.h"

namespace ovx_h265e {
namespace {

using test::TestEncoder;

// Inputs of one simulated encoder. Rates are in kbit/s and fps1000 is the frame rate times 1000,
// so 30000 means 30 pictures a second.
struct RcSetup {
  int method = kRcVbr;
  int kbps = 2000;
  int fps1000 = 30000;
  float par = 1.5f;
  int min_qp = 10;
  int max_qp = 51;
  int crf = 26;
  int aq = 0;
  int adapt = 0;
  int width = 1280;
  int height = 720;
  int keyint = 1000;
};

// One encoder's rate control with the maps it reads, as the instance would hold them.
class RcHarness {
 public:
  // Fills the encoder context the way rate control expects to find it. The maps are sized before
  // their addresses are handed out and are not resized later, so the stored pointers stay valid.
  // pstCtrl is not set here, which is why state() is for use after Create().
  explicit RcHarness(const RcSetup& setup, int log_level = 3) : enc_(log_level) {
    rc_.pstEnc = enc_.ctx();
    H265E_RC_PARAM& create = enc_.ctx()->stCreateRc;
    create.eRCMode = static_cast<H265E_RC_MODE>(setup.method);
    create.iBitRatePAR = setup.par;
    create.iAQMode = setup.aq;
    create.iCrf = setup.crf;
    create.iMaxQP = setup.max_qp;
    rc_.pstEnc->stOptions.iKeyintMax = setup.keyint;
    // Sizes round up, so a partly covered block counts: 1280x720 gives 80x45 = 3600 blocks of
    // 16x16 and 20x12 = 240 LCUs, the last LCU row being only partly covered.
    rc_.pstEnc->iMbCols = (setup.width + 15) / 16;
    rc_.pstEnc->iMbRows = (setup.height + 15) / 16;
    rc_.pstEnc->iMbCount = rc_.pstEnc->iMbCols * rc_.pstEnc->iMbRows;
    rc_.pstEnc->iLcuCols = (setup.width + 63) / 64;
    rc_.pstEnc->iLcuRows = (setup.height + 63) / 64;
    Apply(setup);
    lcu_.resize(static_cast<size_t>(rc_.pstEnc->iLcuCols * rc_.pstEnc->iLcuRows));
    mb_qp_.resize(static_cast<size_t>(rc_.pstEnc->iMbCount));
    lcu_class_.assign(lcu_.size(), 1);
    offsets_.assign(static_cast<size_t>(rc_.pstEnc->iMbCount), 0.0f);
    static_map_.assign(static_cast<size_t>(rc_.pstEnc->iMbCount), 0);
    ref_cost_.assign(static_cast<size_t>(rc_.pstEnc->iMbCount), 0.0f);
    rc_.pstLcuQp = lcu_.data();
    rc_.pstEnc->pucMbQpMap = mb_qp_.data();
    rc_.pstEnc->piLcuClassMap = lcu_class_.data();
    screen().pucStaticMbMap = static_map_.data();
    screen().pfMbRefCost = ref_cost_.data();
    frame_.bKeptAsRef = 1;
    // Both offset pointers share one array of zeros, so AQ offsets have no influence on these
    // tests.
    frame_.pfQpOffset = offsets_.data();
    frame_.pfQpOffsetAq = offsets_.data();
    rc_.pstFrame = &frame_;
  }

  // What the control record's application writes before rate control runs.
  void Apply(const RcSetup& s) {
    rc_.pstEnc->iBitRate = s.kbps;
    rc_.pstEnc->iFrameRateArg = s.fps1000;
    rc_.pstEnc->i_rc_method = s.method;
    rc_.pstEnc->iMinQP = s.min_qp;
    // CRF runs with a top QP of 32 whatever the setup says, while the creation record keeps the
    // configured value. The adaptive mode test relies on that difference when it returns to VBR
    // and expects 44 again.
    rc_.pstEnc->iMaxQP = s.method == kRcCrf ? 32 : s.max_qp;
    enc_.ctx()->stCreateRc.iMaxQP = s.max_qp;
    rc_.pstEnc->iCrf = s.method == kRcCrf ? s.crf : 0;
    rc_.pstEnc->iAdaptRcModeEn = s.adapt;
    rc_.pstEnc->iVbvBufSize = s.method == kRcCqp ? 0 : s.kbps;
    rc_.pstEnc->iBitRatePAR = s.par;
    // At 2000 kbit/s and a ratio of 1.5, ABR gets a peak of 3000, VBR and CRF get 18000, and CQP
    // gets 0.
    rc_.pstEnc->iVbvMaxBitrate =
        s.method == kRcAbr ? static_cast<int>(s.kbps * s.par) : (s.method == kRcCqp ? 0 : 9 * s.kbps);
  }

  // RateCtrlCreate runs only after RateCtrlInit has succeeded; a failure of either gives a nonzero
  // result.
  int Create() {
    if (RateCtrlInit(rc_) != 0) return -1;
    return RateCtrlCreate(rc_);
  }

  // Starts from the setup stored by set_last, so without that call the rest would fall back to the
  // RcSetup defaults. Only a local copy is changed, so a second call again starts from the
  // creation values.
  void ChangeRate(int kbps) {
    RcSetup s = last_;
    s.kbps = kbps;
    Apply(s);
    RateCtrlReconfig(rc_);
  }

  // Codes one picture of the given lookahead cost; bits = k x cost / qscale, the way a real encoder's size
  // falls with the quantiser. Returns the picture QP.
  int Code(int frame_type, int cost, double k = 20.0) {
    // Follows the order of a real picture: type, number and costs first, then RateCtrlStart to
    // choose the QP, then RateCtrlEnd with the size that QP leads to. The reported bits thus feed
    // back into the QP of later pictures.
    const bool intra = frame_type == FRAME_TYPE_IDR || frame_type == FRAME_TYPE_I;
    if (frame_type == FRAME_TYPE_IDR) last_idr_ = frame_num_;
    rc_.pstEnc->ucRcSliceType = intra ? kRcSliceI : kRcSliceP;
    rc_.pstEnc->iFramesStarted = frame_num_;
    frame_.iFrameNum = frame_num_;
    frame_.iFrameType = frame_type;
    // Is 0 for the IDR picture itself and 1 for the picture after it, as last_idr_ was updated
    // above.
    rc_.iPicsSinceIdr = frame_num_ - last_idr_;
    // Clears the costs of the previous picture to -1, so only the two entries written next hold a
    // real cost.
    for (auto& row : frame_.aiLowresCost) {
      for (int& c : row) c = -1;
    }
    // For a P picture the intra cost is set to three times the inter cost, so prediction from the
    // reference looks clearly cheaper.
    frame_.aiLowresCost[0][0] = intra ? cost : 3 * cost;
    frame_.aiLowresCost[1][0] = cost;
    RateCtrlStart(rc_, 0, 0);
    const int qp = rc_.pstCtrl->iQp;
    // With cost 20000 and k = 20 the picture takes 400000 / qscale bits, so a higher QP makes it
    // smaller.
    last_bits_ = static_cast<int>(k * cost / QpToQscale(static_cast<float>(qp)));
    RateCtrlEnd(rc_, last_bits_, nullptr);
    ++frame_num_;
    return qp;
  }

  RateCtrlContext& rc() { return rc_; }
  RateCtrlState& state() { return *rc_.pstCtrl; }
  // A view of the same encoder context that rc() points to, so changes made here are seen by the
  // next picture.
  ScreenChangeState& screen() { return *enc_.ctx(); }
  TestEncoder& log() { return enc_; }
  int last_bits() const { return last_bits_; }
  void set_last(const RcSetup& s) { last_ = s; }

 private:
  TestEncoder enc_;
  RateCtrlContext rc_;
  std::vector<LcuQpInfo> lcu_;
  std::vector<uint8_t> mb_qp_;
  std::vector<int> lcu_class_;
  std::vector<float> offsets_;
  std::vector<uint8_t> static_map_;
  std::vector<float> ref_cost_;
  H265E_FRAME frame_{};  // the frame being coded: its type, number, lookahead costs and AQ offsets
  int frame_num_ = 0;
  int last_idr_ = 0;
  int last_bits_ = 0;
  RcSetup last_;
};

// The harness lives on the heap because its context points into its own members and must not move.
// EXPECT is used since gtest's ASSERT macros cannot return from a function that yields a value.
std::unique_ptr<RcHarness> Made(const RcSetup& s, int log_level = 3) {
  auto h = std::make_unique<RcHarness>(s, log_level);
  h->set_last(s);
  EXPECT_EQ(h->Create(), 0);
  return h;
}

TEST(RateCtrlSetup, ChecksRefuseOnlyWhatCannotRun) {
  struct Case {
    const char* name;
    RcSetup setup;
    int iQpStep;
    float fQCompress;
    int result;
    const char* message;
  };
  // A rate of zero stops ABR but not VBR; the second setup differs from the first in its method
  // alone.
  RcSetup abr_no_rate;
  abr_no_rate.method = kRcAbr;
  abr_no_rate.kbps = 0;
  RcSetup vbr_no_rate = abr_no_rate;
  vbr_no_rate.method = kRcVbr;
  RcSetup preset;  // five of the seven preset conditions
  preset.min_qp = 2;
  preset.max_qp = 31;
  preset.keyint = 12;
  RcSetup bad_method;
  bad_method.method = 4;
  const Case cases[] = {
      {"abr without rate", abr_no_rate, 4, 0.6f, -1, "bitrate not specified\n"},
      {"vbr without rate", vbr_no_rate, 4, 0.6f, 0, nullptr},
      {"preset score", preset, 3, 0.5f, -1, "iScore is larger than 5!"},
      {"four of seven", preset, 3, 0.6f, 0, nullptr},
      {"unknown method", bad_method, 4, 0.6f, -1, "no ratecontrol method specified\n"},
  };
  for (const Case& c : cases) {
    // Built without Made(), since the checks are called directly and several of these setups are
    // meant to be refused.
    RcHarness h(c.setup);
    RateCtrlContext& rc = h.rc();
    rc.stSettings = RateCtrlSettings{};
    // The step and compression values complete the preset score: 0.5 is the fifth match and is
    // refused, while 0.6 leaves four and passes.
    rc.stSettings.iQpStep = c.iQpStep;
    rc.stSettings.fQCompress = c.fQCompress;
    EXPECT_EQ(RateCtrlCheckParams(rc, 1), c.result) << c.name;
    // A null message means that the log is not looked at for this case.
    if (c.message != nullptr) {
      EXPECT_EQ(h.log().Count(c.message), 1) << c.name;
    }
  }
}

TEST(RateCtrlSetup, CreateDerivesRatesBuffersAndStartValues) {
  struct Case {
    int method;
    int fps1000;
    int aq;
    int expect_fps;
  };
  // The three cases also cover 1, 15 and 30 pictures a second, so anything derived per picture is
  // tested with different divisors.
  for (const Case& c : {Case{kRcVbr, 1000, 0, 1}, Case{kRcAbr, 30000, 1, 30}, Case{kRcCrf, 15000, 0, 15}}) {
    RcSetup s;
    s.method = c.method;
    s.fps1000 = c.fps1000;
    s.aq = c.aq;
    s.kbps = 600;
    s.min_qp = 20;
    s.max_qp = 44;
    auto h = Made(s);
    const RateCtrlState& st = h->state();
    EXPECT_EQ(st.iFps, c.expect_fps);
    EXPECT_EQ(st.iWindowLen, c.expect_fps);
    EXPECT_DOUBLE_EQ(st.dBufferSize, 5 * 600000.0);  // five seconds, whatever the method
    // At 600 kbit/s and 30 pictures a second, 20000 bits flow in per picture; at one picture a
    // second it is the full 600000.
    EXPECT_DOUBLE_EQ(st.dBufferRate, 600000.0 / c.expect_fps);
    EXPECT_EQ(st.bSingleFrameVbv, 0);
    // The buffer starts half full: 3000000 / 2.
    EXPECT_EQ(st.iBufferFillFinal, 1500000);
    // Switching AQ on selects mode 2 in the settings, whereas the strength is 0.5 in either case.
    EXPECT_EQ(h->rc().stSettings.iAqMode, c.aq ? 2 : 0);
    EXPECT_FLOAT_EQ(h->rc().stSettings.fAqStrength, 0.5f);
    EXPECT_EQ(h->log().Count("CRF max must be greater than CRF\n"), 1);
    EXPECT_EQ(st.dRateFactorMaxIncrement, 0);
    // The fitted QP bounds start at the configured range.
    EXPECT_EQ(st.iQpMinRc, 20);
    // The bound comes from iMaxQP, which Apply() sets to 32 for CRF.
    EXPECT_EQ(st.iQpMaxRc, c.method == kRcCrf ? 32 : 44);
    if (c.method == kRcCrf) {
      // The three entries start from the setup's CRF of 26 and have QP 32 as their upper limit.
      for (int t = 0; t < 3; ++t) {
        EXPECT_FLOAT_EQ(static_cast<float>(st.dLastQscaleFor[t]), QpToQscale(26.0f));
        EXPECT_FLOAT_EQ(static_cast<float>(st.dLmax[t]), QpToQscale(32.0f));
      }
    }
  }
  RcSetup no_rate;
  // A frame rate of zero falls back to 25.
  no_rate.fps1000 = 0;
  EXPECT_EQ(Made(no_rate)->state().iFps, 25);
}

TEST(RateCtrlSetup, RateChangeKeepsTheBufferModelAndTheRateFactorInForce) {
  struct Case {
    int method;
    int crf;
    float expect_rf;
  };
  for (const Case c : {Case{kRcCrf, 30, 30.0f}, Case{kRcVbr, 0, 23.0f}}) {
    RcSetup s;
    s.method = c.method;
    s.crf = 20;
    auto h = Made(s);
    RateCtrlContext& rc = h->rc();
    // The fields are written directly because ChangeRate() would set the frame rate and CRF back
    // to their creation values.
    rc.pstEnc->iCrf = c.crf;  // the control record's value in force: 0 unless the method is CRF
    rc.pstEnc->iFrameRateArg = 15000;
    rc.pstEnc->iBitRate = 800;
    RateCtrlReconfig(rc);
    const RateCtrlState& st = h->state();
    EXPECT_EQ(st.iFps, 15);
    EXPECT_DOUBLE_EQ(st.dBufferSize, 5 * 800000.0);
    // The fill is again half of the new size: 4000000 / 2.
    EXPECT_EQ(st.iBufferFillFinal, 2000000);
    EXPECT_EQ(st.iWindowBits, 800000);
    // The window now has 15 entries, one second at 15 pictures, and entry 14 is the last. It holds
    // an equal share of the rate, 800000 / 15 = 53333 after integer division.
    EXPECT_EQ(st.iWindowFrameBits[14], 800000 / 15);
    EXPECT_FLOAT_EQ(rc.stSettings.fRfConstant, c.expect_rf) << c.method;
  }
}

TEST(RateCtrlSetup, FailedPoolAllocationFailsCreate) {
  for (int fail = 0; fail < 5; ++fail) {
    RcSetup s;
    RcHarness h(s);
    // Init runs before failures are switched on, so the failing allocation is one made by
    // RateCtrlCreate.
    ASSERT_EQ(RateCtrlInit(h.rc()), 0);
    TestEncoder::FailAllocationsFrom(fail);
    EXPECT_EQ(RateCtrlCreate(h.rc()), -1) << fail;
    // The switch is static and would carry over into later tests. Using EXPECT above makes sure
    // that this line is reached even when the check fails.
    TestEncoder::FailAllocationsFrom(-1);
  }
}

TEST(RateCtrlPicture, IntraPicturesOfBitRateMethodsAreQp32) {
  for (int method : {kRcVbr, kRcAbr}) {
    for (int cost : {500, 50000, 5000000}) {
      RcSetup s;
      s.method = method;
      auto h = Made(s);
      EXPECT_EQ(h->Code(FRAME_TYPE_IDR, cost), 32) << method << " " << cost;
      // The P pictures move the controller away from its start state, so the second check covers
      // an intra picture with history behind it. The + 1 keeps their cost above zero.
      for (int i = 0; i < 20; ++i) h->Code(FRAME_TYPE_P, cost / 10 + 1);
      EXPECT_EQ(h->Code(FRAME_TYPE_I, cost), 32) << method << " " << cost;
    }
  }
}

TEST(RateCtrlPicture, PStepsStayWithinMinus3Plus5ExceptWhenTheCostDoubles) {
  RcSetup s;
  s.par = 1.5f;
  // A low minimum keeps the QP bound from hiding a step that is too large.
  s.min_qp = 1;
  auto h = Made(s);
  h->screen().bVideoContent = 1;
  int prev = h->Code(FRAME_TYPE_IDR, 400000);
  // Costs that swing widely but never double from one picture to the next.
  const int costs[] = {2000, 2000, 3900, 3000, 5000, 9000, 17000, 30000, 59000, 40000, 25000, 14000,
                       8000, 4500, 2500, 1400, 800,  450,  300,   500,   900,   1700,  3300,  6000};
  // The largest rise in the list is 30000 to 59000, a factor of 1.97, and starting over goes from
  // 6000 down to 2000, so repeating the list adds no doubling.
  for (int round = 0; round < 3; ++round) {
    for (int c : costs) {
      const int qp = h->Code(FRAME_TYPE_P, c);
      EXPECT_GE(qp - prev, -3) << c;
      EXPECT_LE(qp - prev, 5) << c;
      prev = qp;
    }
  }
  // Settle low, then double the cost: the picture is coded at 32 like a new scene.
  for (int i = 0; i < 60; ++i) prev = h->Code(FRAME_TYPE_P, 300, 0.5);
  // From 25 or less, a normal step of at most five ends at 30. The 32 expected next can therefore
  // only come from the scene change rule; 300 to 700 is a factor of 2.3.
  ASSERT_LT(prev, 26);
  EXPECT_EQ(h->Code(FRAME_TYPE_P, 700, 0.5), 32);
}

TEST(RateCtrlPicture, VideoContentAtUnitParStaysAtOrAbove30) {
  RcSetup s;
  s.par = 1.0f;
  s.min_qp = 1;
  auto h = Made(s);
  h->screen().bVideoContent = 1;
  h->Code(FRAME_TYPE_IDR, 1000);
  // At 5 / qscale bits a picture the rate is hardly used, so the bitrate alone would pull the QP
  // far below 30, towards the minimum of 1.
  for (int i = 0; i < 40; ++i) EXPECT_GE(h->Code(FRAME_TYPE_P, 50, 0.1), 30);
}

// Bits of the last second against the target, for a natural-video cost that varies from picture to picture.
double SecondRate(RcHarness& h, int pictures, int fps) {
  double bits = 0;
  for (int i = 0; i < pictures; ++i) {
    const int cost = 30000 + 12000 * static_cast<int>(std::sin(i * 0.7) * 1.0) + (i % 7) * 900;
    h.Code(FRAME_TYPE_P, cost);
    // Only the last fps pictures count. With 240 pictures at 30 a second, the first seven seconds
    // are left for the controller to settle.
    if (i >= pictures - fps) bits += h.last_bits();
  }
  return bits;
}

TEST(RateCtrlPicture, VbrFollowsARateChangeFrom2000To500) {
  RcSetup s;
  s.method = kRcVbr;
  s.kbps = 2000;
  s.par = 1.5f;
  s.min_qp = 1;
  auto h = Made(s);
  h->screen().bVideoContent = 1;
  h->Code(FRAME_TYPE_IDR, 90000);
  const double high = SecondRate(*h, 240, 30);
  // Accepts 1.6 to 2.4 Mbit in the measured second, and 400 to 600 kbit after the change.
  EXPECT_NEAR(high / 2000000.0, 1.0, 0.2) << high;
  h->ChangeRate(500);
  const double low = SecondRate(*h, 240, 30);
  EXPECT_NEAR(low / 500000.0, 1.0, 0.2) << low;
  ::testing::Test::RecordProperty("kbps_at_2000", static_cast<int>(high / 1000));
  ::testing::Test::RecordProperty("kbps_at_500", static_cast<int>(low / 1000));
}

// A second that has spent almost all of its room sends one picture far above the top QP; the pictures
// after it, with room again, come back at the usual steps instead of staying at the top for a second.
TEST(RateCtrlPicture, AFullSecondDoesNotHoldTheFollowingPicturesAtTheTop) {
  for (int method : {kRcVbr, kRcAbr}) {
    RcSetup s;
    s.method = method;
    s.kbps = 1000;
    s.fps1000 = 15000;
    auto h = Made(s);
    h->Code(FRAME_TYPE_IDR, 20000);
    int qp = 0;
    for (int i = 0; i < 60; ++i) qp = h->Code(FRAME_TYPE_P, 20000, 20.0);
    // Guards the checks below: with a settled QP under 40, qp + 6 is at most 45 and still well
    // clear of the top QP of 51.
    ASSERT_LT(qp, 40);
    RateCtrlState& st = h->state();
    // Puts the window 100 bits short of twice the bit rate, so the next picture finds almost no
    // room.
    st.iWindowBits = static_cast<int>(2 * st.dBitRate) - 100;
    // The QP of this picture is not checked, as it is the one that may go to the top.
    h->Code(FRAME_TYPE_P, 20000, 20.0);
    std::string qps;
    int top = 0;
    int last = 0;
    for (int i = 0; i < 10; ++i) {
      last = h->Code(FRAME_TYPE_P, 20000, 20.0);
      top = std::max(top, last);
      qps += std::to_string(last) + " ";
    }
    EXPECT_LT(top, 51) << method << ": " << qps;
    EXPECT_LE(last, qp + 6) << method << ": " << qps;
  }
}

TEST(RateCtrlPicture, BufferStaysWithinItsSizeAndUnderflowIsLoggedAsA64BitValue) {
  RcSetup s;
  s.method = kRcAbr;
  s.kbps = 40;
  auto h = Made(s);
  h->Code(FRAME_TYPE_IDR, 1000);
  // The rate stays the same during the test, so the size is read once: five seconds at 40 kbit/s,
  // or 200000 bits.
  const double size = h->state().dBufferSize;
  for (int i = 0; i < 120; ++i) {
    // Bursts far above the buffer and long quiet stretches.
    const int cost = (i / 10) % 2 == 0 ? 4000000 : 20;
    h->Code(FRAME_TYPE_P, cost, 400.0);
    EXPECT_GE(h->state().iBufferFillFinal, 0);
    EXPECT_LE(static_cast<double>(h->state().iBufferFillFinal), size);
  }
  // One picture bigger than all of the buffer: the deficit is printed exactly.
  RateCtrlState& st = h->state();
  st.iBufferFillFinal = 100;
  // UpdateVbv is called here without Code(), so the slice type it works with is set by hand.
  h->rc().pstEnc->ucRcSliceType = kRcSliceP;
  UpdateVbv(h->rc(), 2000000000);
  bool exact = false;
  for (const auto& line : h->log().LogLines()) exact = exact || line.find(", -1999999900 iBits)") != std::string::npos;
  EXPECT_TRUE(exact);
  // After the underflow the fill restarts from zero and gains one picture's share, 40000 / 30 =
  // 1333 bits, instead of carrying the deficit on.
  EXPECT_EQ(st.iBufferFillFinal, static_cast<int64_t>(st.dBufferRate));
}

TEST(RateCtrlPicture, PredictorsLearnOnlyFromMeaningfulCosts) {
  RcSetup s;
  auto h = Made(s);
  h->Code(FRAME_TYPE_IDR, 100000);
  // Taken as a copy, because the predictor in the state is updated in place and a reference would
  // change along with it.
  const RateCtrlPredictor before = h->state().pstPred[kRcSliceP];
  h->Code(FRAME_TYPE_P, 9);  // below 10 and below the block count
  EXPECT_EQ(h->state().pstPred[kRcSliceP].count, before.count);
  // 20000 lies above both limits, 10 and the 3600 blocks of the picture, so this picture has to
  // update the predictor.
  h->Code(FRAME_TYPE_P, 20000);
  EXPECT_NE(h->state().pstPred[kRcSliceP].count, before.count);
}

TEST(RateCtrlPicture, CrfHoldsPPicturesBeforeAnyIntraWithin24To30) {
  for (int cost : {10, 1000, 100000, 10000000}) {
    RcSetup s;
    s.method = kRcCrf;
    // A CRF of 10 and a minimum QP of 1 would allow far lower values, so the range of 24 to 30 has
    // to come from the rule for P pictures without an earlier intra picture.
    s.crf = 10;
    s.min_qp = 1;
    auto h = Made(s);
    h->rc().pstEnc->iContentClass = 2;
    for (int i = 0; i < 4; ++i) {
      const int qp = h->Code(FRAME_TYPE_P, cost);
      EXPECT_GE(qp, 24) << cost;
      EXPECT_LE(qp, 30) << cost;
    }
  }
}

TEST(RateCtrlPicture, CrfBoundsFollowTheScreenStatistics) {
  struct Case {
    const char* name;
    int type;
    int qp_in;
    int content_class;
    int video_region;
    int level;
    double last_i_qp;  // 0: no intra picture yet
    double changed;
    int layers;
    int qp_out;
  };
  // Most rows feed in a QP outside the expected range and check the bound it is moved to. The row
  // with a natural intra QP of 10 shows the other side: it passes unchanged, since only the upper
  // bound depends on the quality level, 30 at level 3 and 32 at level 4.
  const Case cases[] = {
      {"video region, natural: low", kRcSliceP, 20, 1, 1, 4, 28, 0.5, 1, 30},
      {"video region, natural: high", kRcSliceP, 34, 1, 1, 4, 28, 0.5, 1, 32},
      {"natural intra, level 3", kRcSliceI, 35, 1, 0, 3, 0, 0.5, 1, 30},
      {"natural intra, level 4", kRcSliceI, 35, 1, 0, 4, 0, 0.5, 1, 32},
      {"natural intra, low", kRcSliceI, 10, 1, 0, 4, 0, 0.5, 1, 10},
      {"screen intra", kRcSliceI, 35, 2, 0, 4, 0, 0.5, 1, 30},
      {"P before intra, low", kRcSliceP, 10, 2, 0, 4, 0, 0.5, 1, 24},
      {"P before intra, high", kRcSliceP, 40, 2, 0, 4, 0, 0.5, 1, 30},
      {"previous QP, few changes", kRcSliceP, 20, 2, 0, 4, 28, 0.05, 1, 25},
      {"previous QP, high", kRcSliceP, 40, 2, 0, 4, 28, 0.05, 1, 32},
      {"previous QP, two layers", kRcSliceP, 20, 2, 0, 4, 28, 0.5, 2, 24},
  };
  for (const Case& c : cases) {
    RcSetup s;
    s.method = kRcCrf;
    s.min_qp = 1;
    auto h = Made(s);
    RateCtrlContext& rc = h->rc();
    RateCtrlState& st = h->state();
    rc.pstEnc->iContentClass = c.content_class;
    rc.pstEnc->eQualityLevel = c.level;
    rc.pstEnc->iHierarchical_flag = c.layers > 1;
    rc.pstEnc->iTemporallayer_num = c.layers;
    h->screen().bVideoRegion = c.video_region;
    h->screen().dChangedFraction = c.changed;
    // A qscale of zero stands for having no earlier intra picture and selects the rows bounded to
    // 24 and 30.
    st.dLastIQscale = c.last_i_qp > 0 ? QpToQscale(static_cast<float>(c.last_i_qp)) : 0.0;
    // The reference for the rows named after the previous QP: from 26, an input of 20 is raised to
    // 25 with few changes and to 24 with two layers.
    st.iQpPrev = 26;
    rc.pstEnc->ucRcSliceType = c.type;
    // Called directly, without RateCtrlStart, so that only the bounds act on the QP.
    const float q = RateCtrlScreenIntraQp(rc, c.type, QpToQscale(static_cast<float>(c.qp_in)));
    // Going from QP to qscale and back in floating point can miss the whole number slightly, so
    // the result is rounded.
    EXPECT_EQ(std::lround(QscaleToQp(q)), c.qp_out) << c.name;
  }
}

TEST(RateCtrlPicture, CrfStaticRunLowersTheQpByThreePerPicture) {
  RcSetup s;
  s.method = kRcCrf;
  s.crf = 30;
  s.min_qp = 18;
  auto h = Made(s);
  h->rc().pstEnc->iContentClass = 2;
  h->rc().pstEnc->bLargeRegion = 1;
  h->screen().dChangedFraction = 0.5;
  h->Code(FRAME_TYPE_IDR, 200000);
  h->screen().dChangedFraction = 0.5;
  const int busy = h->Code(FRAME_TYPE_P, 20000);
  EXPECT_GE(busy, 24);
  EXPECT_LE(busy, 30);
  h->screen().dChangedFraction = 0.001;
  std::vector<int> run;
  for (int i = 0; i < 6; ++i) {
    // 0.1% of changed content counts as static, so each of these pictures belongs to the run even
    // though its cost equals that of the busy one.
    run.push_back(h->Code(FRAME_TYPE_P, 20000));
    EXPECT_EQ(h->rc().bStaticQpRun, 1);
  }
  // A run starting at 27 would give 24, 21, 18 and then stay at 18, the configured minimum.
  for (size_t i = 1; i < run.size(); ++i) EXPECT_EQ(run[i], std::max(run[i - 1] - 3, 18)) << i;
  EXPECT_EQ(run.back(), 18);  // never below the lowest QP
  h->screen().dChangedFraction = 0.2;
  const int after = h->Code(FRAME_TYPE_P, 20000);
  EXPECT_EQ(h->rc().bStaticQpRun, 0);
  EXPECT_EQ(after, 18 + 5);  // back up, at most five steps a picture
}

TEST(RateCtrlPicture, AdaptiveModeSwitchesBetweenVbrAndCrfOnContent) {
  RcSetup s;
  s.method = kRcVbr;
  s.adapt = 1;
  s.max_qp = 44;
  s.min_qp = 14;
  auto h = Made(s);
  RateCtrlContext& rc = h->rc();
  h->screen().bVideoContent = 0;
  h->Code(FRAME_TYPE_IDR, 100000);
  EXPECT_EQ(rc.pstEnc->i_rc_method, kRcCrf);
  EXPECT_EQ(rc.pstEnc->iMaxQP, 32);
  // A second picture in the new mode must not log the change again, hence the count of exactly
  // one.
  h->Code(FRAME_TYPE_P, 10000);
  EXPECT_EQ(h->log().Count("RCMode changed from H265E_RC_VBR to H265E_RC_CRF"), 1);
  h->screen().bVideoContent = 1;
  // Wiping the fitted bounds shows that the switch back to VBR writes them anew instead of leaving
  // old values in place.
  h->state().iQpMinRc = h->state().iQpMaxRc = 0;
  h->Code(FRAME_TYPE_P, 10000);
  EXPECT_EQ(rc.pstEnc->i_rc_method, kRcVbr);
  // 44 comes back although iMaxQP was lowered to 32 for CRF; the creation record still holds it.
  EXPECT_EQ(rc.pstEnc->iMaxQP, 44);
  EXPECT_EQ(h->state().iQpMinRc, 14);
  EXPECT_EQ(h->state().iQpMaxRc, 44);
  EXPECT_EQ(h->log().Count("RCMode changed from H265E_RC_CRF to H265E_RC_VBR"), 1);
  // Screen-mode pictures widen the bounds and the peak ratio.
  h->screen().bContentClass2ModePrev = 0;
  // The previous flag is 0 and the current one 1, so this picture is the one that enters the mode.
  // The bounds go from 14 and 44 to 12 and 38, and the peak ratio from 1.5 to 3.0.
  h->screen().bContentClass2Mode = 1;
  h->Code(FRAME_TYPE_P, 10000);
  EXPECT_EQ(h->state().iQpMinRc, 12);
  EXPECT_EQ(h->state().iQpMaxRc, 38);
  EXPECT_FLOAT_EQ(rc.pstEnc->iBitRatePAR, 3.0f);
}

}  // namespace
}  // namespace ovx_h265e
