#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/wait.h"
#include "video_processing/segmentation/ipc.h"
#include "video_processing/segmentation/seg_messages.h"
#include "video_processing/segmentation/share_memory_channel.h"

namespace ovx_engine {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

// The ring's header words, read through a second mapping as the other process would see them.
struct Header {
  uint32_t read, write, end, capacity;
};
Header ReadHeader(const std::string& suffix) {
  auto view = seg::SharedMemory::Open(ShareMemoryChannel::MappingName(suffix));
  Header h{};
  std::memcpy(&h, view->data(), sizeof(h));
  return h;
}
void WriteHeaderWord(const std::string& suffix, int index, uint32_t value) {
  auto view = seg::SharedMemory::Open(ShareMemoryChannel::MappingName(suffix));
  std::memcpy(view->data() + 4 * index, &value, 4);
}

TEST(ShareMemoryChannel, RecordsWrapAtTheEndMark) {
  const std::string suffix = seg::CreateGuid() + "2";
  ShareMemoryChannel reader(suffix, 64);
  ShareMemoryChannel writer(suffix, 0);
  ASSERT_TRUE(reader.is_open());
  ASSERT_TRUE(writer.is_open());
  uint8_t type = 0;
  std::vector<uint8_t> got;
  EXPECT_FALSE(writer.WritePacket(1, {}));              // nothing to write
  EXPECT_FALSE(writer.WritePacket(1, Bytes(59, 0)));    // 64 bytes with its header: never fits
  ASSERT_TRUE(writer.WritePacket(1, Bytes(35, 0xA1)));  // 40 bytes at 0
  ASSERT_TRUE(reader.ReadPacket(type, got));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(got, Bytes(35, 0xA1));
  // Empty ring, write position 40: a 30-byte record does not fit before the end, and being shorter than the
  // read position 40 it goes to 0 while the end mark keeps 40.
  ASSERT_TRUE(writer.WritePacket(2, Bytes(25, 0xB2)));
  Header h = ReadHeader(suffix);
  EXPECT_EQ(h.write, 30u);
  EXPECT_EQ(h.end, 40u);
  EXPECT_FALSE(reader.ReadPacket(type, got));  // meets the end mark: back to the start
  h = ReadHeader(suffix);
  EXPECT_EQ(h.read, 0u);
  EXPECT_EQ(h.end, 64u);
  ASSERT_TRUE(reader.ReadPacket(type, got));
  EXPECT_EQ(type, 2);
  EXPECT_EQ(got, Bytes(25, 0xB2));
  // A record that ends exactly at the capacity puts the write position at 0.
  ASSERT_TRUE(writer.WritePacket(3, Bytes(29, 0xC3)));  // 30..64
  h = ReadHeader(suffix);
  EXPECT_EQ(h.write, 0u);
  EXPECT_EQ(h.end, 64u);
  ASSERT_TRUE(reader.ReadPacket(type, got));
  EXPECT_EQ(got.size(), 29u);
  EXPECT_FALSE(reader.ReadPacket(type, got));  // empty
}

TEST(ShareMemoryChannel, AFullRingRefusesAndABadHeaderEmptiesIt) {
  const std::string suffix = seg::CreateGuid() + "2";
  ShareMemoryChannel reader(suffix, 64);
  ShareMemoryChannel writer(suffix, 0);
  ASSERT_TRUE(writer.WritePacket(1, Bytes(25, 1)));
  ASSERT_TRUE(writer.WritePacket(1, Bytes(25, 2)));
  EXPECT_FALSE(writer.WritePacket(1, Bytes(10, 3)));  // would reach the read position
  // A length that runs past the data, as a broken or hostile writer could leave it.
  WriteHeaderWord(suffix, 0, 0);
  {
    auto view = seg::SharedMemory::Open(ShareMemoryChannel::MappingName(suffix));
    const uint32_t huge = 1000;
    std::memcpy(view->data() + 16, &huge, 4);
  }
  uint8_t type;
  std::vector<uint8_t> got;
  EXPECT_FALSE(reader.ReadPacket(type, got));
  Header h = ReadHeader(suffix);
  EXPECT_EQ(h.read, 0u);
  EXPECT_EQ(h.write, 0u);
  EXPECT_EQ(h.end, 64u);
  // A capacity word that no longer matches the mapping is not believed either.
  WriteHeaderWord(suffix, 3, 1 << 30);
  EXPECT_FALSE(writer.WritePacket(1, Bytes(8, 1)));
  EXPECT_FALSE(reader.ReadPacket(type, got));
  EXPECT_EQ(ReadHeader(suffix).capacity, 64u);
  // A read position past the end mark cannot come from a consistent ring: it is emptied too, so the next
  // record gets through instead of the ring staying jammed.
  ASSERT_TRUE(writer.WritePacket(1, Bytes(10, 4)));
  WriteHeaderWord(suffix, 2, 8);
  WriteHeaderWord(suffix, 0, 12);
  EXPECT_FALSE(reader.ReadPacket(type, got));
  h = ReadHeader(suffix);
  EXPECT_EQ(h.read, 0u);
  EXPECT_EQ(h.end, 64u);
  ASSERT_TRUE(writer.WritePacket(1, Bytes(10, 5)));
  ASSERT_TRUE(reader.ReadPacket(type, got));
  EXPECT_EQ(got, Bytes(10, 5));
}

TEST(SegMessages, MasksAreValidatedAndClamped) {
  const float values[4] = {-1.0f, 0.5f, 2.0f, std::nanf("")};
  const auto message = seg::BuildMaskMessage(2, 2, 7, values);
  const auto mask = seg::ParseMaskMessage(message);
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(mask->sequence, 7u);
  EXPECT_EQ(mask->values, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f}));
  EXPECT_FALSE(seg::ParseMaskMessage(seg::BuildMaskMessage(1, 4, 7, values)).has_value());  // under 2
  EXPECT_FALSE(seg::ParseMaskMessage(seg::BuildMaskMessage(4, 4, 7, values)).has_value());  // short payload
  EXPECT_FALSE(seg::ParseMaskMessage(message, 160, 90).has_value());                        // size changed
  const auto command = seg::ParseCommandMessage(seg::BuildCommandMessage({seg::kInitialise, 2, "c", "m", 1, 2, 3}));
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->model_path, "m");
  EXPECT_EQ(command->post_event, 3u);
}

