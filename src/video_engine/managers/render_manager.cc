#include "video_engine/managers/render_manager.h"

namespace ovx_engine {

ViERenderManager::ViERenderManager(int32_t engine_id, Clock& clock) : engine_id_(engine_id), clock_(clock) {}
ViERenderManager::~ViERenderManager() = default;

}  // namespace ovx_engine
