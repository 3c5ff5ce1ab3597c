#pragma once
// Reads the first syntax element of a slice header, to tell whether a packet carries the first slice of its
// picture: first_mb_in_slice for H.264, first_slice_segment_in_pic_flag for H.265. The bytes come from the
// network: only a bounded copy of them is unescaped and read, and a header cut short fails instead of being
// read past its end.
#include <cstdint>
#include <memory>
#include <span>

#include "bitstream/bit_reader.h"

namespace krtp {

class StreamParse {
 public:
  // H.264 for codec 1, H.265 for codec 2, else none.
  static std::unique_ptr<StreamParse> Create(int32_t codecType);
  virtual ~StreamParse() = default;

  // The first syntax element of the slice header at `data` (the bytes behind the NAL unit header) into
  // `value`: 0, or -1 when the bytes do not hold it.
  virtual int32_t ParseFirstMb(const uint8_t* data, uint32_t length, uint32_t* value) const = 0;
  // Removes emulation prevention from `data` in place and starts `reader` over the shortened bytes.
  static void InitBitstream(ovx_bitstream::BitReader& reader, uint8_t* data, uint32_t length);

 protected:
  // Copies the first bytes of a slice header from `data`, as many as `rbsp` holds, and starts `reader` over
  // them unescaped. False when there are no bytes.
  static bool InitHeaderBitstream(ovx_bitstream::BitReader& reader, std::span<uint8_t> rbsp, const uint8_t* data,
                                  uint32_t length);
};

class StreamParseH264 final : public StreamParse {
 public:
  // A ue(v) of first_mb_in_slice fits in these bytes for any picture size.
  static constexpr uint32_t kHeaderBytes = 32;
  int32_t ParseFirstMb(const uint8_t* data, uint32_t length, uint32_t* value) const override;
};

class StreamParseH265 final : public StreamParse {
 public:
  // Only the flag in front of the header is read.
  static constexpr uint32_t kHeaderBytes = 32;
  int32_t ParseFirstMb(const uint8_t* data, uint32_t length, uint32_t* value) const override;
  // One bit, or -1 past the end.
  static int32_t ReadBit(ovx_bitstream::BitReader& reader);
};

}  // namespace krtp
