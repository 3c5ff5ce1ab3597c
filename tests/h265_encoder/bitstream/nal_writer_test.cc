/*
 * Exercises the encoder's bit writer, its emulation prevention and its NAL writer, from single
 * codes up to whole access units. The low-level tests compare bytes with values worked out by
 * hand. The parameter set test fills records, builds header elements from them, writes NAL units
 * into a stream and has the decoder parse them back, so writer and parser must agree on each
 * syntax element. The remaining tests offer too little room and check that the failure is reported
 * and that bytes beyond the stated capacity keep their marker values.
 */
#include "h265_encoder/bitstream/nal_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "h265_encoder/bitstream/decoder_check.h"

namespace ovx_h265e {
namespace {

using test::Config;
using test::MakeRecords;
using test::Records;
using test::Stream;
using test::Walker;

// Takes a plain function pointer, so the lambdas passed in cannot capture and must carry their
// values as literals. What they write has to fit in 16 bytes together with the trailing bits.
std::vector<uint8_t> Bits(void (*write)(H265E_BIT_WRITER*, H265E_BYTE_BUFFER*)) {
  std::vector<uint8_t> bytes(16);
  H265E_BYTE_BUFFER out{bytes.data(), 16, 0, 0};
  H265E_BIT_WRITER state;
  write(&state, &out);
  // The stop bit and its zero padding complete the last byte, which lets the tests compare whole
  // bytes.
  BitWriteTrailingBits(&state, &out);
  bytes.resize(out.uiBytes);
  return bytes;
}

TEST(BitWriterTest, ExpGolombCodesAndFixedWidths) {
  // ue(0) is "1", se(-1) is code number 2: "011"; then the stop bit.
  EXPECT_EQ(Bits([](H265E_BIT_WRITER* s, H265E_BYTE_BUFFER* o) { BitWriteUe(0, s, o); }), (std::vector<uint8_t>{0xC0}));
  // 011 followed by the stop bit is 0111 0000, hence 0x70.
  EXPECT_EQ(Bits([](H265E_BIT_WRITER* s, H265E_BYTE_BUFFER* o) { BitWriteSe(-1, s, o); }),
            (std::vector<uint8_t>{0x70}));
  // Widths that straddle bytes, a whole 32-bit word, and the largest ue value.
  EXPECT_EQ(Bits([](H265E_BIT_WRITER* s, H265E_BYTE_BUFFER* o) {
              // The three bits 101 shift everything after them: 101 and the top five bits of 0xDE,
              // 11011, make 0xBB. The total is 3 + 32 + 5 = 40 bits, exactly five bytes, so the
              // stop bit opens a sixth byte, 0x80.
              BitWriteBits(5, 3, s, o);
              BitWriteBits(0xDEADBEEF, 32, s, o);
              BitWriteBits(0x1F, 5, s, o);
            }),
            (std::vector<uint8_t>{0xBB, 0xD5, 0xB7, 0xDD, 0xFF, 0x80}));
  const auto big = Bits([](H265E_BIT_WRITER* s, H265E_BYTE_BUFFER* o) { BitWriteUe(0xFFFFFFFE, s, o); });
  ASSERT_EQ(big.size(), 8u);  // 31 zeros, the 32 bits of 2^32 - 1, the stop bit
  ovx_bitstream::BitReader r(big);
  EXPECT_EQ(r.ReadUe(), 0xFFFFFFFEu);
}

TEST(BitWriterTest, AFullBufferRaisesTheFlagAndWritesNothingPastIt) {
  // The third byte lies outside the capacity of 2 given below and serves as a guard.
  uint8_t bytes[3] = {0, 0, 0xAA};
  H265E_BYTE_BUFFER out{bytes, 2, 0, 0};
  H265E_BIT_WRITER state;
  BitWriteBits(0xFFFFFF, 24, &state, &out);
  EXPECT_TRUE(out.bOverflow);
  EXPECT_EQ(out.uiBytes, 2u);
  EXPECT_EQ(bytes[2], 0xAA);
}

TEST(EmulationPreventionTest, EscapesAcrossTheHeaderAndDataPieces) {
  // A 3 goes in when two zeros are followed by a byte of 3 or less, and the zero run then starts
  // afresh. In the first case that happens before the third zero and again before the 1. Zeros at
  // the very end gain no escape, and a 4 needs none.
  const struct {
    std::vector<uint8_t> first, second, escaped;
  } cases[] = {
      {{0, 0, 0, 0, 1}, {}, {0, 0, 3, 0, 0, 3, 1}},
      {{0, 0, 0, 0}, {}, {0, 0, 3, 0, 0}},
      {{0, 0, 4, 0, 0, 2}, {}, {0, 0, 4, 0, 0, 3, 2}},
      {{7, 0}, {0, 3, 0}, {7, 0, 0, 3, 3, 0}},  // the zero run carries into the second piece
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(32);
    H265E_BYTE_BUFFER buffer{out.data(), 32, 0, 0};
    // The caller owns the zero run: one variable has to serve both pieces, or the pair split
    // between {7, 0} and {0, 3, 0} would go unnoticed.
    int zeros = 0;
    uint32_t inserted = EmulationPreventionCopy(c.first.data(), static_cast<uint32_t>(c.first.size()), &zeros, &buffer);
    inserted += EmulationPreventionCopy(c.second.data(), static_cast<uint32_t>(c.second.size()), &zeros, &buffer);
    out.resize(buffer.uiBytes);
    EXPECT_EQ(out, c.escaped);
    EXPECT_EQ(inserted, c.escaped.size() - c.first.size() - c.second.size());
  }
}

// The parameter sets of an IDR picture and its slice, then a P picture's slice, through our decoder.
TEST(ParamSetTest, TheDecoderParsesEveryUnitToItsTrailingBits) {
  const Config configs[] = {
      {1920, 1080, true, 3, false, true, false, true},
      {1366, 768, false, 1, true, false, true, false},
      {320, 240, true, 2, true, true, false, true},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " wpp " << c.wpp << " layers " << c.layers);
    const Records rec = MakeRecords(c);
    auto header = std::make_unique<H265E_HEADER_RECORD>();
    ASSERT_EQ(BuildParamSets(&rec.vps, &rec.sps, &rec.pps, header.get()), 0);
    Stream idr(StreamBufferBytes(c.width, c.height));
    ASSERT_EQ(WriteHeaderNals(header.get(), nullptr, idr.output.get()), 0);

    // Rounds up to whole 64-sample rows: 1080 gives 17, 240 gives 4.
    const uint32_t rows = (rec.sps.pic_height_in_luma_samples + 63) / 64;
    H265E_SLICE_HEADER sh;
    sh.nal_unit_type = 19;
    sh.slice_type = H265E_SLICE_P;
    sh.slice_qp_delta = 6;
    sh.slice_sao_luma_flag = c.sao;
    sh.slice_sao_chroma_flag = c.sao;
    sh.slice_deblocking_filter_disabled_flag = c.deblocking_off;
    sh.uiSubstreams = c.wpp ? rows : 1;
    // Ten bits per entry point offset, enough for the largest value set below, 115.
    sh.offset_len_minus1 = 9;
    for (uint32_t i = 0; i + 1 < sh.uiSubstreams; ++i) sh.auiEntryPointOffsetMinus1[i] = 100 + i;
    // One substream per row: each a single 0x80 byte is enough for the header parse.
    std::vector<uint8_t> data(1000, 0x80);
    // Just three bytes are handed over, whatever the entry points say. The walk stops after the
    // slice header, so the data is checked by its length alone.
    H265E_SLICE_DATA slice{data.data(), 3};
    header->iSliceCount = BuildSliceHeader(&sh, &rec.sps, &rec.pps, header->astSlice, kSliceElements);
    ASSERT_GT(header->iSliceCount, 0);
    header->bSlice = 1;
    header->nal_unit_type = 19;
    header->nuh_temporal_id_plus1 = 1;
    // Appends to the output that already holds the three parameter sets, which brings the count to
    // four.
    ASSERT_EQ(WriteHeaderNals(header.get(), &slice, idr.output.get()), 0);

    Walker walker;
    const auto units = walker.Walk(idr.bytes());
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(idr.output->iNalCount, 4);
    EXPECT_EQ(units[0].start_code_length, 4u);
    EXPECT_EQ(units[3].start_code_length, 3u);  // behind the parameter sets
    const auto& sps = walker.sps[0];
    EXPECT_EQ(sps.ptl.general_profile_idc, 9);
    EXPECT_EQ(sps.ptl.general_level_idc, 120);
    EXPECT_EQ(sps.sps_max_sub_layers_minus1, c.layers > 1 ? 2 : 0);
    EXPECT_EQ(walker.vps[0].vps_temporal_id_nesting_flag, c.layers > 1 ? 0 : 1);
    EXPECT_EQ(sps.pic_width_in_luma_samples, (c.width + 7) & ~7);
    // 1366 is coded as 1368; the two extra luma samples are one unit of the cropping offset, which
    // counts in chroma samples.
    EXPECT_EQ(sps.conf_win_right_offset, c.width == 1366 ? 1u : 0u);
    EXPECT_EQ(sps.conf_win_bottom_offset, 0u);
    EXPECT_EQ(sps.num_short_term_ref_pic_sets, 4u);
    EXPECT_EQ(sps.st_rps[3].delta_poc_s0[1], -4);
    // The fourth set keeps the picture at -1 without using it for the current picture; the one at
    // -4 is used.
    EXPECT_EQ(sps.st_rps[3].used_by_curr_pic_s0[0], 0);
    EXPECT_EQ(sps.sps_curr_pic_ref_enabled_flag, 1);
    EXPECT_EQ(sps.palette_max_size, 63u);
    EXPECT_EQ(sps.vui.vui_time_scale, 30000u);
    const auto& pps = walker.pps[0];
    EXPECT_EQ(pps.transform_skip_enabled_flag, c.transform_skip);
    // The range extension carries this size, and MakeRecords switches it on together with
    // transform skip. Without it the decoder is expected to report 0.
    EXPECT_EQ(pps.log2_max_transform_skip_block_size_minus2, c.transform_skip ? 2u : 0u);
    EXPECT_EQ(pps.entropy_coding_sync_enabled_flag, c.wpp);
    EXPECT_EQ(pps.pps_deblocking_filter_disabled_flag, c.deblocking_off);
    EXPECT_EQ(pps.diff_cu_qp_delta_depth, c.rate_control ? 3u : 0u);
    EXPECT_EQ(pps.pps_curr_pic_ref_enabled_flag, 1);
    ASSERT_TRUE(units[3].slice.has_value());
    const auto& h = *units[3].slice;
    // Type 1 is P even in this IDR picture: with current picture referencing on, the picture
    // itself is the one active reference.
    EXPECT_EQ(h.slice_type, 1u);
    // 26 plus the slice delta of 6.
    EXPECT_EQ(h.slice_qp, 32);
    EXPECT_EQ(h.num_ref_idx_l0_active, 1u);
    EXPECT_EQ(h.slice_sao_luma_flag, c.sao);
    EXPECT_EQ(h.slice_deblocking_filter_disabled_flag, c.deblocking_off);
    EXPECT_EQ(h.num_entry_point_offsets, c.wpp ? rows - 1 : 0u);
    if (c.wpp) {
      // With 17 rows there are 16 offsets, and the last, at index 15, is 115.
      EXPECT_EQ(h.entry_point_offset_minus1[rows - 2], 100 + rows - 2);
    }
    EXPECT_EQ(units[3].rbsp.size() - units[3].slice_data_offset, 3u);

    // A P picture of a later access unit: its slice is the first unit and gets four bytes of start code.
    sh.nal_unit_type = 1;
    sh.nuh_temporal_id_plus1 = 3;
    sh.slice_pic_order_cnt_lsb = 255;
    sh.short_term_ref_pic_set_idx = 3;
    header->iSliceCount = BuildSliceHeader(&sh, &rec.sps, &rec.pps, header->astSlice, kSliceElements);
    header->nal_unit_type = 1;
    // The unit's temporal id follows this field: with one layer the walk expects 1, although the
    // slice record says 3.
    header->nuh_temporal_id_plus1 = c.layers > 1 ? 3 : 1;
    Stream p(StreamBufferBytes(c.width, c.height));
    ASSERT_EQ(WriteHeaderNals(header.get(), &slice, p.output.get()), 0);
    // Needs the same walker, since this stream carries no parameter sets and the slice refers to
    // those parsed from the IDR stream.
    const auto later = walker.Walk(p.bytes());
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].start_code_length, 4u);
    EXPECT_EQ(later[0].nal.nuh_temporal_id_plus1, c.layers > 1 ? 3 : 1);
    ASSERT_TRUE(later[0].slice.has_value());
    EXPECT_EQ(later[0].slice->slice_pic_order_cnt_lsb, 255u);
    EXPECT_EQ(later[0].slice->short_term_ref_pic_set_idx, 3u);
    EXPECT_EQ(later[0].slice->st_rps.num_negative_pics, 2);
  }
}

