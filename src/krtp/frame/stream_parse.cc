/*
 * Tells from the first bits of a slice header whether a packet starts a picture. Create picks the
 * reader for the codec, or none, and its ParseFirstMb copies the head of the payload into a stack
 * buffer, unescapes it there and reads one syntax element. The readers hold no state, so calls
 * need no order.
 */
#include "krtp/frame/stream_parse.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "bitstream/emulation_prevention.h"
#include "krtp/krtp_interface.h"

namespace krtp {

std::unique_ptr<StreamParse> StreamParse::Create(int32_t codecType) {
  if (codecType == kKrtpCodecH264) return std::make_unique<StreamParseH264>();
  if (codecType == kKrtpCodecH265) return std::make_unique<StreamParseH265>();
  return nullptr;
}

void StreamParse::InitBitstream(ovx_bitstream::BitReader& reader, uint8_t* data, uint32_t length) {
  const size_t size = ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(data, length));
  reader.Reset(std::span<const uint8_t>(data, size));
}

bool StreamParse::InitHeaderBitstream(ovx_bitstream::BitReader& reader, std::span<uint8_t> rbsp, const uint8_t* data,
                                      uint32_t length) {
  if (data == nullptr || length < 1) return false;
  // Unescaping writes in place, so it works on this copy and leaves the packet's bytes untouched.
  const uint32_t copy = std::min(length, static_cast<uint32_t>(rbsp.size()));
  std::memcpy(rbsp.data(), data, copy);
  InitBitstream(reader, rbsp.data(), copy);
  return true;
}

// A slice of a small picture that codes nothing but skips may hold fewer than five bytes in all: any header
// byte is read, so that such a packet still starts its frame.
int32_t StreamParseH264::ParseFirstMb(const uint8_t* data, uint32_t length, uint32_t* value) const {
  uint8_t rbsp[kHeaderBytes];
  ovx_bitstream::BitReader reader;
  if (!InitHeaderBitstream(reader, rbsp, data, length)) return -1;
  const uint32_t firstMb = reader.ReadUe();
  // A first bit of 1 is ue(v) 0, the first slice of a picture; bits 010 give 1, a later slice. On
  // failure `value` is left unwritten.
  if (reader.failed()) return -1;
  *value = firstMb;
  return 0;
}

int32_t StreamParseH265::ParseFirstMb(const uint8_t* data, uint32_t length, uint32_t* value) const {
  uint8_t rbsp[kHeaderBytes];
  ovx_bitstream::BitReader reader;
  if (!InitHeaderBitstream(reader, rbsp, data, length)) return -1;
  const int32_t flag = ReadBit(reader);
  if (flag < 0) return -1;
  *value = static_cast<uint32_t>(flag);
  return 0;
}

int32_t StreamParseH265::ReadBit(ovx_bitstream::BitReader& reader) {
  if (reader.BitsLeft() == 0) return -1;
  return static_cast<int32_t>(reader.ReadBit());
}

}  // namespace krtp
