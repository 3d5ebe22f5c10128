#include "updater/updater.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "buildinfo/buildinfo.hpp"
#include "common/file.hpp"
#include "common/offload.hpp"
#include "log/log.hpp"
#include "updater/curl_request.hpp"

extern char** environ;

namespace telvo::updater {

namespace asio = boost::asio;

namespace {

constexpr auto kCacheLifetime = std::chrono::hours(5);
constexpr int kFetchAttempts = 3;
// latest.txt holds a few characters; a larger body is refused, not buffered.
constexpr std::size_t kMaxVersionBody = 4096;

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          std::array<char, 5> hex{};
          std::snprintf(hex.data(), hex.size(), "\\x%02x", u);
          out += hex.data();
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The body of a 200 answer, bounded; other answers are drained and dropped.
struct Sink {
  CURL* handle = nullptr;
  std::string body;
  bool overflow = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return len;
  if (sink->body.size() + len > kMaxVersionBody) {
    sink->overflow = true;
    return 0;  // makes curl abort the transfer
  }
  sink->body.append(data, len);
  return len;
}

struct Reply {
  long status = 0;
  std::string body;
  Error err;  // no response, or an incomplete one
};

Reply httpGet(const std::string& url) {
  detail::EnsureCurl();
  Reply reply;
  detail::CurlEasy h(curl_easy_init());
  if (!h) {
    reply.err = Error("GET " + url + ": cannot make a request");
    return reply;
  }
  detail::CurlErrorBuffer errbuf{};
  Sink sink{h.get(), {}, false};

  CURL* c = h.get();
  detail::SetCommonOptions(c, url, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is an answer like any other that is not 200.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (rc != CURLE_OK) {
    const std::string why = sink.overflow
                                ? "response body larger than " + std::to_string(kMaxVersionBody) + " bytes"
                                : detail::TransferError(rc, errbuf);
    reply.err = Error("GET " + url + ": " + why);
  }
  reply.body = std::move(sink.body);
  return reply;
}

// Marks every descriptor above 2 close-on-exec, so that a new program image
// starts with nothing but standard input, output and error (a listening socket
// carried over would keep the new image from binding its port).
void markCloseOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // Kernels before 5.11: walk the open descriptors.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd <= STDERR_FILENO || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

const Error& ErrVersionRequest() {
  static const Error err("Version request wasn't success");
  return err;
}

Result<std::string> ExecutablePath(const std::string& procLink) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(procLink.c_str(), buf.data(), buf.size());
    if (n < 0) return SysError("readlink", procLink, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // The kernel marks a removed or replaced name; the path is still the
      // program file's place.
      constexpr std::string_view deleted = " (deleted)";
      if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
      return path;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string DetailedForm(const Error& err) {
  if (!err) return "<nil>";
  std::string out = "&Error{Message:" + quoted(err.Message());
  if (Error cause = err.Cause()) out += ", Cause:" + DetailedForm(cause);
  out += "}";
  return out;
}

Updater::Updater(std::string serverURL, Version current, std::string appFile)
    : serverURL_(std::move(serverURL)),
      currentVersion_(current),
      curAppFile_(std::move(appFile)),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

Updater Updater::New(std::string serverURL) {
  auto current = VersionFromString(buildinfo::Version);
  if (!current) log::Fatal("Wrong version format (M.m.p) " + DetailedForm(current.error()) + "\n");
  auto appFile = ExecutablePath();
  if (!appFile) log::Fatal("Cannot get executable path " + DetailedForm(appFile.error()) + "\n");
  // Once, while the process has a single thread.
  detail::EnsureCurl();
  Updater u(std::move(serverURL), *current, std::move(*appFile));
  u.exeLink_ = "/proc/self/exe";
  return u;
}

Result<Updater> Updater::Make(std::string serverURL, std::string_view currentVersion, std::string appFile) {
  auto current = VersionFromString(currentVersion);
  if (!current) return current.error();
  detail::EnsureCurl();
  return Updater(std::move(serverURL), *current, std::move(appFile));
}

Result<std::string> Updater::ResourceURL(std::string_view baseURL, std::string_view name) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return Error("parse URL: out of memory");
  const std::string base(baseURL);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK) {
    return Error("parse " + quoted(base) + ": " + curl_url_strerror(rc));
  }
  std::string path;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK && part != nullptr) path = part;
  curl_free(part);
  // Exactly one "/" between the base path and the name.
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path += name;
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0); rc != CURLUE_OK) {
    return Error("parse " + quoted(path) + ": " + curl_url_strerror(rc));
  }
  char* full = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &full, 0); rc != CURLUE_OK) {
    return Error("parse " + quoted(base) + ": " + curl_url_strerror(rc));
  }
  std::string out(full);
  curl_free(full);
  return out;
}

Result<Version> Updater::fetchLastVersion(std::string url) {
  Error last;
  std::string body;
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    Reply reply = httpGet(url);
    if (reply.err) log::Debug("Cant fetch version", {{"errors", "[" + reply.err.Message() + "]"}});
    // A failed or incomplete request counts as an answer other than 200.
    if (reply.err || reply.status != 200) {
      last = ErrVersionRequest();
      continue;
    }
    last = Error();
    body = std::move(reply.body);
    break;
  }
  if (last) return last;
  return VersionFromString(body);
}

asio::awaitable<Result<Version>> Updater::GetLatestVersion() {
  if (!latestVersion_.IsZero() && clock_() - latestAt_ < kCacheLifetime) co_return latestVersion_;
  auto url = ResourceURL(serverURL_, "latest.txt");
  if (!url) co_return url.error();
  // The request blocks; it runs on its own thread with nothing but the URL.
  // A named lambda: g++ 12 destroys a temporary passed to a coroutine twice.
  auto fetch = [u = std::move(*url)] { return fetchLastVersion(u); };
  Result<Version> fetched = co_await offload(std::move(fetch));
  if (!fetched) co_return fetched.error();
  latestVersion_ = *fetched;
  latestAt_ = clock_();
  co_return *fetched;
}

asio::awaitable<Result<bool>> Updater::CheckUpdateNeed() {
  Result<Version> latest = co_await GetLatestVersion();
  if (!latest) co_return latest.error();
  co_return currentVersion_.OlderThan(*latest);
}

Error Updater::Reboot() const {
  auto cmdline = ReadFile("/proc/self/cmdline");
  if (!cmdline) return cmdline.error();
  // NUL-separated arguments, each followed by a NUL.
  std::vector<std::string> args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (args.empty()) args.push_back(curAppFile_);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  markCloseOnExec();
  // The new image starts with no signal blocked, whatever this thread blocks.
  sigset_t none;
  sigset_t old;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &old);
  ::execve(curAppFile_.c_str(), argv.data(), environ);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return SysError("exec", curAppFile_, err);
}

}  // namespace telvo::updater
