/*
 * Carries out the application's channel calls by turning an integer channel id into the object
 * that does the work, then mapping the outcome to 0, -1 or an error code. A call reaches its
 * target in one of three ways: through a ChannelCall lookup that is given an error code for a
 * missing channel, through ToChannelRow and ToTransport, which log a begin and end line, or
 * straight through the channel manager's transport mode. Creating, deleting and connecting
 * channels need a successful Init first. Failure details are kept as a last error in the shared
 * data, but many of the forwarding calls set none, so their return value is all the caller gets.
 */
#include "video_engine/interfaces/base_impl.h"

#include "netate/netate.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/channel_call.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/input_manager.h"

namespace ovx_engine {

ViEBaseImpl::ViEBaseImpl(ViESharedData& shared) : RefCountedImpl("ViEBase", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViEBaseImpl::ViEBaseImpl() Ctor");
}

// The destructor still logs through the shared data, so the ViESharedData given to the constructor
// has to outlive this object.
ViEBaseImpl::~ViEBaseImpl() { VIE_LOG(kInfo, shared().TraceId(), "ViEBaseImpl::~ViEBaseImpl() Dtor"); }

int32_t ViEBaseImpl::Init() {
  // SetInitialized reports false when the state was already set. A second Init therefore answers
  // -1 without recording a last error, and the engine stays initialized as it was.
  if (!shared().SetInitialized()) {
    VIE_LOG(kWarning, shared().TraceId(), "Init called twice");
    return -1;
  }
  return 0;
}

// The code is kept in the shared data and not in this object, so a later failure recorded through
// the same ViESharedData can replace it. Read it directly after the call that failed.
int32_t ViEBaseImpl::LastError() { return shared().TakeLastError(); }

// Common ending of the three create calls. The manager's call is an argument of this one and
// channel_id is passed by reference, so the id is read here only after the manager has written it.
int32_t ViEBaseImpl::Created(int32_t result, int32_t& channel_id) {
  if (result != 0) {
    VIE_LOG(kError, TraceId(), "Could not create channel");
    // The caller's variable is overwritten on failure, so an id left from an earlier call or a
    // half-finished creation cannot be taken for the new channel.
    channel_id = -1;
    shared().SetLastError(kViEBaseChannelCreationFailed);
    return -1;
  }
  VIE_LOG(kInfo, TraceId(channel_id), "channel created: %d", channel_id);
  return 0;
}

int32_t ViEBaseImpl::CreateChannel(int32_t& channel_id, ChannelDataType data_type) {
  if (!CheckInitialized()) return -1;
  return Created(shared().channel_manager().CreateChannel(channel_id, data_type), channel_id);
}

int32_t ViEBaseImpl::CreateChannelFromOriginal(int32_t& channel_id, int32_t original_channel_id) {
  VIE_LOG(kInfo, TraceId(), "originalChannel:%d", original_channel_id);
  if (!CheckInitialized()) return -1;
  {
    // The original is looked up first so that a wrong id is reported as an invalid channel and not
    // as a failed creation. The block ends this lookup before the manager is asked to create, so
    // the manager's own result still decides.
    ChannelCall call(shared());
    if (call.Channel(original_channel_id, kViEBaseInvalidChannelId, "originalChannel %d does not exist.") == nullptr) {
      return -1;
    }
  }
  return Created(shared().channel_manager().CreateChannelFromOriginal(channel_id, original_channel_id), channel_id);
}

int32_t ViEBaseImpl::DeleteChannel(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "videoChannel: %d", channel_id);
  if (!CheckInitialized()) return -1;
  {
    // All use of the channel and encoder pointers stays inside this block. The manager deletes the
    // encoder along with its last channel, so no pointer obtained here may be used after the
    // DeleteChannel call below.
    ChannelCall call(shared());
    if (call.Channel(channel_id, kViEBaseInvalidChannelId, "channel %d doesn't exist") == nullptr) return -1;
    // The last channel of an encoder stops it and takes it off its capturer before it goes. An encoder that
    // another channel still sends keeps running.
    ViEEncoder* encoder = call.Encoder(channel_id, 0, nullptr);
    // A channel without an encoder skips this step: the lookup above gets error 0 and no message
    // because that is not a failure here. With two channels on one encoder, deleting the first
    // leaves it running and on its capturer; deleting the second finds it unshared and takes it
    // off.
    if (encoder != nullptr && !call.EncoderShared(channel_id)) {
      // Pausing comes before deregistering because the capturer can still deliver pictures until
      // it has dropped the callback, and a paused encoder no longer codes them. FrameProvider
      // gives null when no source feeds the encoder, and then there is nothing to deregister.
      encoder->Pause();
      ViEInputManagerScoped inputs(shared().input_manager());
      if (ViEFrameProviderBase* provider = inputs.FrameProvider(encoder)) provider->DeregisterFrameCallback(encoder);
    }
  }
  if (shared().channel_manager().DeleteChannel(channel_id) != 0) {
    VIE_LOG(kError, TraceId(channel_id), "Could not delete channel %d", channel_id);
    shared().SetLastError(kViEBaseUnknownError);
    return -1;
  }
  VIE_LOG(kInfo, TraceId(channel_id), "channel deleted: %d", channel_id);
  return 0;
}

