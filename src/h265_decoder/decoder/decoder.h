#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "h265_decoder/ctu/slice_decoder.h"
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/params/sei.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/slice/slice_header.h"
#include "h265_decoder/threads/recon_rows.h"
#include "h265_decoder/threads/worker_pool.h"

namespace ovx_h265d {

// What one call of Decoder::DecodeNal found.
enum class NalStatus {
  kOk,
  kSkipped,          // a unit this decoder does not decode (other layer, AUD, filler, ...)
  kBadNal,           // not a NAL unit
  kBadParameterSet,  // VPS, SPS or PPS refused
  kBadSei,
  kBadSlice,          // a slice header or its references refused
  kBadSliceData,      // slice data that do not decode: the picture is abandoned
  kUnsupported,       // a coding tool that is not decoded
  kMissingReference,  // decoded, but a reference picture was missing and another one stood in
};

// A picture leaving the decoder. `frame` stays valid only during the call.
struct DecodedPicture {
  const Frame* frame = nullptr;
  int32_t poc = 0;
  int lowest_slice_type = 2;  // 0 B, 1 P, 2 I
  uint64_t time_stamp = 0;
  uint32_t stream_bytes = 0;                       // the coded bytes counted for the picture when it began
  std::span<const uint8_t> user_data;              // the user-data SEI payload that preceded the picture
  bool complete = false;                           // every CTB decoded without error
  std::array<uint32_t, kCuCountKinds> cu_count{};  // see PictureState
  // The conformance window in luma samples.
  int crop_left = 0;
  int crop_right = 0;
  int crop_top = 0;
  int crop_bottom = 0;
};

// One entry of the decoded picture buffer.
struct DpbEntry {
  Frame frame;
  PictureState state;
  int32_t poc = 0;
  bool in_use = false;
  bool short_term = false;
  bool long_term = false;
  bool needed_for_output = false;
  bool complete = false;
  int lowest_slice_type = 2;
  uint64_t time_stamp = 0;
  uint32_t stream_bytes = 0;
  std::vector<uint8_t> user_data;
  bool is_reference() const { return short_term || long_term; }
};

// Picture memory that the creator of a decoder provides: a buffer for each picture that the decoded
// picture buffer may hold and one for the copy that sample adaptive offset filters from, each of the
// form `layout` describes. The decoder then holds no more pictures than it was given buffers for and
// allocates no sample memory of its own; the buffers must outlive it.
struct PictureMemory {
  PictureBufferLayout layout;
  std::vector<uint8_t*> pictures;
  uint8_t* sao_copy = nullptr;
};

// The H.265 decoding process over NAL units (start codes removed): parameter sets, picture order counts,
// reference picture sets and lists, the decoded picture buffer and output in display order.
class Decoder {
 public:
  // `cpu` chooses the kernels; with `workers` above 0 the decoder starts that many worker threads, which
  // reconstruct the CTB rows of each picture while the calling thread parses it, then run its loop
  // filters row by row.
  // With `memory`, pictures lie in the buffers it gives, and no larger picture is accepted.
  explicit Decoder(const ParamLimits& limits = {}, const ParamLog& log = {},
                   const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu(), int workers = 0,
                   const PictureMemory* memory = nullptr);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  NalStatus DecodeNal(std::span<const uint8_t> unit);
  // Finishes the picture in progress and outputs every waiting picture in display order.
  void Flush();
  // Finishes the picture in progress (loop filters, decoded-picture callback, output by the reordering
  // rule); nothing happens without one.
  void FinishCurrent() { FinishPicture(); }
  // Finishes the picture in progress and outputs the first waiting picture in display order, if any;
  // returns whether one was output.
  bool OutputNext();

  // Called once per picture as soon as it is finished, in decoding order.
  std::function<void(const DecodedPicture&)> on_decoded;
  // Called for each picture in output (display) order.
  std::function<void(const DecodedPicture&)> on_output;

