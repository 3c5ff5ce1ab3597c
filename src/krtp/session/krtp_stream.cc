// The stream as a whole and its send road: construction, the setters, frames into packets, FEC and
// resends, the send statistics and the split of the send bandwidth.
#include <algorithm>
#include <cstring>

#include "krtp/session/krtp_stream.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"

namespace krtp {
namespace {

// Turns encoded frames into numbered RTP packets and divides the send rate among media, FEC and
// resends. InputFrame has the divider cut a frame. Each piece comes back through DeliverRawPacket,
// which hands the packet to the connection and then to the FEC encoder, whose own packets return
// through DeliverMediaPacket; resends come in through DeliverArqPacket. The setters build, replace
// or drop these parts, so a divider must exist through SetCodecParams before a frame is accepted.
// The stream lock guards the parts and counters, while the store of sent packets has a small lock
// of its own.
constexpr uint32_t kMinDivideLen = 255;
constexpr uint32_t kMaxDivideLen = 1350;
// Bits divided by milliseconds give kbit/s, so rates taken over this period need no further
// scaling.
constexpr uint64_t kRatePeriodMs = 1000;
constexpr uint32_t kSmallRttMs = 140;

}  // namespace

// The configuration counts just for kKrtpConfigurable; with another direction, or a null config,
// the stream keeps a default one. Divider, frame builder and FEC are not made here: they depend on
// the codec and error correction settings and wait for those setters.
KrtpStreamImpl::KrtpStreamImpl(const StreamSetup& setup)
    : clock_(*setup.clock),
      components_(*setup.components),
      direction_(setup.direction),
      config_(setup.direction == kKrtpConfigurable && setup.config != nullptr ? *setup.config : KrtpStreamConfig{}),
      slotId_(setup.slotId),
      context_{setup.ids.connectionId, setup.ids.streamId},
      ids_(setup.ids),
      pool_(setup.pool) {
  startMs_ = NowMs(clock_);
  auto makeJitterBuffer = [&] {
    jitterBuffer_ = std::make_unique<JitterBuffer>(context_, clock_);
    jitterBuffer_->RegisterJbEventCallback(this);
    if (components_.netAnalysis) netAnalysis_ = components_.netAnalysis(clock_, context_);
  };
  auto makeRtcp = [&](bool build, bool parse) {
    if (build) rtcpSender_ = std::make_unique<RtcpSender>(clock_, context_);
    // The receiver gets a bare pointer to the sender, so the sender must be built first and
    // outlive it. The pointer is null when parsing is configured without building.
    if (parse) rtcpReceiver_ = std::make_unique<RtcpReceiver>(clock_, context_, rtcpSender_.get());
  };
  if (direction_ == kKrtpConfigurable) {
    const KrtpStreamConfig& c = config_;
    KRTP_LOG_CTX(kLogInfo, context_,
                 "enter params: jb %d, fec(enc %d, dec %d), arq(request %d, response %d), frame(build %d, divide %d), "
                 "rtcp(build %d, parse %d), rtp(build %d, parse %d), stream %u, connection %u",
                 c.jb, c.fecEnc, c.fecDec, c.arqRequest, c.arqResponse, c.frameBuild, c.frameDivide, c.rtcpBuild,
                 c.rtcpParse, c.rtpBuild, c.rtpParse, ids_.streamId, ids_.connectionId);
    if (c.jb) makeJitterBuffer();
    if (c.arqResponse) {
      auto response = std::make_shared<NackResponse>(context_, clock_, slotId_ + 1);
      response->SetDeliverCallback(this);
      SetNackResponse(std::move(response));
    }
    makeRtcp(c.rtcpBuild != 0, c.rtcpParse != 0);
    if (c.rtpBuild) rtpSender_ = std::make_unique<RtpSender>(context_);
    if (c.rtpParse) {
      rtpReceiver_ = std::make_unique<RtpReceiver>(context_);
      // The jitter buffer also keeps a bare pointer, here to the RTP receiver, so the two can be
      // linked only once both exist.
      if (jitterBuffer_) jitterBuffer_->RegisterRtpReceiver(rtpReceiver_.get());
    }
    return;
  }
  KRTP_LOG_CTX(kLogInfo, context_, "enter direction %d, stream %u, connection %u", direction_, ids_.streamId,
               ids_.connectionId);
  // A fixed direction takes either the receive parts or an RTP sender, and both ends get RTCP
  // building and parsing.
  if (direction_ == kKrtpReceive) {
    rtpReceiver_ = std::make_unique<RtpReceiver>(context_);
    makeJitterBuffer();
    jitterBuffer_->RegisterRtpReceiver(rtpReceiver_.get());
  } else {
    rtpSender_ = std::make_unique<RtpSender>(context_);
  }
  makeRtcp(true, true);
}

// The order of teardown follows the bare pointers between the parts. The jitter buffer lets go of
// the FEC decoder before that is freed and goes before the RTP receiver it was given, and the RTCP
// receiver goes before the RTCP sender it points to.
KrtpStreamImpl::~KrtpStreamImpl() {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  frameBuild_.reset();
  netAnalysis_.reset();
  if (jitterBuffer_) jitterBuffer_->RegisterFec(nullptr);
  fecDec_.reset();
  fecEnc_.reset();
  SetNackResponse(nullptr);
  jitterBuffer_.reset();
  rtcpReceiver_.reset();
  rtpReceiver_.reset();
  rtcpSender_.reset();
  rtpSender_.reset();
  divide_.reset();
}

// For a configurable stream, cutting frames is what makes it a sender. One that has just a FEC
// encoder, without frameDivide, does not count as one.
bool KrtpStreamImpl::sendSide() const {
  return direction_ == kKrtpSend || (direction_ == kKrtpConfigurable && config_.frameDivide != 0);
}

// Hands out a counted copy, so a caller can go on using the store after the lock is released, even
// if SetNackResponse swaps it out meanwhile. Callers should take one copy and test that, not call
// twice.
std::shared_ptr<NackResponse> KrtpStreamImpl::nackResponse() {
  std::lock_guard<ovx_engine::Mutex> lock(nackLock_);
  return nackResponse_;
}

void KrtpStreamImpl::SetNackResponse(std::shared_ptr<NackResponse> response) {
  std::shared_ptr<NackResponse> old;
  {
    std::lock_guard<ovx_engine::Mutex> lock(nackLock_);
    old = std::exchange(nackResponse_, std::move(response));
  }
  // The old store goes when its last user drops it, outside the lock.
}

int32_t KrtpStreamImpl::SetAttr(const KrtpStreamAttr& attr) {
  KRTP_LOG_CTX(kLogInfo, context_, "priority %d, isMain %d", attr.priority, attr.isMain);
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  priority_ = attr.priority;
  isMain_ = attr.isMain;
  if (connection_ != nullptr) connection_->SetStreamPriority(slotId_, priority_, isMain_ != 0);
  // A stream that is not main is treated as a data channel, hence the inverted test here and for
  // the network analysis.
  if (jitterBuffer_) jitterBuffer_->SetDataChannel(isMain_ == 0);
  if (netAnalysis_) netAnalysis_->SetDataChannel(isMain_ == 0);
  return 0;
}

bool KrtpStreamImpl::isMain() {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  return isMain_ != 0;
}

int32_t KrtpStreamImpl::SetRtpParams(const KrtpRtpParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (rtpSender_) rtpSender_->SetRtpParams(params);
  if (rtpReceiver_) rtpReceiver_->SetRtpParams(params);
  if (jitterBuffer_) jitterBuffer_->EnableReferenceExt(params.enableReferenceExt != 0);
  // A length outside 255 to 1350 is ignored: the former value stays in force and the call still
  // returns 0. The accepted value is kept as well as passed on, because an encoder made later by
  // UpdateFecEnc starts from it.
  if (params.maxDivideLen >= kMinDivideLen && params.maxDivideLen <= kMaxDivideLen) {
    maxDivideLen_ = params.maxDivideLen;
    if (fecEnc_) fecEnc_->SetMaxDivideLength(maxDivideLen_);
  }
  KRTP_LOG_CTX(kLogInfo, context_, "leave");
  return 0;
}

// Returns 0 when there is no RTP receiver or the extension is not enabled, so callers can take 0
// as "no extension".
uint32_t KrtpStreamImpl::bweExtensionId() {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  return rtpReceiver_ && rtpReceiver_->IsBweEnabled() ? rtpReceiver_->Config().bweId : 0;
}

int32_t KrtpStreamImpl::SetSendSsrc(const KrtpSsrcPair& ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter rtpSsrc 0x%x, rtcpSsrc 0x%x", ssrc.rtpSsrc, ssrc.rtcpSsrc);
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (rtpSender_) rtpSender_->SetLocalSsrc(ssrc.rtpSsrc);
  if (rtcpSender_) rtcpSender_->SetLocalSsrc(ssrc.rtcpSsrc);
  // The RTCP receiver is told the media SSRC, not the RTCP one, since report blocks from the peer
  // name the media source they describe.
  if (rtcpReceiver_) rtcpReceiver_->SetSSRC(ssrc.rtpSsrc);
  KRTP_LOG_CTX(kLogInfo, context_, "leave");
  return 0;
}

int32_t KrtpStreamImpl::SetServiceStreamID(uint64_t serviceStreamId) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (serviceStreamId == serviceStreamId_) return 0;
  serviceStreamId_ = serviceStreamId;
  KRTP_LOG_CTX(kLogInfo, context_, "[krtp] set m_serviceStreamId:%llu success",
               static_cast<unsigned long long>(serviceStreamId));
  return 0;
}

