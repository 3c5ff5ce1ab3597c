#pragma once
// The H.264 encoder adapter's long-term-reference policy. It marks frames as long-term references at an interval
// derived from the round trip, keeps the list of marked frames with what the receiver acknowledged, and picks
// the reference each picture predicts from, or asks for a key frame when no acknowledged one is left.
//
// The policy takes no lock of its own: the adapter calls every method under its codec lock.
#include <array>
#include <atomic>
#include <cstdint>

namespace ovx_engine {

class Clock;

class LtrPolicy {
 public:
  static constexpr int kEntries = 14;

  // The long-term references the encoder library keeps for a picture size: level 5.1's picture buffer
  // (184320 macroblocks, at most 16 frames) holds the short-term ones and as many long-term ones as fit,
  // at least one, and at most kEntries. The library applies the same rule to its create counts.
  static int32_t EntriesForSize(int32_t width, int32_t height, int32_t short_refs);

  struct Entry {
    int32_t acked = -1;  // -1 empty, 0 marked, 1 acknowledged
    uint32_t time_stamp = 0;
    int32_t poc = -1;
  };

  // What one picture does with long-term references.
  struct Choice {
    bool mark = false;
    bool use = false;
    int32_t poc = -1;
  };

  LtrPolicy(const Clock& clock, int32_t id);

  // Back to the initial state; on every rebuild of the library instance.
  void ResetLtr();
  // The entries in use (1..kEntries), the encoder's long-term count at the picture size in force. A smaller
  // count drops the oldest entries: the encoder no longer holds their pictures.
  void SetEntries(int32_t entries);
  int32_t entries() const { return entries_; }

  // Frame numbering and the key-frame request time, for every picture before it is encoded.
  void StartPicture(bool key_requested, int64_t now);
  // Counts a picture handed to the library since the last mark.
  void CountPicture() { ++m_useLtrNum; }
  // A key frame came out of the library.
  void OnKeyFrame(int64_t now) { last_idr_request_ms_ = now; }

  // Decides mark, use and reference POC for the next picture. May set need_idr when no usable reference is left.
  Choice MarkOrUseLtrf(bool force_idr, int32_t temporal_layers, std::atomic<bool>& need_idr);
  // Records a marked frame after it was encoded.
  void UpdateLtrfList(bool marked, int32_t poc, uint32_t frame_ts, bool key);
  // The receiver's feedback. Returns the current mark interval in milliseconds.
  uint32_t SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use);

 private:
  bool IsBaseLayer(int32_t temporal_layers) const;
  void CalMarkInterval(int64_t now);
  // Whether this picture marks a new reference, and whether it may use one.
  void EnableMarkOrUseLtr(int64_t now, int32_t temporal_layers, Choice& c);
  // The reference a using picture predicts from; none left asks for a key frame (at most every few seconds).
  void FindRefPoc(int64_t now, Choice& c, bool& found, std::atomic<bool>& need_idr);

  const Clock& clock_;
  int32_t id_;

  int32_t entries_ = kEntries;
  uint32_t m_markInterval = 0;
  std::array<Entry, kEntries> ltr_{};
  uint32_t m_rtt = 0;
  uint8_t m_useLtrf = 1;
  int64_t m_recvRpsiTime = 0;
  int64_t m_recvDifRpsiTime = 0;
  int64_t m_currentRefPoc = -1;
  uint32_t last_used_interval_ = 0;
  int64_t m_lastMarkLtrfTime = 0;
  int64_t last_idr_request_ms_ = 0;
  int64_t last_ltr_use_ms_ = 0;
  uint32_t m_useLtrNum = 0;
  uint32_t m_frameNum = 0;
  int32_t m_newMarkLtrfPoc = -1;
  bool first_ltr_call_ = true;
  bool idr_requested_before_ = false;
};

}  // namespace ovx_engine
