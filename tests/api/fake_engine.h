/*
 * The code under test asks this factory for an engine, then hands that engine back to ask for each
 * interface. The engine is only an empty token, and the interfaces are mock members of the same
 * FakeEngine object. Tests reach those public members directly to set expectations, and use the
 * plain fields beside them to choose failures or read back counts. The constructor adds two
 * working defaults: channel creation hands out ids, and renderer creation answers a non-null
 * pointer. Everything is held by value, so the fake must outlive any code keeping a pointer it
 * gave out, and expectations must be set before the calls they cover.
 */
#pragma once
// A fake engine for the interface layer's tests: every engine interface is a mock that answers 0 (or null)
// unless a test says otherwise, behind an engine factory the tests install in place of the real engine.
#include <gmock/gmock.h>

#include <cstdint>

#include "api/engine_factory.h"
#include "support/simulated_clock.h"
#include "video_engine/interfaces/video_engine.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_encryption.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_image_process.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_test {

using namespace ovx_engine;

// Each mocked signature carries override, so a virtual that changes or disappears in the interface
// stops the build here instead of leaving a mock that nothing calls. An unscripted gMock call
// returns zero, null or nothing and leaves reference and pointer outputs exactly as the caller had
// them. A test whose code reads an output must therefore script an action that writes it, such as
// SetArgReferee for a reference or SetArgPointee for a pointer. The same holds for the mocks
// below.
class MockViEBase : public ViEBase {
 public:
  ~MockViEBase() override = default;
  // A plain override rather than a mock, so tests can set no expectation on it and the code under
  // test may call it any number of times. The object is a member of FakeEngine, so releasing frees
  // nothing and the pointer stays usable afterwards. The other mocks repeat this.
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, Init, (), (override));
  // Not linked to the other mocks: making StartSend return -1, for instance, leaves this at 0. A
  // test that checks how an engine error is reported must script both the failing call and the
  // code answered here.
  MOCK_METHOD(int32_t, LastError, (), (override));
  // FakeEngine's constructor gives this a default that writes the next id and returns 0, ignoring
  // the data type. An EXPECT_CALL without an action still uses that default, but one with its own
  // action, such as Return(0), replaces it, and then channel_id is not written unless that action
  // does so.
  MOCK_METHOD(int32_t, CreateChannel, (int32_t & channel_id, ChannelDataType data_type), (override));
  // Unlike the two plain create calls, this has no id-giving default: it answers 0 and leaves
  // channel_id as it was. A test that goes on to use the new channel has to write the id itself.
  MOCK_METHOD(int32_t, CreateChannelFromOriginal, (int32_t & channel_id, int32_t original_channel_id), (override));
  // Deleting does not give the id back to the fake. After two creations gave 0 and 1, deleting 0
  // and creating again gives 2, so an id seen in a later call names one channel for the whole
  // test.
  MOCK_METHOD(int32_t, DeleteChannel, (int32_t channel_id), (override));
  // Draws on the same counter as CreateChannel, so encoder and decoder ids do not overlap: a
  // CreateChannel followed by a CreateDecChannel gives 0 and then 1.
  MOCK_METHOD(int32_t, CreateDecChannel, (int32_t & channel_id, ChannelDataType data_type), (override));
  MOCK_METHOD(int32_t, DeleteDecChannel, (int32_t channel_id), (override));
  // Both ids are int32_t, so the compiler cannot catch them swapped. Because the fake numbers both
  // kinds from one sequence, a test can: with encoder 0 and decoder 1, an expectation of (0, 1)
  // fails on a call with (1, 0).
  MOCK_METHOD(int32_t, ConnectEncDecChannel, (int32_t encoder_channel, int32_t decoder_channel), (override));
  MOCK_METHOD(int32_t, DisconnectEncDecChannel, (int32_t encoder_channel, int32_t decoder_channel), (override));
  // The counts come back through pointers, so script them with SetArgPointee. They are not derived
  // from the channels the fake has created; unscripted, the caller's variables keep their old
  // values.
  MOCK_METHOD(int32_t, GetChannelNum, (int32_t * encoder_channels, int32_t* decoder_channels), (override));
  MOCK_METHOD(int32_t, StartSend, (int32_t channel_id, ChannelDataType data_type), (override));
  MOCK_METHOD(int32_t, StopSend, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StartReceive, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StopReceive, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StartSocketReceive, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StopSocketReceive, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StartDecode, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StopDecode, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, IsDecodeThreadAlive, (int32_t channel_id), (override));
  // Connection ids get no default of their own. A call answers 0 with connection_id untouched, so
  // two connections look alike to the code under test unless the test writes different ids.
  MOCK_METHOD(int32_t, CreateConnection, (int32_t type, uint32_t& connection_id), (override));
  MOCK_METHOD(int32_t, DeleteConnection, (int32_t type, uint32_t connection_id), (override));
  MOCK_METHOD(int32_t, AddConnectionStream,
              (int32_t encoder_channel, int32_t decoder_channel, int32_t type, uint32_t connection_id), (override));
  MOCK_METHOD(int32_t, RemoveConnectionStream,
              (int32_t encoder_channel, int32_t decoder_channel, int32_t type, uint32_t connection_id), (override));
  MOCK_METHOD(int32_t, InitRecordParams, (int32_t channel_id, RecordParams* params, bool is_encoder), (override));
  MOCK_METHOD(int32_t, StartRecord, (int32_t channel_id, bool is_encoder, bool external_source), (override));
  MOCK_METHOD(int32_t, PauseRecord, (int32_t channel_id, bool is_encoder), (override));
  MOCK_METHOD(int32_t, StopRecord, (int32_t channel_id, bool is_encoder), (override));
  MOCK_METHOD(int32_t, SetJBParam, (int32_t channel_id, int32_t min_depth, int32_t max_depth), (override));
  MOCK_METHOD(int32_t, SetQRLParam, (int32_t channel_id, const QrlParams& params), (override));
  MOCK_METHOD(int32_t, GetVideoProfile, (int32_t channel_id, VideoProfile& profile), (override));
  // With no return value there is no failure to script; only an expectation can show that the call
  // was made and with which flag. SetReservedValue below is the same.
  MOCK_METHOD(void, SetEnable16BitCrop, (int32_t channel_id, bool enable), (override));
  MOCK_METHOD(int32_t, UpdateRtpStreamTypePadding, (int32_t channel_id, int32_t stream_type), (override));
  MOCK_METHOD(int32_t, SetNetATESendParam, (int32_t channel_id, const OVX_V_NetATE_SEND_PARAMS_STRU& params),
              (override));
  MOCK_METHOD(int32_t, GetNetATESendParam, (int32_t channel_id, OVX_V_NetATE_SEND_PARAMS_STRU& params), (override));
  MOCK_METHOD(int32_t, SetNetATERecvParam, (int32_t channel_id, const OVX_V_NetATE_RECV_PARAMS_STRU& params),
              (override));
  MOCK_METHOD(int32_t, GetNetATERecvParam, (int32_t channel_id, OVX_V_NetATE_RECV_PARAMS_STRU& params), (override));
  MOCK_METHOD(int32_t, SetQRLConnectModeParam, (int32_t channel_id, int32_t local, int32_t remote), (override));
  MOCK_METHOD(int32_t, EnableRTCP, (int32_t channel_id, bool enable), (override));
  MOCK_METHOD(int32_t, SetNetATESendBitrateRange, (int32_t channel_id, uint32_t min_kbps, uint32_t max_kbps),
              (override));
  MOCK_METHOD(int32_t, SetNetATEFlowCtrlBitrate, (int32_t channel_id, uint32_t kbps), (override));
  MOCK_METHOD(int32_t, SetOverAdjRate, (int32_t channel_id, float rate), (override));
  // gMock compares a plain const char* argument by address, so match bssid with StrEq when its
  // text is what matters.
  MOCK_METHOD(int32_t, SetNetATEWIFIInfo,
              (int32_t channel_id, int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid), (override));
  MOCK_METHOD(int32_t, SetAssignedTMMBR, (int32_t channel_id, uint32_t kbps, uint32_t reserved), (override));
  MOCK_METHOD(int32_t, GetAssignedTMMBR, (int32_t channel_id, uint32_t& kbps), (override));
  MOCK_METHOD(int32_t, SetStreamIDLastest, (int32_t channel_id, uint64_t stream_id, int32_t reserved), (override));
  MOCK_METHOD(int32_t, SetRecvNetChrParams, (int32_t channel_id, int32_t value), (override));
  MOCK_METHOD(int32_t, SetSendNetChrParams, (int32_t channel_id, int32_t value), (override));
  MOCK_METHOD(int32_t, SetNetATERTPExtHeadHARQID, (int32_t channel_id, int32_t type, int32_t id), (override));
  // stream_id is 64 bits wide while the ids beside it are 32. Testing with a value above 32 bits,
  // such as 0x100000001, shows a caller that narrows it, since that would arrive as 1.
  MOCK_METHOD(int32_t, SetNetATERTPExtHeadStreamID,
              (int32_t channel_id, int32_t type, int32_t id, uint64_t stream_id, int32_t service), (override));
  MOCK_METHOD(int32_t, SetNetATESendRtpSeq, (int32_t channel_id, uint16_t sequence), (override));
  MOCK_METHOD(int32_t, SetNetATERecvCVOID, (int32_t channel_id, int32_t id), (override));
  MOCK_METHOD(int32_t, SetNetATERtpExtHeader, (int32_t channel_id, bool enable), (override));
  MOCK_METHOD(int32_t, SetNetATEFirRespondInterval, (int32_t channel_id, int32_t interval_ms), (override));
  MOCK_METHOD(int32_t, SetNETATERecvRTPExtHeadHARQID, (int32_t channel_id, int32_t type, int32_t id), (override));
  MOCK_METHOD(int32_t, SetNETATERecvRTPExtHeadStreamID, (int32_t channel_id, int32_t type, int32_t id), (override));
  MOCK_METHOD(int32_t, SetNETATERecvTMMBR, (int32_t channel_id, int32_t message, uint32_t kbps), (override));
  MOCK_METHOD(int32_t, SetInitFirSeq, (int32_t channel_id, int32_t sequence), (override));
  MOCK_METHOD(int32_t, SetPaddingSwitch, (int32_t channel_id, int32_t value), (override));
  MOCK_METHOD(int32_t, SetReservedParam, (int32_t channel_id, int32_t a, int32_t b), (override));
  MOCK_METHOD(void, SetReservedValue, (int32_t value), (override));
  // The mock stores nothing, so a notification registered through this or the registrations after
  // it is dropped when the call returns. A test that wants to fire one must keep it from the
  // notify argument in its own action.
  MOCK_METHOD(int32_t, RecvTmmbrCallback, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, SenderTmmbrCallback, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, RecvStreamIdChangeCallback, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, RecvDecoderFrameChgCallback, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, RecvStreamChangeCallback, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, RegisterForceKeyFrameCallback, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, SetNoStreamFramesSentCB, (int32_t channel_id, const EngineNotify& notify), (override));
  MOCK_METHOD(int32_t, RegisterConnectionBandwidthNotifyCallback, (uint32_t connection_id, const EngineNotify& notify),
              (override));
  MOCK_METHOD(int32_t, UpdateRemoteStreamStatus, (int32_t channel_id, int32_t status), (override));
  MOCK_METHOD(int32_t, SetBweParams, (const BweParams& params), (override));
  MOCK_METHOD(int32_t, SetDataChannelStatus, (int32_t status), (override));
  MOCK_METHOD(int32_t, RegisterBWEChangedCallback, (BWEChangedCallback * callback), (override));
  // This one takes no id, while the send and receive versions after it are keyed by connection_id
  // and not by channel. The matchers of those two should therefore use the id the test wrote in
  // CreateConnection.
  MOCK_METHOD(int32_t, GetNetInfoStatistics, (NetInfoStatistics & stats), (override));
  MOCK_METHOD(int32_t, GetSendNetInfoStatistics, (uint32_t connection_id, NetInfoStatistics& stats), (override));
  MOCK_METHOD(int32_t, GetRecvNetInfoStatistics, (uint32_t connection_id, NetInfoStatistics& stats), (override));
};

