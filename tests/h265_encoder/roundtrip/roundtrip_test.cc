// Pictures through the encoder's interface: H265E_Create, H265E_Control and H265E_Process give access units
// that our decoder turns back into exactly the reconstruction the encoder reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <vector>

#include "h265_encoder/analysis/core_stages.h"
#include "h265_encoder/api/h265e.h"
#include "h265_encoder/picture/core_stages.h"
#include "ovx/h265_decoder.h"
#include "support/content_clip.h"

namespace ovx_h265e {
namespace {

struct Yuv {
  int width = 0, height = 0;
  std::vector<uint8_t> p[3];
  Yuv(int w, int h) : width(w), height(h) {
    p[0].assign(static_cast<size_t>(w * h), 0);
    p[1].assign(static_cast<size_t>(w * h / 4), 0);
    p[2].assign(static_cast<size_t>(w * h / 4), 0);
  }
  int W(int c) const { return c ? width / 2 : width; }
  int H(int c) const { return c ? height / 2 : height; }
};

// A screen-like picture: text rows on a light page, a dark title bar, a gradient panel and a noisy photo,
// with the text scrolled by `shift` lines so that later pictures differ from the first.
Yuv MakeScreen(int w, int h, int shift) {
  Yuv pic(w, h);
  uint32_t noise = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int ys = y + shift;
      int v = 235;
      if (y < 24)
        v = 40;
      else if (ys % 18 < 11 && x % 9 < 3 && (x / 54 + ys / 18) % 4 != 0)
        v = 30;                                                    // glyph stems
      if (x > w * 2 / 3 && y > h / 3) v = 60 + (x + y) / 4 % 150;  // gradient panel
      if (x < w / 4 && y > h * 2 / 3) {
        noise = noise * 1103515245u + 12345u;
        v = 50 + static_cast<int>((noise >> 16) % 150);  // photo
      }
      pic.p[0][static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
    }
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      pic.p[1][static_cast<size_t>(y * (w / 2) + x)] = static_cast<uint8_t>(y < 12 ? 150 : 128 + (x % 24) - 12);
      pic.p[2][static_cast<size_t>(y * (w / 2) + x)] = static_cast<uint8_t>(110 + (y + shift / 2) % 40);
    }
  return pic;
}

// A mouse pointer (an outlined arrow of 12 x 19 samples) drawn over the picture with its tip at (x, y).
void DrawPointer(Yuv& pic, int x, int y) {
  for (int r = 0; r < 19; ++r)
    for (int c = 0; c <= r * 12 / 19; ++c) {
      const int px = x + c, py = y + r;
      if (px < 0 || py < 0 || px >= pic.width || py >= pic.height) continue;
      const bool edge = c == 0 || c == r * 12 / 19 || r == 18;
      pic.p[0][static_cast<size_t>(py * pic.width + px)] = edge ? 0 : 255;
    }
}

// A desktop page cut by the clip maker: `frames` pictures of it moving as
// `motion` says, with the maker's further options `extra` (a pointer, a video in a window).
bool LoadPage(const std::string& page, int w, int h, int frames, std::vector<Yuv>& out,
              const std::string& motion = "scroll:8", const std::string& extra = "") {
  const std::filesystem::path clip =
      std::filesystem::temp_directory_path() /
      ("h265e_roundtrip_" + page + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
       ".y4m");
  const std::string request = page + " --size " + std::to_string(w) + "x" + std::to_string(h) + " --frames " +
                              std::to_string(frames) + " --motion " + motion + " " + extra;
  if (!ovx_test::CutContentClip(request, clip)) return false;
  std::ifstream in(clip, std::ios::binary);
  std::string line;
  std::getline(in, line);  // stream header
  for (int f = 0; f < frames; ++f) {
    std::getline(in, line);  // FRAME
    Yuv pic(w, h);
    for (auto& plane : pic.p)
      in.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size()));
    out.push_back(std::move(pic));
  }
  const bool ok = static_cast<bool>(in);
  in.close();  // Windows does not remove an open file
  std::filesystem::remove(clip);
  return ok;
}

