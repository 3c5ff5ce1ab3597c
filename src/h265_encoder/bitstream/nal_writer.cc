/*
 * Describes parameter sets and slice headers as lists of syntax elements, packs the lists into
 * bits and frames the result as NAL units in one stream buffer. The Build functions decide which
 * elements appear and with which values; the writers below them choose the code, add the trailing
 * bits and pass the RBSP to EmitNal, which adds start code, NAL header and emulation prevention. A
 * slice NAL also takes the already coded slice data behind its header. Lists must be built before
 * they are written, and NalOutputReset must precede each access unit. Overflow is remembered in
 * flags and reported as -1 at the end.
 */
#include "h265_encoder/bitstream/nal_writer.h"

#include <bit>
#include <cstring>

namespace ovx_h265e {
namespace {

// A full buffer drops the byte and leaves a lasting mark, so callers can write a whole unit and
// test bOverflow once at the end.
void PutByte(uint8_t byte, H265E_BYTE_BUFFER* out) {
  if (out->uiBytes >= out->uiCapacity) {
    out->bOverflow = 1;
    return;
  }
  out->pucData[out->uiBytes++] = byte;
}

// Position of the highest set bit plus one: 5 gives 3, and 0 gives 0 because countl_zero returns
// 32 for it.
int BitLength(uint32_t v) { return 32 - std::countl_zero(v); }

// Ceil(Log2(n)) for n >= 1.
uint32_t CeilLog2(uint32_t n) { return n <= 1 ? 0 : static_cast<uint32_t>(BitLength(n - 1)); }

// Appends to an element list; a full list sets `failed`.
class PsList {
 public:
  PsList(H265E_PS_ELEMENT* list, int capacity) : list_(list), capacity_(capacity) {}
  void U(uint32_t value, uint32_t bits) { Add(value, H265E_CODE_U, bits); }
  // An Exp-Golomb code has one leading zero for each bit after the first of value + 1: value 4
  // becomes 5 (three bits) and takes 5 bits. The length is informative, as WriteElement uses the
  // bit count of fixed-length elements only.
  void Ue(uint32_t value) { Add(value, H265E_CODE_UE, static_cast<uint32_t>(2 * BitLength(value + 1) - 1)); }
  void Se(int32_t value) {
    // The mapped code serves only to compute the length; the list keeps the signed value, and
    // BitWriteSe maps it again. -3 maps to 6, whose code takes 5 bits.
    const uint32_t code = value > 0 ? 2u * static_cast<uint32_t>(value) - 1 : 2u * static_cast<uint32_t>(-value);
    Add(static_cast<uint32_t>(value), H265E_CODE_SE, static_cast<uint32_t>(2 * BitLength(code + 1) - 1));
  }
  int Finish() {
    // An empty list has no element to mark as last, so it fails just like an overflowed one.
    if (failed_ || count_ == 0) return -1;
    list_[count_ - 1].bLast = 1;
    return count_;
  }

 private:
  void Add(uint32_t value, uint32_t kind, uint32_t bits) {
    if (count_ >= capacity_) {
      failed_ = true;
      return;
    }
    list_[count_++] = H265E_PS_ELEMENT{0, value, kind, bits};
  }
  H265E_PS_ELEMENT* list_;
  int capacity_;
  int count_ = 0;
  bool failed_ = false;
};

void WriteProfileTierLevel(const H265E_PROFILE_TIER_LEVEL& ptl, uint32_t max_sub_layers_minus1, PsList& l) {
  l.U(0, 2);  // general_profile_space
  l.U(0, 1);  // general_tier_flag
  l.U(ptl.general_profile_idc, 5);
  // Compatible with its own profile only.
  for (uint32_t j = 0; j < 32; ++j) {
    // One flag per profile index from 0 to 31, first index first; only the stream's own index gets
    // a 1.
    const uint32_t general_profile_compatibility_flag = j == ptl.general_profile_idc ? 1 : 0;
    l.U(general_profile_compatibility_flag, 1);
  }
  l.U(0, 4);  // progressive, interlaced, non-packed, frame-only
  // These 44 bits and the four flags before them fill the 48 bits between the compatibility flags
  // and the level. They are split because an element holds at most 32 bits.
  l.U(0, 16);
  l.U(0, 16);
  l.U(0, 12);
  l.U(ptl.general_level_idc, 8);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) l.U(0, 2);  // no sub-layer profile or level
  // Sub-layer flags are padded to eight pairs: with max_sub_layers_minus1 at 2, two pairs come
  // from the loop above and six from here, 16 bits in all. A single layer writes neither.
  if (max_sub_layers_minus1 > 0)
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) l.U(0, 2);  // reserved_zero_2bits
}

