// Rate control through the whole encoder: the picture QPs a long VBR run gives, picture by picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "h265_encoder/api/h265e.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/rate_lookahead_stages.h"
#include "h265_encoder/threads/slice_encoder.h"

namespace ovx_h265e {
namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// A plain panel beside text lines scrolling one line a picture, over a noisy strip: no picture is static.
// The scrolling text costs little in P pictures, so the strip's height sets how many bits the clip can use.
struct Page {
  std::vector<uint8_t> y, u, v;
  explicit Page(int n, int noise_rows = 16) : y(kW * kH), u(kW * kH / 4, 128), v(kW * kH / 4, 128) {
    uint32_t noise = 777u + static_cast<uint32_t>(n) * 2654435761u;
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) {
        const int ys = r + n;
        int value = (ys % 16 < 9 && x % 7 < 3 && (x / 42 + ys / 16) % 3 != 0) ? 40 : 220;
        if (x < 128) value = 120 + r / 24;  // a plain panel beside the text
        if (r >= kH - noise_rows) {
          noise = noise * 1103515245u + 12345u;
          value = 100 + static_cast<int>((noise >> 16) % 40);
        }
        y[static_cast<size_t>(r * kW + x)] = static_cast<uint8_t>(value);
      }
  }
};

// Counts the instance's blocks.
struct Heap {
  static inline std::atomic<int64_t> calls{0};
  static inline std::atomic<int64_t> live{0};
  static void* Malloc(uint32_t size) {
    ++calls;
    ++live;
    return std::malloc(size == 0 ? 1 : size);
  }
  static void Free(void* block) {
    if (block != nullptr) --live;
    std::free(block);
  }
};

H265E_HANDLE Open(H265E_RC_MODE mode, int intra_period, int kbps, int aq = 0, int sao = 0, uint32_t workers = 1) {
  H265E_CREATE_PARAM p{};
  p.iChannelID = 1;
  p.iMaxWidth = kW;
  p.iMaxHeight = kH;
  p.eColorSpace = H265E_YUV_420;
  p.iIntraPeriod = intra_period;
  p.stThreadProperty.uiWppThreadNum = workers;
  p.RcParam = {mode, 0, 0, 1.5f, 30, 10, 46, 23, aq, 0};
  p.eQualityLevel = 3;
  p.eDbgInfo = 0;
  p.MallocFunc = Heap::Malloc;
  p.FreeFunc = Heap::Free;
  H265E_HANDLE enc = H265E_Create(&p);
  if (enc == nullptr) return nullptr;
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = kW;
  c.iPicHeight = kH;
  c.iBitRate = kbps;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = 3;
  c.RcParam = p.RcParam;
  c.bLFCrossSlices = 1;
  c.bSAOLuma = c.bSAOChroma = sao;
  if (H265E_Control(enc, H265E_CMD_SET_PARAMS, &c, nullptr) != 0) {
    H265E_Delete(enc);
    return nullptr;
  }
  return enc;
}

// The coded POC wraps every 256 pictures; the "first picture after an IDR" rules (a fourfold frame budget,
// QP 32 at least) must still fire for the IDR picture alone.
bool Encode(H265E_HANDLE enc, const Page& page) {
  H265E_INPUT in{};
  in.stYuv.iStride[0] = kW;
  in.stYuv.iStride[1] = in.stYuv.iStride[2] = kW / 2;
  in.stYuv.pucPixel[0] = page.y.data();
  in.stYuv.pucPixel[1] = page.u.data();
  in.stYuv.pucPixel[2] = page.v.data();
  in.iPlayerWindowsIdx = -1;
  H265E_OUTPUT out{};
  return H265E_Process(enc, &in, &out) == 0 && out.iStreamLen > 0;
}
bool Encode(H265E_HANDLE enc, int n) { return Encode(enc, Page(n)); }

// Bytes of picture n, 0 when it failed.
int EncodedBytes(H265E_HANDLE enc, int n, int noise_rows = 16) {
  const Page page(n, noise_rows);
  H265E_INPUT in{};
  in.stYuv.iStride[0] = kW;
  in.stYuv.iStride[1] = in.stYuv.iStride[2] = kW / 2;
  in.stYuv.pucPixel[0] = page.y.data();
  in.stYuv.pucPixel[1] = page.u.data();
  in.stYuv.pucPixel[2] = page.v.data();
  in.iPlayerWindowsIdx = -1;
  H265E_OUTPUT out{};
  return H265E_Process(enc, &in, &out) == 0 ? out.iStreamLen : 0;
}

