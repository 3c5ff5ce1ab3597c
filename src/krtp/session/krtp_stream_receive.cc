// The stream's receive road and its RTCP: datagrams into the jitter buffer, frames out, reports, NACK
// answers and key-frame requests in, and the periodic RTCP it sends.
#include <algorithm>
#include <cstring>

#include "krtp/session/krtp_stream.h"
#include "system_wrappers/recursive_mutex.h"

namespace krtp {
namespace {

constexpr uint64_t kNoDataWarningMs = 200;
constexpr uint64_t kReportPeriodMs = 1000;
constexpr uint64_t kKeyNotifyGapMs = 200;
constexpr uint32_t kRtpClockKhz = 90;

}  // namespace

KrtpSsrcPair KrtpStreamImpl::receiveSsrc() {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  return KrtpSsrcPair{recvRtpSsrc_, recvRtcpSsrc_};
}

int32_t KrtpStreamImpl::SetReceiveSsrc(const KrtpSsrcPair& ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter rtpSsrc 0x%x, rtcpSsrc 0x%x", ssrc.rtpSsrc, ssrc.rtcpSsrc);
  // The maps are the connection's, under its own lock, which comes before the stream's.
  if (connection_ != nullptr) connection_->UpdateStreamMap(this, ssrc);
  ApplyReceiveSsrc(ssrc);
  KRTP_LOG_CTX(kLogInfo, context_, "leave");
  return 0;
}

void KrtpStreamImpl::ApplyReceiveSsrc(const KrtpSsrcPair& ssrc) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (rtcpSender_) rtcpSender_->SetRemoteSsrc(ssrc.rtpSsrc);
  if (rtcpReceiver_) rtcpReceiver_->SetRemoteSSRC(ssrc.rtpSsrc);
  recvRtpSsrc_ = ssrc.rtpSsrc;
  recvRtcpSsrc_ = ssrc.rtcpSsrc;
}

int32_t KrtpStreamImpl::SetJitterBufferParams(const KrtpJitterBufferParams& params) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (jitterBuffer_) jitterBuffer_->SetParams(params);
  return 0;
}

void KrtpStreamImpl::SetRemoteRecvInfo(const KrtpRemoteRecvInfo& info) {
  KRTP_LOG_CTX(kLogInfo, context_, "rttDelay %u, jitter %u, lostRate %u", info.rttDelay, info.jitter, info.lostRate);
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  lostRate_ = info.lostRate & 0xFF;
  reportRtt_ = info.rttDelay;
  AllocateBitrate(sendBandwidth_, lostRate_, info.rttDelay);
}

// The service-stream-id element is the engine's: it is read and taken out before the packet goes on. An
// element of a whole number of words is cut out; any other is blanked to padding, so the block keeps its
// word length.
void KrtpStreamImpl::RemoveServiceStreamId(uint8_t* data, uint32_t* length) {
  RtpHeader header;
  // The parse clears the padding bit, but the padding stays on until the stream's own parse takes it off.
  const uint8_t firstByte = data[0];
  const int32_t parsed = RtpReceiver::ParseRtpHeader(data, *length, header, rtpReceiver_->Config());
  data[0] = firstByte;
  if (parsed != 0) {
    KRTP_LOG_CTX(kLogError, context_, "ParseRtpHeader failed");
    return;
  }
  if (header.serviceStreamId != 0 && header.serviceStreamId != serviceStreamId_) {
    serviceStreamId_ = header.serviceStreamId;
    if (eventMask_.serviceStreamIdNotify && notify_ != nullptr) {
      KRTP_LOG_CTX(kLogInfo, context_, "ProcessParseServiceStreamId header.serviceStreamId :%llu",
                   static_cast<unsigned long long>(serviceStreamId_));
      notify_->NotifyServiceStreamIdChanged(&serviceStreamId_);
    }
  }
  if (!header.hasServiceStreamId) return;
  const uint32_t blockStart = kRtpHeaderBytes + header.csrcLength;
  const uint32_t elementsStart = blockStart + kExtensionHeaderBytes;
  const uint32_t at = elementsStart + header.serviceStreamIdOffset;
  if (at >= *length || header.extensionLength < kExtensionHeaderBytes) return;
  const uint32_t size = (data[at] & 0x0F) + 2u;
  const uint32_t blockEnd = blockStart + header.extensionLength;
  if (at + size > blockEnd || blockEnd > *length) return;
  if (size % 4 != 0) {
    std::memset(data + at, 0, size);
    return;
  }
  std::memmove(data + at, data + at + size, *length - at - size);
  *length -= size;
  PutU16(data + blockStart + 2, static_cast<uint16_t>((header.extensionLength - kExtensionHeaderBytes - size) / 4));
}

