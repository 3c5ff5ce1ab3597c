// The encoder's stream must not depend on which kernels the flag word selects: every tier and tuning
// bit the processor can run gives the bytes of the C kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/ikv264e.h"
#include "support/test_pictures.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// Encodes one synthetic scene with flag word 0 and again with each flag word this processor can
// run, and requires byte-identical streams. Four plain callbacks give the encoder its heap, a
// silent log and an output sink that appends to a vector. FlagWords proposes the words, and the
// test drops those that need missing instruction sets or repeat an earlier kernel choice. Encode
// then runs a whole encoder lifetime per remaining word and coding setup, so no encoder handle
// carries over between runs.
void* Malloc(uintptr_t, uintptr_t, uint32_t size) { return std::malloc(size); }
void Free(uintptr_t, uintptr_t, void* p) { std::free(p); }
void Log(uintptr_t, uintptr_t, int32_t, const char*, ...) {}
// Appends NAL units in the order the callback delivers them, so a changed order fails the
// comparison just as a changed byte does.
void Stream(uintptr_t user0, uintptr_t, uint32_t, const IH264E_NALU* nal) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the user context is the address of the output vector
  auto* out = reinterpret_cast<std::vector<uint8_t>*>(user0);
  out->insert(out->end(), nal->pucNal, nal->pucNal + nal->iNalBytes);
}

// One encoder setup to compare under. Profile 66 is H.264 Baseline, which has neither CABAC nor
// the 8x8 transform; 100 is High, which allows both.
struct Coding {
  int profile;
  bool cabac;
  int threads;
};

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function that returns
// a value. If creation fails the result is empty, which the caller sees as a mismatch or as a
// stream that is too short.
std::vector<uint8_t> Encode(uint32_t flags, const Coding& s) {
  // Both dimensions are multiples of 16, so the picture is exactly 20x12 macroblocks.
  constexpr int kWidth = 320, kHeight = 192, kFrames = 12;
  std::vector<uint8_t> out;
  IH264E_INIT_PARAM init{};
  init.uiUserCtx0 = reinterpret_cast<uintptr_t>(&out);
  init.iMaxWidth = kWidth;
  init.iMaxHeight = kHeight;
  init.iRefNum = 1;
  init.MallocFxn = Malloc;
  init.FreeFxn = Free;
  init.LogFxn = Log;
  init.StreamFxn = Stream;
  init.iThreadNum = s.threads;
  init.iShortTermRefFrmCnt = 1;
  IKV264E_HANDLE h = nullptr;
  EXPECT_EQ(CreateEncoderForCpuFlags(&h, &init, flags), 0);
  if (!h) return out;
  IH264E_CTRL_PARAM ctrl{};
  ctrl.iQualityLevel = 1;
  ctrl.iImgWidth = kWidth;
  ctrl.iImgHeight = kHeight;
  ctrl.iImgStride = kWidth;
  ctrl.iBitRate = 600;
  ctrl.iMaxBitRate = 1200;
  ctrl.fFrameRate = 30.0f;
  ctrl.eProfile = s.profile;
  ctrl.bCabac = s.cabac ? 1 : 0;
  ctrl.bDct8x8 = s.profile == 100 ? 1 : 0;
  ctrl.fPeakRatio = 1.5f;
  ctrl.fSkipThresh = 3.0f;
  EXPECT_EQ(IKV264E_Control(h, IKV264E_CTRL_SET, &ctrl), 0);
  ovx_test::TestScene scene(kWidth, kHeight);
  ovx_test::I420Picture pic;
  for (int i = 0; i < kFrames; ++i) {
    scene.Render(i, pic);
    IH264E_INARGS in{};
    in.pucY = pic.y.data();
    in.pucU = pic.u.data();
    in.pucV = pic.v.data();
    in.iLTRFIdxArray[0] = -1;
    IH264E_OUTARGS o{};
    EXPECT_EQ(IKV264E_Encode(h, &in, &o), 0);
  }
  // The encoder holds the address of the local vector, so it is deleted before that vector is
  // returned.
  IKV264E_Delete(h);
  return out;
}

