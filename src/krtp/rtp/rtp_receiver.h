#pragma once
// Reads the RTP header and extension block of a stream's received datagrams.
#include <cstdint>

#include "krtp/krtp_interface.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

// Which extension elements a parse looks for.
struct RtpParseConfig {
  uint8_t cvoId = 0;
  uint32_t enableCvo = 0;
  uint8_t bweId = 1;
  uint8_t refId = 4;
  uint32_t enableServiceStreamId = 0;
  uint8_t serviceStreamIdId = 5;
};

enum RtpParseError : int32_t {
  kRtpCsrcTooLong = -1,
  kRtpPaddingShort = -2,
  kRtpPaddingTooLong = -3,
  kRtpExtensionShort = -4,
  kRtpExtensionTooManyWords = -5,
  kRtpExtensionTooLong = -6,
  kRtpBweElementSize = -7,
  kRtpRefElementSize = -8,
  kRtpTooShort = -9,
  kRtpBadVersion = -10,
};

class RtpReceiver {
 public:
  explicit RtpReceiver(LogContext context);
  ~RtpReceiver();

  int32_t SetRtpParams(const KrtpRtpParams& params);
  bool IsBweEnabled() const { return enableBwe_ == 1; }
  bool IsServiceStreamIdEnabled() const { return enableServiceStreamId_ == 1; }
  RtpParseConfig Config() const;

  // Parses one datagram. A set padding bit is cleared in the datagram once the padding is taken off.
  static int32_t ParseRtpHeader(uint8_t* datagram, uint32_t length, RtpHeader& header, const RtpParseConfig& config);
  int32_t ParseRtpHeader(uint8_t* datagram, uint32_t length, RtpHeader& header) const {
    return ParseRtpHeader(datagram, length, header, Config());
  }
  // Parses and copies the datagram into `packet`; -1 when it cannot be parsed or is longer than a record.
  int32_t InputPacket(uint8_t* datagram, uint32_t length, RtpPacket& packet);

 private:
  LogContext context_;
  uint32_t enableCvo_ = 0;
  uint8_t cvoId_ = 0;
  uint32_t enableBwe_ = 0;
  uint8_t bweId_ = 1;
  uint32_t enableRef_ = 0;
  uint8_t refId_ = 4;
  uint32_t enableServiceStreamId_ = 0;
  uint8_t serviceStreamIdId_ = 5;
};

}  // namespace krtp
