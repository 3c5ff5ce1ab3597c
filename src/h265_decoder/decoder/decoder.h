#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "h265_decoder/ctu/slice_decoder.h"
#include "h265_decoder/filter/loop_filters.h"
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

// What one call of H265D_DEC_OBJ::DecodeNalUnit found.
enum class NalStatus {
  kOk,
  kSkipped,          // a unit this decoder does not decode (other layer, AUD, filler, ...)
  kBadNal,           // not a NAL unit
  kBadParameterSet,  // VPS, SPS or PPS refused
  kBadSei,
  kBadSlice,           // a slice header or its references refused
  kBadSliceData,       // slice data that do not decode: the picture is abandoned
  kUnsupported,        // a coding tool that is not decoded
  kMissingReference,   // decoded, but a reference picture was missing and another one stood in
  kTooManyReferences,  // a slice predicts from more pictures than the decoder was made for
  kNoMemory,           // memory ran out after the unit had changed the picture: it is not to be sent again
};

// A picture leaving the decoder. `frame` stays valid only during the call.
// What the output record reports of a picture's sequence, taken from the SPS and VPS active when the
// picture began.
struct PictureVui {
  uint32_t aspect_ratio_idc = 0;  // 0 when the SPS gives no aspect ratio
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint32_t num_units_in_tick = 1001;  // these two as the VPS gives them, when there is one
  uint32_t time_scale = 60000;
};

struct DecodedPicture {
  const Frame* frame = nullptr;
  int32_t poc = 0;
  int lowest_slice_type = 2;  // 0 B, 1 P, 2 I
  uint64_t time_stamp = 0;
  uint32_t stream_bytes = 0;           // the coded bytes counted for the picture when it began
  std::span<const uint8_t> user_data;  // the user-data SEI payload that preceded the picture
  bool complete = false;               // every CTB decoded without error
  bool error_before = false;           // a NAL unit failed between the last picture's start and this one's
  PictureVui vui;
  std::array<uint32_t, kCuCountKinds> cu_count{};  // see PictureState
  // The conformance window in luma samples.
  int crop_left = 0;
  int crop_right = 0;
  int crop_top = 0;
  int crop_bottom = 0;
};

// One entry of the decoded picture buffer.
struct H265D_PICTURE {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit H265D_PICTURE(const allocator_type& alloc = {}) : frame(alloc), pMotionField(alloc), user_data(alloc) {}

  Frame frame;
  H265D_COL_MOTION pMotionField;                   // for the pictures that take this one as collocated
  std::array<uint32_t, kCuCountKinds> cu_count{};  // see PictureState
  int32_t poc = 0;
  bool in_use = false;
  bool short_term = false;
  bool long_term = false;
  bool needed_for_output = false;
  bool iDecoded = false;  // every CTB decoded without error
  int iMinSliceType = 2;  // the lowest slice_type of the picture: 0 B, 1 P, 2 I
  uint64_t time_stamp = 0;
  uint32_t stream_bytes = 0;
  bool error_before = false;
  PictureVui vui;
  std::array<int, 4> crop{};  // left, right, top, bottom in luma samples, from the picture's own SPS
  std::pmr::vector<uint8_t> user_data;
  bool is_reference() const { return short_term || long_term; }
};

// Picture memory that the creator of a decoder provides: a buffer for each picture that the decoded
// picture buffer may hold, one that the loop filters of the picture being decoded write into (it
// trades places with the picture's own buffer when the picture is done), and one for the copy that
// sample adaptive offset filters from, each of the form `layout` describes. The decoder then holds no more pictures
// than it was given buffers for and allocates no sample memory of its own; the buffers must outlive it.
struct PictureMemory {
  PictureBufferLayout layout;
  std::array<uint8_t*, kMaxDpbSize + 1> pictures{};  // the first `picture_count`
  size_t picture_count = 0;
  uint8_t* filtered = nullptr;
  uint8_t* sao_copy = nullptr;
  // Buffers beyond what the decoded picture buffer can hold are not used.
  void Add(uint8_t* picture) {
    if (picture_count < pictures.size()) pictures[picture_count++] = picture;
  }
};