// vui_parameters(): nothing but the timing.
void BuildVui(const H265E_SPS& s, PsList& l) {
  l.U(0, 1);  // aspect_ratio_info_present_flag
  l.U(0, 1);  // overscan_info_present_flag
  l.U(0, 1);  // video_signal_type_present_flag
  l.U(0, 1);  // chroma_loc_info_present_flag
  l.U(0, 1);  // neutral_chroma_indication_flag
  l.U(0, 1);  // field_seq_flag
  l.U(0, 1);  // frame_field_info_present_flag
  l.U(0, 1);  // default_display_window_flag
  l.U(1, 1);  // vui_timing_info_present_flag
  // The pair gives the clock tick as units divided by scale: 1 and 30 mean a tick of 1/30 second.
  l.U(s.vui_num_units_in_tick, 32);
  l.U(s.vui_time_scale, 32);
  l.U(0, 1);  // vui_poc_proportional_to_timing_flag
  l.U(0, 1);  // vui_hrd_parameters_present_flag
  l.U(0, 1);  // bitstream_restriction_flag
}

void WriteStRps(const H265E_ST_RPS& rps, int idx, const H265E_ST_RPS* previous, PsList& l) {
  // The first set has no earlier one to be predicted from, so its flag is not in the syntax and it
  // has to be coded explicitly.
  if (idx != 0) l.U(rps.bInterRPSPrediction ? 1 : 0, 1);
  if (rps.bInterRPSPrediction && previous != nullptr) {
    const int32_t delta = rps.iDeltaRPS;
    l.U(delta < 0 ? 1 : 0, 1);
    // The sign and the magnitude minus 1 are sent, so a delta of zero cannot be expressed: -2 is
    // written as sign 1 and value 1.
    l.Ue(static_cast<uint32_t>((delta < 0 ? -delta : delta) - 1));
    for (int j = 0; j < rps.iNumRefIdc && j < kMaxRefIdc; ++j) {
      const int idc = rps.aiRefIdc[j];
      // The three cases become one or two flags: 1 is written as "1", 0 as "0 0" and any other
      // value as "0 1". The second flag exists only when the first is 0.
      l.U(idc == 1 ? 1 : 0, 1);
      if (idc != 1) l.U(idc != 0 ? 1 : 0, 1);
    }
    return;
  }
  l.Ue(static_cast<uint32_t>(rps.iNumberOfNegativePictures));
  l.Ue(static_cast<uint32_t>(rps.iNumberOfPositivePictures));
  int32_t prev = 0;
  for (int i = 0; i < rps.iNumberOfNegativePictures; ++i) {
    // Each picture is coded as its distance from the one before, minus 1: deltas -1 and -3 give 0
    // and 1. The list must fall strictly from below zero, or the unsigned value wraps.
    l.Ue(static_cast<uint32_t>(prev - rps.aiDeltaPOC[i] - 1));
    prev = rps.aiDeltaPOC[i];
    l.U(rps.abUsed[i] ? 1 : 0, 1);
  }
  // The positive deltas follow the negative ones in the same array and count upwards from the
  // current picture again: 2 and 4 give 1 and 1.
  prev = 0;
  for (int i = rps.iNumberOfNegativePictures; i < rps.iNumberOfNegativePictures + rps.iNumberOfPositivePictures; ++i) {
    l.Ue(static_cast<uint32_t>(rps.aiDeltaPOC[i] - prev - 1));
    prev = rps.aiDeltaPOC[i];
    l.U(rps.abUsed[i] ? 1 : 0, 1);
  }
}

// Appends to the slice-header list.
class ShList {
 public:
  ShList(H265E_SH_ELEMENT* list, int capacity) : list_(list), capacity_(capacity) {}
  // The id selects the coding through SliceSyntaxKind when the list is written. Only fixed-length
  // elements need bits; Exp-Golomb ones leave it at 0.
  void Add(uint32_t id, uint32_t value, uint32_t bits = 0) {
    if (count_ >= capacity_) {
      failed_ = true;
      return;
    }
    list_[count_++] = H265E_SH_ELEMENT{1, 0, 0, value, id, bits};
  }
  int Finish() {
    if (failed_ || count_ == 0) return -1;
    list_[count_ - 1].bLast = 1;
    return count_;
  }

 private:
  H265E_SH_ELEMENT* list_;
  int capacity_;
  int count_ = 0;
  bool failed_ = false;
};

// Keeps the two's complement pattern so a signed value can travel in the unsigned field;
// WriteElement casts it back for signed codes.
uint32_t SeValue(int32_t v) { return static_cast<uint32_t>(v); }

void WriteElement(uint32_t value, uint32_t kind, uint32_t bits, H265E_BIT_WRITER* state, H265E_BYTE_BUFFER* out) {
  switch (kind) {
    case H265E_CODE_UE:
      BitWriteUe(value, state, out);
      break;
    case H265E_CODE_SE:
      BitWriteSe(static_cast<int32_t>(value), state, out);
      break;
    default:
      BitWriteBits(value, bits, state, out);
  }
}

// Reserves room for one NAL unit in the output list; null when the list is full.
H265E_NAL* NextNal(H265E_NAL_OUTPUT* output) {
  // The slot is only looked up here. EmitNal raises the count after a complete write, so a failed
  // unit does not occupy one.
  if (output->iNalCount >= kMaxNalUnits) return nullptr;
  return &output->astNal[output->iNalCount];
}

