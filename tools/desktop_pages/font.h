#pragma once
// The pages' font: the strokes of glyphs.cc drawn at any size and weight with anti-aliased edges (the
// coverage of each sample, from 4x4 points inside it), each glyph rendered once a style and then blended
// wherever it is set.
#include <map>
#include <string_view>
#include <tuple>

#include "desktop_pages/canvas.h"

namespace ovx_pages {

struct TextStyle {
  double size = 11;     // the height of a capital, in samples
  double weight = 1.1;  // the stroke width, in the font's units (a tenth of the capital height)
  bool mono = false;    // every glyph in a cell of the same width, as in a source listing
};

constexpr TextStyle Regular(double size) { return TextStyle{size, 1.1, false}; }
constexpr TextStyle Bold(double size) { return TextStyle{size, 1.9, false}; }
constexpr TextStyle Mono(double size) { return TextStyle{size, 1.15, true}; }

class Font {
 public:
  // Draws `text` with its baseline at `baseline` from `x`; returns the pen position after it. Characters
  // the font lacks take a space.
  double Draw(Canvas& canvas, double x, int baseline, std::string_view text, const TextStyle& style, Rgb colour);
  double Width(std::string_view text, const TextStyle& style) const;

 private:
  const Mask& Glyph(char c, const TextStyle& style);

  std::map<std::tuple<char, int, int, bool>, Mask> masks_;
};

}  // namespace ovx_pages