// Where a decoder takes the rest of what it keeps (parameter sets, per-picture arrays, the decoded picture
// buffer's records, CTU records, saved contexts): the process heap unless its creator gives a resource,
// which must outlive the decoder. Only the worker threads and their row records stay on the heap.
using DecoderAllocator = std::pmr::polymorphic_allocator<>;

// The H.265 decoding process over NAL units (start codes removed): parameter sets, picture order counts,
// reference picture sets and lists, the decoded picture buffer and output in display order.
class H265D_DEC_OBJ {
 public:
  // `cpu` chooses the kernels; with `workers` above 0 the decoder starts that many worker threads, which
  // reconstruct and loop-filter the CTB rows of each picture while the calling thread parses it.
  // With `memory`, pictures lie in the buffers it gives, and no larger picture is accepted.
  explicit H265D_DEC_OBJ(const ParamLimits& limits = {}, const ParamLog& log = {},
                         const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu(), int workers = 0,
                         const PictureMemory* memory = nullptr, const DecoderAllocator& alloc = {});
  ~H265D_DEC_OBJ();
  H265D_DEC_OBJ(const H265D_DEC_OBJ&) = delete;
  H265D_DEC_OBJ& operator=(const H265D_DEC_OBJ&) = delete;

  // Throws std::bad_alloc when memory runs out before the unit has changed anything that the same unit
  // would not change again: it may then be decoded again, with nothing lost.
  NalStatus DecodeNalUnit(std::span<const uint8_t> unit);
  // Finishes the picture in progress and outputs every waiting picture in display order.
  void Flush();
  // Finishes the picture in progress (loop filters, decoded-picture callback, output by the reordering
  // rule); nothing happens without one.
  void FinishCurrent() { FinishPicture(); }
  // Finishes the picture in progress and takes the first waiting picture in display order, if any, for
  // output (where it is dropped if incomplete); returns whether one was waiting.
  bool SelectOutputPicture();

  // Called once per picture as soon as it is finished, in decoding order, complete or not.
  std::function<void(const DecodedPicture&)> on_decoded;
  // Called for each picture in output (display) order. A picture that did not decode completely is
  // dropped when its turn comes, or when the next picture begins: it is not handed out, and
  // dropped_pictures() counts it. No later picture predicts from it: a slice whose lists name it is refused.
  std::function<void(const DecodedPicture&)> on_output;
  int64_t dropped_pictures() const { return dropped_; }

  const H265D_SEI_STORE& sei() const { return pstSeiStore; }
  const H265D_SPS* active_sps() const { return sets_ ? &sets_->sps : nullptr; }
  // The VPS that the active SPS names, when one was received.
  const H265D_VPS* active_vps() const {
    if (!sets_ || sets_->sps.sps_video_parameter_set_id >= apstVps.size()) return nullptr;
    const H265D_VPS& v = apstVps[sets_->sps.sps_video_parameter_set_id];
    return v.valid ? &v : nullptr;
  }
  // The time stamp that the next picture begun receives.
  void set_time_stamp(uint64_t t) { time_stamp_ = t; }
  // Coded bytes received since the last picture began; the next picture to begin takes them over.
  void CountStreamBytes(uint32_t n) { stream_bytes_ += n; }
  void UncountStreamBytes(uint32_t n) { stream_bytes_ -= std::min(n, stream_bytes_); }
  void ClearStreamBytes() { stream_bytes_ = 0; }
  // A NAL unit failed; the next picture to begin reports it.
  void NoteError() { error_before_ = true; }

