/*
 * OVX video engine: the public C interface.
 *
 * One dynamic library captures, processes, encodes, sends, repairs, receives, decodes, renders and records
 * video. An application initialises it once with OVX_V_Engine_Init_MCU, creates handles (capture, encoder,
 * decoder, render, recorder), configures and connects them, starts them, and tears everything down with
 * OVX_V_Engine_Exit_MCU.
 *
 * Conventions that hold for every operation unless its comment says otherwise:
 *
 *  - Every operation returns a signed 32-bit value: 0 for success, one of the OVX_V_ERR_*_MCU codes below,
 *    or an engine error code (the 12000 range, one block of a hundred per engine interface) passed through
 *    unchanged. A few operations return -1 or other fixed values; their comments say which.
 *  - Argument checks that need no engine state (null records and out-parameters, enumerations out of range)
 *    come first and fail with OVX_V_ERR_PARAM_MCU; then an uninitialised engine gives
 *    OVX_V_ERR_NOT_INITED_MCU; then the handle is validated: a null, deleted, foreign or wrong-family handle
 *    gives OVX_V_ERR_HANDLE_MCU. A handle is never dereferenced before it is found in the library's tables.
 *  - All operations are serialised by one library-wide API lock, held for the whole of each call, so they
 *    may be called from any thread.
 *  - Records are zeroed by the application before it fills them. Several setters correct the caller's record
 *    in place (sizes rounded where the function's comment says so, bit rates capped, defaults filled in); the
 *    record reads back corrected.
 *  - Handles, and every buffer and record the library passes to a callback, belong to the library. A record
 *    passed to a callback is valid only during that call.
 *
 * Callbacks. Every callback (message, hook, packet, unsent-packet, decode-buffer, log-encrypt) is called on
 * one of the library's own threads (capture delivery, encoding, sending, receiving, decoding, rendering,
 * trace writer, device monitor), never under the API lock and never on the thread that registered it; except
 * the log's: the log-encrypt function and key-log callbacks (701) see each line on the thread that writes it,
 * often inside a call that holds the API lock, and a 700 registration delivers its first report inside itself.
 * A CALLBACK MUST NOT CALL ANY OPERATION OF THIS INTERFACE: stopping or deleting a handle holds the API lock
 * while it waits for the threads that call back, so a callback that calls in deadlocks the library. A
 * callback should return quickly; it may hand work to a thread of the application. What would wait for the
 * calling callback itself is refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and changes nothing:
 * a stop, delete or pause of the callback's handle, and any operation that stops that handle on the way (a
 * change that stops and starts it: SRTP, SRTCP, private-FEC, send and RTCP settings; a pairing, unpairing or deletion
 * of the handle it is paired with); a capture's disconnection or stop from the input hook of an encoder it feeds; a
 * render's removal of its stream, or the deletion of that stream, from the render's hooks; an exit; and any operation
 * at all from the log-encrypt function, from key-log callbacks (701) and from a callback that runs inside a call of its
 * own thread (the report of a 700 registration). The functions below name their cases.
 *
 * The interface is plain C99 and compiles as C++. On Windows every function uses the C calling convention.
 */
#ifndef OVX_VIDEO_ENGINE_H_
#define OVX_VIDEO_ENGINE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define OVX_V_CALL __cdecl
#if defined(OVX_V_BUILDING_LIBRARY)
#define OVX_V_API __declspec(dllexport)
#else
#define OVX_V_API __declspec(dllimport)
#endif
#else
#define OVX_V_CALL
#define OVX_V_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------------------
 * Handles, result codes and limits
 * ------------------------------------------------------------------------------------------------------- */

/* A capture, encoder, decoder, render or recorder handle: the address of a record owned by the library. */
typedef void* OVX_V_HANDLE;

#define OVX_V_OK_MCU ((int32_t)0)
#define OVX_V_ERR_PARAM_MCU ((int32_t)0xF0000001u)              /* bad parameter: null, out of range, unknown */
#define OVX_V_ERR_HANDLE_MCU ((int32_t)0xF0000002u)             /* null, unknown, deleted or wrong-kind handle */
#define OVX_V_ERR_NOT_INITED_MCU ((int32_t)0xF0000003u)         /* engine not initialised */
#define OVX_V_ERR_NOT_SUPPORTED_MCU ((int32_t)0xF0000004u)      /* not supported here, or from that callback */
#define OVX_V_ERR_NO_MEMORY_MCU ((int32_t)0xF0000005u)          /* an allocation failed */
#define OVX_V_ERR_PARAMS_NOT_SET_MCU ((int32_t)0xF0000006u)     /* prerequisite parameters not set */
#define OVX_V_ERR_NO_FREE_CHANNEL_MCU ((int32_t)0xF0000007u)    /* no free handle slot of that kind */
#define OVX_V_ERR_NOT_STARTED_MCU ((int32_t)0xF0000008u)        /* channel not started */
#define OVX_V_ERR_ALREADY_STARTED_MCU ((int32_t)0xF0000009u)    /* allowed only before start */
#define OVX_V_ERR_ALREADY_CONNECTED_MCU ((int32_t)0xF000000Au)  /* already connected */
#define OVX_V_ERR_NOT_CONNECTED_MCU ((int32_t)0xF000000Bu)      /* not connected */
#define OVX_V_ERR_UNSUPPORTED_MODE_MCU ((int32_t)0xF000000Cu)   /* unsupported algorithm mode */
#define OVX_V_ERR_PATH_MCU ((int32_t)0xF000000Du)               /* a directory failed its check */
#define OVX_V_ERR_SRTP_SEQUENCE_USED_MCU ((int32_t)0xF000000Eu) /* SRTP already sent under that number */
#define OVX_V_ERR_SRTP_KEY_USED_MCU ((int32_t)0xF000000Fu)      /* SRTP key used before, see the SRTP record */

/* Results of the capture family that are kept for existing callers. */
#define OVX_V_ERR_CAMERA_REFUSED_MCU ((int32_t)0xFF000002u) /* the camera could not be allocated */
#define OVX_V_ERR_CAP_NOT_CONNECTED_MCU ((int32_t)12303)    /* disconnecting an encoder not connected */
#define OVX_V_ERR_CAP_NO_SNAPSHOT_MCU ((int32_t)12304)      /* snapshot without a started camera */

/* Results of an external-receive decoder's packet queue: its start, and OVX_V_Decoder_InputPacket_MCU on a
 * started decoder (one not started answers OVX_V_ERR_NOT_STARTED_MCU). */
#define OVX_V_ERR_RECV_THREAD_CREATE_MCU ((int32_t)0xFFF00001u)
#define OVX_V_ERR_RECV_THREAD_START_MCU ((int32_t)0xFFF00002u)
#define OVX_V_ERR_RECV_THREAD_NOT_RUNNING_MCU ((int32_t)0xFFF00003u)
#define OVX_V_ERR_RECV_NOT_STARTED_MCU ((int32_t)0xFFF00004u)
#define OVX_V_ERR_RECV_RTP_ON_RTCP_ONLY_MCU ((int32_t)0xFFF00005u)
#define OVX_V_ERR_RECV_CLOSING_MCU ((int32_t)0xFFF00006u)

#define OVX_V_MAX_CAPTURE_HANDLES_MCU 4
#define OVX_V_MAX_CAMERA_HANDLES_MCU 2 /* of one capture kind */
#define OVX_V_MAX_ENCODER_HANDLES_MCU 32
#define OVX_V_MAX_MEDIA_ENCODERS_MCU 6 /* channel data type 0 or 1 */
#define OVX_V_MAX_RTCP_ENCODERS_MCU 26 /* channel data type 2 */
#define OVX_V_MAX_DECODER_HANDLES_MCU 31
#define OVX_V_MAX_RENDER_HANDLES_MCU 27
#define OVX_V_MAX_RECORDER_HANDLES_MCU 2
#define OVX_V_MAX_PACKET_LEN_MCU 2000 /* largest packet OVX_V_Decoder_InputPacket_MCU takes */
#define OVX_V_VERSION_LEN_MCU 100     /* buffer size OVX_V_Engine_GetVersion_MCU needs */
#define OVX_V_LAST_ERROR_LEN_MCU 400  /* buffer size OVX_V_DFX_GetLastErrorMsg_MCU needs */
#define OVX_SRTP_MAX_MKI_LEN 16

/* ---------------------------------------------------------------------------------------------------------
 * Enumerations
 * ------------------------------------------------------------------------------------------------------- */

/* Picture formats of frames handed in and out (eFormat). */
typedef enum _OVX_V_RAW_FORMAT_MCU {
  OVX_V_IMAGE_I420_MCU = 100,
  OVX_V_IMAGE_YV12_MCU = 101,
  OVX_V_IMAGE_YUY2_MCU = 102,
  OVX_V_IMAGE_UYVY_MCU = 103,
  OVX_V_IMAGE_NV12_MCU = 104,
  OVX_V_IMAGE_NV21_MCU = 105,
  OVX_V_IMAGE_ARGB_MCU = 200,
  OVX_V_IMAGE_RGB24_MCU = 201,
  OVX_V_IMAGE_RGB565_MCU = 202,
  OVX_V_IMAGE_EXT203_MCU = 203, /* accepted on input only where a family says so */
  OVX_V_IMAGE_ARGB4444_MCU = 204,
  OVX_V_IMAGE_ARGB1555_MCU = 205,
  OVX_V_IMAGE_EXT206_MCU = 206,
  OVX_V_IMAGE_EXT207_MCU = 207, /* output only */
  OVX_V_IMAGE_JPEG_MCU = 300,   /* JPEG or MJPEG */
  OVX_V_IMAGE_TEXTURE_MCU = 400,
  OVX_V_IMAGE_TEXTURE2_MCU = 401,
  OVX_V_IMAGE_UNKNOWN_MCU = 999
} OVX_V_RAW_FORMAT_MCU;

/* Codec types. 1xxx encode, 2xxx decode. */
typedef enum _OVX_V_CODEC_TYPE_MCU {
  OVX_V_ENCODER_H264_SW_MCU = 1000,
  OVX_V_ENCODER_H264_HW_MCU = 1001, /* known, always refused */
  OVX_V_ENCODER_SVC_SW_MCU = 1020,
  OVX_V_ENCODER_H265_SCC_SW_MCU = 1030,
  OVX_V_ENCODER_H265_HW_MCU = 1031,       /* data channels with hardware support only */
  OVX_V_ENCODER_H265_SCC_AUTO_MCU = 1032, /* data channels with hardware support only */
  OVX_V_DECODER_H264_SW_MCU = 2000,
  OVX_V_DECODER_H264_HW_MCU = 2001, /* always refused */
  OVX_V_DECODER_H264_INTEL_MCU = 2002,
  OVX_V_DECODER_H264_INTEL2_MCU = 2003,
  OVX_V_DECODER_SVC_SW_MCU = 2020,
  OVX_V_DECODER_H265_SW_MCU = 2030,
  OVX_V_DECODER_H265_MCU = 2031,
  OVX_V_DECODER_H265_INTEL_MCU = 2032
} OVX_V_CODEC_TYPE_MCU;

/* Channel data type of encoder and decoder handles. */
typedef enum _OVX_V_CHANNEL_DATA_TYPE_MCU {
  OVX_V_DATATYPE_RTP_RTCP_MCU = 0,
  OVX_V_DATATYPE_ONLY_RTP_MCU = 1,
  OVX_V_DATATYPE_ONLY_RTCP_MCU = 2
} OVX_V_CHANNEL_DATA_TYPE_MCU;

/* Loss protection (eAntiPktLoss of the encoder and decoder parameters). */
typedef enum _OVX_V_ANTI_PACKET_LOSS_MCU {
  OVX_V_ANTI_PACKET_LOSS_NONE_MCU = 0,
  OVX_V_ANTI_PACKET_LOSS_FEC_MCU = 10,  /* FEC with RED payload types */
  OVX_V_ANTI_PACKET_LOSS_STND_MCU = 11, /* SEC type 2, single frame */
  OVX_V_ANTI_PACKET_LOSS_SEC3_MCU = 12, /* SEC type 3 */
  OVX_V_ANTI_PACKET_LOSS_ARQ_MCU = 20,  /* retransmission modes 20..22: RTCP setup turns NACK on */
  OVX_V_ANTI_PACKET_LOSS_ARQ_FEC_MCU = 21,
  OVX_V_ANTI_PACKET_LOSS_ARQ_STND_MCU = 22,
  OVX_V_ANTI_PACKET_LOSS_HARQ_FEC = 23,
  OVX_V_ANTI_PACKET_LOSS_RS_MCU = 30, /* Reed-Solomon modes 30..34 */
  OVX_V_ANTI_PACKET_LOSS_RS1_MCU = 31,
  OVX_V_ANTI_PACKET_LOSS_RS2_MCU = 32,
  OVX_V_ANTI_PACKET_LOSS_RS3_MCU = 33,
  OVX_V_ANTI_PACKET_LOSS_RS4_MCU = 34,
  OVX_V_ANTI_PACKET_LOSS_RERS_MCU = 40 /* KRTP transport mode only */
} OVX_V_ANTI_PACKET_LOSS_MCU;

/* Rate control (eRCType). A data channel accepts only VBR. */
typedef enum _OVX_V_RC_TYPE_MCU {
  OVX_V_RC_CBR_MCU = 0,
  OVX_V_RC_VBR_MCU = 1,
  OVX_V_RC_OTHER_MCU = 2
} OVX_V_RC_TYPE_MCU;

/* H.264 packetisation (eRtpType of OVX_V_H264_PARAMS_MCU). */
typedef enum _OVX_V_H264_PACKET_MODE_MCU {
  OVX_V_H264_PACKET_SINGLE_MCU = 0, /* single NAL unit mode */
  OVX_V_H264_PACKET_NONINTERLEAVED_MCU = 1,
  OVX_V_H264_PACKET_INTERLEAVED_MCU = 2
} OVX_V_H264_PACKET_MODE_MCU;

/* H.264 profiles (eProfile). */
typedef enum _OVX_V_H264_PROFILE_MCU {
  OVX_V_H264_BP_MCU = 66,
  OVX_V_H264_MP_MCU = 77,
  OVX_V_H264_HP_MCU = 100
} OVX_V_H264_PROFILE_MCU;

/* RTCP mode (eRtcpType). */
typedef enum _OVX_V_RTCP_TYPE_MCU { OVX_V_RTCP_COMPOUND_MCU = 0, OVX_V_RTCP_NOCOMPOUND_MCU = 1 } OVX_V_RTCP_TYPE_MCU;

/* SRTP cipher and authentication (OVX_V_SRTP_PARAMS_MCU). */
typedef enum _OVX_V_SRTP_CIPHER_MCU { CIPHER_NULL = 0, CIPHER_AES128 = 1 } OVX_V_SRTP_CIPHER_MCU;
typedef enum _OVX_V_SRTP_AUTH_MCU { AUTH_NULL = 0, AUTH_HMACSHAL = 3 } OVX_V_SRTP_AUTH_MCU;

