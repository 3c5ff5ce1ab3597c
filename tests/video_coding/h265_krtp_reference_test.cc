// The screen-content encoder's pictures through the KRTP reference analysis of both ends: pictures coded
// without references (intra pictures after the key frame) stand on their own, at any distance from the key
// frame, and so does the rest of the stream.
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "h265_encoder/api/h265e.h"
#include "krtp/frame/frame_ref.h"
#include "system_wrappers/aligned_malloc.h"

namespace {

using namespace ovx_h265e;  // NOLINT(google-build-using-namespace)

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 12;  // well past the four POC steps the receiver allows between a frame and its reference

void* Alloc(uint32_t size) { return ovx_engine::AlignedMalloc16(size); }
void Free(void* block) { ovx_engine::AlignedFree16(block); }
void Quiet(int32_t, int32_t, const char*, va_list) {}

std::vector<std::vector<uint8_t>> EncodePictures() {
  std::vector<std::vector<uint8_t>> frames;
  H265E_CREATE_PARAM cfg{};
  cfg.iMaxWidth = kWidth + 4;
  cfg.iMaxHeight = kHeight + 4;
  cfg.iIntraPeriod = 1600000;
  cfg.stThreadProperty.uiWppThreadNum = 1;
  cfg.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, 8000, 5.0f, 29, 12, 47, 30, 1, 0};
  cfg.eQualityLevel = 4;
  cfg.eDbgInfo = 1;
  cfg.LogFunc = &Quiet;
  cfg.MallocFunc = &Alloc;
  cfg.FreeFunc = &Free;
  H265E_HANDLE handle = H265E_Create(&cfg);
  if (handle == nullptr) return frames;
  H265E_CONTROL_PARAM ctrl{};
  ctrl.iPicWidth = kWidth;
  ctrl.iPicHeight = kHeight;
  ctrl.iBitRate = 800;
  ctrl.iFrameRateArg = 15000;
  ctrl.eQualityLevel = 4;
  ctrl.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, 8000, 1.0f, 29, 12, 47, 30, 1, 0};
  H265E_STATUS status{};
  if (H265E_Control(handle, H265E_CMD_SET_PARAMS, &ctrl, &status) == 0) {
    std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2, 128);
    for (int n = 0; n < kPictures; ++n) {
      // A bar that moves: every picture differs from the one before.
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) yuv[y * kWidth + x] = (x + 8 * n) % 64 < 16 ? 230 : 40;
      }
      H265E_INPUT in{};
      in.bForceIdr = n == 0 ? 1 : 0;
      in.iTemporallayer_num = 1;
      in.iPlayerWindowsIdx = -1;
      in.stYuv.iStride[0] = kWidth;
      in.stYuv.iStride[1] = in.stYuv.iStride[2] = kWidth / 2;
      in.stYuv.pucPixel[0] = yuv.data();
      in.stYuv.pucPixel[1] = yuv.data() + kWidth * kHeight;
      in.stYuv.pucPixel[2] = yuv.data() + kWidth * kHeight * 5 / 4;
      H265E_OUTPUT out{};
      if (H265E_Process(handle, &in, &out) != 0 || out.iStreamLen <= 0) break;
      frames.emplace_back(out.pucStream, out.pucStream + out.iStreamLen);
    }
  }
  H265E_Delete(handle);
  return frames;
}

TEST(H265KrtpReference, EveryPictureOfTheEncoderIsDecodableAtTheReceiver) {
  const auto frames = EncodePictures();
  ASSERT_EQ(static_cast<size_t>(kPictures), frames.size());
  auto sender = krtp::FrameRefBase::Create(false, kKrtpCodecH265);
  auto receiver = krtp::FrameRefBase::Create(false, kKrtpCodecH265);
  ASSERT_NE(sender, nullptr);
  for (int n = 0; n < kPictures; ++n) {
    SCOPED_TRACE(n);
    const uint32_t ts = 1000 + 6000 * static_cast<uint32_t>(n);
    std::vector<uint8_t> copy = frames[n];  // the parsers unescape in place
    krtp::FrameRefInfo info;
    info.data = copy.data();
    info.length = static_cast<uint32_t>(copy.size());
    info.timestamp = ts;
    info.complete = 1;
    info.key = n == 0 ? 1 : 0;
    KrtpFrameRefResult result;
    ASSERT_EQ(0, sender->SendRefAnalysis(info, result));
    EXPECT_EQ(n, result.selfPoc);

    copy = frames[n];
    krtp::FrameRefInfo received = info;
    received.data = copy.data();
    received.refFrameTs = result.refTs;
    received.nri = 1;
    EXPECT_TRUE(receiver->RefedFrameExist(received));
    EXPECT_TRUE(receiver->RefedFrameComplete(received));
  }
}

}  // namespace
