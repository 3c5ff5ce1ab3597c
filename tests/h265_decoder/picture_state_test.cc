#include "h265_decoder/picture/picture_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ovx_h265d {
namespace {

const BlockInfo kClearBlock{};
const H265D_PU_MOTION kClearMotion{};

template <typename T>
size_t CountUnlike(const std::pmr::vector<T>& v, const T& value) {
  size_t unlike = 0;
  for (const T& e : v) unlike += std::memcmp(&e, &value, sizeof(T)) != 0 ? 1 : 0;
  return unlike;
}

// A 1920x1080 picture of 64x64 CTBs: 30 columns, 17 rows, the last one partial.
class PictureStateTest : public testing::Test {
 protected:
  PictureStateTest() {
    sets.sps.pic_width_in_luma_samples = 1920;
    sets.sps.pic_height_in_luma_samples = 1080;
    sets.sps.log2_ctb_size = 6;
    sets.sps.pic_width_in_ctbs = 30;
    sets.sps.pic_height_in_ctbs = 17;
    sets.width4 = 30 << 4;
    sets.height4 = 17 << 4;
  }
  H265D_PIC_GEOMETRY sets;
};

// A picture's records are reused by the next picture: on a new layout, whatever the last one left there,
// and however the clearing is split between threads, every record must read as never written again. A
// block that the next picture does not decode is then not available and has no motion.
TEST_F(PictureStateTest, ClearingInPartsRestoresEveryRecord) {
  for (const size_t parts : {1u, 3u, 7u}) {
    SCOPED_TRACE(testing::Message() << parts << " parts");
    PictureState pic;
    pic.Reset(sets);
    ASSERT_EQ(pic.blocks.size(), static_cast<size_t>(sets.width4 * sets.height4));
    std::memset(static_cast<void*>(pic.blocks.data()), 0x5A, pic.blocks.size() * sizeof(BlockInfo));
    std::memset(static_cast<void*>(pic.motion.data()), 0x5A, pic.motion.size() * sizeof(H265D_PU_MOTION));
    std::memset(static_cast<void*>(pic.SaoParamMap.data()), 0x5A, pic.SaoParamMap.size() * sizeof(SaoParams));
    std::memset(static_cast<void*>(pic.ctb.data()), 0x5A, pic.ctb.size() * sizeof(CtbSliceInfo));
    std::memset(pic.ctb_decoded.data(), 1, pic.ctb_decoded.size());
    // The parts in reverse order, as threads may finish them.
    for (size_t part = parts; part-- > 0;) pic.ClearPart(part, parts);
    EXPECT_EQ(CountUnlike(pic.blocks, BlockInfo{}), 0u);
    EXPECT_EQ(CountUnlike(pic.motion, H265D_PU_MOTION{}), 0u);
    EXPECT_EQ(CountUnlike(pic.SaoParamMap, SaoParams{}), 0u);
    EXPECT_EQ(CountUnlike(pic.ctb, CtbSliceInfo{}), 0u);
    EXPECT_EQ(CountUnlike(pic.ctb_decoded, uint8_t{0}), 0u);
    EXPECT_EQ(pic.blocks[12345].pred_mode, PredMode::kNone);
    EXPECT_FALSE(pic.motion.back().Uses(0) || pic.motion.back().Uses(1));
  }
}

// On the same layout the next picture's coding units rewrite every block and motion record inside the
// picture, so only the per-CTB arrays are cleared. When a picture ends with CTBs undecoded, exactly their
// blocks and motion go back to the cleared values, those of the bottom row's CTBs below the picture too. A
// picture of another height on the same CTB grid clears everything again.
TEST_F(PictureStateTest, SameLayoutKeepsBlocksAndUndecodedCtbsAreCleared) {
  const auto mark = [](PictureState& pic) {
    std::memset(static_cast<void*>(pic.blocks.data()), 0x5A, pic.blocks.size() * sizeof(BlockInfo));
    std::memset(static_cast<void*>(pic.motion.data()), 0x5A, pic.motion.size() * sizeof(H265D_PU_MOTION));
    std::memset(static_cast<void*>(pic.ctb.data()), 0x5A, pic.ctb.size() * sizeof(CtbSliceInfo));
    std::memset(pic.ctb_decoded.data(), 1, pic.ctb_decoded.size());
  };
  PictureState pic;
  pic.Reset(sets);
  mark(pic);
  pic.Reset(sets);
  EXPECT_EQ(CountUnlike(pic.blocks, BlockInfo{}), pic.blocks.size());
  EXPECT_EQ(CountUnlike(pic.motion, H265D_PU_MOTION{}), pic.motion.size());
  EXPECT_EQ(CountUnlike(pic.ctb, CtbSliceInfo{}), 0u);
  EXPECT_EQ(CountUnlike(pic.ctb_decoded, uint8_t{0}), 0u);

  // CTB 31 (second row, second column) and the last one, of the partial bottom row, were not decoded.
  mark(pic);
  const std::vector<size_t> undecoded = {31, pic.ctb_decoded.size() - 1};
  for (const size_t rs : undecoded) pic.ctb_decoded[rs] = 0;
  pic.ClearUndecoded(sets);
  size_t cleared = 0;
  for (size_t i = 0; i < pic.blocks.size(); ++i) {
    const size_t rs = (i / sets.width4 >> 4) * 30 + (i % sets.width4 >> 4);
    const bool in_undecoded = std::find(undecoded.begin(), undecoded.end(), rs) != undecoded.end();
    const bool block_clear = std::memcmp(&pic.blocks[i], &kClearBlock, sizeof(BlockInfo)) == 0;
    const bool motion_clear = std::memcmp(&pic.motion[i], &kClearMotion, sizeof(H265D_PU_MOTION)) == 0;
    ASSERT_EQ(block_clear, in_undecoded) << "block " << i;
    ASSERT_EQ(motion_clear, in_undecoded) << "block " << i;
    cleared += block_clear;
  }
  EXPECT_EQ(cleared, 2u * 16 * 16);

  sets.sps.pic_height_in_luma_samples = 1072;
  mark(pic);
  pic.Reset(sets);
  EXPECT_EQ(CountUnlike(pic.blocks, BlockInfo{}), 0u);
  EXPECT_EQ(CountUnlike(pic.motion, H265D_PU_MOTION{}), 0u);
}

}  // namespace
}  // namespace ovx_h265d
