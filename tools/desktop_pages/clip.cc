/*
 * Turns a page picture and a list of options into a clip, one frame at a time. A request string is
 * split into words, the first naming the page and the rest parsed into ClipOptions;
 * ClipMaker::Open then checks the view size and loads the video, Frame builds picture n, and
 * WriteY4m streams the frames out. Frame depends on nothing but n and what Open stored, so frames
 * can be made in any order once Open has returned true. View and window positions are kept even,
 * because one chroma sample covers two luma samples each way.
 */
#include "desktop_pages/clip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "desktop_pages/pages.h"

namespace ovx_pages {
namespace {

// The pointer: X is its black outline, a dot its white inside.
constexpr const char* kArrow[] = {"X          ", "XX         ", "X.X        ", "X..X       ", "X...X      ",
                                  "X....X     ", "X.....X    ", "X......X   ", "X.......X  ", "X........X ",
                                  "X.....XXXXX", "X..X..X    ", "X.X X..X   ", "XX  X..X   ", "X    X..X  ",
                                  "     X..X  ", "      XX   "};
// Fills the picture behind a dragged window; U above 128 and V below it give a bluish tint.
constexpr uint8_t kDesktopY = 90, kDesktopU = 150, kDesktopV = 110;

// Digits alone are accepted, so a sign or a blank gives nullopt. The limit of nine digits keeps
// the sum within an int: the largest value is 999999999.
std::optional<int> Number(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "WxH"
bool ParseSize(const std::string& text, int& w, int& h) {
  // Splits at the first x: "640x360" gives 640 and 360, while "640x" fails on its empty half and
  // "1x2x3" on the second x. The outputs are written once both halves are good.
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const auto a = Number(text.substr(0, x)), b = Number(text.substr(x + 1));
  if (!a || !b) return false;
  w = *a, h = *b;
  return true;
}

// Within the bounds of the page, a copy of the rectangle of `plane` (stride `stride`) at (x, y).
void CopyPlane(const std::vector<uint8_t>& from, int stride, int x, int y, int w, int h, uint8_t* to) {
  // Rows land packed, `w` bytes apart, in `to`. Nothing is clipped here, so the caller must keep x
  // + w within the stride and y + h within the plane.
  for (int j = 0; j < h; ++j)
    std::memcpy(to + static_cast<size_t>(j) * w, &from[static_cast<size_t>(y + j) * stride + x],
                static_cast<size_t>(w));
}

// A position going to `span` and back, even.
int Bounce(int64_t t, int span) {
  // The path repeats every 2 * span: with span 100, t = 130 gives 130, past the turn, and so 200 -
  // 130 = 70. A span of 0 would make the remainder divide by zero, hence the test.
  const int at = span ? static_cast<int>(t % (2 * span)) : 0;
  return (at <= span ? at : 2 * span - at) & ~1;
}

}  // namespace

// Options are applied to `out` as they are read, so a repeated option overrides the earlier one,
// and on an error those before it have already been stored.
std::string ParseClipOptions(const std::vector<std::string>& args, ClipOptions& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--cursor") {
      out.cursor = true;
      continue;
    }
    if (name != "--size" && name != "--frames" && name != "--fps" && name != "--motion" && name != "--video")
      return "unknown option " + name;
    // Every option past this point takes a value, which the ++i below consumes.
    if (i + 1 == args.size()) return name + " needs a value";
    const std::string& value = args[++i];
    if (name == "--size") {
      if (!ParseSize(value, out.width, out.height)) return "--size wants WxH, not " + value;
    } else if (name == "--frames" || name == "--fps") {
      const auto n = Number(value);
      if (!n || *n == 0) return name + " wants a positive count, not " + value;
      (name == "--frames" ? out.frames : out.fps) = *n;
    } else if (name == "--motion") {
      const size_t colon = value.find(':');
      const std::string kind = value.substr(0, colon);
      // A kind without a colon gets step 0, so "still" needs no number; "scroll:" has an empty
      // step and is refused.
      const std::string step = colon == std::string::npos ? "0" : value.substr(colon + 1);
      const auto n = Number(step);
      if (!n) return "--motion wants KIND:N, not " + value;
      out.step = *n;
      if (kind == "still") {
        out.motion = Motion::kStill;
      } else if (kind == "scroll") {
        out.motion = Motion::kScroll;
      } else if (kind == "pan") {
        out.motion = Motion::kPan;
      } else if (kind == "drag") {
        out.motion = Motion::kDrag;
      } else if (kind == "jump") {
        out.motion = Motion::kJump;
      } else {
        return "unknown motion " + value;
      }
    } else {
      // PATH:WxH:X,Y, taken from the right, since a Windows path holds a colon of its own.
      const size_t pos = value.rfind(':');
      // With the last colon at index 0, pos - 1 would wrap to npos and search the whole string
      // again. For "C:\a.yuv:320x240:10,21" this finds the colon before 320, leaving the path
      // "C:\a.yuv" with its drive letter; y = 21 becomes 20 below.
      const size_t size = pos == std::string::npos || pos == 0 ? std::string::npos : value.rfind(':', pos - 1);
      VideoWindow v;
      const std::string at = pos == std::string::npos ? "" : value.substr(pos + 1);
      const size_t comma = at.find(',');
      const auto x = Number(at.substr(0, comma)),
                 y = comma == std::string::npos ? std::nullopt : Number(at.substr(comma + 1));
      // The npos test comes first so that size + 1 is not used when there was no second colon.
      if (size == std::string::npos || !ParseSize(value.substr(size + 1, pos - size - 1), v.width, v.height) || !x ||
          !y || v.width < 2 || v.height < 2)
        return "--video wants RAW.yuv:WxH:X,Y, not " + value;
      v.path = value.substr(0, size);
      v.x = *x & ~1;
      v.y = *y & ~1;
      out.video = v;
    }
  }
  return "";
}