int32_t ViEBaseImpl::CreateDecChannel(int32_t& channel_id, ChannelDataType data_type) {
  VIE_LOG(kInfo, TraceId(), "CreateDecChannel");
  if (!CheckInitialized()) return -1;
  return Created(shared().channel_manager().CreateDecChannel(channel_id, data_type), channel_id);
}

int32_t ViEBaseImpl::DeleteDecChannel(int32_t channel_id) {
  VIE_LOG(kWarning, TraceId(channel_id), "videoChannel: %d", channel_id);
  if (!CheckInitialized()) return -1;
  {
    // Only the existence of the id is checked here, which separates an invalid id from a deletion
    // that the manager refuses. Unlike DeleteChannel, no encoder is paused or taken off a
    // capturer.
    ChannelCall call(shared());
    if (call.Channel(channel_id, kViEBaseInvalidChannelId, "channel %d doesn't exist") == nullptr) return -1;
  }
  if (shared().channel_manager().DeleteDecChannel(channel_id) != 0) {
    VIE_LOG(kError, TraceId(channel_id), "Could not delete decode channel %d", channel_id);
    shared().SetLastError(kViEBaseUnknownError);
    return -1;
  }
  VIE_LOG(kInfo, TraceId(channel_id), "decode channel deleted: %d", channel_id);
  return 0;
}

int32_t ViEBaseImpl::ConnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) {
  VIE_LOG(kInfo, TraceId(), "encChannel:%d decChannel:%d", encoder_channel, decoder_channel);
  if (!CheckInitialized()) return -1;
  // Neither id is looked up beforehand, so an unknown encoder channel, an unknown decoder channel
  // and any other refusal by the manager all end in the same kViEBaseUnknownError.
  if (shared().channel_manager().ConnectEncDecChannel(encoder_channel, decoder_channel) != 0) {
    VIE_LOG(kError, TraceId(), "Could not connect decode channel(%d) with encode channel(%d)", decoder_channel,
            encoder_channel);
    shared().SetLastError(kViEBaseUnknownError);
    return -1;
  }
  VIE_LOG(kInfo, TraceId(), "decode channel(%d) is connect with encode channel(%d)", decoder_channel, encoder_channel);
  return 0;
}

int32_t ViEBaseImpl::DisconnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) {
  VIE_LOG(kInfo, TraceId(), "encChannel:%d decChannel:%d", encoder_channel, decoder_channel);
  if (!CheckInitialized()) return -1;
  if (shared().channel_manager().DisconnectEncDecChannel(encoder_channel, decoder_channel) != 0) {
    VIE_LOG(kError, TraceId(), "Could not disconnect decode channel(%d) with encode channel(%d)", decoder_channel,
            encoder_channel);
    shared().SetLastError(kViEBaseUnknownError);
    return -1;
  }
  VIE_LOG(kInfo, TraceId(), "decode channel(%d) is disconnect with encode channel(%d)", decoder_channel,
          encoder_channel);
  return 0;
}

int32_t ViEBaseImpl::GetChannelNum(int32_t* encoder_channels, int32_t* decoder_channels) {
  if (!CheckInitialized()) return -1;
  // The pointers go to the manager unchecked, and its outcome is not reported: the -1 above means
  // only that the engine is not initialized.
  shared().channel_manager().GetChannelNum(encoder_channels, decoder_channels);
  return 0;
}

