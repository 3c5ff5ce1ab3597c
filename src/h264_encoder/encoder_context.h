#pragma once
// The encoder handle and its slice contexts. Everything here is carved from blocks taken through the
// caller's allocation callback at create; nothing is allocated while encoding.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/ikv264e.h"
#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/mutex.h"

namespace ovx_h264e {

enum HandleTag : uint32_t {
  kTagCreated = 0x33CC44DD,
  kTagConfigured = 0x55EE66FF,
  kTagEncoding = 0x77008811,
  kTagDeleted = 0x11AA22BB,
};

constexpr int kMaxThreads = 4;
constexpr int kMaxReferences = 16;
// Distinct lambdas over QP 0 to 51, so distinct vector-cost tables.
constexpr int kMvCostTables = 29;
constexpr int kLumaBorder = 32;
constexpr int kChromaBorderRows = 16;
constexpr int kMaxSlicesPerPicture = 1024;
constexpr int kMvRange = 2048;  // quarter samples, each direction, of the motion-vector cost tables

struct Callbacks {
  uintptr_t user0 = 0;
  uintptr_t user1 = 0;
  IKV264E_MALLOC_FXN malloc_fxn = nullptr;
  IKV264E_FREE_FXN free_fxn = nullptr;
  IKV264E_LOG_FXN log_fxn = nullptr;
  IKV264E_STREAM_FXN stream_fxn = nullptr;
};

// Every block the handle owns, taken at create and given back together. The small tables and buffers are
// carved from shared chunks, so that a handle asks the caller for a few large blocks rather than hundreds of
// small ones: those would be made on the thread that creates the encoder and freed on whichever deletes it.
class BlockPool {
 public:
  // A block above a quarter of a chunk has one of its own; the rest share chunks.
  static constexpr size_t kChunkBytes = 256 * 1024;
  static constexpr size_t kAlign = 64;

  // Binds the pool to the callbacks it takes and gives back its blocks through; it starts empty.
  void PoolInit(const Callbacks* cb) {
    cb_ = cb;
    count_ = 0;
    failed_ = false;
  }
  // Zeroed, 64-byte aligned; nullptr when the callback fails or the pool is full (and remembers it).
  void* PoolAlloc(size_t bytes);
  template <typename T>
  T* TakeArray(size_t count) {
    return static_cast<T*>(PoolAlloc(count * sizeof(T)));
  }
  // Carves first from `bytes` bytes at `chunk`, 64-byte aligned, which its owner frees after PoolFreeAll.
  void StartWith(uint8_t* chunk, size_t bytes);
  void PoolFreeAll();
  bool failed() const { return failed_; }

 private:
  static constexpr int kMaxBlocks = 512;
  // A block of the caller's of at least `bytes` bytes at a 64-byte boundary, recorded for PoolFreeAll.
  uint8_t* NewBlock(size_t bytes, bool chunk);

