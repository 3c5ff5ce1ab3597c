// The five operations' checks: each refused argument gets its code and message, and leaves the handle as it
// was; creation failures leave nothing allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "pvc/api/pvc_create.h"
#include "pvc_harness.h"

namespace ovx_pvc_test {
namespace {

// Finds `text` anywhere within a logged line, so a case may give only the telling part of a
// message. "Invalid iMaxWidth : 62" matches whatever prefix stands before it.
bool Logged(const TestAllocator& a, const std::string& text) {
  for (const auto& line : a.log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(PvcCreate, RefusesBadRecordsWithTheirCodes) {
  // `change` spoils a record that starts out valid at 640x360, so the code and message that come
  // back belong to that one edit.
  struct Case {
    const char* what;
    std::function<void(PVC_INIT_PARAM&)> change;
    int32_t code;
    const char* message;
  };
  // The sizes try separate rules: 62 is even but below the smallest accepted side of 64, while 65
  // and 721 are large enough but odd. The last two cases have sides that are even and not too
  // small, and are refused for the picture as a whole, with the height's code.
  const Case cases[] = {
      {"no allocator", [](PVC_INIT_PARAM& p) { p.MallocFxn = nullptr; }, PVC_ERR_MALLOC_FXN,
       "CheckPreAInitParam : MallocFxn is null!"},
      {"no release", [](PVC_INIT_PARAM& p) { p.FreeFxn = nullptr; }, PVC_ERR_FREE_FXN,
       "CheckPreAInitParam : FreeFxn is null!"},
      {"width 62", [](PVC_INIT_PARAM& p) { p.iMaxWidth = 62; }, PVC_ERR_WIDTH, "Invalid iMaxWidth : 62"},
      {"width 65", [](PVC_INIT_PARAM& p) { p.iMaxWidth = 65; }, PVC_ERR_WIDTH, "Invalid iMaxWidth : 65"},
      {"height 62", [](PVC_INIT_PARAM& p) { p.iMaxHeight = 62; }, PVC_ERR_HEIGHT, "Invalid iMaxHeight : 62"},
      {"height odd", [](PVC_INIT_PARAM& p) { p.iMaxHeight = 721; }, PVC_ERR_HEIGHT, "Invalid iMaxHeight : 721"},
      {"negative width", [](PVC_INIT_PARAM& p) { p.iMaxWidth = -64; }, PVC_ERR_WIDTH, "Invalid iMaxWidth : -64"},
      {"36864 blocks",
       [](PVC_INIT_PARAM& p) {
         // In blocks of 16x16 this is 256 * 144 = 36864. The 3840x2160 picture accepted in the
         // next test has 240 * 135 = 32400, so the limit lies between the two.
         p.iMaxWidth = 4096;
         p.iMaxHeight = 2304;
       },
       PVC_ERR_HEIGHT, "CheckPreAInitParam : Invalid resolution 4096 x 2304!"},
      {"huge", [](PVC_INIT_PARAM& p) { p.iMaxWidth = p.iMaxHeight = 0x7FFFFFFE; }, PVC_ERR_HEIGHT,
       "Invalid resolution"},
  };
  for (const Case& c : cases) {
    // A new allocator for each case keeps the log and the request count free of what earlier cases
    // left, so a match in the log can only come from this call.
    TestAllocator a;
    PVC_INIT_PARAM p = a.Init(640, 360);
    c.change(p);
    PVC_HANDLE h = nullptr;
    EXPECT_EQ(PVC_Create(&h, &p), c.code) << c.what;
    EXPECT_TRUE(Logged(a, c.message)) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
    // Zero requests shows that the record is checked before any memory is asked for, so a refusal
    // has nothing to give back.
    EXPECT_EQ(a.calls, 0) << c.what;
  }
  TestAllocator a;
  const PVC_INIT_PARAM p = a.Init(640, 360);
  PVC_HANDLE h = nullptr;
  // Null arguments are told by the code alone: the log stays empty even in the first call, where a
  // usable record is at hand.
  EXPECT_EQ(PVC_Create(nullptr, &p), PVC_ERR_NULL_ARG);
  EXPECT_EQ(PVC_Create(&h, nullptr), PVC_ERR_NULL_ARG);
  EXPECT_TRUE(a.log.empty());
}

TEST(PvcCreate, AcceptsTheSmallestAndTheLargestPictures) {
  // 64x64 is the lower bound in both directions. 1366 is even but no multiple of 16 (85 blocks and
  // 6 samples), so it shows that a partial last block is accepted.
  for (const auto& [w, h] : {std::pair{64, 64}, std::pair{3840, 2160}, std::pair{1366, 768}}) {
    TestAllocator a;
    const PVC_INIT_PARAM p = a.Init(w, h);
    PVC_HANDLE handle = nullptr;
    ASSERT_EQ(PVC_Create(&handle, &p), PVC_OK) << w << "x" << h;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle) % 16, 0u);
    EXPECT_EQ(PVC_Delete(handle), PVC_OK);
    EXPECT_EQ(a.live, 0);
  }
}

// Failing each request in turn: every failure is reported as such, with its message, and gives back all that
// was obtained before it.
TEST(PvcCreate, AnyRefusedAllocationLeavesNothing) {
  // Counted on a creation that succeeds, so that the loop below refuses each request once and
  // follows along if the number of buffers changes.
  int64_t requests = 0;
  {
    TestAllocator a;
    const PVC_INIT_PARAM p = a.Init(1920, 1080);
    PVC_HANDLE h = nullptr;
    ASSERT_EQ(PVC_Create(&h, &p), PVC_OK);
    requests = a.calls;
    PVC_Delete(h);
    EXPECT_EQ(a.live, 0);
  }
  // With more than two requests, at least one round fails after two allocations have succeeded, so
  // the release of several earlier blocks is really exercised.
  ASSERT_GT(requests, 2);
  for (int64_t fail = 0; fail < requests; ++fail) {
    TestAllocator a;
    // Counts from 0: request 0 is the handle itself and the later ones are its buffers, which is
    // why the expected message differs for the first round.
    a.fail_at = fail;
    const PVC_INIT_PARAM p = a.Init(1920, 1080);
    PVC_HANDLE h = nullptr;
    EXPECT_EQ(PVC_Create(&h, &p), PVC_ERR_MEMORY) << "request " << fail;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(a.live, 0) << "request " << fail;
    // The refused request is counted too: with `fail` 3, three succeed and the fourth is refused,
    // which makes 4 calls.
    EXPECT_EQ(a.calls, fail + 1) << "no request after the first refusal";
    EXPECT_TRUE(Logged(
        a, fail == 0 ? "PVC_Create : PVC handle malloc failed!" : "PVC_Create : encoder buffers malloc failed!"));
  }
}

// Shares one picture size and scene among the tests of calls on a live handle. The bad sizes in
// the cases below are chosen against kW and kH, so changing these means changing those cases as
// well.
class PvcCalls : public testing::Test {
 protected:
  static constexpr int kW = 320, kH = 192;
  PvcCalls() : scene_(kW, kH) {}
  // A handle that saw `bad` between pictures gives what one that never saw it gives.
  void ExpectUnchangedBy(const std::function<void(FrontDriver&)>& bad) {
    // Both drivers get the same pictures, so the extra call is the only difference between them.
    // They are made anew for each use, and one case cannot affect the next.
    FrontDriver plain(kW, kH), disturbed(kW, kH);
    for (int i = 0; i < 8; ++i) {
      const ovx_test::I420Picture pic = scene_.Picture(i);
      const Step a = plain.Run(pic);
      // Placed after four pictures, when the handle already holds history, and before four more,
      // so that damage which shows only some pictures later is still caught.
      if (i == 4) bad(disturbed);
      const Step b = disturbed.Run(pic);
      // Byte for byte: the records have no padding, and equal doubles here have equal bytes.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "picture " << i;
    }
  }
  ovx_test::TestScene scene_;
};

TEST_F(PvcCalls, PreAnalyseRefusesBadPicturesAndRatesAndStaysUsable) {
  struct Case {
    const char* what;
    std::function<void(PVC_PREA_INARGS&)> change;
    int32_t code;
    const char* message;
  };
  // 336 and 194 are even and large enough, and fail only because they pass the 320x192 the handle
  // was made for. 317 is within the maximum and fails for being odd.
  const Case cases[] = {
      {"no luma", [](PVC_PREA_INARGS& a) { a.pY = nullptr; }, PVC_ERR_PLANE, "input YUV Addresses is NULL!"},
      {"no second chroma", [](PVC_PREA_INARGS& a) { a.pV = nullptr; }, PVC_ERR_PLANE, "input YUV Addresses is NULL!"},
      {"negative rate", [](PVC_PREA_INARGS& a) { a.bitrate = -1; }, PVC_ERR_BITRATE, "bitrate parameter wrong!"},
      {"framerate 0", [](PVC_PREA_INARGS& a) { a.framerate = 0; }, PVC_ERR_FRAMERATE, "framerate parameter wrong!"},
      {"framerate 61", [](PVC_PREA_INARGS& a) { a.framerate = 61; }, PVC_ERR_FRAMERATE, "framerate parameter wrong!"},
      {"width 62", [](PVC_PREA_INARGS& a) { a.PicWidth = 62; }, PVC_ERR_WIDTH, "Invalid PicWidth : 62"},
      {"width past the buffers", [](PVC_PREA_INARGS& a) { a.PicWidth = 336; }, PVC_ERR_WIDTH, "Invalid PicWidth : 336"},
      {"odd width", [](PVC_PREA_INARGS& a) { a.PicWidth = 317; }, PVC_ERR_WIDTH, "Invalid PicWidth : 317"},
      {"height past the buffers", [](PVC_PREA_INARGS& a) { a.PicHeight = 194; }, PVC_ERR_HEIGHT,
       "Invalid PicHeight : 194"},
      {"area -1", [](PVC_PREA_INARGS& a) { a.videoAreaRatioPar = -1; }, PVC_ERR_VIDEO_AREA,
       "Invalid videoAreaRatioPar : -1"},
      {"area 101", [](PVC_PREA_INARGS& a) { a.videoAreaRatioPar = 101; }, PVC_ERR_VIDEO_AREA,
       "Invalid videoAreaRatioPar : 101"},
  };
  const ovx_test::I420Picture pic = scene_.Picture(3);
  for (const Case& c : cases) {
    ExpectUnchangedBy([&](FrontDriver& s) {
      PVC_PREA_INARGS in = FrontArgs(pic, 2000000, 30);
      c.change(in);
      PVC_PREA_OUTARGS out{};
      // A known non-zero fill makes any write visible. Against a cleared record, a refusal that
      // stored zeros would look the same as one that stored nothing.
      std::memset(&out, 0x5A, sizeof out);
      PVC_PREA_OUTARGS untouched = out;
      EXPECT_EQ(PVC_PreAnalyse(s.handle(), &in, &out), c.code) << c.what;
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0) << c.what;
      // The expected text begins with the name of the operation, so a message logged by another
      // call on the same handle doesn't satisfy the check.
      EXPECT_TRUE(Logged(s.allocator(), std::string("PVC_PreAnalyse : ") + c.message)) << c.what;
    });
  }
  FrontDriver s(kW, kH);
  PVC_PREA_INARGS in = FrontArgs(pic, 2000000, 30);
  PVC_PREA_OUTARGS out{};
  // Only the two calls with a missing record have their message checked; the call without a handle
  // is judged by its code.
  EXPECT_EQ(PVC_PreAnalyse(nullptr, &in, &out), PVC_ERR_NULL_HANDLE);
  EXPECT_EQ(PVC_PreAnalyse(s.handle(), nullptr, &out), PVC_ERR_NULL_ARG);
  EXPECT_EQ(PVC_PreAnalyse(s.handle(), &in, nullptr), PVC_ERR_NULL_ARG);
  EXPECT_TRUE(Logged(s.allocator(), "PVC_PreAnalyse : input/output args is NULL!"));
}

TEST_F(PvcCalls, CalQpInfoRefusesBadRatesAndStaysUsable) {
  struct Case {
    const char* what;
    std::function<void(PVC_QP_INARGS&)> change;
    int32_t code;
    const char* message;  // null: refused without a message
  };
  // Values sit just outside their ranges where there is a range, such as 0 and 61 for the window.
  // The not-a-number case stands apart from the negative one because every ordered comparison with
  // NaN is false, so a plain `< 0` test would let it through.
  const Case cases[] = {
      {"negative rate", [](PVC_QP_INARGS& q) { q.bitrate = -5; }, PVC_ERR_BITRATE, "bitrate parameter wrong!"},
      {"framerate 0", [](PVC_QP_INARGS& q) { q.framerate = 0; }, PVC_ERR_FRAMERATE, "framerate parameter wrong!"},
      {"scene 3", [](PVC_QP_INARGS& q) { q.sceneMode = 3; }, PVC_ERR_SCENE_MODE, "Invalid sceneMode : 3"},
      {"hierarchy 2", [](PVC_QP_INARGS& q) { q.hierarchyFlag = 2; }, PVC_ERR_HIERARCHY, "Invalid hierarchyFlag : 2"},
      {"ratio mode 4", [](PVC_QP_INARGS& q) { q.i3PpDiffRatioMode = 4; }, PVC_ERR_HIERARCHY,
       "Invalid i3PpDiffRatioMode : 4"},
      {"window 0", [](PVC_QP_INARGS& q) { q.slideWindowPeriod = 0; }, PVC_ERR_RC_PARAM,
       "rc parameter wrong! slideWindowPeriod=0"},
      {"window 61", [](PVC_QP_INARGS& q) { q.slideWindowPeriod = 61; }, PVC_ERR_RC_PARAM,
       "rc parameter wrong! slideWindowPeriod=61"},
      {"strict 2", [](PVC_QP_INARGS& q) { q.enableStrictRc = 2; }, PVC_ERR_RC_PARAM,
       "rc parameter wrong! enableStrictRc=2"},
      {"strict -1", [](PVC_QP_INARGS& q) { q.enableStrictRc = -1; }, PVC_ERR_RC_PARAM,
       "rc parameter wrong! enableStrictRc=-1"},
      {"rc type 4", [](PVC_QP_INARGS& q) { q.rcType = 4; }, PVC_ERR_RC_PARAM, "rc parameter wrong! rcType=4"},
      {"negative size ratio", [](PVC_QP_INARGS& q) { q.maxFrameSizeRatio = -0.5f; }, PVC_ERR_RC_PARAM, nullptr},
      {"size ratio not a number",
       [](PVC_QP_INARGS& q) { q.maxFrameSizeRatio = std::numeric_limits<float>::quiet_NaN(); }, PVC_ERR_RC_PARAM,
       nullptr},
  };
  for (const Case& c : cases) {
    ExpectUnchangedBy([&](FrontDriver& s) {
      PVC_QP_INARGS q = FrontQpArgs(false, 1, 2000000, 30);
      c.change(q);
      PVC_QP_OUTARGS out{};
      EXPECT_EQ(PVC_CalQPInfo(s.handle(), &q, &out), c.code) << c.what;
      // A null message means only the code is checked, and it must not reach the std::string
      // concatenation below.
      if (c.message) {
        EXPECT_TRUE(Logged(s.allocator(), std::string("PVC_CalQPInfo : ") + c.message)) << c.what;
      }
    });
  }
  // A negative coded size is refused as well.
  ExpectUnchangedBy([](FrontDriver& s) { EXPECT_EQ(PVC_RcNewPostProcess(s.handle(), -8), PVC_ERR_RC_PARAM); });
}

// 1366 rounded up to a multiple of 16 is 86 * 16 = 1376, which is accepted; 1378, the next even
// width, is not. The width of 64 comes last to show that the same handle still takes a much
// smaller picture after a refusal.
TEST_F(PvcCalls, PictureWidthMayReachTheMaximumRoundedUpTo16) {
  TestAllocator a;
  const PVC_INIT_PARAM p = a.Init(1366, 768);
  PVC_HANDLE h = nullptr;
  ASSERT_EQ(PVC_Create(&h, &p), PVC_OK);
  for (const auto& [w, code] : {std::pair{1376, PVC_OK}, std::pair{1378, PVC_ERR_WIDTH}, std::pair{64, PVC_OK}}) {
    const ovx_test::I420Picture pic = ovx_test::TestScene(w, 96).Picture(0);
    const PVC_PREA_INARGS in = FrontArgs(pic, 1000000, 30);
    PVC_PREA_OUTARGS out{};
    EXPECT_EQ(PVC_PreAnalyse(h, &in, &out), code) << w;
  }
  PVC_Delete(h);
  EXPECT_EQ(a.live, 0);
}

// Calls every operation on a handle that has been released. The refusal has to come from what the
// record itself still says, so the test depends on the memory remaining readable.
TEST_F(PvcCalls, ADeletedHandleIsRefused) {
  TestAllocator a;
  a.keep_freed = true;  // the record stays readable after its release
  const PVC_INIT_PARAM p = a.Init(kW, kH);
  PVC_HANDLE h = nullptr;
  ASSERT_EQ(PVC_Create(&h, &p), PVC_OK);
  ASSERT_EQ(PVC_Delete(h), PVC_OK);
  // Held memory does not count as live: `keep_freed` only delays the real release, and the delete
  // has already given everything back.
  EXPECT_EQ(a.live, 0);
  const ovx_test::I420Picture pic = scene_.Picture(0);
  const PVC_PREA_INARGS in = FrontArgs(pic, 1000000, 30);
  PVC_PREA_OUTARGS out{};
  const PVC_QP_INARGS q = FrontQpArgs(true, 2, 1000000, 30);
  PVC_QP_OUTARGS qout{};
  // A deleted handle and a null one have different codes, and the calls below check both for each
  // operation that appears here with null.
  EXPECT_EQ(PVC_PreAnalyse(h, &in, &out), PVC_ERR_HANDLE);
  EXPECT_EQ(PVC_CalQPInfo(h, &q, &qout), PVC_ERR_HANDLE);
  EXPECT_EQ(PVC_RcNewPostProcess(h, 1000), PVC_ERR_HANDLE);
  EXPECT_EQ(PVC_Delete(h), PVC_ERR_HANDLE);
  EXPECT_EQ(PVC_Delete(nullptr), PVC_ERR_NULL_HANDLE);
  EXPECT_EQ(PVC_CalQPInfo(nullptr, &q, &qout), PVC_ERR_NULL_HANDLE);
  EXPECT_EQ(PVC_RcNewPostProcess(nullptr, 0), PVC_ERR_NULL_HANDLE);
  EXPECT_EQ(a.live, 0) << "nothing released twice";
}

}  // namespace
}  // namespace ovx_pvc_test
