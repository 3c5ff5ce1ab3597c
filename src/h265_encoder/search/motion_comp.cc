/*
 * Builds the luma and chroma prediction of a CU from its stored motion, one PU at a time.
 * PredictInterCu calls PredictInterPu, which passes the motion to PredictLumaBi and
 * PredictChromaBi; these clip the vector, find the source plane and pick the 8-bit path for one
 * reference or the 16-bit path plus averaging for two. The PredInter functions split the vector
 * into whole and fractional parts and choose the kernel. The CU's PU size, geometry and motion
 * must be filled in first, as they select the kernels and the destination.
 */
#include "h265_encoder/search/motion_comp.h"

#include <algorithm>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/search/inter_refs.h"

namespace ovx_h265e {

namespace {

// Intermediate rows of the two-pass luma path: the block plus the three rows above and four below.
constexpr int kTmpRows = kLcuSize + 7;

// The size comes from the CU record, not from the PU index, so both PUs of a CU share one kernel
// set.
const LumaPuPrimitives& LumaKernels(const CuRecord& cu) {
  return g_H265E_Primitives.LumaPu[PartitionFromSizes(cu.pu_width, cu.pu_height)];
}
// Indexed by the luma size of the PU, although the kernels work on half of it in each direction.
const ChromaPuPrimitives& ChromaKernels(const CuRecord& cu) {
  return g_H265E_Primitives.ChromaPu[PartitionFromSizes(cu.pu_width, cu.pu_height)];
}

struct PuPlace {
  int x, y;    // luma position in the picture
  int dx, dy;  // luma position inside the CU
};
PuPlace PlaceOf(const CuRecord& cu, int pu) {
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  return {g.pel_x, g.pel_y, g.pel_x - cu.pel_x, g.pel_y - cu.pel_y};
}

}  // namespace

// The fallback lets block vectors be recognised without reference lists; their prediction path
// does not read the lists either.
int32_t CurrentPoc(const LcuAnalysis& lcu) {
  if (lcu.ref_lists) return lcu.ref_lists->current_poc;
  return lcu.facts ? lcu.facts->current_pic_id : 0;
}

// The limits are looked up at the CU's first unit, so both PUs are clipped alike.
MotionVector ClipMvToLimits(const CuRecord& cu, MotionVector mv) {
  const LcuAnalysis& lcu = *cu.lcu;
  const auto z = static_cast<size_t>(cu.z);
  return {static_cast<int16_t>(std::clamp<int32_t>(mv.x, lcu.mv_min_x[z], lcu.mv_max_x[z])),
          static_cast<int16_t>(std::clamp<int32_t>(mv.y, lcu.mv_min_y[z], lcu.mv_max_y[z]))};
}

void PredInterLuma(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                   int32_t mvx, int32_t mvy) {
  const LumaPuPrimitives& k = LumaKernels(cu);
  // The mask and the arithmetic shift agree for negative vectors: -5 gives phase 3 and whole part
  // -2, that is -2 + 3/4 = -1.25 samples.
  const int fx = mvx & 3, fy = mvy & 3;
  src += (mvy >> 2) * src_stride + (mvx >> 2);
  if (fx == 0 && fy == 0) {
    k.Copy(dst, dst_stride, src, src_stride);
  } else if (fy == 0) {
    k.InterpLumaHorz(src, src_stride, dst, dst_stride, fx);
  } else if (fx == 0) {
    k.InterpLumaVert(src, src_stride, dst, dst_stride, fy);
  } else {
    alignas(32) int16_t tmp[kTmpRows * kLcuSize];
    const ptrdiff_t w = cu.pu_width;
    // The trailing 1 makes the horizontal pass also produce the rows that the eight-tap vertical
    // filter needs around the block. The block's first row is then row 3 of tmp, where the second
    // pass starts; a 16x8 PU fills 15 rows.
    k.InterpLumaHorzPs(src, src_stride, tmp, w, fx, 1);
    k.InterpLumaVertSp(tmp + 3 * w, w, dst, dst_stride, fy);
  }
}

// Same phase selection as PredInterLuma, but the result stays in 16-bit intermediate precision for
// AddAvg, so rounding happens once, after both references are summed.
void PredInterLumaPs(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                     int32_t mvx, int32_t mvy) {
  const LumaPuPrimitives& k = LumaKernels(cu);
  const int fx = mvx & 3, fy = mvy & 3;
  src += (mvy >> 2) * src_stride + (mvx >> 2);
  if (fx == 0 && fy == 0) {
    // Whole-sample vectors are converted as well, since AddAvg needs both inputs on the same
    // scale.
    k.PixelToShort(src, src_stride, dst, dst_stride);
  } else if (fy == 0) {
    k.InterpLumaHorzPs(src, src_stride, dst, dst_stride, fx, 0);
  } else if (fx == 0) {
    k.InterpLumaVertPs(src, src_stride, dst, dst_stride, fy);
  } else {
    alignas(32) int16_t tmp[kTmpRows * kLcuSize];
    const ptrdiff_t w = cu.pu_width;
    k.InterpLumaHorzPs(src, src_stride, tmp, w, fx, 1);
    k.InterpLumaVertSs(tmp + 3 * w, w, dst, dst_stride, fy);
  }
}

void PredInterChroma(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                     int32_t mvx, int32_t mvy) {
  const ChromaPuPrimitives& k = ChromaKernels(cu);
  // A quarter luma sample is an eighth of a chroma sample: -5 gives phase 3 and whole part -1,
  // that is -0.625 chroma samples.
  const int fx = mvx & 7, fy = mvy & 7;
  src += (mvy >> 3) * src_stride + (mvx >> 3);
  if (fx == 0 && fy == 0) {
    k.Copy(dst, dst_stride, src, src_stride);
  } else if (fy == 0) {
    k.InterpChromaHorz(src, src_stride, dst, dst_stride, fx);
  } else if (fx == 0) {
    k.InterpChromaVert(src, src_stride, dst, dst_stride, fy);
  } else {
    // The four-tap filter needs one row above and two below, hence three extra rows and a second
    // pass that starts at row 1.
    alignas(32) int16_t tmp[(kLcuSize / 2 + 3) * (kLcuSize / 2)];
    const ptrdiff_t w = cu.pu_width / 2;
    k.InterpChromaHorzPs(src, src_stride, tmp, w, fx, 1);
    k.InterpChromaVertSp(tmp + w, w, dst, dst_stride, fy);
  }
}

// 16-bit counterpart of PredInterChroma, used for each reference of a bi-predicted PU.
void PredInterChromaPs(const CuRecord& cu, const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                       int32_t mvx, int32_t mvy) {
  const ChromaPuPrimitives& k = ChromaKernels(cu);
  const int fx = mvx & 7, fy = mvy & 7;
  src += (mvy >> 3) * src_stride + (mvx >> 3);
  if (fx == 0 && fy == 0) {
    k.PixelToShort(src, src_stride, dst, dst_stride);
  } else if (fy == 0) {
    k.InterpChromaHorzPs(src, src_stride, dst, dst_stride, fx, 0);
  } else if (fx == 0) {
    k.InterpChromaVertPs(src, src_stride, dst, dst_stride, fy);
  } else {
    alignas(32) int16_t tmp[(kLcuSize / 2 + 3) * (kLcuSize / 2)];
    const ptrdiff_t w = cu.pu_width / 2;
    k.InterpChromaHorzPs(src, src_stride, tmp, w, fx, 1);
    k.InterpChromaVertSs(tmp + w, w, dst, dst_stride, fy);
  }
}

void PredictLumaBi(CuRecord& cu, int pu, const PuMotion& motion) {
  const LcuAnalysis& lcu = *cu.lcu;
  const PuPlace p = PlaceOf(cu, pu);
  uint8_t* dst = cu.pred[0] + p.dy * cu.pred_stride[0] + p.dx;
  const ptrdiff_t dst_stride = cu.pred_stride[0];
  // Both references are read from the lists here. Block vectors set by AcceptBvCandidate do not
  // come this way, because it sets the list-1 index to -1.
  if (motion.refIdx[0] >= 0 && motion.refIdx[1] >= 0) {
    alignas(32) int16_t tmp[2][kLcuSize * kLcuSize];
    for (size_t l = 0; l < 2; ++l) {
      const InterRefPicture& ref = lcu.ref_lists->list[l][static_cast<size_t>(motion.refIdx[l])];
      const MotionVector mv = ClipMvToLimits(cu, motion.mv[l]);
      PredInterLumaPs(cu, ref.plane[0] + p.y * ref.stride[0] + p.x, ref.stride[0], tmp[l], kLcuSize, mv.x, mv.y);
    }
    LumaKernels(cu).AddAvg(tmp[0], tmp[1], dst, kLcuSize, kLcuSize, dst_stride);
    return;
  }
  // Without a list-1 reference, list 0 is assumed unchecked, so the motion must carry at least one
  // valid reference.
  const size_t l = motion.refIdx[1] >= 0 ? 1 : 0;
  const MotionVector mv = ClipMvToLimits(cu, motion.mv[l]);
  if (l == 0 && motion.ref_pic[0] == CurrentPoc(lcu)) {
    // A block vector: whole samples of the unfiltered reconstruction of this picture.
    const ptrdiff_t s = lcu.ibc_rec_stride[0];
    // The reconstruction pointer stands at the LCU's origin, so the picture position is made
    // relative to it: a PU at x = 144 in the LCU at 128 with mv.x = -80 reads from 16 - 20 = -4,
    // four samples into the LCU on the left.
    const uint8_t* src = lcu.ibc_rec_frame[0] + (p.y - lcu.pel_y + (mv.y >> 2)) * s + (p.x - lcu.pel_x + (mv.x >> 2));
    LumaKernels(cu).Copy(dst, dst_stride, src, s);
    return;
  }
  const InterRefPicture& ref = lcu.ref_lists->list[l][static_cast<size_t>(motion.refIdx[l])];
  PredInterLuma(cu, ref.plane[0] + p.y * ref.stride[0] + p.x, ref.stride[0], dst, dst_stride, mv.x, mv.y);
}

void PredictChromaBi(CuRecord& cu, int pu, const PuMotion& motion) {
  const LcuAnalysis& lcu = *cu.lcu;
  const PuPlace p = PlaceOf(cu, pu);
  const int cx = p.x / 2, cy = p.y / 2;
  if (motion.refIdx[0] >= 0 && motion.refIdx[1] >= 0) {
    // One pair of buffers serves both planes in turn; each plane is averaged into the prediction
    // before the next overwrites them.
    alignas(32) int16_t tmp[2][kLcuSize * kLcuSize / 4];
    constexpr ptrdiff_t kTmpStride = kLcuSize / 2;
    for (int c = 1; c < 3; ++c) {
      for (size_t l = 0; l < 2; ++l) {
        const InterRefPicture& ref = lcu.ref_lists->list[l][static_cast<size_t>(motion.refIdx[l])];
        const MotionVector mv = ClipMvToLimits(cu, motion.mv[l]);
        PredInterChromaPs(cu, ref.plane[c] + cy * ref.stride[c] + cx, ref.stride[c], tmp[l], kTmpStride, mv.x, mv.y);
      }
      uint8_t* dst = cu.pred[c] + (p.dy / 2) * cu.pred_stride[c] + p.dx / 2;
      ChromaKernels(cu).AddAvg(tmp[0], tmp[1], dst, kTmpStride, kTmpStride, cu.pred_stride[c]);
    }
    return;
  }
  const size_t l = motion.refIdx[1] >= 0 ? 1 : 0;
  const MotionVector mv = ClipMvToLimits(cu, motion.mv[l]);
  const bool block_vector = l == 0 && motion.ref_pic[0] == CurrentPoc(lcu);
  for (int c = 1; c < 3; ++c) {
    uint8_t* dst = cu.pred[c] + (p.dy / 2) * cu.pred_stride[c] + p.dx / 2;
    if (block_vector) {
      const ptrdiff_t s = lcu.ibc_rec_stride[c];
      const uint8_t* src = lcu.ibc_rec_frame[c] + (cy - lcu.pel_y / 2) * s + (cx - lcu.pel_x / 2);
      // Unlike luma, chroma still goes through the interpolation: a vector of -3 luma samples
      // (-12) is -1.5 chroma samples, phase 4. The filter then reads beyond the block, which is
      // what the margin in IsBvValid allows for.
      PredInterChroma(cu, src, s, dst, cu.pred_stride[c], mv.x, mv.y);
    } else {
      const InterRefPicture& ref = lcu.ref_lists->list[l][static_cast<size_t>(motion.refIdx[l])];
      PredInterChroma(cu, ref.plane[c] + cy * ref.stride[c] + cx, ref.stride[c], dst, cu.pred_stride[c], mv.x, mv.y);
    }
  }
}

void PredictInterPu(CuRecord& cu, int pu) {
  const PuMotion& m = cu.motion[static_cast<size_t>(pu)];
  PredictLumaBi(cu, pu, m);
  PredictChromaBi(cu, pu, m);
}

void PredictInterCu(CuRecord& cu) {
  PredictInterPu(cu, 0);
  // Any mode other than 2Nx2N is predicted as exactly two PUs.
  if (cu.part_mode != PartMode::k2Nx2N) PredictInterPu(cu, 1);
}

}  // namespace ovx_h265e
