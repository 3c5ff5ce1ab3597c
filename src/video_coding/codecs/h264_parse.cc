/*
 * Walks the NAL units of a stream, cuts out parameter sets or the first slice, and has the H.264
 * decoder library's entries in H264DecoderSlots() read them. The spans are views into the caller's
 * buffer, which must outlive them. _DecodeSliceHeader needs the frame number length that
 * _Dec_ParseSpsInfo reports, less 4, so the parameter sets have to be read before the slices.
 */
#include "video_coding/codecs/h264_parse.h"

#include "bitstream/start_code.h"
#include "video_coding/codecs/h264_decoder_entries.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// 0x67 & 0x1F is 7, an SPS, and 0x65 gives 5, an IDR slice. An empty unit gives -1, which matches
// no type.
int NalType(const ovx_bitstream::NalUnitView& unit) { return unit.bytes.empty() ? -1 : (unit.bytes[0] & 0x1F); }

// The unit with its start code, up to the next start code.
std::span<const uint8_t> WithStartCode(std::span<const uint8_t> stream, const ovx_bitstream::NalUnitView& unit) {
  // unit.bytes must lie inside stream, since the pointer difference serves as the offset of the
  // payload.
  const size_t end = static_cast<size_t>(unit.bytes.data() - stream.data()) + unit.bytes.size();
  return stream.subspan(unit.start_code_offset, end - unit.start_code_offset);
}

void Decoder_log(uint32_t, uint32_t level, int32_t, const char*, ...) {
  // Only the level reaches the log; the library's message and its arguments are dropped.
  VcmLog(VcmLogLevel::kInfo, -1, "DECODER LOG : %u", level);
}

}  // namespace

int32_t _Dec_ParseSpsPps(std::span<const uint8_t> stream, ParameterSets* sets) {
  VcmLog(VcmLogLevel::kDebug, -1, "iStreamLen %zu", stream.size());
  if (stream.empty() || sets == nullptr) {
    VcmLog(VcmLogLevel::kError, -1, "pucSpsPps == NULL");
    return -1;
  }
  *sets = ParameterSets{};
  ovx_bitstream::NalUnitSplitter splitter(stream);
  auto unit = splitter.Next();
  if (!unit) {
    VcmLog(VcmLogLevel::kError, -1, "no nal after buf=0x%p!", static_cast<const void*>(stream.data()));
    return -1;
  }
  // Parameter sets lead the access unit; the first other unit ends the search.
  for (; unit; unit = splitter.Next()) {
    const int type = NalType(*unit);
    if (type == kNalSps) {
      // A later SPS in the leading run replaces an earlier one, whereas _Dec_ParseSpsInfo keeps
      // the first.
      sets->sps = WithStartCode(stream, *unit);
    } else if (type == kNalPps) {
      sets->pps = WithStartCode(stream, *unit);
    } else {
      break;
    }
  }
  // 0 says only that a unit was found: either span may still be empty.
  return 0;
}