// The connection gets the whole rate for this stream, and the split below works on the same figure
// with the last reported loss and round trip. Each call also feeds that round trip into the
// smoothed value once more, so repeated calls pull the average towards the last report.
void KrtpStreamImpl::SetSendBandwidth(uint32_t bitrate) {
  KRTP_LOG_CTX(kLogInfo, context_, "bitrate %u", bitrate);
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (connection_ != nullptr) connection_->SetStreamBandwidth(slotId_, bitrate);
  sendBandwidth_ = bitrate;
  AllocateBitrate(bitrate, lostRate_, reportRtt_);
}

int32_t KrtpStreamImpl::ClearStreamCache(int32_t clearCache, int32_t clearStream) {
  if (connection_ != nullptr) connection_->ClearStreamCache(slotId_, clearCache != 0, clearStream != 0);
  return 0;
}

int32_t KrtpStreamImpl::SetCropPaddedSize(int32_t enable) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  KRTP_LOG_CTX(kLogInfo, context_, "crop padded size %d", enable);
  // Remembered even without a divider, because SetCodecParams applies it to every divider it
  // creates.
  cropPaddedSize_ = enable != 0;
  if (divide_) divide_->SetCropPaddedSize(cropPaddedSize_);
  return 0;
}

// Compares the new settings with the stored ones to decide which parts must be rebuilt; a call
// that changes neither codec nor encryption keeps the divider and builder with their state. The
// stored values are therefore updated only at the end, after both comparisons.
int32_t KrtpStreamImpl::SetCodecParams(const KrtpCodecParams& params) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  const uint64_t start = NowMs(clock_);
  const int32_t e2ee = params.enableE2EE != 0 ? 1 : 0;
  // With end-to-end encryption on, the stream's own parts work as H.264 whatever codec was asked
  // for. The jitter buffer is the exception: it is given the caller's parameters unchanged.
  const int32_t codec = e2ee ? kKrtpCodecH264 : params.codecType;
  enableLtrf_ = params.enableLtrf;
  if (sendSide()) {
    if (!divide_ || e2ee != enableE2EE_ || codec != codecType_) {
      KRTP_LOG_CTX(kLogInfo, context_, "Create Divide, enableE2EE %d-%d, codecType %d-%d", enableE2EE_, e2ee,
                   codecType_, codec);
      divide_ = FrameDivide::Create(e2ee, codec);
      // Create may yield nothing. InputFrame then refuses frames, and the next SetCodecParams
      // tries again because the divider is still missing.
      if (divide_) {
        divide_->RegisterDeliverCallback(this);
        divide_->SetCropPaddedSize(cropPaddedSize_);
      }
    }
  } else if (divide_) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! Delete Divide, direction %d, enableDivide %d", direction_,
                 config_.frameDivide);
    divide_.reset();
  }
  if (direction_ == kKrtpConfigurable && config_.frameBuild) {
    if (!frameBuild_ || e2ee != enableE2EE_ || codec != codecType_) {
      KRTP_LOG_CTX(kLogInfo, context_, "Create Build, enableE2EE %d-%d, codecType %d-%d", enableE2EE_, e2ee, codecType_,
                   codec);
      frameBuild_ = FrameBuild::Create(e2ee, codec);
    }
  } else if (frameBuild_) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! Delete Build, direction %d, enableBuild %d", direction_, config_.frameBuild);
    frameBuild_.reset();
  }
  if (rtpSender_) {
    rtpSender_->enableE2EE(e2ee);
    rtpSender_->EnableLtrf(enableLtrf_);
    rtpSender_->SetCodecType(codec);
  }
  if (jitterBuffer_) jitterBuffer_->SetCodecParams(params);
  if (fecEnc_) fecEnc_->SetCodecType(static_cast<uint32_t>(codec));
  if (fecDec_) {
    fecDec_->SetCodecType(static_cast<uint32_t>(codec));
    fecDec_->SetFecInfo(0);
  }
  enableE2EE_ = e2ee;
  codecType_ = codec;
  KRTP_LOG_CTX(kLogInfo, context_, "time %u, codecType %d, enableE2EE %d, bitRate %u, enableLtrf:%d",
               static_cast<uint32_t>(NowMs(clock_) - start), params.codecType, params.enableE2EE, params.bitRate,
               params.enableLtrf);
  return 0;
}

