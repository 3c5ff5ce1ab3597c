/*
 * Plays the Media SDK session, encoder and VPP without hardware, driven by one shared
 * FakeMsdkScript. InitEx creates a session, the session creates the encoder and VPP, and all of
 * them take scripted results from the script and record calls in it. The components also borrow
 * the session's sync token store, so they must be destroyed before the session. The first samples
 * of a surface pass through the VPP into the encoded bytes, so a test can follow a picture from
 * input to output.
 */
#include "fake_msdk.h"

#include <algorithm>

namespace ovx_test {
namespace {

// An empty queue means success, so a script lists results only up to the last failure: one queued
// error fails the first call and later calls succeed. The queues belong to the script, so callers
// hold its lock.
mfxStatus Next(std::deque<mfxStatus>& queue) {
  if (queue.empty()) return MFX_ERR_NONE;
  const mfxStatus status = queue.front();
  queue.pop_front();
  return status;
}

// Sync points are the addresses of tokens the session owns.
class SyncTokens {
 public:
  mfxSyncPoint Make() {
    // Each token is a separate allocation kept until the session goes, so sync points stay
    // distinct and keep their address when the vector grows.
    tokens_.push_back(std::make_unique<char>(0));
    return reinterpret_cast<mfxSyncPoint>(tokens_.back().get());
  }

