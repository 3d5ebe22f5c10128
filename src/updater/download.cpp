// The self-update download: the program file of another version, fetched over
// HTTPS into a temporary file beside the program, checked, and renamed over it.
#include <curl/curl.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "buildinfo/buildinfo.hpp"
#include "common/file.hpp"
#include "common/offload.hpp"
#include "log/log.hpp"
#include "updater/curl_request.hpp"
#include "updater/updater.hpp"

namespace telvo::updater {

namespace asio = boost::asio;

namespace {

constexpr long kMaxRedirects = 10;

// The ELF layout of programs this build runs: its own word size and byte order.
using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
using Shdr = std::conditional_t<sizeof(void*) == 8, Elf64_Shdr, Elf32_Shdr>;
constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// The temporary file a download goes to; removed unless it was installed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // A new file, mode 0600, named after `target` in its folder. Files of an
  // earlier download that never finished (power lost) are removed first.
  Error Create(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string prefix = "." + base + ".download-";
    removeStale(dir, prefix);
    std::string name = dir + "/" + prefix + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return SysError("create temporary file in", dir, errno);
    fd_ = fd;
    path_ = std::move(name);
    return {};
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool open() const { return fd_ >= 0; }

  // Closes the file and reports a failed close (data not written).
  Error Close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return SysError("close", path_, errno);
    return {};
  }
  // The file now stands under another name: nothing left to remove.
  void Release() { path_.clear(); }

 private:
  static void removeStale(const std::string& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
        ::unlinkat(::dirfd(d), e->d_name, 0);
      }
    }
    ::closedir(d);
  }

  int fd_ = -1;
  std::string path_;
};

