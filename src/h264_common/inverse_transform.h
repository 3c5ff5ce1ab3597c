#pragma once
// The one-dimensional passes of the H.264 inverse transforms, in 32-bit arithmetic: 8.5.12.2 for four
// coefficients and 8.5.13.2 for eight. How a block's coefficients are laid out, and how each pass is
// stored, rounded and clipped, stays with the callers.
namespace ovx_h264 {

inline void InverseTransform4(int d0, int d1, int d2, int d3, int out[4]) {
  const int e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
  out[0] = e + h;
  out[1] = f + g;
  out[2] = f - g;
  out[3] = e - h;
}

inline void InverseTransform8(const int d[8], int out[8]) {
  const int a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  out[0] = b0 + b7;
  out[1] = b2 + b5;
  out[2] = b4 + b3;
  out[3] = b6 + b1;
  out[4] = b6 - b1;
  out[5] = b4 - b3;
  out[6] = b2 - b5;
  out[7] = b0 - b7;
}

}  // namespace ovx_h264
