// The interface: record checks with their messages, calling order and the failed flag, per-picture switches,
// windows, and the memory pool's accounting under allocation failure.
#include <functional>
#include <thread>

#include "encoder_fixture.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/search/block_hash_rows.h"

namespace ovx_h265e::test {
namespace {

// One way to spoil a create record. The change is applied to a fresh copy of the default
// parameters, so a case sets everything its refusal depends on and leaves nothing behind for the
// next.
struct CreateCase {
  const char* name;
  std::function<void(H265E_CREATE_PARAM&)> change;
  const char* message;  // expected in the log; null: refused without a message of its own
};

// The refusals come before any memory is taken: the allocator count is still zero after all of
// them, and is read before the one successful create at the end, which would raise it.
TEST_F(EncoderTest, CreateRefusesEachBadRecord) {
  // The area case needs a width that passes the divisibility check: 240 divides by 4, and 240 x
  // 316 = 75840 falls just under the limit of 76800.
  const CreateCase cases[] = {
      {"width not a multiple of 4", [](auto& p) { p.iMaxWidth = 242; }, "iMaxWidth(242) can not div by 4"},
      {"area too small", [](auto& p) { p.iMaxWidth = 240, p.iMaxHeight = 316; },
       "iMaxHeight*CreatParam.iMaxWidth(75840) must be in [76800,35651584]"},
      {"colour space", [](auto& p) { p.eColorSpace = static_cast<H265E_COLOR_SPACE>(1); }, "must be H265E_YUV_420"},
      {"workers", [](auto& p) { p.stThreadProperty.uiWppThreadNum = 5; }, "uiWppThreadNum(5) must be in [1,4]"},
      {"initial QP outside the band", [](auto& p) { p.RcParam.iInitQP = 20, p.RcParam.iMinQP = 22; },
       "iInitQP(20) not in [minqp, maxqp]"},
      {"QP band reversed", [](auto& p) { p.RcParam.iMinQP = 41; }, "iMinQP(41),CreatParam.RcParam.iMaxQP(40)"},
      {"peak ratio", [](auto& p) { p.RcParam.iBitRatePAR = 0.5f; }, "iBitRatePAR(0.500000) must be in [1,20]"},
      {"adaptive mode switch", [](auto& p) { p.RcParam.iAdaptRcModeEn = 2; }, nullptr},
      {"row rate control with wavefronts",
       [](auto& p) {
         // The three values belong together: with two workers and this rate control mode the
         // accepted range for row rate control shrinks to [0,0], so 1 is refused.
         p.stThreadProperty.uiWppThreadNum = 2, p.RcParam.eRCMode = H265E_RC_VBR, p.RcParam.iRowRateCtrl = 1;
       },
       "iRowRateCtrl(1) must be in [0,0]"},
      {"no allocator", [](auto& p) { p.MallocFunc = nullptr; }, "CreatParam.MallocFunc is NULL!"},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases; without clearing it, a message from an earlier case could
    // satisfy this one.
    Log::lines.clear();
    H265E_CREATE_PARAM p = CreateParams();
    c.change(p);
    EXPECT_EQ(H265E_Create(&p), nullptr);
    if (c.message != nullptr) {
      // On a mismatch the last logged line is shown; the empty check is needed because back() on
      // an empty container is undefined.
      EXPECT_TRUE(Log::Has(c.message)) << (Log::lines.empty() ? "" : Log::lines.back());
    } else {
      // A case with a null message demands complete silence, so an unexpected message fails the
      // test too.
      EXPECT_TRUE(Log::lines.empty());
    }
  }
  EXPECT_EQ(H265E_Create(nullptr), nullptr);
  EXPECT_EQ(Allocator::calls, 0);
  // 240 x 320 = 76800 is exactly the lower limit, which is itself allowed.
  H265E_CREATE_PARAM smallest = CreateParams(240, 320);
  H265E_HANDLE h = H265E_Create(&smallest);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(H265E_Delete(h), 0);
}

TEST_F(EncoderTest, LogFollowsTheThreshold) {
  for (int32_t level : {0, 1, 2}) {
    Log::lines.clear();
    H265E_CREATE_PARAM p = CreateParams();
    p.eDbgInfo = level;
    p.QualityFunc = nullptr;
    // 242 leaves a remainder of 2 when divided by 4, so creation stops here with a single error,
    // logged at levels 1 and 2 and suppressed at 0.
    p.iMaxWidth = 242;
    EXPECT_EQ(H265E_Create(&p), nullptr);
    // Level 2 adds nothing here: the quality-function warning comes after the failing width check.
    EXPECT_EQ(Log::lines.size(), level == 0 ? 0u : 1u) << level;
  }
}

// The failed flag is sticky. One refused call of this kind makes later Control and Process calls
// fail with their own message, even with good arguments, and deletion still succeeds.
TEST_F(EncoderTest, CallingOrderAndTheFailedFlag) {
  H265E_CREATE_PARAM p = CreateParams();
  H265E_HANDLE h = H265E_Create(&p);
  ASSERT_NE(h, nullptr);
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  // The reserved command succeeds without counting as a configuration: the state stays at created,
  // which is why the Process call after it is out of order.
  EXPECT_EQ(H265E_Control(h, H265E_CMD_RESERVED, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<H265E_ENC_CTX*>(h)->iState, H265E_STATE_CREATED);
  EXPECT_EQ(H265E_Process(h, &pic.input, &out), -1);
  EXPECT_TRUE(Log::Has("H265E_Process: not support this calling order!"));
  H265E_CONTROL_PARAM c = ControlParams();
  EXPECT_EQ(H265E_Control(h, H265E_CMD_SET_PARAMS, &c, nullptr), -1);
  EXPECT_TRUE(Log::Has("H265E_Control: H265Encoder has failed, you can not call it again!"));
  EXPECT_EQ(H265E_Delete(h), 0);

  ASSERT_NE(Open(), nullptr);
  H265E_STATUS status{};
  // A nonzero start value proves that the call writes the count: with no row workers it must come
  // back as 0.
  status.iNum = 7;
  EXPECT_EQ(H265E_Control(ctx_, H265E_CMD_GET_STATUS, nullptr, &status), 0);
  EXPECT_EQ(status.iNum, 0);
  c.iPicWidth = 300;
  // Changing the picture width of a configured encoder is refused and sets the failed flag, which
  // the following Process call reveals.
  EXPECT_EQ(H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr), -1);
  EXPECT_TRUE(Log::Has("Couldn't change the control parameter"));
  Log::lines.clear();
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  EXPECT_TRUE(Log::Has("H265E_Process: H265Encoder has failed, you can not call it again!"));
  EXPECT_EQ(H265E_Control(nullptr, H265E_CMD_GET_STATUS, nullptr, &status), -1);
  EXPECT_EQ(H265E_Process(nullptr, &pic.input, &out), -1);
  EXPECT_EQ(H265E_Delete(nullptr), -1);
}

// The block-hash tables follow the create level: a later configuration may lower the level from 4 to 3.
TEST_F(EncoderTest, HashTablesFollowTheCreateLevel) {
  H265E_CREATE_PARAM p = CreateParams();
  p.eQualityLevel = 4;
  ASSERT_NE(Open(p, ControlParams()), nullptr);
  EXPECT_EQ(ctx_->astHash[0].ppucBucket, nullptr);
  H265E_CONTROL_PARAM c = ControlParams();
  c.eQualityLevel = 3;
  // Created at level 4, this encoder has no hash tables, so a configuration at level 3 has nothing
  // to search in and the accepted range is [4,4].
  EXPECT_EQ(H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr), -1);
  EXPECT_TRUE(Log::Has("CreatParam.eQualityLevel(3) must be in [4,4]"));
  EXPECT_EQ(H265E_Delete(ctx_), 0);
  // The test deleted the encoder itself, so the fixture's pointer is cleared by hand; it would
  // dangle otherwise.
  ctx_ = nullptr;

