#pragma once
#include <cstddef>
#include <cstdint>

// Bringing a tightly packed I420 frame to a size without the general scaler: centred crops and pads,
// halving, and enlarging by 2 or 3/2 in place. Results are (width / 2) x height x 3 of the result, or -1.

namespace ovx_engine {

// Cuts the centre target_width x target_height out of the picture, in place.
int32_t CropI420InPlace(uint8_t* buffer, uint32_t source_width, uint32_t source_height, uint32_t target_width,
                        uint32_t target_height);
// Crops or pads (luma 0, chroma 127) into another buffer, centred; each side on its own.
int32_t FitI420Frame(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* destination,
                     uint32_t destination_width, uint32_t destination_height);
// Averages 2 x 2 blocks; the half-size picture starts at the buffer.
int32_t HalveI420InPlace(uint32_t width, uint32_t height, uint8_t* buffer);
// Enlarge in place. *buffer is a 16-byte aligned block (AlignedMalloc16) of buffer_size bytes holding the
// picture; it is grown with VerifyAndAllocate to the larger picture, so *buffer may change. -1, with nothing
// written, when the sizes are refused or the buffer cannot grow. Width and height: even and at least 2 for
// doubling, multiples of 4 for 3/2.
int32_t DoubleI420InPlace(uint32_t width, uint32_t height, uint8_t** buffer, uint32_t buffer_size, uint32_t* out_width,
                          uint32_t* out_height);
int32_t ScaleI420ThreeHalvesInPlace(uint32_t width, uint32_t height, uint8_t** buffer, uint32_t buffer_size,
                                    uint32_t* out_width, uint32_t* out_height);

}  // namespace ovx_engine
