#pragma once
// The pictures of the call: the built-in moving scene or a Y4M file (4:2:0 of the same size), with the picture
// number in a row of blocks of 16x16 at the top (black 0, white 1), which survives the coding.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "options.h"

namespace call {

constexpr int kMarkBits = 24;
constexpr int kMarkBlock = 16;

class PictureSource {
 public:
  explicit PictureSource(const Options& o);
  ~PictureSource();
  PictureSource(const PictureSource&) = delete;
  PictureSource& operator=(const PictureSource&) = delete;
  // False when the input file cannot be read or is not of the asked size.
  bool ok() const { return ok_; }

  // Picture number `number` in I420, marked; a file starts again from its first picture at its end.
  void Next(uint32_t number, std::vector<uint8_t>& picture);

 private:
  uint32_t width_, height_;
  std::FILE* file_ = nullptr;
  bool ok_ = true;
  std::vector<uint8_t> ramp_;
};

// The picture number a received luma plane carries; `block` is the side of a mark's block in it, smaller in a
// picture the sender scaled down.
uint32_t ReadMark(const uint8_t* luma, uint32_t width, int block = kMarkBlock);

// The PSNR of luma b against luma a, in dB, below the marker rows; 99 for equal pictures.
double PsnrY(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height);

}  // namespace call