  // One worker files into rings of 200 positions a key; row workers each into a store of their row's own.
  p.eQualityLevel = 3;
  c.eQualityLevel = 4;
  // The reverse order of levels: created at 3 and configured at 4, the encoder still holds its
  // tables, ready for a later step down to 3.
  ASSERT_NE(Open(p, c), nullptr);
  for (const H265E_HASH_SET& set : ctx_->astHash) {
    ASSERT_NE(set.ppucBucket, nullptr);
    // At 200 positions a ring, 800 is one ring of 4 units per position. Ring 4097 is thus the
    // second ring of the second chunk, which puts 4096 rings in a chunk.
    EXPECT_EQ(set.ppucBucket[4097], set.apucChunk[1] + 800);
    EXPECT_NE(set.pucLookup, nullptr);
    EXPECT_EQ(set.pstRows, nullptr);
  }
  EXPECT_EQ(H265E_Delete(ctx_), 0);
  ctx_ = nullptr;
  p.stThreadProperty.uiWppThreadNum = 2;
  ASSERT_NE(Open(p, c), nullptr);
  for (const H265E_HASH_SET& set : ctx_->astHash) {
    // The two layouts exclude each other: with row workers the shared rings are absent and the row
    // store has one row per LCU row.
    EXPECT_EQ(set.ppucBucket, nullptr);
    ASSERT_NE(set.pstRows, nullptr);
    EXPECT_EQ(set.pstRows->rows(), ctx_->iLcuRows);
  }
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  c.eQualityLevel = 3;
  // Lowering the level between pictures is accepted here and does not break the prediction chain:
  // the next picture is still a P picture.
  ASSERT_EQ(H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
  EXPECT_EQ(ctx_->eQualityLevel, 3);
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_P);
}

TEST_F(EncoderTest, StatusListsTheRowWorkers) {
  // The whole encoder: the workers that the first configuration starts record themselves as they start.
  H265E_CREATE_PARAM p = CreateParams();
  p.stThreadProperty.uiWppThreadNum = 2;
  H265E_HANDLE h = H265E_Create(&p);
  ASSERT_NE(h, nullptr);
  H265E_CONTROL_PARAM c = ControlParams();
  ASSERT_EQ(H265E_Control(h, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
  EXPECT_EQ(static_cast<H265E_ENC_CTX*>(h)->stPps.entropy_coding_sync_enabled_flag, 1);
  H265E_STATUS status{};
  ASSERT_EQ(H265E_Control(h, H265E_CMD_GET_STATUS, nullptr, &status), 0);
  // The count is read straight after the configuration returns, so both workers must have recorded
  // themselves by then.
  ASSERT_EQ(status.iNum, 2);
  // Thread ids are compared as hashes. The two entries must differ from the caller's and from one
  // another, so two separate threads do the work.
  const uint64_t caller = std::hash<std::thread::id>{}(std::this_thread::get_id());
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(status.astThread[i].ullThreadId, 0u) << i;
    EXPECT_NE(status.astThread[i].ullThreadId, caller) << i;
  }
  EXPECT_NE(status.astThread[0].ullThreadId, status.astThread[1].ullThreadId);
  EXPECT_EQ(status.uiFlags, 0u);
  EXPECT_EQ(H265E_Control(h, H265E_CMD_GET_STATUS, nullptr, nullptr), -1);
  EXPECT_TRUE(Log::Has("\"pstStatusParam\" is NULL!"));
  EXPECT_EQ(H265E_Delete(h), 0);
}

TEST_F(EncoderTest, UnknownCommandAndBadControlRecordFail) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(H265E_Control(ctx_, 3, nullptr, nullptr), -1);
  EXPECT_TRUE(Log::Has("\"eCmd\" is unknown"));
  EXPECT_EQ(ctx_->bFailed, 1);
  EXPECT_EQ(H265E_Delete(ctx_), 0);
  ctx_ = nullptr;

  ASSERT_NE(Open(), nullptr);
  H265E_CONTROL_PARAM c = ControlParams();
  // The switch takes 0 or 1. The refusal logs the precise range error and then the general one,
  // and sets the failed flag, unlike a refused picture input.
  c.bSAOLuma = 2;
  EXPECT_EQ(H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr), -1);
  EXPECT_TRUE(Log::Has("ERROR: ControlParams.bSAOLuma(2) must be in [0,1]"));
  EXPECT_TRUE(Log::Has("CheckControlParams failed!"));
  EXPECT_EQ(ctx_->bFailed, 1);
}

