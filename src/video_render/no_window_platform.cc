// Platforms without a window system here: no window can be drawn into.
#include "system_wrappers/trace.h"
#include "video_render/video_render.h"

namespace ovx_engine {

std::unique_ptr<IVideoRender> CreatePlatformRender(int32_t id, void* window, int32_t render_type) {
  OVX_TRACE(kModuleAll, kLevelError, id, "no window renderer on this platform (window %p, type %d)", window,
            render_type);
  return nullptr;
}

int32_t DeleteD3D9Device() { return 0; }

}  // namespace ovx_engine
