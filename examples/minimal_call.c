/* The shortest whole video call: one endpoint sends a moving picture over UDP on loopback to another in the
 * same process, which counts the pictures it decodes. Plain C against the public header only.
 *
 *   minimal_call              ports chosen free by the system
 *   minimal_call PORT         the receiver on PORT and PORT + 1, the sender on PORT + 10 and PORT + 11 */
#define _POSIX_C_SOURCE 200809L /* nanosleep under -std=c99 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ovx/video_engine.h"

#if defined(_WIN32)
#include <winsock2.h> /* brings windows.h */
typedef SOCKET Socket;
typedef int SockLen;
static void SleepMs(unsigned ms) { Sleep(ms); }
static void CloseSocket(Socket s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
typedef int Socket;
typedef socklen_t SockLen;
#define INVALID_SOCKET (-1)
static void SleepMs(unsigned ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
static void CloseSocket(Socket s) { close(s); }
#endif

enum { kWidth = 640, kHeight = 360, kFps = 15, kSeconds = 5 };

/* Binds a UDP socket to `address` and `port` (0: any free one) and returns it, with its port in *bound. */
static Socket BindUdp(uint32_t address, unsigned port, unsigned* bound) {
  struct sockaddr_in a;
  SockLen length = sizeof(a);
  Socket s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return s;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons((unsigned short)port);
  if (bind(s, (struct sockaddr*)&a, sizeof(a)) != 0 || getsockname(s, (struct sockaddr*)&a, &length) != 0) {
    CloseSocket(s);
    return INVALID_SOCKET;
  }
  *bound = ntohs(a.sin_port);
  return s;
}

/* A port that is free together with the next one (RTP and RTCP), on `address`. The two sockets that prove it
 * stay open in held[] until the caller closes them, so that a second search cannot pick an overlapping pair;
 * the engine binds the ports only after they are closed. Returns 0 when none is found. */
static unsigned FreePortPair(uint32_t address, Socket held[2]) {
  int attempt;
  for (attempt = 0; attempt < 64; ++attempt) {
    unsigned port = 0, next = 0;
    held[0] = BindUdp(address, 0, &port);
    if (held[0] == INVALID_SOCKET) return 0;
    if (port >= 1000 && port < 65534) {
      held[1] = BindUdp(address, port + 1, &next);
      if (held[1] != INVALID_SOCKET) return port;
    }
    CloseSocket(held[0]);
  }
  return 0;
}

/* The receiver's RTP port (RTCP on the next) and the sender's local one, from the command line or free. */
static int ChoosePorts(int argc, char** argv, unsigned* receive_port, unsigned* send_port) {
  Socket receive_held[2] = {INVALID_SOCKET, INVALID_SOCKET}, send_held[2] = {INVALID_SOCKET, INVALID_SOCKET};
  int result = 0;
  if (argc > 1) {
    *receive_port = (unsigned)strtoul(argv[1], NULL, 10);
    *send_port = *receive_port + 10;
    if (*receive_port < 1000 || *send_port > 65534) {
      fprintf(stderr, "usage: minimal_call [PORT], PORT from 1000 to 65524\n");
      return 2;
    }
    return 0;
  }
#if defined(_WIN32)
  {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  }
#endif
  /* The receiver listens on loopback; the sender, with no ToS marking, binds the wildcard address. */
  *receive_port = FreePortPair(INADDR_LOOPBACK, receive_held);
  *send_port = *receive_port != 0 ? FreePortPair(INADDR_ANY, send_held) : 0;
  if (*receive_port != 0) {
    CloseSocket(receive_held[0]);
    CloseSocket(receive_held[1]);
  }
  if (*send_port != 0) {
    CloseSocket(send_held[0]);
    CloseSocket(send_held[1]);
  }
  if (*receive_port == 0 || *send_port == 0) {
    fprintf(stderr, "no free pair of UDP ports\n");
    result = 1;
  }
#if defined(_WIN32)
  WSACleanup();
#endif
  return result;
}

static volatile int pictures = 0;

/* Hook point 17 shows every decoded picture as I420, on the decoding thread. */
static int32_t OVX_V_CALL OnDecoded(uint64_t user, int32_t point, OVX_V_HOOK_DATA_MCU* data) {
  (void)user;
  (void)point;
  (void)data;
  pictures++;
  return 0;
}

int main(int argc, char** argv) {
  static uint8_t frame[kWidth * kHeight * 3 / 2];
  OVX_V_INIT_PARAMS_MCU init;
  OVX_V_HANDLE decoder = NULL, encoder = NULL, capture = NULL;
  OVX_V_DEC_PARAMS_MCU dec;
  OVX_V_RECV_PARAMS_MCU recv;
  OVX_V_ENC_PARAMS_MCU enc;
  OVX_V_RTCP_PARAMS_MCU rtcp;
  OVX_V_SEND_PARAMS_MCU send;
  OVX_V_IMAGE_FRAME_MCU picture;
  unsigned receive_port, send_port;
  int i, result = 0;

  result = ChoosePorts(argc, argv, &receive_port, &send_port);
  if (result != 0) return result;

  memset(&init, 0, sizeof(init));
  init.eLogLevel = 1;
  init.uiLogSize = 8 * 1024 * 1024;
  strcpy(init.szLogDirectory, ".");
  if (OVX_V_Engine_Init_MCU(&init) != 0) return 1;

  result |= OVX_V_Decoder_Create_MCU(&decoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU);
  result |= OVX_V_Encoder_Create_MCU(&encoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU);

  memset(&dec, 0, sizeof(dec));
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1080;
  result |= OVX_V_Decoder_SetParams_MCU(decoder, &dec);
  memset(&recv, 0, sizeof(recv));
  strcpy(recv.szLocalIPAddr, "127.0.0.1");
  recv.uiRtpLocalPort = receive_port;
  result |= OVX_V_Decoder_SetRecvParam_MCU(decoder, &recv);

  memset(&enc, 0, sizeof(enc));
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 2; /* seconds */
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = kFps;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = 1400;
  result |= OVX_V_Encoder_SetParams_MCU(encoder, &enc);
  memset(&rtcp, 0, sizeof(rtcp));
  result |= OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp);
  memset(&send, 0, sizeof(send));
  strcpy(send.szRemoteIP, "127.0.0.1");
  send.uiRemotePort = receive_port;
  send.uiLocalPort = send_port;
  send.iTos = -1;
  result |= OVX_V_Encoder_SetSendParams_MCU(encoder, &send);

  result |= OVX_V_Capture_Create_MCU(&capture, NULL, 0);
  result |= OVX_V_Capture_Connect_MCU(capture, encoder);
  result |= OVX_V_Capture_Start_MCU(capture);
  result |= OVX_V_DFX_SetHookCallback_MCU(decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded);
  result |= OVX_V_Decoder_Start_MCU(decoder);
  result |= OVX_V_Encoder_Start_MCU(encoder);
  if (result != 0) {
    fprintf(stderr, "call set-up failed\n");
    OVX_V_Engine_Exit_MCU();
    return 1;
  }

  memset(&picture, 0, sizeof(picture));
  picture.eFormat = OVX_V_IMAGE_I420_MCU;
  picture.uiWidth = kWidth;
  picture.uiHeight = kHeight;
  picture.pcData = frame;
  picture.uiDataLen = sizeof(frame);
  for (i = 0; i < kFps * kSeconds; ++i) {
    memset(frame, 16, kWidth * kHeight);
    memset(frame + (i * 8) % (kWidth * (kHeight - 32)), 235, kWidth * 32); /* a moving bar */
    memset(frame + kWidth * kHeight, 128, kWidth * kHeight / 2);
    OVX_V_Capture_InputData_MCU(capture, &picture);
    SleepMs(1000 / kFps);
  }
  OVX_V_Engine_Exit_MCU();
  printf("sent=%d received=%d\n", kFps * kSeconds, pictures);
  return pictures > 0 ? 0 : 1;
}