TEST_F(EncoderTest, VersionText) {
  char version[kH265eVersionBufferSize];
  EXPECT_EQ(H265E_GetVersion(nullptr), -1);
  ASSERT_EQ(H265E_GetVersion(version), 0);
  const std::string text(version);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The suffix
  // test below needs at least ten characters, since size() - 10 is unsigned and would wrap.
  EXPECT_EQ(text.rfind("LOG-Tarsio Zorav ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 10), "SCCE 2.2.0");
}

// A refused picture switch changes nothing: a stored switch could otherwise be overwritten by the next call
// before its new parameter sets are ever sent.
TEST_F(EncoderTest, PictureSwitchesAreCheckedBeforeAnyIsStored) {
  H265E_CREATE_PARAM p = CreateParams();
  p.iHierarchical = 1;
  ASSERT_NE(Open(p, ControlParams()), nullptr);
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  // The second picture brings the stream to P pictures, so an IDR further down can come only from
  // the switch.
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_P);

  // A valid switch and an invalid layer count arrive in the same input. Storing the first before
  // checking the second would leave transform skip on in the context without parameter sets to
  // announce it.
  pic.input.bTransformSkipOn = 1;
  pic.input.iHierarchical_flag = 1;
  pic.input.iTemporallayer_num = 7;
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  EXPECT_TRUE(Log::Has("iTemporallayer_num illegal! iTemporallayer_num 7"));
  // A bad picture input is refused without marking the encoder failed, so the caller may correct
  // it and go on with the same handle.
  EXPECT_EQ(ctx_->bFailed, 0);
  EXPECT_EQ(ctx_->bTransformSkipOn, 0);
  EXPECT_EQ(ctx_->iHierarchical_flag, 0);
  EXPECT_EQ(ctx_->stPps.transform_skip_enabled_flag, 0);

  // The valid switch makes an IDR picture with new parameter sets.
  pic.input.iHierarchical_flag = 0;
  // The layer number is still 7 but no longer matters, because the hierarchical flag is 0.
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_IDR);
  // Three parameter sets, VPS (32), SPS and PPS (34), precede the one slice NAL.
  ASSERT_EQ(out.iNalNum, 4);
  EXPECT_EQ(out.stNal[0].eNalType, 32);
  EXPECT_EQ(out.stNal[2].eNalType, 34);
  EXPECT_EQ(ctx_->stPps.transform_skip_enabled_flag, 1);
  EXPECT_EQ(ctx_->stPps.pps_range_extension_flag, 1);
  // The switch is still 1 in the input but already in force; a change starts an IDR picture, the
  // value alone does not.
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_P);

  pic.input.bForceIdr = 2;
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  pic.input.bForceIdr = 0;
  pic.input.iHierarchical_flag = 1;
  pic.input.iTemporallayer_num = 3;
  H265E_ENC_CTX* c = ctx_;
  // Clearing the create-time setting directly in the context reaches the refusal of a layer flag
  // on an encoder created without hierarchy, with no second encoder to open.
  c->iHierarchical = 0;
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  EXPECT_TRUE(Log::Has("creat parameter iHierarchical 0 illegal! Input parameter iHierarchical_flag 1"));
  EXPECT_EQ(ctx_->bFailed, 0);
}

