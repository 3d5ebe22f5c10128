/*
 * Tests the secrets service against real files in a temporary folder: Init either writes the
 * default pair when no file exists or reads "user:hash" from it, Auth accepts only the exact pair
 * in force, and ChangeCredentials rewrites the file for the user "admin". The cases pin down the
 * file format, what stays in force after each kind of failure, and how a rewrite treats permission
 * bits, symbolic links and leftover files.
 */
#include "auth/auth.hpp"

#include <filesystem>
#include <gtest/gtest.h>

#include "buildinfo/buildinfo.hpp"
#include "support/temp_dir.hpp"

namespace telvo::auth {
namespace {

using telvo::testing::ModeOf;
using telvo::testing::ReadAll;
using telvo::testing::TempDir;
using telvo::testing::WriteAll;

// The build's default hash, so the tests follow whatever default the program is built with.
const std::string defaultHash(buildinfo::DefaultPasswordHash);

TEST(AuthService, FirstStartWritesDefaultsPrivately) {
  TempDir dir;
  auto path = dir / "secrets";
  auto svc = Service::New(path);
  ASSERT_FALSE(svc.Init());
  EXPECT_EQ(ReadAll(path), "admin:" + defaultHash);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_TRUE(svc.Auth("admin", defaultHash));
  // The shipped default is the browser's hash of "admin".
  EXPECT_EQ(defaultHash, "5c133a2c");
}

TEST(AuthService, ReadsFileContent) {
  // Each case is a file content plus one Auth attempt; together they show that only the ends of
  // the whole content are trimmed, that the first colon splits user from hash, and that both
  // halves are compared exactly, case included.
  struct Case {
    const char* name;
    std::string content;
    std::string user;
    std::string hash;
    bool accepted;
  } cases[] = {
      {"trailing line break ignored", "admin:abc\n", "admin", "abc", true},
      {"blanks around the whole content", " \t admin:abc \r\n", "admin", "abc", true},
      {"other user name", "root:abc", "root", "abc", true},
      {"other user name, admin refused", "root:abc", "admin", "abc", false},
      {"hash with a colon kept whole", "admin:a:b", "admin", "a:b", true},
      {"hash with a colon, cut at the second colon", "admin:a:b", "admin", "a", false},
      {"case counts", "admin:5c133a2c", "admin", "5C133A2C", false},
      {"user case counts", "admin:abc", "Admin", "abc", false},
      {"prefix of the hash", "admin:abcd", "admin", "abc", false},
      {"longer than the hash", "admin:abc", "admin", "abcd", false},
      {"empty hash in the file", "admin:", "admin", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so no file from an earlier case is read.
    TempDir dir;
    WriteAll(dir / "secrets", c.content);
    auto svc = Service::New(dir / "secrets");
    ASSERT_FALSE(svc.Init());
    EXPECT_EQ(svc.Auth(c.user, c.hash), c.accepted);
  }
}

TEST(AuthService, InitErrors) {
  // Empty, blanks only, and no colon all fail the same way; after that failure not even an empty
  // user and hash are accepted.
  for (std::string content : {"", "   \n", "adminabc"}) {
    SCOPED_TRACE(content);
    TempDir dir;
    WriteAll(dir / "secrets", content);
    auto svc = Service::New(dir / "secrets");
    auto err = svc.Init();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "wrong secret format");
    EXPECT_FALSE(svc.Auth("admin", defaultHash));
    EXPECT_FALSE(svc.Auth("", ""));
  }

  // Present but unreadable (a folder): the read error, and nothing in force.
  TempDir dir;
  // A folder at the secrets path exists but cannot be read as a file, unlike a missing path, which
  // gets the defaults written.
  std::filesystem::create_directory(dir / "secrets");
  auto svc = Service::New(dir / "secrets");
  EXPECT_TRUE(svc.Init());
  EXPECT_FALSE(svc.Auth("admin", defaultHash));
  EXPECT_FALSE(svc.Auth("", ""));
}

TEST(AuthService, DefaultsStayInForceWhenTheFileCannotBeCreated) {
  TempDir dir;
  // The parent folder does not exist, so writing the defaults fails; Init reports the error, yet
  // the defaults are still accepted.
  auto svc = Service::New(dir / "missing-folder/secrets");
  EXPECT_TRUE(svc.Init());
  EXPECT_TRUE(svc.Auth("admin", defaultHash));
}

TEST(AuthService, ChangeCredentialsWritesAdmin) {
  TempDir dir;
  auto path = dir / "secrets";
  WriteAll(path, "root:old");
  // A mode other than the 0600 given to new files, so the check below can tell a kept mode from a
  // fresh one.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  auto svc = Service::New(path);
  ASSERT_FALSE(svc.Init());

  // The argument is the hash only and the user is always "admin"; the colon inside is kept because
  // reading splits at the first colon.
  ASSERT_FALSE(svc.ChangeCredentials("new:hash"));
  EXPECT_EQ(ReadAll(path), "admin:new:hash");
  EXPECT_EQ(ModeOf(path), 0640u) << "an existing file keeps its permission bits";
  EXPECT_TRUE(svc.Auth("admin", "new:hash"));
  EXPECT_FALSE(svc.Auth("root", "new:hash"));

  // The next start reads the same pair back.
  auto again = Service::New(path);
  ASSERT_FALSE(again.Init());
  EXPECT_TRUE(again.Auth("admin", "new:hash"));
}

TEST(AuthService, BlanksAroundANewHashLastUntilTheNextStart) {
  TempDir dir;
  auto path = dir / "secrets";
  auto svc = Service::New(path);
  ASSERT_FALSE(svc.Init());
  // In memory the blanks stay, but the file then ends in a blank that the next Init trims away.
  ASSERT_FALSE(svc.ChangeCredentials(" x "));
  EXPECT_TRUE(svc.Auth("admin", " x "));

  auto again = Service::New(path);
  ASSERT_FALSE(again.Init());
  // Only the ends of the whole content are trimmed: the blank after the colon stays.
  EXPECT_FALSE(again.Auth("admin", " x "));
  EXPECT_TRUE(again.Auth("admin", " x"));
}

TEST(AuthService, FailedChangeKeepsOldFileAndPair) {
  TempDir dir;
  auto path = dir / "secrets";
  WriteAll(path, "admin:old");
  auto svc = Service::New(path);
  ASSERT_FALSE(svc.Init());
  {
    // Room for a few bytes only: the new content cannot be written.
    telvo::testing::FileSizeLimit limit(4);
    // The failure must leave both the file and the pair in memory as they were.
    EXPECT_TRUE(svc.ChangeCredentials("a-much-longer-hash"));
  }
  EXPECT_EQ(ReadAll(path), "admin:old");
  EXPECT_TRUE(svc.Auth("admin", "old"));
  EXPECT_FALSE(svc.Auth("admin", "a-much-longer-hash"));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AuthService, SymbolicLinkTargetIsReplaced) {
  TempDir dir;
  auto real = dir / "real-secrets";
  auto link = dir / "secrets";
  WriteAll(real, "admin:old");
  // A relative link target, resolved against the folder that holds the link.
  std::filesystem::create_symlink("real-secrets", link);
  auto svc = Service::New(link);
  ASSERT_FALSE(svc.Init());
  ASSERT_FALSE(svc.ChangeCredentials("new"));
  // The rewrite goes to the link's target and leaves the link itself in place.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(real), "admin:new");
}

}  // namespace
}  // namespace telvo::auth
