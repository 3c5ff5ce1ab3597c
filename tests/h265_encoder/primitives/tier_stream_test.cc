// One tier choice governs every kernel the encoder runs, and every tier computes the portable kernels'
// results: the encoder's stream is the same byte for byte with the portable table and with each tier this
// machine runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h265_encoder/api/h265e.h"
#include "h265_encoder/api/instance.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/encode_stages.h"
#include "h265_encoder/primitives/primitives.h"
#include "simd/isa.h"
#include "support/content_clip.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

using ovx::simd::Isa;

struct Clip {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;  // I420
};

// A screen-like picture: text rows on a light page, a title bar, a gradient panel and noise, scrolled by
// `shift` lines.
Clip SyntheticClip(int w, int h, int frames) {
  Clip c{w, h, {}};
  uint32_t noise = 7;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> pic(static_cast<size_t>(w * h * 3 / 2));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int ys = y + 4 * f;
        int v = 235;
        if (y < 24) v = 40;
        if (ys % 18 < 11 && x % 9 < 3 && (x / 54 + ys / 18) % 4 != 0) v = 30;
        if (x > w * 2 / 3 && y > h / 3) v = 60 + (x + y) / 4 % 150;
        if (x < w / 4 && y > h * 2 / 3) {
          noise = noise * 1103515245u + 12345u;
          v = 50 + static_cast<int>((noise >> 16) % 150);
        }
        pic[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
      }
    for (int i = w * h; i < w * h * 3 / 2; ++i) pic[static_cast<size_t>(i)] = static_cast<uint8_t>(100 + i % 57);
    c.frames.push_back(std::move(pic));
  }
  return c;
}