// Deblocking and SAO live in the parameter sets: a later configuration that changes them sends new ones.
TEST_F(EncoderTest, FilterSwitchChangeSendsNewParameterSets) {
  ASSERT_NE(Open(), nullptr);
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(ctx_->stSps.sample_adaptive_offset_enabled_flag, 0);
  H265E_CONTROL_PARAM c = ControlParams();
  c.bSAOLuma = 1;
  c.bDFDisable = 1;
  ASSERT_EQ(H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
  // The stored parameter sets change as soon as Control returns; they reach the stream with the
  // next picture, which has to be an IDR.
  EXPECT_EQ(ctx_->stSps.sample_adaptive_offset_enabled_flag, 1);
  EXPECT_EQ(ctx_->stPps.pps_deblocking_filter_disabled_flag, 1);
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_IDR);
  EXPECT_EQ(out.stNal[0].eNalType, 32);
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_P);
  // A rate change alone keeps the sets.
  c.iBitRate = 900;
  // The record still carries the filter switches set above, so the bit rate is the sole difference
  // from the configuration in force.
  ASSERT_EQ(H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
  EXPECT_TRUE(Log::Has("RC Changed !  pstCtlParam->iBitRate 900"));
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(out.eFrameType, FRAME_TYPE_P);
}

TEST_F(EncoderTest, WindowsAreClampedAndRounded) {
  ASSERT_NE(Open(), nullptr);
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  pic.input.iPlayerWindowsIdx = 2;
  pic.input.stPlayerWindow = {70, 10, 200, 130};
  pic.input.stForegroundWindow = {70, 10, 200, 130};
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(ctx_->iPlayerWindowsIdx, 2);
  // Player window edges round down to multiples of 64: 70, 10, 200, 130 become 64, 0, 192, 128.
  // The same numbers as a foreground window round up, to 128, 64, 256, 192.
  EXPECT_EQ(ctx_->stPlayerWindow.iLeft, 64);
  EXPECT_EQ(ctx_->stPlayerWindow.iTop, 0);
  EXPECT_EQ(ctx_->stPlayerWindow.iRight, 192);
  EXPECT_EQ(ctx_->stPlayerWindow.iBottom, 128);
  EXPECT_EQ(ctx_->stForegroundWindow.iLeft, 128);
  EXPECT_EQ(ctx_->stForegroundWindow.iTop, 64);
  EXPECT_EQ(ctx_->stForegroundWindow.iRight, 256);
  EXPECT_EQ(ctx_->stForegroundWindow.iBottom, 192);

  pic.input.iPlayerWindowsIdx = 3;
  pic.input.stPlayerWindow = {-20, 0, 0, 100};
  // This window ends at x = 0 and covers no part of the picture. It is dropped with index -1
  // instead of keeping the earlier 2, and the picture is coded all the same.
  ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(ctx_->iPlayerWindowsIdx, -1);
  EXPECT_TRUE(Log::Has("stPlayerWindow pos illegal!"));

  // The dragging state needs the flag on two pictures in a row to change.
  const int32_t flags[] = {1, 0, 1, 1, 1, 0, 0};
  // The lone 1 at index 0 changes nothing; the pair at 2 and 3 switches the state on at index 3.
  // The 0 at index 5 is not enough, and the second one at 6 switches it off.
  const int32_t states[] = {0, 0, 0, 1, 1, 1, 0};
  for (size_t i = 0; i < std::size(flags); ++i) {
    pic.input.IsForegroundWindowMoving = flags[i];
    ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
    EXPECT_EQ(ctx_->iMovingState, states[i]) << i;
  }
  pic.input.IsForegroundWindowMoving = 2;
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  EXPECT_EQ(ctx_->bFailed, 0);
  pic.input.IsForegroundWindowMoving = 0;
  pic.input.stYuv.pucPixel[1] = nullptr;
  // A missing plane sets the failed flag, whereas the out-of-range moving flag just before it did
  // not.
  EXPECT_EQ(H265E_Process(ctx_, &pic.input, &out), -1);
  EXPECT_EQ(ctx_->bFailed, 1);
}

