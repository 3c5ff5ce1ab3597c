#include "utility/log_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/planted_file.h"
#include "system_wrappers/trace.h"

namespace {

using namespace ovx_engine;
namespace fs = std::filesystem;

class LogFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other builds of this test may run at the same time: each process takes folders of its own.
    static const std::string run = std::to_string(std::random_device{}());
    dir_ = fs::temp_directory_path() /
           ("ovx_log_test_" + run + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(int module) const {
    std::ifstream in(dir_ / LogFileWriter::FileName(module), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Line(LogFileWriter& w, int module, int level, std::string text, int queued = 0) {
    w.Print(module, level, text.data(), static_cast<int>(text.size()), queued);
  }
  fs::path dir_;
};

TEST(LogQuotas, TablesAndSums) {
  constexpr uint32_t l = 8u * 1024 * 1024;
  const auto q2 = LogFileWriter::Quotas(2, l);
  EXPECT_EQ(q2[kModuleApi], 4'194'304u);
  EXPECT_EQ(q2[kModuleError], 4'194'304u);
  EXPECT_EQ(q2[kModuleAll], 0u);
  EXPECT_EQ(q2[kModuleTrace], 0u);
  const auto q3 = LogFileWriter::Quotas(3, l);
  uint64_t sum3 = 0;
  for (auto q : q3) sum3 += q;
  EXPECT_EQ(sum3, 24u * (l / 20));  // 1.2 L, as the application is told
  const auto q4 = LogFileWriter::Quotas(4, l);
  EXPECT_EQ(q4[kModuleKrtp], 7 * (l / 16));
  EXPECT_EQ(LogFileWriter::Quotas(9, l), q3);
  EXPECT_EQ(LogFileWriter::Quotas(2, 1)[kModuleApi], 4'194'304u);  // clamped to 8 MiB
  EXPECT_EQ(LogFileWriter::Quotas(0, l), (std::array<uint32_t, kTraceModuleCount>{}));
}

TEST_F(LogFileWriterTest, FullFilesWrapAtTheirQuota) {
  LogFileWriter w;
  EXPECT_EQ(w.Configure(dir_.string(), 2, 8u * 1024 * 1024), 8u * 1024 * 1024);
  const std::string line(399, 'a');
  const std::string text = line + "\n";
  // 10512 lines of 400 bytes: 4,204,800 bytes pass the quota once.
  const int per_file = 4'194'304 / 400;  // 10485 lines fit below the quota
  for (int i = 0; i < per_file + 3; ++i) Line(w, kModuleApi, kLevelInfo, text);
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(fs::file_size(dir_ / "ovx_v_log_api.txt"), uint64_t(per_file) * 400);
  // The all file has quota 0 at level 2: it holds its newest line alone, with nothing of the longer lines
  // before it, whether written in this run or left by an earlier one.
  {
    std::ofstream old(dir_ / "ovx_v_log_all.txt", std::ios::binary);
    old << "a line of an earlier run\n";
  }
  Line(w, kModuleAll, kLevelInfo, "first line\n", 1);
  Line(w, kModuleAll, kLevelInfo, "second\n", 1);
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(Read(kModuleAll), "second\n");
}

TEST_F(LogFileWriterTest, OversizedLeftoverIsEmptiedAndLastErrorKept) {
  {
    std::ofstream old(dir_ / "ovx_v_log_error.txt", std::ios::binary);
    // The length is meant: more than twice the 4 MiB quota.
    old << std::string(8'388'609, 'x');  // NOLINT(bugprone-string-constructor)
  }
  LogFileWriter w;
  w.Configure(dir_.string(), 2, 0);
  Line(w, kModuleError, kLevelError, "E: fresh\n");
  Line(w, kModuleApi, kLevelError, "E: api failed\n");
  EXPECT_EQ(w.LastErrorLine(), "E: api failed\n");
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(Read(kModuleError), "E: fresh\n");
  EXPECT_EQ(w.LastErrorLine(), "");
}

int32_t Encrypt(void* context, void*, const char* text, uint32_t length, char* out, uint32_t* out_length) {
  const auto mode = *static_cast<int*>(context);
  if (mode == 0) {
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char>(text[i] ^ 0x20);
    *out_length = length;
    return 0;
  }
  *out_length = mode == 1 ? 1073 : 0;
  return 0;
}

TEST_F(LogFileWriterTest, EncryptCallbackTransformsOrDrops) {
  LogFileWriter w;
  w.Configure(dir_.string(), 3, 0);
  int mode = 0;
  w.SetEncryptCallback(&Encrypt, &mode, nullptr);
  Line(w, kModuleApi, kLevelInfo, "abc\n");
  mode = 1;
  Line(w, kModuleApi, kLevelError, "E: dropped\n");
  mode = 2;
  Line(w, kModuleApi, kLevelInfo, "dropped too\n");
  // The last error line is kept even though the callback dropped the line.
  EXPECT_EQ(w.LastErrorLine(), "E: dropped\n");
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(Read(kModuleApi), "ABC*");
}

// An encrypt callback that writes a line of its own through the same writer, as one that logs would.
struct LoggingEncrypt {
  LogFileWriter* writer;
  bool inside = false;
  static int32_t Run(void* context, void*, const char* text, uint32_t length, char* out, uint32_t* out_length) {
    auto* self = static_cast<LoggingEncrypt*>(context);
    if (!self->inside) {
      self->inside = true;
      char note[] = "noted\n";
      self->writer->Print(kModuleError, kLevelInfo, note, sizeof note - 1, 0);
      self->inside = false;
    }
    std::memcpy(out, text, length);
    *out_length = length;
    return 0;
  }
};

TEST_F(LogFileWriterTest, EncryptCallbackMayLogThroughTheWriter) {
  LogFileWriter w;
  w.Configure(dir_.string(), 3, 0);
  LoggingEncrypt encrypt{&w};
  w.SetEncryptCallback(&LoggingEncrypt::Run, &encrypt, nullptr);
  Line(w, kModuleApi, kLevelInfo, "api\n");
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(Read(kModuleApi), "api\n");
  EXPECT_EQ(Read(kModuleError), "noted\n");
}

TEST_F(LogFileWriterTest, UnwritableDirectoryIsAnErrorAndNoCrash) {
  EXPECT_TRUE(LogFileWriter::DirectoryWritable(dir_.string()));
  {
    std::ofstream file(dir_ / "plain_file");
    file << "x";
  }
  const std::string under_a_file = (dir_ / "plain_file" / "logs").string();
  EXPECT_FALSE(LogFileWriter::DirectoryWritable(under_a_file));
  LogFileWriter w;
  w.Configure(under_a_file, 2, 0);
  for (int i = 0; i < 20; ++i) Line(w, kModuleApi, kLevelError, "E: lost\n");
  EXPECT_EQ(w.FailedOpens(kModuleApi), LogFileWriter::kMaxFailedOpens);
  EXPECT_EQ(w.LastErrorLine(), "E: lost\n");
}

TEST_F(LogFileWriterTest, MissingDirectoryIsTriedTenTimesUntilReconfigured) {
  LogFileWriter w;
  w.Configure((dir_ / "missing").string(), 3, 0);
  for (int i = 0; i < 15; ++i) Line(w, kModuleRecv, kLevelInfo, "lost\n", 1);
  EXPECT_EQ(w.FailedOpens(kModuleRecv), LogFileWriter::kMaxFailedOpens);
  fs::create_directories(dir_ / "missing");
  Line(w, kModuleRecv, kLevelInfo, "still lost\n", 1);
  EXPECT_FALSE(fs::exists(dir_ / "missing" / "ovx_v_log_recv.txt"));
  w.Configure((dir_ / "missing").string(), 3, 0);
  Line(w, kModuleRecv, kLevelInfo, "kept\n", 0);
  w.OVX_Video_CloseLogFiles();
  EXPECT_TRUE(fs::exists(dir_ / "missing" / "ovx_v_log_recv.txt"));
}

// A new folder takes the lines from the next one on; the same folder keeps its open files.
TEST_F(LogFileWriterTest, AnotherFolderTakesTheLinesThatFollow) {
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  LogFileWriter w;
  w.Configure(dir_.string(), 3, 0);
  Line(w, kModuleApi, kLevelError, "first\n");
  w.Configure(dir_.string(), 4, 0);
  Line(w, kModuleApi, kLevelError, "same folder\n");
  w.Configure(other.string(), 4, 0);
  Line(w, kModuleApi, kLevelError, "moved\n");
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(Read(kModuleApi), "first\nsame folder\n");
  EXPECT_EQ(ovx_test::ReadText(other / LogFileWriter::FileName(kModuleApi)), "moved\n");
}

// The lines name peers and ports: each file is its owner's alone. An earlier run's file of this user is written
// on (and narrowed); a link or another user's file in a file's place is replaced, and what it pointed at keeps
// its bytes.
TEST_F(LogFileWriterTest, FilesAreOwnerOnlyAndNeverWrittenThroughWhatOthersPlant) {
  const fs::path api = dir_ / LogFileWriter::FileName(kModuleApi);
  ovx_test::WriteText(api, "earlier\n");
  fs::permissions(api, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  const ovx_test::Planted planted[] = {ovx_test::Planted::kLink, ovx_test::Planted::kSecondName,
                                       ovx_test::Planted::kOthersFile};
  const int modules[] = {kModuleError, kModuleAll, kModuleTrace};
  for (int i = 0; i < 3; ++i) {
    const std::string why =
        ovx_test::Plant(planted[i], dir_ / LogFileWriter::FileName(modules[i]), dir_ / ("victim" + std::to_string(i)));
    if (!why.empty()) std::printf("skipped %s: %s\n", ovx_test::Name(planted[i]), why.c_str());
  }
  LogFileWriter w;
  w.Configure(dir_.string(), 1, 0);
  Line(w, kModuleApi, kLevelError, "api\n");
  for (const int module : modules) Line(w, module, kLevelError, "line\n");
  w.OVX_Video_CloseLogFiles();
#ifdef _WIN32
  // Wine keeps no list set on a file after its creation: there the earlier file is replaced.
  EXPECT_TRUE(Read(kModuleApi) == "earlier\napi\n" || Read(kModuleApi) == "api\n") << Read(kModuleApi);
#else
  EXPECT_EQ(Read(kModuleApi), "earlier\napi\n");
#endif
  EXPECT_TRUE(ovx_test::OwnerOnly(api));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(ovx_test::Name(planted[i]));
    EXPECT_EQ(Read(modules[i]), "line\n");
    EXPECT_TRUE(ovx_test::OwnerOnly(dir_ / LogFileWriter::FileName(modules[i])));
    if (fs::exists(dir_ / ("victim" + std::to_string(i)))) {
      EXPECT_EQ(ovx_test::ReadText(dir_ / ("victim" + std::to_string(i))), "keep");
    }
  }
}

// Through the trace: a 1000-character message reaches the api file cut to 398 characters and its newline.
TEST_F(LogFileWriterTest, TraceLinesReachTheirFiles) {
  LogFileWriter w;
  w.Configure(dir_.string(), 2, 0);
  Trace::CreateTrace();
  Trace::SetTraceCallback(&w);
  Trace::SetLevel(3);
  Trace::Add(nullptr, 0, nullptr, kModuleApi, kLevelInfo, kNoTraceId, "%s", std::string(1000, 'm').c_str());
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
  Trace::SetLevel(0);
  w.OVX_Video_CloseLogFiles();
  EXPECT_EQ(Read(kModuleApi), std::string(398, 'm') + "\n");
}

}  // namespace
