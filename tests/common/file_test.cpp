/*
 * Tests ReplaceFile and ReadFile against real files in a fresh TempDir. A new file gets the
 * requested mode less the umask, an existing file keeps its mode, and a failed write leaves the
 * old content and no stray temporary file. Failures come from a file-size limit, a folder in the
 * way or a missing parent. Symbolic links are followed to their final target, so the links stay
 * links, a dangling link creates its target and a loop gives an error. ReadFile must return the
 * bytes unchanged, an embedded NUL included.
 */
#include "common/file.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace telvo {
namespace {

using testing::FileSizeLimit;
using testing::ModeOf;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Counts the folder's entries so a test can check that nothing besides the target was left behind.
size_t entries(const TempDir& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

TEST(ReplaceFile, NewFileTakesModeLessUmask) {
  TempDir dir;
  // The umask is pinned to 022 and restored right after the call, so the expected mode is fixed:
  // 0666 & ~022 gives 0644.
  mode_t old = ::umask(022);
  auto err = ReplaceFile(dir / "f", "hello", 0666);
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadAll(dir / "f"), "hello");
  EXPECT_EQ(ModeOf(dir / "f"), 0644u);
}

TEST(ReplaceFile, ExistingFileKeepsModeAndGetsWholeNewContent) {
  TempDir dir;
  WriteAll(dir / "f", "a much longer old content");
  ::chmod((dir / "f").c_str(), 0604);
  ASSERT_FALSE(ReplaceFile(dir / "f", "new", 0600));
  EXPECT_EQ(ReadAll(dir / "f"), "new");
  EXPECT_EQ(ModeOf(dir / "f"), 0604u);
  EXPECT_EQ(entries(dir), 1u);
}

TEST(ReplaceFile, FailuresLeaveTheOldContent) {
  TempDir dir;
  WriteAll(dir / "f", "old");
  {
    // The limit is scoped to this block, so it covers only this one ReplaceFile call and not the
    // reads after it.
    FileSizeLimit limit(2);
    EXPECT_TRUE(ReplaceFile(dir / "f", "new content", 0600));
  }
  EXPECT_EQ(ReadAll(dir / "f"), "old");
  EXPECT_EQ(entries(dir), 1u) << "the temporary file is removed";

  // A folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directory(dir / "d");
  EXPECT_TRUE(ReplaceFile(dir / "d", "x", 0600));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d"));

  EXPECT_TRUE(ReplaceFile(dir / "no-such-folder/f", "x", 0600));
}

TEST(ReplaceFile, FollowsSymbolicLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  WriteAll(dir / "real/f", "old");
  std::filesystem::create_symlink("real/f", dir / "link1");
  // link2 names link1 by an absolute path and link1 names real/f by a relative one, so the call
  // must resolve a two-step chain of both kinds.
  std::filesystem::create_symlink(dir / "link1", dir / "link2");
  ASSERT_FALSE(ReplaceFile(dir / "link2", "new", 0600));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link1"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2"));
  EXPECT_EQ(ReadAll(dir / "real/f"), "new");

  // A dangling link creates the file it names.
  std::filesystem::create_symlink("real/g", dir / "dangling");
  ASSERT_FALSE(ReplaceFile(dir / "dangling", "g", 0600));
  EXPECT_EQ(ReadAll(dir / "real/g"), "g");

  // A loop of links is an error, not a hang.
  std::filesystem::create_symlink("loop2", dir / "loop1");
  std::filesystem::create_symlink("loop1", dir / "loop2");
  EXPECT_TRUE(ReplaceFile(dir / "loop1", "x", 0600));
}

TEST(ReadFile, ContentOrError) {
  TempDir dir;
  std::string binary("a\0b\n", 4);
  WriteAll(dir / "f", binary);
  auto got = ReadFile(dir / "f");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, binary);
  EXPECT_FALSE(ReadFile(dir / "missing"));
}

}  // namespace
}  // namespace telvo
