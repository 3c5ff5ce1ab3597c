// The receive side of the coding module over a real NetATE pair, with a stand-in decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "media_file/stream_memory_record.h"
#include "netate/netate.h"
#include "support/simulated_clock.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/video_coding_impl.h"

// Makes the calling thread's allocations through operator new fail while set (refused_new.cc).
void RefuseThreadNews(bool refuse);

namespace ovx_engine {
namespace {

using namespace ovx_v_netate;

constexpr uint8_t kPayloadType = 97;

struct DecoderLog {
  int32_t result = 0;
  std::vector<int32_t> types;
  std::vector<uint32_t> time_stamps;
  std::vector<uint32_t> lengths;
  bool zeros_after_payload = true;  // the receive side pads every payload for parsers that look ahead
  uint32_t width = 64, height = 48;
  // Owned: the picture is kept in a frame of the decoder's, delivered with that frame, and filled with the
  // low byte of its time stamp / 3000; `buffers` are the decoder's buffers as each picture left.
  bool owned = false;
  std::vector<const uint8_t*> buffers;
};
DecoderLog* g_log = nullptr;

class PictureDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, DecodedSizeInfo* info, const FragmentationHeader*, const CodecSpecificInfo*,
                 int64_t, uint8_t) override {
    g_log->types.push_back(image._frameType);
    g_log->time_stamps.push_back(image._timeStamp);
    g_log->lengths.push_back(image._length);
    for (uint32_t i = 0; i < 4; ++i) g_log->zeros_after_payload &= image._buffer[image._length + i] == 0;
    if (g_log->owned) return DecodeOwned(image, info);
    picture_.assign(g_log->width * g_log->height * 3 / 2 + 1, 0x55);
    RawImage out;
    out.buffer = picture_.data();
    out.width = g_log->width;
    out.height = g_log->height;
    out.length = g_log->width * g_log->height * 3 / 2;
    out.size = static_cast<uint32_t>(picture_.size());
    out.time_stamp = image._timeStamp;
    info->width = out.width;
    info->height = out.height;
    if (g_log->result != 0) return g_log->result;
    if (callback_ != nullptr) callback_->Decoded(out);
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  const RawImage* GetLastDecodedImage() const override { return &last_; }

 private:
  // As the built-in decoders deliver: from a frame whose buffer the receiving side may take.
  int32_t DecodeOwned(const EncodedImage& image, DecodedSizeInfo* info) {
    const uint32_t bytes = g_log->width * g_log->height * 3 / 2;
    if (frame_.Size() < bytes) {
      frame_.Free();
      if (frame_.VerifyAndAllocate(bytes) != 0) return -3;
    }
    std::memset(frame_.Buffer(), static_cast<int>(image._timeStamp / 3000 & 0xFF), bytes);
    last_ = RawImage{};
    last_.buffer = frame_.Buffer();
    last_.size = frame_.Size();
    last_.width = g_log->width;
    last_.height = g_log->height;
    last_.length = bytes;
    last_.time_stamp = image._timeStamp;
    info->width = last_.width;
    info->height = last_.height;
    g_log->buffers.push_back(frame_.Buffer());
    callback_->DecodedOwned(last_, frame_);
    if (last_.buffer != frame_.Buffer()) {  // the picture went with the buffer
      last_.buffer = frame_.Buffer();
      last_.size = frame_.Size();
      last_.length = 0;
    }
    return 0;
  }

  VideoFrame frame_;
  DecodedImageCallback* callback_ = nullptr;
  std::vector<uint8_t> picture_;
  RawImage last_;
};

std::unique_ptr<VideoDecoder> PictureFactory(const Clock&, const VideoCodec&, int32_t) {
  return std::make_unique<PictureDecoder>();
}

int32_t GetSettings(void*, NetATEEncoderSettings* s) {
  *s = NetATEEncoderSettings{1000, 30, 48, 64};
  return 0;
}
int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t KeyRequest(void*) { return 0; }
int32_t Reserved() { return -1; }

class Counter : public VCMReceiveCallback,
                public VCMFrameTypeCallback,
                public VCMDecoderIDRRequest,
                public DecoderFreezeCallback,
                public DecodedFrameChangedCallback,
                public DecoderPTChangedCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame) override {
    rendered.push_back(frame.TimeStamp());
    if (keep) {
      // As the channel does: the picture is kept and the frame gets the buffer of the one kept before.
      fills.push_back(frame.Length() != 0 ? frame.Buffer()[frame.Length() - 1] : -1);
      buffers.push_back(frame.Buffer());
      kept.SwapFrame(frame);
    }
    return 0;
  }
  int32_t RequestKeyFrame(FrameType) override { return ++key_requests, 0; }
  int32_t RequestIdr(std::optional<uint32_t>) override { return ++idr_requests, 0; }
  int32_t OnDecoderFreeze(int32_t, int32_t ms) override { return freezes.push_back(ms), 0; }
  int32_t OnDecodeFrameChanged(int32_t, int32_t w, int32_t h) override { return sizes.push_back({w, h}), 0; }
  int32_t OnDecoderPTChanged(int32_t, int32_t type, int32_t pt) override { return codecs.push_back({type, pt}), 0; }
  std::vector<uint32_t> rendered;
  std::vector<std::pair<int32_t, int32_t>> codecs;  // (codec type, payload type) of each new decoder
  std::vector<int32_t> freezes;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  int key_requests = 0, idr_requests = 0;
  bool keep = false;
  VideoFrame kept;
  std::vector<int> fills;
  std::vector<const uint8_t*> buffers;
};