int32_t ViEBaseImpl::StartSend(int32_t channel_id, ChannelDataType data_type) {
  VIE_LOG(kInfo, TraceId(channel_id), "channel: %d", channel_id);
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViEBaseInvalidChannelId, "Channel %d does not exist");
  if (channel == nullptr) return -1;
  // The lookup is silent, with error 0 and no message, because a missing encoder is legitimate for
  // an RTCP-only channel. The branch below decides whether it is an error.
  ViEEncoder* encoder = call.Encoder(channel_id, 0, nullptr);
  if (encoder != nullptr) {
    // The encoder needs the mode for its rate calculation: with RTCP only, no packet headers are
    // deducted from the network rate. It is then paused so that no picture is coded while the
    // channel's sending side is being set up.
    encoder->SetSendMode(data_type);
    encoder->Pause();
  } else if (channel->data_type() != ChannelDataType::kRtcpOnly) {
    VIE_LOG(kError, TraceId(channel_id), "Could not find encoder for channel %d", channel_id);
    shared().SetLastError(kViEBaseObserverNotRegistered);
    return -1;
  }
  if (channel->StartSend(data_type) != 0) {
    // Undoes the Pause above. Without it a failed start would leave the encoder dropping its
    // pictures, which would also stop any other channel that shares it.
    if (encoder != nullptr) encoder->Restart();
    VIE_LOG(kError, TraceId(channel_id), "Could not start sending on channel %d", channel_id);
    shared().SetLastError(kViEBaseUnknownError);
    return -1;
  }
  if (encoder != nullptr) {
    // Sending starts with a key frame.
    encoder->SendKeyFrame();
    encoder->Restart();
  }
  return 0;
}

int32_t ViEBaseImpl::StopSend(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "channel: %d", channel_id);
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViEBaseInvalidChannelId, "Channel %d does not exist");
  if (channel == nullptr) return -1;
  // Only the channel's sending stops; the encoder is neither paused nor stopped here. The
  // channel's own error number goes to the log alone, and the caller sees -1 with
  // kViEBaseUnknownError.
  const int32_t result = channel->StopSend();
  if (result != 0) {
    VIE_LOG(kError, TraceId(channel_id), "Could not stop sending on channel %d", channel_id);
    VIE_LOG(kError, TraceId(channel_id), "Could not stop sending on channel %d. error:%d", channel_id, result);
    shared().SetLastError(kViEBaseUnknownError);
    return -1;
  }
  return 0;
}

namespace {
// Shared by the two ways of starting reception, which differ only in the channel method passed as
// `start`. Both are refused while the channel's socket is already receiving, with a last error of
// its own so that the caller can tell a repeated start from a failed one. Any non-zero result of
// `start` becomes -1.
template <class Fn>
int32_t StartReceiving(ViESharedData& shared, int32_t channel_id, Fn&& start) {
  ChannelCall call(shared);
  ViEChannel* channel = call.Channel(channel_id, kViEBaseInvalidChannelId, "Channel %d does not exist");
  if (channel == nullptr) return -1;
  if (channel->IsSocketReceiving()) {
    VIE_LOG(kError, shared.TraceId(channel_id), "Channel %d already receive.", channel_id);
    shared.SetLastError(kViEBaseAlreadyReceiving);
    return -1;
  }
  if (start(*channel) != 0) {
    VIE_LOG(kError, shared.TraceId(channel_id), "StartReceive failed");
    shared.SetLastError(kViEBaseUnknownError);
    return -1;
  }
  return 0;
}

// Runs fn on the channel while the lookup object is alive, so fn must not keep the reference. The
// result of fn is returned unchanged and a failure in it records no last error here, unlike in
// StartReceiving. A -1 can thus mean either a missing channel or a refusal by the channel itself.
template <class Fn>
int32_t Forward(ViESharedData& shared, int32_t channel_id, Fn&& fn) {
  ChannelCall call(shared);
  ViEChannel* channel = call.Channel(channel_id, kViEBaseInvalidChannelId, "Channel %d does not exist");
  return channel == nullptr ? -1 : fn(*channel);
}
}  // namespace

int32_t ViEBaseImpl::StartReceive(int32_t channel_id) {
  return StartReceiving(shared(), channel_id, [](ViEChannel& c) { return c.StartReceive(); });
}

int32_t ViEBaseImpl::StartSocketReceive(int32_t channel_id) {
  return StartReceiving(shared(), channel_id, [](ViEChannel& c) { return c.StartSocketReceive(); });
}

int32_t ViEBaseImpl::StopReceive(int32_t channel_id) {
  return Forward(shared(), channel_id, [](ViEChannel& c) { return c.StopReceive(); });
}

int32_t ViEBaseImpl::StopSocketReceive(int32_t channel_id) {
  return Forward(shared(), channel_id, [](ViEChannel& c) { return c.StopSocketReceive(); });
}

int32_t ViEBaseImpl::StartDecode(int32_t channel_id) {
  return Forward(shared(), channel_id, [](ViEChannel& c) { return c.StartDecode(); });
}

int32_t ViEBaseImpl::StopDecode(int32_t channel_id) {
  return Forward(shared(), channel_id, [](ViEChannel& c) { return c.StopDecode(); });
}