// Expects the caller to hold the stream lock. It compares with the old fecType_ and leaves it
// alone, since SetErrorCorrectionParams still needs the old value to decide about the decoder.
void KrtpStreamImpl::UpdateFecEnc(const KrtpErrorCorrectionParams& params) {
  const bool wanted = direction_ == kKrtpSend || (direction_ == kKrtpConfigurable && config_.fecEnc != 0);
  if (!wanted) {
    if (fecEnc_) {
      KRTP_LOG_CTX(kLogWarn, context_, "Ops! Delete FecEnc, direction %d, enableFecEnc %d", direction_, config_.fecEnc);
      fecEnc_.reset();
    }
  } else if (!fecEnc_ || fecType_ != params.fecType) {
    KRTP_LOG_CTX(kLogInfo, context_, "Create FecEnc, fecType %d-%d", fecType_, params.fecType);
    fecEnc_ = FecEncBase::Create(params.fecType, slotId_, context_, clock_);
    if (fecEnc_) {
      // A new encoder knows nothing of earlier setter calls, so the codec and packet length kept
      // by the stream are given to it again here.
      fecEnc_->SetPacketDeliverCallback(this);
      fecEnc_->SetBufferPool(pool_);
      fecEnc_->SetCodecType(static_cast<uint32_t>(codecType_));
      fecEnc_->SetPacketSource(sendSide() ? 0 : 1);
      fecEnc_->SetMaxDivideLength(maxDivideLen_);
    }
  }
  redRate_ = params.redRate;
}

