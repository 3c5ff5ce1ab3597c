/*
 * Protects and unprotects RTP and RTCP packets in place with libsrtp, and refuses to encrypt two
 * different payloads at one RTP index of a sending key. An SrtpDirection brings the parts
 * together: its session does the cryptography, its Mki adds or strips the key's identifier, and
 * its history keeps the sessions of earlier keys. For sent RTP the session asks its
 * SentIndexLedger before it calls the library and records the index after success. A key that
 * comes back resumes its old session, and one whose session was released is refused.
 * SrtpLibraryInit has to succeed before a session is created.
 */
#include "video_engine/network/srtp_session.h"

#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "system_wrappers/random_source.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

// The library's service flags are bits that combine: both types set ask for encryption and
// authentication, and two zero types for neither.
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

// The master key and salt the library derives every session key from, in bytes: those of the AES-128 suites
// for the null cipher, whatever its key length says, and the key length the library checked for the others.
// The digest covers these bytes and no others, so that two keys digest alike exactly when their contexts would.
size_t MasterKeyBytes(const SrtpParams& params) {
  constexpr int32_t kNullCipher = 0;  // the library's number of the null cipher
  if (params.cipher_type == kNullCipher) return SRTP_AES_ICM_128_KEY_LEN_WSALT;
  return static_cast<size_t>(params.cipher_key_len);
}

// The bytes SRTP encrypts: those after the fixed header, the CSRCs and the header extension (RFC 3550 5.3.1).
// All of the packet when it is too short for what its header announces: the library then refuses it anyway.
std::span<const uint8_t> EncryptedPart(const uint8_t* packet, uint32_t length) {
  // The low four bits of the first byte count the CSRCs, four bytes each. With two of them and an
  // extension of one word, the header is 12 + 8 = 20 bytes, then 20 + 4 + 4 = 28, and the
  // encrypted part starts at byte 28.
  size_t header = 12 + 4 * size_t{static_cast<uint8_t>(packet[0] & 0x0F)};
  // The extension's length stands in the last two of its first four bytes, so those four must lie
  // inside the packet before they are read.
  if ((packet[0] & 0x10) != 0 && length >= header + 4)
    header += 4 + 4 * (size_t{packet[header + 2]} << 8 | packet[header + 3]);
  if (header > length) header = 0;
  return {packet + header, length - header};
}

// FNV-1a over the length and the bytes: the payloads compared come from the engine's own packetiser.
uint64_t Digest(std::span<const uint8_t> bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  const auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(bytes.size() >> shift));
  for (uint8_t b : bytes) mix(b);
  return h;
}

// Half and all of the 16-bit sequence range: a distance of more than half is read as a wrap.
constexpr int64_t kSeqMedian = 1 << 15;
constexpr int64_t kSeqCount = 1 << 16;

// Guards library_ready together with the srtp_init and srtp_shutdown calls it stands for.
ovx_engine::Mutex library_mutex;
bool library_ready = false;

uint64_t Rotate(uint64_t v, int bits) { return v << bits | v >> (64 - bits); }

// SipHash-2-4 (Aumasson and Bernstein, 2012) of `bytes` under a 128-bit key.
uint64_t SipHash(const std::array<uint64_t, 2>& key, std::span<const uint8_t> bytes) {
  uint64_t v0 = 0x736f6d6570736575ull ^ key[0], v1 = 0x646f72616e646f6dull ^ key[1];
  uint64_t v2 = 0x6c7967656e657261ull ^ key[0], v3 = 0x7465646279746573ull ^ key[1];
  const auto round = [&] {
    v0 += v1, v1 = Rotate(v1, 13), v1 ^= v0, v0 = Rotate(v0, 32);
    v2 += v3, v3 = Rotate(v3, 16), v3 ^= v2;
    v0 += v3, v3 = Rotate(v3, 21), v3 ^= v0;
    v2 += v1, v1 = Rotate(v1, 17), v1 ^= v2, v2 = Rotate(v2, 32);
  };
  const auto word = [&](uint64_t m) {
    v3 ^= m;
    round(), round();
    v0 ^= m;
  };
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t m = 0;
    // Bytes are joined lowest first by shifts, so the result does not depend on the host's byte
    // order.
    for (int i = 7; i >= 0; --i) m = m << 8 | bytes[at + static_cast<size_t>(i)];
    word(m);
  }
  // The last word holds the length modulo 256 in its top byte and the 0 to 7 bytes left over below
  // it. A key of 30 bytes gives three whole words, then one with 30 on top and bytes 24 to 29.
  uint64_t last = uint64_t{bytes.size() & 0xFF} << 56;
  for (size_t i = 0; at + i < bytes.size(); ++i) last |= uint64_t{bytes[at + i]} << (8 * i);
  word(last);
  v2 ^= 0xFF;
  round(), round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The digest key, drawn once per process: a digest found in memory says nothing of the key without it.
