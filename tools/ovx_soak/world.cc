// The handles of one engine lifetime and the random operations on them.
#include "world.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "platform.h"
#include "soak.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with its own macro and Clang through __has_feature, so both
// ways lead to this one name. It decides below where picture memory comes from.
#define SOAK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ADDRESS_SANITIZER 1
#endif
#endif

namespace soak {

// Under the address sanitizer the block comes from the heap, where it has guarded edges, so a read
// or write one byte past the end is reported; whole mapped pages would hide it up to the page's
// end. Both ways give null when memory runs out, since the nothrow form of new does not throw. The
// block must go back through UnmapPictureBytes, which takes the same branch.
void* MapPictureBytes(size_t bytes) {
#if defined(SOAK_ADDRESS_SANITIZER)
  return ::operator new(bytes, std::nothrow);
#else
  return MapSoakPages(bytes);
#endif
}

// The size must be the one given to MapPictureBytes: on Linux munmap releases exactly that range,
// while Windows and the sanitizer branch release the block whole and ignore it.
void UnmapPictureBytes(void* bytes, size_t size) {
#if defined(SOAK_ADDRESS_SANITIZER)
  (void)size;
  ::operator delete(bytes);
#else
  UnmapSoakPages(bytes, size);
#endif
}

namespace {

using Random = std::mt19937_64;

// Gives 0 to count - 1, so count must not be 0, which would divide by zero. Each call takes one
// number from the generator, so adding, removing or reordering picks changes everything a given
// seed produces afterwards.
uint32_t Pick(Random& random, uint32_t count) { return static_cast<uint32_t>(random() % count); }
// True for the picks 0 to percent - 1 out of 100: 25 is true for 0 to 24, 0 is never true and 100
// always is. It uses up one number whatever the outcome.
bool Chance(Random& random, uint32_t percent) { return Pick(random, 100) < percent; }

struct Size {
  uint32_t width, height;
};
// Encoder sizes: mostly small, so that six encoders and thirty decoders keep up under the sanitizers.
constexpr Size kEncoderSizes[] = {{176, 144}, {320, 180}, {320, 240}, {352, 288}, {160, 96}, {640, 360}};
// Every side is even, so that the two quarter-size chroma planes that Feed fills come to exactly
// half the luma bytes.
constexpr Size kCaptureSizes[] = {{320, 180}, {352, 288}, {176, 144}, {640, 360}, {96, 96}};
// None is above 15, the frame rate CreateCapture sets for the sources.
constexpr uint32_t kFrameRates[] = {5, 10, 15};

// Protection modes each transport takes (the NetATE transport refuses 10, 11, 21, 22 and 40).
constexpr int32_t kNetateProtections[] = {0, 12, 20, 23, 30, 32};
constexpr int32_t kKrtpProtections[] = {0, 20, 40};

// The share of encoder parameter sets spoilt on purpose, in percent.
constexpr uint32_t kInvalidParamsPercent = 5;

// Sender and receivers build their key here, so a decoder can open what its encoder protects; a
// change made for one side only would stop the media. The key field takes 30 bytes, the 16-byte
// AES-128 master key followed by the 14-byte salt, and the copy leaves out the literal's closing
// zero.
OVX_V_SRTP_PARAMS_MCU SrtpKey() {
  OVX_V_SRTP_PARAMS_MCU srtp{};
  srtp.eCipherType = CIPHER_AES128;
  srtp.uiCipherKeyLen = 30;
  srtp.eAuthType = AUTH_HMACSHAL;
  srtp.uiAuthKeyLen = 20;
  srtp.uiAuthTagLen = 10;
  std::memcpy(srtp.aucSrtpKey, "soak-master-key-and-salt-30byt", 30);
  srtp.uiWindowSize = 1024;
  return srtp;
}

// A call on a handle the caller holds live and owns: a refusal of the handle itself is a fault.
int32_t Live(const char* call, int32_t result) {
  // Only a refusal of the handle counts as a fault. Other errors are expected, because random
  // operations often meet a channel in a state that does not allow them; they still show in the
  // ledger's counts.
  if (result == OVX_V_ERR_HANDLE_MCU) ledger.Fault("a live handle was refused", call, result);
  return result;
}
// The call is first timed and counted by the ledger and then judged by Live, whose value is the
// call's own result, so the macro can stand inside a condition.
#define SOAK_LIVE(fn, ...) Live(#fn, SOAK_CALL(fn, __VA_ARGS__))
// A call that must succeed in the state the slot is in.
void MustSucceed(const char* call, int32_t result) {
  // Any nonzero result is a fault here. Nothing is returned, so a caller that needs the result has
  // to use SOAK_CALL or SOAK_LIVE instead.
  if (result != 0) ledger.Fault("a call that must succeed failed", call, result);
}
#define SOAK_MUST(fn, ...) MustSucceed(#fn, SOAK_CALL(fn, __VA_ARGS__))

// A call that may restart a started encoder: when it fails, the encoder may be left stopped.
int32_t Track(EncoderSlot& slot, const char* call, int32_t result) {
  // Only the first failure since the last successful start is kept, as that is the one that may
  // have stopped the encoder. StartEncoder clears it, and OpEncoder consults it before it calls a
  // stopped encoder a fault.
  if (result != 0 && slot.failure == nullptr) {
    slot.failure = call;
    slot.failure_code = result;
  }
  return result;
}
#define SOAK_ENC(slot, fn, ...) Track(slot, #fn, SOAK_LIVE(fn, __VA_ARGS__))

// Hooks read the whole block they are shown (in steps, and its last byte), so that a block shorter than it
// claims, or freed while shown, is caught by the sanitizers.
uint64_t Touch(const uint8_t* data, uint32_t length) {
  // A block of 200 bytes is read at 199, then at 0, 61, 122 and 183. The sum goes into a shared
  // counter, so the compiler cannot drop the reads as useless.
  if (data == nullptr || length == 0) return 0;
  uint64_t sum = data[length - 1];
  for (uint32_t i = 0; i < length; i += 61) sum += data[i];
  return sum;
}

// The general hook, which the engine calls on its own threads, several at once perhaps, so it
// touches nothing but atomic counters and the data it is shown. It ignores its first argument,
// which is why OpHook can register it with 0.
int32_t OVX_V_CALL OnHook(uint64_t, int32_t point, OVX_V_HOOK_DATA_MCU* data) {
  counters.hook_calls.fetch_add(1, std::memory_order_relaxed);
  if (data == nullptr) return 0;
  // A texture has no plain bytes to read, and a length above the buffer's size would lead the read
  // past its end, so both are passed over.
  if (data->eFormat != OVX_V_IMAGE_TEXTURE_MCU && data->uiDataLen <= data->uiBufSize) {
    counters.checksum.fetch_add(Touch(data->pcData, data->uiDataLen), std::memory_order_relaxed);
  }
  // The decrypt point may rewrite the frame: now and then it spoils one byte, as a faulty decryption would.
  if (point == OVX_V_HOOK_DECRYPT_BEFORE_DECODER_MCU && data->pcData != nullptr && data->uiDataLen > 8 &&
      (counters.hook_calls.load(std::memory_order_relaxed) % 97) == 0) {
    // Flips bits of the middle byte when the shared count of hook calls is a multiple of 97. The
    // count covers every hook on every thread, so which frame is hit depends on timing and not on
    // the seed. The length test above keeps tiny frames as they are.
    data->pcData[data->uiDataLen / 2] ^= 0x5A;
  }
  return 0;
}

// Counts the encoded frame and then does all that OnHook does, so one frame raises both
// frames_encoded and hook_calls. OpHook must register this function, not OnHook, at the encoder
// output point, or the count of frames would stand still.
int32_t OVX_V_CALL OnEncoded(uint64_t user, int32_t point, OVX_V_HOOK_DATA_MCU* data) {
  counters.frames_encoded.fetch_add(1, std::memory_order_relaxed);
  return OnHook(user, point, data);
}

int32_t OVX_V_CALL OnDecoded(uint64_t user, int32_t point, OVX_V_HOOK_DATA_MCU* data) {
  counters.frames_decoded.fetch_add(1, std::memory_order_relaxed);
  // An I420 picture takes width * height * 3 / 2 bytes: 176 by 144 needs 38016. The product is
  // made in 64 bits, so that large sides cannot wrap to a small number and pass. A fault carries
  // the length that was found in place of a result code.
  if (data != nullptr && data->pcData != nullptr &&
      static_cast<uint64_t>(data->uiWidth) * data->uiHeight * 3 / 2 > data->uiDataLen) {
    ledger.Fault("a decoded I420 picture is shorter than its size", "hook 17", static_cast<int32_t>(data->uiDataLen));
  }
  return OnHook(user, point, data);
}

// The message's content is not looked at; only its arrival is counted.
int32_t OVX_V_CALL OnMessage(uint64_t, int32_t, void*) {
  counters.messages.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Runs on the engine's sending threads, from which no exported call may be made. It therefore
// counts, copies the packet into the relay's queue and returns; delivery follows on the relay's
// thread.
int32_t OVX_V_CALL OnPacket(uint64_t tag, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  counters.packets.fetch_add(1, std::memory_order_relaxed);
  // The marker bit of an RTP packet ends a frame.
  if (type == 0 && length >= 12 && (data[1] & 0x80) != 0 && (tag >> 31) == kMediaSender) {
    // A frame is counted once, by its last packet. The 12 bytes asked for above are the fixed RTP
    // header, and bit 31 of the tag is 0 for a media encoder, so the report encoders of the KRTP
    // units are left out.
    counters.frames_sent.fetch_add(1, std::memory_order_relaxed);
  }
  // The tag was made by SenderTag and fits in 32 bits, so the cast loses nothing.
  relay.Push(static_cast<uint32_t>(tag), type, data, length);
  return 0;
}

uint32_t OVX_V_CALL OnUnsent(uint64_t) { return 0; }

}  // namespace

// Creates no engine handle; it makes the choices that last for the whole lifetime, while Populate
// makes the handles. On Windows SoakWindow creates real windows, which belong to the thread that
// runs this constructor, so their messages have to be pumped on that same thread.
World::World(const Options& options, bool krtp, uint64_t seed, const std::string& directory)
    : options_(options), krtp_(krtp), directory_(directory), setup_random_(seed) {
  for (int i = 0; i < kRenders; ++i) renders_[i].window = SoakWindow(i);
  const int32_t* protections = krtp ? kKrtpProtections : kNetateProtections;
  const uint32_t count = krtp ? std::size(kKrtpProtections) : std::size(kNetateProtections);
  for (int i = 0; i < kEncoders; ++i) {
    // Protection and SRTP belong to the slot and not to the handle. An encoder that is deleted and
    // made again keeps them, and so still agrees with the decoders that listen to it.
    encoders_[i].protection = protections[Pick(setup_random_, count)];
    encoders_[i].srtp = !krtp && Chance(setup_random_, 40);
  }
  // Spreads the decoders evenly over the encoders: with six encoders, decoders 0, 6 and 12 all
  // receive encoder 0. Nothing below changes a source again, so it is read without a lock.
  for (int j = 0; j < kMaxDecoders; ++j) decoders_[j].source = j % kEncoders;
}

// Every loop and pick over decoders_ must use this count and not the array's size. With six
// encoders the KRTP transport has (58 - 12) / 2 = 23 decoders, as each unit there takes two
// channels; the slots above that stay empty.
int World::decoders() const { return krtp_ ? kKrtpDecoders : kNetateDecoders; }

// ---------------------------------------------------------------------------------------------------------
// Captures

void World::CreateCapture(CaptureSlot& slot, Random& random) {
  // The caller holds the slot's lock and the slot is empty. With captures switched off the handle
  // stays null, so Feed skips the slot and the encoders get no source.
  if (!options_.captures) return;
  // A refusal only empties the slot again, and a later OpCapture that picks it makes another
  // attempt.
  if (SOAK_CALL(OVX_V_Capture_Create_MCU, &slot.handle, nullptr, 0) != 0) {
    slot.handle = nullptr;
    return;
  }
  const Size size = kCaptureSizes[Pick(random, std::size(kCaptureSizes))];
  slot.width = size.width;
  slot.height = size.height;
  OVX_V_CAPTURE_PARAMS_MCU params{};
  params.uiWidth = size.width;
  params.uiHeight = size.height;
  params.uiFrameRate = 15;
  SOAK_LIVE(OVX_V_Capture_SetParams_MCU, slot.handle, &params);
  slot.started = SOAK_LIVE(OVX_V_Capture_Start_MCU, slot.handle) == 0;
}

// The slot is emptied even when the call fails, so the handle is not used a second time.
void World::DeleteCapture(CaptureSlot& slot) {
  SOAK_MUST(OVX_V_Capture_Delete_MCU, slot.handle);
  slot.handle = nullptr;
  slot.started = false;
}

void World::OpCapture(Random& random) {
  CaptureSlot& slot = captures_[Pick(random, kCaptures)];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.handle == nullptr) {
    CreateCapture(slot, random);
    return;
  }
  // Deletion is the rarest: a capture should feed its encoders for a while.
  const uint32_t choice = Pick(random, 40);
  // Of the 40 choices, 0 to 34 fall evenly on cases 1 to 5, seven each; 39 deletes; and 35 to 38
  // go to the default, which shares its code with case 5. So a picked capture is deleted once in
  // 40 times and gets a bad picture 11 times in 40.
  switch (choice < 35 ? 1 + choice % 5 : choice == 39 ? 0 : 6) {
    case 0:
      DeleteCapture(slot);
      break;
    case 1:
      // Whatever is stopped starts again soon; what runs stops now and then.
      if (slot.started) {
        // This break leaves the switch, so a running capture is stopped only one time in four that
        // this case is drawn.
        if (!Chance(random, 25)) break;
        SOAK_MUST(OVX_V_Capture_Stop_MCU, slot.handle);
        slot.started = false;
      } else {
        slot.started = SOAK_LIVE(OVX_V_Capture_Start_MCU, slot.handle) == 0;
      }
      break;
    case 2: {  // the source changes its size
      const Size size = kCaptureSizes[Pick(random, std::size(kCaptureSizes))];
      // Only the slot's size changes; the engine is not told through SetParams and learns of it
      // from the next picture Feed hands in. The slot's lock keeps Feed from pairing the new width
      // with the old height.
      slot.width = size.width;
      slot.height = size.height;
      break;
    }
    case 3: {
      OVX_V_CAPTURE_STATE_MCU state{};
      // Both answer only for cameras; these handles are external sources.
      SOAK_CALL(OVX_V_Capture_GetState_MCU, slot.handle, &state);
      OVX_V_CAPTURE_CHR_STATISTICS_MCU stats{};
      SOAK_CALL(OVX_V_Capture_GetChrStatistics_MCU, slot.handle, &stats);
      break;
    }
    case 4: {
      OVX_V_CAPTURE_PROCESS_PARAMS_MCU process{};
      process.bDenoise = Pick(random, 2);
      process.bBrighten = Pick(random, 2);
      SOAK_LIVE(OVX_V_Capture_SetProcessParams_MCU, slot.handle, &process);
      break;
    }
    case 5:
    default: {  // a picture that lies about its length, or a format the capture refuses
      OVX_V_IMAGE_FRAME_MCU frame{};
      frame.eFormat = Chance(random, 50) ? OVX_V_IMAGE_I420_MCU : OVX_V_IMAGE_NV12_MCU;
      frame.uiWidth = slot.width;
      frame.uiHeight = slot.height;
      // One byte for each pixel: at 320 by 180 that is 57600 bytes where I420 needs 86400. The
      // length is given truthfully in uiDataLen, so it is the size and format that do not match
      // it.
      PictureBytes bytes(static_cast<size_t>(slot.width) * slot.height);
      frame.pcData = bytes.data();
      frame.uiDataLen = static_cast<uint32_t>(bytes.size());  // a third short of I420
      SOAK_LIVE(OVX_V_Capture_InputData_MCU, slot.handle, &frame);
      break;
    }
  }
}

// Hands one new picture to every running capture. The slot's lock is held through the call, so no
// other thread can delete the capture or change its size while the engine reads the picture.
void World::Feed() {
  for (CaptureSlot& slot : captures_) {
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.handle == nullptr || !slot.started) continue;
    const size_t luma = static_cast<size_t>(slot.width) * slot.height;
    // The size may have changed since the last picture, so the buffer is fitted each time; its
    // storage stays with the slot and is reused.
    slot.picture.resize(luma * 3 / 2);
    // A ramp that moves down and a bar that moves across: every picture differs from the one before.
    const uint32_t n = slot.number++;
    for (uint32_t y = 0; y < slot.height; ++y) {
      // Each row has one brightness from 16 to 143, three steps further on with each picture. The
      // mask makes it start again after 128 rows.
      std::memset(&slot.picture[y * static_cast<size_t>(slot.width)], static_cast<int>(16 + ((y + n * 3) & 0x7F)),
                  slot.width);
      // The bar moves five columns with each picture and starts over at the left edge: picture 10
      // at width 320 has it in columns 50 to 65. The loop's second condition cuts it off at the
      // right edge, where it would otherwise run into the next row.
      const uint32_t bar = (n * 5) % slot.width;
      for (uint32_t x = bar; x < bar + 16 && x < slot.width; ++x) slot.picture[y * slot.width + x] = 235;
    }
    // Both chroma planes lie one after the other behind the luma and together take half its size,
    // so one fill covers them, with a value from 96 to 159.
    std::memset(&slot.picture[luma], static_cast<int>(96 + n % 64), luma / 2);
    OVX_V_IMAGE_FRAME_MCU frame{};
    frame.eFormat = OVX_V_IMAGE_I420_MCU;
    frame.uiWidth = slot.width;
    frame.uiHeight = slot.height;
    frame.pcData = slot.picture.data();
    frame.uiDataLen = static_cast<uint32_t>(slot.picture.size());
    SOAK_LIVE(OVX_V_Capture_InputData_MCU, slot.handle, &frame);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Encoders

// One change that makes a set of encoder parameters one the engine must refuse.
void Spoil(OVX_V_ENC_PARAMS_MCU& params, Random& random, bool krtp) {
  // Each case spoils a single field and leaves the rest valid, so an acceptance points at one
  // check in the engine. A new case has to be one the engine must refuse in both transports, or
  // ConfigureEncoder reports a false fault.
  switch (Pick(random, 6)) {
    case 0:
      params.uiPayloadType = 128;  // payload types run from 1 to 127
      break;
    case 1:
      params.eCodecType = OVX_V_ENCODER_H264_HW_MCU;  // known, but no hardware encoder is made
      break;
    case 2:
      params.fFrameRate = 31.0f;
      break;
    case 3:
      // One above the maximum set beside it: with a maximum of 600 the target becomes 601.
      params.uiBitRate = params.uiMaxBitRate + 1;
      break;
    case 4:
      params.uiWidth = 4000;
      break;
    default:
      params.eAntiPktLoss = krtp ? 41 : 10;  // 10 is for the KRTP transport only
      break;
  }
}

// The caller holds the slot's lock and the slot has an encoder. A set is built from valid values,
// spoilt now and then, and the engine's answer is held against what was expected, so all ranges
// below must stay within what the engine takes.
void World::ConfigureEncoder(EncoderSlot& slot, Random& random, bool first) {
  OVX_V_ENC_PARAMS_MCU params{};
  params.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  // Nine times in ten only the first five sizes can be drawn, otherwise all six, so 640 by 360
  // comes up about once in 60. This relies on the largest size being last in the table.
  const Size size = kEncoderSizes[Pick(random, Chance(random, 90) ? 5 : 6)];
  params.uiPayloadType = 96;
  params.uiKeyInterval = 1 + Pick(random, 3);
  params.uiWidth = size.width;
  params.uiHeight = size.height;
  params.fFrameRate = static_cast<float>(kFrameRates[Pick(random, std::size(kFrameRates))]);
  params.eRCType = Chance(random, 70) ? OVX_V_RC_VBR_MCU : OVX_V_RC_CBR_MCU;
  params.uiMaxBitRate = 200 + Pick(random, 800);
  // The maximum is at least 200, so the count given to Pick is at least 150 and the target stays
  // between 50 and one below the maximum. Lowering the 200 to 50 or less would make that count
  // zero or wrap it round.
  params.uiBitRate = 50 + Pick(random, params.uiMaxBitRate - 50);
  params.uiSendBitRate = params.uiMaxBitRate;
  // Gives 400 to 1399 bytes, well below the 2048 the relay keeps for each packet.
  params.uiMaxPktLen = 400 + Pick(random, 1000);
  // ConfigureDecoder reads the same slot value, so both ends use one protection mode.
  params.eAntiPktLoss = slot.protection;
  // A new encoder always gets parameters that work, so that it runs; later, now and then, a set it must refuse
  // (and a running encoder must go on with what it had).
  const bool spoilt = !first && Chance(random, kInvalidParamsPercent);
  if (spoilt) Spoil(params, random, krtp_);
  const int32_t result = SOAK_ENC(slot, OVX_V_Encoder_SetParams_MCU, slot.encoder, &params);
  ledger.NoteEncoderParams(spoilt, result);
  if (!spoilt && result != 0) {
    ledger.Fault("encoder parameters that work were refused", "OVX_V_Encoder_SetParams_MCU", result);
  }
  // Taking a bad set is as much a fault as refusing a good one.
  if (spoilt && result == 0) {
    ledger.Fault("encoder parameters it must refuse were taken", "OVX_V_Encoder_SetParams_MCU", result);
  }
  // Spoil may have changed the codec, in which case the H.264 settings do not belong to the set
  // and are left out.
  if (params.eCodecType == OVX_V_ENCODER_H264_SW_MCU && Chance(random, 50)) {
    OVX_V_H264_PARAMS_MCU h264{};
    h264.eRtpType = Chance(random, 80) ? OVX_V_H264_PACKET_NONINTERLEAVED_MCU : OVX_V_H264_PACKET_SINGLE_MCU;
    h264.eProfile = Chance(random, 50) ? OVX_V_H264_BP_MCU : OVX_V_H264_HP_MCU;
    h264.uiSliceBytes = Chance(random, 50) ? 0 : 300 + Pick(random, 900);
    h264.uiPeakRatio = 2;
    SOAK_ENC(slot, OVX_V_Encoder_SetH264Params_MCU, slot.encoder, &h264);
  }
}

// The caller holds this encoder's lock and the slot is empty. Everything the encoder needs is set
// while it is stopped: parameters, callbacks, key, report decoder and capture. It is started last,
// so its first packets already carry the right tag and protection.
void World::CreateEncoder(int index, Random& random) {
  EncoderSlot& slot = encoders_[index];
  if (const int32_t r = SOAK_CALL(OVX_V_Encoder_Create_MCU, &slot.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU); r != 0) {
    ledger.Fault("a free encoder slot was refused", "OVX_V_Encoder_Create_MCU", r);
    slot.encoder = nullptr;
    return;
  }
  // The new generation has to be in place before the packet callback gets its tag, since Deliver
  // compares the two. Slot 2 in generation 5 has the tag 5 * 256 + 2 = 1282; packets still queued
  // from generation 4 no longer match and are dropped.
  const uint32_t generation = slot.generation.fetch_add(1) + 1;
  ConfigureEncoder(slot, random, true);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  rtcp.bEnableTmmbr = Pick(random, 2);
  SOAK_MUST(OVX_V_Encoder_SetRtcpParams_MCU, slot.encoder, &rtcp);
  SOAK_MUST(OVX_V_Encoder_SetPktCallBack_MCU, slot.encoder, SenderTag(kMediaSender, index, generation), OnPacket);
  SOAK_LIVE(OVX_V_Encoder_SetUnsentPktCallBack_MCU, slot.encoder, 0, OnUnsent);
  SOAK_LIVE(OVX_V_DFX_SetHookCallback_MCU, slot.encoder, index, OVX_V_HOOK_ENCODER_OUTPUT_MCU, OnEncoded);
  if (slot.srtp) {
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    SOAK_LIVE(OVX_V_Encoder_SetSrtpParams_MCU, slot.encoder, 1, &key);
  }
  if (krtp_) {
    // In a KRTP send unit this decoder takes the reports that come back from the receivers. If it
    // cannot be made, the encoder still runs, only without a connection, and DeleteEncoder finds
    // nothing more to remove.
    if (SOAK_CALL(OVX_V_Decoder_Create_MCU, &slot.report_decoder, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU) != 0) {
      slot.report_decoder = nullptr;
    } else {
      SOAK_MUST(OVX_V_Encoder_Connect_MCU, slot.encoder, slot.report_decoder);
      slot.has_connection = SOAK_CALL(OVX_V_Connection_Create_MCU, &slot.connection, 0) == 0;
      if (slot.has_connection) {
        SOAK_MUST(OVX_V_Connection_AddStream_MCU, slot.connection, 0, slot.encoder, slot.report_decoder);
      }
      SOAK_MUST(OVX_V_Decoder_Start_MCU, slot.report_decoder);
    }
  }
  // Its capture, when there is one.
  CaptureSlot& capture = captures_[index % kCaptures];
  {
    // Here a capture's lock is taken while an encoder's is held. Code that holds a capture's lock
    // must therefore not go on to wait for an encoder's, or two threads could block each other;
    // OpCaptureConnect takes both through one scoped_lock for that reason.
    std::lock_guard<std::mutex> guard(capture.lock);
    // With two captures, encoders with an even index start on the first and the others on the
    // second. OpCaptureConnect mixes them later.
    if (capture.handle != nullptr) SOAK_LIVE(OVX_V_Capture_Connect_MCU, capture.handle, slot.encoder);
  }
  StartEncoder(slot);
}

void World::StartEncoder(EncoderSlot& slot) {
  slot.started = SOAK_LIVE(OVX_V_Encoder_Start_MCU, slot.encoder) == 0;
  // A successful start wipes out the earlier failure, so from here on a "not started" answer
  // counts as a fault again.
  if (slot.started) slot.failure = nullptr;
}

void World::StopEncoder(EncoderSlot& slot) {
  SOAK_MUST(OVX_V_Encoder_Stop_MCU, slot.encoder);
  slot.started = false;
}

// The caller holds the slot's lock and the slot has an encoder. The unit is taken apart from the
// outside in: the stream leaves its connection, the connection goes, then the encoder and last its
// report decoder. The steps go on after a failure, and the result tells whether all the deletions
// worked.
bool World::DeleteEncoder(int index) {
  EncoderSlot& slot = encoders_[index];
  bool ok = true;
  if (slot.has_connection) {
    SOAK_LIVE(OVX_V_Connection_RemoveStream_MCU, slot.connection, 0, slot.encoder, slot.report_decoder);
    ok &= SOAK_CALL(OVX_V_Connection_Delete_MCU, slot.connection, 0) == 0;
    slot.has_connection = false;
  }
  if (const int32_t r = SOAK_CALL(OVX_V_Encoder_Delete_MCU, slot.encoder); r != 0) {
    ledger.Fault("deleting an encoder failed", "OVX_V_Encoder_Delete_MCU", r);
    ok = false;
  }
  // The handle is forgotten even after a failed deletion, so the slot counts as empty and
  // OpEncoder will fill it again.
  slot.encoder = nullptr;
  slot.started = false;
  if (slot.report_decoder != nullptr) {
    if (const int32_t r = SOAK_CALL(OVX_V_Decoder_Delete_MCU, slot.report_decoder); r != 0) {
      ledger.Fault("deleting a report decoder failed", "OVX_V_Decoder_Delete_MCU", r);
      ok = false;
    }
    slot.report_decoder = nullptr;
  }
  return ok;
}

void World::OpEncoder(Random& random) {
  const int index = static_cast<int>(Pick(random, kEncoders));
  EncoderSlot& slot = encoders_[index];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.encoder == nullptr) {
    CreateEncoder(index, random);
    return;
  }
  // One time in 24 the encoder is deleted; otherwise the cases 1 to 7 are equally likely, with 1
  // and 2 sharing the start and stop code and 7 reaching the default.
  switch (Pick(random, 24) == 0 ? 0 : 1 + Pick(random, 7)) {
    case 0:
      DeleteEncoder(index);
      break;
    case 1:
    case 2:
      if (slot.started) {
        // A running encoder is stopped one time in four and a stopped one is started at once, so
        // most encoders are running at any moment.
        if (Chance(random, 25)) StopEncoder(slot);
      } else {
        StartEncoder(slot);
      }
      break;
    case 3:
      SOAK_LIVE(OVX_V_Encoder_ForceKeyFrame_MCU, slot.encoder);
      break;
    case 4: {
      OVX_V_ENC_STATISTICS_MCU stats{};
      const int32_t r = SOAK_LIVE(OVX_V_Encoder_GetStatistics_MCU, slot.encoder, Pick(random, 4), &stats);
      // The slot believes the encoder runs but the engine says no. That is a fault unless Track
      // noted a failed call since the last start, which may have left it stopped. Clearing the
      // flag lets a later operation start it again.
      if (slot.started && r == OVX_V_ERR_NOT_STARTED_MCU) {
        if (slot.failure == nullptr) {
          ledger.Fault("a started encoder says it is not started", "OVX_V_Encoder_GetStatistics_MCU", r);
        }
        slot.started = false;  // after a failed restart
      }
      OVX_V_ENC_CHR_STATISTICS_MCU chr{};
      SOAK_LIVE(OVX_V_Encoder_GetChrStatistics_MCU, slot.encoder, &chr);
      break;
    }
    case 5: {
      OVX_V_ARS_PARAMS_MCU ars{};
      ars.bCtrlResolution = Pick(random, 2);
      ars.bCtrlFrameRate = Pick(random, 2);
      ars.uiMaxBitRate = 100 + Pick(random, 900);
      // The maximum is 100 to 999 and the minimum 12 up to one below it, so the pair is in order.
      // The same holds for the frame rates, 1 to 15 against 15.
      ars.uiMinBitRate = 12 + Pick(random, ars.uiMaxBitRate - 12);
      ars.uiMaxFrameRate = 15;
      ars.uiMinFrameRate = 1 + Pick(random, 15);
      SOAK_ENC(slot, OVX_V_Encoder_SetArsParams_MCU, slot.encoder, Pick(random, 2), &ars);
      break;
    }
    case 6: {
      uint8_t buffer[512];
      uint32_t length = sizeof(buffer);
      SOAK_LIVE(OVX_V_Encoder_GetH264SpsPps_MCU, slot.encoder, buffer, &length);
      OVX_V_FEC_PARAMS_MCU fec{};
      fec.fLossRate = static_cast<float>(Pick(random, 30));
      fec.bMultiFrm = Pick(random, 2);
      SOAK_ENC(slot, OVX_V_Encoder_SetFecParams_MCU, slot.encoder, &fec);
      break;
    }
    default:
      // In the KRTP mode this starts a bandwidth probe, which holds up the whole interface while it lasts;
      // rarely, so that the rest still gets its turn.
      if (!krtp_ || Chance(random, 5)) {
        SOAK_ENC(slot, OVX_V_Encoder_SetFlowCtrlBitrate_MCU, slot.encoder, 50 + Pick(random, 900));
      }
      break;
  }
}

void World::OpEncoderConfigure(Random& random) {
  EncoderSlot& slot = encoders_[Pick(random, kEncoders)];
  std::lock_guard<std::mutex> guard(slot.lock);
  // An empty slot is left alone, as only Populate and OpEncoder make encoders. The last argument
  // allows a spoilt set, because this encoder has had working parameters before.
  if (slot.encoder != nullptr) ConfigureEncoder(slot, random, false);
}

void World::OpCaptureConnect(Random& random) {
  CaptureSlot& capture = captures_[Pick(random, kCaptures)];
  EncoderSlot& encoder = encoders_[Pick(random, kEncoders)];
  // Both locks are taken together without a fixed order, which avoids a deadlock with
  // CreateEncoder, and both are held so that neither handle can go while the engine joins them.
  std::scoped_lock guard(capture.lock, encoder.lock);
  if (capture.handle == nullptr || encoder.encoder == nullptr) return;
  if (Chance(random, 70)) {
    SOAK_LIVE(OVX_V_Capture_Connect_MCU, capture.handle, encoder.encoder);
  } else {
    SOAK_LIVE(OVX_V_Capture_Disconnect_MCU, capture.handle, encoder.encoder);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Decoders

void World::ConfigureDecoder(DecoderSlot& slot, Random& random) {
  OVX_V_DEC_PARAMS_MCU params{};
  // An H.265 decoder fed an H.264 stream now and then: all it must do is refuse the stream safely.
  params.eCodecType = Chance(random, 8) ? OVX_V_DECODER_H265_SW_MCU : OVX_V_DECODER_H264_SW_MCU;
  params.uiPayloadType = 96;
  // One time in ten the decoder allows only 176 by 144, so that most encoder sizes are too large
  // for it and the engine has to cope with a stream above its limit.
  params.uiMaxWidth = Chance(random, 90) ? 1920 : 176;
  params.uiMaxHeight = params.uiMaxWidth == 1920 ? 1088 : 144;
  params.bErrorConcealment = Pick(random, 2);
  // Read without the encoder's lock, since the constructor set it and no operation here changes
  // it.
  params.eAntiPktLoss = encoders_[slot.source].protection;
  SOAK_LIVE(OVX_V_Decoder_SetParams_MCU, slot.decoder, &params);
}

// The caller holds this decoder's lock and the slot is empty. In the KRTP mode a second handle, an
// encoder that sends only reports, is made and joined to it before either of the two starts.
void World::CreateDecoder(int index, Random& random) {
  DecoderSlot& slot = decoders_[index];
  if (const int32_t r = SOAK_CALL(OVX_V_Decoder_Create_MCU, &slot.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU); r != 0) {
    ledger.Fault("a free decoder slot was refused", "OVX_V_Decoder_Create_MCU", r);
    slot.decoder = nullptr;
    return;
  }
  // The count goes up before the report encoder gets its tag below, so reports of the slot's
  // earlier decoder no longer match in Deliver.
  slot.generation.fetch_add(1);
  ConfigureDecoder(slot, random);
  SOAK_LIVE(OVX_V_DFX_SetHookCallback_MCU, slot.decoder, index, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded);
  if (encoders_[slot.source].srtp) {
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    SOAK_LIVE(OVX_V_Decoder_SetSrtpParams_MCU, slot.decoder, 1, &key);
  }
  if (krtp_) {
    if (SOAK_CALL(OVX_V_Encoder_Create_MCU, &slot.report_encoder, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU) != 0) {
      slot.report_encoder = nullptr;
    } else {
      OVX_V_RTCP_PARAMS_MCU rtcp{};
      SOAK_MUST(OVX_V_Encoder_SetRtcpParams_MCU, slot.report_encoder, &rtcp);
      // The tag carries the decoder's index and not an encoder's; Deliver looks up that decoder's
      // source to find where its reports belong.
      SOAK_MUST(OVX_V_Encoder_SetPktCallBack_MCU, slot.report_encoder,
                SenderTag(kReportSender, index, slot.generation.load()), OnPacket);
      SOAK_MUST(OVX_V_Encoder_Connect_MCU, slot.report_encoder, slot.decoder);
      slot.has_connection = SOAK_CALL(OVX_V_Connection_Create_MCU, &slot.connection, 1) == 0;
      if (slot.has_connection) {
        SOAK_MUST(OVX_V_Connection_AddStream_MCU, slot.connection, 1, slot.report_encoder, slot.decoder);
      }
    }
  }
  StartDecoder(slot);
  // The media decoder is started first and its report encoder after it. The pointer is null in the
  // NetATE mode or when the report encoder could not be made.
  if (slot.report_encoder != nullptr) SOAK_LIVE(OVX_V_Encoder_Start_MCU, slot.report_encoder);
}

void World::StartDecoder(DecoderSlot& slot) { slot.started = SOAK_LIVE(OVX_V_Decoder_Start_MCU, slot.decoder) == 0; }

void World::StopDecoder(DecoderSlot& slot) {
  SOAK_MUST(OVX_V_Decoder_Stop_MCU, slot.decoder);
  slot.started = false;
}

// The caller holds the slot's lock and the slot has a decoder. As in DeleteEncoder the connection
// goes first, then the encoder, then the decoder, and a failure does not stop the later steps.
bool World::DeleteDecoder(int index) {
  DecoderSlot& slot = decoders_[index];
  bool ok = true;
  if (slot.has_connection) {
    SOAK_LIVE(OVX_V_Connection_RemoveStream_MCU, slot.connection, 1, slot.report_encoder, slot.decoder);
    ok &= SOAK_CALL(OVX_V_Connection_Delete_MCU, slot.connection, 1) == 0;
    slot.has_connection = false;
  }
  if (slot.report_encoder != nullptr) {
    if (const int32_t r = SOAK_CALL(OVX_V_Encoder_Delete_MCU, slot.report_encoder); r != 0) {
      ledger.Fault("deleting a report encoder failed", "OVX_V_Encoder_Delete_MCU", r);
      ok = false;
    }
    slot.report_encoder = nullptr;
  }
  if (const int32_t r = SOAK_CALL(OVX_V_Decoder_Delete_MCU, slot.decoder); r != 0) {
    ledger.Fault("deleting a decoder failed", "OVX_V_Decoder_Delete_MCU", r);
    ok = false;
  }
  slot.decoder = nullptr;
  slot.started = false;
  return ok;
}

void World::OpDecoder(Random& random) {
  const int index = static_cast<int>(Pick(random, static_cast<uint32_t>(decoders())));
  DecoderSlot& slot = decoders_[index];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.decoder == nullptr) {
    CreateDecoder(index, random);
    return;
  }
  // Deletion comes up one time in 12, twice as often as for encoders; the cases 1 to 7 share the
  // rest equally.
  switch (Pick(random, 12) == 0 ? 0 : 1 + Pick(random, 7)) {
    case 0:
      DeleteDecoder(index);
      break;
    case 1:
      if (slot.started) {
        if (Chance(random, 25)) StopDecoder(slot);
      } else {
        StartDecoder(slot);
      }
      break;
    case 2:
      if (Chance(random, 50)) {
        SOAK_LIVE(OVX_V_Decoder_Pause_MCU, slot.decoder);
      } else {
        SOAK_LIVE(OVX_V_Decoder_Resume_MCU, slot.decoder);
      }
      break;
    case 3:
      SOAK_LIVE(OVX_V_Decoder_RequestIDR_MCU, slot.decoder);
      break;
    case 4: {
      OVX_V_RECV_STATISTICS_MCU stats{};
      SOAK_LIVE(OVX_V_Decoder_GetRecvStatistics_MCU, slot.decoder, Pick(random, 4), &stats);
      OVX_V_SEND_STATISTICS_MCU sent{};
      SOAK_LIVE(OVX_V_Decoder_GetSendStatistics_MCU, slot.decoder, Pick(random, 4), &sent);
      break;
    }
    case 5: {
      auto* chr = new OVX_V_DEC_CHR_STATISTICS_MCU{};
      SOAK_LIVE(OVX_V_Decoder_GetChrStatistics_MCU, slot.decoder, chr);
      delete chr;
      uint32_t profile = 0;
      SOAK_LIVE(OVX_V_Decoder_GetVideoProfileInfo_MCU, slot.decoder, &profile);
      OVX_V_REMOTE_INFO_MCU remote{};
      SOAK_LIVE(OVX_V_Decoder_GetRemoteInfo_MCU, slot.decoder, &remote);
      break;
    }
    case 6: {
      OVX_V_JB_PARAMS_MCU jb{};
      jb.uiMinJbDepth = Pick(random, 200);
      // The maximum is built on top of the minimum, so it is never below it: a minimum of 150
      // gives a maximum from 150 to 949.
      jb.uiMaxJbDepth = jb.uiMinJbDepth + Pick(random, 800);
      SOAK_LIVE(OVX_V_Decoder_SetJBParam_MCU, slot.decoder, &jb);
      break;
    }
    default:
      SOAK_LIVE(OVX_V_Decoder_SetArqParams_MCU, slot.decoder, Pick(random, 500));
      break;
  }
}

void World::OpDecoderConfigure(Random& random) {
  DecoderSlot& slot = decoders_[Pick(random, static_cast<uint32_t>(decoders()))];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.decoder != nullptr) ConfigureDecoder(slot, random);
}

// NetATE: pairs an encoder with a decoder for feedback, or parts them. (The KRTP units keep their pairs.)
void World::OpPair(Random& random) {
  if (krtp_) return;
  EncoderSlot& encoder = encoders_[Pick(random, kEncoders)];
  DecoderSlot& decoder = decoders_[Pick(random, static_cast<uint32_t>(decoders()))];
  std::scoped_lock guard(encoder.lock, decoder.lock);
  if (encoder.encoder == nullptr || decoder.decoder == nullptr) return;
  if (Chance(random, 50)) {
    SOAK_ENC(encoder, OVX_V_Encoder_Connect_MCU, encoder.encoder, decoder.decoder);
  } else {
    SOAK_ENC(encoder, OVX_V_Encoder_Disconnect_MCU, encoder.encoder);
  }
}

// Takes one packet from the relay to whoever should receive it, on the way losing or damaging a
// few as a bad network would. Media goes from an encoder to all its decoders; KRTP reports go the
// other way, to the one report decoder of the source.
void World::Deliver(const Packet& packet, Random& random) {
  const uint32_t kind = packet.source >> 31;
  const uint32_t slot_index = packet.source & 0xFFu;
  // Undoes SenderTag: 1282 gives kind 0, slot 2 and generation 5.
  const uint32_t generation = (packet.source >> 8) & 0xFFFFFu;
  // One buffer is reused for every delivery and has no lock, so only one thread at a time may run
  // Deliver.
  std::vector<uint8_t>& bytes = deliver_bytes_;
  auto send = [&](OVX_V_HANDLE decoder, bool started, bool rtcp) {
    // Each receiver starts from a fresh copy, so damage done for one decoder does not reach the
    // next.
    bytes.assign(packet.bytes.begin(), packet.bytes.end());
    // Of 1000 packets about 30 are lost, 20 get one to four bit flips, 20 are cut short and 2 are
    // replaced by noise; the rest pass unchanged. A packet of one byte cannot be cut, so the draws
    // from 50 to 69 turn it into noise instead.
    const uint32_t fate = Pick(random, 1000);
    if (fate < 30) {
      counters.relay_lost.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (fate < 50 && !bytes.empty()) {
      for (uint32_t n = 1 + Pick(random, 4); n > 0; --n)
        bytes[Pick(random, static_cast<uint32_t>(bytes.size()))] ^= 1u << Pick(random, 8);
      counters.relay_corrupted.fetch_add(1, std::memory_order_relaxed);
    } else if (fate < 70 && bytes.size() > 1) {
      // Leaves at least one byte and removes at least one: a packet of 100 bytes keeps between 1
      // and 99.
      bytes.resize(1 + Pick(random, static_cast<uint32_t>(bytes.size() - 1)));
      counters.relay_truncated.fetch_add(1, std::memory_order_relaxed);
    } else if (fate < 72) {
      bytes.resize(Pick(random, OVX_V_MAX_PACKET_LEN_MCU + 100));  // noise, sometimes longer than allowed
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    }
    const int32_t r = SOAK_LIVE(OVX_V_Decoder_InputPacket_MCU, decoder, bytes.empty() ? nullptr : bytes.data(),
                                static_cast<int32_t>(bytes.size()), rtcp ? 1 : 0);
    // The receiver's lock is held by the code that calls send, so the flag cannot have changed
    // since it was read. Damaged packets may be refused with other errors, and that is no fault.
    if (started && r == OVX_V_ERR_RECV_NOT_STARTED_MCU) {
      ledger.Fault("a started decoder refused a packet as not started", "OVX_V_Decoder_InputPacket_MCU", r);
    }
  };
  if (kind == kMediaSender) {
    // The slot in a tag has 8 bits and could be as high as 255, so it is checked before it is used
    // as an index. The counter has more bits than the tag and is cut to the same 20 before the two
    // are compared.
    if (slot_index >= static_cast<uint32_t>(kEncoders) ||
        (encoders_[slot_index].generation.load() & 0xFFFFFu) != generation) {
      return;  // from a deleted sender
    }
    for (int j = 0; j < decoders(); ++j) {
      DecoderSlot& slot = decoders_[j];
      if (slot.source != static_cast<int>(slot_index)) continue;
      // Locked one decoder at a time, so the other decoders stay open to random operations while
      // one takes the packet.
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.decoder != nullptr) send(slot.decoder, slot.started, packet.rtcp);
    }
  } else {
    if (slot_index >= static_cast<uint32_t>(decoders()) ||
        (decoders_[slot_index].generation.load() & 0xFFFFFu) != generation) {
      return;
    }
    EncoderSlot& slot = encoders_[decoders_[slot_index].source];
    std::lock_guard<std::mutex> guard(slot.lock);
    // Report decoders have no started flag of their own; CreateEncoder starts them and nothing
    // here stops them, so they are taken as started.
    if (slot.report_decoder != nullptr) send(slot.report_decoder, true, true);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Renders

void World::CreateRender(int index, Random& random) {
  RenderSlot& slot = renders_[index];
  // Slots at or above render_slots stay empty for the whole lifetime, whatever operation picks
  // them.
  if (!options_.renders || index >= options_.render_slots) return;
  int count = static_cast<int>(options_.render_modes.size());
  // Modes given in the options take the place of the platform's own. When there are none,
  // SoakRenderModes also sets count, which must happen before the pick in the next statement.
  const int32_t* modes = count > 0 ? options_.render_modes.data() : SoakRenderModes(&count);
  if (SOAK_CALL(OVX_V_Render_Create_MCU, &slot.render, slot.window, modes[Pick(random, count)]) != 0) {
    slot.render = nullptr;
    return;
  }
  slot.stream = -1;
  slot.started = false;
}

bool World::DeleteRender(int index) {
  RenderSlot& slot = renders_[index];
  const int32_t r = SOAK_CALL(OVX_V_Render_Delete_MCU, slot.render);
  const bool ok = r == 0;
  if (!ok) {
    ledger.Fault("deleting a render failed", "OVX_V_Render_Delete_MCU", r);
    return false;  // the handle stays valid; the teardown tries again
  }
  slot.render = nullptr;
  slot.started = false;
  slot.stream = -1;
  return ok;
}

void World::OpRender(Random& random) {
  const int index = static_cast<int>(Pick(random, kRenders));
  RenderSlot& slot = renders_[index];
  const int source = static_cast<int>(Pick(random, static_cast<uint32_t>(decoders())));
  DecoderSlot& decoder = decoders_[source];
  // The decoder is picked and locked before it is known whether this operation needs it, so that
  // both locks can be taken together. With the lock held the decoder cannot be deleted while it is
  // being added to the render.
  std::scoped_lock guard(slot.lock, decoder.lock);
  if (slot.render == nullptr) {
    CreateRender(index, random);
    return;
  }
  switch (Pick(random, 12) == 0 ? 0 : 1 + Pick(random, 6)) {
    case 0:
      DeleteRender(index);
      break;
    case 1:
      if (decoder.decoder != nullptr && SOAK_CALL(OVX_V_Render_AddStream_MCU, slot.render, decoder.decoder) == 0) {
        // Recorded only when the engine took the stream; after a refusal the slot keeps what it
        // had.
        slot.stream = source;
      }
      break;
    case 2:
      SOAK_LIVE(OVX_V_Render_RemoveStream_MCU, slot.render);
      slot.stream = -1;
      break;
    case 3:
      if (slot.started) {
        if (!Chance(random, 25)) break;
        SOAK_LIVE(OVX_V_Render_Stop_MCU, slot.render);
        slot.started = false;
      } else {
        slot.started = SOAK_LIVE(OVX_V_Render_Start_MCU, slot.render) == 0;
      }
      break;
    case 4: {
      OVX_V_RENDER_PARAMS_MCU params{};
      params.eDisplayMode = static_cast<int32_t>(Pick(random, 4));
      params.uiFrameRate = 1 + Pick(random, 30);
      SOAK_LIVE(OVX_V_Render_SetParams_MCU, slot.render, &params);
      uint8_t keep = static_cast<uint8_t>(Pick(random, 2));
      SOAK_LIVE(OVX_V_Render_SetHighExtAttribute_MCU, slot.render, OVX_V_RENDER_EXT_KEEP_LAST_FRAME_MCU, &keep);
      break;
    }
    case 5: {
      OVX_V_RENDER_STATISTICS_MCU stats{};
      SOAK_LIVE(OVX_V_Render_GetRenderStatistics_MCU, slot.render, &stats);
      PictureBytes buffer(640 * 360 * 3 / 2);
      OVX_V_IMAGE_FRAME_MCU frame{};
      frame.eFormat = OVX_V_IMAGE_I420_MCU;
      frame.pcData = buffer.data();
      // One time in five the frame claims only a 64th of the buffer, 5400 of 345600 bytes, so the
      // engine has to notice that a snapshot does not fit. The claim is smaller than the real
      // buffer, not larger.
      frame.uiDataLen = static_cast<uint32_t>(buffer.size() / (Chance(random, 80) ? 1 : 64));
      SOAK_LIVE(OVX_V_Render_GetSnapshot_MCU, slot.render, &frame);
      break;
    }
    default: {
      // These pictures are set only while the render is stopped.
      if (slot.started) break;
      PictureBytes image(176 * 144 * 3 / 2, static_cast<uint8_t>(random()));
      OVX_V_IMAGE_FRAME_MCU frame{};
      frame.eFormat = OVX_V_IMAGE_I420_MCU;
      frame.uiWidth = 176;
      frame.uiHeight = 144;
      frame.pcData = image.data();
      frame.uiDataLen = static_cast<uint32_t>(image.size());
      if (Chance(random, 50)) {
        SOAK_LIVE(OVX_V_Render_SetStartImage_MCU, slot.render, &frame);
      } else {
        SOAK_LIVE(OVX_V_Render_SetTimeOutImage_MCU, slot.render, 33 + Pick(random, 2000), &frame);
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Recorders

void World::CreateRecorder(int index) {
  RecorderSlot& slot = recorders_[index];
  if (!options_.recorders) return;
  if (const int32_t r = SOAK_CALL(OVX_V_Recorder_Create_MCU, &slot.recorder); r != 0) {
    ledger.Fault("a free recorder slot was refused", "OVX_V_Recorder_Create_MCU", r);
    slot.recorder = nullptr;
  }
  // A new recorder has no channel yet; Populate starts one only after ConfigureRecorder has set
  // this.
  slot.configured = false;
}

bool World::DeleteRecorder(int index) {
  RecorderSlot& slot = recorders_[index];
  const int32_t r = SOAK_CALL(OVX_V_Recorder_Delete_MCU, slot.recorder);
  // A failed delete is reported, but the handle is gone all the same.
  if (r != 0) ledger.Fault("deleting a recorder failed", "OVX_V_Recorder_Delete_MCU", r);
  slot.recorder = nullptr;
  slot.configured = false;
  return r == 0;
}

// Points the recorder at a channel; takes that channel's slot lock itself.
void World::ConfigureRecorder(int index, Random& random) {
  RecorderSlot& slot = recorders_[index];
  OVX_V_RECORDER_PARAMS_MCU params{};
  slot.audio = Chance(random, 30);
  params.bVideoOnly = slot.audio ? 0 : 1;
  // Four file names a recorder cycles through keep the directory small.
  std::snprintf(params.cFileName, sizeof(params.cFileName), "%s/rec%d_%u.avi", directory_.c_str(), index,
                slot.files++ % 4);
  params.uiMaxFileSize = 10u * 1024 * 1024;
  if (Chance(random, 50)) {
    EncoderSlot& encoder = encoders_[Pick(random, kEncoders)];
    // The channel's lock is taken while the recorder's is held, in that order. It keeps the
    // channel in place during SetParams but is released afterwards, so the channel may be gone by
    // the time the recorder starts.
    std::lock_guard<std::mutex> guard(encoder.lock);
    // With no channel to record, the recorder keeps its earlier settings and flag; the file number
    // has moved on all the same.
    if (encoder.encoder == nullptr) return;
    params.hVideoChannel = encoder.encoder;
    slot.configured = SOAK_CALL(OVX_V_Recorder_SetParams_MCU, slot.recorder, &params) == 0;
  } else {
    DecoderSlot& decoder = decoders_[Pick(random, static_cast<uint32_t>(decoders()))];
    std::lock_guard<std::mutex> guard(decoder.lock);
    if (decoder.decoder == nullptr) return;
    params.hVideoChannel = decoder.decoder;
    slot.configured = SOAK_CALL(OVX_V_Recorder_SetParams_MCU, slot.recorder, &params) == 0;
  }
}

void World::OpRecorder(Random& random) {
  const int index = static_cast<int>(Pick(random, kRecorders));
  RecorderSlot& slot = recorders_[index];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.recorder == nullptr) {
    CreateRecorder(index);
    return;
  }
  switch (Pick(random, 12) == 0 ? 0 : 1 + Pick(random, 6)) {
    case 0:
      DeleteRecorder(index);
      break;
    case 1:
      ConfigureRecorder(index, random);
      break;
    case 2:
      // Configuring and starting answer OVX_V_ERR_HANDLE_MCU for a channel that is gone or busy.
      SOAK_CALL(OVX_V_Recorder_Start_MCU, slot.recorder);
      break;
    case 3:
      SOAK_LIVE(OVX_V_Recorder_Pause_MCU, slot.recorder);
      break;
    case 4:
      SOAK_LIVE(OVX_V_Recorder_Stop_MCU, slot.recorder);
      break;
    case 5: {
      OVX_V_RECORDER_STATISTICS_MCU stats{};
      SOAK_LIVE(OVX_V_Recorder_GetStatistics_MCU, slot.recorder, &stats);
      break;
    }
    default: {
      uint8_t audio[320];
      for (uint8_t& b : audio) b = static_cast<uint8_t>(random());
      // Passes 1 to 320 bytes of noise, at any time and also to recorders set to video only.
      SOAK_LIVE(OVX_V_Recorder_InputAudioData_MCU, slot.recorder, audio, 1 + Pick(random, sizeof(audio)));
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Hooks, messages and the engine

void World::OpHook(Random& random) {
  // Sets or clears one hook at a random point of a random channel while the engine is running, so
  // hooks change under its working threads. A slot that is empty ends the operation without a
  // call.
  if (!options_.hooks) return;
  const bool set = Chance(random, 60);
  switch (Pick(random, 4)) {
    case 0: {
      static constexpr int32_t kPoints[] = {0, 1, 15, 16, 19};
      CaptureSlot& slot = captures_[Pick(random, kCaptures)];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.handle == nullptr) return;
      SOAK_LIVE(OVX_V_DFX_SetHookCallback_MCU, slot.handle, 0, kPoints[Pick(random, std::size(kPoints))],
                set ? OnHook : nullptr);
      break;
    }
    case 1: {
      static constexpr int32_t kPoints[] = {2, 3, 4, 5};
      EncoderSlot& slot = encoders_[Pick(random, kEncoders)];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.encoder == nullptr) return;
      const int32_t point = kPoints[Pick(random, std::size(kPoints))];
      OVX_V_HOOK_CALLBACK hook = point == OVX_V_HOOK_ENCODER_OUTPUT_MCU ? OnEncoded : OnHook;
      // Replaces the registration CreateEncoder made at the output point. The user value is 0 here
      // and was the index there, which makes no difference, as the hooks ignore it.
      SOAK_LIVE(OVX_V_DFX_SetHookCallback_MCU, slot.encoder, 0, point, set ? hook : nullptr);
      break;
    }
    case 2: {
      static constexpr int32_t kPoints[] = {6, 7, 8, 9, 10, 12, 17, 18, 20};
      DecoderSlot& slot = decoders_[Pick(random, static_cast<uint32_t>(decoders()))];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.decoder == nullptr) return;
      const int32_t point = kPoints[Pick(random, std::size(kPoints))];
      // The count of decoded pictures comes from point 17, which is cleared only now and then.
      OVX_V_HOOK_CALLBACK hook = point == OVX_V_HOOK_DECODER_OUTPUT_I420_MCU ? OnDecoded : OnHook;
      const bool on = point == OVX_V_HOOK_DECODER_OUTPUT_I420_MCU ? Chance(random, 90) : set;
      SOAK_LIVE(OVX_V_DFX_SetHookCallback_MCU, slot.decoder, 0, point, on ? hook : nullptr);
      break;
    }
    default: {
      static constexpr int32_t kPoints[] = {13, 14};
      RenderSlot& slot = renders_[Pick(random, kRenders)];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.render == nullptr) return;
      SOAK_LIVE(OVX_V_DFX_SetHookCallback_MCU, slot.render, 0, kPoints[Pick(random, 2)], set ? OnHook : nullptr);
      break;
    }
  }
}

void World::OpMessage(Random& random) {
  // Three times in ten the callback is null, which takes the place of whatever was registered for
  // that event before.
  OVX_V_MSG_CALLBACK callback = Chance(random, 70) ? OnMessage : nullptr;
  switch (Pick(random, 4)) {
    case 0: {
      static constexpr int32_t kEvents[] = {102, 103, 620, 700, 701};
      // These are registered without a channel, so there is no slot to lock and no live handle to
      // vouch for; that is why SOAK_CALL is enough.
      SOAK_CALL(OVX_V_Engine_SetMsgCallback_MCU, 0, kEvents[Pick(random, std::size(kEvents))], nullptr, callback);
      break;
    }
    case 1: {
      static constexpr int32_t kEvents[] = {300, 301, 303, 304, 409};
      EncoderSlot& slot = encoders_[Pick(random, kEncoders)];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.encoder == nullptr) return;
      SOAK_LIVE(OVX_V_Engine_SetMsgCallback_MCU, 0, kEvents[Pick(random, std::size(kEvents))], slot.encoder, callback);
      break;
    }
    case 2: {
      static constexpr int32_t kEvents[] = {400, 401, 404, 407, 408, 410, 411, 412, 625};
      DecoderSlot& slot = decoders_[Pick(random, static_cast<uint32_t>(decoders()))];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.decoder == nullptr) return;
      SOAK_LIVE(OVX_V_Engine_SetMsgCallback_MCU, 0, kEvents[Pick(random, std::size(kEvents))], slot.decoder, callback);
      break;
    }
    default: {
      RenderSlot& slot = renders_[Pick(random, kRenders)];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.render == nullptr) return;
      SOAK_LIVE(OVX_V_Engine_SetMsgCallback_MCU, 0, Chance(random, 50) ? 500 : 501, slot.render, callback);
      break;
    }
  }
}

// Works on the engine as a whole, so it takes no slot lock and may run beside any channel
// operation.
void World::OpEngine(Random& random) {
  switch (Pick(random, 4)) {
    case 0: {
      OVX_V_NET_INFO_STATISTICS_MCU info{};
      SOAK_CALL(OVX_V_Engine_GetNetInfoStatistics_MCU, &info);
      break;
    }
    case 1: {
      OVX_V_SEND_NET_INFO_STATS_MCU send{};
      SOAK_CALL(OVX_V_Engine_GetSendNetInfoStats_MCU, static_cast<int32_t>(Pick(random, 40)), &send);
      OVX_V_RECV_NET_INFO_STATS_MCU recv{};
      SOAK_CALL(OVX_V_Engine_GetRecvNetInfoStats_MCU, static_cast<int32_t>(Pick(random, 40)), &recv);
      break;
    }
    case 2: {
      uint32_t count = 0;
      SOAK_CALL(OVX_V_Engine_GetCodecCount_MCU, &count);
      OVX_V_CODEC_INFO_MCU codec{};
      // The index runs from 0 to count, so now and then it is one past the last codec and the
      // engine must refuse it. The extra one also keeps Pick from dividing by zero when the count
      // is 0.
      SOAK_CALL(OVX_V_Engine_EnumCodec_MCU, Pick(random, count + 1), &codec);
      break;
    }
    default: {
      OVX_V_BWE_PARAMS_MCU bwe{};
      bwe.uiBWEMinBitRate = 50;
      bwe.uiBWEBitRate = 100 + Pick(random, 900);
      bwe.uiBWEMaxBitRate = 2000;
      SOAK_CALL(OVX_V_Engine_SetBWEParam_MCU, &bwe);
      char text[OVX_V_LAST_ERROR_LEN_MCU];
      SOAK_CALL(OVX_V_DFX_GetLastErrorMsg_MCU, text, sizeof(text));
      break;
    }
  }
}

// Runs one operation, which takes the slot locks it needs, so many threads may call it together.
// The generator has no lock, so each thread has to bring its own. An encoder operation comes up 3
// times in 24 and deletes once in 24, so about one call in 192 deletes an encoder or finds its
// slot empty.
void World::RandomOperation(Random& random) {
  // Weights: the channels' own operations most, creation and deletion inside them.
  switch (Pick(random, 24)) {
    case 0:
    case 1:
      OpCapture(random);
      break;
    case 2:
    case 3:
    case 4:
      OpEncoder(random);
      break;
    case 5:
    case 6:
      OpEncoderConfigure(random);
      break;
    case 7:
      OpCaptureConnect(random);
      break;
    case 8:
    case 9:
    case 10:
    case 11:
      OpDecoder(random);
      break;
    case 12:
      OpDecoderConfigure(random);
      break;
    case 13:
      OpPair(random);
      break;
    case 14:
    case 15:
    case 16:
      OpRender(random);
      break;
    case 17:
    case 18:
      OpRecorder(random);
      break;
    case 19:
    case 20:
      OpHook(random);
      break;
    case 21:
    case 22:
      OpMessage(random);
      break;
    default:
      OpEngine(random);
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Whole lifetimes

void World::Populate() {
  // Uses the world's own generator, which has no lock, so this must not run on two threads at
  // once. Its order matters: captures come before the encoders that connect to them, and channels
  // before the renders and recorders that use them.
  Random& random = setup_random_;
  for (CaptureSlot& slot : captures_) {
    std::lock_guard<std::mutex> guard(slot.lock);
    CreateCapture(slot, random);
  }
  for (int i = 0; i < kEncoders; ++i) {
    std::lock_guard<std::mutex> guard(encoders_[i].lock);
    CreateEncoder(i, random);
  }
  for (int j = 0; j < decoders(); ++j) {
    std::lock_guard<std::mutex> guard(decoders_[j].lock);
    CreateDecoder(j, random);
  }
  for (int r = 0; r < kRenders; ++r) {
    RenderSlot& slot = renders_[r];
    DecoderSlot& decoder = decoders_[r % decoders()];
    std::scoped_lock guard(slot.lock, decoder.lock);
    CreateRender(r, random);
    if (slot.render == nullptr || decoder.decoder == nullptr) continue;
    // Renders take the decoders in turn. The render is started below even if its stream was
    // refused, so renders without a source run too.
    if (SOAK_CALL(OVX_V_Render_AddStream_MCU, slot.render, decoder.decoder) == 0) slot.stream = r % decoders();
    slot.started = SOAK_LIVE(OVX_V_Render_Start_MCU, slot.render) == 0;
  }
  for (int k = 0; k < kRecorders; ++k) {
    std::lock_guard<std::mutex> guard(recorders_[k].lock);
    CreateRecorder(k);
    if (recorders_[k].recorder == nullptr) continue;
    ConfigureRecorder(k, random);
    if (recorders_[k].configured) SOAK_CALL(OVX_V_Recorder_Start_MCU, recorders_[k].recorder);
  }
}

// Deletes whatever is left and goes on after a failure; &= still makes each call, where && would
// skip the rest. A render that would not delete keeps its handle, so calling this again gives it
// another try.
bool World::Clear() {
  bool ok = true;
  // Consumers first, so that every deletion below also meets channels that are recorded and shown.
  for (int k = 0; k < kRecorders; ++k) {
    std::lock_guard<std::mutex> guard(recorders_[k].lock);
    if (recorders_[k].recorder != nullptr) ok &= DeleteRecorder(k);
  }
  for (int r = 0; r < kRenders; ++r) {
    std::lock_guard<std::mutex> guard(renders_[r].lock);
    if (renders_[r].render != nullptr) ok &= DeleteRender(r);
  }
  for (int i = 0; i < kEncoders; ++i) {
    std::lock_guard<std::mutex> guard(encoders_[i].lock);
    if (encoders_[i].encoder != nullptr) ok &= DeleteEncoder(i);
  }
  for (int j = 0; j < decoders(); ++j) {
    std::lock_guard<std::mutex> guard(decoders_[j].lock);
    if (decoders_[j].decoder != nullptr) ok &= DeleteDecoder(j);
  }
  for (CaptureSlot& slot : captures_) {
    std::lock_guard<std::mutex> guard(slot.lock);
    // Captures go last, when their encoders are gone. A failure here reaches the ledger but not
    // the returned value.
    if (slot.handle != nullptr) DeleteCapture(slot);
  }
  return ok;
}

namespace {

// Creates handles of one kind until the engine refuses; the refusal must come exactly at the limit, with
// OVX_V_ERR_NO_FREE_CHANNEL_MCU, and every handle must delete.
template <typename Create, typename Delete>
bool Probe(const char* kind, int limit, Create create, Delete destroy) {
  std::vector<OVX_V_HANDLE> handles;
  int32_t refusal = 0;
  // Tries once more than the limit: for a limit of 6 the seventh attempt must be the one refused.
  // No handle of this kind may exist beforehand, or the refusal comes early and counts as a fault.
  for (int i = 0; i <= limit; ++i) {
    OVX_V_HANDLE handle = nullptr;
    refusal = create(&handle, i);
    if (refusal != 0) break;
    handles.push_back(handle);
  }
  // If the extra handle was created, the count is one too high and refusal is still 0, so both
  // halves of the test fail. That extra handle is in the list and is deleted with the others.
  bool ok = static_cast<int>(handles.size()) == limit && refusal == OVX_V_ERR_NO_FREE_CHANNEL_MCU;
  if (!ok) {
    std::fprintf(stderr, "ovx_soak: FAULT %s: %zu of %d created, then 0x%08x\n", kind, handles.size(), limit,
                 static_cast<unsigned>(refusal));
  }
  for (OVX_V_HANDLE handle : handles) {
    if (destroy(handle) != 0) {
      std::fprintf(stderr, "ovx_soak: FAULT %s: a probe handle did not delete\n", kind);
      ok = false;
    }
  }
  if (!ok) ledger.Fault("the handle tables do not hold their limits", kind, refusal);
  return ok;
}

}  // namespace

// Has to run while no channels exist. Each probe deletes its handles before the next begins, which
// matters because encoders and decoders draw on the same 58 channels.
bool World::ProbeLimits() {
  bool ok = true;
  if (options_.captures) {
    ok &= Probe(
        "external captures", OVX_V_MAX_CAMERA_HANDLES_MCU,  // the limit of one capture kind
        [](OVX_V_HANDLE* h, int) { return SOAK_CALL(OVX_V_Capture_Create_MCU, h, nullptr, 0); },
        [](OVX_V_HANDLE h) { return SOAK_CALL(OVX_V_Capture_Delete_MCU, h); });
  }
  ok &= Probe(
      "media encoders", OVX_V_MAX_MEDIA_ENCODERS_MCU,
      [](OVX_V_HANDLE* h, int i) { return SOAK_CALL(OVX_V_Encoder_Create_MCU, h, i & 1, i % 2); },
      [](OVX_V_HANDLE h) { return SOAK_CALL(OVX_V_Encoder_Delete_MCU, h); });
  ok &= Probe(
      "RTCP-only encoders", OVX_V_MAX_RTCP_ENCODERS_MCU,
      [](OVX_V_HANDLE* h, int) { return SOAK_CALL(OVX_V_Encoder_Create_MCU, h, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU); },
      [](OVX_V_HANDLE h) { return SOAK_CALL(OVX_V_Encoder_Delete_MCU, h); });
  // The remainder gives the handles all three data types in turn, 0, 1 and 2, so the limit is
  // shown to hold for a mixture of them.
  ok &= Probe(
      "decoders", OVX_V_MAX_DECODER_HANDLES_MCU,
      [](OVX_V_HANDLE* h, int i) { return SOAK_CALL(OVX_V_Decoder_Create_MCU, h, i & 1, i % 3); },
      [](OVX_V_HANDLE h) { return SOAK_CALL(OVX_V_Decoder_Delete_MCU, h); });
  if (options_.renders) {
    // Uses mode 33, which both platforms list among their render modes. The attempt past the limit
    // asks for a window too, so on Windows one more window than the limit is made.
    ok &= Probe(
        "renders", OVX_V_MAX_RENDER_HANDLES_MCU,
        [](OVX_V_HANDLE* h, int i) { return SOAK_CALL(OVX_V_Render_Create_MCU, h, SoakWindow(i), 33); },
        [](OVX_V_HANDLE h) { return SOAK_CALL(OVX_V_Render_Delete_MCU, h); });
  }
  if (options_.recorders) {
    ok &= Probe(
        "recorders", OVX_V_MAX_RECORDER_HANDLES_MCU,
        [](OVX_V_HANDLE* h, int) { return SOAK_CALL(OVX_V_Recorder_Create_MCU, h); },
        [](OVX_V_HANDLE h) { return SOAK_CALL(OVX_V_Recorder_Delete_MCU, h); });
  }
  return ok;
}

}  // namespace soak
