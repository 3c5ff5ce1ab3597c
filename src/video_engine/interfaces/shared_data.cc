#include "video_engine/interfaces/shared_data.h"

#include "utility/process_thread.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/input_manager.h"
#include "video_engine/managers/render_manager.h"

namespace ovx_engine {

ViESharedData::ViESharedData(int32_t instance_id, Clock& clock, std::unique_ptr<ViEChannelManager> channel_manager,
                             CaptureProcessorFactory processors, std::unique_ptr<ProcessThread> process_thread,
                             RenderModuleFactory render_modules, CaptureModuleFactory capture_modules)
    : instance_id_(instance_id),
      clock_(clock),
      process_thread_(std::move(process_thread)),
      channel_manager_(std::move(channel_manager)),
      input_manager_(std::make_unique<ViEInputManager>(instance_id, clock, processors, process_thread_.get(),
                                                       std::move(capture_modules))),
      render_manager_(std::make_unique<ViERenderManager>(instance_id, clock, std::move(render_modules))) {
  if (process_thread_ && process_thread_->Start() != 0) VIE_LOG(kError, TraceId(), "module thread did not start");
  VIE_LOG(kInfo, TraceId(), "ViESharedData");
}

ViESharedData::~ViESharedData() {
  VIE_LOG(kInfo, TraceId(), "~ViESharedData");
  // Capturers stop delivering to encoders before the channels go; renderers go last.
  input_manager_.reset();
  channel_manager_.reset();
  render_manager_.reset();
  if (process_thread_) process_thread_->Stop();
}

int32_t ViESharedData::TraceId(int32_t id) const { return ViETraceId(instance_id_, id); }

}  // namespace ovx_engine
