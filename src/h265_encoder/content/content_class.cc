/*
 * Sorts picture blocks into natural, text, flat and mixed from the colour statistics of 8x8
 * samples, then turns those classes into a picture verdict and a class per LCU. A kernel scans a
 * block into H265E_COLOUR_STATS, a Q3 or Q4 classifier reads the result, and Store16 or Store8
 * writes it to the class map and the LCU summary. The picture passes run in raster order because
 * they consult classes already stored; the region passes run in bands over the video rectangle.
 * ClassifyLcuContent comes last, combining the summaries with motion flags and window state.
 */
#include "h265_encoder/content/content_class.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "h265_encoder/content/colour_stats_simd.h"
#include "h265_encoder/content/content_ctx.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/threads/thread_pool.h"

namespace ovx_h265e {
namespace {

constexpr int32_t kEdgeStep = 60;
constexpr int32_t kBrightLevel = 230;
constexpr int32_t kMajorCount = 10;
// Limit on distinct values among the 64 samples. Above it the colours are never sorted, so the
// counts by rank stay as the caller left them.
constexpr int32_t kStatsFewColours = 50;
constexpr int32_t kCountFewColours = 40;
// Activity below this makes a block flat in CountBlock8 and also keeps bFewColours at 0 in the
// portable count kernel.
constexpr int32_t kFlatActivity = 25;
constexpr int32_t kFlatIntraCost = 64;

// Histogram, first-appearance colour list and the mid-grey count of an 8x8 block; edge, equal-neighbour and
// bright counts only for the statistics kernel.
void ScanBlock(const H265E_BLOCK_DESC& d, H265E_COLOUR_STATS* s, bool bNeighbours) {
  // Needs a zeroed aucHist on entry: a zero entry is what marks a value as new, so leftover counts
  // would drop colours from the list. A count reaches 64 at most and fits a byte.
  int32_t iMidGrey = 0;
  int32_t n = 0;
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t* row = d.pucPixel + y * d.iStride;
    for (int32_t x = 0; x < 8; ++x) {
      const int32_t v = row[x];
      if (s->aucHist[v] == 0) s->aucColour[n++] = static_cast<uint8_t>(v);
      ++s->aucHist[v];
      if (v >= 50 && v <= 70) ++iMidGrey;
      if (!bNeighbours) continue;
      // Neighbours are taken inside the block only, so the top-left sample has none. The step must
      // exceed 60: 200 beside 139 is an edge, 200 beside 140 is not.
      const bool bEdge =
          (x > 0 && std::abs(v - row[x - 1]) > kEdgeStep) || (y > 0 && std::abs(v - row[x - d.iStride]) > kEdgeStep);
      if (bEdge) {
        // A sample counts once even when both neighbours differ, and an edge sample is never also
        // counted as equal to its other neighbour.
        ++s->iEdgeCount;
      } else if ((x > 0 && v == row[x - 1]) || (y > 0 && v == row[x - d.iStride])) {
        ++s->iSameCount;
      }
      if (v >= kBrightLevel) ++s->iBrightCount;
    }
  }
  s->iNumColours = n;
  // 50 of the 64 samples must lie in 50 to 70 inclusive.
  s->bMidGrey = iMidGrey >= 50 ? 1 : 0;
}

// Leaves two orders behind: aucColourByCount with its parallel aucCount by frequency, and
// aucColour by value.
void OrderColours(H265E_COLOUR_STATS* s, bool bFreq5) {
  const int32_t n = s->iNumColours;
  // By decreasing count, equal counts in order of appearance.
  uint8_t aucByCount[64];
  // Sorting works on a copy taken before aucColour is reordered, since the stable sort needs the
  // order of appearance to settle ties.
  std::copy(s->aucColour, s->aucColour + n, aucByCount);
  std::stable_sort(aucByCount, aucByCount + n, [s](uint8_t a, uint8_t b) { return s->aucHist[a] > s->aucHist[b]; });
  for (int32_t i = 0; i < n; ++i) {
    s->aucColourByCount[i] = aucByCount[i];
    s->aucCount[i] = s->aucHist[aucByCount[i]];
  }
  // Brightest first, which Range depends on when it subtracts the last entry from the first.
  std::sort(s->aucColour, s->aucColour + n, [](uint8_t a, uint8_t b) { return a > b; });
  FinishMajors(s, bFreq5);
}

}  // namespace

