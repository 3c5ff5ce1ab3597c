#pragma once
#include <cstddef>
#include <cstdint>

#include "system_wrappers/cpu_info.h"

// The picture scaler: separable polyphase cubic filters, a horizontal pass into 16-bit rows and a vertical
// pass back to 8 bits. Its whole state lives in memory the caller provides: ask for the size, create in
// place, zoom any number of pictures, then free the memory (there is no delete).

namespace ovx_engine {

enum ResizeResult : int32_t {
  kResizeOk = 0,
  kResizeNoPointer = 258,  // no result pointer, or no memory
  kResizeBadSize = 259,
  kResizeNoHandle = 512,
  kResizeNotCreated = 514,
  kResizeBadBank = 516,
  kResizeMemoryTooSmall = 1024,
  kResizeNoPicture = 1026,
  kResizeUnaligned = 1030,
};

enum ResizeMode : int32_t {
  kResizeStretch = 0,
  kResizeFit = 1,   // keep the input's shape inside the output, black bars around it
  kResizeCrop = 2,  // keep the output's shape by cutting the input, centred
};

// Y must be 16-byte aligned, U and V 8-byte aligned.
struct ResizePicture {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

struct ResizeHandle;

int32_t RESIZE_QuerryMem(uint32_t in_width, uint32_t in_height, uint32_t in_stride, uint32_t out_width,
                         uint32_t out_height, uint32_t out_stride, size_t* memory_size, int32_t mode);
int32_t RESIZE_Create(ResizeHandle** handle, uint32_t in_width, uint32_t in_height, uint32_t in_stride,
                      uint32_t out_width, uint32_t out_height, uint32_t out_stride, void* memory, size_t memory_size,
                      int32_t mode, const CpuInfo& cpu = DetectCpu());
// The input is read only; the output planes get width x height (halved for chroma) bytes at their strides.
int32_t RESIZE_Zoom(ResizeHandle* handle, const ResizePicture* in, const ResizePicture* out, int32_t mode);
int32_t RESIZE_ZoomY(ResizeHandle* handle, const uint8_t* in_y, uint8_t* out_y, int32_t mode);

// The size adjustments of the fit and crop modes, 16.16 fixed-point aspect ratios compared.
void ResizeFitOutput(uint32_t in_width, uint32_t in_height, uint32_t* out_width, uint32_t* out_height);
void ResizeCropInput(uint32_t* in_width, uint32_t* in_height, uint32_t out_width, uint32_t out_height);

// Bank sizes of a configuration, for tests and tracing: luma horizontal, luma vertical, chroma horizontal,
// chroma vertical.
struct ResizeTaps {
  int taps[4];
};
ResizeTaps ResizeBankTaps(const ResizeHandle* handle);

}  // namespace ovx_engine