/* RTP stream-type padding of OVX_V_Encoder_UpdateRtpStreamTypePadding. */
typedef enum _OVX_V_RTP_STREAM_TYPE_PADDING_MCU {
  OVX_V_RTP_STREAM_TYPE_PADDING_NONE_MCU = 0,
  OVX_V_RTP_STREAM_TYPE_PADDING_1_MCU = 1,
  OVX_V_RTP_STREAM_TYPE_PADDING_2_MCU = 2
} OVX_V_RTP_STREAM_TYPE_PADDING_MCU;

/* Capture kinds. */
typedef enum _OVX_V_CAPTURE_TYPE_MCU {
  OVX_V_CAPTURE_EXTERNAL = 10, /* the application feeds pictures with OVX_V_Capture_InputData_MCU */
  OVX_V_CAPTURE_CAMERA = 11,
  OVX_V_CAPTURE_DESKTOP_GDI = 20 /* made from an external handle by OVX_V_Capture_SetWindowsDesktopGdi_MCU */
} OVX_V_CAPTURE_TYPE_MCU;

/* Render modes of OVX_V_Render_Create_MCU (any other value selects the module's default back-end). */
typedef enum _OVX_V_RENDER_MODE_MCU {
  OVX_V_RENDER_MODE_10_MCU = 10,
  OVX_V_RENDER_MODE_11_MCU = 11,
  OVX_V_RENDER_MODE_12_MCU = 12,
  OVX_V_RENDER_MODE_13_MCU = 13, /* at create only */
  OVX_V_RENDER_MODE_30_MCU = 30,
  OVX_V_RENDER_MODE_31_MCU = 31,
  OVX_V_RENDER_MODE_32_MCU = 32, /* the renderer is made when a capture stream is added */
  OVX_V_RENDER_MODE_33_MCU = 33  /* windowless */
} OVX_V_RENDER_MODE_MCU;

/* Display modes (eDisplayMode of OVX_V_RENDER_PARAMS_MCU). */
typedef enum _OVX_V_DISPLAY_MODE_MCU {
  OVX_V_DISPLAY_MODE_0_MCU = 0,
  OVX_V_DISPLAY_MODE_1_MCU = 1,
  OVX_V_DISPLAY_MODE_2_MCU = 2,
  OVX_V_DISPLAY_MODE_3_MCU = 3
} OVX_V_DISPLAY_MODE_MCU;

/* Transport mode of OVX_V_Engine_SetNetAdaptMode_MCU. */
typedef enum _OVX_V_NET_ADAPT_MODE_MCU {
  OVX_V_NET_ADAPT_NETATE_MCU = 0,
  OVX_V_NET_ADAPT_KRTP_MCU = 1
} OVX_V_NET_ADAPT_MODE_MCU;

/* Log levels of OVX_V_INIT_PARAMS_MCU: level L writes the lines whose level is below L. */
typedef enum _OVX_V_LOG_LEVEL_MCU {
  OVX_V_LOG_LEVEL_NONE_MCU = 0,
  OVX_V_LOG_LEVEL_ERROR_MCU = 1,
  OVX_V_LOG_LEVEL_WARNING_MCU = 2,
  OVX_V_LOG_LEVEL_INFO_MCU = 3,
  OVX_V_LOG_LEVEL_DEBUG_MCU = 4
} OVX_V_LOG_LEVEL_MCU;

/* Message events (eType of OVX_V_Engine_SetMsgCallback_MCU), with the handle each needs and pMsg. */
typedef enum _OVX_V_MSG_TYPE_MCU {
  OVX_V_MSG_CAPTURE_DEVICE_CHANGE_MCU = 100, /* none; null or the changed device's record */
  OVX_V_MSG_CAPTURE_FIRST_FRAME_MCU = 101,   /* capture; null */
  OVX_V_MSG_LOG_MCU = 102,                   /* none; kept, never raised */
  OVX_V_MSG_RESERVED_103_MCU = 103,          /* none; accepted, never raised */
  OVX_V_MSG_UP_RESAMPLE_MCU = 300,           /* encoder; null */
  OVX_V_MSG_FRAMES_SENT_CALLBACK_MCU = 301,  /* encoder; pointer to the local RTP SSRC (KRTP mode) */
  OVX_V_MSG_HARD_ENCODER_ERROR_MCU = 302,    /* encoder; pointer to the int32 error code */
  OVX_V_MSG_MOTION_MCU = 303,                /* encoder; OVX_V_MOTION_MSG */
  OVX_V_MSG_FORCE_KEY_FRAME_MCU = 304,       /* encoder; as the channel passes it */
  OVX_V_MSG_DECODED_FORMAT_CHANGE_MCU = 400, /* decoder; OVX_V_STREAM_CHANGE_MSG */
  OVX_V_MSG_DECODER_IDR_REQUEST_MCU = 401,   /* decoder; the decoder handle */
  OVX_V_MSG_IDR_REQUEST_RECEIVED_MCU = 404,  /* decoder; null */
  OVX_V_MSG_DECODER_FREEZE_MCU = 407,        /* decoder; pointer to the uint32 freeze time in ms */
  OVX_V_MSG_RECV_TMMBR_MCU = 408,            /* decoder; as the channel passes it */
  OVX_V_MSG_SEND_TMMBR_MCU = 409,            /* encoder; as the channel passes it */
  OVX_V_MSG_PAYLOAD_TYPE_CHANGE_MCU = 410,   /* decoder; null */
  OVX_V_MSG_STREAM_ID_CHANGE_MCU = 411,      /* decoder; pointer to the uint64 stream id */
  OVX_V_MSG_STREAM_CHANGE_MCU = 412,         /* decoder; OVX_V_STREAM_CHANGE_MSG */
  OVX_V_MSG_RENDER_INFO_CHANGE_MCU = 500,    /* render; OVX_V_RENDER_INFO_MSG */
  OVX_V_MSG_RENDER_FAIL_MCU = 501,           /* render; pointer to the uint32 failure value */
  OVX_V_MSG_RECORDER_600_MCU = 600,          /* recorder; null: the file reached its size limit */
  OVX_V_MSG_RECORDER_609_MCU = 609,          /* recorder; null: a write to the file failed */
  OVX_V_MSG_BWE_CHANGE_MCU = 620,            /* none; OVX_V_BWE_CHANGE_MSG */
  OVX_V_MSG_JITTER_BUFFER_FULL_MCU = 625,    /* decoder; pointer to the uint32 value */
  OVX_V_MSG_BP_ABNORMAL_STATUS_MCU = 630,    /* none; pointer to the uint32 status */
  OVX_V_MSG_TRACE_REPORT_MCU = 700,          /* none; OVX_V_TRACE_REPORT_MSG, uiUserID 0 */
  OVX_V_MSG_KEY_LOG_MCU = 701                /* none; OVX_V_KEY_LOG_MSG, uiUserID 0 */
} OVX_V_MSG_TYPE_MCU;

/* Data hook points (ePID of OVX_V_DFX_SetHookCallback_MCU) and the handle each belongs to. Points 15, 16 and
   19 share one slot of the capture: registering one of them takes the slot from the one that held it, which
   keeps its function and gets the slot back at its next registration. Points 4 and 12 exist on KRTP channels
   only: in the NetATE mode their registration fails. */
typedef enum _OVX_V_HOOK_PID_MCU {
  OVX_V_HOOK_CAPTURE_INPUT_MCU = 0,           /* capture */
  OVX_V_HOOK_CAPTURE_OUTPUT_MCU = 1,          /* capture */
  OVX_V_HOOK_ENCODER_INPUT_MCU = 2,           /* encoder */
  OVX_V_HOOK_ENCODER_OUTPUT_MCU = 3,          /* encoder */
  OVX_V_HOOK_ENCRYPT_AFTER_ENCODER_MCU = 4,   /* encoder, KRTP only; may rewrite the frame in place */
  OVX_V_HOOK_SEND_MCU = 5,                    /* encoder; RTP and RTCP out */
  OVX_V_HOOK_RECEIVE_MCU = 6,                 /* decoder; RTP and RTCP in, after SRTP and SRTCP */
  OVX_V_HOOK_DECODER_INPUT_MCU = 7,           /* decoder */
  OVX_V_HOOK_DECODER_OUTPUT_MCU = 8,          /* decoder */
  OVX_V_HOOK_DECODER_OUTPUT_RGB_MCU = 9,      /* decoder */
  OVX_V_HOOK_DECODER_OUTPUT_YUY2_MCU = 10,    /* decoder */
  OVX_V_HOOK_DECODER_OUTPUT_TEXTURE_MCU = 11, /* decoder */
  OVX_V_HOOK_DECRYPT_BEFORE_DECODER_MCU = 12, /* decoder, KRTP only; may rewrite the frame in place */
  OVX_V_HOOK_RENDER_INPUT_MCU = 13,           /* render; pictures of the attached stream */
  OVX_V_HOOK_RENDER_MCU = 14,                 /* render */
  OVX_V_HOOK_CAPTURE_RENDER_I420_MCU = 15,    /* capture; one slot with 16 and 19 */
  OVX_V_HOOK_CAPTURE_RENDER_RGBA_MCU = 16,    /* capture; one slot with 15 and 19 */
  OVX_V_HOOK_DECODER_OUTPUT_I420_MCU = 17,    /* decoder; the decoded pictures as I420 */
  OVX_V_HOOK_DECODER_OUTPUT_RGBA_MCU = 18,    /* decoder */
  OVX_V_HOOK_CAPTURE_RENDER_BGRA_MCU = 19,    /* capture; one slot with 15 and 16 */
  OVX_V_HOOK_DECODER_OUTPUT_BGRA_MCU = 20,    /* decoder */
  OVX_V_HOOK_PID_COUNT_MCU = 21
} OVX_V_HOOK_PID_MCU;

/* Statistics period of the statistics getters (eType, 0..3). */
typedef enum _OVX_V_STAT_TYPE_MCU {
  OVX_V_STAT_TYPE_0_MCU = 0,
  OVX_V_STAT_TYPE_1_MCU = 1,
  OVX_V_STAT_TYPE_2_MCU = 2,
  OVX_V_STAT_TYPE_3_MCU = 3
} OVX_V_STAT_TYPE_MCU;

/* Codec reported by the statistics (eStatCodecType). */
typedef enum _OVX_V_STAT_CODEC_TYPE_MCU {
  OVX_V_STAT_CODEC_H264_MCU = 1,
  OVX_V_STAT_CODEC_H265_MCU = 2
} OVX_V_STAT_CODEC_TYPE_MCU;

/* Recorder state (eRecordState). */
typedef enum _OVX_V_RECORD_STATE_MCU {
  OVX_V_RECORD_STOPPED_MCU = 0,
  OVX_V_RECORD_PAUSED_MCU = 1,
  OVX_V_RECORD_RUNNING_MCU = 2
} OVX_V_RECORD_STATE_MCU;

/* Extended attributes of OVX_V_Encoder_SetHighExtAttribute_MCU (pInParam points to the value shown). */
typedef enum _OVX_V_ENC_EXT_ATTR_MCU {
  OVX_V_ENC_EXT_NONE_MCU = 100,             /* accepted, no effect */
  OVX_V_ENC_EXT_HARQ_ID_MCU = 101,          /* uint8 header-extension id 1..14 */
  OVX_V_ENC_EXT_OVER_ADJ_RATE_MCU = 102,    /* float, at least 1.0 */
  OVX_V_ENC_EXT_QRL_CONNECT_MODE_MCU = 103, /* two int32: bLocalQRL, bRemoteQRL */
  OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU = 104,     /* uint16 next sequence number; see below under SRTP */
  OVX_V_ENC_EXT_16BIT_CROP_MCU = 105,       /* uint8 switch */
  OVX_V_ENC_EXT_ENABLE_RTCP_MCU = 106,      /* uint32 switch */
  OVX_V_ENC_EXT_STREAM_ID_MCU = 107         /* OVX_V_ENC_STREAM_ID_ATTR_MCU */
} OVX_V_ENC_EXT_ATTR_MCU;
/* OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU under SRTP: a packet's SRTP keystream follows from the key, the SSRC and the
 * sequence number (with its rollover), and the SRTP context of the encoder lives on through stop and start.
 * Once the context has sent, a number is taken only when it lies ahead of the last one sent; a number set
 * back (while running, or between stop and start) would encrypt new payloads with keystreams already used,
 * and is refused with OVX_V_ERR_SRTP_SEQUENCE_USED_MCU, the numbering going on unchanged. Under the same
 * index the encoder sends again only the payload sent the first time (a resend); anything else is dropped
 * and counted, never sent. Turning SRTP off and on again, or setting it again, with a master key the channel
 * used before goes on with the context that key had (its indices, rollover counter and SRTCP index), whatever
 * was set in between (A, then B, then A again) and whatever replay window is asked for, so a number set back
 * while SRTP was off or under another key still sends nothing new under a used index; a new key starts a new
 * context. See OVX_V_SRTP_PARAMS_MCU for the keys that are refused. */

/* Extended attributes of OVX_V_Decoder_SetHighExtAttribute_MCU (101..104). */
typedef enum _OVX_V_DEC_EXT_ATTR_MCU {
  OVX_V_DEC_EXT_101_MCU = 101,
  OVX_V_DEC_EXT_102_MCU = 102,
  OVX_V_DEC_EXT_103_MCU = 103,
  OVX_V_DEC_EXT_104_MCU = 104
} OVX_V_DEC_EXT_ATTR_MCU;

/* Extended attributes of OVX_V_Render_SetHighExtAttribute_MCU (pInParam points to one byte, a boolean). */
typedef enum _OVX_V_RENDER_EXT_ATTR_MCU {
  OVX_V_RENDER_EXT_KEEP_LAST_FRAME_MCU = 100,
  OVX_V_RENDER_EXT_DEV_ORIENTATION_MCU = 101
} OVX_V_RENDER_EXT_ATTR_MCU;

/* Algorithm mask bits of the algorithm operations. */
#define OVX_V_ALGO_BACKGROUND_PROCESS_MCU 0x2u
#define OVX_V_BP_INFER_MODE_1_MCU 0x1u
#define OVX_V_BP_INFER_MODE_2_MCU 0x2u

/* ---------------------------------------------------------------------------------------------------------
 * Callback types
 * ------------------------------------------------------------------------------------------------------- */

/* Message callback: events of OVX_V_MSG_TYPE_MCU. The result is ignored. */
typedef int32_t(OVX_V_CALL* OVX_V_MSG_CALLBACK)(uint64_t uiUserID, int32_t eType, void* pMsg);

