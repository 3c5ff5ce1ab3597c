// The key-frame parameter-set rewriter: the screen-content extension added, every other bit kept.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "krtp_header_parse.h"
#include "param_writer.h"
#include "video_coding/codecs/h265/param_set_rewriter.h"

namespace ovx_engine {
namespace {

using ovx_h265d::test::MakePps;
using ovx_h265d::test::MakeSps;
using ovx_h265d::test::MakeVps;
using ovx_h265d::test::PpsFields;
using ovx_h265d::test::SpsFields;

// Builds one Annex B unit at the end of au: the start code, a two-byte unit header and the escaped
// payload. The type sits one bit up in the first header byte, so type 33 gives 0x42; the second
// byte, 1, means layer 0 and the lowest temporal layer. The payload is passed unescaped, and any
// start_code_bytes other than 4 gives the three-byte form.
void AppendUnit(std::vector<uint8_t>& au, int start_code_bytes, uint8_t type, const std::vector<uint8_t>& rbsp) {
  if (start_code_bytes == 4) au.push_back(0);
  au.insert(au.end(), {0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, au);
}

// VPS, SPS, PPS and an IDR slice whose payload stands for the slice data, which must come through untouched.
struct KeyFrame {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> slice;
};
// Only the SPS and the PPS follow start_code_bytes; the VPS always has a four-byte start code and
// the slice a three-byte one. Growth from widened start codes can therefore come from the two sets
// alone. Passing another idr_type turns the same access unit into one without an IDR slice.
KeyFrame MakeKeyFrame(const SpsFields& sps, const PpsFields& pps, int start_code_bytes, uint8_t idr_type = 19) {
  KeyFrame frame;
  AppendUnit(frame.bytes, 4, 32, MakeVps());
  AppendUnit(frame.bytes, start_code_bytes, 33, MakeSps(sps));
  AppendUnit(frame.bytes, start_code_bytes, 34, MakePps(pps));
  // Setting the top bit keeps every byte at 0x80 or above, so the slice holds no zeros and gains
  // no escape bytes. Its length in the stream then equals slice.size(), which the tests rely on
  // when they count back from the end of the buffer.
  for (int i = 0; i < 200; ++i) frame.slice.push_back(static_cast<uint8_t>(i * 37 + 11) | 0x80);
  AppendUnit(frame.bytes, 3, idr_type, frame.slice);
  return frame;
}

struct Unit {
  int type;
  std::vector<uint8_t> rbsp;
};
// Payloads come back unescaped, so that sets are compared by their own bits and not by where
// escape bytes happened to fall.
std::vector<Unit> Units(std::span<const uint8_t> au) {
  std::vector<Unit> units;
  ovx_bitstream::NalUnitSplitter splitter(au);
  while (auto unit = splitter.Next()) {
    // The type is the six bits below the top bit of the first header byte: 0x42 shifted right by
    // one is 33.
    Unit u{(unit->bytes[0] >> 1) & 63, {}};
    ovx_bitstream::RemoveEmulationPrevention(unit->bytes.subspan(2), u.rbsp);
    units.push_back(std::move(u));
  }
  return units;
}

// Every VPS slot is made valid with limits of 16 pictures, so an SPS can be parsed without parsing
// a VPS first. A failed parse is reported but does not stop the test, and the result is read from
// slot 0, so the set must carry id 0.
ovx_h265d::Sps ParseSps(const std::vector<uint8_t>& rbsp) {
  std::vector<ovx_h265d::Vps> vps(16);
  for (auto& v : vps) {
    v.valid = true;
    v.vps_max_dec_pic_buffering.fill(16);
    v.vps_num_reorder_pics.fill(16);
  }
  std::vector<ovx_h265d::Sps> sps(16);
  ovx_bitstream::BitReader reader(rbsp);
  EXPECT_TRUE(ovx_h265d::ParseSps(reader, 0, {}, vps.data(), sps.data(), {}));
  return sps[0];
}
ovx_h265d::Pps ParsePps(const std::vector<uint8_t>& rbsp) {
  std::vector<ovx_h265d::Pps> pps(64);
  ovx_bitstream::BitReader reader(rbsp);
  EXPECT_TRUE(ovx_h265d::ParsePps(reader, {}, pps.data(), {}));
  return pps[0];
}

// The bits before the extension flag, as a string of 0s and 1s.
std::string Bits(const std::vector<uint8_t>& rbsp, size_t count) {
  std::string bits;
  // Bits are taken from the most significant end, as the bitstream is read: bit 10 is in byte 1,
  // shifted down by 5.
  for (size_t i = 0; i < count; ++i) bits += (rbsp[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return bits;
}

struct Case {
  const char* name;
  SpsFields sps;
  PpsFields pps;
  int start_code_bytes;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Widths move the extension flag across every bit position of its byte.
  for (uint32_t width : {416u, 64u, 1920u, 8u, 4096u, 200u, 1368u, 96u}) {
    // Widths divisible by 3 (1920, 1368 and 96) get four-byte start codes and the others
    // three-byte ones, so both forms are covered by the loop.
    Case c{"width", {}, {}, width % 3 ? 3 : 4};
    c.sps.width = width;
    c.sps.height = 64;
    // These two offsets range over -2..2 and -3..3. They are coded with variable length, so they
    // shift the PPS flag as the width shifts the SPS flag. Width 416 gives -1 and 0.
    c.pps.beta_div2 = static_cast<int32_t>(width % 5) - 2;
    c.pps.cb_qp_offset = static_cast<int32_t>(width % 7) - 3;
    cases.push_back(c);
  }
  Case lists{"scaling lists", {}, {}, 4};
  lists.sps.scaling_lists = true;
  cases.push_back(lists);
  Case tiles{"tiles", {}, {}, 4};
  tiles.pps.tiles = true;
  tiles.pps.transform_skip = true;
  tiles.pps.cu_qp_delta = true;
  // The PPS syntax carries this depth only when cu_qp_delta is on, so the two are set together.
  tiles.pps.diff_cu_qp_delta_depth = 2;
  cases.push_back(tiles);
  Case wpp{"wavefronts", {}, {}, 3};
  wpp.pps.wpp = true;
  wpp.pps.deblocking_disabled = true;
  cases.push_back(wpp);
  Case window{"conformance window and PCM", {}, {}, 3};
  window.sps.width = 1368;
  window.sps.conf_win = {0, 1, 0, 4};
  window.sps.pcm = true;
  window.sps.sao = false;
  cases.push_back(window);
  return cases;
}

TEST(HevcParamRewriter, AddsTheScreenContentExtensionAndKeepsEverythingElse) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.sps.width);
    const KeyFrame frame = MakeKeyFrame(c.sps, c.pps, c.start_code_bytes);
    std::vector<uint8_t> buffer = frame.bytes;
    // The rewriter works in place: the whole buffer is its capacity and length tells how much of
    // it is in use. The 64 spare bytes are where the sets may grow.
    buffer.resize(frame.bytes.size() + 64);
    uint32_t length = static_cast<uint32_t>(frame.bytes.size());
    ASSERT_TRUE(RewriteHevcParamSets(buffer, length));
    // Cutting the buffer to the new length drops the unused room, so that the splitter sees only
    // the stream and buffer.end() is the end of the slice.
    buffer.resize(length);

    const auto before = Units(frame.bytes);
    const auto after = Units(buffer);
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[0].rbsp, before[0].rbsp);  // the VPS
    EXPECT_EQ(after[3].rbsp, frame.slice);     // the slice data
    EXPECT_TRUE(std::equal(frame.bytes.end() - static_cast<ptrdiff_t>(frame.slice.size()), frame.bytes.end(),
                           buffer.end() - static_cast<ptrdiff_t>(frame.slice.size())));

    // Both sets still parse, and the bits before their flags are the same; in the flag's place stand the
    // flag set, the screen-content extension alone present and its tools off, then the stop bit.
    const ovx_h265d::Sps old_sps = ParseSps(before[1].rbsp);
    const ovx_h265d::Sps new_sps = ParseSps(after[1].rbsp);
    EXPECT_EQ(old_sps.sps_extension_present_flag, 0);
    EXPECT_EQ(new_sps.sps_extension_present_flag, 1);
    EXPECT_EQ(new_sps.pic_width_in_luma_samples, old_sps.pic_width_in_luma_samples);
    EXPECT_EQ(ParsePps(after[2].rbsp).pps_extension_present_flag, 1);

    // The flag positions are measured in the old sets and used on the new ones too, which works
    // because nothing before the flag may change.
    HevcExtensionFlagPosition sps_flag, pps_flag;
    ASSERT_TRUE(ParseHevcSps(before[1].rbsp, sps_flag));
    ASSERT_TRUE(ParseHevcPps(before[2].rbsp, pps_flag));
    EXPECT_EQ(Bits(after[1].rbsp, sps_flag.bit), Bits(before[1].rbsp, sps_flag.bit));
    EXPECT_EQ(Bits(after[2].rbsp, pps_flag.bit), Bits(before[2].rbsp, pps_flag.bit));
    // The 15 bits are the flag 1, the extension bits 0001 0000 with only the screen-content one
    // set, five zero bits for its tools, and the stop bit.
    EXPECT_EQ(Bits(after[1].rbsp, sps_flag.bit + 15).substr(sps_flag.bit), "100010000000001");
    // The PPS has three zero bits for the tools instead of five, hence 13 bits in all.
    EXPECT_EQ(Bits(after[2].rbsp, pps_flag.bit + 13).substr(pps_flag.bit), "1000100000001");
    // 13 more SPS bits and 11 more PPS bits, rounded to bytes by the stop bit.
    EXPECT_EQ(after[1].rbsp.size(), (sps_flag.bit + 1 + 13 + 1 + 7) / 8);
    // With the flag at bit 50 the set has 50 + 1 + 11 + 1 = 63 bits, and adding 7 before the
    // division rounds that up to 8 bytes.
    EXPECT_EQ(after[2].rbsp.size(), (pps_flag.bit + 1 + 11 + 1 + 7) / 8);
    // The KRTP header parser takes the rewritten sets as well.
    const std::vector<uint8_t> sets(buffer.begin(), buffer.end() - static_cast<ptrdiff_t>(frame.slice.size()) - 5);
    // The range ends five bytes before the slice payload, which removes the slice's three-byte
    // start code and two-byte header. The PPS, type 34, is then the last unit parsed.
    const KrtpParsed krtp = KrtpParseAccessUnit(sets);
    EXPECT_EQ(krtp.result, 0u);
    EXPECT_EQ(krtp.nal_kind, 34);
    // Three-byte start codes of the two sets become four-byte ones.
    const size_t growth = after[1].rbsp.size() + after[2].rbsp.size() - before[1].rbsp.size() - before[2].rbsp.size() +
                          (c.start_code_bytes == 3 ? 2 : 0);
    // The sum counts unescaped payload bytes and start codes only. Escape bytes needed by the new
    // sets come on top, so this is a lower bound and not an equality.
    EXPECT_GE(length, frame.bytes.size() + growth);
  }
}

TEST(HevcParamRewriter, LeavesWhatItCannotRewriteUnchanged) {
  struct Refusal {
    const char* name;
    std::vector<uint8_t> bytes;
    // Spare bytes placed after the stream; 0 makes the buffer exactly as long as the stream.
    size_t room;
  };
  std::vector<Refusal> refusals;
  const SpsFields sps;
  const PpsFields pps;
  {
    KeyFrame frame = MakeKeyFrame(sps, pps, 4, 1);  // a delta slice: no IDR in the unit
    refusals.push_back({"no IDR slice", frame.bytes, 64});
  }
  {
    std::vector<uint8_t> au;
    AppendUnit(au, 4, 33, MakeSps(sps));
    AppendUnit(au, 4, 34, MakePps(pps));
    AppendUnit(au, 4, 39, {5, 1, 0x80});  // an SEI between the PPS and the slice
    AppendUnit(au, 3, 19, {0xAF, 0x80});
    refusals.push_back({"unit between PPS and slice", au, 64});
  }
  {
    SpsFields scc = sps;
    scc.scc = true;  // the SPS already has extensions
    refusals.push_back({"extension present", MakeKeyFrame(scc, pps, 4).bytes, 64});
  }
  {
    SpsFields cut = sps;
    cut.truncate = true;
    refusals.push_back({"SPS cut short", MakeKeyFrame(cut, pps, 4).bytes, 64});
  }
  refusals.push_back({"no room for the growth", MakeKeyFrame(sps, pps, 4).bytes, 0});
  {
    std::vector<uint8_t> au;
    AppendUnit(au, 4, 33, MakeSps(sps));
    // The filler has no zero bytes, so the unit is not lengthened by escapes and its size alone is
    // what gets it refused.
    AppendUnit(au, 4, 34, std::vector<uint8_t>(400, 0x5A));  // a PPS beyond the set size we rewrite
    AppendUnit(au, 3, 19, {0xAF, 0x80});
    refusals.push_back({"oversized PPS", au, 64});
  }
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> buffer = r.bytes;
    buffer.resize(r.bytes.size() + r.room, 0xEE);
    uint32_t length = static_cast<uint32_t>(r.bytes.size());
    EXPECT_FALSE(RewriteHevcParamSets(buffer, length));
    EXPECT_EQ(length, r.bytes.size());
    // A refusal must leave the stream as it was, even when it is decided after some of the sets
    // have been read. Only the original bytes are compared, not the spare room behind them.
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), buffer.begin()));
  }
}

