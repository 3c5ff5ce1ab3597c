/*
 * Codes bins into bytes by narrowing an interval given by low and range, with one adaptive state
 * per context. A slice needs both init calls, since one sets the interval and the other the
 * states; then come the bins, a terminating 1 and the flush. Each bin coder leaves range at 256 or
 * more, adds its shift to queue and calls the byte output once.
 */
#include "h264_encoder/entropy/cabac_engine.h"

#include <cstring>

#include "h264_common/cabac_tables.h"

namespace ovx_h264e {
namespace {

// Tables over the 7-bit state byte s: most probable symbol s >> 6, state index s - 64 or 63 - s.
struct CabacTables {
  uint8_t lps_range[128][4];
  uint8_t next[2][128];
  uint8_t renorm[64];
  CabacTables() {
    for (int s = 0; s < 128; ++s) {
      const int mps = s >> 6;
      const int idx = mps ? s - 64 : 63 - s;
      for (int q = 0; q < 4; ++q) lps_range[s][q] = ovx_h264::kCabacRangeLps[idx][q];
      auto state_of = [](int m, int i) { return m ? 64 + i : 63 - i; };
      for (int bin = 0; bin < 2; ++bin) {
        if (bin == mps) {
          next[bin][s] = static_cast<uint8_t>(state_of(mps, ovx_h264::kCabacTransIdxMps[idx]));
        } else {
          // A less probable bin in state index 0 swaps the most probable symbol, so the byte
          // crosses between 63 and 64.
          const int m = idx == 0 ? 1 - mps : mps;
          next[bin][s] = static_cast<uint8_t>(state_of(m, ovx_h264::kCabacTransIdxLps[idx]));
        }
      }
    }
    for (int i = 0; i < 64; ++i) {
      int shift = 0;
      while (((i << 3) << shift) < 256 && shift < 6) ++shift;
      // Dropping the low three bits loses nothing for ranges from 8 up; below that six shifts are
      // used, as in 6 << 6 = 384.
      renorm[i] = static_cast<uint8_t>(i == 0 ? 6 : shift);
    }
  }
};
const CabacTables kTables;

void CabacPutByte(CabacEngine& e) {
  if (e.queue < 0) return;
  // Bits 0 to 7 of out are the finished byte, and bit 8 is a carry into bytes already produced.
  const uint32_t out = e.low >> (e.queue + 10);
  e.low &= (0x400u << e.queue) - 1u;
  e.queue -= 8;
  if ((out & 0xFF) == 0xFF) {
    ++e.outstanding;
    return;
  }
  if (e.current + e.outstanding + 1 >= e.end) return;  // full: the byte is lost, nothing is overrun
  const uint32_t carry = out >> 8;
  if (e.current > e.start) e.current[-1] = static_cast<uint8_t>(e.current[-1] + carry);
  for (; e.outstanding > 0; --e.outstanding) *e.current++ = carry ? 0x00 : 0xFF;
  *e.current++ = static_cast<uint8_t>(out);
}

// The byte output the three bin coders share; the flush calls it by its plain name.
constexpr auto& AvcEncCabacPutByte_X86 = CabacPutByte;

}  // namespace

void CabacInitEngine(CabacEngine& e, uint8_t* buffer, uint8_t* end) {
  e.low = 0;
  e.range = 510;
  // Nine shifts complete the first byte, because the register's leading bit starts as zero and is
  // not output.
  e.queue = -9;
  e.outstanding = 0;
  e.start = e.current = buffer;
  e.end = end;
}

void CabacInitContexts(CabacEngine& e, int model, int qp) {
  const auto& table = ovx_h264::CabacInitTable(model);
  for (int i = 0; i < kCabacContexts; ++i) {
    // With m = 20, n = -15 and qp = 26 this is 32 - 15 = 17: symbol 0, index 46. The clamp keeps
    // the index at 62 or below.
    int s = ((table[static_cast<size_t>(i)].m * qp) >> 4) + table[static_cast<size_t>(i)].n;
    s = s < 1 ? 1 : (s > 126 ? 126 : s);
    e.states[i] = static_cast<uint8_t>(s);
  }
}

void CabacEncodeDecision(CabacEngine& e, int ctx, int bin) {
  const int s = e.states[ctx];
  const uint32_t lps = kTables.lps_range[s][(e.range >> 6) & 3];
  e.range -= lps;
  if (bin != (s >> 6)) {
    e.low += e.range;
    e.range = lps;
  }
  e.states[ctx] = kTables.next[bin][s];
  const int k = kTables.renorm[e.range >> 3];
  e.range <<= k;
  e.low <<= k;
  e.queue += k;
  // queue is negative on entry and grows by at most 6, so a single call is enough.
  AvcEncCabacPutByte_X86(e);
}

void CabacEncodeBypassKernel(CabacEngine& e, int bin) {
  e.low <<= 1;
  if (bin) e.low += e.range;
  e.queue += 1;
  AvcEncCabacPutByte_X86(e);
}

void CabacEncodeTerminate(CabacEngine& e, int bin) {
  e.range -= 2;
  if (!bin) {
    const int k = kTables.renorm[e.range >> 3];
    e.low <<= k;
    e.range <<= k;
    e.queue += k;
  } else {
    e.low = (e.low + e.range) << 7;
    e.range = 256;
    e.queue += 7;
  }
  AvcEncCabacPutByte_X86(e);
}

void CabacFlush(CabacEngine& e) {
  // 0x80 is the stop bit. The second call below writes a byte only when queue was -2 or -1 here,
  // where the first byte ends before the stop bit.
  e.low = (e.low | 0x80) << 10;
  e.queue += 10;
  CabacPutByte(e);
  CabacPutByte(e);
  e.queue = 0;
  if (e.current + e.outstanding + 1 < e.end)
    for (; e.outstanding > 0; --e.outstanding) *e.current++ = 0xFF;
}

}  // namespace ovx_h264e
