#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "h265_common/cabac_tables.h"

namespace ovx_h265d {

// The arithmetic decoding engine of H.265 9.3.4.3 over the slice data of one slice segment (or one
// tile or wavefront substream). Beyond the end of its data it reads zero bits: a truncated slice decodes
// to garbage but never leaves its buffer, and `overrun()` tells the caller.
//
// The offset is kept scaled in a machine word: ivlOffset sits in the 9 bits from bit kScale of `value_`
// (17 in a 32-bit word, 49 in a 64-bit one), and below it lie `bits_` bits of the data already loaded
// (left-aligned from bit kScale - 1, zeros beneath). Comparing against the range shifted by kScale
// decides exactly as the 9-bit offset would, so a bin needs no bit reading of its own; the data are
// loaded a word's worth at a time (2 or 6 bytes), only once the loaded bits are used up.
class H265D_CABAC {
  using Word = uintptr_t;

  // Where the data come from: touched only when bits are loaded, and kept in memory apart from the
  // arithmetic state, so that a hot loop holds only the latter in registers.
  struct Source {
    const uint8_t* pucStart = nullptr;  // the first byte of the data the engine was started on
    const uint8_t* pucCur = nullptr;    // the next byte to load, never beyond pucEnd
    const uint8_t* pucEnd = nullptr;
    size_t beyond = 0;  // zero bytes taken beyond the end
  };

 public:
  using Context = ovx_h265::ContextState;