  const SeiStore& sei() const { return sei_; }
  const Sps* active_sps() const { return sets_ ? &sets_->sps : nullptr; }
  // The VPS that the active SPS names, when one was received.
  const Vps* active_vps() const {
    if (!sets_ || sets_->sps.sps_video_parameter_set_id >= vps_.size()) return nullptr;
    const Vps& v = vps_[sets_->sps.sps_video_parameter_set_id];
    return v.valid ? &v : nullptr;
  }
  // The time stamp that the next picture begun receives.
  void set_time_stamp(uint64_t t) { time_stamp_ = t; }
  // Coded bytes received since the last picture began; the next picture to begin takes them over.
  void CountStreamBytes(uint32_t n) { stream_bytes_ += n; }
  void ClearStreamBytes() { stream_bytes_ = 0; }

 private:
  NalStatus DecodeSlice(const ovx_h265::NalHeader& nal, std::span<const uint8_t> rbsp);
  NalStatus StartPicture(const ovx_h265::NalHeader& nal, const SliceHeader& h);
  void FinishPicture();
  bool ApplyRps(const ovx_h265::NalHeader& nal, const SliceHeader& h);
  void BuildRefLists(const SliceHeader& h);
  void BuildInterRefs(const SliceHeader& h);
  void Bump();
  void OutputAll();
  void Lay(Frame& frame, uint8_t* buffer, int width, int height);
  void RemoveUnused();
  DecodedPicture Describe(const DpbEntry& e) const;

  ParamLimits limits_;
  DspTable dsp_;
  ParamLog log_;
  std::vector<Vps> vps_;
  std::vector<Sps> sps_;
  std::vector<Pps> pps_;
  SeiStore sei_;
  std::vector<uint8_t> rbsp_;

  std::array<DpbEntry, kMaxDpbSize + 1> dpb_;
  std::span<DpbEntry> usable_dpb_{dpb_};  // the entries that have picture memory
  PictureMemory memory_;                  // empty when the decoder allocates its own
  DpbEntry* current_ = nullptr;
  std::unique_ptr<ActiveSets> sets_;
  std::unique_ptr<SliceDecoder> slice_decoder_;
  // The sample steps of each CTU: carried out as soon as it is parsed, or by the worker rows.
  class ImmediateRecon;
  std::unique_ptr<ImmediateRecon> immediate_;
  std::unique_ptr<ReconRows> rows_;
  // The slice headers and reference pictures of the current picture, where its CTUs find them until
  // they are reconstructed; kept for the pictures that follow.
  struct SliceSnapshot {
    SliceHeader header;
    InterRefs refs;
  };
  std::vector<std::unique_ptr<SliceSnapshot>> snapshots_;
  size_t snapshots_used_ = 0;
  Frame sao_scratch_;
  SliceHeader independent_;
  SliceHeader header_;
  bool independent_valid_ = false;
  uint16_t slice_index_ = 0;
  int ctbs_decoded_ = 0;
  bool picture_failed_ = false;
  bool missing_reference_ = false;
  uint64_t time_stamp_ = 0;
  uint32_t stream_bytes_ = 0;

  // Picture order count state (8.3.1).
  bool first_picture_ = true;
  bool after_eos_ = false;
  bool no_rasl_output_ = false;  // of the last IRAP picture
  int32_t prev_tid0_poc_ = 0;
  uint32_t max_num_reorder_ = 0;

  // Reference picture set and lists of the current slice (DPB indices, -1 where a picture is missing).
  std::array<int, kMaxDpbSize> st_curr_before_{};
  std::array<int, kMaxDpbSize> st_curr_after_{};
  std::array<int, kMaxLongTermPics> lt_curr_{};
  int num_st_curr_before_ = 0;
  int num_st_curr_after_ = 0;
  int num_lt_curr_ = 0;
  // Reference picture lists of the slice being decoded, as DPB indices (-1 where a picture was missing).
  std::array<std::array<int, kMaxRefIdx>, 2> ref_list_{};
  InterRefs inter_refs_;
  // The workers end before anything they use goes: the destructor waits for the rows of a picture in
  // progress, and the pool is declared last.
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace ovx_h265d