/* Log-encrypt callback: called for every log line. Return 0 to have *puiOutLen bytes of pcOut (1..1072)
 * written in place of the line; anything else drops the line. */
typedef int32_t(OVX_V_CALL* OVX_V_LOG_ENCRYPT_CALLBACK)(void* pContext1, void* pContext2, const char* pcText,
                                                        uint32_t uiTextLen, char* pcOut, uint32_t* puiOutLen);

struct _OVX_V_HOOK_DATA_MCU;
/* Data hook: shows one block at a hook point; the function may rewrite up to uiBufSize bytes at pcData in
 * place and set uiDataLen. The result is ignored. */
typedef int32_t(OVX_V_CALL* OVX_V_HOOK_CALLBACK)(uint64_t uiUserID, int32_t ePID, struct _OVX_V_HOOK_DATA_MCU* pstData);

/* Packet callback of an external-send encoder: type 0 RTP, 1 RTCP; the bytes as they leave the channel
 * (after SRTP when it is on); info is reserved (0). The library counts every packet as sent. */
typedef int32_t(OVX_V_CALL* OVX_V_PKT_CALLBACK)(uint64_t uiUserID, int32_t type, const uint8_t* pcData,
                                                uint32_t uiLength, uint32_t uiInfo);

/* Unsent-packet callback: the number of packets the application still holds unsent. */
typedef uint32_t(OVX_V_CALL* OVX_V_UNSENT_PKT_CALLBACK)(uint64_t uiUserID);

/* Decode-buffer callback: a buffer of at least uiSize bytes for the decoder's output, or null. */
typedef void*(OVX_V_CALL* OVX_V_GET_BUF_CALLBACK)(uint64_t uiUserID, uint32_t uiSize);

struct _OVX_V_IMAGE_FRAME_MCU;
/* Frame callback of an external-render handle (no operation of this interface makes one: see
 * OVX_V_Render_SetFrameCallBack_MCU). */
typedef int32_t(OVX_V_CALL* OVX_V_FRAME_CALLBACK)(uint64_t uiUserID, struct _OVX_V_IMAGE_FRAME_MCU* pstFrame);

/* ---------------------------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------------------------- */

/* Initialisation record (496 bytes). */
typedef struct _OVX_V_INIT_PARAMS_MCU {
  int32_t eLogLevel;              /* 0..4; any other value is taken as 3 */
  uint32_t uiLogSize;             /* total size of the log files in bytes; clamped to 8 MiB..512 MiB */
  char szLogDirectory[472];       /* UTF-8 directory of the log files, zero-terminated */
  int32_t bEnableOnlineDebug;     /* ignored: always 0 */
  uint32_t uiCpuLoadOptimization; /* 0, 1, 2, 4, 8 or 16; anything else is stored as 0 */
  uint32_t uiCpuLoadThreshold;
  int32_t bEnableAutoTestLog; /* nonzero: statistics getters write their io-log lines */
} OVX_V_INIT_PARAMS_MCU;

/* A picture handed in or out (36 bytes on 32-bit platforms). */
typedef struct _OVX_V_IMAGE_FRAME_MCU {
  int32_t eFormat; /* OVX_V_RAW_FORMAT_MCU */
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint8_t* pcData;    /* the picture bytes */
  uint32_t uiDataLen; /* bytes at pcData; for outputs the capacity on entry, the length on return */
  uint32_t uiReserved;
  void* pTexture;       /* texture reference of a texture frame, else null */
  int32_t iTextureFlag; /* positive for a texture frame, which needs no pcData */
  uint32_t uiTextureParam;
} OVX_V_IMAGE_FRAME_MCU;

/* What a hook function receives (nine 32-bit words on 32-bit platforms). */
typedef struct _OVX_V_HOOK_DATA_MCU {
  int32_t eFormat; /* OVX_V_RAW_FORMAT_MCU; 400 for a texture */
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint8_t* pcData;    /* not for textures */
  uint32_t uiDataLen; /* may be changed by the hook, within uiBufSize */
  uint32_t uiBufSize;
  uint32_t uiTexParam0; /* textures only */
  uint32_t uiTexParam1; /* textures only */
  uint32_t uiReserved;
} OVX_V_HOOK_DATA_MCU;

/* Message records (pMsg of the message callback). */
typedef struct _OVX_V_RENDER_INFO_MSG {
  uint32_t uiSize; /* new width in the low 16 bits, new height in the high 16 bits */
  uint32_t uiReserved;
  uint64_t ullRenHandle; /* the render handle */
} OVX_V_RENDER_INFO_MSG;

typedef struct _OVX_V_BWE_CHANGE_MSG {
  uint32_t uiReserved;  /* in the KRTP mode the connection id */
  uint32_t uiBandwidth; /* the new bandwidth estimate */
  uint32_t uiValue2;    /* the estimator's second value */
} OVX_V_BWE_CHANGE_MSG;

typedef struct _OVX_V_TRACE_REPORT_MSG {
  const char* pszTag; /* for example "BUILD_TIME_TAG" */
  const char* pszText;
} OVX_V_TRACE_REPORT_MSG;

typedef struct _OVX_V_KEY_LOG_MSG {
  uint32_t uiValue; /* 0 for the banners */
  const char* pszLine;
} OVX_V_KEY_LOG_MSG;

typedef struct _OVX_V_MOTION_MSG {
  uint32_t bMotion;
  uint32_t uiWidth;
  uint32_t uiHeight;
} OVX_V_MOTION_MSG;

typedef struct _OVX_V_STREAM_CHANGE_MSG {
  uint64_t ullStreamId;
  uint32_t uiWidth;
  uint32_t uiHeight;
} OVX_V_STREAM_CHANGE_MSG;

/* Engine: codecs, algorithms, bandwidth estimation, network information. */
typedef struct _OVX_V_CODEC_INFO_MCU {
  int32_t eCodecType; /* OVX_V_CODEC_TYPE_MCU */
  uint32_t uiMaxWidth;
  uint32_t uiMaxHeight;
  uint32_t uiMaxFps;
  uint32_t uiValue4; /* passed through from the codec record */
  uint32_t uiValue5;
  uint8_t aucReserved[164];
  uint8_t aucTail[12]; /* zeroed */
} OVX_V_CODEC_INFO_MCU;

typedef struct _OVX_V_ALGO_ABILITY_MCU {
  uint32_t uiAlgoMask; /* OVX_V_ALGO_BACKGROUND_PROCESS_MCU asks for the background-processing mask */
  uint8_t uiSuperResolutionAbilityMask;
  uint8_t uiBackgroundProcessAbilityMask; /* inference modes this machine supports */
  uint8_t uiGestureControlAbilityMask;
} OVX_V_ALGO_ABILITY_MCU;

typedef struct _OVX_V_ALGO_INIT_PARAMS_MCU {
  uint32_t uiAlgoMask;
  uint8_t uiSRAbilityMask;
  char pszSRModelDirectory[472];
  uint8_t uiMaxSupportSRCnt;
  uint8_t uiBPAbilityMask; /* inference mode bits 0x1 and 0x2 */
  char pszBPModelDirectory[512];
  char pszSegProcDirectory[512];
  char pszSegCoordDirectory[512];
} OVX_V_ALGO_INIT_PARAMS_MCU;

typedef struct _OVX_V_BWE_PARAMS_MCU {
  uint32_t bQRLMode;
  uint32_t uiBWEBitRate;
  uint32_t uiBWEMinBitRate;
  uint32_t uiBWEMaxBitRate;
  uint32_t uiConnectionId;
  uint32_t uiConnectionType;
} OVX_V_BWE_PARAMS_MCU;

/* Network information of the engine-wide receive estimator: its net state, loss rates (percent), average
 * delay (ms) and, in uiValue4, the receive rate (kbit/s). The estimator measures only the packets of external-
 * receive decoders in channel mode 2 or 3 (eChannelMode of their parameters); without such a decoder, as in
 * a call of mode 0 or 1, every field reads 0. */
typedef struct _OVX_V_NET_INFO_STATISTICS_MCU {
  uint32_t uiNetState;
  uint32_t uiLostRate;
  uint32_t uiLongTermLostRate;
  uint32_t uiAveDelay;
  uint32_t uiValue4;
} OVX_V_NET_INFO_STATISTICS_MCU;

typedef struct _OVX_V_SEND_NET_INFO_STATS_MCU {
  uint32_t uiTotalBytesSentLow;
  uint32_t uiTotalBytesSentHigh;
  uint32_t uiPacketsSent;
  uint32_t uiSendBitrate;
  uint32_t uiTotalBandwidth;
  uint32_t uiCachedBytes;
  uint32_t uiStreamCount;
  uint32_t uiBufferCapacity;
  uint32_t uiBuffersFree;
} OVX_V_SEND_NET_INFO_STATS_MCU;

typedef struct _OVX_V_RECV_NET_INFO_STATS_MCU {
  uint32_t uiRecvBytesLow;
  uint32_t uiRecvBytesHigh;
  uint32_t uiRecvPackets;
  uint32_t uiRecvBitrate;
  uint32_t uiCurrentBandwidth;
  uint32_t uiNetState;
  uint32_t uiLostRate;
  uint32_t uiLongTermLostRate;
  uint32_t uiAveDelay;
  uint32_t auiCallerWords[3]; /* left as the caller had them */
  uint32_t uiStreamCount;
  uint32_t uiBufferCapacity;
  uint32_t uiBuffersFree;
} OVX_V_RECV_NET_INFO_STATS_MCU;

/* Encoder parameters. */
typedef struct _OVX_V_RESOLUTION_ARCH_MCU {
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uiMinFramerate; /* 1..30 */
  uint32_t uiMaxFramerate; /* uiMinFramerate..30 */
  uint32_t uiReserved0;
  uint32_t uiReserved1;
} OVX_V_RESOLUTION_ARCH_MCU;

#define OVX_V_MAX_RESOLUTION_LEVEL_MCU 11

/* 396 bytes. */
typedef struct _OVX_V_ENC_PARAMS_MCU {
  int32_t eChannelPriority; /* 0..2 */
  int32_t eChannelMode;     /* stream mode 0..3 */
  uint32_t bDataChannel;    /* data channel: needed by 1031 and 1032, VBR only */
  int32_t eCodecType;       /* OVX_V_CODEC_TYPE_MCU, 1000..1032 */
  int32_t eCodecDataType;
  uint32_t uiPayloadType;                         /* 1..127 */
  uint32_t uiEncQuality;                          /* 0..2 */
  int32_t eEffectPriority;                        /* 0..2 */
  uint32_t uiResolutionLevel;                     /* ladder entries in use, 0..11; 0 asks for the default ladder */
  OVX_V_RESOLUTION_ARCH_MCU stResolutionArch[12]; /* smallest first */
  uint32_t uiKeyInterval;                         /* key-frame interval in seconds */
  uint32_t uiWidth;
  uint32_t uiHeight;
  float fFrameRate;       /* 1.0..30.0 */
  int32_t eRCType;        /* OVX_V_RC_TYPE_MCU */
  uint32_t uiBitRate;     /* kbit/s 12..30000, at most uiMaxBitRate; capped at a 5:1 compression */
  uint32_t uiMaxBitRate;  /* kbit/s 12..30000 */
  uint32_t uiSendBitRate; /* kbit/s 12..30000 */
  uint32_t uiMaxPktLen;   /* 400..2000; NetATE sends at most 1500 */
  uint32_t bRtpExtHeader;
  int32_t eAntiPktLoss; /* OVX_V_ANTI_PACKET_LOSS_MCU */
  uint32_t bMirrorY;
  uint32_t bExternalResample;
  uint32_t bExternalStreamCtrl;
  uint32_t uiReserved380;
  uint32_t bInternalBtrCtrl; /* internal bit-rate control of the hardware H.265 encoder */
  uint32_t uiReserved388;
  uint32_t bPaddingSwitch;
} OVX_V_ENC_PARAMS_MCU;

/* 48 bytes. */
typedef struct _OVX_V_H264_PARAMS_MCU {
  int32_t eRtpType; /* OVX_V_H264_PACKET_MODE_MCU */
  uint32_t bSvcPasciNal;
  uint32_t eProfile;               /* OVX_V_H264_PROFILE_MCU */
  uint32_t bCabac;                 /* held, not applied */
  uint32_t uiSliceBytes;           /* 0 or at least 100 */
  uint32_t uiPeakRatio;            /* at least 1 */
  uint32_t uiScalePNum;            /* 0..3 */
  uint32_t bEnableEmptyFrame;      /* not together with uiScalePNum */
  int32_t iShortTermRefFrmCnt;     /* set to 1 by the setter */
  int32_t iLongTermRefFrmCnt;      /* set to 0 by the setter */
  int32_t iLongTermRefFrmInterval; /* set to 0 by the setter */
  /* H.264: 14 long-term references where level 5.1's picture buffer holds them with the short-term
     ones, fewer at larger pictures (with one short-term reference: 11 at 2560x1440, 10 at 3840x1080,
     7 at 1920x2880). */
  uint32_t bEnableLtrf;
} OVX_V_H264_PARAMS_MCU;

/* 32 bytes. */
typedef struct _OVX_V_H265_PARAMS_MCU {
  int32_t eRtpType;        /* must be 1 */
  uint32_t uiPeakRatio;    /* 2..10 */
  uint32_t uiWppThreadNum; /* 1..4 */
  int32_t eQualityLevel;   /* 3 or 4 */
  int32_t iHierarchical;
  uint32_t bTransformSkipOn;
  uint32_t bSkipStaticFrameOn;
  int32_t iTemporallayerNum; /* 1..3 */
} OVX_V_H265_PARAMS_MCU;

/* 40 bytes. */
typedef struct _OVX_V_ARS_PARAMS_MCU {
  uint32_t bCtrlResolution;
  uint32_t bMotiondetect;
  uint32_t bCtrlFrameRate;
  uint32_t bCtrlFec;
  uint32_t bDateTrafficShaping;
  uint32_t uiMaxBitRate;   /* kbit/s 12..8000 */
  uint32_t uiMinBitRate;   /* kbit/s 12..uiMaxBitRate */
  uint32_t uiMaxFrameRate; /* uiMinFrameRate..30 */
  uint32_t uiMinFrameRate; /* 1..30; lowered to uiMaxFrameRate when above it */
  uint32_t bBandWidthRiseCtrl;
} OVX_V_ARS_PARAMS_MCU;

typedef struct _OVX_V_QM_RATE_ARCH_MCU {
  uint16_t uiMinQmRate; /* kbit/s, at least 12 */
  uint16_t uiMaxQmRate; /* kbit/s, at most 8000 */
} OVX_V_QM_RATE_ARCH_MCU;

/* 46 bytes. */
typedef struct _OVX_V_QUALITY_MODE_PARAMS_MCU {
  uint16_t uiResolutionLevel; /* 1..11 */
  OVX_V_QM_RATE_ARCH_MCU qmRateArch[11];
} OVX_V_QUALITY_MODE_PARAMS_MCU;

