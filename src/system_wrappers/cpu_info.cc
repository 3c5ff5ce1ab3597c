/*
 * Asks the processor through cpuid, and the operating system through XCR0 and the processor
 * counts, what code may run here. Detect fills one CpuInfo from top to bottom, and later flags
 * build on earlier ones, so its steps cannot be reordered freely. DetectCpu runs it on the first
 * call and returns the same object afterwards.
 */
#include "system_wrappers/cpu_info.h"

#include <cpuid.h>

#include <cstring>
#include <thread>

#include "system_wrappers/cpu_features.h"

namespace ovx_engine {
namespace {

struct Regs {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Regs Cpuid(unsigned leaf, unsigned subleaf = 0) {
  Regs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// Faults as an invalid instruction unless the OS has set OSXSAVE, so Detect tests that bit first.
// The zero in ecx selects XCR0.
uint64_t Xgetbv() {
  unsigned lo = 0, hi = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

bool Bit(unsigned word, int bit) { return ((word >> bit) & 1u) != 0; }

CpuInfo Detect() {
  CpuInfo info;
  info.logical_processors = static_cast<int>(std::thread::hardware_concurrency());
  if (info.logical_processors < 1) info.logical_processors = 1;
  uint32_t physical = 0, logical = 0;
  info.physical_cores = CpuWrapper::GetProcessorCounts(physical, logical) ? static_cast<int>(physical) : 0;

  const Regs leaf0 = Cpuid(0);
  const unsigned max_leaf = leaf0.eax;
  char vendor[13] = {};
  // The vendor text lies in ebx, edx, ecx order: "Genu", "ineI", "ntel". The thirteenth byte stays
  // zero and ends the string.
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  info.vendor = vendor;
  if (max_leaf < 1) return info;

  const Regs leaf1 = Cpuid(1);
  info.cmov = Bit(leaf1.edx, 15);
  info.mmx = Bit(leaf1.edx, 23);
  info.sse = Bit(leaf1.edx, 25);
  info.mmx2 = info.sse;
  info.sse2 = Bit(leaf1.edx, 26);
  info.sse3 = Bit(leaf1.ecx, 0);
  info.ssse3 = Bit(leaf1.ecx, 9);
  info.sse41 = Bit(leaf1.ecx, 19);
  info.sse42 = Bit(leaf1.ecx, 20);
  info.popcnt = Bit(leaf1.ecx, 23);
  // The extended fields are added in: eax 0x000906EA gives family 0 + 6 = 6 and model 0x90 + 0xE =
  // 0x9E.
  info.family = static_cast<int>(((leaf1.eax >> 20) & 0xFF) + ((leaf1.eax >> 8) & 0xF));
  info.model = static_cast<int>(((leaf1.eax >> 12) & 0xF0) + ((leaf1.eax >> 4) & 0xF));
  // Cpuid counts the line in units of 8 bytes, so 8 means 64; a zero keeps the default of CpuInfo.
  const int clflush = static_cast<int>((leaf1.ebx >> 8) & 0xFF) * 8;
  if (clflush > 0) info.cache_line_bytes = clflush;

  // AVX needs the OS to save the YMM state (XCR0 bits 1 and 2), AVX-512 also opmask and ZMM (bits 5-7).
  const bool osxsave = Bit(leaf1.ecx, 27);
  const uint64_t xcr0 = osxsave ? Xgetbv() : 0;
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;
  const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;
  info.avx = Bit(leaf1.ecx, 28) && ymm_saved;
  info.fma3 = Bit(leaf1.ecx, 12) && info.avx;

  if (max_leaf >= 7) {
    const Regs leaf7 = Cpuid(7, 0);
    info.bmi1 = Bit(leaf7.ebx, 3);
    info.bmi2 = Bit(leaf7.ebx, 8);
    info.avx2 = Bit(leaf7.ebx, 5) && info.avx;
    info.avx512f = Bit(leaf7.ebx, 16) && zmm_saved;
    info.avx512dq = Bit(leaf7.ebx, 17) && info.avx512f;
    info.avx512bw = Bit(leaf7.ebx, 30) && info.avx512f;
    info.avx512vl = Bit(leaf7.ebx, 31) && info.avx512f;
  }

  // Extended leaves have a limit of their own. A leaf above the limit may answer with another
  // leaf's data, so each range is checked before it is read.
  const unsigned max_ext = Cpuid(0x80000000u).eax;
  if (max_ext >= 0x80000001u) {
    const Regs ext1 = Cpuid(0x80000001u);
    info.lzcnt = Bit(ext1.ecx, 5);
    info.sse4a = Bit(ext1.ecx, 6);
    info.misaligned_sse = Bit(ext1.ecx, 7);
    info.amd3dnow = Bit(ext1.edx, 31);
    info.xop = Bit(ext1.ecx, 11) && info.avx;
    info.fma4 = Bit(ext1.ecx, 16) && info.avx;
    if (info.vendor == "AuthenticAMD" && Bit(ext1.edx, 22)) info.mmx2 = true;  // AMD's MMX extensions
  }
  // The AVX2 and AVX-512 code is compiled with the bit-manipulation sets that every such processor has, and the
  // compiler uses them; a processor or virtual machine that hides them gets the AVX code instead.
  if (!(info.bmi1 && info.bmi2 && info.lzcnt)) {
    info.avx2 = false;
    info.avx512f = info.avx512dq = info.avx512bw = info.avx512vl = false;
  }
  if (max_ext >= 0x80000004u) {
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      const Regs r = Cpuid(0x80000002u + i);
      // Copies eax, ebx, ecx and edx as 16 characters, which relies on the field order of Regs.
      // The 49th byte of the buffer remains zero.
      std::memcpy(brand + 16 * i, &r, 16);
    }
    std::string text = brand;
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    info.brand = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  }
  return info;
}

}  // namespace

const CpuInfo& DetectCpu() {
  // Concurrent first callers wait for one detection. Nothing that Detect calls may call DetectCpu,
  // since that would re-enter this initialisation.
  static const CpuInfo info = Detect();
  return info;
}

}  // namespace ovx_engine
