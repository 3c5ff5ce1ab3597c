// The whole screen-content encoder on a desktop clip: pictures per second and a digest of the stream, for
// one kernel tier and one worker count. Speed work on the coding core must leave the digest unchanged.
//
//   h265e_encode_bench [--tier c|sse2|...|avx2|best] [--workers N] [--level N] [--frames N] [--size WxH]
//                      [--motion M] [--page P] [--repeat N] [--out FILE]
//
// The clip is cut from the project's desktop pages (document, code, sheet, slides), or from those of
// OVX_CONTENT_DIR by its clip maker when that is set; the default is 1920x1080, the document scrolled by 8
// lines a picture, 10 pictures, level 4, QP 27, one worker. --repeat keeps the best of N runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "desktop_pages/clip.h"
#include "desktop_pages/pages.h"
#include "h265_encoder/api/h265e.h"
#include "h265_encoder/api/instance.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/encode_stages.h"
#include "h265_encoder/primitives/primitives.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

using ovx::simd::Isa;

struct Options {
  std::string tier = "best";
  int workers = 1;
  int level = 4;
  int frames = 10;
  int width = 1920, height = 1080;
  std::string motion = "scroll:8";
  std::string page = "document";
  int repeat = 1;
  std::string out;
};

// Reads the arguments as pairs of key and value, and returns false for an unknown key, a malformed
// size or a key without a value. Keys that are not given keep their defaults.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--tier") {
      o.tier = value;
    } else if (key == "--workers") {
      o.workers = std::atoi(value);
    } else if (key == "--level") {
      o.level = std::atoi(value);
    } else if (key == "--frames") {
      o.frames = std::atoi(value);
    } else if (key == "--size") {
      // Both numbers must be read: 1280x720 gives 2, whereas 1280 alone gives 1 and is refused.
      if (std::sscanf(value, "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (key == "--motion") {
      o.motion = value;
    } else if (key == "--page") {
      o.page = value;
    } else if (key == "--repeat") {
      // At least one run, since the report needs a timing.
      o.repeat = std::max(1, std::atoi(value));
    } else if (key == "--out") {
      o.out = value;
    } else {
      return false;
    }
  }
  // The program name plus whole pairs is an odd count. With a lone "--tier" argc is 2, the loop
  // never runs and this returns false.
  return argc % 2 == 1;
}

// The CPU description the tier's name stands for; false for a name that is no tier of this machine.
bool TierCpu(const std::string& name, ovx_engine::CpuInfo& cpu) {
  const ovx_engine::CpuInfo& machine = ovx_engine::DetectCpu();
  if (name == "best") {
    cpu = machine;
    return true;
  }
  // Each name is compared with the tier's own spelling, so the accepted words are those IsaName
  // returns.
  for (Isa isa : {Isa::kC, Isa::kSse2, Isa::kSse3, Isa::kSsse3, Isa::kSse41, Isa::kSse42, Isa::kAvx, Isa::kAvx2}) {
    if (ovx::simd::IsaName(isa) != name) continue;
    // The plain tier needs no processor support and is accepted on every machine.
    if (isa != Isa::kC && !ovx::simd::Supports(machine, isa)) return false;
    // Builds the description for this tier from the machine's own; Encode hands it on to both the
    // kernel table and the encoder instance.
    cpu = ovx::simd::CpuUpTo(isa, machine);
    return true;
  }
  return false;
}