// Capture calls are keyed by capture_id, but the fake allots no such ids. Each Allocate call
// answers 0 with its output unwritten, so a test with more than one device must write distinct ids
// to tell their later calls apart.
class MockViECapture : public ViECapture {
 public:
  ~MockViECapture() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, RefreshCaptureDevices, (), (override));
  // The unscripted answer of 0 here reads as a count, so by default there are no capture devices.
  // To present some, script this together with GetCaptureDevice, since neither knows what the
  // other answers.
  MOCK_METHOD(int32_t, NumberOfCaptureDevices, (), (override));
  // Both text outputs are caller buffers with their own lengths, and the default writes to
  // neither. An action that fills them must stay within name_length and unique_id_length and end
  // each string with a zero byte.
  MOCK_METHOD(int32_t, GetCaptureDevice,
              (uint32_t list_number, char* name, uint32_t name_length, char* unique_id, uint32_t unique_id_length),
              (override));
  MOCK_METHOD(int32_t, NumberOfCapabilities, (const char* unique_id, uint32_t id_length), (override));
  MOCK_METHOD(int32_t, GetCaptureCapability,
              (const char* unique_id, uint32_t id_length, uint32_t index, CaptureCapability& capability), (override));
  MOCK_METHOD(int32_t, GetOrientation, (const char* unique_id, int32_t& orientation), (override));
  // This overload and the next share a name and differ in argument count, which is how an
  // expectation chooses between them: four matchers select the one opening by unique_id, two
  // select the one taking a capture module.
  MOCK_METHOD(int32_t, AllocateCaptureDevice,
              (const char* unique_id, uint32_t id_length, int32_t& capture_id, int32_t camera_mode), (override));
  MOCK_METHOD(int32_t, AllocateCaptureDevice, (VideoCaptureModule & module, int32_t& capture_id), (override));
  // Two outputs have to be scripted here, the id and the external pointer. Answering 0 alone
  // reports success while external still holds whatever the caller put there.
  MOCK_METHOD(int32_t, AllocateExternalCaptureDevice, (int32_t & capture_id, ViEExternalCapture*& external),
              (override));
  MOCK_METHOD(int32_t, AllocatePullCaptureDevice, (int32_t & capture_id, ExternalPullSource* source), (override));
  MOCK_METHOD(int32_t, AllocateScreenCaptureDevice, (int32_t & capture_id), (override));
  MOCK_METHOD(int32_t, ReleaseCaptureDevice, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, ConnectCaptureDevice, (int32_t capture_id, int32_t channel_id), (override));
  MOCK_METHOD(int32_t, DisconnectCaptureDevice, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, StartCapture, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, StopCapture, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, SetCaptureParams, (int32_t capture_id, const CaptureCapability& capability), (override));
  MOCK_METHOD(int32_t, GetCaptureParams, (int32_t capture_id, CaptureCapability& capability), (override));
  MOCK_METHOD(int32_t, SetCaptureProcessParams, (int32_t capture_id, const CaptureProcessParams& params), (override));
  MOCK_METHOD(int32_t, SetCapturePreviewDisplayMode, (int32_t capture_id, int32_t mode), (override));
  MOCK_METHOD(int32_t, SetDeinterleave, (int32_t capture_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, RotateCamera, (int32_t capture_id, int32_t fixed_layout, int32_t rotate_preview), (override));
  MOCK_METHOD(int32_t, CurrentDeviceCfgCap, (int32_t capture_id, CaptureCapability& capability), (override));
  // Answers null unless scripted. A scripted string must outlive the caller's use of it, because
  // the pointer is returned without copying the text; a literal meets this.
  MOCK_METHOD(const char*, CurrentDeviceName, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, GetChrCapStatistics, (int32_t capture_id, ChrCaptureStatistics& stats), (override));
  MOCK_METHOD(int32_t, SetChrCapStatistics, (int32_t capture_id, int32_t value), (override));
  MOCK_METHOD(int32_t, SetCapDevCfgStatus, (int32_t capture_id, int32_t status), (override));
  MOCK_METHOD(int32_t, SetCapturerFlag, (int32_t capture_id, int32_t value), (override));
  // The mock sees only the data pointer and does not read the picture. A test that cares about the
  // pixels must look at them inside the action, while the caller's buffer is certain to be there.
  MOCK_METHOD(int32_t, ViECaptureIncomingFrame,
              (int32_t capture_id, const uint8_t* data, const CaptureCapability& capability), (override));
  // The observer comes by reference, so a test that wants to call it back should store its address
  // in a lambda action. SaveArg would assign the object itself; it suits the registrations that
  // take a pointer, such as RegisterDeviceChangeCallback.
  MOCK_METHOD(int32_t, RegisterObserver, (int32_t capture_id, CaptureObserver& observer), (override));
  MOCK_METHOD(int32_t, DeregisterObserver, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, RegisterDeviceChangeCallback, (VideoCaptureDeviceChange * callback), (override));
  MOCK_METHOD(int32_t, DeregisterDeviceChangeCallback, (VideoCaptureDeviceChange * callback), (override));
  MOCK_METHOD(int32_t, RegisterCapFail, (CaptureFailNotify * notify), (override));
  MOCK_METHOD(int32_t, DeregisterCapFail, (), (override));
  MOCK_METHOD(int32_t, RegisterCapDataHook, (int32_t capture_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterCapDataHook, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, RegisterCapDataRenderHook, (int32_t capture_id, DataHook* hook, int32_t format), (override));
  MOCK_METHOD(int32_t, DeregisterCapDataRenderHook, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, RegisterCapFirFrame, (int32_t capture_id, CapFirFrame* callback), (override));
  MOCK_METHOD(int32_t, DeregisterCapFirFrame, (int32_t capture_id), (override));
  MOCK_METHOD(int32_t, SetCapOutPreRecord, (int32_t capture_id, DataHook* record), (override));
  MOCK_METHOD(int32_t, SetCapInputDataHook, (int32_t capture_id, DataHook* hook, int32_t target), (override));
  MOCK_METHOD(int32_t, SetCapInputPreRecord, (int32_t capture_id, DataHook* record, int32_t target), (override));
};

// Nothing set here can be read back by itself: a codec given to SetSendCodec is not what
// GetSendCodec returns, and an enable call changes no later answer. A test of a set-then-get path
// must script the get with the values it expects.
class MockViECodec : public ViECodec {
 public:
  ~MockViECodec() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, IsSupportHardCodec, (int32_t ignored), (override));
  MOCK_METHOD(int32_t, GetCodec, (uint8_t list_number, VideoCodec& codec), (override));
  // codec is a reference to the caller's object. To check many of its fields, copy it in the
  // action or match with Field, as the object may be gone or changed once the call is over.
  MOCK_METHOD(int32_t, SetSendCodec, (int32_t channel_id, const VideoCodec& codec, bool data_channel, int32_t ignored),
              (override));
  MOCK_METHOD(int32_t, GetSendCodec, (int32_t channel_id, VideoCodec& codec), (override));
  MOCK_METHOD(int32_t, SetReceiveCodec, (int32_t channel_id, const VideoCodec& codec), (override));
  MOCK_METHOD(int32_t, SendKeyFrame, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, ForceIdrRequest, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, SetResizeMode, (int32_t channel_id, int32_t mode), (override));
  MOCK_METHOD(int32_t, SetImageScaleType, (int32_t channel_id, int32_t type), (override));
  // Width and height are separate reference outputs at positions 2 and 3, counting from 0 as
  // SetArgReferee does. One action has to write both; kind can be matched to give different sizes
  // for different requests.
  MOCK_METHOD(int32_t, GetDecodedSize, (int32_t channel_id, DecodedSizeKind kind, uint32_t& width, uint32_t& height),
              (override));
  MOCK_METHOD(int32_t, EnableH264ComplexityControlQP, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, GetDecFrameRate, (int32_t channel_id, uint32_t kind, uint32_t& frame_rate), (override));
  MOCK_METHOD(int32_t, GetChrDecoderStatistics, (int32_t channel_id, ChrDecoderStatistics& stats), (override));
  MOCK_METHOD(int32_t, SetChrDecoderParams, (int32_t channel_id, const ChrDecoderParams& params), (override));
  MOCK_METHOD(int32_t, SetChrEncoderParams, (int32_t channel_id, const ChrEncoderParams& params), (override));
  MOCK_METHOD(int32_t, EnableARS, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableMotionDetect, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableEmptyFrame, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableProtectionType, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableARSCtrlSize, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableARSCtrlFps, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableARSCtrlFec, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, EnableComplementVideoARS, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, SetARSFramerateRange, (int32_t channel_id, uint32_t max_fps, uint32_t min_fps), (override));
  // The four arrays run in parallel and count gives their length. gMock passes on only the
  // pointers, so element checks belong in the action or in a matcher such as Pointee, which sees
  // just the first element.
  MOCK_METHOD(int32_t, SetARSFramesizeRange,
              (int32_t channel_id, uint32_t count, const uint32_t* widths, const uint32_t* heights,
               const uint32_t* max_fps, const uint32_t* min_fps),
              (override));
  MOCK_METHOD(int32_t, GetCurEncInfo, (int32_t channel_id, int32_t stats_type, CurrentEncoderInfo& info), (override));
  MOCK_METHOD(int32_t, GetChrEncoderStatistics, (int32_t channel_id, ChrEncoderStatistics& stats), (override));
  // All four outputs are uint32_t references, so a caller that mixes them up still compiles.
  // Scripting four different numbers, say 30, 25, 800 and 750, makes such a mix-up visible in the
  // result.
  MOCK_METHOD(int32_t, GetEncodingFpsAndRate,
              (int32_t channel_id, uint32_t& input_fps, uint32_t& encoded_fps, uint32_t& target_kbps,
               uint32_t& sent_kbps),
              (override));
  MOCK_METHOD(int32_t, SetSessionStarting, (int32_t channel_id, int32_t starting), (override));
  MOCK_METHOD(int32_t, RegisterEncInputDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterEncInputDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterEncOutputDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterEncOutputDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, SetEncInPreRecord, (int32_t channel_id, DataHook* record), (override));
  MOCK_METHOD(int32_t, SetEncOutPreRecord, (int32_t channel_id, DataHook* record), (override));
  MOCK_METHOD(int32_t, SetUpResampleCallback, (int32_t channel_id, ViEUpResample* callback), (override));
  // user_id comes before channel_id here and in RegisterMotionCB, whereas the other codec calls
  // put the channel first. Since both are integers that convert to each other, a swapped pair
  // compiles; use different values when testing.
  MOCK_METHOD(int32_t, RegisterHardEncoderErrorCB, (uint64_t user_id, int32_t channel_id, HardEncoderErrorFn callback),
              (override));
  MOCK_METHOD(int32_t, RegisterMotionCB, (uint64_t user_id, int32_t channel_id, EncoderMotionFn callback), (override));
  MOCK_METHOD(int32_t, RegisterDecodedDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodedDataI420Hook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedDataI420Hook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodedDataRgbaHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedDataRgbaHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodedDataBgraHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedDataBgraHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodedRGBDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedRGBDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodedYUY2DataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedYUY2DataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodedGLESTextureHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodedGLESTextureHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecodingDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecodingDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterGetBufPtrCallback, (int32_t channel_id, GetBufPtrCallback* callback), (override));
  MOCK_METHOD(int32_t, DeRegisterGetBufPtrCallback, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterEncryptAfterEncoderDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterEncryptAfterEncoderDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecryptBeforeDecoderDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterDecryptBeforeDecoderDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, SetDecInPreRecord, (int32_t channel_id, DataHook* record), (override));
  MOCK_METHOD(int32_t, SetDecOutPreRecord, (int32_t channel_id, DataHook* record), (override));
  // The callback arrives as void*, so its type is lost at this boundary. A test that calls it back
  // must cast to exactly the pointer type that the caller converted from.
  MOCK_METHOD(int32_t, RegisterDecoderSizeChg, (int32_t channel_id, void* callback), (override));
  MOCK_METHOD(int32_t, DeregisterDecoderSizeChg, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecoderFreeze, (int32_t channel_id, ViEDecoderFreeze* callback), (override));
  MOCK_METHOD(int32_t, DeregisterDecoderFreeze, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecoderPtChg, (int32_t channel_id, ViEDecoderPTChange* callback), (override));
  MOCK_METHOD(int32_t, DeregisterDecoderPtChg, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterDecoderIdrRequest, (int32_t channel_id, ViEDecoderIDRRequest* callback), (override));
  MOCK_METHOD(int32_t, DeregisterDecoderIdrRequest, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, setNativeWindow, (int32_t channel_id, int32_t a, int32_t b), (override));
  MOCK_METHOD(int32_t, setDisplayMode, (int32_t channel_id, int32_t mode), (override));
  MOCK_METHOD(int32_t, SetDevOrientation, (int32_t channel_id, int32_t orientation), (override));
  MOCK_METHOD(int32_t, setScaleRate, (int32_t channel_id, int32_t a, int32_t b, int32_t c), (override));
  MOCK_METHOD(int32_t, MirrorRenderStream, (int32_t channel_id, int32_t a, int32_t b), (override));
  MOCK_METHOD(int32_t, SetDisplayOrientation, (int32_t channel_id, int32_t orientation), (override));
  MOCK_METHOD(int32_t, SetEnableSuperResolution, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, SetEnableSharpness, (int32_t channel_id, int32_t enable), (override));
  MOCK_METHOD(int32_t, SetEnableDering, (int32_t channel_id, int32_t enable), (override));
};

