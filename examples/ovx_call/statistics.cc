/*
 * Hooks that measure a running call. OnDecoded reads the number marked in a decoded picture, looks
 * up the sent picture of that number and adds its latency and PSNR to the shared receiver, under
 * the receiver's lock. OnCoded and OnSent touch only atomic counters and take no lock. Percentile
 * condenses a list of collected values into one figure.
 */
#include "statistics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "pictures.h"

namespace call {

Receiver receiver;
double freeze_gap_ms = 200;
std::atomic<uint64_t> sent_bytes{0};
std::atomic<uint32_t> coded_pictures{0};

int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  // Taken before the lock, so waiting for it does not count as latency.
  const Clock::time_point now = Clock::now();
  // Held to the end: `it` below points into the ring of sent pictures, whose buffers are reused.
  std::lock_guard<std::mutex> guard(receiver.lock);
  if (data->pcData == nullptr) return 0;
  const bool whole = data->uiWidth == receiver.width && data->uiHeight == receiver.height;
  const bool half =
      receiver.half_width != 0 && data->uiWidth == receiver.half_width && data->uiHeight == receiver.half_height;
  // A picture the sender scaled down (a smaller level of its resolution ladder, taken when the link narrows) counts
  // too, and is timed, but not compared. Its sides are even, so its height may be a row off the exact shape
  // (800x450 has a level of 400x224).
  const int64_t shape_error = static_cast<int64_t>(uint64_t{data->uiWidth} * receiver.height) -
                              static_cast<int64_t>(uint64_t{data->uiHeight} * receiver.width);
  // One row of height shifts shape_error by receiver.width, hence the tolerance: 400x224 in a call
  // of 800x450 gives 180000 - 179200 = 800, just accepted.
  const bool smaller = !whole && !half && data->uiWidth < receiver.width && data->uiWidth >= 4 * kMarkBlock &&
                       std::llabs(shape_error) <= static_cast<int64_t>(receiver.width);
  if (!whole && !half && !smaller) return 0;
  if (smaller) ++receiver.smaller;
  ++receiver.received;
  ++receiver.received_this_second;
  receiver.NotePicture(now, freeze_gap_ms);
  // The mark shrinks with the picture: at 400 of 800 wide, its blocks are 8 pixels.
  const int block = smaller ? static_cast<int>(kMarkBlock * data->uiWidth / receiver.width) : kMarkBlock;
  const uint32_t number = ReadMark(data->pcData, data->uiWidth, block);
  // A scaled-down picture has no sent luma of its own size, so it gives a latency only.
  if (const Receiver::Sent* it = receiver.FindSent(number); it != nullptr && smaller) {
    receiver.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->time).count());
  } else if (it != nullptr && it->width == data->uiWidth) {
    receiver.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->time).count());
    receiver.psnr_sum += PsnrY(it->picture.data(), data->pcData, data->uiWidth, data->uiHeight);
    ++receiver.psnr_count;
  }
  if (receiver.keep_last && whole) {
    receiver.last.assign(data->pcData, data->pcData + static_cast<size_t>(data->uiWidth) * data->uiHeight * 3 / 2);
  }
  if (receiver.output != nullptr && !smaller) {
    std::fputs("FRAME\n", receiver.output);
    std::fwrite(data->pcData, 1, static_cast<size_t>(data->uiWidth) * data->uiHeight * 3 / 2, receiver.output);
  }
  return 0;
}

int32_t OVX_V_CALL OnCoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  if (data->pcData != nullptr && data->uiDataLen != 0) ++coded_pictures;
  return 0;
}

int32_t OVX_V_CALL OnSent(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  sent_bytes += data->uiDataLen;
  return 0;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The nearest rank: with five values, p = 95 gives 3.8, rounded to index 4, the largest.
  const auto index = static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

}  // namespace call
