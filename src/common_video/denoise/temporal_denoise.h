#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "common_video/buffer/work_buffer.h"

namespace ovx_engine {

// A small edge-preserving denoiser for captured I420 frames: each plane is smoothed recursively along its
// rows and columns with weights that fall off with the difference between neighbours, then blended with the
// filtered previous frame the same way. Values are held in 8.8 fixed point with a +127 bias.
struct TemporalDenoisePicture {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t width;
  int32_t height;
};

class TemporalDenoiseContext {
 public:
  // 0, or -1 for a zero size or no memory.
  int32_t Init(int32_t width, int32_t height);
  // Filters src into dst (which may be a copy of src); 0, or -1 for sizes other than the context's.
  int32_t Process(const TemporalDenoisePicture& src, TemporalDenoisePicture& dst);
  void Free();

  // The correction for a fixed-point difference d under table t. d is a difference of two 16-bit values, so
  // the index is 0..8191, the table's size.
  int32_t Correction(int table, int32_t d) const {
    const int32_t index = 4096 + (d >> 4);
    return tables_[static_cast<size_t>(table)][static_cast<size_t>(index)];
  }

 private:
  void FilterPlane(const uint8_t* src, uint8_t* dst, int w, int h, int spatial, int temporal, uint16_t* history);

  std::array<WorkBuffer<int16_t>, 4> tables_;  // luma spatial, luma temporal, chroma spatial, chroma temporal
  WorkBuffer<uint16_t> line_;
  std::array<WorkBuffer<uint16_t>, 3> history_;
  bool primed_ = false;  // the history holds a filtered frame
  int32_t width_ = 0, height_ = 0;
};

// The denoiser's entries over a caller-owned context: each is the member of the same job, with a null
// context refused (-1; Free does nothing).
int32_t TemporalDenoiseInit(TemporalDenoiseContext* ctx, int32_t width, int32_t height);
int32_t TemporalDenoiseProcess(TemporalDenoiseContext* ctx, const TemporalDenoisePicture* src,
                               TemporalDenoisePicture* dst);
void TemporalDenoiseFree(TemporalDenoiseContext* ctx);

}  // namespace ovx_engine
