#include "video_engine/network/srtp_session.h"

#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "system_wrappers/mutex.h"

namespace ovx_engine {
namespace {

srtp_sec_serv_t Services(const SrtpParams& params) {
  int services = 0;
  if (params.cipher_type != 0) services |= sec_serv_conf;
  if (params.auth_type != 0) services |= sec_serv_auth;
  return static_cast<srtp_sec_serv_t>(services);
}

void FillCrypto(const SrtpParams& params, srtp_crypto_policy_t& crypto) {
  crypto.cipher_type = static_cast<srtp_cipher_type_id_t>(params.cipher_type);
  crypto.cipher_key_len = params.cipher_key_len;
  crypto.auth_type = static_cast<srtp_auth_type_id_t>(params.auth_type);
  crypto.auth_key_len = params.auth_key_len;
  crypto.auth_tag_len = params.auth_tag_len;
  crypto.sec_serv = Services(params);
}

srtp_t Context(void* context) { return static_cast<srtp_t>(context); }

ovx_engine::Mutex library_mutex;
bool library_ready = false;

}  // namespace

std::unique_ptr<SrtpSession> SrtpSession::Create(const SrtpParams& params, int32_t& error) {
  if (params.key == nullptr || params.auth_tag_len < 0) {
    error = srtp_err_status_bad_param;
    return nullptr;
  }
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof(policy));
  policy.ssrc.type = params.sender ? ssrc_any_outbound : ssrc_any_inbound;
  policy.ssrc.value = 0;
  FillCrypto(params, policy.rtp);
  FillCrypto(params, policy.rtcp);
  policy.key = const_cast<unsigned char*>(params.key);
  // The transport resends a lost packet as it was first sent, with its sequence number and payload, for as long
  // as its resend history keeps it. The sending context therefore protects a repeated index (the keystream
  // covers the same bytes again and shows nothing new), and both contexts keep a window longer than that
  // history: a resend that is older than the window would be refused by the sender, or dropped as too old by
  // the receiver. The receiver's check still takes each index once.
  policy.window_size =
      std::max<unsigned long>(static_cast<unsigned long>(std::max(params.replay_window, 0)), kResendReplayWindow);
  policy.allow_repeat_tx = params.sender || params.allow_repeat ? 1 : 0;
  srtp_t context = nullptr;
  error = srtp_create(&context, &policy);
  if (error != srtp_err_status_ok) return nullptr;
  return std::unique_ptr<SrtpSession>(
      new SrtpSession(context, params.auth_type, static_cast<uint32_t>(params.auth_tag_len)));
}

SrtpSession::~SrtpSession() { srtp_dealloc(Context(context_)); }

int32_t SrtpSession::ProtectRtp(uint8_t* packet, uint32_t& length, uint32_t capacity) const {
  if (length + SRTP_MAX_TRAILER_LEN > capacity) return srtp_err_status_bad_param;
  int len = static_cast<int>(length);
  const srtp_err_status_t status = srtp_protect(Context(context_), packet, &len);
  if (status == srtp_err_status_ok) length = static_cast<uint32_t>(len);
  return status;
}

int32_t SrtpSession::ProtectRtcp(uint8_t* packet, uint32_t& length, uint32_t capacity) const {
  if (length + (SRTP_MAX_TRAILER_LEN + 4) > capacity) return srtp_err_status_bad_param;
  int len = static_cast<int>(length);
  const srtp_err_status_t status = srtp_protect_rtcp(Context(context_), packet, &len);
  if (status == srtp_err_status_ok) length = static_cast<uint32_t>(len);
  return status;
}

int32_t SrtpSession::UnprotectRtp(uint8_t* packet, uint32_t& length) const {
  int len = static_cast<int>(length);
  const srtp_err_status_t status = srtp_unprotect(Context(context_), packet, &len);
  if (status == srtp_err_status_ok) length = static_cast<uint32_t>(len);
  return status;
}

int32_t SrtpSession::UnprotectRtcp(uint8_t* packet, uint32_t& length) const {
  int len = static_cast<int>(length);
  const srtp_err_status_t status = srtp_unprotect_rtcp(Context(context_), packet, &len);
  if (status == srtp_err_status_ok) length = static_cast<uint32_t>(len);
  return status;
}

bool Mki::Set(std::span<const uint8_t> mki) {
  Clear();
  if (mki.size() > kMaxMkiBytes) return false;
  std::memcpy(bytes_.data(), mki.data(), mki.size());
  length_ = static_cast<uint32_t>(mki.size());
  return true;
}

bool Mki::Insert(uint8_t* packet, uint32_t& length, uint32_t capacity, int32_t auth_type, uint32_t tag_length) const {
  if (length_ == 0) return true;
  if (length + length_ > capacity) return false;
  uint32_t position = length;
  if (auth_type > 0) {
    if (tag_length > length) return false;
    position = length - tag_length;
    std::memmove(packet + position + length_, packet + position, tag_length);
  }
  std::memcpy(packet + position, bytes_.data(), length_);
  length += length_;
  return true;
}

bool Mki::Remove(uint8_t* packet, uint32_t& length, int32_t auth_type, uint32_t tag_length) const {
  if (length_ == 0) return true;
  if (auth_type > 0) {
    if (length <= static_cast<uint64_t>(tag_length) + length_) return false;
    const uint32_t mki_position = length - tag_length - length_;
    std::memmove(packet + mki_position, packet + length - tag_length, tag_length);
  } else if (length <= length_) {
    return false;
  }
  length -= length_;
  return true;
}

// The library refuses a second srtp_init, while the interface layer calls it at every SRTP set-up.
int32_t SrtpLibraryInit() {
  std::lock_guard lock(library_mutex);
  if (library_ready) return 0;
  const int32_t status = srtp_init();
  library_ready = status == srtp_err_status_ok;
  return status;
}

int32_t SrtpLibraryShutdown() {
  std::lock_guard lock(library_mutex);
  if (!library_ready) return 0;
  library_ready = false;
  return srtp_shutdown();
}
const char* SrtpLibraryVersion() { return srtp_get_version_string(); }

}  // namespace ovx_engine