TEST(HevcParamRewriter, StartCodesAndEscapes) {
  struct StartCase {
    std::vector<uint8_t> data;
    ptrdiff_t offset;
    int length;
  };
  // A zero in front of 00 00 01 belongs to the start code: in 9 9 0 0 0 1 2 the code begins at
  // offset 2 and is four bytes long. With no start code the offset is -1 and the length 0.
  const StartCase starts[] = {
      {{0, 0, 1, 0x40}, 0, 3}, {{0, 0, 0, 1, 0x40}, 0, 4}, {{7, 0, 0, 1}, 1, 3},
      {{0, 0}, -1, 0},         {{1, 2, 3, 4, 5}, -1, 0},   {{9, 9, 0, 0, 0, 1, 2}, 2, 4},
  };
  for (const StartCase& s : starts) {
    const HevcStartCode code = HevcFindStartCode(s.data);
    EXPECT_EQ(code.offset, s.offset);
    EXPECT_EQ(code.length, s.length);
  }
  std::vector<uint8_t> out;
  // A 3 goes in after two zeros when the next byte is 3 or less, and the count of zeros then
  // starts again. Here that happens before the 1, before the third zero of the long run and before
  // its fifth; the input's own 3 follows a single zero and needs none. The result is the number of
  // bytes inserted.
  EXPECT_EQ(HevcAddEmulationPrevention(std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0, 3, 0x80}, out), 3u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 3, 0x80}));
}

}  // namespace
}  // namespace ovx_engine
