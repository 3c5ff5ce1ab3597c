// ovx_codec encode IN.y4m|pattern:WxH:FRAMES OUT.264|OUT.265 [--bitrate KBPS] [--profile 66|77|100] [--cabac]
//   [--threads N] [--layers N] [--rc 0|1|2] [--cpu c|best] [--recon OUT.yuv] [--level 3|4] [--qp N]
//   [--rate-mode cqp|vbr|abr|crf] [--transform-skip 0|1] [--sao 0|1] [--static-drop 0|1] [--intra-period N]
//   [--stats] [--desktop]
// Encodes with the built-in H.264 encoder, or the H.265 screen-content encoder when OUT ends in .265; the
// last line reports the encoding time only.
#include "encode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "h264_encoder/ikv264e.h"
#include "h265_encoder/api/h265e.h"
#include "h265_encoder/api/instance.h"
#include "h265_encoder/picture/encode_stages.h"
#include "parse_number.h"
#include "support/test_pictures.h"

namespace ovx_codec {
namespace {

// One set of options serves both encoders. The ending of the output name picks the encoder later,
// so an option of the other one is accepted and has no effect, such as --cabac with a .265 output.
struct Options {
  std::string input, output, recon;
  int bitrate_kbps = 1000;
  int profile = 66;
  bool cabac = false;
  int threads = 1;
  int layers = 1;
  int rc = 2;
  bool desktop = false;  // H.264: the VBR of screen sharing (rate control 1 with the desktop analysis)
  bool cpu_c = false;
  int level = 4;           // H.265 quality level
  int qp = -1;             // H.265: constant QP when set
  int h265_rc = -1;        // H.265 rate mode (H265E_RC_MODE); -1: constant QP with --qp, else ABR
  int crf = 23;            // H.265 rate factor of --rate-mode crf
  bool stats = false;      // one line per coded picture on standard error
  int transform_skip = 0;  // H.265 per-picture switches
  int static_drop = 0;
  int sao = 1;
  int intra_period = 300;
};

void Usage() {
  std::fprintf(stderr,
               "usage: ovx_codec encode IN.y4m|pattern:WxH:FRAMES OUT.264 [--bitrate KBPS] [--profile 66|77|100]\n"
               "       [--cabac] [--threads N] [--layers N] [--rc 0|1|2] [--desktop] [--cpu c|best] [--recon OUT.yuv]\n"
               "       [--stats]\n"
               "   or: ovx_codec encode IN.y4m|pattern:WxH:FRAMES OUT.265 [--bitrate KBPS] [--qp N] [--level 3|4]\n"
               "       [--rate-mode cqp|vbr|abr|crf] [--crf N] [--log 1-4] [--threads N] [--layers 1|2|3] "
               "[--transform-skip 0|1] [--sao 0|1]\n"
               "       [--static-drop 0|1] [--intra-period N] [--cpu c|best] [--recon OUT.yuv] [--stats]\n");
}

// This is a global because H265Log is a plain callback that receives no pointer to the options.
int g_h265_log_level = 1;  // --log: the H.265 encoder's log lines up to this level go to standard error

// Options and the two file names may come in any order, and a repeated option keeps its last
// value. An unknown option, a missing value or one out of range gives false, on which RunEncode
// prints the usage.
bool ParseOptions(int argc, char** argv, Options& o) {
  std::vector<std::string_view> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Captures i by reference and steps it past the value, so the loop does not meet that value
    // again as a file name. The bound is tested first, so an option at the end of the line fails
    // without reading past argv.
    auto value = [&](int lo, int hi, int* out) {
      return i + 1 < argc && ovx_tools::ParseWhole(argv[++i], lo, hi, *out);
    };
    if (a == "--bitrate") {
      if (!value(10, 30000, &o.bitrate_kbps)) return false;
    } else if (a == "--profile") {
      // The range check alone would let 70 through, so the three valid profiles are tested as
      // well.
      if (!value(66, 100, &o.profile) || (o.profile != 66 && o.profile != 77 && o.profile != 100)) return false;
    } else if (a == "--cabac") {
      o.cabac = true;
    } else if (a == "--threads") {
      if (!value(1, 4, &o.threads)) return false;
    } else if (a == "--layers") {
      if (!value(1, 3, &o.layers)) return false;
    } else if (a == "--rc") {
      if (!value(0, 2, &o.rc)) return false;
    } else if (a == "--desktop") {
      o.desktop = true;
    } else if (a == "--cpu") {
      if (i + 1 >= argc) return false;
      const std::string_view c = argv[++i];
      if (c != "c" && c != "best") return false;
      o.cpu_c = c == "c";
    } else if (a == "--level") {
      if (!value(3, 4, &o.level)) return false;
    } else if (a == "--rate-mode") {
      if (i + 1 >= argc) return false;
      const std::string_view m = argv[++i];
      constexpr std::string_view kModes[] = {"cqp", "vbr", "abr", "crf"};
      // Cleared first so that an unknown name is caught even after an earlier valid --rate-mode.
      // The index found is later cast to H265E_RC_MODE, so kModes must keep the order of that
      // enum: "abr" gives 2.
      o.h265_rc = -1;
      for (int k = 0; k < 4; ++k)
        if (m == kModes[k]) o.h265_rc = k;
      if (o.h265_rc < 0) return false;
    } else if (a == "--qp") {
      if (!value(0, 51, &o.qp)) return false;
    } else if (a == "--log") {
      if (!value(1, 4, &g_h265_log_level)) return false;
    } else if (a == "--crf") {
      if (!value(0, 51, &o.crf)) return false;
    } else if (a == "--transform-skip") {
      if (!value(0, 1, &o.transform_skip)) return false;
    } else if (a == "--static-drop") {
      if (!value(0, 1, &o.static_drop)) return false;
    } else if (a == "--sao") {
      if (!value(0, 1, &o.sao)) return false;
    } else if (a == "--intra-period") {
      if (!value(1, 100000, &o.intra_period)) return false;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--recon") {
      if (i + 1 >= argc) return false;
      o.recon = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      // A word with a leading dash that matched nothing above is refused rather than taken as a
      // file name.
      return false;
    } else {
      pos.push_back(a);
    }
  }
  // Exactly two names must remain, the input first and the output second.
  if (pos.size() != 2) return false;
  o.input = pos[0];
  o.output = pos[1];
  return true;
}

// A minimal reader of 4:2:0 YUV4MPEG2 files.
class Y4mReader {
 public:
  // Reads the header line and splits it at spaces; the first letter of each tag says what it
  // holds. Returns false for a file that cannot be opened, has another signature, or has a size or
  // chroma format the encoders are not given. The file is left at the first FRAME line for Read.
  bool Open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) return false;
    char line[512];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) return false;
    for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
      if (t[0] == 'W' && !ovx_tools::ParseWhole(t + 1, 16, 8192, width)) return false;
      if (t[0] == 'H' && !ovx_tools::ParseWhole(t + 1, 16, 8192, height)) return false;
      if (t[0] == 'F') {
        // A rate the reader cannot take leaves the default.
        char* colon = std::strchr(t + 1, ':');
        int n = 0, d = 0;
        // Ending the token at the colon lets each number be parsed as a whole string. F30000:1001
        // becomes 30000 and 1001, which gives about 29.97.
        if (colon != nullptr) *colon = 0;
        if (colon != nullptr && ovx_tools::ParseWhole(t + 1, 1, INT32_MAX, n) &&
            ovx_tools::ParseWhole(colon + 1, 1, INT32_MAX, d)) {
          fps = static_cast<double>(n) / d;
        }
      }
      // Only the first three characters count, so C420jpeg is accepted, and a header without a C
      // tag passes too.
      if (t[0] == 'C' && std::strncmp(t + 1, "420", 3) != 0) return false;
    }
    // A missing W or H tag leaves that size at 0 and is caught here. Both sizes must be even
    // because Read takes each chroma plane as exactly a quarter of the luma plane.
    return width >= 16 && height >= 16 && width <= 8192 && height <= 8192 && !(width & 1) && !(height & 1);
  }
  // Returns false at the end of the file and also for a picture cut short, so the caller's loop
  // ends without coding a partial one. The vectors keep their size from picture to picture, so a
  // reused picture is not allocated again.
  bool Read(ovx_test::I420Picture& p) {
    char line[128];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "FRAME", 5) != 0) return false;
    p.width = width;
    p.height = height;
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.resize(p.y.size() / 4);
    p.v.resize(p.y.size() / 4);
    return std::fread(p.y.data(), 1, p.y.size(), f_) == p.y.size() &&
           std::fread(p.u.data(), 1, p.u.size(), f_) == p.u.size() &&
           std::fread(p.v.data(), 1, p.v.size(), f_) == p.v.size();
  }
  // Closes the input on every way out of RunEncode; a reader that was never opened, as with a
  // pattern, has a null file.
  ~Y4mReader() {
    if (f_) std::fclose(f_);
  }
  int width = 0, height = 0;
  double fps = 30.0;

 private:
  FILE* f_ = nullptr;
};

