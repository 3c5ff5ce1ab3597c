// Drives the screen-content H.265 encoder through its interface with create and control records of any
// values and calls in any order: parameter changes, status queries, unknown commands and pictures with any
// per-picture switches and window rectangles, between one another. Whatever a caller puts in the records,
// the checks must refuse it or the encoder must code with it, without reading or writing outside its buffers
// or the caller's planes, which are allocated to the exact size the accepted control record describes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../common/field_values.h"
#include "h265_encoder/api/h265e.h"

namespace {

using namespace ovx_h265e;
using ovx_fuzz::AnyFlag;
using ovx_fuzz::AnyFloat;
using ovx_fuzz::AnyInt;
using ovx_fuzz::AnySize;

// A valid record larger than this is left out: it is refused or coded like a smaller one, only slower.
constexpr int64_t kMaxCreatePixels = 640 * 480;
constexpr int kMaxCalls = 32;
constexpr int kMaxPictures = 8;

void* Allocate(uint32_t size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

// Formats every message, so that a message whose arguments do not match its format is found.
void Log(int32_t, int32_t, const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof(line), format, args);
}

volatile uint32_t g_sum = 0;

// The planes handed to the quality callback must hold the whole picture at the strides given.
void Quality(H265E_QUALITY* quality, const uint8_t* src_y, const uint8_t* src_u, const uint8_t* src_v,
             const uint8_t* rec_y, const uint8_t* rec_u, const uint8_t* rec_v, int32_t width, int32_t height,
             ptrdiff_t src_stride_y, ptrdiff_t rec_stride_y, ptrdiff_t src_stride_c, ptrdiff_t rec_stride_c) {
  const ptrdiff_t w = width, h = height;
  g_sum = g_sum + src_y[(h - 1) * src_stride_y + w - 1] + rec_y[(h - 1) * rec_stride_y + w - 1] +
          src_u[(h / 2 - 1) * src_stride_c + w / 2 - 1] + src_v[(h / 2 - 1) * src_stride_c + w / 2 - 1] +
          rec_u[(h / 2 - 1) * rec_stride_c + w / 2 - 1] + rec_v[(h / 2 - 1) * rec_stride_c + w / 2 - 1];
  quality->auiData[0] = static_cast<uint32_t>(width);
}

H265E_RC_PARAM RateRecord(FuzzedDataProvider& in) {
  H265E_RC_PARAM rc{};
  rc.eRCMode = static_cast<H265E_RC_MODE>(AnyInt(in, 0, 3));
  rc.iAdaptRcModeEn = AnyFlag(in);
  rc.iVbvBufSize = AnyInt(in, 0, 4000);
  rc.iBitRatePAR = AnyFloat(in, 1.0f, 20.0f);
  rc.iMinQP = AnyInt(in, 1, 51);
  rc.iMaxQP = AnyInt(in, rc.iMinQP, 51);
  rc.iInitQP = AnyInt(in, rc.iMinQP, rc.iMaxQP);
  rc.iCrf = AnyInt(in, 0, 51);
  rc.iAQMode = AnyFlag(in);
  rc.iRowRateCtrl = AnyFlag(in);
  return rc;
}

H265E_CREATE_PARAM CreateRecord(FuzzedDataProvider& in) {
  H265E_CREATE_PARAM p{};
  p.iChannelID = AnyInt(in, 0, 65535);
  p.iMaxWidth = AnySize(in, 320, 640, 4);
  p.iMaxHeight = AnySize(in, 240, 480, 4);
  p.eColorSpace = static_cast<H265E_COLOR_SPACE>(AnyInt(in, 0, 0));
  p.iIntraPeriod = AnyInt(in, 1, 30);
  p.uiAdaptive_IFrame = static_cast<uint32_t>(AnyFlag(in));
  p.uiGetRecFrameInfoFlag = static_cast<uint32_t>(AnyFlag(in));
  p.iHierarchical = AnyFlag(in);
  p.stThreadProperty.uiWppThreadNum = static_cast<uint32_t>(AnyInt(in, 1, 4));
  p.stThreadProperty.iThreadPriority = AnyInt(in, -32, 32);
  p.RcParam = RateRecord(in);
  p.eQualityLevel = AnyInt(in, 3, 4);
  p.eDbgInfo = AnyInt(in, 0, 4);
  p.LogFunc = in.ConsumeBool() ? &Log : nullptr;
  p.QualityFunc = in.ConsumeBool() ? &Quality : nullptr;
  p.MallocFunc = &Allocate;
  p.FreeFunc = &Release;
  return p;
}

H265E_CONTROL_PARAM ControlRecord(FuzzedDataProvider& in, const H265E_CREATE_PARAM& create,
                                  const H265E_CONTROL_PARAM* last) {
  H265E_CONTROL_PARAM c{};
  // Often the size in force, which is all a built encoder takes.
  const bool same_size = last && in.ConsumeBool();
  c.iPicWidth = same_size ? last->iPicWidth : AnySize(in, 240, create.iMaxWidth, 2);
  c.iPicHeight = same_size ? last->iPicHeight : AnySize(in, 240, create.iMaxHeight, 2);
  c.iBitRate = AnyInt(in, 40, 3000);
  c.iFrameRateArg = AnyInt(in, 1000, 60000);
  c.eQualityLevel = AnyInt(in, 3, 4);
  c.RcParam = RateRecord(in);
  c.bLFCrossSlices = AnyFlag(in);
  c.bDFDisable = AnyFlag(in);
  c.aiReserved[0] = in.ConsumeIntegral<int32_t>();
  c.bSAOLuma = AnyFlag(in);
  c.bSAOChroma = AnyFlag(in);
  return c;
}

H265E_RECT Rectangle(FuzzedDataProvider& in, const H265E_CONTROL_PARAM& c) {
  H265E_RECT r{};
  r.iLeft = AnyInt(in, 0, c.iPicWidth);
  r.iTop = AnyInt(in, 0, c.iPicHeight);
  r.iRight = AnyInt(in, r.iLeft, c.iPicWidth);
  r.iBottom = AnyInt(in, r.iTop, c.iPicHeight);
  return r;
}

// Planes of exactly the size the control record gives, at fuzzer-chosen strides: text-like strokes on a
// plain page, and a band of video-like noise that moves.
struct Picture {
  std::vector<uint8_t> plane[3];
  ptrdiff_t stride[3] = {};
  void Fill(FuzzedDataProvider& in, const H265E_CONTROL_PARAM& c, int index) {
    const uint8_t step = in.ConsumeIntegral<uint8_t>();
    uint32_t seed = in.ConsumeIntegral<uint32_t>();
    for (int p = 0; p < 3; ++p) {
      const int w = c.iPicWidth >> (p ? 1 : 0), h = c.iPicHeight >> (p ? 1 : 0);
      stride[p] = w + in.ConsumeIntegralInRange(0, 40);
      plane[p].assign(static_cast<size_t>(stride[p]) * (h - 1) + w, 0);
      const int band = (index * step) % h;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          seed = seed * 1103515245u + 12345u;
          uint8_t value = ((x / 3 + y) % 11 == 0 && (y / 8) % 2 == 0) ? 16 : 235;
          if (y >= band && y < band + 16) value = static_cast<uint8_t>(seed >> 24);
          if (p) value = static_cast<uint8_t>(128 + ((x + y + index) & 15));
          plane[p][static_cast<size_t>(y) * stride[p] + x] = value;
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const H265E_CREATE_PARAM create = CreateRecord(in);
  const bool valid_size =
      create.iMaxWidth >= 240 && create.iMaxHeight >= 240 && create.iMaxWidth <= 8192 && create.iMaxHeight <= 8192;
  if (valid_size && static_cast<int64_t>(create.iMaxWidth) * create.iMaxHeight > kMaxCreatePixels) return 0;
  H265E_HANDLE encoder = H265E_Create(&create);
  if (!encoder) return 0;

  H265E_CONTROL_PARAM active{};
  bool configured = false;
  Picture picture;
  int pictures = 0;
  // Mostly a control record first; once the input runs out, two pictures at the end.
  for (int call = in.ConsumeBool() ? 1 : 0; call < kMaxCalls && pictures < kMaxPictures; ++call) {
    if (in.remaining_bytes() == 0 && pictures >= 2) break;
    int32_t result;
    switch (call == 0 ? 4 : in.ConsumeIntegralInRange(0, 5)) {
      case 4:
      case 5: {
        const H265E_CONTROL_PARAM c = ControlRecord(in, create, configured ? &active : nullptr);
        result =
            H265E_Control(encoder, H265E_CMD_SET_PARAMS, in.ConsumeIntegral<uint8_t>() == 255 ? nullptr : &c, nullptr);
        if (result == 0) {
          active = c;
          configured = true;
        }
        break;
      }
      case 2: {
        H265E_STATUS status{};
        const int32_t command = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : AnyInt(in, 0, 2);
        result = H265E_Control(encoder, command, nullptr, in.ConsumeIntegral<uint8_t>() == 255 ? nullptr : &status);
        if (result == 0 && status.iNum > 128) std::abort();
        break;
      }
      default: {  // a picture
        H265E_INPUT input{};
        input.bForceIdr = AnyFlag(in);
        input.bTransformSkipOn = AnyFlag(in);
        input.bSkipStaticFrameOn = AnyFlag(in);
        input.iHierarchical_flag = AnyFlag(in);
        input.iTemporallayer_num = AnyInt(in, 1, 3);
        input.iPlayerWindowsIdx = AnyInt(in, -1, 10);
        input.stPlayerWindow = Rectangle(in, active);
        input.stForegroundWindow = Rectangle(in, active);
        input.IsForegroundWindowMoving = AnyFlag(in);
        if (configured) {
          picture.Fill(in, active, pictures);
          for (int p = 0; p < 3; ++p) {
            input.stYuv.pucPixel[p] = picture.plane[p].data();
            input.stYuv.iStride[p] = picture.stride[p];
          }
        }
        H265E_OUTPUT output{};
        result = H265E_Process(encoder, &input, &output);
        if (result == 0 && !configured) std::abort();  // coded without a configuration
        if (result == 0 && output.iStreamLen > 0) {
          // The access unit and each NAL unit record lie inside the encoder's stream buffer.
          if (output.iNalNum < 0 || output.iNalNum > kH265eMaxNals) std::abort();
          uint32_t sum = 0;
          for (int32_t i = 0; i < output.iStreamLen; ++i) sum += output.pucStream[i];
          for (int32_t i = 0; i < output.iNalNum; ++i) {
            const H265E_NAL_RECORD& nal = output.stNal[i];
            if (nal.pucNal < output.pucStream || nal.iNalSize < 4 ||
                nal.pucNal + nal.iNalSize > output.pucStream + output.iStreamLen) {
              std::abort();
            }
          }
          if (create.uiGetRecFrameInfoFlag == 1 && output.pucRecY) {
            const size_t luma = static_cast<size_t>(active.iPicWidth) * active.iPicHeight;
            sum += output.pucRecY[luma - 1] + output.pucRecU[luma / 4 - 1] + output.pucRecV[luma / 4 - 1];
          }
          g_sum = g_sum + sum;
        }
        ++pictures;
        break;
      }
    }
  }
  H265E_Delete(encoder);
  return 0;
}
