#pragma once
// The table of the font's strokes (glyphs.cc describes the path language).
#include <cstddef>

namespace ovx_pages {

struct GlyphPath {
  char code;
  double advance;
  const char* path;
};

extern const GlyphPath kGlyphPaths[];
extern const size_t kGlyphPathCount;

}  // namespace ovx_pages
