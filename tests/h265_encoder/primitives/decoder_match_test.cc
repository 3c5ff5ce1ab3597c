// What the standard fixes, the encoder must compute as our decoder does: the inverse transforms,
// dequantisation, intra prediction and interpolation, kernel by kernel against the decoder's C forms, for
// the portable kernels and for every tier this machine runs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h265_common/interp_tables.h"
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/kernels/transform.h"
#include "h265_decoder/recon/intra_pred.h"
#include "h265_encoder/primitives/intra_split_ref.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

using ovx::simd::Isa;

const ovx_h265d::H265D_KERNEL_TABLE& Decoder() {
  static const ovx_h265d::H265D_KERNEL_TABLE t = [] {
    ovx_h265d::H265D_KERNEL_TABLE d;
    ovx_h265d::InstallCKernels(d);
    return d;
  }();
  return t;
}

std::vector<std::pair<std::string, KernelTables>> Tiers() {
  std::vector<std::pair<std::string, KernelTables>> tiers;
  const auto& machine = ovx_engine::DetectCpu();
  for (Isa isa : {Isa::kC, Isa::kSse2, Isa::kSsse3, Isa::kSse41, Isa::kAvx2}) {
    if (isa != Isa::kC && !ovx::simd::Supports(machine, isa)) continue;
    tiers.emplace_back(std::string(ovx::simd::IsaName(isa)), KernelTables{});
    FillKernelTables(tiers.back().second, CpuDetect(ovx::simd::CpuUpTo(isa, machine)));
  }
  return tiers;
}

// The decoder adds its residual to the prediction; ours is added here the same way. Coefficients of a
// moderate size keep most residual samples inside the clipping range, so a differing residual shows.
TEST(DecoderMatch, InverseTransforms) {
  std::mt19937 rng(21);
  for (const auto& [name, t] : Tiers()) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 5; ++i) {  // 4 a DST
      const int n = i == 4 ? 4 : 4 << i;
      for (int round = 0; round < 20; ++round) {
        const int range = round < 10 ? 600 : 65536;
        std::vector<int16_t> co(static_cast<size_t>(n * n)), res(co.size());
        for (auto& c : co) c = static_cast<int16_t>(rng() % 3 == 0 ? static_cast<int>(rng() % range) - range / 2 : 0);
        std::vector<uint8_t> pred(co.size()), ours(co.size());
        for (auto& p : pred) p = static_cast<uint8_t>(64 + rng() % 128);
        if (i == 4) {
          t.prim.Idst4x4(co.data(), res.data(), 4);
        } else {
          t.prim.Idct[i](co.data(), res.data(), n);
        }
        for (size_t k = 0; k < co.size(); ++k) ours[k] = ClipPixel(pred[k] + res[k]);
        std::vector<int16_t> scratch = co;
        std::vector<uint8_t> theirs = pred;
        (i == 4 ? Decoder().pfnInvDst4x4 : Decoder().pfnInvDct[i])(scratch.data(), theirs.data(), n, n - 1, n - 1);
        ASSERT_EQ(ours, theirs) << "size " << n << (i == 4 ? " DST" : "") << " round " << round;
      }
    }
  }
}

// Flat dequantisation: the decoder scales level by level with the flat factor 16.
TEST(DecoderMatch, Dequantisation) {
  FillPrimitives(g_H265E_Primitives, 0);
  std::mt19937 rng(22);
  for (int log2 = 2; log2 <= 5; ++log2) {
    const int n = 1 << log2;
    for (int qp = 0; qp <= 51; qp += 3) {
      std::vector<int16_t> levels(static_cast<size_t>(n * n)), ours(levels.size());
      for (auto& l : levels) l = static_cast<int16_t>(rng() % 4 == 0 ? rng() : rng() % 64);
      DequantBlock(levels.data(), n, 0, qp, ours.data());
      const ovx_h265d::LevelScaler scaler(qp, log2);
      for (size_t k = 0; k < levels.size(); ++k)
        ASSERT_EQ(ours[k], scaler.ScaleFlat(levels[k])) << n << " qp " << qp << " level " << levels[k];
    }
  }
}

// Transform skip's residual is the decoder's for every coefficient.
TEST(DecoderMatch, InverseTransformSkip) {
  for (const auto& [name, t] : Tiers()) {
    SCOPED_TRACE(name);
    for (int log2 = 2; log2 <= 5; ++log2) {
      const int n = 1 << log2;
      std::vector<int16_t> co(static_cast<size_t>(n * n)), res(co.size());
      for (int start = -32768; start < 32768; start += static_cast<int>(co.size())) {
        for (size_t k = 0; k < co.size(); ++k) co[k] = static_cast<int16_t>(std::min<int>(start + k, 32767));
        t.prim.InvTransformSkip(co.data(), n, res.data());
        for (size_t k = 0; k < co.size(); ++k)
          ASSERT_EQ(res[k], ovx_h265d::LevelScaler::SkipResidual(co[k], log2)) << n << " " << co[k];
      }
    }
  }
}