// The ready frame of a recording record, read as the recorder reads it; none when no frame is ready.
struct RecordedFrame {
  std::vector<uint8_t> data;
  RecordFrameInfo info;
};
std::optional<RecordedFrame> ReadRecord(StreamMemoryRecord& record) {
  std::span<const uint8_t> data;
  RecordedFrame frame;
  if (!record.BeginRead(data, frame.info)) return std::nullopt;
  frame.data.assign(data.begin(), data.end());
  record.EndRead();
  return frame;
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyRequest, &clock_, nullptr, Reserved};
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(this, &send_object_, &send_lock_, 0, &cb, 0), 0);
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(this, &recv_object_, &recv_lock_, 1, &cb, 0), 0);
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    send().GetSendParams(&p);
    p.eCodecType = 2;
    p.eH265RtpType = 1;
    p.uiMaxPktLen = 1400;
    p.uiCurBandWidth = 1000;
    p.uiMaxBandWidth = 5000;
    p.uiMinBandWidth = 100;
    p.ucPayloadType = kPayloadType;
    ASSERT_EQ(send().SetSendParams(&p), 0);
    send().SetSending(1);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = 2;
    rp.uiPayloadType = kPayloadType;
    rp.uiCurBitRate = 1000;
    rp.uiMinBitRate = 100;
    rp.uiMaxBitRate = 5000;
    rp.eKeyFrameReqType = 1;
    ASSERT_EQ(recv().SetRecvParams(&rp), 0);

    vcm_.codec_database().SetFactories(nullptr, &PictureFactory);
    vcm_.InitializeReceiver();
    const VideoCodec codec = H265Codec();
    ASSERT_EQ(vcm_.RegisterReceiveCodec(&codec, 1, 0), 0);
    vcm_.RegisterReceiveCallback(&counter_);
    vcm_.RegisterFrameTypeCallback(&counter_);
    vcm_.RegisterDecoderIDRRequest(&counter_);
    vcm_.RegisterDecoderFreezeCallback(&counter_);
    vcm_.RegisterDecodeFrameChangedCallback(&counter_);
  }
  void TearDown() override {
    OVX_V_NetATE_Adapt_Delete(send_object_, send_lock_, 0);
    OVX_V_NetATE_Adapt_Delete(recv_object_, recv_lock_, 1);
  }
  // The receive codec every case registers: H.265 at 64x48 on the test's payload type.
  static VideoCodec H265Codec() {
    VideoCodec codec;
    codec.codecType = kVideoCodecH265Dec;
    std::strcpy(codec.plName, "H265");
    codec.plType = kPayloadType;
    codec.width = 64;
    codec.height = 48;
    return codec;
  }
  // A whole key frame of one IDR unit, in key_unit_, on the registered payload type.
  EncodedImage KeyImage() {
    EncodedImage image(key_unit_, sizeof(key_unit_), sizeof(key_unit_));
    image._completeFrame = 1;
    image._frameType = kEncKeyFrame;
    image._payloadType = kPayloadType;
    return image;
  }
  // Decodes the image as one whole frame with the given time stamp, as the decoding thread does.
  int32_t DecodeAt(EncodedImage& image, uint32_t time_stamp) {
    image._timeStamp = time_stamp;
    VCMFrameBuffer frame(image);
    frame._length = image._length;
    frame.payload_type = kPayloadType;
    return vcm_.DecodeFrame(frame, 0, false);
  }
  OVXVideoSendNetATE& send() { return *static_cast<OVXVideoSendNetATE*>(send_object_); }
  OVXVideoRecvNetATE& recv() { return *static_cast<OVXVideoRecvNetATE*>(recv_object_); }

  // One H.265-shaped frame through NetATE; the NetATE frame type as given.
  void Put(uint32_t netate_type) {
    std::vector<uint8_t> frame;
    auto unit = [&](std::initializer_list<uint8_t> header, size_t size) {
      const uint8_t sc[4] = {0, 0, 0, 1};
      frame.insert(frame.end(), sc, sc + 4);
      std::vector<uint8_t> u(header);
      while (u.size() < size) u.push_back(static_cast<uint8_t>(0x11 + u.size()));
      frame.insert(frame.end(), u.begin(), u.end());
    };
    if (netate_type == 3) {
      unit({0x40, 0x01}, 20);
      unit({0x42, 0x01}, 30);
      unit({0x44, 0x01}, 8);
      unit({0x26, 0x01}, 300);
    } else if (netate_type == 4) {
      unit({0x00, 0x01}, 200);  // TRAIL_N: nothing predicts from it
    } else {
      unit({0x02, 0x01}, 200);
    }
    NetATEFrameInfo info{netate_type, ts_ += 3000, 64, 48, 0, 0, 0};
    uint32_t drop = 0;
    ASSERT_EQ(send().Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop), 0);
  }
  // Moves packets across and runs the decoding thread's calls for `ms` of simulated time.
  std::vector<int32_t> Run(int ms) {
    std::vector<int32_t> results;
    for (int i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      Carry();
      results.push_back(vcm_.Decode(50u));
    }
    return results;
  }
  void Carry() {
    uint8_t buffer[1500];
    uint32_t length = 0;
    for (int k = 0; k < 100; ++k) {
      send().Send_GetRTP(buffer, &length);
      if (length == 0) break;
      recv().Recv_PutRTP(buffer, length, static_cast<uint32_t>(clock_.NowMs()), 0);
    }
  }

  ovx_test::SimulatedClock clock_;
  DecoderLog log_;
  void* send_object_ = nullptr;
  void* recv_object_ = nullptr;
  NetATELock* send_lock_ = nullptr;
  NetATELock* recv_lock_ = nullptr;
  VideoCodingModuleImpl vcm_{3, kVcmReceiveChannel, clock_};
  Counter counter_;
  uint32_t ts_ = 0;
  uint8_t key_unit_[8] = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x80};
};

