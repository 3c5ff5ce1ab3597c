// The recorder family: AVI files of one encoder's or decoder's video, with audio the application supplies.
// One process-wide media recorder with two entries serves the recorder handles; each handle keeps the entry
// of its own table slot for its whole life.
#include <cstring>
#include <memory>

#include "api/call_frame.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "media_file/media_recorder.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_api {
namespace {

using Rec = VideoRecorderHandle;
// Limits of uiMaxFileSize in bytes, 10485760 and 2097152000. The upper one still fits a signed
// 32-bit number, whose largest value is 2147483647.
constexpr uint32_t kMinFileBytes = 10u * 1024 * 1024;
constexpr uint32_t kMaxFileBytes = 2000u * 1024 * 1024;

// Exists while at least one recorder handle does. The holder itself is never destroyed: an application that
// calls exit() while it records leaves the channels' threads handing frames to the recorder's records.
std::unique_ptr<ovx_engine::MediaRecorder>& Recorder() {
  // Only the inner pointer comes and goes: the first create fills it and the last delete empties
  // it. Callers hold a reference to the holder, so they have to test it for null before each use.
  static auto* const pMediaRecorderList = new std::unique_ptr<ovx_engine::MediaRecorder>();
  return *pMediaRecorderList;
}

// The channel a recorder's video comes from: its id and whether it is an encoder. False when the handle is
// neither (any more).
bool VideoChannel(const Rec& recorder, int32_t& channel_id, bool& encoder) {
  // The stored handle is only an address, which a later channel may be given again. The flag keeps
  // this recorder from taking such a channel for its own.
  if (recorder.bVideoChannelGone) return false;
  const void* handle = recorder.stRecParams.hVideoChannel;
  if (DecoderChannelHandle* decoder = Context().pstDecHandle.Find(handle)) {
    channel_id = decoder->iChannelId;
    encoder = false;
    return true;
  }
  if (EncoderChannelHandle* enc = Context().pstEncHandle.Find(handle)) {
    channel_id = enc->iChannelId;
    encoder = true;
    return true;
  }
  return false;
}

// The entry bound to the handle, or kNoSlot.
int SlotOf(const Rec& recorder) {
  return Recorder() ? Recorder()->FindSlot(&recorder) : ovx_engine::MediaRecorder::kNoSlot;
}

// Checks a new configuration without changing anything, so a refused one leaves the handle's
// present settings in force. The channel has to be a live encoder or decoder, and an encoder has
// to carry more than RTCP, since there would be no video to record.
int32_t Recorder_CheckParams(const Rec& self, const OVX_V_RECORDER_PARAMS_MCU& params) {
  const void* channel = params.hVideoChannel;
  if (channel == nullptr) {
    OVX_API_ERROR("hVideoChannel is NULL ");
    return OVX_V_ERR_PARAM_MCU;
  }
  EncoderChannelHandle* encoder = Context().pstEncHandle.Find(channel);
  if (encoder == nullptr && Context().pstDecHandle.Find(channel) == nullptr) {
    OVX_API_ERROR("hVideoChannel is not enc or dec channel");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (encoder != nullptr && encoder->eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU) {
    OVX_API_ERROR("hVideoChannel is OVX_V_DATATYPE_ONLY_RTCP_MCU");
    return OVX_V_ERR_PARAM_MCU;
  }
  // A channel feeds one configured recorder at a time. The handle itself is passed over so that it
  // can be configured again for the same channel, and a recorder whose channel is gone does not
  // count, even if its stored address is now that of a new channel.
  for (int i = 0; i < kRecorderSlots; ++i) {
    const Rec* other = Context().pstRecHandle.At(i);
    if (other != nullptr && other != &self && other->bParamConfig && !other->bVideoChannelGone &&
        other->stRecParams.hVideoChannel == channel) {
      OVX_API_ERROR("Zorav channel [%p] connect to record channel more than once, it's invalid!", channel);
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  // Both limits are allowed: 10485760 passes and 10485759 is refused.
  if (params.uiMaxFileSize < kMinFileBytes || params.uiMaxFileSize > kMaxFileBytes) {
    OVX_API_ERROR("Record max file size[%u] not in range [%u, %u]", params.uiMaxFileSize, kMinFileBytes, kMaxFileBytes);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// Ends the recording of the handle. With `releasing` (the handle is being deleted) a channel that refuses to
// stop does not keep the entry alive: the channel is still told to let go of the hand-over, the file is closed
// and the thread may end, and the first failure is returned after all of that.
int32_t Recorder_Stop_Internal(Rec& recorder, bool releasing = false) {
  auto& media = Recorder();
  if (!media) {
    OVX_API_ERROR("pMediaRecoder is NULL, record stop failed");
    return OVX_V_ERR_HANDLE_MCU;
  }
  const int slot = media->FindSlot(&recorder);
  if (slot == ovx_engine::MediaRecorder::kNoSlot) {
    OVX_API_ERROR("hRecoder [%p] can not found in mediaFileRecord parsms list", static_cast<void*>(&recorder));
    return OVX_V_ERR_HANDLE_MCU;
  }
  // Stopping twice is no error. This test stands before the one of bParamConfig, so an idle entry
  // that was never configured also gets 0 and not the not-set error.
  if (media->GetRecordState(slot) == ovx_engine::RecordSlotState::kIdle) {
    OVX_API_WARN("hRecoder [%p] has been stop", static_cast<void*>(&recorder));
    return 0;
  }
  int32_t result = 0;
  if (!recorder.bParamConfig) {
    OVX_API_ERROR("hRecoder [%p] can not stop, bParamConfig is [%d]", static_cast<void*>(&recorder), 0);
    if (!releasing) return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    result = OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  int32_t channel_id = -1;
  bool encoder = false;
  if (VideoChannel(recorder, channel_id, encoder)) {
    // In an ordinary stop a refusal returns here, before the entry or its file is touched, so the
    // caller can try the stop again. When releasing, the failure is only remembered and the rest
    // goes on.
    if (int32_t r = Base().StopRecord(channel_id, encoder); r < 0) {
      OVX_API_ERROR("Stop record channelId[%d]  LocalRecord failed", channel_id);
      if (!releasing) return r;
      if (result == 0) result = r;
    }
    // The channel lets go of the hand-over before the entry's memory can go with it.
    Base().InitRecordParams(channel_id, nullptr, encoder);
  } else {
    // DetachRecorders has already stopped a deleted channel and taken the hand-over from it, so
    // only the file side is left to end.
    OVX_API_WARN("ViedeoChannel has deleted");
  }
  // Reached with or without a channel: a recording that outlived its channel still has an open
  // file to close.
  media->StopRecord(slot);
  if (media->TerminatelRecordFileWrite(slot) < 0) OVX_API_WARN("Terminatel Record File Write falied");
  if (int32_t r = media->StopRecordProcess(); r < 0) {
    OVX_API_ERROR("Stop record thread failed");
    // An earlier failure is kept, so the caller gets the first cause and not its consequence.
    if (result == 0) result = r;
  }
  return result;
}

// A recorder message goes to the application with no data.
ovx_engine::RecorderMessageCallback MessageOf(OVX_V_MSG_CALLBACK function, uint64_t user_id) {
  // A null function becomes an empty callback, which removes the registration; wrapped in the
  // lambda it would be called as a null pointer. The lambda holds its own copies of the function
  // and the user id, so nothing of the caller's frame has to outlive the registration.
  if (function == nullptr) return nullptr;
  return [function, user_id](int32_t message) { function(user_id, message, nullptr); };
}

}  // namespace

// Takes the handle apart from the outside in: messages off, recording stopped, entry released,
// table slot freed. A nonzero result does not always mean that the handle survives: after a failed
// stop it is gone as well, and only the two failed lookups leave it in the table.
int32_t VideoRecorder_Delete_Internal(VideoRecorderHandle* recorder) {
  auto& media = Recorder();
  int32_t result = 0;
  const int slot = media ? media->FindSlot(recorder) : ovx_engine::MediaRecorder::kNoSlot;
  if (slot != ovx_engine::MediaRecorder::kNoSlot) {
    // The callbacks go before the stop, so that ending the recording sends the application no
    // message for a handle it is deleting.
    media->RegisterMsgCallback600(nullptr, slot);
    media->RegisterMsgCallback609(nullptr, slot);
    // A failed stop is reported, but the handle goes all the same: kept, it would hold its slot for good.
    if (media->GetRecordState(slot) != ovx_engine::RecordSlotState::kIdle) {
      if (int32_t r = Recorder_Stop_Internal(*recorder, true)) {
        OVX_API_ERROR("hRecHandle [%p] recorder stop falied", static_cast<void*>(recorder));
        result = r;
      }
    }
    // The entry is found by the handle's address, so it is released while the handle still exists;
    // otherwise a later handle at the same address could match a stale entry.
    media->ReleaseSlot(slot);
  } else if (media) {
    // A recorder that does not know the handle is an error and the table stays as it is. With no
    // recorder at all there is no entry to release, and the table slot is still freed below.
    OVX_API_ERROR("Can not found pRecoderChannel [%p] in record handle list", static_cast<void*>(recorder));
    return OVX_V_ERR_HANDLE_MCU;
  }
  auto& table = Context().pstRecHandle;
  const int index = table.IndexOf(recorder);
  if (index < 0) {
    OVX_API_ERROR("Can not found hRecHandle [%p] in the VideoEngine record channel list", static_cast<void*>(recorder));
    return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
  }
  table.Take(index);
  // The last handle takes the recorder with it. The reference is to the process-wide holder, so
  // the next create finds it null and makes a new recorder.
  if (table.Count() == 0) media.reset();
  return result;
}

// Cuts the recorders loose from a video channel that is going away. It has to run while channel_id
// is still known to the engine, which is called with it here. The file is not closed and the
// entry's state is not changed: a later stop or delete of the recorder does that, by the path for
// a missing channel.
void DetachRecorders(const void* channel, int32_t channel_id, bool encoder) {
  for (int i = 0; i < kRecorderSlots; ++i) {
    Rec* recorder = Context().pstRecHandle.At(i);
    if (recorder == nullptr || !recorder->bParamConfig || recorder->bVideoChannelGone ||
        recorder->stRecParams.hVideoChannel != channel) {
      continue;
    }
    const int slot = SlotOf(*recorder);
    // A paused entry counts too, since its channel still holds the hand-over. An idle one has
    // nothing to stop but still gets the flag below, without which it could later start on another
    // channel at the same address.
    if (slot != ovx_engine::MediaRecorder::kNoSlot &&
        Recorder()->GetRecordState(slot) != ovx_engine::RecordSlotState::kIdle) {
      // The results are not used: the channel goes whether or not it agrees to stop.
      Base().StopRecord(channel_id, encoder);
      Base().InitRecordParams(channel_id, nullptr, encoder);
    }
    recorder->bVideoChannelGone = true;
  }
}

// Returns 0 even when the handle has no entry, in which case nothing is registered. A null
// function removes the callback set before.
int32_t RecorderRegisterMessage(VideoRecorderHandle& recorder, int32_t type, OVX_V_MSG_CALLBACK function,
                                uint64_t user_id) {
  const int slot = SlotOf(recorder);
  if (slot == ovx_engine::MediaRecorder::kNoSlot) return 0;
  // Every type other than the size limit ends in the second callback, so the caller has to have
  // checked the type.
  if (type == ovx_engine::MediaRecorder::kSizeLimitMessage) {
    Recorder()->RegisterMsgCallback600(MessageOf(function, user_id), slot);
  } else {
    Recorder()->RegisterMsgCallback609(MessageOf(function, user_id), slot);
  }
  return 0;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

// Makes the handle and binds it to the recorder's entry of the same number. The output pointer is
// written last, so a failed create leaves the caller's variable as it was.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Create_MCU(OVX_V_HANDLE* phRecHandle) {
  ApiCall call(__func__);
  if (phRecHandle == nullptr) {
    OVX_API_ERROR("phRecHandle is  NULL, create recorder handle failed");
    return call.Finish(OVX_V_ERR_PARAM_MCU);
  }
  call.In("phRecHandle", phRecHandle);
  return call.Run([&] {
    auto& table = Context().pstRecHandle;
    const int slot = table.OVX_Video_Channel_FindFreeIndex();
    // A full table is reported as the number of slots, one past the last index, and not as a
    // negative value.
    if (slot == kRecorderSlots) {
      OVX_API_ERROR("Can not find empty channel for recorder, create recorder channel failed");
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    Rec* handle = table.Put(slot, std::make_unique<Rec>());
    auto& media = Recorder();
    if (!media) media = std::make_unique<ovx_engine::MediaRecorder>();
    // Table slot and entry share one index: the handle in slot 1 gets entry 1. Deleting gives up
    // both, so a free table slot has a free entry to go with it.
    media->SetRecorderHandle(handle, slot);
    *phRecHandle = handle;
    call.Out("*phRecHandle", static_cast<const void*>(handle));
    return 0;
  });
}

// A failed stop still deletes the handle, so an error from here may speak of the recording only,
// and the handle is not to be used again on the strength of it.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Delete_MCU(OVX_V_HANDLE hRecHandle) {
  ApiCall call(__func__);
  call.In("hRecHandle", hRecHandle);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    const int32_t r = VideoRecorder_Delete_Internal(&recorder);
    if (r != 0) OVX_API_ERROR("Delete video recorder channel failed");
    return r;
  });
}

// Configures the handle's entry for its next recording. The checks come first, then the entry is
// set up step by step, and the parameters are stored at the end, when nothing can fail any more.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_SetParams_MCU(OVX_V_HANDLE hRecHandle,
                                                          OVX_V_RECORDER_PARAMS_MCU* pstRecParams) {
  ApiCall call(__func__);
  if (pstRecParams == nullptr) {
    OVX_API_ERROR("pstRecParams is NULL ");
    return call.Finish(OVX_V_ERR_PARAM_MCU);
  }
  // The flag is normalised in the caller's own structure, before the handle is looked at: a 7
  // comes back as 1 even when the call is refused later. The stored copy is then 0 or 1 too.
  pstRecParams->bVideoOnly = pstRecParams->bVideoOnly != 0 ? 1 : 0;
  // The banner line reads at most 200 characters of the field, so an unterminated name is safe there; the
  // name's copy is made inside the frame, where a failed allocation becomes the out-of-memory result.
  call.In("hRecHandle", hRecHandle)
      .In("bVideoOnly", pstRecParams->bVideoOnly)
      .In("cFileName", pstRecParams->cFileName)
      .In("uiMaxFileSize", pstRecParams->uiMaxFileSize)
      .In("hVideoChannel", pstRecParams->hVideoChannel);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    const std::string file_name = FixedText(pstRecParams->cFileName, sizeof(pstRecParams->cFileName));
    auto& media = Recorder();
    if (!media) {
      OVX_API_ERROR("pMediaRecorder is NULL, record start failed");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (int32_t r = Recorder_CheckParams(recorder, *pstRecParams)) return r;
    // The lookup goes by the handle's address, so it finds the entry that the create bound,
    // configured or not.
    const int slot = media->FindSlot(&recorder);
    if (slot == ovx_engine::MediaRecorder::kNoSlot) {
      OVX_API_ERROR("hRecHandle [%p] can not init params once more", hRecHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The handle keeps its own entry: a new configuration replaces the old one, but not while it records.
    if (media->GetRecordState(slot) != ovx_engine::RecordSlotState::kIdle) {
      OVX_API_ERROR("There is no empty recordFileImpl, can not create record channel");
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The entry is released and bound again under the same index, so the new configuration does
    // not build on what the old one left there.
    if (recorder.bParamConfig) {
      media->ReleaseSlot(slot);
      media->SetRecorderHandle(&recorder, slot);
      // Cleared before the steps that can fail. If the name is too long or memory runs out, the
      // handle counts as not configured and a start is refused, instead of recording with half an
      // entry.
      recorder.bParamConfig = false;
    }
    media->SetMaxFileSize(pstRecParams->uiMaxFileSize, slot);
    if (media->SetRecordFileName(file_name.c_str(), slot) != 0) {
      OVX_API_ERROR("record file name [%s] is too long", file_name.c_str());
      return OVX_V_ERR_PARAM_MCU;
    }
    if (int32_t r = media->MallocForVideoRecord(slot)) {
      OVX_API_ERROR("_mediaFileRecord[%d] init video record mem failed: %d", slot, r);
      return OVX_V_ERR_NO_MEMORY_MCU;
    }
    media->SetVideoOnly(pstRecParams->bVideoOnly != 0, slot);
    // A video-only recorder gets no audio memory, and OVX_V_Recorder_InputAudioData_MCU turns its
    // blocks away before they reach the entry.
    if (pstRecParams->bVideoOnly == 0 && media->MallocForAudioRecord(slot) != 0) {
      OVX_API_ERROR("Init Audio record mem failed");
      return OVX_V_ERR_NO_MEMORY_MCU;
    }
    // bParamConfig promises the other calls that size limit, name and buffers are in place, so it
    // is set only here. Clearing bVideoChannelGone lets a recorder whose channel was deleted go on
    // with a new one.
    recorder.stRecParams = *pstRecParams;
    recorder.bParamConfig = true;
    recorder.bVideoChannelGone = false;
    return 0;
  });
}

// Gives back the stored copy of the last successful configuration. Without one the caller's
// structure is not written.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_GetParams_MCU(OVX_V_HANDLE hRecHandle,
                                                          OVX_V_RECORDER_PARAMS_MCU* pstRecParams) {
  ApiCall call(__func__);
  if (pstRecParams == nullptr) {
    OVX_API_ERROR("pstRecParams is NULL");
    return call.Finish(OVX_V_ERR_PARAM_MCU);
  }
  call.In("hRecHandle", hRecHandle);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    if (!recorder.bParamConfig) {
      OVX_API_ERROR("Record params has not been Configured");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstRecParams = recorder.stRecParams;
    // The name field may lack its terminating zero, so the log line gets a bounded copy; the
    // structure itself goes back as stored.
    const std::string file_name = FixedText(pstRecParams->cFileName, sizeof(pstRecParams->cFileName));
    call.Out("hRecHandle", hRecHandle)
        .Out("bVideoOnly", pstRecParams->bVideoOnly)
        .Out("cFileName", file_name.c_str())
        .Out("uiMaxFileSize", pstRecParams->uiMaxFileSize)
        .Out("hVideoChannel", static_cast<const void*>(pstRecParams->hVideoChannel));
    return 0;
  });
}

// Brings an idle or paused entry to recording, on the channel's side and the recorder's, and sees
// to it that the writing thread runs. A handle that records already gets 0 and nothing changes.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Start_MCU(OVX_V_HANDLE hRecHandle) {
  ApiCall call(__func__);
  call.In("hRecHandle", hRecHandle);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    auto& media = Recorder();
    if (!media) {
      OVX_API_ERROR("pMediaRecorder is NULL, record start failed");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (!recorder.bParamConfig) {
      OVX_API_ERROR("Recorder params must config before start recorder process");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    const int slot = media->FindSlot(&recorder);
    if (slot == ovx_engine::MediaRecorder::kNoSlot) {
      OVX_API_ERROR("hRecHandle [%p] can not found in mediaFileRecord parsms list", hRecHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // Kept from before the start, because the undoing at the end has to know whether this was a
    // first start or a resume.
    const ovx_engine::RecordSlotState before = media->GetRecordState(slot);
    if (before == ovx_engine::RecordSlotState::kRecording) {
      OVX_API_WARN("hRecHandle [%p]  already start", hRecHandle);
      return 0;
    }
    int32_t channel_id = -1;
    bool encoder = false;
    // This refuses a resume as well: a paused recorder whose channel was deleted can only be
    // stopped, which closes its file, or deleted.
    if (!VideoChannel(recorder, channel_id, encoder)) {
      OVX_API_ERROR("hVideoChannel [%p] has been deleted", recorder.stRecParams.hVideoChannel);
      return OVX_V_ERR_HANDLE_MCU;
    }
    switch (before) {
      case ovx_engine::RecordSlotState::kRecording:
        break;
      case ovx_engine::RecordSlotState::kIdle: {
        // Nothing has been given to the channel yet, so a failure here needs no undoing on its
        // side.
        if (int32_t r = media->CreateFileImpl(slot); r < 0) return r;
        ovx_engine::RecordParams params;
        params.record = media->SharedRecord(slot);
        // The channel receives the record before it is told to start, so its first frame already
        // has a place to go. When it refuses, the file just created is closed again.
        if (int32_t r = Base().InitRecordParams(channel_id, &params, encoder); r < 0) {
          OVX_API_ERROR("pstVieBase InitRecordParams failed");
          media->TerminatelRecordFileWrite(slot);
          return r;
        }
        // The entry is recording before the channel starts, so frames that follow at once do not
        // meet an idle entry.
        media->StartRecord(slot);
        if (int32_t r = Base().StartRecord(channel_id, encoder, false); r < 0) {
          OVX_API_ERROR("pstVieBase StartRecord failed");
          // Nothing of the failed start stays bound to the channel.
          Base().InitRecordParams(channel_id, nullptr, encoder);
          media->StopRecord(slot);
          media->TerminatelRecordFileWrite(slot);
          return r;
        }
        break;
      }
      case ovx_engine::RecordSlotState::kPaused:
        // Pausing leaves the file and the channel's hand-over in place, so a resume needs neither
        // CreateFileImpl nor InitRecordParams and goes on in the same file.
        media->StartRecord(slot);
        Base().StartRecord(channel_id, encoder, false);
        break;
    }
    // The thread belongs to the recorder and not to a handle: when the other handle's recording
    // has it running already, this start uses it as it is.
    if (!media->IsRecordProcessRunning()) {
      if (int32_t r = media->StartRecordProcess(); r < 0) {
        OVX_API_ERROR("Start AVI recorder process failed");
        // Without the writing thread the entry would claim to record and never write: undo the start, so
        // that the next one tries again.
        if (before == ovx_engine::RecordSlotState::kPaused) {
          // A resume falls back to paused and keeps its file, while a first start falls back to
          // idle with the file closed.
          Base().PauseRecord(channel_id, encoder);
          media->PauseRecord(slot);
        } else {
          Base().StopRecord(channel_id, encoder);
          Base().InitRecordParams(channel_id, nullptr, encoder);
          media->StopRecord(slot);
          media->TerminatelRecordFileWrite(slot);
        }
        return r;
      }
      // Audio blocks are dropped while this flag is false, so it is set only once the thread has
      // really started.
      media->SetRecordProcessRunning(true);
    }
    return 0;
  });
}

// Pauses only an entry that is recording. One that is not configured, idle or already paused gets
// 0 with a warning, so a caller need not know the state first.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Pause_MCU(OVX_V_HANDLE hRecHandle) {
  ApiCall call(__func__);
  call.In("hRecHandle", hRecHandle);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    auto& media = Recorder();
    if (!media) {
      OVX_API_ERROR("pMediaRecorder is NULL, pause start failed");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (!recorder.bParamConfig) {
      OVX_API_WARN("Recorder params must config before pause recorder process");
      return 0;
    }
    const int slot = media->FindSlot(&recorder);
    if (slot == ovx_engine::MediaRecorder::kNoSlot) {
      OVX_API_ERROR("hRecoder [%p] can not found in mediaFileRecord parsms list", hRecHandle);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    if (const auto state = media->GetRecordState(slot); state != ovx_engine::RecordSlotState::kRecording) {
      OVX_API_WARN("Record status is [%d], Pause action is not need", static_cast<int32_t>(state));
      return 0;
    }
    int32_t channel_id = -1;
    bool encoder = false;
    if (VideoChannel(recorder, channel_id, encoder)) {
      // The channel is asked first: when it refuses, the entry has not been touched and both sides
      // are still recording.
      if (int32_t r = Base().PauseRecord(channel_id, encoder); r < 0) {
        OVX_API_ERROR("PauseRecord failed");
        return r;
      }
    }
    // With the channel deleted there is nobody to ask, and the entry is paused all the same.
    media->PauseRecord(slot);
    return 0;
  });
}

// The configuration survives a stop, so the handle can be started again without setting its
// parameters anew.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Stop_MCU(OVX_V_HANDLE hRecHandle) {
  ApiCall call(__func__);
  call.In("hRecHandle", hRecHandle);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) { return Recorder_Stop_Internal(recorder); });
}