// Expects aucCount in decreasing order, so both searches can stop at the first count that crosses
// their limit.
void FinishMajors(H265E_COLOUR_STATS* s, bool bFreq5) {
  const int32_t n = s->iNumColours;
  if (bFreq5) {
    int32_t f = 0;
    while (f < n && s->aucCount[f] >= 5) ++f;
    s->iNumFreq5 = f;
  }
  s->iNumMajor = 0;
  s->iMinorSum = 0;
  // Strictly more than 10 for the leading colour, while the colours after it qualify with exactly
  // 10. A block led by a count of 10 keeps iNumMajor at 0.
  if (s->aucCount[0] > kMajorCount) {
    int32_t k = n - 1;
    while (k > 0 && s->aucCount[k] < kMajorCount) --k;
    // k is the last colour with at least 10 samples. Counts 20, 15, 12, 9, 8 give k = 2, iNumMajor
    // 3 and iMinorSum 17. When no minor colour follows, the value is the last index instead:
    // counts 40, 24 give 1.
    s->iNumMajor = k == n - 1 ? k : k + 1;
    for (int32_t i = k + 1; i < n; ++i) s->iMinorSum += s->aucCount[i];
  }
}

void MajorRangeOf(H265E_COLOUR_STATS* s) {
  int32_t iMax = -1;
  int32_t iMin = 256;
  // The bound is inclusive because iNumMajor can be the index of the last major colour. Where it
  // is a count, the extra entry has fewer than 10 samples and is skipped below.
  for (int32_t i = 0; i <= s->iNumMajor && i < 256; ++i) {
    if (s->aucCount[i] < kMajorCount) continue;
    iMax = std::max<int32_t>(iMax, s->aucColourByCount[i]);
    iMin = std::min<int32_t>(iMin, s->aucColourByCount[i]);
  }
  // Reached with no major colour, where iMax is still -1, or when black is the only one. Both ends
  // become 0, so the difference the classifiers take is 0 and not -257.
  if (iMax <= 0) {
    s->iMajorMax = 0;
    s->iMajorMin = 0;
  } else {
    s->iMajorMax = iMax;
    s->iMajorMin = iMin;
  }
}

