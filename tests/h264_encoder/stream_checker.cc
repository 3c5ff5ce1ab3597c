/*
 * Walks an H.264 byte stream the way a decoder's parser would and reports either what it found or
 * the first rule that was broken. CheckStream splits the stream into NAL units and feeds them in
 * order to one Checker, which keeps parameter sets, per-macroblock coefficient counts and a model
 * of the reference buffer between units. Each slice header drives the buffer model first, then
 * CAVLC macroblocks are parsed to the last bit, while CABAC data gets only boundary checks. A
 * violation is thrown as Fail and ends the walk. TemporalSubStream separately cuts a stream down
 * to its lower temporal layers.
 */
#include "h264_encoder/stream_checker.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h264_common/cavlc_tables.h"

namespace ovx_h264e_test {
namespace {

using ovx_bitstream::BitReader;

// Thrown at the first violation and caught in CheckStream, so nothing after the offending unit is
// examined.
struct Fail {
  std::string what;
};

// Non-zero coefficient counts of one macroblock, kept because the CAVLC tables for later blocks
// depend on them. Entries 0 to 15 are the luma 4x4 blocks in raster order, 16 to 19 the first
// chroma plane and 20 to 23 the second. The slice value -1 never equals a running slice number, so
// an unparsed macroblock counts as unavailable.
struct MbCounts {
  int slice = -1;
  uint8_t tc[24] = {};
};

// Finds the code of a table row set by trying every length against the next bits.
template <typename Match>
bool ReadVlc(BitReader& br, int max_len, Match match) {
  // Bits are only peeked until a length matches, so a failed search consumes nothing. Trying short
  // lengths first is sound because the codes are prefix-free.
  for (int len = 1; len <= max_len; ++len) {
    if (match(br.PeekBits(len), len)) {
      br.SkipBits(static_cast<size_t>(len));
      return true;
    }
  }
  return false;
}

// Parser and rule checker whose state spans the whole stream: units must arrive in stream order,
// and End must follow the last one so that the final picture is marked too.
class Checker {
 public:
  explicit Checker(StreamInfo& info) : info_(info) {}

  void Unit(std::span<const uint8_t> unit, size_t bytes_with_start) {
    if (unit.empty()) throw Fail{"empty unit"};
    // The first byte of a unit holds nal_ref_idc in bits 5 and 6 and nal_unit_type in the low five
    // bits.
    const int type = unit[0] & 31, ref_idc = (unit[0] >> 5) & 3;
    std::vector<uint8_t> rbsp;
    // The header byte is left out, so the readers below start at the first payload byte.
    ovx_bitstream::RemoveEmulationPrevention(unit.subspan(1), rbsp);
    BitReader br(rbsp);
    if (type == 7) {
      Sps(br, rbsp);
    } else if (type == 8) {
      Pps(br);
    } else if (type == 14) {
      // A prefix unit has three extension bytes after its header, and the top three bits of the
      // last one are the temporal id. It is parked for the slice that follows; the rest of the
      // unit is not read.
      br.ReadBits(8);
      br.ReadBits(8);
      pending_tid_ = static_cast<int>(br.ReadBits(8) >> 5);
      return;
    } else if (type == 1 || type == 5) {
      // Returns without the shared trailing check, since Slice ends CAVLC data with Trailing
      // itself and treats CABAC data differently.
      Slice(br, type, ref_idc, bytes_with_start);
      return;
    } else {
      throw Fail{"unexpected NAL type " + std::to_string(type)};
    }
    Trailing(br);
  }

 private:
  // Expects exactly one stop bit, zero bits up to the byte boundary and then the end of the data.
  // Any syntax element misread earlier tends to surface here as leftover or missing bits.
  void Trailing(BitReader& br) {
    if (br.ReadBit() != 1) throw Fail{"missing stop bit"};
    while (!br.IsByteAligned())
      if (br.ReadBit() != 0) throw Fail{"non-zero alignment bit"};
    if (br.BitsLeft() != 0) throw Fail{"bytes after the trailing bits"};
    if (br.failed()) throw Fail{"read past the end"};
  }

