#pragma once
// Checks of every record that enters the library, in a fixed order; the first failing test logs one line
// and gives the result code.
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

int32_t CheckInitParam(const IH264E_INIT_PARAM& p);
int32_t CheckCtrlParam(const Encoder& enc, const IH264E_CTRL_PARAM& c);
// Stores an accepted control record as the configuration in force and logs it.
void ApplyCtrlParam(Encoder& enc, const IH264E_CTRL_PARAM& c);

// Capacity of the planes for a picture geometry.
size_t LumaPlaneBytes(int width, int height, int alignment);
size_t ChromaPlaneBytes(int width, int height, int alignment);
int LumaStride(int width, int alignment);

}  // namespace ovx_h264e