TEST_F(ReceiveTest, WithoutNetAteOrItsFramesDecodeReportsIt) {
  EXPECT_EQ(vcm_.Decode(50u), kVcmBadArgument);
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  EXPECT_EQ(vcm_.Decode(50u), 0);
  clock_.AdvanceMs(1400);
  EXPECT_EQ(vcm_.Decode(50u), 0);
  clock_.AdvanceMs(200);
  EXPECT_EQ(vcm_.Decode(50u), kVcmNoFrameTimeout);
  EXPECT_EQ(vcm_.Decode(50u), kVcmNoFrameTimeout);
}

// With no memory for a received frame the call answers -3 and NetATE keeps the frame: it is decoded once
// memory is back.
TEST_F(ReceiveTest, AFrameWithoutMemoryIsTakenLater) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  Put(3);
  clock_.AdvanceMs(1);
  Carry();
  RefuseThreadNews(true);
  const int32_t refused = vcm_.Decode(50u);
  RefuseThreadNews(false);
  EXPECT_EQ(refused, kVcmNoMemory);
  EXPECT_TRUE(log_.time_stamps.empty());
  Run(40);
  EXPECT_EQ(log_.time_stamps.size(), 1u);
}

TEST_F(ReceiveTest, FramesAreDecodedWithTheirTypesAndRendered) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  EXPECT_EQ(vcm_.ReceiveCodecType(), kVideoCodecH265Dec);
  Put(3);
  Run(40);
  Put(6);
  Run(40);
  Put(4);
  Run(40);
  ASSERT_EQ(log_.types.size(), 3u);
  // NetATE calls every H.265 delta frame a reference (6): it reaches the decoder as 3.
  EXPECT_EQ(log_.types, (std::vector<int32_t>{kEncKeyFrame, kEncRefDeltaFrame, kEncRefDeltaFrame}));
  EXPECT_EQ(counter_.rendered, log_.time_stamps);
  // Each picture's size is reported; the channel tells a change of size, or of stream, from them.
  EXPECT_EQ(counter_.sizes, (std::vector<std::pair<int32_t, int32_t>>(3, {64, 48})));
  int32_t w = 0, h = 0;
  vcm_.GetDecodedSize(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
}

