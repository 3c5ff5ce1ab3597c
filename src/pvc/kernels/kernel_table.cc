/*
 * Condenses a processor description into one word of feature bits, and uses such a word to choose
 * the kernels of a table. The table set-up writes the C entries first and then lets matching rows
 * of the SIMD list replace them, so a slot without a matching row keeps its C form. Nothing is
 * stored between calls.
 */
#include "pvc/kernels/kernel_table.h"

#include "pvc/kernels/simd_kernels.h"
#include "pvc/kernels/simd_rows.h"

namespace ovx_pvc {

uint32_t PvcDetectCpuFeatures(const ovx_engine::CpuInfo& cpu) {
  if (!cpu.mmx) return 0;
  uint32_t f = kPvcMmx;
  if (cpu.sse || cpu.mmx2) f |= kPvcMmx2;
  if (cpu.sse) f |= kPvcSse;
  if (cpu.sse2) f |= kPvcSse2;
  if (cpu.lzcnt) f |= kPvcLzcnt;
  if (cpu.sse3) f |= kPvcSse3;
  if (cpu.ssse3) f |= kPvcSsse3 | kPvcSse2Fast;
  if (cpu.sse41) f |= kPvcSse41;
  if (cpu.sse42) f |= kPvcSse42;
  // The shared description reports AVX and FMA3 only where the operating system saves the YMM state.
  if (cpu.avx) {
    f |= kPvcAvx;
    if (cpu.xop) f |= kPvcXop;
    if (cpu.fma4) f |= kPvcFma4;
  }
  if (cpu.fma3) f |= kPvcFma3;
  if (cpu.bmi1) f |= kPvcBmi1;
  if (cpu.bmi2) f |= kPvcBmi2;
  if (cpu.avx2) f |= kPvcAvx2;
  if (cpu.avx512f && cpu.avx512bw && cpu.avx512dq && cpu.avx512vl) f |= kPvcAvx512;
  if ((cpu.vendor == "GenuineIntel" || cpu.vendor == "CyrixInstead") && !(f & kPvcSse42)) {
    if (cpu.cache_line_bytes == 32) f |= kPvcLine32;
    if (cpu.cache_line_bytes == 64) f |= kPvcLine64;
  }
  if (cpu.sse4a) {
    f |= kPvcSse2Fast;
    if (cpu.family == 0x14) f = (f & ~static_cast<uint32_t>(kPvcSse2Fast)) | kPvcSse2Slow | kPvcPalignrSlow;
    if (cpu.family == 0x16) f |= kPvcPshufbSlow;
  }
  // Has to follow the SSE4a step, which may set or clear the fast bit tested here.
  if (cpu.vendor == "AuthenticAMD" && (f & kPvcSse2) && !(f & kPvcSse2Fast)) f |= kPvcSse2Slow;
  if (cpu.vendor == "GenuineIntel" && cpu.family == 6) {
    if (cpu.model < 0x17 && (f & kPvcSsse3) && !(f & kPvcSse41)) f |= kPvcShuffleSlow;
    if (cpu.model == 0x1C) f |= kPvcAtom | kPvcPshufbSlow;
    // These report SSE2 and SSE3 but run them slower than the MMX forms.
    if (cpu.model == 9 || cpu.model == 13 || cpu.model == 14) f &= ~static_cast<uint32_t>(kPvcSse2 | kPvcSse3);
  }
  return f;
}

void PvcInitKernelTable(PvcKernelTable& t, uint32_t features) {
  PvcInitCKernels(t);
  features &= ~static_cast<uint32_t>(kPvcAvx512);
// All bits of need must be present: need 0x48 against features 0x08 leaves the entry alone. The
// variadic tail puts back the commas of a template argument list, which the preprocessor would
// otherwise split.
#define PVC_APPLY_ROW(name, entry, need, isa, ...) \
  if ((features & (need)) == (need)) t.entry = isa::__VA_ARGS__;
  PVC_SIMD_ROWS(PVC_APPLY_ROW)
#undef PVC_APPLY_ROW
}

}  // namespace ovx_pvc