/* 12 bytes. */
typedef struct _OVX_V_PREPROCESS_PARAMS_MCU {
  uint32_t bDenoise;      /* held */
  uint32_t bColorEnhance; /* held */
  int32_t eResizeMode;    /* 0..5; 2 for a new handle */
} OVX_V_PREPROCESS_PARAMS_MCU;

/* Encoder transport and protection. 144 bytes. */
typedef struct _OVX_V_SEND_PARAMS_MCU {
  uint32_t bEnableIPV6;
  char szLocalIP[64];
  uint32_t uiLocalPort; /* 1000..65534; RTCP uses the next port */
  char szRemoteIP[64];
  uint32_t uiRemotePort; /* 1000..65534; RTCP uses the next port */
  int32_t iTos;          /* -1..63; -1: no marking and the wildcard local address */
} OVX_V_SEND_PARAMS_MCU;

/* 264 bytes. */
typedef struct _OVX_V_RTCP_PARAMS_MCU {
  int32_t eRtcpType; /* OVX_V_RTCP_TYPE_MCU */
  uint32_t bEnableTmmbr;
  char szRtcpCName[256]; /* empty: "OVX-video", written back */
} OVX_V_RTCP_PARAMS_MCU;

/* SRTP or SRTCP of one direction (80 bytes). The key is never logged.
 * The suites taken are AES-128 counter mode with HMAC-SHA1 (RFC 3711, RFC 4568 AES_CM_128_HMAC_SHA1_80 and
 * _32) and, for SRTP only, AES-128 counter mode without authentication. Anything else fails the check with
 * OVX_V_ERR_PARAM_MCU: an HMAC key other than 20 bytes, a tag other than 10 bytes (SRTP and SRTCP) or 4 bytes
 * (SRTP only), so a shorter tag, which a forger beats by trying, is refused. CIPHER_NULL gives
 * OVX_V_ERR_NOT_SUPPORTED_MCU: the SRTP library runs no context without a cipher key.
 * Each direction and packet kind of a channel goes on with the context of a master key it used before (see
 * OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU; a decoder so never takes a packet twice). It refuses, with
 * OVX_V_ERR_SRTP_KEY_USED_MCU, a key used before with another cipher, authentication or tag length, and one
 * whose context it no longer keeps (the contexts of the last five keys are kept): either would use indices
 * (or take packets) twice under one key. The engine keeps no copy of a key, only a keyed digest of it, and the
 * handle's copy is wiped when SRTP is switched off and when the handle is deleted. */
typedef struct _OVX_V_SRTP_PARAMS_MCU {
  int32_t eCipherType;     /* OVX_V_SRTP_CIPHER_MCU: CIPHER_AES128 */
  uint32_t uiCipherKeyLen; /* 30 with CIPHER_AES128 */
  int32_t eAuthType;       /* OVX_V_SRTP_AUTH_MCU; SRTCP needs AUTH_HMACSHAL */
  uint32_t uiAuthKeyLen;   /* 0 with AUTH_NULL, 20 with AUTH_HMACSHAL */
  uint32_t uiAuthTagLen;   /* 0 with AUTH_NULL; with AUTH_HMACSHAL 10, or 4 for SRTP */
  uint8_t aucSrtpKey[32];  /* master key and salt, zero-terminated, at most 30 bytes */
  uint32_t bAllowRepeatTx; /* no longer read: a sending side always protects a resent packet again */
  uint32_t uiMkiLength;    /* 0..16; 0: no MKI */
  uint8_t aucMki[16];
  uint32_t uiWindowSize; /* replay window 128..4096, other values become 128; SRTP keeps at least the 8192
                            packets a resend may lag behind, SRTCP the SRTP library's fixed 128 */
} OVX_V_SRTP_PARAMS_MCU;

/* 8 bytes. */
typedef struct _OVX_V_PRIVATE_FEC_PARAMS_MCU {
  uint32_t uiFecPktPT; /* 1..127 */
  uint32_t uiRedPktPT; /* 1..127 */
} OVX_V_PRIVATE_FEC_PARAMS_MCU;

/* 8 bytes. */
typedef struct _OVX_V_FEC_PARAMS_MCU {
  float fLossRate;    /* expected loss in percent, at most 100 */
  uint32_t bMultiFrm; /* multi-frame FEC */
} OVX_V_FEC_PARAMS_MCU;

/* 12 bytes. */
typedef struct _OVX_V_SSRC_PARAMS_MCU {
  uint8_t uiRtpPriorityId; /* 0..63 */
  uint8_t aucReserved[3];
  uint32_t uiRtpLocalSSRC;
  uint32_t uiRtcpLocalSSRC;
} OVX_V_SSRC_PARAMS_MCU;

typedef struct _OVX_V_LINKED_PARAMS_MCU {
  int32_t iRSSI;
  uint32_t uiLinkSpeed;
  uint32_t uiFrequency;
  char szWIFIBSSID[40];
} OVX_V_LINKED_PARAMS_MCU;

/* Record of the extended attribute OVX_V_ENC_EXT_STREAM_ID_MCU. */
typedef struct _OVX_V_ENC_STREAM_ID_ATTR_MCU {
  uint32_t uiExtId; /* low byte: header-extension id 1..14 */
  uint32_t uiUnused;
  uint32_t uiValue8;
  uint32_t uiValue12;
} OVX_V_ENC_STREAM_ID_ATTR_MCU;

/* Encoder statistics (52 bytes). */
typedef struct _OVX_V_ENC_STATISTICS_MCU {
  uint32_t uiStatInterval;
  uint32_t uiImageWidth;
  uint32_t uiImageHeight;
  uint32_t uiEncFrameRate;
  uint32_t uiEncBitRate;
  uint32_t uiPktRate;
  uint32_t uiSendBitRate;
  float fKeyRedundanceRate;
  float fRefRedundanceRate;
  float fNoRefRedundanceRate;
  /* The sender's byte-rate word chosen by eType, in bytes a second: 0 the target rate, 1 the clear rate,
     2 the delta rate (a tenth of the target), 3 the floor that the bandwidth setting keeps the target above. */
  uint32_t uiBufferData;
  int32_t eStatCodecType;   /* OVX_V_STAT_CODEC_TYPE_MCU */
  int32_t eAutoEncoderType; /* codec 1032 only: 2 hardware, 1 software, 0 neither */
} OVX_V_ENC_STATISTICS_MCU;

/* 12 bytes. */
typedef struct _OVX_V_ENC_CHR_PARAMS_MCU {
  uint32_t uiEncOverTimeInterval;
  uint32_t uiEncDelayOverTimeInterval;
  uint32_t uiSecPackOverTimeInterval;
} OVX_V_ENC_CHR_PARAMS_MCU;

/* Detailed encoder and send counters (1888 bytes), of this encoder alone: uiEncFrameCounts counts the
 * pictures it coded (as hook point 3 sees them), uiSndFirFrameCount its key frames. The getter fills the
 * image sizes, the bit-rate settings, the encode delays, uiBufferData, uiSndFirFrameCount, uiEncFrameCounts,
 * uiSendFrameCounts, uiEncBytesOut, uiBytesSent, uiPacketsSent, uiEstimateBitrate, the over-time counts,
 * the pre-processing counts, uiSendPktOvertimeCnt, usEncValue264, usEncValue266, the channel encode delays,
 * uiActualImageFrameRate (the frames sent a second; a resend of an earlier frame is not a frame sent),
 * uiSendFirRequestCount, uiBeforeEncodeFramesRate, uiBeforeSendFramesRate, uiPreProcessToEncDelay and the three
 * redundancy rates (one figure, the FEC share of what is sent, in percent). uiEstimateBitrate is the rate in
 * kbit/s the transport lets the stream send: in the NetATE mode the one its rate control last gave the sender
 * (50000 until it has given one), in the KRTP mode the bandwidth set for the stream. In the KRTP mode also
 * uiSendValue216, uiAvailableEncBitrate, uiEncValue268 and the pacing counts from uiAfterSendFramesRate to
 * sendArqPktCnt (usSendValue240 reads 0 in both modes).
 * In the NetATE mode also uiFirstSendSeq, uiRedBytesOut (bytes of the FEC packets sent, SEC3 or SEC5),
 * uiNackBytesOut (bytes resent on NACKs), szSendText (the sequence numbers of the key-frame packets sent, of the
 * NACKs received and of the packets resent since the last reading), uiActualImageWidth and
 * uiActualImageHeight (the level of the resolution ladder that its rate control chose last, 0 while it has
 * chosen none) and uiAdvancedFrameCnt and uiBaseFrameCnt (the frames packetised whose first NAL unit has an
 * NRI of 0 or 1, as every H.265 frame, and the others). uiSendFirRequestCount counts the key-frame requests
 * this end sent to the other: in the NetATE mode the FIRs its reports carried for the decoder paired with this
 * encoder (the decoder's sendKeyRequestCnt counts them with the PLIs), in the KRTP mode the requests of the
 * stream's decoder; the RTCP-only encoder of a KRTP receiving end, which sends them, has no record. Every other
 * field is not used by this engine and reads 0. */
typedef struct _OVX_V_ENC_CHR_STATISTICS_MCU {
  uint32_t uiImageMaxWidth;
  uint32_t uiImageMaxHeight;
  uint32_t uiImageWidth;
  uint32_t uiImageHeight;
  uint32_t uiActualImageWidth;
  uint32_t uiActualImageHeight;
  uint32_t uiActualImageFrameRate;
  uint32_t uiFirstSendSeq;
  float fKeyRedundanceRate;
  float fRefRedundanceRate;
  float fNoRefRedundanceRate;
  uint32_t uiEncMaxBitRateSet;
  uint32_t uiEncMinBitRateSet;
  uint32_t uiEncCurrentBitRateSet;
  uint32_t uiMaxEncodeDelay;
  uint32_t uiMinEncodeDelay;
  uint32_t uiMeanEncodeDelay;
  uint32_t uiCurrentEncodeDelay;
  uint32_t uiBufferData; /* as uiBufferData of OVX_V_ENC_STATISTICS_MCU for eType 0 */
  uint32_t uiSendFirRequestCount;
  uint32_t auiReserved80[3];
  uint32_t uiSndFirFrameCount;
  uint32_t uiMaxChannelEncodeDelay;
  uint32_t uiMinChannelEncodeDelay;
  uint32_t uiMeanChannelEncodeDelay;
  uint32_t uiCurrentChannelEncodeDelay;
  uint64_t uiEncFrameCounts;
  uint64_t uiSendFrameCounts;
  uint64_t uiEncBytesOut;
  uint64_t uiBytesSent;
  uint64_t uiPacketsSent;
  uint64_t uiEstimateBitrate;
  uint64_t uiRedBytesOut;
  uint64_t uiNackBytesOut;
  uint64_t uiEncOverTimeCnt;
  uint64_t uiEncDelayOverTimeCnt;
  uint64_t uiChannelEncodeOverTimeCnt;
  uint64_t uiBeforePreProcessFrmCnt;
  uint64_t uiAfterPreProcessFrmCnt;
  uint32_t uiSendValue216;
  uint32_t uiUsableBitrate;
  uint32_t uiAvailableEncBitrate;
  uint32_t uiReserved228;
  uint64_t uiSendPktOvertimeCnt;
  uint16_t usSendValue240;
  uint8_t aucReserved242[6];
  uint64_t uiAdvancedFrameCnt;
  uint64_t uiBaseFrameCnt;
  uint16_t usEncValue264;
  uint16_t usEncValue266;
  uint32_t uiEncValue268;
  char szSendText[3][512];
  uint32_t uiBeforeEncodeFramesRate;
  uint32_t uiBeforeSendFramesRate;
  uint32_t uiAfterSendFramesRate;
  uint32_t dataCacheBytes;
  uint32_t inputFrameCnt;
  uint32_t inputPacingPktCnt;
  uint32_t inputPacingFecPktCnt;
  uint32_t inputPacingArqPktCnt;
  uint32_t sendFecPktCnt;
  uint32_t sendArqPktCnt;
  uint32_t auiSendPacingValues[7];
  uint32_t uiPreProcessDelay;
  uint32_t uiPreProcessToEncDelay;
  uint32_t uiEncDelay;
} OVX_V_ENC_CHR_STATISTICS_MCU;

/* Decoder parameters (52 bytes). */
typedef struct _OVX_V_DEC_PARAMS_MCU {
  int32_t bDataChannel;
  int32_t eChannelMode;    /* 0..3 */
  uint32_t eCodecType;     /* OVX_V_CODEC_TYPE_MCU, 2000..2032 */
  uint32_t eCodecDataType; /* 1..3, else 0 */
  uint32_t uiPayloadType;  /* 1..127 */
  uint32_t uiMaxWidth;
  uint32_t uiMaxHeight;
  uint32_t uiTMMBRBitRate;
  uint32_t uiTMMBRMinBitRate;
  uint32_t uiTMMBRMaxBitRate;
  int32_t bRenderBaseTS; /* held and returned */
  int32_t bErrorConcealment;
  int32_t eAntiPktLoss; /* OVX_V_ANTI_PACKET_LOSS_MCU */
} OVX_V_DEC_PARAMS_MCU;

typedef struct _OVX_V_DEC_POSTPROCESS_PARAMS_MCU {
  int32_t bSuperResolution;
  int32_t bSharpness;
  int32_t bDeblocking;
  int32_t bColorEnhance;
  int32_t bDering;
} OVX_V_DEC_POSTPROCESS_PARAMS_MCU;

/* 72 bytes. */
typedef struct _OVX_V_RECV_PARAMS_MCU {
  char szLocalIPAddr[64];
  uint32_t uiRtpLocalPort; /* RTCP uses the next port */
  int32_t bEnableIPV6;
} OVX_V_RECV_PARAMS_MCU;

typedef struct _OVX_V_JB_PARAMS_MCU {
  uint32_t uiMinJbDepth; /* ms */
  uint32_t uiMaxJbDepth; /* ms */
} OVX_V_JB_PARAMS_MCU;

typedef struct _OVX_V_QRL_PARAMS_MCU {
  uint32_t uiFrameBuildDelay; /* ms */
} OVX_V_QRL_PARAMS_MCU;

typedef struct _OVX_V_REMOTE_INFO_MCU {
  char szRemoteIP[64];
  uint32_t uiRtpPort;
  uint32_t uiRtcpPort;
  uint32_t uiSSRC;
  uint32_t uiCSRC[15];
  uint8_t ucCSRCNum;
} OVX_V_REMOTE_INFO_MCU;