// Where the coded stream goes and how many bytes went there, from which the bit rate is worked
// out. It does not own the file: RunEncode opens and closes it.
struct Sink {
  FILE* out = nullptr;
  uint64_t bytes = 0;
};

void* Malloc(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void Free(uintptr_t, uintptr_t, void* p) { std::free(p); }
// Lets through levels up to and including IKV264E_LOG_WARNING and drops those numbered above it.
void Log(uintptr_t, uintptr_t, int32_t level, const char* fmt, ...) {
  if (level > IKV264E_LOG_WARNING) return;
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
}
// The H.264 stream reaches the file here, one NAL unit a call, and not through the results of
// IKV264E_Encode. user0 is the address of RunEncode's Sink, which must therefore outlive the
// encoder.
void Stream(uintptr_t user0, uintptr_t, uint32_t, const IH264E_NALU* nal) {
  // The encoder hands back the context word it was given at creation.
  auto* sink = reinterpret_cast<Sink*>(user0);  // NOLINT(performance-no-int-to-ptr)
  std::fwrite(nal->pucNal, 1, static_cast<size_t>(nal->iNalBytes), sink->out);
  sink->bytes += static_cast<uint64_t>(nal->iNalBytes);
}

void H265Log(int32_t, int32_t level, const char* fmt, va_list args) {
  if (level <= g_h265_log_level) std::vfprintf(stderr, fmt, args);  // errors only, unless --log says more
}

// The size is compared first because the subtraction is unsigned and would wrap for a name shorter
// than the tail.
bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

using namespace ovx_h265e;

// The H.265 encoder over the same inputs: one access unit out per picture once the lookahead has filled.
int EncodeH265(const Options& o, std::optional<ovx_test::PatternName> pattern, Y4mReader& y4m, int width, int height,
               int frames, double fps, Sink& sink, FILE* recon) {
  // This is stricter than the 64x64 limit RunEncode has already applied to both encoders.
  if (width < 240 || height < 240 || width % 2 != 0 || height % 2 != 0) {
    std::fprintf(stderr, "encode: H.265 pictures must be at least 240x240 and of even size\n");
    return 1;
  }
  // An explicit --rate-mode wins, then --qp implies constant QP, and with neither the mode is ABR.
  // So "--qp 27 --rate-mode vbr" runs VBR, with the 27 going into the parameters below.
  const auto mode = o.h265_rc >= 0 ? static_cast<H265E_RC_MODE>(o.h265_rc) : o.qp >= 0 ? H265E_RC_CQP : H265E_RC_ABR;
  // The fields are filled by position, so their order must follow the struct. Without --qp the
  // three QP values are 30, 10 and 51; --qp 27 makes all three 27. The same block goes to creation
  // and to the control call.
  const H265E_RC_PARAM rc_param{mode,  0, 0, 1.5f, o.qp >= 0 ? o.qp : 30, o.qp >= 0 ? o.qp : 10, o.qp >= 0 ? o.qp : 51,
                                o.crf, 0, 0};
  H265E_CREATE_PARAM cp{};
  cp.iChannelID = 1;
  // The largest picture is a multiple of 4; the picture itself only even (1366 wide, say).
  cp.iMaxWidth = (width + 3) & ~3;
  // Rounds up to a multiple of 4: 270 + 3 = 273, and clearing the low two bits gives 272.
  cp.iMaxHeight = (height + 3) & ~3;
  cp.eColorSpace = H265E_YUV_420;
  cp.iIntraPeriod = o.intra_period;
  cp.iHierarchical = o.layers > 1 ? 1 : 0;
  // The PSNR and --recon read the reconstructed planes after each picture.
  cp.uiGetRecFrameInfoFlag = 1;
  cp.stThreadProperty.uiWppThreadNum = static_cast<uint32_t>(o.threads);
  cp.RcParam = rc_param;
  cp.eQualityLevel = o.level;
  // The encoder is given at least level 2, but H265Log filters again by the --log level, so the
  // default still prints level 1 only.
  cp.eDbgInfo = std::max(2, g_h265_log_level);
  cp.LogFunc = H265Log;
  // malloc(0) may return null, which would look like a lack of memory, so an empty request gets
  // one byte.
  cp.MallocFunc = [](uint32_t size) { return std::malloc(size == 0 ? 1 : size); };
  cp.FreeFunc = [](void* block) { std::free(block); };
  // --cpu c: the plain C kernels, for measuring what the vector forms gain (the tool's records are valid).
  H265E_HANDLE h =
      o.cpu_c ? InitEncoderInstance(cp, ovx_engine::CpuInfo::Baseline(), WiredStages()) : H265E_Create(&cp);
  if (h == nullptr) {
    std::fprintf(stderr, "encode: create failed\n");
    return 1;
  }
  H265E_CONTROL_PARAM cc{};
  cc.iPicWidth = width;
  cc.iPicHeight = height;
  cc.iBitRate = o.bitrate_kbps;
  // The rate is passed in thousandths of a picture per second: 30000/1001 becomes 29970.
  cc.iFrameRateArg = static_cast<int32_t>(std::lround(fps * 1000));
  cc.eQualityLevel = o.level;
  cc.RcParam = rc_param;
  cc.bLFCrossSlices = 1;
  cc.bSAOLuma = o.sao;
  cc.bSAOChroma = o.sao;
  // The real picture size, bit rate and frame rate are set here, before the first picture. From
  // this point a failure must also delete the encoder.
  if (H265E_Control(h, H265E_CMD_SET_PARAMS, &cc, nullptr) != 0) {
    std::fprintf(stderr, "encode: control failed\n");
    H265E_Delete(h);
    return 1;
  }
  ovx_test::TestScene scene(width, height);
  // The lookahead holds no picture back: what comes out of a call is the picture that went in, or nothing
  // when a still picture is dropped (its frame number does not step).
  double seconds = 0, psnr_sum = 0;
  // Inputs counts the pictures handed in and coded those that produced a stream; they differ when
  // still pictures are dropped.
  int coded = 0, inputs = 0;
  bool failed = false;
  ovx_test::I420Picture src;
  // A pattern has a fixed number of frames, while -1 means reading the file until Read returns
  // false.
  for (int i = 0; frames < 0 || i < frames; ++i) {
    if (pattern) {
      scene.Render(i, src);
    } else if (!y4m.Read(src)) {
      break;
    }
    ++inputs;
    H265E_INPUT in{};
    in.stYuv.iStride[0] = width;
    // The chroma planes are packed without padding, so their stride is half the width, which is
    // exact because the width is even.
    in.stYuv.iStride[1] = in.stYuv.iStride[2] = width / 2;
    in.stYuv.pucPixel[0] = src.y.data();
    in.stYuv.pucPixel[1] = src.u.data();
    in.stYuv.pucPixel[2] = src.v.data();
    in.iPlayerWindowsIdx = -1;
    in.bTransformSkipOn = o.transform_skip;
    in.bSkipStaticFrameOn = o.static_drop;
    in.iHierarchical_flag = o.layers > 1 ? 1 : 0;
    in.iTemporallayer_num = o.layers > 1 ? o.layers : 0;
    H265E_OUTPUT out{};
    // Only the encoder call is timed; rendering or reading the source, the PSNR and the file
    // writes stay outside the clock.
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = H265E_Process(h, &in, &out);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      std::fprintf(stderr, "encode: picture %d failed\n", i);
      failed = true;
      break;
    }
    // An empty result is a dropped picture and not an error. It adds nothing to the PSNR or the
    // reconstruction file, which then has fewer pictures than the input.
    if (out.iStreamLen <= 0) continue;
    std::fwrite(out.pucStream, 1, static_cast<size_t>(out.iStreamLen), sink.out);
    sink.bytes += static_cast<uint64_t>(out.iStreamLen);
    const double psnr = ovx_test::PlanePsnr(src.y.data(), width, out.pucRecY, width, width, height);
    psnr_sum += psnr;
    if (o.stats) {
      std::fprintf(stderr, "picture %d input %d frame %d type %d qp %d video %d bytes %d psnr_y %.2f\n", coded, i,
                   out.iFrameNum, out.eFrameType, out.ucFrameQp, out.bVideoContent, out.iStreamLen, psnr);
    }
    // The planes are written whole because their rows are read as packed, with a stride of width
    // and, for chroma, half of it.
    if (recon) {
      std::fwrite(out.pucRecY, 1, static_cast<size_t>(width) * height, recon);
      std::fwrite(out.pucRecU, 1, static_cast<size_t>(width) * height / 4, recon);
      std::fwrite(out.pucRecV, 1, static_cast<size_t>(width) * height / 4, recon);
    }
    ++coded;
  }
  H265E_Delete(h);
  // Dropped still pictures take their time in the stream too.
  const double duration = inputs / fps;
  const double kbps = duration > 0 ? sink.bytes * 8.0 / duration / 1000.0 : 0;
  std::printf("frames=%d seconds=%.3f fps=%.1f kbps=%.1f psnr_y=%.2f\n", coded, seconds,
              seconds > 0 ? coded / seconds : 0.0, kbps, coded ? psnr_sum / coded : 0.0);
  // A run that coded nothing, such as an input without pictures, counts as failed.
  return coded > 0 && !failed ? 0 : 1;
}

}  // namespace

