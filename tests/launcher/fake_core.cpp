// A stand-in for the core application in the launcher and restart tests. It
// describes the process it finds itself in (ID, arguments, open descriptors)
// and, told by its arguments, listens late, never, or exits on its own.
//
//   --port=N            listen on 127.0.0.1:N, accept one connection, send the
//                       report, then echo what arrives until end of stream
//   --listen-after-ms=N wait this long before listening
//   --exit-after-report close the connection and exit with status 7 after the report
//   --pid-file=PATH     write the process ID to PATH first
//   (no --port)         just stay alive
// With TELVO_FAKE_CORE_REPORT=PATH in the environment it writes the report to
// PATH and exits with status 0 instead.
//
// The report has one line per fact, "pid=N", "arg=TEXT" (in order), "fd=N TARGET"
// for each descriptor open at start, "sigblk=HEX" (the blocked signals), and
// ends with the line "end".
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string Report(int argc, char** argv) {
  std::string out = "pid=" + std::to_string(::getpid()) + "\n";
  for (int i = 0; i < argc; ++i) out += "arg=" + std::string(argv[i]) + "\n";
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd == own) continue;
      char target[512] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      out +=
          "fd=" + std::to_string(fd) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    }
    ::closedir(dir);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0)
      out += "sigblk=" + line.substr(line.find_first_not_of(" \t", 7)) + "\n";
  }
  out += "end\n";
  return out;
}

bool WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.substr(0, name.size()) == name) return std::string(a.substr(name.size()));
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Taken first, before this program opens anything itself.
  const std::string report = Report(argc, argv);

  if (const char* path = std::getenv("TELVO_FAKE_CORE_REPORT")) {
    std::ofstream(path) << report;
    return 0;
  }

  // Never outlive a broken test by long.
  ::alarm(30);

  if (std::string pidFile = Option(argc, argv, "--pid-file="); !pidFile.empty()) {
    std::ofstream(pidFile) << ::getpid() << "\n";
  }
  const std::string port = Option(argc, argv, "--port=");
  if (port.empty()) {
    for (;;) ::pause();
  }
  if (std::string delay = Option(argc, argv, "--listen-after-ms="); !delay.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
  }

  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 1) != 0) {
    return 2;
  }
  const int conn = ::accept(lfd, nullptr, nullptr);
  if (conn < 0) return 3;
  if (!WriteAllTo(conn, report)) return 4;

  bool exitAfterReport = false;
  for (int i = 1; i < argc; ++i) exitAfterReport |= std::strcmp(argv[i], "--exit-after-report") == 0;
  if (exitAfterReport) {
    ::close(conn);
    return 7;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return 0;
    if (!WriteAllTo(conn, std::string_view(buf, static_cast<size_t>(n)))) return 0;
  }
}
