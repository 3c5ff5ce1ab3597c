// ovx_codec decode: decodes an H.264 elementary stream and reports pictures, checksums and speed.
// The H.264 decoder always runs on the calling thread: --threads has no effect on H.264 input.
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/start_code.h"
#include "command.h"
#include "decode_h265.h"
#include "h264_decoder/create_options.h"
#include "h264_decoder/h264_decoder_api.h"
#include "md5.h"
#include "parse_number.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_codec {
namespace {

// Splits an H.264 stream into NAL units held in memory and decodes them one by one, timing the
// decoder calls and optionally writing the pictures and their checksums. Parsed options decide the
// path: the input's suffix sends H.265 to its own function with the same settings, and everything
// else stays here. The H.264 path builds a new decoder for each repeat, and only the first repeat
// writes output. Results leave as a summary line on stdout, messages on stderr and an exit status.
struct Options {
  std::string input;
  std::string yuv;
  std::string md5;
  bool c_only = false;
  int threads = 1;
  int repeat = 1;
};

void* Allocate(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
void Release(uint32_t, uint32_t, void* block) { std::free(block); }
void Log(uint32_t, uint32_t, int32_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Returns false for an unknown option, a missing or bad value, or no input. A repeated option
// keeps its last value.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value it returns: with "--yuv" at index 1 it yields argv[2], and the
    // loop resumes at 3.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--yuv") {
      const char* v = value();
      if (!v) return false;
      o.yuv = v;
    } else if (arg == "--md5") {
      const char* v = value();
      if (!v) return false;
      o.md5 = v;
    } else if (arg == "--cpu") {
      const char* v = value();
      if (!v || (std::strcmp(v, "c") != 0 && std::strcmp(v, "best") != 0)) return false;
      o.c_only = std::strcmp(v, "c") == 0;
    } else if (arg == "--threads") {
      const char* v = value();
      if (!v || !ovx_tools::ParseWhole(v, 1, INT32_MAX, o.threads)) return false;
    } else if (arg == "--repeat") {
      const char* v = value();
      if (!v || !ovx_tools::ParseWhole(v, 1, INT32_MAX, o.repeat)) return false;
    } else if (!arg.empty() && arg[0] != '-' && o.input.empty()) {
      // Only the first bare word lands here; a second one falls through to the rejection below.
      o.input = arg;
    } else {
      return false;
    }
  }
  return !o.input.empty();
}

// Case-sensitive. The size test must come first, or s.size() - n would wrap for a string shorter
// than the suffix.
bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Writes the cropped picture as I420 and feeds the checksum.
void EmitPicture(const IH264D_OUTARGS& out, std::FILE* yuv, std::FILE* md5) {
  // One digest spans all three planes, so the checksum file gets one line per picture, in output
  // order.
  Md5 sum;
  auto plane = [&](const uint8_t* p, int stride, int w, int h) {
    for (int y = 0; y < h; ++y) {
      // Writes w bytes but steps by stride, so padding at the end of a row reaches neither the
      // file nor the digest.
      if (yuv) std::fwrite(p + y * stride, 1, static_cast<size_t>(w), yuv);
      if (md5) sum.Update(p + y * stride, static_cast<size_t>(w));
    }
  };
  plane(out.pY, out.iStride, out.iWidth, out.iHeight);
  plane(out.pU, out.iStride / 2, out.iWidth / 2, out.iHeight / 2);
  plane(out.pV, out.iStride / 2, out.iWidth / 2, out.iHeight / 2);
  if (md5) std::fprintf(md5, "%s\n", Md5::Hex(sum.Finish()).c_str());
}