// The fake hands this mock out only while encryption_available is true, so expectations set on it
// cannot be met once the accessor answers null, unless the code under test kept an earlier
// pointer.
class MockViEEncryption : public ViEEncryption {
 public:
  ~MockViEEncryption() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, EnableSRTP, (int32_t channel_id, const SrtpParams& params), (override));
  MOCK_METHOD(int32_t, DisableSRTP, (int32_t channel_id, bool rtp, bool sender), (override));
  // The length stands before the pointer to its bytes, and sender comes last, after them. Check
  // the bytes inside the action over mki_length, since matching mki itself compares addresses.
  MOCK_METHOD(int32_t, EnableSRTPMKI,
              (int32_t channel_id, bool rtp, uint32_t mki_length, const uint8_t* mki, bool sender), (override));
  MOCK_METHOD(int32_t, DisableSRTPMKI, (int32_t channel_id, bool rtp, bool sender), (override));
};

// The picture calls move no image data by default: outputs keep the caller's contents and a 0 only
// reports success. Code that goes on to read the picture needs an action that fills it.
class MockViEFile : public ViEFile {
 public:
  ~MockViEFile() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, GetRenderSnapshot, (uint32_t stream_id, void* window, ViEPicture& picture), (override));
  MOCK_METHOD(int32_t, GetCaptureDeviceSnapshot, (int32_t capture_id, ViEPicture& picture), (override));
  // Releases nothing unless scripted. If an action for GetRenderSnapshot or
  // GetCaptureDeviceSnapshot hands out allocated memory, the test must free it itself, either here
  // or after the call.
  MOCK_METHOD(int32_t, FreePicture, (ViEPicture & picture), (override));
  MOCK_METHOD(int32_t, SetCaptureDeviceImage, (int32_t capture_id, const ViEPicture& picture), (override));
  MOCK_METHOD(int32_t, SetRenderStartImage, (void* window, const ViEPicture& picture), (override));
  MOCK_METHOD(int32_t, SetRenderTimeoutImage, (void* window, const ViEPicture& picture, uint32_t timeout_ms),
              (override));
  MOCK_METHOD(int32_t, DisplayImage, (void* window, const uint8_t* argb, uint32_t width, uint32_t height), (override));
  MOCK_METHOD(int32_t, DisplayYuvImage, (void* window, const uint8_t* i420, uint32_t width, uint32_t height),
              (override));
  MOCK_METHOD(int32_t, DecodeJpgFile, (const ViEPicture& jpeg, ViEPicture& output), (override));
};