int32_t KrtpStreamImpl::InputRtp(const uint8_t* input, uint32_t inputLength, uint64_t arrivalMs) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (!rtpReceiver_ || !jitterBuffer_ || inputLength > kRtpPacketBytes) return -1;
  const uint64_t now = NowMs(clock_);
  if (lastRecvTime_ != 0 && now - lastRecvTime_ > kNoDataWarningMs) {
    KRTP_LOG_CTX(kLogError, context_, "Not recv data %llu %llu %llu,",
                 static_cast<unsigned long long>(now - lastRecvTime_), static_cast<unsigned long long>(now),
                 static_cast<unsigned long long>(lastRecvTime_));
  }
  lastRecvTime_ = now;
  // Parsing clears the padding bit and the id element comes out, so the stream works on its own copy.
  uint8_t* data = scratch_;
  uint32_t length = inputLength;
  std::memcpy(data, input, length);
  if (rtpReceiver_->IsServiceStreamIdEnabled()) RemoveServiceStreamId(data, &length);
  // Parsing clears the padding bit in place: the record's copy is taken before it.
  std::memcpy(scratch2_, data, length);
  RtpHeader header;
  if (rtpReceiver_->ParseRtpHeader(data, length, header) != 0) return -1;
  if (!header.hasBwe) header.sendTime = timestampSendTime_.ToMs(header.timestamp);
  if (!lossAnalysis_.started()) lossAnalysis_.Start(header.sequenceNumber, header.sendTime, now);
  if (firstPacket_) {
    firstPacket_ = false;
  } else if (header.ssrc != recvRtpSsrc_) {
    lossAnalysis_.Stop();
    timestampSendTime_.Reset();
    if (!header.hasBwe) header.sendTime = timestampSendTime_.ToMs(header.timestamp);
    KRTP_LOG_CTX(kLogWarn, context_, "Reinit because of ssrc changed, ts %u, seq %d", header.timestamp,
                 header.sequenceNumber);
    jitterBuffer_->Reset();
    if (netAnalysis_) netAnalysis_->Reinit();
  }
  PacketRef packet = pool_ != nullptr ? pool_->Acquire(slotId_) : PacketRef();
  if (!packet) {
    jitterBuffer_->Reset();
    if (netAnalysis_) netAnalysis_->Reinit();
    RequestKeyFrame();
    return -1;
  }
  packet->Reset();
  packet->streamSlot = slotId_;
  if (rtpReceiver_->InputPacket(scratch2_, length, *packet) != 0) return -1;
  packet->sendTime = header.sendTime;
  if (netAnalysis_) netAnalysis_->IncomingPacket(arrivalMs, header);
  packet->timeMs = now;
  if (packet->isLtrfStream != ltrfStreamFlag_) {
    ltrfStreamFlag_ = packet->isLtrfStream;
    jitterBuffer_->LtrEnableRefExt(ltrfStreamFlag_ != 0);
  }
  ltrfActive_ = ltrfStreamFlag_ != 0 && enableLtrf_ != 0;
  if (ltrfActive_) {
    lossAnalysis_.TrackPacket(header.sequenceNumber, header.sendTime, now,
                              netAnalysis_ ? netAnalysis_->GetJitter() : 0);
  }
  return jitterBuffer_->InputPacket(packet) == 0 ? 0 : -1;
}

int32_t KrtpStreamImpl::GetFrame(KrtpFrameInfo& frame) {
  if (!jitterBuffer_) {
    KRTP_LOG_CTX(kLogError, context_, "m_jitterBuffer == nullptr");
    return -1;
  }
  const int32_t r = jitterBuffer_->GetFrame(frame);
  if (r == 1 && frame.frameType == kKrtpFrameKey) ++keyFramesOut_;
  return r;
}

uint32_t KrtpStreamImpl::RequestKeyFrame() {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  ++keyFrameRequests_;
  if (!rtcpSender_) return 0;
  rtcpSender_->RequestFir();
  return rtcpSender_->GetFirCount();
}

void KrtpStreamImpl::OnJbEvent() { RequestKeyFrame(); }

