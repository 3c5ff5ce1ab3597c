#pragma once
// Clips cut from a desktop page: a view of the page that stays, scrolls, pans or jumps, or a window of it
// dragged over a plain desktop, with a moving pointer or a video playing in a window if asked. The options
// are those of a clip request ("document --size 640x360 --frames 20 --motion scroll:8"); the same request
// gives the same bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_pages/canvas.h"

namespace ovx_pages {

enum class Motion {
  kStill,   // the same view every frame
  kScroll,  // down `step` lines a frame, wrapping at the end of the page
  kPan,     // right and down `step` a frame, the whole view moving
  kDrag,    // the page's top left (5/8 of the view each way) moved `step` right and down a frame over a plain
            // desktop, turning back at the edges
  kJump,    // a new view every `step` frames, as slides change
};

// A raw I420 clip (looped) pasted into every frame at (x, y).
struct VideoWindow {
  std::string path;
  int width = 0, height = 0, x = 0, y = 0;
};

struct ClipOptions {
  int width = 1920, height = 1080;
  int frames = 60;
  int fps = 30;
  Motion motion = Motion::kStill;
  int step = 0;
  bool cursor = false;
  std::optional<VideoWindow> video;
};

// The options that follow the page in a request: --size WxH, --frames N, --fps N,
// --motion still|scroll:PX|pan:PX|drag:PX|jump:N, --cursor, --video RAW.yuv:WxH:X,Y. Empty, or what is wrong.
std::string ParseClipOptions(const std::vector<std::string>& args, ClipOptions& out);

class ClipMaker {
 public:
  // False, with the reason in `error`, when the view does not fit the page or the video cannot be read.
  bool Open(const I420Image& page, const ClipOptions& options, std::string& error);
  I420Image Frame(int n) const;
  const ClipOptions& options() const { return options_; }

 private:
  const I420Image* page_ = nullptr;
  ClipOptions options_;
  std::vector<std::vector<uint8_t>> video_frames_;
};

// The clip as a Y4M stream at `path`.
bool WriteY4m(const I420Image& page, const ClipOptions& options, const std::filesystem::path& path, std::string& error);

// A request "PAGE [options]" over the project's pages (PageNamed), written as Y4M to `path`.
bool WriteRequestedClip(const std::string& request, const std::filesystem::path& path, std::string& error);

}  // namespace ovx_pages