  // Reads the fields in syntax order, since each position depends on the ones before it, and
  // discards those no check needs. Features the rest of the checker does not model, such as field
  // coding or scaling matrices, are rejected instead of skipped.
  void Sps(BitReader& br, const std::vector<uint8_t>& rbsp) {
    ++info_.sps_count;
    // An SPS may change only between coded video sequences: the next picture must then be an IDR one.
    if (!active_sps_.empty() && rbsp != active_sps_) sps_changed_ = true;
    // The raw payload is stored, so repeating an identical SPS is accepted at any point.
    active_sps_ = rbsp;
    info_.profile_idc = static_cast<int>(br.ReadBits(8));
    br.ReadBits(8);
    info_.level_idc = static_cast<int>(br.ReadBits(8));
    br.ReadUe();
    // These profiles carry extra fields here. Chroma format 1 is 4:2:0, which the layout of four
    // 4x4 blocks per chroma plane relies on.
    if (info_.profile_idc >= 100) {
      if (br.ReadUe() != 1) throw Fail{"chroma format"};
      br.ReadUe();
      br.ReadUe();
      br.ReadBit();
      if (br.ReadBit()) throw Fail{"scaling matrix"};
    }
    info_.log2_max_frame_num = static_cast<int>(br.ReadUe()) + 4;
    // Picture derives the order count for type 0 only, so another type could not be followed.
    if (br.ReadUe() != 0) throw Fail{"poc type"};
    log2_poc_ = static_cast<int>(br.ReadUe()) + 4;
    info_.max_num_ref_frames = static_cast<int>(br.ReadUe());
    info_.gaps_allowed = br.ReadBit();
    info_.mb_width = static_cast<int>(br.ReadUe()) + 1;
    info_.mb_height = static_cast<int>(br.ReadUe()) + 1;
    // Needs level and picture size, both read above. A result of 0 fails at once, before it is
    // used as a limit.
    info_.max_dpb_frames = MaxDpbFrames(info_.level_idc, info_.mb_width, info_.mb_height);
    if (info_.max_dpb_frames == 0) throw Fail{"unknown level_idc " + std::to_string(info_.level_idc)};
    if (info_.max_num_ref_frames > info_.max_dpb_frames)
      throw Fail{"max_num_ref_frames " + std::to_string(info_.max_num_ref_frames) + " above MaxDpbFrames " +
                 std::to_string(info_.max_dpb_frames)};
    // -1 means the SPS states no value; it is replaced below if the bitstream restriction fields
    // are present.
    info_.max_dec_frame_buffering = -1;
    // With frame_mbs_only_flag set, the height field counts macroblock rows of a frame, so
    // mb_height needs no doubling.
    if (!br.ReadBit()) throw Fail{"fields"};
    br.ReadBit();
    if (br.ReadBit())
      for (int i = 0; i < 4; ++i) br.ReadUe();
    if (br.ReadBit()) {
      for (int i = 0; i < 5; ++i)
        if (br.ReadBit()) throw Fail{"vui flag"};
      if (br.ReadBit() || br.ReadBit()) throw Fail{"hrd"};
      br.ReadBit();
      if (br.ReadBit()) {
        br.ReadBit();
        for (int i = 0; i < 4; ++i) br.ReadUe();
        const int reorder = static_cast<int>(br.ReadUe());
        const int buffering = static_cast<int>(br.ReadUe());
        // E.2.1: at least max_num_ref_frames and max_num_reorder_frames, at most MaxDpbFrames.
        if (buffering > info_.max_dpb_frames || buffering < info_.max_num_ref_frames || reorder > buffering)
          throw Fail{"max_dec_frame_buffering " + std::to_string(buffering) + " outside [" +
                     std::to_string(std::max(reorder, info_.max_num_ref_frames)) + ", " +
                     std::to_string(info_.max_dpb_frames) + "]"};
        info_.max_dec_frame_buffering = buffering;
      }
    }
    // Taken at the first slice: a parameter set alone needs no macroblock map.
    mbs_.clear();
  }

  // Keeps only what slices need later: the entropy coder, the default reference count, the initial
  // QP and the 8x8 transform flag.
  void Pps(BitReader& br) {
    ++info_.pps_count;
    br.ReadUe();
    br.ReadUe();
    cabac_ = br.ReadBit();
    br.ReadBit();
    br.ReadUe();
    num_ref_default_ = static_cast<int>(br.ReadUe()) + 1;
    br.ReadUe();
    br.ReadBit();
    br.ReadBits(2);
    pic_init_qp_ = 26 + br.ReadSe();
    br.ReadSe();
    br.ReadSe();
    br.ReadBit();
    br.ReadBit();
    br.ReadBit();
    // The flag sits in an optional tail, so it has to be reset first; otherwise a PPS without that
    // tail would inherit the value of an earlier one.
    transform_8x8_ = false;
    if (br.MoreRbspData()) {
      transform_8x8_ = br.ReadBit();
      if (br.ReadBit()) throw Fail{"pps scaling"};
      br.ReadSe();
    }
  }

  int Count(const MbCounts* m, int idx) const { return m ? m->tc[idx] : 0; }

  // Predicts the coefficient count of a block from its left and upper neighbours, which selects
  // the coeff_token table in Residual. A neighbour in another macroblock counts only if it belongs
  // to the current slice. With both available the result is the average rounded up, so 3 and 4
  // give 4; with one it is that count, with none 0.
  int Nc(int addr, int blk, bool chroma, int plane) const {
    const int w = info_.mb_width;
    const MbCounts& cur = mbs_[static_cast<size_t>(addr)];
    const MbCounts* left = (addr % w > 0 && mbs_[static_cast<size_t>(addr - 1)].slice == slice_id_)
                               ? &mbs_[static_cast<size_t>(addr - 1)]
                               : nullptr;
    const MbCounts* top = (addr >= w && mbs_[static_cast<size_t>(addr - w)].slice == slice_id_)
                              ? &mbs_[static_cast<size_t>(addr - w)]
                              : nullptr;
    int bx, by, base, stride;
    if (chroma) {
      bx = blk & 1, by = blk >> 1, base = 16 + 4 * plane, stride = 2;
    } else {
      bx = blk & 3, by = blk >> 2, base = 0, stride = 4;
    }
    bool ha = true, hb = true;
    int na = 0, nb = 0;
    if (bx > 0) {
      na = cur.tc[base + blk - 1];
    } else if (left) {
      // The left neighbour is the last block of the same row one macroblock to the left: luma
      // block 4 uses its block 4 + 4 - 1 = 7.
      na = left->tc[base + blk + stride - 1];
    } else {
      ha = false;
    }
    if (by > 0) {
      nb = cur.tc[base + blk - stride];
    } else if (top) {
      // The upper neighbour is in the bottom row of the macroblock above: luma block 2 uses 2 + 4
      // * 3 = 14, chroma block 1 uses 1 + 2 = 3 within its plane.
      nb = top->tc[base + blk + stride * (chroma ? 1 : 3)];
    } else {
      hb = false;
    }
    if (ha && hb) return (na + nb + 1) >> 1;
    return ha ? na : (hb ? nb : 0);
  }