void KrtpStreamImpl::NotifyKeyFrameRequest() {
  const uint64_t now = NowMs(clock_);
  if (keyNotified_ && now - lastKeyNotifyMs_ < kKeyNotifyGapMs) return;
  if (notify_ == nullptr) return;
  keyNotified_ = true;
  lastKeyNotifyMs_ = now;
  KRTP_LOG_CTX(kLogDebug, context_, "Notify Fir");
  ++keyNotifications_;
  notify_->NotifyIdrRequest(ids_);
}

// The peer names the long-term reference it holds (RPSI) and acknowledges ours; its loss pattern decides
// whether references are worth using.
void KrtpStreamImpl::HandleLtrf(const RtcpPacketInfo& info) {
  const KrtpLtrEvent event{0, lossAnalysis_.useLtrf(), smoothedRtt_};
  if ((info.flags & kRtcpInfoRpsi) && info.rpsiPictureId != 0) {
    lastLtrfTs_ = info.rpsiPictureId;
    if (eventMask_.ltrNotify && notify_ != nullptr) {
      notify_->NotifyLtrEvent(ids_, KrtpLtrEvent{lastLtrfTs_, event.useLtrf, event.rtt});
    }
    if (rtcpSender_) rtcpSender_->SendRpsiAck(lastLtrfTs_);
  }
  if ((info.flags & kRtcpInfoRpsiAck) && ltrfActive_ && rtcpSender_) rtcpSender_->OnRpsiAcked();
  if ((info.flags & kRtcpInfoXrLossRle) && eventMask_.ltrNotify) ProcessRtcpXrLossRle(info);
}

// The peer's pattern of arrivals over one window decides whether long-term references are used.
void KrtpStreamImpl::ProcessRtcpXrLossRle(const RtcpPacketInfo& info) {
  const uint64_t now = NowMs(clock_);
  const bool recentReport = lastReportMs_ != 0 && now - lastReportMs_ < 2001;
  if (lossAnalysis_.OnLossPattern(info.xrBeginSeq, info.xrEndSeq, info.xrChunks, info.xrChunkLength, now, smoothedRtt_,
                                  recentReport, streamBitrate_) &&
      notify_ != nullptr) {
    notify_->NotifyLtrEvent(ids_, KrtpLtrEvent{lastLtrfTs_, lossAnalysis_.useLtrf(), smoothedRtt_});
  }
}

void KrtpStreamImpl::HandleReport(const RtcpPacketInfo& info) {
  lastReportMs_ = NowMs(clock_);
  if (info.rtt != 0) {
    rtt_ = info.rtt;
    maxRtt_ = std::max(maxRtt_, rtt_);
    minRtt_ = minRtt_ == 0 ? rtt_ : std::min(minRtt_, rtt_);
    // The first report's round trip stands alone: averaged with "none yet", it would halve the guard that
    // keeps a resend from being sent again before the previous one could have arrived.
    reportRtt_ = reportRtt_ != 0 ? (reportRtt_ + info.rtt) / 2 : info.rtt;
  }
  // How far the peer's reception got, its delay variation and its cumulative loss, for the sender's statistics.
  remoteReportField1_ = info.extendedHighestSeq;
  remoteReportField2_ = info.delayVariation;
  remoteReportField3_ = info.cumulativeLost;
  reportJitterMs_ = info.jitter / kRtpClockKhz;
  lostRate_ = static_cast<uint32_t>(info.fractionLost) * 100 / 255;
  if (enableLtrf_) {
    // Bursts the references absorb do not count against the rate.
    const double adjusted = lossAnalysis_.adjustedLossRate(lastReportMs_);
    if (adjusted >= 0) lostRate_ = std::min<uint32_t>(static_cast<uint8_t>(adjusted * 100), lostRate_);
  }
  AllocateBitrate(sendBandwidth_, lostRate_, reportRtt_);
  if (info.flags & kRtcpInfoSr) recvRtt_ = info.rtt != 0 ? info.rtt : rtcpReceiver_->lastRtt();
}

// The round trip the jitter buffer gives a repair: the reports' own, else the one a peer names in its SDES.
void KrtpStreamImpl::UpdateJitterBufferRtt() {
  if (!jitterBuffer_) return;
  const uint32_t rtt = recvRtt_ != 0 ? recvRtt_ : rtt_ != 0 ? rtt_ : rtcpReceiver_->peerRtt();
  if (rtt != 0) jitterBuffer_->SetRtt(rtt);
}