std::string g_log;
void EncoderLog(int32_t, int32_t level, const char* format, va_list args) {
  if (level > 1) return;  // errors only
  char line[512];
  std::vsnprintf(line, sizeof(line), format, args);
  g_log += line;
}
void DecoderLog(void* user, int32_t, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  static_cast<std::string*>(user)->append(line);
}

struct Decoder {
  IH265DEC_HANDLE handle = nullptr;
  std::string log;
  Decoder() {
    IH265D_INIT_PARAM p{};
    p.iMaxWidth = 1920;
    p.iMaxHeight = 1088;
    p.iMaxRefNum = 4;
    p.iMaxVPSNum = 1;
    p.iMaxSPSNum = 1;
    p.iMaxPPSNum = 1;
    p.iBitDepth = 8;
    p.eThreadType = IH265D_SINGLE_THREAD;
    p.eOutputOrder = IH265D_DECODE_ORDER;
    p.MallocFxn = [](void*, uint32_t size) { return std::malloc(size); };
    p.FreeFxn = [](void*, void* block) { std::free(block); };
    p.LogFxn = &DecoderLog;
    p.pUserContext = &log;
    EXPECT_EQ(IKV265D_Create(&handle, &p), IH265D_OK);
  }
  ~Decoder() {
    if (handle != nullptr) IKV265D_Delete(handle);
  }
  // Decodes one access unit into `out`; false on any refusal.
  bool Decode(const uint8_t* data, int32_t size, Yuv& out) {
    std::vector<uint8_t> copy(data, data + size);
    IH265D_INARGS in{copy.data(), static_cast<uint32_t>(copy.size()), 0, 0};
    IH265D_OUTARGS o{};
    const int32_t result = IKV265D_DecodeAU(handle, &in, &o);
    const bool ok = result == IH265D_OK && o.eDecodeStatus == IH265D_PIC_OUTPUT && !o.bErrorBefore && log.empty();
    if (!ok) ADD_FAILURE() << "decoder: " << std::hex << result << " status " << o.eDecodeStatus << " " << log;
    if (!ok) return false;
    const uint8_t* planes[3] = {o.pucOutY, o.pucOutU, o.pucOutV};
    for (int c = 0; c < 3; ++c) {
      const uint32_t stride = c ? o.uiUVStride : o.uiYStride;
      for (int y = 0; y < out.H(c); ++y)
        std::memcpy(&out.p[c][static_cast<size_t>(y * out.W(c))], planes[c] + y * stride,
                    static_cast<size_t>(out.W(c)));
    }
    return true;
  }
};

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sse);
}

struct Config {
  int level;
  uint32_t workers;
  int qp = 27;
  int intra_period = 1;  // 1: every picture an IDR picture
  H265E_RC_MODE rc = H265E_RC_CQP;
  int layers = 1;  // temporal layers: 1, 2 or 3
  int transform_skip = 0;
  int min_qp = 10;
  int sao = 1;  // both SAO switches
};

H265E_CREATE_PARAM CreateParams(const Config& s, int w, int h) {
  H265E_CREATE_PARAM p{};
  p.iChannelID = 1;
  p.iMaxWidth = w;
  p.iMaxHeight = h;
  p.eColorSpace = H265E_YUV_420;
  p.iIntraPeriod = s.intra_period;
  p.iHierarchical = s.layers > 1 ? 1 : 0;
  p.uiGetRecFrameInfoFlag = 1;
  p.stThreadProperty.uiWppThreadNum = s.workers;
  p.RcParam = {s.rc, 0, 0, 1.0f, s.qp, s.min_qp, 51, 23, 0, 0};
  p.eQualityLevel = s.level;
  p.eDbgInfo = 1;
  p.LogFunc = EncoderLog;
  p.MallocFunc = [](uint32_t size) { return std::malloc(size == 0 ? 1 : size); };
  p.FreeFunc = [](void* block) { std::free(block); };
  return p;
}

