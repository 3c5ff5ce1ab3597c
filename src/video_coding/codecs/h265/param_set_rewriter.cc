#include "video_coding/codecs/h265/param_set_rewriter.h"

#include <algorithm>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"

namespace ovx_engine {
namespace {

constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kNalIdrWRadl = 19;
constexpr int kNalIdrNLp = 20;
constexpr size_t kNalHeaderBytes = 2;

int NalType(uint8_t first_header_byte) { return (first_header_byte >> 1) & 63; }

// The extension bits that follow the flag's position: the flag itself set, only the screen-content
// extension present, and every tool of it off (H.265 7.3.2.2.3 and 7.3.2.3.3).
struct ExtensionField {
  uint32_t value;
  int bits;
};
constexpr ExtensionField kSpsSccExtension[] = {
    {1, 1},  // sps_extension_present_flag
    {0, 1},  // sps_range_extension_flag
    {0, 1},  // sps_multilayer_extension_flag
    {0, 1},  // sps_3d_extension_flag
    {1, 1},  // sps_scc_extension_flag
    {0, 4},  // sps_extension_4bits
    {0, 1},  // sps_curr_pic_ref_enabled_flag
    {0, 1},  // palette_mode_enabled_flag
    {0, 2},  // motion_vector_resolution_control_idc
    {0, 1},  // intra_boundary_filtering_disabled_flag
};
constexpr ExtensionField kPpsSccExtension[] = {
    {1, 1},  // pps_extension_present_flag
    {0, 1},  // pps_range_extension_flag
    {0, 1},  // pps_multilayer_extension_flag
    {0, 1},  // pps_3d_extension_flag
    {1, 1},  // pps_scc_extension_flag
    {0, 4},  // pps_extension_4bits
    {0, 1},  // pps_curr_pic_ref_enabled_flag
    {0, 1},  // residual_adaptive_colour_transform_enabled_flag
    {0, 1},  // pps_palette_predictor_initializers_present_flag
};

using ParseFlag = bool (*)(std::span<const uint8_t>, HevcExtensionFlagPosition&);

bool RewriteParamSet(std::span<const uint8_t> nal, std::span<const ExtensionField> extension, ParseFlag parse,
                     std::vector<uint8_t>& out) {
  if (nal.size() <= kNalHeaderBytes || nal.size() > kMaxRewrittenParamSetBytes) return false;
  std::vector<uint8_t> rbsp;
  ovx_bitstream::RemoveEmulationPrevention(nal.subspan(kNalHeaderBytes), rbsp);
  HevcExtensionFlagPosition flag;
  if (!parse(rbsp, flag)) return false;

  // Every bit before the flag as it was, then the extension in the flag's place.
  ovx_bitstream::BitReader reader(rbsp);
  ovx_bitstream::BitWriter writer;
  for (size_t left = flag.bit; left > 0;) {
    const int n = static_cast<int>(std::min<size_t>(left, 32));
    writer.PutBits(reader.ReadBits(n), n);
    left -= static_cast<size_t>(n);
  }
  for (const ExtensionField& field : extension) writer.PutBits(field.value, field.bits);
  writer.PutTrailingBits();

  // A four-byte start code and the unit's own header.
  std::vector<uint8_t> unit = {0, 0, 0, 1, nal[0], nal[1]};
  HevcAddEmulationPrevention(writer.bytes(), unit);
  if (unit.size() > kMaxRewrittenParamSetBytes) return false;
  out = std::move(unit);
  return true;
}

// A NAL unit found by the scan: where its start code is and where its header starts.
struct ScannedUnit {
  size_t start_code = 0;
  size_t header = 0;
  int type = -1;
};

}  // namespace

HevcStartCode HevcFindStartCode(std::span<const uint8_t> data) {
  if (data.size() <= 2) return {};
  const auto found = ovx_bitstream::FindStartCode(data);
  if (!found) return {};
  return {static_cast<ptrdiff_t>(found->offset), static_cast<int>(found->length)};
}

size_t HevcAddEmulationPrevention(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out) {
  const size_t before = out.size();
  ovx_bitstream::InsertEmulationPrevention(rbsp, out);
  return out.size() - before - rbsp.size();
}

bool ParseHevcSps(std::span<const uint8_t> rbsp, HevcExtensionFlagPosition& position) {
  // The access unit's VPS is not parsed: every id stands for one that bounds nothing, so that the SPS is
  // judged on its own.
  std::vector<ovx_h265d::Vps> vps(16);
  for (auto& v : vps) {
    v.valid = true;
    v.vps_max_dec_pic_buffering.fill(UINT32_MAX);
    v.vps_num_reorder_pics.fill(UINT32_MAX);
  }
  std::vector<ovx_h265d::Sps> sps(16);
  ovx_bitstream::BitReader reader(rbsp);
  if (!ovx_h265d::ParseSps(reader, 0, ovx_h265d::ParamLimits{}, vps.data(), sps.data(), ovx_h265d::ParamLog{}))
    return false;
  const auto parsed = std::find_if(sps.begin(), sps.end(), [](const auto& s) { return s.valid; });
  // Without extensions the parse ends on the flag: it is the last bit read.
  if (parsed == sps.end() || parsed->sps_extension_present_flag || reader.failed()) return false;
  position.bit = reader.BitPosition() - 1;
  return true;
}

bool ParseHevcPps(std::span<const uint8_t> rbsp, HevcExtensionFlagPosition& position) {
  std::vector<ovx_h265d::Pps> pps(64);
  ovx_bitstream::BitReader reader(rbsp);
  if (!ovx_h265d::ParsePps(reader, ovx_h265d::ParamLimits{}, pps.data(), ovx_h265d::ParamLog{})) return false;
  const auto parsed = std::find_if(pps.begin(), pps.end(), [](const auto& p) { return p.valid; });
  if (parsed == pps.end() || parsed->pps_extension_present_flag || reader.failed()) return false;
  position.bit = reader.BitPosition() - 1;
  return true;
}

bool RewriteHevcSps(std::span<const uint8_t> nal, std::vector<uint8_t>& out) {
  return RewriteParamSet(nal, kSpsSccExtension, ParseHevcSps, out);
}

bool RewriteHevcPps(std::span<const uint8_t> nal, std::vector<uint8_t>& out) {
  return RewriteParamSet(nal, kPpsSccExtension, ParseHevcPps, out);
}

bool RewriteHevcParamSets(std::span<uint8_t> buffer, uint32_t& length) {
  if (length > buffer.size()) return false;
  const std::span<const uint8_t> unit(buffer.data(), length);

  // The SPS, PPS and IDR slice as the last three units found, in that order and adjacent.
  ScannedUnit sps, pps, idr;
  ScannedUnit previous;
  size_t from = 0;
  bool found_idr = false;
  while (!found_idr && from < unit.size()) {
    const HevcStartCode code = HevcFindStartCode(unit.subspan(from));
    if (code.length == 0) break;
    ScannedUnit current;
    current.start_code = from + static_cast<size_t>(code.offset);
    current.header = current.start_code + static_cast<size_t>(code.length);
    if (current.header >= unit.size()) break;
    current.type = NalType(unit[current.header]);
    if (current.type == kNalPps && previous.type != kNalSps) return false;
    if (current.type == kNalIdrWRadl || current.type == kNalIdrNLp) {
      if (previous.type != kNalPps) return false;
      idr = current;
      found_idr = true;
    } else if (current.type == kNalSps) {
      sps = current;
    } else if (current.type == kNalPps) {
      pps = current;
    }
    previous = current;
    from = current.header;
  }
  if (!found_idr || sps.type != kNalSps || pps.type != kNalPps) return false;

  std::vector<uint8_t> new_sps, new_pps;
  if (!RewriteHevcSps(unit.subspan(sps.header, pps.start_code - sps.header), new_sps) ||
      !RewriteHevcPps(unit.subspan(pps.header, idr.start_code - pps.header), new_pps))
    return false;

  const size_t tail = unit.size() - idr.start_code;
  const size_t new_length = sps.start_code + new_sps.size() + new_pps.size() + tail;
  if (new_length > buffer.size()) return false;
  uint8_t* const base = buffer.data();
  std::memmove(base + sps.start_code + new_sps.size() + new_pps.size(), base + idr.start_code, tail);
  std::memcpy(base + sps.start_code, new_sps.data(), new_sps.size());
  std::memcpy(base + sps.start_code + new_sps.size(), new_pps.data(), new_pps.size());
  length = static_cast<uint32_t>(new_length);
  return true;
}

}  // namespace ovx_engine