// Intra prediction with the encoder's choice of array and edge filter against the decoder's reference
// filtering and prediction, for every mode, luma and chroma.
TEST(DecoderMatch, IntraPrediction) {
  std::mt19937 rng(23);
  constexpr uint8_t kFilterMask[kNumIntraModes] = {56, 0,  56, 48, 48, 48, 48, 48, 48, 32, 0,  32,
                                                   48, 48, 48, 48, 48, 48, 56, 48, 48, 48, 48, 48,
                                                   48, 32, 0,  32, 48, 48, 48, 48, 48, 48, 56};
  for (const auto& [name, t] : Tiers()) {
    SCOPED_TRACE(name);
    for (int c = 0; c < 4; ++c) {
      const int n = 4 << c;
      for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> nb(static_cast<size_t>(4 * n + 1)), smooth(nb.size());
        const int base = static_cast<int>(rng() % 200);
        for (auto& v : nb) v = static_cast<uint8_t>(round < 3 ? rng() : base + rng() % 40);
        t.prim.LumaCu[c].IntraFilter(nb.data(), smooth.data());
        for (int luma = 0; luma < 2; ++luma) {
          if (!luma && n == 32) continue;  // chroma blocks of 4:2:0 stop at 16x16
          for (int m = 0; m < kNumIntraModes; ++m) {
            std::vector<uint8_t> ours(static_cast<size_t>(n * n)), theirs(ours.size());
            const uint8_t* array = luma && (kFilterMask[m] & n) ? smooth.data() : nb.data();
            t.prim.LumaCu[c].IntraPred[m](ours.data(), n, array, m, luma && n <= 16);
            ovx_h265d::IntraRefs refs;
            refs.left()[0] = refs.top()[0] = nb[0];
            std::memcpy(refs.top() + 1, nb.data() + 1, static_cast<size_t>(2 * n));
            std::memcpy(refs.left() + 1, nb.data() + 2 * n + 1, static_cast<size_t>(2 * n));
            ovx_h265d::IntraOptions options;
            options.luma = luma;
            ovx_h265d::PredictIntraTb(Decoder(), refs, c + 2, m, options, theirs.data(), n);
            ASSERT_EQ(ours, theirs) << n << (luma ? " luma" : " chroma") << " mode " << m << " round " << round;
          }
        }
      }
    }
  }
}

// The split-reference table, portable and vector, against the decoder on the same unsmoothed neighbours:
// the flag set is the luma block's boundary filters, clear the prediction without them.
TEST(DecoderMatch, SplitReferenceIntra) {
  std::mt19937 rng(24);
  IntraSplitRefTable tables[2];
  IntraSplitRefInitC(tables[0]);
  IntraSplitRefInit(tables[1], CpuDetect(ovx_engine::DetectCpu()));
  for (int c = 0; c < 4; ++c) {
    const int n = 4 << c;
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> left(static_cast<size_t>(2 * n + 1)), above(left.size());
      for (auto& v : left) v = static_cast<uint8_t>(round < 2 ? rng() : 100 + rng() % 30);
      for (auto& v : above) v = static_cast<uint8_t>(round < 2 ? rng() : 100 + rng() % 30);
      above[0] = left[0];
      for (int filter : {0, 1}) {
        ovx_h265d::IntraOptions options;
        options.smoothing_disabled = true;
        options.boundary_filter_disabled = filter == 0;
        for (int m = 0; m < kNumIntraModes; ++m) {
          std::vector<uint8_t> theirs(static_cast<size_t>(n * n));
          ovx_h265d::IntraRefs refs;  // the decoder may work on its copy in place
          std::memcpy(refs.left(), left.data(), left.size());
          std::memcpy(refs.top(), above.data(), above.size());
          ovx_h265d::PredictIntraTb(Decoder(), refs, c + 2, m, options, theirs.data(), n);
          for (const IntraSplitRefTable& t : tables) {
            if (t.entry[4 * m + c] == nullptr) continue;
            std::vector<uint8_t> ours(theirs.size());
            t.entry[4 * m + c](ours.data(), n, left.data(), above.data(), m, filter);
            ASSERT_EQ(ours, theirs) << n << " mode " << m << " filter " << filter << (&t == tables ? " portable" : "");
          }
        }
      }
    }
  }
}

