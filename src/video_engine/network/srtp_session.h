#pragma once
// One SRTP or SRTCP context of the SRTP library, with the master key identifier this engine places between
// the encrypted payload and the authentication tag, and the contexts a channel's direction has used. The key
// is handed to the library and not kept: a context remembers only a keyed digest of it, to recognise the key
// when it is set again.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "system_wrappers/mutex.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

constexpr uint32_t kMaxMkiBytes = 16;
// Room every protected packet is built in; the library adds at most its trailer to a packet.
constexpr uint32_t kSrtpWorkBytes = 2000;
// Replay window of every context, in packets: more than the 5000 packets the NetATE transport keeps for
// resending at most, so that each of them can still be protected again and taken by the receiver.
constexpr unsigned long kResendReplayWindow = 8192;

// What each index of the resend window carried, per SSRC, for a sending RTP context. The context takes a
// repeated index, so that the transport's resends pass; a keystream covering two different payloads would
// show their sum, so an index goes out again only over the payload it covered the first time (compared by a
// digest of the encrypted part: the header, which a resend may change, is authenticated, not encrypted).
// The indices are estimated as the library estimates them (RFC 3711 3.3.1 and appendix A).
class SentIndexLedger {
 public:
  enum class Verdict { kNew, kRepeat, kReused, kTooOld };
  struct Entry {
    uint32_t ssrc = 0;
    int64_t index = 0;  // rollover counter << 16 | sequence number
    uint64_t digest = 0;
    bool newest = false;  // beyond every index sent on that SSRC
  };
  // Judges packet[0, length), an RTP packet about to be protected; `entry` is what Record takes after.
  Verdict Check(const uint8_t* packet, uint32_t length, Entry* entry) const;
  void Record(const Entry& entry);
  // Whether the stream that sent last, going on at sequence number `sequence`, would take only indices it has
  // never used. True before anything was sent.
  bool TakesNextSequence(uint16_t sequence) const;

 private:
  struct Slot {
    int64_t index = -1;
    uint64_t digest = 0;
  };
  struct Stream {
    uint32_t ssrc = 0;
    int64_t highest = 0;  // as the library keeps it: 0 before the first packet
    uint64_t last_use = 0;
    // The highest index of an earlier stretch of the stream whose slots were forgotten: up to it, what each
    // index carried is no longer known. -1 when nothing was forgotten.
    int64_t forgotten_up_to = -1;
    std::unique_ptr<Slot[]> slots;  // kResendReplayWindow of them, by index modulo their count
  };
  struct Forgotten {
    uint32_t ssrc = 0;
    int64_t highest = 0;
  };
  // The index the library gives `sequence` against the highest so far, and its distance from it.
  static int64_t Estimate(int64_t highest, uint16_t sequence, int64_t* delta);
  template <class Ledger>
  static auto* FindIn(Ledger& ledger, uint32_t ssrc);
  // The record of how far a stream whose slots were forgotten went; the end of forgotten_ for one never forgotten.
  template <class Ledger>
  static auto FindForgottenIn(Ledger& ledger, uint32_t ssrc);
  // Streams kept apart; past them the slots of the one unused longest are forgotten, but not how far it went
  // (the library keeps every stream): one that comes back refuses each index it may have used.
  static constexpr size_t kMaxStreams = 8;
  std::array<Stream, kMaxStreams> streams_{};
  std::vector<Forgotten> forgotten_;
  size_t stream_count_ = 0;
  uint64_t uses_ = 0;
  uint32_t last_ssrc_ = 0;
};

// Status of a protection refused because its index already went out over other bytes, or so long ago that
// what it carried is no longer known.
constexpr int32_t kSrtpIndexReused = -2;
// Status of a packet without room for its MKI: after protection no room to put it in, before unprotection not
// longer than MKI and tag.
constexpr int32_t kSrtpMkiNoRoom = -3;
// Whether an unprotect status is the library's verdict on a packet already taken (a repeat) or too old for the
// replay window, rather than one that failed its check.
bool IsSrtpReplayVerdict(int32_t status);

class SrtpSession {
 public:
  // Creates the context for params.rtp (SRTP) or its RTCP twin; null and the library's error otherwise.
  static std::unique_ptr<SrtpSession> Create(const SrtpParams& params, int32_t& error);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Protects packet[0, length) in place; capacity bytes are available. Returns 0 or the library's error.
  // A sending context refuses, with kSrtpIndexReused, an index that went out over other bytes.
  int32_t ProtectRtp(uint8_t* packet, uint32_t& length, uint32_t capacity);
  int32_t ProtectRtcp(uint8_t* packet, uint32_t& length, uint32_t capacity) const;
  int32_t UnprotectRtp(uint8_t* packet, uint32_t& length) const;
  int32_t UnprotectRtcp(uint8_t* packet, uint32_t& length) const;

  // See SentIndexLedger::TakesNextSequence; true for a receiving context.
  bool TakesNextSequence(uint16_t sequence) const { return !ledger_ || ledger_->TakesNextSequence(sequence); }

  int32_t auth_type() const { return auth_type_; }
  uint32_t tag_length() const { return tag_length_; }