 private:
  std::vector<std::unique_ptr<char>> tokens_;
};

// Construction and destruction move live_components up and down, so a component that was never
// released shows in the script.
class FakeEncode final : public ovx_engine::MsdkEncode {
 public:
  FakeEncode(std::shared_ptr<FakeMsdkScript> s, SyncTokens& tokens) : s_(std::move(s)), tokens_(tokens) {
    ++s_->live_components;
  }
  ~FakeEncode() override { --s_->live_components; }
  mfxStatus Query(mfxVideoParam* in, mfxVideoParam*) override {
    std::lock_guard lock(s_->lock);
    s_->enc_profiles_queried.push_back(in->mfx.CodecProfile);
    return s_->enc_query;
  }
  mfxStatus QueryIOSurf(mfxVideoParam*, mfxFrameAllocRequest* request) override {
    std::lock_guard lock(s_->lock);
    *request = {};
    request->NumFrameSuggested = request->NumFrameMin = s_->enc_surfaces;
    request->Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_ENCODE;
    return s_->enc_query_iosurf;
  }
  mfxStatus Init(mfxVideoParam* params) override {
    std::lock_guard lock(s_->lock);
    ++s_->enc_inits;
    s_->enc_init_info.push_back(params->mfx.FrameInfo);
    // Positional, so the order must match InitFacts. The three zeros and the empty list stay as
    // they are unless a matching extension buffer is attached.
    FakeMsdkScript::InitFacts facts{params->mfx.GopPicSize,
                                    params->mfx.GopRefDist,
                                    params->mfx.RateControlMethod,
                                    params->mfx.NumRefFrame,
                                    params->mfx.TargetKbps,
                                    params->IOPattern,
                                    0,
                                    0,
                                    0,
                                    {}};
    for (mfxU16 i = 0; i < params->NumExtParam; ++i) {
      // Extension structures begin with an mfxExtBuffer header, so BufferId decides which cast is
      // valid.
      mfxExtBuffer* buffer = params->ExtParam[i];
      if (buffer->BufferId == MFX_EXTBUFF_CODING_OPTION3) {
        const auto* o3 = reinterpret_cast<const mfxExtCodingOption3*>(buffer);
        facts.transform_skip = o3->TransformSkip;
        facts.gpb = o3->GPB;
        facts.num_ref_active_p_last = o3->NumRefActiveP[7];
      } else if (buffer->BufferId == MFX_EXTBUFF_AVC_TEMPORAL_LAYERS) {
        const auto* layers = reinterpret_cast<const mfxExtAvcTemporalLayers*>(buffer);
        // Records the whole layer array, including entries left at zero.
        for (const auto& layer : layers->Layer) facts.layer_scales.push_back(layer.Scale);
      }
    }
    s_->enc_init_facts.push_back(facts);
    buffer_kb_ = params->mfx.BufferSizeInKB;
    return s_->enc_init;
  }
  // Ignores the new parameters: GetVideoParam keeps reporting the buffer size given to Init.
  mfxStatus Reset(mfxVideoParam*) override {
    std::lock_guard lock(s_->lock);
    ++s_->enc_resets;
    return s_->enc_reset;
  }
  mfxStatus GetVideoParam(mfxVideoParam* params) override {
    params->mfx.BufferSizeInKB = buffer_kb_;
    return MFX_ERR_NONE;
  }
  mfxStatus EncodeFrameAsync(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                             mfxSyncPoint* sync_point) override {
    std::lock_guard lock(s_->lock);
    const mfxStatus status = Next(s_->encode_results);
    // Leaves before anything is recorded, so the submitted_ lists hold accepted frames only.
    if (status != MFX_ERR_NONE) return status;
    // A scripted access unit replaces the generated one and sets the size; otherwise 12 output
    // bytes with 3 trailing zeros give 15.
    const uint32_t total =
        s_->access_unit.empty() ? s_->output_bytes + s_->trailing_zeros : static_cast<uint32_t>(s_->access_unit.size());
    // Nothing is recorded here either, so a retry with a larger buffer lists the frame once.
    if (total > bs->MaxLength) return MFX_ERR_NOT_ENOUGH_BUFFER;
    const mfxU16 type = ctrl != nullptr ? ctrl->FrameType : 0;
    s_->submitted_frame_types.push_back(type);
    s_->submitted_widths.push_back(surface->Info.Width);
    const uint8_t luma = surface->Data.Y[0];
    const uint8_t u = surface->Data.UV[0];
    const uint8_t v = surface->Data.UV[1];
    s_->submitted_first_luma.push_back(luma);
    s_->submitted_first_u.push_back(u);
    s_->submitted_first_v.push_back(v);
    // Zeroing first is what produces the trailing zeros, as the writes for a generated unit stop
    // at output_bytes.
    std::fill(bs->Data, bs->Data + total, 0);
    // A start code, a two-byte NAL header and the first Y, U and V samples, which tie the output
    // to its input surface.
    const uint8_t unit[] = {0, 0, 0, 1, 0x02, 0x01, luma, u, v};
    std::memcpy(bs->Data, unit, std::min<size_t>(sizeof(unit), s_->output_bytes));
    // With 12 output bytes, positions 9 to 11 become 0x55; a size below 9 skips this loop and
    // truncates the unit above.
    for (uint32_t i = sizeof(unit); i < s_->output_bytes; ++i) bs->Data[i] = 0x55;
    if (!s_->access_unit.empty()) std::memcpy(bs->Data, s_->access_unit.data(), total);
    bs->DataOffset = s_->data_offset;
    bs->DataLength = total;
    // The type follows the request alone: even the first frame is reported as P unless IDR was
    // asked for.
    bs->FrameType = (type & MFX_FRAMETYPE_IDR) ? MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF
                                               : MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
    *sync_point = tokens_.Make();
    return MFX_ERR_NONE;
  }