int32_t ViEBaseImpl::IsDecodeThreadAlive(int32_t channel_id) {
  // There are three answers: 1 for a running thread, 0 for none and -1 for a missing channel.
  // Compare with 1, since a plain non-zero test would take a missing channel for a live thread.
  return Forward(shared(), channel_id, [](ViEChannel& c) { return c.IsDecodeThreadAlive() ? 1 : 0; });
}

// Connections belong to the transport mode; the NetATE mode has none.
int32_t ViEBaseImpl::CreateConnection(int32_t type, uint32_t& connection_id) {
  // The connection calls hand back the mode's result as it is. They do not check for Init and
  // record no last error, and the mode alone judges the ids.
  return shared().channel_manager().transport_mode().CreateConnection(type, connection_id);
}
int32_t ViEBaseImpl::DeleteConnection(int32_t type, uint32_t connection_id) {
  return shared().channel_manager().transport_mode().DeleteConnection(type, connection_id);
}
int32_t ViEBaseImpl::AddConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                         uint32_t connection_id) {
  return shared().channel_manager().transport_mode().AddConnectionStream(encoder_channel, decoder_channel, type,
                                                                         connection_id);
}
int32_t ViEBaseImpl::RemoveConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                            uint32_t connection_id) {
  return shared().channel_manager().transport_mode().RemoveConnectionStream(encoder_channel, decoder_channel, type,
                                                                            connection_id);
}

// Recording works on the encoder of a channel (is_encoder) or on what the channel itself decodes.
template <class OnEncoder, class OnChannel>
int32_t ViEBaseImpl::Recording(int32_t channel_id, bool is_encoder, OnEncoder&& on_encoder, OnChannel&& on_channel) {
  // Exactly one of the two functions runs, inside the lifetime of the lookup. With is_encoder set
  // only the encoder is looked up, so a channel that exists but has no encoder answers -1.
  ChannelCall call(shared());
  if (is_encoder) {
    ViEEncoder* encoder = call.Encoder(channel_id, kViEBaseInvalidChannelId, "channel  encoder(%d) doesn't exist");
    return encoder == nullptr ? -1 : on_encoder(*encoder);
  }
  ViEChannel* channel = call.Channel(channel_id, kViEBaseInvalidChannelId, "channel decoder(%d) doesn't exist");
  return channel == nullptr ? -1 : on_channel(*channel);
}

int32_t ViEBaseImpl::InitRecordParams(int32_t channel_id, RecordParams* params, bool is_encoder) {
  // Null params and params holding a null record mean the same thing: the record is detached. The
  // encoder keeps the bare pointer, so the record must stay alive until it has been detached; on
  // the encoder side that call waits for a hand-over in progress, after which the record may go.
  StreamMemoryRecord* record = params != nullptr ? params->record : nullptr;
  return Recording(
      channel_id, is_encoder,
      [&](ViEEncoder& e) {
        e.InitRecordParams(record);
        return 0;
      },
      [&](ViEChannel& c) { return c.InitRecordParams(record); });
}

int32_t ViEBaseImpl::StartRecord(int32_t channel_id, bool is_encoder, bool external_source) {
  // On the encoder side a 0 does not mean that data is already being written: the record begins
  // with the first key frame after this call.
  return Recording(
      channel_id, is_encoder, [&](ViEEncoder& e) { return e.StartRecord(external_source); },
      [&](ViEChannel& c) { return c.StartRecord(external_source); });
}

int32_t ViEBaseImpl::PauseRecord(int32_t channel_id, bool is_encoder) {
  return Recording(
      channel_id, is_encoder,
      [](ViEEncoder& e) {
        // The encoder's pause returns nothing, so 0 says only that the target was found. Whether a
        // recording was running is not reported; StopRecord answers in the same way.
        e.PauseRecord();
        return 0;
      },
      [](ViEChannel& c) {
        c.PauseRecord();
        return 0;
      });
}

int32_t ViEBaseImpl::StopRecord(int32_t channel_id, bool is_encoder) {
  return Recording(
      channel_id, is_encoder,
      [](ViEEncoder& e) {
        e.StopRecord();
        return 0;
      },
      [](ViEChannel& c) {
        c.StopRecord();
        return 0;
      });
}

