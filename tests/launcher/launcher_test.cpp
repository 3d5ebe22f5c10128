#include "launcher/launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "support/core_report.hpp"
#include "support/temp_dir.hpp"

namespace telvo::launcher {

// Reaches the steps LaunchAndDial hides.
class AppConnTestAccess {
 public:
  static std::unique_ptr<AppConn> Describe(std::string name, std::vector<std::string> args) {
    return std::unique_ptr<AppConn>(new AppConn(std::move(name), std::move(args)));
  }
  static Error Start(AppConn& app) { return app.start(); }
};

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using telvo::testing::CoreReport;
using telvo::testing::ParseCoreReport;
using telvo::testing::TempDir;

using Launched = Result<std::unique_ptr<AppConn>>;

// A port on 127.0.0.1 that nothing listens on right now.
unsigned short FreePort() {
  asio::io_context ioc;
  tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

tcp::endpoint Loopback(unsigned short port) {
  return {asio::ip::address_v4::loopback(), port};
}

bool Gone(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0.
char ProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Everything the fake core sends up to and including its "end" line.
std::string ReadReport(tcp::socket& s) {
  std::string text;
  boost::system::error_code ec;
  asio::read_until(s, asio::dynamic_buffer(text), "end\n", ec);
  return text;
}

// The fake core under the name "TELVOCore" in a folder put first on PATH.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(TELVO_FAKE_CORE, dir_ / "TELVOCore");
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  // Runs LaunchAndDial to its end on `ioc`, with `alongside` started beside it.
  Launched Launch(std::vector<std::string> args, tcp::endpoint address, std::string name = "TELVOCore",
                  std::function<asio::awaitable<void>()> alongside = nullptr) {
    std::optional<Launched> out;
    launchDone_ = false;
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
          out.emplace(co_await AppConn::LaunchAndDial(name, std::move(args), address));
          launchDone_ = true;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    if (alongside) {
      asio::co_spawn(ioc_, alongside(), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
    }
    ioc_.run();
    ioc_.restart();
    return std::move(out.value());
  }

  asio::io_context ioc_;
  bool launchDone_ = false;
  TempDir dir_;
  std::string oldPath_;
};

TEST_F(LauncherTest, ConnectsToCoreThatListensLate) {
  const auto port = FreePort();
  const auto start = Clock::now();
  auto app = Launch({"-n", "--port=" + std::to_string(port), "--listen-after-ms=300"}, Loopback(port));
  const auto took = Clock::now() - start;
  ASSERT_TRUE(app.ok()) << app.error().Message();
  // About the seventh attempt: well after 300 ms, well before the 20 attempts run out.
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(900));

  tcp::socket& s = (*app)->Socket();
  tcp::no_delay noDelay;
  s.get_option(noDelay);
  EXPECT_TRUE(noDelay.value());

  const CoreReport report = ParseCoreReport(ReadReport(s));
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.pid, (*app)->Pid());

  // Bytes pass both ways unchanged.
  const std::string frame = "REQUEST.{[--26]}0\n";
  asio::write(s, asio::buffer(frame));
  std::string echoed(frame.size(), '\0');
  asio::read(s, asio::buffer(echoed));
  EXPECT_EQ(echoed, frame);

  const pid_t pid = (*app)->Pid();
  (*app)->Close();
  EXPECT_TRUE(Gone(pid));
  EXPECT_EQ((*app)->Pid(), -1);
  (*app)->Close();  // a second call does nothing
}

TEST_F(LauncherTest, CoreGetsArgumentsNullStdioAndNothingElse) {
  // A descriptor opened without close-on-exec, as a careless library might, and
  // a signal blocked in the launching thread: neither may reach the core.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);

  const auto port = FreePort();
  auto app = Launch({"-n", "--port=" + std::to_string(port)}, Loopback(port));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaky);
  ASSERT_TRUE(app.ok()) << app.error().Message();

  const CoreReport report = ParseCoreReport(ReadReport((*app)->Socket()));
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.args, (std::vector<std::string>{"TELVOCore", "-n", "--port=" + std::to_string(port)}));
  const std::map<int, std::string> nullStdio{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(report.fds, nullStdio);
  EXPECT_EQ(report.sigblk, "0000000000000000");
}

