// A key frame of the screen-content encoder decodes in our decoder to exactly the encoder's reconstruction,
// and the parameter-set rewriter leaves it alone: its sets carry the screen-content extension already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "h265_encoder/api/h265e.h"
#include "ovx/h265_decoder.h"
#include "system_wrappers/aligned_malloc.h"
#include "video_coding/codecs/h265/param_set_rewriter.h"

namespace {

using namespace ovx_h265e;  // NOLINT(google-build-using-namespace)

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Blocks from the aligned allocator must go back through its matching free function, so the two
// callbacks are always set as a pair.
void* Alloc(uint32_t size) { return ovx_engine::AlignedMalloc16(size); }
void Free(void* block) { ovx_engine::AlignedFree16(block); }
void Quiet(int32_t, int32_t, const char*, va_list) {}

void* IH265D_CALL DecAlloc(void*, uint32_t size) { return std::malloc(size); }
void IH265D_CALL DecFree(void*, void* block) { std::free(block); }
void IH265D_CALL DecLog(void*, int32_t, const char*, ...) {}

// Text-like strokes on a light page and a coloured band: content a desktop shows.
std::vector<uint8_t> ScreenPicture() {
  std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Rows 0 to 7 of each 12 carry strokes and the other four stay blank, like lines of text. A
      // margin is left blank at both sides.
      const bool stroke = (y % 12 < 8) && ((x * 7 + y * 3) % 11 < 3) && x > 16 && x < kWidth - 16;
      // Below row 200 the page darkens by one step every four pixels, from 235 at the left to 156
      // at x = 319.
      yuv[y * kWidth + x] = stroke ? 30 : static_cast<uint8_t>(235 - (y > 200 ? x / 4 : 0));
    }
  }
  // The loop covers the 19200 bytes of the U plane with values 100 to 139; the V plane keeps the
  // neutral 128.
  for (int i = 0; i < kWidth * kHeight / 4; ++i) yuv[kWidth * kHeight + i] = static_cast<uint8_t>(100 + i % 40);
  return yuv;
}

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> reconstruction;  // I420, rows packed
};

bool EncodeKeyFrame(const std::vector<uint8_t>& yuv, Coded& coded) {
  H265E_CREATE_PARAM cfg{};
  cfg.iMaxWidth = kWidth + 4;
  cfg.iMaxHeight = kHeight + 4;
  cfg.iIntraPeriod = 1600000;
  // Asks for the reconstructed picture as well; without its planes the function reports failure.
  cfg.uiGetRecFrameInfoFlag = 1;
  cfg.stThreadProperty.uiWppThreadNum = 1;
  cfg.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, 8000, 5.0f, 29, 12, 47, 30, 1, 0};
  cfg.eQualityLevel = 4;
  cfg.eDbgInfo = 1;
  cfg.LogFunc = &Quiet;
  cfg.MallocFunc = &Alloc;
  cfg.FreeFunc = &Free;
  H265E_HANDLE handle = H265E_Create(&cfg);
  if (handle == nullptr) return false;
  H265E_CONTROL_PARAM ctrl{};
  ctrl.iPicWidth = kWidth;
  ctrl.iPicHeight = kHeight;
  ctrl.iBitRate = 800;
  ctrl.iFrameRateArg = 15000;
  ctrl.eQualityLevel = 4;
  ctrl.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, 8000, 1.0f, 29, 12, 47, 30, 1, 0};
  H265E_STATUS status{};
  // The picture size and rates are set by this call, so it must succeed before a picture is handed
  // in.
  bool ok = H265E_Control(handle, H265E_CMD_SET_PARAMS, &ctrl, &status) == 0;
  if (ok) {
    H265E_INPUT in{};
    in.bForceIdr = 1;
    in.iTemporallayer_num = 1;
    in.iPlayerWindowsIdx = -1;
    in.stYuv.iStride[0] = kWidth;
    in.stYuv.iStride[1] = in.stYuv.iStride[2] = kWidth / 2;
    in.stYuv.pucPixel[0] = yuv.data();
    in.stYuv.pucPixel[1] = yuv.data() + kWidth * kHeight;
    // V starts after the luma and a quarter as much U: 76800 + 19200 = 96000, which is 76800 * 5 /
    // 4.
    in.stYuv.pucPixel[2] = yuv.data() + kWidth * kHeight * 5 / 4;
    H265E_OUTPUT out{};
    ok = H265E_Process(handle, &in, &out) == 0 && out.iStreamLen > 0 && out.pucRecY != nullptr;
    if (ok) {
      // The output gives only pointers, so stream and planes are copied while the encoder still
      // exists.
      coded.stream.assign(out.pucStream, out.pucStream + out.iStreamLen);
      const size_t luma = kWidth * kHeight;
      // The reconstruction is read as one run per plane, which requires its rows to be as wide as
      // the picture with no padding between them.
      coded.reconstruction.assign(out.pucRecY, out.pucRecY + luma);
      coded.reconstruction.insert(coded.reconstruction.end(), out.pucRecU, out.pucRecU + luma / 4);
      coded.reconstruction.insert(coded.reconstruction.end(), out.pucRecV, out.pucRecV + luma / 4);
    }
  }
  H265E_Delete(handle);
  return ok;
}

