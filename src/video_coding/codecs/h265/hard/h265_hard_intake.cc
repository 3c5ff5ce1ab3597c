// The hardware encoder's picture intake: size checks, surfaces, the NV12 copy and the VPP.
#include "video_coding/codecs/h265/hard/h265_hard_encoder_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {

using namespace h265_hard;

// Works in a fixed order: pending reset, size check, task, encoder surface, copy, VPP, queue. Each
// failure after the task was taken must give back the task and, once dequeued, the encoder
// surface, or the pools shrink with each dropped picture. The VPP input surface comes from
// `GetFreeSurface` and is not queued back here.
int32_t H265HardEncoder::Impl::Encode(const RawImage& frame, int32_t* frame_type, int32_t extra) {
  EncodedImageCallback* callback = callback_.load();
  {
    // Held just for this check: the encode thread needs the same lock to finish items while the
    // rest of this call runs.
    std::lock_guard lock(input_lock_);
    if (!initialised_) {
      OVX_MSDK_LOG(kLevelError, "Capture deliver frame to encoder, drop frame!");
      return kNotInitialised;
    }
  }
  // A null `frame_type` counts as a request for a delta frame, and nothing is written back at the
  // end.
  const int32_t requested = frame_type != nullptr ? *frame_type : kDeltaFrameOut;
  const int32_t record_needs_idr = callback != nullptr ? callback->KeyFrameQuery() : 0;
  if (record_needs_idr != 0 || requested == kEncKeyFrame) {
    OVX_MSDK_LOG(kLevelInfo, "frameTypes: %d IsRecordNeedIDR: %d", requested, record_needs_idr);
    key_frame_flag_ = true;
  }
  picture_orientation_ = frame.orientation;
  // The encode thread merely raises this flag. The device is reset first, then the components that
  // run on it.
  if (force_reset_) {
    OVX_MSDK_LOG(kLevelWarning, "Force reset encoder!!!");
    if (allocator_ != nullptr) {
      const mfxStatus status = allocator_->ResetDevice();
      if (status < MFX_ERR_NONE) OVX_MSDK_LOG(kLevelError, "ResetDevice fail code[%d]", static_cast<int>(status));
    }
    Reset();
    force_reset_ = false;
  }
  // May run `Reset`, so it must come before a task or surface is taken; pointers fetched earlier
  // would be carried across the reset.
  int32_t status = CheckImageIfEncNeedChangeForDefaultSurf(frame);
  if (status < 0) {
    OVX_MSDK_LOG(kLevelError, "CheckImageIfNeedVPP fail code[%d], Capture deliver frame to encoder, drop frame!",
                 status);
    return status;
  }
  IntelEncTask* task = nullptr;
  const mfxStatus task_status = task_pool_.GetFreeTask(&task);
  if (task_status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError,
                 "GetFreeTask Fail, encoder is too busy drop this frame[%u], Capture deliver frame to encoder, drop "
                 "frame!",
                 frame.time_stamp);
    // These two codes mean the pool itself is unusable, which waiting cannot cure, so the next
    // call resets. With any other code just this picture is dropped.
    if (task_status == MFX_ERR_NOT_INITIALIZED || task_status == MFX_ERR_NULL_PTR) {
      OVX_MSDK_LOG(kLevelWarning, "taskpool not init or init failed, need reset encoder!");
      force_reset_ = true;
    }
    return task_status;
  }
  // The window starts with the first picture that gets this far, not with the first failure.
  if (free_surface_window_start_ == 0) free_surface_window_start_ = clock_.NowMs();
  GraphicSurface* enc_surface = enc_pool_.Dequeue();
  if (enc_surface == nullptr) {
    task_pool_.ReleaseTask(&task);
    OVX_MSDK_LOG(kLevelError,
                 "GetFreeSurface Fail, encoder is too busy drop this frame[%u], Capture deliver frame to encoder, "
                 "drop frame!",
                 frame.time_stamp);
    ProcessFreeSurfaceFail();
    return kBadArgument;
  }
  // Without a VPP the picture is copied straight into the encoder's surface. With one it goes into
  // a VPP input surface, and `enc_surface` becomes the VPP's output.
  GraphicSurface* input = enc_surface;
  if (vpp_ != nullptr) {
    input = vpp_pool_.GetFreeSurface();
    if (input == nullptr) {
      enc_pool_.Queue(enc_surface);
      task_pool_.ReleaseTask(&task);
      std::fprintf(stderr, "pVppSurf pointer is NULL\n");
      return kBadArgument;
    }
  }
  input->surface().Info.FrameId.ViewId = 0;
  input->surface().Info.FrameId.DependencyId = 0;
  status = MoveInputImageToSurface(input, frame);
  if (status < 0) {
    enc_pool_.Queue(enc_surface);
    task_pool_.ReleaseTask(&task);
    OVX_MSDK_LOG(kLevelError, "MoveInputImageToSurface fail code[%d], Capture deliver frame to encoder, drop frame!",
                 status);
    return status;
  }
  uint32_t vpp_more = 0;
  if (vpp_ != nullptr) {
    mfxSyncPoint vpp_sync = nullptr;
    const mfxStatus vpp_status = RunVpp(&input->surface(), &enc_surface->surface(), &vpp_sync);
    // Not a loss: this output is usable and the VPP has more to give. The picture goes on, and the
    // encode thread fetches the remainder.
    if (vpp_status == MFX_ERR_MORE_SURFACE) {
      OVX_MSDK_LOG(kLevelError, "vpp fail[%d].", static_cast<int>(vpp_status));
      vpp_more = 1;
    } else if (vpp_status == MFX_ERR_MORE_DATA) {
      // The VPP has taken the picture but has no output for it yet, so there is nothing to encode
      // and both the surface and the task go back.
      enc_pool_.Queue(enc_surface);
      task_pool_.ReleaseTask(&task);
      OVX_MSDK_LOG(kLevelError, "Capture deliver frame to encoder, drop frame!");
      return kFail;
    } else if (vpp_status != MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "vpp fail[%d]. Capture deliver frame to encoder, drop frame!",
                   static_cast<int>(vpp_status));
      enc_pool_.Queue(enc_surface);
      task_pool_.ReleaseTask(&task);
      return kFail;
    }
    // The VPP runs asynchronously and may still be writing `enc_surface`, so its sync point
    // travels with the task.
    if (vpp_sync != nullptr) task->dependent_sync_points.push_back(vpp_sync);
  }
  // Placed after the last failure path, so the request is used up only by a picture that is really
  // queued. Reading and clearing in one step keeps a request that another thread raises right
  // afterwards for the next picture.
  const bool key = key_frame_flag_.exchange(false);
  if (frame_type != nullptr) *frame_type = key ? kKeyFrameOut : kDeltaFrameOut;
  // 0 leaves the choice of frame type to the encoder. While `pvc_key_frame_request_` is 1, each
  // queued picture is forced to IDR.
  task->_mfxEncCtrl.FrameType = key || pvc_key_frame_request_ == 1 ? kIdrControl : 0;
  // A skip asked for through `extra` is ignored unless `support_skip_frame_` is set.
  task->_mfxEncCtrl.SkipFrame = extra != 0 && support_skip_frame_ ? 1 : 0;
  task->_mfxEncCtrl.QP = static_cast<mfxU16>(pvc_qp_);
  EncodeQueueItem item;
  item.time_stamp = frame.time_stamp;
  item.frame_type = task->_mfxEncCtrl.FrameType;
  item.submitted = submitted_;
  // Sizes and orientation are stored with the item because a later `Encode` may change the members
  // before this picture's output is built.
  item.width = ctrl_width_;
  item.height = ctrl_height_;
  item.orientation = picture_orientation_;
  item.vpp_has_more_output = vpp_more;
  item.surface = enc_surface;
  item.task = task;
  item.encode_request_ms = frame.encode_start_time_ms;
  {
    // The item is complete before it is pushed: from here on the encode thread may use the task
    // and the surface at once, and this call must not touch them again.
    std::lock_guard lock(input_lock_);
    input_queue_.push_back(item);
    new_item_.notify_all();
  }
  if (callback != nullptr) callback->OnInputPicture(frame.time_stamp);
  return kOk;
}