/* The RTCP statistics a receive channel sends back (24 bytes). */
typedef struct _OVX_V_SEND_STATISTICS_MCU {
  float fPktLoss; /* percent */
  uint32_t uiCumulativeLost;
  uint32_t uiExtendedMaxSeqNum;
  uint32_t uiJitter; /* ms */
  uint32_t uiRTT;    /* ms */
  uint16_t usSentStat0;
  uint8_t ucSentStat1;
  uint8_t ucSentStat2;
} OVX_V_SEND_STATISTICS_MCU;

/* 56 bytes. */
typedef struct _OVX_V_RECV_STATISTICS_MCU {
  uint32_t uiImageWidth;
  uint32_t uiImageHeight;
  uint32_t uiJBDepth;
  float fDecFrameRate;
  float fLossFrameRate;
  uint32_t uiBitRate;
  uint32_t uiPktRate;
  float fPktLoss;
  float fResidualPktLoss;
  uint32_t uiContinuousPktLossNum;
  uint32_t uiDownloadBw;
  uint32_t uiRtt;
  uint32_t uiJitter;
  int32_t eStatCodecType;
} OVX_V_RECV_STATISTICS_MCU;

typedef struct _OVX_V_DEC_CHR_PARAMS_MCU {
  uint32_t uiDecOverTimeInterval;
  uint32_t uiDecDelayOverTimeInterval;
  uint32_t uiSecOverTimeInterval;
} OVX_V_DEC_CHR_PARAMS_MCU;

/* Detailed receive and decode counters (4536 bytes), of this decoder alone: uiRcvFrameCounts counts the
 * frames the transport handed its decoder, uiRcvFirFrameCount the key frames of them, uiDecFrameCounts the
 * pictures decoded (as hook point 17 sees them). In both transport modes the getter fills uiJitter, uiRTT,
 * the image sizes, the decode delays, uiAbnormalPktCount, uiParseSrtpFail, uiDecErrorCnt, uiNoDecDataCnt,
 * uiRcvBytes, uiRcvPkts, uiNetLostPktCounts and uiRealLostPktCounts, uiRcvFrameCounts, uiDecFrameCounts,
 * uiDecBytesOut, uiRcvFirFrameCount, the freeze counts and times, uiDecDelayOverTimeCnt, the key and non-key
 * frame counts and sizes, uiBeforePostprocessFramesRate, uiMaxContinuousLostPktCount, uiJBCurrentDepth (the
 * frames the jitter buffer holds now), uiRcvFirRequestCount (the other end's key-frame requests taken),
 * nackRequestCnt (the NACK lists sent for this stream) and sendKeyRequestCnt (in the NetATE mode the key-frame
 * requests, FIR or PLI, that went out for this stream; in the KRTP mode the other end's requests the stream
 * handed on to the encoder). uiNetLostPktCounts counts the packets that did not arrive within 80 ms of the gap
 * that showed them missing (a packet that comes within that time, resent or late, is taken as reordered and
 * not counted), uiRealLostPktCounts those of them that never arrived later either; a packet counts 200 ms after
 * it was found missing, as later packets arrive.
 * In the NetATE mode also uiFirstRcvSeq, uiCodecPtError, uiJBDiscardBytes, uiRcvRedBytes (bytes of FEC
 * packets received), the four channel decode delays (the FEC repair times in ms: highest, lowest, the mean
 * since the first packet, which is worked out again each second, and last) and uiChannelDecodeOverTimeCnt (the
 * repairs that took 1 ms or more); uiMaxContinuousLostPktCount is the longest run of lost packets since the
 * previous call, as the analysis of packets carrying HARQ send information counts it (0 for a stream without).
 * In the KRTP mode also lostPktCnt (the packets the stream's network analysis found missing, before repair),
 * redRate and recoverRate (percent of FEC packets and of losses they recovered), JBListpacketNum,
 * JbListframeNum, notRecvPktCnt and notRecvPktTotalTime (packets never received and the ms waited for them),
 * JbJitter, recvFrameRate, JbTotalFrameCnt (frames the jitter buffer took), uiFrameFailCnt (frames it could
 * not build), refFrameErrorCnt, forceOut4KeyCnt (builds forced through to a later frame), forceOut4StructCnt
 * (frames given up on a time-out), outputFreezeCnt and outputTotalFreezetime (stalls of more than 200 ms
 * between whole frames and their ms), currentOutputDiftime (ms since the last whole frame) and
 * currentCompleteType (the last completeness check: 0 whole, else what was missing);
 * uiMaxContinuousLostPktCount is the largest loss gap of the current second.
 * The other mode's own fields, the eight text fields, uiAdvancedFrameCount, uiBaseFrameCount,
 * uiAfterPostprocessFramesRate, the three layer frame counts, uiDecDelay, uiPostProcessDelay and
 * auiRecvValues are not used by this engine and read 0. */
typedef struct _OVX_V_DEC_CHR_STATISTICS_MCU {
  uint32_t uiJitter;
  uint32_t uiRTT;
  uint32_t uiImageMaxWidth;
  uint32_t uiImageMaxHeight;
  uint32_t uiImageWidth;
  uint32_t uiImageHeight;
  uint32_t uiFirstRcvSeq;
  uint32_t uiJBCurrentDepth;
  uint32_t uiMaxDecodeDelay;
  uint32_t uiMinDecodeDelay;
  uint32_t uiMeanDecodeDelay;
  uint32_t uiCurrentDecodeDelay;
  uint32_t uiMaxChannelDecodeDelay;
  uint32_t uiMinChannelDecodeDelay;
  uint32_t uiMeanChannelDecodeDelay;
  uint32_t uiCurrentChannelDecodeDelay;
  uint32_t uiRcvFirRequestCount;
  uint32_t uiAbnormalPktCount;
  uint32_t uiParseSrtpFail;
  uint32_t uiCodecPtError;
  uint32_t uiDecErrorCnt;
  uint32_t uiNoDecDataCnt;
  uint64_t uiRcvBytes;
  uint64_t uiJBDiscardBytes;
  uint64_t uiRcvPkts;
  uint64_t uiRealLostPktCounts;
  uint64_t uiNetLostPktCounts;
  uint64_t uiRcvFrameCounts;
  uint64_t uiDecFrameCounts;
  uint64_t uiDecBytesOut;
  uint64_t uiRcvFirFrameCount;
  uint64_t uiRcvRedBytes;
  uint64_t uiLittleFreezeCnt;
  uint64_t uiMiddleFreezeCnt;
  uint64_t uiLongFreezeCnt;
  uint64_t uiLittleFreezeTime;
  uint64_t uiMiddleFreezeTime;
  uint64_t uiLongFreezeTime;
  uint64_t uiDecDelayOverTimeCnt;
  uint64_t uiChannelDecodeOverTimeCnt;
  uint64_t uiDecNonKeyFrameSize;
  uint64_t uiDecNonKeyFrameCnt;
  uint64_t uiDecKeyFrameCnt;
  uint64_t uiDecKeyFrameSize;
  uint32_t uiMaxContinuousLostPktCount;
  char szRecvText1[512];
  char szRecvText2[512];
  char szRecvText3[512];
  char szRecvText4[512];
  uint32_t uiFrameFailCnt;
  char szRecvText5[512];
  char szRecvText6[512];
  char szDecText7[512];
  char szDecText8[512];
  uint64_t uiAdvancedFrameCount;
  uint64_t uiBaseFrameCount;
  uint32_t uiBeforePostprocessFramesRate;
  uint32_t uiAfterPostprocessFramesRate;
  uint32_t lostPktCnt;
  uint32_t redRate;
  uint32_t recoverRate;
  uint32_t JBListpacketNum;
  uint32_t notRecvPktCnt;
  uint32_t uiReserved1103;
  uint64_t notRecvPktTotalTime;
  uint32_t nackRequestCnt;
  uint32_t sendKeyRequestCnt;
  uint32_t JbJitter;
  uint32_t recvFrameRate;
  uint32_t recvBaseLayerFrameCnt;
  uint32_t recvMidLayerFrameCnt;
  uint32_t recvOutLayerFrameCnt;
  uint32_t JbTotalFrameCnt;
  uint32_t JbListframeNum;
  uint32_t uiReserved1115;
  uint64_t outputTotalFreezetime;
  uint32_t outputFreezeCnt;
  uint32_t refFrameErrorCnt;
  uint32_t forceOut4KeyCnt;
  uint32_t forceOut4StructCnt;
  uint64_t currentOutputDiftime;
  uint32_t currentCompleteType;
  uint32_t uiDecDelay;
  uint32_t uiPostProcessDelay;
  uint32_t auiRecvValues[6];
  uint32_t uiReserved1133;
} OVX_V_DEC_CHR_STATISTICS_MCU;

/* Capture. */
typedef struct _OVX_V_CAMERA_INFO_MCU {
  char szCameraName[512]; /* UTF-8 */
  char szCameraID[1024];  /* UTF-8 device path; empty is invalid */
  int32_t eCameraType;
} OVX_V_CAMERA_INFO_MCU;

typedef struct _OVX_V_CAPABILITY_MCU {
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uiCapFps;
  int32_t eCapFormat; /* OVX_V_RAW_FORMAT_MCU */
} OVX_V_CAPABILITY_MCU;

/* 20 bytes. */
typedef struct _OVX_V_CAPTURE_PARAMS_MCU {
  uint32_t uiWidth; /* 960x544, 800x600, 1184x656 become 1280x720; up to 350x288 becomes 640x480 */
  uint32_t uiHeight;
  uint32_t uiFrameRate;
  int32_t eRotationType;
  int32_t eCaptureSource; /* 1, or anything else stored as 0 */
} OVX_V_CAPTURE_PARAMS_MCU;

typedef struct _OVX_V_BACKGROUND_PROCESS_MCU {
  int32_t eBackgroundMode;
  char szBRImgDirectory[512]; /* UTF-8 directory of replacement images, read for mode 2 */
} OVX_V_BACKGROUND_PROCESS_MCU;

/* 536 bytes. */
typedef struct _OVX_V_CAPTURE_PROCESS_PARAMS_MCU {
  uint32_t bDenoise;
  uint32_t bContrastEnhancement;
  uint32_t bMultFrameDenoise;
  uint32_t bFaceBeauty;
  uint32_t bBrighten;
  OVX_V_BACKGROUND_PROCESS_MCU stBackgroundProcess;
} OVX_V_CAPTURE_PROCESS_PARAMS_MCU;

typedef struct _OVX_V_CAPTURE_STATE_MCU {
  uint32_t uiCapWidth;
  uint32_t uiCapHeight;
  uint32_t uiCapFrameRate;
  int32_t eCapFormat;
  uint32_t uiOutWidth;
  uint32_t uiOutHeight;
  uint32_t uiOutFrameRate;
} OVX_V_CAPTURE_STATE_MCU;

typedef struct _OVX_V_CAPTURE_CHR_PARAMS_MCU {
  uint32_t uiCapOverTimeInterval;
} OVX_V_CAPTURE_CHR_PARAMS_MCU;

/* Recorder. 524 bytes on 32-bit platforms. */
typedef struct _OVX_V_RECORDER_PARAMS_MCU {
  int32_t bVideoOnly;         /* stored as 0 or 1 */
  char cFileName[512];        /* path of the AVI file */
  uint32_t uiMaxFileSize;     /* 10485760..2097152000 bytes */
  OVX_V_HANDLE hVideoChannel; /* encoder or decoder handle */
} OVX_V_RECORDER_PARAMS_MCU;

typedef struct _OVX_V_RECORDER_STATISTICS_MCU {
  int32_t eRecordState; /* OVX_V_RECORD_STATE_MCU */
  uint32_t uiWriteLength;
  uint32_t uiWriteVideoLength;
  uint32_t uiWriteAudioLength;
} OVX_V_RECORDER_STATISTICS_MCU;

/* Render. 20 bytes. */
typedef struct _OVX_V_RENDER_PARAMS_MCU {
  int32_t eDisplayMode;  /* 0..3 */
  int32_t eRotateAngle;  /* accepted, reported as 0 */
  uint32_t bMirrorXAxis; /* accepted, reported as 0 */
  uint32_t bMirrorYAxis;
  uint32_t uiFrameRate; /* 1..30 */
} OVX_V_RENDER_PARAMS_MCU;

/* The two statistics records below keep the 4-byte packing of the shipped 32-bit library. */
#pragma pack(push, 4)

/* 60 bytes. */
typedef struct _OVX_V_CAPTURE_CHR_STATISTICS_MCU {
  int32_t eCapFormat;
  uint32_t uiCapWidth;
  uint32_t uiCapHeight;
  uint32_t uiCapFrameRate;
  uint32_t uiOutWidth;
  uint32_t uiOutHeight;
  uint64_t uiOutCapFrames;
  uint64_t uiCapOvertimeCnt;
  uint16_t usCapStat0;
  uint16_t usCapStat1;
  uint32_t uiCapStat2;
  uint32_t uiBeforePreprocessFPS;
  uint32_t uiAfterPreprocessFPS;
  uint32_t uiCapToPreProcessDelay;
} OVX_V_CAPTURE_CHR_STATISTICS_MCU;

/* 68 bytes: the render module's statistics of one stream. */
typedef struct _OVX_V_RENDER_CHR_STATICS_MCU {
  uint32_t uiValue0;
  uint32_t uiValue1;
  uint64_t aullCounters[7];
  uint32_t uiValue2;
} OVX_V_RENDER_CHR_STATICS_MCU;

/* 76 bytes. */
typedef struct _OVX_V_RENDER_STATISTICS_MCU {
  uint32_t uiIncomingFrameRate;
  uint32_t uiIncomingRenderTime;
  OVX_V_RENDER_CHR_STATICS_MCU stRenderChrStatics;
} OVX_V_RENDER_STATISTICS_MCU;

#pragma pack(pop)

/* ---------------------------------------------------------------------------------------------------------
 * Engine family
 * ------------------------------------------------------------------------------------------------------- */

/* Starts the engine. Reference-counted: only the first call builds anything; later calls only count and
 * their record is ignored (use OVX_V_Engine_SetParams_MCU). Clears the log-encrypt callback.
 * A log directory that is empty, not an existing directory, or (at levels 1 to 4) one where no log file can be
 * made does not fail start-up: the engine runs without log files, OVX_V_Engine_GetInitParams_MCU answers an
 * empty directory and OVX_V_DFX_GetLastErrorMsg_MCU "log directory "..." cannot be used: no log files are
 * written".
 * Results: 0; OVX_V_ERR_PARAM_MCU for a null record; -1 when start-up fails (nothing is left running and the
 * count is not raised). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_Init_MCU(OVX_V_INIT_PARAMS_MCU* pstInitParams);

/* Drops one init reference; the last one stops and deletes every handle still present (recorders,
 * captures, decoders, encoders, renders), shuts the engine down, closes the log files, and also stops the
 * background-segmentation helper. Results: 0; OVX_V_ERR_NOT_INITED_MCU when not initialised; an error of a
 * handle deletion that failed. */
