/*
 * Reconstructs a picture on a thread pool, one job per CTB row, while its CTUs are still being
 * parsed. DecodePictureThreaded resets the shared progress and queues the rows, the parser fills
 * each CTU between Begin and End, and Finish waits for the jobs. A row advances on parsed_ for its
 * own CTUs and made_ for the row above, sleeping in WaitRowProgress until SignalRowProgress wakes
 * it. The picture objects are held by pointer and must outlive Finish.
 */
#include "h265_decoder/threads/recon_rows.h"

#include <algorithm>

namespace ovx_h265d {

void ReconRows::DecodePictureThreaded(const H265D_PIC_GEOMETRY& sets, PictureState& pic, Frame& frame,
                                      const H265D_KERNEL_TABLE& dsp, LoopFilter& filter) {
  // Jobs of the previous picture still use the pointers and arrays changed below, so they have to
  // end first.
  Finish();
  sets_ = &sets;
  pic_ = &pic;
  frame_ = &frame;
  dsp_ = &dsp;
  filter_ = &filter;
  width_ = static_cast<int>(sets.sps.pic_width_in_ctbs);
  const int rows = static_cast<int>(sets.sps.pic_height_in_ctbs);
  Size(sets);
  for (auto& p : parsed_) p.store(0, std::memory_order_relaxed);
  for (auto& m : made_) m.store(0, std::memory_order_relaxed);
  parse_ended_.store(false, std::memory_order_relaxed);
  active_ = true;
  pool_.PoolAddJob(rows, [this](int row) { return RowJob(row); });
}

void ReconRows::Size(const H265D_PIC_GEOMETRY& sets) {
  const auto columns = static_cast<size_t>(sets.sps.pic_width_in_ctbs);
  const auto rows = static_cast<size_t>(sets.sps.pic_height_in_ctbs);
  const size_t ctbs = columns * rows;
  if (ops_.size() < ctbs) ops_.resize(ctbs);
  // Atomics can be neither copied nor moved, so the vector is replaced instead of resized.
  if (parsed_.size() != ctbs) parsed_ = std::vector<std::atomic<uint8_t>>(ctbs);
  if (made_.size() != rows) made_ = std::vector<std::atomic<int>>(rows);
  while (sync_.size() < rows) sync_.push_back(std::make_unique<H265D_ROW_SYNC>());
}

void ReconRows::Finish() {
  if (!active_) return;
  // Set before the signals, so that rows waiting for CTUs that never came wake up and run to their
  // end.
  parse_ended_.store(true);
  const int rows = static_cast<int>(made_.size());
  for (int row = 0; row < rows; ++row) SignalRowProgress(row, -1);
  pool_.PoolWaitJob();
  active_ = false;
}

H265D_CTU& ReconRows::Begin(int ctb_addr_rs) {
  H265D_CTU& ops = ops_[static_cast<size_t>(ctb_addr_rs)];
  ops.Clear();
  return ops;
}

// Call only once the CTU is completely filled, as a row job may use it from this store on.
void ReconRows::End(int ctb_addr_rs) {
  parsed_[static_cast<size_t>(ctb_addr_rs)].store(1);
  SignalRowProgress(ctb_addr_rs / width_, ctb_addr_rs % width_);
}

void ReconRows::SignalRowProgress(int row, int parsed_column) {
  // The change is stored before `waiting` is read, and a sleeper sets `waiting` before it tests the
  // change (all sequentially consistent): either this sees it waiting or it sees the change. Taking
  // its lock orders the wake-up after it has begun to sleep. A change short of the sleeper's target
  // leaves it asleep; the targets are set before `waiting`.
  H265D_ROW_SYNC& sync = *sync_[static_cast<size_t>(row)];
  if (!sync.waiting.load()) return;
  if (parsed_column >= 0 && parsed_column < sync.parsed_target.load()) return;
  if (parsed_column < 0 && !parse_ended_.load() && row > 0 &&
      made_[static_cast<size_t>(row - 1)].load() < sync.above_target.load())
    return;
  { std::lock_guard lock(sync.mutex); }
  sync.changed.notify_one();
}

bool ReconRows::Ready(int row, int column, int parsed_column) const {
  const size_t rs = static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(parsed_column);
  if (!parsed_[rs].load() && !parse_ended_.load()) return false;
  // The row above must be two CTBs ahead, capped at the row's end: with a width of 10, column 9
  // needs 10.
  return row == 0 || made_[static_cast<size_t>(row - 1)].load() >= std::min(column + 2, width_);
}

void ReconRows::WaitRowProgress(int row, int column) {
  H265D_ROW_SYNC& sync = *sync_[static_cast<size_t>(row)];
  // Parsing goes along the row within a tile column, and reaches the next tile column much later.
  int target = std::min(column + kParseBatch - 1, width_ - 1);
  // With a tile boundary at 8, a wait at column 6 looks no further than column 7.
  for (const int32_t bd : sets_->tiles.col_bd) {
    if (bd > column) {
      target = std::min(target, static_cast<int>(bd) - 1);
      break;
    }
  }
  std::unique_lock lock(sync.mutex);
  sync.parsed_target.store(target);
  sync.above_target.store(std::min(column + 2, width_));
  sync.waiting.store(true);
  sync.changed.wait(lock, [&] { return Ready(row, column, column) && Ready(row, column, target); });
  sync.waiting.store(false);
}

bool ReconRows::RowJob(int row) {
  CtuReconstructor recon(*sets_, *pic_, *frame_, *dsp_);
  const int rows = static_cast<int>(made_.size());
  for (int column = 0; column < width_; ++column) {
    if (!Ready(row, column, column)) WaitRowProgress(row, column);
    const size_t rs = static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(column);
    // A CTU left unparsed is skipped, but made_ still advances so the row below does not stall.
    if (parsed_[rs].load()) {
      recon.ReconstructCtu(ops_[rs]);
      DeblockBsCtu(*dsp_, *sets_, *pic_, ops_[rs], static_cast<int>(rs));
      filter_->LoopFilterCtu(column, row);
    }
    made_[static_cast<size_t>(row)].store(column + 1);
    if (row + 1 < rows) SignalRowProgress(row + 1, -1);
  }
  return true;
}

}  // namespace ovx_h265d
