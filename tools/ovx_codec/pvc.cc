// ovx_codec pvc IN.y4m|pattern:WxH:FRAMES [--bitrate KBPS] [--cpu c|best]: runs the pre-analysis and QP library
// over a clip as the H.265 encoder front drives it, and prints per picture what it decided. Each frame is
// reported back as if it had met its budget exactly.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "ovx/pvc.h"
#include "parse_number.h"
#include "pvc/api/pvc_create.h"
#include "support/test_pictures.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_codec {
namespace {

// The two context words are unused, since plain malloc and free need no state.
void* Allocate(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void Release(uintptr_t, uintptr_t, void* block) { std::free(block); }
// Messages of every level go to standard error, apart from the table on standard output. The line
// end is added here.
void Log(uintptr_t, uintptr_t, int32_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// 4:2:0 YUV4MPEG2 pictures, one after the other.
class Y4mInput {
 public:
  // Takes the sizes, rate and chroma format from the header line and leaves the file at the first
  // FRAME line for Read. Returns false for another signature, a size outside 2 to 16384 or chroma
  // other than 4:2:0.
  bool Open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) return false;
    char line[512];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) return false;
    for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
      if (t[0] == 'W' && !ovx_tools::ParseWhole(t + 1, 2, 16384, width)) return false;
      if (t[0] == 'H' && !ovx_tools::ParseWhole(t + 1, 2, 16384, height)) return false;
      if (t[0] == 'F') {
        char* colon = std::strchr(t + 1, ':');
        int n = 0, d = 0;
        // Splitting at the colon lets both halves parse as whole numbers. The rate is then rounded
        // to an integer: for 30000:1001, (30000 + 500) / 1001 gives 30. A tag that does not parse
        // leaves the default of 30.
        if (colon != nullptr) *colon = 0;
        if (colon != nullptr && ovx_tools::ParseWhole(t + 1, 1, INT32_MAX, n) &&
            ovx_tools::ParseWhole(colon + 1, 1, INT32_MAX, d))
          fps = (n + d / 2) / d;
      }
      if (t[0] == 'C' && std::strncmp(t + 1, "420", 3) != 0) return false;
    }
    // Both sizes start at 0, so this catches a header without a W or H tag.
    return width > 0 && height > 0;
  }
  // A missing FRAME line or a short plane returns false, which ends the caller's loop as the end
  // of the clip.
  bool Read(ovx_test::I420Picture& p) {
    char line[128];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "FRAME", 5) != 0) return false;
    p.width = width;
    p.height = height;
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.resize(static_cast<size_t>(width / 2) * (height / 2));
    p.v.resize(p.u.size());
    return std::fread(p.y.data(), 1, p.y.size(), f_) == p.y.size() &&
           std::fread(p.u.data(), 1, p.u.size(), f_) == p.u.size() &&
           std::fread(p.v.data(), 1, p.v.size(), f_) == p.v.size();
  }
  ~Y4mInput() {
    if (f_) std::fclose(f_);
  }
  int width = 0, height = 0, fps = 30;

 private:
  std::FILE* f_ = nullptr;
};