// The two switches are keyed by capture_id, not by channel, and keep no state; the enable flag is
// visible only to an expectation.
class MockViEImageProcess : public ViEImageProcess {
 public:
  ~MockViEImageProcess() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, EnableDeflickering, (int32_t capture_id, bool enable), (override));
  MOCK_METHOD(int32_t, EnableDenoising, (int32_t capture_id, bool enable), (override));
};

// No socket is opened and no packet moves through this mock. Packets handed in are reported as
// accepted with 0, and traffic in the other direction exists only if the test calls a registered
// transport itself.
class MockViENetwork : public ViENetwork {
 public:
  ~MockViENetwork() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, SetLocalReceiver,
              (int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address), (override));
  MOCK_METHOD(int32_t, GetLocalReceiver,
              (int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address), (override));
  // Four ports of the same type follow two strings of the same type, so swapped arguments compile.
  // Give each a different value, for example 5000, 5001, 6000 and 6001, and match the addresses
  // with StrEq.
  MOCK_METHOD(int32_t, SetSendDestination,
              (int32_t channel_id, const char* ip_address, const char* local_ip, uint16_t rtp_port, uint16_t rtcp_port,
               uint16_t source_rtp_port, uint16_t source_rtcp_port),
              (override));
  // The transport comes by reference and is not kept. To send through it as the engine would,
  // store its address in the action, and drop that address when DeregisterSendTransport is called
  // or the transport dies.
  MOCK_METHOD(int32_t, RegisterSendTransport, (int32_t channel_id, PacketTransport& transport), (override));
  MOCK_METHOD(int32_t, DeregisterSendTransport, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, CloseDestSender, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, ReceivedRTPPacket, (int32_t channel_id, const uint8_t* data, int32_t length), (override));
  MOCK_METHOD(int32_t, ReceivedRTCPPacket, (int32_t channel_id, const uint8_t* data, int32_t length), (override));
  MOCK_METHOD(int32_t, SetReceiveType, (int32_t channel_id, int32_t receive_type, int32_t reserved), (override));
  // This reader passes the size of its address buffer, while GetLocalReceiver and GetSourceFilter
  // pass none. An action can check its bound here; for the others it must rely on knowing the
  // caller's buffer.
  MOCK_METHOD(int32_t, GetSourceInfo,
              (int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
               uint32_t ip_address_length),
              (override));
  MOCK_METHOD(int32_t, EnableIPv6, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, DisableIPv6, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, IsIPv6Enabled, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, SetSourceFilter,
              (int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address, bool enable),
              (override));
  MOCK_METHOD(int32_t, GetSourceFilter, (int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address),
              (override));
  MOCK_METHOD(int32_t, SetSendToS, (int32_t channel_id, int32_t dscp, bool use_set_sock_opt), (override));
  MOCK_METHOD(int32_t, GetSendToS, (int32_t channel_id, int32_t& dscp, bool& use_set_sock_opt), (override));
  MOCK_METHOD(int32_t, RegisterSendDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterSendDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterRecvDataHook, (int32_t channel_id, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterRecvDataHook, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, SetSendPreRecord, (int32_t channel_id, DataHook* record), (override));
  MOCK_METHOD(int32_t, SetRecvPreRecord, (int32_t channel_id, DataHook* record), (override));
  // There is no channel id, unlike the ReceivedRTPPacket and ReceivedRTCPPacket calls, so an
  // expectation can tell packets apart only by their content, length, extension ids and
  // data_channel flag.
  MOCK_METHOD(int32_t, IncomingPacket,
              (const uint8_t* packet, int32_t length, int32_t skip_extension_id, int32_t bandwidth_extension_id,
               bool data_channel),
              (override));
};

