#pragma once
// Picture-level rate control: a complexity model per picture type predicts the QP that meets each
// picture's share of the rate, and a bit account over the last second steers it back to the target.
#include <cstdint>

namespace ovx_h264e {

struct Encoder;
struct SliceContext;

struct RateControlState {
  double target_bps = 0;
  double frame_rate = 30;
  double peak_bps = 0;
  // Complexity (bits times quantiser step) of the last picture of each type; 0 until one was coded.
  double complexity[2] = {0, 0};  // IDR, P
  double last_qscale[2] = {0, 0};
  double account_bits = 0;  // bits produced minus bits allowed since the window started
  int64_t pictures = 0;
  int last_qp = 26;
  int rc_type = 2;
  float qp_floor = 13, qp_ceiling = 48;
  int min_qp = 0, max_qp = 51;
};

// Full set-up after a re-configuration.
void RateControlInit(Encoder& enc);
// A rate change without re-configuration keeps the model and the account.
void RateControlUpdate(Encoder& enc);
// QP of the next picture.
int RateControlFrameStart(Encoder& enc, bool idr, double activity);
void RateControlFrameEnd(Encoder& enc, bool idr, int64_t bits, int qp);
// QP of one macroblock: the picture QP (the model works per picture).
int RateControlMacroblockQp(const Encoder& enc, const SliceContext& ctx, int addr);

}  // namespace ovx_h264e