bool ClipMaker::Open(const I420Image& page, const ClipOptions& options, std::string& error) {
  // The pointer mask is 11 by 17 samples, and the 12x18 minimum leaves room for it in any accepted
  // view.
  if (options.width % 2 || options.height % 2 || options.width < 12 || options.height < 18 ||
      options.width > page.width || options.height > page.height) {
    error = "size must be even, at least 12x18 and at most " + std::to_string(page.width) + "x" +
            std::to_string(page.height);
    return false;
  }
  // The page is kept by pointer, so it must outlive this object and its calls to Frame.
  page_ = &page;
  options_ = options;
  video_frames_.clear();
  if (options.video) {
    const VideoWindow& v = *options.video;
    std::ifstream in(v.path, std::ios::binary);
    const size_t frame = static_cast<size_t>(v.width) * v.height * 3 / 2;
    std::vector<uint8_t> buffer(frame);
    // A read that comes up short ends the loop, which drops a partial last frame. A file that
    // could not be opened fails the first read and ends in the same error as one that is too
    // short.
    while (in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(frame)))
      video_frames_.push_back(buffer);
    if (video_frames_.empty()) {
      error = "no whole frame of " + std::to_string(v.width) + "x" + std::to_string(v.height) + " in " + v.path;
      return false;
    }
  }
  return true;
}