// Frames an RBSP (one or two pieces) as a NAL unit at the end of the stream buffer.
int EmitNal(const uint8_t* header, uint32_t header_bytes, const uint8_t* data, uint32_t data_bytes, uint8_t nal_byte0,
            uint8_t nal_byte1, uint32_t nal_type, H265E_NAL_OUTPUT* output) {
  H265E_NAL* nal = NextNal(output);
  if (nal == nullptr) {
    output->bFailed = 1;
    return -1;
  }
  H265E_BYTE_BUFFER out{output->pucBuffer + output->uiBytesUsed, output->uiCapacity - output->uiBytesUsed, 0, 0};
  // If more bytes are marked used than exist, the subtraction above has wrapped; a capacity of
  // zero makes the first byte overflow instead.
  if (output->uiBytesUsed > output->uiCapacity) out.uiCapacity = 0;
  // Four bytes of start code before the first NAL unit of an access unit, three after.
  if (output->iNalCount == 0) PutByte(0, &out);
  PutByte(0, &out);
  PutByte(0, &out);
  PutByte(1, &out);
  PutByte(nal_byte0, &out);
  PutByte(nal_byte1, &out);
  // The zero run starts fresh after the header, which relies on its second byte (the temporal id
  // plus 1) not being zero. Start code and header are written directly, as escaping would destroy
  // the start code.
  int zeros = 0;
  EmulationPreventionCopy(header, header_bytes, &zeros, &out);
  // The same counter goes through both pieces, so they are escaped as one continuous RBSP.
  if (data_bytes > 0) EmulationPreventionCopy(data, data_bytes, &zeros, &out);
  if (out.bOverflow) {
    output->bFailed = 1;
    return -1;
  }
  // Only a complete unit is entered. On overflow the function has returned with the byte and NAL
  // counts unchanged, and the next unit would overwrite the partial bytes.
  nal->uiLength = out.uiBytes;
  nal->pucData = out.pucData;
  nal->eNalType = nal_type;
  output->uiBytesUsed += out.uiBytes;
  ++output->iNalCount;
  // Counts payload bits before escaping, without start code, NAL header or inserted bytes: 10
  // header and 100 data bytes add 880.
  output->ullRbspBits += uint64_t{header_bytes + data_bytes} * 8;
  return 0;
}

}  // namespace

void BitWriteBits(uint32_t uiValue, uint32_t uiBits, H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut) {
  if (uiBits == 0) return;
  // Stray high bits would otherwise run into bits already pending. A 32-bit write needs no mask,
  // and shifting by 32 would be undefined.
  if (uiBits < 32) uiValue &= (1u << uiBits) - 1;
  // ucPartial holds the pending bits at its top end. With 101 pending (0xA0, 3 bits used), writing
  // 3 in 6 bits gives 101000011: byte 0xA1 goes out and one bit stays as 0x80. At most 7 + 32 bits
  // meet here, hence the 64-bit accumulator.
  uint64_t acc = (uint64_t{pState->ucPartial} >> (8 - pState->uiBitsUsed) << uiBits) | uiValue;
  uint32_t total = pState->uiBitsUsed + uiBits;
  while (total >= 8) {
    total -= 8;
    PutByte(static_cast<uint8_t>(acc >> total), pOut);
  }
  pState->uiBitsUsed = total;
  pState->ucPartial = static_cast<uint8_t>(total == 0 ? 0 : (acc << (8 - total)));
}

void BitWriteUe(uint32_t uiValue, H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut) {
  const uint64_t code = uint64_t{uiValue} + 1;
  // The code is that many zeros followed by value + 1: value 4 gives code 5 and length 2, written
  // as 00 101.
  const int length = 63 - std::countl_zero(code);  // bits after the leading one
  BitWriteBits(0, static_cast<uint32_t>(length), pState, pOut);
  // Only the value 0xFFFFFFFF gets here. Its code needs 33 bits, one more than a single
  // BitWriteBits call takes, so the leading one is written separately.
  if (length == 32) {
    BitWriteBits(1, 1, pState, pOut);
    BitWriteBits(static_cast<uint32_t>(code), 32, pState, pOut);
  } else {
    BitWriteBits(static_cast<uint32_t>(code), static_cast<uint32_t>(length + 1), pState, pOut);
  }
}

void BitWriteSe(int32_t iValue, H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut) {
  const int64_t v = iValue;
  // Positive values take the odd codes, zero and negative ones the even codes: 3 becomes 5 and -3
  // becomes 6. The doubling is done in 64 bits because it can leave the 32-bit range.
  BitWriteUe(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v), pState, pOut);
}

void BitWriteTrailingBits(H265E_BIT_WRITER* pState, H265E_BYTE_BUFFER* pOut) {
  // The stop bit is written even when the position is already aligned, which then costs a whole
  // 0x80 byte. With 7 bits pending it completes the byte and no zeros follow.
  BitWriteBits(1, 1, pState, pOut);
  if (pState->uiBitsUsed != 0) BitWriteBits(0, 8 - pState->uiBitsUsed, pState, pOut);
}

