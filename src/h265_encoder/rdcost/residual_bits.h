#pragma once
// Helpers of the residual bit estimation.
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"

namespace ovx_h265e {

int CountNonzeroCoeffs(const int16_t* coeff, int count);

}  // namespace ovx_h265e