const std::array<uint64_t, 2>& DigestKey() {
  // Built once, at the first call, even when threads race for it. It must not change afterwards,
  // or digests of different sessions could no longer be compared.
  static const std::array<uint64_t, 2> key = [] {
    std::array<uint64_t, 2> k{};
    for (uint64_t& w : k) w = uint64_t{ovx_engine::RandomWord()} << 32 | ovx_engine::RandomWord();
    return k;
  }();
  return key;
}

}  // namespace

// Extends a sequence number to the full index, roll-over count times 65,536 plus sequence,
// choosing the count that brings it closest to `highest`. `delta` gets the distance from
// `highest`, positive when ahead. The result has to agree with the library's own estimate, because
// the ledger judges the index the library will encrypt with.
int64_t SentIndexLedger::Estimate(int64_t highest, uint16_t sequence, int64_t* delta) {
  const int64_t s = sequence;
  // This early there is no previous round to go back to, so the number itself is the index: with
  // highest 10, sequence 65,535 gives index 65,535 and delta 65,525, not -11.
  if (highest <= kSeqMedian) {
    *delta = s - highest;
    return s;
  }
  const int64_t roc = highest >> 16;
  const int64_t local = highest & 0xFFFF;
  int64_t guess_roc = roc;
  int64_t difference = s - local;
  if (local < kSeqMedian) {
    // A late packet from before the wrap: with highest 65,540 (count 1, local 4), sequence 65,535
    // goes back to count 0, which gives index 65,535 and delta -5.
    if (s - local > kSeqMedian) {
      guess_roc = roc - 1;
      difference = s - local - kSeqCount;
    }
  } else if (local - kSeqMedian > s) {
    // The sequence has wrapped: with highest 65,530, sequence 3 moves on to count 1, which gives
    // index 65,539 and delta 9.
    guess_roc = roc + 1;
    difference = s - local + kSeqCount;
  }
  *delta = difference;
  return guess_roc << 16 | s;
}

template <class Ledger>
auto* SentIndexLedger::FindIn(Ledger& ledger, uint32_t ssrc) {
  // The type follows the constness of the ledger, so Check gets a pointer to const and Record one
  // it can write through. It stays null when the SSRC has no stream.
  decltype(&ledger.streams_[0]) found = nullptr;
  for (size_t i = 0; i < ledger.stream_count_ && found == nullptr; ++i)
    if (ledger.streams_[i].ssrc == ssrc) found = &ledger.streams_[i];
  return found;
}

template <class Ledger>
auto SentIndexLedger::FindForgottenIn(Ledger& ledger, uint32_t ssrc) {
  return std::find_if(ledger.forgotten_.begin(), ledger.forgotten_.end(),
                      [ssrc](const Forgotten& f) { return f.ssrc == ssrc; });
}

