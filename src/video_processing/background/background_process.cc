/*
 * Swaps the background of an I420 frame in place for a blurred copy of itself or for a prepared
 * JPEG picture. ProcessFrame gives the new frame to the segmentation, gets an earlier frame and
 * its mask back in the same buffer, builds the background for the mode and blends the two under
 * the mask. Buffers, blur scale and radius belong to one frame size, and a new size rebuilds them
 * and forces the picture to be loaded again. The work buffers are members used without a lock, so
 * calls on one object must not overlap.
 */
#include "video_processing/background/background_process.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <jpeglib.h>
}

#include "common_video/convert/i420_convert.h"
#include "common_video/convert/rgb_planar.h"
#include "common_video/resize/plane_resize.h"
#include "common_video/resize/roi_resize.h"
#include "system_wrappers/file_wrapper.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// A decoded picture: RGB (3 channels) or grey (1).
struct Picture {
  uint32_t width = 0, height = 0;
  int channels = 0;
  // Rows are packed with no padding, width * channels bytes each.
  std::vector<uint8_t> pixels;
};

// base has to stay the first member: libjpeg knows just a pointer to it, and JumpOut casts that
// pointer back to the whole struct.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};
// libjpeg does not expect error_exit to return, so this goes back to the setjmp in LoadJpg.
[[noreturn]] void JumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
// Replaces libjpeg's default, which prints to stderr.
void Quiet(j_common_ptr) {}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Decodes with the smallest reduction that still covers a frame of w x h in either orientation. A corrupt
// file fails the load; it never ends the process. -12 for a picture under 3 pixels, -1 for a bad one.
int32_t LoadJpg(FILE* file, uint32_t w, uint32_t h, Picture& out) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpOut;
  errors.base.output_message = Quiet;
  int32_t result = -1;
  // An error inside libjpeg lands here again with 1 and skips the block. result is still -1 then,
  // as it is assigned after the last call that can jump. Keep objects with destructors out of this
  // block: longjmp would pass over them.
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (info.image_width < 3 || info.image_height < 3) {
      result = -12;
    } else if (info.image_width <= 16384 && info.image_height <= 16384) {
      const double iw = info.image_width, ih = info.image_height;
      // Averages the larger side ratio of both orientations; from 1.5 up, the nearest of 2, 4 and
      // 8 becomes the denominator. For 4000 x 3000 on a 1280 x 720 frame the ratios are about 4.17
      // and 5.56, so q is about 4.86 and the picture decodes at 1/4, as 1000 x 750.
      // GetReplaceImage makes up the remaining difference.
      const double q = (std::max(iw / w, ih / h) + std::max(iw / h, ih / w)) / 2;
      info.scale_num = 1;
      info.scale_denom = 1;
      if (q >= 1.5)
        info.scale_denom = std::abs(q - 4) > std::abs(q - 8) ? 8 : (std::abs(q - 4) <= std::abs(q - 2) ? 4 : 2);
      // Grey files stay at one channel. A colour space that libjpeg cannot convert to RGB ends in
      // JumpOut, and so in -1.
      if (info.jpeg_color_space != JCS_GRAYSCALE) info.out_color_space = JCS_RGB;
      jpeg_start_decompress(&info);
      // The output sizes are read after jpeg_start_decompress, when they reflect the reduction
      // chosen above.
      out.width = info.output_width;
      out.height = info.output_height;
      out.channels = info.output_components;
      out.pixels.assign(size_t{out.width} * out.height * static_cast<size_t>(out.channels), 0);
      while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + size_t{info.output_scanline} * out.width * static_cast<size_t>(out.channels);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
      }
      jpeg_finish_decompress(&info);
      result = out.channels == 3 || out.channels == 1 ? 0 : -13;
    }
  }
  // Reached after success, refusal and a jump alike, so the decoder's memory is released on each
  // of these ways out.
  jpeg_destroy_decompress(&info);
  return result;
}

