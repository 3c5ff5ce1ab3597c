// Retransmission: the peer's NACK lists against the history of sent packets.
#include <algorithm>

#include "netate/nack_schedule.h"
#include "netate/objects.h"
#include "netate/stats_text.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

// The received-NACK log: the requests of one list as runs of consecutive numbers.
class NackRunLog {
 public:
  explicit NackRunLog(char (&text)[kStatisticsTextBytes]) : text_(text) {}
  void Add(uint16_t seq, bool final) {
    if (!open_) {
      open_ = true;
      start_ = end_ = seq;
    } else if (seq == static_cast<uint16_t>(end_ + 1) && !final) {
      end_ = seq;
      return;
    } else {
      const bool joins = final && seq == static_cast<uint16_t>(end_ + 1);
      if (joins) end_ = seq;
      AppendRange(text_, start_, end_);
      start_ = end_ = seq;
      if (joins) {
        open_ = false;
        return;
      }
    }
    // The last request of a list closes its run.
    if (final) {
      AppendRange(text_, start_, end_);
      open_ = false;
    }
  }

 private:
  char (&text_)[kStatisticsTextBytes];
  bool open_ = false;
  uint16_t start_ = 0, end_ = 0;
};

}  // namespace

NetATEPack* OVXVideoSendNetATE::Impl::FindInHistory(uint16_t seq) {
  if (last_sent == nullptr) return nullptr;  // nothing has been sent: every packet in the list is waiting
  for (NetATEPack* p = pool->filled.head; p != nullptr; p = p->next) {
    if (p->seq() == seq) return p;
    if (p == last_sent) break;  // packets after it were never sent
  }
  return nullptr;
}

NetATEPack* OVXVideoSendNetATE::Impl::GetNackPacket() {
  while (nack_read != nack_write) {
    const NackEntry e = nack_ring[nack_read];
    if (arq_bytes >= e.length) {
      arq_bytes -= e.length;
    } else {
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "ARQByte:%u < current length:%u", arq_bytes, e.length);
    }
    nack_read = (nack_read + 1) % kNackRingEntries;
    if (NetATEPack* p = FindInHistory(e.seq)) {
      // The round trip in which a resend may still arrive counts from when it leaves, not from when it was
      // asked for: a request that crossed it on the way is not served twice.
      const uint32_t now = env.NetAdaptTimeInMs();
      p->lastNackTime = now ? now : 1;
      return p;
    }
  }
  return nullptr;
}

