// The ports of a call on loopback sockets, through the public header: a receive port is held by its decoder
// alone, so an encoder that names it as its local port is refused, and no other socket binds it; the same two
// ends, each sending from a port of its own, then show pictures both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "api/call_relay.h"
#include "ovx/video_engine.h"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr int kFps = 15;

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket INVALID_SOCKET = -1;
void CloseSocket(Socket s) { close(s); }
#endif

// A UDP socket bound to `address`:`port` (0: a free one), or INVALID_SOCKET; `bound` is its port.
Socket BindUdp(uint32_t address, uint16_t port, uint16_t& bound) {
  Socket s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    CloseSocket(s);
    return INVALID_SOCKET;
  }
  bound = ntohs(a.sin_port);
  return s;
}

bool CanBind(uint32_t address, uint16_t port) {
  uint16_t bound = 0;
  Socket s = BindUdp(address, port, bound);
  if (s == INVALID_SOCKET) return false;
  CloseSocket(s);
  return true;
}

// Two ports, each free together with the next three (RTP and RTCP of a receiver and of a sender), on the
// wildcard address.
bool FreePortBlocks(uint16_t (&ports)[2]) {
  std::vector<Socket> held;
  int found = 0;
  for (int attempt = 0; attempt < 64 && found < 2; ++attempt) {
    uint16_t port = 0, next = 0;
    Socket first = BindUdp(INADDR_ANY, 0, port);
    if (first == INVALID_SOCKET) break;
    held.push_back(first);
    if (port < 1000 || port >= 65531) continue;
    bool free = true;
    for (uint16_t k = 1; k <= 3 && free; ++k) {
      Socket s = BindUdp(INADDR_ANY, static_cast<uint16_t>(port + k), next);
      free = s != INVALID_SOCKET;
      if (free) held.push_back(s);
    }
    if (free) ports[found++] = port;
  }
  for (Socket s : held) CloseSocket(s);
  return found == 2;
}

struct End {
  OVX_V_HANDLE capture = nullptr, encoder = nullptr, decoder = nullptr;
  std::atomic<int> pictures{0};
};

int32_t OVX_V_CALL OnDecoded(uint64_t user, int32_t, OVX_V_HOOK_DATA_MCU*) {
  reinterpret_cast<End*>(static_cast<uintptr_t>(user))->pictures++;
  return 0;
}

// One end: it receives on `port` and sends to `remote`, first from `port` (refused), then from `port` + 2.
void SetUpEnd(End& end, uint16_t port, uint16_t remote) {
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&end.decoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&end.encoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&end.capture, nullptr, 0), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1080;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(end.decoder, &dec), 0);
  OVX_V_RECV_PARAMS_MCU recv{};
  std::strcpy(recv.szLocalIPAddr, "0.0.0.0");
  recv.uiRtpLocalPort = port;
  ASSERT_EQ(OVX_V_Decoder_SetRecvParam_MCU(end.decoder, &recv), 0);

  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 2;
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = kFps;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 300;
  enc.uiMaxPktLen = 1200;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(end.encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(end.encoder, &rtcp), 0);
  OVX_V_SEND_PARAMS_MCU send{};
  std::strcpy(send.szRemoteIP, "127.0.0.1");
  send.uiRemotePort = remote;
  send.uiLocalPort = port;
  send.iTos = -1;
  EXPECT_NE(OVX_V_Encoder_SetSendParams_MCU(end.encoder, &send), 0) << "the decoder's receive port";
  send.uiLocalPort = port + 2;
  ASSERT_EQ(OVX_V_Encoder_SetSendParams_MCU(end.encoder, &send), 0);

  ASSERT_EQ(OVX_V_Capture_Connect_MCU(end.capture, end.encoder), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(end.capture), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(end.decoder, reinterpret_cast<uintptr_t>(&end),
                                          OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded),
            0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(end.decoder), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(end.encoder), 0);
}

void Feed(End& end, uint32_t number, std::vector<uint8_t>& picture) {
  std::memset(picture.data(), 16, kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) std::memset(&picture[y * kWidth + (number * 8) % (kWidth - 32)], 235, 32);
  std::memset(picture.data() + kWidth * kHeight, 128, kWidth * kHeight / 2);
  OVX_V_IMAGE_FRAME_MCU frame{};
  frame.eFormat = OVX_V_IMAGE_I420_MCU;
  frame.uiWidth = kWidth;
  frame.uiHeight = kHeight;
  frame.pcData = picture.data();
  frame.uiDataLen = static_cast<uint32_t>(picture.size());
  EXPECT_EQ(OVX_V_Capture_InputData_MCU(end.capture, &frame), 0);
}

TEST(CallPorts, AReceivePortIsTheDecodersAloneAndACallFromOwnPortsCarriesBothWays) {
#ifdef _WIN32
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
#endif
  uint16_t ports[2] = {};
  ASSERT_TRUE(FreePortBlocks(ports));
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(ovx_test::CallLogFolder("call_ports_logs")));
  End a, b;
  ASSERT_NO_FATAL_FAILURE(SetUpEnd(a, ports[0], ports[1]));
  ASSERT_NO_FATAL_FAILURE(SetUpEnd(b, ports[1], ports[0]));

  // Until both ends show pictures, with a long limit as a hang guard only.
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  uint32_t number = 0;
  while (std::chrono::steady_clock::now() < end && (a.pictures < 2 * kFps || b.pictures < 2 * kFps)) {
    Feed(a, number, picture);
    Feed(b, number, picture);
    ++number;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  EXPECT_GE(a.pictures.load(), 2 * kFps) << "b to a";
  EXPECT_GE(b.pictures.load(), 2 * kFps) << "a to b";

  // No other socket takes the call's ports, on the wildcard or the loopback address.
  for (uint16_t port : ports) {
    for (uint16_t p = port; p < port + 4; ++p) {
      EXPECT_FALSE(CanBind(INADDR_ANY, p)) << p;
      EXPECT_FALSE(CanBind(INADDR_LOOPBACK, p)) << p;
    }
  }
  // Nor does a decoder receive on a port that an encoder sends from.
  OVX_V_HANDLE third = nullptr;
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&third, 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_RECV_PARAMS_MCU recv{};
  std::strcpy(recv.szLocalIPAddr, "0.0.0.0");
  recv.uiRtpLocalPort = static_cast<uint32_t>(ports[0] + 2);
  EXPECT_NE(OVX_V_Decoder_SetRecvParam_MCU(third, &recv), 0);
  OVX_V_Engine_Exit_MCU();
  // Once the call is over the ports are free again.
  for (uint16_t port : ports) EXPECT_TRUE(CanBind(INADDR_ANY, port)) << port;
#ifdef _WIN32
  WSACleanup();
#endif
}

}  // namespace
