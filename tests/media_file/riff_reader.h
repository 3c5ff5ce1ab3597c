/*
 * Loads an AVI file whole and walks its top-level chunks in one forward pass, filling a single
 * result that also keeps the raw bytes. Two small lookups, for little-endian numbers and
 * four-character ids, carry the parsing and give zero or an empty string where the buffer ends too
 * early. The movi list has to come before idx1, since index offsets are resolved against it;
 * without an index the movi chunks are walked directly.
 */
#pragma once
// A plain RIFF/AVI reader for the tests, written from the file format alone: it checks every size against the
// file and returns the chunks the index names.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ovx_test {

struct RiffChunk {
  std::string id;
  // Copied from the index entry, so it stays 0 for chunks found by walking movi.
  uint32_t flags = 0;
  std::vector<uint8_t> data;
};

struct AviContents {
  std::vector<uint8_t> file;
  uint32_t riff_size = 0;
  uint32_t header_list_size = 0;
  // Counts the four bytes of the "movi" word as well as the chunks behind it.
  uint32_t movi_size = 0;
  uint32_t us_per_frame = 0;
  uint32_t main_flags = 0;
  uint32_t total_frames = 0;
  uint32_t streams = 0;
  uint32_t video_length = 0;
  uint32_t audio_length = 0;
  std::string video_handler;
  bool has_index = false;
  std::vector<RiffChunk> chunks;  // through the index when there is one, else walking movi
};

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size()
             ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
             : 0;
}
inline std::string Id(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? std::string(reinterpret_cast<const char*>(&b[at]), 4) : std::string();
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  // A file that cannot be opened gives an empty vector, which ReadAvi turns away at its RIFF test.
  return bytes;
}

// Nothing on a malformed file.
inline std::optional<AviContents> ReadAvi(const std::string& path) {
  AviContents avi;
  avi.file = ReadWholeFile(path);
  const std::vector<uint8_t>& b = avi.file;
  if (Id(b, 0) != "RIFF" || Id(b, 8) != "AVI ") return std::nullopt;
  avi.riff_size = Le32(b, 4);
  // The stored size leaves out the first 8 bytes: 992 stands for a 1000-byte file. Bytes behind
  // this end are ignored.
  const size_t end = size_t{avi.riff_size} + 8;
  if (end > b.size()) return std::nullopt;
  size_t movi_base = 0, movi_end = 0;
  for (size_t at = 12; at + 8 <= end;) {
    const std::string id = Id(b, at);
    const uint32_t size = Le32(b, at + 4);
    if (at + 8 + size > end) return std::nullopt;
    if (id == "LIST" && Id(b, at + 8) == "hdrl") {
      avi.header_list_size = size;
      const size_t avih = at + 12;
      if (Id(b, avih) != "avih") return std::nullopt;
      avi.us_per_frame = Le32(b, avih + 8);
      avi.main_flags = Le32(b, avih + 20);
      avi.total_frames = Le32(b, avih + 24);
      avi.streams = Le32(b, avih + 32);
      // Stream lists follow the main header.
      for (size_t s = avih + 8 + Le32(b, avih + 4); s + 12 <= at + 8 + size; s += 8 + Le32(b, s + 4)) {
        if (Id(b, s) != "LIST" || Id(b, s + 8) != "strl" || Id(b, s + 12) != "strh") continue;
        // 12 bytes lead to the strh id and 8 more to its payload, which opens with the stream
        // type.
        const size_t strh = s + 20;
        if (Id(b, strh) == "vids") {
          avi.video_handler = Id(b, strh + 4);
          avi.video_length = Le32(b, strh + 32);
        } else if (Id(b, strh) == "auds") {
          avi.audio_length = Le32(b, strh + 32);
        }
      }
    } else if (id == "LIST" && Id(b, at + 8) == "movi") {
      avi.movi_size = size;
      // Index offsets count from the "movi" word itself, so the first chunk has offset 4.
      movi_base = at + 8;
      movi_end = at + 8 + size;
    } else if (id == "idx1") {
      if (movi_base == 0) return std::nullopt;
      avi.has_index = true;
      for (size_t e = at + 8; e + 16 <= at + 8 + size; e += 16) {
        const size_t chunk = movi_base + Le32(b, e + 8);
        const uint32_t length = Le32(b, e + 12);
        // An entry must repeat the id and length in the chunk's own header, and the payload must
        // end within movi.
        if (Id(b, chunk) != Id(b, e) || Le32(b, chunk + 4) != length || chunk + 8 + length > movi_end) {
          return std::nullopt;
        }
        avi.chunks.push_back(
            {Id(b, e), Le32(b, e + 4), {b.begin() + long(chunk + 8), b.begin() + long(chunk + 8 + length)}});
      }
    }
    // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  if (movi_base == 0) return std::nullopt;
  if (!avi.has_index) {
    for (size_t at = movi_base + 4; at + 8 <= movi_end; at += 8 + Le32(b, at + 4) + (Le32(b, at + 4) & 1)) {
      const uint32_t length = Le32(b, at + 4);
      if (at + 8 + length > movi_end) return std::nullopt;
      avi.chunks.push_back({Id(b, at), 0, {b.begin() + long(at + 8), b.begin() + long(at + 8 + length)}});
    }
  }
  return avi;
}

}  // namespace ovx_test
