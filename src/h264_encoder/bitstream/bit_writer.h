#pragma once
// The encoder's bit writer over a fixed RBSP buffer taken at create time: Encode never allocates. Writes
// that would start within four bytes of the end are dropped; the slice loop closes slices long before.
#include <cstddef>
#include <cstdint>

namespace ovx_h264e {

class BitWriter {
 public:
  void Reset(uint8_t* start, size_t capacity) {
    start_ = current_ = start;
    end_ = start + capacity;
    pending_ = 0;
    bits_left_ = 8;
  }
  // The low n bits of value, n from 1 to 32, most significant first.
  void BitstreamPutBits(int n, uint32_t value);
  void PutBit(uint32_t bit) { BitstreamPutBits(1, bit); }
  void BitstreamPutUe(uint32_t v);
  void BitstreamPutSe(int32_t v) {
    BitstreamPutUe(v > 0 ? 2u * static_cast<uint32_t>(v) - 1u : 2u * static_cast<uint32_t>(-v));
  }
  // rbsp_trailing_bits: a one, then zeros to the byte boundary.
  void PutTrailingBits();
  // cabac_alignment_one_bit: ones up to the byte boundary.
  void AlignWithOnes();

  bool aligned() const { return bits_left_ == 8; }
  size_t bytes() const { return static_cast<size_t>(current_ - start_); }
  int64_t bits() const { return static_cast<int64_t>(bytes()) * 8 + 8 - bits_left_; }
  size_t room() const { return static_cast<size_t>(end_ - current_); }
  const uint8_t* start() const { return start_; }
  uint8_t* current() { return current_; }
  uint8_t* end() { return end_; }
  // Hands the byte position back after another coder (CABAC) wrote behind the writer's back.
  void SetCurrent(uint8_t* p) { current_ = p; }

 private:
  uint8_t* start_ = nullptr;
  uint8_t* current_ = nullptr;
  uint8_t* end_ = nullptr;
  uint32_t pending_ = 0;
  int bits_left_ = 8;
};

// Bits of ue(v), for cost estimates.
int UeBits(uint32_t v);

// Annex B framing: start code, header byte, payload with emulation prevention. Writes at most
// EscapedCapacity(rbsp_bytes) bytes and never more than out_capacity; returns the bytes written, or 0 when
// the unit would not fit.
size_t EscapedCapacity(size_t rbsp_bytes);
size_t NalEndToBuffer(uint8_t* out, size_t out_capacity, bool long_start_code, int nal_ref_idc, int nal_unit_type,
                      const uint8_t* rbsp, size_t rbsp_bytes);

}  // namespace ovx_h264e