H265E_CONTROL_PARAM ControlParams(const Config& s, int w, int h) {
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = w;
  c.iPicHeight = h;
  c.iBitRate = 2000;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = s.level;
  c.RcParam = {s.rc, 0, 0, 1.0f, s.qp, s.min_qp, 51, 23, 0, 0};
  c.bLFCrossSlices = 1;
  c.bSAOLuma = s.sao;
  c.bSAOChroma = s.sao;
  return c;
}

// CUs by kind over a run of pictures.
struct CuKinds {
  uint64_t skip = 0, merge = 0, inter = 0, intra = 0;  // intra: intra, palette and block-copy CUs
  uint64_t palette = 0, transform_skip = 0;            // of those, palette CUs and transform-skipped intra CUs
  uint64_t block_copy = 0;                             // and block-copy CUs
  uint64_t reduced_lcus = 0;                           // LCUs of natural video (the reduced analysis)
  uint64_t InterWins() const { return skip + merge + inter; }
};
CuKinds KindsOf(H265E_HANDLE enc) {
  const CoreCuKinds k = CoreCuKindCounts(static_cast<const H265E_ENC_CTX*>(enc));
  return {k.uiSkip,    k.uiMerge,         k.uiInter,     k.uiIntra + k.uiPalette + k.uiBlockCopy,
          k.uiPalette, k.uiTransformSkip, k.uiBlockCopy, k.uiReducedLcus};
}

struct RunResult {
  int pictures = 0;     // access units that came out
  CuKinds after_first;  // the CUs of every picture after the first one
  CuKinds all;          // the CUs of every picture
};

// One coded picture: its access unit, the TemporalId of its slice and the encoder's reconstruction.
struct Coded {
  int frame = 0;
  int temporal_id = 0;
  std::vector<uint8_t> bytes;
  Yuv recon{0, 0};
};

// The TemporalId of the access unit's slice (the last NAL unit).
int SliceTemporalId(const uint8_t* data, int size) {
  int tid = -1;
  for (int i = 0; i + 4 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = (data[i + 3] >> 1) & 63;
      if (type < 32) tid = (data[i + 4] & 7) - 1;
    }
  return tid;
}

