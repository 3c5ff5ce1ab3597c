#pragma once
// Drives the lookahead and rate control the way the per-picture driver does, over pictures in memory: frames
// with borders and half-resolution planes, reference counting, the static-block bookkeeping after each
// base-layer picture and a model encoder for the bits. The kernels are plain loops of the test's own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../ratecontrol/rc_test_support.h"
#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/threads/thread_pool.h"

namespace ovx_h265e::test {

const LowresPrimitives& TestLowresPrimitives();
// Centred motion-vector cost tables for QP 0..51, as the instance set-up makes them.
void BuildMvCostTables(std::vector<std::vector<uint16_t>>& tables, std::vector<const uint16_t*>& centred);
const AqPrimitives& TestAqPrimitives();

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
};

std::vector<Picture> ReadY4m(const std::string& path);
// Makes a clip of the desktop pages (arguments as the clip maker takes them) into a temporary file and reads
// it back; empty when it cannot be had.
std::vector<Picture> MakeClip(const std::string& args);
// A raw I420 clip of natural-looking video: smooth moving colour fields with grain.
std::string WriteNaturalVideo(int width, int height, int frames);

struct LaSetup {
  int width = 320;
  int height = 240;
  int fps1000 = 30000;
  int keyint = 1000;
  int scenecut = 0;  // threshold; 40 with adaptive I frames
  int method = kRcCrf;
  int kbps = 1000;
  int skip_static = 0;
  int hierarchical = 0;
  int layers = 1;
  int aq = 0;
  int workers = 0;  // row workers that the lookahead's passes may spread over; 0: none, all on one thread
};

struct LaResult {
  int frame_type = 0;  // 10 when dropped
  int qp = 0;
  int scene_cut = 0;
  ScreenChangeState screen;
};

class LookaheadHarness {
 public:
  explicit LookaheadHarness(const LaSetup& setup);
  ~LookaheadHarness();

  // One picture through the queue, the decision and (unless dropped) rate control.
  LaResult Feed(const Picture& pic, int force_idr = 0, int player_idx = -1, BlockRect player = {},
                int content_class = 2);

  LookaheadContext& ctx() { return ctx_; }
  RateCtrlContext& rc() { return rc_; }
  ScreenChangeState& screen() { return *enc_.ctx(); }
  int outstanding_refs() const;  // references held on frames beyond the lookahead's own
  int frames_made() const;
  H265E_FRAME* last_coded() { return last_coded_; }
  H265E_ENC_CTX* enc() { return enc_.ctx(); }

 private:
  H265E_FRAME* Take(const Picture& pic);

  LaSetup setup_;
  TestEncoder enc_;
  RateCtrlContext rc_;
  LookaheadContext ctx_;
  std::vector<std::vector<uint16_t>> mv_cost_;
  std::vector<const uint16_t*> mv_cost_ptr_;
  std::vector<int> last_intra_, last_inter_, output_;
  H265E_THREAD_POOL* pool_ = nullptr;
  std::vector<LcuQpInfo> lcu_;
  std::vector<uint8_t> mb_qp_, static_map_;
  std::vector<int> lcu_class_;
  std::vector<float> ref_cost_;
  int frame_num_ = 0;
  int coded_ = 0;
  int last_idr_ = 0;
  int layer_state_ = 0;
  int layer_prev_ = 0;
  H265E_FRAME* last_coded_ = nullptr;
  H265E_FRAME recon_{};  // stands for the reconstruction: only its QP is read
};

}  // namespace ovx_h265e::test