TEST_F(ReceiveTest, FreezeNotificationAfterAGapOfMoreThan200ms) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  Put(3);
  Run(20);
  Put(6);
  Run(199);
  EXPECT_TRUE(counter_.freezes.empty());
  clock_.AdvanceMs(250);
  Put(6);
  Run(20);
  ASSERT_EQ(counter_.freezes.size(), 1u);
  EXPECT_GT(counter_.freezes[0], 200);
}

TEST_F(ReceiveTest, ZeroSizedPictureReportLeavesTheSize) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  Put(3);
  Run(40);
  vcm_.UpdateDecodedInfo(0, 240, 1);
  int32_t w = 0, h = 0;
  vcm_.GetDecodedSize(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
}

TEST_F(ReceiveTest, RecordingWaitsForAKeyFrameAndSkipsOversizeFrames) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  StreamMemoryRecord small(100);
  vcm_.InitRecordParams(&small);
  vcm_.StartRecord(0);
  Put(3);
  Run(40);
  EXPECT_FALSE(ReadRecord(small));  // the key frame is past the recorder's limit: skipped
  EXPECT_EQ(small.capacity(), 0u);
  StreamMemoryRecord record(4096);
  vcm_.InitRecordParams(&record);
  const int requests = counter_.key_requests;
  Put(6);
  Run(40);
  EXPECT_EQ(counter_.key_requests, requests + 1);  // still waiting for a key frame
  Put(3);
  Run(40);
  const auto frame = ReadRecord(record);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->info.key_frame);
  EXPECT_STREQ(frame->info.codec.plName, "H265");  // the receive codec's name, which picks the file's handler
  EXPECT_GT(frame->data.size(), 300u);
  EXPECT_EQ(record.capacity(), frame->data.size());  // grown to the frame, not to the limit

  // A frame the recorder has not read when the next one comes is lost; the frames after it wait for a key
  // frame, which the module asks the sender for.
  Put(6);
  Run(40);
  EXPECT_TRUE(ReadRecord(record));
  const int before_loss = counter_.key_requests;
  Put(6);
  Run(40);  // not read
  Put(6);
  Run(40);
  EXPECT_EQ(counter_.key_requests, before_loss);
  Put(6);
  Run(40);
  EXPECT_EQ(counter_.key_requests, before_loss + 1);
  EXPECT_FALSE(ReadRecord(record));
  Put(3);
  Run(40);
  const auto next = ReadRecord(record);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->info.key_frame);
  vcm_.InitRecordParams(nullptr);
}