/* From any callback of the engine: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line (it would wait for
 * the thread the callback runs on); the count of inits is left as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_Exit_MCU(void);

/* As OVX_V_Engine_Exit_MCU, but leaves the background-segmentation helper process running, with the
 * callback of event 630. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_Exit_Light_MCU(void);

/* Applies a new initialisation record to the log files at run time. Results: 0; OVX_V_ERR_PARAM_MCU for a
 * null record or a directory that fails its check or does not exist (nothing changes). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetParams_MCU(OVX_V_INIT_PARAMS_MCU* pstInitParams);

/* Reports the applied configuration: the log directory in use (empty when there is none); uiLogSize is the
 * sum of the log files' shares, the most they take together, which at levels 3 and 4 is more than the clamped
 * size asked for (24/20 and 23/16 of it; 8 MiB at level 4 reads back as 12058624), and 0 at level 0.
 * bEnableAutoTestLog is left as the caller had it. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetInitParams_MCU(OVX_V_INIT_PARAMS_MCU* pstInitParams);

/* Writes the init reference count. Works before init. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetInitCount_MCU(int32_t* piCount);

/* Chooses the transport of the engine made by the next first init: OVX_V_NET_ADAPT_KRTP_MCU (1), or NetATE
 * for any other value. Works before init; always 0. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetNetAdaptMode_MCU(int32_t eNetAdaptMode);

/* Copies the version text (at most 99 characters and a terminator). uiVersionLength must be at least
 * OVX_V_VERSION_LEN_MCU (OVX_V_ERR_PARAM_MCU otherwise). Works before init. The text is the engine's own on
 * every platform: its product line "OVX Zorav WINDOWS Tarsio", its version tag ending in the engine version
 * 1.2.3.B010, and the build date and time. The package's version (CMake package, pkg-config, zip name) is
 * another number. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetVersion_MCU(char* pszVersion, uint32_t uiVersionLength);

/* Stores the callback every log line passes through (called on the logging thread). Register after init,
 * which clears it. 0, or OVX_V_ERR_NOT_SUPPORTED_MCU from a callback (see the note on callbacks). Every
 * operation called from the function is refused with OVX_V_ERR_NOT_SUPPORTED_MCU: the function often runs
 * inside a call that holds the API lock, and the operation's own lines would pass through it again. Lines
 * written from inside the function (such refusals) are dropped, never written unencrypted. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetLogEncryptCallback_MCU(void* pContext1, void* pContext2,
                                                                    OVX_V_LOG_ENCRYPT_CALLBACK fxnCallback);

/* Copies the last error line of the api log; uiLength must be at least OVX_V_LAST_ERROR_LEN_MCU. */
OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_GetLastErrorMsg_MCU(char* pszMsg, uint32_t uiLength);

/* Logs the value; no other effect. Always 0. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetCameraMode_MCU(int32_t cameraMode);

/* Registers (or with a null fxnMsg removes) the message callback of one event. Engine-wide events (100,
 * 102, 103, 620, 630, 700, 701) take a null handle; the others need the handle named in OVX_V_MSG_TYPE_MCU
 * (OVX_V_ERR_HANDLE_MCU without one). A new registration for the same handle and event replaces the old one.
 * Registering 700 delivers one "BUILD_TIME_TAG" report at once. The callback comes on the engine thread
 * that raises the event (630: the segmentation helper's watcher thread). This platform has no device monitor
 * and no hardware encoder: 100 and 302 are accepted and not raised. Results: 0; OVX_V_ERR_HANDLE_MCU without
 * the handle the event needs, or with one of another family; OVX_V_ERR_PARAM_MCU for an unknown event; -1
 * for 304 in the KRTP mode (its channels raise 404 instead); for 620 in the KRTP mode the engine's result for
 * the connection id given as the handle (-1 for one it does not hold). In the KRTP mode 408, 409 and 625 are
 * accepted and not raised. */
/* From inside the callback of an event, replacing or removing that same registration is refused with
 * OVX_V_ERR_NOT_SUPPORTED_MCU and an error line: the running call holds it. Any operation from a 701 callback
 * is refused the same way (the callback sees the lines of calls that hold the API lock, and the operation's
 * own lines would reach it again), as is one from the 700 report that this registration delivers; the
 * refusals' own lines are not passed to the 701 callback. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetMsgCallback_MCU(uint64_t uiUserID, int32_t eType, OVX_V_HANDLE hHandle,
                                                             OVX_V_MSG_CALLBACK fxnMsg);

/* Rebuilds the list of codecs the library offers and writes its length. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetCodecCount_MCU(uint32_t* puiCount);

/* Describes entry uiIndex of the codec list (OVX_V_ERR_PARAM_MCU past its end). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_EnumCodec_MCU(uint32_t uiIndex, OVX_V_CODEC_INFO_MCU* pstCodec);

/* Fills uiBackgroundProcessAbilityMask when uiAlgoMask asks for it; the other masks are left as given. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetAlgoAbility_MCU(OVX_V_ALGO_ABILITY_MCU* pstAlgoAbility);

/* Loads the background-segmentation resources (mask bit 0x2): starts the helper program found in
 * pszSegProcDirectory on a thread of its own, which hands it the model; how that goes is reported with event
 * 630. Results: 0; OVX_V_ERR_UNSUPPORTED_MODE_MCU without an inference mode; OVX_V_ERR_PARAM_MCU for a
 * directory that fails its check; -2 without the shared memory and events the helper needs. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_AlgoInit_MCU(OVX_V_ALGO_INIT_PARAMS_MCU* pstAlgoInitParams);

/* Releases what OVX_V_Engine_AlgoInit_MCU loaded; -1 when the release fails. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_AlgoUninit_MCU(uint32_t uiAlgoMask);

/* Hands the bandwidth-estimation parameters to the engine; always 0 for a valid record. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetBWEParam_MCU(OVX_V_BWE_PARAMS_MCU* pstBEWParams);

/* Engine-wide network information; -1 for a null record. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetNetInfoStatistics_MCU(OVX_V_NET_INFO_STATISTICS_MCU* pstStat);

/* Send-side network information of a connection id. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetSendNetInfoStats_MCU(int32_t iId,
                                                                  OVX_V_SEND_NET_INFO_STATS_MCU* pstSendStat);

/* Receive-side network information of a connection id. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetRecvNetInfoStats_MCU(int32_t iId,
                                                                  OVX_V_RECV_NET_INFO_STATS_MCU* pstRecvStat);

/* Accepted and logged; no other effect. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_RegisterCodecEngine_MCU(void* extCodecEngine);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_UnRegisterCodecEngine_MCU(void);

/* Camera enumeration. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetCameraCount_MCU(uint32_t* puiCount);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_EnumCamera_MCU(uint32_t uiIndex, OVX_V_CAMERA_INFO_MCU* pstCamera);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetCapabilityCount_MCU(OVX_V_CAMERA_INFO_MCU* pstCameraInfo,
                                                                 int32_t* piCapabilityCount);
/* OVX_V_ERR_NOT_SUPPORTED_MCU when the device does not describe the capability. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_EnumCapability_MCU(OVX_V_CAMERA_INFO_MCU* pstCameraInfo, int32_t iIndex,
                                                             OVX_V_CAPABILITY_MCU* pstCaptureCapbility);
/* uiWidth 90..1920, uiHeight 90..1200. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_QueryCameraCapability_MCU(OVX_V_CAMERA_INFO_MCU* pstCamera, uint32_t uiWidth,
                                                                    uint32_t uiHeight, uint32_t* puiFrameRate);

/* Operations of other platforms, kept for callers: they accept their arguments and return 0, except where
 * noted. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_AddExtCameraDev_MCU(void* pDevice);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetCHRCallback_MCU(uint64_t uiUserID, void* fxnCallback);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetNetATEMode_MCU(int32_t eMode);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetNetErrCallbackSensitive_MCU(int32_t iSensitive);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetOptimalFlowEnable_MCU(int32_t bEnable);
OVX_V_API int32_t OVX_V_CALL OVX_V_Hook_Enable_MCU(int32_t bEnable);
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetSceneMode_MCU(int32_t eSceneMode);                 /* always -1 */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_OpenLogcat_MCU(int32_t bOpen);                        /* NOT_SUPPORTED */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetAndroidObjects_MCU(void* pJavaVM, void* pContext); /* NOT_SUPPORTED */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetAppState_MCU(int32_t eAppState);                   /* NOT_SUPPORTED */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_DetectPerformance_MCU(void* pResult);   /* OVX_V_ERR_PARAM_MCU */
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetOrientation_MCU(void* pOrientation); /* NOT_SUPPORTED */

/* KRTP connections: a connection groups encoder and decoder streams that share one transport. Types: 0 sends
 * (a media encoder with the RTCP-only decoder of the receiver's reports), 1 receives (a media decoder with
 * the RTCP-only encoder of its reports). Ids count up from 1 and are never reused. Each operation answers -1
 * in the NetATE mode, for a type other than 0 or 1, for an id the engine does not hold (or, for Create, a
 * null id pointer), with an error line that names the operation. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_Create_MCU(uint32_t* connectionId, uint32_t enConnectionType);
OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_Delete_MCU(uint32_t connectionId, uint32_t enConnectionType);
/* Also OVX_V_ERR_HANDLE_MCU for an encoder or decoder handle that is not one, and OVX_V_ERR_NOT_CONNECTED_MCU
 * when the encoder is not connected to a decoder. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_AddStream_MCU(uint32_t connectionId, uint32_t enConnectionType,
                                                            OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_RemoveStream_MCU(uint32_t connectionId, uint32_t enConnectionType,
                                                               OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle);

/* ---------------------------------------------------------------------------------------------------------
 * DFX: hooks and dumps
 * ------------------------------------------------------------------------------------------------------- */

/* Attaches, replaces or (null fxnHook) removes the hook at one point of a handle; the handle must be of the
 * family the point belongs to. The hook is called on the engine thread that passes the point (capture
 * delivery, encoding, sending, receiving, decoding, rendering) and must not block it. Point 17 of a decoder
 * shows every decoded picture as I420; point 13 of a render handle every picture it renders. Results: 0;
 * OVX_V_ERR_PARAM_MCU for a point outside 0..20; OVX_V_ERR_HANDLE_MCU for a handle of another family; -1
 * for points 4 and 12 in the NetATE mode, whose channels have no encryption points. */
/* From inside the hook of the same handle and point, replacing or removing it is refused with
 * OVX_V_ERR_NOT_SUPPORTED_MCU and an error line: the running call holds it. */
OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetHookCallback_MCU(OVX_V_HANDLE hHandle, uint64_t uiUserID, int32_t ePID,
                                                           OVX_V_HOOK_CALLBACK fxnHook);

/* Dumps a handle's media into the log directory from its next start: the first picture of each picture
 * point, and 30 s of the encoded stream (H.264) and of the packets (pcap). Before start only
 * (OVX_V_ERR_ALREADY_STARTED_MCU). The dumps are in the clear: the packets are taken before SRTP on the send
 * side and after it on the receive side, so a dump of an encrypted call holds its media as the application
 * sees it. Their files are readable and writable by their owner alone (the user the engine runs as). */
OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetPreRecorde_MCU(OVX_V_HANDLE hHandle, uint64_t uiUserID);

/* ---------------------------------------------------------------------------------------------------------
 * Encoder family: one send channel. Create, set the parameters, the RTCP parameters and a send path
 * (OVX_V_Encoder_SetSendParams_MCU, or OVX_V_Encoder_SetPktCallBack_MCU for external send), connect a
 * capture, start. Settings that change the transport or its protection restart a started channel.
 * ------------------------------------------------------------------------------------------------------- */

/* At most OVX_V_MAX_MEDIA_ENCODERS_MCU with data type 0 or 1 and OVX_V_MAX_RTCP_ENCODERS_MCU with data type
 * 2 (OVX_V_ERR_NO_FREE_CHANNEL_MCU). Encoders and decoders share the engine's 58 channels: an encoder that
 * finds none free answers the engine's 12001 ("could not create channel"), as 31 decoders and 6 media
 * encoders leave room for 21 RTCP-only encoders. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Create_MCU(OVX_V_HANDLE* phEncHandle, int32_t bExternalSend,
                                                      uint32_t enChannelDataType);
/* Stops recording and sending, detaches the capture and the decoder, releases everything; the handle is
 * invalid afterwards. */
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for, or of the decoder it is paired with, which the unpairing stops: refused with
 * OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Delete_MCU(OVX_V_HANDLE hEncHandle);
/* OVX_V_ERR_PARAMS_NOT_SET_MCU without parameters, RTCP parameters or a send path; 0 when started already. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Start_MCU(OVX_V_HANDLE hEncHandle);
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Stop_MCU(OVX_V_HANDLE hEncHandle);
/* Pairs the encoder with a decoder, so that each end's feedback (NACK, key-frame requests, rate adaptation)
 * leaves in the other's RTCP. OVX_V_ERR_ALREADY_CONNECTED_MCU when either is connected. A started decoder is
 * stopped and started again around it: from a callback of that decoder, refused with
 * OVX_V_ERR_NOT_SUPPORTED_MCU and an error line. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Connect_MCU(OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle);
/* Undoes the pairing, stopping both ends and starting again those that ran: from a callback of either,
 * refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line. 0 when not paired. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Disconnect_MCU(OVX_V_HANDLE hEncHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetConnectMode_MCU(OVX_V_HANDLE hEncHandle,
                                                              uint32_t eConnectMode); /* 0..1 */