// Parses the options, picks the picture source, opens the outputs and then runs one of the two
// encoders. Returns 2 for a bad command line, 1 for a failed run and 0 otherwise.
int RunEncode(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    Usage();
    return 2;
  }
  Y4mReader y4m;
  // The input is first tried as a pattern name, and only if that does not fit is it opened as a
  // file.
  std::optional<ovx_test::PatternName> pattern = ovx_test::ParsePatternName(o.input);
  int width, height, frames = -1;
  double fps = ovx_test::TestScene::kFrameRate;
  if (pattern) {
    width = pattern->width;
    height = pattern->height;
    frames = pattern->frames;
  } else {
    if (!y4m.Open(o.input)) {
      std::fprintf(stderr, "encode: cannot read %s as 4:2:0 y4m\n", o.input.c_str());
      return 1;
    }
    width = y4m.width;
    height = y4m.height;
    // The rate is held between 1 and 60, and the clamped value also goes into the bit rate report:
    // a 120 fps clip is coded and measured as 60 fps.
    fps = std::min(60.0, std::max(1.0, y4m.fps));
  }
  if (width < 64 || height < 64) {
    std::fprintf(stderr, "encode: pictures must be at least 64x64\n");
    return 1;
  }
  Sink sink;
  sink.out = std::fopen(o.output.c_str(), "wb");
  FILE* recon = o.recon.empty() ? nullptr : std::fopen(o.recon.c_str(), "wb");
  if (!sink.out || (!o.recon.empty() && !recon)) {
    std::fprintf(stderr, "encode: cannot write output\n");
    return 1;
  }
  // Only this exact ending selects H.265; any other name goes on to the H.264 encoder.
  if (EndsWith(o.output, ".265")) {
    const int result = EncodeH265(o, pattern, y4m, width, height, frames, fps, sink, recon);
    std::fclose(sink.out);
    if (recon) std::fclose(recon);
    return result;
  }
  IH264E_INIT_PARAM init{};
  // The encoder carries this word to its callbacks, and Stream turns it back into the pointer.
  init.uiUserCtx0 = reinterpret_cast<uintptr_t>(&sink);
  init.iMaxWidth = width;
  init.iMaxHeight = height;
  init.iRefNum = 1;
  init.MallocFxn = Malloc;
  init.FreeFxn = Free;
  init.LogFxn = Log;
  init.StreamFxn = Stream;
  init.iThreadNum = o.threads;
  init.iShortTermRefFrmCnt = o.layers == 3 ? 2 : 1;
  init.bGetRecFrame = 1;  // the PSNR and --recon read every picture as decoders show it
  IKV264E_HANDLE h = nullptr;
  // Flags of 0 declare no CPU features, which is how --cpu c keeps to the plain kernels.
  int32_t rc = o.cpu_c ? ovx_h264e::CreateEncoderForCpuFlags(&h, &init, 0) : IKV264E_Create(&h, &init);
  if (rc != 0) {
    std::fprintf(stderr, "encode: create failed 0x%08X\n", static_cast<unsigned>(rc));
    return 1;
  }
  IH264E_CTRL_PARAM ctrl{};
  ctrl.iQualityLevel = 1;
  ctrl.iImgWidth = width;
  ctrl.iImgHeight = height;
  ctrl.iImgStride = width;
  ctrl.iBitRate = o.bitrate_kbps;
  // The maximum is twice the target, so the default 1000 kbps allows 2000.
  ctrl.iMaxBitRate = o.bitrate_kbps * 2;
  ctrl.fFrameRate = static_cast<float>(fps);
  ctrl.eProfile = o.profile;
  // --desktop overrides whatever --rc gave.
  ctrl.eRcType = o.desktop ? 1 : o.rc;
  ctrl.iDesktopShare = o.desktop ? 1 : 0;
  ctrl.bCabac = o.cabac ? 1 : 0;
  ctrl.bDct8x8 = o.profile == 100 ? 1 : 0;  // High profile brings the 8x8 transform
  // The peak ratio and the sub-sample gate the engine's adapter gives a call whose application sets no H.264
  // parameters of its own, so that what this tool measures is what a call codes.
  ctrl.fPeakRatio = 2.0f;
  ctrl.iFMEThresh = 20;
  ctrl.fSkipThresh = 3.0f;
  // With one layer these fields stay at the zeros ctrl was initialised with.
  if (o.layers > 1) {
    ctrl.svc_extension_flag = 1;
    ctrl.temporallayer_num = o.layers;
    ctrl.iSmallPFrame_num = 1;
    ctrl.i3PpDiffRatioMode = o.layers == 3 ? 3 : 0;  // the engine's share of the three layers' bits
  }
  rc = IKV264E_Control(h, IKV264E_CTRL_SET, &ctrl);
  if (rc != 0) {
    std::fprintf(stderr, "encode: control failed 0x%08X\n", static_cast<unsigned>(rc));
    IKV264E_Delete(h);
    return 1;
  }
  ovx_test::TestScene scene(width, height);
  ovx_test::I420Picture pic;
  double seconds = 0, psnr_sum = 0;
  int coded = 0;
  bool failed = false;
  std::vector<uint8_t> rec_row(static_cast<size_t>(width));
  for (int i = 0; frames < 0 || i < frames; ++i) {
    if (pattern) {
      scene.Render(i, pic);
    } else if (!y4m.Read(pic)) {
      break;
    }
    IH264E_INARGS in{};
    in.pucY = pic.y.data();
    in.pucU = pic.u.data();
    in.pucV = pic.v.data();
    in.iLTRFIdxArray[0] = -1;
    IH264E_OUTARGS out{};
    const auto t0 = std::chrono::steady_clock::now();
    rc = IKV264E_Encode(h, &in, &out);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      std::fprintf(stderr, "encode: picture %d failed 0x%08X\n", i, static_cast<unsigned>(rc));
      failed = true;
      break;
    }
    // Here the encoder states the stride of its reconstruction, which need not equal the width, so
    // it is passed on and the rows are written one at a time below.
    const double psnr = ovx_test::PlanePsnr(pic.y.data(), width, out.pucRecY, out.iRecStrideY, width, height);
    psnr_sum += psnr;
    if (o.stats) {
      std::fprintf(stderr, "picture %d type %d bytes %u psnr_y %.2f\n", i, out.eFrmType, out.uiFrameBytes, psnr);
    }
    if (recon) {
      for (int y = 0; y < height; ++y)
        std::fwrite(out.pucRecY + y * out.iRecStrideY, 1, static_cast<size_t>(width), recon);
      // The chroma comes back interleaved while the file wants whole planes, so the rows are
      // walked twice: plane 0 takes the even bytes and plane 1 the odd ones. For x = 3 in plane 1
      // that is byte 7.
      for (int plane = 0; plane < 2; ++plane) {
        for (int y = 0; y < height / 2; ++y) {
          const uint8_t* row = out.pucRecUV + y * out.iRecStrideUV;
          for (int x = 0; x < width / 2; ++x) rec_row[static_cast<size_t>(x)] = row[2 * x + plane];
          std::fwrite(rec_row.data(), 1, static_cast<size_t>(width / 2), recon);
        }
      }
    }
    ++coded;
  }
  // The encoder goes before the file is closed, so no call of Stream can find a closed file.
  IKV264E_Delete(h);
  std::fclose(sink.out);
  if (recon) std::fclose(recon);
  // Each successful call counts as a coded picture here, so coded gives the length of the clip.
  const double duration = coded / fps;
  const double kbps = duration > 0 ? sink.bytes * 8.0 / duration / 1000.0 : 0;
  std::printf("frames=%d seconds=%.3f fps=%.1f kbps=%.1f psnr_y=%.2f\n", coded, seconds,
              seconds > 0 ? coded / seconds : 0.0, kbps, coded ? psnr_sum / coded : 0.0);
  // A picture that failed leaves the output short: that is a failed run even with pictures before it.
  return coded > 0 && !failed ? 0 : 1;
}

}  // namespace ovx_codec