// Takes one block of audio for the recording. Null data, an engine not initialised and a null
// handle are refused before the API frame is entered, and the frame is opened without a banner.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_InputAudioData_MCU(OVX_V_HANDLE hRecHandle, const uint8_t* pAudioData,
                                                               uint32_t uiDataLen) {
  OVX_API_INFO("kv_mutex_lock");
  if (pAudioData == nullptr) {
    OVX_API_ERROR("pAudioData is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (!EngineInited()) return OVX_V_ERR_NOT_INITED_MCU;
  if (hRecHandle == nullptr) {
    OVX_API_ERROR("hRecHandle is NULL!");
    return OVX_V_ERR_HANDLE_MCU;
  }
  ApiCall call(__func__, Banner::kNone);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    auto& media = Recorder();
    // Every reason to drop a block is logged and answered with 0: audio never fails a valid handle.
    if (!media) {
      OVX_API_ERROR("pMediaRecoder is NULL, audio data can not process");
      return 0;
    }
    if (!media->IsRecordProcessRunning()) {
      OVX_API_ERROR("Record thread stop, just give up the coming data");
      return 0;
    }
    const int slot = media->FindSlot(&recorder);
    if (slot == ovx_engine::MediaRecorder::kNoSlot || !recorder.bParamConfig) {
      OVX_API_ERROR("phRecHandle [%p] is not init", hRecHandle);
      return 0;
    }
    if (recorder.stRecParams.bVideoOnly != 0) {
      OVX_API_ERROR("Just record video data,  audio data do not need");
      return 0;
    }
    // Blocks that arrive during a pause are lost, not kept for the resume.
    if (media->GetRecordState(slot) != ovx_engine::RecordSlotState::kRecording) {
      OVX_API_ERROR("Record processs is stop or pause, stop store audio data");
      return 0;
    }
    if (uiDataLen == 0) {
      OVX_API_ERROR("Audio data length is [%d], just return ", 0);
      return 0;
    }
    media->InsertAudioPkt(pAudioData, uiDataLen, slot);
    OVX_API_INFO("length: %u", uiDataLen);
    return 0;
  });
}