// Looks the channel up through the manager, runs fn on it and logs around it. Answer::kNone turns
// every outcome into 0, a missing channel included; otherwise the caller gets fn's result, or
// `missing` when there is no channel. For an unknown id SetNetATESendBitrateRange therefore
// answers 0 and SetQRLConnectModeParam answers -1. No last error is recorded here.
template <class Fn>
int32_t ViEBaseImpl::ToChannelRow(int32_t channel_id, Answer answer, int32_t missing, BeginLine begin, Fn&& fn) {
  if (begin == BeginLine::kCompact) {
    VIE_LOG(kInfo, TraceId(channel_id), "begin, channelId:%d", channel_id);
  } else if (begin == BeginLine::kSpaced) {
    VIE_LOG(kInfo, TraceId(channel_id), "begin, channelId: %d", channel_id);
  }
  // A separate flag is needed because fn may return any number, so the result of WithChannel alone
  // could not tell a missing channel from a failing fn.
  bool found = false;
  const int32_t result = shared().channel_manager().WithChannel(channel_id, [&](ViEChannel& channel) {
    found = true;
    return fn(channel);
  });
  if (!found) {
    VIE_LOG(kInfo, TraceId(channel_id), "end, channel not exist");
    return answer == Answer::kNone ? 0 : missing;
  }
  // The end line carries no result. With Answer::kNone a refusal by fn shows neither in the return
  // value nor here.
  VIE_LOG(kInfo, TraceId(channel_id), "end");
  return answer == Answer::kNone ? 0 : result;
}

// A channel that exists but has no transport yields -1 from the inner function, not `missing`,
// since the channel itself was found. With Answer::kNone that -1 is turned into 0 as well.
template <class Fn>
int32_t ViEBaseImpl::ToTransport(int32_t channel_id, Fn&& fn, Answer answer, int32_t missing, BeginLine begin) {
  return ToChannelRow(channel_id, answer, missing, begin,
                      [&](ViEChannel& channel) { return channel.transport() ? fn(*channel.transport()) : -1; });
}

int32_t ViEBaseImpl::SetJBParam(int32_t channel_id, int32_t min_depth, int32_t max_depth) {
  // Goes through Forward and not ToTransport, so a missing channel is reported through ChannelCall
  // with kViEBaseInvalidChannelId, and no begin and end lines are logged. SetQRLParam does the
  // same.
  return Forward(shared(), channel_id,
                 [&](ViEChannel& c) { return c.transport() ? c.transport()->SetJBParam(min_depth, max_depth) : -1; });
}

int32_t ViEBaseImpl::SetQRLParam(int32_t channel_id, const QrlParams& params) {
  return Forward(shared(), channel_id, [&](ViEChannel& c) {
    // Of the whole parameter record only the frame build delay is passed on; other fields have no
    // effect through this call.
    return c.transport() ? c.transport()->SetQRLParam(params.frame_build_delay_ms) : -1;
  });
}

int32_t ViEBaseImpl::GetVideoProfile(int32_t channel_id, VideoProfile& profile) {
  if (!CheckInitialized()) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViEBaseInvalidChannelId, "channel %d doesn't exist");
  return channel == nullptr ? -1 : channel->GetVideoProfile(profile.profile);
}

void ViEBaseImpl::SetEnable16BitCrop(int32_t channel_id, bool enable) {
  ChannelCall call(shared());
  if (call.Channel(channel_id, kViEBaseInvalidChannelId, "Channel %d does not exist") == nullptr) return;
  ViEEncoder* encoder = call.Encoder(channel_id, 0, "Could not find encoder for channel %d");
  if (encoder == nullptr) return;
  // The encoder comes first, and a channel without one returns above, so the transport is not told
  // either. ToTransport enters the channel manager again while `call` is still in scope, so the
  // manager has to admit a nested lookup on the same thread. The transport's result is dropped.
  encoder->SetEnable16BitCrop(enable);
  ToTransport(channel_id, [&](ChannelTransport& t) { return t.Set16BitCrop(enable); });
}

int32_t ViEBaseImpl::UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) {
  // The manager takes the new type before the encoder is touched. For types other than 2 this is
  // the whole job, and no encoder is needed.
  if (shared().channel_manager().UpdateRtpStreamTypePadding(channel_id, stream_type) != 0) {
    VIE_LOG(kError, TraceId(), "update rtp stream type failed");
    return -1;
  }
  // Stream type 2 carries no new pictures: the encoder repeats its last one.
  if (stream_type != 2) return 0;
  ChannelCall call(shared());
  if (call.Channel(channel_id, 0, "channel %d doesn't exist") == nullptr) return -1;
  ViEEncoder* encoder = call.Encoder(channel_id, 0, "encoder doesn't exist");
  if (encoder == nullptr) return -1;
  // Calling this again with type 2 is harmless, because the encoder answers 0 when its repeat
  // thread already runs. This method has no branch that ends the repeat for another type; on the
  // encoder it lasts until StopEncoding.
  if (encoder->StartDeliverLastFrame() != 0) {
    VIE_LOG(kError, TraceId(), "start deliver no stream frames failed");
    return -1;
  }
  return 0;
}

