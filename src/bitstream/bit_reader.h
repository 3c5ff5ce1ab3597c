#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ovx_bitstream {

// MSB-first reader over an RBSP (emulation prevention already removed). It never reads outside its
// buffer: past the end it serves zero bits and sets a sticky failure flag, so a parser can read a whole
// syntax structure and test `failed()` once. Exp-Golomb codes of the full 32-bit range are decoded;
// a code with 32 or more leading zeros is not a codeword and fails.
class BitReader {
 public:
  BitReader() = default;
  explicit BitReader(std::span<const uint8_t> data) { Reset(data); }

  void Reset(std::span<const uint8_t> data) {
    data_ = data.data();
    size_ = data.size();
    pos_ = 0;
    cache_ = 0;
    bits_ = 0;
    failed_ = false;
    stop_bit_ = kUnknown;
  }

  // u(n), n from 0 to 32.
  uint32_t ReadBits(int n) {
    if (n == 0) return 0;
    if (bits_ < n) Refill();
    const uint32_t value = static_cast<uint32_t>(cache_ >> (64 - n));
    Consume(n);
    return value;
  }
  uint32_t ReadBit() { return ReadBits(1); }
  bool ReadFlag() { return ReadBits(1) != 0; }

  // The next n bits (0 to 32) without consuming them; zeros past the end.
  uint32_t PeekBits(int n) {
    if (n == 0) return 0;
    if (bits_ < n) Refill();
    return static_cast<uint32_t>(cache_ >> (64 - n));
  }

  void SkipBits(size_t n) {
    while (n > 32) {
      ReadBits(32);
      n -= 32;
    }
    ReadBits(static_cast<int>(n));
  }

  // ue(v): 0 to 2^32 - 2.
  uint32_t ReadUe() {
    const uint32_t peek = PeekBits(32);
    if (peek == 0) {  // 32 or more leading zeros: not a codeword (or the stream ran out)
      failed_ = true;
      SkipBits(32);
      return 0;
    }
    const int zeros = std::countl_zero(peek) & 31;  // at most 31, as peek is not zero
    if (zeros < 16) return ReadBits(2 * zeros + 1) - 1;
    Consume(zeros);
    return ReadBits(zeros + 1) - 1;
  }

  // se(v): -(2^31 - 1) to 2^31 - 1.
  int32_t ReadSe() {
    const uint32_t k = ReadUe();
    const int64_t magnitude = (static_cast<int64_t>(k) + 1) >> 1;
    return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
  }

  // te(v) with the given largest value.
  uint32_t ReadTe(uint32_t max_value) {
    if (max_value == 1) return ReadBit() ^ 1u;
    return ReadUe();
  }

  bool IsByteAligned() const { return (BitPosition() & 7) == 0; }
  void ByteAlign() { SkipBits((8 - (BitPosition() & 7)) & 7); }

  // H.264 / H.265 more_rbsp_data(): true while anything but the stop bit and its alignment zeros is left.
  bool MoreRbspData() const {
    if (stop_bit_ == kUnknown) {
      // The last 1 bit of the buffer is the stop bit; zero bytes after it (trailing_zero_8bits) are ignored.
      size_t last = size_;
      while (last > 0 && data_[last - 1] == 0) --last;
      stop_bit_ = last == 0 ? 0 : (last - 1) * 8 + (7 - std::countr_zero(static_cast<unsigned>(data_[last - 1])));
    }
    return BitPosition() < stop_bit_;
  }

  bool failed() const { return failed_; }
  void Fail() { failed_ = true; }

  size_t BitPosition() const { return pos_ * 8 - static_cast<size_t>(bits_); }
  size_t BitsLeft() const { return size_ * 8 - BitPosition(); }
  size_t size_bytes() const { return size_; }
  const uint8_t* data() const { return data_; }

 private:
  void Consume(int n) {
    if (bits_ < n) {  // ran past the end: the missing bits read as zero
      failed_ = true;
      cache_ = 0;
      bits_ = 0;
      return;
    }
    cache_ = n == 64 ? 0 : cache_ << n;
    bits_ -= n;
  }

  // Tops the cache up to at least 57 valid bits, or to everything that is left.
  void Refill() {
    if (pos_ + 8 <= size_) {
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = (word << 8) | data_[pos_ + i];
      cache_ |= word >> bits_;
      const int take = (63 - bits_) >> 3;
      pos_ += static_cast<size_t>(take);
      bits_ += take * 8;
      // The bits of the word beyond `take` bytes were or-ed in below the valid bits; clear them.
      cache_ &= bits_ >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> bits_);
      return;
    }
    while (bits_ <= 56 && pos_ < size_) {
      cache_ |= static_cast<uint64_t>(data_[pos_++]) << (56 - bits_);
      bits_ += 8;
    }
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;      // next byte to load
  uint64_t cache_ = 0;  // unread bits, first one in bit 63; zero below the valid bits
  int bits_ = 0;        // valid bits in cache_
  bool failed_ = false;
  static constexpr size_t kUnknown = ~size_t{0};
  mutable size_t stop_bit_ = kUnknown;
};

}  // namespace ovx_bitstream