// Reports the state and the bytes written so far. The structure is zeroed right after the null
// check, so every later failure leaves the caller zeros and not old numbers.
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_GetStatistics_MCU(OVX_V_HANDLE hRecHandle,
                                                              OVX_V_RECORDER_STATISTICS_MCU* pstStatistics) {
  if (pstStatistics == nullptr) {
    OVX_API_ERROR("pstStatistics is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  *pstStatistics = OVX_V_RECORDER_STATISTICS_MCU{};
  ApiCall call(__func__);
  return call.With<Rec>(hRecHandle, [&](Rec& recorder) {
    if (!recorder.bParamConfig) {
      OVX_API_ERROR("Record params has not been Configured, recorder is stop");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    auto& media = Recorder();
    if (!media) {
      OVX_API_ERROR("pMediaRecoder is NULL, can not get recorder status");
      return OVX_V_ERR_HANDLE_MCU;
    }
    const int slot = media->FindSlot(&recorder);
    if (slot == ovx_engine::MediaRecorder::kNoSlot) {
      OVX_API_ERROR("hRecHandle [%p] can not found in mediaFileRecord parsms list", hRecHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The engine's state is passed on by its number and then compared with a public constant, so
    // the two enumerations have to keep the same values.
    pstStatistics->eRecordState = static_cast<int32_t>(media->GetRecordState(slot));
    if (pstStatistics->eRecordState == OVX_V_RECORD_STOPPED_MCU) {
      OVX_API_WARN(" Record has been stop");
      // The lengths stay 0 for a stopped recorder, even after a recording that wrote data; they
      // have to be read before the stop.
      return 0;
    }
    pstStatistics->uiWriteLength = media->GetWriteLength(slot);
    pstStatistics->uiWriteVideoLength = media->GetWriteVideoLength(slot);
    // For a video-only recording the audio length stays at the 0 set above.
    if (recorder.stRecParams.bVideoOnly == 0) pstStatistics->uiWriteAudioLength = media->GetWriteAudioLength(slot);
    return 0;
  });
}

}  // extern "C"