  // Parses one CAVLC block in the fixed order of token, trailing-one signs, levels, total zeros
  // and runs, and returns its coefficient count for the caller to store. max_coeff is 16 for a
  // full block, 15 when the DC value is sent apart and 4 for chroma DC. Coefficient values are
  // decoded only as far as the bit lengths depend on them.
  int Residual(BitReader& br, int max_coeff, int nc) {
    const int table = ovx_h264::CoeffTokenTableForNc(nc);
    int total = -1, t1 = 0;
    const bool found = ReadVlc(br, 16, [&](uint32_t bits, int len) {
      // Table 3 covers blocks of at most four coefficients, and no block can have more trailing
      // ones than coefficients or more than three of them.
      for (int tc = 0; tc <= (table == 3 ? 4 : 16); ++tc) {
        for (int to = 0; to <= (tc < 3 ? tc : 3); ++to) {
          int l;
          uint32_t c;
          if (table == 4) {
            const auto v = ovx_h264::CoeffTokenFixed(tc, to);
            l = v.length;
            c = v.code;
          } else {
            l = ovx_h264::kCoeffTokenLength[table][tc][to];
            c = ovx_h264::kCoeffTokenCode[table][tc][to];
          }
          if (l == len && c == bits) {
            total = tc;
            t1 = to;
            return true;
          }
        }
      }
      return false;
    });
    if (!found) throw Fail{"bad coeff_token"};
    if (total > max_coeff) throw Fail{"TotalCoeff above the block size"};
    if (total == 0) return 0;
    // Each trailing one has magnitude 1, so only its sign bit is in the stream.
    for (int i = 0; i < t1; ++i) br.ReadBit();
    // Length of the level suffix, which adapts as levels are read. Blocks with many coefficients
    // but few trailing ones are expected to hold larger levels and start at 1.
    int sl = (total > 10 && t1 < 3) ? 1 : 0;
    for (int i = t1; i < total; ++i) {
      int prefix = 0;
      while (br.ReadBit() == 0) {
        // The limit ends a long run of zero bits and keeps the shifts by prefix - 3 below within
        // an int: 32 gives 1 << 29.
        if (++prefix > 32) throw Fail{"level prefix"};
      }
      if (prefix > info_.max_level_prefix) info_.max_level_prefix = prefix;
      // Prefixes 14 and up are escapes with their own suffix sizes. At suffix length 0, prefix 14
      // takes 4 bits and covers codes 14 to 29; prefix 15 takes 12 bits and continues at 15 + 15 =
      // 30, which is why 15 is added below.
      const int size = (prefix == 14 && sl == 0) ? 4 : (prefix >= 15 ? prefix - 3 : sl);
      int code = ((prefix < 15 ? prefix : 15) << sl) + (size ? static_cast<int>(br.ReadBits(size)) : 0);
      if (prefix >= 15 && sl == 0) code += 15;
      // Prefix 15 has 12 suffix bits, or 4096 values. Prefix 16 adds 8192 - 4096 = 4096 and so
      // continues right after them.
      if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
      // With fewer than three trailing ones the next level cannot be 1 or -1, so the code skips
      // those two values. Prefix 0 at suffix length 0 then gives code 2, which is level 2.
      if (i == t1 && t1 < 3) code += 2;
      // Even codes are positive and odd ones negative: 2 becomes 2, 3 becomes -2.
      const int level = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
      if (sl == 0) sl = 1;
      // The suffix grows after a large level, up to 6 bits. As the line above has already raised 0
      // to 1, a first level of 4 leads straight to 2.
      if (std::abs(level) > (3 << (sl - 1)) && sl < 6) ++sl;
    }
    int zeros = 0;
    // A full block has no room for zeros, so the stream carries no total_zeros code for it.
    if (total < max_coeff) {
      const bool dc = max_coeff == 4;
      const bool ok = ReadVlc(br, 9, [&](uint32_t bits, int len) {
        for (int z = 0; z <= max_coeff - total; ++z) {
          const int l =
              dc ? ovx_h264::kTotalZerosChromaDcLength[total - 1][z] : ovx_h264::kTotalZerosLength[total - 1][z];
          const int c = dc ? ovx_h264::kTotalZerosChromaDcCode[total - 1][z] : ovx_h264::kTotalZerosCode[total - 1][z];
          if (l == len && static_cast<uint32_t>(c) == bits) {
            zeros = z;
            return true;
          }
        }
        return false;
      });
      if (!ok) throw Fail{"bad total_zeros"};
    }
    // Distributes the zeros in front of the coefficients. The last coefficient takes whatever is
    // left and has no code, and once no zeros remain no further codes are sent.
    for (int i = 0; i < total - 1 && zeros > 0; ++i) {
      // Seven or more remaining zeros share the last table row, where the runs go up to 14; a run
      // longer than the zeros left is caught below.
      const int row = (zeros > 7 ? 7 : zeros) - 1;
      int run = -1;
      ReadVlc(br, 11, [&](uint32_t bits, int len) {
        for (int r = 0; r <= (zeros < 7 ? zeros : 14); ++r) {
          if (ovx_h264::kRunBeforeLength[row][r] == len && ovx_h264::kRunBeforeCode[row][r] == bits) {
            run = r;
            return true;
          }
        }
        return false;
      });
      if (run < 0 || run > zeros) throw Fail{"bad run_before"};
      zeros -= run;
    }
    return total;
  }

  // Maps coding order, which goes through the 8x8 quadrants one by one, to raster order: the third
  // block coded is raster block 4, below the first.
  static constexpr int kBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