// Repeats the call while the VPP answers with a warning and no sync point. Null `in` asks for
// frames the VPP still holds. The caller's sync point must start out null, since a stale one would
// be taken for output.
mfxStatus H265HardEncoder::Impl::RunVpp(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* sync_point) {
  while (true) {
    const mfxStatus status = vpp_->RunFrameVPPAsync(in, out, nullptr, sync_point);
    // Success and errors are final, including `MFX_ERR_MORE_SURFACE` and `MFX_ERR_MORE_DATA`,
    // which the callers tell apart. Warnings are positive and pass on to the checks below.
    if (status <= MFX_ERR_NONE) return status;
    if (*sync_point != nullptr) return MFX_ERR_NONE;  // a warning with output is success
    if (status == MFX_WRN_DEVICE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Without this check a stopping encoder would wait here for as long as the device stays busy.
    if (stopping_) return MFX_ERR_ABORTED;
  }
}

// Scaling is used only when both encode sizes are set and at least one differs from the picture:
// 1920x1080 with encode size 1280x720 takes the VPP path, with 0x0 or 1920x1080 the direct one.
int32_t H265HardEncoder::Impl::CheckImageIfEncNeedChangeForDefaultSurf(const RawImage& frame) {
  const bool cropped = frame.encode_width != 0 && frame.encode_height != 0 &&
                       (frame.encode_width != frame.width || frame.encode_height != frame.height);
  return cropped ? CheckImageForDefaultSurfWithVpp(frame) : CheckImageForDefaultSurfWithoutVpp(frame);
}

// Fits the encoder to a picture that is coded at its own size. Settings are edited first and
// applied by a single `Reset` at the end, however many of them changed.
int32_t H265HardEncoder::Impl::CheckImageForDefaultSurfWithoutVpp(const RawImage& frame) {
  bool changed = false;
  if (mem_type_ != SYSTEM_MEMORY) {
    mem_type_ = SYSTEM_MEMORY;
    enc().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    vpp().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    OVX_MSDK_LOG(kLevelInfo, "memType change to %d", 0);
    changed = true;
  }
  mfxFrameInfo& info = enc().mfx.FrameInfo;
  // Only the very same size is unchanged: a picture turned by 90 degrees no longer fits the surfaces.
  const bool same = ctrl_width_ == frame.width && ctrl_height_ == frame.height && info.FourCC == MFX_FOURCC_NV12 &&
                    alloc_width_ >= frame.width && alloc_height_ >= frame.height;
  if (frame.orientation == 0 && !same) {
    OVX_MSDK_LOG(kLevelInfo, "_ctrl[%d, %d], image[%d, %d], FrameInfo.Crop[%d, %d], image._crop[%d, %d] FourCC[%d]",
                 ctrl_width_.load(), ctrl_height_.load(), frame.width, frame.height, info.CropW, info.CropH,
                 frame.encode_width, frame.encode_height, static_cast<int>(info.FourCC));
    // Width and height are aligned, the crop keeps the real size: 1366x768 gives a width of 1376
    // with a crop width of 1366, so the padding is not shown.
    info.Width = static_cast<mfxU16>(Align16(frame.width));
    info.Height = static_cast<mfxU16>(Align16(frame.height));
    info.CropW = static_cast<mfxU16>(frame.width);
    info.CropH = static_cast<mfxU16>(frame.height);
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    key_frame_flag_ = true;
    ctrl_width_ = frame.width;
    ctrl_height_ = frame.height;
    // The surfaces are allocated for the real size of the picture they will hold.
    alloc_width_ = info.Width;
    alloc_height_ = info.Height;
    changed = true;
  }
  // A VPP left over from scaled pictures forces a reset in either branch; it would otherwise stay
  // in the path of a picture that needs no scaling.
  if (need_vpp_) {
    need_vpp_ = false;
    if (vpp_ != nullptr) changed = true;
  } else if (vpp_ != nullptr) {
    changed = true;
  }
  // The usual way out: with steady input no reset and no key frame is caused.
  if (!changed) return kOk;
  auto* o2 = enc_params_.Find<mfxExtCodingOption2>(MFX_EXTBUFF_CODING_OPTION2);
  const auto log_params = [&](const char* format) {
    OVX_MSDK_LOG(kLevelInfo, format, enc().AsyncDepth, enc().Protected, enc().IOPattern, o2 ? o2->ExtBRC : 0,
                 static_cast<int>(info.FourCC), info.ChromaFormat, enc().mfx.CodecProfile, enc().mfx.TargetKbps,
                 info.Width, info.Height, info.CropW, info.CropH);
  };
  log_params(
      "before qurey AsyncDepth %d Protected %d IOPattern %d ExtBRC %d FourCC %d Chroma %d Profile %d TargetKbps %d "
      "size[%d, %d] [%d, %d]");
  // Input and output are the same structure, so the runtime may correct the parameters in place
  // before `Reset` uses them. The result is only logged.
  if (encoder_ != nullptr) {
    const mfxStatus status = encoder_->Query(enc_params_.get(), enc_params_.get());
    OVX_MSDK_LOG(kLevelInfo, "_p_mfxEncoder->Query return %d", static_cast<int>(status));
  }
  log_params(
      "after query AsyncDepth %d Protected %d IOPattern %d ExtBRC %d FourCC %d Chroma %d Profile %d TargetKbps %d "
      "size[%d, %d] [%d, %d]");
  // The coded size may have changed, and a decoder can take that up only at an IDR. `Encode` reads
  // the flag later in the same call.
  key_frame_flag_ = true;
  return Reset();
}

// Fits VPP and encoder to a picture that is scaled. For 1920x1080 coded as 1280x720 the VPP input
// becomes 1920x1088 with a crop of 1920x1080, while VPP output and encoder both get 1280x720.
int32_t H265HardEncoder::Impl::CheckImageForDefaultSurfWithVpp(const RawImage& frame) {
  bool changed = false;
  mfxFrameInfo& in = vpp().vpp.In;
  mfxFrameInfo& out = vpp().vpp.Out;
  mfxFrameInfo& info = enc().mfx.FrameInfo;
  const uint32_t target_w = frame.encode_width;
  const uint32_t target_h = frame.encode_height;
  // A new source size alone also needs new VPP input surfaces.
  if (ctrl_width_ != target_w || ctrl_height_ != target_h || vpp_in_width_ != frame.width ||
      vpp_in_height_ != frame.height) {
    OVX_MSDK_LOG(kLevelInfo, "Size different, convert target size from [%d, %d] to [%d, %d]", ctrl_width_.load(),
                 ctrl_height_.load(), target_w, target_h);
    in.Width = static_cast<mfxU16>(Align16(frame.width));
    in.Height = static_cast<mfxU16>(Align16(frame.height));
    in.CropW = static_cast<mfxU16>(frame.width);
    in.CropH = static_cast<mfxU16>(frame.height);
    out.Width = static_cast<mfxU16>(Align16(target_w));
    out.Height = static_cast<mfxU16>(Align16(target_h));
    out.CropW = static_cast<mfxU16>(target_w);
    out.CropH = static_cast<mfxU16>(target_h);
    // The VPP writes into the very surfaces the encoder reads, so the encoder's frame info has to
    // equal the VPP's output.
    info.Width = out.Width;
    info.Height = out.Height;
    info.CropW = out.CropW;
    info.CropH = out.CropH;
    info.FourCC = MFX_FOURCC_NV12;
    ctrl_width_ = target_w;
    ctrl_height_ = target_h;
    alloc_width_ = out.Width;
    alloc_height_ = out.Height;
    vpp_in_width_ = frame.width;
    vpp_in_height_ = frame.height;
    changed = true;
  }
  if (mem_type_ != SYSTEM_MEMORY) {
    OVX_MSDK_LOG(kLevelInfo, "Memtype different, convert _memType [%d] to [%d]", mem_type_, 0);
    mem_type_ = SYSTEM_MEMORY;
    enc().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    vpp().IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    changed = true;
  }
  // Tells `CheckImageForDefaultSurfWithoutVpp` later that scaling was in use.
  need_vpp_ = true;
  if (vpp_ == nullptr) changed = true;
  if (!changed) return kOk;
  const int32_t result = Reset();
  // Set whatever `Reset` returned: if it failed, this picture is dropped and the request waits for
  // the next one.
  key_frame_flag_ = true;
  return result;
}

// Turns three packed planes (Y, then U, then V) into NV12: luma is copied as it is, and the two
// chroma planes are interleaved into one. The surface is mapped only for the duration of the copy.
int32_t H265HardEncoder::Impl::MoveInputImageToSurface(GraphicSurface* surface, const RawImage& frame) {
  MappedSurfaceView view;
  mfxStatus status = surface->Map(&view);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "Allocator Lock fail code[%d]", static_cast<int>(status));
    return status;
  }
  const uint32_t width = frame.width;
  const uint32_t height = frame.height;
  // For 1920x1080 this is 2073600 + 2 * 518400 = 3110400 bytes. Computing in `size_t` keeps large
  // sizes from wrapping at 32 bits. Odd sizes round the chroma down: 5x5 needs 25 + 2 * 4 = 33.
  const size_t needed = size_t{width} * height + 2 * (size_t{width / 2} * (height / 2));
  const mfxFrameInfo& info = surface->surface().Info;
  // Both sides are bounded: the caller's planes and the surface the picture goes into.
  if (frame.buffer == nullptr || std::max(frame.length, frame.size) < needed ||
      view.format != MappedSurfaceView::kNv12 || view.pitch < width || info.Height < height) {
    OVX_MSDK_LOG(kLevelError, "DoMoveInputImageToSurface fail code[%d]", static_cast<int>(MFX_ERR_NOT_ENOUGH_BUFFER));
    // Each way out after a successful `Map` has to unmap, or the surface would go back to its pool
    // still mapped.
    surface->Unmap();
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  }
  const uint8_t* y = frame.buffer;
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width / 2} * (height / 2);
  // One block copy works only when the surface rows have no padding. Otherwise each row starts at
  // a multiple of the pitch in the surface but of the width in the source.
  if (width == view.pitch) {
    std::memcpy(view.planes[0], y, size_t{width} * height);
  } else {
    for (uint32_t row = 0; row < height; ++row) {
      std::memcpy(view.planes[0] + size_t{row} * view.pitch, y + size_t{row} * width, width);
    }
  }
  for (uint32_t row = 0; row < height / 2; ++row) {
    // Interleaved chroma has half the rows but the same pitch as luma, since each row holds `width
    // / 2` pairs of two bytes.
    uint8_t* uv = view.planes[2] + size_t{row} * view.pitch;
    const uint8_t* u_row = u + size_t{row} * (width / 2);
    const uint8_t* v_row = v + size_t{row} * (width / 2);
    for (uint32_t i = 0; i < width / 2; ++i) {
      uv[2 * i] = u_row[i];
      uv[2 * i + 1] = v_row[i];
    }
  }
  // A warning is passed on as a positive value, which `Encode` accepts because it rejects only
  // negative ones.
  status = surface->Unmap();
  if (status < MFX_ERR_NONE) OVX_MSDK_LOG(kLevelError, "Allocator Unlock fail code[%d]", static_cast<int>(status));
  return status;
}

