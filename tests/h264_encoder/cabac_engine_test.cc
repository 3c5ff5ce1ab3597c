// The CABAC encoder against a decoding engine written from H.264 9.3.1.2 and 9.3.3.2: every bin must
// come back, and the last bit the decoder reads for the final end_of_slice_flag must be the stop bit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264_common/cabac_tables.h"
#include "h264_encoder/entropy/cabac_engine.h"

namespace ovx_h264e {
namespace {

// Decodes one bin per call by keeping a 9-bit offset inside the current range. The calls must
// repeat the encoder's order of kinds and contexts, since each decision adapts its context and all
// bins share one range and offset. The bytes are held by reference, so the vector must outlive the
// decoder.
class ReferenceDecoder {
 public:
  ReferenceDecoder(const std::vector<uint8_t>& data, int model, int qp) : data_(data) {
    const auto& table = ovx_h264::CabacInitTable(model);
    for (int i = 0; i < kCabacContexts; ++i) {
      int pre = ((table[static_cast<size_t>(i)].m * qp) >> 4) + table[static_cast<size_t>(i)].n;
      // The clipped value folds around 63/64 into a most probable symbol and a state: 63 gives
      // symbol 0 in state 0, 64 gives symbol 1 in state 0, and both 1 and 126 give state 62.
      pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
      mps_[i] = pre > 63;
      state_[i] = mps_[i] ? pre - 64 : 63 - pre;
    }
    range_ = 510;
    offset_ = static_cast<int>(ReadBits(9));
  }
  int Decision(int ctx) {
    // Between bins the range lies in 256 to 510, so bits 6 and 7 name its quarter: 300 selects
    // column 0, 510 column 3.
    const int lps = ovx_h264::kCabacRangeLps[state_[ctx]][(range_ >> 6) & 3];
    range_ -= lps;
    int bin;
    if (offset_ >= range_) {
      bin = 1 - mps_[ctx];
      offset_ -= range_;
      range_ = lps;
      // The symbol flips only when the least probable one arrives in state 0, so this test has to
      // come before the state moves on.
      if (state_[ctx] == 0) mps_[ctx] = 1 - mps_[ctx];
      state_[ctx] = ovx_h264::kCabacTransIdxLps[state_[ctx]];
    } else {
      bin = mps_[ctx];
      state_[ctx] = ovx_h264::kCabacTransIdxMps[state_[ctx]];
    }
    Renorm();
    return bin;
  }
  int Bypass() {
    // Doubling the offset stands in for halving the range, so the range stays as it is and no
    // renormalisation follows.
    offset_ = (offset_ << 1) | static_cast<int>(ReadBits(1));
    if (offset_ >= range_) {
      offset_ -= range_;
      return 1;
    }
    return 0;
  }
  int Terminate() {
    range_ -= 2;
    // A 1 ends the data and skips the renormalisation, so bits_read() stays at the position
    // compared with the stop bit.
    if (offset_ >= range_) return 1;
    Renorm();
    return 0;
  }
  size_t bits_read() const { return pos_; }

 private:
  void Renorm() {
    while (range_ < 256) {
      range_ <<= 1;
      offset_ = (offset_ << 1) | static_cast<int>(ReadBits(1));
    }
  }
  uint32_t ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      const size_t byte = pos_ / 8;
      const int bit = byte < data_.size() ? (data_[byte] >> (7 - pos_ % 8)) & 1 : 0;
      if (byte >= data_.size()) overread_ = true;
      v = (v << 1) | static_cast<uint32_t>(bit);
    }
    return v;
  }
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
  bool overread_ = false;
  int range_ = 0, offset_ = 0;
  int state_[kCabacContexts] = {}, mps_[kCabacContexts] = {};
};

struct Bin {
  int kind;  // 0 decision, 1 bypass, 2 terminate
  int ctx;
  int value;
};

TEST(CabacEngine, BinsRoundTripAndTheDataEndsOnTheStopBit) {
  for (int seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int qp = static_cast<int>(rng() % 52), model = static_cast<int>(rng() % 4);
    const int n = 1 + static_cast<int>(rng() % 3000);
    std::vector<Bin> bins;
    for (int i = 0; i < n; ++i) {
      // About 70% decisions, 24% bypass and 6% terminate bins; terminate bins carry 0 here because
      // a 1 would end the data.
      const int kind = rng() % 10 < 7 ? 0 : (rng() % 10 < 8 ? 1 : 2);
      const int ctx = static_cast<int>(rng() % 40) + 60;
      // Skewed bins keep contexts in their extreme states too.
      const int value = kind == 2 ? 0 : (rng() % 100 < (seed % 2 ? 90 : 50) ? 1 : 0);
      bins.push_back({kind, ctx, value});
    }
    std::vector<uint8_t> buf(16384);
    CabacEngine e;
    CabacInitEngine(e, buf.data(), buf.data() + buf.size());
    CabacInitContexts(e, model, qp);
    for (const Bin& b : bins) {
      if (b.kind == 0) CabacEncodeDecision(e, b.ctx, b.value);
      if (b.kind == 1) CabacEncodeBypassKernel(e, b.value);
      if (b.kind == 2) CabacEncodeTerminate(e, 0);
    }
    CabacEncodeTerminate(e, 1);
    CabacFlush(e);
    std::vector<uint8_t> data(buf.data(), e.current);
    ASSERT_FALSE(data.empty());
    ASSERT_NE(data.back(), 0) << "the last byte holds the stop bit";
    ReferenceDecoder d(data, model, qp);
    for (size_t i = 0; i < bins.size(); ++i) {
      const Bin& b = bins[i];
      const int got = b.kind == 0 ? d.Decision(b.ctx) : (b.kind == 1 ? d.Bypass() : d.Terminate());
      ASSERT_EQ(got, b.value) << "seed " << seed << " bin " << i;
    }
    ASSERT_EQ(d.Terminate(), 1) << seed;
    // The search ends because the last byte is known to be nonzero. With 5 bytes ending in 0x90,
    // last_one is 3, so the stop bit is bit 35 and the decoder must have read 36.
    int last_one = 7;
    while (!((data.back() >> (7 - last_one)) & 1)) --last_one;
    const size_t stop_bit = (data.size() - 1) * 8 + static_cast<size_t>(last_one);
    EXPECT_EQ(d.bits_read(), stop_bit + 1) << "seed " << seed;
  }
}

}  // namespace
}  // namespace ovx_h264e