// The row workers are handed the QP of each LCU: rate control's adaptive-quantisation map when it runs (the
// text and the noisy strip get different QPs), the slice QP in constant-QP coding.
TEST(RateEncode, RowWorkersGetEachLcuItsQpFromTheRateControlMap) {
  for (const H265E_RC_MODE mode : {H265E_RC_VBR, H265E_RC_CQP}) {
    H265E_HANDLE enc = Open(mode, 1000, 4000, 1);
    ASSERT_NE(enc, nullptr);
    for (int n = 0; n < 6; ++n) ASSERT_TRUE(Encode(enc, n)) << n;
    const auto* ctx = static_cast<const H265E_ENC_CTX*>(enc);
    ASSERT_NE(ctx->pstSlice, nullptr);
    const H265E_SLICE_HOOKS& hooks = ctx->pstSlice->stHooks;
    ASSERT_NE(hooks.pfnLcuRateControl, nullptr);
    H265E_ROW_CTX row;
    std::vector<int> qps;
    for (int lcu = 0; lcu < ctx->iLcuCount; ++lcu) {
      row.iLcuQp = -1;
      hooks.pfnLcuRateControl(hooks.pRateCtrl, &row, lcu);
      if (mode == H265E_RC_CQP) {
        EXPECT_EQ(row.iLcuQp, -1) << "constant QP keeps the slice QP";
        continue;
      }
      EXPECT_EQ(row.iLcuQp, static_cast<int>(ctx->pstSliceType->stRc.pstLcuQp[lcu].fQp)) << lcu;
      EXPECT_GE(row.iLcuQp, 10);
      EXPECT_LE(row.iLcuQp, 46);
      qps.push_back(row.iLcuQp);
    }
    if (mode == H265E_RC_VBR) {
      EXPECT_NE(*std::min_element(qps.begin(), qps.end()), *std::max_element(qps.begin(), qps.end()));
    }
    EXPECT_EQ(H265E_Delete(enc), 0);
  }
}

// What carries from picture to picture: the SAO controller runs its period over P pictures (only I and IDR
// pictures restart it, although every slice is coded I for now), and rate control counts the pictures
// handed to the driver before the current one.
TEST(RateEncode, SaoControllerAndPictureCountCarryAcrossPictures) {
  H265E_HANDLE enc = Open(H265E_RC_VBR, 1000, 2000, 0, 1);
  ASSERT_NE(enc, nullptr);
  const auto* ctx = static_cast<const H265E_ENC_CTX*>(enc);
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(Encode(enc, n)) << n;
    EXPECT_EQ(ctx->pstSliceType->stRc.pstCtrl->iFrameCount, n);
  }
  EXPECT_EQ(ctx->pstSlice->stSao.iCounter, 3);  // IDR, P, P of a period of 4
  EXPECT_EQ(H265E_Delete(enc), 0);
}