// The channel is handed the decoder's own buffer, not a copy, and gives one back; every picture arrives
// whole, and received frames that reuse the buffer of a larger one carry only their own payload.
TEST_F(ReceiveTest, PicturesTravelInTheDecodersBufferAndFramesReuseTheirs) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  log_.owned = true;
  counter_.keep = true;
  Put(3);
  Run(40);
  for (int i = 0; i < 3; ++i) {
    Put(6);
    Run(40);
  }
  ASSERT_EQ(log_.time_stamps.size(), 4u);
  EXPECT_EQ(counter_.buffers, log_.buffers);
  std::vector<int> expected;
  for (uint32_t ts : log_.time_stamps) expected.push_back(static_cast<int>(ts / 3000 & 0xFF));
  EXPECT_EQ(counter_.fills, expected);
  EXPECT_EQ(log_.lengths, (std::vector<uint32_t>{374, 204, 204, 204}));
  EXPECT_TRUE(log_.zeros_after_payload);

  // A raw recording copies the picture from the decoder after decoding: that picture stays with the
  // decoder and the channel gets a copy.
  StreamMemoryRecord record;
  vcm_.InitRecordParams(&record);
  vcm_.StartRecord(1);
  Put(6);
  Run(40);
  ASSERT_EQ(log_.time_stamps.size(), 5u);
  const auto frame = ReadRecord(record);
  ASSERT_TRUE(frame);
  const uint8_t fill = static_cast<uint8_t>(log_.time_stamps.back() / 3000);
  ASSERT_EQ(frame->data.size(), 64u * 48 * 3 / 2);
  EXPECT_EQ(frame->data.front(), fill);
  EXPECT_EQ(frame->data.back(), fill);
  EXPECT_NE(counter_.buffers.back(), log_.buffers.back());
  EXPECT_EQ(counter_.fills.back(), fill);
  vcm_.InitRecordParams(nullptr);
}

// A raw recording follows the stream up in size: each picture handed on is that picture, whole, under its
// own size, up to the recorder's 1 MiB; a larger one is not copied, and the record's buffer holds what the
// largest picture it took needed.
TEST_F(ReceiveTest, RawRecordingOfAGrowingStreamHandsOnEachPictureWhole) {
  log_.owned = true;
  StreamMemoryRecord record;
  vcm_.InitRecordParams(&record);
  vcm_.StartRecord(1);
  EncodedImage image = KeyImage();
  uint32_t ts = 0;
  for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{1280u, 720u}, std::pair{320u, 240u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    log_.width = w;
    log_.height = h;
    ASSERT_EQ(DecodeAt(image, ts += 3000), 0);
    const auto frame = ReadRecord(record);  // as the recorder takes it
    const uint32_t bytes = w * h * 3 / 2;
    if (bytes > kRecordFrameBytes) {
      EXPECT_FALSE(frame);
      continue;
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->info.codec.width, w);
    EXPECT_EQ(frame->info.codec.height, h);
    EXPECT_EQ(frame->info.time_stamp, ts);
    ASSERT_EQ(frame->data.size(), bytes);
    const uint8_t fill = static_cast<uint8_t>(ts / 3000);
    EXPECT_EQ(frame->data.front(), fill);
    EXPECT_EQ(frame->data.back(), fill);
  }
  EXPECT_EQ(record.capacity(), 320u * 240 * 3 / 2);
  vcm_.InitRecordParams(nullptr);
}

// A channel that keeps no picture (no renderer) hands the buffer back: the decoder decodes every picture
// into the same one.
TEST_F(ReceiveTest, APictureTheChannelDoesNotKeepLeavesItsBufferWithTheDecoder) {
  vcm_.SetRecvNetATE(&recv(), recv_lock_);
  log_.owned = true;
  Put(3);
  Run(40);
  for (int i = 0; i < 3; ++i) {
    Put(6);
    Run(40);
  }
  ASSERT_EQ(log_.buffers.size(), 4u);
  EXPECT_EQ(counter_.rendered.size(), 4u);
  for (const uint8_t* buffer : log_.buffers) EXPECT_EQ(buffer, log_.buffers.front());
}

