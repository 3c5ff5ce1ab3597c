#pragma once
// A scripted Media SDK runtime: every call answers what the test put in its script, and the components it
// makes record what they were given. Encoded frames are a short Annex B unit whose payload echoes the first
// luma and chroma bytes of the submitted surface.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_test {

struct FakeMsdkScript {
  std::mutex lock;
  // Session.
  mfxStatus init_ex = MFX_ERR_NONE;
  mfxIMPL impl = MFX_IMPL_HARDWARE;
  mfxVersion version{{35, 1}};
  std::vector<std::string> missing;
  std::function<void()> on_init_ex;  // runs inside InitEx (a probe that hangs, for one)
  // Encode component.
  bool no_encode = false;
  mfxStatus enc_query = MFX_ERR_NONE;
  mfxStatus enc_query_iosurf = MFX_ERR_NONE;
  mfxStatus enc_init = MFX_ERR_NONE;
  mfxStatus enc_reset = MFX_ERR_NONE;
  mfxU16 enc_surfaces = 3;
  std::deque<mfxStatus> encode_results;  // per EncodeFrameAsync call; MFX_ERR_NONE when empty
  std::deque<mfxStatus> sync_results;    // per SyncOperation call; MFX_ERR_NONE when empty
  std::function<void()> on_sync;         // runs inside SyncOperation, outside the script's lock
  uint32_t output_bytes = 16;            // the access unit, before its trailing zeros
  uint32_t trailing_zeros = 0;
  std::vector<uint8_t> access_unit;  // when set, every frame is these bytes instead
  uint32_t data_offset = 0;          // where the bitstream says the unit starts (it is always written at 0)
  // VPP component.
  bool no_vpp = false;
  mfxStatus vpp_query = MFX_ERR_NONE;
  mfxStatus vpp_init = MFX_ERR_NONE;
  mfxU16 vpp_in_surfaces = 2;
  bool vpp_keeps_input_locked = false;
  std::deque<mfxStatus> vpp_results;        // per picture; MFX_ERR_NONE when empty
  std::deque<mfxStatus> vpp_drain_results;  // per call without input; MFX_ERR_MORE_DATA when empty  // the input
                                            // surface stays locked, as while the GPU still reads it
  // What happened.
  int init_ex_calls = 0;
  int enc_inits = 0;
  int enc_resets = 0;
  int vpp_inits = 0;
  std::vector<mfxU16> enc_profiles_queried;
  std::vector<mfxFrameInfo> enc_init_info;
  struct InitFacts {
    mfxU16 gop_pic_size, gop_ref_dist, rate_control, num_ref_frame, target_kbps, io_pattern;
    mfxU16 transform_skip, gpb, num_ref_active_p_last;
    std::vector<mfxU16> layer_scales;  // empty without a temporal-layers buffer
  };
  std::vector<InitFacts> enc_init_facts;
  std::vector<mfxU16> submitted_frame_types;
  std::vector<mfxU16> submitted_widths;
  std::vector<uint8_t> submitted_first_luma;
  std::vector<uint8_t> submitted_first_u;
  std::vector<uint8_t> submitted_first_v;
  std::atomic<int> live_sessions{0};
  std::atomic<int> live_components{0};
};

class FakeMsdkRuntime final : public ovx_engine::MsdkRuntime {
 public:
  explicit FakeMsdkRuntime(std::shared_ptr<FakeMsdkScript> script) : script_(std::move(script)) {}
  std::unique_ptr<ovx_engine::MsdkSession> InitEx(const mfxInitParam& params, mfxStatus& status) override;

 private:
  std::shared_ptr<FakeMsdkScript> script_;
};

}  // namespace ovx_test