int32_t ViEBaseImpl::SetNetATESendParam(int32_t channel_id, const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  // The parameters go to three places in turn: the channel's transport, the encoder by way of the
  // transport mode, and the mode's own connect setting. None of the results reaches the caller,
  // who gets 0 even for an unknown channel.
  ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetSendParams(params); }, Answer::kNone, 0, BeginLine::kCompact);
  {
    ViEChannelManagerScoped scope(shared().channel_manager());
    if (ViEEncoder* encoder = scope.Encoder(channel_id)) {
      shared().channel_manager().transport_mode().SendParamsSet(*encoder, params);
    }
  }
  // The connect mode is set without a channel id, so it belongs to the transport mode as a whole:
  // the last call wins for all channels. It is also set when channel_id names no channel.
  shared().channel_manager().transport_mode().SetConnectMode(params.eConnectMode);
  return 0;
}
int32_t ViEBaseImpl::GetNetATESendParam(int32_t channel_id, OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.GetSendParams(params); });
}
int32_t ViEBaseImpl::SetNetATERecvParam(int32_t channel_id, const OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRecvParams(params); });
}
int32_t ViEBaseImpl::GetNetATERecvParam(int32_t channel_id, OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.GetRecvParams(params); });
}
int32_t ViEBaseImpl::SetQRLConnectModeParam(int32_t channel_id, int32_t local, int32_t remote) {
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetQRLConnectModeParam(local, remote); }, Answer::kResult, -1,
      BeginLine::kCompact);
}
int32_t ViEBaseImpl::EnableRTCP(int32_t channel_id, bool enable) {
  // RTCP is switched on the channel itself, so this uses ToChannelRow directly and works without a
  // transport check here.
  return ToChannelRow(channel_id, Answer::kResult, -1, BeginLine::kCompact,
                      [&](ViEChannel& c) { return c.EnableRTCP(enable); });
}
int32_t ViEBaseImpl::SetNetATESendBitrateRange(int32_t channel_id, uint32_t min_kbps, uint32_t max_kbps) {
  // The caller gets 0 whether or not the transport accepts the range, and also for an unknown
  // channel. The flow control, rate adjustment and Wi-Fi setters below answer in the same way.
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetBitrateRange(min_kbps, max_kbps); }, Answer::kNone, 0,
      BeginLine::kCompact);
}
int32_t ViEBaseImpl::SetNetATEFlowCtrlBitrate(int32_t channel_id, uint32_t kbps) {
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetFlowCtrlBitrate(kbps); }, Answer::kNone, 0,
      BeginLine::kCompact);
}
int32_t ViEBaseImpl::SetOverAdjRate(int32_t channel_id, float rate) {
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetOverAdjRate(rate); }, Answer::kNone, 0, BeginLine::kCompact);
}
int32_t ViEBaseImpl::SetNetATEWIFIInfo(int32_t channel_id, int32_t rssi, int32_t link_speed, int32_t frequency,
                                       const char* bssid) {
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetWIFIInfo(rssi, link_speed, frequency, bssid); }, Answer::kNone,
      0, BeginLine::kCompact);
}
int32_t ViEBaseImpl::SetAssignedTMMBR(int32_t channel_id, uint32_t kbps, uint32_t max_kbps) {
  // Both rates go to the transport mode first, without a channel id, so they take effect there
  // even when the channel turns out to be missing. The channel's transport then receives only
  // kbps, not the maximum.
  shared().channel_manager().transport_mode().SetDataChannelTMMBRandmaxBR(kbps, max_kbps);
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId,
                     [&](ViEChannel& c) { return c.transport() ? c.transport()->SetAssignedTMMBR(kbps) : -1; });
}
int32_t ViEBaseImpl::GetAssignedTMMBR(int32_t channel_id, uint32_t& kbps) {
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId,
                     [&](ViEChannel& c) { return c.transport() ? c.transport()->GetAssignedTMMBR(kbps) : -1; });
}
int32_t ViEBaseImpl::SetStreamIDLastest(int32_t channel_id, uint64_t stream_id, int32_t) {
  // The begin line is written here because it includes the stream id, and BeginLine::kOwn keeps
  // ToChannelRow from adding another. The cast affects the log only: an id of 18446744073709551615
  // prints as -1, while the channel gets the unsigned value. The unnamed last argument is ignored.
  VIE_LOG(kInfo, TraceId(channel_id), "begin, channelId :%d streamID:%lld", channel_id,
          static_cast<long long>(stream_id));
  return ToChannelRow(channel_id, Answer::kResult, kViEBaseInvalidChannelId, BeginLine::kOwn,
                      [&](ViEChannel& c) { return c.SetStreamIDLastest(stream_id); });
}
int32_t ViEBaseImpl::SetRecvNetChrParams(int32_t channel_id, int32_t value) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRecvNetChrParams(value); });
}
int32_t ViEBaseImpl::SetSendNetChrParams(int32_t channel_id, int32_t value) {
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.SetSendNetChrParams(value); }, Answer::kNone, 0,
      BeginLine::kCompact);
}
int32_t ViEBaseImpl::SetNetATERTPExtHeadHARQID(int32_t channel_id, int32_t type, int32_t id) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRTPExtHeadHARQID(type, id); });
}
int32_t ViEBaseImpl::SetNetATERTPExtHeadStreamID(int32_t channel_id, int32_t type, int32_t id, uint64_t stream_id,
                                                 int32_t) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRTPExtHeadStreamID(type, id, stream_id); });
}
int32_t ViEBaseImpl::SetNetATESendRtpSeq(int32_t channel_id, uint16_t sequence) {
  // The caller can get four outcomes: 0 when the number was set, kViESrtpSequenceUsed when SRTP
  // rules it out, -1 when there is no transport or it refuses, and again 0 when the channel does
  // not exist. The SRTP check runs before the transport is touched, so a refused number leaves the
  // transport's sequence as it was.
  return ToChannelRow(channel_id, Answer::kResult, 0, BeginLine::kSpaced, [&](ViEChannel& channel) {
    // A number set back would send new payloads under SRTP indices, and so keystreams, already used.
    if (!channel.sender().SrtpTakesNextSequence(sequence)) {
      VIE_LOG(kError, TraceId(channel_id), "SetNetATESendRtpSeq %u refused: SRTP has sent under it", sequence);
      return kViESrtpSequenceUsed;
    }
    if (!channel.transport() || channel.transport()->SetSendRtpSeq(sequence) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "SetNetATESendRtpSeq %u failed: the channel sends nothing", sequence);
      return -1;
    }
    return 0;
  });
}
int32_t ViEBaseImpl::SetNetATERecvCVOID(int32_t channel_id, int32_t id) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRecvCVOID(id); });
}
int32_t ViEBaseImpl::SetNetATERtpExtHeader(int32_t channel_id, bool enable) {
  // Both sides must agree on the extension: the transport writes it and the encoder deducts it
  // from its rate. At 100 packets a second the headers cost 100 x 12 x 8 = 9.6 kbit/s without it
  // and 100 x 28 x 8 = 22.4 kbit/s with it. The answer is 0 even if neither side was found.
  ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRtpExtHeader(enable); });
  ChannelCall call(shared());
  if (ViEEncoder* encoder = call.Encoder(channel_id, 0, nullptr)) encoder->SetRtpExtensionFlag(enable);
  return 0;
}
int32_t ViEBaseImpl::SetNetATEFirRespondInterval(int32_t channel_id, int32_t interval_ms) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetFirRespondInterval(interval_ms); });
}
int32_t ViEBaseImpl::SetNETATERecvRTPExtHeadHARQID(int32_t channel_id, int32_t type, int32_t id) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRecvRTPExtHeadHARQID(type, id); });
}
int32_t ViEBaseImpl::SetNETATERecvRTPExtHeadStreamID(int32_t channel_id, int32_t type, int32_t id) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRecvRTPExtHeadStreamID(type, id); });
}
int32_t ViEBaseImpl::SetNETATERecvTMMBR(int32_t channel_id, int32_t message, uint32_t kbps) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.SetRecvTMMBR(message, kbps); });
}
int32_t ViEBaseImpl::SetInitFirSeq(int32_t channel_id, int32_t sequence) {
  return ToTransport(channel_id, [&](ChannelTransport& t) { return t.InitFirSeq(sequence); });
}
int32_t ViEBaseImpl::SetPaddingSwitch(int32_t channel_id, int32_t value) {
  // Any non-zero value switches padding on. The mode's outcome is not reported.
  shared().channel_manager().transport_mode().SetPaddingSwitch(channel_id, value != 0);
  return 0;
}
// Accepts and ignores its arguments; the 0 does not mean that anything was set.
int32_t ViEBaseImpl::SetReservedParam(int32_t, int32_t, int32_t) { return 0; }
void ViEBaseImpl::SetReservedValue(int32_t value) { shared().channel_manager().SetReservedValue(value); }

