#include "video_engine/interfaces/encryption_impl.h"

#include "video_engine/channel/vie_channel.h"
#include "video_engine/interfaces/channel_call.h"
#include "video_engine/network/srtp_session.h"

namespace ovx_engine {

int32_t ViEEncryption::InitSrtp() {
  const int32_t status = SrtpLibraryInit();
  if (status != 0) {
    VIE_LOG(kError, -1, "srtp_init failed with error code:%d!", status);
    return -1;
  }
  return 0;
}

int32_t ViEEncryption::DeinitSrtp() {
  const int32_t status = SrtpLibraryShutdown();
  if (status != 0) VIE_LOG(kError, -1, "srtp_shutdown failed with error code:%d!", status);
  return status == 0 ? 0 : -1;
}

ViEEncryptionImpl::ViEEncryptionImpl(ViESharedData& shared) : RefCountedImpl("ViEEncryptionImpl", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViEEncryptionImpl::ViEEncryptionImpl() Ctor");
}

ViEEncryptionImpl::~ViEEncryptionImpl() {
  VIE_LOG(kInfo, shared().TraceId(), "ViEEncryptionImpl::~ViEEncryptionImpl() Dtor");
}

bool ViEEncryptionImpl::Initialized() const {
  if (shared().initialized()) return true;
  VIE_LOG(kError, TraceId(), "- ViE instance %d not initialized", shared().instance_id());
  return false;
}

int32_t ViEEncryptionImpl::EnableSRTP(int32_t channel_id, const SrtpParams& params) {
  if (!Initialized()) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, 0, "No channel %d");
  if (channel == nullptr) return -1;
  if (const int32_t result = channel->EnableSRTP(params); result != 0) {
    // One line for both directions, as the logs have always read.
    VIE_LOG(kError, TraceId(channel_id), "Failed to configure SRTP Encryption for sending");
    if (result == kViESrtpKeyUsed) {
      shared().SetLastError(kViEEncryptionSrtpKeyUsed);
      return kViESrtpKeyUsed;
    }
    shared().SetLastError(kViEEncryptionSrtpCreateFailed);
    return -1;
  }
  VIE_LOG(kInfo, TraceId(channel_id), "SRTP Enabled for sending");
  return 0;
}

int32_t ViEEncryptionImpl::DisableSRTP(int32_t channel_id, bool rtp, bool sender) {
  VIE_LOG(kInfo, TraceId(channel_id), "DisableSRTP(videoChannel=%d)", channel_id);
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViEEncryptionInvalidChannelId, "No channel %d");
  if (channel == nullptr) return -1;
  if (channel->DisableSRTP(rtp, sender) != 0) {
    shared().SetLastError(kViEEncryptionSrtpReleaseFailed);
    return -1;
  }
  return 0;
}

int32_t ViEEncryptionImpl::EnableSRTPMKI(int32_t channel_id, bool rtp, uint32_t mki_length, const uint8_t* mki,
                                         bool sender) {
  if (!Initialized()) return -1;
  if (mki_length > 0 && mki == nullptr) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, 0, "No channel %d");
  if (channel == nullptr) return -1;
  // An MKI that does not fit is refused, not reported as set.
  return channel->EnableSRTPMKI(rtp, std::span<const uint8_t>(mki, mki_length), sender);
}

int32_t ViEEncryptionImpl::DisableSRTPMKI(int32_t channel_id, bool rtp, bool sender) {
  if (!Initialized()) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, 0, "No channel %d");
  if (channel == nullptr) return -1;
  return channel->DisableSRTPMKI(rtp, sender);
}

}  // namespace ovx_engine
