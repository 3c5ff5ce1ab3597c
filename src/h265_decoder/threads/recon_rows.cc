#include "h265_decoder/threads/recon_rows.h"

#include <algorithm>

namespace ovx_h265d {

void ReconRows::Start(const ActiveSets& sets, const PictureState& pic, Frame& frame, const DspTable& dsp) {
  Finish();
  sets_ = &sets;
  pic_ = &pic;
  frame_ = &frame;
  dsp_ = &dsp;
  width_ = static_cast<int>(sets.sps.pic_width_in_ctbs);
  const int rows = static_cast<int>(sets.sps.pic_height_in_ctbs);
  const auto ctbs = static_cast<size_t>(width_) * static_cast<size_t>(rows);
  if (ops_.size() < ctbs) ops_.resize(ctbs);
  if (parsed_.size() != ctbs) parsed_ = std::vector<std::atomic<uint8_t>>(ctbs);
  if (made_.size() != static_cast<size_t>(rows)) made_ = std::vector<std::atomic<int>>(static_cast<size_t>(rows));
  for (auto& p : parsed_) p.store(0, std::memory_order_relaxed);
  for (auto& m : made_) m.store(0, std::memory_order_relaxed);
  parse_ended_.store(false, std::memory_order_relaxed);
  active_ = true;
  pool_.Post(rows, [this](int row) { return Row(row); });
}

void ReconRows::Finish() {
  if (!active_) return;
  {
    std::lock_guard lock(mutex_);
    parse_ended_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  pool_.Wait();
  active_ = false;
}

CtuOps& ReconRows::Begin(int ctb_addr_rs) {
  CtuOps& ops = ops_[static_cast<size_t>(ctb_addr_rs)];
  ops.Clear();
  return ops;
}

void ReconRows::End(int ctb_addr_rs) {
  parsed_[static_cast<size_t>(ctb_addr_rs)].store(1, std::memory_order_release);
  Wake();
}

void ReconRows::Wake() {
  // Taking the lock orders the change before a waiter's test of it, so no wake-up is lost.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

bool ReconRows::Ready(int row, int column) const {
  const size_t rs = static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(column);
  if (!parsed_[rs].load(std::memory_order_acquire) && !parse_ended_.load(std::memory_order_acquire)) return false;
  return row == 0 ||
         made_[static_cast<size_t>(row - 1)].load(std::memory_order_acquire) >= std::min(column + 2, width_);
}

bool ReconRows::Row(int row) {
  CtuReconstructor recon(*sets_, *pic_, *frame_, *dsp_);
  for (int column = 0; column < width_; ++column) {
    if (!Ready(row, column)) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return Ready(row, column); });
    }
    const size_t rs = static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(column);
    if (parsed_[rs].load(std::memory_order_acquire)) recon.Run(ops_[rs]);
    made_[static_cast<size_t>(row)].store(column + 1, std::memory_order_release);
    Wake();
  }
  return true;
}

}  // namespace ovx_h265d