// Returns one buffer per picture, with the Y, U and V planes back to back, or an empty clip on any
// failure, which main reports. At 1920x1080 a picture is 2073600 + 518400 + 518400 = 3110400
// bytes.
std::vector<std::vector<uint8_t>> LoadClip(const Options& o) {
  std::vector<std::vector<uint8_t>> clip;
  const char* dir = std::getenv("OVX_CONTENT_DIR");
  // A variable that is set but empty counts as not set.
  if (dir == nullptr || *dir == 0) {
    ovx_pages::ClipOptions options;
    const auto page = ovx_pages::PageNamed(o.page);
    // The parser hands back an error text, so an empty one means that the motion was accepted.
    if (!page || !ovx_pages::ParseClipOptions({"--motion", o.motion}, options).empty()) return clip;
    options.width = o.width;
    options.height = o.height;
    ovx_pages::ClipMaker maker;
    std::string error;
    if (!maker.Open(ovx_pages::SharedPage(*page), options, error)) return clip;
    for (int n = 0; n < o.frames; ++n) {
      const ovx_pages::I420Image f = maker.Frame(n);
      std::vector<uint8_t> pic(f.y);
      pic.insert(pic.end(), f.u.begin(), f.u.end());
      pic.insert(pic.end(), f.v.begin(), f.v.end());
      clip.push_back(std::move(pic));
    }
    return clip;
  }
  const std::string path =
      "/tmp/h265e_encode_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".y4m";
  const std::string cmd = "python3 \"" + std::string(dir) + "/make_clip.py\" " + o.page + " " + path + " --size " +
                          std::to_string(o.width) + "x" + std::to_string(o.height) + " --frames " +
                          std::to_string(o.frames) + " --motion " + o.motion + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return clip;
  // Three bytes for every two pixels of 4:2:0. The casts come before the product, so it is
  // computed in size_t rather than int.
  const size_t size = static_cast<size_t>(o.width) * static_cast<size_t>(o.height) * 3 / 2;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char line[256];
    // A Y4M file opens with one header line, which is read and dropped here.
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    for (int n = 0; ok && n < o.frames; ++n) {
      std::vector<uint8_t> pic(size);
      // Each picture has a line of its own before the raw planes. A short read clears ok, so a
      // partial picture is not added and the loop ends.
      ok = std::fgets(line, sizeof line, f) != nullptr && std::fread(pic.data(), 1, size, f) == size;
      if (ok) clip.push_back(std::move(pic));
    }
    std::fclose(f);
  }
  std::remove(path.c_str());
  // A clip of another length is refused as a whole, because the report divides by the requested
  // number of pictures.
  if (static_cast<int>(clip.size()) != o.frames) clip.clear();
  return clip;
}

// A running total for the whole process, worker threads included; callers subtract two readings.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A negative seconds value means that the encoder could not be set up; the other fields then stay
// zero.
struct Timing {
  double seconds = 0;
  double first_seconds = 0;  // the first picture alone
  long faults = 0;           // page faults while coding
};

// The time to code the clip; the concatenated access units in `stream`.
Timing Encode(const std::vector<std::vector<uint8_t>>& clip, const Options& o, const ovx_engine::CpuInfo& cpu,
              std::vector<uint8_t>& stream) {
  // Fills a table that is global to the process, before the instance is created, so that coding
  // uses the kernels of the chosen tier.
  FillPrimitives(g_H265E_Primitives, CpuDetect(cpu));
  H265E_CREATE_PARAM p{};
  p.iChannelID = 1;
  p.iMaxWidth = o.width;
  p.iMaxHeight = o.height;
  p.eColorSpace = H265E_YUV_420;
  p.iIntraPeriod = 80;
  p.stThreadProperty.uiWppThreadNum = static_cast<uint32_t>(o.workers);
  // The values are matched to the fields by position, so their order must follow the struct. 27 is
  // the QP.
  p.RcParam = {H265E_RC_CQP, 0, 0, 1.0f, 27, 10, 51, 23, 0, 0};
  p.eQualityLevel = o.level;
  // malloc may return null for a size of zero, which could be taken for a failed allocation, so
  // one byte is requested instead.
  p.MallocFunc = [](uint32_t n) { return std::malloc(n == 0 ? 1 : n); };
  p.FreeFunc = [](void* block) { std::free(block); };
  H265E_ENC_CTX* enc = InitEncoderInstance(p, cpu, WiredStages());
  if (enc == nullptr) return {-1};
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = o.width;
  c.iPicHeight = o.height;
  c.iBitRate = 2000;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = o.level;
  // Copied from the creation parameters so that the two rate-control settings cannot drift apart;
  // the level likewise comes from the same option.
  c.RcParam = p.RcParam;
  c.bLFCrossSlices = 1;
  c.bSAOLuma = 1;
  c.bSAOChroma = 1;
  if (H265E_Control(enc, H265E_CMD_SET_PARAMS, &c, nullptr) != 0) {
    // The instance exists by now, so it has to be released before giving up.
    H265E_Delete(enc);
    return {-1};
  }
  // Each repeat starts the stream anew; otherwise the runs would be joined and the digest would
  // depend on their number.
  stream.clear();
  const int w = o.width, h = o.height;
  Timing t;
  // Read after the set-up, so the faults of creating the encoder are not counted.
  const long faults = MinorFaults();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& frame : clip) {
    H265E_INPUT in{};
    // The input struct takes writable pointers, but the same clip serves every repeat, so the
    // pixels must stay as they are.
    uint8_t* base = const_cast<uint8_t*>(frame.data());
    // U follows the w x h luma bytes and V a quarter of that later. For 1920x1080 the offsets are
    // 2073600 and 2592000.
    uint8_t* planes[3] = {base, base + w * h, base + w * h * 5 / 4};
    for (int k = 0; k < 3; ++k) {
      in.stYuv.iStride[k] = k == 0 ? w : w / 2;
      in.stYuv.pucPixel[k] = planes[k];
    }
    in.iPlayerWindowsIdx = -1;
    H265E_OUTPUT out{};
    if (H265E_Process(enc, &in, &out) != 0) break;
    // The copy lies within the timed span. Units are appended in the order they come out, which
    // the digest depends on.
    stream.insert(stream.end(), out.pucStream, out.pucStream + out.iStreamLen);
    // The loop variable is a reference, so its address equals that of the first element only for
    // the first picture.
    if (&frame == &clip.front())
      t.first_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Taken before the instance is deleted, so tear-down is not part of the time.
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.faults = MinorFaults() - faults;
  H265E_Delete(enc);
  return t;
}

