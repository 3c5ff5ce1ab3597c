#include "video_engine/interfaces/engine_impl.h"

#include <atomic>

#include "system_wrappers/clock.h"
#include "system_wrappers/cpu_features.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/interfaces/base_impl.h"
#include "video_engine/interfaces/capture_impl.h"
#include "video_engine/interfaces/codec_impl.h"
#include "video_engine/interfaces/encryption_impl.h"
#include "video_engine/interfaces/file_impl.h"
#include "video_engine/interfaces/image_process_impl.h"
#include "video_engine/interfaces/network_impl.h"
#include "video_engine/interfaces/render_impl.h"
#include "video_engine/interfaces/rtp_rtcp_impl.h"

namespace ovx_engine {
namespace {
std::atomic<int32_t> last_instance_id{0};
std::atomic<int32_t> instance_count{0};

}  // namespace

VideoEngineImpl::VideoEngineImpl(EngineParts parts) {
  const int32_t instance_id = ++last_instance_id;
  Clock& clock = parts.clock != nullptr ? *parts.clock : RealClock();
  auto channels = std::make_unique<ViEChannelManager>(instance_id, CpuWrapper::DetectNumberOfCores(), clock,
                                                      std::move(parts.transport), parts.sockets);
  shared_ = std::make_unique<ViESharedData>(instance_id, clock, std::move(channels), parts.processors,
                                            std::move(parts.process_thread), std::move(parts.render_modules),
                                            std::move(parts.capture_modules));
  base_ = std::make_unique<ViEBaseImpl>(*shared_);
  network_ = std::make_unique<ViENetworkImpl>(*shared_);
  rtp_rtcp_ = std::make_unique<ViERTP_RTCPImpl>(*shared_);
  encryption_ = std::make_unique<ViEEncryptionImpl>(*shared_);
  capture_ = std::make_unique<ViECaptureImpl>(*shared_);
  codec_ = std::make_unique<ViECodecImpl>(*shared_);
  render_ = std::make_unique<ViERenderImpl>(*shared_);
  file_ = std::make_unique<ViEFileImpl>(*shared_);
  image_process_ = std::make_unique<ViEImageProcessImpl>(*shared_);
}

VideoEngineImpl::~VideoEngineImpl() {
  // The interfaces hold no threads; the shared data's managers stop theirs as it goes, last.
  image_process_.reset();
  file_.reset();
  render_.reset();
  codec_.reset();
  capture_.reset();
  encryption_.reset();
  rtp_rtcp_.reset();
  network_.reset();
  base_.reset();
  shared_.reset();
}

bool VideoEngineImpl::Deletable() const {
  struct Held {
    const char* name;
    int32_t count;
  };
  // The order in which the held interfaces are reported; the file interface refuses without a line.
  const Held held[] = {{"ViEBase", base_->ref().Count()},
                       {"ViECapture", capture_->ref().Count()},
                       {"ViECodec", codec_->ref().Count()},
                       {"ViEEncryption", encryption_->ref().Count()},
                       {"ViEImageProcess", image_process_->ref().Count()},
                       {"ViENetwork", network_->ref().Count()},
                       {"ViERender", render_->ref().Count()},
                       {"ViERTP_RTCP", rtp_rtcp_->ref().Count()},
                       {nullptr, file_->ref().Count()}};
  for (const Held& h : held) {
    if (h.count > 0) {
      if (h.name != nullptr) {
        VIE_LOG(kError, shared_->TraceId(), "%s ref count: %d", h.name, h.count);
      }
      return false;
    }
  }
  return true;
}

VideoEngineImpl* CreateVideoEngine(EngineParts parts) {
  auto* engine = new VideoEngineImpl(std::move(parts));
  ++instance_count;
  return engine;
}

bool VideoEngine::Delete(VideoEngine*& engine) {
  if (engine == nullptr) {
    VIE_LOG(kError, -1, "VideoEngine::Delete - No argument");
    return false;
  }
  VIE_LOG(kInfo, -1, "VideoEngine::Delete( vie = 0x%p)", static_cast<void*>(engine));
  auto* impl = static_cast<VideoEngineImpl*>(engine);
  if (!impl->Deletable()) return false;
  delete impl;
  engine = nullptr;
  const int32_t remaining = --instance_count;
  VIE_LOG(kInfo, -1, "instance deleted. Remaining instances: %d", remaining);
  return true;
}

template <class Impl>
static Impl* Take(Impl& impl) {
  impl.ref().AddRef();
  return &impl;
}

ViEBase* ViEBase::GetInterface(VideoEngine* engine) {
  VIE_LOG(kInfo, -1, " ViEBase::GetInterface");
  if (engine == nullptr) {
    VIE_LOG(kError, -1, " ViEBase::GetInterface");
    return nullptr;
  }
  return Take(static_cast<VideoEngineImpl*>(engine)->base());
}

ViENetwork* ViENetwork::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->network());
}

ViERTP_RTCP* ViERTP_RTCP::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->rtp_rtcp());
}

ViECapture* ViECapture::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->capture());
}

ViECodec* ViECodec::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->codec());
}

ViERender* ViERender::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->render());
}

ViEFile* ViEFile::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->file());
}

ViEImageProcess* ViEImageProcess::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->image_process());
}

ViEEncryption* ViEEncryption::GetInterface(VideoEngine* engine) {
  return engine == nullptr ? nullptr : Take(static_cast<VideoEngineImpl*>(engine)->encryption());
}

}  // namespace ovx_engine