  // Parses one CAVLC macroblock and records its coefficient counts. qp is carried from one
  // macroblock of the slice to the next, since the stream holds only differences.
  void Macroblock(BitReader& br, int addr, bool p_slice, int num_ref, int& qp) {
    MbCounts& m = mbs_[static_cast<size_t>(addr)];
    m.slice = slice_id_;
    int type = static_cast<int>(br.ReadUe());
    bool intra = true;
    if (p_slice) {
      if (type == 0) {
        intra = false;
      } else if (type < 5) {
        throw Fail{"P partitions other than 16x16 are not produced"};
      } else {
        // In P slices the intra types follow the five inter types, so 5 is intra type 0.
        type -= 5;
      }
    }
    int cbp_luma = 0, cbp_chroma = 0;
    bool intra_8x8 = false;
    const bool i16 = intra && type >= 1 && type <= 24;
    if (intra && type == 25) throw Fail{"PCM"};
    if (intra) {
      if (i16) {
        ++info_.i16x16;
        // For Intra 16x16 the coded block pattern is folded into the type. Type 18 gives (17 / 4)
        // % 3 = 1 for chroma and 15 for luma.
        cbp_chroma = ((type - 1) / 4) % 3;
        cbp_luma = type >= 13 ? 15 : 0;
      } else {
        const bool eight = transform_8x8_ && br.ReadBit();
        ++(eight ? info_.i8x8 : info_.i4x4);
        // One prediction mode per 8x8 or 4x4 block: a set bit takes the predicted mode, a clear
        // one is followed by three bits naming another.
        for (int i = 0; i < (eight ? 4 : 16); ++i)
          if (!br.ReadBit()) br.ReadBits(3);
        intra_8x8 = eight;
      }
      if (br.ReadUe() > 3)
        throw Fail{"chroma mode at macroblock " + std::to_string(addr) + " type " + std::to_string(type)};
    } else {
      ++info_.p16x16;
      // With a single reference the index is not in the stream, so num_ref must be the count
      // active for this slice, not the PPS default.
      if (num_ref > 1) {
        if (br.ReadTe(static_cast<uint32_t>(num_ref - 1)) >= static_cast<uint32_t>(num_ref)) throw Fail{"ref_idx"};
      }
      br.ReadSe();
      br.ReadSe();
    }
    if (!i16) {
      const uint32_t code = br.ReadUe();
      if (code > 47) throw Fail{"cbp"};
      // The same code number stands for different patterns in intra and inter macroblocks. The low
      // four bits flag the luma quadrants, the rest is the chroma level from 0 to 2.
      const int cbp = intra ? ovx_h264::kCbpFromCodeNumIntra[code] : ovx_h264::kCbpFromCodeNumInter[code];
      cbp_luma = cbp & 15;
      cbp_chroma = cbp >> 4;
      if (!intra && cbp_luma && transform_8x8_ && br.ReadBit()) {
        ++info_.transform_8x8;
        intra_8x8 = true;  // the same residual layout
      }
    }
    // Must precede the early return: the map still holds counts of an earlier picture, and later
    // neighbours have to see 0 for blocks without residual.
    for (auto& t : m.tc) t = 0;
    // Without residual there is no mb_qp_delta either, except for Intra 16x16, which always sends
    // its luma DC block.
    if (cbp_luma == 0 && cbp_chroma == 0 && !i16) return;
    const int dqp = br.ReadSe();
    if (dqp < -26 || dqp > 25) throw Fail{"mb_qp_delta range"};
    // QP wraps modulo 52: 50 plus a difference of 5 gives 3. Adding 52 first keeps the dividend
    // from going negative.
    qp = (qp + dqp + 52) % 52;
    if (i16) {
      // The DC block uses the prediction for block 0, but its own count is not stored; neighbours
      // see only the AC counts written below.
      Residual(br, 16, Nc(addr, 0, false, 0));
      for (int i = 0; i < 16; ++i) {
        const int blk = kBlk[i];
        m.tc[blk] = cbp_luma ? static_cast<uint8_t>(Residual(br, 15, Nc(addr, blk, false, 0))) : 0;
      }
    } else {
      // An 8x8 block arrives as four interleaved 4x4 parts, with the same neighbour counts.
      (void)intra_8x8;
      for (int i = 0; i < 16; ++i) {
        const int blk = kBlk[i];
        // Bit i >> 2 of the pattern covers four consecutive blocks in coding order, so i from 4 to
        // 7 tests the upper right quadrant. Blocks left out keep the 0 set above.
        if (cbp_luma & (1 << (i >> 2))) m.tc[blk] = static_cast<uint8_t>(Residual(br, 16, Nc(addr, blk, false, 0)));
      }
    }
    if (cbp_chroma) {
      // One DC block per chroma plane. Both come before any chroma AC block, and -1 selects the
      // chroma DC table regardless of neighbours.
      Residual(br, 4, -1);
      Residual(br, 4, -1);
    }
    if (cbp_chroma == 2) {
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 4; ++b) m.tc[16 + 4 * c + b] = static_cast<uint8_t>(Residual(br, 15, Nc(addr, b, true, c)));
    }
  }

