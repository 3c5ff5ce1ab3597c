#pragma once
// The snapshot of --snapshot: a received picture as a JPEG file.
#include <cstdint>

namespace call {

// Writes an I420 picture as a baseline JPEG of the given quality; false when the file cannot be written.
bool WriteJpeg(const char* path, const uint8_t* i420, uint32_t width, uint32_t height, int quality);

}  // namespace call
