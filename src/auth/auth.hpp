// The credentials in force: one user name and the browser's password hash,
// kept in a small file ("user:hash") and cached in memory.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace telvo::auth {

class Service {
 public:
  // A service for the credentials file at `secretsPath`, with an empty cache.
  static Service New(std::string secretsPath);

  // Fills the cache from the file. When the file's status cannot be read, the
  // defaults ("admin" and the built-in hash) are put in force and written to a
  // new file; the write's error is returned. Errors: the read error, or
  // "wrong secret format" for content without a colon.
  Error Init();

  // True when both the user name and the hash equal the pair in force, byte for
  // byte. The comparison takes the same time wherever the inputs differ.
  bool Auth(std::string_view user, std::string_view hash) const;

  // Writes "admin" and `hash` to the file and puts them in force. On a write
  // error the old pair stays in force and the old file stays intact.
  Error ChangeCredentials(std::string_view hash);

 private:
  explicit Service(std::string secretsPath) : secretsPath_(std::move(secretsPath)) {}
  bool isSecretsExists() const;
  Error readAuthCredentials();
  Error writeAuthCredentials(std::string_view user, std::string_view hash) const;

  std::string secretsPath_;
  std::string cachedUser_;
  std::string cachedPass_;
};

}  // namespace telvo::auth
