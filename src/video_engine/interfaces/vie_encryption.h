#pragma once
// Encryption interface: SRTP and SRTCP per channel and direction, and their master key identifiers.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;

enum EncryptionError : int32_t {
  kViEEncryptionInvalidChannelId = 12700,
  kViEEncryptionSrtpReleaseFailed = 12701,
  kViEEncryptionSrtpKeyUsed = 12702,
  kViEEncryptionSrtpCreateFailed = 12703,  // the SRTP library made no context of the settings
};

class ViEEncryption {
 public:
  static ViEEncryption* GetInterface(VideoEngine* engine);
  // The SRTP library's process-wide set-up and shut-down; InitSrtp may be called again and again.
  static int32_t InitSrtp();
  static int32_t DeinitSrtp();
  virtual int32_t Release() = 0;

  // Enabling an active context replaces it; a failure leaves the active one in place. A master key used before
  // on the same direction and packet kind goes on with its context (see SrtpKeyHistory), or is refused with
  // kViESrtpKeyUsed.
  virtual int32_t EnableSRTP(int32_t channel_id, const SrtpParams& params) = 0;
  virtual int32_t DisableSRTP(int32_t channel_id, bool rtp, bool sender) = 0;
  // At most 16 bytes.
  virtual int32_t EnableSRTPMKI(int32_t channel_id, bool rtp, uint32_t mki_length, const uint8_t* mki, bool sender) = 0;
  virtual int32_t DisableSRTPMKI(int32_t channel_id, bool rtp, bool sender) = 0;

 protected:
  virtual ~ViEEncryption() = default;
};

}  // namespace ovx_engine