// Asks encoder and VPP how many surfaces they want, allocates the pools and stamps the surfaces
// with their frame info. The parameters and the allocated sizes must be set before.
int32_t H265HardEncoder::Impl::AllocFrames() {
  if (encoder_ == nullptr) {
    std::fprintf(stderr, "_p_mfxEncoder pointer is NULL\n");
    return MFX_ERR_NOT_INITIALIZED;
  }
  mfxFrameAllocRequest enc_request{};
  mfxStatus status = encoder_->QueryIOSurf(enc_params_.get(), &enc_request);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "QueryIOSurf (for encoder) failed code[%d], start retry!", static_cast<int>(status));
    for (int retry = 0; retry < kQueryIOSurfRetries && status < MFX_ERR_NONE; ++retry) {
      // Cleared before each retry so that nothing a failed query wrote is carried over.
      enc_request = {};
      status = encoder_->QueryIOSurf(enc_params_.get(), &enc_request);
      OVX_MSDK_LOG(kLevelInfo, "QueryIOSurf retryCnt:[%u], result:[%d]", static_cast<unsigned>(retry),
                   static_cast<int>(status));
    }
    if (status < MFX_ERR_NONE) return status;
  }
  // Also keeps the subtraction of `AsyncDepth` further down from going below zero.
  if (enc_request.NumFrameSuggested < enc().AsyncDepth) return MFX_ERR_MEMORY_ALLOC;
  OVX_MSDK_LOG(kLevelInfo, "EncSurfNum:%u, mfxVPP:%p", enc_request.NumFrameSuggested, static_cast<void*>(vpp_.get()));
  mfxFrameAllocRequest vpp_request[2] = {};
  uint16_t count = enc_request.NumFrameSuggested;
  if (vpp_ != nullptr) {
    status = vpp_->QueryIOSurf(vpp_params_.get(), vpp_request);
    if (status < MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "VPP QueryIOSurf failed code[%d]", static_cast<int>(status));
      return status;
    }
    count =
        static_cast<uint16_t>(enc_request.NumFrameSuggested + vpp_request[0].NumFrameSuggested - enc().AsyncDepth + 1);
    OVX_MSDK_LOG(kLevelInfo, "EncSurfNum:%u, VppSurfNum:%u", count, vpp_request[0].NumFrameSuggested);
  }
  enc_request.NumFrameMin = enc_request.NumFrameSuggested = count;
  enc_request.Info = enc().mfx.FrameInfo;
  // The VPP writes these surfaces, so the allocator has to know that they serve as its output too.
  if (vpp_ != nullptr) enc_request.Type |= MFX_MEMTYPE_FROM_VPPOUT;
  enc_request.Info.Width = static_cast<mfxU16>(Align16(alloc_width_));
  enc_request.Info.Height = static_cast<mfxU16>(Align16(alloc_height_));
  status = allocator_->AllocFrame(enc_request, enc_pool_);
  if (status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "Allocator Alloc fail code[%d]", static_cast<int>(status));
    // A positive status also counts as failure here and is turned into a negative code, because a
    // caller that tests for less than zero would miss it.
    return status < MFX_ERR_NONE ? status : MFX_ERR_MEMORY_ALLOC;
  }
  if (vpp_ != nullptr) {
    mfxFrameAllocRequest& in_request = vpp_request[0];
    in_request.NumFrameMin = in_request.NumFrameSuggested;
    in_request.Info = vpp().vpp.In;
    // `vpp_in_width_` holds the unaligned source width, so the alignment is done here.
    in_request.Info.Width = static_cast<mfxU16>(Align16(vpp_in_width_));
    in_request.Info.Height = static_cast<mfxU16>(Align16(vpp_in_height_));
    status = allocator_->AllocFrame(in_request, vpp_pool_);
    if (status != MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "VPP Allocator Alloc fail code[%d]", static_cast<int>(status));
      return status < MFX_ERR_NONE ? status : MFX_ERR_MEMORY_ALLOC;
    }
    // Set as soon as the surfaces exist, so that `DeleteFrames` frees them even if a later step
    // fails or its caller reports no VPP.
    vpp_pool_allocated_ = true;
    mfxFrameInfo in_info = vpp().vpp.In;
    in_info.Width = in_request.Info.Width;
    in_info.Height = in_request.Info.Height;
    vpp_pool_.SetSurfaceFrameInfo(in_info);
  }
  // The surfaces carry the allocated width and height but the crop of the encoder's parameters, so
  // that padding stays outside the picture.
  mfxFrameInfo enc_info = enc().mfx.FrameInfo;
  enc_info.Width = enc_request.Info.Width;
  enc_info.Height = enc_request.Info.Height;
  enc_pool_.SetSurfaceFrameInfo(enc_info);
  return kOk;
}

