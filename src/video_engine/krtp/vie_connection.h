#pragma once
// The engine's side of one KRTP connection: the stack's connection, whose pacer, bandwidth estimator and
// stream timers the table's "KrtpProc" threads run about once a millisecond for every connection, the
// stack's output and notification callbacks, and the streams of the connection with the pair of channels
// (encoder side, decoder side) that carry each.
//
// The table's thread lock comes first (a connection's making and deletion), then the process threads' own
// lock, which no connection's work runs under, then the table lock.
// Locks: the table lock (ids and tables) is never held while a connection is destroyed. A connection's
// stream lock guards its stream map and drop counters and is held while a packet is handed to a channel, so a
// stream's channels are unlinked, under it, before the stream is deleted; the channels' own stream locks are
// taken only after it is released. The notify lock guards the application's bandwidth callback.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "krtp/krtp_interface.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/serving_threads.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class Clock;
class ViEKrtpChannel;

// Connection types of the interface.
enum class ConnectionType : int32_t { kSend = 0, kReceive = 1 };

// The bandwidth event of a connection: connection id, bandwidth in kbit/s, and a zero word.
inline constexpr int32_t kMsgConnectionBandwidth = 620;
struct ConnectionBandwidthRecord {
  uint32_t connection_id;
  uint32_t bandwidth_kbps;
  uint32_t reserved;
};

// Makes the stack's connection; tests give one on a simulated clock.
using KrtpConnectionMaker = std::unique_ptr<KrtpConnection> (*)(uint32_t id, int32_t direction, const Clock& clock);
std::unique_ptr<KrtpConnection> MakeKrtpConnection(uint32_t id, int32_t direction, const Clock& clock);

class ViEConnection : public ServingThreads::Member, public std::enable_shared_from_this<ViEConnection> {
 public:
  static constexpr int kProcessPriority = kRealtimePriority;
  // The stack's pacing and timers want a pass about once a millisecond.
  static constexpr uint32_t kProcessIntervalMs = 1;
  static constexpr uint32_t kMaxPacingEntries = 100;

  // Null when the stack's connection cannot be made. The owner calls Process (the table's "KrtpProc" thread,
  // or a test on its simulated clock).
  static std::unique_ptr<ViEConnection> Create(uint32_t id, ConnectionType type, const Clock& clock,
                                               KrtpConnectionMaker maker);
  ~ViEConnection();
  ViEConnection(const ViEConnection&) = delete;
  ViEConnection& operator=(const ViEConnection&) = delete;

  uint32_t id() const { return id_; }
  ConnectionType type() const { return type_; }
  KrtpConnection& stack() { return *stack_; }

  // One pass of the process thread's work.
  void KrtpProcess();
  // The process thread's round: one pass, and the next one a millisecond after this one began. A connection
  // held in shared ownership lasts through its round, even when a callback of the round deletes it.
  Round Serve() override;

  int32_t SetConnectionParams(const KrtpBweParams& params);
  // Makes a stream for the pair and hands it to them: the encoder side configures it upstream, the decoder
  // side downstream. 0, or -1 when the stack has no room.
  int32_t ConnectChannel(ViEKrtpChannel& encoder_side, ViEKrtpChannel& decoder_side, bool upstream);
  // Unlinks the pair's stream from both channels and deletes it; -1 when the encoder side has none here.
  int32_t DisconnectChannel(ViEKrtpChannel& encoder_side, ViEKrtpChannel& decoder_side);
  // A channel going away takes its stream with it.
  void ChannelGone(ViEKrtpChannel& channel);
  int32_t RegisterBandwidthNotifyCallback(const EngineNotify& notify);
  int32_t GetSendNetInfoStatistics(KrtpSendNetInfo& info);
  int32_t GetRecvNetInfoStatistics(KrtpRecvNetInfo& info);
  int32_t InputPacket(KrtpStream* stream, const uint8_t* data, uint32_t length, bool rtcp);

  size_t stream_count() const;