// Changes nothing in the ledger: it fills `entry`, which ProtectRtp hands to Record only once the
// library has protected the packet, so a failed packet does not use up its index. The caller must
// have made sure of the 12 header bytes.
SentIndexLedger::Verdict SentIndexLedger::Check(const uint8_t* packet, uint32_t length, Entry* entry) const {
  entry->ssrc = static_cast<uint32_t>(packet[8]) << 24 | static_cast<uint32_t>(packet[9]) << 16 |
                static_cast<uint32_t>(packet[10]) << 8 | packet[11];
  entry->digest = Digest(EncryptedPart(packet, length));
  const Stream* stream = FindIn(*this, entry->ssrc);
  const auto forgotten = FindForgottenIn(*this, entry->ssrc);
  const bool was_forgotten = stream == nullptr && forgotten != forgotten_.end();
  // An unknown stream is measured from 0. Its first packet may carry sequence 0, which gives delta
  // 0 and so is not `newest`, yet it still ends as kNew below.
  const int64_t highest = stream ? stream->highest : was_forgotten ? forgotten->highest : 0;
  int64_t delta = 0;
  entry->index = Estimate(highest, static_cast<uint16_t>(packet[2] << 8 | packet[3]), &delta);
  entry->newest = delta > 0;
  if (delta > 0) return Verdict::kNew;
  // Behind a stream whose slots were forgotten, an index may have carried anything.
  if (stream == nullptr) return was_forgotten ? Verdict::kTooOld : Verdict::kNew;
  // The slots cannot vouch for an index a whole window or more behind, nor for one from before the
  // stream was forgotten.
  if (-delta >= static_cast<int64_t>(kResendReplayWindow) || entry->index <= stream->forgotten_up_to)
    return Verdict::kTooOld;
  // Two indexes less than a window apart never share a slot, so a newer index cannot have
  // overwritten this one.
  const Slot& slot = stream->slots[static_cast<size_t>(entry->index % kResendReplayWindow)];
  if (slot.index != entry->index) return Verdict::kNew;  // an index skipped before: never used
  // The digest leaves out the header, so a resend that differs only there is still a repeat.
  // Another payload at the same index would be encrypted with the same keystream.
  return slot.digest == entry->digest ? Verdict::kRepeat : Verdict::kReused;
}

// Needs the entry of the Check just before it, with no other Record in between, because index and
// `newest` were worked out from the ledger's state at that time.
void SentIndexLedger::Record(const Entry& entry) {
  Stream* stream = FindIn(*this, entry.ssrc);
  if (stream == nullptr) {
    if (stream_count_ < kMaxStreams) {
      stream = &streams_[stream_count_++];
    } else {
      // With all places taken, the stream unused for longest gives way. Its highest index is saved
      // before the place is overwritten, so that its old indexes are still refused if it returns.
      stream = &*std::min_element(streams_.begin(), streams_.end(),
                                  [](const Stream& a, const Stream& b) { return a.last_use < b.last_use; });
      forgotten_.push_back(Forgotten{stream->ssrc, stream->highest});
    }
    stream->ssrc = entry.ssrc;
    stream->highest = 0;
    stream->forgotten_up_to = -1;
    const auto forgotten = FindForgottenIn(*this, entry.ssrc);
    // A returning stream goes on from its old highest index, and everything up to there counts as
    // too old.
    if (forgotten != forgotten_.end()) {
      stream->highest = forgotten->highest;
      stream->forgotten_up_to = forgotten->highest;
      forgotten_.erase(forgotten);
    }
    // The slot array stays with the place and passes from stream to stream, so it is wiped here:
    // the old digests belong to another SSRC.
    if (!stream->slots) stream->slots = std::make_unique<Slot[]>(kResendReplayWindow);
    std::fill_n(stream->slots.get(), kResendReplayWindow, Slot{});
  }
  stream->last_use = ++uses_;
  last_ssrc_ = entry.ssrc;
  // A resend or a late packet must not pull the highest index back.
  if (entry.newest) stream->highest = entry.index;
  stream->slots[static_cast<size_t>(entry.index % kResendReplayWindow)] = Slot{entry.index, entry.digest};
}

// Tells whether the sequence would lie ahead of the stream recorded last. With highest 65,530,
// sequence 3 does, while 65,530 itself does not. Without such a stream the answer is true.
bool SentIndexLedger::TakesNextSequence(uint16_t sequence) const {
  const Stream* stream = FindIn(*this, last_ssrc_);
  if (stream == nullptr) return true;
  int64_t delta = 0;
  Estimate(stream->highest, sequence, &delta);
  return delta > 0;
}

std::unique_ptr<SrtpSession> SrtpSession::Create(const SrtpParams& params, int32_t& error) {
  // The tag length is turned into an unsigned number below, so a negative one has to stop here.
  if (params.key == nullptr || params.auth_tag_len < 0) {
    error = srtp_err_status_bad_param;
    return nullptr;
  }
  srtp_policy_t policy;
  // Also clears the fields not set below, among them the pointer to a next policy, which the
  // library would follow.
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
  // The || binds before the ?:, so either flag is enough.
  policy.allow_repeat_tx = params.sender || params.allow_repeat ? 1 : 0;
  srtp_t context = nullptr;
  error = srtp_create(&context, &policy);
  if (error != srtp_err_status_ok) return nullptr;
  // From here on the session owns the context, and its destructor frees it.
  std::unique_ptr<SrtpSession> session(
      new SrtpSession(context, params.auth_type, static_cast<uint32_t>(params.auth_tag_len)));
  // The index of sent RTP follows from the sequence number the caller chose, so it needs checking.
  // The SRTCP index is counted by the library itself.
  if (params.sender && params.rtp) session->ledger_ = std::make_unique<SentIndexLedger>();
  session->key_digest_ = SipHash(DigestKey(), std::span<const uint8_t>(params.key, MasterKeyBytes(params)));
  session->settings_ = {params.cipher_type, params.cipher_key_len, params.auth_type, params.auth_key_len,
                        params.auth_tag_len};
  return session;
}

