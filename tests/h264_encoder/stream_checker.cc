#include "h264_encoder/stream_checker.h"

#include <cstdlib>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h264_common/cavlc_tables.h"

namespace ovx_h264e_test {
namespace {

using ovx_bitstream::BitReader;

struct Fail {
  std::string what;
};

struct MbCounts {
  int slice = -1;
  uint8_t tc[24] = {};
};

// Finds the code of a table row set by trying every length against the next bits.
template <typename Match>
bool ReadVlc(BitReader& br, int max_len, Match match) {
  for (int len = 1; len <= max_len; ++len) {
    if (match(br.PeekBits(len), len)) {
      br.SkipBits(static_cast<size_t>(len));
      return true;
    }
  }
  return false;
}

class Checker {
 public:
  explicit Checker(StreamInfo& info) : info_(info) {}

  void Unit(std::span<const uint8_t> unit, size_t bytes_with_start) {
    if (unit.empty()) throw Fail{"empty unit"};
    const int type = unit[0] & 31, ref_idc = (unit[0] >> 5) & 3;
    std::vector<uint8_t> rbsp;
    ovx_bitstream::RemoveEmulationPrevention(unit.subspan(1), rbsp);
    BitReader br(rbsp);
    if (type == 7) {
      Sps(br);
    } else if (type == 8) {
      Pps(br);
    } else if (type == 14) {
      br.ReadBits(8);
      br.ReadBits(8);
      pending_tid_ = static_cast<int>(br.ReadBits(8) >> 5);
      return;
    } else if (type == 1 || type == 5) {
      Slice(br, type, ref_idc, bytes_with_start);
      return;
    } else {
      throw Fail{"unexpected NAL type " + std::to_string(type)};
    }
    Trailing(br);
  }

 private:
  void Trailing(BitReader& br) {
    if (br.ReadBit() != 1) throw Fail{"missing stop bit"};
    while (!br.IsByteAligned())
      if (br.ReadBit() != 0) throw Fail{"non-zero alignment bit"};
    if (br.BitsLeft() != 0) throw Fail{"bytes after the trailing bits"};
    if (br.failed()) throw Fail{"read past the end"};
  }

