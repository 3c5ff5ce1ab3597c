#include "video_engine/managers/render_manager.h"

namespace ovx_engine {

ViERenderManager::ViERenderManager(int32_t engine_id, Clock&) : engine_id_(engine_id) {}
ViERenderManager::~ViERenderManager() = default;

}  // namespace ovx_engine