int DecodeH264(const Options& o, const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    // The four-byte start code put before each unit places its header byte at index 4, which the
    // error check below relies on.
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), unit->bytes.begin(), unit->bytes.end());
    units.push_back(std::move(bytes));
  }
  std::FILE* yuv = o.yuv.empty() ? nullptr : std::fopen(o.yuv.c_str(), "wb");
  std::FILE* md5 = o.md5.empty() ? nullptr : std::fopen(o.md5.c_str(), "w");
  if ((!o.yuv.empty() && !yuv) || (!o.md5.empty() && !md5)) {
    std::fprintf(stderr, "ovx_codec: cannot open an output file\n");
    return 1;
  }
  const ovx_engine::CpuInfo cpu = o.c_only ? ovx_engine::CpuInfo::Baseline() : ovx_engine::DetectCpu();
  long frames = 0;
  double seconds = 0;
  int status = 0;
  std::vector<uint8_t> work;
  // Frames and seconds add up over the passes: 300 pictures with --repeat 3 report 900 frames. A
  // failure in one pass prevents the next.
  for (int pass = 0; pass < o.repeat && status == 0; ++pass) {
    IH264D_INIT_PARAM init{0, 0, 30, &Allocate, &Release, &Log};
    IKV264D_HANDLE decoder = nullptr;
    if (ovx_h264d::CreateDecoder(&decoder, &init, cpu) != 0) {
      std::fprintf(stderr, "ovx_codec: cannot create the decoder\n");
      return 1;
    }
    for (size_t i = 0; i < units.size(); ++i) {
      work = units[i];  // the decoder rewrites its input
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264D_OUTARGS out{};
      // Only the decode call is timed; copying the unit, hashing and file writes stay outside the
      // measured span.
      const auto start = std::chrono::steady_clock::now();
      const int32_t r = IKV264D_Decode(decoder, &in, &out);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The low five bits are the unit type and the two above them the reference value: 0x65 gives
      // type 5 and reference value 3.
      const int type = work[4] & 31;
      const int ref_idc = (work[4] >> 5) & 3;
      // A NAL error is tolerated only for a non-reference unit of type 0 or above 12, except 14.
      // Type 15 with reference value 0 passes; with 3 it stops the run.
      const bool skipped_unit = r == IKV264D_ERR_NAL && ref_idc == 0 && (type == 0 || type > 12) && type != 14;
      if (r != 0 && !skipped_unit) {
        std::fprintf(stderr, "ovx_codec: NAL unit %zu (type %d) failed with 0x%08X\n", i, type,
                     static_cast<unsigned>(r));
        status = 1;
        // Leaves only the unit loop, so the decoder is still deleted, the files closed and the
        // totals printed.
        break;
      }
      if (out.bPicOut) {
        ++frames;
        if (pass == 0) EmitPicture(out, yuv, md5);
      }
    }
    IKV264D_Delete(decoder);
  }
  if (yuv) std::fclose(yuv);
  if (md5) std::fclose(md5);
  std::printf("frames=%ld seconds=%.3f fps=%.1f\n", frames, seconds, seconds > 0 ? frames / seconds : 0.0);
  return status;
}

// Reads a whole file; false for anything that cannot be read as one (a directory, a device error).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart. An empty file counts
  // as read.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Returns 2 for bad usage and 1 for unreadable input; otherwise the chosen decode function's
// status.
int RunDecode(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: ovx_codec decode IN.264|IN.265 [--yuv OUT] [--md5 OUT] [--cpu c|best] [--threads N] "
                 "[--repeat N]\n");
    return 2;
  }
  std::vector<uint8_t> stream;
  if (!ReadWholeFile(o.input, stream)) {
    std::fprintf(stderr, "ovx_codec: cannot read %s\n", o.input.c_str());
    return 1;
  }
  // The name alone picks the codec, not the content: "clip.hevc" goes to H.265, "clip.HEVC" to
  // H.264.
  if (EndsWith(o.input, ".265") || EndsWith(o.input, ".h265") || EndsWith(o.input, ".hevc"))
    return DecodeH265(stream, o.yuv, o.md5, o.repeat, o.c_only, o.threads);
  if (o.threads > 1) {
    // The H.264 decoder library starts no threads: one instance decodes on the caller's thread.
    std::fprintf(stderr, "ovx_codec: the H.264 decoder runs on the calling thread; --threads %d has no effect\n",
                 o.threads);
  }
  return DecodeH264(o, stream);
}

const CommandRegistration kDecode({"decode",
                                   "decode IN.264|IN.265 [--yuv OUT] [--md5 OUT] [--cpu c|best] [--threads N] "
                                   "[--repeat N]",
                                   &RunDecode});

}  // namespace
}  // namespace ovx_codec