TEST(NalWriterTest, AStreamBufferTooSmallFailsThePictureWithoutWritingPastIt) {
  const Records rec = MakeRecords({});
  auto header = std::make_unique<H265E_HEADER_RECORD>();
  ASSERT_EQ(BuildParamSets(&rec.vps, &rec.sps, &rec.pps, header.get()), 0);
  // The 24 bytes past the stated capacity of 40 really exist, so a stray write would show up as a
  // changed marker.
  std::vector<uint8_t> buffer(64, 0xEE);
  auto output = std::make_unique<H265E_NAL_OUTPUT>();
  output->pucBuffer = buffer.data();
  output->uiCapacity = 40;  // the VPS fits, the SPS does not
  EXPECT_EQ(WriteHeaderNals(header.get(), nullptr, output.get()), -1);
  EXPECT_TRUE(output->bFailed);
  // The VPS completed before the failure stays counted.
  EXPECT_EQ(output->iNalCount, 1);
  for (size_t i = 40; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);

  // A slice whose data would overrun the buffer fails the same way.
  NalOutputReset(output.get());
  H265E_SLICE_HEADER sh;
  header->iSliceCount = BuildSliceHeader(&sh, &rec.sps, &rec.pps, header->astSlice, kSliceElements);
  header->bSlice = 1;
  std::vector<uint8_t> data(100, 0x55);
  H265E_SLICE_DATA slice{data.data(), 100};
  EXPECT_EQ(WriteHeaderNals(header.get(), &slice, output.get()), -1);
  EXPECT_TRUE(output->bFailed);
  // The reset dropped the earlier VPS from the count, and a slice that does not fit is not
  // counted.
  EXPECT_EQ(output->iNalCount, 0);
}

}  // namespace
}  // namespace ovx_h265e