TEST_F(ReceiveTest, UnregisteredPayloadTypeIsAnErrorAndVideoResumes) {
  EncodedImage image = KeyImage();
  image._payloadType = 55;  // nothing registered for it
  image._timeStamp = 3000;
  VCMFrameBuffer frame(image);
  frame._length = image._length;
  frame.payload_type = 55;
  EXPECT_LT(vcm_.DecodeFrame(frame, 0, false), 0);
  EXPECT_TRUE(log_.types.empty());
  VCMFrameBuffer good(image);
  good._length = image._length;
  good.payload_type = kPayloadType;
  EXPECT_EQ(vcm_.DecodeFrame(good, 0, false), 0);
  EXPECT_EQ(counter_.rendered.size(), 1u);
}

// A frame of another payload type gives the old decoder up before the new one is made. With no memory for the
// new one the module is left with no decoder (never the old one), its getters answer as without one, and the
// next frame of that type makes it.
TEST_F(ReceiveTest, ADecoderThatCannotBeMadeOnAPayloadSwitchIsTriedAgain) {
  constexpr uint8_t kOtherPayloadType = 98;
  VideoCodec other;
  other.codecType = kVideoCodecH264Dec;
  other.plType = kOtherPayloadType;
  other.width = 64;
  other.height = 48;
  ASSERT_EQ(vcm_.RegisterReceiveCodec(&other, 1, 0), 0);
  EncodedImage image = KeyImage();
  ASSERT_EQ(DecodeAt(image, 3000), 0);
  const auto other_frame = [&](uint32_t time_stamp) {
    image._timeStamp = time_stamp;
    auto frame = std::make_unique<VCMFrameBuffer>(image);
    frame->_length = image._length;
    frame->payload_type = kOtherPayloadType;
    return frame;
  };
  const std::unique_ptr<VCMFrameBuffer> first = other_frame(6000);
  int32_t refused = 0;
  bool threw = false;
  RefuseThreadNews(true);
  try {
    refused = vcm_.DecodeFrame(*first, 0, false);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  RefuseThreadNews(false);
  EXPECT_FALSE(threw);
  EXPECT_LT(refused, 0);
  EXPECT_EQ(log_.time_stamps.size(), 1u);
  float rate = -1;
  EXPECT_EQ(vcm_.GetDecFrameRate(0, &rate), 0);
  uint16_t profile = 0;
  EXPECT_EQ(vcm_.GetVideoProfile(&profile), -1);
  EXPECT_EQ(vcm_.ResetDecoder(), 0);
  EXPECT_EQ(vcm_.Process(), 0);
  EXPECT_EQ(vcm_.DecodeFrame(*other_frame(9000), 0, false), 0);
  ASSERT_EQ(log_.time_stamps.size(), 2u);
  EXPECT_EQ(log_.time_stamps.back(), 9000u);
}

// The channel hears of a new decoder when a frame's payload type brings another codec, and only then: not for
// frames of the current one, nor for one nothing is registered for, nor once it has deregistered.
TEST_F(ReceiveTest, ANewCodecIsToldWithItsPayloadType) {
  constexpr uint8_t kOtherPayloadType = 98;
  VideoCodec other = H265Codec();
  other.codecType = kVideoCodecH264Dec;
  std::strcpy(other.plName, "H264");
  other.plType = kOtherPayloadType;
  ASSERT_EQ(vcm_.RegisterReceiveCodec(&other, 1, 0), 0);
  vcm_.RegisterDecoderPTChangedCallback(&counter_);
  EncodedImage image = KeyImage();
  auto decode = [&](uint8_t payload_type, uint32_t time_stamp) {
    image._timeStamp = time_stamp;
    VCMFrameBuffer frame(image);
    frame._length = image._length;
    frame.payload_type = payload_type;
    vcm_.DecodeFrame(frame, 0, false);
  };
  decode(kPayloadType, 3000);
  decode(kPayloadType, 6000);
  decode(kOtherPayloadType, 9000);
  decode(55, 12000);
  decode(kPayloadType, 15000);
  const std::vector<std::pair<int32_t, int32_t>> told = {
      {kVideoCodecH265Dec, kPayloadType}, {kVideoCodecH264Dec, kOtherPayloadType}, {kVideoCodecH265Dec, kPayloadType}};
  EXPECT_EQ(counter_.codecs, told);
  EXPECT_EQ(vcm_.DeregisterDecoderPTChangedCallback(), 0);
  decode(kOtherPayloadType, 18000);
  EXPECT_EQ(counter_.codecs, told);
}

// The raw picture holder takes the decoder's last picture and lets go of it; taking or letting go again is
// harmless. A picture whose bytes went with the frame the channel kept leaves the holder its size alone.
TEST_F(ReceiveTest, TheRawPictureHolderTakesTheLastPictureAndLetsGo) {
  EXPECT_EQ(vcm_.GetDecodeRawImage(), kVcmError);  // no decoder yet
  EXPECT_FALSE(vcm_.decode_raw_image().has_value());
  log_.owned = true;
  EncodedImage image = KeyImage();
  ASSERT_EQ(DecodeAt(image, 3000), 0);
  ASSERT_EQ(vcm_.GetDecodeRawImage(), 0);
  std::optional<RawImage> held = vcm_.decode_raw_image();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->width, 64u);
  EXPECT_EQ(held->height, 48u);
  EXPECT_EQ(held->time_stamp, 3000u);
  EXPECT_EQ(held->length, 64u * 48 * 3 / 2);
  EXPECT_EQ(held->size, held->length);
  ASSERT_FALSE(log_.buffers.empty());
  EXPECT_EQ(held->buffer, log_.buffers.back());
  EXPECT_EQ(held->buffer[0], 1);  // the picture of 3000
  EXPECT_EQ(vcm_.GetDecodeRawImage(), 0);
  EXPECT_EQ(vcm_.FreeDecodeRawImage(), 0);
  EXPECT_EQ(vcm_.FreeDecodeRawImage(), 0);
  EXPECT_FALSE(vcm_.decode_raw_image().has_value());

  counter_.keep = true;
  ASSERT_EQ(DecodeAt(image, 6000), 0);
  ASSERT_EQ(vcm_.GetDecodeRawImage(), 0);
  held = vcm_.decode_raw_image();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->width, 64u);
  EXPECT_EQ(held->time_stamp, 6000u);
  EXPECT_EQ(held->buffer, nullptr);
  EXPECT_EQ(held->length, 0u);
  vcm_.FreeDecodeRawImage();
}

