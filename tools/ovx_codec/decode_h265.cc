// ovx_codec decode for H.265 streams.
#include "decode_h265.h"

#include <chrono>
#include <cstdio>

#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "md5.h"

namespace ovx_codec {

// Each pass builds a new decoder, so nothing decoded in one pass helps the next. Frames, failures
// and seconds add up over the passes, and the printed speed is therefore an average over all of
// them.
int DecodeH265(const std::vector<uint8_t>& stream, const std::string& yuv_path, const std::string& md5_path, int repeat,
               bool c_only, int threads) {
  std::FILE* yuv = yuv_path.empty() ? nullptr : std::fopen(yuv_path.c_str(), "wb");
  std::FILE* md5 = md5_path.empty() ? nullptr : std::fopen(md5_path.c_str(), "w");
  if ((!yuv_path.empty() && !yuv) || (!md5_path.empty() && !md5)) {
    std::fprintf(stderr, "ovx_codec: cannot open an output file\n");
    if (yuv) std::fclose(yuv);
    if (md5) std::fclose(md5);
    return 1;
  }
  long frames = 0;
  long failures = 0;
  double seconds = 0;
  for (int pass = 0; pass < repeat; ++pass) {
    ovx_h265d::Decoder decoder({}, {}, c_only ? ovx_engine::CpuInfo::Baseline() : ovx_engine::DetectCpu(),
                               threads > 1 ? threads : 0);
    // Pictures that did not decode completely are dropped at output: they are counted here, as the
    // stream's failures, and written nowhere.
    decoder.on_decoded = [&](const ovx_h265d::DecodedPicture& p) { failures += !p.complete; };
    decoder.on_output = [&](const ovx_h265d::DecodedPicture& p) {
      ++frames;
      // Later passes only count pictures, so the files hold the stream once however large the
      // repeat count is.
      if (pass != 0 || (!yuv && !md5)) return;
      Md5 sum;
      for (size_t c = 0; c < 3; ++c) {
        const ovx_h265d::Plane& plane = p.frame->planes[c];
        // The crop is in luma samples and chroma has half as many each way. With a 1088-line luma
        // plane and crop_bottom 8, luma gives 1080 lines and chroma 544 - 4 = 540.
        const int shift = c ? 1 : 0;
        const int x0 = p.crop_left >> shift;
        const int y0 = p.crop_top >> shift;
        const int w = plane.width - ((p.crop_left + p.crop_right) >> shift);
        const int h = plane.height - ((p.crop_top + p.crop_bottom) >> shift);
        for (int y = 0; y < h; ++y) {
          const uint8_t* row = plane.At(x0, y0 + y);
          if (yuv) std::fwrite(row, 1, static_cast<size_t>(w), yuv);
          // One digest runs over the cropped rows of all three planes in turn, the same bytes in
          // the same order as the file gets.
          if (md5) sum.Update(row, static_cast<size_t>(w));
        }
      }
      if (md5) std::fprintf(md5, "%s\n", Md5::Hex(sum.Finish()).c_str());
    };
    const auto start = std::chrono::steady_clock::now();
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto unit = splitter.Next()) decoder.DecodeNalUnit(unit->bytes);
    // Pictures still waiting for their turn in display order come out here, so this must precede
    // the last clock reading and the closing of the files.
    decoder.Flush();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (yuv) std::fclose(yuv);
  if (md5) std::fclose(md5);
  std::printf("frames=%ld seconds=%.3f fps=%.1f\n", frames, seconds, seconds > 0 ? frames / seconds : 0.0);
  if (failures) std::fprintf(stderr, "ovx_codec: %ld pictures did not decode completely and were dropped\n", failures);
  return failures ? 1 : 0;
}

}  // namespace ovx_codec