  void Sps(BitReader& br) {
    ++info_.sps_count;
    info_.profile_idc = static_cast<int>(br.ReadBits(8));
    br.ReadBits(8);
    br.ReadBits(8);
    br.ReadUe();
    if (info_.profile_idc >= 100) {
      if (br.ReadUe() != 1) throw Fail{"chroma format"};
      br.ReadUe();
      br.ReadUe();
      br.ReadBit();
      if (br.ReadBit()) throw Fail{"scaling matrix"};
    }
    info_.log2_max_frame_num = static_cast<int>(br.ReadUe()) + 4;
    if (br.ReadUe() != 0) throw Fail{"poc type"};
    log2_poc_ = static_cast<int>(br.ReadUe()) + 4;
    info_.max_num_ref_frames = static_cast<int>(br.ReadUe());
    br.ReadBit();
    info_.mb_width = static_cast<int>(br.ReadUe()) + 1;
    info_.mb_height = static_cast<int>(br.ReadUe()) + 1;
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
        for (int i = 0; i < 5; ++i) br.ReadUe();
        if (br.ReadUe() > 16) throw Fail{"max_dec_frame_buffering above 16"};
      }
    }
    mbs_.assign(static_cast<size_t>(info_.mb_width) * info_.mb_height, MbCounts{});
  }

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
    transform_8x8_ = false;
    if (br.MoreRbspData()) {
      transform_8x8_ = br.ReadBit();
      if (br.ReadBit()) throw Fail{"pps scaling"};
      br.ReadSe();
    }
  }

  int Count(const MbCounts* m, int idx) const { return m ? m->tc[idx] : 0; }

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
      na = left->tc[base + blk + stride - 1];
    } else {
      ha = false;
    }
    if (by > 0) {
      nb = cur.tc[base + blk - stride];
    } else if (top) {
      nb = top->tc[base + blk + stride * (chroma ? 1 : 3)];
    } else {
      hb = false;
    }
    if (ha && hb) return (na + nb + 1) >> 1;
    return ha ? na : (hb ? nb : 0);
  }

  int Residual(BitReader& br, int max_coeff, int nc) {
    const int table = ovx_h264::CoeffTokenTableForNc(nc);
    int total = -1, t1 = 0;
    const bool found = ReadVlc(br, 16, [&](uint32_t bits, int len) {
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
    for (int i = 0; i < t1; ++i) br.ReadBit();
    int sl = (total > 10 && t1 < 3) ? 1 : 0;
    for (int i = t1; i < total; ++i) {
      int prefix = 0;
      while (br.ReadBit() == 0) {
        if (++prefix > 32) throw Fail{"level prefix"};
      }
      if (prefix > info_.max_level_prefix) info_.max_level_prefix = prefix;
      const int size = (prefix == 14 && sl == 0) ? 4 : (prefix >= 15 ? prefix - 3 : sl);
      int code = ((prefix < 15 ? prefix : 15) << sl) + (size ? static_cast<int>(br.ReadBits(size)) : 0);
      if (prefix >= 15 && sl == 0) code += 15;
      if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
      if (i == t1 && t1 < 3) code += 2;
      const int level = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
      if (sl == 0) sl = 1;
      if (std::abs(level) > (3 << (sl - 1)) && sl < 6) ++sl;
    }
    int zeros = 0;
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
    for (int i = 0; i < total - 1 && zeros > 0; ++i) {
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

  static constexpr int kBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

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
        cbp_chroma = ((type - 1) / 4) % 3;
        cbp_luma = type >= 13 ? 15 : 0;
      } else {
        const bool eight = transform_8x8_ && br.ReadBit();
        ++(eight ? info_.i8x8 : info_.i4x4);
        for (int i = 0; i < (eight ? 4 : 16); ++i)
          if (!br.ReadBit()) br.ReadBits(3);
        intra_8x8 = eight;
      }
      if (br.ReadUe() > 3)
        throw Fail{"chroma mode at macroblock " + std::to_string(addr) + " type " + std::to_string(type)};
    } else {
      ++info_.p16x16;
      if (num_ref > 1) {
        if (br.ReadTe(static_cast<uint32_t>(num_ref - 1)) >= static_cast<uint32_t>(num_ref)) throw Fail{"ref_idx"};
      }
      br.ReadSe();
      br.ReadSe();
    }
    if (!i16) {
      const uint32_t code = br.ReadUe();
      if (code > 47) throw Fail{"cbp"};
      const int cbp = intra ? ovx_h264::kCbpFromCodeNumIntra[code] : ovx_h264::kCbpFromCodeNumInter[code];
      cbp_luma = cbp & 15;
      cbp_chroma = cbp >> 4;
      if (!intra && cbp_luma && transform_8x8_ && br.ReadBit()) {
        ++info_.transform_8x8;
        intra_8x8 = true;  // the same residual layout
      }
    }
    for (auto& t : m.tc) t = 0;
    if (cbp_luma == 0 && cbp_chroma == 0 && !i16) return;
    const int dqp = br.ReadSe();
    if (dqp < -26 || dqp > 25) throw Fail{"mb_qp_delta range"};
    qp = (qp + dqp + 52) % 52;
    if (i16) {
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
        if (cbp_luma & (1 << (i >> 2))) m.tc[blk] = static_cast<uint8_t>(Residual(br, 16, Nc(addr, blk, false, 0)));
      }
    }
    if (cbp_chroma) {
      Residual(br, 4, -1);
      Residual(br, 4, -1);
    }
    if (cbp_chroma == 2) {
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 4; ++b) m.tc[16 + 4 * c + b] = static_cast<uint8_t>(Residual(br, 15, Nc(addr, b, true, c)));
    }
  }

  void Slice(BitReader& br, int type, int ref_idc, size_t bytes) {
    if (mbs_.empty()) throw Fail{"slice before SPS"};
    SliceInfo s;
    s.nal_type = type;
    s.nal_ref_idc = ref_idc;
    s.bytes = bytes;
    s.temporal_id = pending_tid_;
    pending_tid_ = -1;
    s.first_mb = static_cast<int>(br.ReadUe());
    const uint32_t st = br.ReadUe();
    if (st != 5 && st != 7) throw Fail{"slice type"};
    s.slice_type = st == 5 ? 0 : 2;
    br.ReadUe();
    s.frame_num = static_cast<int>(br.ReadBits(info_.log2_max_frame_num));
    if (type == 5) br.ReadUe();
    s.poc_lsb = static_cast<int>(br.ReadBits(log2_poc_));
    int num_ref = num_ref_default_;
    if (s.slice_type == 0) {
      if (br.ReadBit()) num_ref = static_cast<int>(br.ReadUe()) + 1;
      if (br.ReadBit()) {
        for (int n = 0; n < 33; ++n) {
          const uint32_t idc = br.ReadUe();
          if (idc == 3) break;
          if (idc > 2 || n == 32) throw Fail{"list modification"};
          br.ReadUe();
        }
      }
    }
    if (ref_idc) {
      if (type == 5) {
        br.ReadBit();
        br.ReadBit();
      } else if (br.ReadBit()) {
        for (int n = 0;; ++n) {
          const uint32_t op = br.ReadUe();
          if (op == 0) break;
          if (op > 6 || n == 64) throw Fail{"marking"};
          if (op == 1 || op == 3) br.ReadUe();
          if (op == 2) br.ReadUe();
          if (op == 3 || op == 6) br.ReadUe();
          if (op == 4) br.ReadUe();
        }
      }
    }
    if (cabac_ && s.slice_type == 0 && br.ReadUe() > 2) throw Fail{"cabac_init_idc"};
    int qp = pic_init_qp_ + br.ReadSe();
    s.qp = qp;
    if (br.ReadUe() != 1) {
      br.ReadSe();
      br.ReadSe();
    }
    ++slice_id_;
    if (cabac_) {
      // The slice data is not walked; it starts aligned with one bits and ends in a byte holding the
      // stop bit.
      while (!br.IsByteAligned())
        if (br.ReadBit() != 1) throw Fail{"cabac_alignment_one_bit"};
      if (br.BitsLeft() < 8 || br.data()[br.size_bytes() - 1] == 0) throw Fail{"CABAC slice data"};
      s.mbs = -1;
      info_.slices.push_back(s);
      return;
    }
    const int total = info_.mb_width * info_.mb_height;
    int addr = s.first_mb;
    if (addr >= total) throw Fail{"first_mb_in_slice"};
    while (true) {
      if (s.slice_type == 0) {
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
        if (!br.MoreRbspData()) break;
      }
      if (addr >= total) throw Fail{"macroblock past the picture"};
      const int intra_before = info_.i16x16 + info_.i4x4 + info_.i8x8;
      Macroblock(br, addr, s.slice_type == 0, num_ref, qp);
      if (info_.i16x16 + info_.i4x4 + info_.i8x8 != intra_before) s.intra_mbs.push_back(addr);
      ++s.mbs;
      ++addr;
      if (br.failed()) throw Fail{"read past the end in a macroblock"};
      if (!br.MoreRbspData()) break;
    }
    Trailing(br);
    info_.slices.push_back(s);
  }

  StreamInfo& info_;
  std::vector<MbCounts> mbs_;
  int slice_id_ = 0;
  int log2_poc_ = 16;
  bool cabac_ = false;
  bool transform_8x8_ = false;
  int num_ref_default_ = 1;
  int pic_init_qp_ = 26;
  int pending_tid_ = -1;
};

}  // namespace

StreamInfo CheckStream(std::span<const uint8_t> stream) {
  StreamInfo info;
  Checker checker(info);
  ovx_bitstream::NalUnitSplitter splitter(stream);
  try {
    while (auto unit = splitter.Next())
      checker.Unit(ovx_bitstream::TrimTrailingZeros(unit->bytes), unit->start_code_length + unit->bytes.size());
  } catch (const Fail& f) {
    info.ok = false;
    info.error = f.what + " (slice " + std::to_string(info.slices.size()) + ")";
  }
  return info;
}

}  // namespace ovx_h264e_test
