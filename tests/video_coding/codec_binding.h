#pragma once
// Fill the codec entry slots with the built-in libraries, as the interface layer does at start-up. One
// source file per library: the libraries' headers cannot share a translation unit.

namespace ovx_test {

void BindH264Encoder();
void BindH264Decoder();

}  // namespace ovx_test