// Streams are told apart by stream_id and window together, while calls such as SetRegion and
// SetLayer take the window alone. None of the methods here takes a ViERenderer, so the pointer
// from CreateRenderer does not come back through this mock.
class MockViERender : public ViERender {
 public:
  ~MockViERender() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, RegisterVideoRenderModule, (VideoRender & module), (override));
  MOCK_METHOD(int32_t, DeRegisterVideoRenderModule, (VideoRender & module), (override));
  // By default this answers the FakeEngine's own address cast to ViERenderer*, which serves only
  // as a non-null sign of success. It is not a renderer and must not be dereferenced. Script
  // Return(nullptr) to test the failure path.
  MOCK_METHOD(ViERenderer*, CreateRenderer, (void* window, RenderType type), (override));
  MOCK_METHOD(int32_t, DeleteRenderer, (void* window), (override));
  MOCK_METHOD(int32_t, AddRenderer, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, RemoveRenderer, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, StartRender, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, StopRender, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, IsWindowInUse, (void* window), (override));
  MOCK_METHOD(int32_t, MirrorRenderStream,
              (uint32_t stream_id, void* window, bool enable, bool mirror_x, bool mirror_y), (override));
  MOCK_METHOD(int32_t, SetRoation, (uint32_t stream_id, void* window, int32_t rotation), (override));
  MOCK_METHOD(int32_t, SetRenderSurface, (uint32_t stream_id, void* window, void* surface), (override));
  MOCK_METHOD(int32_t, SetRenderMode, (void* window, int32_t mode), (override));
  MOCK_METHOD(int32_t, SetDisplayMode, (uint32_t stream_id, void* window, int32_t mode), (override));
  MOCK_METHOD(int32_t, SetNeedRemainFrame, (uint32_t stream_id, void* window, int32_t flag), (override));
  MOCK_METHOD(int32_t, SetDevOrientation, (uint32_t stream_id, void* window, int32_t orientation), (override));
  MOCK_METHOD(int32_t, SetRegion, (void* window, int32_t left, int32_t top, int32_t width, int32_t height), (override));
  MOCK_METHOD(int32_t, GetRegion, (void* window, int32_t& left, int32_t& top, int32_t& width, int32_t& height),
              (override));
  // A plain number as matcher compares floats exactly. Use FloatEq or FloatNear when the caller
  // computes x, y or scale, since a value such as 0.1f * 3 need not equal 0.3f.
  MOCK_METHOD(int32_t, SetRenderScaleRate, (uint32_t stream_id, void* window, float x, float y, float scale),
              (override));
  MOCK_METHOD(int32_t, SetLayer, (void* window, int32_t layer), (override));
  MOCK_METHOD(int32_t, SetRenderFrameRate, (void* window, uint32_t fps), (override));
  MOCK_METHOD(int32_t, RegisterRenderLost, (void* window, RenderLost* listener), (override));
  MOCK_METHOD(int32_t, DeregisterRenderLost, (void* window), (override));
  MOCK_METHOD(int32_t, RegisterRenderDataHook, (uint32_t stream_id, void* window, DataHook* hook), (override));
  MOCK_METHOD(int32_t, DeregisterRenderDataHook, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, RegisterRenderInputDataHook, (uint32_t stream_id, void* window, DataHook* hook), (override));
  MOCK_METHOD(int32_t, SetRenderInPreRecord, (uint32_t stream_id, void* window, DataHook* record), (override));
  MOCK_METHOD(int32_t, SetRenderOutPreRecord, (void* window, DataHook* record), (override));
  MOCK_METHOD(int32_t, RegisterRenderHook, (uint32_t stream_id, void* window, DataHook* hook, int32_t format),
              (override));
  MOCK_METHOD(int32_t, DeregisterRenderHook, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, RegisterRenderRdrInfoCB, (uint32_t stream_id, void* window, RenderRdrInfoCallback* callback),
              (override));
  MOCK_METHOD(int32_t, DeRegisterRenderRdrInfoCB, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, RegisterRenderFailNotify, (uint32_t stream_id, void* window, RenderFailNotify* callback),
              (override));
  MOCK_METHOD(int32_t, DeRegisterRenderFailNotify, (uint32_t stream_id, void* window), (override));
  MOCK_METHOD(int32_t, GetCurFrameTS, (uint32_t stream_id, void* window, uint32_t& time_stamp), (override));
  // Here and in the two calls after it the window comes first and the stream second, the reverse
  // of the other calls that take both. With wildcard matchers the difference goes unseen, so check
  // the positions when scripting.
  MOCK_METHOD(int32_t, GetIncomingFrameRate, (void* window, uint32_t stream_id), (override));
  MOCK_METHOD(int64_t, GetIncomingRenderTime, (void* window, uint32_t stream_id), (override));
  MOCK_METHOD(void, GetRenderChrStatics, (void* window, uint32_t stream_id, ChrRenderStatistics& stats), (override));
};