namespace {

// Spread between brightest and darkest value; valid only once aucColour has been sorted by value.
int32_t Range(const H265E_COLOUR_STATS& s) {
  return s.iNumColours > 0 ? s.aucColour[0] - s.aucColour[s.iNumColours - 1] : 0;
}

// How many of the 64 samples the four commonest colours cover. Blocks with fewer than four colours
// rely on the unused counts being zero.
int32_t TopFourSum(const H265E_COLOUR_STATS& s) {
  return s.aucCount[0] + s.aucCount[1] + s.aucCount[2] + s.aucCount[3];
}

// Uses the same limits as bQuiet and the many-colours exit in ClassifyColourBlockQ3; change them
// together.
uint8_t Fallback(const H265E_COLOUR_STATS& s) { return s.iEdgeCount < 6 && s.iBrightCount < 25 ? 0 : 2; }

// The permitted spread grows with the number of colours. Three colours are flat up to a range of
// 7, natural from 8 to 11 and text from 12; eight colours turn to text above 18.
uint8_t FewColourClass(int32_t n, int32_t r) {
  if (n == 1) return kClassFlat;
  if (n <= 4) return r <= n + 4 ? kClassFlat : (r > n + 8 ? kClassText : kClassNatural);
  return r > n + 10 ? kClassText : kClassNatural;  // 5 to 10 colours
}

// Position of a block inside its LCU in z-order, for a grid of 2^bits blocks a side.
int32_t ZOrder(int32_t x, int32_t y, int32_t iBits) {
  // Interleaves the bits, x in the even places and y in the odd ones. x = 3, y = 1 with two bits
  // gives 7, the last entry of the first quad.
  int32_t z = 0;
  for (int32_t b = 0; b < iBits; ++b) z |= ((x >> b) & 1) << (2 * b) | ((y >> b) & 1) << (2 * b + 1);
  return z;
}

// One mixed entry decides the result, then one text entry. Flat needs all entries flat, so three
// flat and one natural merge to natural.
uint8_t MergeClasses(const uint8_t* puc, int32_t n) {
  bool bAll3 = true;
  bool bAny2 = false;
  for (int32_t i = 0; i < n; ++i) {
    if (puc[i] == kClassMixed) return kClassMixed;
    bAny2 |= puc[i] == kClassText;
    bAll3 &= puc[i] == kClassFlat;
  }
  return bAny2 ? kClassText : (bAll3 ? kClassFlat : kClassNatural);
}

// Mixed blocks fall in none of the three counters, so c1 + c2 + c3 can be less than the number of
// blocks visited.
struct ClassCounts {
  int32_t c1 = 0;
  int32_t c2 = 0;
  int32_t c3 = 0;
  int32_t iMidGrey = 0;
  void Add(uint8_t c) {
    c1 += c == kClassNatural;
    c2 += c == kClassText;
    c3 += c == kClassFlat;
  }
};

// Screen (2) when natural blocks are few against the text blocks, or when natural and flat blocks together
// stay under the share.
int32_t PictureClass(const ClassCounts& k, int32_t iArea, int32_t iDiv, int32_t iShare) {
  // With 8000 blocks and a divisor of 80 the allowance is 100. For c1 = 700, c2 = 500, c3 = 300
  // the first test fails (700 against 600), and 1000 < 1125 at a 75 share still gives screen.
  const bool bScreen =
      k.c1 < iArea / iDiv + k.c2 ? k.c1 < iArea * iShare / 100 : k.c1 + k.c3 < (k.c1 + k.c2 + k.c3) * iShare / 100;
  return bScreen ? 2 : 1;
}

// Reads left, above and above-left, so x and y must be at least 1 and those blocks already stored.
// With bClass1 false it counts whatever is not natural, flat and mixed included.
int32_t CountNeighbours(const uint8_t* pucMap, int32_t iStride, int32_t x, int32_t y, bool bClass1) {
  const uint8_t n[3] = {pucMap[y * iStride + x - 1], pucMap[(y - 1) * iStride + x], pucMap[(y - 1) * iStride + x - 1]};
  int32_t c = 0;
  for (uint8_t v : n) c += (v == kClassNatural) == bClass1;
  return c;
}

// The lowres intra costs exist only once the lookahead has costed the frame; an intra picture coded without
// that pass (the first picture, or no lookahead) holds zeros or a previous frame's costs, which would call every
// block flat.
const uint16_t* IntraCosts(const H265E_FRAME* f) { return f->bIntraCostDone ? f->pusLowresIntraCost : nullptr; }

struct Block16Result {
  uint8_t ucClass;
  uint8_t ucSub;
  H265E_COLOUR_STATS stStats;
};

// Judges a 16x16 block by the 8x8 samples that stand for it in the first half-resolution plane,
// hence the steps of 8.
Block16Result ClassifyBlock16(const H265E_CONTENT_CTX* c, const H265E_FRAME* f, int32_t bx, int32_t by,
                              uint8_t ucPrev) {
  Block16Result r{};
  H265E_BLOCK_DESC d{f->apucLowres[0] + 8 * by * f->iLowresStride + 8 * bx, f->iLowresStride, 0};
  g_H265E_Primitives.BlockColourStats(&d, &r.stStats);
  r.ucSub = 4;
  r.ucClass = ClassifyColourBlockQ3(r.stStats, ucPrev, &r.ucSub);
  const uint16_t* pusIntra = IntraCosts(f);
  // A cheap intra cost overrides the classifier, including a class inherited through ucPrev; the
  // sub-class is kept. The costs use the frame's iBlockStride, not the map's iMbStride.
  if (pusIntra != nullptr && pusIntra[by * f->iBlockStride + bx] < kFlatIntraCost) r.ucClass = kClassFlat;
  return r;
}

// Keeps the raster map and the z-order LCU entry in step. Whoever changes one later must change
// the other, as ClassifyRegionQ3 does.
void Store16(H265E_CONTENT_CTX* c, int32_t bx, int32_t by, uint8_t ucClass, uint8_t ucSub, int32_t n) {
  c->pucClassMap16[by * c->iMbStride + bx] = ucClass;
  H265E_LCU_CLASS_INFO& lcu = c->pstLcuClass[(by / 4) * c->iLcuCols + bx / 4];
  const int32_t z = ZOrder(bx % 4, by % 4, 2);
  lcu.aucClass16[z] = ucClass;
  lcu.aucSubClass16[z] = ucSub;
  // One value per LCU, overwritten by each block, so the last block stored determines it.
  lcu.usNumColours16 = static_cast<uint16_t>(n);
}

void Store8(H265E_CONTENT_CTX* c, int32_t x, int32_t y, uint8_t ucClass, uint8_t ucTop, int32_t n) {
  // The 8x8 map has two entries per 16x16 block in each direction, hence the doubled stride.
  c->pucClassMap8[y * 2 * c->iMbStride + x] = ucClass;
  H265E_LCU_CLASS_INFO& lcu = c->pstLcuClass[(y / 8) * c->iLcuCols + x / 8];
  const int32_t z = ZOrder(x % 8, y % 8, 3);
  lcu.aucClass8[z] = ucClass;
  lcu.aucTopCount8[z] = ucTop;
  lcu.aucEdgeCount8[z] = 0;
  lcu.usNumColours8 = static_cast<uint16_t>(n);
}

H265E_COLOUR_STATS CountBlock8(const H265E_CONTENT_CTX* c, const H265E_FRAME* f, int32_t x, int32_t y,
                               uint8_t* pucClass) {
  H265E_COLOUR_STATS s{};
  // Activity is held per 16x16 block, so four neighbouring 8x8 blocks share one value.
  const uint16_t usActivity = f->pusActivity[(y / 2) * f->iBlockStride + x / 2];
  H265E_BLOCK_DESC d{f->apucPlane[0] + 8 * y * f->aiStride[0] + 8 * x, f->aiStride[0], usActivity};
  // Runs even for blocks that activity alone makes flat, because the passes still use the colour
  // count and the mid-grey mark.
  g_H265E_Primitives.BlockColourCount(&d, &s);
  *pucClass = usActivity < kFlatActivity ? kClassFlat : ClassifyColourBlockQ4(s);
  return s;
}

// Never a class: marks a block whose class is that of the block before it, until the bands are done.
constexpr uint8_t kClassOfBlockBefore = 0xff;

// A region pass spread over bands of LCU rows; the counts are integers, so their sum is the same in any order.
struct RegionBands {
  H265E_CONTENT_CTX* c;
  const H265E_FRAME* f;
  // Inclusive bounds, in 16x16 blocks for Q3 and 8x8 blocks for Q4. The defaults describe an empty
  // region.
  int32_t iTop = 0;
  int32_t iBottom = -1;
  int32_t iLeft = 0;
  int32_t iRight = -1;
  std::atomic<int32_t> c1{0};
  std::atomic<int32_t> c2{0};
  std::atomic<int32_t> c3{0};
  std::atomic<int32_t> iMidGrey{0};
  // Meant to be called once per band with local totals, so that bands don't contend on the atomics
  // for each block.
  void Add(const ClassCounts& k) {
    c1 += k.c1;
    c2 += k.c2;
    c3 += k.c3;
    iMidGrey += k.iMidGrey;
  }
};

}  // namespace

