#pragma once
// A small encoder under test: a counting allocator that can refuse its n-th block, a captured log, and a
// stand-in for the parts of the picture road that other folders provide (a lookahead that places IDR pictures
// by the period, on request and at given cuts; fixed QPs; a slice that copies the source into the
// reconstruction and writes one NAL unit), so that the interface, frames and driver are tested on their own.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "h265_encoder/api/h265e.h"
#include "h265_encoder/api/instance.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/encode_process.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e::test {

struct Allocator {
  static inline int64_t calls = 0;
  static inline int64_t fail_at = -1;  // 1-based call number to refuse, -1 never
  static inline std::unordered_set<void*> live;
  static void Reset() {
    calls = 0;
    fail_at = -1;
    live.clear();
  }
  static void* Malloc(uint32_t size) {
    ++calls;
    if (calls == fail_at) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    live.insert(p);
    return p;
  }
  static void Free(void* p) {
    EXPECT_EQ(live.erase(p), 1u) << "freed a block that is not live";
    std::free(p);
  }
};

struct Log {
  static inline std::vector<std::string> lines;
  static void Sink(int32_t, int32_t, const char* format, va_list args) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    lines.emplace_back(buffer);
  }
  static bool Has(const std::string& text) {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

inline H265E_CREATE_PARAM CreateParams(int32_t width = 320, int32_t height = 240) {
  H265E_CREATE_PARAM p{};
  p.iChannelID = 1;
  p.iMaxWidth = width;
  p.iMaxHeight = height;
  p.eColorSpace = H265E_YUV_420;
  p.iIntraPeriod = 80;
  p.uiAdaptive_IFrame = 0;
  p.uiGetRecFrameInfoFlag = 0;
  p.iHierarchical = 0;
  p.stThreadProperty.uiWppThreadNum = 1;
  p.RcParam = {H265E_RC_CQP, 0, 0, 1.0f, 30, 22, 40, 23, 0, 0};
  p.eQualityLevel = 4;
  p.eDbgInfo = 4;
  p.LogFunc = Log::Sink;
  p.MallocFunc = Allocator::Malloc;
  p.FreeFunc = Allocator::Free;
  return p;
}

inline H265E_CONTROL_PARAM ControlParams(int32_t width = 320, int32_t height = 240) {
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = width;
  c.iPicHeight = height;
  c.iBitRate = 600;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = 4;
  c.RcParam = {H265E_RC_CQP, 0, 0, 1.0f, 30, 22, 40, 23, 0, 0};
  c.bLFCrossSlices = 1;
  return c;
}

// What the stand-in slice saw of each coded picture.
struct CodedPicture {
  int32_t frame_num;
  int32_t frame_type;
  int32_t nal_type;
  int32_t poc;  // slice_pic_order_cnt_lsb
  int32_t slice_type;
  int32_t l0_active;
  std::vector<int32_t> list0;  // frame numbers; the current picture is its own number
  bool self_last;              // the last entry of list 0 is the current picture's own frame
};

struct FakeRoad {
  static inline std::vector<H265E_FRAME*> queue;
  static inline std::set<int32_t> cuts;   // scene cuts: IDR with the cut mark
  static inline std::set<int32_t> drops;  // judged static and dropped
  static inline std::vector<CodedPicture> coded;
  static inline int32_t last_key = -1000000;
  static inline bool fail_slice = false;
  static inline int32_t slice_bytes = 20;  // the size of the stand-in slice NAL unit

  static void Reset() {
    queue.clear();
    cuts.clear();
    drops.clear();
    coded.clear();
    last_key = -1000000;
    fail_slice = false;
    slice_bytes = 20;
  }
  static void Push(H265E_ENC_CTX*, H265E_FRAME* f) { queue.push_back(f); }
  static int32_t GetFrames(H265E_ENC_CTX* ctx) {
    if (queue.empty()) return -1;
    H265E_FRAME* f = queue.front();
    queue.erase(queue.begin());
    const int32_t n = f->iFrameNum;
    ctx->bDropFrame = 0;
    f->iGopIndex = 0;
    if (n - last_key >= ctx->stOptions.iKeyintMax || ctx->bForceIdr || cuts.count(n) != 0) {
      f->iFrameType = FRAME_TYPE_IDR;
      f->bKeyFrame = 1;
      f->bSceneCutMark = cuts.count(n) != 0 ? 1 : 0;
      last_key = n;
    } else {
      f->iFrameType = FRAME_TYPE_P;
      ctx->bDropFrame = drops.count(n) != 0 ? 1 : 0;
    }
    FrameListAppend(ctx->pstCurrentList, f);
    return 0;
  }
  static int32_t IsEmpty(H265E_ENC_CTX*) { return queue.empty() ? 1 : 0; }
  static void RcStart(H265E_ENC_CTX*, int32_t, int32_t) {}
  static int32_t RcGetQp(H265E_ENC_CTX*) { return 30; }
  static int32_t RcEnd(H265E_ENC_CTX*, int64_t, int32_t*) { return 0; }
  static int32_t SliceQp(H265E_ENC_CTX* ctx, int32_t) { return ctx->iInitQP; }
  static void AddNal(H265E_ENC_CTX* ctx, int32_t type, int32_t bytes) {
    H265E_NAL_OUTPUT* s = ctx->pstStream;
    H265E_NAL& e = s->astNal[s->iNalCount++];
    e.pucData = s->pucBuffer + s->uiBytesUsed;
    e.uiLength = static_cast<uint32_t>(bytes);
    e.eNalType = static_cast<uint32_t>(type);
    std::memset(e.pucData, type, static_cast<size_t>(bytes));
    s->uiBytesUsed += static_cast<uint32_t>(bytes);
  }
  static int32_t Slice(H265E_ENC_CTX* ctx, int32_t) {
    if (fail_slice) return -1;
    H265E_FRAME* cur = ctx->pstCurFrame;
    H265E_FRAME* rec = ctx->pstReconFrame;
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t w = ctx->iPicWidth >> (p ? 1 : 0);
      const int32_t h = ctx->iPicHeight >> (p ? 1 : 0);
      for (int32_t y = 0; y < h; ++y) {
        std::memcpy(rec->apucPlane[p] + y * rec->aiStride[p], cur->apucPlane[p] + y * cur->aiStride[p],
                    static_cast<size_t>(w));
      }
    }
    rec->fAvgQp = 30.7f;
    H265E_SLICE_HEADER header;
    FillSliceHeader(ctx, &header);
    CodedPicture c{cur->iFrameNum,
                   cur->iFrameType,
                   header.nal_unit_type,
                   static_cast<int32_t>(header.slice_pic_order_cnt_lsb),
                   header.slice_type,
                   static_cast<int32_t>(header.uiNumRefIdxL0Active),
                   {},
                   false};
    for (int32_t i = 0; i < ctx->aiRefPicCount[0]; ++i) c.list0.push_back(ctx->apstRefPicList[0][i]->iFrameNum);
    c.self_last = ctx->aiRefPicCount[0] > 0 && ctx->apstRefPicList[0][ctx->aiRefPicCount[0] - 1] == ctx->pstIBCRecFrame;
    coded.push_back(c);
    AddNal(ctx, cur->iNalType, slice_bytes);
    return 0;
  }

  // The kernel tables, as the encoder's own set-up makes them.
  static int32_t CoreInit(H265E_ENC_CTX* ctx) {
    PrimitivesInit(ctx->stPrimitives, *ctx->pstCpu);
    PixelFuncInit(ctx->stPrimitives.pixel, ctx->stPrimitives);
    return 0;
  }

  static H265E_STAGES Stages() {
    H265E_STAGES s{};
    s.pfnCoreInit = CoreInit;
    s.pfnLookaheadPush = Push;
    s.pfnGetFramesFromLookaheadList = GetFrames;
    s.pfnLookaheadIsEmpty = IsEmpty;
    s.pfnRateCtrlStart = RcStart;
    s.pfnRateCtrlGetQp = RcGetQp;
    s.pfnRateCtrlEnd = RcEnd;
    s.pfnGetSliceQp = SliceQp;
    s.pfnEncodeSlice = Slice;
    return s;
  }
};