class MockViERTP_RTCP : public ViERTP_RTCP {
 public:
  ~MockViERTP_RTCP() override = default;
  int32_t Release() override { return 0; }
  MOCK_METHOD(int32_t, SetLocalSSRC, (int32_t channel_id, uint32_t rtp_ssrc, uint32_t rtcp_ssrc), (override));
  MOCK_METHOD(int32_t, SetRTCPCName, (int32_t channel_id, const char* cname), (override));
  MOCK_METHOD(int32_t, SetNACKStatus, (int32_t channel_id, bool enable, int32_t store_time_ms), (override));
  MOCK_METHOD(int32_t, SetFECStatus,
              (int32_t channel_id, bool enable, uint8_t red_payload_type, uint8_t fec_payload_type), (override));
  MOCK_METHOD(int32_t, SetSECStatus, (int32_t channel_id, bool enable, int32_t fec_method, bool multi_frame),
              (override));
  MOCK_METHOD(int32_t, SetFECLossRate,
              (int32_t channel_id, int32_t fec_method, float loss_rate, int32_t rate_per_frame), (override));
  MOCK_METHOD(int32_t, GetSentRTCPStatistics, (int32_t channel_id, RtcpStatistics& stats), (override));
  MOCK_METHOD(int32_t, GetSendNetStatus, (int32_t channel_id, int32_t status_type, NetStatus& status), (override));
  MOCK_METHOD(int32_t, GetRecvNetStatus, (int32_t channel_id, int32_t status_type, NetStatus& status), (override));
  MOCK_METHOD(int32_t, GetChrSndRTPRTCPStatistics, (int32_t channel_id, ChrSendStatistics& stats), (override));
  // The receive statistics come through a pointer and need SetArgPointee, while the send
  // statistics above are a reference and need SetArgReferee. Unscripted, both leave the caller's
  // record unchanged.
  MOCK_METHOD(int32_t, GetChrRcvRtpRtcpStatistics, (int32_t channel_id, ChrReceiveStatistics* stats), (override));
  MOCK_METHOD(int32_t, RegisterIDRRequestRec, (int32_t channel_id, ViEIDRRequestReceive* receiver), (override));
  MOCK_METHOD(int32_t, DeRegisterIDRRequestRec, (int32_t channel_id), (override));
  MOCK_METHOD(int32_t, RegisterJBIsFull, (int32_t channel_id, ViEJitterBufferIsFull* callback), (override));
  MOCK_METHOD(int32_t, DeRegisterJBIsFull, (int32_t channel_id), (override));
};

