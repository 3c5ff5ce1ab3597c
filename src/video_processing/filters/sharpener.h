#pragma once
#include <cstdint>
#include <vector>

#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

// The two in-place passes of the sharpener over a luma plane, eight pixels a group; `vector` picks the SSE2
// form (the sharpener runs only where it exists), which gives the plain form's bytes.
void SharpenStrongPlane(uint8_t* y, int width, int height, bool vector);
void SharpenMildPlane(uint8_t* y, int width, int height, bool vector);

// The processor's SIMD level, the ladder of the luma-guided converter: 0 without SSE, 1 SSE, 2 SSE2, up to
// 6 SSE4.2, each step needing the ones below it. Sharpening and de-ringing need level 2.
int32_t SharpenSimdLevel(const CpuInfo& cpu);

// Raises local contrast on the edges of a decoded frame's luma plane just before it is rendered: a strong
// 3 x 3 / 5 x 5 unsharp pass (and a mild one on frames of 1280 x 720 or more), kept only on edges.
class VIESharpener {
 public:
  explicit VIESharpener(const CpuInfo& cpu = DetectCpu());
  // 0, or -1 when sharpening is refused on this processor or memory runs out.
  int32_t sharpenProcess(uint8_t* luma, uint32_t length, uint32_t width, uint32_t height);

 private:
  int32_t state_;
  std::vector<uint8_t> input_copy_;
  std::vector<uint8_t> edge_map_;
};

// A context of the de-ringing: an edge-preserving smoothing of 2 x 2 luma blocks around faint edges, split
// between two worker threads of its own. Each context has its own signals and workers, which live until
// the context is released.
struct DeringContext;

// 0, 1 (no memory), 2 (workers could not start) or 5 (no context pointer). De-rings only where the
// processor passes the brand and clock gate (an i7 at 3 GHz or more), as shipped.
int32_t DeringCreate(DeringContext** context, const CpuInfo& cpu = DetectCpu());
// luma: the frame (written); copy: the unfiltered frame (I420, read); mask: width x height bytes of scratch.
// 0, or 5 for a missing pointer or a size that does not fit.
int32_t DeringDispatch(uint8_t* luma, const uint8_t* copy, uint8_t* mask, DeringContext* context, uint32_t width,
                       uint32_t height);
// Joins the workers and frees the context.
void DeringRelease(DeringContext* context);
bool DeringCpuGate(const CpuInfo& cpu);

}  // namespace ovx_engine
