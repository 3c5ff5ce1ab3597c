#pragma once
// The statistics texts of sequence numbers: lists of "%u;" and "%u-%u;" items, and logs whose runs of
// consecutive numbers are rewritten in place as they grow ("5-7;9"). A text never reaches its size: a
// write that would is left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ovx_v_netate {

// Writes `item` at `at`, replacing whatever followed.
template <size_t N>
void WriteTextAt(char (&text)[N], size_t at, const char* item) {
  const size_t n = std::strlen(item);
  if (at + n >= N) return;
  std::memcpy(text + at, item, n + 1);
}

// Appends "first;", or "first-last;" for a range.
template <size_t N>
void AppendRange(char (&text)[N], uint32_t first, uint32_t last) {
  char item[32];
  if (first == last) {
    std::snprintf(item, sizeof(item), "%u;", first);
  } else {
    std::snprintf(item, sizeof(item), "%u-%u;", first, last);
  }
  WriteTextAt(text, std::strlen(text), item);
}

// Where a run log stands: the last number written and the run it may extend.
class RunLog {
 public:
  template <size_t N>
  void Add(char (&text)[N], uint16_t seq) {
    char item[32];
    const size_t used = std::strlen(text);
    if (used == 0) {
      std::snprintf(item, sizeof(item), "%u", unsigned{seq});
      WriteTextAt(text, 0, item);
      open_ = false;
    } else if (seq == static_cast<uint16_t>(last_ + 1)) {
      if (!open_) at_ = used;
      open_ = true;
      std::snprintf(item, sizeof(item), "-%u", unsigned{seq});
      WriteTextAt(text, at_, item);
    } else if (open_) {
      std::snprintf(item, sizeof(item), "-%u;%u", unsigned{last_}, unsigned{seq});
      WriteTextAt(text, at_, item);
      open_ = false;
    } else {
      std::snprintf(item, sizeof(item), ";%u", unsigned{seq});
      WriteTextAt(text, used, item);
    }
    last_ = seq;
  }
  void Reset() { open_ = false; }

 private:
  bool open_ = false;
  size_t at_ = 0;
  uint16_t last_ = 0;
};

}  // namespace ovx_v_netate