int32_t ViEBaseImpl::RecvTmmbrCallback(int32_t channel_id, const EngineNotify& notify) {
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId,
                     [&](ViEChannel& c) { return c.transport() ? c.transport()->RecvTmmbrCallback(notify) : -1; });
}
int32_t ViEBaseImpl::SenderTmmbrCallback(int32_t channel_id, const EngineNotify& notify) {
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId,
                     [&](ViEChannel& c) { return c.transport() ? c.transport()->SenderTmmbrCallback(notify) : -1; });
}
int32_t ViEBaseImpl::RecvStreamIdChangeCallback(int32_t channel_id, const EngineNotify& notify) {
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId, [&](ViEChannel& c) {
    // The transport is offered the callback first, and its acceptance ends the call. If it
    // declines although it has a receiving side, the channel keeps the callback itself; without a
    // transport or a receiving side nothing could raise the event, so the registration fails with
    // -1.
    if (c.transport() != nullptr && c.transport()->RecvStreamIdChangeCallback(notify)) return 0;
    if (c.transport() == nullptr || !c.transport()->HasReceive()) {
      VIE_LOG(kError, TraceId(), "RecvStreamIdChangeCallback _pRecvNetATE is NULL!");
      return -1;
    }
    c.SetStreamIdChangeNotify(notify);
    return 0;
  });
}
int32_t ViEBaseImpl::RecvDecoderFrameChgCallback(int32_t channel_id, const EngineNotify& notify) {
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId, [&](ViEChannel& c) {
    // Sizes come from the decoder: a channel without one can never raise the event.
    if (!c.HasDecoder()) {
      VIE_LOG(kError, TraceId(), "RecvDecoderFrameChgCallback _vcm is invalid!");
      return -1;
    }
    c.SetDecodedSizeNotify(notify);
    return 0;
  });
}
int32_t ViEBaseImpl::RecvStreamChangeCallback(int32_t channel_id, const EngineNotify& notify) {
  return ToChannelOr(channel_id, kViEBaseInvalidChannelId, [&](ViEChannel& c) {
    // Stored on the channel with no condition, unlike the two registrations above, so it can be
    // made before a transport or a decoder exists.
    c.SetStreamChangeNotify(notify);
    return 0;
  });
}
int32_t ViEBaseImpl::RegisterForceKeyFrameCallback(int32_t channel_id, const EngineNotify& notify) {
  return ToTransport(
      channel_id, [&](ChannelTransport& t) { return t.RegisterForceKeyFrameCallback(notify); }, Answer::kResult, -1);
}
int32_t ViEBaseImpl::SetNoStreamFramesSentCB(int32_t channel_id, const EngineNotify& notify) {
  // This call and the connection and remote status calls after it go straight to the transport
  // mode. No channel is looked up here, so an unknown id is the mode's to judge, and its result is
  // returned unchanged.
  return shared().channel_manager().transport_mode().SetNoStreamFramesSentCB(channel_id, notify);
}
int32_t ViEBaseImpl::RegisterConnectionBandwidthNotifyCallback(uint32_t connection_id, const EngineNotify& notify) {
  return shared().channel_manager().transport_mode().RegisterConnectionBandwidthNotifyCallback(connection_id, notify);
}
int32_t ViEBaseImpl::UpdateRemoteStreamStatus(int32_t channel_id, int32_t status) {
  return shared().channel_manager().transport_mode().UpdateRemoteStreamStatus(channel_id, status);
}