TEST_F(LauncherTest, MissingExecutableFailsAtOnceWithoutDialling) {
  // Something listens, so a dial attempt would be seen as a pending connection.
  tcp::acceptor listener(ioc_, Loopback(0));
  const auto start = Clock::now();
  auto app = Launch({"-n"}, listener.local_endpoint(), "TELVOCoreMissing");
  ASSERT_FALSE(app.ok());
  EXPECT_LT(Clock::now() - start, milliseconds(50));
  EXPECT_EQ(app.error().Message(), "start TELVOCoreMissing: No such file or directory");

  listener.non_blocking(true);
  boost::system::error_code ec;
  tcp::socket peer = listener.accept(ec);
  EXPECT_EQ(ec, asio::error::would_block);
}

TEST_F(LauncherTest, StartErrors) {
  auto empty = Launch({}, Loopback(FreePort()), "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "command wasn't defined");

  auto app = AppConnTestAccess::Describe("TELVOCore", {});
  ASSERT_FALSE(AppConnTestAccess::Start(*app));
  const pid_t pid = app->Pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(AppConnTestAccess::Start(*app).Message(), "app already launched");
  EXPECT_EQ(app->Pid(), pid);
  // Closing is final: no second process from the same description.
  app->Close();
  EXPECT_EQ(AppConnTestAccess::Start(*app).Message(), "app already launched");
  EXPECT_EQ(app->Pid(), -1);
  EXPECT_TRUE(Gone(pid));
}

TEST_F(LauncherTest, CoreThatNeverListensTimesOutAndIsReaped) {
  const std::string pidFile = dir_ / "core.pid";
  // The pauses between attempts must leave the loop free: a timer beside the
  // dial keeps ticking.
  int ticks = 0;
  auto ticker = [&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!launchDone_ && ticks < 1000) {
      t.expires_after(milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
      ++ticks;
    }
  };
  const auto start = Clock::now();
  auto app = Launch({"-n", "--pid-file=" + pidFile}, Loopback(FreePort()), "TELVOCore", ticker);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().Message(), "dial to telvohost timed out");
  // 20 pauses of 50 ms; attempts on loopback are refused at once.
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_GE(ticks, 20);

  std::ifstream in(pidFile);
  pid_t pid = -1;
  in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Gone(pid));
}

TEST_F(LauncherTest, CloseCollectsCoreThatExitedOnItsOwn) {
  const auto port = FreePort();
  auto app = Launch({"-n", "--port=" + std::to_string(port), "--exit-after-report"}, Loopback(port));
  ASSERT_TRUE(app.ok()) << app.error().Message();
  const pid_t pid = (*app)->Pid();

  // The core closes its end and exits: the host learns of it as end of stream.
  std::string rest;
  boost::system::error_code ec;
  asio::read((*app)->Socket(), asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(ec, asio::error::eof);
  for (int i = 0; i < 200 && ProcState(pid) != 'Z'; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(ProcState(pid), 'Z');

  (*app)->Close();
  EXPECT_TRUE(Gone(pid));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(LauncherTest, CloseEndsPendingRead) {
  const auto port = FreePort();
  auto app = Launch({"-n", "--port=" + std::to_string(port)}, Loopback(port));
  ASSERT_TRUE(app.ok()) << app.error().Message();
  ReadReport((*app)->Socket());
  const pid_t pid = (*app)->Pid();

  // The session's reader waits on the core; closing from another task ends it.
  boost::system::error_code readErr;
  bool readDone = false;
  asio::co_spawn(
      ioc_,
      [&]() -> asio::awaitable<void> {
        char buf[64];
        auto [ec, n] =
            co_await (*app)->Socket().async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        readErr = ec;
        readDone = true;
      },
      asio::detached);
  asio::co_spawn(
      ioc_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, milliseconds(50));
        co_await t.async_wait(asio::use_awaitable);
        EXPECT_FALSE(readDone);
        (*app)->Close();
      },
      asio::detached);
  ioc_.run();
  EXPECT_TRUE(readDone);
  EXPECT_EQ(readErr, asio::error::operation_aborted);
  EXPECT_TRUE(Gone(pid));
}

TEST_F(LauncherTest, DestructionKillsCore) {
  const auto port = FreePort();
  auto app = Launch({"-n", "--port=" + std::to_string(port)}, Loopback(port));
  ASSERT_TRUE(app.ok()) << app.error().Message();
  const pid_t pid = (*app)->Pid();
  ASSERT_FALSE(Gone(pid));

  // A moved-from AppConn owns nothing; the new owner's end kills the process.
  auto moved = std::make_unique<AppConn>(std::move(**app));
  EXPECT_EQ((*app)->Pid(), -1);
  app->reset();
  EXPECT_FALSE(Gone(pid));
  moved.reset();
  EXPECT_TRUE(Gone(pid));
}

}  // namespace
}  // namespace telvo::launcher