// pstStats must arrive zeroed. Above 50 colours nothing is ranked, and MajorRangeOf then finds
// only zero counts and reports 0 for both ends.
void BlockColourStats8x8_C(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats) {
  ScanBlock(*pstDesc, pstStats, true);
  if (pstStats->iNumColours <= kStatsFewColours) {
    pstStats->bFewColours = 1;
    OrderColours(pstStats, true);
  } else {
    pstStats->bFewColours = 0;
  }
  MajorRangeOf(pstStats);
}

void BlockColourCount8x8_C(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats) {
  ScanBlock(*pstDesc, pstStats, false);
  pstStats->bFewColours =
      pstStats->iNumColours <= kCountFewColours && pstStats->iNumColours > 0 && pstDesc->usActivity >= kFlatActivity;
  // Sorting depends on the number of colours alone. A low-activity block has bFewColours at 0 yet
  // still gets its ranked counts, which Store8 and TopFourSum read.
  if (pstStats->iNumColours <= kCountFewColours) OrderColours(pstStats, false);
  MajorRangeOf(pstStats);
}

uint8_t ClassifyColourBlockQ3(const H265E_COLOUR_STATS& s, uint8_t ucPrevClass, uint8_t* pucSubClass) {
  const int32_t n = s.iNumColours;
  const int32_t r = Range(s);
  // Edge and bright counts come straight from the scan, so they can decide a block whose colours
  // were never ranked.
  if (!s.bFewColours) return s.iEdgeCount > 5 || s.iBrightCount > 24 ? kClassText : kClassMixed;
  if (n <= 10) return FewColourClass(n, r);
  const int32_t m = s.iNumMajor;
  const int32_t d = s.iMajorMax - s.iMajorMin;
  const bool bQuiet = s.iEdgeCount < 6 && s.iBrightCount < 25;
  if (n <= 30) {
    if (r > 100) return kClassText;
    if (r < 60) {
      // Holds for 11 to 30 colours with a range below 60. Several repeated colours, or few equal
      // neighbours, speak for natural content.
      const uint8_t c = (s.iNumFreq5 >= 4 || s.iSameCount < 16) ? kClassNatural : kClassText;
      // The only place that writes a sub-class. For three majors 80, 85 and 100, d + 1 is 21 and
      // the sub-class is 2; closer majors within 5 levels give 5 if the block is quiet.
      if (r >= 36 && pucSubClass != nullptr) {
        if (m < 11) {
          *pucSubClass = ((m >= 6 && d + 1 > 100) || (m < 6 && d + 1 >= 6)) ? 2 : (bQuiet ? 5 : 2);
        } else {
          *pucSubClass = d + 1 < 20 ? 1 : ((d + 1 < 91 && bQuiet) ? 5 : 2);
        }
      }
      return c;
    }
    // Range is 60 to 100 here. Majors at least 5 levels apart mean text; with one major or none d
    // is 0 and the edge and bright counts decide.
    if (m < 6) return d + 1 >= 6 ? kClassText : Fallback(s);
    if (m <= 10) return d <= 99 ? Fallback(s) : kClassText;
    return d + 1 < 20 ? kClassNatural : (d <= 89 ? Fallback(s) : kClassText);
  }
  if (n <= 60) {
    if (r < 90) return kClassNatural;
    if (r < 121) return Fallback(s);
    if (m >= 12) return kClassNatural;
    // The one result that depends on the previous block, and so the reason ClassifyRegionQ3 needs
    // its marker and second walk.
    return d < 11 ? Fallback(s) : ucPrevClass;
  }
  return Fallback(s);
}