// A scrolled desktop document from the clip maker; empty when it cannot be had.
Clip DesktopClip(int w, int h, int frames) {
  Clip c{w, h, {}};
  // A name of its own, so that runs side by side do not share the file.
  std::random_device entropy;
  const auto path = std::filesystem::temp_directory_path() /
                    ("h265e_tier_stream_" + std::to_string(entropy()) + "_" + std::to_string(entropy()) + ".y4m");
  const std::string request = "document --size " + std::to_string(w) + "x" + std::to_string(h) + " --frames " +
                              std::to_string(frames) + " --motion scroll:8";
  if (!ovx_test::CutContentClip(request, path)) return c;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  for (int f = 0; f < frames; ++f) {
    std::getline(in, line);
    std::vector<uint8_t> pic(static_cast<size_t>(w * h * 3 / 2));
    in.read(reinterpret_cast<char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
    c.frames.push_back(std::move(pic));
  }
  if (!in) c.frames.clear();
  in.close();  // Windows does not remove an open file
  std::filesystem::remove(path);
  return c;
}

// Allocators whose blocks all start kOffset bytes past a 16-byte boundary (odd ones for odd offsets).
template <uint32_t kOffset>
void* OffsetMalloc(uint32_t size) {
  auto* raw = static_cast<uint8_t*>(std::malloc(size + kOffset));
  return raw == nullptr ? nullptr : raw + kOffset;
}
template <uint32_t kOffset>
void OffsetFree(void* block) {
  std::free(static_cast<uint8_t*>(block) - kOffset);
}

// The concatenated access units of the clip, coded on one worker by an instance set up for `cpu` while
// the process-wide table holds the kernels of the same tier; with `offset_blocks` the caller's allocator
// returns odd addresses, for the instance's own records as for every pool block.
std::vector<uint8_t> Encode(const Clip& clip, int level, const ovx_engine::CpuInfo& cpu, bool offset_blocks = false) {
  FillPrimitives(g_H265E_Primitives, CpuDetect(cpu));
  H265E_CREATE_PARAM p{};
  p.iChannelID = 1;
  p.iMaxWidth = clip.width;
  p.iMaxHeight = clip.height;
  p.eColorSpace = H265E_YUV_420;
  p.iIntraPeriod = 80;
  p.stThreadProperty.uiWppThreadNum = 1;
  p.RcParam = {H265E_RC_CQP, 0, 0, 1.0f, 27, 10, 51, 23, 0, 0};
  p.eQualityLevel = level;
  p.MallocFunc = [](uint32_t size) { return std::malloc(size == 0 ? 1 : size); };
  p.FreeFunc = [](void* block) { std::free(block); };
  if (offset_blocks) {
    p.MallocFunc = OffsetMalloc<1>;
    p.FreeFunc = OffsetFree<1>;
  }
  H265E_ENC_CTX* enc = InitEncoderInstance(p, cpu, WiredStages());
  EXPECT_NE(enc, nullptr);
  if (enc == nullptr) return {};
  EXPECT_EQ(enc->stPrimitives.kernel_flags, CpuDetect(cpu));
  // The pool aligns every block, whatever the allocator gives it.
  for (size_t size : {1, 31, 4097}) {
    auto* block = static_cast<uint8_t*>(H265E_MemAlloc(enc, size));
    if (block == nullptr) {
      ADD_FAILURE() << "no block of " << size << " bytes";
      continue;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u) << size;
    block[size - 1] = 1;
  }
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = clip.width;
  c.iPicHeight = clip.height;
  c.iBitRate = 2000;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = level;
  c.RcParam = p.RcParam;
  c.bLFCrossSlices = 1;
  c.bSAOLuma = 1;
  c.bSAOChroma = 1;
  EXPECT_EQ(H265E_Control(enc, H265E_CMD_SET_PARAMS, &c, nullptr), 0);
  std::vector<uint8_t> stream;
  for (const auto& frame : clip.frames) {
    H265E_INPUT in{};
    const int w = clip.width, h = clip.height;
    uint8_t* planes[3] = {const_cast<uint8_t*>(frame.data()), const_cast<uint8_t*>(frame.data()) + w * h,
                          const_cast<uint8_t*>(frame.data()) + w * h * 5 / 4};
    for (int k = 0; k < 3; ++k) {
      in.stYuv.iStride[k] = k == 0 ? w : w / 2;
      in.stYuv.pucPixel[k] = planes[k];
    }
    in.iPlayerWindowsIdx = -1;
    H265E_OUTPUT out{};
    EXPECT_EQ(H265E_Process(enc, &in, &out), 0);
    stream.insert(stream.end(), out.pucStream, out.pucStream + out.iStreamLen);
  }
  EXPECT_EQ(H265E_Delete(enc), 0);
  return stream;
}

TEST(TierStreams, EveryTierCodesTheSameBytes) {
  const ovx_engine::CpuInfo& machine = ovx_engine::DetectCpu();
  // The narrow clip's half-resolution rows end inside a group of 16 samples and its last LCU column is
  // partial.
  std::vector<Clip> clips = {SyntheticClip(320, 256, 3), SyntheticClip(360, 240, 3)};
  Clip desktop = DesktopClip(1280, 720, 3);
  ASSERT_FALSE(desktop.frames.empty());
  clips.push_back(std::move(desktop));
  for (const Clip& clip : clips) {
    for (int level : {3, 4}) {
      const std::vector<uint8_t> portable = Encode(clip, level, ovx::simd::CpuUpTo(Isa::kC, machine));
      ASSERT_GT(portable.size(), 100u);
      for (Isa isa : {Isa::kSse2, Isa::kSse3, Isa::kSsse3, Isa::kSse41, Isa::kAvx, Isa::kAvx2}) {
        if (!ovx::simd::Supports(machine, isa)) {
          std::printf("%s not on this machine: skipped\n", std::string(ovx::simd::IsaName(isa)).c_str());
          continue;
        }
        const std::vector<uint8_t> tier = Encode(clip, level, ovx::simd::CpuUpTo(isa, machine));
        EXPECT_TRUE(tier == portable) << clip.width << "x" << clip.height << " level " << level << " "
                                      << ovx::simd::IsaName(isa) << ": " << tier.size() << " against "
                                      << portable.size() << " bytes";
      }
    }
  }
  // The best tier with a caller's allocator of odd addresses: the context, the pool and its blocks are
  // aligned all the same.
  const std::vector<uint8_t> plain = Encode(clips[0], 4, machine);
  EXPECT_TRUE(Encode(clips[0], 4, machine, true) == plain);
  // Later creations leave the process-wide table alone; put back the machine's own.
  FillPrimitives(g_H265E_Primitives, CpuDetect(machine));
}

// The pool aligns blocks of an allocator that returns odd addresses, and hands the allocator back its own
// pointers (the sanitizer sees a wrong one).
TEST(PoolBlocks, OddCallerBlocksAreAligned) {
  auto ctx = std::make_unique<H265E_ENC_CTX>();
  std::vector<uint64_t> pool_words(MemPoolBytes() / sizeof(uint64_t) + 1);
  ctx->pstPool = reinterpret_cast<H265E_MEM_POOL*>(pool_words.data());
  MemPoolReset(ctx->pstPool);
  ctx->MallocFunc = OffsetMalloc<1>;
  ctx->FreeFunc = OffsetFree<1>;
  for (size_t size : {1, 31, 32, 33, 4097}) {
    auto* block = static_cast<uint8_t*>(H265E_MemAlloc(ctx.get(), size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u) << size;
    EXPECT_EQ(block[0], 0);
    block[size - 1] = 1;
  }
  EXPECT_EQ(H265E_FreeMemory(ctx.get()), 0);
}

}  // namespace
}  // namespace ovx_h265e