  // Parses the slice header, passes it through Picture and ReferenceList, then walks the
  // macroblocks. The slice is added to the result only after it passes, so the number of stored
  // slices tells how far a failing stream got.
  void Slice(BitReader& br, int type, int ref_idc, size_t bytes) {
    if (info_.sps_count == 0) throw Fail{"slice before SPS"};
    // Runs at the first slice after an SPS. The map is not cleared between pictures, because slice
    // numbers never repeat and old entries therefore cannot match.
    if (mbs_.empty()) mbs_.assign(static_cast<size_t>(info_.mb_width) * info_.mb_height, MbCounts{});
    SliceInfo s;
    s.nal_type = type;
    s.nal_ref_idc = ref_idc;
    s.bytes = bytes;
    s.temporal_id = pending_tid_;
    // A temporal id applies to one slice only; a slice without its own prefix unit reports -1.
    pending_tid_ = -1;
    s.first_mb = static_cast<int>(br.ReadUe());
    const uint32_t st = br.ReadUe();
    if (st != 5 && st != 7) throw Fail{"slice type"};
    s.slice_type = st == 5 ? 0 : 2;
    br.ReadUe();
    s.frame_num = static_cast<int>(br.ReadBits(info_.log2_max_frame_num));
    if (type == 5) s.idr_pic_id = static_cast<int>(br.ReadUe());
    s.poc_lsb = static_cast<int>(br.ReadBits(log2_poc_));
    int num_ref = num_ref_default_;
    std::vector<Modification> modifications;
    if (s.slice_type == 0) {
      if (br.ReadBit()) num_ref = static_cast<int>(br.ReadUe()) + 1;
      if (num_ref > 32) throw Fail{"num_ref_idx_l0_active above 32"};
      if (br.ReadBit()) {
        // Up to 32 commands plus the terminating 3, so the 33rd value read must be the terminator.
        for (int n = 0; n < 33; ++n) {
          const uint32_t idc = br.ReadUe();
          if (idc == 3) break;
          if (idc > 2 || n == 32) throw Fail{"list modification"};
          modifications.push_back({static_cast<int>(idc), static_cast<int>(br.ReadUe())});
        }
      }
    }
    Marking marking;
    if (ref_idc) {
      if (type == 5) {
        marking.no_output_of_prior_pics = br.ReadBit();
        marking.long_term_reference = br.ReadBit();
      } else if ((marking.adaptive = br.ReadBit())) {
        // Operation 0 ends the list. It is tested before the limit, so 64 operations followed by 0
        // are still accepted.
        for (int n = 0;; ++n) {
          Operation o;
          o.op = static_cast<int>(br.ReadUe());
          if (o.op == 0) break;
          if (o.op > 6 || n == 64) throw Fail{"marking"};
          if (o.op == 1 || o.op == 3) o.difference_of_pic_nums_minus1 = static_cast<int>(br.ReadUe());
          if (o.op == 2) o.long_term_pic_num = static_cast<int>(br.ReadUe());
          if (o.op == 3 || o.op == 6) o.long_term_frame_idx = static_cast<int>(br.ReadUe());
          if (o.op == 4) o.max_long_term_frame_idx_plus1 = static_cast<int>(br.ReadUe());
          marking.ops.push_back(o);
        }
      }
    }
    // Comes after the marking syntax, which Picture stores or compares, and before ReferenceList,
    // which needs the buffer as it stands once the previous picture is marked and any gap is
    // filled.
    Picture(s, type, ref_idc, marking);
    if (s.slice_type == 0) ReferenceList(s, num_ref, modifications);
    if (cabac_ && s.slice_type == 0 && br.ReadUe() > 2) throw Fail{"cabac_init_idc"};
    int qp = pic_init_qp_ + br.ReadSe();
    s.qp = qp;
    // Value 1 switches the deblocking filter off; the other values are followed by two filter
    // offsets.
    if (br.ReadUe() != 1) {
      br.ReadSe();
      br.ReadSe();
    }
    // Has to change before the first macroblock, so that Nc treats macroblocks of all earlier
    // slices as unavailable.
    ++slice_id_;
    if (cabac_) {
      // The slice data is not walked; it starts aligned with one bits and ends in a byte holding the
      // stop bit.
      while (!br.IsByteAligned())
        if (br.ReadBit() != 1) throw Fail{"cabac_alignment_one_bit"};
      if (br.BitsLeft() < 8 || br.data()[br.size_bytes() - 1] == 0) throw Fail{"CABAC slice data"};
      // Marks the count as unknown, as the macroblocks were not parsed.
      s.mbs = -1;
      info_.slices.push_back(s);
      return;
    }
    const int total = info_.mb_width * info_.mb_height;
    int addr = s.first_mb;
    if (addr >= total) throw Fail{"first_mb_in_slice"};
    while (true) {
      if (s.slice_type == 0) {
        // Skipped macroblocks carry no data but belong to the slice. They are entered with zero
        // counts, so that Nc sees available neighbours with no coefficients.
        const int run = static_cast<int>(br.ReadUe());
        for (int i = 0; i < run; ++i) {
          if (addr >= total) throw Fail{"skip run past the picture"};
          MbCounts& m = mbs_[static_cast<size_t>(addr)];
          m.slice = slice_id_;
          for (auto& t : m.tc) t = 0;
          ++info_.skip;
          ++s.mbs;
          ++addr;
        }
        // A P slice may end with a skip run, with no macroblock after it.
        if (!br.MoreRbspData()) break;
      }
      if (addr >= total) throw Fail{"macroblock past the picture"};
      const int intra_before = info_.i16x16 + info_.i4x4 + info_.i8x8;
      Macroblock(br, addr, s.slice_type == 0, num_ref, qp);
      // Macroblock does not return its kind, so a change in the intra counters tells that this
      // address was intra coded.
      if (info_.i16x16 + info_.i4x4 + info_.i8x8 != intra_before) s.intra_mbs.push_back(addr);
      ++s.mbs;
      ++addr;
      if (br.failed()) throw Fail{"read past the end in a macroblock"};
      if (!br.MoreRbspData()) break;
    }
    Trailing(br);
    info_.slices.push_back(s);
  }

  struct Modification {
    int idc, value;
  };
  // One memory management command. Fields the command does not use stay 0, which lets the default
  // comparison check that slices of one picture agree.
  struct Operation {
    int op = 0;
    int difference_of_pic_nums_minus1 = 0, long_term_pic_num = 0, long_term_frame_idx = 0;
    int max_long_term_frame_idx_plus1 = 0;
    bool operator==(const Operation&) const = default;
  };
  // Marking syntax of a slice header. The two IDR flags stay -1 when they are not in the stream.
  struct Marking {
    int no_output_of_prior_pics = -1, long_term_reference = -1;
    bool adaptive = false;
    std::vector<Operation> ops;
    bool operator==(const Marking&) const = default;
  };
  // A frame of the decoded picture buffer that is marked as used for reference.
  struct RefFrame {
    int frame_num = 0;
    int poc = 0;
    bool long_term = false;
    int long_term_frame_idx = 0;
    bool non_existing = false;  // inferred for a frame_num gap
  };
  // The picture whose slices are being read, marked when the next one starts.
  struct CurrentPicture {
    bool open = false;
    bool idr = false;
    int idr_pic_id = -1;
    int ref_idc = 0;
    int frame_num = 0;
    int poc = 0, poc_msb = 0, poc_lsb = 0;
    Marking marking;
  };