uint8_t ClassifyColourBlockQ4(const H265E_COLOUR_STATS& s) {
  const int32_t n = s.iNumColours;
  const int32_t r = Range(s);
  // Too many colours means natural here, where the Q3 classifier answers text or mixed.
  if (!s.bFewColours) return kClassNatural;
  if (n <= 10) return FewColourClass(n, r);
  if (n <= 30) {
    // Samples covered by the two commonest colours. With 11 to 30 colours and a range of 70, a sum
    // of 34 gives text and a sum of 20 gives mixed.
    const int32_t t = s.aucCount[0] + s.aucCount[1];
    if (r > 100) return kClassText;
    if (r >= 60) return t < 30 ? kClassMixed : kClassText;
    return (t < 30 || r < 30) ? kClassNatural : kClassText;
  }
  // Majors at 20 and 200 are 180 apart and give text; a spread under 11, or no major at all, gives
  // mixed.
  if (n <= 60 && r >= 121 && s.iNumMajor <= 11) return s.iMajorMax - s.iMajorMin < 11 ? kClassMixed : kClassText;
  return kClassNatural;
}

void ClassifyPictureQ3(H265E_CONTENT_CTX* c, H265E_FRAME* f) {
  c->bLargeRegion = 0;
  ClassCounts k;
  uint8_t ucPrev = kClassMixed;
  const int32_t iStride = c->iMbStride;
  for (int32_t by = 0; by < c->iMbRows; ++by) {
    for (int32_t bx = 0; bx < c->iMbCols; ++bx) {
      Block16Result b = ClassifyBlock16(c, f, bx, by, ucPrev);
      // Taken before the neighbour correction below, so the next block inherits the classifier's
      // own answer and not the corrected one.
      ucPrev = b.ucClass;
      k.iMidGrey += b.stStats.bMidGrey;
      const H265E_COLOUR_STATS& s = b.stStats;
      // The first row and column lack one of the three neighbours and keep their class.
      if (bx > 0 && by > 0) {
        const int32_t iSum = TopFourSum(s);
        if (b.ucClass == kClassNatural) {
          // A natural block among other classes becomes mixed if four colours cover at least 30
          // samples. The neighbours' classes were already corrected, so a change can influence
          // later blocks.
          if (CountNeighbours(c->pucClassMap16, iStride, bx, by, false) >= 2 && iSum > 29 &&
              (Range(s) > 24 || s.iNumColours < 11)) {
            b.ucClass = kClassMixed;
          }
        } else if (CountNeighbours(c->pucClassMap16, iStride, bx, by, true) >= 2 && iSum < 25 && s.iNumColours > 20) {
          // Covers flat blocks too. Blocks with over 50 colours also qualify, since their unranked
          // counts sum to 0.
          b.ucClass = kClassNatural;
        }
      }
      Store16(c, bx, by, b.ucClass, b.ucSub, s.iNumColours);
      k.Add(b.ucClass);
    }
  }
  const int32_t iArea = c->iMbRows * c->iMbCols;
  // At least 80 percent of the blocks must be mid-grey: 800 of 1000.
  c->bLargeRegion = iArea * 0.8 <= k.iMidGrey ? 1 : 0;
  c->iContentClass = PictureClass(k, iArea, 80, 75);
  // Summaries of the LCUs that lie wholly inside the picture.
  for (int32_t ly = 0; ly < c->iMbRows / 4; ++ly) {
    for (int32_t lx = 0; lx < c->iMbCols / 4; ++lx) {
      H265E_LCU_CLASS_INFO& lcu = c->pstLcuClass[ly * c->iLcuCols + lx];
      // Four consecutive z-order entries form one quad, so slices of four need no coordinates.
      for (int32_t q = 0; q < 4; ++q) lcu.aucQuadClass[q] = MergeClasses(lcu.aucClass16 + 4 * q, 4);
      lcu.ucLcuClass = MergeClasses(lcu.aucQuadClass, 4);
    }
  }
}

