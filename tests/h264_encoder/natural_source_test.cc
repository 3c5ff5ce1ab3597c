// The encoder on natural pictures (a decoded third-party stream) and on a stream cut down to its lower
// temporal layers, both read back by the system's decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264_decoder/h264_decoder_api.h"
#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/stream_checker.h"

namespace ovx_h264e_test {
namespace {

void* DecMalloc(uint32_t, uint32_t, uint32_t n) { return std::malloc(n); }
void DecFree(uint32_t, uint32_t, void* p) { std::free(p); }
void DecLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

// Feeds whole NAL units (start code included) and collects the output pictures as I420.
class Decoder {
 public:
  Decoder() {
    IH264D_INIT_PARAM ip{};
    ip.iRsolutionInterval = 15;
    ip.MallocFxn = DecMalloc;
    ip.FreeFxn = DecFree;
    ip.LogFxn = DecLog;
    ok_ = IKV264D_Create(&d_, &ip) == 0;
  }
  ~Decoder() {
    if (d_ != nullptr) IKV264D_Delete(d_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // False on a fault code; each picture out is appended to `pictures`.
  bool Feed(std::vector<uint8_t> unit, std::vector<ovx_test::I420Picture>& pictures) {
    if (!ok_) return false;
    IH264D_INARGS in{};
    in.pStream = unit.data();
    in.iStreamSize = static_cast<int32_t>(unit.size());
    in.bSingleNal = 1;
    IH264D_OUTARGS out{};
    const int32_t rc = IKV264D_Decode(d_, &in, &out);
    if (rc != 0 && (static_cast<uint32_t>(rc) >> 28) == 0xF) return false;
    if (out.bPicOut) {
      ovx_test::I420Picture p;
      p.width = out.iWidth;
      p.height = out.iHeight;
      for (int y = 0; y < p.height; ++y)
        p.y.insert(p.y.end(), out.pY + y * out.iStride, out.pY + y * out.iStride + p.width);
      for (int y = 0; y < p.height / 2; ++y) {
        const int o = y * (out.iStride / 2);
        p.u.insert(p.u.end(), out.pU + o, out.pU + o + p.width / 2);
        p.v.insert(p.v.end(), out.pV + o, out.pV + o + p.width / 2);
      }
      pictures.push_back(std::move(p));
    }
    return true;
  }

 private:
  IKV264D_HANDLE d_ = nullptr;
  bool ok_ = false;
};

// Splits an Annex B stream at its start codes.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i >= 1 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  starts.push_back(s.size());
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    units.emplace_back(s.begin() + static_cast<ptrdiff_t>(starts[k]),
                       s.begin() + static_cast<ptrdiff_t>(starts[k + 1]));
  }
  return units;
}

// Twice the size, by linear interpolation: the CIF stream alone is too small at this rate for every
// mode's QP to leave its lower bound.
std::vector<uint8_t> Double(const std::vector<uint8_t>& src, int w, int h) {
  std::vector<uint8_t> dst(static_cast<size_t>(4 * w * h));
  auto at = [&](int x, int y) { return src[static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), d = at(x + 1, y + 1);
      uint8_t* o = &dst[static_cast<size_t>(2 * y) * 2 * w + 2 * x];
      o[0] = static_cast<uint8_t>(a);
      o[1] = static_cast<uint8_t>((a + b + 1) >> 1);
      o[2 * w] = static_cast<uint8_t>((a + c + 1) >> 1);
      o[2 * w + 1] = static_cast<uint8_t>((a + b + c + d + 2) >> 2);
    }
  }
  return dst;
}

ovx_test::I420Picture Double(const ovx_test::I420Picture& p) {
  ovx_test::I420Picture d;
  d.width = 2 * p.width;
  d.height = 2 * p.height;
  d.y = Double(p.y, p.width, p.height);
  d.u = Double(p.u, p.width / 2, p.height / 2);
  d.v = Double(p.v, p.width / 2, p.height / 2);
  return d;
}

struct NaturalCase {
  int rc_type;
  bool control_each_picture;
};

class NaturalRate : public ::testing::TestWithParam<NaturalCase> {};

// Ten seconds of a decoded CIF stream at twice its size, played forwards and backwards, at 1000 kbit/s.
TEST_P(NaturalRate, LandsNearTheTargetOverTenSeconds) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  std::ifstream file(std::string(dir) + "/h264/HPCV_BRCM_A.264", std::ios::binary);
  if (!file) GTEST_SKIP() << "HPCV_BRCM_A.264 is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<ovx_test::I420Picture> source;
  {
    Decoder d;
    for (std::vector<uint8_t>& u : Units(stream)) ASSERT_TRUE(d.Feed(std::move(u), source));
  }
  ASSERT_GT(source.size(), 50u);
  for (ovx_test::I420Picture& p : source) p = Double(p);
  const int w = source[0].width, h = source[0].height;
  const NaturalCase nc = GetParam();
  constexpr int kFrames = 300, kSettled = 30, kKbps = 1000;
  Harness enc;
  ASSERT_EQ(enc.Create(enc.DefaultInit(w, h)), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(w, h, kKbps);
  ctrl.eRcType = nc.rc_type;
  ASSERT_EQ(enc.Control(ctrl), 0);
  const int n = static_cast<int>(source.size()), period = 2 * n - 2;
  int64_t all_bytes = 0, settled_bytes = 0;
  for (int i = 0; i < kFrames; ++i) {
    if (nc.control_each_picture) {
      ASSERT_EQ(enc.Control(ctrl), 0);
    }
    const int k = i % period < n ? i % period : period - i % period;
    IH264E_OUTARGS out{};
    ASSERT_EQ(enc.Encode(source[static_cast<size_t>(k)], &out), 0) << i;
    EXPECT_EQ(out.eFrmType, i == 0 ? IKV264E_FRAME_IDR : IKV264E_FRAME_P) << i;
    all_bytes += out.uiFrameBytes;
    if (i >= kSettled) settled_bytes += out.uiFrameBytes;
  }
  const double kbps_all = all_bytes * 8.0 / (kFrames / 30.0) / 1000.0;
  const double kbps = settled_bytes * 8.0 / ((kFrames - kSettled) / 30.0) / 1000.0;
  if (nc.rc_type == 1) {
    // The VBR mode weighs the peak rate (twice the rate here) by the motion of each picture: on moving
    // natural pictures it spends more than the rate, but never the peak.
    EXPECT_GT(kbps_all, kKbps * 0.85);
    EXPECT_LT(kbps_all, ctrl.iMaxBitRate * 0.8);
  } else {
    EXPECT_NEAR(kbps_all, kKbps, kKbps * 0.15);
    EXPECT_NEAR(kbps, kKbps, kKbps * 0.15);
  }
  const StreamInfo info = CheckStream(enc.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  std::vector<int> qps;
  for (const SliceInfo& s : info.slices) qps.push_back(s.qp);
  std::sort(qps.begin(), qps.end());
  std::printf("mode %d control %d: %.1f kbit/s over 10 s, %.1f after the first, slice QP %d..%d median %d\n",
              nc.rc_type, nc.control_each_picture, kbps_all, kbps, qps.front(), qps.back(), qps[qps.size() / 2]);
  EXPECT_GT(qps[qps.size() / 2], qps.front()) << "the QP must move for the figure to mean anything";
  EXPECT_LT(qps.back(), 51);
}

INSTANTIATE_TEST_SUITE_P(Modes, NaturalRate,
                         ::testing::Values(NaturalCase{0, true}, NaturalCase{0, false}, NaturalCase{1, true},
                                           NaturalCase{1, false}, NaturalCase{2, true}, NaturalCase{2, false}));

// Three layers, then the stream without the units of the top layer (prefix units and their slices):
// the decoder takes it without a fault and rebuilds every remaining picture exactly.
TEST(TemporalLayers, StreamWithoutTheTopLayerDecodesExactly) {
  constexpr int kW = 176, kH = 144, kFrames = 16;
  Harness enc;
  IH264E_INIT_PARAM init = enc.DefaultInit(kW, kH);
  init.iShortTermRefFrmCnt = 2;
  ASSERT_EQ(enc.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kW, kH, 300);
  ctrl.svc_extension_flag = 1;
  ctrl.temporallayer_num = 3;
  ctrl.iSmallPFrame_num = 1;
  ASSERT_EQ(enc.Control(ctrl), 0);
  ovx_test::TestScene scene(kW, kH);
  std::vector<std::vector<uint8_t>> recon;  // luma of the pictures kept
  std::vector<uint8_t> base;
  for (int i = 0; i < kFrames; ++i) {
    const size_t bytes_before = enc.delivered().bytes.size();
    IH264E_OUTARGS out{};
    ASSERT_EQ(enc.Encode(scene.Picture(i), &out), 0);
    const bool top = i % 2 == 1;  // the pattern 0, 2, 1, 2
    if (top) continue;
    std::vector<uint8_t> y;
    for (int r = 0; r < kH; ++r)
      y.insert(y.end(), out.pucRecY + r * out.iRecStrideY, out.pucRecY + r * out.iRecStrideY + kW);
    recon.push_back(std::move(y));
    base.insert(base.end(), enc.delivered().bytes.begin() + static_cast<ptrdiff_t>(bytes_before),
                enc.delivered().bytes.end());
  }
  const StreamInfo info = CheckStream(base);
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_EQ(info.slices.size(), recon.size());
  for (const SliceInfo& s : info.slices) {
    EXPECT_NE(s.nal_ref_idc, 0);
    EXPECT_LE(s.temporal_id, 1);
  }
  std::vector<ovx_test::I420Picture> decoded;
  {
    Decoder d;
    for (std::vector<uint8_t>& u : Units(base)) ASSERT_TRUE(d.Feed(std::move(u), decoded));
  }
  ASSERT_EQ(decoded.size(), recon.size());
  for (size_t i = 0; i < recon.size(); ++i) EXPECT_TRUE(decoded[i].y == recon[i]) << "picture " << 2 * i;
}

}  // namespace
}  // namespace ovx_h264e_test