// Encodes the pictures and decodes every access unit the encoder gives; each decoded picture must equal the
// encoder's reconstruction. Returns how many pictures came out; `result` (when given) receives the CU
// kinds and `coded` (when given) the pictures.
int RoundTrip(const Config& s, const std::vector<Yuv>& pictures, RunResult* result = nullptr,
              std::vector<Coded>* coded = nullptr) {
  const int w = pictures[0].width;
  const int h = pictures[0].height;
  g_log.clear();
  H265E_CREATE_PARAM cp = CreateParams(s, w, h);
  H265E_HANDLE enc = H265E_Create(&cp);
  EXPECT_NE(enc, nullptr) << g_log;
  if (enc == nullptr) return 0;
  H265E_CONTROL_PARAM cc = ControlParams(s, w, h);
  EXPECT_EQ(H265E_Control(enc, H265E_CMD_SET_PARAMS, &cc, nullptr), 0) << g_log;
  Decoder dec;
  int out_count = 0;
  CuKinds first;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const Yuv& src = pictures[n];
    H265E_INPUT in{};
    for (int c = 0; c < 3; ++c) {
      in.stYuv.iStride[c] = src.W(c);
      in.stYuv.pucPixel[c] = src.p[c].data();
    }
    in.iPlayerWindowsIdx = -1;
    in.iHierarchical_flag = s.layers > 1 ? 1 : 0;
    in.iTemporallayer_num = s.layers > 1 ? s.layers : 0;
    in.bTransformSkipOn = s.transform_skip;
    H265E_OUTPUT out{};
    if (H265E_Process(enc, &in, &out) != 0) {
      ADD_FAILURE() << "picture " << n << ": " << g_log;
      break;
    }
    if (out.iStreamLen == 0) continue;
    Yuv decoded(w, h);
    if (!dec.Decode(out.pucStream, out.iStreamLen, decoded)) {
      ADD_FAILURE() << "picture " << n << " (frame " << out.iFrameNum << ") does not decode";
      break;
    }
    const uint8_t* rec[3] = {out.pucRecY, out.pucRecU, out.pucRecV};
    Yuv recon(w, h);
    for (int c = 0; c < 3; ++c) {
      std::memcpy(recon.p[c].data(), rec[c], recon.p[c].size());
      EXPECT_EQ(decoded.p[c], recon.p[c]) << "frame " << out.iFrameNum << " plane " << c;
    }
    // A reconstruction that merely agrees with the decoder could still be garbage.
    const Yuv& coded_src = pictures[static_cast<size_t>(out.iFrameNum)];
    EXPECT_GT(Psnr(coded_src.p[0], recon.p[0]), s.rc == H265E_RC_CQP && s.qp <= 27 ? 34.0 : 26.0)
        << "frame " << out.iFrameNum;
    if (coded != nullptr)
      coded->push_back(Coded{out.iFrameNum, SliceTemporalId(out.pucStream, out.iStreamLen),
                             std::vector<uint8_t>(out.pucStream, out.pucStream + out.iStreamLen), recon});
    // At constant QP the picture's QP is the slice QP of every picture.
    if (s.rc == H265E_RC_CQP) {
      EXPECT_EQ(out.ucFrameQp, s.qp) << "frame " << out.iFrameNum;
    }
    std::printf("level %d, %u workers, frame %d type %d qp %d video %d: %d bytes, PSNR-Y %.2f dB\n", s.level, s.workers,
                out.iFrameNum, out.eFrameType, out.ucFrameQp, out.bVideoContent, out.iStreamLen,
                Psnr(coded_src.p[0], recon.p[0]));
    if (out_count == 0) first = KindsOf(enc);
    ++out_count;
  }
  if (result != nullptr) {
    const CuKinds end = KindsOf(enc);
    result->pictures = out_count;
    result->all = end;
    result->after_first = {end.skip - first.skip,
                           end.merge - first.merge,
                           end.inter - first.inter,
                           end.intra - first.intra,
                           end.palette - first.palette,
                           end.transform_skip - first.transform_skip,
                           end.block_copy - first.block_copy};
    std::printf("level %d, %u workers: after the first picture %llu skip, %llu merge, %llu inter, %llu intra CUs\n",
                s.level, s.workers, static_cast<unsigned long long>(result->after_first.skip),
                static_cast<unsigned long long>(result->after_first.merge),
                static_cast<unsigned long long>(result->after_first.inter),
                static_cast<unsigned long long>(result->after_first.intra));
  }
  EXPECT_EQ(H265E_Delete(enc), 0);
  return out_count;
}

class RoundTripTest : public testing::TestWithParam<Config> {};

// Odd sizes (not multiples of 8 or of the LCU) exercise the padded edges and the conformance window.
TEST_P(RoundTripTest, SyntheticPicturesDecodeToTheReconstruction) {
  const Config s = GetParam();
  for (const auto& [w, h] : {std::pair{320, 256}, std::pair{340, 244}}) {
    std::vector<Yuv> pictures;
    for (int n = 0; n < 4; ++n) pictures.push_back(MakeScreen(w, h, 3 * n));
    EXPECT_GE(RoundTrip(s, pictures), 2) << w << "x" << h;
  }
}

