// The lowres downscale in the XOP encoding, which no table installs: the installed source compiled once more,
// for that set alone.
#include "h265_encoder/primitives/simd_pred_lowres.cc"
