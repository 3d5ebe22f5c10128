/*
 * ReadFile reads in 8 KiB chunks until end of file. ReplaceFile follows links to the real target
 * and stats it. It then creates an exclusive temporary file beside the target, copies the target's
 * owner and mode, writes, fsyncs and closes the file, renames it over the target and finally syncs
 * the folder. Fd closes the descriptor on each early return; release() hands it over so that close
 * can be checked explicitly.
 */
#include "common/file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace telvo {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  // For "name" the result is ".", for "/x" it is "/", and for "a/b" it is "a".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links (a bounded number of hops, as the kernel does) to the
// path of the file that a write through `path` would reach.
Result<std::string> resolveLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    // A path that lstat cannot find is returned as it is, so a link to a missing file resolves to
    // that file's path, and ReplaceFile then creates it.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return SysError("readlink", path, errno);
    // readlink does not add a terminating zero, so only the returned n bytes are used.
    std::string target(buf, static_cast<size_t>(n));
    // A relative target is resolved against the link's own folder: a link "/etc/a" pointing to "b"
    // leads to "/etc/b".
    path = target.starts_with('/') ? target : dirOf(path) + "/" + target;
  }
  return SysError("resolve", path, ELOOP);
}

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error SysError(std::string_view what, const std::string& path, int errnum) {
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(errnum);
  return Error(std::move(text));
}

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Error ReplaceFile(const std::string& path, std::string_view data, mode_t newFileMode) {
  auto resolved = resolveLinks(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;

  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return SysError("stat", target, errno);

  // A name nobody else uses, in the target's folder so that rename stays atomic.
  std::random_device rd;
  std::string tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    // The name combines the pid with a random number; O_EXCL refuses a name that already exists,
    // and only EEXIST leads to another of the 16 tries.
    tmp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    if (raw < 0 && errno != EEXIST) return SysError("create", tmp, errno);
  }
  if (raw < 0) return SysError("create", tmp, EEXIST);
  Fd fd(raw);

  auto fail = [&](Error err) {
    ::unlink(tmp.c_str());
    return err;
  };
  if (exists) {
    // Keep the old file's owner where we may, and its permission bits always.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      return fail(SysError("chown", tmp, errno));
    }
    // The mask 07777 keeps the permission bits together with setuid, setgid and sticky. fchmod
    // does not apply the umask, so an existing file keeps exactly its bits.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(SysError("chmod", tmp, errno));
  }
  if (auto err = writeAll(fd.get(), data, tmp)) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(SysError("sync", tmp, errno));
  // release() stops Fd from closing the descriptor a second time; close can report a write error
  // that was deferred.
  if (::close(fd.release()) != 0) return fail(SysError("close", tmp, errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(SysError("rename", target, errno));

  // Make the rename itself durable; the data is already safe, so this is best effort.
  Fd dir(::open(dirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace telvo
