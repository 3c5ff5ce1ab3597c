#include "common_video/jpeg/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#include "common_video/buffer/work_buffer.h"

namespace ovx_engine {
namespace {

// The library reports errors through error_exit, which must not return: jump back into the call.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}
void SilentMessage(j_common_ptr /*info*/) {}

void InstallErrors(ErrorManager& errors, jpeg_common_struct& info) {
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.output_message = SilentMessage;
}

// ---- encoder ----

// What one compression owns; freed after the call whichever way it ends.
struct EncodeState {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  bool created = false;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;  // NOLINT(runtime/int): the library's type
  WorkBuffer<uint8_t> band;    // padded rows handed to the library
};

// Runs the library calls; only trivially destructible locals live here, since a long jump skips
// destructors. Returns false on a library error.
bool Compress(EncodeState& s, const uint8_t* picture, uint32_t width, uint32_t height) {
  if (setjmp(s.errors.jump) != 0) return false;
  jpeg_create_compress(&s.info);
  s.created = true;
  jpeg_mem_dest(&s.info, &s.out, &s.out_size);
  s.info.image_width = width;
  s.info.image_height = height;
  s.info.input_components = 3;
  s.info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&s.info);
  s.info.raw_data_in = TRUE;
  s.info.comp_info[0].h_samp_factor = 2;
  s.info.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    s.info.comp_info[c].h_samp_factor = 1;
    s.info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&s.info, TRUE);

  // The library reads whole blocks: every row it is given holds the padded width, the last column and row
  // of the picture repeated.
  const uint32_t luma_pad = (width + 15) & ~15u;
  const uint32_t chroma_pad = luma_pad / 2;
  const uint32_t cw = width / 2, ch = height / 2;
  uint8_t* luma_rows = s.band.data();
  uint8_t* u_rows = luma_rows + 16 * luma_pad;
  uint8_t* v_rows = u_rows + 8 * chroma_pad;
  const uint8_t* y_plane = picture;
  const uint8_t* u_plane = picture + static_cast<size_t>(width) * height;
  const uint8_t* v_plane = u_plane + static_cast<size_t>(cw) * ch;
  JSAMPROW y_ptrs[16], u_ptrs[8], v_ptrs[8];
  JSAMPARRAY planes[3] = {y_ptrs, u_ptrs, v_ptrs};
  auto fill = [](uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t padded) {
    std::memcpy(dst, src, n);
    std::memset(dst + n, src[n - 1], padded - n);
  };
  for (uint32_t j = 0; j < height; j += 16) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t row = j + i < height ? j + i : height - 1;
      y_ptrs[i] = luma_rows + i * luma_pad;
      fill(y_ptrs[i], y_plane + static_cast<size_t>(row) * width, width, luma_pad);
    }
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t row = j / 2 + i < ch ? j / 2 + i : ch - 1;
      u_ptrs[i] = u_rows + i * chroma_pad;
      v_ptrs[i] = v_rows + i * chroma_pad;
      fill(u_ptrs[i], u_plane + static_cast<size_t>(row) * cw, cw, chroma_pad);
      fill(v_ptrs[i], v_plane + static_cast<size_t>(row) * cw, cw, chroma_pad);
    }
    jpeg_write_raw_data(&s.info, planes, 16);
  }
  jpeg_finish_compress(&s.info);
  return true;
}

// ---- decoder ----

void InitSource(j_decompress_ptr) {}
boolean FillInput(j_decompress_ptr) { return FALSE; }  // no more data: the library suspends
void SkipInput(j_decompress_ptr info, long count) {    // NOLINT(runtime/int): the library's type
  if (count <= 0) return;
  jpeg_source_mgr* src = info->src;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) {
    src->bytes_in_buffer = 0;
  } else {
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
  }
}
void TermSource(j_decompress_ptr) {}

struct Component {
  uint32_t h = 1, v = 1;  // sampling factors
  uint32_t stride = 0;    // padded samples a row
  uint32_t rows = 0;      // padded rows
  WorkBuffer<uint8_t> plane;
};

struct DecodeState {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_source_mgr source{};
  bool created = false;
  bool started = false;
  Component comp[3];
  uint32_t width = 0, height = 0, hmax = 1, vmax = 1;
};