// For each picture the analysis runs first, its video flag sets the scene for the QP call, and the
// resulting budget is reported back before the next picture. Returns 2 for a bad command line and
// 1 when the input or the library fails.
int RunPvc(int argc, char** argv) {
  std::string input;
  int kbps = 2000;
  bool c_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Having the bound in the condition sends an option without its value on to the usage branch,
    // as its dash keeps it from being taken as the input. A second input name ends there too.
    if (a == "--bitrate" && i + 1 < argc) {
      if (!ovx_tools::ParseWhole(argv[++i], 0, 2000000, kbps)) return 2;
    } else if (a == "--cpu" && i + 1 < argc) {
      const std::string c = argv[++i];
      if (c != "c" && c != "best") return 2;
      c_only = c == "c";
    } else if (input.empty() && !a.empty() && a[0] != '-') {
      input = a;
    } else {
      std::fprintf(stderr, "usage: ovx_codec pvc IN.y4m|pattern:WxH:FRAMES [--bitrate KBPS] [--cpu c|best]\n");
      return 2;
    }
  }
  if (input.empty()) {
    std::fprintf(stderr, "usage: ovx_codec pvc IN.y4m|pattern:WxH:FRAMES [--bitrate KBPS] [--cpu c|best]\n");
    return 2;
  }
  Y4mInput y4m;
  const std::optional<ovx_test::PatternName> pattern = ovx_test::ParsePatternName(input);
  int width, height, frames = -1, fps = 30;
  if (pattern) {
    width = pattern->width;
    height = pattern->height;
    frames = pattern->frames;
  } else if (y4m.Open(input)) {
    width = y4m.width;
    height = y4m.height;
    // The rate is held between 1 and 60. A very slow clip such as 1:4 rounds to 0 in the reader
    // and becomes 1 here.
    fps = y4m.fps < 1 ? 1 : y4m.fps > 60 ? 60 : y4m.fps;
  } else {
    std::fprintf(stderr, "pvc: cannot read %s as 4:2:0 y4m\n", input.c_str());
    return 1;
  }
  PVC_INIT_PARAM init{};
  init.iMaxWidth = width;
  init.iMaxHeight = height;
  init.sceneMode = 2;
  init.MallocFxn = &Allocate;
  init.FreeFxn = &Release;
  init.LogFxn = &Log;
  PVC_HANDLE pvc = nullptr;
  const ovx_engine::CpuInfo cpu = c_only ? ovx_engine::CpuInfo::Baseline() : ovx_engine::DetectCpu();
  if (const int32_t r = ovx_pvc::CreateForCpu(&pvc, &init, cpu); r != PVC_OK) {
    std::fprintf(stderr, "pvc: PVC_Create failed with 0x%08X\n", static_cast<unsigned>(r));
    return 1;
  }
  // The library is given bits per second. The largest accepted value, 2000000 kbps, makes
  // 2,000,000,000, which still fits in 32 signed bits.
  const int32_t bitrate = kbps * 1000;
  ovx_test::TestScene scene(width, height);
  ovx_test::I420Picture pic;
  int scene_mode = 1;
  int status = 0;
  std::printf("picture scene_change video region(l,t,r,b) total_cost total_intra intra_percent qp target_bits\n");
  // A pattern stops at its frame count; with -1 the loop runs until Read fails.
  for (int i = 0; frames < 0 || i < frames; ++i) {
    if (pattern) {
      scene.Render(i, pic);
    } else if (!y4m.Read(pic)) {
      break;
    }
    // The argument blocks are made anew and zeroed for each picture, so fields not set here are 0
    // and nothing carries over from the picture before.
    PVC_PREA_INARGS in{};
    in.pY = pic.y.data();
    in.pU = pic.u.data();
    in.pV = pic.v.data();
    // Only the first picture is marked as a key frame, here and in the QP call.
    in.keyFrame = i == 0;
    in.PicWidth = width;
    in.PicHeight = height;
    in.bitrate = bitrate;
    in.framerate = fps;
    in.videoAreaRatioPar = 70;
    in.reservedSwitch1 = in.reservedSwitch2 = 1;
    in.enableScrollCheck = 1;
    PVC_PREA_OUTARGS out{};
    if (const int32_t r = PVC_PreAnalyse(pvc, &in, &out); r != PVC_OK) {
      std::fprintf(stderr, "pvc: PVC_PreAnalyse failed with 0x%08X at picture %d\n", static_cast<unsigned>(r), i);
      // Leaving by break instead of return lets the handle be deleted below while the status stays
      // 1.
      status = 1;
      break;
    }
    // The encoder front codes the picture as natural video (scene 2) while the flag is set.
    scene_mode = out.isVideoOut ? 2 : 1;
    PVC_QP_INARGS qin{};
    qin.keyFrame = i == 0;
    qin.bitrate = bitrate;
    qin.framerate = fps;
    qin.sceneMode = scene_mode;
    qin.slideWindowPeriod = fps;
    qin.enableStrictRc = 1;
    PVC_QP_OUTARGS qout{};
    if (const int32_t r = PVC_CalQPInfo(pvc, &qin, &qout); r != PVC_OK) {
      std::fprintf(stderr, "pvc: PVC_CalQPInfo failed with 0x%08X at picture %d\n", static_cast<unsigned>(r), i);
      status = 1;
      break;
    }
    std::printf("%d %d %d %d,%d,%d,%d %d %d %d %d %d\n", i, out.sceneChange, out.isVideoOut, out.regionLeft,
                out.regionTop, out.regionRight, out.regionBottom, out.totalCost, out.totalIntraCost,
                out.intraBlockPercent, qout.qp, qout.targetBits);
    // This must follow PVC_CalQPInfo, whose target it passes back as the size the picture took.
    PVC_RcNewPostProcess(pvc, qout.targetBits);
  }
  PVC_Delete(pvc);
  return status;
}

// The constructor of this object adds the command to the list before main runs. The list is a
// static inside a function, so it exists whichever file is initialised first.
const CommandRegistration kPvc({"pvc", "pvc IN.y4m|pattern:WxH:FRAMES [--bitrate KBPS] [--cpu c|best]", &RunPvc});

}  // namespace
}  // namespace ovx_codec