// Interpolation: our intermediates are the decoder's 14-bit predictions less 8192, and our 8-bit
// predictions its uni-predicted samples. Where the decoder's two-stage value saturates at 32767, ours
// (with the offset, far from the limit) is exact: there the 8-bit result is 255 either way.
template <int kTaps>
void MatchInterpolation(const H265E_Primitives& p, int record, int w, int h, std::mt19937& rng) {
  const bool chroma = kTaps == 4;
  const int half = kTaps / 2 - 1;
  const ptrdiff_t stride = w + kTaps + 5;
  std::vector<uint8_t> src(static_cast<size_t>((h + kTaps) * stride));
  const bool edges = rng() % 2;
  for (auto& v : src) v = static_cast<uint8_t>(edges ? (rng() % 2 ? 255 : 0) : rng());
  const uint8_t* origin = src.data() + half * stride + half;
  const auto& d = Decoder();
  for (int fx = 0; fx < (chroma ? 8 : 4); ++fx) {
    for (int fy = 0; fy < (chroma ? 8 : 4); ++fy) {
      if (fx == 0 && fy == 0) continue;
      std::vector<int16_t> theirs(static_cast<size_t>(w * h)), ours(theirs.size());
      std::vector<uint8_t> theirs8(theirs.size()), ours8(theirs.size());
      if (chroma) {
        const int kind = ovx_h265d::McKind(fx, fy);
        d.pfnMcChromaFirst[kind](theirs.data(), w, origin, stride, w, h, fx, fy);
        d.pfnMcChromaUni[kind](theirs8.data(), w, origin, stride, w, h, fx, fy);
      } else {
        const int index = ovx_h265d::LumaMcIndex(fx, fy);
        d.pfnMcLumaFirst[index](theirs.data(), w, origin, stride, w, h);
        d.pfnMcLumaUni[index](theirs8.data(), w, origin, stride, w, h);
      }
      int16_t buffer[64 * 71];
      if (chroma) {
        const ChromaPuPrimitives& c = p.ChromaPu[record];
        if (!fy) {
          c.InterpChromaHorzPs(origin, stride, ours.data(), w, fx, 0);
          c.InterpChromaHorz(origin, stride, ours8.data(), w, fx);
        } else if (!fx) {
          c.InterpChromaVertPs(origin, stride, ours.data(), w, fy);
          c.InterpChromaVert(origin, stride, ours8.data(), w, fy);
        } else {
          c.InterpChromaHorzPs(origin, stride, buffer, w, fx, 1);
          c.InterpChromaVertSs(buffer + w, w, ours.data(), w, fy);
          c.InterpChromaVertSp(buffer + w, w, ours8.data(), w, fy);
        }
      } else {
        const LumaPuPrimitives& l = p.LumaPu[record];
        if (!fy) {
          l.InterpLumaHorzPs(origin, stride, ours.data(), w, fx, 0);
          l.InterpLumaHorz(origin, stride, ours8.data(), w, fx);
        } else if (!fx) {
          l.InterpLumaVertPs(origin, stride, ours.data(), w, fy);
          l.InterpLumaVert(origin, stride, ours8.data(), w, fy);
        } else {
          l.InterpLumaHorzPs(origin, stride, buffer, w, fx, 1);
          l.InterpLumaVertSs(buffer + 3 * w, w, ours.data(), w, fy);
          l.InterpLumaVertSp(buffer + 3 * w, w, ours8.data(), w, fy);
        }
      }
      // The decoder keeps its luma two-stage values in the same offset form as ours (64p - 8192); its
      // other intermediates are 64p, saturated to 16 bits.
      const int offset = !chroma && fx && fy ? 0 : 8192;
      for (size_t k = 0; k < ours.size(); ++k) {
        if (offset != 0 && theirs[k] == 32767) {
          ASSERT_GE(ours[k] + offset, 32767) << w << "x" << h << " f " << fx << fy;
        } else {
          ASSERT_EQ(ours[k] + offset, theirs[k]) << w << "x" << h << " f " << fx << fy << " at " << k;
        }
      }
      ASSERT_EQ(ours8, theirs8) << w << "x" << h << " f " << fx << fy;
    }
  }
}

TEST(DecoderMatch, Interpolation) {
  std::mt19937 rng(24);
  for (const auto& [name, t] : Tiers()) {
    SCOPED_TRACE(name);
    for (int r = 0; r < kNumMcPuSizes; ++r) {
      for (int round = 0; round < 3; ++round) {
        MatchInterpolation<8>(t.prim, r, kPuSizes[r].width, kPuSizes[r].height, rng);
        MatchInterpolation<4>(t.prim, r, kPuSizes[r].width / 2, kPuSizes[r].height / 2, rng);
      }
    }
  }
}

}  // namespace
}  // namespace ovx_h265e
