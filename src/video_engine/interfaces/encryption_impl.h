#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_encryption.h"

namespace ovx_engine {

class ViEEncryptionImpl : public RefCountedImpl<ViEEncryption> {
 public:
  explicit ViEEncryptionImpl(ViESharedData& shared);
  ~ViEEncryptionImpl() override;

  int32_t EnableSRTP(int32_t channel_id, const SrtpParams& params) override;
  int32_t DisableSRTP(int32_t channel_id, bool rtp, bool sender) override;
  int32_t EnableSRTPMKI(int32_t channel_id, bool rtp, uint32_t mki_length, const uint8_t* mki, bool sender) override;
  int32_t DisableSRTPMKI(int32_t channel_id, bool rtp, bool sender) override;

 private:
  // Logs the refusal of an engine not initialised; unlike the other interfaces, this one leaves the last
  // error as it was.
  bool Initialized() const;
};

}  // namespace ovx_engine
