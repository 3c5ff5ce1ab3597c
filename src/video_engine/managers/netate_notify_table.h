#pragma once
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

// NetATE's notification callbacks carry only a 64-bit user id: every transport registers under a key of its
// own, and a callback finds the application's notification by that key. A key whose transport is gone finds
// nothing. The application's function is called outside the table's lock.
class NetateNotifyTable {
 public:
  struct Notifies {
    EngineNotify tmmbr;      // 408 on a receive object, 409 on a send object
    EngineNotify key_frame;  // 304
  };
  static uint64_t Add();
  static void Remove(uint64_t key);
  static void Set(uint64_t key, EngineNotify Notifies::*which, const EngineNotify& notify);

  // The functions handed to NetATE.
  static void OnRecvTmmbr(uint64_t key, uint32_t message, const uint32_t* kbps);
  static void OnSenderTmmbr(uint32_t key_low, uint32_t key_high, uint32_t message, const uint32_t* kbps);
  static void OnForceKeyFrame(uint64_t key, uint32_t message, const uint32_t* reason);

 private:
  static void Raise(uint64_t key, EngineNotify Notifies::*which, uint32_t message, const uint32_t* value);
};

}  // namespace ovx_engine