// 64-bit FNV-1a: enough to tell two streams apart.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
  // The start value is also the result for an empty stream. The product wraps modulo 2 to the
  // 64th, which is well defined for unsigned numbers and part of the hash.
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

}  // namespace
}  // namespace ovx_h265e

// Exits with 2 for bad arguments or an unavailable tier, and with 1 when the clip or the encoder
// cannot be set up.
int main(int argc, char** argv) {
  using namespace ovx_h265e;
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--tier T] [--workers N] [--level N] [--frames N] [--size WxH] [--motion M] "
                 "[--page P] [--repeat N] [--out FILE]\n",
                 argv[0]);
    return 2;
  }
  ovx_engine::CpuInfo cpu;
  if (!TierCpu(o.tier, cpu)) {
    std::fprintf(stderr, "no tier %s on this machine\n", o.tier.c_str());
    return 2;
  }
  const auto clip = LoadClip(o);
  if (clip.empty()) {
    std::fprintf(stderr, "no clip: --page, --motion or --size is not one the clip maker takes\n");
    return 1;
  }
  std::vector<uint8_t> stream;
  Timing best;
  for (int r = 0; r < o.repeat; ++r) {
    const Timing t = Encode(clip, o, cpu, stream);
    if (t.seconds < 0) {
      std::fprintf(stderr, "the encoder refused the set-up\n");
      return 1;
    }
    // The first run is always taken, because best starts at 0 seconds and no time would beat that.
    // The whole record is copied, so the first-picture time and the faults belong to the same run
    // as the total.
    if (r == 0 || t.seconds < best.seconds) best = t;
  }
  // Times come from the fastest run, while size and digest come from the last one. Ten pictures in
  // 0.5 s print as 20 fps.
  std::printf("%dx%d %s level %d, %d pictures, tier %s, %d worker(s): %.3f s, %.2f fps, %zu bytes, digest %016llx\n",
              o.width, o.height, o.page.c_str(), o.level, o.frames, o.tier.c_str(), o.workers, best.seconds,
              o.frames / best.seconds, stream.size(), static_cast<unsigned long long>(Digest(stream)));
  // The first picture is set apart from the average of the rest: 10 pictures in 0.50 s with 0.14 s
  // for the first give 360 / 9 = 40 ms. A single picture has no others and prints 0.
  std::printf("  first picture %.1f ms, the others %.1f ms each; %ld page faults while coding\n",
              1e3 * best.first_seconds, o.frames > 1 ? 1e3 * (best.seconds - best.first_seconds) / (o.frames - 1) : 0.0,
              best.faults);
  if (!o.out.empty()) {
    if (FILE* f = std::fopen(o.out.c_str(), "wb")) {
      std::fwrite(stream.data(), 1, stream.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