 private:
  struct Channels {
    KrtpStream* stream = nullptr;
    ViEKrtpChannel* encoder_side = nullptr;
    ViEKrtpChannel* decoder_side = nullptr;
  };
  class ConnectionOutputImpl : public ConnectionOutputCallback {
   public:
    explicit ConnectionOutputImpl(ViEConnection& owner) : owner_(owner) {}
    int32_t SendPacket(const KrtpPacketIds& ids, const KrtpOutputPacket& packet) override;

   private:
    ViEConnection& owner_;
  };
  class ConnectionNotifyCallBackImpl : public ConnectionNotifyCallback {
   public:
    explicit ConnectionNotifyCallBackImpl(ViEConnection& owner) : owner_(owner) {}
    void NotifyBandwidth(uint32_t connection_id, uint32_t bandwidth) override;
    void NotifyAppData(uint32_t, const uint8_t*, uint32_t) override {}
    void NotifyPacingStatus(uint32_t connection_id, const void* status) override;
    void NotifyStreamCacheCleared(uint32_t, const void*) override {}

   private:
    ViEConnection& owner_;
  };

  ViEConnection(uint32_t id, ConnectionType type, const Clock& clock, std::unique_ptr<KrtpConnection> stack);
  void Initialize();
  int32_t SendPacket(uint32_t stream_key, const KrtpOutputPacket& packet);
  void PacingStatus(const void* status);
  // Takes the stream's entry out of the map, then clears both channels' stream and deletes it.
  void RemoveStreamChannels(uint32_t key);

  const uint32_t id_;
  const ConnectionType type_;
  const Clock& clock_;
  std::unique_ptr<KrtpConnection> stack_;
  ConnectionOutputImpl output_{*this};
  ConnectionNotifyCallBackImpl notify_{*this};

  mutable ovx_engine::Mutex stream_lock_;
  std::map<uint32_t, Channels> streams_;
  std::array<uint64_t, kMaxPacingEntries> drop_counters_{};
  uint32_t next_stream_key_ = 1;

  ovx_engine::Mutex notify_lock_;
  EngineNotify bandwidth_notify_;
};

// The connections of one engine by type and id. Ids count up from 1 across both types and are never
// reused. Lookups hand out shared ownership, so a receive thread that found a connection keeps it while it
// uses it; a deleted connection is destroyed after the table lock is released.
class ConnectionTable {
 public:
  // The process threads' rounds are a millisecond apart; a connection whose work takes this long lets the
  // others go on another thread.
  static constexpr uint32_t kStalledProcessMs = 50;

  ConnectionTable(const Clock& clock, KrtpConnectionMaker maker, bool run_threads)
      : clock_(clock),
        maker_(maker),
        run_threads_(run_threads),
        threads_({"KrtpProc", ViEConnection::kProcessPriority, kStalledProcessMs}, RealClock()) {}
  ~ConnectionTable() { DeleteAllConnections(); }

  // Null when the connection, or the process thread it needs, cannot be made.
  std::shared_ptr<ViEConnection> Create(ConnectionType type, uint32_t& id);
  int32_t Delete(ConnectionType type, uint32_t id);
  std::shared_ptr<ViEConnection> GetConnection(ConnectionType type, uint32_t id) const;
  void DeleteAllConnections();
  bool thread_running() const;
  size_t threads() const { return threads_.threads(); }

 private:
  using Map = std::map<uint32_t, std::shared_ptr<ViEConnection>>;
  Map& TableOf(ConnectionType type) { return type == ConnectionType::kSend ? send_ : receive_; }
  // Takes a connection off the process threads, after its own round in progress.
  void Leave(ViEConnection& connection);

  const Clock& clock_;
  const KrtpConnectionMaker maker_;
  const bool run_threads_;
  // Taken first: serialises making and deleting connections.
  mutable ovx_engine::Mutex thread_lock_;
  // "KrtpProc": every connection's work in turn, then the millisecond the stack's pacing wants.
  ServingThreads threads_;
  mutable ovx_engine::Mutex lock_;
  Map send_;
  Map receive_;
  uint32_t next_id_ = 1;
};

// Sets up the stack's log and memory functions once per process.
void InitKrtpStack();

}  // namespace ovx_engine