// A picture without any change leaves the analysed video region empty; the region of the pictures before it
// stays the previous one, against which the next changing picture is compared.
TEST(RateEncode, AStillPictureKeepsThePreviousVideoRegion) {
  H265E_HANDLE enc = Open(H265E_RC_VBR, 1000, 2000);
  ASSERT_NE(enc, nullptr);
  const auto* ctx = static_cast<const H265E_ENC_CTX*>(enc);
  Page page(0);
  uint32_t noise = 99;
  for (int n = 0; n < 8; ++n) {
    if (n < 6) {
      for (int y = 64; y < 160; ++y)
        for (int x = 160; x < 288; ++x) {
          noise = noise * 1103515245u + 12345u;
          page.y[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(40 + (noise >> 16) % 160);
        }
    }
    ASSERT_TRUE(Encode(enc, page)) << n;
    if (n == 5) {
      EXPECT_GT(ctx->stVideoRectPrev.iRight, 0);
      EXPECT_GT(ctx->stVideoRectPrev.iBottom, 0);
    }
  }
  EXPECT_EQ(ctx->stVideoRect.iRight, 0);      // the still pictures found no change
  EXPECT_EQ(ctx->stVideoRectPrev.iLeft, 10);  // the box, in 16x16 blocks
  EXPECT_EQ(ctx->stVideoRectPrev.iRight, 17);
  EXPECT_EQ(H265E_Delete(enc), 0);
}

// Nothing is allocated per picture: the instance takes its blocks while it is set up and during its first
// picture, with four row workers too, and gives every one back when it is deleted.
TEST(RateEncode, AllocationsStopAfterTheFirstPictureAndAllAreFreed) {
  Heap::calls = 0;
  Heap::live = 0;
  H265E_HANDLE enc = Open(H265E_RC_VBR, 1000, 2000, 1, 1, 4);
  ASSERT_NE(enc, nullptr);
  ASSERT_TRUE(Encode(enc, 0));
  const int64_t after_first = Heap::calls.load();
  EXPECT_GT(after_first, 0);
  for (int n = 1; n < 12; ++n) ASSERT_TRUE(Encode(enc, n)) << n;
  EXPECT_EQ(Heap::calls.load(), after_first);
  EXPECT_EQ(H265E_Delete(enc), 0);
  EXPECT_EQ(Heap::live.load(), 0);
}

// A control call that lowers the bit rate mid-stream: VBR settles at the new rate within a few seconds. The
// noisy strip is tall enough that 2000 kbit/s is reached above the lowest QP allowed.
TEST(RateEncode, VbrFollowsABitRateChange) {
  H265E_HANDLE enc = Open(H265E_RC_VBR, 1000, 2000);
  ASSERT_NE(enc, nullptr);
  auto kbps = [&](int first, int count) {
    int64_t bytes = 0;
    for (int n = first; n < first + count; ++n) {
      const int b = EncodedBytes(enc, n, 64);
      EXPECT_GT(b, 0) << n;
      bytes += b;
    }
    return static_cast<double>(bytes) * 8 * 30 / count / 1000;
  };
  kbps(0, 60);
  const double before = kbps(60, 60);
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = kW;
  c.iPicHeight = kH;
  c.iBitRate = 500;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = 3;
  c.RcParam = {H265E_RC_VBR, 0, 0, 1.5f, 30, 10, 46, 23, 0, 0};
  c.bLFCrossSlices = 1;
  ASSERT_EQ(H265E_Control(enc, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
  kbps(120, 90);
  const double after = kbps(210, 60);
  std::printf("VBR 2000 kbit/s: %.0f, then 500 kbit/s: %.0f\n", before, after);
  EXPECT_NEAR(before, 2000, 300);
  EXPECT_NEAR(after, 500, 100);
  EXPECT_EQ(H265E_Delete(enc), 0);
}

TEST(RateEncode, LongVbrRunTreatsOnlyIdrPicturesAsFirstAfterIdr) {
  H265E_HANDLE enc = Open(H265E_RC_VBR, 1000, 3000);
  ASSERT_NE(enc, nullptr);
  std::vector<int> qp;
  for (int n = 0; n < 600; ++n) {
    const Page page(n);
    H265E_INPUT in{};
    in.stYuv.iStride[0] = kW;
    in.stYuv.iStride[1] = in.stYuv.iStride[2] = kW / 2;
    in.stYuv.pucPixel[0] = page.y.data();
    in.stYuv.pucPixel[1] = page.u.data();
    in.stYuv.pucPixel[2] = page.v.data();
    in.iPlayerWindowsIdx = -1;
    H265E_OUTPUT out{};
    ASSERT_EQ(H265E_Process(enc, &in, &out), 0) << n;
    ASSERT_GT(out.iStreamLen, 0) << n;
    ASSERT_EQ(out.iFrameNum, n);
    EXPECT_EQ(out.eFrameType == FRAME_TYPE_IDR || out.eFrameType == FRAME_TYPE_I, n == 0)
        << "picture " << n << " type " << out.eFrameType;
    qp.push_back(out.ucFrameQp);
  }
  EXPECT_EQ(H265E_Delete(enc), 0);
  EXPECT_EQ(qp[0], 32);  // the IDR picture of VBR
  // A content this even settles at a steady QP; a P picture taken for the first after an IDR (at 256 and
  // 512) would be lifted towards 32 by the full step the P-picture bound allows.
  for (int n = 200; n < 600; ++n) EXPECT_LE(qp[static_cast<size_t>(n)], qp[static_cast<size_t>(n - 1)] + 5) << n;
  for (int n : {256, 512}) EXPECT_LE(qp[static_cast<size_t>(n)], qp[static_cast<size_t>(n - 1)] + 2) << n;
}

}  // namespace
}  // namespace ovx_h265e