// Exists only so that there is an address to hand out. It adds nothing to VideoEngine, so a pure
// virtual added to that class would have to be implemented here before FakeEngine could hold one.
class FakeVideoEngine : public VideoEngine {};

// The engine of one test: nice mocks of every interface, and counts of what was made and deleted.
class FakeEngine final : public ovx_api::EngineFactory {
 public:
  // Installs its defaults with ON_CALL, so a test that does not use them is not failed, and a
  // later ON_CALL or an expectation with an action takes precedence. The actions keep this, which
  // holds good because gMock objects cannot be copied and so neither can the fake.
  FakeEngine();
  // A failed creation returns null before the count is raised, so engines_created counts successes
  // only. Each success gives the same address, and a second engine also shares the mocks and
  // carries on the channel numbering of the first.
  VideoEngine* CreateEngine() override;
  // Counts the call, clears the caller's pointer and reports success without looking at which
  // engine it was given. A null engine is counted too, so comparing engines_deleted with
  // engines_created exposes an extra deletion as well as a forgotten one. Nothing is freed.
  bool DeleteEngine(VideoEngine*& engine) override;
  // The accessors ignore the engine argument, so they answer the same mock before creation, after
  // deletion or for null. A test cannot use them to prove that the right engine was passed.
  ViEBase* Base(VideoEngine*) override { return &base; }
  ViECapture* Capture(VideoEngine*) override { return &capture; }
  ViERTP_RTCP* RtpRtcp(VideoEngine*) override { return &rtp_rtcp; }
  ViERender* Render(VideoEngine*) override { return &render; }
  ViECodec* Codec(VideoEngine*) override { return &codec; }
  ViEImageProcess* ImageProcess(VideoEngine*) override { return &image_process; }
  ViENetwork* Network(VideoEngine*) override { return &network; }
  ViEFile* File(VideoEngine*) override { return &file; }
  // The flag is read at each call, so clearing it affects the next request only. A pointer
  // obtained earlier still leads to the mock.
  ViEEncryption* Encryption(VideoEngine*) override { return encryption_available ? &encryption : nullptr; }
  // Keeps no count and cannot be made to fail, and the same goes for DeinitSrtp; a test sees
  // neither whether nor in which order the two were called.
  int32_t InitSrtp() override { return 0; }
  int32_t DeinitSrtp() override { return 0; }
  // Records the last mode without asking NetAdaptModeAvailable, so a test can see whether the
  // caller checked first: an unavailable mode found in net_adapt_mode means that it did not.
  void SetNetAdaptMode(int32_t mode) override { net_adapt_mode = mode; }
  // One mode at a time can be refused. With the initial -100, mode 0 is available; after a test
  // sets unavailable_mode to 0, mode 0 is refused and every other mode is accepted.
  bool NetAdaptModeAvailable(int32_t mode) override { return mode != unavailable_mode; }
  // Hands out the member itself rather than a copy, so changes a test makes to clock are seen by
  // code that kept the reference.
  ovx_engine::Clock& EngineClock() override { return clock; }

