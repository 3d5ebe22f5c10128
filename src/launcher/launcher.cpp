#include "launcher/launcher.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "common/file.hpp"

extern char** environ;

namespace telvo::launcher {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int kDialAttempts = 20;
constexpr auto kDialPause = std::chrono::milliseconds(50);

// posix_spawn's two attribute objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

AppConn::AppConn(std::string name, std::vector<std::string> args)
    : name_(std::move(name)), args_(std::move(args)) {}

AppConn::AppConn(AppConn&& other) noexcept
    : name_(std::move(other.name_)),
      args_(std::move(other.args_)),
      pid_(std::exchange(other.pid_, -1)),
      started_(other.started_),
      socket_(std::move(other.socket_)) {
  other.socket_.reset();
}

AppConn& AppConn::operator=(AppConn&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    args_ = std::move(other.args_);
    pid_ = std::exchange(other.pid_, -1);
    started_ = other.started_;
    socket_ = std::move(other.socket_);
    other.socket_.reset();
  }
  return *this;
}

AppConn::~AppConn() {
  Close();
}

tcp::socket& AppConn::Socket() {
  return socket_.value();
}

asio::awaitable<Result<std::unique_ptr<AppConn>>> AppConn::LaunchAndDial(std::string name,
                                                                         std::vector<std::string> args,
                                                                         tcp::endpoint address) {
  // Owned from here on, so the process is killed on every way out, a cancelled
  // or failed coroutine included.
  std::unique_ptr<AppConn> app(new AppConn(std::move(name), std::move(args)));
  if (Error err = app->start()) co_return err;
  if (Error err = co_await app->dial(address)) {
    app->Close();
    co_return err;
  }
  co_return std::move(app);
}

Error AppConn::start() {
  if (name_.empty()) return Error("command wasn't defined");
  if (started_) return Error("app already launched");

  SpawnSetup setup;
  // Standard input, output and error on the null device; nothing else is
  // inherited, even a descriptor some library opened without close-on-exec.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // A clean signal state: no blocked signals, and none ignored because the host
  // ignores it.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args_.size() + 2);
  argv.push_back(name_.data());
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, name_.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return SysError("start", name_, rc);
  started_ = true;
  pid_ = pid;
  return Error();
}

asio::awaitable<Error> AppConn::dial(tcp::endpoint address) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  for (int attempt = 0; attempt < kDialAttempts; ++attempt) {
    // Asio opens sockets without close-on-exec; open it ourselves so that a
    // later exec (a restart in place) does not inherit the core link.
    const int fd = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd >= 0) {
      tcp::socket sock(ex);
      boost::system::error_code ec;
      sock.assign(address.protocol(), fd, ec);
      if (ec) {
        ::close(fd);
      } else {
        auto [connectErr] = co_await sock.async_connect(address, asio::as_tuple(asio::use_awaitable));
        if (!connectErr) {
          // Frames are small and latency matters: no Nagle delay.
          sock.set_option(tcp::no_delay(true), ec);
          socket_.emplace(std::move(sock));
          co_return Error();
        }
        if (connectErr == asio::error::operation_aborted) co_return Error("dial to telvohost cancelled");
      }
    }
    pause.expires_after(kDialPause);
    auto [waitErr] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waitErr) co_return Error("dial to telvohost cancelled");
  }
  co_return Error("dial to telvohost timed out");
}

void AppConn::Close() {
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Never signal this ID again: it may belong to another process by now.
    pid_ = -1;
  }
}

}  // namespace telvo::launcher