int32_t ViEBaseImpl::SetBweParams(const BweParams& params) {
  // The bandwidth estimation settings, the data channel status and the callback carry no channel
  // id: they apply to the transport mode as a whole.
  return shared().channel_manager().transport_mode().SetBweParams(params);
}
int32_t ViEBaseImpl::SetDataChannelStatus(int32_t status) {
  return shared().channel_manager().transport_mode().SetDataChannelStatus(status);
}
int32_t ViEBaseImpl::RegisterBWEChangedCallback(BWEChangedCallback* callback) {
  return shared().channel_manager().transport_mode().RegisterBWEChangedCallback(callback);
}
int32_t ViEBaseImpl::GetNetInfoStatistics(NetInfoStatistics& stats) {
  // The mode's getter reports no outcome that is passed on, so the 0 does not show whether stats
  // was filled. The same holds for the two getters below when the connection id is unknown;
  // callers should initialize the record beforehand.
  shared().channel_manager().transport_mode().GetNetInfoStatistics(stats);
  return 0;
}
int32_t ViEBaseImpl::GetSendNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) {
  shared().channel_manager().transport_mode().GetSendNetInfoStatistics(connection_id, stats);
  return 0;
}
int32_t ViEBaseImpl::GetRecvNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) {
  shared().channel_manager().transport_mode().GetRecvNetInfoStatistics(connection_id, stats);
  return 0;
}

}  // namespace ovx_engine
