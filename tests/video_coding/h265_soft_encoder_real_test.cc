// The H.265 software encoder adapter over the real library: one picture in, one key access unit out.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "h265_encoder/api/h265e.h"
#include "support/simulated_clock.h"
#include "support/wait.h"
#include "system_wrappers/aligned_malloc.h"
#include "video_coding/codecs/h265/soft/h265_soft_encoder.h"
#include "video_coding/codecs/h265_encoder_entries.h"

namespace {

using namespace ovx_h265e;  // NOLINT(google-build-using-namespace)

constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::string g_last_error;
// Messages above level 1 are ignored and each kept one replaces the last, so the text left at the
// end is the latest error. Longer messages are cut to fit the 512-byte buffer.
void KeepErrors(int32_t, int32_t level, const char* format, va_list args) {
  if (level > 1) return;
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  g_last_error = text;
}

std::vector<uint8_t> TestPicture() {
  std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y) {
    // A checkerboard of 8 by 8 squares: the square at the origin is 20 and its neighbours are 230.
    // The chroma planes keep the neutral 128.
    for (int x = 0; x < kWidth; ++x) yuv[y * kWidth + x] = static_cast<uint8_t>((x / 8 + y / 8) % 2 ? 230 : 20);
  }
  return yuv;
}

void* Alloc(uint32_t size) { return ovx_engine::AlignedMalloc16(size); }
void Free(void* block) { ovx_engine::AlignedFree16(block); }

// Whether the library codes a picture yet; if not, what it says is missing.
bool LibraryCodes(std::string* why) {
  H265E_CREATE_PARAM cfg{};
  cfg.iMaxWidth = kWidth + 4;
  cfg.iMaxHeight = kHeight + 4;
  cfg.iIntraPeriod = 1600000;
  cfg.stThreadProperty.uiWppThreadNum = 1;
  cfg.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, 8000, 5.0f, 29, 12, 47, 30, 1, 0};
  cfg.eQualityLevel = 4;
  cfg.eDbgInfo = 1;
  // The log callback keeps the library's last error, which becomes the reason reported when a step
  // below fails.
  cfg.LogFunc = &KeepErrors;
  cfg.MallocFunc = &Alloc;
  cfg.FreeFunc = &Free;
  H265E_HANDLE handle = H265E_Create(&cfg);
  if (handle == nullptr) {
    *why = "create: " + g_last_error;
    return false;
  }
  H265E_CONTROL_PARAM ctrl{};
  ctrl.iPicWidth = kWidth;
  ctrl.iPicHeight = kHeight;
  ctrl.iBitRate = 800;
  ctrl.iFrameRateArg = 15000;
  ctrl.eQualityLevel = 4;
  ctrl.RcParam = H265E_RC_PARAM{H265E_RC_CRF, 1, 8000, 1.0f, 29, 12, 47, 30, 1, 0};
  H265E_STATUS status{};
  // Create, set the parameters, then code one forced IDR picture; a failure at any step counts as
  // not coding. The handle is deleted on both outcomes once it exists.
  bool ok = H265E_Control(handle, H265E_CMD_SET_PARAMS, &ctrl, &status) == 0;
  if (ok) {
    const std::vector<uint8_t> yuv = TestPicture();
    H265E_INPUT in{};
    in.bForceIdr = 1;
    in.iTemporallayer_num = 1;
    in.stYuv.iStride[0] = kWidth;
    in.stYuv.iStride[1] = in.stYuv.iStride[2] = kWidth / 2;
    in.stYuv.pucPixel[0] = yuv.data();
    in.stYuv.pucPixel[1] = yuv.data() + kWidth * kHeight;
    in.stYuv.pucPixel[2] = yuv.data() + kWidth * kHeight * 5 / 4;
    H265E_OUTPUT out{};
    ok = H265E_Process(handle, &in, &out) == 0 && out.iStreamLen > 0;
  }
  if (!ok) *why = g_last_error;
  H265E_Delete(handle);
  return ok;
}

class Sink : public ovx_engine::EncodedImageCallback {
 public:
  int32_t Encoded(ovx_engine::EncodedImage& image, const ovx_engine::CodecSpecificInfo*,
                  const ovx_engine::FragmentationHeader*) override {
    // The callback may run on the encoder's coding thread while the test thread polls the same
    // fields, so both sides take the lock.
    std::lock_guard<std::mutex> guard(lock);
    // Only the first access unit is kept; later ones must not overwrite what the test examines.
    if (first.empty()) {
      first.assign(image._buffer, image._buffer + image._length);
      type = image._frameType;
    }
    return 0;
  }
  std::mutex lock;
  std::vector<uint8_t> first;
  int32_t type = -1;
};

TEST(H265SoftEncoderReal, CodesAKeyFrameThroughTheLibrary) {
  // The adapter reaches the library through these function pointers, so they are filled with the
  // real entry points before the encoder is built.
  auto& slots = ovx_engine::H265EncoderSlots();
  slots.g_pfnH265E_Create = &H265E_Create;
  slots.g_pfnH265E_Control = &H265E_Control;
  slots.g_pfnH265E_Process = &H265E_Process;
  slots.g_pfnH265E_Delete = &H265E_Delete;
  slots.g_pfnH265E_GetVersion = &H265E_GetVersion;
  slots.g_bH265EncoderBound = true;

  ovx_test::SimulatedClock clock;
  ovx_engine::H265SoftEncoder encoder(clock, 1);
  Sink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  ovx_engine::VideoCodec settings;
  settings.codecType = ovx_engine::kVideoCodecH265Soft;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.startBitrate = settings.maxBitrate = 800;
  settings.maxFramerate = settings.targetFramerate = 15;
  // The library takes the adapter's records whether or not it codes pictures yet.
  ASSERT_EQ(0, encoder.InitEncode(&settings, 1, 1200, 0));
  std::string why;
  // The probe drives the library directly, without the adapter. If it fails, the test is skipped
  // with the library's own message; if it succeeds, a failure further down points at the adapter.
  if (!LibraryCodes(&why)) GTEST_SKIP() << "the encoder library does not code pictures yet: " << why;
  std::vector<uint8_t> yuv = TestPicture();
  ovx_engine::RawImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.buffer = yuv.data();
  image.length = image.size = static_cast<uint32_t>(yuv.size());
  // A delta frame is requested on purpose. The first picture must still come out as a key frame,
  // because there is nothing before it to refer to.
  int32_t type = ovx_engine::kEncDeltaFrame;
  ASSERT_EQ(0, encoder.Encode(image, nullptr, &type, 0));
  // Encode returning 0 means only that the picture was accepted. The coded unit arrives later
  // through the sink, so the test polls for it.
  ASSERT_TRUE(ovx_test::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(sink.lock);
    return !sink.first.empty();
  }));
  EXPECT_EQ(0, encoder.Release());
  std::lock_guard<std::mutex> guard(sink.lock);
  EXPECT_EQ(ovx_engine::kEncKeyFrame, sink.type);
  // The checks below read up to index 4, so a shorter stream has to stop the test here.
  ASSERT_GT(sink.first.size(), 5u);
  // An IDR access unit opens with its video parameter set.
  const size_t header = sink.first[2] == 1 ? 3 : 4;
  // A 1 in byte 2 means a three-byte start code, otherwise it is four bytes long. The unit type is
  // the header byte shifted right by one: 0x40 gives 32, the video parameter set.
  EXPECT_EQ(32, sink.first[header] >> 1);
}

}  // namespace
