// Drives the H.264 encoder through its C interface with create and control records of any values and
// calls in any order: controls (set, get and unknown commands), pictures with any per-picture switches,
// long-term queries and parameter-set requests. Whatever a caller puts in the records, the checks must refuse
// it or the encoder must code with it, without reading or writing outside its buffers or the caller's planes
// (which are allocated to the exact size the accepted control record describes).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../common/field_values.h"
#include "h264_encoder/ikv264e.h"

namespace {

using ovx_fuzz::AnyFlag;
using ovx_fuzz::AnyFloat;
using ovx_fuzz::AnyInt;
using ovx_fuzz::AnySize;
using ovx_fuzz::WrappingSum;

// A valid record larger than this is left out: it is refused or coded like a smaller one, only slower.
constexpr int64_t kMaxCreatePixels = 1280 * 720;
constexpr int kMaxCalls = 48;
constexpr int kMaxPictures = 12;

void* Allocate(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void Release(uintptr_t, uintptr_t, void* block) { std::free(block); }
void Log(uintptr_t, uintptr_t, int32_t, const char*, ...) {}

volatile uint32_t g_sum = 0;

// Every NAL unit handed out must lie inside the encoder's buffers and start with a start code.
void Stream(uintptr_t, uintptr_t, uint32_t, const IH264E_NALU* nalu) {
  if (nalu->iNalBytes < 4 || nalu->pucNal[0] != 0 || nalu->pucNal[1] != 0) std::abort();
  uint32_t sum = 0;
  for (int32_t i = 0; i < nalu->iNalBytes; ++i) sum += nalu->pucNal[i];
  g_sum = g_sum + sum;
}

IH264E_INIT_PARAM CreateRecord(FuzzedDataProvider& in) {
  IH264E_INIT_PARAM p{};
  p.MallocFxn = &Allocate;
  p.FreeFxn = &Release;
  p.LogFxn = &Log;
  p.StreamFxn = &Stream;
  p.iMaxWidth = AnySize(in, 64, 400, 2);
  p.iMaxHeight = AnySize(in, 64, 300, 2);
  p.iRefNum = AnyInt(in, 1, 2);
  p.iThreadNum = AnyInt(in, 1, 4);
  p.iShortTermRefFrmCnt = AnyInt(in, 1, 16);
  p.iLongTermRefFrmCnt = AnyInt(in, 0, 16);
  p.iLongTermRefFrmInterval = AnyInt(in, 0, 8);
  return p;
}

IH264E_CTRL_PARAM ControlRecord(FuzzedDataProvider& in, const IH264E_INIT_PARAM& init) {
  IH264E_CTRL_PARAM c{};
  c.iQualityLevel = AnyInt(in, 0, 2);
  c.iImgWidth = AnySize(in, 64, init.iMaxWidth > 0 && init.iMaxWidth < 4000 ? init.iMaxWidth : 400, 2);
  c.iImgHeight = AnySize(in, 64, init.iMaxHeight > 0 && init.iMaxHeight < 4000 ? init.iMaxHeight : 300, 2);
  c.iImgStride = WrappingSum(c.iImgWidth, AnySize(in, 0, 64, 2));
  c.iBitRate = AnyInt(in, 10, 4000);
  c.iMaxBitRate = WrappingSum(c.iBitRate, AnyInt(in, 0, 4000));
  c.fFrameRate = AnyFloat(in, 1.0f, 60.0f);
  c.iKeyInterval = AnyInt(in, 0, 8);
  c.iSliceBytes = in.ConsumeBool() ? AnyInt(in, 100, 2000) : 0;
  static constexpr int32_t kProfiles[] = {66, 77, 100};
  c.eProfile = in.ConsumeBool() ? AnyInt(in, 60, 110) : kProfiles[in.ConsumeIntegralInRange(0, 2)];
  c.eRcType = AnyInt(in, 0, 2);
  c.bCabac = AnyFlag(in);
  c.bDct8x8 = AnyFlag(in);
  c.bFmo = AnyInt(in, 0, 1);
  c.iMIR = AnyInt(in, 0, 40);
  c.fPeakRatio = AnyFloat(in, 1.0f, 8.0f);
  c.fSkipThresh = AnyFloat(in, 0.0f, 8.0f);
  c.iHierarchical_flag = AnyFlag(in);
  c.svc_extension_flag = AnyFlag(in);
  c.temporallayer_num = AnyInt(in, 1, 3);
  c.iSmallPFrame_num = AnyInt(in, 1, 2);
  c.i3PpDiffRatioMode = AnyInt(in, 0, 2);
  c.iDesktopShare = AnyFlag(in);
  c.iSkipMode = AnyFlag(in);
  c.iMinQP = AnyInt(in, 0, 51);
  c.iMaxQP = AnyInt(in, c.iMinQP, 51);
  c.isFastEncode = AnyInt(in, 0, 0);
  c.isAdaptQPmax = AnyFlag(in);
  c.iFMEThresh = AnyInt(in, 0, 50);
  c.isEnhanceRegion = AnyFlag(in);
  return c;
}

// A picture in planes of exactly the size the control record gives: a gradient with a square that moves by
// a fuzzer-chosen step, over a little noise.
struct Picture {
  std::vector<uint8_t> y, u, v;
  void Fill(const IH264E_CTRL_PARAM& c, int index, uint8_t step, uint32_t seed) {
    const int w = c.iImgWidth, h = c.iImgHeight, stride = c.iImgStride;
    y.assign(static_cast<size_t>(stride) * h, 0);
    u.assign(static_cast<size_t>(stride / 2) * (h / 2), 0);
    v.assign(u.size(), 0);
    const int sx = (index * step) % w, sy = (index * step / 2) % h;
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        const bool square = x >= sx && x < sx + 24 && r >= sy && r < sy + 24;
        y[static_cast<size_t>(r) * stride + x] = static_cast<uint8_t>(square ? 235 : x + r + ((seed >> 16) & 7));
      }
    }
    for (int r = 0; r < h / 2; ++r) {
      for (int x = 0; x < w / 2; ++x) {
        u[static_cast<size_t>(r) * (stride / 2) + x] = static_cast<uint8_t>(128 + x - r);
        v[static_cast<size_t>(r) * (stride / 2) + x] = static_cast<uint8_t>(96 + index * 3);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const IH264E_INIT_PARAM init = CreateRecord(in);
  const bool valid_size =
      init.iMaxWidth >= 64 && init.iMaxHeight >= 64 && init.iMaxWidth <= 16384 && init.iMaxHeight <= 16384;
  if (valid_size && static_cast<int64_t>(init.iMaxWidth) * init.iMaxHeight > kMaxCreatePixels) return 0;
  IKV264E_HANDLE encoder = nullptr;
  if (IKV264E_Create(&encoder, &init) != IKV264E_OK) return 0;
  if (!encoder) std::abort();

  // The record the encoder will take at its next picture, and the one it codes with.
  IH264E_CTRL_PARAM pending{}, active{};
  bool has_pending = false, has_active = false;
  Picture picture;
  int pictures = 0;
  // Mostly a control record first; once the input runs out, two pictures at the end.
  for (int call = in.ConsumeBool() ? 1 : 0; call < kMaxCalls && pictures < kMaxPictures; ++call) {
    if (in.remaining_bytes() == 0 && pictures >= 2) break;
    switch (call == 0 ? 4 : in.ConsumeIntegralInRange(0, 5)) {
      case 4:
      case 5: {
        IH264E_CTRL_PARAM c = ControlRecord(in, init);
        if (IKV264E_Control(encoder, IKV264E_CTRL_SET, &c) == IKV264E_OK) {
          pending = c;
          has_pending = true;
        }
        break;
      }
      case 2: {
        IH264E_CTRL_PARAM c{};
        IKV264E_Control(encoder, in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : IKV264E_CTRL_GET, &c);
        break;
      }
      case 3: {
        if (in.ConsumeBool()) {
          int32_t index[IKV264E_LTR_INDICES];
          IKV264E_GetLongIndex(encoder, index);
          break;
        }
        // The parameter sets a caller asks for without an encoder, from a record of its own.
        IH264E_SPSPPS_PARAM request{};
        request.eProfile = AnyInt(in, 66, 100);
        request.iLevel = AnyInt(in, 9, 51);
        request.iMaxWidth = AnySize(in, 64, 400, 2);
        request.iMaxHeight = AnySize(in, 64, 300, 2);
        request.iRefNum = AnyInt(in, 1, 16);
        request.bCabac = AnyFlag(in);
        request.MallocFxn = &Allocate;
        request.FreeFxn = &Release;
        request.LogFxn = &Log;
        uint8_t sets[IKV264E_SPSPPS_BYTES];
        uint32_t bytes = 0;
        if (IKV264E_GetSpsPps(&request, sets, &bytes) == IKV264E_OK && (bytes < 8 || bytes > sizeof(sets)))
          std::abort();
        break;
      }
      default: {  // a picture
        if (has_pending) {
          active = pending;
          has_active = true;
          has_pending = false;
        }
        IH264E_INARGS args{};
        args.bForceIdr = AnyFlag(in);
        args.uiROINum = static_cast<uint32_t>(AnyInt(in, 0, IKV264E_MAX_ROI));
        args.bCurFrmMarkLTR = AnyFlag(in);
        args.bRefBaseLTRF = AnyFlag(in);
        args.iLTRFIdxArray[0] = AnyInt(in, -1, 2 * pictures + 2);
        if (has_active) {
          picture.Fill(active, pictures, in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint32_t>());
        } else {
          picture.y.assign(1, 0);
          picture.u.assign(1, 0);
          picture.v.assign(1, 0);
        }
        args.pucY = picture.y.data();
        args.pucU = picture.u.data();
        args.pucV = picture.v.data();
        IH264E_OUTARGS out{};
        const int32_t result = IKV264E_Encode(encoder, &args, &out);
        if (result == IKV264E_OK && !has_active) std::abort();  // coded without a configuration
        if (result == IKV264E_OK && out.pucRecY) {
          // The reconstruction the encoder hands back covers the whole picture.
          g_sum =
              g_sum + out.pucRecY[static_cast<size_t>(active.iImgHeight - 1) * out.iRecStrideY + active.iImgWidth - 1];
        }
        ++pictures;
        break;
      }
    }
  }
  if (IKV264E_Delete(encoder) != IKV264E_OK) std::abort();
  return 0;
}