/* Makes the next encoded frame a key frame. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_ForceKeyFrame_MCU(OVX_V_HANDLE hEncHandle);

/* Checks and applies the encoder parameters; the record is corrected in place (default ladder, bit-rate cap,
 * and for the SVC codec OVX_V_ENCODER_H264_SVC_MCU sizes rounded up to multiples of 16). Reaches a running
 * encoder without a stop. Results: 0; OVX_V_ERR_PARAM_MCU for a value out of its range; the engine's 12106
 * when the codec refuses the configuration, among them an H.264 size with an odd width or height, which is
 * not rounded. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_ENC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_ENC_PARAMS_MCU* pstParams);
/* After OVX_V_Encoder_SetParams_MCU with an H.264 codec. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH264Params_MCU(OVX_V_HANDLE hEncHandle, OVX_V_H264_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH264Params_MCU(OVX_V_HANDLE hEncHandle, OVX_V_H264_PARAMS_MCU* pstParams);
/* After OVX_V_Encoder_SetParams_MCU with an H.265 codec. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH265Params_MCU(OVX_V_HANDLE hEncHandle, OVX_V_H265_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH265Params_MCU(OVX_V_HANDLE hEncHandle, OVX_V_H265_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Enable_ComplexityControlQP_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable);
/* Not supported: OVX_V_ERR_NOT_SUPPORTED_MCU. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_EnableH264EncFastMode_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH264EncThreadNumber_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiThreadNum);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH264SpsPps_MCU(OVX_V_HANDLE hEncHandle, uint8_t* pcBuffer,
                                                             uint32_t* puiLen);
/* Adaptive rate, resolution and frame-rate control. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetArsParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                            OVX_V_ARS_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetArsParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                            OVX_V_ARS_PARAMS_MCU* pstParams);
/* Quality-mode rate table; bEnable 0 switches the quality mode off. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetQulityModeParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                                   OVX_V_QUALITY_MODE_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPreProcessParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PREPROCESS_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetPreProcessParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PREPROCESS_PARAMS_MCU* pstParams);

/* Internal send: destination and local address. OVX_V_ERR_HANDLE_MCU on an external-send handle. A local
 * port that is already held, by a decoder's receive socket of this process as by any other socket, is refused
 * with the engine's network error: an encoder cannot send from its decoder's receive port, nor a decoder
 * receive on a port that an encoder sends from. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSendParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_SEND_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSendParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_SEND_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetRtcpParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_RTCP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetRtcpParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_RTCP_PARAMS_MCU* pstParams);
/* SRTP and SRTCP of the send side (NetATE mode only; OVX_V_ERR_NOT_SUPPORTED_MCU in the KRTP mode). A
 * failure leaves the channel as it was: running again if it ran, with the protection it had before (and its
 * record and switch as GetSrtpParams reports them). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSrtpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSrtpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSrtcpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSrtcpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams);
/* Retransmission store time in ms (at most 1000); needs RTCP parameters and a retransmission mode. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetArqParams_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiPktStoreTime);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetArqParams_MCU(OVX_V_HANDLE hEncHandle, uint32_t* puiPktStoreTime);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPrivateFecParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetPrivateFecParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFecParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_FEC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetFecParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_FEC_PARAMS_MCU* pstParams);
/* Adaptive send range in kbit/s (adaptive control must be on). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSendBitrateRange_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiMaxBitrate,
                                                                   uint32_t uiMinBitrate);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFlowCtrlBitrate_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiBitrate);
/* TMMBR through the connected, started decoder. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetAssignedTMMBR_MCU(OVX_V_HANDLE hEncHandle, uint32_t* puiTMMBR);
/* A value above the decoder's maximum sets the maximum and still returns OVX_V_ERR_PARAM_MCU. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetAssignedTMMBR_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiSetTMMBR);
/* Local RTP and RTCP SSRCs and the RTP priority id (0..63). In the KRTP mode the stream sends with them, and
 * with SSRC 0 while they are not set: set them on the media encoder before start. The receiving end keeps no
 * sender report from a sender of SSRC 0, so its receiver reports then stay empty, and a sender takes a
 * receiver report into account only when it names the sender's own SSRC. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetLocalSSRC_MCU(OVX_V_HANDLE hEncHandle, OVX_V_SSRC_PARAMS_MCU* pstParams);
/* Minimum interval between key frames sent in answer to FIR, at most 5000 ms. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFirResponseInterval_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiInterval);
/* Wi-Fi link information (eLinkType 1..3); TMMBR must be on. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetLinkedParam_MCU(OVX_V_HANDLE hEncHandle, uint32_t eLinkType,
                                                              OVX_V_LINKED_PARAMS_MCU* pstParams);
/* One extended attribute (OVX_V_ENC_EXT_ATTR_MCU). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetHighExtAttribute_MCU(OVX_V_HANDLE hEncHandle, uint32_t enType,
                                                                   void* pInParam);

/* External send: registers or replaces (null removes) the packet callback, before start only. The callback
 * comes on the channel's sending thread and must not block. For an RTCP-only handle it also starts it. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPktCallBack_MCU(OVX_V_HANDLE hEncHandle, uint64_t uiUserID,
                                                              OVX_V_PKT_CALLBACK fxnPktCallback);
/* After the packet callback; may be replaced at any time, except from inside the packet or unsent-count
 * function of the same handle (OVX_V_ERR_NOT_SUPPORTED_MCU and an error line). Called on the sending thread. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetUnsentPktCallBack_MCU(
    OVX_V_HANDLE hEncHandle, uint64_t uiUserID, OVX_V_UNSENT_PKT_CALLBACK fxnSetUnsentPktCountCallback);

/* Statistics of a started media encoder (OVX_V_ERR_NOT_STARTED_MCU otherwise). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetStatistics_MCU(OVX_V_HANDLE hEncHandle, uint32_t eType,
                                                             OVX_V_ENC_STATISTICS_MCU* pstStatistics);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetChrStatistics_MCU(OVX_V_HANDLE hEncHandle,
                                                                OVX_V_ENC_CHR_STATISTICS_MCU* pstStat);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetChrParams_MCU(OVX_V_HANDLE hEncHandle,
                                                            OVX_V_ENC_CHR_PARAMS_MCU* pstEncParams);

/* ---------------------------------------------------------------------------------------------------------
 * Decoder family: one receive channel. Create, set the parameters, the receive address (internal receive)
 * or feed packets with OVX_V_Decoder_InputPacket_MCU (external receive), start. Pictures leave through
 * render handles and hook points 8, 17, 18 and 20.
 * ------------------------------------------------------------------------------------------------------- */