  const Callbacks* cb_ = nullptr;
  void* blocks_[kMaxBlocks] = {};
  bool is_chunk_[kMaxBlocks] = {};
  int count_ = 0;
  bool failed_ = false;
  uint8_t* chunk_next_ = nullptr;  // the unused end of the latest chunk
  size_t chunk_left_ = 0;
  uint8_t* first_chunk_ = nullptr;  // the owner's, from StartWith
  size_t first_chunk_bytes_ = 0;
};

// Macroblock type codes.
enum MbType : int8_t { kMbI4x4 = 0, kMbI8x8 = 1, kMbI16x16 = 2, kMbPcm = 3, kMbP16x16 = 4, kMbP8x8 = 5, kMbPSkip = 6 };
inline bool IsIntra(int8_t t) { return t <= kMbPcm; }

struct MotionVector {
  int16_t x = 0;
  int16_t y = 0;
  bool operator==(const MotionVector&) const = default;
};

// A vector from components already within 16 bits (or meant to wrap to them).
constexpr MotionVector Mv(int x, int y) { return MotionVector{static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

// The median of three vector components, as H.264 8.4.1.3.1 takes it.
constexpr int MedianOf3(int a, int b, int c) {
  const int mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
  const int mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
  return a + b + c - mx - mn;
}

// What later macroblocks, the deblocking pass and the next picture need of a coded macroblock: the
// neighbours' record of the macroblock, kept for the whole picture so that it is also the picture's map.
struct RowRecord {
  int8_t type;
  int8_t qp;   // luma QP
  int8_t ref;  // reference index, -1 intra
  int8_t transform_8x8;
  uint16_t slice;    // slice number in the picture, for neighbour availability
  uint16_t nz_luma;  // bit per 4x4 block (raster order within the macroblock): non-zero coefficients
  MotionVector mv;
  uint8_t total_coeff[16 + 8];  // luma 4x4 in raster order, then U 2x2 and V 2x2 (CAVLC nC)
  int8_t intra4x4[16];          // prediction modes in raster order, for mode prediction
  uint8_t cbp;                  // luma bits 0-3, chroma pattern in bits 4-5
  uint8_t dc_flags;             // coded DC blocks: bit 0 luma (intra 16x16), 1 Cb, 2 Cr
  int8_t chroma_mode;           // intra chroma prediction mode as coded, 0 for inter
  MotionVector mvd;             // the coded vector difference, for CABAC contexts
};

// How a picture of the reference store is marked.
enum Marking : int32_t { kNotReference = 0, kShortTerm = 1, kLongTerm = 3 };

// A picture of the reference store: full-sample luma and its three half-sample planes, interleaved
// chroma, and the per-macroblock results.
struct FrameRecord {
  uint8_t* luma_block[4] = {};  // the allocated planes, border included
  uint8_t* chroma_block = nullptr;
  uint8_t* luma[4] = {};  // top-left sample; full, horizontal, vertical, centre half-sample planes
  uint8_t* chroma = nullptr;
  RowRecord* mb = nullptr;
  uint8_t* half_plane = nullptr;    // half-resolution luma of the pre-analysis, border included
  MotionVector* half_mv = nullptr;  // its vector per 8x8 block
  int32_t iPoc = 0;
  int32_t iFrameNum = 0;
  int64_t coded_index = -1;
  // For the temporal candidates of later pictures: the picture type it was coded as (IKV264E_FRAME_IDR or
  // IKV264E_FRAME_P), and the POC of each of its references by reference index.
  int32_t iPicType = IKV264E_FRAME_IDR;
  int32_t ref_poc[kMaxReferences] = {};
  bool in_use = false;
  int32_t iMarking = kNotReference;
  int32_t iLongTermIdx = -1;
  int temporal_id = 0;  // of the picture held
};

// What the macroblock analysis may try, from the quality level of the configuration in force.
struct AnalysisSettings {
  int iMeRange = 128;             // motion search range, whole samples
  int iMeMaxSteps = 16;           // steps of the whole-sample diamond
  int iHpelIters = 1;             // rounds of half-sample refinement
  int iQpelIters = 1;             // quarter-sample refinement on
  bool bPartitionSearch = false;  // 16x8, 8x16 and 8x8 partitions (no level turns them on)
  bool bIntra4x4InI = true;
  bool bIntra8x8InI = false;
  bool bIntra4x4InP = false;
  bool bIntra8x8InP = false;
};

struct Geometry {
  int width = 0, height = 0, stride = 0;  // the caller's picture
  int mb_width = 0, mb_height = 0, mb_count = 0;
  int luma_stride = 0, chroma_stride = 0;  // reference planes
};

struct SpsFields {
  int profile_idc = 66;
  int level_idc = 51;
  int log2_max_frame_num = 4;
  int max_num_ref_frames = 1;
  bool gaps_allowed = false;
  int mb_width = 0, mb_height = 0;
  int crop_right = 0, crop_bottom = 0;
  int max_dpb_frames = 16;  // of the level at this size; bounds max_dec_frame_buffering
  bool operator==(const SpsFields&) const = default;
};

// Reference frames in use at the picture size in force (the create counts, or fewer where the level's
// picture buffer holds fewer).
struct ReferenceCounts {
  int short_term = 1;
  int long_term = 0;
};

struct PpsFields {
  bool cabac = false;
  int num_ref_idx_default = 1;
  int chroma_qp_index_offset = 4;
  bool transform_8x8 = false;
};

// The delivered units of one slice context for a picture (several contexts deliver after joining).
struct NalRecord {
  size_t offset;
  IH264E_NALU nalu;
};

struct Encoder;
struct RateControlState;
struct PreAnalysisState;

// One band of macroblock rows coded on one thread, with its own writers and macroblock buffers.
struct SliceContext {
  Encoder* enc = nullptr;
  int index = 0;
  BitWriter bw;
  int nal_type = 0;
  int nal_ref_idc = 0;
  uint8_t* rbsp = nullptr;
  size_t rbsp_capacity = 0;
  uint8_t* out = nullptr;
  size_t out_capacity = 0;
  size_t out_used = 0;
  NalRecord* nals = nullptr;  // kMaxSlicesPerPicture * 2
  int nal_count = 0;
  bool output_lost = false;  // a unit of this picture did not fit the output buffer or the unit table
  int64_t bits = 0;          // picture bits produced by this context
  int first_row = 0, end_row = 0;
  int slice_number = 0;            // within this context's rows
  int qp = 26;                     // QP of the latest macroblock; a slice that starts here takes it as its slice QP
  RateControlState* rc = nullptr;  // context 0: the handle's record; the others: a copy per picture
  // The vector the motion search found for each reference, by macroblock column (kMaxReferences entries
  // per column): [0] the row being coded, [1] the row above it.
  MotionVector* search_mv[2] = {};
};

struct Encoder {
  uint32_t tag = kTagCreated;
  Callbacks cb;
  IH264E_INIT_PARAM init{};
  uint32_t cpu_flags = 0;
  int alignment = 16;
  DspFunctionTable dsp{};
  BlockPool pool;  // bound to `cb` by PoolInit

  // Capacity fixed at create.
  int max_mb_dim = 0;  // the larger of the create size's macroblock width and height
  int max_mb_count = 0;
  size_t luma_plane_bytes = 0;  // each of the four luma planes of a record, border included
  size_t chroma_plane_bytes = 0;
  size_t half_plane_bytes = 0;  // the pre-analysis plane of a record

  // Configuration.
  bool pending = false;
  IH264E_CTRL_PARAM pending_ctrl{};
  bool configured_once = false;
  IH264E_CTRL_PARAM ctrl{};  // in force
  int64_t bitrate_bps = 0;
  int64_t peak_bps = 0;
  float qp_floor = 0, qp_ceiling = 51;
  bool layer_change = false;
  bool idr_after_loss = false;   // a unit was lost: the next picture starts again from an IDR picture
  bool idr_for_new_sps = false;  // a control change altered the SPS: only an IDR picture may bring it
  int intra_refresh = -1;
  int64_t slice_bytes_limit = 2147483647;
  AnalysisSettings analysis;
  Geometry geo;
  SpsFields sps;
  PpsFields pps;
  ReferenceCounts refs_in_use;

  // Quantisation: per QP, multiplier and bias for 4x4 intra / inter and 8x8 intra / inter.
  uint16_t (*mf4)[16] = nullptr;       // [52][16]
  uint16_t (*bias4)[2][16] = nullptr;  // [52][intra, inter][16]
  uint16_t (*mf8)[64] = nullptr;
  uint16_t (*bias8)[2][64] = nullptr;
  int32_t dequant4[6][16]{};
  int32_t dequant8[6][64]{};
  // Vector cost by component difference, one table per distinct lambda, each addressed at its centre.
  int16_t* mv_cost_tables = nullptr;  // kMvCostTables x (2 * kMvCostTableRange + 1)
  const int16_t* mv_cost[52] = {};

  // The planes the picture is coded from: the caller's, when they are whole macroblocks and aligned, else
  // the copy with edge extension to whole macroblocks.
  const uint8_t* src_y = nullptr;
  const uint8_t* src_u = nullptr;
  const uint8_t* src_v = nullptr;
  int src_stride = 0;
  uint8_t* copy_y = nullptr;
  uint8_t* copy_u = nullptr;
  uint8_t* copy_v = nullptr;

  // Reference store.
  FrameRecord* frames = nullptr;
  int frame_count = 0;
  FrameRecord* current = nullptr;
  FrameRecord* refs[kMaxReferences] = {};  // active list of the picture, list order
  int ref_count = 0;
  FrameRecord* unmark_short = nullptr;  // dropped by this picture's marking operations
  int16_t* hpel_buf = nullptr;          // row buffer of the whole-plane half-sample filter

  // Picture state.
  uint64_t picture_index = 0;
  int64_t since_idr = -1;
  uint64_t idr_index = 0;
  int32_t poc = 0;
  int frame_type = IKV264E_FRAME_IDR;
  int32_t frame_num = 0;
  int32_t prev_ref_frame_num = 0;  // frame_num of the last reference picture, the number the next one follows
  int32_t idr_counter = -1;        // idr_pic_id of the last IDR picture, -1 after a base-layer P picture
  int nal_ref_idc = 2;
  int temporal_id = 0;
  bool reference_picture = true;
  bool base_reference = false;
  // The short-term references of the picture are not the first ones of the default list 0: the slices
  // reorder it.
  bool short_list_reordered = false;
  int32_t restart_poc = 0;
  int32_t mark_ltr = 0, use_ltr = 0;
  int32_t ltr_request_poc = -1;
  bool ltr_requested = false;  // bRefBaseLTRF of the picture
  // Long-term requests that arrived on a picture of an upper layer, carried out by the next picture
  // that can carry them.
  int32_t deferred_mark = 0, deferred_use = 0, deferred_poc = -1;
  int32_t long_term_counter = 0;
  // MaxLongTermFrameIdx as decoders hold it (-1: no long-term frame indices), and whether this picture's
  // marking raises it to the long-term count before it marks.
  int32_t max_long_term_frame_idx = -1;
  bool raise_max_long_term_frame_idx = false;
  int picture_qp = 26;
  int64_t picture_bits = 0;
  int64_t param_set_bits = 0;
  int intra_refresh_phase = 0;  // macroblocks whose index modulo intra_refresh equals it are coded intra
  double intra_ratio = 0, motion_level = 0;

  RateControlState* rc = nullptr;
  PreAnalysisState* pa = nullptr;

  SliceContext slices[kMaxThreads];
  int thread_count = 1;
  // Slice workers: each waits for its generation number, codes its band and reports back.
  ovx_engine::JoinableThread* workers = nullptr;
  ovx_engine::Mutex work_mutex;
  ovx_engine::ConditionVariable work_cv;
  ovx_engine::ConditionVariable done_cv;
  uint64_t work_generation = 0;
  int work_remaining = 0;
  bool stopping = false;

  void Log(int level, const char* fmt, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
};

}  // namespace ovx_h264e