// The decoded pictures of a stream of whole access units, rows packed.
std::vector<std::vector<uint8_t>> Decode(const std::vector<std::vector<uint8_t>>& access_units) {
  IH265D_INIT_PARAM init{};
  init.iMaxWidth = 1920;
  init.iMaxHeight = 1088;
  init.iMaxRefNum = 4;
  init.iMaxVPSNum = 16;
  init.iMaxSPSNum = 16;
  init.iMaxPPSNum = 64;
  init.iBitDepth = 8;
  init.eThreadType = IH265D_SINGLE_THREAD;
  // Nothing flushes the decoder at the end, so each picture has to come out of the call that
  // decodes it. Display order could hold pictures back.
  init.eOutputOrder = IH265D_DECODE_ORDER;
  init.MallocFxn = &DecAlloc;
  init.FreeFxn = &DecFree;
  init.LogFxn = &DecLog;
  IH265DEC_HANDLE decoder = nullptr;
  std::vector<std::vector<uint8_t>> pictures;
  if (IKV265D_Create(&decoder, &init) != 0) return pictures;
  // Each access unit is taken by value because the decoder is given a writable pointer; the
  // caller's stream stays as it was.
  for (std::vector<uint8_t> au : access_units) {
    IH265D_INARGS in{au.data(), static_cast<uint32_t>(au.size()), 0, 0};
    IH265D_OUTARGS out{};
    // A unit that fails or yields no picture is skipped, so a loss shows up as a smaller number of
    // pictures in the result.
    if (IKV265D_DecodeAU(decoder, &in, &out) != 0 || out.eDecodeStatus != IH265D_PIC_OUTPUT) continue;
    std::vector<uint8_t> picture;
    const uint32_t w = out.uiDecWidth;
    const uint32_t h = out.uiDecHeight;
    for (uint32_t y = 0; y < h; ++y) {
      // Rows are copied one at a time because the decoder's stride may exceed the width. The
      // result is packed like the encoder's reconstruction, and the two can be compared as plain
      // vectors.
      picture.insert(picture.end(), out.pucOutY + y * out.uiYStride, out.pucOutY + y * out.uiYStride + w);
    }
    // U goes before V, each at half width and half height, to match the I420 order of the
    // reconstruction.
    for (const uint8_t* plane : {out.pucOutU, out.pucOutV}) {
      for (uint32_t y = 0; y < h / 2; ++y) {
        picture.insert(picture.end(), plane + y * out.uiUVStride, plane + y * out.uiUVStride + w / 2);
      }
    }
    pictures.push_back(std::move(picture));
  }
  IKV265D_Delete(decoder);
  return pictures;
}

TEST(H265KeyFrames, TheEncodersStreamDecodesToItsReconstruction) {
  Coded coded;
  ASSERT_TRUE(EncodeKeyFrame(ScreenPicture(), coded));
  const auto pictures = Decode({coded.stream});
  ASSERT_EQ(1u, pictures.size());
  // The comparison is with the encoder's reconstruction and not with the source, since coding is
  // lossy. Encoder and decoder must agree on every sample, or later pictures predicted from this
  // one would drift.
  EXPECT_EQ(coded.reconstruction, pictures[0]);
  // Its parameter sets carry the screen-content extension already: the rewriter leaves it as it is.
  std::vector<uint8_t> copy = coded.stream;
  // The spare bytes rule out lack of room as the cause of the refusal below.
  copy.resize(coded.stream.size() + 32);
  uint32_t length = static_cast<uint32_t>(coded.stream.size());
  EXPECT_FALSE(ovx_engine::RewriteHevcParamSets(copy, length));
  EXPECT_EQ(length, coded.stream.size());
}

}  // namespace