uint32_t StreamBufferBytes(int iWidth, int iHeight) {
  const uint64_t columns = (static_cast<uint64_t>(iWidth) + 63) / 64;
  const uint64_t rows = (static_cast<uint64_t>(iHeight) + 63) / 64;
  const uint64_t payload = 4 * uint64_t{kHeaderRbspBytes} + columns * rows * kWorstLcuBytes + rows * 8;
  // Emulation prevention inserts at most one byte for every two payload bytes, the worst case
  // being a run of zeros, so half the payload is added.
  const uint64_t escaped = payload + payload / 2 + 4 * 16;
  // The size is computed in 64 bits and capped, since a plain cast would wrap a huge picture to a
  // small buffer.
  return escaped > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(escaped);
}

void NalOutputReset(H265E_NAL_OUTPUT* pOutput) {
  // The buffer and its capacity are kept; only the fill state restarts. Pointers in earlier NAL
  // entries then refer to bytes that the next units overwrite. A NAL count of zero also brings
  // back the four-byte start code.
  pOutput->uiBytesUsed = 0;
  pOutput->iNalCount = 0;
  pOutput->ullRbspBits = 0;
  pOutput->bFailed = 0;
}

uint32_t EmulationPreventionCopy(const uint8_t* pRbsp, uint32_t uiLength, int* piZeros, H265E_BYTE_BUFFER* pOut) {
  uint32_t inserted = 0;
  int zeros = *piZeros;
  for (uint32_t i = 0; i < uiLength; ++i) {
    const uint8_t byte = pRbsp[i];
    // Two zeros followed by a byte of 0 to 3 would imitate a start code or an escape, so a 3 goes
    // in between: 00 00 00 01 becomes 00 00 03 00 01. The inserted byte ends the run, and the
    // current byte is counted afresh.
    if (zeros >= 2 && byte <= 3) {
      PutByte(3, pOut);
      ++inserted;
      zeros = 0;
    }
    PutByte(byte, pOut);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  *piZeros = zeros;
  return inserted;
}

int WriteParamSetNal(const H265E_PS_ELEMENT* pList, int iCount, uint32_t uiNalType, H265E_NAL_OUTPUT* pOutput) {
  // The RBSP is first assembled unescaped on the stack, because emulation prevention must see
  // whole bytes.
  uint8_t rbsp[kHeaderRbspBytes];
  H265E_BYTE_BUFFER buffer{rbsp, sizeof(rbsp), 0, 0};
  H265E_BIT_WRITER state;
  for (int i = 0; i < iCount; ++i) {
    WriteElement(pList[i].uiValue, pList[i].eKind, pList[i].uiBits, &state, &buffer);
    if (pList[i].bLast) break;
  }
  BitWriteTrailingBits(&state, &buffer);
  if (buffer.bOverflow) {
    pOutput->bFailed = 1;
    return -1;
  }
  // The type sits above the lowest bit of the first header byte, so 32 becomes 0x40. The second
  // byte, 1, stands for layer 0 and temporal id 0.
  return EmitNal(rbsp, buffer.uiBytes, nullptr, 0, static_cast<uint8_t>(uiNalType << 1), 1, uiNalType, pOutput);
}

uint32_t SliceSyntaxKind(uint32_t uiSyntaxId) {
  // Must agree with the ids that BuildSliceHeader adds. An Exp-Golomb element missing from these
  // cases would be treated as fixed-length with 0 bits, and BitWriteBits would silently write
  // nothing.
  switch (uiSyntaxId) {
    case 2:
    case 5:
    case 14:
    case 16:
    case 25:
    case 26:
    case 27:
    case 32:
    case 34:
    case 37:
    case 38:
    case 39:
    case 41:
    case 43:
    case 44:
      return H265E_CODE_UE;
    case 17:
    case 18:
    case 19:
    case 22:
    case 23:
      return H265E_CODE_SE;
    default:
      return H265E_CODE_U;
  }
}

int WriteSliceNal(const H265E_SH_ELEMENT* pList, int iCount, const H265E_SLICE_DATA* pSliceData,
                  H265E_NAL_OUTPUT* pOutput, uint32_t uiNalType, uint32_t uiTemporalIdPlus1) {
  uint8_t rbsp[kHeaderRbspBytes];
  H265E_BYTE_BUFFER buffer{rbsp, sizeof(rbsp), 0, 0};
  H265E_BIT_WRITER state;
  for (int i = 0; i < iCount; ++i) {
    if (pList[i].bPresent)
      WriteElement(pList[i].uiValue, SliceSyntaxKind(pList[i].eSyntaxId), pList[i].uiBits, &state, &buffer);
    if (pList[i].bLast) break;
  }
  // The slice data is appended as whole bytes, so the header has to end on a byte boundary.
  BitWriteTrailingBits(&state, &buffer);  // byte_alignment()
  if (buffer.bOverflow) {
    pOutput->bFailed = 1;
    return -1;
  }
  // The preset header byte is type 1 shifted left by one; a listed type replaces both byte and
  // type, for example 19 gives 0x26.
  uint8_t byte0 = 0x02;
  uint32_t type = 1;
  switch (uiNalType) {
    case 19:
    case 21:
    case 9:
    case 0:
      byte0 = static_cast<uint8_t>(uiNalType << 1);
      type = uiNalType;
      break;
    default:
      break;
  }
  // Without slice data the unit consists of the header alone.
  const uint8_t* data = pSliceData != nullptr ? pSliceData->pucData : nullptr;
  const uint32_t data_bytes = pSliceData != nullptr ? pSliceData->uiBytes : 0;
  return EmitNal(rbsp, buffer.uiBytes, data, data_bytes, byte0, static_cast<uint8_t>(uiTemporalIdPlus1), type, pOutput);
}

int WriteHeaderNals(H265E_HEADER_RECORD* pHeaderRecord, const H265E_SLICE_DATA* pSliceData, H265E_NAL_OUTPUT* pOutput) {
  // A record stands for either one slice or the parameter sets; bSlice decides, and slice data is
  // ignored for the latter.
  if (pHeaderRecord->bSlice)
    return WriteSliceNal(pHeaderRecord->astSlice, pHeaderRecord->iSliceCount, pSliceData, pOutput,
                         pHeaderRecord->nal_unit_type, pHeaderRecord->nuh_temporal_id_plus1);
  // The order matters to a decoder: the SPS refers to the VPS and the PPS to the SPS, so each
  // comes after the set it names.
  const struct {
    const H265E_PS_ELEMENT* list;
    int count;
    uint32_t type;
  } sets[] = {{pHeaderRecord->astVps, pHeaderRecord->iVpsCount, 32},
              {pHeaderRecord->astSps, pHeaderRecord->iSpsCount, 33},
              {pHeaderRecord->astPps, pHeaderRecord->iPpsCount, 34}};
  for (const auto& set : sets) {
    if (pOutput->iNalCount > kMaxParamSetNalUnits) continue;
    if (WriteParamSetNal(set.list, set.count, set.type, pOutput) != 0) return -1;
  }
  return 0;
}

int BuildVps(const H265E_VPS* pVps, H265E_PS_ELEMENT* pList, int iCapacity) {
  PsList l(pList, iCapacity);
  const uint32_t subs = pVps->vps_max_sub_layers_minus1;
  l.U(0, 4);  // vps_video_parameter_set_id
  l.U(3, 2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
  l.U(0, 6);  // vps_max_layers_minus1
  l.U(subs, 3);
  l.U(pVps->vps_temporal_id_nesting_flag, 1);
  l.U(0xffff, 16);
  WriteProfileTierLevel(pVps->stPtl, subs, l);
  l.U(1, 1);  // vps_sub_layer_ordering_info_present_flag
  // The flag above announces an entry for each sub-layer, so subs 2 needs three. All repeat the
  // same limits.
  for (uint32_t i = 0; i <= subs; ++i) {
    l.Ue(pVps->vps_max_dec_pic_buffering_minus1);
    l.Ue(pVps->vps_max_num_reorder_pics);
    l.Ue(pVps->vps_max_latency_increase_plus1);
  }
  l.U(0, 6);  // vps_max_layer_id
  l.Ue(0);    // vps_num_layer_sets_minus1
  l.U(pVps->vps_timing_info_present_flag, 1);
  if (pVps->vps_timing_info_present_flag) {
    l.U(pVps->vps_num_units_in_tick, 32);
    l.U(pVps->vps_time_scale, 32);
    l.U(0, 1);  // vps_poc_proportional_to_timing_flag
    l.Ue(0);    // vps_num_hrd_parameters
  }
  l.U(0, 1);  // vps_extension_flag
  return l.Finish();
}

int BuildSps(const H265E_SPS* pSps, H265E_PS_ELEMENT* pList, int iCapacity) {
  PsList l(pList, iCapacity);
  const H265E_SPS& s = *pSps;
  l.U(0, 4);  // sps_video_parameter_set_id
  l.U(s.sps_max_sub_layers_minus1, 3);
  l.U(s.sps_temporal_id_nesting_flag, 1);
  WriteProfileTierLevel(s.stPtl, s.sps_max_sub_layers_minus1, l);
  l.Ue(0);  // sps_seq_parameter_set_id
  l.Ue(s.chroma_format_idc);
  l.Ue(s.pic_width_in_luma_samples);
  l.Ue(s.pic_height_in_luma_samples);
  l.U(s.conformance_window_flag, 1);
  // The offsets count chroma sample units. In 4:2:0, 1080 lines coded as 1088 need a bottom offset
  // of (1088 - 1080) / 2 = 4.
  if (s.conformance_window_flag) {
    l.Ue(s.conf_win_left_offset);
    l.Ue(s.conf_win_right_offset);
    l.Ue(s.conf_win_top_offset);
    l.Ue(s.conf_win_bottom_offset);
  }
  l.Ue(0);  // bit_depth_luma_minus8
  l.Ue(0);  // bit_depth_chroma_minus8
  l.Ue(s.log2_max_pic_order_cnt_lsb_minus4);
  l.U(1, 1);  // sps_sub_layer_ordering_info_present_flag
  for (uint32_t i = 0; i <= s.sps_max_sub_layers_minus1; ++i) {
    l.Ue(s.sps_max_dec_pic_buffering_minus1);
    l.Ue(s.sps_max_num_reorder_pics);
    l.Ue(s.sps_max_latency_increase_plus1);
  }
  // Block sizes are sent as a minimum and the log2 distance to the maximum: 8x8 CUs in 64x64
  // blocks give 0 and 3.
  l.Ue(s.log2_min_luma_coding_block_size_minus3);
  l.Ue(s.log2_diff_max_min_luma_coding_block_size);
  l.Ue(s.log2_min_luma_transform_block_size_minus2);
  l.Ue(s.log2_diff_max_min_luma_transform_block_size);
  l.Ue(s.max_transform_hierarchy_depth_inter);
  l.Ue(s.max_transform_hierarchy_depth_intra);
  l.U(0, 1);  // scaling_list_enabled_flag
  l.U(0, 1);  // amp_enabled_flag
  l.U(s.sample_adaptive_offset_enabled_flag, 1);
  l.U(0, 1);  // pcm_enabled_flag
  // The written count and the loop below share the limited value, so the decoder reads exactly as
  // many sets as follow and the array is not overrun.
  const uint32_t sets = s.num_short_term_ref_pic_sets > kMaxStRps ? kMaxStRps : s.num_short_term_ref_pic_sets;
  l.Ue(sets);
  for (uint32_t i = 0; i < sets; ++i)
    WriteStRps(s.astStRps[i], static_cast<int>(i), i > 0 ? &s.astStRps[i - 1] : nullptr, l);
  l.U(0, 1);  // long_term_ref_pics_present_flag
  l.U(s.sps_temporal_mvp_enabled_flag, 1);
  l.U(s.strong_intra_smoothing_enabled_flag, 1);
  l.U(1, 1);  // vui_parameters_present_flag
  BuildVui(s, l);
  // Of the extensions only the screen content one is switched on, so its fields follow directly
  // after these flags.
  l.U(1, 1);  // sps_extension_present_flag
  l.U(0, 1);  // sps_range_extension_flag
  l.U(0, 1);  // sps_multilayer_extension_flag
  l.U(0, 1);  // sps_3d_extension_flag
  l.U(1, 1);  // sps_scc_extension_flag
  l.U(0, 4);  // sps_extension_4bits
  l.U(s.sps_curr_pic_ref_enabled_flag, 1);
  l.U(s.palette_mode_enabled_flag, 1);
  if (s.palette_mode_enabled_flag) {
    l.Ue(s.palette_max_size);
    l.Ue(s.delta_palette_max_predictor_size);
    l.U(0, 1);  // sps_palette_predictor_initializers_present_flag
  }
  l.U(0, 2);  // motion_vector_resolution_control_idc
  l.U(0, 1);  // intra_boundary_filtering_disabled_flag
  return l.Finish();
}

int BuildPps(const H265E_PPS* pPps, H265E_PS_ELEMENT* pList, int iCapacity) {
  PsList l(pList, iCapacity);
  const H265E_PPS& p = *pPps;
  l.Ue(0);    // pps_pic_parameter_set_id
  l.Ue(0);    // pps_seq_parameter_set_id
  l.U(0, 1);  // dependent_slice_segments_enabled_flag
  l.U(0, 1);  // output_flag_present_flag
  l.U(0, 3);  // num_extra_slice_header_bits
  l.U(p.sign_data_hiding_enabled_flag, 1);
  l.U(0, 1);  // cabac_init_present_flag
  // These defaults are what BuildSliceHeader compares the active counts with; a slice that differs
  // has to send an override.
  l.Ue(p.num_ref_idx_l0_default_active_minus1);
  l.Ue(p.num_ref_idx_l1_default_active_minus1);
  l.Se(p.init_qp_minus26);
  l.U(0, 1);  // constrained_intra_pred_flag
  l.U(p.transform_skip_enabled_flag, 1);
  l.U(p.cu_qp_delta_enabled_flag, 1);
  if (p.cu_qp_delta_enabled_flag) l.Ue(p.diff_cu_qp_delta_depth);
  l.Se(p.pps_cb_qp_offset);
  l.Se(p.pps_cr_qp_offset);
  l.U(0, 1);  // pps_slice_chroma_qp_offsets_present_flag
  l.U(0, 1);  // weighted_pred_flag
  l.U(0, 1);  // weighted_bipred_flag
  l.U(0, 1);  // transquant_bypass_enabled_flag
  l.U(0, 1);  // tiles_enabled_flag
  l.U(p.entropy_coding_sync_enabled_flag, 1);
  l.U(p.pps_loop_filter_across_slices_enabled_flag, 1);
  l.U(p.deblocking_filter_control_present_flag, 1);
  // Each level is sent only if the one before allows it: no offsets when the filter is off,
  // nothing at all without the control flag, and the slice header tests the same fields.
  if (p.deblocking_filter_control_present_flag) {
    l.U(p.deblocking_filter_override_enabled_flag, 1);
    l.U(p.pps_deblocking_filter_disabled_flag, 1);
    if (!p.pps_deblocking_filter_disabled_flag) {
      l.Se(p.pps_beta_offset_div2);
      l.Se(p.pps_tc_offset_div2);
    }
  }
  l.U(0, 1);  // pps_scaling_list_data_present_flag
  l.U(0, 1);  // lists_modification_present_flag
  l.Ue(0);    // log2_parallel_merge_level_minus2
  l.U(0, 1);  // slice_segment_header_extension_present_flag
  l.U(1, 1);  // pps_extension_present_flag
  l.U(p.pps_range_extension_flag, 1);
  l.U(0, 1);  // pps_multilayer_extension_flag
  l.U(0, 1);  // pps_3d_extension_flag
  l.U(1, 1);  // pps_scc_extension_flag
  l.U(0, 4);  // pps_extension_4bits
  // Extension bodies come in the order of their flags, so the range fields must precede the screen
  // content fields. The transform-skip size exists only when transform skip is enabled.
  if (p.pps_range_extension_flag) {
    if (p.transform_skip_enabled_flag) l.Ue(p.log2_max_transform_skip_block_size_minus2);
    l.U(0, 1);  // cross_component_prediction_enabled_flag
    l.U(0, 1);  // chroma_qp_offset_list_enabled_flag
    l.Ue(0);    // log2_sao_offset_scale_luma
    l.Ue(0);    // log2_sao_offset_scale_chroma
  }
  l.U(p.pps_curr_pic_ref_enabled_flag, 1);
  l.U(0, 1);  // residual_adaptive_colour_transform_enabled_flag
  l.U(0, 1);  // pps_palette_predictor_initializers_present_flag
  return l.Finish();
}

int BuildSliceHeader(const H265E_SLICE_HEADER* pHeader, const H265E_SPS* pSps, const H265E_PPS* pPps,
                     H265E_SH_ELEMENT* pList, int iCapacity) {
  ShList l(pList, iCapacity);
  const H265E_SLICE_HEADER& h = *pHeader;
  // Conditions on the SPS and PPS must mirror what was written in those sets, because the decoder
  // uses them to tell which elements are present.
  const uint32_t type = h.nal_unit_type;
  l.Add(0, h.first_slice_segment_in_pic_flag, 1);
  if (type >= 16 && type <= 21) l.Add(1, 0, 1);  // no_output_of_prior_pics_flag
  l.Add(2, 0);                                   // slice_pic_parameter_set_id
  if (!h.first_slice_segment_in_pic_flag) {
    // The address is as wide as the LCU count requires: 1920x1080 has 30 * 17 = 510 LCUs and takes
    // 9 bits.
    const uint32_t ctbs =
        ((pSps->pic_width_in_luma_samples + 63) / 64) * ((pSps->pic_height_in_luma_samples + 63) / 64);
    l.Add(4, h.slice_segment_address, CeilLog2(ctbs));
  }
  l.Add(5, h.slice_type);
  // IDR pictures (19 and 20) restart the picture order count and reference nothing earlier, so
  // they send neither count nor reference set.
  if (type != 19 && type != 20) {
    l.Add(7, h.slice_pic_order_cnt_lsb, pSps->log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (h.short_term_ref_pic_set_sps_flag) {
      l.Add(8, 1, 1);
      // With a single set the index is inferred as 0; five sets need 3 bits.
      if (pSps->num_short_term_ref_pic_sets > 1)
        l.Add(9, h.short_term_ref_pic_set_idx, CeilLog2(pSps->num_short_term_ref_pic_sets));
    } else {
      l.Add(30, 0, 1);
      const H265E_ST_RPS& rps = h.stStRps;
      // The slice's own set is never predicted from those of the SPS.
      if (pSps->num_short_term_ref_pic_sets != 0) l.Add(31, 0, 1);
      // The same distance-minus-1 coding as in WriteStRps, under slice element ids, so a change to
      // one has to be made in the other.
      l.Add(37, static_cast<uint32_t>(rps.iNumberOfNegativePictures));
      l.Add(38, static_cast<uint32_t>(rps.iNumberOfPositivePictures));
      int32_t prev = 0;
      for (int i = 0; i < rps.iNumberOfNegativePictures; ++i) {
        l.Add(39, static_cast<uint32_t>(prev - rps.aiDeltaPOC[i] - 1));
        prev = rps.aiDeltaPOC[i];
        l.Add(40, rps.abUsed[i] ? 1 : 0, 1);
      }
      prev = 0;
      for (int i = rps.iNumberOfNegativePictures; i < rps.iNumberOfNegativePictures + rps.iNumberOfPositivePictures;
           ++i) {
        l.Add(41, static_cast<uint32_t>(rps.aiDeltaPOC[i] - prev - 1));
        prev = rps.aiDeltaPOC[i];
        l.Add(42, rps.abUsed[i] ? 1 : 0, 1);
      }
    }
    if (pSps->sps_temporal_mvp_enabled_flag) l.Add(12, h.slice_temporal_mvp_enabled_flag, 1);
  }
  if (pSps->sample_adaptive_offset_enabled_flag) {
    l.Add(10, h.slice_sao_luma_flag, 1);
    l.Add(11, h.slice_sao_chroma_flag, 1);
  }
  const bool inter = h.slice_type != H265E_SLICE_I;
  const bool b = h.slice_type == H265E_SLICE_B;
  if (inter) {
    // The PPS stores the defaults minus 1: a stored 0 means one active reference, and a slice with
    // two needs the override. List 1 counts only for B slices.
    const bool override = h.uiNumRefIdxL0Active != pPps->num_ref_idx_l0_default_active_minus1 + 1 ||
                          (b && h.uiNumRefIdxL1Active != pPps->num_ref_idx_l1_default_active_minus1 + 1);
    l.Add(13, override ? 1 : 0, 1);
    if (override) {
      l.Add(14, h.uiNumRefIdxL0Active - 1);
      if (b) l.Add(27, h.uiNumRefIdxL1Active - 1);
    }
    if (b) l.Add(28, h.mvd_l1_zero_flag, 1);
    if (h.slice_temporal_mvp_enabled_flag && pSps->sps_temporal_mvp_enabled_flag) {
      if (b) l.Add(29, h.collocated_from_l0_flag, 1);
      // The collocated picture comes from list 0 unless a B slice says otherwise, and its index is
      // sent only if that list has a choice.
      const uint32_t count = (!b || h.collocated_from_l0_flag) ? h.uiNumRefIdxL0Active : h.uiNumRefIdxL1Active;
      if (count > 1) l.Add(26, h.collocated_ref_idx);
    }
    // Sent as the distance from 5, so the candidate count must lie between 1 and 5: five
    // candidates give 0.
    l.Add(16, 5 - h.uiMaxNumMergeCand);
  }
  l.Add(17, SeValue(h.slice_qp_delta));
  // Tracks the state in force for this slice, PPS value first and slice override second, because
  // the loop filter flag below depends on it.
  bool deblocking_disabled = pPps->pps_deblocking_filter_disabled_flag != 0;
  if (pPps->deblocking_filter_control_present_flag && pPps->deblocking_filter_override_enabled_flag) {
    l.Add(20, h.deblocking_filter_override_flag, 1);
    if (h.deblocking_filter_override_flag) {
      l.Add(21, h.slice_deblocking_filter_disabled_flag, 1);
      deblocking_disabled = h.slice_deblocking_filter_disabled_flag != 0;
      if (!h.slice_deblocking_filter_disabled_flag) {
        l.Add(22, SeValue(h.slice_beta_offset_div2));
        l.Add(23, SeValue(h.slice_tc_offset_div2));
      }
    }
  }
  // The flag is present only when some in-loop filter, SAO or deblocking, can act on this slice.
  if (pPps->pps_loop_filter_across_slices_enabled_flag &&
      (h.slice_sao_luma_flag || h.slice_sao_chroma_flag || !deblocking_disabled))
    l.Add(24, h.slice_loop_filter_across_slices_enabled_flag, 1);
  if (pPps->entropy_coding_sync_enabled_flag) {
    // The first substream starts right after the header, so N substreams need N - 1 offsets: 17
    // rows send 16. Zero substreams must not wrap below zero.
    const uint32_t offsets = h.uiSubstreams > 0 ? h.uiSubstreams - 1 : 0;
    l.Add(43, offsets);
    if (offsets > 0) {
      l.Add(44, h.offset_len_minus1);
      for (uint32_t i = 0; i < offsets && i < kMaxLcuRows; ++i)
        l.Add(45, h.auiEntryPointOffsetMinus1[i], h.offset_len_minus1 + 1);
    }
  }
  return l.Finish();
}

int BuildParamSets(const H265E_VPS* pVps, const H265E_SPS* pSps, const H265E_PPS* pPps,
                   H265E_HEADER_RECORD* pHeaderRecord) {
  // All three lists are built even if one fails; the caller has to check the result before writing
  // the record, since a failed list has count -1.
  pHeaderRecord->iVpsCount = BuildVps(pVps, pHeaderRecord->astVps, kVpsElements);
  pHeaderRecord->iSpsCount = BuildSps(pSps, pHeaderRecord->astSps, kSpsElements);
  pHeaderRecord->iPpsCount = BuildPps(pPps, pHeaderRecord->astPps, kPpsElements);
  pHeaderRecord->bSlice = 0;
  return pHeaderRecord->iVpsCount < 0 || pHeaderRecord->iSpsCount < 0 || pHeaderRecord->iPpsCount < 0 ? -1 : 0;
}

}  // namespace ovx_h265e