// A picture of the configured size with per-plane patterns, and the input record that points at it.
struct Picture {
  std::vector<uint8_t> planes[3];
  H265E_INPUT input{};
  Picture(int32_t w, int32_t h, int32_t seed = 0) {
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t pw = w >> (p ? 1 : 0);
      const int32_t ph = h >> (p ? 1 : 0);
      planes[p].resize(static_cast<size_t>(pw) * ph);
      for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x)
          planes[p][y * pw + x] = static_cast<uint8_t>((x * 3 + y * 5 + seed + p * 40) & 255);
      }
      input.stYuv.iStride[p] = pw;
      input.stYuv.pucPixel[p] = planes[p].data();
    }
    input.iPlayerWindowsIdx = -1;
  }
};

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Allocator::Reset();
    Log::lines.clear();
    FakeRoad::Reset();
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      EXPECT_EQ(H265E_Delete(ctx_), 0);
    }
    ctx_ = nullptr;
    EXPECT_TRUE(Allocator::live.empty()) << Allocator::live.size() << " blocks not freed";
  }
  // An instance with the stand-in road, configured once.
  H265E_ENC_CTX* Open(const H265E_CREATE_PARAM& p, const H265E_CONTROL_PARAM& c) {
    ctx_ = InitEncoderInstance(p, ovx_engine::CpuInfo::Baseline(), FakeRoad::Stages());
    if (ctx_ == nullptr) return nullptr;
    if (H265E_Control(ctx_, H265E_CMD_SET_PARAMS, &c, nullptr) != 0) return nullptr;
    return ctx_;
  }
  H265E_ENC_CTX* Open(int32_t w = 320, int32_t h = 240) { return Open(CreateParams(w, h), ControlParams(w, h)); }

  H265E_ENC_CTX* ctx_ = nullptr;
};

}  // namespace ovx_h265e::test