// The application registers the receive codec again (a new decoder setting) while the decoding thread runs.
TEST_F(ReceiveTest, ReceiveCodecRegisteredWhileDecoding) {
  EncodedImage image = KeyImage();
  std::atomic<bool> done{false};
  std::thread decoding([&] {
    for (uint32_t n = 1; n <= 300; ++n) {
      DecodeAt(image, n * 3000);
    }
    done.store(true);
  });
  const VideoCodec codec = H265Codec();
  while (!done.load()) ASSERT_EQ(vcm_.RegisterReceiveCodec(&codec, 1, 0), 0);
  decoding.join();
  EXPECT_FALSE(counter_.rendered.empty());
  EXPECT_EQ(vcm_.ReceiveCodecType(), kVideoCodecH265Dec);
}

// A recording runs while the application keeps setting the receive codec: what the recorder learns of the
// codec is taken with the frame it records, never read while the application writes it.
TEST_F(ReceiveTest, ReceiveCodecSetWhileRecording) {
  for (const int32_t raw_mode : {0, 1}) {
    SCOPED_TRACE(raw_mode);
    log_.owned = true;  // as the built-in decoders deliver: the recorder reads the picture the decoder keeps
    StreamMemoryRecord record;
    vcm_.InitRecordParams(&record);
    vcm_.StartRecord(raw_mode);
    EncodedImage image = KeyImage();
    std::atomic<bool> done{false};
    std::atomic<int> registered{0};
    std::thread application([&] {
      const VideoCodec codec = H265Codec();
      while (!done.load()) {
        if (vcm_.RegisterReceiveCodec(&codec, 1, 0) == 0) registered.fetch_add(1);
      }
    });
    const size_t rendered_before = counter_.rendered.size();
    constexpr uint32_t kFrames = 300;
    for (uint32_t n = 1; n <= kFrames; ++n) {
      // Each frame follows a registration of its own, so that the two threads interleave throughout.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (registered.load() < static_cast<int>(n) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
      }
      if (registered.load() < static_cast<int>(n)) {
        ADD_FAILURE() << "the application thread stopped registering";
        break;
      }
      DecodeAt(image, n * 3000);
    }
    done.store(true);
    application.join();
    vcm_.StopRecord();
    EXPECT_EQ(counter_.rendered.size() - rendered_before, kFrames);
    // The last frame was recorded, with the picture's size.
    const auto frame = ReadRecord(record);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->info.time_stamp, kFrames * 3000);
    EXPECT_EQ(frame->data.size(), raw_mode != 0 ? 64u * 48 * 3 / 2 : sizeof(key_unit_));
    EXPECT_EQ(frame->info.codec.width, 64);
    EXPECT_EQ(frame->info.codec.height, 48);
    vcm_.InitRecordParams(nullptr);
  }
}