  int MaxFrameNum() const { return 1 << info_.log2_max_frame_num; }
  // FrameNumWrap of a short-term frame, seen from the picture with frame_num `current`.
  int FrameNumWrap(const RefFrame& f, int current) const {
    // Frames with a higher number than the current one date from before the counter wrapped. With
    // 16 numbers and current 1, frame 15 becomes -1 and sorts as older than frame 0.
    return f.frame_num > current ? f.frame_num - MaxFrameNum() : f.frame_num;
  }
  int ShortCount() const {
    return static_cast<int>(std::count_if(dpb_.begin(), dpb_.end(), [](const RefFrame& f) { return !f.long_term; }));
  }

  // A new picture starts at its first macroblock; every further slice of it must carry the same marking.
  void Picture(SliceInfo& s, int type, int ref_idc, const Marking& marking) {
    if (s.first_mb != 0) {
      if (!cur_.open) throw Fail{"a picture starts after its first macroblock"};
      if (!(marking == cur_.marking) || ref_idc != cur_.ref_idc || s.frame_num != cur_.frame_num ||
          (type == 5) != cur_.idr || s.idr_pic_id != cur_.idr_pic_id)
        throw Fail{"slices of one picture differ in their header"};
      s.poc = cur_.poc;
      FillSliceMarking(s);
      return;
    }
    // 7.4.3: otherwise a decoder cannot tell the second of two IDR pictures in a row from the first.
    if (type == 5 && cur_.open && cur_.idr && s.idr_pic_id == cur_.idr_pic_id)
      throw Fail{"two IDR pictures in a row with idr_pic_id " + std::to_string(s.idr_pic_id)};
    // The previous picture is marked only now, and this must happen before an IDR picture clears
    // the buffer or a gap is filled, as both build on its result.
    FinishPicture();
    if (sps_changed_ && type != 5) throw Fail{"the SPS changed within a coded video sequence"};
    sps_changed_ = false;
    cur_ = CurrentPicture{};
    cur_.open = true;
    cur_.idr = type == 5;
    cur_.ref_idc = ref_idc;
    cur_.frame_num = s.frame_num;
    cur_.idr_pic_id = s.idr_pic_id;
    cur_.marking = marking;
    if (cur_.idr) {
      if (s.frame_num != 0) throw Fail{"IDR picture with frame_num " + std::to_string(s.frame_num)};
      if (ref_idc == 0) throw Fail{"IDR picture with nal_ref_idc 0"};
      dpb_.clear();
      prev_ref_frame_num_ = 0;
      prev_poc_msb_ = prev_poc_lsb_ = 0;
    } else {
      if (!seen_idr_) throw Fail{"a P picture before the first IDR picture"};
      FrameNumGap(s.frame_num);
    }
    seen_idr_ = true;
    // 8.2.1.1, pic_order_cnt_type 0.
    const int max_lsb = 1 << log2_poc_;
    // The stream carries only the low bits of the order count, and a jump of half the range or so
    // means they wrapped. With 16 values, going from 14 to 2 adds 16 to the upper part, so the
    // count is 18 after 14.
    int msb = prev_poc_msb_;
    if (s.poc_lsb < prev_poc_lsb_ && prev_poc_lsb_ - s.poc_lsb >= max_lsb / 2) {
      msb += max_lsb;
    } else if (s.poc_lsb > prev_poc_lsb_ && s.poc_lsb - prev_poc_lsb_ > max_lsb / 2) {
      msb -= max_lsb;
    }
    cur_.poc_msb = msb;
    cur_.poc_lsb = s.poc_lsb;
    cur_.poc = msb + s.poc_lsb;
    s.poc = cur_.poc;
    FillSliceMarking(s);
  }

  void FillSliceMarking(SliceInfo& s) const {
    s.no_output_of_prior_pics = cur_.marking.no_output_of_prior_pics;
    s.long_term_reference = cur_.marking.long_term_reference;
    for (const Operation& o : cur_.marking.ops) s.mmco.push_back(o.op);
  }

  // 7.4.3 frame_num and 8.2.5.2: a number that skips others asks for the gap flag, and the skipped
  // numbers enter the sliding window as frames that do not exist.
  void FrameNumGap(int frame_num) {
    // The previous number is that of the last reference picture. A picture after a non-reference
    // one may thus repeat that one's number, but never the reference's.
    if (frame_num == prev_ref_frame_num_) throw Fail{"frame_num repeats that of the previous reference picture"};
    int next = (prev_ref_frame_num_ + 1) % MaxFrameNum();
    if (frame_num == next) return;
    if (!info_.gaps_allowed)
      throw Fail{"frame_num gap (" + std::to_string(prev_ref_frame_num_) + " to " + std::to_string(frame_num) +
                 ") without gaps_in_frame_num_value_allowed_flag"};
    // Going from 3 to 6 enters frames 4 and 5. The loop ends because frame_num was read with
    // log2_max_frame_num bits and so lies within the cycle.
    for (; next != frame_num; next = (next + 1) % MaxFrameNum()) {
      SlidingWindow(next);
      dpb_.push_back(RefFrame{next, 0, false, 0, true});
      prev_ref_frame_num_ = next;
    }
  }

  // 8.2.5.3.
  void SlidingWindow(int current_frame_num) {
    const int limit = std::max(info_.max_num_ref_frames, 1);
    if (static_cast<int>(dpb_.size()) < limit) return;
    if (ShortCount() == 0) throw Fail{"the sliding window finds only long-term frames"};
    auto oldest = dpb_.end();
    for (auto it = dpb_.begin(); it != dpb_.end(); ++it) {
      if (it->long_term) continue;
      if (oldest == dpb_.end() || FrameNumWrap(*it, current_frame_num) < FrameNumWrap(*oldest, current_frame_num))
        oldest = it;
    }
    dpb_.erase(oldest);
  }