// Brings encoder, sent-packet store and decoder in line with the parameters, creating what is
// newly wanted and dropping what is not. Parts that already fit are kept, so repeating a call does
// not throw away the packets stored for resending.
int32_t KrtpStreamImpl::SetErrorCorrectionParams(const KrtpErrorCorrectionParams& params) {
  KRTP_LOG_CTX(
      kLogInfo, context_, "enter fecType %d, enableArq %d, arqTimeoutThres %u, redRate %u, init %d, enableMulti %d",
      params.fecType, params.enableArq, params.arqTimeoutThres, params.redRate, params.init, params.enableMulti);
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  UpdateFecEnc(params);
  if (fecEnc_) {
    fecEnc_->SetFecType(static_cast<uint32_t>(params.fecType), static_cast<uint32_t>(params.enableArq));
    fecEnc_->SetFecInfo(params.redRate, params.init != 0, static_cast<uint32_t>(params.enableMulti), 0);
  }
  // A sending stream follows enableArq from the call, whereas a configurable one follows its
  // arqResponse setting and ignores enableArq here.
  const bool nackWanted = (direction_ == kKrtpSend && params.enableArq != 0) ||
                          (direction_ == kKrtpConfigurable && config_.arqResponse != 0);
  const bool haveNack = nackResponse() != nullptr;
  if (nackWanted && !haveNack) {
    KRTP_LOG_CTX(kLogInfo, context_, "Create NackResponse");
    auto response = std::make_shared<NackResponse>(context_, clock_, slotId_ + 1);
    response->SetDeliverCallback(this);
    response->SetParams(NackResponse::kDefaultTimeoutMs, static_cast<uint32_t>(isMain_));
    SetNackResponse(std::move(response));
  } else if (!nackWanted && haveNack) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! Delete NackResponse, direction %d, enableArq %d, %d", direction_,
                 params.enableArq, config_.arqResponse);
    SetNackResponse(nullptr);
  }
  if (jitterBuffer_) jitterBuffer_->SetErrorCorrectionParams(params);
  const bool decWanted = direction_ == kKrtpReceive || (direction_ == kKrtpConfigurable && config_.fecDec != 0);
  if (!decWanted) {
    if (fecDec_) {
      KRTP_LOG_CTX(kLogWarn, context_, "Ops! Delete FecDec, direction %d, enableFecDec %d", direction_, config_.fecDec);
      if (jitterBuffer_) jitterBuffer_->RegisterFec(nullptr);
      fecDec_.reset();
    }
  } else if (!fecDec_ || fecType_ != params.fecType) {
    // The jitter buffer holds a bare pointer to the decoder, so it is detached before the
    // assignment below frees the old one. If no new decoder can be made it stays detached and runs
    // without FEC.
    if (jitterBuffer_) jitterBuffer_->RegisterFec(nullptr);
    KRTP_LOG_CTX(kLogInfo, context_, "Create FecDec, fecType %d-%d", fecType_, params.fecType);
    fecDec_ = FecDecBase::Create(params.fecType, slotId_);
    if (fecDec_) {
      fecDec_->SetBufferPool(pool_);
      fecDec_->SetCodecType(static_cast<uint32_t>(codecType_));
      fecDec_->SetFecInfo(0);
      if (jitterBuffer_) jitterBuffer_->RegisterFec(fecDec_.get());
    }
  }
  // Stored last, because both the encoder and the decoder are checked against the previous type
  // above.
  fecType_ = params.fecType;
  KRTP_LOG_CTX(kLogInfo, context_, "leave");
  return 0;
}