// The frame-taking form of the KRTP transport mode.
TEST_F(ReceiveTest, FrameTakingDecode) {
  EncodedImage image = KeyImage();
  image._timeStamp = 3000;
  int32_t need_key = -1;
  EXPECT_EQ(vcm_.Decode(1, &image, &need_key), 0);
  EXPECT_EQ(need_key, 0);
  ASSERT_EQ(counter_.rendered.size(), 1u);
  // A decoder that cannot go on without a key frame makes the channel ask its stream for one.
  log_.result = -404;
  image._timeStamp = 6000;
  image._frameType = kEncRefDeltaFrame;
  EXPECT_EQ(vcm_.Decode(1, &image, &need_key), 0);
  EXPECT_EQ(need_key, 1);
  EXPECT_GT(counter_.idr_requests, 0);
  // Without frames for more than 1.5 s the call reports it.
  clock_.AdvanceMs(1600);
  EXPECT_EQ(vcm_.Decode(0, nullptr, &need_key), kVcmNoFrameTimeout);
}

// The frame-taking form decodes in a frame buffer it keeps: a frame after a longer one carries its own
// length and the zeros after it, not the longer frame's bytes.
TEST_F(ReceiveTest, FrameTakingDecodeOfFramesLongAndShort) {
  uint32_t time_stamp = 3000;
  for (const uint32_t length : {3000u, 8u, 400u, 9u, 6000u, 12u}) {
    std::vector<uint8_t> au(length, 0x41);
    const uint8_t start[] = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x80};
    std::memcpy(au.data(), start, std::min<size_t>(length, sizeof(start)));
    EncodedImage image(au.data(), length, length);
    image._completeFrame = 1;
    image._frameType = kEncKeyFrame;
    image._payloadType = kPayloadType;
    image._timeStamp = time_stamp;
    time_stamp += 3000;
    int32_t need_key = -1;
    EXPECT_EQ(vcm_.Decode(1, &image, &need_key), 0);
  }
  EXPECT_EQ(log_.lengths, (std::vector<uint32_t>{3000, 8, 400, 9, 6000, 12}));
  EXPECT_TRUE(log_.zeros_after_payload);
}

// The process thread counts the seconds without decoded data while the application reads the statistics.
TEST_F(ReceiveTest, SecondsWithoutDataCountedWhileStatisticsAreRead) {
  constexpr uint32_t kSeconds = 2000;
  std::atomic<bool> reading{false}, done{false};
  std::thread process([&] {
    while (!reading.load()) std::this_thread::yield();
    for (uint32_t i = 0; i < kSeconds; ++i) {
      clock_.AdvanceMs(VideoCodingModuleImpl::kStatusPeriodMs);
      vcm_.Process();
      std::this_thread::yield();
    }
    done.store(true);
  });
  uint32_t last = 0;
  reading.store(true);
  while (!done.load()) {
    VCMDecoderStatistics stats;
    ASSERT_EQ(vcm_.GetChrDecoderStatistics(&stats), 0);
    EXPECT_GE(stats.noDecDataCnt, last);
    last = stats.noDecDataCnt;
  }
  process.join();
  VCMDecoderStatistics stats;
  ASSERT_EQ(vcm_.GetChrDecoderStatistics(&stats), 0);
  EXPECT_EQ(stats.noDecDataCnt, kSeconds);
}

}  // namespace
}  // namespace ovx_engine
