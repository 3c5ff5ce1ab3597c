#include <atomic>

#include "video_engine/interfaces/video_engine.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_encryption.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_image_process.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_engine {
namespace {
// Read once by each engine when it is built; set by the interface layer before that.
std::atomic<int32_t> net_adapt_mode{0};
}  // namespace

void SetNetAdaptMode(int32_t mode) { net_adapt_mode.store(mode); }
int32_t NetAdaptMode() { return net_adapt_mode.load(); }
bool NetAdaptModeAvailable(int32_t mode) { return mode == 0 || mode == kNetAdaptKrtp; }

}  // namespace ovx_engine
