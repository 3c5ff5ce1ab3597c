/*
 * Declares an incremental hash: input may arrive in pieces, with up to a block buffered between
 * calls, and finishing yields sixteen bytes, printable as hex.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovx_codec {

// MD5 (RFC 1321), for picture checksums.
class Md5 {
 public:
  Md5();
  void Update(const uint8_t* data, size_t size);
  std::array<uint8_t, 16> Finish();
  static std::string Hex(const std::array<uint8_t, 16>& digest);

 private:
  void Block(const uint8_t* block);
  uint32_t state_[4];
  uint64_t length_ = 0;
  uint8_t buffer_[64] = {};
  size_t buffered_ = 0;
};

}  // namespace ovx_codec
