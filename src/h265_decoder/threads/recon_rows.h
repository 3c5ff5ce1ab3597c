#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "h265_decoder/ctu/slice_decoder.h"
#include "h265_decoder/filter/loop_filters.h"
#include "h265_decoder/threads/worker_pool.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265d {

// Reconstructs and loop-filters the CTUs of one picture on the workers of a pool while the calling
// thread parses its slices. Each CTB row is one job, which makes the row's CTUs in order, each as soon
// as it is parsed and the row above has made the CTU above and to the right: the last one whose
// samples intra prediction reads, and the last one whose filtering must have ended before this CTU's
// filtering begins. Inter prediction reads only finished pictures. The picture must not predict from
// itself.
class ReconRows final : public CtuSink {
 public:
  explicit ReconRows(H265D_THREAD_POOL& pool) : pool_(pool) {}
  ~ReconRows() override { Finish(); }
  ReconRows(const ReconRows&) = delete;
  ReconRows& operator=(const ReconRows&) = delete;

  // Takes the records of a picture of `sets`, between pictures; DecodePictureThreaded then takes no memory
  // for it. Throws std::bad_alloc with what was there before kept.
  void Size(const H265D_PIC_GEOMETRY& sets);
  // Posts the row jobs of a picture, which then make its CTUs as the calling thread parses them. What the
  // arguments name must stay until Finish returns.
  void DecodePictureThreaded(const H265D_PIC_GEOMETRY& sets, PictureState& pic, Frame& frame,
                             const H265D_KERNEL_TABLE& dsp, LoopFilter& filter);
  // No more CTUs come: returns when every row has ended. CTUs that were never parsed keep their samples.
  void Finish();
  bool active() const { return active_; }

  H265D_CTU& Begin(int ctb_addr_rs) override;
  void End(int ctb_addr_rs) override;

 private:
  // The hand-over to the worker of one CTB row: it sleeps on `changed` only after announcing that in
  // `waiting`, with what it waits for, so the threads that feed it wake it only when it sleeps and
  // can go on. A worker that caught up with the parser waits for a few CTUs at once: a wake-up costs
  // the parsing thread a system call, more than a CTU's parse.
  struct H265D_ROW_SYNC {
    ovx_engine::Mutex mutex;
    ovx_engine::ConditionVariable changed;  // a CTU of the row parsed, the row above made one, or the parse ended
    std::atomic<bool> waiting{false};
    std::atomic<int> parsed_target{0};  // the column whose parse the sleeper waits for
    std::atomic<int> above_target{0};   // the CTUs of the row above it waits for
  };
  static constexpr int kParseBatch = 4;

  bool RowJob(int row);
  // Sleeps until the row's CTU `column` may be made, and a few more of the row are parsed (or the parse
  // is over).
  void WaitRowProgress(int row, int column);
  // Whether the row's CTU `column` may be made: CTU `parsed_column` of the row is parsed (or the parse
  // is over) and the row above has made the CTU above and to the right.
  bool Ready(int row, int column, int parsed_column) const;
  // Wakes the worker of `row` when it sleeps: `parsed_column` is the last CTU of the row parsed
  // (-1 when the row above made one, or the parse ended).
  void SignalRowProgress(int row, int parsed_column);

  H265D_THREAD_POOL& pool_;
  const H265D_PIC_GEOMETRY* sets_ = nullptr;
  PictureState* pic_ = nullptr;
  Frame* frame_ = nullptr;
  const H265D_KERNEL_TABLE* dsp_ = nullptr;
  LoopFilter* filter_ = nullptr;
  int width_ = 0;  // in CTBs
  bool active_ = false;
  std::vector<H265D_CTU> ops_;                // by CTB address; kept across pictures with their capacity
  std::vector<std::atomic<uint8_t>> parsed_;  // by CTB address: its steps are complete
  std::vector<std::atomic<int>> made_;        // by CTB row: CTUs reconstructed
  std::atomic<bool> parse_ended_{false};
  std::vector<std::unique_ptr<H265D_ROW_SYNC>> sync_;  // by CTB row
};

}  // namespace ovx_h265d
