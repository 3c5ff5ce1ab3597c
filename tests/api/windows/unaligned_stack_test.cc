// The shipped 32-bit library called on a stack aligned to 4 bytes only. Programs of other compilers, and
// code built for the old Windows rule, call with no more than that; programs of our own toolchain (and the
// threads Windows starts) give 16. The library must realign at its entry points, or its SSE code faults on a
// spill or computes from the wrong bytes. Every export here is called through a thunk that moves the stack
// 4, 8 or 12 bytes off the 16-byte rule, and must give what the same calls on an aligned stack give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "api/shared_library.h"
#include "md5.h"
#include "ovx/h265_decoder.h"
#include "ovx/pvc.h"

// int32_t CallShifted(const void* entry, uint32_t shift, uintptr_t a, uintptr_t b, uintptr_t c):
// calls the C-convention `entry` with three argument words on a stack that is `shift` bytes below a 16-byte
// boundary at the call, so that the callee starts `shift` bytes off the alignment it may assume.
// ShiftedEntryStack(): the stack address at which a callee's arguments start, as a callee sees it.
asm(R"(
  .text
  .globl _CallShifted
_CallShifted:
  push %ebp
  mov %esp, %ebp
  and $-16, %esp
  sub 12(%ebp), %esp
  sub $16, %esp
  mov 16(%ebp), %eax
  mov %eax, (%esp)
  mov 20(%ebp), %eax
  mov %eax, 4(%esp)
  mov 24(%ebp), %eax
  mov %eax, 8(%esp)
  call *8(%ebp)
  mov %ebp, %esp
  pop %ebp
  ret

  .globl _ShiftedEntryStack
_ShiftedEntryStack:
  lea 4(%esp), %eax
  ret
)");

extern "C" int32_t CallShifted(const void* entry, uint32_t shift, uintptr_t a, uintptr_t b, uintptr_t c);
extern "C" uintptr_t ShiftedEntryStack();

namespace {

namespace fs = std::filesystem;

template <typename T>
uintptr_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uintptr_t>(value);
  }
}

// One way of calling: straight, or through the thunk with a shift that turns 4, 8, 12 from call to call.
class Caller {
 public:
  explicit Caller(bool shifted) : shifted_(shifted) {}

  template <typename... Args>
  int32_t operator()(void* entry, Args... args) {
    static_assert(sizeof...(Args) <= 3);
    std::array<uintptr_t, 3> words{};
    size_t i = 0;
    ((words[i++] = Word(args)), ...);
    const uint32_t shift = shifted_ ? 4 * (1 + calls_++ % 3) : 0;
    return CallShifted(entry, shift, words[0], words[1], words[2]);
  }

 private:
  bool shifted_;
  uint32_t calls_ = 0;
};

void* IH265D_CALL DecoderAllocate(void*, uint32_t size) { return std::malloc(size); }
void IH265D_CALL DecoderRelease(void*, void* block) { std::free(block); }
void IH265D_CALL DecoderLog(void*, int32_t, const char*, ...) {}