 private:
  std::shared_ptr<FakeMsdkScript> s_;
  SyncTokens& tokens_;
  mfxU16 buffer_kb_ = 0;
};

class FakeVpp final : public ovx_engine::MsdkVpp {
 public:
  FakeVpp(std::shared_ptr<FakeMsdkScript> s, SyncTokens& tokens) : s_(std::move(s)), tokens_(tokens) {
    ++s_->live_components;
  }
  ~FakeVpp() override { --s_->live_components; }
  mfxStatus Query(mfxVideoParam*, mfxVideoParam*) override { return s_->vpp_query; }
  mfxStatus QueryIOSurf(mfxVideoParam*, mfxFrameAllocRequest request[2]) override {
    request[0] = {};
    request[1] = {};
    request[0].NumFrameSuggested = request[0].NumFrameMin = s_->vpp_in_surfaces;
    // The output side always asks for one surface; only the input count is scripted.
    request[1].NumFrameSuggested = request[1].NumFrameMin = 1;
    return MFX_ERR_NONE;
  }
  mfxStatus Init(mfxVideoParam*) override {
    std::lock_guard lock(s_->lock);
    ++s_->vpp_inits;
    return s_->vpp_init;
  }
  // Scales by taking every n-th sample: enough to see that the output surface got the picture.
  mfxStatus RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData*,
                             mfxSyncPoint* sync_point) override {
    std::lock_guard lock(s_->lock);
    if (in == nullptr) {
      // Draining: what the VPP still holds comes out as a picture of value 0xDD.
      const mfxStatus status = s_->vpp_drain_results.empty() ? MFX_ERR_MORE_DATA : Next(s_->vpp_drain_results);
      if (status != MFX_ERR_NONE) return status;
      out->Data.Y[0] = 0xDD;
      *sync_point = tokens_.Make();
      return MFX_ERR_NONE;
    }
    out->Data.Y[0] = in->Data.Y[0];
    out->Data.UV[0] = in->Data.UV[0];
    out->Data.UV[1] = in->Data.UV[1];
    // Marks the input as still in use by the VPP; nothing here clears it again.
    if (s_->vpp_keeps_input_locked) in->Data.Locked = 1;
    *sync_point = tokens_.Make();
    // The status is taken last, so even a scripted failure or warning leaves the samples and the
    // sync point written.
    return Next(s_->vpp_results);
  }

 private:
  std::shared_ptr<FakeMsdkScript> s_;
  SyncTokens& tokens_;
};

// Owns the token store that its encoder and VPP refer to, and counts itself in live_sessions.
class FakeSession final : public ovx_engine::MsdkSession {
 public:
  explicit FakeSession(std::shared_ptr<FakeMsdkScript> s) : s_(std::move(s)) { ++s_->live_sessions; }
  ~FakeSession() override { --s_->live_sessions; }
  mfxStatus QueryIMPL(mfxIMPL* impl) override {
    *impl = s_->impl;
    return MFX_ERR_NONE;
  }
  mfxStatus QueryVersion(mfxVersion* version) override {
    *version = s_->version;
    return MFX_ERR_NONE;
  }
  mfxStatus QueryPlatform(mfxPlatform* platform) override {
    platform->CodeName = MFX_PLATFORM_ICELAKE;
    return MFX_ERR_NONE;
  }
  std::vector<std::string> MissingFunctions() override { return s_->missing; }
  bool HasHandle() override { return true; }
  mfxStatus SetFrameAllocator(mfxFrameAllocator*) override { return MFX_ERR_NONE; }
  mfxStatus SetHandle(mfxHandleType, mfxHDL) override { return MFX_ERR_NONE; }
  mfxStatus SyncOperation(mfxSyncPoint, mfxU32) override {
    // The hook is copied under the lock but run outside it, so it may take the lock itself. The
    // result is read afterwards, which lets the hook queue the status for this very call.
    std::function<void()> hook;
    {
      std::lock_guard lock(s_->lock);
      hook = s_->on_sync;
    }
    if (hook) hook();
    std::lock_guard lock(s_->lock);
    return Next(s_->sync_results);
  }
  std::unique_ptr<ovx_engine::MsdkEncode> CreateEncode() override {
    if (s_->no_encode) return nullptr;
    return std::make_unique<FakeEncode>(s_, tokens_);
  }
  std::unique_ptr<ovx_engine::MsdkVpp> CreateVpp() override {
    if (s_->no_vpp) return nullptr;
    return std::make_unique<FakeVpp>(s_, tokens_);
  }

 private:
  std::shared_ptr<FakeMsdkScript> s_;
  SyncTokens tokens_;
};

}  // namespace

// The status is fixed before the hook runs, so a change the hook makes to init_ex applies from the
// next call. Any status other than MFX_ERR_NONE, warnings included, yields no session.
std::unique_ptr<ovx_engine::MsdkSession> FakeMsdkRuntime::InitEx(const mfxInitParam&, mfxStatus& status) {
  std::function<void()> hook;
  {
    std::lock_guard lock(script_->lock);
    ++script_->init_ex_calls;
    status = script_->init_ex;
    hook = script_->on_init_ex;
  }
  if (hook) hook();
  if (status != MFX_ERR_NONE) return nullptr;
  return std::make_unique<FakeSession>(script_);
}

}  // namespace ovx_test