/* At most OVX_V_MAX_DECODER_HANDLES_MCU (OVX_V_ERR_NO_FREE_CHANNEL_MCU); the engine's 12001 when its 58
 * channels, which encoders share, are taken. eChannelType 0..2. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Create_MCU(OVX_V_HANDLE* phDecHandle, int32_t bExternalRecv,
                                                      uint32_t eChannelType);
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for, of the encoder it is paired with, which the unpairing stops, or of a render
 * handle showing it, whose delivery the detachment waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an
 * error line, and the handle goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Delete_MCU(OVX_V_HANDLE hDecHandle);
/* OVX_V_ERR_PARAMS_NOT_SET_MCU without parameters (RTCP-only channels need none). A decoder on the engine's
 * own sockets also needs OVX_V_Decoder_SetRecvParam_MCU: without it the engine's 12008 ("the channel
 * operation failed"). An external-receive decoder: one of the OVX_V_ERR_RECV_*_MCU codes when its packet
 * queue cannot start. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Start_MCU(OVX_V_HANDLE hDecHandle);
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Stop_MCU(OVX_V_HANDLE hDecHandle);
/* Stop and start the decoding thread of a started channel; -1 when not started. */
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Pause_MCU(OVX_V_HANDLE hDecHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Resume_MCU(OVX_V_HANDLE hDecHandle);
/* Hands one received packet (RTP at least 12 bytes, RTCP at least 8, at most OVX_V_MAX_PACKET_LEN_MCU) to a
 * started external-receive decoder. The packet is copied; the call never waits for decoding. May be called
 * from any application thread, for example the one that receives from the network. Results: 0;
 * OVX_V_ERR_PARAM_MCU for a null packet or a length out of range; OVX_V_ERR_HANDLE_MCU for a handle that is
 * not a decoder, or a started internal-receive one; OVX_V_ERR_NOT_STARTED_MCU before start (or after stop);
 * OVX_V_ERR_RECV_RTP_ON_RTCP_ONLY_MCU for RTP into an RTCP-only decoder and the other
 * OVX_V_ERR_RECV_*_MCU codes of its queue. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_InputPacket_MCU(OVX_V_HANDLE hDecHandle, const uint8_t* pcPacket,
                                                           int32_t iPktLen, int32_t bRtcpPacket);
/* Asks the sender for a key frame. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_RequestIDR_MCU(OVX_V_HANDLE hDecHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_EnablePLI_MCU(OVX_V_HANDLE hDecHandle, int32_t enable);

/* Checks the parameters and registers the receive codec. Results besides the common codes: the check codes
 * -65535..-65521. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetParams_MCU(OVX_V_HANDLE hDecHandle, OVX_V_DEC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetParams_MCU(OVX_V_HANDLE hDecHandle, OVX_V_DEC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetPostProcessParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                    OVX_V_DEC_POSTPROCESS_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetPostProcessParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                    OVX_V_DEC_POSTPROCESS_PARAMS_MCU* pstParams);
/* Internal receive: the local address and RTP port (RTCP on the next port). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetRecvParam_MCU(OVX_V_HANDLE hDecHandle, OVX_V_RECV_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetRecvParam_MCU(OVX_V_HANDLE hDecHandle, OVX_V_RECV_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_EnableIpPortFilter_MCU(OVX_V_HANDLE hDecHandle, int32_t enable);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetFirParams_MCU(OVX_V_HANDLE hDecHandle, int32_t eFirMethod);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetFirParams_MCU(OVX_V_HANDLE hDecHandle, int32_t* peFirMethod);
/* SRTP and SRTCP of the receive side; as for the encoder. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetSrtpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t bEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetSrtpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t* pbEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetSrtcpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t bEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetSrtcpParams_MCU(OVX_V_HANDLE hDecHandle, int32_t* pbEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetPrivateFecParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetPrivateFecParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams);
/* Retransmission wait time in ms. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetArqParams_MCU(OVX_V_HANDLE hDecHandle, uint32_t uiArqLatency);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetArqParams_MCU(OVX_V_HANDLE hDecHandle, uint32_t* puiArqLatency);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetJBParam_MCU(OVX_V_HANDLE hDecHandle, OVX_V_JB_PARAMS_MCU* pstJbParam);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetQRLParam_MCU(OVX_V_HANDLE hDecHandle, int32_t enable,
                                                           OVX_V_QRL_PARAMS_MCU* pstParam);
/* The decoder takes its output buffers from fxnCallback (null removes it); called on the decoding thread. From
 * inside that function, replacing or removing it is refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetBufPtrCallback_MCU(OVX_V_HANDLE hDecHandle, uint64_t uiUserID,
                                                                 OVX_V_GET_BUF_CALLBACK fxnCallback);
/* Header-extension id of the video-orientation element; -1 for a bad value. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetCVOID_MCU(OVX_V_HANDLE hDecHandle, uint8_t ucCVOID);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetHighExtAttribute_MCU(OVX_V_HANDLE hDecHandle, int32_t enType,
                                                                   void* pInParam, uint32_t uiUnused);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetAssignedTMMBR_MCU(OVX_V_HANDLE hDecHandle, uint32_t uiTMMBR);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetStreamID_MCU(OVX_V_HANDLE hDecHandle, uint64_t ullStreamId);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_UpdateRemoteStreamStatus_MCU(OVX_V_HANDLE hDecHandle, int32_t iStatus);

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetRemoteInfo_MCU(OVX_V_HANDLE hDecHandle, OVX_V_REMOTE_INFO_MCU* pstInfo);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetSendStatistics_MCU(OVX_V_HANDLE hDecHandle, uint32_t eType,
                                                                 OVX_V_SEND_STATISTICS_MCU* pstStatis);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetRecvStatistics_MCU(OVX_V_HANDLE hDecHandle, uint32_t eType,
                                                                 OVX_V_RECV_STATISTICS_MCU* pstStat);
/* Of a started channel. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetChrStatistics_MCU(OVX_V_HANDLE hDecHandle,
                                                                OVX_V_DEC_CHR_STATISTICS_MCU* pstStat);
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetChrParams_MCU(OVX_V_HANDLE hDecHandle,
                                                            OVX_V_DEC_CHR_PARAMS_MCU* pstParams);
/* The H.264 profile (66, 77, 100) of the received stream of a started channel; -1 on failure. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetVideoProfileInfo_MCU(OVX_V_HANDLE hDecHandle, uint32_t* pVideoProfile);

/* ---------------------------------------------------------------------------------------------------------
 * Capture family: one video source (camera, external source, desktop).
 * ------------------------------------------------------------------------------------------------------- */

/* A camera with pstCameraInfo, an external source with null. At most OVX_V_MAX_CAPTURE_HANDLES_MCU, and at
 * most OVX_V_MAX_CAMERA_HANDLES_MCU of one kind (cameras, external sources): a third external source, or a
 * third camera, answers OVX_V_ERR_NO_FREE_CHANNEL_MCU. Without cameras (Linux) that makes two handles.
 * szCameraType is ignored. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Create_MCU(OVX_V_HANDLE* phCapHandle, OVX_V_CAMERA_INFO_MCU* pstCameraInfo,
                                                      int32_t szCameraType);
/* From a callback of this same handle, or from the input hook (point 2) of an encoder it feeds, which runs on
 * its thread, or from a callback of a render handle showing it, whose delivery the detachment waits for:
 * refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Delete_MCU(OVX_V_HANDLE hCapHandle);
/* The record is corrected in place (see OVX_V_CAPTURE_PARAMS_MCU). An external handle only stores it. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetParams_MCU(OVX_V_HANDLE hCapHandle,
                                                         OVX_V_CAPTURE_PARAMS_MCU* pstCapParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetParams_MCU(OVX_V_HANDLE hCapHandle,
                                                         OVX_V_CAPTURE_PARAMS_MCU* pstCapParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetProcessParams_MCU(OVX_V_HANDLE hCapHandle,
                                                                OVX_V_CAPTURE_PROCESS_PARAMS_MCU* pstParams);
/* A camera needs its parameters first; an external handle starts without. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Start_MCU(OVX_V_HANDLE hCapHandle);
/* From a callback of this same handle, or from the input hook (point 2) of an encoder it feeds, which runs on
 * its thread: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Stop_MCU(OVX_V_HANDLE hCapHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetState_MCU(OVX_V_HANDLE hCapHandle, OVX_V_CAPTURE_STATE_MCU* pstState);
/* Feeds an encoder (up to six per capture; an encoder takes one capture). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Connect_MCU(OVX_V_HANDLE hCapHandle, OVX_V_HANDLE hEncHandle);
/* From the input hook (point 2) of an encoder it feeds, which runs inside the capture's delivery that the
 * disconnection waits out: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Disconnect_MCU(OVX_V_HANDLE hCapHandle, OVX_V_HANDLE hEncHandle);
/* Cameras: the picture shown while the camera delivers nothing (I420 or JPEG). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetStartImage_MCU(OVX_V_HANDLE hCapHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame);
/* Started cameras: copies the current picture (I420 or JPEG) into pcData, at most uiDataLen bytes. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetSnapshot_MCU(OVX_V_HANDLE hCapHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_ShowSettingsDialogBox_MCU(OVX_V_HANDLE hCapHandle, void* pParentWnd);
/* Turns an external handle that is neither connected nor rendered into a desktop capture at uiCapFps. Its
 * source is released, which ends its thread: from a callback of this handle, refused with
 * OVX_V_ERR_NOT_SUPPORTED_MCU and an error line. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetWindowsDesktopGdi_MCU(OVX_V_HANDLE hCapHandle, uint32_t uiCapFps);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetDeinterleave_MCU(OVX_V_HANDLE hCapHandle, int32_t bSet);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetChrStatistics_MCU(OVX_V_HANDLE hCapHandle,
                                                                OVX_V_CAPTURE_CHR_STATISTICS_MCU* pstCapStatistics);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetChrParams_MCU(OVX_V_HANDLE hCapHandle,
                                                            OVX_V_CAPTURE_CHR_PARAMS_MCU* pstParams);
/* Hands one picture to a started external capture. The picture is copied or converted before the call
 * returns; the buffer may be reused at once. At most uiDataLen bytes are read. Formats: every
 * OVX_V_RAW_FORMAT_MCU value from 100 to 401 except NV12, NV21 and 203; sizes 90x90 up to an area of
 * 7680x4800. Results: 0; OVX_V_ERR_PARAM_MCU for a null frame or data, a size out of range, a format outside
 * 100..401 or one of the three refused, or fewer bytes than the picture needs; OVX_V_ERR_HANDLE_MCU for a
 * camera handle; OVX_V_ERR_NOT_STARTED_MCU before start; the engine's 12313 for a picture the engine does
 * not take, among them a number in 100..401 that names no format (150, say). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_InputData_MCU(OVX_V_HANDLE hCapHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame);
/* Other platforms: OVX_V_ERR_NOT_SUPPORTED_MCU. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_FixLayout_MCU(OVX_V_HANDLE hCapHandle, int32_t iLayout);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetPreviewDisplayMode_MCU(OVX_V_HANDLE hCapHandle, int32_t eMode);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetVideoPreview_MCU(OVX_V_HANDLE hCapHandle, void* pPreview);
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_OpenFlashLight_MCU(OVX_V_HANDLE hCapHandle, int32_t bOpen);

/* ---------------------------------------------------------------------------------------------------------
 * Recorder family: AVI files of one encoder or decoder channel, with optional G.711 audio.
 * ------------------------------------------------------------------------------------------------------- */

/* At most OVX_V_MAX_RECORDER_HANDLES_MCU. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Create_MCU(OVX_V_HANDLE* phRecHandle);
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Delete_MCU(OVX_V_HANDLE hRecHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_SetParams_MCU(OVX_V_HANDLE hRecHandle,
                                                          OVX_V_RECORDER_PARAMS_MCU* pstRecParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_GetParams_MCU(OVX_V_HANDLE hRecHandle,
                                                          OVX_V_RECORDER_PARAMS_MCU* pstRecParams);
/* Starts a new file, or resumes a paused one. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Start_MCU(OVX_V_HANDLE hRecHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Pause_MCU(OVX_V_HANDLE hRecHandle);
/* Closes the file. */
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_Stop_MCU(OVX_V_HANDLE hRecHandle);
/* Queues one block of audio; blocks that cannot be used (video only, not recording, empty) are dropped with
 * 0. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_InputAudioData_MCU(OVX_V_HANDLE hRecHandle, const uint8_t* pAudioData,
                                                               uint32_t uiDataLen);
OVX_V_API int32_t OVX_V_CALL OVX_V_Recorder_GetStatistics_MCU(OVX_V_HANDLE hRecHandle,
                                                              OVX_V_RECORDER_STATISTICS_MCU* pstStatistics);

/* ---------------------------------------------------------------------------------------------------------
 * Render family: one application window showing one stream (a capture preview or a decoder's video).
 * ------------------------------------------------------------------------------------------------------- */

/* At most OVX_V_MAX_RENDER_HANDLES_MCU, one per window (OVX_V_ERR_HANDLE_MCU for a window in use). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Create_MCU(OVX_V_HANDLE* phRenHandle, void* pWnd, int32_t RenderMode);
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Delete_MCU(OVX_V_HANDLE hRenHandle);
/* Modes 10..12. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetMode_MCU(OVX_V_HANDLE hRenHandle, int32_t eRenderMode);
/* Attaches a capture or decoder handle; the held start and time-out images apply now. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_AddStream_MCU(OVX_V_HANDLE hRenHandle, OVX_V_HANDLE hHandle);
/* Waits for the renderer's delivery, which runs the handle's hooks: from a callback of this handle, refused with
 * OVX_V_ERR_NOT_SUPPORTED_MCU and an error line. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_RemoveStream_MCU(OVX_V_HANDLE hRenHandle);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Start_MCU(OVX_V_HANDLE hRenHandle);
/* -1 for a null handle. */
/* From a callback of this same handle (hook, event, packet or decode-buffer function), which runs on a thread
 * that this operation waits for: refused with OVX_V_ERR_NOT_SUPPORTED_MCU and an error line, and the handle
 * goes on as it was. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Stop_MCU(OVX_V_HANDLE hRenHandle);
/* No operation makes an external-render handle, so this answers OVX_V_ERR_HANDLE_MCU for every render
 * handle. Applications get pictures from hook points 13 (render input) and 17 (decoder output as I420). */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetFrameCallBack_MCU(OVX_V_HANDLE hRenHandle, uint64_t uiUserID,
                                                               OVX_V_FRAME_CALLBACK fxnFrameCallback);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetRegion_MCU(OVX_V_HANDLE hRenHandle, int32_t iTopLeftX, int32_t iTopLeftY,
                                                        uint32_t uiWidth, uint32_t uiHeight);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetRegion_MCU(OVX_V_HANDLE hRenHandle, int32_t* piValue0, int32_t* piValue1,
                                                        int32_t* piValue2);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetParams_MCU(OVX_V_HANDLE hRenHandle, OVX_V_RENDER_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetParams_MCU(OVX_V_HANDLE hRenHandle, OVX_V_RENDER_PARAMS_MCU* pstParams);
/* I420 or JPEG images, held by the handle and shown from the next OVX_V_Render_AddStream_MCU; while stopped
 * only (OVX_V_ERR_ALREADY_STARTED_MCU). The time-out image shows after uiTime ms (33..10000) without
 * frames. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetStartImage_MCU(OVX_V_HANDLE hRenHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetTimeOutImage_MCU(OVX_V_HANDLE hRenHandle, uint32_t uiTime,
                                                              OVX_V_IMAGE_FRAME_MCU* pstFrame);
/* Shows an ARGB or I420 picture in the window at once; reads at most uiDataLen bytes. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_DisplayImage_MCU(OVX_V_HANDLE hRenHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame);
/* Started handles: copies what the window shows (I420 or JPEG) into pcData; 0 with the frame untouched when
 * stopped; -1 before the first picture or when the engine fails. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetSnapshot_MCU(OVX_V_HANDLE hRenHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetHighExtAttribute_MCU(OVX_V_HANDLE hRenHandle, int32_t enType,
                                                                  void* pInParam);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetRenderStatistics_MCU(OVX_V_HANDLE hRenHandle,
                                                                  OVX_V_RENDER_STATISTICS_MCU* pstStats);
/* Not supported: OVX_V_ERR_NOT_SUPPORTED_MCU. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetScaleRate_MCU(OVX_V_HANDLE hRenHandle, float fScaleRate);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_UseIndex_MCU(OVX_V_HANDLE hRenHandle, int32_t iIndex);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetSurface_MCU(OVX_V_HANDLE hRenHandle, void* pSurface);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetOptimalMode_MCU(int32_t* peRenderMode);
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_FixLayout_MCU(OVX_V_HANDLE hRenHandle, int32_t iLayout);
/* Accepted, no effect: 0. */
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_STBSetLayer_MCU(OVX_V_HANDLE hRenHandle, int32_t iLayer);

#ifdef __cplusplus
} /* extern "C" */

/* Exported with C++ linkage, under names that encode their parameter types. */
OVX_V_API int32_t OVX_V_CALL Encoder_CheckRtcpParams(_OVX_V_RTCP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL Encoder_SetRtcpParams_Internal(void* hEncHandle, _OVX_V_RTCP_PARAMS_MCU* pstParams);
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_UpdateRtpStreamTypePadding(void* hEncHandle,
                                                                      _OVX_V_RTP_STREAM_TYPE_PADDING_MCU padding);
/* Accepted, no effect: 0. */
OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetChannelSnapshot(int32_t iValue);
/* The transport objects of the engine's NetATE mode, for the engine's own channel managers; applications
 * have no use for them. Create makes a send (iDirection 0) or receive object and the lock kept beside it,
 * and hands both out even when the initialisation fails (its code is returned: 0 success, 1 a callback the
 * object needs is missing); the callback record and channel type are the transport's own. Delete releases
 * both (iDirection as at creation): 0, or 1 for a null object or lock. No API lock is taken. */
struct _OVX_V_NetATE_RECV_CALLBACK_STRU;
OVX_V_API int32_t OVX_V_CALL OVX_V_NetATE_Adapt_Create(void* pContext, void** ppObject, void** ppLock,
                                                       int32_t iDirection,
                                                       const struct _OVX_V_NetATE_RECV_CALLBACK_STRU* pstCallbacks,
                                                       uint32_t eChannelType);
OVX_V_API int32_t OVX_V_CALL OVX_V_NetATE_Adapt_Delete(void* pObject, void* pLock, int32_t iDirection);
#endif

/* ---------------------------------------------------------------------------------------------------------
 * Record sizes the application compiles against.
 * ------------------------------------------------------------------------------------------------------- */

#if defined(__cplusplus)
#define OVX_V_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OVX_V_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define OVX_V_STATIC_ASSERT(cond, name) typedef char ovx_v_static_assert_##name[(cond) ? 1 : -1]
#endif

/* Records without pointers have the same size everywhere. */
OVX_V_STATIC_ASSERT(sizeof(OVX_V_INIT_PARAMS_MCU) == 496, init_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CODEC_INFO_MCU) == 200, codec_info);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_BWE_PARAMS_MCU) == 24, bwe_params);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ALGO_INIT_PARAMS_MCU, pszSRModelDirectory) == 5, algo_init_sr);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ALGO_INIT_PARAMS_MCU, uiMaxSupportSRCnt) == 477, algo_init_cnt);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ALGO_INIT_PARAMS_MCU, pszBPModelDirectory) == 479, algo_init_bp);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ALGO_INIT_PARAMS_MCU, pszSegProcDirectory) == 991, algo_init_proc);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ALGO_INIT_PARAMS_MCU, pszSegCoordDirectory) == 1503, algo_init_coord);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_NET_INFO_STATISTICS_MCU) == 20, net_info);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_SEND_NET_INFO_STATS_MCU) == 36, send_net_info);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RECV_NET_INFO_STATS_MCU) == 60, recv_net_info);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_ENC_PARAMS_MCU) == 396, enc_params);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_PARAMS_MCU, uiKeyInterval) == 324, enc_params_key);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_PARAMS_MCU, bPaddingSwitch) == 392, enc_params_padding);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_H264_PARAMS_MCU) == 48, h264_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_H265_PARAMS_MCU) == 32, h265_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_ARS_PARAMS_MCU) == 40, ars_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_QUALITY_MODE_PARAMS_MCU) == 46, quality_mode_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_PREPROCESS_PARAMS_MCU) == 12, preprocess_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_SEND_PARAMS_MCU) == 144, send_params);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_SEND_PARAMS_MCU, iTos) == 140, send_params_tos);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RTCP_PARAMS_MCU) == 264, rtcp_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_SRTP_PARAMS_MCU) == 80, srtp_params);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_SRTP_PARAMS_MCU, uiWindowSize) == 76, srtp_params_window);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_PRIVATE_FEC_PARAMS_MCU) == 8, private_fec_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_FEC_PARAMS_MCU) == 8, fec_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_SSRC_PARAMS_MCU) == 12, ssrc_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_ENC_STATISTICS_MCU) == 52, enc_statistics);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_ENC_CHR_PARAMS_MCU) == 12, enc_chr_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_ENC_CHR_STATISTICS_MCU) == 1888, enc_chr_statistics);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, uiEncFrameCounts) == 112, enc_chr_counts);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, uiSendValue216) == 216, enc_chr_216);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, usEncValue264) == 264, enc_chr_264);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, szSendText) == 272, enc_chr_texts);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, uiBeforeEncodeFramesRate) == 1808, enc_chr_1808);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, auiSendPacingValues) == 1848, enc_chr_1848);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_ENC_CHR_STATISTICS_MCU, uiPreProcessDelay) == 1876, enc_chr_1876);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_DEC_PARAMS_MCU) == 52, dec_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_DEC_POSTPROCESS_PARAMS_MCU) == 20, dec_postprocess_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RECV_PARAMS_MCU) == 72, recv_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_SEND_STATISTICS_MCU) == 24, send_statistics);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RECV_STATISTICS_MCU) == 56, recv_statistics);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_DEC_CHR_STATISTICS_MCU) == 4536, dec_chr_statistics);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, uiRcvBytes) == 22 * 4, dec_chr_22);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, szRecvText1) == 67 * 4, dec_chr_67);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, uiFrameFailCnt) == 579 * 4, dec_chr_579);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, uiAdvancedFrameCount) == 1092 * 4, dec_chr_1092);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, notRecvPktTotalTime) == 1104 * 4, dec_chr_1104);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, outputTotalFreezetime) == 1116 * 4, dec_chr_1116);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, currentOutputDiftime) == 1122 * 4, dec_chr_1122);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_DEC_CHR_STATISTICS_MCU, uiDecDelay) == 1125 * 4, dec_chr_1125);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CAMERA_INFO_MCU) == 1540, camera_info);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CAPABILITY_MCU) == 16, capability);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CAPTURE_PARAMS_MCU) == 20, capture_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CAPTURE_PROCESS_PARAMS_MCU) == 536, capture_process_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CAPTURE_STATE_MCU) == 28, capture_state);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_CAPTURE_CHR_STATISTICS_MCU) == 60, capture_chr_statistics);
OVX_V_STATIC_ASSERT(offsetof(OVX_V_CAPTURE_CHR_STATISTICS_MCU, usCapStat0) == 40, capture_chr_40);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RECORDER_STATISTICS_MCU) == 16, recorder_statistics);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RENDER_PARAMS_MCU) == 20, render_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RENDER_CHR_STATICS_MCU) == 68, render_chr_statics);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RENDER_STATISTICS_MCU) == 76, render_statistics);

/* Records with pointers have their stated sizes where pointers take 4 bytes. */
#if UINTPTR_MAX == 0xFFFFFFFFu
OVX_V_STATIC_ASSERT(sizeof(OVX_V_IMAGE_FRAME_MCU) == 36, image_frame);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_HOOK_DATA_MCU) == 36, hook_data);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_RECORDER_PARAMS_MCU) == 524, recorder_params);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_TRACE_REPORT_MSG) == 8, trace_report_msg);
OVX_V_STATIC_ASSERT(sizeof(OVX_V_KEY_LOG_MSG) == 8, key_log_msg);
#endif

#undef OVX_V_STATIC_ASSERT

#endif /* OVX_VIDEO_ENGINE_H_ */
