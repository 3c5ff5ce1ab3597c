#include <algorithm>
#include <vector>

#include "common_video/colour/colour_cpu_flags.h"
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {

namespace {

std::vector<KernelRow> CollectRows() {
  std::vector<KernelRow> rows;
  for (auto source :
       {&c::Rows, &sse2::DeblockRows, &sse2::LumaMcRows, &sse2::ChromaMcRows, &sse2::IdctRows, &sse2::IntraRows,
        &sse2::NxNRows, &ssse3::LumaMcRows, &ssse3::ChromaMcRows, &ssse3::IntraRows, &ssse3::NxNRows}) {
    size_t count = 0;
    const KernelRow* first = source(&count);
    rows.insert(rows.end(), first, first + count);
  }
  // C kernels first, then by family and rising flag; rows of one flag keep their source order.
  std::stable_sort(rows.begin(), rows.end(), [](const KernelRow& a, const KernelRow& b) {
    if ((a.flag == 0) != (b.flag == 0)) return a.flag == 0;
    if (a.family != b.family) return a.family < b.family;
    return a.flag < b.flag;
  });
  return rows;
}

// Intel family 6 models whose SSE2 and SSE3 units lose to the extended-MMX forms here.
constexpr int kSlowSse2Models[] = {9, 13, 14};

}  // namespace

std::span<const KernelRow> KernelRows() {
  static const std::vector<KernelRow> rows = CollectRows();
  return rows;
}

std::span<const McPrimitiveRow> McPrimitiveRows() {
  static const std::vector<McPrimitiveRow> rows = [] {
    std::vector<McPrimitiveRow> all;
    for (auto source : {&sse2::CopyAvgPrimitives, &sse2::HalfSamplePrimitives, &ssse3::HalfSamplePrimitives}) {
      size_t count = 0;
      const McPrimitiveRow* first = source(&count);
      all.insert(all.end(), first, first + count);
    }
    return all;
  }();
  return rows;
}

uint32_t avcd_cpu_detect(const ovx_engine::CpuInfo& cpu) {
  if (!cpu.mmx) return 0;
  uint32_t flags = AVCD_CPU_MMX;
  // CpuInfo::mmx2 is set by SSE and by AMD's extended MMX bit alike.
  if (cpu.sse || cpu.mmx2) flags |= AVCD_CPU_MMX2;
  if (cpu.sse) flags |= AVCD_CPU_SSE;
  if (cpu.sse2) flags |= AVCD_CPU_SSE2;
  if (cpu.sse3) flags |= AVCD_CPU_SSE3;
  if (cpu.ssse3) flags |= AVCD_CPU_SSSE3;
  if (cpu.sse41) flags |= AVCD_CPU_SSE4;
  if (cpu.sse42) flags |= AVCD_CPU_SSE42;
  // CpuInfo::avx already requires the operating system to save the YMM state.
  if (cpu.avx) flags |= AVCD_CPU_AVX;
  if (cpu.vendor == "GenuineIntel" && cpu.family == 6)
    for (int model : kSlowSse2Models)
      if (cpu.model == model) flags &= ~static_cast<uint32_t>(AVCD_CPU_SSE2 | AVCD_CPU_SSE3);
  return flags;
}

// Each flag is tested on its own. The MMX and extended-MMX rows are written on the low half of an SSE2
// register, the floor of every build, so whatever the word selects runs here.
void InstallFamily(DspTable& table, KernelFamily family, uint32_t cpu_flags) {
  for (const KernelRow& row : KernelRows())
    if (row.flag != 0 && row.family == family && (cpu_flags & row.flag)) row.install(table);
}
void init_deblock_simd(DspTable& table, uint32_t cpu_flags) { InstallFamily(table, KernelFamily::kDeblock, cpu_flags); }
void init_mc_simd(DspTable& table, uint32_t cpu_flags) { InstallFamily(table, KernelFamily::kMc, cpu_flags); }
void init_idct_simd(DspTable& table, uint32_t cpu_flags) { InstallFamily(table, KernelFamily::kIdct, cpu_flags); }
void init_intra_simd(DspTable& table, uint32_t cpu_flags) { InstallFamily(table, KernelFamily::kIntra, cpu_flags); }

void InstallKernels(DspTable& table, uint32_t cpu_flags) {
  table = DspTable{};
  InstallCKernels(table);
  init_deblock_simd(table, cpu_flags);
  init_mc_simd(table, cpu_flags);
  init_idct_simd(table, cpu_flags);
  init_intra_simd(table, cpu_flags);
}

// The processor routine that sets the misaligned-SSE mode bit of MXCSR is the colour library's, under the
// decoder's name.
inline constexpr auto& MaskMisalignedSse = ovx_engine::colour::CpuMaskMisalignSse;

uint32_t init_dsp_fxns(DspTable& table, uint32_t enable_simd, const ovx_engine::CpuInfo& cpu) {
  const uint32_t flags = enable_simd ? avcd_cpu_detect(cpu) : 0;
  if (cpu.vendor == "AuthenticAMD" && (flags & AVCD_CPU_SSE2) && cpu.misaligned_sse) MaskMisalignedSse();
  InstallKernels(table, flags);
  return flags;
}

}  // namespace ovx_h264d