int32_t KrtpStreamImpl::InputFrame(KrtpFrameInfo& frame) {
  if (frame.data == nullptr || frame.length == 0) {
    KRTP_LOG_CTX(kLogError, context_, "Invalid data %p length %u", static_cast<const void*>(frame.data), frame.length);
    return -1;
  }
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  if (!divide_) {
    KRTP_LOG_CTX(kLogError, context_, "frameDivide not created");
    return -1;
  }
  // A member vector, so its memory is reused from frame to frame. It must not be touched outside
  // the stream lock.
  std::vector<NalInfo>& nals = frameNals_;
  if (divide_->GetNalInfo(frame, nals) != 0) {
    KRTP_LOG_CTX(kLogError, context_, "GetNalInfo error");
    return -1;
  }
  if (nals.size() > static_cast<size_t>(kMaxFrameNals)) {
    KRTP_LOG_CTX(kLogError, context_, "GetNalInfo error");
    return -1;
  }
  // A frame that names its payload type (the engine's are 1 to 127) is sent with it: after a codec switch
  // the peer picks its depacketiser and decoder by it. The FEC of the packets before goes out on theirs.
  if (rtpSender_ && frame.payloadType != 0 && frame.payloadType < 128 &&
      frame.payloadType != rtpSender_->payloadType()) {
    KRTP_LOG_CTX(kLogInfo, context_, "payload type %u -> %u", rtpSender_->payloadType(), frame.payloadType);
    if (fecEnc_) fecEnc_->EndGroup();
    rtpSender_->SetPayloadType(frame.payloadType);
  }
  FecInfo plan;
  // Without an encoder every packet may use the full length; with one, CalcFecInfo can adjust the
  // plan before the frame is cut.
  std::fill(std::begin(plan.maxPayload), std::end(plan.maxPayload), maxDivideLen_);
  if (fecEnc_) {
    // A failure leaves here before framesInput_ is raised and before any packet exists, so the
    // frame leaves no trace in the packet numbers.
    const int32_t r = fecEnc_->CalcFecInfo(frame, nals, plan, enableLtrf_ != 0);
    if (r != 0) return r;
  }
  ++framesInput_;
  frameFailed_ = false;
  framePackets_ = 0;
  // Divide calls DeliverRawPacket for the pieces while it runs, under the lock taken above. The
  // result is read back through frameFailed_ and framePackets_, which is why both are reset just
  // before.
  const int32_t r = divide_->Divide(frame, nals, plan);
  if (!frameFailed_) return r;
  // A packet that could not be made ends the frame there. Without a gap in the numbers behind it, the
  // peer would take the cut frame, followed directly by the next one, for whole.
  if (framePackets_ > 0 && rtpSender_) rtpSender_->SkipSequenceNumber();
  return -1;
}

