/*
 * Hands free memory back through the platform's function, or through a replacement held in one
 * atomic pointer.
 */
#include "system_wrappers/free_memory.h"

#include <atomic>

#include "system_wrappers/platform.h"

namespace ovx_engine {
namespace {

std::atomic<FreeMemoryReturner> replacement{nullptr};

}  // namespace

void ReturnFreeMemory() {
  // Loaded once, so a swap to null between the test and the call cannot matter.
  const FreeMemoryReturner returner = replacement.load(std::memory_order_acquire);
  if (returner != nullptr) {
    returner();
  } else {
    platform::ReturnFreeMemory();
  }
}

FreeMemoryReturner SetFreeMemoryReturner(FreeMemoryReturner returner) {
  return replacement.exchange(returner, std::memory_order_acq_rel);
}

}  // namespace ovx_engine