  // NiceMock only silences warnings about calls with no expectation. Once a method has an
  // EXPECT_CALL, a call that does not match it still fails the test. Expectations are verified
  // when these members are destroyed with the fake.
  testing::NiceMock<MockViEBase> base;
  testing::NiceMock<MockViECapture> capture;
  testing::NiceMock<MockViERTP_RTCP> rtp_rtcp;
  testing::NiceMock<MockViERender> render;
  testing::NiceMock<MockViECodec> codec;
  testing::NiceMock<MockViEImageProcess> image_process;
  testing::NiceMock<MockViENetwork> network;
  testing::NiceMock<MockViEFile> file;
  testing::NiceMock<MockViEEncryption> encryption;
  SimulatedClock clock;
  bool encryption_available = true;
  // Set this before the code under test creates its engine. It stays in force until cleared, so
  // repeated attempts fail as well.
  bool fail_create = false;
  int32_t unavailable_mode = -100;
  int32_t net_adapt_mode = 0;
  int engines_created = 0;
  int engines_deleted = 0;
  // The id the next channel will get, and so also the number of channels the default actions have
  // made while it started from 0. Neither deleting a channel nor deleting the engine resets it,
  // but a test may set it to start elsewhere: 7 gives 7, then 8.
  int32_t next_channel_id = 0;

 private:
  // Private because tests need only the pointer that CreateEngine returns. Being a member, it
  // lives as long as the fake, whatever DeleteEngine is told.
  FakeVideoEngine engine_;
};

}  // namespace ovx_test