  // 8.2.5 for the picture just read.
  void FinishPicture() {
    if (!cur_.open) return;
    cur_.open = false;
    // Non-reference pictures leave the buffer and the frame_num and order count predictors
    // untouched.
    if (cur_.ref_idc == 0) return;
    const Marking& m = cur_.marking;
    RefFrame self{cur_.frame_num, cur_.poc, false, 0, false};
    if (cur_.idr) {
      // An IDR picture either becomes long-term frame 0, with 0 as the highest index allowed, or
      // stays short-term and allows no long-term index at all.
      if (m.long_term_reference == 1) {
        self.long_term = true;
        max_long_term_frame_idx_ = 0;
      } else {
        max_long_term_frame_idx_ = -1;  // no long-term frame indices
      }
      info_.max_long_term_frame_idx = std::max(info_.max_long_term_frame_idx, max_long_term_frame_idx_);
    } else if (m.adaptive) {
      AdaptiveMarking(m, self);
    } else {
      SlidingWindow(cur_.frame_num);
    }
    dpb_.push_back(self);
    // Adaptive marking does not evict frames by itself, so the stream's own commands must have
    // freed a slot for this picture.
    if (static_cast<int>(dpb_.size()) > std::max(info_.max_num_ref_frames, 1))
      throw Fail{std::to_string(dpb_.size()) + " reference frames where max_num_ref_frames is " +
                 std::to_string(info_.max_num_ref_frames)};
    prev_ref_frame_num_ = cur_.frame_num;
    prev_poc_msb_ = cur_.poc_msb;
    prev_poc_lsb_ = cur_.poc_lsb;
  }

  void Unmark(std::vector<RefFrame>::iterator it) { dpb_.erase(it); }

  // 8.2.5.4, with the constraints of 7.4.3.3.
  void AdaptiveMarking(const Marking& m, RefFrame& self) {
    int op4 = 0, op6 = 0;
    for (const Operation& o : m.ops) {
      if (o.op == 1 || o.op == 3) {
        // Frames are named by distance from the current one: at frame_num 5 a coded difference of
        // 0 means picNum 4.
        const int pic_num = cur_.frame_num - (o.difference_of_pic_nums_minus1 + 1);
        auto it = std::find_if(dpb_.begin(), dpb_.end(), [&](const RefFrame& f) {
          return !f.long_term && FrameNumWrap(f, cur_.frame_num) == pic_num;
        });
        if (it == dpb_.end())
          throw Fail{"operation " + std::to_string(o.op) + " names picNum " + std::to_string(pic_num) +
                     ", no short-term frame"};
        if (o.op == 1) {
          Unmark(it);
        } else {
          if (o.long_term_frame_idx > max_long_term_frame_idx_)
            throw Fail{"long_term_frame_idx above MaxLongTermFrameIdx"};
          // Freeing the index may erase a frame and invalidate the iterator, so the frame number
          // is saved and the frame looked up again.
          const int frame_num = it->frame_num;
          std::erase_if(
              dpb_, [&](const RefFrame& f) { return f.long_term && f.long_term_frame_idx == o.long_term_frame_idx; });
          for (RefFrame& f : dpb_) {
            if (!f.long_term && f.frame_num == frame_num) {
              f.long_term = true;
              f.long_term_frame_idx = o.long_term_frame_idx;
            }
          }
        }
      } else if (o.op == 2) {
        auto it = std::find_if(dpb_.begin(), dpb_.end(), [&](const RefFrame& f) {
          return f.long_term && f.long_term_frame_idx == o.long_term_pic_num;
        });
        if (it == dpb_.end()) throw Fail{"operation 2 names no long-term frame"};
        Unmark(it);
      } else if (o.op == 4) {
        if (++op4 > 1) throw Fail{"operation 4 twice in one marking"};
        // A coded 0 gives -1, which drops every long-term frame and allows no new index until the
        // limit is raised.
        max_long_term_frame_idx_ = o.max_long_term_frame_idx_plus1 - 1;
        std::erase_if(
            dpb_, [&](const RefFrame& f) { return f.long_term && f.long_term_frame_idx > max_long_term_frame_idx_; });
        info_.max_long_term_frame_idx = std::max(info_.max_long_term_frame_idx, max_long_term_frame_idx_);
      } else if (o.op == 5) {
        throw Fail{"operation 5 is not expected from this encoder"};
      } else if (o.op == 6) {
        if (++op6 > 1) throw Fail{"operation 6 twice in one marking"};
        if (o.long_term_frame_idx > max_long_term_frame_idx_)
          throw Fail{"long_term_frame_idx " + std::to_string(o.long_term_frame_idx) + " above MaxLongTermFrameIdx " +
                     std::to_string(max_long_term_frame_idx_)};
        std::erase_if(dpb_,
                      [&](const RefFrame& f) { return f.long_term && f.long_term_frame_idx == o.long_term_frame_idx; });
        self.long_term = true;
        self.long_term_frame_idx = o.long_term_frame_idx;
      }
    }
  }

