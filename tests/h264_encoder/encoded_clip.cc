/*
 * Encodes a generated test scene through the harness and keeps the byte stream together with the
 * encoder's reconstruction of each picture left in it, so that a decoder's output can be compared
 * sample by sample. Settings go in at creation and through one control call before the first
 * picture. A separate function fetches parameter sets alone, without going through the harness.
 */
#include "h264_encoder/encoded_clip.h"

#include <algorithm>
#include <cstdlib>

#include "h264_encoder/encoder_harness.h"

namespace ovx_h264e_test {

EncodedClip EncodeClip(const ClipConfig& c) {
  EncodedClip clip;
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(c.width, c.height);
  init.iRefNum = c.refs;
  init.iShortTermRefFrmCnt = c.refs;
  init.iThreadNum = c.threads;
  if (c.long_term) {
    init.iShortTermRefFrmCnt = c.refs + 1;
    init.iLongTermRefFrmCnt = c.long_term;
    init.iLongTermRefFrmInterval = 10;
  }
  if (c.layers == 3) init.iShortTermRefFrmCnt = std::max(init.iShortTermRefFrmCnt, 2);
  init.bGetRecFrame = 1;
  // A failure here or later returns before ok is set, with the stream still empty.
  if (h.Create(init) != 0) return clip;
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(c.width, c.height, c.kbps);
  ctrl.eProfile = c.profile;
  ctrl.bCabac = c.cabac;
  ctrl.bDct8x8 = c.dct8x8;
  ctrl.iMIR = c.mir;
  ctrl.iSliceBytes = c.slice_bytes;
  ctrl.iQualityLevel = c.quality;
  ctrl.iKeyInterval = c.key_interval;
  if (c.layers > 1) {
    ctrl.svc_extension_flag = 1;
    ctrl.temporallayer_num = c.layers;
    ctrl.iSmallPFrame_num = 1;
  }
  if (h.Control(ctrl) != 0) return clip;
  ovx_test::TestScene scene(c.width, c.height);
  for (int i = 0; i < c.frames; ++i) {
    const ovx_test::I420Picture pic = scene.Picture(i);
    IH264E_INARGS in{};
    in.pucY = pic.y.data();
    in.pucU = pic.u.data();
    in.pucV = pic.v.data();
    in.bCurFrmMarkLTR = i == c.mark_at ? 1 : 0;
    in.bRefBaseLTRF = i == c.use_at ? 1 : 0;
    in.iLTRFIdxArray[0] = i == c.use_at ? c.use_poc : -1;
    IH264E_OUTARGS out{};
    // Output is appended to one buffer, so this size marks where the picture begins and lets a
    // dropped one be cut off again.
    const size_t before = h.delivered().bytes.size();
    if (IKV264E_Encode(h.handle(), &in, &out) != 0) return clip;
    if (out.eFrmType == IKV264E_FRAME_IDR) ++clip.idr_pictures;
    // A dropped picture has already been encoded, so the encoder carries on as if it had been
    // delivered. It gets no recon entry, which keeps recon in step with the stream: 14 pictures
    // with 6 to 9 dropped leave 10 entries.
    if (i >= c.drop_from && i <= c.drop_to) {
      h.delivered().bytes.resize(before);
      continue;
    }
    std::vector<uint8_t> rec;
    rec.reserve(static_cast<size_t>(c.width) * c.height * 3 / 2);
    for (int y = 0; y < c.height; ++y)
      rec.insert(rec.end(), out.pucRecY + y * out.iRecStrideY, out.pucRecY + y * out.iRecStrideY + c.width);
    // Chroma arrives interleaved and is stored as a U plane, then a V plane: at 176x144 they start
    // at bytes 25344 and 31680.
    for (int plane = 0; plane < 2; ++plane) {
      for (int y = 0; y < c.height / 2; ++y)
        for (int x = 0; x < c.width / 2; ++x) rec.push_back(out.pucRecUV[y * out.iRecStrideUV + 2 * x + plane]);
    }
    clip.recon.push_back(std::move(rec));
  }
  clip.stream = h.delivered().bytes;
  clip.ok = true;
  return clip;
}

namespace {
void* ReqMalloc(uintptr_t, uintptr_t, uint32_t n) { return std::malloc(n); }
void ReqFree(uintptr_t, uintptr_t, void* p) { std::free(p); }
void ReqLog(uintptr_t, uintptr_t, int32_t, const char*, ...) {}
}  // namespace

// An empty vector means the request failed; otherwise just the bytes reported as written are
// returned.
std::vector<uint8_t> RequestedParameterSets(int profile, int width, int height, int refs, bool cabac) {
  IH264E_SPSPPS_PARAM r{};
  r.eProfile = profile;
  r.iLevel = 51;
  r.iMaxWidth = width;
  r.iMaxHeight = height;
  r.iRefNum = refs;
  r.bCabac = cabac;
  r.MallocFxn = ReqMalloc;
  r.FreeFxn = ReqFree;
  r.LogFxn = ReqLog;
  uint8_t buf[IKV264E_SPSPPS_BYTES];
  uint32_t bytes = 0;
  if (IKV264E_GetSpsPps(&r, buf, &bytes) != 0) return {};
  return std::vector<uint8_t>(buf, buf + bytes);
}

}  // namespace ovx_h264e_test