// The caller states whether there was a VPP because `vpp_` may already be gone by now. Pools that
// were not initialised are skipped.
void H265HardEncoder::Impl::DeleteFrames(bool vpp_existed) {
  if (allocator_ == nullptr) return;
  if (enc_pool_.initialised()) allocator_->FreeFrame(enc_pool_);
  if ((vpp_existed || vpp_pool_allocated_) && vpp_pool_.initialised()) allocator_->FreeFrame(vpp_pool_);
  vpp_pool_allocated_ = false;
  // Takes this object off the allocator's list, so that a later device reset does not call into an
  // encoder that is being taken down.
  allocator_->UnregisterResetCallback(this, &Impl::DeviceResetListener);
}

// Counts dropped pictures per window of ten seconds and remembers the highest count. With a window
// begun at 5000, failures at 6000 and 7000 count 1 and 2; one at 16000 lies 11000 past the start,
// so it opens a new window with count 1 while the maximum stays 2.
void H265HardEncoder::Impl::ProcessFreeSurfaceFail() {
  const int64_t now = clock_.NowMs();
  if (now - free_surface_window_start_ <= kFreeSurfaceWindowMs) {
    OVX_MSDK_LOG(kLevelError, "Capture deliver frame to encoder, drop frame!");
    ++free_surface_fail_count_;
    free_surface_fail_max_ = std::max(free_surface_fail_max_, free_surface_fail_count_);
  } else {
    free_surface_window_start_ = now;
    free_surface_fail_count_ = 1;
  }
}

