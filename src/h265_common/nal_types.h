/*
 * Classifies H.265 NAL units by type number and unpacks their two header bytes; the predicates
 * take the raw number, so values without an enumerator get an answer too.
 */
#pragma once
#include <cstdint>

namespace ovx_h265 {

// H.265 Table 7-1.
enum class NalType : uint8_t {
  kTrailN = 0,
  kTrailR = 1,
  kTsaN = 2,
  kTsaR = 3,
  kStsaN = 4,
  kStsaR = 5,
  kRadlN = 6,
  kRadlR = 7,
  kRaslN = 8,
  kRaslR = 9,
  kBlaWLp = 16,
  kBlaWRadl = 17,
  kBlaNLp = 18,
  kIdrWRadl = 19,
  kIdrNLp = 20,
  kCraNut = 21,
  kVps = 32,
  kSps = 33,
  kPps = 34,
  kAud = 35,
  kEos = 36,
  kEob = 37,
  kFiller = 38,
  kPrefixSei = 39,
  kSuffixSei = 40,
};

constexpr bool IsSliceSegment(uint8_t type) { return type <= 9 || (type >= 16 && type <= 21); }
// Covers 22 and 23 as well, which IsSliceSegment rejects, so an IRAP type need not be a slice
// segment.
constexpr bool IsIrap(uint8_t type) { return type >= 16 && type <= 23; }
constexpr bool IsIdr(uint8_t type) { return type == 19 || type == 20; }
// Sub-layer non-reference pictures: the even types below 16 up to 14.
constexpr bool IsSubLayerNonReference(uint8_t type) { return type <= 14 && (type & 1) == 0; }

// The two-byte NAL unit header of clause 7.3.1.2.
struct NalHeader {
  uint8_t forbidden_zero_bit = 0;
  uint8_t nal_unit_type = 0;
  uint8_t nuh_layer_id = 0;
  uint8_t nuh_temporal_id_plus1 = 0;
  // A zero field gives -1; parsed values 1 to 7 give 0 to 6.
  int temporal_id() const { return nuh_temporal_id_plus1 - 1; }
};

constexpr NalHeader ParseNalHeader(uint8_t b0, uint8_t b1) {
  NalHeader h;
  h.forbidden_zero_bit = static_cast<uint8_t>(b0 >> 7);
  h.nal_unit_type = static_cast<uint8_t>((b0 >> 1) & 0x3F);
  // The layer id straddles both bytes, b0 supplying its top bit: 0x42 0x01 parses to type 33,
  // layer 0, temporal id 0.
  h.nuh_layer_id = static_cast<uint8_t>(((b0 & 1) << 5) | (b1 >> 3));
  h.nuh_temporal_id_plus1 = static_cast<uint8_t>(b1 & 7);
  return h;
}

}  // namespace ovx_h265
