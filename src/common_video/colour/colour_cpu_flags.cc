/*
 * Describes a processor as cpuid register answers and decodes such answers into one word of colour
 * conversion flags. CpuId and CpuXgetbv build the answers from a CpuInfo, ReadCpuidLeaves gathers
 * a full set through the query functions, and DetectColorCpuFlags decodes that set without
 * querying again. Encoder and decoder share the leaf constants and bit positions, so a change to
 * one side must be matched on the other. The overload without arguments may also change the SSE
 * control register.
 */
#include "common_video/colour/colour_cpu_flags.h"

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace ovx_engine::colour {
namespace {

// Bit 17 of MXCSR; on AMD processors that have it, setting it lets SSE instructions take unaligned
// memory operands without faulting.
constexpr unsigned kMxcsrMisalignedSse = 0x20000;

constexpr uint32_t kLeafVendor = 0, kLeafFeatures = 1, kLeafCacheDescriptors = 2;
constexpr uint32_t kLeafExtendedMax = 0x80000000u, kLeafExtendedFeatures = 0x80000001u;
constexpr uint32_t kLeafCacheLine = 0x80000006u;
// The highest leaves a described processor reports: what the detection reads and no more.
constexpr uint32_t kDescribedMaxLeaf = kLeafCacheDescriptors, kDescribedMaxExtendedLeaf = kLeafCacheLine;
constexpr uint64_t kXcr0YmmState = 0x6;  // SSE and AVX register state

// Intel family 6 models whose SSE2 and SSE3 run slower than their MMX forms.
constexpr bool SlowSse2Model(uint32_t model) { return model == 9 || model == 13 || model == 14; }
constexpr uint32_t kAtomModel = 28;
constexpr uint32_t kFirstSse41ClassModel = 23;

// Cache descriptors of leaf 2 by line size.
constexpr std::array<uint8_t, 11> kLine32Descriptors = {0x0A, 0x0C, 0x41, 0x42, 0x43, 0x44,
                                                        0x45, 0x82, 0x83, 0x84, 0x85};
// No byte is in both tables and neither holds 0, so a cleared byte never matches.
constexpr std::array<uint8_t, 20> kLine64Descriptors = {0x22, 0x23, 0x25, 0x29, 0x2C, 0x46, 0x47, 0x49, 0x60, 0x66,
                                                        0x67, 0x68, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7F, 0x86, 0x87};

constexpr uint32_t Bit(bool on, int bit) { return on ? 1u << bit : 0u; }
constexpr bool Has(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

// cpuid spreads the vendor name over ebx, edx, ecx in that order. The view points into text, which
// must outlive it.
std::string_view Vendor(const CpuidRegs& leaf0, std::array<char, 12>& text) {
  std::memcpy(text.data(), &leaf0.ebx, 4);
  std::memcpy(text.data() + 4, &leaf0.edx, 4);
  std::memcpy(text.data() + 8, &leaf0.ecx, 4);
  return {text.data(), text.size()};
}

// The last resort for the line size: the leaf-2 descriptors, a later byte overriding an earlier one.
int LineSizeFromDescriptors(const std::vector<CpuidRegs>& answers) {
  int size = 0;
  uint32_t count = 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (answers.empty()) break;
    // If the count exceeds the stored answers, the last one is read again, which leaves the result
    // unchanged.
    CpuidRegs r = answers[std::min<size_t>(i, answers.size() - 1)];
    count = r.eax & 0xFF;  // the number of times to query, never a descriptor
    r.eax &= ~0xFFu;
    for (uint32_t reg : {r.eax, r.ebx, r.ecx, r.edx}) {
      if (Has(reg, 31)) continue;  // the register holds no descriptors
      // Bytes go from low to high: 0x2C41 sets 32 for 0x41, then 64 for 0x2C.
      for (; reg != 0; reg >>= 8) {
        const uint8_t byte = static_cast<uint8_t>(reg);
        if (std::ranges::find(kLine32Descriptors, byte) != kLine32Descriptors.end()) size = 32;
        if (std::ranges::find(kLine64Descriptors, byte) != kLine64Descriptors.end()) size = 64;
      }
    }
  }
  return size;
}

}  // namespace

// Every processor this library runs on has cpuid (SSE2 is the floor); the one description without it is the
// plain tier's empty one.
bool CpuIdTest(const CpuInfo& cpu) { return !cpu.vendor.empty() || cpu.mmx; }

CpuidRegs CpuId(const CpuInfo& cpu, uint32_t leaf) {
  CpuidRegs r;
  if (!CpuIdTest(cpu)) return r;
  switch (leaf) {
    case kLeafVendor: {
      r.eax = kDescribedMaxLeaf;
      std::array<char, 12> text{};
      // A short vendor name is padded with zeros and a long one is cut at 12 bytes.
      std::memcpy(text.data(), cpu.vendor.data(), std::min(cpu.vendor.size(), text.size()));
      std::memcpy(&r.ebx, text.data(), 4);
      std::memcpy(&r.edx, text.data() + 4, 4);
      std::memcpy(&r.ecx, text.data() + 8, 4);
      break;
    }
    case kLeafFeatures: {
      // Family and model as the processor encodes them: base family 15 carries the rest in the extended
      // family; the model's high nibble is the extended model.
      const uint32_t family = static_cast<uint32_t>(std::max(cpu.family, 0));
      const uint32_t base_family = std::min(family, 15u), ext_family = family - base_family;
      const uint32_t model = static_cast<uint32_t>(std::max(cpu.model, 0));
      // Model 28 (0x1C) puts 0xC in bits 4 to 7 and 1 in bits 16 to 19; family 23 becomes base 15
      // plus extended 8.
      r.eax = ((model & 0xF) << 4) | (base_family << 8) | ((model >> 4 & 0xF) << 16) | ((ext_family & 0xFF) << 20);
      // The field counts units of 8 bytes, so a 64-byte line is stored as 8 and the decoder
      // multiplies it back.
      r.ebx = static_cast<uint32_t>(std::clamp(cpu.cache_line_bytes / 8, 0, 255)) << 8;
      r.edx = Bit(cpu.mmx, 23) | Bit(cpu.sse, 25) | Bit(cpu.sse2, 26);
      // One avx field sets both bits 27 and 28, as the decoder wants operating system support and
      // the instruction set together.
      r.ecx = Bit(cpu.sse3, 0) | Bit(cpu.ssse3, 9) | Bit(cpu.sse41, 19) | Bit(cpu.sse42, 20) | Bit(cpu.avx, 27) |
              Bit(cpu.avx, 28);
      break;
    }
    case kLeafCacheDescriptors:
      r.eax = 1;  // one query, no descriptors
      break;
    case kLeafExtendedMax:
      r.eax = kDescribedMaxExtendedLeaf;
      break;
    case kLeafExtendedFeatures:
      r.ecx = Bit(cpu.sse4a, 6) | Bit(cpu.misaligned_sse, 7);
      r.edx = Bit(cpu.mmx2, 22);
      break;
    case kLeafCacheLine:
      r.ecx = static_cast<uint32_t>(std::clamp(cpu.cache_line_bytes, 0, 255));
      break;
    default:
      break;
  }
  return r;
}

uint64_t CpuXgetbv(const CpuInfo& cpu, uint32_t index) { return index == 0 && cpu.avx ? kXcr0YmmState : 0; }

// MXCSR belongs to the thread, so this affects only the calling one; the read and OR keep its
// rounding and exception settings.
void CpuMaskMisalignSse() {
  if (DetectCpu().misaligned_sse) _mm_setcsr(_mm_getcsr() | kMxcsrMisalignedSse);
}

CpuidLeaves ReadCpuidLeaves(const CpuInfo& cpu) {
  CpuidLeaves leaves;
  leaves.cpuid = ColorCpuidSupported(cpu);
  if (!leaves.cpuid) return leaves;
  leaves.leaf0 = ColorCpuidQuery(cpu, kLeafVendor);
  leaves.leaf1 = ColorCpuidQuery(cpu, kLeafFeatures);
  leaves.leaf2 = {ColorCpuidQuery(cpu, kLeafCacheDescriptors)};
  leaves.ext0 = ColorCpuidQuery(cpu, kLeafExtendedMax);
  leaves.ext1 = ColorCpuidQuery(cpu, kLeafExtendedFeatures);
  leaves.ext6 = ColorCpuidQuery(cpu, kLeafCacheLine);
  leaves.xcr0 = ColorXgetbvQuery(cpu, 0);
  return leaves;
}

// The steps depend on their order: the feature bits come first, then the vendor rules that add or
// remove flags, then the line size, which looks at the result. 0 means no cpuid or no MMX.
ColorCpuFlags DetectColorCpuFlags(const CpuidLeaves& q) {
  if (!q.cpuid || q.leaf0.eax == 0) return 0;
  std::array<char, 12> text{};
  const std::string_view vendor = Vendor(q.leaf0, text);
  const bool amd = vendor == "AuthenticAMD", intel = vendor == "GenuineIntel";
  const CpuidRegs& l1 = q.leaf1;
  if (!Has(l1.edx, 23)) return 0;  // MMX is required

  ColorCpuFlags f = Mmx;
  // SSE brought the extended MMX integer instructions with it, so its bit implies Mmx2 too.
  if (Has(l1.edx, 25)) f |= Mmx2 | Sse;
  if (Has(l1.edx, 26)) f |= Sse2;
  if (Has(l1.ecx, 0)) f |= Sse3;
  if (Has(l1.ecx, 9)) f |= Ssse3;
  if (Has(l1.ecx, 19)) f |= Sse41;
  if (Has(l1.ecx, 20)) f |= Sse42;
  // Both state bits must be set: an xcr0 of 0x2 saves only the SSE registers and gives no Avx.
  if (Has(l1.ecx, 27) && Has(l1.ecx, 28) && (q.xcr0 & kXcr0YmmState) == kXcr0YmmState) f |= Avx;
  if (f & Ssse3) f |= Ssse3OrSse4a;
  if (f & Sse41) f |= Sse41Class;

  const uint32_t max_ext = q.ext0.eax;
  if (amd && max_ext >= kLeafExtendedFeatures) {
    f |= AmdOrModel28;
    if (Has(q.ext1.edx, 22)) f |= Mmx2;
    if (f & Sse2) {
      if (Has(q.ext1.ecx, 6)) {
        // SSE4a takes AmdOrModel28 away again, so that flag does not tell whether the vendor is
        // AMD.
        f = (f & ~AmdOrModel28) | Sse4a | Sse41Class | Ssse3OrSse4a;
      } else {
        f |= AmdSse2WithoutSse4a;
      }
      if (Has(q.ext1.ecx, 7)) f |= MisalignedSse;
    }
  }
  if (intel) {
    const uint32_t family = ((l1.eax >> 8) & 0xF) + ((l1.eax >> 20) & 0xFF);
    const uint32_t model = ((l1.eax >> 4) & 0xF) + ((l1.eax >> 12) & 0xF0);
    if (family == 6) {
      if (SlowSse2Model(model)) {
        // Only these two flags are withdrawn; the flags derived above stay as they are.
        f &= ~(Sse2 | Sse3);
      } else if (model == kAtomModel) {
        f |= AmdOrModel28 | Model28;
      } else if (model >= kFirstSse41ClassModel) {
        // Granted by model number even if the SSE4.1 bit is clear. Model 28 is above the threshold
        // too, so it has to be tested first.
        f |= Sse41Class;
      }
    }
  }
  // With Sse42 set, neither line size flag is given, whatever size is reported.
  if ((intel || vendor == "CyrixInstead") && !(f & Sse42)) {
    int size = static_cast<int>((l1.ebx >> 8) & 0xFF) * 8;  // the line size reported for cache flushing
    // Each further source is tried only while size is still 0; sizes other than 32 and 64 set no
    // flag.
    if (size == 0 && max_ext >= kLeafCacheLine) size = static_cast<int>(q.ext6.ecx & 0xFF);
    if (size == 0) size = LineSizeFromDescriptors(q.leaf2);
    if (size == 32) f |= CacheLine32;
    if (size == 64) f |= CacheLine64;
  }
  return f;
}

ColorCpuFlags DetectColorCpuFlags() {
  const ColorCpuFlags f = DetectColorCpuFlags(DetectCpu());
  // Done here and not in the decoder, so decoding a given set of leaves leaves the thread's state
  // alone.
  if (f & MisalignedSse) ColorMaskMisalignedSse();
  return f;
}

}  // namespace ovx_engine::colour