int32_t KrtpStreamImpl::InputRtcp(const uint8_t* data, uint32_t length) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (!rtcpReceiver_) return -1;
  RtcpPacketInfo info;
  if (rtcpReceiver_->IncomingRtcp(data, length, info) != 0) return -1;
  // Counted for the requests this compound carries, not for every compound after the first one.
  if (info.flags & (kRtcpInfoFir | kRtcpInfoPli | kRtcpInfoFir2032)) ++keyRequestCount_;
  // The peer's report about our stream opens the resend budget, before the NACKs of the same compound.
  if (info.reportBlockReceived)
    if (std::shared_ptr<NackResponse> response = nackResponse()) response->NoteReport(info.fractionLost);
  if (info.flags & (kRtcpInfoNack | kRtcpInfoMcuNack)) {
    if (std::shared_ptr<NackResponse> response = nackResponse()) {
      ++nackReceived_;
      // An MCU's own NACK is not backed by reports about our stream; a generic one is.
      const auto asker =
          (info.flags & kRtcpInfoNack) ? ovx_rtp::ResendBudget::Asker::kPeer : ovx_rtp::ResendBudget::Asker::kMcu;
      if (response->ResendArqPacket(info.nackList, info.nackCount, lossAnalysis_.avgLossRate(),
                                    lossAnalysis_.useLtrf() == 1, lossAnalysis_.useLtrfSetMs(), asker) != 0 &&
          eventMask_.idrNotify) {
        NotifyKeyFrameRequest();
      }
    }
  }
  if (enableLtrf_) HandleLtrf(info);
  if (info.reportBlockReceived) HandleReport(info);
  UpdateJitterBufferRtt();
  if ((info.flags & kRtcpInfoTmmbr) && rtcpSender_) rtcpSender_->SetTmmbn(info.tmmbrKbps);
  if ((info.flags & (kRtcpInfoFir | kRtcpInfoPli | kRtcpInfoFir2032)) && eventMask_.idrNotify) {
    ++firReceived_;
    NotifyKeyFrameRequest();
  }
  return 0;
}

void KrtpStreamImpl::GetHoldings(KrtpHoldings& holdings) {
  if (const std::shared_ptr<NackResponse> store = nackResponse()) holdings.sentStorePackets += store->storedCount();
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (jitterBuffer_) jitterBuffer_->GetHoldings(holdings);
  if (netAnalysis_) holdings.lossEntries += static_cast<uint32_t>(netAnalysis_->lossEntryCount());
}

void KrtpStreamImpl::Process() {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (jitterBuffer_) jitterBuffer_->ProcessEvent();
  if (netAnalysis_) netAnalysis_->Process();
  if (rtcpSender_) TrySendRtcpPacket(NowMs(clock_));
}

void KrtpStreamImpl::TrySendRtcpPacket(uint64_t now) {
  if (jitterBuffer_ && now - lastNackCheckMs_ >= JitterBuffer::kNackListIntervalMs) {
    lastNackCheckMs_ = now;
    if (jitterBuffer_->GetLostPacketSn(nackScratch_) != 0) {
      RequestKeyFrame();
    } else if (!nackScratch_.empty()) {
      nackFiltered_.clear();
      if (netAnalysis_) {
        netAnalysis_->FilterNackList(nackScratch_, nackFiltered_);
      } else {
        nackFiltered_ = nackScratch_;
      }
      if (!nackFiltered_.empty()) {
        ++nackListsSent_;
        rtcpSender_->SetNackList(nackFiltered_);
      }
    }
  }
  if (ltrfActive_) {
    uint16_t begin = 0, end = 0;
    LossBitmap bitmap;
    if (lossAnalysis_.TakeWindow(now, &begin, &end, &bitmap)) {
      uint8_t bits[kXrBitListBytes];
      std::copy(bitmap.begin(), bitmap.end(), bits);
      rtcpSender_->SetPktBitList(begin, end, bits);
    }
    if (jitterBuffer_) {
      const uint32_t ltrf = jitterBuffer_->GetLastLtrfTimestamp();
      if (ltrf != lastJbLtrfTs_) {
        lastJbLtrfTs_ = ltrf;
        rtcpSender_->SetRpsi(ltrf);
      }
    }
  }
  if (now - lastRtcpReportMs_ > kReportPeriodMs) {
    lastRtcpReportMs_ = now;
    if (direction_ == kKrtpReceive) {
      // A receiver reports every period. Until a sender report has been kept (none is, from a sender of
      // SSRC 0) there is nothing to answer, and the block goes out empty.
      ReportBlockInfo block;
      uint32_t lastSr = 0, arrival = 0;
      if (rtcpReceiver_) rtcpReceiver_->GetLastSrInfo(&lastSr, &arrival);
      if (lastSr != 0) {
        if (netAnalysis_) {
          netAnalysis_->GetRtcpStatistics(&block.fractionLost, &block.cumulativeLost, &block.extendedHighestSeq,
                                          &block.jitterMs);
        }
        uint32_t seconds = 0, fraction = 0;
        GetNtpTime(clock_, &seconds, &fraction);
        block.lastSr = lastSr;
        block.delaySinceLastSr = (seconds << 16 | fraction >> 16) - arrival;
      }
      rtcpSender_->SendRrBlockInfo(block);
    } else {
      rtcpSender_->RequestSenderReport();
    }
  }
  if (!rtcpSender_->HasPendingRtcp() || pool_ == nullptr) return;
  PacketRef packet = pool_->Acquire(slotId_);
  if (!packet) {
    KRTP_LOG_CTX(kLogError, context_, "AcquireBuffer failed");
    return;
  }
  packet->Reset();
  packet->streamSlot = slotId_;
  packet->connectionId = ids_.connectionId;
  packet->streamId = ids_.streamId;
  // The sender report counts payload octets (RFC 3550 6.4.1).
  if (rtcpSender_->BuildRtcp(static_cast<uint32_t>(sentPackets_), static_cast<uint32_t>(sentPayloadBits_ / 8),
                             *packet) == 0 &&
      connection_ != nullptr) {
    connection_->SendPacketDirectly(packet.get());
  }
}

