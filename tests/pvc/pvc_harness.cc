/*
 * Connects PVC's callbacks to a counting allocator, steps a handle through pictures, and loads
 * those pictures from Y4M files or H.264 streams. The callbacks are plain functions, so they find
 * their TestAllocator through the context word that Init fills in. Each FrontDriver::Run passes
 * one picture through pre-analysis, then the QP decision, then the size report, and the later
 * steps use the results of the earlier ones. The loaders return pictures that own their samples.
 */
#include "pvc_harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bitstream/start_code.h"
#include "h264_decoder/create_options.h"
#include "h264_decoder/h264_decoder_api.h"
#include "pvc/api/pvc_create.h"
#include "support/content_clip.h"
#include "support/temp_path.h"

namespace ovx_pvc_test {
namespace {

// Context word 0 is the allocator's address.
TestAllocator& Of(uintptr_t word) {
  return *reinterpret_cast<TestAllocator*>(word);  // NOLINT(performance-no-int-to-ptr)
}

void* Malloc(uintptr_t ctx, uintptr_t, uint32_t size) {
  TestAllocator& a = Of(ctx);
  // The count rises even for a refused request, so fail_at 0 refuses the first request and 2 the
  // third. The default of -1 never matches, because calls starts at 0.
  if (a.calls++ == a.fail_at) return nullptr;
  ++a.live;
  return std::malloc(size);
}
void Free(uintptr_t ctx, uintptr_t, void* block) {
  TestAllocator& a = Of(ctx);
  // A kept block counts as released too, so live falls the same way with keep_freed on or off.
  --a.live;
  if (a.keep_freed) {
    a.freed.push_back(block);
  } else {
    std::free(block);
  }
}
void Log(uintptr_t ctx, uintptr_t, int32_t level, const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  // Cuts a message to 599 characters plus the terminator. Level 2 with text "abc" is stored as
  // "2:abc".
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Of(ctx).log.push_back(std::to_string(level) + ":" + text);
}

void* DecoderMalloc(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
void DecoderFree(uint32_t, uint32_t, void* p) { std::free(p); }
void DecoderLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

}  // namespace

TestAllocator::~TestAllocator() {
  for (void* p : freed) std::free(p);
}

PVC_INIT_PARAM TestAllocator::Init(int max_width, int max_height, int scene_mode) {
  PVC_INIT_PARAM p{};
  // The callbacks turn this address back into the object, so it must neither move nor die while a
  // handle made from these parameters exists.
  p.userCtx[0] = reinterpret_cast<uintptr_t>(this);
  p.userCtx[1] = 7;
  p.iMaxWidth = max_width;
  p.iMaxHeight = max_height;
  p.sceneMode = scene_mode;
  p.MallocFxn = &Malloc;
  p.FreeFxn = &Free;
  p.LogFxn = &Log;
  return p;
}

FrontDriver::FrontDriver(int width, int height, const ovx_engine::CpuInfo& cpu) {
  const PVC_INIT_PARAM init = alloc_.Init(width, height);
  if (ovx_pvc::CreateForCpu(&handle_, &init, cpu) != PVC_OK) handle_ = nullptr;
}

FrontDriver::~FrontDriver() {
  // The destructor body runs before the members are destroyed, so alloc_ still serves the Free and
  // Log calls made here.
  if (handle_) PVC_Delete(handle_);
}

PVC_PREA_INARGS FrontArgs(const ovx_test::I420Picture& p, int32_t bitrate, int32_t framerate) {
  PVC_PREA_INARGS in{};
  // The planes are borrowed, so the picture must outlive the arguments.
  in.pY = p.y.data();
  in.pU = p.u.data();
  in.pV = p.v.data();
  in.PicWidth = p.width;
  in.PicHeight = p.height;
  in.bitrate = bitrate;
  in.framerate = framerate;
  in.videoAreaRatioPar = 70;
  in.reservedSwitch1 = in.reservedSwitch2 = 1;
  in.enableScrollCheck = 1;
  return in;
}

PVC_QP_INARGS FrontQpArgs(bool key_frame, int scene_mode, int32_t bitrate, int32_t framerate) {
  PVC_QP_INARGS q{};
  q.keyFrame = key_frame;
  q.bitrate = bitrate;
  q.framerate = framerate;
  q.sceneMode = scene_mode;
  q.slideWindowPeriod = framerate;
  q.enableStrictRc = 1;
  return q;
}

Step FrontDriver::Run(const ovx_test::I420Picture& picture) {
  Step s;
  PVC_PREA_INARGS in = FrontArgs(picture, bitrate, framerate);
  in.keyFrame = pictures_ == 0;
  in.enableScrollCheck = scroll_check;
  // A failed call ends the test process, so a returned Step always holds both results.
  if (PVC_PreAnalyse(handle_, &in, &s.pre) != PVC_OK) std::abort();
  // The scene comes from this same picture's pre-analysis, which is why that call precedes the QP
  // arguments.
  scene_ = s.pre.isVideoOut ? 2 : 1;
  const PVC_QP_INARGS q = FrontQpArgs(pictures_ == 0, scene_, bitrate, framerate);
  if (PVC_CalQPInfo(handle_, &q, &s.qp) != PVC_OK) std::abort();
  // Reports the target itself as the coded size, as if the encoder had met its budget exactly.
  PVC_RcNewPostProcess(handle_, s.qp.targetBits);
  ++pictures_;
  return s;
}

std::vector<ovx_test::I420Picture> ReadY4m(const std::string& path) {
  std::vector<ovx_test::I420Picture> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char line[512];
  int w = 0, h = 0;
  if (std::fgets(line, sizeof line, f) && std::strncmp(line, "YUV4MPEG2 ", 10) == 0) {
    for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
      if (t[0] == 'W') w = static_cast<int>(std::strtol(t + 1, nullptr, 10));
      if (t[0] == 'H') h = static_cast<int>(std::strtol(t + 1, nullptr, 10));
    }
  }
  // Reading the whole FRAME line, parameters included, leaves the file at the first luma byte. A
  // header without a positive W and H gives no pictures.
  while (w > 0 && h > 0 && std::fgets(line, sizeof line, f) && std::strncmp(line, "FRAME", 5) == 0) {
    ovx_test::I420Picture p;
    p.width = w;
    p.height = h;
    p.y.resize(static_cast<size_t>(w) * h);
    p.u.resize(static_cast<size_t>(w / 2) * (h / 2));
    p.v.resize(p.u.size());
    // A picture cut short by the end of the file is dropped, and the complete ones before it are
    // kept.
    if (std::fread(p.y.data(), 1, p.y.size(), f) != p.y.size() ||
        std::fread(p.u.data(), 1, p.u.size(), f) != p.u.size() ||
        std::fread(p.v.data(), 1, p.v.size(), f) != p.v.size())
      break;
    out.push_back(std::move(p));
  }
  std::fclose(f);
  return out;
}

std::optional<std::vector<ovx_test::I420Picture>> MakeContentClip(const std::string& page, const std::string& args) {
  const std::string clip = ovx_test::TempPath("pvc_clip.y4m").string();
  if (!ovx_test::CutContentClip(page + " " + args, clip)) return std::nullopt;
  std::vector<ovx_test::I420Picture> pictures = ReadY4m(clip);
  std::remove(clip.c_str());
  // A returned clip therefore holds at least one picture.
  if (pictures.empty()) return std::nullopt;
  return pictures;
}

// No value means the folder, file or decoder was unavailable; a stream that yields no picture
// gives an empty vector instead.
std::optional<std::vector<ovx_test::I420Picture>> DecodeConformance(const std::string& name, int limit) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (!dir || !*dir) return std::nullopt;
  std::ifstream file(std::string(dir) + "/h264/" + name, std::ios::binary);
  if (!file) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  IH264D_INIT_PARAM init{0, 0, 30, &DecoderMalloc, &DecoderFree, &DecoderLog};
  IKV264D_HANDLE decoder = nullptr;
  if (ovx_h264d::CreateDecoder(&decoder, &init, ovx_engine::DetectCpu()) != 0) return std::nullopt;
  std::vector<ovx_test::I420Picture> pictures;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    if (static_cast<int>(pictures.size()) >= limit) break;
    // Each unit goes in alone behind its own start code, so a 5-byte unit is passed as 9 bytes.
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), unit->bytes.begin(), unit->bytes.end());
    IH264D_INARGS in{bytes.data(), static_cast<int32_t>(bytes.size()), 1};
    IH264D_OUTARGS out{};
    IKV264D_Decode(decoder, &in, &out);
    if (!out.bPicOut) continue;
    ovx_test::I420Picture p;
    p.width = out.iWidth;
    p.height = out.iHeight;
    const auto copy = [](std::vector<uint8_t>& dst, const uint8_t* src, int stride, int w, int h) {
      dst.resize(static_cast<size_t>(w) * h);
      // Drops the padding between rows: with width 320 and stride 352, row 1 is read at byte 352
      // and written at 320.
      for (int y = 0; y < h; ++y) std::memcpy(dst.data() + static_cast<size_t>(y) * w, src + y * stride, w);
    };
    copy(p.y, out.pY, out.iStride, p.width, p.height);
    copy(p.u, out.pU, out.iStride / 2, p.width / 2, p.height / 2);
    copy(p.v, out.pV, out.iStride / 2, p.width / 2, p.height / 2);
    pictures.push_back(std::move(p));
  }
  IKV264D_Delete(decoder);
  return pictures;
}

}  // namespace ovx_pvc_test