SrtpSession::~SrtpSession() { srtp_dealloc(Context(context_)); }

// A key already active or kept goes on with its old session, whose indexes and replay window carry
// on, and the new session is let go. An unknown key becomes active as kFresh. A known key with
// other settings, or one already released, is refused, and the active session then stays as it
// was.
SrtpKeyHistory::Outcome SrtpKeyHistory::Install(std::unique_ptr<SrtpSession>& active,
                                                std::unique_ptr<SrtpSession> session, Released& released) {
  const SrtpSession& made = *session;  // alive in `released` once let go of
  const auto let_go = [&](Outcome outcome) {
    released.push_back(std::move(session));
    return outcome;
  };
  if (active && active->SameMasterKey(made))
    return let_go(active->SameSettings(made) ? Outcome::kResumed : Outcome::kRefused);
  const auto kept = std::find_if(kept_.begin(), kept_.end(),
                                 [&](const std::unique_ptr<SrtpSession>& k) { return k->SameMasterKey(made); });
  if (kept != kept_.end()) {
    if (!(*kept)->SameSettings(made)) return let_go(Outcome::kRefused);
    // Moved out first, because the erase and push_back below make `kept` invalid.
    std::unique_ptr<SrtpSession> resumed = std::move(*kept);
    kept_.erase(kept);
    if (active) kept_.push_back(std::move(active));
    active = std::move(resumed);
    // The active session counts as one of the kKeptKeys, so one place fewer is left here than in
    // Retire.
    Trim(kKeptKeys - 1, released);
    return let_go(Outcome::kResumed);
  }
  // The session that knew which indexes this key had used is gone, so a new one would start afresh
  // under a used key.
  if (std::find(released_keys_.begin(), released_keys_.end(), made.key_digest()) != released_keys_.end())
    return let_go(Outcome::kRefused);
  if (active) kept_.push_back(std::move(active));
  active = std::move(session);
  Trim(kKeptKeys - 1, released);
  return Outcome::kFresh;
}

// Leaves no session active. The key can still be resumed by Install until Trim pushes it out.
void SrtpKeyHistory::Retire(std::unique_ptr<SrtpSession>& active, Released& released) {
  if (active) kept_.push_back(std::move(active));
  Trim(kKeptKeys, released);
}

// Lets go of the sessions set aside longest ago. The digest is noted before the session is moved
// out, and the session passes to the caller's list, so the caller decides when it is destroyed.
void SrtpKeyHistory::Trim(size_t room, Released& released) {
  while (kept_.size() > room) {
    released_keys_.push_back(kept_.front()->key_digest());
    released.push_back(std::move(kept_.front()));
    kept_.erase(kept_.begin());
  }
}

SrtpKeyHistory::Outcome SrtpDirection::Install(Mutex& lock, std::unique_ptr<SrtpSession> made) {
  SrtpKeyHistory::Released released;  // destroyed after the lock
  std::lock_guard guard(lock);
  if (!made) {
    // A null session means that no key follows: the active one is set aside, and a later Install
    // with its key resumes it.
    history.Retire(session, released);
    return SrtpKeyHistory::Outcome::kFresh;
  }
  return history.Install(session, std::move(made), released);
}

bool SrtpDirection::SetMki(Mutex& lock, std::span<const uint8_t> bytes, int32_t trace_id) {
  std::lock_guard guard(lock);
  if (mki.Set(bytes)) return true;
  VIE_LOG(kError, trace_id, "memcpy_s error");
  return false;
}