  // Whether `other` was made from the same master key, and whether with the same crypto settings (cipher,
  // authentication, their key and tag lengths; the replay window is not one: every context keeps the same).
  bool SameMasterKey(const SrtpSession& other) const { return key_digest_ == other.key_digest_; }
  bool SameSettings(const SrtpSession& other) const { return settings_ == other.settings_; }
  uint64_t key_digest() const { return key_digest_; }

 private:
  SrtpSession(void* context, int32_t auth_type, uint32_t tag_length)
      : context_(context), auth_type_(auth_type), tag_length_(tag_length) {}
  void* context_;
  int32_t auth_type_;
  uint32_t tag_length_;
  // A digest of the master key and salt under a secret of the process (SipHash-2-4), and the settings.
  uint64_t key_digest_ = 0;
  std::array<int32_t, 5> settings_{};
  std::unique_ptr<SentIndexLedger> ledger_;  // of a sending RTP context
};

// The contexts one direction and packet kind of a channel has used, by master key. A key set again goes on
// with the context it had (its SRTP indices and rollover counter, its SRTCP index, its replay record), so that
// a sender never covers two payloads with one keystream and a receiver never takes a packet twice. A key is
// bound to the crypto settings it was first set with, and the contexts of the last few keys are kept: a key set
// again with other settings, or after its context was released, is refused.
class SrtpKeyHistory {
 public:
  enum class Outcome { kFresh, kResumed, kRefused };
  // Contexts let go of, to be destroyed once the caller's lock is released.
  using Released = std::vector<std::unique_ptr<SrtpSession>>;
  // Makes `session`, or the context made earlier from its key, the active one; the active one is kept for its
  // key. On kRefused nothing changes.
  Outcome Install(std::unique_ptr<SrtpSession>& active, std::unique_ptr<SrtpSession> session, Released& released);
  // Keeps the active context for its key and leaves none active.
  void Retire(std::unique_ptr<SrtpSession>& active, Released& released);

  // Keys whose contexts are kept, the active one's included.
  static constexpr size_t kKeptKeys = 5;

 private:
  // Releases the least recently used of the inactive contexts beyond `room`.
  void Trim(size_t room, Released& released);
  std::vector<std::unique_ptr<SrtpSession>> kept_;  // inactive ones, least recently used first
  std::vector<uint64_t> released_keys_;             // digests of the keys whose contexts are gone
};

// The MKI of one direction and packet kind. Longer than 16 bytes is refused and leaves the MKI off.
class Mki {
 public:
  bool Set(std::span<const uint8_t> mki);
  void Clear() { length_ = 0, bytes_.fill(0); }
  uint32_t length() const { return length_; }

  // After protection: moves the tag of a packet of `length` bytes up and puts the MKI before it.
  // False when the packet would not fit in `capacity`.
  bool Insert(uint8_t* packet, uint32_t& length, uint32_t capacity, int32_t auth_type, uint32_t tag_length) const;
  // Before unprotection: takes the MKI out from before the tag. The MKI is stripped, not compared. False when
  // the packet is not longer than tag and MKI.
  bool Remove(uint8_t* packet, uint32_t& length, int32_t auth_type, uint32_t tag_length) const;

 private:
  uint32_t length_ = 0;
  std::array<uint8_t, kMaxMkiBytes> bytes_{};
};

// The SRTP state a sender or receiver keeps for one packet kind: the active context, the contexts of the keys
// set before it, and the MKI. The holder's lock guards all three; a packet in flight holds it too.
struct SrtpDirection {
  std::unique_ptr<SrtpSession> session;
  SrtpKeyHistory history;
  Mki mki;

  // Under `lock`: makes `made`, or the context made earlier from its key, the active one (see SrtpKeyHistory);
  // null leaves none active and keeps the active one for its key. The contexts let go of are destroyed after
  // the lock is released. On kRefused nothing changes.
  SrtpKeyHistory::Outcome Install(Mutex& lock, std::unique_ptr<SrtpSession> made);
  // Under `lock`; an empty MKI turns it off. False, logged under `trace_id`, and the MKI off, for one longer
  // than kMaxMkiBytes.
  bool SetMki(Mutex& lock, std::span<const uint8_t> bytes, int32_t trace_id);

  // Under the holder's lock, with a session active. Protects packet[0, length) of the kind (RTP, or RTCP for
  // `rtcp`) in `capacity` bytes and puts the MKI before the tag. 0, the protection's error, or kSrtpMkiNoRoom
  // when the MKI does not fit.
  int32_t Protect(bool rtcp, uint8_t* packet, uint32_t& length, uint32_t capacity);
  // Takes the MKI out of packet[0, length) and removes its protection. 0, the library's error (see
  // IsSrtpReplayVerdict), or kSrtpMkiNoRoom, with the packet untouched, when it is not longer than MKI and tag.
  int32_t Unprotect(bool rtcp, uint8_t* packet, uint32_t& length) const;
};

int32_t SrtpLibraryInit();
int32_t SrtpLibraryShutdown();
const char* SrtpLibraryVersion();

}  // namespace ovx_engine
