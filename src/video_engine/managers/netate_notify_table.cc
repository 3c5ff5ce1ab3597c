#include "video_engine/managers/netate_notify_table.h"

#include <map>
#include <mutex>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

namespace {
ovx_engine::Mutex& NotifyLock() {
  static ovx_engine::Mutex lock;
  return lock;
}
std::map<uint64_t, NetateNotifyTable::Notifies>& NotifyMap() {
  static std::map<uint64_t, NetateNotifyTable::Notifies> map;
  return map;
}
}  // namespace

uint64_t NetateNotifyTable::Add() {
  static uint64_t next_key = 0;
  std::lock_guard lock(NotifyLock());
  const uint64_t key = ++next_key;
  NotifyMap()[key] = Notifies{};
  return key;
}

void NetateNotifyTable::Remove(uint64_t key) {
  std::lock_guard lock(NotifyLock());
  NotifyMap().erase(key);
}

void NetateNotifyTable::Set(uint64_t key, EngineNotify Notifies::*which, const EngineNotify& notify) {
  std::lock_guard lock(NotifyLock());
  auto it = NotifyMap().find(key);
  if (it != NotifyMap().end()) it->second.*which = notify;
}

void NetateNotifyTable::Raise(uint64_t key, EngineNotify Notifies::*which, uint32_t message, const uint32_t* value) {
  EngineNotify notify;
  {
    std::lock_guard lock(NotifyLock());
    auto it = NotifyMap().find(key);
    if (it == NotifyMap().end()) return;
    notify = it->second.*which;
  }
  if (!notify) return;
  uint32_t copy = value != nullptr ? *value : 0;
  notify.fn(notify.handle, notify.user_id, static_cast<int32_t>(message), &copy);
}

void NetateNotifyTable::OnRecvTmmbr(uint64_t key, uint32_t message, const uint32_t* kbps) {
  Raise(key, &Notifies::tmmbr, message, kbps);
}

void NetateNotifyTable::OnSenderTmmbr(uint32_t key_low, uint32_t key_high, uint32_t message, const uint32_t* kbps) {
  Raise((uint64_t{key_high} << 32) | key_low, &Notifies::tmmbr, message, kbps);
}

void NetateNotifyTable::OnForceKeyFrame(uint64_t key, uint32_t message, const uint32_t* reason) {
  Raise(key, &Notifies::key_frame, message, reason);
}

}  // namespace ovx_engine