// Needs an installed session and takes no lock itself, though it changes the session's state, so
// the caller has to hold the lock that Install is given.
int32_t SrtpDirection::Protect(bool rtcp, uint8_t* packet, uint32_t& length, uint32_t capacity) {
  // The context leaves room for the longest MKI behind its trailer.
  const int32_t status = rtcp ? session->ProtectRtcp(packet, length, capacity - kMaxMkiBytes)
                              : session->ProtectRtp(packet, length, capacity - kMaxMkiBytes);
  if (status != 0) return status;
  // Comes after the library has run, because the MKI sits in front of the tag and is not covered
  // by it.
  return mki.Insert(packet, length, capacity, session->auth_type(), session->tag_length()) ? 0 : kSrtpMkiNoRoom;
}

int32_t SrtpDirection::Unprotect(bool rtcp, uint8_t* packet, uint32_t& length) const {
  // The library is to find the tag right behind the data, so the MKI has to go first. The packet
  // and its length are thus already changed when the library refuses it.
  if (!mki.Remove(packet, length, session->auth_type(), session->tag_length())) return kSrtpMkiNoRoom;
  return rtcp ? session->UnprotectRtcp(packet, length) : session->UnprotectRtp(packet, length);
}

// Sorts out the refusals for an index already taken or one behind the window from all other
// failures.
bool IsSrtpReplayVerdict(int32_t status) {
  return status == srtp_err_status_replay_fail || status == srtp_err_status_replay_old;
}

int32_t SrtpSession::ProtectRtp(uint8_t* packet, uint32_t& length, uint32_t capacity) {
  // Check reads the 12 header bytes, and srtp_protect writes its trailer behind the packet without
  // being told the capacity, so both are checked first.
  if (length < 12 || length + SRTP_MAX_TRAILER_LEN > capacity) return srtp_err_status_bad_param;
  SentIndexLedger::Entry entry;
  if (ledger_) {
    // A kRepeat passes, since the context allows repeated indexes. The two refusals return before
    // the library has touched the packet.
    const SentIndexLedger::Verdict verdict = ledger_->Check(packet, length, &entry);
    if (verdict == SentIndexLedger::Verdict::kReused || verdict == SentIndexLedger::Verdict::kTooOld)
      return kSrtpIndexReused;
  }
  int len = static_cast<int>(length);
  const srtp_err_status_t status = srtp_protect(Context(context_), packet, &len);
  if (status != srtp_err_status_ok) return status;
  length = static_cast<uint32_t>(len);
  if (ledger_) ledger_->Record(entry);
  return status;
}

int32_t SrtpSession::ProtectRtcp(uint8_t* packet, uint32_t& length, uint32_t capacity) const {
  // SRTCP adds a four-byte word with its index to the trailer, hence the extra 4.
  if (length + (SRTP_MAX_TRAILER_LEN + 4) > capacity) return srtp_err_status_bad_param;
  int len = static_cast<int>(length);
  const srtp_err_status_t status = srtp_protect_rtcp(Context(context_), packet, &len);
  if (status == srtp_err_status_ok) length = static_cast<uint32_t>(len);
  return status;
}

// Works in place, and `length` shrinks to the plain packet only on success.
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
  // Runs before the size check, so it has also happened when the new value is refused.
  Clear();
  if (mki.size() > kMaxMkiBytes) return false;
  if (!mki.empty()) std::memcpy(bytes_.data(), mki.data(), mki.size());  // an empty span may have no data
  length_ = static_cast<uint32_t>(mki.size());
  return true;
}

// Puts the MKI between the data and the tag: with 100 bytes, a tag of 10 and an MKI of 4, the tag
// moves from 90 to 94, the MKI fills 90 to 93, and the length becomes 104. Without authentication
// it goes at the end.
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

// Undoes Insert: of 104 bytes with a tag of 10 and an MKI of 4, the tag moves from 94 back to 90
// and 100 bytes remain. The MKI's bytes are dropped without being compared.
bool Mki::Remove(uint8_t* packet, uint32_t& length, int32_t auth_type, uint32_t tag_length) const {
  if (length_ == 0) return true;
  if (auth_type > 0) {
    // Added in 64 bits so that the sum cannot wrap. At least one byte has to remain in front of
    // the MKI.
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
  // Stays false after a failure, so the next call tries again.
  library_ready = status == srtp_err_status_ok;
  return status;
}

int32_t SrtpLibraryShutdown() {
  std::lock_guard lock(library_mutex);
  if (!library_ready) return 0;
  // Cleared whatever srtp_shutdown answers, so a later SrtpLibraryInit calls srtp_init again.
  library_ready = false;
  return srtp_shutdown();
}
const char* SrtpLibraryVersion() { return srtp_get_version_string(); }

}  // namespace ovx_engine
