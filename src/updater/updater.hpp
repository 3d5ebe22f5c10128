// The self-updater: the running version, the update server's latest version
// (cached for 5 hours) and the restart in place.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "updater/version.hpp"

namespace telvo::updater {

// "Version request wasn't success": no answer with status 200 in 3 attempts.
const Error& ErrVersionRequest();

// "not available": the update server answered the program file's request
// with a status other than 200.
const Error& ErrNotAvailable();

// The largest program file a download accepts unless SetDownloadLimit says
// otherwise; a larger one is refused before it can fill the storage.
inline constexpr std::size_t kMaxDownloadBytes = 64 * 1024 * 1024;

// The absolute path of the program file behind `procLink` (by default the
// running program's own), without the " (deleted)" mark the kernel adds once
// that name was removed or replaced. The readlink error on failure.
Result<std::string> ExecutablePath(const std::string& procLink = "/proc/self/exe");

// A detailed form of an error that shows its kind and fields, for fatal lines:
// &Error{Message:"...", Cause:&Error{...}}.
std::string DetailedForm(const Error& err);

class Updater {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The updater of the running program: version from the build, own program
  // file from the kernel. Stops the process fatally when either is missing.
  static Updater New(std::string serverURL);

  // The same with given values and without fatal stops: the version parse
  // error. `appFile` stands for the program file throughout, UpdateTo included.
  static Result<Updater> Make(std::string serverURL, std::string_view currentVersion, std::string appFile);

  const Version& CurrentVersion() const { return currentVersion_; }
  const std::string& AppFile() const { return curAppFile_; }
  const std::string& ServerURL() const { return serverURL_; }

  // The time source of the cache; tests replace it.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // The size limit of a downloaded program file (kMaxDownloadBytes by default).
  void SetDownloadLimit(std::size_t bytes) { downloadLimit_ = bytes; }

  // The latest version on the update server. A non-zero version fetched less
  // than 5 hours ago is answered from the cache; otherwise "latest.txt" is
  // fetched on a worker thread while the event loop goes on. On failure the
  // error (the base URL's parse error, ErrVersionRequest(), or the version
  // parse error) and the cache as it was. Runs on the loop thread only.
  boost::asio::awaitable<Result<Version>> GetLatestVersion();

  // True if the running version is older than the latest; GetLatestVersion's error.
  boost::asio::awaitable<Result<bool>> CheckUpdateNeed();

  // Replaces the process image with AppFile() in the same process: the
  // arguments the process was started with, the current environment, no
  // descriptor but 0, 1 and 2 kept. Returns only on failure, with the error;
  // the process then goes on with its old image.
  Error Reboot() const;

  // Makes "<program file>.bk" a hard link to the program file, after removing
  // an older one, and checks that both names are the same file.
  Error CreateBackup();
  // Puts the backup back under the program file's name (an atomic rename) and
  // removes the backup name. The status error when no backup exists.
  Error RestoreBackup();
  // Removes the backup name. The status error when no backup exists.
  Error ClearBackup();
  // Downloads the given version's program file over HTTPS (certificate
  // verified, up to 10 redirects, each to https) on a worker thread while the
  // event loop goes on, and installs it: the body goes to a temporary file
  // beside the program file, must be complete, no larger than the download
  // limit and an ELF executable for this machine, and is then made 0755 and
  // renamed over the program file. On any failure the error (ErrNotAvailable()
  // for a status other than 200), the program file untouched and the
  // temporary file removed; one an interrupted earlier download left is
  // removed too. The program file is looked up again first (for the updater
  // made by New).
  boost::asio::awaitable<Error> UpdateTo(Version version);

  // The URL of `name` under the base URL: its path plus exactly one "/" plus
  // `name`, query kept. The parse error when the base URL is not a URL.
  static Result<std::string> ResourceURL(std::string_view baseURL, std::string_view name);

 private:
  Updater(std::string serverURL, Version current, std::string appFile);

  // One GET of `url` with up to 3 attempts, then the parsed body. Blocking;
  // runs on a worker thread and touches nothing but its argument.
  static Result<Version> fetchLastVersion(std::string url);

  // Downloads and installs `version` over the program file at `path`, as
  // UpdateTo describes. Blocking; runs on a worker thread and touches nothing
  // but its arguments.
  static Error downloadUpdate(std::string serverURL, Version version, std::string path, std::size_t limit);

  std::string serverURL_;
  Version currentVersion_;
  std::string curAppFile_;
  // Where UpdateTo looks the program file up again; empty: curAppFile_ as given.
  std::string exeLink_;
  std::string backupFile_;
  Version latestVersion_;
  std::chrono::steady_clock::time_point latestAt_;
  Clock clock_;
  std::size_t downloadLimit_ = kMaxDownloadBytes;
};

}  // namespace telvo::updater