void* PVC_CALL PvcAllocate(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void PVC_CALL PvcRelease(uintptr_t, uintptr_t, void* block) { std::free(block); }

class UnalignedStackTest : public ::testing::Test {
 public:
  void* Entry(const char* name) {
    void* entry = library_->Find(name);
    EXPECT_NE(entry, nullptr) << name << " is not exported";
    return entry;
  }

 protected:
  void SetUp() override {
    std::string error;
    library_ = ovx_test::SharedLibrary::OpenEngine(error);
    ASSERT_NE(library_, nullptr) << error;
  }

  std::unique_ptr<ovx_test::SharedLibrary> library_;
};

TEST_F(UnalignedStackTest, TheThunkShiftsTheStack) {
  for (uint32_t shift : {0u, 4u, 8u, 12u}) {
    const uint32_t at = static_cast<uint32_t>(CallShifted(reinterpret_cast<void*>(&ShiftedEntryStack), shift, 0, 0, 0));
    EXPECT_EQ(at % 16, (16 - shift) % 16) << "shift " << shift;
  }
}

using PictureHash = std::array<std::array<uint8_t, 16>, 3>;

// A stream in pieces of the byte stream and then its flush, picture hashes in output order.
std::vector<PictureHash> Decode(UnalignedStackTest& test, Caller call, const std::vector<uint8_t>& stream,
                                IH265D_THREAD_TYPE threads) {
  void* create = test.Entry("IKV265D_Create");
  void* decode = test.Entry("IKV265D_DecodeFrame");
  void* destroy = test.Entry("IKV265D_Delete");
  void* version = test.Entry("IKV265D_GetVersion");
  std::vector<PictureHash> got;
  if (!create || !decode || !destroy || !version) return got;

  CODEC_VERSION_INFO info{};
  EXPECT_EQ(call(version, &info), IH265D_OK);
  IH265D_INIT_PARAM p{};
  p.iMaxWidth = 1920;
  p.iMaxHeight = 1088;
  p.iMaxRefNum = 4;
  p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1;
  p.iBitDepth = 8;
  p.eThreadType = threads;
  p.eOutputOrder = IH265D_DISPLAY_ORDER;
  p.MallocFxn = &DecoderAllocate;
  p.FreeFxn = &DecoderRelease;
  p.LogFxn = &DecoderLog;
  IH265DEC_HANDLE h = nullptr;
  EXPECT_EQ(call(create, &h, &p), IH265D_OK);
  if (h == nullptr) return got;
  const auto keep = [&](const IH265D_OUTARGS& out) {
    PictureHash hash;
    const uint8_t* planes[3] = {out.pucOutY, out.pucOutU, out.pucOutV};
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t w = c ? out.uiDecWidth / 2 : out.uiDecWidth;
      const uint32_t rows = c ? out.uiDecHeight / 2 : out.uiDecHeight;
      const uint32_t stride = c ? out.uiUVStride : out.uiYStride;
      ovx_codec::Md5 md5;
      for (uint32_t y = 0; y < rows; ++y) md5.Update(planes[c] + static_cast<size_t>(y) * stride, w);
      hash[c] = md5.Finish();
    }
    got.push_back(hash);
  };
  size_t pos = 0;
  while (pos < stream.size()) {
    const size_t n = std::min<size_t>(4099, stream.size() - pos);
    IH265D_INARGS in{const_cast<uint8_t*>(stream.data()) + pos, static_cast<uint32_t>(n), pos, 0};
    IH265D_OUTARGS out{};
    const int32_t r = call(decode, h, &in, &out);
    EXPECT_TRUE(r == 0 || r == 1) << r;
    if (out.uiBytesUsed == 0 && out.eDecodeStatus != IH265D_PIC_OUTPUT) break;
    pos += out.uiBytesUsed;
    if (out.eDecodeStatus == IH265D_PIC_OUTPUT) keep(out);
  }
  for (int calls = 0; calls < 64; ++calls) {
    uint8_t none = 0;
    IH265D_INARGS in{&none, 0, 0, 1};
    IH265D_OUTARGS out{};
    EXPECT_EQ(call(decode, h, &in, &out), IH265D_OK);
    if (out.eDecodeStatus != IH265D_PIC_OUTPUT) break;
    keep(out);
  }
  EXPECT_EQ(call(destroy, h), IH265D_OK);
  return got;
}

TEST_F(UnalignedStackTest, H265DecoderDecodesAsOnAnAlignedStack) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path path = fs::path(dir) / "h265" / "B010.265";
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (IH265D_THREAD_TYPE threads : {IH265D_SINGLE_THREAD, IH265D_MULTI_THREAD}) {
    const std::vector<PictureHash> aligned = Decode(*this, Caller(false), stream, threads);
    const std::vector<PictureHash> shifted = Decode(*this, Caller(true), stream, threads);
    EXPECT_EQ(aligned.size(), 16u) << "threads " << threads;
    EXPECT_TRUE(shifted == aligned) << "threads " << threads << ": " << shifted.size() << " pictures of "
                                    << aligned.size();
  }
}