void ClassifyRegionQ3(H265E_CONTENT_CTX* c, H265E_FRAME* f) {
  const H265E_RECT& v = c->stVideoRect;
  RegionBands run{c, f};
  // The rectangle is inclusive and may reach outside the picture. Clamping can leave it empty, and
  // then the loops simply don't run.
  run.iTop = std::max(v.iTop, 0);
  run.iBottom = std::min(v.iBottom, c->iMbRows - 1);
  run.iLeft = std::max(v.iLeft, 0);
  run.iRight = std::min(v.iRight, c->iMbCols - 1);
  // The statistics of the blocks, the costly part, are taken in bands of LCU rows; a block that takes its class
  // from the block before it in raster order is left marked and resolved afterwards, in that order.
  ThreadPoolRunBands(
      c->pstPool2Wpp, c->iLcuRows,
      [](void* arg, int32_t iBand) {
        auto& r = *static_cast<RegionBands*>(arg);
        int32_t iMidGrey = 0;  // the classes are counted afterwards, once the marked blocks are resolved
        // Each band owns the four block rows of one LCU row, so no two bands write the same LCU
        // summary.
        for (int32_t by = std::max(r.iTop, 4 * iBand); by <= std::min(r.iBottom, 4 * iBand + 3); ++by) {
          for (int32_t bx = r.iLeft; bx <= r.iRight; ++bx) {
            // Passing the marker as the previous class makes it come back only where the class
            // would have been inherited.
            const Block16Result b = ClassifyBlock16(r.c, r.f, bx, by, kClassOfBlockBefore);
            iMidGrey += b.stStats.bMidGrey;
            Store16(r.c, bx, by, b.ucClass, b.ucSub, b.stStats.iNumColours);
          }
        }
        r.iMidGrey += iMidGrey;
      },
      &run);
  ClassCounts k;
  k.iMidGrey = run.iMidGrey;
  // Same starting class as the picture pass, for a first block that is itself marked.
  uint8_t ucPrev = kClassMixed;
  for (int32_t by = run.iTop; by <= run.iBottom; ++by) {
    for (int32_t bx = run.iLeft; bx <= run.iRight; ++bx) {
      uint8_t& ucClass = c->pucClassMap16[by * c->iMbStride + bx];
      if (ucClass == kClassOfBlockBefore) {
        ucClass = ucPrev;
        c->pstLcuClass[(by / 4) * c->iLcuCols + bx / 4].aucClass16[ZOrder(bx % 4, by % 4, 2)] = ucPrev;
      }
      // Updated after the marker is replaced, so a run of marked blocks takes the class of the
      // last resolved one before it.
      ucPrev = ucClass;
      k.Add(ucClass);
    }
  }
  const int32_t iW = v.iRight - v.iLeft;
  const int32_t iH = v.iBottom - v.iTop;
  // iW and iH are one less than the block counts, so at least 22 blocks each way are needed. A
  // smaller region leaves both facts at their earlier values.
  if (iH > 20 && iW > 20) {
    c->bLargeRegion = iH * iW * 0.8 <= k.iMidGrey ? 1 : 0;
    c->iContentClass = PictureClass(k, (iW + 1) * (iH + 1), 80, 65);
  }
  // Text must exceed half the natural count: c1 = 100 needs c2 of 51. iContentClass may come from
  // an earlier pass if the region was small.
  c->bRegionMostlyText = (c->bVideoRegion == 1 && c->iContentClass == 1 && k.c1 / 2 < k.c2) ? 1 : 0;
}

void ClassifyPictureQ4(H265E_CONTENT_CTX* c, H265E_FRAME* f) {
  // The Q4 passes fill only the 8x8 entries; clearing drops 16x16 and merged classes left by an
  // earlier Q3 pass.
  std::memset(c->pstLcuClass, 0, sizeof(H265E_LCU_CLASS_INFO) * static_cast<size_t>(c->iLcuCount));
  c->bLargeRegion = 0;
  ClassCounts k;
  const int32_t iCols = 2 * c->iMbCols;
  const int32_t iRows = 2 * c->iMbRows;
  const int32_t iStride = 2 * c->iMbStride;
  for (int32_t y = 0; y < iRows; ++y) {
    for (int32_t x = 0; x < iCols; ++x) {
      uint8_t ucClass = 0;
      const H265E_COLOUR_STATS s = CountBlock8(c, f, x, y, &ucClass);
      k.iMidGrey += s.bMidGrey;
      if (x > 0 && y > 0) {
        const int32_t iSum = TopFourSum(s);
        const int32_t r = Range(s);
        if (ucClass == kClassNatural) {
          if (CountNeighbours(c->pucClassMap8, iStride, x, y, false) >= 2) {
            if (s.iNumColours < 11 && r > 24) {
              ucClass = kClassText;
            } else if (iSum > 29 && (r > 24 || s.iNumColours < 11)) {
              ucClass = kClassMixed;
            }
          }
        } else if ((ucClass == kClassMixed || ucClass == kClassText) &&
                   CountNeighbours(c->pucClassMap8, iStride, x, y, true) >= 2 && iSum < 25 && s.iNumColours > 20) {
          // Flat blocks keep their class here, unlike in the Q3 pass.
          ucClass = kClassNatural;
        }
      }
      Store8(c, x, y, ucClass, s.aucCount[0], s.iNumColours);
      k.Add(ucClass);
    }
  }
  const int32_t iBlocks = iRows * iCols;
  c->bLargeRegion = k.iMidGrey >= 0.85 * iBlocks ? 1 : 0;
  // A divisor of 40 allows natural blocks twice the margin over text that Q3 gives, relative to
  // the area.
  c->iContentClass = PictureClass(k, iBlocks, 40, 75);
}

