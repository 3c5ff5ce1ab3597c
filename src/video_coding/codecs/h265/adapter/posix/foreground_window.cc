#include "video_coding/codecs/h265/adapter/foreground_window.h"

namespace ovx_engine {
namespace {

// No desktop here: the foreground is never a player, and its rectangle is empty.
class NoForegroundWindow final : public ForegroundWindowQuery {
 public:
  int32_t Query(ForegroundWindow* window) override {
    *window = ForegroundWindow{};
    return 0;
  }
};

}  // namespace

std::unique_ptr<ForegroundWindowQuery> CreateSystemForegroundWindowQuery() {
  return std::make_unique<NoForegroundWindow>();
}

}  // namespace ovx_engine