 private:
  // The RBSP of a NAL unit's payload (the bytes after its header) into `rbsp_`, without its emulation
  // prevention bytes.
  void EbspToRbsp(std::span<const uint8_t> payload);
  NalStatus DecodeSlice(const H265D_NAL_HEADER& nal, std::span<const uint8_t> rbsp);
  NalStatus StartPicture(const H265D_NAL_HEADER& nal, const H265D_SLICE_HEADER& h);
  // Pins the parameter sets for the picture, as the geometry the picture is decoded in; false when the
  // PPS does not fit its SPS.
  bool DerivePicGeometry(const H265D_SPS& sps, const H265D_PPS& pps);
  int32_t DecodePicOrderCnt(const H265D_SLICE_HEADER& h, const H265D_SPS& sps, bool irap) const;
  void UpdatePrevTid0State(const H265D_NAL_HEADER& nal, int32_t poc);
  H265D_PICTURE* AllocCurrentPicture();
  // Completes the picture in progress, if any, and puts out the pictures the reordering rule lets go.
  void FinishPicture();
  void CompletePicture();
  // The worker threads and the rows they make, when the decoder has workers; stopping waits for the rows
  // of a picture in progress and joins the threads.
  void ThreadsStart(int workers);
  void ThreadsStop();
  // The current picture takes the planes the loop filters wrote, and the planes it was reconstructed in
  // become the filters' target for the next picture.
  void SwapPictureBuffers() { std::swap(current_->frame, filtered_); }
  // Derives the reference picture set of a picture of `poc` and marks the buffer by it; pictures that
  // never completed leave.
  void ApplyRps(const H265D_NAL_HEADER& nal, const H265D_SLICE_HEADER& h, int32_t poc);
  void CheckRefSizes();
  // False when a list names a picture that cannot be predicted from.
  bool BuildRefLists(const H265D_SLICE_HEADER& h);
  // Frees the pictures other than the current one that never decoded completely.
  void FreeIncomplete();
  void BuildInterRefs(const H265D_SLICE_HEADER& h);
  void Bump();
  void OutputAll();
  void Lay(Frame& frame, uint8_t* buffer, int width, int height);
  void RemoveUnused();
  DecodedPicture Describe(const H265D_PICTURE& e) const;
  void Reserve();
  void GrowWorkingState(int width, int height);
  // Lays out the frames a picture of the SPS is made in (its slot's, the filtered one, the SAO copy) and
  // sizes the worker rows' records: the memory a new picture takes once the working state has grown.
  void TakePictureMemory(H265D_PICTURE& slot, const H265D_SPS& sps);
  static constexpr int kReservedSlices = 16;
  static constexpr size_t kFirstRbspBytes = 64 * 1024;

  ParamLimits limits_;
  // The CPU flag word the kernels were chosen by (0 when no detection ran), and the table itself: both are
  // written once at creation and only read afterwards.
  uint32_t cpu_flags_ = 0;
  H265D_KERNEL_TABLE dsp_;
  ParamLog log_;
  DecoderAllocator alloc_;
  std::pmr::vector<H265D_VPS> apstVps;
  std::pmr::vector<H265D_SPS> apstSps;
  std::pmr::vector<H265D_PPS> apstPps;
  H265D_SEI_STORE pstSeiStore;
  std::pmr::vector<uint8_t> rbsp_;

  std::pmr::vector<H265D_PICTURE> dpb_;  // kMaxDpbSize + 1 entries
  std::span<H265D_PICTURE> usable_dpb_;  // the entries that have picture memory
  PictureMemory memory_;                 // empty when the decoder allocates its own
  H265D_PICTURE* current_ = nullptr;
  // What the decoding of the current picture builds besides its samples and collocated motion.
  PictureState state_;
  // The sets of the picture, and a second record that a change of sets is derived into: it replaces
  // the first only when the new sets are accepted. Both keep their tables' memory.
  std::array<H265D_PIC_GEOMETRY, 2> active_sets_;
  H265D_PIC_GEOMETRY* sets_ = nullptr;
  std::optional<SliceDecoder> slice_decoder_;
  // The sample steps of each CTU: carried out as soon as it is parsed, or by the worker rows.
  class ImmediateRecon final : public CtuSink {
   public:
    ImmediateRecon(const H265D_PIC_GEOMETRY& sets, PictureState& pic, Frame& frame, const H265D_KERNEL_TABLE& dsp,
                   H265D_CTU& ops, LoopFilter& filter)
        : sets_(sets),
          pic_(pic),
          dsp_(dsp),
          ops_(ops),
          recon_(sets, pic, frame, dsp),
          filter_(filter),
          width_(static_cast<int>(sets.sps.pic_width_in_ctbs)) {}
    H265D_CTU& Begin(int) override {
      ops_.Clear();
      return ops_;
    }
    void End(int ctb_addr_rs) override {
      recon_.ReconstructCtu(ops_);
      DeblockBsCtu(dsp_, sets_, pic_, ops_, ctb_addr_rs);
      filter_.LoopFilterCtu(ctb_addr_rs % width_, ctb_addr_rs / width_);
    }