void ClassifyRegionQ4(H265E_CONTENT_CTX* c, H265E_FRAME* f) {
  std::memset(c->pstLcuClass, 0, sizeof(H265E_LCU_CLASS_INFO) * static_cast<size_t>(c->iLcuCount));
  const H265E_RECT& v = c->stVideoRect;
  const int32_t iLeft = 2 * v.iLeft;
  const int32_t iTop = 2 * v.iTop;
  // Block column 9 covers 8x8 columns 18 and 19, so the inclusive end is 2 * 9 + 1.
  const int32_t iRight = 2 * v.iRight + 1;
  const int32_t iBottom = 2 * v.iBottom + 1;
  RegionBands run{c, f};
  run.iTop = std::max(iTop, 0);
  run.iBottom = std::min(iBottom, 2 * c->iMbRows - 1);
  run.iLeft = std::max(iLeft, 0);
  run.iRight = std::min(iRight, 2 * c->iMbCols - 1);
  // Bands of whole LCU rows: an LCU's summary keeps the colour count of its last block in raster order.
  ThreadPoolRunBands(
      c->pstPool2Wpp, c->iLcuRows,
      [](void* arg, int32_t iBand) {
        auto& r = *static_cast<RegionBands*>(arg);
        ClassCounts k;
        for (int32_t y = std::max(r.iTop, 8 * iBand); y <= std::min(r.iBottom, 8 * iBand + 7); ++y) {
          for (int32_t x = r.iLeft; x <= r.iRight; ++x) {
            uint8_t ucClass = 0;
            const H265E_COLOUR_STATS s = CountBlock8(r.c, r.f, x, y, &ucClass);
            k.iMidGrey += s.bMidGrey;
            // No neighbour correction takes place here, which is what lets bands run
            // independently. The top count is stored as 0, while the picture pass stores the real
            // one.
            Store8(r.c, x, y, ucClass, 0, s.iNumColours);
            k.Add(ucClass);
          }
        }
        r.Add(k);
      },
      &run);
  ClassCounts k;
  k.c1 = run.c1;
  k.c2 = run.c2;
  k.c3 = run.c3;
  k.iMidGrey = run.iMidGrey;
  // Counts the blocks visited after clamping, whereas iW and iH below measure the unclamped
  // rectangle.
  const int32_t iBlocks = std::max(run.iBottom - run.iTop + 1, 0) * std::max(run.iRight - run.iLeft + 1, 0);
  const int32_t iW = iRight - iLeft;
  const int32_t iH = iBottom - iTop;
  if (iW > 40 && iH > 40) c->bLargeRegion = iH * iW * 0.85 <= k.iMidGrey ? 1 : 0;
  if (iW > 20 && iH > 20) {
    // The last clause admits mostly flat regions. With 1000 blocks, c1 = 250, c2 = 100, c3 = 500,
    // both share tests fail, but 450 < 500 and 250 < 300 still give 2.
    const bool bShare = k.c1 < iBlocks / 40 + k.c2 ? k.c1 < iBlocks * 75 / 100
                                                   : (k.c1 + k.c3 < (k.c1 + k.c2 + k.c3) * 75 / 100 ||
                                                      (iBlocks * 0.45 < k.c3 && k.c1 < 3 * k.c2));
    c->iContentClass = bShare ? 2 : 1;
  }
}

