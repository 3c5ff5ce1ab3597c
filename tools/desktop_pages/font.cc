/*
 * Renders text by measuring distances to pen strokes. A glyph's path is flattened into straight
 * segments, scaled to samples, and turned into a coverage mask by asking how far each sample lies
 * from the nearest segment. Font::Glyph keeps the masks by character and style; Draw blends them
 * along the baseline. Draw and Width step by the same Advance, so measured text and drawn text
 * agree.
 */
#include "desktop_pages/font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "desktop_pages/glyphs.h"

namespace ovx_pages {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMonoAdvance = 7.2;  // the cell of a listing, in font units
constexpr int kSubsamples = 4;        // a side of the grid of points that measure a sample's coverage

struct Point {
  double x, y;
};
struct Segment {
  Point a, b;
};

const GlyphPath* FindPath(char c) {
  for (size_t i = 0; i < kGlyphPathCount; ++i)
    if (kGlyphPaths[i].code == c) return &kGlyphPaths[i];
  return nullptr;
}

// The path's strokes as straight segments, in font units.
std::vector<Segment> Flatten(const char* path) {
  // The pen carries over between commands: M moves it, L draws from it, D leaves a dot, and A
  // strokes an elliptical arc given by centre, radii and two angles in degrees.
  std::vector<Segment> out;
  Point pen{0, 0};
  const char* p = path;
  auto number = [&p] {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    p = end;
    return v;
  };
  while (*p != 0) {
    const char op = *p++;
    if (op == ' ') continue;
    if (op == 'M') {
      pen.x = number();
      pen.y = number();
    } else if (op == 'L') {
      // Braces evaluate their items left to right, so x is read before y; function arguments would
      // not promise that.
      const Point to{number(), number()};
      out.push_back({pen, to});
      pen = to;
    } else if (op == 'D') {
      pen.x = number();
      pen.y = number();
      // A segment of no length, which the stroke width turns into a round dot.
      out.push_back({pen, pen});
    } else if (op == 'A') {
      const double cx = number(), cy = number(), rx = number(), ry = number();
      const double from = number() * kPi / 180, to = number() * kPi / 180;
      // About one segment for 10 degrees, with at least 6: a 30 degree arc still gets 6.
      const int steps = std::max(6, static_cast<int>(std::abs(to - from) * 180 / kPi / 10));
      Point last{cx + rx * Cosine(from), cy + ry * Sine(from)};
      for (int s = 1; s <= steps; ++s) {
        const double a = from + (to - from) * s / steps;
        const Point next{cx + rx * Cosine(a), cy + ry * Sine(a)};
        out.push_back({last, next});
        last = next;
      }
      pen = last;
    }
  }
  return out;
}

double DistanceSquared(Point p, const Segment& s) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const double length = dx * dx + dy * dy;
  // Projects the point on the segment and clamps to its ends, which rounds the stroke caps. For
  // (0,0)-(10,0) and the point (13,4), t = 1.3 becomes 1 and the result is 9 + 16 = 25. A dot has
  // length 0 and takes t = 0.
  double t = length > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / length : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = s.a.x + t * dx - p.x, ey = s.a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

double Nearest(Point p, const std::vector<Segment>& segments) {
  double best = 1e30;
  for (const Segment& s : segments) best = std::min(best, DistanceSquared(p, s));
  return std::sqrt(best);
}

double Advance(const GlyphPath* g, const TextStyle& style) {
  // A character without a path advances 3.5 units plus the weight's share; in a listing the cell
  // is fixed whatever the glyph.
  const double units = style.mono ? kMonoAdvance : (g ? g->advance : 3.5) + 0.35 * style.weight;
  return units * style.size / 10;
}

}  // namespace

const Mask& Font::Glyph(char c, const TextStyle& style) {
  // Size and weight are compared in 64ths, so styles closer than that share one mask.
  const auto key =
      std::make_tuple(c, static_cast<int>(style.size * 64), static_cast<int>(style.weight * 64), style.mono);
  if (auto found = masks_.find(key); found != masks_.end()) return found->second;
  // Inserted before the lookup, so blank and missing characters are remembered as empty masks.
  // References into a std::map survive later insertions.
  Mask& m = masks_[key];
  const GlyphPath* g = FindPath(c);
  if (g == nullptr || *g->path == 0) return m;
  // To samples: y down from the baseline; in a listing, wide glyphs are narrowed to the cell and centred.
  const double scale = style.size / 10;
  double narrow = 1, shift = 0;
  if (style.mono) {
    // An advance of 8.8 is scaled by 0.75 to 6.6 and shifted 0.3; one of 4 keeps its width and is
    // shifted 1.6.
    narrow = std::min(1.0, (kMonoAdvance - 0.6) / g->advance);
    shift = (kMonoAdvance - g->advance * narrow) / 2;
  }
  std::vector<Segment> segments = Flatten(g->path);
  double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
  for (Segment& s : segments) {
    for (Point* p : {&s.a, &s.b}) {
      p->x = (p->x * narrow + shift) * scale;
      p->y = -p->y * scale;
      x0 = std::min(x0, p->x), x1 = std::max(x1, p->x), y0 = std::min(y0, p->y), y1 = std::max(y1, p->y);
    }
  }
  // The floor stops thin strokes from fading at small sizes: Regular(9.5) would give 0.5225.
  const double half = std::max(0.55, style.weight * scale / 2);
  m.left = static_cast<int>(std::floor(x0 - half)) - 1;
  m.top = static_cast<int>(std::floor(y0 - half)) - 1;
  m.width = static_cast<int>(std::ceil(x1 + half)) + 1 - m.left;
  m.height = static_cast<int>(std::ceil(y1 + half)) + 1 - m.top;
  m.alpha.assign(static_cast<size_t>(m.width * m.height), 0);
  for (int j = 0; j < m.height; ++j)
    for (int i = 0; i < m.width; ++i) {
      const Point centre{m.left + i + 0.5, m.top + j + 0.5};
      const double d = Nearest(centre, segments);
      int cover = 0;
      // Half the diagonal of a sample is just under 0.71, so beyond that margin a sample is wholly
      // inside or outside and the 16 tests are needed at edges alone.
      if (d <= half - 0.71) {
        cover = kSubsamples * kSubsamples;
      } else if (d < half + 0.71) {
        for (int sy = 0; sy < kSubsamples; ++sy)
          for (int sx = 0; sx < kSubsamples; ++sx) {
            const Point p{m.left + i + (sx + 0.5) / kSubsamples, m.top + j + (sy + 0.5) / kSubsamples};
            cover += Nearest(p, segments) <= half;
          }
      }
      m.alpha[static_cast<size_t>(j * m.width + i)] = static_cast<uint8_t>(cover * 255 / (kSubsamples * kSubsamples));
    }
  return m;
}

double Font::Draw(Canvas& canvas, double x, int baseline, std::string_view text, const TextStyle& style, Rgb colour) {
  for (const char c : text) {
    // Rounding affects the placing and not `x`, so errors do not add up along a line.
    canvas.Blend(Glyph(c, style), static_cast<int>(std::lround(x)), baseline, colour);
    x += Advance(FindPath(c), style);
  }
  return x;
}

double Font::Width(std::string_view text, const TextStyle& style) const {
  double w = 0;
  for (const char c : text) w += Advance(FindPath(c), style);
  return w;
}

}  // namespace ovx_pages