// The transfer's state, shared by libcurl's header and body callbacks.
struct Download {
  CURL* handle = nullptr;
  std::string target;
  std::size_t limit = 0;
  TempFile file;
  bool sawLocation = false;  // the current response names a redirect target
  bool final = false;        // the headers of the answer that is not followed are in
  long status = 0;
  curl_off_t announced = -1;  // Content-Length of the final answer, -1 if none
  std::size_t received = 0;
  Error failure;  // why a callback stopped the transfer
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// Called once the headers of the answer that will not be followed are in:
// the download starts here, or the transfer stops at once.
bool onFinalHeaders(Download& d) {
  log::Debug("Start downloading");
  curl_easy_getinfo(d.handle, CURLINFO_RESPONSE_CODE, &d.status);
  // Nothing of a refused answer's body is wanted.
  if (d.status != 200) return false;
  curl_easy_getinfo(d.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &d.announced);
  if (d.announced > 0 && static_cast<std::uint64_t>(d.announced) > d.limit) {
    d.failure = Error("program file of " + std::to_string(d.announced) + " bytes is larger than the limit of " +
                      std::to_string(d.limit) + " bytes");
    return false;
  }
  if (Error err = d.file.Create(d.target)) {
    d.failure = err;
    return false;
  }
  log::Debug("Downloading binary to", {{"FILE", d.file.path()}});
  return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (startsWithNoCase(line, "http/")) {
    d.sawLocation = false;
  } else if (startsWithNoCase(line, "location:")) {
    d.sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(d.handle, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers and redirects that libcurl follows are not the answer.
    const bool followed = code >= 300 && code < 400 && d.sawLocation;
    if (code >= 200 && !followed && !d.final) {
      d.final = true;
      if (!onFinalHeaders(d)) return 0;
    }
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  const size_t len = size * count;
  // The body of a redirect that is followed.
  if (!d.final) return len;
  if (!d.file.open()) return 0;
  if (len > d.limit - d.received) {
    d.failure = Error("program file is larger than the limit of " + std::to_string(d.limit) + " bytes");
    return 0;
  }
  for (size_t done = 0; done < len;) {
    const ssize_t n = ::write(d.file.fd(), data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      d.failure = SysError("write", d.file.path(), errno);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  d.received += len;
  return len;
}

// The ELF header of the running program, the measure for a downloaded one.
Result<Ehdr> ownHeader() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", "/proc/self/exe", errno);
  Ehdr h{};
  const ssize_t n = ::pread(fd, &h, sizeof h, 0);
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof h)) return SysError("read", "/proc/self/exe", n < 0 ? err : EIO);
  return h;
}

// Whether the `size` bytes in `fd` are a complete ELF program that this
// machine runs: the running program's class, byte order and machine, an
// executable or position-independent type, and the program and section header
// tables inside the file (a cut download loses the section headers at its end).
Error checkExecutable(int fd, std::uint64_t size) {
  Ehdr h{};
  if (size < sizeof h) return Error("file of " + std::to_string(size) + " bytes is too short for an ELF program");
  if (::pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return Error("cannot read the ELF header");
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return Error("not an ELF file");
  if (h.e_ident[EI_CLASS] != kOwnClass) {
    return Error("ELF class " + std::to_string(h.e_ident[EI_CLASS]) + " is not this machine's " +
                 std::to_string(kOwnClass));
  }
  if (h.e_ident[EI_DATA] != kOwnData) return Error("ELF byte order is not this machine's");
  if (h.e_ident[EI_VERSION] != EV_CURRENT) return Error("unknown ELF version");
  if (h.e_type != ET_EXEC && h.e_type != ET_DYN) {
    return Error("ELF type " + std::to_string(h.e_type) + " is not an executable");
  }
  auto own = ownHeader();
  if (!own) return Error::Wrap("cannot read the running program's ELF header: ", own.error());
  if (h.e_machine != own->e_machine) {
    return Error("built for ELF machine " + std::to_string(h.e_machine) + ", this one is " +
                 std::to_string(own->e_machine));
  }
  // Does the table at `offset` with `count` entries of `entry` bytes fit?
  const auto fits = [size](std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
    return offset <= size && count * entry <= size - offset;
  };
  if (h.e_phnum == 0 || h.e_phentsize != sizeof(Phdr) || !fits(h.e_phoff, h.e_phnum, h.e_phentsize)) {
    return Error("ELF program header table is missing or cut off");
  }
  if (h.e_shnum != 0 && (h.e_shentsize != sizeof(Shdr) || !fits(h.e_shoff, h.e_shnum, h.e_shentsize))) {
    return Error("ELF section header table is cut off");
  }
  return {};
}

// Makes the rename of an entry of `dir` durable. A failure changes nothing
// that is not already done.
void syncFolder(const std::string& file) {
  const auto slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Checks the downloaded file, flushes it, makes it 0755 and renames it over
// the program file.
Error install(Download& d, const std::string& path) {
  struct stat st {};
  if (::fstat(d.file.fd(), &st) != 0) return SysError("stat", d.file.path(), errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size != d.received) {
    return Error("downloaded file holds " + std::to_string(size) + " bytes, " + std::to_string(d.received) +
                 " were received");
  }
  if (d.announced >= 0 && size != static_cast<std::uint64_t>(d.announced)) {
    return Error("download incomplete: " + std::to_string(size) + " of " + std::to_string(d.announced) +
                 " bytes");
  }
  if (Error err = checkExecutable(d.file.fd(), size)) {
    return Error::Wrap("downloaded file is not a program for this machine: ", err);
  }
  if (::fsync(d.file.fd()) != 0) return SysError("flush", d.file.path(), errno);
  if (::fchmod(d.file.fd(), 0755) != 0) return SysError("chmod", d.file.path(), errno);
  if (Error err = d.file.Close()) return err;
  log::Debug("Deleting original file", {{"FILE", path}});
  // The old file's name goes and the new file's comes in one step.
  if (::rename(d.file.path().c_str(), path.c_str()) != 0) {
    return SysError("rename " + d.file.path(), path, errno);
  }
  d.file.Release();
  syncFolder(path);
  return {};
}

}  // namespace

const Error& ErrNotAvailable() {
  static const Error err("not available");
  return err;
}

Error Updater::downloadUpdate(std::string serverURL, Version version, std::string path, std::size_t limit) {
  const std::string name = std::string(buildinfo::ProgramName) + "-" + version.String() + "-" +
                           std::string(buildinfo::Arch);
  auto url = ResourceURL(serverURL, name);
  if (!url) return url.error();
  // Program files come over HTTPS only: a verified server and an untampered file.
  if (!startsWithNoCase(*url, "https://")) {
    return Error("update server " + serverURL + " is not an https URL; updates are downloaded over HTTPS only");
  }
  log::Debug("Try to downloading new version binary", {{"URL", *url}});

  detail::EnsureCurl();
  detail::CurlEasy h(curl_easy_init());
  if (!h) return Error("GET " + *url + ": cannot make a request");
  detail::CurlErrorBuffer errbuf{};
  Download d;
  d.handle = h.get();
  d.target = path;
  d.limit = limit;

  CURL* c = h.get();
  detail::SetCommonOptions(c, *url, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirect to plain HTTP would give up the verified server.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);

  const CURLcode rc = curl_easy_perform(c);
  if (!d.final) {
    // No answer to act on: no connection, TLS failure, no or broken response,
    // too many redirects, or a redirect away from HTTPS.
    Error err("request error: " + detail::TransferError(rc, errbuf));
    log::Debug("Download failed", {{"URL", *url}, {"error", err}});
    return err;
  }
  if (d.status != 200) return ErrNotAvailable();
  Error err = d.failure;
  if (!err && rc != CURLE_OK) err = Error("download " + *url + ": " + detail::TransferError(rc, errbuf));
  if (err) {
    log::Debug("Download failed", {{"URL", *url}, {"error", err}});
    return err;
  }
  if (Error installErr = install(d, path)) {
    log::Debug("Downloaded file rejected", {{"FILE", d.file.path()}, {"error", installErr}});
    return installErr;
  }
  log::Debug("Successfully downloaded", {{"FILE", path}});
  return {};
}

asio::awaitable<Error> Updater::UpdateTo(Version version) {
  Result<std::string> path = exeLink_.empty() ? Result<std::string>(curAppFile_) : ExecutablePath(exeLink_);
  if (!path) co_return path.error();
  // The download blocks; it runs on its own thread with copies of its inputs.
  auto download = [base = serverURL_, version, file = *path, limit = downloadLimit_] {
    return downloadUpdate(base, version, file, limit);
  };
  auto op = offload(std::move(download));
  Error err = co_await std::move(op);
  if (err) co_return err;
  if (::chmod(path->c_str(), 0755) != 0) co_return SysError("chmod", *path, errno);
  co_return Error();
}

}  // namespace telvo::updater
