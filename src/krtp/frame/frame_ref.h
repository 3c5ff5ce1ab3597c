#pragma once
// Which earlier frame each frame references. The sender learns a frame's POC, its reference's POC and that
// reference's time stamp; the receiver tells whether a frame's reference arrived and was complete, from the
// time stamps the packets carry or by parsing the frame's parameter sets and first slice. The history of
// frames seen since the last key frame is bounded: a peer that never sends a key frame cannot grow it.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "krtp/base/holdings.h"
#include "krtp/h265_parser/h265_ref_parser.h"
#include "krtp/krtp_interface.h"

namespace krtp {

struct FrameRefInfo {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t timestamp = 0;
  uint32_t refFrameTs = 0;
  uint8_t complete = 0;
  uint8_t key = 0;
  uint32_t nri = 0;
};

struct FrameRefStatistics {
  uint32_t refErrorTotal = 0;
  uint32_t invalidPocCount = 0;
  uint32_t lostKeyCount = 0;
  uint32_t largeDiffCount = 0;
  uint32_t refNotExistCount = 0;
  uint32_t otherErrorCount = 0;
};

enum FrameRefError : uint32_t {
  kRefInvalidPoc = 0xF0000001,
  kRefLostKey = 0xF0000002,
  kRefLargeDiff = 0xF0000003,
  kRefNotExist = 0xF0000004,
};

class FrameRefBase {
 public:
  // Frames remembered since the last key frame; the oldest go first. Far more than any reference distance a
  // decoded picture buffer allows, long-term references included.
  static constexpr size_t kMaxHistory = 512;

  static std::unique_ptr<FrameRefBase> Create(bool enableE2EE, int32_t type);
  virtual ~FrameRefBase();

  virtual bool RefedFrameExist(FrameRefInfo& info);
  bool RefedFrameComplete(const FrameRefInfo& info);
  virtual uint8_t AnalysisLayerId(const uint8_t* data, uint32_t length) = 0;
  virtual uint32_t AnalysisPoc(FrameRefInfo& info, int32_t& selfPoc, int32_t& refPoc) = 0;
  virtual void UpdatePocStep(int32_t selfPoc, int32_t refPoc);

  // The sender's step: fills the POCs and the reference's time stamp. 0 or -1.
  int32_t SendRefAnalysis(FrameRefInfo& info, KrtpFrameRefResult& result);
  void Reset();
  void GetStatistics(FrameRefStatistics& statistics) const { statistics = statistics_; }

  uint32_t pocStep() const { return pocStep_; }
  size_t historySize() const { return history_.size(); }
  // Adds what the history and the two maps hold.
  void GetHoldings(KrtpHoldings& holdings) const;

 protected:
  struct Entry {
    uint32_t timestamp = 0;
    uint32_t refFrameTs = 0;
    uint8_t complete = 0;
    int32_t selfPoc = -1;
    int32_t refPoc = -1;
    uint8_t refComplete = 0;
  };

  // The history's room is made once: frames coming and going then take no memory.
  FrameRefBase() { history_.reserve(kMaxHistory); }
  Entry* FindByPoc(int32_t poc);
  Entry* FindByTimestamp(uint32_t timestamp);
  void Append(const Entry& entry);
  // Called by Reset: a parser's state kept from before it belongs to another run of the stream.
  virtual void ForgetParserStates() {}

  uint32_t pocStep_ = 0;

 private:
  bool RefedFrameExistForKey(FrameRefInfo& info);
  bool RefedFrameExistForNoneKey(FrameRefInfo& info);
  bool FrameRefAnalysis(FrameRefInfo& info);
  void Log4AnalysisError(const FrameRefInfo& info, uint32_t code, int32_t selfPoc, int32_t refPoc);
  template <typename Map, typename Value>
  static void BoundedInsert(Map& map, uint32_t key, const Value& value);

  std::vector<Entry> history_;  // oldest first, at most kMaxHistory
  std::map<uint32_t, Entry> completeMap_;
  std::map<uint32_t, uint32_t> errorLog_;
  // A key frame seen but not yet whole: frames behind it refer to its picture group, not to the history, which
  // still serves the frames in front of it.
  bool keyPending_ = false;
  uint32_t pendingKeyTs_ = 0;
  FrameRefStatistics statistics_;
};

class AvcFrameRef final : public FrameRefBase {
 public:
  AvcFrameRef();
  ~AvcFrameRef() override;
  uint8_t AnalysisLayerId(const uint8_t* data, uint32_t length) override;
  uint32_t AnalysisPoc(FrameRefInfo& info, int32_t& selfPoc, int32_t& refPoc) override;
  void UpdatePocStep(int32_t selfPoc, int32_t refPoc) override;

 private:
  void* parser_ = nullptr;
  int32_t prevPoc_ = -1;
  int32_t prevFrameNum_ = -1;
  std::vector<uint32_t> starts_;  // where the units of the frame under analysis begin, kept between frames
};

class HevcFrameRef final : public FrameRefBase {
 public:
  HevcFrameRef();
  ~HevcFrameRef() override;
  uint8_t AnalysisLayerId(const uint8_t* data, uint32_t length) override;
  uint32_t AnalysisPoc(FrameRefInfo& info, int32_t& selfPoc, int32_t& refPoc) override;

  // Frames whose parser state is kept; a frame resent after this many newer frames were read finds its
  // predecessor's state gone and is read from the state of the last frame read, as without kept states.
  static constexpr size_t kParserStates = 16;

 private:
  // The parser models the decoded picture buffer and reads each frame as following the one read before it.
  // Frames come in the order they are completed, not the stream's: a frame read ahead of one that is still
  // being repaired would mark that frame's references unused, and the repaired frame, read after it, would find
  // them gone. So each frame is read from the parser's state after the newest frame before it in time stamp
  // order, and the state after each frame read without fault is kept by its time stamp.
  struct ParserState {
    bool used = false;
    uint32_t timestamp = 0;
    IH265DRef_PICTURE_STATE state;
  };
  void RestoreStateBefore(uint32_t timestamp);
  void KeepState(uint32_t timestamp);
  void ForgetParserStates() override;

  void* parser_ = nullptr;
  std::vector<ParserState> states_;
};

// Encrypted frames cannot be parsed: only the time stamps of the reference extension tell.
class EncryptFrameRef final : public FrameRefBase {
 public:
  bool RefedFrameExist(FrameRefInfo& info) override;
  uint8_t AnalysisLayerId(const uint8_t* data, uint32_t length) override;
  uint32_t AnalysisPoc(FrameRefInfo&, int32_t&, int32_t&) override { return 0; }
};

class KrtpFrameAnalysisImpl final : public KrtpFrameAnalysis {
 public:
  explicit KrtpFrameAnalysisImpl(int32_t codecType);
  ~KrtpFrameAnalysisImpl() override;
  int32_t Analysis(const KrtpFrameInfo& frame, KrtpFrameRefResult& result) override;

 private:
  std::unique_ptr<FrameRefBase> m_frameRef;
  std::vector<uint8_t> copy_;  // the parsers' copy of the frame's head, kept between frames
};

}  // namespace krtp