TEST_P(RoundTripTest, DesktopPagesDecodeToTheReconstruction) {
  const Config s = GetParam();
  for (const char* page : {"document", "code"}) {
    std::vector<Yuv> pictures;
    ASSERT_TRUE(LoadPage(page, 1280, 720, 3, pictures)) << page;
    RunResult r;
    EXPECT_GE(RoundTrip(s, pictures, &r), 1) << page;
    // Text on a page is what palette CUs are for: level 4 chooses some, beside intra CUs. (Level 3 tries
    // palette only in mixed and text regions.)
    std::printf("%s: %llu palette CUs, %llu block-copy CUs, %llu transform-skip intra CUs\n", page,
                static_cast<unsigned long long>(r.all.palette), static_cast<unsigned long long>(r.all.block_copy),
                static_cast<unsigned long long>(r.all.transform_skip));
    // Repeated glyphs are what block copy is for: an IDR picture (a P slice whose list 0 holds the picture
    // itself) copies some of them, found by the vector search at level 4 and by the block hash at level 3.
    EXPECT_GT(r.all.block_copy, 0u) << page;
    if (s.level == 4) {
      EXPECT_GT(r.all.palette, 0u) << page;
    }
    EXPECT_GT(r.all.intra, r.all.palette) << page;
    if (s.transform_skip != 0) {
      EXPECT_GT(r.all.transform_skip, 0u) << page;
    }
  }
}

// A small raw clip for the clip maker's video window: a gradient drifting under moving noise, `frames`
// pictures of w x h in I420. Returns its path, empty on failure.
std::string WriteVideoClip(int w, int h, int frames) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("h265e_roundtrip_video_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".yuv");
  std::ofstream out(path, std::ios::binary);
  uint32_t noise = 4242;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame(static_cast<size_t>(w * h * 3 / 2), 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        noise = noise * 1103515245u + 12345u;
        frame[static_cast<size_t>(y * w + x)] =
            static_cast<uint8_t>(30 + (x + 3 * f + y / 2) % 160 + (noise >> 16) % 24);
      }
    for (size_t i = static_cast<size_t>(w * h); i < frame.size(); ++i)
      frame[i] = static_cast<uint8_t>(100 + (i + f) % 50);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  return out ? path.string() : std::string();
}

// Long desktop clips through the P road: more than a hundred pictures of each kind of screen motion, with
// an IDR picture inside the run, so that references, rate control and the lookahead carry across many
// pictures. Small pictures keep it quick; the settings vary from case to case.
TEST(DesktopClipRoundTrip, LongClipsDecodeToTheReconstruction) {
  constexpr int kW = 320, kH = 240, kPictures = 104;
  const std::string video = WriteVideoClip(96, 64, 12);
  ASSERT_FALSE(video.empty());
  struct Case {
    const char* page;
    const char* motion;
    std::string extra;
    Config config;
  };
  const Case cases[] = {
      {"document", "still", "", Config{4, 1, 27, 80}},
      {"document", "scroll:8", "", Config{3, 4, 27, 80, H265E_RC_VBR}},
      {"code", "scroll:64", "", Config{4, 4, 32, 80, H265E_RC_CQP, 1, 1}},
      {"slides", "jump:20", "", Config{3, 1, 27, 80, H265E_RC_ABR}},
      {"sheet", "pan:4", "", Config{4, 1, 27, 80, H265E_RC_CQP, 2}},
      {"document", "still", "--cursor", Config{3, 4, 27, 80, H265E_RC_CQP, 3}},
      {"document", "still", "--video " + video + ":96x64:100,80", Config{4, 4, 27, 80, H265E_RC_VBR}},
      {"document", "scroll:8", "", Config{4, 1, 27, 80, H265E_RC_CQP, 1, 0, 10, 0}},
  };
  for (const Case& c : cases) {
    if (c.extra.starts_with("--video") && !ovx_test::ContentClipsTakeFiles()) continue;
    std::vector<Yuv> pictures;
    ASSERT_TRUE(LoadPage(c.page, kW, kH, kPictures, pictures, c.motion, c.extra)) << c.page << " " << c.motion;
    EXPECT_EQ(RoundTrip(c.config, pictures), kPictures) << c.page << " " << c.motion << " " << c.extra;
  }
  std::filesystem::remove(video);
}