enum class Step { kOk, kRefused, kFailed };

Step ReadHeader(DecodeState& s, std::span<const uint8_t> jpeg) {
  if (setjmp(s.errors.jump) != 0) return Step::kFailed;
  jpeg_create_decompress(&s.info);
  s.created = true;
  s.source.init_source = InitSource;
  s.source.fill_input_buffer = FillInput;
  s.source.skip_input_data = SkipInput;
  s.source.resync_to_restart = jpeg_resync_to_restart;
  s.source.term_source = TermSource;
  s.source.next_input_byte = jpeg.data();
  s.source.bytes_in_buffer = jpeg.size();
  s.info.src = &s.source;
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return Step::kFailed;
  if (s.info.num_components != 3 || s.info.progressive_mode) return Step::kRefused;
  if (s.info.image_width == 0 || s.info.image_height == 0 || s.info.image_width > JpegDecoder::kMaxSide ||
      s.info.image_height > JpegDecoder::kMaxSide) {
    return Step::kRefused;
  }
  const jpeg_component_info* ci = s.info.comp_info;
  s.hmax = static_cast<uint32_t>(s.info.max_h_samp_factor);
  s.vmax = static_cast<uint32_t>(s.info.max_v_samp_factor);
  // Luma carries the full sampling, chroma one sample per block of it, at most 2 x 2.
  if (s.hmax > 2 || s.vmax > 2 || static_cast<uint32_t>(ci[0].h_samp_factor) != s.hmax ||
      static_cast<uint32_t>(ci[0].v_samp_factor) != s.vmax) {
    return Step::kRefused;
  }
  for (int c = 1; c < 3; ++c) {
    if (ci[c].h_samp_factor != 1 || ci[c].v_samp_factor != 1) return Step::kRefused;
  }
  s.info.raw_data_out = TRUE;
  s.info.out_color_space = JCS_YCbCr;
  s.info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&s.info);
  s.started = true;
  // The library may rewrite its header fields while it reads to the end of the data (a second frame
  // header in a corrupt stream): the planes are laid out, and read back, with the sizes decoded now.
  s.width = s.info.image_width;
  s.height = s.info.image_height;
  return Step::kOk;
}

// Decodes every band into padded component planes, so the library never writes past them.
Step ReadPlanes(DecodeState& s) {
  if (setjmp(s.errors.jump) != 0) return Step::kFailed;
  const uint32_t band = s.vmax * DCTSIZE;
  JSAMPROW rows[3][2 * DCTSIZE];
  JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
  while (s.info.output_scanline < s.height) {
    const uint32_t line = s.info.output_scanline;
    for (int c = 0; c < 3; ++c) {
      Component& k = s.comp[c];
      const uint32_t first = line / s.vmax * k.v;
      if (first + k.v * DCTSIZE > k.rows) return Step::kFailed;
      for (uint32_t r = 0; r < k.v * DCTSIZE; ++r)
        rows[c][r] = k.plane.data() + static_cast<size_t>(first + r) * k.stride;
    }
    if (jpeg_read_raw_data(&s.info, planes, band) == 0) return Step::kFailed;  // the data ran out
  }
  jpeg_finish_decompress(&s.info);
  return Step::kOk;
}

}  // namespace

int32_t JpegEncoder::Encode(RawImage& image) {
  const uint32_t width = image.width, height = image.height;
  if (image.buffer == nullptr || image.size == 0 || width < 2 || height < 2) return -1;
  const uint64_t picture_bytes = uint64_t{width} * height * 3 / 2;
  if (width > JpegDecoder::kMaxSide || height > JpegDecoder::kMaxSide || picture_bytes > image.size) return -1;
  EncodeState s;
  InstallErrors(s.errors, *reinterpret_cast<jpeg_common_struct*>(&s.info));
  const uint32_t luma_pad = (width + 15) & ~15u;
  if (!s.band.Resize(static_cast<size_t>(luma_pad) * 16 + static_cast<size_t>(luma_pad / 2) * 16)) return -1;
  const bool ok = Compress(s, image.buffer, width, height);
  int32_t result = -1;
  if (ok && s.out != nullptr && s.out_size <= picture_bytes) {
    std::memcpy(image.buffer, s.out, s.out_size);
    image.size = static_cast<uint32_t>(s.out_size);
    result = 0;
  }
  if (s.created) jpeg_destroy_compress(&s.info);
  std::free(s.out);
  return result;
}

