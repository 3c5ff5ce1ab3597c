#include "system_wrappers/file_wrapper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/planted_file.h"
#include "system_wrappers/list_wrapper.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using ovx_engine::FileWrapper;
namespace fs = std::filesystem;

class FileWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ovx_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(FileWrapperTest, NeedsADirectoryAndAcceptsBothSeparators) {
  FileWrapper file;
  EXPECT_EQ(file.OpenFile("bare.bin", false), -1);
  EXPECT_EQ(file.OpenFile(std::string(1024, 'a').c_str(), false), -1);
  // Through "sub/.." with the other separator: lands in the test directory.
  const std::string path = (dir_ / "sub").string() + "\\..\\a.bin";
  ASSERT_EQ(file.OpenFile(path.c_str(), false), 0);
  EXPECT_TRUE(file.IsOpen());
  char name[8];
  EXPECT_EQ(file.GetFileName(name, sizeof name), 0);
  EXPECT_EQ(std::string(name), path.substr(0, 7));
  EXPECT_TRUE(file.Write("xyz", 3));
  file.CloseFile();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(fs::file_size(dir_ / "a.bin"), 3u);
}

TEST_F(FileWrapperTest, SizeLimitRefusesTheWriteAndKeepsTheFileOpen) {
  FileWrapper file;
  ASSERT_EQ(file.OpenFile(Path("limit.bin").c_str(), false), 0);
  file.SetMaxFileSize(100);
  const std::string sixty(60, 'a'), fifty(50, 'b');
  EXPECT_TRUE(file.Write(sixty.data(), sixty.size()));
  EXPECT_FALSE(file.Write(fifty.data(), fifty.size()));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Rewind(), 0);  // writable files may rewind; the count starts again
  EXPECT_TRUE(file.Write(fifty.data(), fifty.size()));
  file.CloseFile();
  EXPECT_EQ(fs::file_size(dir_ / "limit.bin"), 60u);
}

#ifndef _WIN32
TEST_F(FileWrapperTest, ShortWriteFailsAndClosesTheFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device";
  FileWrapper file;
  ASSERT_EQ(file.OpenFile("/dev/full", false), 0);
  // More than any stdio buffer: the device refuses it, so the record is torn.
  const std::string big(1 << 20, 'z');
  EXPECT_FALSE(file.Write(big.data(), big.size()));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Write("a", 1));
}
#endif

TEST_F(FileWrapperTest, ReadingLoopingAndRewind) {
  {
    FileWrapper out;
    ASSERT_EQ(out.OpenFile(Path("r.txt").c_str(), false, false, true), 0);
    EXPECT_EQ(out.WriteText("n=%d", 42), 0);
  }
  char buf[16] = {};
  FileWrapper once;
  ASSERT_EQ(once.OpenFile(Path("r.txt").c_str(), true), 0);
  EXPECT_EQ(once.Rewind(), -1);        // read-only and not looping
  EXPECT_EQ(once.Read(buf, 4, 4), 0);  // must be below the buffer size
  EXPECT_EQ(once.Read(buf, sizeof buf, 10), 4);
  EXPECT_EQ(std::string(buf), "n=42");
  EXPECT_FALSE(once.IsOpen());  // the short read closed it
  EXPECT_EQ(once.Read(buf, sizeof buf, 1), -1);

  FileWrapper looping;
  ASSERT_EQ(looping.OpenFile(Path("r.txt").c_str(), true, true), 0);
  EXPECT_EQ(looping.Read(buf, sizeof buf, 10), 4);
  EXPECT_TRUE(looping.IsOpen());
  EXPECT_EQ(looping.Rewind(), 0);
  EXPECT_EQ(looping.Read(buf, sizeof buf, 2), 2);
  EXPECT_FALSE(looping.Write("x", 1));  // read only
}

TEST_F(FileWrapperTest, OpenCanonicalFile) {
  EXPECT_EQ(ovx_engine::OpenCanonicalFile("", "wb"), nullptr);
  EXPECT_EQ(ovx_engine::OpenCanonicalFile("nodir.pcap", "wb"), nullptr);
  std::FILE* f = ovx_engine::OpenCanonicalFile(Path("sub/./../c.pcap"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(dir_ / "c.pcap"));
  EXPECT_EQ(ovx_engine::OpenCanonicalFile(Path("missing/c.pcap"), "wb"), nullptr);
}

std::string ReadAll(std::FILE* file) {
  std::string out;
  char buffer[64];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return "<none>";
  std::string out = ReadAll(file);
  std::fclose(file);
  return out;
}

void WriteFile(const fs::path& path, const char* text) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs(text, file);
  std::fclose(file);
}

