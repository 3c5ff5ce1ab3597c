#pragma once
// What the calls through the public header share: an engine started on a log folder of the process's own,
// and the application's packet relay between the two ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "ovx/video_engine.h"

namespace ovx_test {

// The engine's log folder, which also holds the dumps: one per process, so that two runs of a call test (two
// build trees on one machine) never remove or read each other's files.
inline std::string CallLogFolder(const std::string& name) {
#ifdef _WIN32
  const int process = _getpid();
#else
  const int process = getpid();
#endif
  return (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(process))).string();
}

// Starts the engine with its logs in `folder`.
inline void StartEngine(const std::string& folder) {
  std::filesystem::create_directories(folder);
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = 1;
  init.uiLogSize = 8 * 1024 * 1024;
  std::strncpy(init.szLogDirectory, folder.c_str(), sizeof(init.szLogDirectory) - 1);
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);
}

// Packets of the external-send encoders, handed to the other end's decoder on a thread of the application
// (media and RTCP alike, in the order sent). Until the ends are connected, packets are dropped.
class CallRelay {
 public:
  enum class To { kReceiver, kSender };

  // The ends are set while the engine's threads may already send: both sides take the lock.
  void Connect(OVX_V_HANDLE receiver, OVX_V_HANDLE sender) {
    std::lock_guard<std::mutex> guard(lock_);
    to_receiver_ = receiver;
    to_sender_ = sender;
  }
  void Push(To to, int32_t type, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    OVX_V_HANDLE target = to == To::kReceiver ? to_receiver_ : to_sender_;
    if (target == nullptr || stop_) return;
    queue_.push_back(Packet{target, std::vector<uint8_t>(data, data + length), type == 1});
    wake_.notify_one();
  }
  void Start() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
  }
  // Drops what is still queued and joins the thread; the ends are forgotten.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
      to_receiver_ = to_sender_ = nullptr;
      queue_.clear();
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Packet {
    OVX_V_HANDLE target;
    std::vector<uint8_t> bytes;
    bool rtcp;
  };
  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
      if (queue_.empty()) {
        wake_.wait(guard);
        continue;
      }
      Packet packet = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      OVX_V_Decoder_InputPacket_MCU(packet.target, packet.bytes.data(), static_cast<int32_t>(packet.bytes.size()),
                                    packet.rtcp ? 1 : 0);
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Packet> queue_;
  bool stop_ = false;
  OVX_V_HANDLE to_receiver_ = nullptr;
  OVX_V_HANDLE to_sender_ = nullptr;
  std::thread thread_;
};

}  // namespace ovx_test