int32_t JpegDecoder::Decode(std::span<const uint8_t> jpeg, uint32_t time_stamp, RawImage& output,
                            uint32_t expected_width, uint32_t expected_height) {
  if (jpeg.empty()) return -1;
  DecodeState s;
  InstallErrors(s.errors, *reinterpret_cast<jpeg_common_struct*>(&s.info));
  auto finish = [&](int32_t result) {
    if (s.created) jpeg_destroy_decompress(&s.info);
    return result;
  };
  const Step header = ReadHeader(s, jpeg);
  if (header != Step::kOk) return finish(header == Step::kRefused ? -2 : -1);
  // A camera announcing an odd size sends JPEGs of that size: compare both rounded up to even.
  auto even = [](uint32_t v) { return v + (v & 1); };
  if (expected_width != 0 && (even(s.width) != even(expected_width) || even(s.height) != even(expected_height))) {
    return finish(-2);
  }

  // Padded planes: whole bands of whole blocks for every component.
  if (s.info.output_height != s.height || s.info.output_width != s.width) return finish(-1);
  const uint32_t bands = (s.height + s.vmax * DCTSIZE - 1) / (s.vmax * DCTSIZE);
  for (int c = 0; c < 3; ++c) {
    Component& k = s.comp[c];
    k.h = static_cast<uint32_t>(s.info.comp_info[c].h_samp_factor);
    k.v = static_cast<uint32_t>(s.info.comp_info[c].v_samp_factor);
    k.stride = static_cast<uint32_t>(s.info.comp_info[c].width_in_blocks) * DCTSIZE;
    k.rows = bands * k.v * DCTSIZE;
    if (!k.plane.Resize(static_cast<size_t>(k.stride) * k.rows)) return finish(-1);
  }
  if (ReadPlanes(s) != Step::kOk) return finish(-1);

  const uint32_t w = (s.width + 1) & ~1u, h = (s.height + 1) & ~1u;
  const uint32_t need = w * h * 3 / 2;
  if (output.buffer != nullptr && output.size < need) {
    AlignedFree16(output.buffer);
    output.buffer = nullptr;
    output.size = 0;
  }
  if (output.buffer == nullptr) {
    output.buffer = JpegAlignedMalloc(need);
    if (output.buffer == nullptr) return finish(-1);
    output.size = need;
  }
  // Luma as it is (an odd last column or row repeats, being within the padding), chroma brought to one
  // sample per 2 x 2 luma block by averaging the samples that block covers.
  const Component& luma = s.comp[0];
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t src_row = r < s.height ? r : s.height - 1;
    uint8_t* dst = output.buffer + static_cast<size_t>(r) * w;
    std::memcpy(dst, luma.plane.data() + static_cast<size_t>(src_row) * luma.stride, w);
    if (w > s.width) dst[w - 1] = dst[w - 2];
  }
  const uint32_t cw = w / 2, ch = h / 2;
  for (int c = 1; c < 3; ++c) {
    const Component& k = s.comp[c];
    uint8_t* dst = output.buffer + static_cast<size_t>(w) * h + static_cast<size_t>(c - 1) * cw * ch;
    // Chroma sample (x, y) of this component covers luma hmax x vmax: a 2 x 2 luma block spans 2 / hmax
    // columns and 2 / vmax rows of it.
    for (uint32_t y = 0; y < ch; ++y) {
      const uint32_t y0 = 2 * y / s.vmax, y1 = (2 * y + 1) / s.vmax;
      const uint8_t* r0 = k.plane.data() + static_cast<size_t>(y0) * k.stride;
      const uint8_t* r1 = k.plane.data() + static_cast<size_t>(y1) * k.stride;
      for (uint32_t x = 0; x < cw; ++x) {
        const uint32_t x0 = 2 * x / s.hmax, x1 = (2 * x + 1) / s.hmax;
        dst[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
      }
    }
  }
  output.width = w;
  output.height = h;
  output.length = need;
  output.time_stamp = time_stamp;
  return finish(0);
}

}  // namespace ovx_engine