constexpr int kWidth = 640;
constexpr int kHeight = 352;

struct PvcStep {
  int32_t results[3] = {};
  PVC_PREA_OUTARGS pre{};
  PVC_QP_OUTARGS qp{};
};

// Twelve pictures of a textured page with a block of video moving over it.
std::vector<PvcStep> Analyse(UnalignedStackTest& test, Caller call) {
  void* create = test.Entry("PVC_Create");
  void* pre_analyse = test.Entry("PVC_PreAnalyse");
  void* qp_info = test.Entry("PVC_CalQPInfo");
  void* post_process = test.Entry("PVC_RcNewPostProcess");
  void* destroy = test.Entry("PVC_Delete");
  std::vector<PvcStep> steps;
  if (!create || !pre_analyse || !qp_info || !post_process || !destroy) return steps;
  PVC_INIT_PARAM init{};
  init.iMaxWidth = kWidth;
  init.iMaxHeight = kHeight;
  init.MallocFxn = &PvcAllocate;
  init.FreeFxn = &PvcRelease;
  PVC_HANDLE handle = nullptr;
  EXPECT_EQ(call(create, &handle, &init), PVC_OK);
  if (handle == nullptr) return steps;
  std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2, 128);
  for (int i = 0; i < 12; ++i) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool moving = x >= 40 + i * 9 && x < 240 + i * 9 && y >= 30 && y < 230;
        yuv[y * kWidth + x] = static_cast<uint8_t>(moving ? (x * 7 + y * 3 + i * 29) ^ (x * y) : (x / 8 + y / 8) * 9);
      }
    }
    PVC_PREA_INARGS in{};
    in.pY = yuv.data();
    in.pU = yuv.data() + kWidth * kHeight;
    in.pV = in.pU + kWidth * kHeight / 4;
    in.timeStamp = static_cast<uint64_t>(i) * 66;
    in.keyFrame = i == 0 ? 1 : 0;
    in.PicWidth = kWidth;
    in.PicHeight = kHeight;
    in.bitrate = 600000;
    in.framerate = 15;
    in.videoAreaRatioPar = 10;
    in.enableActivity = in.enableSkinDetect = in.enableBlockQp = in.enableScrollCheck = 1;
    PvcStep step;
    step.results[0] = call(pre_analyse, handle, &in, &step.pre);
    PVC_QP_INARGS q{};
    q.keyFrame = in.keyFrame;
    q.bitrate = in.bitrate;
    q.framerate = in.framerate;
    q.slideWindowPeriod = 15;
    q.maxFrameSizeRatio = 3.0f;
    step.results[1] = call(qp_info, handle, &q, &step.qp);
    step.results[2] = call(post_process, handle, step.qp.targetBits);
    steps.push_back(step);
  }
  EXPECT_EQ(call(destroy, handle), PVC_OK);
  return steps;
}

TEST_F(UnalignedStackTest, PvcAnalysesAsOnAnAlignedStack) {
  const std::vector<PvcStep> aligned = Analyse(*this, Caller(false));
  const std::vector<PvcStep> shifted = Analyse(*this, Caller(true));
  ASSERT_EQ(aligned.size(), 12u);
  ASSERT_EQ(shifted.size(), aligned.size());
  for (size_t i = 0; i < aligned.size(); ++i) {
    for (int32_t r : aligned[i].results) EXPECT_EQ(r, PVC_OK) << "picture " << i;
    // The records are packed, and equal doubles here have equal bytes.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(&shifted[i], &aligned[i], sizeof(PvcStep)), 0) << "picture " << i;
  }
  EXPECT_GT(aligned.back().pre.regionLeft, aligned[1].pre.regionLeft);
}

}  // namespace
