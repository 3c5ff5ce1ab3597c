/*
 * Feeds an I420 picture to libjpeg one row at a time, repeating each chroma sample so that every
 * pixel becomes a full YCbCr triple.
 */
#include "snapshot.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// After the C library headers: it needs FILE and size_t declared.
#include <jpeglib.h>

namespace call {

bool WriteJpeg(const char* path, const uint8_t* i420, uint32_t width, uint32_t height, int quality) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which already reports through
  // it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  // The defaults depend on in_color_space, so that is set first; the quality follows because the
  // defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const uint8_t* u_plane = i420 + static_cast<size_t>(width) * height;
  // For 640x480, U starts at byte 307200 and V at 384000.
  const uint8_t* v_plane = u_plane + static_cast<size_t>(width / 2) * (height / 2);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (info.next_scanline < height) {
    const uint32_t y = info.next_scanline;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x] = i420[static_cast<size_t>(y) * width + x];
      row[3 * x + 1] = u_plane[static_cast<size_t>(y / 2) * (width / 2) + x / 2];
      row[3 * x + 2] = v_plane[static_cast<size_t>(y / 2) * (width / 2) + x / 2];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Closing flushes buffered bytes, so a late write error shows here.
  return std::fclose(file) == 0;
}

}  // namespace call