// Runs in the encode thread after a picture whose VPP call reported more output, and needs a VPP.
// It pulls the held frames one by one and submits them directly, past `input_queue_`.
int32_t H265HardEncoder::Impl::ClearLeftFrames() {
  if (vpp_ == nullptr) {
    OVX_MSDK_LOG(kLevelError, "No vpp");
    return MFX_ERR_NULL_PTR;
  }
  while (true) {
    GraphicSurface* surface = enc_pool_.GetFreeSurface();
    if (surface == nullptr) {
      std::fprintf(stderr, "pEncSurf pointer is NULL\n");
      return MFX_ERR_MEMORY_ALLOC;
    }
    mfxSyncPoint vpp_sync = nullptr;
    const mfxStatus status = RunVpp(nullptr, &surface->surface(), &vpp_sync);
    if (status == MFX_ERR_MORE_SURFACE) continue;
    // Also the normal end of the loop: once the VPP is empty it answers with `MFX_ERR_MORE_DATA`,
    // which is returned as it is.
    if (status != MFX_ERR_NONE) return status;
    IntelEncTask* task = nullptr;
    if (task_pool_.GetFreeTask(&task) != MFX_ERR_NONE) return MFX_ERR_NOT_FOUND;
    if (vpp_sync != nullptr) task->dependent_sync_points.push_back(vpp_sync);
    surface->surface().Data.FrameOrder = static_cast<mfxU32>(frame_order_++);
    task->_mfxEncCtrl.FrameType = 0;
    key_frame_flag_ = false;
    EncodeQueueItem item;
    item.submitted = submitted_;
    item.width = ctrl_width_;
    item.height = ctrl_height_;
    item.orientation = static_cast<uint16_t>(last_orientation_);
    // `item.surface` stays null: this surface came from `GetFreeSurface`, not `Dequeue`, so
    // `ClearEncodeState` must not queue it.
    item.task = task;
    // Key 0 has to match the bitstream's time stamp set below, or the output would not find its
    // entry.
    enc_info_map_[0] = item;
    OVX_MSDK_LOG(kLevelWarning, "before enc timestamp[%lld]", 0LL);
    task->bitstream.TimeStamp = 0;
    const mfxStatus submitted = SubmitTask(task, &surface->surface());
    ++submitted_;
    if (submitted != MFX_ERR_NONE) {
      // Looks the entry up by the task's time stamp, so it has to run before the task is reset.
      ClearEncodeState(task);
      task_pool_.ResetTask(task);
      return submitted;
    }
    task_pool_.SynchronizeTask(task);
  }
}

}  // namespace ovx_engine