// A private file replaces one others could read: whoever holds the old one open reads none of the new bytes.
TEST_F(FileWrapperTest, PrivateFileReplacesAFileOthersHoldOpen) {
  const fs::path path = Path("dump.bin");
  WriteFile(path, "old");
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::FILE* reader = std::fopen(path.string().c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  std::FILE* file = ovx_engine::CreateCanonicalPrivateFile(path.string());
#ifndef _WIN32
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
  // Windows removes no file that is open without leave to delete it: the create fails instead.
  if (file != nullptr) {
    std::fputs("new", file);
    std::fclose(file);
  }
  EXPECT_EQ(ReadAll(reader), "old");
  std::fclose(reader);
  file = ovx_engine::CreateCanonicalPrivateFile(path.string());
  ASSERT_NE(file, nullptr);
  std::fputs("dump", file);
  std::fclose(file);
  EXPECT_EQ(ReadFile(path), "dump");
}

// A symbolic or hard link, made the way each system makes one; false where it cannot be made.
bool MakeLink(const fs::path& target, const fs::path& link, bool hard) {
#ifdef _WIN32
  if (hard) return CreateHardLinkW(link.wstring().c_str(), target.wstring().c_str(), nullptr) != 0;
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  return CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kUnprivileged) != 0;
#else
  std::error_code error;
  if (hard) {
    fs::create_hard_link(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return !error;
#endif
}

bool IsSymbolicLink(const fs::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return fs::is_symlink(path);
#endif
}

// A link at the path, symbolic or hard, is replaced, not written through: its target keeps its bytes.
TEST_F(FileWrapperTest, PrivateFileReplacesALinkNotItsTarget) {
  for (const bool hard : {false, true}) {
    const fs::path victim = Path("victim.bin");
    const fs::path path = Path("dump.bin");
    fs::remove(path);
    WriteFile(victim, "keep");
    // Wine answers a symbolic link request without making one: nothing to try there.
    if (!MakeLink(victim, path, hard) || (!hard && !IsSymbolicLink(path))) {
      std::printf("no %s link here\n", hard ? "hard" : "symbolic");
      continue;
    }
    std::FILE* file = ovx_engine::CreateCanonicalPrivateFile(path.string());
    ASSERT_NE(file, nullptr) << hard;
    std::fputs("dump", file);
    std::fclose(file);
    EXPECT_FALSE(IsSymbolicLink(path)) << hard;
    EXPECT_EQ(ReadFile(victim), "keep") << hard;
    EXPECT_EQ(ReadFile(path), "dump") << hard;
  }
}

// A new private file is its owner's alone from the start: on Windows by a protected list of one entry.
TEST_F(FileWrapperTest, PrivateFileIsOwnerOnly) {
  const fs::path path = Path("owner_only.bin");
  std::FILE* file = ovx_engine::CreateCanonicalPrivateFile(path.string());
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(ovx_test::OwnerOnly(path));
}

// A file the writer reopens keeps its content when it is the user's own, and is its owner's alone afterwards:
// an earlier file that others could read is narrowed (or, where the system cannot narrow it, replaced).
TEST_F(FileWrapperTest, ReopenedOwnFileKeepsItsContentAndIsOwnerOnly) {
  const fs::path path = Path("log.txt");
  WriteFile(path, "old ");
  fs::permissions(path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  std::FILE* file = ovx_engine::OpenCanonicalPrivateFile(path.string());
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
  std::fputs("new", file);
  std::fclose(file);
  EXPECT_TRUE(ovx_test::OwnerOnly(path));
#ifdef _WIN32
  // Wine keeps no list set on a file after its creation: there the file is replaced.
  EXPECT_TRUE(ReadFile(path) == "old new" || ReadFile(path) == "new") << ReadFile(path);
#else
  EXPECT_EQ(ReadFile(path), "old new");
#endif
  // A private file of the user's own is written on, on every system.
  file = ovx_engine::OpenCanonicalPrivateFile(path.string());
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
  std::fputs(" again", file);
  std::fclose(file);
  EXPECT_EQ(ReadFile(path).substr(ReadFile(path).size() - 9), "new again");
  // Emptied through the handle, not through the name.
  file = ovx_engine::OpenCanonicalPrivateFile(path.string());
  ASSERT_NE(file, nullptr);
  std::fputs("xxxxxxxxxx", file);
  ASSERT_TRUE(ovx_engine::TruncateOpenFile(file));
  std::fputs("z", file);
  std::fclose(file);
  EXPECT_EQ(ReadFile(path), "z");
  EXPECT_TRUE(ovx_test::OwnerOnly(path));
}

// Whatever another user leaves at the path is replaced, never written through or into: the file it points
// at keeps its bytes, and the new file is the engine user's alone.
TEST_F(FileWrapperTest, ReopenReplacesWhatIsNotTheUsersOwn) {
  for (const auto kind : {ovx_test::Planted::kLink, ovx_test::Planted::kSecondName, ovx_test::Planted::kOthersFile}) {
    SCOPED_TRACE(ovx_test::Name(kind));
    const fs::path path = Path("log.txt");
    const fs::path victim = Path("victim.txt");
    fs::remove(path);
    if (const std::string why = ovx_test::Plant(kind, path, victim); !why.empty()) {
      std::printf("skipped %s: %s\n", ovx_test::Name(kind), why.c_str());
      continue;
    }
    std::FILE* file = ovx_engine::OpenCanonicalPrivateFile(path.string());
    ASSERT_NE(file, nullptr);
    std::fputs("log", file);
    std::fclose(file);
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "log");
    EXPECT_TRUE(ovx_test::OwnerOnly(path));
  }
}

TEST(Containers, ListAndMap) {
  int a = 1, b = 2, c = 3;
  ovx_engine::ListWrapper<int> list;
  list.PushBack(&a);
  list.PushFront(&b);
  EXPECT_EQ(list.First(), &b);
  EXPECT_EQ(list.Last(), &a);
  EXPECT_EQ(list.Erase(&c), -1);
  EXPECT_EQ(list.GetSize(), 2u);
  EXPECT_EQ(list.Erase(&b), 0);
  EXPECT_EQ(list.Erase(&a), 0);
  EXPECT_TRUE(list.Empty());

  ovx_engine::MapWrapper<int> map;
  map.Insert(1, &a);
  map.Insert(-1, &b);
  map.Insert(1, &c);  // replaces
  EXPECT_EQ(map.Size(), 2u);
  EXPECT_EQ(map.begin()->first, -1);
  EXPECT_EQ(map.Find(1), &c);
  EXPECT_EQ(map.Find(7), nullptr);
  EXPECT_EQ(map.Erase(7), -1);
  EXPECT_EQ(map.Erase(-1), 0);
  EXPECT_EQ(map.Erase(1), 0);
}

}  // namespace
