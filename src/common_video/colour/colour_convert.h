#pragma once
#include <cstddef>
#include <cstdint>

#include "system_wrappers/cpu_info.h"

// Picture-level conversions between I420 and packed YUV or 32-bit and 24-bit RGB. Planes are given with
// their strides; the I420 side of a w x h picture has chroma planes of ((w + 1) / 2) x ((h + 1) / 2), so
// odd sizes convert whole (an odd last row or column pairs with itself). A null plane or a zero size
// converts nothing. The kernels are chosen from cpu; where the tiers' bytes differ, the paths below say how.

namespace ovx_engine {

struct I420Planes {
  uint8_t* y;
  int y_stride;
  uint8_t* u;
  int u_stride;
  uint8_t* v;
  int v_stride;
};
struct ConstI420Planes {
  const uint8_t* y;
  int y_stride;
  const uint8_t* u;
  int u_stride;
  const uint8_t* v;
  int v_stride;
};

int YUY2ToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());
int UYVYToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());
// 32-bit pixels stored B, G, R, A.
int ARGBToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());
int RGBAToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());
int ABGRToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());
// 24-bit pixels stored B, G, R with the bottom row first (the first row in memory is the last image row).
int RGB24ToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                const CpuInfo& cpu = DetectCpu());
// Y plane and interleaved chroma pairs; swap_uv reads V first (NV21).
int NV12ToI420(const uint8_t* src_y, int src_y_stride, const uint8_t* src_uv, int src_uv_stride, bool swap_uv,
               const I420Planes& dst, int width, int height, const CpuInfo& cpu = DetectCpu());
// Planar 4:2:2 and 4:4:4 to I420; chroma rows are averaged with rounding up. A negative height gives a
// bottom-up source (its first row in memory is the picture's last), turned the right way up.
int I422ToI420(const ConstI420Planes& src, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());
int I444ToI420(const ConstI420Planes& src, const I420Planes& dst, int width, int height,
               const CpuInfo& cpu = DetectCpu());

int I420ToARGB(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
               const CpuInfo& cpu = DetectCpu());
int I420ToRGBA(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
               const CpuInfo& cpu = DetectCpu());
int I420ToABGR(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
               const CpuInfo& cpu = DetectCpu());

// The two paths of each entry above. The vector path (the entry's instruction set in the name) takes the
// best rows of its family that cpu runs and returns -1 without converting anything when the colour processor
// word lacks that set or it does not take the arguments (a null plane, a size of 0; RGB24 also a width off
// 16 or a picture that is not packed, I422 and I444 a chroma width off 16 or planes off 16-byte alignment);
// the plain path takes the plain rows. The 32-bit pixel plain paths take each pair's chroma from its first
// pixel (an odd last pixel its own); their vector paths weigh luma with 7-bit coefficients and average each
// 2 x 2 block in two rounded steps, and for widths off 16 leave the last (width % 16) / 2 chroma columns to the
// single-pixel row. The RGB24 vector path truncates below the top two rows, so it may be one below the plain
// bytes there. The packed 4:2:2 paths and the I420-to-RGBA and -ABGR paths give the same bytes on both paths.
// I420ToARGB_C has a formula of its own, 298 (Y - 16) + 409 (V - 128) for red, 298 (Y - 16) - 100 (U - 128)
// - 208 (V - 128) for green and 298 (Y - 16) + 516 (U - 128) for blue, each + 128 >> 8 and clamped (Y 235
// gives 255); its vector path takes the rows' six-bit weights without a rounding term and comes out 5 below
// to 2 above it in blue and up to 3 below it in green and red. I420ToARGB_C converts nothing when the
// destination rows would overlap.
namespace colour {
int YUY2ToI420_Sse2(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu = DetectCpu());
int YUY2ToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height);
int UYVYToI420_Sse2(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu = DetectCpu());
int UYVYToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height);
int ARGBToI420_Ssse3(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                     const CpuInfo& cpu = DetectCpu());
int ARGBToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height);
int RGBAToI420_Ssse3(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                     const CpuInfo& cpu = DetectCpu());
int RGBAToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height);
int ABGRToI420_Ssse3(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                     const CpuInfo& cpu = DetectCpu());
int ABGRToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height);
int I420ToARGB_Ssse3(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
                     const CpuInfo& cpu = DetectCpu());
int I420ToARGB_C(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height);
int I420ToRGBA_Ssse3(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
                     const CpuInfo& cpu = DetectCpu());
int I420ToRGBA_C(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height);
int I420ToABGR_Ssse3(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
                     const CpuInfo& cpu = DetectCpu());
int I420ToABGR_C(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height);
int RGB24ToI420_Mmx(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu = DetectCpu());
int RGB24ToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height);
int I422ToI420_Sse2(const ConstI420Planes& src, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu = DetectCpu());
int I422ToI420_C(const ConstI420Planes& src, const I420Planes& dst, int width, int height);
int I444ToI420_Sse2(const ConstI420Planes& src, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu = DetectCpu());
int I444ToI420_C(const ConstI420Planes& src, const I420Planes& dst, int width, int height);
}  // namespace colour

// The format ids of the two dispatchers, a numbering of their own between them and their callers.
enum ColourFormatId : int {
  kColourYuy2 = 2,
  kColourUyvy = 3,
  kColourBgra32Packed = 7,  // from I420 only: tightly packed BGRA with interpolated chroma
  kColourRgb24BottomUp = 8,
  kColourBgra32 = 12,
  kColourAbgr32 = 13,
  kColourI422 = 15,
  kColourI444 = 16,
  kColourAbgr32In = 17,
  kColourRgba32 = 18,
};

// Converts a picture of the given id into I420 (Y stride dst_stride, chroma stride (dst_stride + 1) / 2, U
// at height x dst_stride, V a quarter of that further; ids 15 and 16 use the packed I420 layout). src_stride
// counts source pixels. Returns (dst_stride / 2) x height x 3 whether or not the id has a conversion.
uint32_t ColorConvertToI420(int id, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                            uint32_t src_stride, uint32_t dst_stride, const CpuInfo& cpu = DetectCpu());

// Converts I420 to the id's pixels and returns the byte count of the result. Ids 7 and 8 read a tightly
// packed I420 picture and interpolate the chroma between neighbouring samples; odd sizes are converted
// over their even part, the last column and row repeating their neighbours.
uint32_t ColorConvertFromI420(int id, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                              uint32_t src_stride, uint32_t dst_stride, const CpuInfo& cpu = DetectCpu());

}  // namespace ovx_engine