// The picture scaled uniformly to cover dw x dh and cut at its centre, as I420. 0, -2, -13 or a resizer's code.
int32_t GetReplaceImage(const Picture& p, uint32_t dw, uint32_t dh, std::vector<uint8_t>& out) {
  const size_t area = size_t{dw} * dh;
  // 128 is neutral chroma, so a grey picture needs its luma plane written and nothing more.
  out.assign(area * 3 / 2, 128);
  if (p.channels != 3 && p.channels != 1) {
    OVX_TRACE(kModuleAll, kLevelError, 0, "channel type error");
    return -13;
  }
  if (p.width == dw && p.height == dh) {
    if (p.channels == 3) return I420FromRGB(p.pixels.data(), out.data(), dw, dh);
    std::copy(p.pixels.begin(), p.pixels.begin() + static_cast<std::ptrdiff_t>(area), out.begin());
    return 0;
  }
  const float sx = static_cast<float>(dw) / static_cast<float>(p.width);
  const float sy = static_cast<float>(dh) / static_cast<float>(p.height);
  RoiRect roi{0, 0, static_cast<int32_t>(dw), static_cast<int32_t>(dh)};
  float k = 0;
  // The larger factor covers both sides, and the excess of the other side is cut evenly. A 640 x
  // 480 picture for 1280 x 720 has factors 2 and 1.5: k is 2, the scaled height 960, and roi.y
  // (960 - 720) / 2 = 120. The resizers take the inverse, 0.5.
  if (sx > sy) {
    k = sx;
    roi.y = (2 * static_cast<int32_t>(static_cast<float>(p.height) * k / 2) - static_cast<int32_t>(dh)) / 2;
  } else {
    k = sy;
    roi.x = (2 * static_cast<int32_t>(static_cast<float>(p.width) * k / 2) - static_cast<int32_t>(dw)) / 2;
  }
  if (p.channels == 1) {
    const int32_t r = ResizeRoiRegion(p.pixels.data(), out.data(), p.width, p.height, roi, 1 / k);
    if (r != 0) OVX_TRACE(kModuleAll, kLevelError, 0, "ResizeRoiRegion error");
    return r;
  }
  std::vector<uint8_t> planes(area * 3);
  const int32_t r = ResizeRGB24ToRGBPlanarRoi(p.pixels.data(), planes.data(), p.width, p.height, roi, 1 / k);
  if (r != 0) {
    OVX_TRACE(kModuleAll, kLevelError, 0, "ResizeRGBRoiRegion error");
    return r;
  }
  return ConvertRGBPlanarToI420(planes.data(), out.data(), dw, dh);
}

// Averages s x s blocks: the reduction before the blur must not alias fine detail into coarse stripes.
void BoxReduce(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t s) {
  // Columns and rows beyond the last whole block are left out: a width of 1366 with s = 8 gives
  // 170 columns and ignores the last 6.
  const uint32_t dw = w / s, dh = h / s;
  std::vector<uint32_t> sums(dw);
  for (uint32_t y = 0; y < dh; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t k = 0; k < s; ++k) {
      const uint8_t* row = src + size_t{y * s + k} * w;
      for (uint32_t x = 0; x < dw; ++x) {
        for (uint32_t j = 0; j < s; ++j) sums[x] += row[x * s + j];
      }
    }
    // Half the block's pixel count is added to round to nearest: for s = 2, a sum of 10 gives (10
    // + 2) / 4 = 3.
    for (uint32_t x = 0; x < dw; ++x) dst[size_t{y} * dw + x] = static_cast<uint8_t>((sums[x] + s * s / 2) / (s * s));
  }
}

}  // namespace