int32_t KrtpStreamImpl::DeliverRawPacket(const RawPacket& raw) {
  // Once one packet of a frame has failed, the remaining pieces are refused, so no later part goes
  // out behind the hole.
  if (frameFailed_) return -1;
  // The reference held here keeps the record alive until both the connection and the encoder have
  // been given it.
  PacketRef packet = pool_ != nullptr ? pool_->Acquire(slotId_) : PacketRef();
  if (!packet) {
    KRTP_LOG_CTX(kLogError, context_, "AcquireBuffer failed");
    frameFailed_ = true;
    return -1;
  }
  packet->Reset();
  packet->streamSlot = slotId_;
  packet->connectionId = ids_.connectionId;
  packet->streamId = ids_.streamId;
  if (!rtpSender_ || rtpSender_->BuildMediaPacket(raw, *packet) != 0) {
    frameFailed_ = true;
    return -1;
  }
  packet->firstPacket = raw.firstPacket;
  packet->isKey = raw.isKey;
  packet->nalType = raw.nalType;
  packet->layerId = raw.layerId;
  packet->timeMs = NowMs(clock_);
  packet->isFec = 0;
  packet->isMarkLtrf = raw.isMarkLtrf;
  packet->isUseLtrf = raw.isUseLtrf;
  packet->isLtrfStream = raw.isLtrfStream;
  UpdateSendStatistics(*packet);
  ++framePackets_;
  // The connection comes first, so a media packet is handed over before any FEC calculated from
  // it.
  if (connection_ != nullptr) connection_->InputPacket(packet.get());
  if (fecEnc_) fecEnc_->InputPacket(packet.get());
  return 0;
}

// Takes the FEC encoder's packets, despite the name: they are marked as FEC and get their RTP
// header here. A failure drops this one packet without ending the current frame, because
// frameFailed_ is left alone.
int32_t KrtpStreamImpl::DeliverMediaPacket(BufferWrapper* wrapper) {
  if (wrapper == nullptr || wrapper->m_buffer == nullptr) return -1;
  RtpPacket& packet = *wrapper->m_buffer;
  packet.timeMs = NowMs(clock_);
  packet.isFec = 1;
  packet.connectionId = ids_.connectionId;
  packet.streamId = ids_.streamId;
  if (!rtpSender_ || rtpSender_->BuildFecPacketHeader(packet) != 0) return -1;
  // Encrypted frames are opaque to the peer's depacketiser: FEC must not look like a unit of one.
  if (enableE2EE_ && packet.payload != nullptr && packet.payloadLength > 0) {
    // Forces the low five bits, the H.264 unit type, to 18, keeps the top two bits and clears bit
    // 0x20. For example 0x7C becomes 0x50 after the mask and 0x52 after the OR. H.264 applies
    // because encryption forces that codec in SetCodecParams.
    packet.payload[0] = static_cast<uint8_t>((packet.payload[0] & 0xD2) | 0x12);
  }
  UpdateSendStatistics(packet);
  packet.streamSlot = slotId_;
  if (connection_ != nullptr) connection_->InputPacket(wrapper);
  return 0;
}

int32_t KrtpStreamImpl::DeliverArqPacket(BufferWrapper* wrapper) {
  if (wrapper == nullptr || wrapper->m_buffer == nullptr) return -1;
  // A stored packet is shared with the pacer, which may be sending it right now: it is only read here. The
  // send road stamped it with this stream's slot before it was ever stored.
  if (wrapper->m_buffer->streamSlot != slotId_) return -1;
  {
    std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
    // A resend counts again in the packet and bit totals, so these measure what is handed on for
    // sending, not distinct packets.
    UpdateSendStatistics(*wrapper->m_buffer);
  }
  if (connection_ != nullptr) connection_->EnqueuePacket(wrapper);
  return 0;
}