  // 8.2.4.2.1 and 8.2.4.3 for a P slice: every entry the slice may refer to must be a frame that exists.
  void ReferenceList(SliceInfo& s, int num_ref, const std::vector<Modification>& modifications) {
    const int cur = s.frame_num;
    std::vector<const RefFrame*> shorts, longs;
    for (const RefFrame& f : dpb_) (f.long_term ? longs : shorts).push_back(&f);
    std::sort(shorts.begin(), shorts.end(),
              [&](const RefFrame* a, const RefFrame* b) { return FrameNumWrap(*a, cur) > FrameNumWrap(*b, cur); });
    std::sort(longs.begin(), longs.end(),
              [](const RefFrame* a, const RefFrame* b) { return a->long_term_frame_idx < b->long_term_frame_idx; });
    std::vector<const RefFrame*> list = shorts;
    list.insert(list.end(), longs.begin(), longs.end());
    // Cuts the list to the active size or pads it with null, which the final loop rejects if no
    // command has filled the place.
    list.resize(static_cast<size_t>(num_ref), nullptr);
    int pred = cur, ref_idx = 0;
    for (const Modification& m : modifications) {
      const RefFrame* pic = nullptr;
      if (m.idc == 2) {
        for (const RefFrame* f : longs)
          if (f->long_term_frame_idx == m.value) pic = f;
        if (!pic) throw Fail{"list modification names LongTermPicNum " + std::to_string(m.value) + ", not there"};
      } else {
        const int max = MaxFrameNum();
        // Each short-term command counts from the number the previous one reached, starting at the
        // current frame. With 16 numbers and current 1, a distance of 3 gives -2, wraps to 14 and
        // is looked up as picNum -2.
        int no_wrap = m.idc == 0 ? pred - (m.value + 1) : pred + (m.value + 1);
        if (no_wrap < 0) no_wrap += max;
        if (no_wrap >= max) no_wrap -= max;
        pred = no_wrap;
        const int pic_num = no_wrap > cur ? no_wrap - max : no_wrap;
        for (const RefFrame* f : shorts)
          if (FrameNumWrap(*f, cur) == pic_num) pic = f;
        if (!pic) throw Fail{"list modification names picNum " + std::to_string(pic_num) + ", not there"};
      }
      if (ref_idx >= num_ref) throw Fail{"more list modifications than entries"};
      // Puts the frame at the next position and removes its later duplicate. For frames 4, 3, 2
      // and a command naming 3, the list becomes 3, 4, 3, 2 and then 3, 4, 2.
      list.insert(list.begin() + ref_idx, pic);
      ++ref_idx;
      for (size_t i = static_cast<size_t>(ref_idx); i < list.size(); ++i) {
        if (list[i] == pic) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      // If the frame was not in the list before, the insertion made it one entry too long, and the
      // last one falls off.
      list.resize(static_cast<size_t>(num_ref), nullptr);
    }
    for (const RefFrame* f : list) {
      if (!f) throw Fail{"list 0 holds fewer frames than num_ref_idx_l0_active"};
      if (f->non_existing) throw Fail{"list 0 refers to a frame that a gap left out"};
      s.ref_pocs.push_back(f->poc);
      s.ref_long_term.push_back(f->long_term);
    }
  }

 public:
  // Marks the last picture, which no following picture would otherwise trigger.
  void End() { FinishPicture(); }

 private:
  StreamInfo& info_;
  std::vector<MbCounts> mbs_;
  std::vector<uint8_t> active_sps_;
  bool sps_changed_ = false;
  bool seen_idr_ = false;
  CurrentPicture cur_;
  std::vector<RefFrame> dpb_;
  // Highest long-term index currently allowed; -1 allows none.
  int max_long_term_frame_idx_ = -1;
  int prev_ref_frame_num_ = 0;
  int prev_poc_msb_ = 0, prev_poc_lsb_ = 0;
  int slice_id_ = 0;
  int log2_poc_ = 16;
  bool cabac_ = false;
  bool transform_8x8_ = false;
  int num_ref_default_ = 1;
  int pic_init_qp_ = 26;
  int pending_tid_ = -1;
};

}  // namespace

// Returns the statistics gathered up to the first failure, along with its message. The slice
// number in the message is the count of slices that had already passed.
StreamInfo CheckStream(std::span<const uint8_t> stream) {
  StreamInfo info;
  Checker checker(info);
  ovx_bitstream::NalUnitSplitter splitter(stream);
  try {
    // Zeros after a unit are padding and are trimmed, as Trailing would reject them as extra
    // bytes. The size reported still includes them and the start code.
    while (auto unit = splitter.Next())
      checker.Unit(ovx_bitstream::TrimTrailingZeros(unit->bytes), unit->start_code_length + unit->bytes.size());
    checker.End();
  } catch (const Fail& f) {
    info.ok = false;
    info.error = f.what + " (slice " + std::to_string(info.slices.size()) + ")";
  }
  return info;
}

// Number of frames the level's buffer can hold, at most 16. At level_idc 40, a picture of 120 by
// 68 macroblocks gives 32768 / 8160 = 4. The result is 0 for a level not in the table, and also
// when a single frame exceeds the level's buffer.
int MaxDpbFrames(int level_idc, int mb_width, int mb_height) {
  // Table A-1: MaxDpbMbs by level_idc.
  static constexpr struct {
    int level_idc, max_dpb_mbs;
  } kLevels[] = {{9, 396},    {10, 396},   {11, 900},    {12, 2376},   {13, 2376},  {20, 2376},
                 {21, 4752},  {22, 8100},  {30, 8100},   {31, 18000},  {32, 20480}, {40, 32768},
                 {41, 32768}, {42, 34816}, {50, 110400}, {51, 184320}, {52, 184320}};
  for (const auto& l : kLevels)
    if (l.level_idc == level_idc) return std::min(l.max_dpb_mbs / (mb_width * mb_height), 16);
  return 0;
}

// Copies the stream without the slices whose prefix unit names a temporal id above the limit.
// Parameter sets and slices without a prefix unit are kept, and each unit kept gets a four-byte
// start code whatever it had before.
std::vector<uint8_t> TemporalSubStream(std::span<const uint8_t> stream, int max_temporal_id) {
  std::vector<uint8_t> out;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  bool keep_next = true;  // the slice after a prefix unit goes with it
  while (auto unit = splitter.Next()) {
    const auto bytes = unit->bytes;
    const int type = bytes.empty() ? 0 : bytes[0] & 31;
    bool keep = true;
    if (type == 14) {
      // The id is in the top three bits of the fourth byte, the same bits Checker::Unit reads. A
      // prefix unit too short to hold it is dropped together with its slice.
      keep = bytes.size() >= 4 && (bytes[3] >> 5) <= max_temporal_id;
      keep_next = keep;
    } else if (type == 1 || type == 5) {
      keep = keep_next;
      // The decision covers one slice only, so the next one is kept unless a prefix unit of its
      // own says otherwise.
      keep_next = true;
    }
    if (!keep) continue;
    const uint8_t start[] = {0, 0, 0, 1};
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace ovx_h264e_test
