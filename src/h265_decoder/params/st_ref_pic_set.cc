/*
 * Parses one H.265 short-term reference picture set, either coded explicitly or predicted from an
 * earlier set of the same SPS. The explicit form turns coded gaps into signed POC distances, while
 * the predicted form reads flags and leaves the list building to DeriveStRefPicSet. Both are
 * limited by the DPB size of the highest sub-layer, which must be in the SPS beforehand. The
 * result is built locally and reaches the caller on success.
 */
#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {
namespace {

bool Refuse(const ParamLog& log, const char* what, uint32_t value, uint32_t bound) {
  LogMessage(log, kLogError, "IKV265D_Decode : The value of %s is %u, should not be bigger than %u!", what, value,
             bound);
  return false;
}

// H.265 (7-61) and (7-62): the derived lists of a set predicted from `ref` moved by deltaRps (an explicit
// set is its own derivation).
bool DeriveStRefPicSet(const H265D_ST_RPS& ref, int32_t delta_rps, const uint8_t* used, const uint8_t* use_delta,
                       uint32_t bound, H265D_ST_RPS& out, const ParamLog& log) {
  const int ref_neg = ref.num_negative_pics;
  const int ref_pos = ref.num_positive_pics;
  const int ref_all = ref_neg + ref_pos;
  int i = 0;
  // Entries past the array are counted but not stored, so the total stays exact for the check at
  // the end without writing out of range.
  auto add0 = [&](int32_t d_poc, int j) {
    if (i < kMaxDpbSize) {
      out.delta_poc_s0[i] = d_poc;
      out.used_by_curr_pic_s0[i] = used[j];
    }
    ++i;
  };
  // Candidates are visited from nearest to farthest, so the list comes out ordered without
  // sorting. With positive distances 1 and 3, a negative distance -1 and delta_rps -4, the result
  // is -1, -3, then -4 for the reference set's own picture, then -5.
  for (int j = ref_pos - 1; j >= 0; --j) {
    const int32_t d_poc = ref.delta_poc_s1[j] + delta_rps;
    if (d_poc < 0 && use_delta[ref_neg + j]) add0(d_poc, ref_neg + j);
  }
  if (delta_rps < 0 && use_delta[ref_all]) add0(delta_rps, ref_all);
  for (int j = 0; j < ref_neg; ++j) {
    const int32_t d_poc = ref.delta_poc_s0[j] + delta_rps;
    if (d_poc < 0 && use_delta[j]) add0(d_poc, j);
  }
  const int negative = i;
  i = 0;
  auto add1 = [&](int32_t d_poc, int j) {
    if (i < kMaxDpbSize) {
      out.delta_poc_s1[i] = d_poc;
      out.used_by_curr_pic_s1[i] = used[j];
    }
    ++i;
  };
  // The mirror image for positive distances: negative entries from the farthest back, then the
  // shift itself, then the positive entries. Distances -1, -3 and 1 moved by 4 give 1, 3, 4 and 5.
  for (int j = ref_neg - 1; j >= 0; --j) {
    const int32_t d_poc = ref.delta_poc_s0[j] + delta_rps;
    if (d_poc > 0 && use_delta[j]) add1(d_poc, j);
  }
  if (delta_rps > 0 && use_delta[ref_all]) add1(delta_rps, ref_all);
  for (int j = 0; j < ref_pos; ++j) {
    const int32_t d_poc = ref.delta_poc_s1[j] + delta_rps;
    if (d_poc > 0 && use_delta[ref_neg + j]) add1(d_poc, ref_neg + j);
  }
  const int positive = i;
  // The bound is one less than a DPB size already held to kMaxDpbSize, so a set that passes had no
  // entries dropped above.
  if (static_cast<uint32_t>(negative + positive) > bound)
    return Refuse(log, "NumDeltaPocs", static_cast<uint32_t>(negative + positive), bound);
  out.num_negative_pics = static_cast<uint8_t>(negative);
  out.num_positive_pics = static_cast<uint8_t>(positive);
  return true;
}

}  // namespace