// A video playing in a window of a still page: the LCUs of the window are natural video and take the
// reduced analysis, the page around it is coded as screen content, and the stream decodes to the
// reconstruction at both levels.
TEST(InterRoundTripTest, AVideoWindowTakesTheReducedAnalysis) {
  if (!ovx_test::ContentClipsTakeFiles()) GTEST_SKIP() << "no clip maker at hand for a clip of the test's video";
  const std::string raw = WriteVideoClip(256, 192, 12);
  ASSERT_FALSE(raw.empty());
  std::vector<Yuv> pictures;
  const bool loaded = LoadPage("code", 640, 384, 12, pictures, "still", "--video " + raw + ":256x192:128,128");
  std::filesystem::remove(raw);
  ASSERT_TRUE(loaded);
  for (const int level : {4, 3}) {
    RunResult r;
    EXPECT_EQ(RoundTrip(Config{level, 1, 27, 80, H265E_RC_VBR}, pictures, &r), 12) << level;
    std::printf("level %d: %llu LCUs by the reduced analysis\n", level,
                static_cast<unsigned long long>(r.all.reduced_lcus));
    EXPECT_GT(r.all.reduced_lcus, 0u) << level;
  }
}

// Inter pictures after one IDR picture, at both levels with one worker and four: a scrolled page, a
// pointer moving over a still page and a still page. Each decodes to the reconstruction, and the inter tree
// (skip, merge and searched motion) carries the pictures after the first.
TEST(InterRoundTripTest, PPicturesDecodeToTheReconstruction) {
  constexpr int kW = 320, kH = 256, kPictures = 6;
  std::vector<Yuv> scroll, pointer, still;
  for (int n = 0; n < kPictures; ++n) {
    scroll.push_back(MakeScreen(kW, kH, 8 * n));
    pointer.push_back(MakeScreen(kW, kH, 0));
    DrawPointer(pointer.back(), 40 + 23 * n, 60 + 9 * n);
    still.push_back(MakeScreen(kW, kH, 0));
  }
  for (const auto& [level, workers] : {std::pair{4, 1u}, std::pair{4, 4u}, std::pair{3, 1u}, std::pair{3, 4u}}) {
    const Config c{level, workers, 27, 80};
    RunResult r;
    EXPECT_EQ(RoundTrip(c, scroll, &r), kPictures) << "scroll";
    EXPECT_GT(r.after_first.InterWins(), 2 * r.after_first.intra)
        << "scroll, level " << level << ", " << workers << " workers";
    EXPECT_GT(r.after_first.inter + r.after_first.merge, 0u)
        << "scroll, level " << level << ", " << workers << " workers";
    EXPECT_GE(RoundTrip(c, pointer, &r), 2) << "pointer";
    EXPECT_GT(r.after_first.skip, r.after_first.intra + r.after_first.merge + r.after_first.inter) << "pointer";
    EXPECT_GE(RoundTrip(c, still, &r), 1) << "still";
    // A still page refines its first picture, so not every CU is a skip CU; most are.
    EXPECT_GT(r.after_first.skip, r.after_first.intra + r.after_first.merge + r.after_first.inter) << "still";
  }
}

// A scrolled page in P pictures at the full level: beside motion, the screen tools carry the lines
// scrolled in. Block copy (vectors into the picture itself, found by search and by block hash, predicted
// from the neighbours' block vectors at whole samples) and palette are chosen after the first picture, and
// every picture decodes to the reconstruction, with several workers sharing the hash tables too. (The
// fast level tries them in P pictures only inside classified regions.)
TEST(InterRoundTripTest, ScrolledPageTakesBlockCopyAndPaletteInPPicturesAtTheFullLevel) {
  constexpr int kPictures = 5;
  std::vector<Yuv> pictures;
  ASSERT_TRUE(LoadPage("document", 640, 384, kPictures, pictures, "scroll:24"));
  for (const uint32_t workers : {1u, 4u}) {
    RunResult r;
    EXPECT_EQ(RoundTrip(Config{3, workers, 27, 80}, pictures, &r), kPictures) << workers;
    std::printf("%u workers, after the first picture: %llu block-copy, %llu palette CUs\n", workers,
                static_cast<unsigned long long>(r.after_first.block_copy),
                static_cast<unsigned long long>(r.after_first.palette));
    EXPECT_GT(r.after_first.block_copy, 0u) << workers;
    EXPECT_GT(r.after_first.palette, 0u) << workers;
  }
}

