#pragma once
// The set-up of both ends of a call in either mode, and what the sending loop takes up of the feedback.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "options.h"
#include "ovx/video_engine.h"

namespace call {

// One end of the call: an encoder fed by an external capture and a decoder, paired for feedback.
struct Endpoint {
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
  OVX_V_HANDLE capture = nullptr;
};

// Ends the set-up (false) at the first export that fails, naming it.
#define CHECK(call)                                                                           \
  do {                                                                                        \
    const int32_t r = (call);                                                                 \
    if (r != 0) {                                                                             \
      std::fprintf(stderr, "ovx_call: %s failed: 0x%08x\n", #call, static_cast<unsigned>(r)); \
      return false;                                                                           \
    }                                                                                         \
  } while (0)

// The largest RTP packet the encoder makes in each transport mode.
constexpr uint32_t kUdpMaxPacket = 1400;
constexpr uint32_t kKrtpMaxPacket = 1200;

// The keys both ends use with --srtp: one for RTP, one for RTCP (SRTCP).
OVX_V_SRTP_PARAMS_MCU SrtpKey();
OVX_V_SRTP_PARAMS_MCU SrtcpKey();

// The ports of both ends start at a base: each end receives RTP and RTCP on base and base + 1 (Bob on
// base + 10 and base + 11) and sends from 100 above. Calls that run side by side take different bases.
uint32_t FreePortBase();

// Both modes send the asked codec on payload type 96 at the asked size, rate and protection; with
// --switch-every the other codec goes on a payload type of its own.
constexpr uint32_t kPayloadType = 96;
constexpr uint32_t kSwitchedPayloadType = 97;
OVX_V_DEC_PARAMS_MCU DecoderParams(const Options& o, uint32_t payload_type = kPayloadType);
OVX_V_ENC_PARAMS_MCU EncoderParams(const Options& o, uint32_t max_packet, uint32_t payload_type = kPayloadType);
bool SetEncoderParams(const Options& o, OVX_V_HANDLE encoder, uint32_t max_packet,
                      uint32_t payload_type = kPayloadType);

// The receiving decoder asks for a key frame when it cannot go on; a callback must not call an export, so the
// request is taken up by the sending loop.
extern std::atomic<bool> key_frame_wanted;
int32_t OVX_V_CALL OnDecoderIdrRequest(uint64_t, int32_t, void*);

// In --mode netate each end is an encoder and a decoder, over UDP on loopback or, with external, through the
// relay by the packet callback; only the sending end (media) has a capture.
bool SetUp(const Options& o, bool external, Endpoint& end, uint32_t receive_port, uint32_t send_port,
           OVX_V_PKT_CALLBACK packets, bool media);
bool Start(const Endpoint& first, const Endpoint& second);

// In --mode krtp every direction of a call is a stream of a KRTP connection, between an encoder and a
// decoder that each carry one half of it. Alice sends media on a send connection (her encoder with an
// RTCP-only decoder that hears Bob's reports); Bob receives it on a receive connection (his decoder with an
// RTCP-only encoder that sends the reports). The application relays each encoder's packets.
struct KrtpCall {
  OVX_V_HANDLE report_decoder = nullptr;  // Alice's: takes Bob's reports
  OVX_V_HANDLE report_encoder = nullptr;  // Bob's: sends them
  uint32_t send_connection = 0;
  uint32_t receive_connection = 0;
};

// In --mode krtp the receiving connection estimates the link; the sending loop hands the estimate to the
// sender's stream.
extern std::atomic<uint32_t> link_estimate_kbps;

bool SetUpKrtp(const Options& o, Endpoint& alice, Endpoint& bob, KrtpCall& call);
bool StartKrtp(const Endpoint& alice, const Endpoint& bob, const KrtpCall& call);

// --window renders the receiving end's video into the window (none when null).
bool StartWindow(void* window, const Endpoint& end);

// --record writes what the receiving end decodes into an AVI file, video only.
bool StartRecording(const Options& o, const Endpoint& end, OVX_V_HANDLE& recorder);
// The recorder said that the file could not be made or written (its message 609).
extern std::atomic<bool> record_failed;

}  // namespace call