void OVXVideoSendNetATE::Impl::AddNackList(const uint16_t* list, int count, uint32_t* key_frame,
                                           ovx_rtp::ResendBudget::Asker asker) {
  if (list == nullptr || count <= 0) return;
  std::lock_guard nack(nack_lock);
  const uint16_t last = list[count - 1];
  // Until the peer shows it sends whole lists, a list's final entry only marks where it ends.
  if (!whole_list) {
    if (count == 1) whole_list = true;
    for (int i = 0; i + 1 < count && !whole_list; ++i) whole_list = list[i] == last_nack_end;
  }
  const int n = whole_list ? count : count - 1;
  last_nack_end = last;
  const uint32_t now = env.NetAdaptTimeInMs();
  const uint32_t rtt = ResendRttMs(rtt_ms);
  const uint32_t age_limit = std::clamp<uint32_t>(4 * rtt_ms, 1000, 3000);
  const int32_t cur = cur_bitrate;
  const uint32_t data_limit = cur >= 128 ? 20000 : cur >= 64 ? 40000 : 60000;
  bool key = false;
  {
    std::lock_guard queue(queue_lock);
    std::lock_guard p(pool->lock);
    std::lock_guard log(log_lock);
    NackRunLog requests(nack_log);
    for (int i = 0; i < n && !key; ++i) {
      if ((nack_write + 1) % kNackRingEntries == nack_read) break;  // full: the rest is dropped
      const uint16_t seq = list[i];
      NETATE_LOG(env, kLogRecv, kLevelDebug,
                 "Nack_Log:recv nack _nackSequenceNumbersLength %d, NackList[%d]:%u tempindex:%d,_NackWriteindex:%d", n,
                 i, seq, nack_read, nack_write);
      requests.Add(seq, i == n - 1);
      bool queued = false;
      for (int at = nack_read; at != nack_write && !queued; at = (at + 1) % kNackRingEntries)
        queued = nack_ring[at].seq == seq;
      if (queued) continue;
      NetATEPack* packet = FindInHistory(seq);
      if (packet == nullptr) continue;
      const bool may = (!have_key_frame_sn || ovx_rtp::SeqDiff(packet->sendPosition, last_key_frame_sn) >= 0) &&
                       (packet->lastNackTime == 0 || now - packet->lastNackTime > ResendAgainAfterMs(rtt));
      NETATE_LOG(env, kLogRecv, kLevelDebug,
                 "Nack_Log:recv NackList[%d]:%u,uiLastNetSeq:%u,NackList[%d]:%u,_usLastKeyFrameNetSN %u,"
                 "timeNowTemp:%u,ulastResendtime:%u,curRtt:%u,ARQForTimeOut:%d",
                 i, seq, unsigned{packet->sendPosition}, count - 1, last, unsigned{last_key_frame_sn}, now,
                 packet->lastNackTime, rtt, may ? 1 : 0);
      if (!may) continue;
      // A request the budget passes over decides nothing: NACKs from someone who does not report on our
      // stream buy neither resends nor key frames.
      if (!resend_budget.HasRoom(now, packet->length, asker)) {
        NETATE_LOG(env, kLogRecv, kLevelDebug, "Nack_Log:over the resend budget, NackList[%d]:%u", i, seq);
        continue;
      }
      // A packet this old is better replaced by a key frame than sent again.
      const uint32_t age = now - packet->firstSendTime;
      if ((params.bDataChannel == 0 && age > age_limit) || (params.bDataChannel != 0 && age > data_limit)) {
        key = true;
        NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Nack_Log:Fir, timedif(%u) > %u", age,
                   params.bDataChannel ? data_limit : age_limit);
        break;
      }
      // NACKs that ask for more than a lossy link could want get no more than the budget.
      if (!resend_budget.TakeResend(now, packet->length, asker)) {
        NETATE_LOG(env, kLogRecv, kLevelDebug, "Nack_Log:over the resend budget, NackList[%d]:%u", i, seq);
        continue;
      }
      arq_bytes += packet->length;
      nack_ring[nack_write] = NackEntry{seq, last, packet->length};
      NETATE_LOG(env, kLogRecv, kLevelDebug, "Nack_Log:recv , add to  _nacklist[%d].usSeq=%u, timeouttemp:%u",
                 nack_write, seq, age);
      nack_write = (nack_write + 1) % kNackRingEntries;
      packet->lastNackTime = now ? now : 1;
    }
  }
  if (cur > 0 && params.bDataChannel == 0 && arq_bytes > static_cast<uint32_t>(cur) * 75) {
    key = true;
    NETATE_LOG(env, kLogTmmbr, kLevelInfo,
               "Nack_Log:Fir, ARQByte(%u) > maxAccumulativeByte(%d),_iRecvBitrate:%d, _iCurBitrate:%d", arq_bytes,
               cur * 75, recv_bitrate, cur);
  }
  if (key) {
    // The sending thread moves the key-frame mark and the last number sent, and reads what waits to be
    // resent, under the queue lock.
    std::lock_guard queue(queue_lock);
    if (!have_key_frame_sn || ovx_rtp::SeqDiff(last, last_key_frame_sn) > 0) {
      if (key_frame) *key_frame = 1;
      last_key_frame_sn = last_sent_seq;
      have_key_frame_sn = true;
      nack_read = nack_write;
      arq_bytes = 0;
    }
  }
  nack_pending = nack_read != nack_write;
}

}  // namespace ovx_v_netate