// Must not take the stream lock. The pacer may call in while holding its own lock, and a setter
// such as SetAttr calls towards the pacer while holding the stream's, so the two could wait for
// each other. The brief lock inside nackResponse is enough.
void KrtpStreamImpl::StoreSentPacket(BufferWrapper* packet) {
  if (std::shared_ptr<NackResponse> response = nackResponse()) response->InputPacket(packet);
}

// The caller must hold the stream lock. Rates are renewed only when a packet arrives at least a
// second after the period began, and that packet is included: 1,375,000 bits and 110 packets in
// 1100 ms give 1250 kbit/s and 100 packets per second. During a pause the last rates stay.
void KrtpStreamImpl::UpdateSendStatistics(const RtpPacket& packet) {
  const uint64_t now = NowMs(clock_);
  ++sentPackets_;
  sentBits_ += uint64_t{packet.length} * 8;
  sentPayloadBits_ += uint64_t{packet.payloadLength} * 8;
  ++periodPackets_;
  periodBits_ += uint64_t{packet.length} * 8;
  // Zero marks that no period has begun, so the first packet starts the clock.
  if (rateTime_ == 0) rateTime_ = now;
  const uint64_t elapsed = now - rateTime_;
  if (elapsed >= kRatePeriodMs) {
    sendBitrate_ = static_cast<uint32_t>(periodBits_ / elapsed);
    packetRate_ = static_cast<uint32_t>(uint64_t{periodPackets_} * 1000 / elapsed);
    periodPackets_ = 0;
    periodBits_ = 0;
    rateTime_ = now;
  }
}

// The send bandwidth is split between media, FEC and resends by the loss and the round trip.
void KrtpStreamImpl::AllocateBitrate(uint32_t bandwidth, uint32_t lostRate, uint32_t rtt) {
  uint32_t fec = 0;
  if (fecEnc_) {
    FecNetworkStatus status;
    status.bitrate = bandwidth;
    status.lossRate = lostRate;
    status.rtt = rtt;
    status.nowMs = NowMs(clock_);
    fecEnc_->UpdateNetworkStatus(status, &fec);
  }
  fecRate_ = fec;
  if (std::shared_ptr<NackResponse> response = nackResponse()) response->UpdateRtt(rtt, bandwidth);
  // The first value is taken as it is, and later ones are averaged half and half: 100 followed by
  // 200 gives 150. The encoder and the sent-packet store get the unsmoothed value.
  smoothedRtt_ = haveSmoothedRtt_ ? (smoothedRtt_ + rtt) / 2 : rtt;
  haveSmoothedRtt_ = true;
  uint32_t arqPercent = 0;
  // On a short round trip resends arrive in time, so their share equals the loss, up to 25
  // percent. On a longer one, loss up to 20 gets nothing, and the share then climbs: 32 gives 12 *
  // 5 / 6 + 5 = 15, and 50 gives 30, which meets the fixed 30 above it.
  if (smoothedRtt_ <= kSmallRttMs) {
    arqPercent = std::min(lostRate, 25u);
  } else if (lostRate > 50) {
    arqPercent = 30;
  } else if (lostRate > 20) {
    arqPercent = (lostRate - 20) * 5 / 6 + 5;
  }
  const uint32_t arqBitrate = static_cast<uint32_t>(uint64_t{bandwidth} * arqPercent / 100);
  // The FEC figure is relative to media, 20 meaning 20 parts for each 100 of media, hence the
  // divisor fec + 100. It also keeps the division valid when fec is 0.
  const uint32_t fecBitrate = static_cast<uint32_t>(uint64_t{bandwidth - arqBitrate} * fec / (fec + 100));
  streamBitrate_ = bandwidth - arqBitrate - fecBitrate;
  if (eventMask_.bitrateNotify && notify_ != nullptr) {
    // When reached from SetSendBandwidth this runs under the stream lock, so a slow callback holds
    // up sending on this stream.
    notify_->NotifyBitrate(ids_, streamBitrate_, fecBitrate, arqBitrate);
  }
}

