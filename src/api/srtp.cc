// SRTP and SRTCP of encoder and decoder handles: one routine for both directions and both families, and
// the eight exported operations over it.
#include <cstring>

#include "api/call_frame.h"
#include "api/encoder_family.h"
#include "api/internal.h"
#include "bounds_check/bounds_check.h"
#include "video_engine/interfaces/vie_encryption.h"

namespace ovx_api {
namespace {

constexpr uint32_t kMaxKeyText = 30;
constexpr uint32_t kMinWindow = 128;
constexpr uint32_t kMaxWindow = 4096;
// HMAC-SHA1 as the SRTP suites define it (RFC 3711 4.2.1 and 5.2, RFC 4568 6.2): a 160-bit key, and tags of 80
// bits or, for SRTP only, 32 bits. A shorter key or tag lets a forger find a packet that authenticates by trying.
constexpr uint32_t kHmacKeyBytes = 20;
constexpr uint32_t kLongTagBytes = 10;
constexpr uint32_t kShortTagBytes = 4;

bool SuiteTag(uint32_t tag_length, bool rtp) {
  return tag_length == kLongTagBytes || (rtp && tag_length == kShortTagBytes);
}

// Per-family view of a handle: its direction flag, its switches and records, its stop and start.
bool IsSender(const EncoderChannelHandle&) { return true; }
bool IsSender(const DecoderChannelHandle&) { return false; }
int32_t Stop(EncoderChannelHandle& handle) { return EncoderChannel_Stop_Internal(handle); }
int32_t Stop(DecoderChannelHandle& handle) { return DecoderChannel_Stop_Internal(handle); }
int32_t Start(EncoderChannelHandle& handle) { return EncoderChannel_Start_Internal(handle); }
int32_t Start(DecoderChannelHandle& handle) { return DecoderChannel_Start_Internal(handle); }

// Whether the handle's channel carries the direction asked for: an encoder refuses SRTP on an RTCP-only
// channel and SRTCP on an RTP-only one, both ways; a decoder refuses only setting SRTP on RTCP only.
int32_t RefuseChannelType(const EncoderChannelHandle& encoder, bool rtp, bool) {
  if (rtp && RtcpOnly(encoder)) {
    OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTCP_MCU!");
    return OVX_V_ERR_HANDLE_MCU;
  }
  if (!rtp && RtpOnly(encoder)) {
    OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTP_MCU!");
    return OVX_V_ERR_HANDLE_MCU;
  }
  return 0;
}
int32_t RefuseChannelType(const DecoderChannelHandle& decoder, bool rtp, bool setting) {
  if (setting && rtp && decoder.eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU) {
    OVX_API_ERROR("rtcp only");
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

template <typename Handle>
int32_t SetSrtpOperation(const char* name, OVX_V_HANDLE handle, int32_t enable, OVX_V_SRTP_PARAMS_MCU* params,
                         bool rtp) {
  if (enable != 0 && params == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(name);
  call.In(Family<Handle>::kHandleName, handle).In("bEnable", enable);
  return call.template With<Handle>(handle, [&](Handle& record) {
    if (int32_t r = RefuseChannelType(record, rtp, true)) return r;
    return SetSrtpParams(record, enable, rtp, params);
  });
}

template <typename Handle>
int32_t GetSrtpOperation(const char* name, OVX_V_HANDLE handle, int32_t* enabled_out, OVX_V_SRTP_PARAMS_MCU* params,
                         bool rtp) {
  if (params == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (enabled_out == nullptr) {
    OVX_API_ERROR("pbEnable is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(name);
  call.In(Family<Handle>::kHandleName, handle);
  return call.template With<Handle>(handle, [&](Handle& record) {
    if (int32_t r = RefuseChannelType(record, rtp, false)) return r;
    const bool enabled = rtp ? record.bSrtpEnable : record.bSrtcpEnable;
    *enabled_out = enabled ? 1 : 0;
    if (enabled) *params = rtp ? record.stSrtpParams : record.stSrtcpParams;
    call.Out("*pbEnable", *enabled_out);
    return 0;
  });
}

}  // namespace

int32_t CodecCheckSrtpParams(const OVX_V_SRTP_PARAMS_MCU& params, bool rtp) {
  // The key is the application's secret: no message shows it or its lengths.
  if (params.uiMkiLength > OVX_SRTP_MAX_MKI_LEN) {
    OVX_API_ERROR("uiMkiLength(xxx) > OVX_SRTP_MAX_MKI_LEN!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (!rtp && params.eAuthType == AUTH_NULL) {
    OVX_API_ERROR("When enable SRTCP, AuthType[xxx] is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params.eCipherType != CIPHER_NULL && params.eCipherType != CIPHER_AES128) {
    OVX_API_ERROR("CipherType[xxx] is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params.eAuthType != AUTH_NULL && params.eAuthType != AUTH_HMACSHAL) {
    OVX_API_ERROR("AuthType[xxx] is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The key field is a terminated text of at most 30 bytes in a 32-byte array; read no further than it.
  if (strnlen(reinterpret_cast<const char*>(params.aucSrtpKey), sizeof(params.aucSrtpKey)) > kMaxKeyText) {
    OVX_API_ERROR("aucSrtpKey is wrong: the length of aucSrtpKey is larger than 30:the length of aucSrtpKey = xxx!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params.eCipherType == CIPHER_NULL && params.uiCipherKeyLen != 0) {
    OVX_API_ERROR("uiCipherKeyLen is not 0 when eCipherType = CIPHER_NULL: uiCipherKeyLen = xxx");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params.eCipherType == CIPHER_AES128 && params.uiCipherKeyLen != 30) {
    OVX_API_ERROR("CipherKeyLen is not 30 when  eCipherType = CIPHER_AES128: CipherKeyLen = xxx!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params.eAuthType == AUTH_NULL && (params.uiAuthKeyLen != 0 || params.uiAuthTagLen != 0)) {
    OVX_API_ERROR(
        "uiAuthKeyLen or uiAuthTagLen is not 0 when AuthType = AUTH_NULL!,uiAuthKeyLen = xxx,uiAuthTagLen =  xxx");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params.eAuthType == AUTH_HMACSHAL &&
      (params.uiAuthKeyLen != kHmacKeyBytes || !SuiteTag(params.uiAuthTagLen, rtp))) {
    OVX_API_ERROR(
        "uiAuthKeyLen or uiAuthTagLen is wrong when AuthType = AUTH_HMACSHAL!uiAuthKeyLen = xxx, uiAuthTagLen = xxx!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The SRTP library derives every session key, the authentication key too, from a 30-byte master key and salt,
  // which the null cipher does not take: it runs no context without a cipher key.
  if (params.eCipherType == CIPHER_NULL) {
    OVX_API_ERROR("CipherType[xxx] is not supported: the SRTP library runs no suite without a cipher key!");
    return OVX_V_ERR_NOT_SUPPORTED_MCU;
  }
  return 0;
}

// Takes the MKI off one context of the channel, with its error line.
template <typename Handle>
void DisableMki(ovx_engine::ViEEncryption& encryption, Handle& handle, bool rtp) {
  if (encryption.DisableSRTPMKI(handle.iChannelId, rtp, IsSender(handle)) != 0)
    OVX_API_ERROR("DisableSRTPMKI channle(%p) failed!", static_cast<void*>(&handle));
}

// Puts the handle's protection of one packet kind to `wanted` (null: off), in the engine and in the held record
// and switch. On a failure the channel is protected as before: the engine replaces an active context only once
// the new one exists, and a new context whose MKI the engine refuses gives way to the one it replaced.
template <typename Handle>
int32_t ApplySrtp(Handle& handle, bool rtp, const OVX_V_SRTP_PARAMS_MCU* wanted) {
  ovx_engine::ViEEncryption& encryption = *Context().vie.pViEEncryption;
  const bool bEncoder = IsSender(handle);
  const int32_t channel = handle.iChannelId;
  bool& enabled = rtp ? handle.bSrtpEnable : handle.bSrtcpEnable;
  OVX_V_SRTP_PARAMS_MCU& held = rtp ? handle.stSrtpParams : handle.stSrtcpParams;
  if (wanted == nullptr) {
    if (held.uiMkiLength != 0) DisableMki(encryption, handle, rtp);
    const int32_t result = EngineResult(encryption.DisableSRTP(channel, rtp, bEncoder),
                                        "DisableSRTP channle(%p) failed!", static_cast<void*>(&handle));
    if (result == 0) {
      enabled = false;
      ovx_bounds::SecureZero(&held, sizeof(held));
    }
    return result;
  }
  ovx_engine::SrtpParams policy;
  policy.cipher_type = wanted->eCipherType;
  policy.cipher_key_len = static_cast<int32_t>(wanted->uiCipherKeyLen);
  policy.auth_type = wanted->eAuthType;
  policy.auth_key_len = static_cast<int32_t>(wanted->uiAuthKeyLen);
  policy.auth_tag_len = static_cast<int32_t>(wanted->uiAuthTagLen);
  policy.key = wanted->aucSrtpKey;
  policy.rtp = rtp;
  policy.sender = bEncoder;
  policy.allow_repeat = wanted->bAllowRepeatTx != 0;
  policy.replay_window = static_cast<int32_t>(wanted->uiWindowSize);
  const int32_t enabled_now = encryption.EnableSRTP(channel, policy);
  if (enabled_now == ovx_engine::kViESrtpKeyUsed) {
    OVX_API_ERROR("channle(%p) SRTP key xxx was used on this channel with other settings, or too long ago!",
                  static_cast<void*>(&handle));
    return OVX_V_ERR_SRTP_KEY_USED_MCU;
  }
  if (int32_t result = EngineResult(enabled_now, "pstVieEncryption->EnableSRTP failed!"); result != 0) return result;
  // The MKI of the new context; the check keeps it within what the engine takes.
  if (wanted->uiMkiLength != 0) {
    const int32_t result =
        EngineResult(encryption.EnableSRTPMKI(channel, rtp, wanted->uiMkiLength, wanted->aucMki, bEncoder),
                     "channle(%p) Enable MKI failed!", static_cast<void*>(&handle));
    if (result != 0) {
      // The engine runs the new context without its MKI: what protected the channel before comes back (the
      // previous key resumes where it stopped), or the protection goes off if there was none.
      OVX_V_SRTP_PARAMS_MCU previous = held;
      static_cast<void>(ApplySrtp(handle, rtp, enabled ? &previous : nullptr));
      ovx_bounds::SecureZero(&previous, sizeof(previous));
      return result;
    }
  } else if (enabled && held.uiMkiLength != 0) {
    DisableMki(encryption, handle, rtp);
  }
  held = *wanted;
  enabled = true;
  return 0;
}

template <typename Handle>
int32_t SetSrtpParams(Handle& handle, int32_t enable, bool rtp, OVX_V_SRTP_PARAMS_MCU* params) {
  VideoEngineContext& context = Context();
  // The KRTP transport carries no SRTP; end-to-end encryption hooks take its place.
  if (CurrentNetAdaptMode() == kKrtpMode) {
    OVX_API_ERROR("SRTP is not supported in the KRTP transport mode!");
    return OVX_V_ERR_NOT_SUPPORTED_MCU;
  }
  if (context.vie.pViEEncryption == nullptr) {
    EngineFactory* factory = GetEngineFactory();
    context.vie.pViEEncryption = factory != nullptr ? factory->Encryption(context.vie.pVideoEngine) : nullptr;
    if (context.vie.pViEEncryption == nullptr) {
      OVX_API_ERROR("VieEEncryption::GetInterface() failed!");
      return OVX_V_ERR_NOT_SUPPORTED_MCU;
    }
    factory->InitSrtp();
  }
  if (enable != 0) {
    if (int32_t checked = CodecCheckSrtpParams(*params, rtp); checked != 0) return checked;
    if (params->uiWindowSize < kMinWindow || params->uiWindowSize > kMaxWindow) params->uiWindowSize = kMinWindow;
  }
  const bool was_started = handle.bStarted;
  if (was_started) {
    const bool bEncoderStop = IsSender(handle);
    if (int32_t stopped = Stop(handle); stopped != 0) {
      OVX_API_ERROR(bEncoderStop ? "EncoderChannel_Stop_Internal channle(%p) failed!"
                                 : "DecoderChannel_Stop_Internal channle(%p) failed!",
                    static_cast<void*>(&handle));
      return stopped;
    }
  }
  // What protects the channel now, put back should the channel not run again under the new protection.
  const bool was_enabled = rtp ? handle.bSrtpEnable : handle.bSrtcpEnable;
  OVX_V_SRTP_PARAMS_MCU before = rtp ? handle.stSrtpParams : handle.stSrtcpParams;
  int32_t result = ApplySrtp(handle, rtp, enable != 0 ? params : nullptr);
  // Failed or not, a channel that ran runs again, with what protects it now. A set that went in, on a channel
  // that then does not run, fails: the channel goes back to the protection it had, and runs under it if it can.
  if (was_started) {
    const int32_t started = Start(handle);
    if (started != 0 && result == 0) {
      OVX_API_ERROR("channle(%p) does not start again: the SRTP set is undone!", static_cast<void*>(&handle));
      if (ApplySrtp(handle, rtp, was_enabled ? &before : nullptr) == 0) Start(handle);
      result = started;
    }
  }
  ovx_bounds::SecureZero(&before, sizeof(before));
  return result;
}

template <typename Handle>
void DisableAllSrtp(Handle& handle) {
  if (Context().vie.pViEEncryption != nullptr) {
    for (const bool rtp : {true, false}) {
      if (rtp ? handle.bSrtpEnable : handle.bSrtcpEnable) static_cast<void>(ApplySrtp(handle, rtp, nullptr));
    }
  }
  // The handle's copies of the keys go with it, whatever the engine answered.
  for (OVX_V_SRTP_PARAMS_MCU* held : {&handle.stSrtpParams, &handle.stSrtcpParams})
    ovx_bounds::SecureZero(held, sizeof(*held));
  handle.bSrtpEnable = handle.bSrtcpEnable = false;
}

template void DisableAllSrtp<EncoderChannelHandle>(EncoderChannelHandle&);
template void DisableAllSrtp<DecoderChannelHandle>(DecoderChannelHandle&);
template int32_t SetSrtpParams<EncoderChannelHandle>(EncoderChannelHandle&, int32_t, bool, OVX_V_SRTP_PARAMS_MCU*);
template int32_t SetSrtpParams<DecoderChannelHandle>(DecoderChannelHandle&, int32_t, bool, OVX_V_SRTP_PARAMS_MCU*);

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSrtpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return SetSrtpOperation<EncoderChannelHandle>(__func__, hEncHandle, bEnable, pstParams, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSrtcpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return SetSrtpOperation<EncoderChannelHandle>(__func__, hEncHandle, bEnable, pstParams, false);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSrtpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return GetSrtpOperation<EncoderChannelHandle>(__func__, hEncHandle, pbEnable, pstParams, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSrtcpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return GetSrtpOperation<EncoderChannelHandle>(__func__, hEncHandle, pbEnable, pstParams, false);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetSrtpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t bEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return SetSrtpOperation<DecoderChannelHandle>(__func__, hDecHandle, bEnable, pstParams, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetSrtcpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t bEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return SetSrtpOperation<DecoderChannelHandle>(__func__, hDecHandle, bEnable, pstParams, false);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetSrtpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t* pbEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return GetSrtpOperation<DecoderChannelHandle>(__func__, hDecHandle, pbEnable, pstParams, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetSrtcpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t* pbEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return GetSrtpOperation<DecoderChannelHandle>(__func__, hDecHandle, pbEnable, pstParams, false);
}

}  // extern "C"