// Rows coded side by side give one stream, on every run and for any number of workers: what the block-hash
// lookups of a row see does not depend on how far the other rows have got, and a row starts from the same
// state whichever worker takes it (with two workers a worker codes every other row, with four every fourth).
// Under fixed QP and under a rate mode, which gives each LCU its QP.
TEST(InterRoundTripTest, TwoThreeAndFourWorkersRepeatOneStream) {
  constexpr int kPictures = 5;
  std::vector<Yuv> pictures;
  ASSERT_TRUE(LoadPage("code", 640, 384, kPictures, pictures, "scroll:16"));
  for (const int level : {3, 4}) {
    for (const H265E_RC_MODE rc : {H265E_RC_CQP, H265E_RC_VBR}) {
      const auto config = [&](uint32_t workers) { return Config{level, workers, 27, 80, rc}; };
      std::vector<Coded> first;
      ASSERT_EQ(RoundTrip(config(4), pictures, nullptr, &first), kPictures) << level;
      for (const uint32_t workers : {4u, 4u, 2u, 3u}) {
        std::vector<Coded> again;
        ASSERT_EQ(RoundTrip(config(workers), pictures, nullptr, &again), kPictures) << level;
        for (int n = 0; n < kPictures; ++n)
          ASSERT_EQ(first[size_t(n)].bytes, again[size_t(n)].bytes)
              << "level " << level << ", rate mode " << rc << ", " << workers << " workers, picture " << n;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, RoundTripTest,
    testing::Values(Config{3, 1}, Config{3, 4}, Config{4, 1}, Config{4, 4}, Config{4, 4, 37, 80}, Config{3, 1, 22, 80},
                    Config{4, 4, 27, 80, H265E_RC_ABR}, Config{4, 4, 27, 80, H265E_RC_CQP, 2, 1},
                    Config{3, 1, 27, 80, H265E_RC_VBR, 3, 1}, Config{3, 4, 27, 1, H265E_RC_CQP, 1, 1},
                    Config{4, 4, 27, 80, H265E_RC_VBR, 1, 0, 10, 0}, Config{3, 1, 27, 80, H265E_RC_CQP, 2, 0, 10, 0}));

// Full-range noise at QP 1 in a 1080p picture: the most bytes an LCU row and a picture can take. Every
// substream and the access unit must hold them, on one worker and on four.
TEST(RoundTripLimits, NoiseAtQp1FillsTheBuffersAndDecodes) {
  constexpr int kW = 1920, kH = 1080;
  std::vector<Yuv> pictures;
  uint32_t seed = 99;
  for (int n = 0; n < 3; ++n) {
    Yuv pic(kW, kH);
    for (int c = 0; c < 3; ++c)
      for (uint8_t& v : pic.p[c]) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
      }
    pictures.push_back(std::move(pic));
  }
  for (const Config& c : {Config{4, 4, 1, 80, H265E_RC_CQP, 1, 0, 1}, Config{3, 1, 1, 80, H265E_RC_CQP, 1, 1, 1}}) {
    EXPECT_EQ(RoundTrip(c, pictures), 3) << c.level << " " << c.workers;
  }
}

// Three temporal layers: the pictures carry TemporalIds 0, 1 and 2, and the stream without the top layer,
// and then without the middle one as well, decodes to the same pictures as the full one.
TEST(TemporalLayers, DroppingTheUpperLayersLeavesADecodableStream) {
  std::vector<Yuv> pictures;
  for (int n = 0; n < 24; ++n) pictures.push_back(MakeScreen(320, 256, 2 * n));
  std::vector<Coded> coded;
  ASSERT_EQ(RoundTrip(Config{4, 1, 27, 80, H265E_RC_CQP, 3}, pictures, nullptr, &coded), 24);
  int per_layer[3] = {};
  for (const Coded& c : coded) {
    ASSERT_GE(c.temporal_id, 0);
    ASSERT_LE(c.temporal_id, 2);
    ++per_layer[c.temporal_id];
  }
  EXPECT_GT(per_layer[1], 0);
  EXPECT_GT(per_layer[2], per_layer[1]);
  for (int highest : {1, 0}) {
    Decoder dec;
    int decoded_count = 0;
    for (const Coded& c : coded) {
      if (c.temporal_id > highest) continue;
      Yuv decoded(320, 256);
      ASSERT_TRUE(dec.Decode(c.bytes.data(), static_cast<int>(c.bytes.size()), decoded))
          << "frame " << c.frame << " without layers above " << highest;
      for (int p = 0; p < 3; ++p) EXPECT_EQ(decoded.p[p], c.recon.p[p]) << "frame " << c.frame << " plane " << p;
      ++decoded_count;
    }
    EXPECT_GT(decoded_count, 0);
    EXPECT_LT(decoded_count, 24);
  }
}

}  // namespace
}  // namespace ovx_h265e

