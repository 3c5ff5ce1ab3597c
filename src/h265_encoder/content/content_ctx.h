#pragma once
// The content classification's part of the encoder context: the instance's plane-copy table and what it
// reads of rate control. The classification reads the rest where it lives: the geometry, the maps and the
// screen facts in the base record; it writes its facts and maps there.
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/context/enc_base.h"

namespace ovx_h265e {

// The QP and the VBV clip mark of the last picture, which the LCU classes read (the driver points them at
// rate control's state; unbound, the QP counts as 0 and the picture as not clipped).
struct H265E_LAST_PICTURE_RATE {
  const int* piQp;
  const int* pbVbvClipFlag;
};

struct H265E_CONTENT_CTX : H265E_ENC_BASE {
  H265E_PLANE_FUNCS stPlaneFuncs;
  H265E_LAST_PICTURE_RATE stLastRate;
};

}  // namespace ovx_h265e