void ClassifyLcuContent(H265E_CONTENT_CTX* c, int32_t iLcu) {
  const int32_t iLcuX = iLcu % c->iLcuCols;
  const int32_t iLcuY = iLcu / c->iLcuCols;
  const int32_t x = std::min(4 * iLcuX, c->iMbCols - 1);
  const int32_t y = std::min(4 * iLcuY, c->iMbRows - 1);
  const H265E_RECT& v = c->stVideoRect;
  // Inside needs the full 4x4 blocks. For a rectangle from column 5 to 20, the LCU at column 4
  // merely overlaps, while the one at 8 fits horizontally.
  const bool bInside = x >= v.iLeft && y >= v.iTop && x + 3 <= v.iRight && y + 3 <= v.iBottom;
  const bool bOverlap = x + 3 >= v.iLeft && x <= v.iRight && y + 3 >= v.iTop && y <= v.iBottom;
  const H265E_FRAME* f = c->pstCurFrame;
  const uint16_t* pusFlags = f != nullptr ? f->pusMbFlags : nullptr;
  const int32_t iFlagStride = f != nullptr ? f->iBlockStride : 0;
  int32_t iV = 0;
  bool bAllUnchanged = true;
  for (int32_t dy = 0; dy < 4; ++dy) {
    for (int32_t dx = 0; dx < 4; ++dx) {
      const int32_t bx = 4 * iLcuX + dx;
      const int32_t by = 4 * iLcuY + dy;
      if (bx >= c->iMbCols || by >= c->iMbRows) continue;
      // Without a current frame the flags read as 0, so iV stays 0 and the LCU does not count as
      // unchanged. The two flag arrays have different strides.
      const uint16_t usNow = pusFlags != nullptr ? pusFlags[by * iFlagStride + bx] : 0;
      const uint16_t usPrev = c->pusPrevMbFlags[by * c->iMbStride + bx];
      iV += (usNow & 0x10) != 0;
      // Bit 0x01 must be set in both the current and the previous flags of every block inside the
      // picture.
      bAllUnchanged &= (usNow & 0x01) != 0 && (usPrev & 0x01) != 0;
    }
  }
  const H265E_LCU_CLASS_INFO& lcu = c->pstLcuClass[iLcu];
  int32_t iK1 = 0;
  int32_t iK2 = 0;
  for (uint8_t cls : lcu.aucClass16) {
    iK1 += cls == kClassNatural;
    iK2 += cls == kClassText;
  }
  const double r = c->dChangedFraction;
  bool bN = false;
  bool bS = false;
  // A width of 1366 leaves 22 columns for the last LCU. Such an LCU skips all the rules below and
  // ends as kLcuScreen.
  const bool bLastPartial = c->iPicWidth % 64 != 0 && iLcuX == c->iLcuCols - 1;
  if (!bLastPartial) {
    if (c->iPlayerWindowsIdx == 0) {
      (c->iMovingState == 1 ? bS : bN) = true;
    } else if (c->iMovingState == 1) {
      bS = true;
    } else if (c->iContentClass != 1 || (c->bVideoRegion != 1 && r <= 0.1)) {
      if (c->bVideoContent == 1 && c->bContentClass2Mode == 1) {
        bN = bInside && (iV > 6 || r > 0.9);
        // Clear text withdraws the natural verdict: at least five text blocks and at most three
        // natural ones.
        if (c->bClassPassRun && bOverlap && iK2 > 4 && iK1 < 4) bN = false;
      } else if ((c->bVideoRegion == 1 || c->bVideoContent == 1) && c->iContentClass == 2 && !c->bClassPassRun) {
        bN = bInside && (iV > 8 || r < 0.1 || r > 0.9);
      } else if (c->bClassPassRun && bOverlap) {
        bN = iV > 8 && iK1 > 5;
      }
    } else {
      // Either extreme of the changed fraction is enough by itself; between 0.1 and 0.9 more than
      // 8 flagged blocks are needed.
      bN = bInside && (iV > 8 || r < 0.1 || r > 0.9);
      if (c->bClassPassRun && bOverlap && iK2 > 4 && iK1 < 4) bN = false;
    }
    if (r < 0.2) {
      // The rate control's QP is still the last picture's: this one's is chosen after the classes.
      const int32_t iBaseQp = c->stLastRate.piQp != nullptr ? *c->stLastRate.piQp : 0;
      // With iFrameRateArg at 30000 the unchanged run must reach 60. An unbound QP reads as 0,
      // which is below 23 and counts as active.
      const bool bActive = r >= 0.0001 || c->iUnchangedRun >= 2 * (c->iFrameRateArg / 1000) || iBaseQp < 23;
      // Only the static mark can be withdrawn here; a natural verdict stands.
      if (!bActive || (c->iMovingStatePrev != 1 && c->IsForegroundWindowMoving != 1 && bAllUnchanged)) bS = false;
    }
  }
  const bool bClipped = c->stLastRate.pbVbvClipFlag != nullptr && *c->stLastRate.pbVbvClipFlag != 0;
  // Natural wins over static, and the VBV clip mark matters only for static LCUs.
  c->piLcuClassMap[iLcu] = bN ? kLcuNaturalVideo : (bS ? (bClipped ? kLcuStaticClipped : kLcuStatic) : kLcuScreen);
}

}  // namespace ovx_h265e