int32_t _Dec_ParseSpsInfo(std::span<const uint8_t> stream, SpsInfo* info) {
  if (info == nullptr) return -1;
  *info = SpsInfo{};
  ovx_bitstream::NalUnitSplitter splitter(stream);
  std::span<const uint8_t> sps, pps;
  bool any = false;
  while (auto unit = splitter.Next()) {
    any = true;
    const int type = NalType(*unit);
    if (type == kNalSps && sps.empty()) sps = WithStartCode(stream, *unit);
    if (type == kNalPps && pps.empty()) pps = WithStartCode(stream, *unit);
    if (type == kNalSlice || type == kNalIdrSlice) {
      // The walk stops at the first slice, so parameter sets behind it are not seen.
      info->first_slice_offset = static_cast<int64_t>(unit->start_code_offset);
      break;
    }
  }
  if (!any) {
    VcmLog(VcmLogLevel::kError, -1, "no nal after buf=0x%p!", static_cast<const void*>(stream.data()));
    return -1;
  }
  if (sps.empty() || pps.empty()) {
    VcmLog(VcmLogLevel::kInfo, -1, "no sps or pps, p_sps_buf=0x%p, p_pps_buf=0x%p",
           static_cast<const void*>(sps.data()), static_cast<const void*>(pps.data()));
    // Not a failure: width, height and log2_max_frame_num stay 0, which tells the caller that the
    // pair was incomplete.
    return 0;
  }
  VcmLog(VcmLogLevel::kDebug, -1, "sps_len:%zu, pps_len:%zu", sps.size(), pps.size());
  IH264D_SPS_PPS_INFO parsed{};
  // Each set with its own length: the sets may come in either order.
  auto& slots = H264DecoderSlots();
  if (slots.g_pfnIKV264D_DecodeSpsPps == nullptr) return -1;
  const int32_t result = slots.g_pfnIKV264D_DecodeSpsPps(sps.data(), static_cast<int32_t>(sps.size()), pps.data(),
                                                         static_cast<int32_t>(pps.size()), &parsed, &Decoder_log);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, -1, "IH264DEC_DecodeSpsPps failed in Dec_ParseSpsInfo ret %d", result);
    return -1;
  }
  // Both sets were found ahead of any slice, so a slice cannot sit at offset 0 here; 0 means that
  // none followed.
  if (info->first_slice_offset == 0) info->first_slice_offset = static_cast<int64_t>(stream.size());
  info->width = parsed.iWidth;
  info->height = parsed.iHeight;
  info->profile = parsed.iProfile;
  info->level = parsed.iLevel;
  // The stream stores the value less 4: a parsed 0 means frame numbers of 4 bits.
  info->log2_max_frame_num = parsed.iLog2MaxFrameNumMinus4 + 4;
  VcmLog(VcmLogLevel::kDebug, -1, "width:%d, height:%d, profile:%d, level:%d iLog2MaxFrameNum %d", info->width,
         info->height, info->profile, info->level, info->log2_max_frame_num);
  return 0;
}

int32_t _DecodeSliceHeader(std::span<const uint8_t> stream, int32_t log2_max_frame_num_minus4, bool key_frame_seen,
                           SliceInfo* info) {
  if (info == nullptr) return -1;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  std::span<const uint8_t> slice;
  while (auto unit = splitter.Next()) {
    const int type = NalType(*unit);
    if (type == kNalSlice || type == kNalIdrSlice) {
      // Runs to the end of the stream, so units after the first slice are included.
      slice = stream.subspan(unit->start_code_offset);
      break;
    }
  }
  if (slice.empty()) {
    VcmLog(VcmLogLevel::kError, -1, "not found slice!");
    return -1;
  }
  // Checked after the slice search, so a stream without a slice is reported as such even before
  // the first key frame.
  if (!key_frame_seen) {
    VcmLog(VcmLogLevel::kInfo, -1, "no key frame!!!");
    return -1;
  }
  IH264D_SLICE_INFO parsed{};
  auto& slots = H264DecoderSlots();
  if (slots.g_pfnIKV264D_DecodeSliceHeader == nullptr) return -1;
  const int32_t result = slots.g_pfnIKV264D_DecodeSliceHeader(slice.data(), static_cast<int32_t>(slice.size()),
                                                              log2_max_frame_num_minus4, &parsed, &Decoder_log);
  if (result != 0) {
    VcmLog(VcmLogLevel::kInfo, -1, "iRet 0x%x _iLog2MaxFrameNum %d iFirstMbInSlice %u iFrameNum %u", result,
           log2_max_frame_num_minus4 + 4, parsed.iFirstMbInSlice, parsed.iFrameNum);
  }
  // Filled even when the library failed, so info counts only with a result of 0. A failure returns
  // the library's own code.
  info->first_mb = parsed.iFirstMbInSlice;
  info->frame_num = parsed.iFrameNum;
  return result;
}

bool IsReferenceNal(std::span<const uint8_t> data) {
  const auto start = ovx_bitstream::FindStartCode(data);
  // A start code at the very end has no header byte behind it to read.
  if (!start || start->payload() >= data.size()) return false;
  // 0x41 & 0x60 is 0x40, a reference; 0x01 gives 0, a picture that no other one predicts from.
  return (data[start->payload()] & 0x60) != 0;
}

}  // namespace ovx_engine