// H.265 7.3.7 and 7.4.8.
bool ParseStRefPicSet(H265D_BITSTREAM& reader, const H265D_SPS& sps, uint32_t idx, H265D_ST_RPS& out,
                      const ParamLog& log) {
  const uint32_t dpb = sps.temporal_layer[sps.sps_max_sub_layers_minus1].sps_max_dec_pic_buffering;
  // One buffer belongs to the current picture. The test for zero keeps the subtraction from
  // wrapping to a huge bound.
  const uint32_t bound = dpb > 0 ? dpb - 1 : 0;
  H265D_ST_RPS rps;
  // Set 0 has no earlier set to be predicted from, so the flag is absent from the stream and must
  // not be read.
  if (idx != 0) rps.inter_ref_pic_set_prediction_flag = static_cast<uint8_t>(reader.ReadBit());
  if (rps.inter_ref_pic_set_prediction_flag) {
    uint32_t delta_idx_minus1 = 0;
    // An index equal to the count is a set outside the SPS list, as in a slice header, and it can
    // choose its reference. Sets inside the list keep 0 and so use the one just before.
    if (idx == sps.num_short_term_ref_pic_sets) {
      delta_idx_minus1 = reader.ReadUe();
      if (delta_idx_minus1 + 1 > idx) return Refuse(log, "delta_idx_minus1", delta_idx_minus1, idx - 1);
    }
    const uint32_t sign = reader.ReadBit();
    const uint32_t abs_minus1 = reader.ReadUe();
    if (abs_minus1 > 32767) return Refuse(log, "abs_delta_rps_minus1", abs_minus1, 32767);
    // A sign bit of 1 and a coded magnitude of 3 give -4.
    const int32_t delta_rps = (1 - 2 * static_cast<int32_t>(sign)) * (static_cast<int32_t>(abs_minus1) + 1);
    const H265D_ST_RPS& ref = sps.st_rps[idx - (delta_idx_minus1 + 1)];
    // One slot more than the DPB size, for the flags of the reference set's own picture, which
    // come last.
    uint8_t used[kMaxDpbSize + 1] = {};
    uint8_t use_delta[kMaxDpbSize + 1] = {};
    for (int j = 0; j <= ref.num_delta_pocs(); ++j) {
      used[j] = static_cast<uint8_t>(reader.ReadBit());
      // A picture used by the current one is kept by implication, so the second bit is present
      // just when the first is 0.
      use_delta[j] = used[j] ? 1 : static_cast<uint8_t>(reader.ReadBit());
    }
    if (!DeriveStRefPicSet(ref, delta_rps, used, use_delta, bound, rps, log)) return false;
  } else {
    const uint32_t negative = reader.ReadUe();
    if (negative > bound) return Refuse(log, "num_negative_pics", negative, bound);
    const uint32_t positive = reader.ReadUe();
    if (positive > bound - negative) return Refuse(log, "num_positive_pics", positive, bound - negative);
    rps.num_negative_pics = static_cast<uint8_t>(negative);
    rps.num_positive_pics = static_cast<uint8_t>(positive);
    int32_t poc = 0;
    for (uint32_t i = 0; i < negative; ++i) {
      const uint32_t minus1 = reader.ReadUe();
      if (minus1 > 32767) return Refuse(log, "delta_poc_s0_minus1", minus1, 32767);
      // Each code is the gap to the previous entry, less one: codes 0 and 1 give distances -1 and
      // -3.
      poc -= static_cast<int32_t>(minus1) + 1;
      rps.delta_poc_s0[i] = poc;
      rps.used_by_curr_pic_s0[i] = static_cast<uint8_t>(reader.ReadBit());
    }
    poc = 0;
    for (uint32_t i = 0; i < positive; ++i) {
      const uint32_t minus1 = reader.ReadUe();
      if (minus1 > 32767) return Refuse(log, "delta_poc_s1_minus1", minus1, 32767);
      poc += static_cast<int32_t>(minus1) + 1;
      rps.delta_poc_s1[i] = poc;
      rps.used_by_curr_pic_s1[i] = static_cast<uint8_t>(reader.ReadBit());
    }
  }
  if (reader.failed()) {
    LogMessage(log, kLogError, "IKV265D_Decode : st_ref_pic_set runs past the end of the NAL unit!");
    return false;
  }
  // Assigned last, so a refused set leaves the caller's object untouched.
  out = rps;
  return true;
}

}  // namespace ovx_h265d