int32_t KrtpStreamImpl::GetSendStatistics(KrtpSendStatistics& s) {
  PacerStreamRates rates;
  PacerStreamFrames frames;
  // The pacer's and the store's figures are fetched before the stream lock is taken, so it is not
  // held while calling into them. The two sets may thus be slightly apart in time from the
  // stream's own counters.
  if (connection_ != nullptr) connection_->GetStreamStatistics(slotId_, rates, frames);
  NackResponseCounters nack;
  if (std::shared_ptr<NackResponse> response = nackResponse()) nack = response->GetStatistics();
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  s = KrtpSendStatistics{};
  s.totalBits = sentBits_;
  s.totalPacketNum = static_cast<uint32_t>(sentPackets_);
  s.sendBitrate = sendBitrate_;
  s.packetRate = packetRate_;
  s.fecRate = fecRate_;
  s.rtt = rtt_;
  // Milliseconds are turned into ticks of the 90 kHz video clock: 10 ms becomes 900.
  s.remoteJitter = reportJitterMs_ * 90;
  // Percent is rescaled to 0 to 255, so 10 percent reads as 25.
  s.remoteLostRate = lostRate_ * 255 / 100;
  s.keyFrameRequests = keyFrameRequests_;
  s.remoteReportField1 = remoteReportField1_;
  s.remoteReportField2 = remoteReportField2_;
  s.remoteReportField3 = remoteReportField3_;
  s.pacedFrameRate = frames.frameRate;
  s.sendBandwidth = sendBandwidth_;
  s.streamBitrate = streamBitrate_;
  s.redRate = redRate_;
  s.framesInput = framesInput_;
  s.pacedTotalFrames = frames.totalFrames;
  s.pacedKeyFrames = frames.keyFrames;
  s.pacedLayer1Frames = frames.layer1Frames;
  s.pacedLayer0Frames = frames.layer0Frames;
  s.pacedInNormal = rates.inNormal;
  s.pacedInFec = rates.inFec;
  s.pacedInRetransmit = rates.inRetransmit;
  s.pacedOutNormal = rates.outNormal;
  s.pacedOutFec = rates.outFec;
  s.pacedOutRetransmitted = rates.outRetransmitted;
  s.pacedCachedBytes = rates.cachedBytes;
  s.pacedMaxDelay = frames.maxDelay;
  s.pacedAvgDelay = frames.avgDelay;
  s.firReceived = firReceived_;
  s.nackReceived = nackReceived_;
  s.resendCount = nack.resendCount;
  s.notFoundCount = nack.notFoundCount;
  s.staleCount = nack.staleCount;
  s.tooSoonCount = nack.tooSoonCount;
  s.timeoutCount = nack.timeoutCount;
  s.tooManyCount = nack.tooManyCount;
  KRTP_LOG_CTX(kLogInfo, context_,
               "GetSendStatistics id: %u totalPacketNum: %u sendBitrate :%u rtt : %u remoteJitter : %u "
               "remoteLostRate: %u packetRate: %u redRate: %u",
               ids_.streamId, s.totalPacketNum, s.sendBitrate, s.rtt, s.remoteJitter, s.remoteLostRate, s.packetRate,
               s.redRate);
  // The log line above shows the rate measured by UpdateSendStatistics as packets are handed over;
  // the caller gets the pacer's rate instead. Moving this line up would change what is logged.
  s.sendBitrate = rates.sendBitrate;
  return 0;
}

int32_t KrtpStreamImpl::RegisterDataOutputCallback(KrtpDataOutputCallback* callback) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  dataOutput_ = callback;
  // The jitter buffer is made in the constructor or not at all, so passing the callback on once is
  // enough.
  if (jitterBuffer_) jitterBuffer_->RegisterDataOutputCallback(callback);
  return 0;
}

// Mask and callback change together under the lock, so a bandwidth split made under it never pairs
// a new mask with an old callback. A null callback turns the bitrate notice off whatever the mask
// says.
void KrtpStreamImpl::RegisterEventCallback(const KrtpStreamEventMask& mask, StreamNotifyCallback* callback) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  eventMask_ = mask;
  notify_ = callback;
}

int32_t KrtpStreamImpl::SetLtrfLossAnalysisParam(uint32_t groupSize) {
  std::lock_guard<ovx_engine::RecursiveMutex> lock(lock_);
  lossAnalysis_.SetGroupSize(groupSize);
  return 0;
}

}  // namespace krtp
