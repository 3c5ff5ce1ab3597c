// The desktop pages and the clips cut from them: the same bytes on every platform, and each motion moving
// the view as its option says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "desktop_pages/clip.h"
#include "desktop_pages/pages.h"
#include "support/temp_path.h"

namespace ovx_pages {
namespace {

uint64_t Fnv(const I420Image& p) {
  uint64_t h = 1469598103934665603ull;
  for (const auto* plane : {&p.y, &p.u, &p.v})
    for (const uint8_t v : *plane) h = (h ^ v) * 1099511628211ull;
  return h;
}

// The pages are drawn in integer and plain IEEE arithmetic with the font's own sine: any platform, compiler
// or build that drew a sample differently would change these.
TEST(DesktopPages, EveryPageHasTheSameBytesEverywhere) {
  const struct {
    PageKind kind;
    uint64_t hash;
  } cases[] = {
      {PageKind::kDocument, 5789469655373669976ull},
      {PageKind::kCode, 3594926005333110525ull},
      {PageKind::kSheet, 13648719440194401140ull},
      {PageKind::kSlides, 11496997122377481537ull},
  };
  for (const auto& c : cases) {
    const I420Image& page = SharedPage(c.kind);
    ASSERT_EQ(page.width, kPageWidth);
    ASSERT_EQ(page.height, kPageHeight);
    EXPECT_EQ(Fnv(page), c.hash) << PageName(c.kind);
    EXPECT_EQ(PageNamed(PageName(c.kind)), c.kind);
  }
}

// The Y sample (x, y) of frame n against the page's.
uint8_t PageY(const I420Image& page, int x, int y) { return page.y[static_cast<size_t>(y) * page.width + x]; }
uint8_t FrameY(const I420Image& f, int x, int y) { return f.y[static_cast<size_t>(y) * f.width + x]; }

// Whether frame f is the page's view with its top left at (x0, y0), in all three planes.
bool IsView(const I420Image& page, const I420Image& f, int x0, int y0) {
  for (int j = 0; j < f.height; ++j)
    if (std::memcmp(&f.y[static_cast<size_t>(j) * f.width], &page.y[static_cast<size_t>(y0 + j) * page.width + x0],
                    static_cast<size_t>(f.width)) != 0)
      return false;
  for (int j = 0; j < f.height / 2; ++j) {
    const size_t from = static_cast<size_t>(y0 / 2 + j) * (page.width / 2) + x0 / 2;
    const size_t to = static_cast<size_t>(j) * (f.width / 2);
    if (std::memcmp(&f.u[to], &page.u[from], static_cast<size_t>(f.width / 2)) != 0 ||
        std::memcmp(&f.v[to], &page.v[from], static_cast<size_t>(f.width / 2)) != 0)
      return false;
  }
  return true;
}

TEST(DesktopClips, TheViewMovesAsTheMotionSays) {
  const I420Image& page = SharedPage(PageKind::kSlides);
  constexpr int kW = 640, kH = 480;
  const struct {
    const char* motion;
    int frame, x0, y0;
  } cases[] = {
      {"still", 7, 0, 0},
      {"scroll:8", 5, 0, 40},
      {"scroll:7", 3, 0, 20},                               // odd offsets round down to even
      {"scroll:1000", 3, 0, 3000 % (3240 - 480 + 1) & ~1},  // wraps at the end of the page
      {"pan:5", 4, 20, 20},
      {"pan:700", 2, 1400 % (1920 - 640 + 1) & ~1, 1400},
      {"jump:10", 9, 0, 0},
      {"jump:10", 10, 0, 480},
      {"jump:10", 65, 0, 0},  // six views of 480 rows in 3240, then the first again
  };
  for (const auto& c : cases) {
    ClipOptions o;
    ASSERT_EQ(ParseClipOptions({"--size", "640x480", "--motion", c.motion}, o), "");
    ClipMaker maker;
    std::string error;
    ASSERT_TRUE(maker.Open(page, o, error)) << error;
    const I420Image f = maker.Frame(c.frame);
    ASSERT_EQ(f.width, kW);
    ASSERT_EQ(f.height, kH);
    EXPECT_TRUE(IsView(page, f, c.x0, c.y0)) << c.motion << " frame " << c.frame;
  }
}

// A dragged window: the view's top left 400x300 (5/8 of 640x480) over a plain desktop, 30 right and down a
// frame, turning back at the right (240 free columns) and the bottom (180 free rows).
TEST(DesktopClips, ADraggedWindowTurnsBackAtTheEdges) {
  const I420Image& page = SharedPage(PageKind::kDocument);
  ClipOptions o;
  ASSERT_EQ(ParseClipOptions({"--size", "640x480", "--motion", "drag:30"}, o), "");
  ClipMaker maker;
  std::string error;
  ASSERT_TRUE(maker.Open(page, o, error));
  for (const auto& [n, wx, wy] :
       {std::tuple{0, 0, 0}, std::tuple{3, 90, 90}, std::tuple{7, 210, 150}, std::tuple{10, 180, 60}}) {
    const I420Image f = maker.Frame(n);
    for (int j = 0; j < 300; j += 37)
      for (int i = 0; i < 400; i += 41) ASSERT_EQ(FrameY(f, wx + i, wy + j), PageY(page, i, j)) << n;
    if (wx > 0) {
      EXPECT_EQ(FrameY(f, wx - 1, wy + 10), 90) << n;
    }
    if (wy > 0) {
      EXPECT_EQ(FrameY(f, wx + 10, wy - 1), 90) << n;
    }
    EXPECT_EQ(FrameY(f, 639, 479), 90) << n;
    EXPECT_EQ(f.u[0] == 150 && f.v[0] == 110, wx > 0 && wy > 0) << n;
  }
}

// A pointer and a video window over a still page; the video loops, and a Windows path's colon is its own.
TEST(DesktopClips, APointerAndAVideoArePastedOverThePage) {
  const std::filesystem::path raw = ovx_test::TempPath("desktop_clip_video.yuv");
  {
    std::ofstream out(raw, std::ios::binary);
    for (int n = 0; n < 2; ++n) out << std::string(32 * 16 * 3 / 2, static_cast<char>(40 + n));
  }
  const I420Image& page = SharedPage(PageKind::kCode);
  ClipOptions o;
  ASSERT_EQ(ParseClipOptions({"--size", "320x240", "--cursor", "--video", raw.string() + ":32x16:101,51"}, o), "");
  ASSERT_TRUE(o.video);
  EXPECT_EQ(o.video->path, raw.string());
  EXPECT_EQ(o.video->x, 100);
  EXPECT_EQ(o.video->y, 50);
  ClipMaker maker;
  std::string error;
  ASSERT_TRUE(maker.Open(page, o, error)) << error;
  for (const int n : {0, 1, 2}) {
    const I420Image f = maker.Frame(n);
    EXPECT_EQ(FrameY(f, 100, 50), 40 + n % 2);
    EXPECT_EQ(FrameY(f, 131, 65), 40 + n % 2);
    EXPECT_EQ(FrameY(f, 132, 65), PageY(page, 132, 65));
    EXPECT_EQ(f.u[25 * 160 + 50], 40 + n % 2);
    // The pointer's tip and a sample of its white inside, moved 7 right and 3 down a frame.
    const int cx = 200 + 7 * n, cy = 150 + 3 * n;
    EXPECT_EQ(FrameY(f, cx, cy), 16);
    EXPECT_EQ(FrameY(f, cx + 1, cy + 3), 235);
  }
  std::filesystem::remove(raw);
  std::string missing;
  ASSERT_EQ(ParseClipOptions({"--video", (raw.string() + ":32x16:0,0")}, o), "");
  EXPECT_FALSE(maker.Open(page, o, missing));
  EXPECT_NE(missing.find("no whole frame"), std::string::npos) << missing;
}

TEST(DesktopClips, BadRequestsSayWhatIsWrong) {
  const struct {
    const char* request;
    const char* said;
  } cases[] = {
      {"poster --frames 1", "no page poster"},
      {"document --motion spin:3", "unknown motion spin:3"},
      {"document --motion scroll:x", "--motion wants KIND:N"},
      {"document --size 641x480", "size must be even"},
      {"document --size 1920x3242", "at most 1920x3240"},
      {"document --frames 0", "--frames wants a positive count"},
      {"document --video clip.yuv:32x16", "--video wants RAW.yuv:WxH:X,Y"},
      {"document --fps", "--fps needs a value"},
      {"document --loop", "unknown option --loop"},
  };
  const std::filesystem::path out = ovx_test::TempPath("desktop_clip_bad.y4m");
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(WriteRequestedClip(c.request, out, error)) << c.request;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.request << ": " << error;
  }
  std::filesystem::remove(out);
}

TEST(DesktopClips, AY4mFileHoldsTheFrames) {
  const std::filesystem::path out = ovx_test::TempPath("desktop_clip.y4m");
  std::string error;
  ASSERT_TRUE(WriteRequestedClip("sheet --size 64x32 --frames 3 --fps 15 --motion pan:2", out, error)) << error;
  std::ifstream in(out, std::ios::binary);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "YUV4MPEG2 W64 H32 F15:1 Ip A1:1 C420jpeg");
  const I420Image& page = SharedPage(PageKind::kSheet);
  for (int n = 0; n < 3; ++n) {
    std::string frame;
    std::getline(in, frame);
    EXPECT_EQ(frame, "FRAME");
    I420Image f;
    f.width = 64;
    f.height = 32;
    for (auto* plane : {&f.y, &f.u, &f.v}) {
      plane->resize(plane == &f.y ? 64 * 32 : 64 * 32 / 4);
      in.read(reinterpret_cast<char*>(plane->data()), static_cast<std::streamsize>(plane->size()));
    }
    EXPECT_TRUE(IsView(page, f, 2 * n, 2 * n)) << n;
  }
  EXPECT_TRUE(in);
  EXPECT_EQ(in.peek(), EOF);
  in.close();
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace ovx_pages
