#pragma once
// The content classification's part of the encoder context: the instance's plane-copy table. The
// classification reads the rest where it lives: the geometry, the maps and the screen facts in the base
// record, the last picture's QP and VBV clip mark in rate control's; it writes its facts and maps there.
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"

namespace ovx_h265e {

struct H265E_CONTENT_CTX : H265E_RATE_CTRL_CTX {
  H265E_PLANE_FUNCS stPlaneFuncs;
};

}  // namespace ovx_h265e