// The test helper as a real child process, over real shared memory.
class SegHelper : public testing::Test {
 protected:
  void Start(const std::string& behaviour) {
    guid_ = seg::CreateGuid();
    inbox_ = std::make_unique<ShareMemoryChannel>(guid_ + "2", 409600);
    process_event_ = seg::NamedEvent::OpenOrCreate(seg::ProcessEventName(guid_));
    post_event_ = seg::NamedEvent::OpenOrCreate(seg::PostEventName(guid_));
    ASSERT_TRUE(inbox_->is_open());
    seg::ChildProcess::StartError error;
    helper_ = seg::ChildProcess::Start(OVX_SEG_TEST_HELPER, guid_, &error);
    ASSERT_NE(helper_, nullptr);
    auto ready = Next(seg::kCallbackMessage);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(seg::ParseCallbackMessage(*ready)->kind, seg::kLogText);
    Send(seg::kCommandMessage, seg::BuildCommandMessage({seg::kInitialise, 1, "coords", behaviour, 0, 0, 0}));
  }
  void TearDown() override {
    if (helper_ != nullptr) helper_->Terminate();
    ShareMemoryChannel::RemoveStale(guid_ + "1");
  }
  bool Send(uint8_t type, const std::vector<uint8_t>& payload) {
    const bool ok = ShareMemoryChannel::SendToPeer(guid_ + "1", type, payload);
    process_event_->Set();
    return ok;
  }
  // The next message of that type, waiting on the post event with a long limit.
  std::optional<std::vector<uint8_t>> Next(uint8_t wanted) {
    const auto until = std::chrono::steady_clock::now() + ovx_test::kHangGuard;
    std::vector<uint8_t> payload;
    uint8_t type;
    while (std::chrono::steady_clock::now() < until) {
      while (inbox_->ReadPacket(type, payload) || inbox_->ReadPacket(type, payload)) {
        if (type == wanted) return payload;
      }
      post_event_->Wait(100);
    }
    return std::nullopt;
  }
  static std::vector<uint8_t> GreenSquareFrame() {
    std::vector<uint8_t> planes(3 * seg::kSegPlane, 30);  // dark grey
    for (int y = 40; y < 100; ++y) {
      for (int x = 100; x < 200; ++x) planes[seg::kSegPlane + static_cast<size_t>(y) * seg::kSegWidth + x] = 220;
    }
    return planes;
  }

  std::string guid_;
  std::unique_ptr<ShareMemoryChannel> inbox_;
  std::unique_ptr<seg::NamedEvent> process_event_, post_event_;
  std::unique_ptr<seg::ChildProcess> helper_;
};

TEST_F(SegHelper, AnswersEachFrameWithItsOwnMask) {
  Start("model");
  auto prepared = Next(seg::kCallbackMessage);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(seg::ParseCallbackMessage(*prepared)->kind, seg::kPrepared);
  for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
    ASSERT_TRUE(Send(seg::kFrameMessage, seg::BuildFrameMessage({1280, 720, sequence}, GreenSquareFrame())));
    auto payload = Next(seg::kMaskMessage);
    ASSERT_TRUE(payload.has_value());
    const auto mask = seg::ParseMaskMessage(*payload, 160, 90);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(mask->sequence, sequence);
    EXPECT_EQ(mask->values[35 * 160 + 75], 1.0f);  // inside the square
    EXPECT_EQ(mask->values[5 * 160 + 5], 0.0f);
  }
  Send(seg::kCommandMessage, seg::BuildCommandMessage({seg::kUninitialise}));
  ovx_test::WaitUntil([&] { return !helper_->Running(); });
  EXPECT_FALSE(helper_->Running());
}

TEST_F(SegHelper, RefusedModelsAndDeathsAreSeen) {
  Start("fail");
  auto answer = Next(seg::kCallbackMessage);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(seg::ParseCallbackMessage(*answer)->kind, seg::kErrorText);
  EXPECT_TRUE(helper_->Running());
  helper_->Terminate();
  EXPECT_FALSE(helper_->Running());
  // A killed helper leaves its ring's name behind on this system until it is cleared.
  ShareMemoryChannel::RemoveStale(guid_ + "1");
  EXPECT_FALSE(ShareMemoryChannel::PeerExists(guid_ + "1"));
}

}  // namespace
}  // namespace ovx_engine
