#pragma once
// The pre-analysis of one picture: 4:1 downscale, motion and intra costs of every 32x32 block on the quarter
// planes, scene-change detection, the moving region and its statistics, block classes and the content class,
// the video decision with its scroll veto, and the optional block measures. Its state persists in the handle
// from picture to picture.
#include <cstdint>

#include "pvc/kernels/kernel_table.h"
#include "pvc/rate/rate_control.h"

namespace ovx_pvc {

constexpr int kPlaneBorder = 32;
constexpr int kRingSize = 60;
constexpr int kSceneCountdown = 5;

struct MotionVector {
  int16_t x = 0, y = 0;
  friend bool operator==(MotionVector, MotionVector) = default;
};

// A block rectangle, inclusive.
struct BlockRegion {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool Present() const { return right != 0 && bottom != 0; }
};

// Sizes of the current picture and of the planes and maps derived from it.
struct Geometry {
  int width = 0, height = 0;
  int quarter_width = 0, quarter_height = 0;  // the picture rounded up to 32, over 4
  int quarter_stride = 0;                     // with a border of kPlaneBorder on each side, rounded up to 32
  int chroma_stride = 0;                      // quarter_stride / 2
  int cols = 0, rows = 0;                     // 32x32 blocks, partial ones included
  int whole_cols = 0, whole_rows = 0;         // 32x32 blocks inside the picture
  static Geometry For(int width, int height);
  // Bytes of one quarter-resolution luma plane and one chroma plane with their borders.
  size_t LumaBytes() const { return static_cast<size_t>(quarter_stride) * (quarter_height + 2 * kPlaneBorder); }
  size_t ChromaBytes() const { return static_cast<size_t>(chroma_stride) * (quarter_height / 2 + 2 * kPlaneBorder); }
};

// The buffers a handle allocates once, for its largest picture.
struct AnalysisBuffers {
  uint8_t* luma[2] = {};  // whole planes, border included
  uint8_t* chroma[2] = {};
  MotionVector* mvs[2] = {};
  int32_t* inter_cost = nullptr;
  int32_t* intra_cost = nullptr;
  uint16_t* mode = nullptr;
  uint8_t* block_class = nullptr;
  int8_t* block_qp = nullptr;
  int32_t* chroma_intra = nullptr;
  int32_t* row_intra = nullptr;
};

// The picture and switches of one call.
struct AnalysisInput {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int width = 0, height = 0;  // strides width and width / 2
  bool key_frame = false;
  int video_area = 0;  // V, percent
  bool activity = false, skin = false, block_qp = false, scroll_check = false;
};

// The best match of an 8x8 block (rows kPvcBlockStride apart) that sits at (x, y) of a quarter plane of
// `width` x `height` samples, searched in the previous plane `prev` (sample (0, 0), row stride `stride`) at its
// own row and up to 128 rows up and down, four candidate rows at a time, stopping at the first good match.
struct VerticalMatch {
  int32_t cost;
  int row;
};
VerticalMatch SearchVertically(const PvcKernelTable& k, const uint8_t* block, const uint8_t* prev, int stride, int x,
                               int y, int width, int height);

enum BlockMode : uint16_t { kModeUnchanged = 1, kModeChanged = 2 };
constexpr uint8_t kClassNone = 4;

class PreAnalysis {
 public:
  // The maps of the largest picture are `buffers`; the previous plane starts as the second one.
  void Attach(const AnalysisBuffers& buffers, int max_cols, int max_rows);
  void Reset();  // the state of a new handle
  void SetGeometry(const Geometry& g) { geo_ = g; }
  const Geometry& geometry() const { return geo_; }

  // `first` when no frame has been post-processed since creation or the last size change.
  void Analyse(const PvcKernelTable& k, const AnalysisInput& in, bool first, int scene_mode, const RateControl& rc);

  const AnalysisResult& result() const { return result_; }
  const BlockRegion& region() const { return region_; }
  int32_t video() const { return video_; }
  double region_intra_ratio() const { return region_intra_ratio_; }
  int32_t region_hold() const { return hold_; }
  int32_t scene_countdown() const { return countdown_; }
  int32_t content_class() const { return content_class_; }
  int32_t coverage() const { return coverage_; }

 private:
  struct Planes {
    uint8_t* luma;  // sample (0, 0)
    uint8_t* chroma;
    MotionVector* mvs;
  };
  Planes PlanesOf(int index) const;
  void SetUpPicture(const PvcKernelTable& k, const AnalysisInput& in);
  void AnalyseBlocks(const PvcKernelTable& k, bool intra, int scene_mode);
  int32_t InterCost(const PvcKernelTable& k, int c, int r);
  int32_t IntraCost(const PvcKernelTable& k, const uint8_t* plane, int stride, int x, int y, int extra, uint8_t* work);
  void ChromaCosts(const PvcKernelTable& k);
  void RefineRegion();
  void RegionStatistics();
  void ClassifyBlocks(const PvcKernelTable& k, int video_area);
  uint8_t ClassOf(const PvcKernelTable& k, int c, int r) const;
  void DecideVideo(const PvcKernelTable& k, const AnalysisInput& in);
  bool ScrollFound(const PvcKernelTable& k);
  bool VerticalSearch(const PvcKernelTable& k, int c, int r, int* displacement);
  void BlockMeasures(const AnalysisInput& in, const RateControl& rc);
  int Index(int c, int r) const { return r * geo_.cols + c; }

  AnalysisBuffers buf_;
  Geometry geo_;
  int current_ = 0;  // the record analysed last
  Planes cur_{}, prev_{};

  // The motion search's window, for the block being searched.
  int max_mv_x_ = 0, max_mv_y_ = 0;
  alignas(16) uint8_t work_[2][8 * kPvcBlockStride] = {};

  AnalysisResult result_;
  int64_t static_blocks_ = 0;
  BlockRegion region_, last_region_;
  BlockRegion history_[kRingSize] = {};
  int32_t countdown_ = 0;
  bool stable_ = false;
  int32_t hold_ = 0;
  int32_t frames_without_region_ = 0;
  int32_t coverage_ = 0;
  int32_t region_intra_percent_ = 0;
  double region_intra_ratio_ = 0;
  uint64_t region_inter_total_ = 0, region_intra_total_ = 0;
  int32_t content_class_ = 4;  // none yet: the decision keeps the flag
  int32_t video_ = 0;
  uint8_t ring_[kRingSize] = {};
  int ring_pos_ = 0;
  double intra_ratio_history_[kRingSize] = {};
  double threshold_ = 0;
  int32_t scroll_ = 0;
};

}  // namespace ovx_pvc
