// Portable forms of the block kernels whose entries have no other.
#include <cpuid.h>

#include <algorithm>

#include "h265_encoder/primitives/block_kernels.h"

namespace ovx_h265e {

uint32_t QuantAbs_C(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                    int32_t add, int32_t count) {
  uint32_t nonzero = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = coeffs[i];
    const int32_t t = (c < 0 ? -c : c) * scale[0];
    const int32_t level = (t + add) >> qbits;
    products[i] = t;
    levels[i] = static_cast<int16_t>(std::min(level, 32767));
    nonzero += level != 0;
  }
  return nonzero;
}

void CpuCpuid(uint32_t leaf, uint32_t* eax_out, uint32_t* ebx_out, uint32_t* ecx_out, uint32_t* edx_out) {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);  // subleaf 0, whatever ECX held
  *eax_out = a;
  *ebx_out = b;
  *ecx_out = c;
  *edx_out = d;
}

void CpuXgetbv(uint32_t reg, uint32_t* lo_out, uint32_t* hi_out) {
  uint32_t lo = 0, hi = 0;
  // The opcode bytes, so that no XSAVE code generation flag is needed for this one instruction.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(reg));
  *lo_out = lo;
  *hi_out = hi;
}

void CpuEmms() { __asm__ volatile("emms" ::: "memory"); }

}  // namespace ovx_h265e