  // The arithmetic state by value, its data by reference: a function that decodes many bins opens one
  // as a local, where it lives in registers (nothing takes its address, and it shares no memory with
  // the one-byte context states that the bins store), and closes it into the engine when done. The
  // engine's own decoding functions do the same for each call.
  class Local {
   public:
    // DecodeDecision (9.3.4.3.2) with its renormalisation (9.3.4.3.3), without a branch on the bin: which
    // symbol comes out is close to random for a branch predictor, so both outcomes are worked out and the
    // right one picked by conditional moves (on x86) or a mask. Inlined everywhere: a call per bin costs
    // more than the bin.
    [[gnu::always_inline]] int CabacDecodeBin(Context& ctx) {
      const uint32_t state = ctx.state;
      // qRangeIdx is bits 6 and 7 of the range, which always has bit 8 set: the row is range / 64.
      const Word lps = kTables.shift_lps[((range_ & 0x1C0u) << 1) + state];
      const Word mps_range = range_ - lps;
      const Word scaled = mps_range << kScale;
      Word range = mps_range;
      // The renormalisation of both outcomes, known before the symbol: the most probable one shifts by
      // at most one, and the least probable one's shift is looked up alongside the comparison rather than
      // after it, which keeps a table read off the chain from one bin to the next.
      Word shift = (mps_range >> 8) ^ 1;
      const Word lps_shift = kTables.shift_lps[lps];
      // The context's next byte after either symbol, read before the symbol is known: the transition
      // is then a conditional move rather than a table read on the chain from one bin to the next (a
      // context decoded again at once waits for it).
      Word next = kTables.next[kNextMiddle - 1 - static_cast<SignedWord>(state)];
      const Word next_lps = kTables.next[kNextMiddle + state];
      Word mps_word;  // all ones for the most probable symbol (the offset lies below the scaled range)
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__i686__)))
      // The compiler turns selects written in C back into a branch; conditional moves keep the choice
      // off the branch predictor. The borrow of offset - scaled range is the symbol.
      // The mask takes the scaled range's register.
      Word rest = value_;
      mps_word = scaled;
      __asm__(
          "sub %[mask], %[rest]\n\t"
          "sbb %[mask], %[mask]\n\t"
          "cmovae %[rest], %[value]\n\t"
          "cmovae %[lps], %[range]\n\t"
          "cmovae %[lps_shift], %[shift]\n\t"
          "cmovae %[next_lps], %[next]"
          : [rest] "+r"(rest), [mask] "+r"(mps_word), [value] "+r"(value_), [range] "+r"(range), [shift] "+r"(shift),
            [next] "+r"(next)
          : [lps] "rm"(lps), [lps_shift] "rm"(lps_shift), [next_lps] "rm"(next_lps)
          : "cc");
#else
      // Both lie below the word's top bit, so the difference's sign tells which symbol it is.
      const Word rest = value_ - scaled;
      mps_word = static_cast<Word>(static_cast<SignedWord>(rest) >> (kWordBits - 1));
      value_ = (scaled & mps_word) + rest;
      range = lps ^ ((lps ^ mps_range) & mps_word);
      shift = lps_shift ^ ((lps_shift ^ shift) & mps_word);
      next = next_lps ^ ((next_lps ^ next) & mps_word);
#endif
      (void)mps_word;
      ctx.state = static_cast<uint8_t>(next);
      range_ = range << shift;
      value_ <<= shift;
      bits_ -= static_cast<int>(shift);
      if (bits_ < 0) Refill();
      return static_cast<int>(next >> 8);
    }

    // DecodeBypass (9.3.4.3.4).
    [[gnu::always_inline]] int CabacDecodeBypass() {
      value_ <<= 1;
      if (--bits_ < 0) Refill();
      const Word scaled = range_ << kScale;
      const Word one = static_cast<Word>(value_ >= scaled);
      value_ -= scaled & (Word{0} - one);
      return static_cast<int>(one);
    }

    // n bypass bins, first bin in the most significant position; n up to 32. Each bin doubles the
    // offset, takes in one bit and subtracts the range where it can: a run of them is a long division of
    // the offset and the next bits by the range, whose quotient is the bins. Short runs are cheaper bin
    // by bin.
    [[gnu::always_inline]] uint32_t CabacDecodeBypassBits(int n) {
      if (n <= 3) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<uint32_t>(CabacDecodeBypass());
        return value;
      }
      // Rare (long suffixes): out of line on a copy, so that this one's address is never taken.
      Local copy = *this;
      const uint32_t bins = copy.DecodeBypassRun(n);
      *this = copy;
      return bins;
    }

    // n bypass bins (0 to 16), first bin in the most significant position: a run of four or more is one
    // long division once enough bits are loaded. With a 32-bit word there may not be, and the bins go as
    // CabacDecodeBypassBits.
    [[gnu::always_inline]] uint32_t DecodeBypassShortRun(int n) {
      if constexpr (kWordBits < 64) {
        return CabacDecodeBypassBits(n);
      } else {
        if (n <= 3) return CabacDecodeBypassBits(n);
        if (bits_ < n) TopUp();
        const auto range = static_cast<uint32_t>(range_);
        const auto dividend = static_cast<uint32_t>(value_ >> (kScale - n));
        const uint32_t quotient = dividend / range;
        Consume(n, dividend - quotient * range);
        return quotient;
      }
    }

    // The short form of a Rice code in bypass bins: a unary prefix of at most three ones ended by a zero,
    // then `rice` (0 to 4) suffix bins; `value` becomes (prefix << rice) + suffix. The next eight bins
    // come out of one division, and the prefix is their count of leading ones, so that neither the
    // prefix nor the suffix costs a loop. False, with nothing read, when the prefix is four or more.
    [[gnu::always_inline]] bool DecodeShortRice(int rice, uint32_t& value) {
      if (bits_ < 8) TopUp();
      const auto range = static_cast<uint32_t>(range_);
      const uint32_t bins8 = static_cast<uint32_t>(value_ >> (kScale - 8)) / range;  // below 256
      const int ones = __builtin_clz(~(bins8 << 24));
      if (ones > 3) return false;
      const int n = ones + 1 + rice;  // 8 at most
      const uint32_t bins = bins8 >> (8 - n);
      Consume(n, static_cast<uint32_t>(value_ >> (kScale - n)) - bins * range);
      value = (static_cast<uint32_t>(ones) << rice) | (bins & ((1u << rice) - 1));
      return true;
    }

    // DecodeTerminate (9.3.4.3.5). After a 1 the engine has consumed its last bit (9.3.2.5 restarts it).
    [[gnu::always_inline]] int CabacDecodeTerminate() {
      range_ -= 2;
      if (value_ >= (range_ << kScale)) return 1;
      if (range_ < 256) {
        range_ <<= 1;
        value_ <<= 1;
        if (--bits_ < 0) Refill();
      }
      return 0;
    }

   private:
    friend class H265D_CABAC;
    Local(Word value, Word range, int bits, Source* source)
        : value_(value), range_(range), bits_(bits), source_(source) {}

    // The next `bytes` bytes (1 to 7 with a 64-bit word, 1 to 3 with a 32-bit one), first byte on top,
    // zeros past the end of the data. The one call, near the end, takes its inputs by value and returns
    // a word.
    [[gnu::always_inline]] Word Take(int bytes) {
      Source& s = *source_;
      const int drop = 8 * (static_cast<int>(sizeof(Word)) - bytes);
      if (s.pucEnd - s.pucCur >= static_cast<ptrdiff_t>(sizeof(Word))) [[likely]] {
        Word word;
        std::memcpy(&word, s.pucCur, sizeof(Word));
        if constexpr (std::endian::native == std::endian::little) {
          if constexpr (sizeof(Word) == 8) {
            word = static_cast<Word>(__builtin_bswap64(word));
          } else {
            word = static_cast<Word>(__builtin_bswap32(static_cast<uint32_t>(word)));
          }
        }
        s.pucCur += bytes;
        return word >> drop;
      }
      const auto left = static_cast<size_t>(s.pucEnd - s.pucCur);
      const Word word = LoadNearEnd(s.pucCur, left);
      const size_t step = left < static_cast<size_t>(bytes) ? left : static_cast<size_t>(bytes);
      s.pucCur += step;
      s.beyond += static_cast<size_t>(bytes) - step;
      return word >> drop;
    }

    // Called when the last shift took in bits that were not loaded yet (bits_ is -6 to 0): they, and
    // the bits after them, come from the next kRefillBytes bytes.
    [[gnu::always_inline]] void Refill() {
      // Shifted by the new count only, so that one register holds the count throughout.
      bits_ += 8 * kRefillBytes;
      value_ += Take(kRefillBytes) << (kScale - bits_);
    }

    // Loads as many whole bytes as fit below the loaded bits (bits_ is -7 to 8): at least 8 bits are
    // then loaded.
    [[gnu::always_inline]] void TopUp() {
      const int bytes = (kScale - bits_) >> 3;
      value_ += Take(bytes) << (kScale - bits_ - 8 * bytes);
      bits_ += 8 * bytes;
    }

    // Takes n loaded bins that a division decoded: the offset becomes `remainder` and the loaded bits
    // move up by n.
    [[gnu::always_inline]] void Consume(int n, uint32_t remainder) {
      value_ = (static_cast<Word>(remainder) << kScale) | ((value_ << n) & ((Word{1} << kScale) - 1));
      bits_ -= n;
    }

    [[gnu::noinline]] uint32_t DecodeBypassRun(int n) { return DecodeBypassRunInline(n); }

    [[gnu::always_inline]] uint32_t DecodeBypassRunInline(int n) {
      uint32_t result = 0;
      while (n > 0) {
        if (bits_ <= 0) Refill();
        int take = n < bits_ ? n : bits_;
        take = take < 16 ? take : 16;  // keeps the division within 32 bits
        // The offset followed by the next `take` bits, all loaded: divide it by the range.
        const auto dividend = static_cast<uint32_t>(value_ >> (kScale - take));
        const uint32_t quotient = dividend / static_cast<uint32_t>(range_);
        Consume(take, dividend - quotient * static_cast<uint32_t>(range_));
        result = (result << take) | quotient;  // take is 16 at most
        n -= take;
      }
      return result;
    }

    Word value_;
    Word range_;  // word-wide, so that it indexes the tables as it stands
    int bits_;
    Source* source_;
  };

  // H.265 9.3.2.5. False when the first 9 bits make ivlOffset 510 or 511, which no encoder writes.
  bool CabacInitAt(std::span<const uint8_t> data) {
    source_ = Source{data.data(), data.data(), data.data() + data.size(), 0};
    Local local = Open();
    const Word first = local.Take(3);
    value_ = first << (kScale - 15);  // 9 bits of offset, 15 loaded bits below them
    bits_ = 15;
    range_ = 510;
    return (value_ >> kScale) < 510;
  }

  [[gnu::always_inline]] Local Open() { return Local(value_, range_, bits_, &source_); }
  [[gnu::always_inline]] void Close(const Local& local) {
    value_ = local.value_;
    range_ = local.range_;
    bits_ = local.bits_;
  }

  // The same decodings on the engine itself.
  [[gnu::always_inline]] int CabacDecodeBin(Context& ctx) {
    Local local = Open();
    const int bin = local.CabacDecodeBin(ctx);
    Close(local);
    return bin;
  }
  [[gnu::always_inline]] int CabacDecodeBypass() {
    Local local = Open();
    const int bin = local.CabacDecodeBypass();
    Close(local);
    return bin;
  }
  // The engine's state is in memory already: a long run is decoded inline.
  [[gnu::always_inline]] uint32_t CabacDecodeBypassBits(int n) {
    Local local = Open();
    const uint32_t bins = n <= 3 ? local.CabacDecodeBypassBits(n) : local.DecodeBypassRunInline(n);
    Close(local);
    return bins;
  }
  [[gnu::always_inline]] uint32_t DecodeBypassShortRun(int n) {
    Local local = Open();
    const uint32_t bins = local.DecodeBypassShortRun(n);
    Close(local);
    return bins;
  }
  [[gnu::always_inline]] bool DecodeShortRice(int rice, uint32_t& value) {
    Local local = Open();
    const bool ok = local.DecodeShortRice(rice, value);
    Close(local);
    return ok;
  }
  int CabacDecodeTerminate() {
    Local local = Open();
    const int bin = local.CabacDecodeTerminate();
    Close(local);
    return bin;
  }

  // Where the data continue after a terminating bin of 1 (end_of_slice_segment_flag,
  // end_of_subset_one_bit, pcm_flag): the engine has then read every bit of the encoder's flush, whose
  // last bit (a one) doubles as the stop or alignment bit, so the next byte boundary starts the PCM
  // samples or the next substream.
  size_t BytePositionAfterTerminate() const { return (BitsRead() + 7) / 8; }

  // True once the engine has read past its data (the bits it took there were zeros).
  bool overrun() const { return BitsRead() > static_cast<size_t>(source_.pucEnd - source_.pucStart) * 8; }

 private:
  // The offset and its look-ahead in the widest cheap integer: with 64 bits a refill comes every
  // 48 bits rather than every 16, and refills are the one branch of a bin that mispredicts.
  using SignedWord = intptr_t;
  static constexpr int kWordBits = static_cast<int>(sizeof(Word) * 8);
  static constexpr int kScale = kWordBits - 15;          // where ivlOffset's lowest bit sits in value_
  static constexpr int kRefillBytes = (kScale - 1) / 8;  // 2 or 6: they fill the bits below kScale
  static_assert(kScale - 8 * kRefillBytes == 1);

  static constexpr SignedWord kNextMiddle = 128;
  // The engine's three tables in one object, so that a bin needs a single base address.
  struct Tables {
    // Entries 0 to 511: the left shift that brings a range (6 to 511) into 256..511. Entries 512 to
    // 1023: rangeTabLps (Table 9-52) by range / 64 (4 to 7, for qRangeIdx 0 to 3) and context byte,
    // both bytes of a pStateIdx holding its entry.
    uint8_t shift_lps[1024];
    // The state transitions (Table 9-53) on the context byte s, from the middle: entry kNextMiddle + s
    // holds the byte after an LPS (which at pStateIdx 0 also flips valMps), entry kNextMiddle - 1 - s the
    // byte after an MPS. The bin decoded sits above the byte, so that taking it is a single shift.
    uint16_t next[256];
  };
  // Built at start-up from the standard's tables, which live in another unit.
  static inline const Tables kTables = [] {
    Tables t{};
    for (int range = 1; range < 512; ++range) {
      int shift = 0;
      while ((range << shift) < 256) ++shift;
      t.shift_lps[range] = static_cast<uint8_t>(shift);
    }
    for (int q = 0; q < 4; ++q)
      for (int s = 0; s < 128; ++s) t.shift_lps[(4 + q) * 128 + s] = ovx_h265::kRangeTabLps[s >> 1][q];
    for (int s = 0; s < 128; ++s) {
      const int p = s >> 1;
      const int mps = s & 1;
      const uint8_t after_mps = ovx_h265::ContextState::Of(ovx_h265::kTransIdxMps[p], mps).state;
      const uint8_t after_lps = ovx_h265::ContextState::Of(ovx_h265::kTransIdxLps[p], p == 0 ? 1 - mps : mps).state;
      t.next[kNextMiddle - 1 - s] = static_cast<uint16_t>(after_mps | (mps << 8));
      t.next[kNextMiddle + s] = static_cast<uint16_t>(after_lps | ((1 - mps) << 8));
    }
    return t;
  }();

  // Bits taken into the offset so far: those loaded less those still waiting below it.
  size_t BitsRead() const {
    return (static_cast<size_t>(source_.pucCur - source_.pucStart) + source_.beyond) * 8 - static_cast<size_t>(bits_);
  }

  // The last bytes of the data (fewer than a word's), then zeros.
  [[gnu::noinline, gnu::cold]] static Word LoadNearEnd(const uint8_t* at, size_t left) {
    Word word = 0;
    for (size_t i = 0; i < sizeof(Word); ++i) word = (word << 8) | (i < left ? at[i] : 0u);
    return word;
  }

  Source source_;
  Word value_ = 0;
  int bits_ = 0;
  Word range_ = 510;
};

// The name the encoder's round-trip tests know it by.
using CabacEngine = H265D_CABAC;

}  // namespace ovx_h265d
