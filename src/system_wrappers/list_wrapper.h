#pragma once
// Containers of pointers that the engine's managers keep: neither owns what it points to, and each warns in
// the log when it is destroyed while still holding entries.
#include <cstdint>
#include <list>
#include <map>

#include "system_wrappers/trace.h"

namespace ovx_engine {

// A list of pointers, newest first or last as the owner pushes them. The owner serialises access.
template <typename T>
class ListWrapper {
 public:
  using Items = std::list<T*>;

  ~ListWrapper() {
    if (!items_.empty()) OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "Potential memory leak in ListWrapper");
  }

  int32_t PushBack(T* item) {
    items_.push_back(item);
    return 0;
  }
  int32_t PushFront(T* item) {
    items_.push_front(item);
    return 0;
  }
  // 0, or -1 when the item is not in the list.
  int32_t Erase(T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        items_.erase(it);
        return 0;
      }
    }
    return -1;
  }
  bool Contains(const T* item) const {
    for (const T* p : items_) {
      if (p == item) return true;
    }
    return false;
  }
  uint32_t GetSize() const { return static_cast<uint32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  T* First() const { return items_.empty() ? nullptr : items_.front(); }
  T* Last() const { return items_.empty() ? nullptr : items_.back(); }

  typename Items::iterator begin() { return items_.begin(); }
  typename Items::iterator end() { return items_.end(); }
  typename Items::const_iterator begin() const { return items_.begin(); }
  typename Items::const_iterator end() const { return items_.end(); }

 private:
  Items items_;
};

// An ordered map from a signed 64-bit id to a pointer. Inserting an id again replaces its entry.
template <typename T>
class MapWrapper {
 public:
  using Items = std::map<int64_t, T*>;

  ~MapWrapper() {
    if (!items_.empty()) OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "Potential memory leak in MapWrapper");
  }

  int32_t Insert(int64_t id, T* item) {
    items_[id] = item;
    return 0;
  }
  // Null when the id is not there.
  T* Find(int64_t id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }
  // 0, or -1 when the id is not there.
  int32_t Erase(int64_t id) { return items_.erase(id) == 1 ? 0 : -1; }
  uint32_t Size() const { return static_cast<uint32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }

  typename Items::iterator begin() { return items_.begin(); }
  typename Items::iterator end() { return items_.end(); }
  typename Items::const_iterator begin() const { return items_.begin(); }
  typename Items::const_iterator end() const { return items_.end(); }

 private:
  Items items_;
};

}  // namespace ovx_engine