   private:
    const H265D_PIC_GEOMETRY& sets_;
    PictureState& pic_;
    const H265D_KERNEL_TABLE& dsp_;
    H265D_CTU& ops_;
    CtuReconstructor recon_;
    LoopFilter& filter_;
    int width_;
  };
  H265D_CTU immediate_ops_;  // the steps of the CTU being made at once, kept at their size
  std::optional<ImmediateRecon> immediate_;
  std::unique_ptr<ReconRows> rows_;
  // The slice headers and reference pictures of the current picture, where its CTUs find them until
  // they are reconstructed; kept for the pictures that follow (a deque keeps them in place as it grows).
  struct SliceSnapshot {
    H265D_SLICE_HEADER header;
    InterRefs refs;
  };
  std::pmr::deque<SliceSnapshot> snapshots_;
  size_t snapshots_used_ = 0;
  // Where the loop filters of the current picture write: its planes and the current picture's change
  // places when the picture is done.
  Frame filtered_;
  Frame SaoCopyPlane;
  LoopFilter loop_filter_;
  H265D_SLICE_HEADER independent_;
  H265D_SLICE_HEADER pstSliceHeader;  // of the slice segment being decoded
  bool independent_valid_ = false;
  uint16_t slice_index_ = 0;
  int LcuCnt = 0;
  int picture_temporal_id_ = 0;  // every slice segment of a picture has its first one's
  bool picture_failed_ = false;
  bool missing_reference_ = false;
  int64_t dropped_ = 0;
  uint64_t time_stamp_ = 0;
  uint32_t stream_bytes_ = 0;
  bool error_before_ = false;
  // The picture size (in whole CTBs of 64) the working state has been reserved for.
  int grown_width_ = 0;
  int grown_height_ = 0;

  // Picture order count state (8.3.1).
  bool iFirstPicPending = true;
  bool after_eos_ = false;
  bool no_rasl_output_ = false;  // of the last IRAP picture
  int32_t prev_tid0_poc_ = 0;
  uint32_t max_num_reorder_ = 0;

  // Reference picture set and lists of the current slice (DPB indices, -1 where a picture is missing,
  // kIncompleteRef for a picture that never completed).
  static constexpr int kIncompleteRef = -2;
  // One list of the set.
  struct H265D_RPS_LIST {
    int iNumPic = 0;
    std::array<int8_t, kMaxLongTermPics> acDpbIdx{};
    void Add(int idx) { acDpbIdx[static_cast<size_t>(iNumPic++)] = static_cast<int8_t>(idx); }
    std::span<int8_t> Pics() { return {acDpbIdx.data(), static_cast<size_t>(iNumPic)}; }
    std::span<const int8_t> Pics() const { return {acDpbIdx.data(), static_cast<size_t>(iNumPic)}; }
  };
  // The five lists of 8.3.2, in its order: RefPicSetStCurrBefore, RefPicSetStCurrAfter, RefPicSetStFoll,
  // RefPicSetLtCurr, RefPicSetLtFoll.
  enum RpsListIndex : uint8_t { ST_CURR_BEF, ST_CURR_AFT, ST_FOLL, LT_CURR, LT_FOLL, kRpsLists };
  std::array<H265D_RPS_LIST, kRpsLists> pstRpsList{};
  // Reference picture lists of the slice being decoded, as DPB indices (-1 where a picture was missing).
  std::array<std::array<int, kMaxRefIdx>, 2> ref_list_{};
  InterRefs inter_refs_;
  // The workers end before anything they use goes: the destructor waits for the rows of a picture in
  // progress, and the pool is declared last.
  std::unique_ptr<H265D_THREAD_POOL> pool_;
};

// The name the fuzzer knows it by.
using Decoder = H265D_DEC_OBJ;

}  // namespace ovx_h265d