int32_t KrtpStreamImpl::GetReceiveStatistics(KrtpReceiveStatistics& s) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (!netAnalysis_) {
    KRTP_LOG_CTX(kLogError, context_, "m_netAnalysis == nullptr");
    return -1;
  }
  s = KrtpReceiveStatistics{};
  NetStatisticsRecord net;
  netAnalysis_->GetNetStatistics(net);
  s.totalBits = net.totalBits;
  s.totalPacketNum = net.totalPackets;
  s.recvBitrate = net.recvBitrate;
  s.lostRate = net.lostRate;
  s.jitter = net.jitter;
  s.totalLost = net.totalLost;
  s.maxGapInSecond = net.maxGapInSecond;
  s.rtt = recvRtt_;
  s.keyRequestCount = keyRequestCount_;
  s.keyFramesOut = keyFramesOut_;
  s.eStatCodecType = static_cast<uint32_t>(codecType_);
  KRTP_LOG_CTX(kLogInfo, context_,
               "GetReceiveStatistics id: %u totalPacketNum: %u recvBitrate :%u lostRate : %u jitter : %u rtt: %u "
               "eStatCodecType: %u",
               ids_.streamId, s.totalPacketNum, s.recvBitrate, s.lostRate, s.jitter, s.rtt, s.eStatCodecType);
  if (jitterBuffer_) {
    KrtpJbStatistics jb;
    jitterBuffer_->GetStatistics(jb);
    s.fecPercent = jb.fecPercent;
    s.recoveryPercent = jb.recoverPercent;
    s.jbPacketCount = jb.packetCount;
    s.notRecvCount = jb.notRecvCount;
    s.notRecvTotal = jb.notRecvTotalMs;
    s.jbJitter = jb.jitter;
    s.okNum = jb.okNum;
    s.frameRate = jb.frameRate;
    s.framesReceived = jb.framesReceived;
    s.framesOutput = jb.framesOutput;
    s.frameCount = jb.frameCount;
    s.failedBuilds = jb.failedBuilds;
    s.refErrorTotal = jb.refErrors[0];
    s.invalidPocCount = jb.refErrors[1];
    s.lostKeyCount = jb.refErrors[2];
    s.largeDiffCount = jb.refErrors[3];
    s.refNotExistCount = jb.refErrors[4];
    s.otherErrorCount = jb.refErrors[5];
    s.forcedJumps = jb.forcedJumps;
    s.timeouts = jb.timeouts;
    s.gapTotal = jb.gapTotalMs;
    s.gapCount = jb.gapCount;
    s.sinceLastOkOutput = jb.sinceLastOkOutputMs;
    s.lastCheckResult = jb.lastCheckResult;
  }
  s.nackRequests = nackListsSent_;
  s.idrRequests = keyNotifications_;
  return 0;
}

}  // namespace krtp