// Judges by content, not by file name. Each test checks the length first, so a file shorter than
// eight bytes is not read past its end.
int BackgroundProcess::GetImageType(const uint8_t* head, size_t length) {
  if (length >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return 1;
  if (length >= 2 && head[0] == 0xFF && head[1] == 0xD8) return 2;
  if (length >= 6 && std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') && head[5] == 'a')
    return 3;
  if (length >= 2 && head[0] == 'B' && head[1] == 'M') return 4;
  return 0;
}

BackgroundProcess::BackgroundProcess(SegmentationService& service, const CpuInfo& cpu)
    : service_(service),
      cpu_(cpu),
      segment_(std::make_unique<BGSegment>(service)),
      gaussian_(blur::SelectGaussian(cpu)),
      blend_(blur::SelectBlend(cpu)) {}

BackgroundProcess::~BackgroundProcess() {
  segment_.reset();
  OVX_TRACE(kModuleAll, kLevelInfo, 0, "BackgroundProcess deinit!");
}

int32_t BackgroundProcess::InitFixedPara() {
  const int32_t r = segment_->LoadPrivResources();
  if (r != 0) OVX_TRACE(kModuleAll, kLevelError, 0, "failed to Init for m_segWindowsInst!");
  return r;
}

int32_t BackgroundProcess::InitAdaptivePara(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  const size_t area = size_t{width} * height;
  // The blur runs on a picture reduced so that the effective radius stays large.
  scale_ = area > 518400 ? 8 : area > 129600 ? 4 : area > 14400 ? 2 : 1;
  // Scales 8, 4, 2 and 1 give radii 8, 12, 14 and 16, which reach over 64, 48, 28 and 16 pixels of
  // the full frame. A 1280 x 720 frame has 921600 pixels and gets scale 8. All four radii are
  // even, so the chroma planes can use exactly half.
  radius_ = 16 - (scale_ & ~1);
  int32_t taps = 0;
  try {
    m_finalMaskY.assign(area, 0);
    m_pFinalMaskUV.assign(area / 4, 0);
    m_pBackImg.assign(area * 3 / 2, 0);
    taps = InitBlurBuffer();
  } catch (const std::bad_alloc&) {
    // Nothing is kept for this size, so the next frame tries again.
    ReleaseAdaptivePara();
    return -2;
  }
  // The replacement picture is prepared for the new size from the file again.
  m_replaceImgPath.clear();
  replace_ready_ = false;
  replace_loaded_path_ = false;
  // Queued images belong to the old size, while ReadFrame now fills buffers made for the new one.
  segment_->ClearImgQueues();
  return taps;
}

// The blur's work buffer: the reduced picture and, after it, the border-extended copy of one plane. Then
// the taps for the radius. Runs out of memory as the buffers do.
int32_t BackgroundProcess::InitBlurBuffer() {
  const size_t sw = width_ / static_cast<uint32_t>(scale_), sh = height_ / static_cast<uint32_t>(scale_);
  const size_t r = static_cast<size_t>(radius_);
  // For 1280 x 720 the reduced picture is 160 x 90 and the radius 8: 21600 bytes for its planes
  // and 176 x 106 = 18656 for the border copy. One border area serves the three planes in turn,
  // because chroma is smaller and has half the radius.
  m_resizeFrame.assign(sw * sh * 3 / 2 + (sw + 2 * r) * (sh + 2 * r), 0);
  return InitGaussianFilter(radius_);
}

void BackgroundProcess::ReleaseAdaptivePara() {
  // Zero sides match no accepted frame, so the next ProcessFrame sees a new size and allocates
  // again.
  width_ = height_ = 0;
  m_finalMaskY = {};
  m_pFinalMaskUV = {};
  m_pBackImg = {};
  m_resizeFrame = {};
}

int32_t BackgroundProcess::InitGaussianFilter(int radius) {
  m_gaussMatrixY = blur::LumaTaps(radius);
  m_gaussMatrixUV = blur::ChromaTaps(radius);
  return m_gaussMatrixY.empty() || m_gaussMatrixUV.empty() ? -2 : 0;
}

int32_t BackgroundProcess::SeparateGaussianFilter(uint8_t* plane, const uint8_t* kernel, int width, int height,
                                                  uint8_t* work, int radius) {
  if (!blur::PadBorder(plane, work, width, height, radius)) return -2;
  gaussian_(plane, kernel, width, height, work, radius);
  return 0;
}

void BackgroundProcess::MaskBlendPlane(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride,
                                       int left, int top, int width, int height) {
  blend_(frame, mask, background, stride, left, top, width, height);
}

void BackgroundProcess::MaskBlendI420(uint8_t* frame, const uint8_t* background) {
  const int w = static_cast<int>(width_), h = static_cast<int>(height_);
  // Planes lie back to back with a stride equal to their width. At 640 x 360 the chroma planes
  // start at 230400 and 288000, and both use the same half-size mask.
  const size_t luma = size_t{width_} * height_, chroma = luma / 4;
  MaskBlendPlane(frame, m_finalMaskY.data(), background, w, 0, 0, w, h);
  for (size_t p = 0; p < 2; ++p) {
    MaskBlendPlane(frame + luma + p * chroma, m_pFinalMaskUV.data(), background + luma + p * chroma, w / 2, 0, 0, w / 2,
                   h / 2);
  }
}

int32_t BackgroundProcess::ProcessFrame(uint8_t* i420, uint32_t width, uint32_t height, int32_t mode,
                                        const std::string& picture_path) {
  // Odd sides are refused because the chroma planes and their mask are exactly half as wide and
  // high.
  if (i420 == nullptr || width < 2 || height < 2 || (width & 1) || (height & 1)) return -1;
  // Every buffer is keyed on both sides, so 480 x 480 then 640 x 360 cannot reuse a buffer of the first.
  if (width != width_ || height != height_) {
    const int32_t r = InitAdaptivePara(width, height);
    if (r != 0) return r;
  }
  // The new frame must be handed over before ReadFrame, which puts an earlier one into the same
  // buffer.
  segment_->WriteFrame(i420, width, height);
  const int32_t read = segment_->ReadFrame(i420, m_finalMaskY.data(), width, height);
  // Without a mask nothing is blended, and the segmentation's code goes to the caller unchanged.
  if (read != 0) return read;
  ResizeBilinear(m_finalMaskY.data(), width, height, m_pFinalMaskUV.data(), width / 2, height / 2);
  if (mode == kBlur) {
    // Blurring forgets the picture, so a later return to replacing reads the file again, even
    // after a failed load.
    if (replace_loaded_path_) {
      m_replaceImgPath.clear();
      replace_loaded_path_ = false;
    }
    return BackgroundBlurProcess(i420);
  }
  if (mode == kReplace) return BackgroundReplaceProcess(i420, picture_path);
  // Other modes, kOff included, still go through the segmentation and return its delayed frame
  // unblended.
  return 0;
}

int32_t BackgroundProcess::BackgroundBlurProcess(uint8_t* i420) {
  const uint32_t w = width_, h = height_, s = static_cast<uint32_t>(scale_);
  const uint32_t sw = w / s, sh = h / s;
  const size_t luma = size_t{w} * h, chroma = luma / 4;
  const size_t small_luma = size_t{sw} * sh, small_chroma = size_t{sw / 2} * (sh / 2);
  // At scale 1 the blur works directly in m_pBackImg, so its result already has the full size and
  // the enlargement below is skipped.
  uint8_t* small = s > 1 ? m_resizeFrame.data() : m_pBackImg.data();
  uint8_t* border = m_resizeFrame.data() + small_luma * 3 / 2;
  if (s > 1) {
    BoxReduce(i420, w, h, small, s);
    // Reducing the half-size plane by s gives the same size as halving the reduced luma: at width
    // 1366 and s = 8, 683 / 8 and 170 / 2 are both 85.
    BoxReduce(i420 + luma, w / 2, h / 2, small + small_luma, s);
    BoxReduce(i420 + luma + chroma, w / 2, h / 2, small + small_luma + small_chroma, s);
  } else {
    std::memcpy(m_pBackImg.data(), i420, luma * 3 / 2);
    border = m_resizeFrame.data() + luma * 3 / 2;
  }
  const int r = radius_;
  if (SeparateGaussianFilter(small, m_gaussMatrixY.data(), static_cast<int>(sw), static_cast<int>(sh), border, r) !=
      0) {
    return -2;
  }
  for (int p = 0; p < 2; ++p) {
    uint8_t* plane = small + small_luma + static_cast<size_t>(p) * small_chroma;
    // Chroma has half the resolution, so half the radius blurs the same part of the picture. The
    // border area is overwritten for each plane.
    if (SeparateGaussianFilter(plane, m_gaussMatrixUV.data(), static_cast<int>(sw / 2), static_cast<int>(sh / 2),
                               border, r / 2) != 0) {
      return -2;
    }
  }
  if (s > 1) {
    ResizeBilinear(small, sw, sh, m_pBackImg.data(), w, h);
    ResizeBilinear(small + small_luma, sw / 2, sh / 2, m_pBackImg.data() + luma, w / 2, h / 2);
    ResizeBilinear(small + small_luma + small_chroma, sw / 2, sh / 2, m_pBackImg.data() + luma + chroma, w / 2, h / 2);
  }
  // The frame is first written here, so the -2 returns above leave it as ReadFrame delivered it.
  MaskBlendI420(i420, m_pBackImg.data());
  return 0;
}

int32_t BackgroundProcess::CreateReplaceImg(const std::string& path) {
  // The path is UTF-8; the system wrapper opens it through the wide-character call where there is one.
  std::unique_ptr<FILE, FileCloser> file(OpenCanonicalFile(path, "rb"));
  if (file == nullptr) return -10;
  uint8_t head[8] = {};
  const size_t got = std::fread(head, 1, sizeof(head), file.get());
  if (GetImageType(head, got) != 2) return -11;
  // The type check consumed the first bytes, and the decoder needs the file from its start.
  std::rewind(file.get());
  // A picture whose decoding or placing finds no memory counts as one that cannot be read.
  try {
    Picture picture;
    const int32_t decoded = LoadJpg(file.get(), width_, height_, picture);
    // Decoding failures other than a too small picture all become -10, the code for an unreadable
    // file.
    if (decoded != 0) return decoded == -12 ? -12 : -10;
    // Both results use the frame's two sides: for 720 x 1280, W is made as 1280 x 720 and H as 720
    // x 1280.
    const uint32_t large = std::max(width_, height_), small = std::min(width_, height_);
    const int32_t landscape = GetReplaceImage(picture, large, small, m_pReplaceImgW);
    if (landscape != 0) return landscape;
    return GetReplaceImage(picture, small, large, m_pReplaceImgH);
  } catch (const std::bad_alloc&) {
    return -10;
  }
}

int32_t BackgroundProcess::BackgroundReplaceProcess(uint8_t* i420, const std::string& path) {
  // The path is noted before loading, so a bad file is opened and reported once rather than per
  // frame. Later frames with that path stop at the replace_ready_ test, until the path or frame
  // size changes or a blurred frame comes between.
  if (!replace_loaded_path_ || path != m_replaceImgPath) {
    m_replaceImgPath = path;
    replace_loaded_path_ = true;
    replace_ready_ = false;
    const int32_t r = CreateReplaceImg(path);
    // Each failure is logged and reported by the name of the status value the application gets.
    const auto report = [&](int32_t value, const char* text) {
      OVX_TRACE(kModuleAll, kLevelError, 0, "%s", text);
      Trace::AddReport("LOG_BACK_GROUND", "%s", text);
      Report(value);
    };
    if (r == -12) report(kBgErrorImageSize, "OVX_V_BG_ERROR_IMG_SIZE_MCU!");
    if (r == -11) report(kBgErrorImageType, "OVX_V_BG_ERROR_IMG_TYPE_MCU!");
    if (r == -10) report(kBgErrorImagePath, "OVX_V_BG_ERROR_IMG_PATH_MCU!");
    if (r != 0) return r;  // -12 too small, -11 not a JPEG, -10 missing or unreadable; later frames get -10
    replace_ready_ = true;
  }
  if (!replace_ready_) return -10;
  // Picks the picture whose orientation matches the frame, so its planes have the frame's exact
  // size; a square frame takes W.
  MaskBlendI420(i420, (width_ < height_ ? m_pReplaceImgH : m_pReplaceImgW).data());
  return 0;
}

}  // namespace ovx_engine