// Every block goes through the caller's allocator, once: coding allocates nothing, deletion frees every block
// and reports the count.
TEST_F(EncoderTest, PoolTakesEverythingUpFrontAndFreesIt) {
  ASSERT_NE(Open(), nullptr);
  Picture pic(320, 240);
  H265E_OUTPUT out{};
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  // The count is taken after three pictures, so anything allocated on first use is already
  // included; twenty more pictures must not move it.
  const int64_t after_warm_up = Allocator::calls;
  for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
  EXPECT_EQ(Allocator::calls, after_warm_up);
  // Copied before deletion, because the pool goes away with the context and the number is needed
  // for the log check.
  const int32_t blocks = ctx_->pstPool->iUsedCount;
  EXPECT_EQ(blocks, Allocator::calls - 2);  // the context and the pool table are not in the table
  EXPECT_EQ(H265E_Delete(ctx_), 0);
  ctx_ = nullptr;
  EXPECT_TRUE(Log::Has("Success free all memory block[block_num:" + std::to_string(blocks) + "]"));
}

// Runs the same short session again and again, refusing allocation 1, then 2, and so on. If a
// session needs N allocations, the pass with k = N + 1 is the first that succeeds, and it ends the
// loop.
TEST_F(EncoderTest, FailingEachAllocationInTurnLeaksNothing) {
  int64_t total = 0;
  for (int64_t k = 1;; ++k) {
    Allocator::Reset();
    Allocator::fail_at = k;
    H265E_CREATE_PARAM p = CreateParams();
    p.iHierarchical = 1;
    p.uiGetRecFrameInfoFlag = 1;
    // A null result means that creation itself ran out of memory. There is no handle to delete
    // then, so it must have returned its blocks on its own.
    H265E_ENC_CTX* ctx = InitEncoderInstance(p, ovx_engine::CpuInfo::Baseline(), FakeRoad::Stages());
    bool ok = ctx != nullptr;
    if (ctx != nullptr) {
      H265E_CONTROL_PARAM c = ControlParams();
      ok = H265E_Control(ctx, H265E_CMD_SET_PARAMS, &c, nullptr) == 0;
      Picture pic(320, 240);
      H265E_OUTPUT out{};
      // The ok flag stops the session at its first failure; deletion below must still succeed from
      // whatever point was reached.
      for (int32_t i = 0; ok && i < 3; ++i) ok = H265E_Process(ctx, &pic.input, &out) == 0;
      EXPECT_EQ(H265E_Delete(ctx), 0);
    }
    // Checked after successful passes as well as failed ones, and as an assertion, so the first
    // leak ends the test and names the allocation that caused it.
    ASSERT_TRUE(Allocator::live.empty()) << "failing allocation " << k << " leaked " << Allocator::live.size();
    if (ok) {
      total = Allocator::calls;
      EXPECT_LT(total, k) << "every allocation up to " << k - 1 << " was refused once";
      break;
    }
    // The fake stages are reset between passes so that no state from a failed session carries into
    // the next.
    FakeRoad::Reset();
  }
  // Guards against an empty proof: if the encoder's memory bypassed this allocator, the first pass
  // would succeed and the loop would show nothing.
  EXPECT_GT(total, 50);
}

// A fallback block is aligned to 32 bytes and keeps two words directly before it: the requested
// size, then the raw pointer that freeing needs.
TEST(MemoryPoolTest, FallbackBlocksKeepTheirSizeAndRawPointer) {
  void* block = H265E_AlignedMalloc(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
  void** words = static_cast<void**>(block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(words[-2]), 10u);
  const auto raw = reinterpret_cast<uintptr_t>(words[-1]);
  EXPECT_LT(raw, reinterpret_cast<uintptr_t>(block));
  // Bounds the padding: two header words plus at most 31 bytes to reach the alignment, so 47 bytes
  // with 8-byte pointers.
  EXPECT_GE(raw + 2 * sizeof(void*) + 31, reinterpret_cast<uintptr_t>(block));
  H265E_AlignedFree(block);
  H265E_AlignedFree(nullptr);
}

}  // namespace
}  // namespace ovx_h265e::test