namespace ovx_h265e {
namespace {

// Encodes `count` pictures on its own encoder and decoder; the number of pictures that decoded to the
// reconstruction.
int EncodeAlone(int level, uint32_t workers, int count, int shift) {
  H265E_CREATE_PARAM cp = CreateParams(Config{level, workers, 27, 80}, 320, 256);
  cp.LogFunc = nullptr;
  cp.eDbgInfo = 0;
  H265E_HANDLE enc = H265E_Create(&cp);
  if (enc == nullptr) return -1;
  H265E_CONTROL_PARAM cc = ControlParams(Config{level, workers, 27, 80}, 320, 256);
  int matched = 0;
  if (H265E_Control(enc, H265E_CMD_SET_PARAMS, &cc, nullptr) == 0) {
    Decoder dec;
    for (int n = 0; n < count; ++n) {
      const Yuv src = MakeScreen(320, 256, shift + n);
      H265E_INPUT in{};
      for (int c = 0; c < 3; ++c) {
        in.stYuv.iStride[c] = src.W(c);
        in.stYuv.pucPixel[c] = src.p[c].data();
      }
      in.iPlayerWindowsIdx = -1;
      H265E_OUTPUT out{};
      if (H265E_Process(enc, &in, &out) != 0) break;
      if (out.iStreamLen == 0) continue;
      Yuv decoded(320, 256);
      if (!dec.Decode(out.pucStream, out.iStreamLen, decoded)) break;
      bool same = true;
      const uint8_t* rec[3] = {out.pucRecY, out.pucRecU, out.pucRecV};
      for (int c = 0; c < 3; ++c) same = same && std::memcmp(decoded.p[c].data(), rec[c], decoded.p[c].size()) == 0;
      matched += same ? 1 : 0;
    }
  }
  H265E_Delete(enc);
  return matched;
}

// Two encoders in one process, each with its own row workers: one is deleted while the other still codes.
TEST(TwoEncoders, OneIsDeletedWhileTheOtherCodes) {
  int long_run = 0, short_run = 0;
  std::thread a([&] { long_run = EncodeAlone(4, 4, 30, 0); });
  std::thread b([&] { short_run = EncodeAlone(3, 2, 6, 7); });
  b.join();
  a.join();
  EXPECT_EQ(long_run, 30);
  EXPECT_EQ(short_run, 6);
}

}  // namespace
}  // namespace ovx_h265e
