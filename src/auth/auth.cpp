/*
 * Keeps one user name and password hash in memory, backed by a "user:hash" file. Init decides by
 * whether stat finds the file: if it does not, the default pair is cached and written with mode
 * 0600 through ReplaceFile; if it does, the file is read, trimmed and split at its first colon.
 * Auth checks only the cached pair, never the file. ChangeCredentials writes before it caches, so
 * the cache changes only after a successful write.
 */
#include "auth/auth.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "buildinfo/buildinfo.hpp"
#include "common/file.hpp"

namespace telvo::auth {
namespace {

constexpr std::string_view defaultUser = "admin";

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(space);
  // For " ab\n", first is 1 and last is 2, so substr(1, 2) gives "ab"; an all-blank file trims to
  // empty and then fails the colon check.
  return s.substr(first, last - first + 1);
}

// Compares without an early exit, so the time taken does not tell how many
// leading bytes matched. Only the lengths may show.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Unequal lengths start diff at 1, so "ab" against "abc" fails even though every shared byte
  // matches; the shorter input is padded with zeros up to the longer length.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

Service Service::New(std::string secretsPath) { return Service(std::move(secretsPath)); }

bool Service::isSecretsExists() const {
  struct stat st {};
  return ::stat(secretsPath_.c_str(), &st) == 0;
}

Error Service::readAuthCredentials() {
  auto content = ReadFile(secretsPath_);
  if (!content) return content.error();
  std::string_view text = trimSpace(*content);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return Error("wrong secret format");
  cachedUser_ = std::string(text.substr(0, colon));
  // Only the first colon splits: "admin:x:y" gives user "admin" and hash "x:y", while ":h" gives
  // an empty user, which makes Auth refuse everyone.
  cachedPass_ = std::string(text.substr(colon + 1));
  return {};
}

Error Service::writeAuthCredentials(std::string_view user, std::string_view hash) const {
  std::string content;
  content.reserve(user.size() + 1 + hash.size());
  content.append(user).append(":").append(hash);
  return ReplaceFile(secretsPath_, content, 0600);
}

Error Service::Init() {
  if (!isSecretsExists()) {
    cachedUser_ = defaultUser;
    cachedPass_ = buildinfo::DefaultPasswordHash;
    return writeAuthCredentials(cachedUser_, cachedPass_);
  }
  return readAuthCredentials();
}

bool Service::Auth(std::string_view user, std::string_view hash) const {
  // Nothing in force (Init failed): nobody gets in.
  if (cachedUser_.empty()) return false;
  // Both comparisons always run.
  bool userOk = constantTimeEqual(user, cachedUser_);
  bool hashOk = constantTimeEqual(hash, cachedPass_);
  return userOk & hashOk;
}

Error Service::ChangeCredentials(std::string_view hash) {
  if (auto err = writeAuthCredentials(defaultUser, hash)) return err;
  cachedUser_ = defaultUser;
  cachedPass_ = hash;
  return {};
}

}  // namespace telvo::auth