// Every instruction-set tier, alone and with each tuning bit (and the pairs that rows ask for together),
// and the machine's own word. Words that build the same kernel table and the same plane alignment as an
// earlier one are encoded once.
std::vector<uint32_t> FlagWords(uint32_t machine) {
  constexpr uint32_t kMmx2 = CPU_MMX | CPU_MMXEXT | CPU_SSE;
  constexpr uint32_t kSse2 = kMmx2 | CPU_SSE2, kSse3 = kSse2 | CPU_SSE3, kSsse3 = kSse3 | CPU_SSSE3;
  constexpr uint32_t kSse4 = kSsse3 | CPU_SSE41 | CPU_SSE42, kAvx = kSse4 | CPU_AVX;
  constexpr uint32_t kAvx2 = kAvx | CPU_FMA3 | CPU_BMI1 | CPU_BMI2 | CPU_AVX2;
  // Some tiers split sets that usually come together, such as SSE4.1 without SSE4.2, or AVX2
  // without FMA3 and BMI.
  const uint32_t tiers[] = {CPU_MMX,
                            kMmx2,
                            kSse2,
                            kSse2 | CPU_LZCNT,
                            kSse3,
                            kSsse3,
                            kSse4 & ~CPU_SSE42,
                            kSse4,
                            kAvx,
                            kAvx | CPU_XOP | CPU_FMA4,
                            kAvx | CPU_AVX2,
                            kAvx2,
                            kAvx2 | CPU_LZCNT};
  const uint32_t tunings[] = {0,
                              CPU_LINE32,
                              CPU_LINE64,
                              CPU_SSE2_SLOW,
                              CPU_SSE2_SLOW | CPU_LINE32,
                              CPU_SSE2_FAST,
                              CPU_SSE2_FAST | CPU_LINE32,
                              CPU_SSE2_FAST | CPU_LINE64,
                              CPU_SHUFFLE_SLOW,
                              CPU_ATOM,
                              CPU_ATOM | CPU_SHUFFLE_SLOW | CPU_LINE64,
                              CPU_PSHUFB_SLOW,
                              CPU_PALIGNR_SLOW,
                              CPU_BIT22};
  // The machine's words come first, so they represent their kernel choice when later words repeat
  // it. With 13 tiers times 14 tunings the list has 184 words.
  std::vector<uint32_t> words = {machine, machine | CPU_BIT22};
  for (uint32_t t : tiers)
    for (uint32_t u : tunings) words.push_back(t | u);
  return words;
}

TEST(H264eFlagWords, EveryTierAndTuningBitGivesTheCStream) {
  const uint32_t machine = CpuFlagsFrom(ovx_engine::DetectCpu());
  struct Chosen {
    DspFunctionTable table;
    int alignment;
  };
  std::vector<Chosen> chosen;
  std::vector<uint32_t> runnable;
  int skipped = 0;
  for (uint32_t w : FlagWords(machine)) {
    // Tuning and line bits need no instructions; instruction-set bits must be the machine's.
    const uint32_t sets = w & ~kCpuTuningBits & ~CPU_BIT22;
    if ((machine & sets) != sets) {
      ++skipped;
      continue;
    }
    Chosen k;
    InitDspTable(k.table, w);
    k.alignment = AlignmentFor(w);
    // Equal bytes mean equal kernel pointers, so no distinct choice is dropped. Alignment is
    // compared too, because the same kernels on differently aligned planes are a separate case.
    const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const Chosen& e) {
      return e.alignment == k.alignment && std::memcmp(&e.table, &k.table, sizeof k.table) == 0;
    });
    if (seen) continue;
    chosen.push_back(k);
    runnable.push_back(w);
  }
  std::printf("%zu flag words with distinct kernel choices compared, %d words skipped: this processor lacks a set\n",
              runnable.size(), skipped);
  for (uint32_t w : runnable) std::printf(" 0x%x", w);
  std::printf("\n");
  for (const Coding& s : {Coding{66, false, 1}, Coding{100, true, 2}}) {
    const std::vector<uint8_t> c = Encode(0, s);
    // Without this check, two failed encodes would compare equal as empty streams.
    ASSERT_GT(c.size(), 1000u);
    // Comparing the result of == with true keeps gtest from printing stream contents on failure;
    // the message names the flag word instead.
    for (uint32_t w : runnable)
      EXPECT_EQ(Encode(w, s) == c, true) << "flag word 0x" << std::hex << w << " profile " << std::dec << s.profile;
  }
}

}  // namespace
}  // namespace ovx_h264e