I420Image ClipMaker::Frame(int n) const {
  const I420Image& page = *page_;
  const int w = options_.width, h = options_.height, step = options_.step;
  int x0 = 0, y0 = 0;
  switch (options_.motion) {
    case Motion::kStill:
    case Motion::kDrag:
      break;
    case Motion::kScroll:
      // The product is taken in 64 bits so that a large step cannot overflow. The remainder keeps
      // the view on the page: 3240 lines with a view of 1080 give 2161 positions, so scroll:8
      // reaches 2160 at frame 270 and wraps to 7, rounded to 6, at frame 271.
      y0 = static_cast<int>(static_cast<int64_t>(n) * step % (page.height - h + 1));
      break;
    case Motion::kPan:
      x0 = static_cast<int>(static_cast<int64_t>(n) * step % (page.width - w + 1));
      y0 = static_cast<int>(static_cast<int64_t>(n) * step % (page.height - h + 1));
      break;
    case Motion::kJump: {
      const int views = std::max(1, (page.height - h) / h + 1);
      y0 = (n / std::max(step, 1)) % views * h;
      break;
    }
  }
  // Makes x0 / 2 and y0 / 2 exact, so that colour stays aligned with brightness.
  x0 &= ~1;
  y0 &= ~1;
  I420Image f;
  f.width = w;
  f.height = h;
  f.y.resize(static_cast<size_t>(w) * h);
  f.u.resize(f.y.size() / 4);
  f.v.resize(f.y.size() / 4);
  const int cw = w / 2, ch = h / 2;
  CopyPlane(page.y, page.width, x0, y0, w, h, f.y.data());
  CopyPlane(page.u, page.width / 2, x0 / 2, y0 / 2, cw, ch, f.u.data());
  CopyPlane(page.v, page.width / 2, x0 / 2, y0 / 2, cw, ch, f.v.data());

  if (options_.motion == Motion::kDrag) {
    // A 1920x1080 view gives a window of 1200x674, which travels 720 samples across and 406 down
    // before turning back.
    const int ww = w * 5 / 8 & ~1, wh = h * 5 / 8 & ~1;
    const int64_t t = static_cast<int64_t>(n) * step;
    const int wx = Bounce(t, w - ww), wy = Bounce(t, h - wh);
    // The window is cut from this copy, since `f` is about to be painted over with the desktop.
    I420Image view = f;
    std::fill(f.y.begin(), f.y.end(), kDesktopY);
    std::fill(f.u.begin(), f.u.end(), kDesktopU);
    std::fill(f.v.begin(), f.v.end(), kDesktopV);
    for (int j = 0; j < wh; ++j)
      std::memcpy(&f.y[static_cast<size_t>(wy + j) * w + wx], &view.y[static_cast<size_t>(j) * w],
                  static_cast<size_t>(ww));
    for (int j = 0; j < wh / 2; ++j) {
      const size_t to = static_cast<size_t>(wy / 2 + j) * cw + wx / 2, from = static_cast<size_t>(j) * cw;
      std::memcpy(&f.u[to], &view.u[from], static_cast<size_t>(ww / 2));
      std::memcpy(&f.v[to], &view.v[from], static_cast<size_t>(ww / 2));
    }
  }
  if (options_.video) {
    const VideoWindow& v = *options_.video;
    const std::vector<uint8_t>& src = video_frames_[static_cast<size_t>(n) % video_frames_.size()];
    // Cuts the video at the right and bottom of the view: 320 wide at x = 600 in a 640 view leaves
    // 40 columns. A window wholly outside gets 0.
    const int rows = std::clamp(h - v.y, 0, v.height), cols = std::clamp(w - v.x, 0, v.width);
    for (int j = 0; j < rows; ++j)
      std::memcpy(&f.y[static_cast<size_t>(v.y + j) * w + v.x], &src[static_cast<size_t>(j) * v.width],
                  static_cast<size_t>(cols));
    const size_t u_plane = static_cast<size_t>(v.width) * v.height, plane = u_plane / 4;
    for (int j = 0; j < rows / 2; ++j) {
      const size_t to = static_cast<size_t>(v.y / 2 + j) * cw + v.x / 2, from = static_cast<size_t>(j) * (v.width / 2);
      std::memcpy(&f.u[to], &src[u_plane + from], static_cast<size_t>(cols / 2));
      std::memcpy(&f.v[to], &src[u_plane + plane + from], static_cast<size_t>(cols / 2));
    }
  }
  if (options_.cursor) {
    // Drawn last, so the pointer lies over the video and any dragged window.
    const int cx = (200 + 7 * n) % std::max(1, w - 12), cy = (150 + 3 * n) % std::max(1, h - 18);
    for (int j = 0; j < 17; ++j)
      for (int i = 0; kArrow[j][i] != 0; ++i) {
        const char c = kArrow[j][i];
        // Luma alone is changed, to the black and white of limited range; the pointer keeps the
        // tint of what lies below it.
        if (c != ' ') f.y[static_cast<size_t>(cy + j) * w + cx + i] = c == 'X' ? 16 : 235;
      }
  }
  return f;
}

bool WriteY4m(const I420Image& page, const ClipOptions& options, const std::filesystem::path& path,
              std::string& error) {
  ClipMaker maker;
  // Opened before the output file, so a refused option leaves an existing file untouched.
  if (!maker.Open(page, options, error)) return false;
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  out << "YUV4MPEG2 W" << options.width << " H" << options.height << " F" << options.fps << ":1 Ip A1:1 C420jpeg\n";
  for (int n = 0; n < options.frames; ++n) {
    const I420Image f = maker.Frame(n);
    out << "FRAME\n";
    for (const auto* plane : {&f.y, &f.u, &f.v})
      out.write(reinterpret_cast<const char*>(plane->data()), static_cast<std::streamsize>(plane->size()));
  }
  // Closing flushes the buffer, so the test after it also catches a failure of the last write.
  // Earlier failures stay set in the stream and show here too.
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool WriteRequestedClip(const std::string& request, const std::filesystem::path& path, std::string& error) {
  std::istringstream words(request);
  std::string name, word;
  // Words are split at white space, so a video path containing a blank cannot be given in a
  // request.
  words >> name;
  std::vector<std::string> args;
  while (words >> word) args.push_back(word);
  const auto kind = PageNamed(name);
  if (!kind) {
    error = "no page " + name + " (document, code, sheet, slides)";
    return false;
  }
  ClipOptions options;
  error = ParseClipOptions(args, options);
  // SharedPage keeps its picture until the program ends, which satisfies the pointer ClipMaker
  // holds.
  return error.empty() && WriteY4m(SharedPage(*kind), options, path, error);
}

}  // namespace ovx_pages
