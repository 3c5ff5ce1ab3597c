/*
 * Decodes one NAL unit per call: `Decode` locates it and `DecodeNal` routes it by type, parameter
 * sets to `sets_` and slices to `DecodeSliceNal` and `DecodeOrderedSlice`. The first slice of a
 * picture sets up storage when the format has changed and starts the picture; the slice that
 * reaches the last macroblock completes it and triggers the output. An SPS and a PPS must have
 * been accepted before any slice. Between calls, `waiting_`, `next_expected_` and `last_mb_` hold
 * the state after losses, and `summary_` holds the stream facts copied into the caller's record.
 */
#include "h264_decoder/decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ovx_h264d {
namespace {

// A start code and a NAL header byte: shorter units such as end of sequence (00 00 00 01 0A) are valid.
constexpr int kMinStreamSize = 4;
// Counted over both sides together: 4 macroblocks are 64 luma samples, 32 left and 32 right, and
// likewise above and below.
constexpr int kPictureBorderMbs = 4;  // 32 luma samples on each side

bool IsStartCode4(const uint8_t* p, int size) { return size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }
bool IsStartCode3(const uint8_t* p, int size) { return size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Start code search of scan mode: offset of the first 00 00 01 (with a preceding zero: 4 bytes).
bool FindStartCodeAt(const uint8_t* p, int size, int from, int& offset, int& length) {
  for (int i = from; i + 3 <= size; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      // The extra zero counts only if it lies at or after `from`, so bytes before the search range
      // are never claimed. For 00 00 00 01 the match comes at 1 and is reported as offset 0,
      // length 4.
      if (i > from && p[i - 1] == 0) {
        offset = i - 1;
        length = 4;
      } else {
        offset = i;
        length = 3;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// In single mode the whole buffer is one unit and must begin with a start code. In scan mode a
// unit is delivered only when the next start code marks its end. `out.consumed` is set on every
// path, the unit and its size only on success.
int32_t find_start_code(uint8_t* stream, int size, bool single_nal, NalLocation& out) {
  int begin = 0, end = size, sc = 0;
  if (single_nal) {
    if (IsStartCode4(stream, size)) {
      sc = 4;
    } else if (IsStartCode3(stream, size)) {
      sc = 3;
    } else {
      out.consumed = size;
      return result::kNal;
    }
    begin = sc;
  } else {
    int first, first_len;
    if (!FindStartCodeAt(stream, size, 0, first, first_len)) {
      // The last three bytes are held back because they may be the beginning of a start code that
      // the next call completes: of 10 bytes, 7 are consumed.
      out.consumed = std::max(size - 3, 0);
      return result::kNal;
    }
    int second, second_len;
    if (!FindStartCodeAt(stream, size, first + first_len, second, second_len)) {
      // The unit may still be growing, so only the bytes in front of its start code are consumed.
      // That is 0 when the buffer already begins with it, and the caller must then come back with
      // more data.
      out.consumed = first;
      return result::kNal;
    }
    sc = first_len;
    begin = first + first_len;
    end = second;
  }
  // Trailing zero bytes belong to the byte stream, not to the NAL unit.
  while (end > begin && stream[end - 1] == 0) --end;
  out.unit = stream + begin;
  out.size = end - begin;
  out.start_code_length = sc;
  out.consumed = sc + out.size;
  return result::kOk;
}

// Splits the first byte: 0x65 gives forbidden bit 0, `nal_ref_idc` 3 and type 5. An empty unit,
// such as a start code followed only by zeros, is refused.
int32_t parse_nal_header(const uint8_t* unit, int size, NalHeader& out) {
  if (size < 1) return result::kNal;
  out.forbidden_zero_bit = unit[0] >> 7;
  out.nal_ref_idc = (unit[0] >> 5) & 3;
  out.nal_unit_type = unit[0] & 31;
  return result::kOk;
}

dec_obj::dec_obj(const IH264D_INIT_PARAM& init, const ovx_engine::CpuInfo& cpu)
    : mem_(init.uiUserCtx0, init.uiUserCtx1, init.MallocFxn, init.FreeFxn), free_fxn_(init.FreeFxn) {
  log_ = Logger{init.uiUserCtx0, init.uiUserCtx1, init.LogFxn};
  cpu_flags = init_dsp_fxns(dsp_fxns, 1, cpu);
}

// Overwrites the whole record except the two context words. Callers must therefore set
// `iBytesUsed` and `eNalType` again afterwards.
void dec_obj::CopySummary(IH264D_OUTARGS& out) const {
  const uint32_t c0 = out.uiUserCtx0, c1 = out.uiUserCtx1;
  out = summary_;
  out.uiUserCtx0 = c0;
  out.uiUserCtx1 = c1;
}

int32_t dec_obj::Decode(const IH264D_INARGS& in, IH264D_OUTARGS& out) {
  out.uiUserCtx0 = log_.ctx0;
  out.uiUserCtx1 = log_.ctx1;
  if (in.iStreamSize < kMinStreamSize) {
    out.iBytesUsed = 0;
    log_.Error("IKV264D_Decode : pstInArgs->iStreamSize is too small !\n");
    return result::kStreamTooShort;
  }
  NalLocation nal;
  if (find_start_code(in.pStream, in.iStreamSize, in.bSingleNal == 1, nal) != 0) {
    // Bytes used are reported on failure too, so that the caller can move on in the stream.
    out.iBytesUsed = nal.consumed;
    return result::kNal;
  }
  const int32_t r = DecodeNal(nal, out);
  return r;
}

int32_t dec_obj::DecodeNal(const NalLocation& nal, IH264D_OUTARGS& out) {
  out.iBytesUsed = nal.consumed;
  NalHeader header;
  if (parse_nal_header(nal.unit, nal.size, header) != 0) {
    out.eNalType = -1;
    return result::kNal;
  }
  const int forbidden = header.forbidden_zero_bit;
  const int nal_ref_idc = header.nal_ref_idc;
  const int type = header.nal_unit_type;
  out.eNalType = type;
  // An IDR slice or a parameter set ends the wait. Until then every other unit is turned away
  // here, before its payload is looked at.
  if (type == 5 || type == 7 || type == 8) waiting_ = false;
  if (waiting_) return result::kNal;
  if (type < 1 || (type > 12 && type != 14)) {
    // Later pictures may depend on a reference unit that cannot be handled, so decoding pauses; a
    // non-reference one is merely refused.
    if (nal_ref_idc > 0) {
      waiting_ = true;
      log_.Error("IKV264D_Decode :ref nal type err,waiting for I slice!\n");
    }
    return result::kNal;
  }
  uint8_t* payload = nal.unit + 1;
  const int payload_size = nal.size - 1;
  switch (type) {
    case 7: {
      const int32_t r = DecodeSps(payload, payload_size, forbidden);
      if (r != 0) return r;
      sps_seen_ = true;
      summary_.eFrameType = 3;
      CopySummary(out);
      out.iBytesUsed = nal.consumed;
      out.eNalType = type;
      return result::kOk;
    }
    case 8: {
      const int32_t r = decode_pps_nal(payload, payload_size);
      if (r != 0) return r;
      pps_seen_ = true;
      summary_.eFrameType = 3;
      CopySummary(out);
      out.iBytesUsed = nal.consumed;
      out.eNalType = type;
      return result::kOk;
    }
    case 6:
      out.bPicOut = 0;
      return decode_sei_nal(payload, payload_size);
    case 14: {
      // The prefix header takes three bytes after the NAL header byte, and `DecodePrefix` reads
      // them without a check of its own.
      if (nal.size < 4) {
        out.iBytesUsed = 0;
        log_.Error("IKV264D_Decode : pstInArgs->iStreamSize is too small !\n");
        return result::kStreamTooShort;
      }
      const int32_t r = DecodePrefix(nal.unit, nal.size, nal_ref_idc);
      // Copied even when the prefix is refused, since `DecodePrefix` may already have updated the
      // frame type.
      CopySummary(out);
      out.iBytesUsed = nal.consumed;
      out.eNalType = type;
      return r;
    }
    case 1:
    case 5:
      break;
    default:
      // The remaining types are accepted without effect on the decoder.
      out.bPicOut = 0;
      return result::kOk;
  }
  // An IDR depends on no earlier picture, so it lifts the block left by a failed slice; -1 stands
  // for no expectation.
  if (type == 5) next_expected_ = -1;
  if (!sps_seen_) return result::kNoSps;
  if (!pps_seen_) return result::kNoPps;
  const int32_t r = DecodeSliceNal(payload, payload_size, type, nal_ref_idc);
  // 0 means the slice was decoded and its picture is still open, 1 that the picture is complete;
  // anything else is an error code.
  if (r != 0 && r != 1) return r;
  summary_.iStride = geo_.luma_stride;
  CopySummary(out);
  out.iBytesUsed = nal.consumed;
  out.eNalType = type;
  if (r == 0) return result::kOk;
  // A picture is complete: return it.
  const Sps& sps = active_sps_;
  // Taken from the active set, because `summary_` may already describe a newer SPS that arrived
  // between the slices of this picture.
  out.iProfile = sps.profile_idc;
  out.iLevel = sps.level_idc;
  out.iRefFrames = sps.num_ref_frames;
  out.iWidth = sps.cropped_width();
  out.iHeight = sps.cropped_height();
  out.iStride = geo_.luma_stride;
  out.bPicOut = 1;
  out.iPoc = last_poc_;
  output_picture(out);
  out.iIntra4x4Blocks = mb_out_info_.intra4x4_blocks;
  out.iIntra8x8Blocks = mb_out_info_.intra8x8_blocks;
  out.iIntra16x16Mbs = mb_out_info_.intra16x16_mbs;
  out.iInter16x16Parts = mb_out_info_.inter16x16_parts;
  out.iInter16x8Parts = mb_out_info_.inter16x8_parts;
  out.iInter8x16Parts = mb_out_info_.inter8x16_parts;
  out.iInter8x8Parts = mb_out_info_.inter8x8_parts;
  out.iSkipMbs = mb_out_info_.skip_mbs;
  // The counters add up over all slices of a picture and start again once they have been reported.
  mb_out_info_ = MbStatistics{};
  out.eFrameType = type == 5 ? 3 : 0;
  return result::kOk;
}

// The planes are not copied: the pointers lead into the decoder's own store, which later calls can
// reuse or free. Crop offsets count 2 luma samples or 1 chroma sample, so a `crop_top` of 4 skips
// 8 luma rows and 4 chroma rows.
void dec_obj::output_picture(IH264D_OUTARGS& out) const {
  const int crop_x = 2 * active_sps_.crop_left, crop_y = 2 * active_sps_.crop_top;
  out.pY = current_->luma + crop_y * geo_.luma_stride + crop_x;
  out.pU = current_->cb + (crop_y / 2) * geo_.chroma_stride + crop_x / 2;
  out.pV = current_->cr + (crop_y / 2) * geo_.chroma_stride + crop_x / 2;
}

int32_t dec_obj::decode_sei_nal(uint8_t* payload, int size) {
  bitstream reader;
  bs_init(reader, payload, static_cast<size_t>(size));
  return decode_sei_rbsp(reader, sei_value_);
}

// Stores the set and updates the reported format only. Picture memory stays as it is until a first
// slice uses the set, so an SPS may arrive while a picture is still open.
int32_t dec_obj::DecodeSps(uint8_t* payload, int size, int forbidden_bit) {
  if (forbidden_bit) {
    log_.Error("decode_sps_nal : forbidden_bit is not 0!\n");
    return result::kNal;
  }
  bs_init(reader_, payload, static_cast<size_t>(size));
  const Sps* stored = nullptr;
  const int32_t r = sets_.ReceiveSps(reader_, log_, true, stored);
  if (r != 0) return r;
  const Sps& sps = *stored;
  summary_.iProfile = sps.profile_idc;
  summary_.iLevel = sps.level_idc;
  summary_.iRefFrames = sps.num_ref_frames;
  summary_.iWidth = sps.cropped_width();
  summary_.iHeight = sps.cropped_height();
  // The row length includes the border: 120 macroblocks across give 16 * 124 = 1984.
  summary_.iStride = 16 * (sps.width_mbs + kPictureBorderMbs);
  summary_.bPicOut = 0;
  return result::kOk;
}

int32_t dec_obj::decode_pps_nal(uint8_t* payload, int size) {
  bs_init(reader_, payload, static_cast<size_t>(size));
  return sets_.ReceivePps(reader_, log_);
}

int32_t dec_obj::DecodePrefix(const uint8_t* unit, int size, int nal_ref_idc) {
  // nal_unit_header_svc_extension (G.7.3.1.1) of a prefix NAL unit in front of a base-layer slice.
  const uint8_t b0 = unit[1], b1 = unit[2], b2 = unit[3];
  if ((b0 >> 7) == 0) {
    log_.Error("decode_svc_nal_headers : svc_extension_flag is not 1!\n");
    summary_.eFrameType = 0;
    return result::kNal;
  }
  const bool idr_flag = (b0 >> 6) & 1;
  // Set before the remaining checks, so the frame type holds even if one of them refuses the
  // prefix.
  summary_.eFrameType = idr_flag ? 3 : 0;
  // This test and the next two together accept a single value of the second byte, 0x80.
  if ((b1 >> 7) == 0) {
    log_.Error("Decode_svc_prefix_header_extension : no_inter_layer_pred_flag is 0!\n");
    return result::kNal;
  }
  if (((b1 >> 4) & 7) != 0) {
    log_.Error("Decode_svc_prefix_header_extension : dependency_id is not 0!\n");
    return result::kNal;
  }
  if ((b1 & 15) != 0) {
    log_.Error("Decode_svc_prefix_header_extension : quality_id is not 0!\n");
    return result::kNal;
  }
  if ((b2 >> 4) & 1) {
    log_.Error("Decode_svc_prefix_header_extension : use_ref_base_pic_flag is not 0!\n");
    return result::kNal;
  }
  // The flag sits in the byte after the extension and is present only for reference units, so the
  // size is tested before `unit[4]` is read.
  if (nal_ref_idc != 0 && size > 4 && (unit[4] >> 7) != 0) {
    log_.Error("Decode_svc_prefix_nalunit_rbsp : store_ref_base_pic_flag is 1!\n");
    return result::kNal;
  }
  return result::kOk;
}

// Rebuilds all picture storage for a new size or reference count. The earlier pictures are lost,
// so this belongs only at the start of a picture.
int32_t dec_obj::configure_sequence(const Sps& sps) {
  // Everything of the previous configuration goes, pictures included.
  mem_.mem_list_free(mb_info_);
  // `planes_` points into the block that `mb_info_` begins, so it is cleared and not freed
  // separately.
  planes_ = nullptr;
  mb_info_ = nullptr;
  configured_ = false;
  // The stores still point into the freed block and must be dropped before anything can use them.
  seq_.Reset(stores_, 0);
  current_ = nullptr;
  geo_ = frame_reset(sps);
  const int w = geo_.width_mbs, h = geo_.height_mbs;
  const int stores = std::min(sps.frame_stores(), kMaxFrameStores);
  // A 4:2:0 macroblock takes 256 luma and 2 * 64 chroma bytes, 384 in all. At 120 x 68 macroblocks
  // a store is 384 * 124 * 72 = 3428352 bytes, border included.
  const size_t picture_bytes = size_t{384} * static_cast<size_t>(w + kPictureBorderMbs) * (h + kPictureBorderMbs);
  // The macroblock records and the picture stores in one block: a configuration takes one large block of the
  // caller's, not a large one and a small one that the C library would keep in the arena of this thread.
  const size_t mb_bytes = (sizeof(mb_info) * static_cast<size_t>(geo_.mb_count) + 63) / 64 * 64;
  // The record part is rounded up to a multiple of 64, so the planes keep the alignment of the
  // block itself.
  auto* block = mem_.AllocateArray<uint8_t>(mb_bytes + picture_bytes * static_cast<size_t>(stores));
  if (block == nullptr) {
    log_.Error("decode_slice_header : configure_sequence failed!\n");
    return result::kNoMemory;
  }
  mb_info_ = reinterpret_cast<mb_info*>(block);
  planes_ = block + mb_bytes;
  const size_t luma_bytes = size_t{256} * static_cast<size_t>(w + kPictureBorderMbs) * (h + kPictureBorderMbs);
  const size_t chroma_bytes = luma_bytes / 4;
  for (int i = 0; i < stores; ++i) {
    uint8_t* base = planes_ + picture_bytes * static_cast<size_t>(i);
    // The plane pointers skip the border, 32 rows and columns for luma and 16 for chroma, so reads
    // that reach this far above or left of the picture stay inside the store.
    stores_[i].luma = base + 32 * geo_.luma_stride + 32;
    stores_[i].cb = base + luma_bytes + 16 * geo_.chroma_stride + 16;
    stores_[i].cr = base + luma_bytes + chroma_bytes + 16 * geo_.chroma_stride + 16;
  }
  seq_.Reset(stores_, stores);
  slices_.Configure(geo_, mb_info_, &dsp_fxns);
  // Set only when everything is in place; after a failed allocation the next first slice comes
  // back here.
  configured_ = true;
  configured_ref_frames_ = sps.num_ref_frames;
  next_expected_ = -1;
  reset_mb_pos();
  return result::kOk;
}

int32_t dec_obj::init_cur_picture(const SliceHeader& sh, const Sps& sps) {
  // A picture left incomplete by a lost slice is dropped: there is no concealment.
  PictureBuffer& dpb = seq_.dpb();
  for (int i = 0; i < dpb.count(); ++i) {
    dec_picture& p = dpb.store(i);
    if (p.decoding) {
      // Clearing the mark as well keeps the half-decoded picture from serving as a reference.
      p.decoding = false;
      p.mark = RefMark::kUnused;
    }
  }
  // The order count comes first because `Start` takes it for the new picture.
  current_poc_ = seq_.OrderCount(sh, sps);
  dec_picture* pic = seq_.Start(sh, current_poc_);
  if (pic == nullptr) {
    log_.Error("decode_slice_nal : no free frame store!\n");
    return result::kSlice;
  }
  current_ = pic;
  slices_.StartPicture(pic);
  reset_mb_pos();
  return result::kOk;
}

int32_t dec_obj::CompletePicture(const SliceHeader& sh, const Sps& sps) {
  // Deblocking precedes `Finish`, since later pictures must predict from the filtered samples.
  slices_.deblock_pictrure();
  const bool marked = seq_.Finish(*current_, sh, sps, current_poc_);
  last_poc_ = current_poc_.poc;
  if (!marked) {
    // The reference state no longer follows the encoder's: the picture fails and the stream waits for an IDR.
    log_.Error("store_pic_in_dpb : marking commands are inconsistent!\n");
    return result::kSlice;
  }
  return result::kOk;
}

int32_t dec_obj::DecodeSliceNal(uint8_t* payload, int size, int nal_unit_type, int nal_ref_idc) {
  // The header is read from the same reader that later supplies the macroblock data, so
  // `DecodeSlice` goes on exactly where the header ended.
  bs_init(reader_, payload, static_cast<size_t>(size));
  SliceHeader sh;
  const int32_t hr = ParseSliceHeader(reader_, log_, nal_unit_type, nal_ref_idc, sets_.sps, sets_.pps, sh);
  if (hr != 0) return hr;
  const Pps& pps = sets_.pps[sh.pps_id];
  const Sps& sps = sets_.sps[pps.sps_id];
  const bool new_picture = sh.first_mb == 0;
  // The rest of a picture is decoded against the sequence its first slice activated. A set received
  // between its slices may repeat that one, but a set with other content cannot apply half-way.
  if (!new_picture && current_ != nullptr && current_->decoding && !(sps == active_sps_)) {
    log_.Error("decode_slice_header : more than 1 sps in one frame!\n");
    return result::kSlice;
  }
  // Slices of a picture come in order and without gaps; after a loss nothing decodes until an IDR.
  const int first = static_cast<int>(sh.first_mb);
  // After a slice covering macroblocks 0 to 4079 of 8160, `next_expected_` is 4080 and only a
  // slice starting there passes. A new picture starting at 0 is refused too, until an IDR resets
  // the value to -1. Once it equals the macroblock count, the picture was finished and 0 is
  // accepted.
  if ((first != 0 && first != last_mb_ + 1) ||
      (next_expected_ != -1 && next_expected_ != geo_.mb_count && next_expected_ != first)) {
    log_.Error("decode_slice : mb_idx is not continuous!\n");
    return result::kSlice;
  }
  // A slice that fails from here on leaves its picture unusable as a reference, whichever slice it was:
  // nothing decodes until an IDR.
  const int32_t r = DecodeOrderedSlice(sh, sps, pps);
  // Refusals above this point leave the expectation as it was, so a repeated or stray slice does
  // not block the stream.
  if (r != 0 && r != 1) next_expected_ = kBlockedUntilIdr;
  return r;
}

// Returns 0 while the picture is open, 1 when this slice finished it, and otherwise an error,
// which the caller turns into a block until the next IDR.
int32_t dec_obj::DecodeOrderedSlice(const SliceHeader& sh, const Sps& sps, const Pps& pps) {
  const bool new_picture = sh.first_mb == 0;
  if (new_picture) {
    // The reference count matters as well as the size, because the number of stores depends on it.
    if (!configured_ || sps.width_mbs != geo_.width_mbs || sps.height_mbs != geo_.height_mbs ||
        sps.num_ref_frames != configured_ref_frames_) {
      const int32_t r = configure_sequence(sps);
      if (r != 0) return r;
    }
    // A copy, so that a set received later under the same id cannot change the picture being
    // decoded.
    active_sps_ = sps;
  } else if (current_ == nullptr || !current_->decoding || StartsNewPicture(sh_, sh, sps)) {
    // A later slice of another picture (its first slice was lost) must not complete this one.
    log_.Error("decode_slice : mb_idx is not continuous!\n");
    return result::kSlice;
  }
  seq_.BeginSlice(sh);
  // After a gap in the frame numbers, decoding waits unless the slice reorders its own list. The
  // current slice still goes on; it is the following units that `DecodeNal` turns away.
  if (seq_.FrameNumGap(sh, sps)) waiting_ = !sh.reorder_l0;
  if (new_picture) {
    const int32_t r = init_cur_picture(sh, sps);
    if (r != 0) return r;
  }
  dec_picture* list[kMaxRefListSize] = {};
  if (sh.slice_type == SliceType::kP) {
    // Only P slices need references; for the others the list stays all null.
    if (!seq_.dpb().init_ref_pic_list(sh, sps, list)) {
      log_.Error("decode_slice_nal : reference list is empty or unresolvable!\n");
      return result::kSlice;
    }
  }
  // The whole list is copied, null entries included, so nothing from the previous slice remains.
  std::copy(list, list + kMaxRefListSize, list0_);
  int next_mb = 0;
  const int32_t r = slices_.DecodeSlice(sh, sps, pps, list0_, reader_, log_, mb_out_info_, next_mb);
  if (r != 0) return r;
  // Position and header are recorded only after success. `next_mb` is one past the last macroblock
  // decoded, and `sh_` is what the next slice is compared with.
  last_mb_ = next_mb - 1;
  next_expected_ = next_mb;
  sh_ = sh;
  if (next_mb < geo_.mb_count) return 0;
  const int32_t done = CompletePicture(sh, sps);
  return done != result::kOk ? done : 1;
}

// `poc` must have room for 32 entries. The order counts of long-term pictures are packed at the
// front in store order and the rest is -1; `status` receives the value from the last SEI parsing.
void dec_obj::GetLongIndex(int32_t* poc, int32_t* status) const {
  for (int i = 0; i < 32; ++i) poc[i] = -1;
  int n = 0;
  for (int i = 0; i < kMaxFrameStores && n < 32; ++i) {
    const dec_picture& p = stores_[i];
    if (i < seq_.dpb().count() && p.mark == RefMark::kLongTerm) poc[n++] = p.poc;
  }
  *status = sei_value_;
}

}  // namespace ovx_h264d
