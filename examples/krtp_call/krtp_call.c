/* A call in the KRTP transport mode, set up in the order docs/integration.md gives: one endpoint sends a moving
 * picture to another in the same process over KRTP connections, and the application carries every packet from
 * the packet callbacks to the other end's decoders. Plain C against the public header only.
 *
 * The callbacks only queue the packets: an engine callback must not call the interface, so the main thread
 * hands them on with OVX_V_Decoder_InputPacket_MCU. It ends with pictures decoded at the receiving end and
 * receiver reports that answer the sender's own (a round trip measured at the sending end): exit status 0.
 * It prints the counts and the round trip. */
#define _POSIX_C_SOURCE 200809L /* nanosleep under -std=c99 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ovx/video_engine.h"

#if defined(_WIN32)
#include <windows.h>
typedef CRITICAL_SECTION Lock;
static void LockInit(Lock* l) { InitializeCriticalSection(l); }
static void LockTake(Lock* l) { EnterCriticalSection(l); }
static void LockGive(Lock* l) { LeaveCriticalSection(l); }
static void SleepMs(unsigned ms) { Sleep(ms); }
#else
#include <pthread.h>
#include <time.h>
typedef pthread_mutex_t Lock;
static void LockInit(Lock* l) { pthread_mutex_init(l, NULL); }
static void LockTake(Lock* l) { pthread_mutex_lock(l); }
static void LockGive(Lock* l) { pthread_mutex_unlock(l); }
static void SleepMs(unsigned ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

enum { kWidth = 640, kHeight = 360, kFps = 15, kSeconds = 6, kMaxPacket = 1200, kQueueLength = 2048 };

/* The media encoder must name its stream: unnamed, it sends with SSRC 0, the receiving end keeps no sender
 * report from it, and its reports are empty and name SSRC 0, so the sender never learns the round trip. The
 * reporter's own SSRC is optional. */
enum { kMediaSsrc = 0x11223344, kReportSsrc = 0x55667788 };

/* Packets on their way from a packet callback to the other end's decoder. */
typedef struct {
  OVX_V_HANDLE to;
  int32_t is_rtcp;
  uint32_t length;
  uint8_t data[OVX_V_MAX_PACKET_LEN_MCU];
} Packet;

static Lock queue_lock;
static Packet queue[kQueueLength];
static unsigned queue_head, queue_count, dropped;
static volatile int pictures, reports;

/* Where each end's packets go. A connection may send as soon as its stream is added, before the other end's
 * decoder exists, so they are set and read under the queue lock; a packet for an end not made yet is dropped. */
static OVX_V_HANDLE media_decoder;  /* receiving end: takes the sender's RTP and RTCP */
static OVX_V_HANDLE report_decoder; /* sending end: takes the receiver's reports */

static void SetEnd(OVX_V_HANDLE* end, OVX_V_HANDLE handle) {
  LockTake(&queue_lock);
  *end = handle;
  LockGive(&queue_lock);
}

static void Queue(OVX_V_HANDLE const* to, int32_t type, const uint8_t* data, uint32_t length) {
  LockTake(&queue_lock);
  if (*to == NULL || queue_count == kQueueLength || length > OVX_V_MAX_PACKET_LEN_MCU) {
    ++dropped;
  } else {
    Packet* p = &queue[(queue_head + queue_count++) % kQueueLength];
    p->to = *to;
    p->is_rtcp = type == 1;
    p->length = length;
    memcpy(p->data, data, length);
  }
  LockGive(&queue_lock);
}

/* The sender's media and RTCP, on the connection's pacer thread. */
static int32_t OVX_V_CALL OnMediaPacket(uint64_t user, int32_t type, const uint8_t* data, uint32_t length,
                                        uint32_t info) {
  (void)user;
  (void)info;
  Queue(&media_decoder, type, data, length);
  return 0;
}

/* The receiver's reports, which steer the sender. */
static int32_t OVX_V_CALL OnReportPacket(uint64_t user, int32_t type, const uint8_t* data, uint32_t length,
                                         uint32_t info) {
  (void)user;
  (void)info;
  reports++;
  Queue(&report_decoder, type, data, length);
  return 0;
}

static int32_t OVX_V_CALL OnDecoded(uint64_t user, int32_t point, OVX_V_HOOK_DATA_MCU* data) {
  (void)user;
  (void)point;
  (void)data;
  pictures++;
  return 0;
}

/* Hands every queued packet to its decoder, on the application's own thread. */
static void Deliver(void) {
  static Packet p;
  for (;;) {
    LockTake(&queue_lock);
    if (queue_count == 0) {
      LockGive(&queue_lock);
      return;
    }
    p = queue[queue_head];
    queue_head = (queue_head + 1) % kQueueLength;
    --queue_count;
    LockGive(&queue_lock);
    OVX_V_Decoder_InputPacket_MCU(p.to, p.data, p.length, p.is_rtcp);
  }
}

int main(void) {
  static uint8_t frame[kWidth * kHeight * 3 / 2];
  OVX_V_INIT_PARAMS_MCU init;
  OVX_V_HANDLE encoder = NULL, reporter = NULL, capture = NULL, made = NULL;
  OVX_V_DEC_PARAMS_MCU dec;
  OVX_V_ENC_PARAMS_MCU enc;
  OVX_V_RTCP_PARAMS_MCU rtcp;
  OVX_V_SSRC_PARAMS_MCU ssrc;
  OVX_V_IMAGE_FRAME_MCU picture;
  OVX_V_SEND_STATISTICS_MCU sent;
  uint32_t send_connection = 0, receive_connection = 0;
  int tick, result = 0;

  LockInit(&queue_lock);
  OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_KRTP_MCU);
  memset(&init, 0, sizeof(init));
  init.eLogLevel = 1;
  init.uiLogSize = 8 * 1024 * 1024;
  strcpy(init.szLogDirectory, ".");
  if (OVX_V_Engine_Init_MCU(&init) != 0) return 1;

  /* Sending end: the media encoder and the RTCP-only decoder that takes the receiver's reports. */
  result |= OVX_V_Encoder_Create_MCU(&encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
  result |= OVX_V_Decoder_Create_MCU(&made, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU);
  SetEnd(&report_decoder, made);
  memset(&enc, 0, sizeof(enc));
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 2; /* seconds */
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = kFps;
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = kMaxPacket;
  result |= OVX_V_Encoder_SetParams_MCU(encoder, &enc);
  memset(&rtcp, 0, sizeof(rtcp));
  result |= OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp);
  memset(&ssrc, 0, sizeof(ssrc));
  ssrc.uiRtpLocalSSRC = ssrc.uiRtcpLocalSSRC = kMediaSsrc;
  result |= OVX_V_Encoder_SetLocalSSRC_MCU(encoder, &ssrc);
  result |= OVX_V_Encoder_SetPktCallBack_MCU(encoder, 0, OnMediaPacket);
  result |= OVX_V_Encoder_Connect_MCU(encoder, report_decoder);
  result |= OVX_V_Connection_Create_MCU(&send_connection, 0);
  result |= OVX_V_Connection_AddStream_MCU(send_connection, 0, encoder, report_decoder);

  /* Receiving end: the media decoder and the RTCP-only encoder that sends its reports. */
  made = NULL;
  result |= OVX_V_Decoder_Create_MCU(&made, 1, OVX_V_DATATYPE_RTP_RTCP_MCU);
  SetEnd(&media_decoder, made);
  result |= OVX_V_Encoder_Create_MCU(&reporter, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU);
  memset(&dec, 0, sizeof(dec));
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1080;
  result |= OVX_V_Decoder_SetParams_MCU(media_decoder, &dec);
  result |= OVX_V_Encoder_SetRtcpParams_MCU(reporter, &rtcp);
  memset(&ssrc, 0, sizeof(ssrc));
  ssrc.uiRtpLocalSSRC = ssrc.uiRtcpLocalSSRC = kReportSsrc;
  result |= OVX_V_Encoder_SetLocalSSRC_MCU(reporter, &ssrc);
  result |= OVX_V_Encoder_SetPktCallBack_MCU(reporter, 0, OnReportPacket);
  result |= OVX_V_Encoder_Connect_MCU(reporter, media_decoder);
  result |= OVX_V_Connection_Create_MCU(&receive_connection, 1);
  result |= OVX_V_Connection_AddStream_MCU(receive_connection, 1, reporter, media_decoder);

  /* Pictures from the application, as in the NetATE mode; decoded ones leave through a hook. */
  result |= OVX_V_Capture_Create_MCU(&capture, NULL, 0);
  result |= OVX_V_Capture_Connect_MCU(capture, encoder);
  result |= OVX_V_Capture_Start_MCU(capture);
  result |= OVX_V_DFX_SetHookCallback_MCU(media_decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded);

  /* The receiving side first. */
  result |= OVX_V_Decoder_Start_MCU(media_decoder);
  result |= OVX_V_Decoder_Start_MCU(report_decoder);
  result |= OVX_V_Encoder_Start_MCU(reporter);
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
  /* Every 5 ms the queued packets go on; every 13th tick (about 15 a second) a new picture goes in. */
  for (tick = 0; tick < kSeconds * 200; ++tick) {
    if (tick % 13 == 0) {
      int i = tick / 13;
      memset(frame, 16, kWidth * kHeight);
      memset(frame + (i * 8) % (kWidth * (kHeight - 32)), 235, kWidth * 32); /* a moving bar */
      memset(frame + kWidth * kHeight, 128, kWidth * kHeight / 2);
      OVX_V_Capture_InputData_MCU(capture, &picture);
    }
    Deliver();
    SleepMs(5);
  }
  /* The sender's view of the receiver's reports: a round trip only when they answer its sender reports. */
  memset(&sent, 0, sizeof(sent));
  OVX_V_Decoder_GetSendStatistics_MCU(report_decoder, 0, &sent);
  OVX_V_Engine_Exit_MCU();
  printf("received=%d reports=%d rtt=%u dropped=%u\n", pictures, reports, sent.uiRTT, dropped);
  return pictures > 0 && reports > 0 && sent.uiRTT > 0 ? 0 : 1;
}
