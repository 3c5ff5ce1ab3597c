#pragma once
// The reference pictures that motion compensation and the motion searches read: per list, the planes of each
// entry at the picture's first sample (with the padded border around them) and the picture order count the
// entry names. The slice set-up fills one record per picture; every LCU-row worker reads it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kMaxRefsPerList = 16;
// Samples of padding around every reference plane (luma; chroma has half of it).
inline constexpr int kRefBorder = 80;

struct InterRefPicture {
  const uint8_t* plane[3] = {};
  ptrdiff_t stride[3] = {};
  int32_t poc = 0;
};

struct InterRefLists {
  std::array<std::array<InterRefPicture, kMaxRefsPerList>, 2> list{};
  std::array<int, 2> count = {};
  int32_t current_poc = 0;
  // Entry r of list 0 names a picture of its own (not negative) or repeats an earlier entry (-1).
  std::array<int8_t, kMaxRefsPerList> ref_index_map{};
  bool ref_limit = false;  // search at most three references in GPB pictures and one in all others
  bool gpb = false;
};

}  // namespace ovx_h265e
