#pragma once
#include <cstdint>
#include <string>

namespace ovx_engine {

// What the processor and the operating system together let us execute. Detected once by DetectCpu();
// everything that chooses a kernel by processor takes a CpuInfo, so tests can pass a reduced one. Each
// library maps this to its own flag word.
struct CpuInfo {
  bool mmx = false;
  bool mmx2 = false;  // the integer SSE additions (pshufw, pavgb, psadbw on MMX registers)
  bool cmov = false;
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool popcnt = false;
  bool lzcnt = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool avx = false;  // and the OS saves YMM state
  bool fma3 = false;
  bool fma4 = false;
  bool xop = false;
  bool avx2 = false;
  bool avx512f = false;  // and the OS saves ZMM and opmask state
  bool avx512bw = false;
  bool avx512dq = false;
  bool avx512vl = false;
  bool slow_unaligned_sse = false;  // cache-line split loads cost more than two aligned loads
  bool sse4a = false;
  bool misaligned_sse = false;  // AMD: SSE takes misaligned memory operands once MXCSR bit 17 is set
  bool amd3dnow = false;
  int family = 0;  // as displayed: base plus extended family, extended model above the base model
  int model = 0;
  int cache_line_bytes = 64;
  int logical_processors = 1;
  int physical_cores = 1;  // 0 when the operating system does not say
  std::string vendor;      // "GenuineIntel", "AuthenticAMD", ...
  std::string brand;       // the 48-byte brand string, trimmed

  // Only the plain C kernels: what "--cpu c" and flag word 0 mean.
  static CpuInfo Baseline() { return CpuInfo{}; }
};

// The running machine, detected on first use (cpuid, and xgetbv for the register state the OS saves).
const CpuInfo& DetectCpu();

}  // namespace ovx_engine
