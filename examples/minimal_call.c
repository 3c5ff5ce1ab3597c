/* The shortest whole video call: one endpoint sends a moving picture over UDP on loopback to another in the
 * same process, which counts the pictures it decodes. Plain C against the public header only. */
#define _POSIX_C_SOURCE 200809L /* nanosleep under -std=c99 */
#include <stdio.h>
#include <string.h>

#include "ovx/video_engine.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void SleepMs(unsigned ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

enum { kWidth = 640, kHeight = 360, kFps = 15, kSeconds = 5, kPort = 23000 };

static volatile int pictures = 0;

/* Hook point 17 shows every decoded picture as I420, on the decoding thread. */
static int32_t OVX_V_CALL OnDecoded(uint64_t user, int32_t point, OVX_V_HOOK_DATA_MCU* data) {
  (void)user;
  (void)point;
  (void)data;
  pictures++;
  return 0;
}

int main(void) {
  static uint8_t frame[kWidth * kHeight * 3 / 2];
  OVX_V_INIT_PARAMS_MCU init;
  OVX_V_HANDLE decoder = NULL, encoder = NULL, capture = NULL;
  OVX_V_DEC_PARAMS_MCU dec;
  OVX_V_RECV_PARAMS_MCU recv;
  OVX_V_ENC_PARAMS_MCU enc;
  OVX_V_RTCP_PARAMS_MCU rtcp;
  OVX_V_SEND_PARAMS_MCU send;
  OVX_V_IMAGE_FRAME_MCU picture;
  int i, result = 0;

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
  recv.uiRtpLocalPort = kPort;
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
  send.uiRemotePort = kPort;
  send.uiLocalPort = kPort + 10;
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
