/*
 * Writes small AVI files through AviFile, then parses them back from disk and compares sizes,
 * flags, chunk ids and payloads with hand-computed values. Each test describes its streams first,
 * since Create() refuses a file without one, and then creates, writes, closes and reads back. The
 * small stream builders supply the rates and sample sizes from which the expected header values
 * follow. Further tests cover what Create() does with a name that is already occupied and with
 * names it rejects.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media_file/avi_file.h"
#include "media_file/riff_reader.h"
#include "support/planted_file.h"
#include "support/temp_path.h"

namespace ovx_engine {
namespace {

std::string TempPath(const char* name) { return ovx_test::TempPath(std::string("ovx_avi_") + name + ".avi").string(); }

AviStreamHeader Video(uint32_t handler = MakeFourCC("H264")) {
  AviStreamHeader h;
  h.fcc_type = MakeFourCC("vids");
  h.fcc_handler = handler;
  h.scale = 1;
  h.rate = 30;
  h.right = 64;
  h.bottom = 48;
  return h;
}

// The two-byte sample size matters to the checks: the stream length in the header is counted in
// units of it.
AviStreamHeader Audio() {
  AviStreamHeader h;
  h.fcc_type = MakeFourCC("auds");
  h.scale = 1;
  h.rate = 8000;
  h.sample_size = 2;
  return h;
}

// The fields agree with each other and with Audio(): one 16-bit channel gives 2-byte blocks, and
// 8000 of them a second make 16000 bytes.
AviWaveFormat Pcm() {
  AviWaveFormat w;
  w.format_tag = 1;
  w.channels = 1;
  w.samples_per_second = 8000;
  w.average_bytes_per_second = 16000;
  w.block_align = 2;
  w.bits_per_sample = 16;
  return w;
}

TEST(AviFileTest, EmptyVideoFileHasItsHeadersInTheFirst2048Bytes) {
  const std::string path = TempPath("empty");
  AviFile avi;
  ASSERT_EQ(avi.SetVideoStream(Video(), AviBitmapHeader{}), 0);
  ASSERT_EQ(avi.Create(path.c_str()), 0);
  EXPECT_EQ(avi.SetVideoStream(Video(), AviBitmapHeader{}), -1);  // created
  ASSERT_EQ(avi.Close(), 0);
  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->file.size(), 2056u);
  // The RIFF size leaves out its own 8-byte tag and size field: 2056 - 8 = 2048.
  EXPECT_EQ(contents->riff_size, 2048u);
  EXPECT_EQ(contents->header_list_size, 212u);
  // With no chunks the list holds just its four-character type.
  EXPECT_EQ(contents->movi_size, 4u);
  EXPECT_EQ(contents->main_flags, 0x10u);
  // One second over 30 frames, rounded down: 1000000 * 1 / 30 = 33333.
  EXPECT_EQ(contents->us_per_frame, 33333u);
  EXPECT_TRUE(contents->has_index);
  EXPECT_TRUE(contents->chunks.empty());
  std::filesystem::remove(path);
}

TEST(AviFileTest, ChunksArePaddedIndexedAndCounted) {
  const std::string path = TempPath("chunks");
  AviFile avi;
  ASSERT_EQ(avi.SetVideoStream(Video(), AviBitmapHeader{}), 0);
  ASSERT_EQ(avi.SetAudioStream(Audio(), Pcm()), 0);
  ASSERT_EQ(avi.Create(path.c_str()), 0);
  const uint8_t three[3] = {1, 2, 3};
  const uint8_t audio[6] = {9, 8, 7, 6, 5, 4};
  EXPECT_EQ(avi.WriteVideoChunk(three, 3, true), 12);    // 8 header, 3 data, 1 pad
  EXPECT_EQ(avi.WriteVideoChunk(nullptr, 0, false), 8);  // a missing frame
  EXPECT_EQ(avi.WriteAudioChunk(nullptr, 0, true), 0);   // nothing to write: nothing indexed
  EXPECT_EQ(avi.WriteAudioChunk(audio, 6, true), 14);
  ASSERT_EQ(avi.Close(), 0);

  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->header_list_size, 334u);
  EXPECT_EQ(contents->main_flags, 0x110u);
  EXPECT_EQ(contents->streams, 2u);
  // The empty chunk counts as a frame, so a missing picture still takes up its time slot.
  EXPECT_EQ(contents->total_frames, 2u);
  EXPECT_EQ(contents->video_length, 2u);
  // 6 bytes at 2 bytes a sample make 3.
  EXPECT_EQ(contents->audio_length, 3u);  // samples, not chunks
  ASSERT_EQ(contents->chunks.size(), 3u);
  EXPECT_EQ(contents->chunks[0].id, "00dc");
  EXPECT_EQ(contents->chunks[0].flags, 0x10u);
  // The parsed data has 3 bytes, not 4: the pad byte is in the file but not in the chunk's stated
  // size.
  EXPECT_EQ(contents->chunks[0].data, std::vector<uint8_t>(three, three + 3));
  EXPECT_TRUE(contents->chunks[1].data.empty());
  EXPECT_EQ(contents->chunks[2].id, "01wb");
  EXPECT_EQ(contents->chunks[2].data, std::vector<uint8_t>(audio, audio + 6));
  // Header area, the three chunks as written, then the index: an 8-byte header and 16 bytes for
  // each of its 3 entries, 2138 in all.
  EXPECT_EQ(contents->file.size(), 2048u + 12 + 8 + 14 + 8 + 3 * 16);
  std::filesystem::remove(path);
}

// A recording is its owner's alone from its creation. What another user leaves at its name (a link, a second
// name of one of our files, an empty file of theirs that anyone may write) is replaced: the file it points at
// keeps its bytes, and the recording is neither written into it nor left in their hands.
TEST(AviFileTest, RecordingIsOwnerOnlyAndReplacesWhatIsPlanted) {
  namespace fs = std::filesystem;
  const fs::path dir = ovx_test::TempPath("avi_planted");
  fs::create_directories(dir);
  const fs::path path = dir / "call.avi";
  const fs::path victim = dir / "victim.txt";
  for (const auto kind : {ovx_test::Planted::kLink, ovx_test::Planted::kSecondName, ovx_test::Planted::kOthersFile}) {
    SCOPED_TRACE(ovx_test::Name(kind));
    // Frees the name of the recording made in the previous round; on a link this removes the link,
    // not its target.
    fs::remove(path);
    if (const std::string why = ovx_test::Plant(kind, path, victim); !why.empty()) {
      std::printf("skipped %s: %s\n", ovx_test::Name(kind), why.c_str());
      continue;
    }
    AviFile avi;
    ASSERT_EQ(avi.SetVideoStream(Video(), AviBitmapHeader{}), 0);
    ASSERT_EQ(avi.Create(path.string().c_str()), 0);
    ASSERT_EQ(avi.Close(), 0);
    EXPECT_EQ(ovx_test::ReadText(victim), "keep");
    // Needed beside the size check below, because file_size follows links while is_symlink looks
    // at the name itself.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(fs::file_size(path), 2056u);
    EXPECT_TRUE(ovx_test::OwnerOnly(path));
  }
  fs::remove_all(dir);
}

TEST(AviFileTest, RefusesBadNamesAndStaysUsable) {
  AviFile avi;
  EXPECT_EQ(avi.Create(TempPath("nostream").c_str()), -1);  // no stream yet
  ASSERT_EQ(avi.SetVideoStream(Video(MakeFourCC("IYUV")), AviBitmapHeader{}), 0);
  EXPECT_EQ(avi.Create("no_directory.avi"), -1);
  // A 301-character name, the slash included.
  EXPECT_EQ(avi.Create(std::string(300, 'a').insert(0, "/").c_str()), -1);
  const std::string path = TempPath("iyuv");
  // The stream set before the two refusals is still in place, so no second SetVideoStream() is
  // needed.
  ASSERT_EQ(avi.Create(path.c_str()), 0);
  const uint8_t frame[4] = {};
  EXPECT_EQ(avi.WriteAudioChunk(frame, 4, true), -1);  // no audio stream
  EXPECT_EQ(avi.WriteVideoChunk(frame, 4, true), 12);
  avi.Close();
  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->video_handler, "IYUV");
  ASSERT_EQ(contents->chunks.size(), 1u);
  // The uncompressed handler changes the chunk id: 00db here, where H264 gives 00dc.
  EXPECT_EQ(contents->chunks[0].id, "00db");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ovx_engine
