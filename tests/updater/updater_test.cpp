#include "updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "buildinfo/buildinfo.hpp"
#include "common/file.hpp"
#include "log/log.hpp"
#include "support/core_report.hpp"
#include "support/loop_ticks.hpp"
#include "support/temp_dir.hpp"

namespace telvo::updater {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using telvo::testing::TempDir;
using telvo::testing::RunCountingTicks;

// A small HTTP/1.1 server on 127.0.0.1 with its own thread. Each request gets
// the canned answer of the current handler; requests and paths are counted.
class TestHttpServer {
 public:
  // One canned reply. A nonzero delay holds the reply on a timer, which keeps the request pending
  // from the client's side.
  struct Answer {
    int status = 200;
    std::string body;
    std::string headers;  // extra header lines, each ending in \r\n
    milliseconds delay{0};
  };
  using Handler = std::function<Answer(const std::string& path)>;

  // Binding to port 0 lets the kernel pick a free port. The accept loop is queued before the
  // thread starts, so run() has work and does not return at once.
  explicit TestHttpServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // stop() makes run() return even while an accept or a delay timer is still pending. join comes
  // next so that the thread ends before ioc_ and acceptor_ are destroyed.
  ~TestHttpServer() {
    ioc_.stop();
    thread_.join();
  }

  std::string BaseURL() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Locks mu_ so that swapping the handler cannot race a serve coroutine that is calling it on the
  // server thread.
  void SetHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // Read without the lock because requests_ is atomic. It counts requests whose header block was
  // read, including those still inside their delay.
  int Requests() const { return requests_; }
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  // An accept error, such as the one stop() or close produces, ends the loop. Each connection gets
  // its own coroutine, so a delayed reply does not hold up the next accept.
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ioc_, serve(std::move(sock)), asio::detached);
    }
  }

  // Reads only up to the blank line that ends the headers, and no request body. A read error drops
  // the connection without recording a path or counting it.
  asio::awaitable<void> serve(tcp::socket sock) {
    std::string request;
    auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(request), "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // "GET /path HTTP/1.1"
    const auto first = request.find(' ');
    // For "GET /telvohost/latest.txt HTTP/1.1": first is 3 and second is 25, so the path is
    // substr(4, 21), which gives "/telvohost/latest.txt".
    const auto second = request.find(' ', first + 1);
    const std::string path = request.substr(first + 1, second - first - 1);
    Answer answer;
    {
      // The path is recorded and the handler called under one lock, so a stateful handler, such as
      // the call counter in SecondAttemptMaySucceed, sees one call at a time.
      std::lock_guard lock(mu_);
      paths_.push_back(path);
      answer = handler_(path);
    }
    ++requests_;
    // The wait runs on the server's io_context, so other connections keep being served during the
    // delay.
    if (answer.delay.count() > 0) {
      asio::steady_timer t(ioc_, answer.delay);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Content-Length and Connection: close make the client read exactly the body and not reuse the
    // connection. Extra header lines go before the blank line that ends the headers.
    const std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                                 " Canned\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                 "\r\nConnection: close\r\n" + answer.headers + "\r\n" + answer.body;
    co_await asio::async_write(sock, asio::buffer(response), asio::as_tuple(asio::use_awaitable));
    // Shutdown errors are ignored because the peer may already have closed. The socket closes when
    // the coroutine ends.
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // mutable so that the const Paths() can lock it.
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<std::string> paths_;
  std::atomic<int> requests_{0};
  // ioc_ is declared before acceptor_ because the acceptor is built on ioc_, and members are
  // initialised in declaration order.
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TestHttpServer::Answer Reply(int status, std::string body, std::string headers = "",
                             milliseconds delay = {}) {
  return TestHttpServer::Answer{status, std::move(body), std::move(headers), delay};
}

// The same answer to every request.
TestHttpServer::Handler Always(TestHttpServer::Answer answer) {
  // The lambda holds its own copy of answer, so it stays valid after the caller's value is gone.
  return [answer](const std::string&) { return answer; };
}

// Runs `aw` on a fresh io_context to its end.
template <class T>
T RunToEnd(asio::awaitable<T> aw) {
  // A fresh io_context per call keeps the client's work apart from the server's loop. An exception
  // in the coroutine is rethrown out of run(), and value() throws if the coroutine never produced
  // a result.
  asio::io_context ioc;
  std::optional<T> out;
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ioc.run();
  return std::move(out.value());
}

Updater MakeUpdater(const std::string& base, std::string_view current = "0.4.1") {
  // The app file does not exist, which UpdaterReboot.FailureLeavesTheProcessRunning relies on.
  auto u = Updater::Make(base, current, "/nonexistent/telvohost");
  EXPECT_TRUE(u.ok()) << u.error().Message();
  return std::move(*u);
}

// A port on 127.0.0.1 that nothing listens on right now.
unsigned short FreePort() {
  asio::io_context ioc;
  // Binds port 0 to learn a free port, which is released again when probe is destroyed on return.
  tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// The diagnostic log at debug level, restored afterwards.
class DebugLog {
 public:
  // Saves the current level first so that the destructor can put it back after the test.
  DebugLog() : old_(log::MinLevel()) { log::SetMinLevel(log::Level::Debug); }
  ~DebugLog() { log::SetMinLevel(old_); }

 private:
  log::Level old_;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes at pos + 1, so overlapping matches count. For example, "aa" in "aaa" gives
  // 2.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Any number of trailing slashes on the base collapses to one, and a query string stays after the
// appended name. For example, "/a/b?key=1" with "latest.txt" gives "/a/b/latest.txt?key=1".
TEST(UpdaterResourceURL, OneSlashBetweenBasePathAndName) {
  struct Case {
    const char* base;
    const char* name;
    const char* want;
  } cases[] = {
      {"https://updates.example/telvohost/", "latest.txt", "https://updates.example/telvohost/latest.txt"},
      {"https://updates.example/telvohost", "latest.txt", "https://updates.example/telvohost/latest.txt"},
      {"https://updates.example/telvohost//", "latest.txt", "https://updates.example/telvohost/latest.txt"},
      {"https://updates.example", "latest.txt", "https://updates.example/latest.txt"},
      {"https://updates.example/", "telvohost-0.4.2-armv5", "https://updates.example/telvohost-0.4.2-armv5"},
      {"http://127.0.0.1:8080/a/b?key=1", "latest.txt", "http://127.0.0.1:8080/a/b/latest.txt?key=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto url = Updater::ResourceURL(c.base, c.name);
    ASSERT_TRUE(url.ok()) << url.error().Message();
    EXPECT_EQ(*url, c.want);
  }
}

TEST(UpdaterResourceURL, RejectsWhatIsNoURL) {
  // Covers an empty base, a base with no scheme, a space in the host, and a port above 65535. Each
  // must fail with a message that mentions parsing.
  for (const char* base : {"", "updates.example/telvohost/", "https://updates example/", "http://h:99999/"}) {
    SCOPED_TRACE(base);
    auto url = Updater::ResourceURL(base, "latest.txt");
    ASSERT_FALSE(url.ok());
    EXPECT_NE(url.error().Message().find("parse"), std::string::npos) << url.error().Message();
  }
}

// Parse failures cost one request, so they are not retried. The huge body is refused like a failed
// request and is tried three times.
TEST(UpdaterGetLatestVersion, ParsesLatestTxt) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<Version> want;
    std::string error;
    int requests;
  } cases[] = {
      {"line break", "0.4.2\n", Version{0, 4, 2}, "", 1},
      {"blanks and a fourth part", " \t1.2.3.4\r\n", Version{1, 2, 3}, "", 1},
      {"two parts", "1.2", std::nullopt, "no enough elements in version string", 1},
      {"letter before the major", "v0.4.2", std::nullopt, "parsing \"v0\": invalid syntax", 1},
      {"minor above 255", "0.256.0", std::nullopt, "parsing \"256\": value out of range", 1},
      // A body far larger than any version text is refused, not buffered.
      {"huge body", std::string(100000, '1'), std::nullopt, "Version request wasn't success", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case makes each case's request count start at zero.
    TestHttpServer server(Always(Reply(200, c.body)));
    Updater u = MakeUpdater(server.BaseURL());
    auto got = RunToEnd(u.GetLatestVersion());
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
    EXPECT_EQ(server.Requests(), c.requests);
  }
}

// Any status other than 200 counts as a failed request, including 204. A redirect's Location is
// not followed: all three attempts ask for the same path.
TEST(UpdaterGetLatestVersion, AnswersOtherThan200FailAfterThreeRequests) {
  struct Case {
    const char* name;
    TestHttpServer::Answer answer;
  } cases[] = {
      {"not found", Reply(404, "0.4.2")},
      {"server error", Reply(500, "0.4.2")},
      {"redirect, not followed", Reply(302, "", "Location: /elsewhere/latest.txt\r\n")},
      {"no content", Reply(204, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(Always(c.answer));
    Updater u = MakeUpdater(server.BaseURL() + "/telvohost/");
    auto got = RunToEnd(u.GetLatestVersion());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(ErrVersionRequest()));
    EXPECT_EQ(server.Paths(), std::vector<std::string>(3, "/telvohost/latest.txt"));
  }
}

TEST(UpdaterGetLatestVersion, SecondAttemptMaySucceed) {
  // Starts with no handler and sets one before any request is made. The first call answers 503,
  // and every later call answers 200 with "0.5.0".
  TestHttpServer server(nullptr);
  int calls = 0;
  server.SetHandler(
      [&calls](const std::string&) { return ++calls == 1 ? Reply(503, "") : Reply(200, "0.5.0"); });
  Updater u = MakeUpdater(server.BaseURL());
  auto got = RunToEnd(u.GetLatestVersion());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (Version{0, 5, 0}));
  // Two requests: the retries stop at the first success.
  EXPECT_EQ(server.Requests(), 2);
}

// Each of the three attempts fails to connect, and each failure is expected to be logged at debug
// level with the full latest.txt URL.
TEST(UpdaterGetLatestVersion, UnreachableServerIsLoggedAndFails) {
  DebugLog debug;
  const std::string base = "http://127.0.0.1:" + std::to_string(FreePort()) + "/telvohost";
  Updater u = MakeUpdater(base);
  ::testing::internal::CaptureStderr();
  auto got = RunToEnd(u.GetLatestVersion());
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrVersionRequest()));
  EXPECT_EQ(Count(logged, "DEBUG Cant fetch version errors="), 3) << logged;
  EXPECT_NE(logged.find(base + "/latest.txt"), std::string::npos) << logged;
}

// A base with and without a trailing slash must ask for the identical path.
TEST(UpdaterGetLatestVersion, BaseURLWithAndWithoutSlashAskForTheSamePath) {
  TestHttpServer server(Always(Reply(200, "0.4.2")));
  for (const std::string suffix : {"/telvohost", "/telvohost/"}) {
    Updater u = MakeUpdater(server.BaseURL() + suffix);
    ASSERT_TRUE(RunToEnd(u.GetLatestVersion()).ok());
  }
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/telvohost/latest.txt", "/telvohost/latest.txt"}));
}

// An unparsable base URL fails before any request and is not ErrVersionRequest. CheckUpdateNeed
// passes that same error through unchanged.
TEST(UpdaterGetLatestVersion, BadBaseURLFailsWithoutRequest) {
  Updater u = MakeUpdater("not a url");
  auto got = RunToEnd(u.GetLatestVersion());
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().Is(ErrVersionRequest()));
  auto need = RunToEnd(u.CheckUpdateNeed());
  ASSERT_FALSE(need.ok());
  EXPECT_EQ(need.error().Message(), got.error().Message());
}

// The cache, on a clock the test moves.
class UpdaterCache : public ::testing::Test {
 protected:
  // server_ is declared before u_, because u_ is built from server_.BaseURL(). The installed clock
  // reads now_, which each test moves by hand.
  UpdaterCache() : server_(Always(Reply(200, "0.4.2"))), u_(MakeUpdater(server_.BaseURL())) {
    u_.SetClock([this] { return now_; });
  }
  Result<Version> Latest() { return RunToEnd(u_.GetLatestVersion()); }

  std::chrono::steady_clock::time_point now_{hours(1000)};
  TestHttpServer server_;
  Updater u_;
};

// The cache holds at 4 h 59 min and refetches at 5 h 1 min. The five-hour period then restarts
// from the renewed fetch, so 4 h later the answer still comes from the cache.
TEST_F(UpdaterCache, AsksAtMostOncePerFiveHours) {
  ASSERT_TRUE(Latest().ok());
  now_ += hours(4) + minutes(59);
  auto cached = Latest();
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, (Version{0, 4, 2}));
  EXPECT_EQ(server_.Requests(), 1);

  server_.SetHandler(Always(Reply(200, "0.4.3")));
  now_ += minutes(2);  // 5 h 1 min after the fetch
  auto fresh = Latest();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, (Version{0, 4, 3}));
  EXPECT_EQ(server_.Requests(), 2);

  // The renewed fetch starts a new period.
  now_ += hours(4);
  EXPECT_EQ(*Latest(), (Version{0, 4, 3}));
  EXPECT_EQ(server_.Requests(), 2);
}

// A fetched 0.0.0 is returned but not cached, so the second call asks the server again.
TEST_F(UpdaterCache, ZeroVersionIsNeverServedFromTheCache) {
  server_.SetHandler(Always(Reply(200, "0.0.0")));
  auto first = Latest();
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->IsZero());
  ASSERT_TRUE(Latest().ok());
  EXPECT_EQ(server_.Requests(), 2);
}

// The initial fetch is 1 request. The 404 refresh adds three attempts (total 4), the unparsable
// "1.2" adds one (total 5), and since neither renewed the cache the next call fetches again (total
// 6).
TEST_F(UpdaterCache, FailedRefreshReportsTheErrorAndLeavesTheCacheStale) {
  ASSERT_TRUE(Latest().ok());
  now_ += hours(5) + minutes(1);

  server_.SetHandler(Always(Reply(404, "")));
  auto failed = Latest();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().Is(ErrVersionRequest()));
  EXPECT_EQ(server_.Requests(), 4);

  server_.SetHandler(Always(Reply(200, "1.2")));
  auto bad = Latest();
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrNotEnoughElements()));
  EXPECT_EQ(server_.Requests(), 5);

  // Neither failure renewed the old fetch: the next call asks again.
  server_.SetHandler(Always(Reply(200, "0.4.3")));
  EXPECT_EQ(*Latest(), (Version{0, 4, 3}));
  EXPECT_EQ(server_.Requests(), 6);
}

// With 0.4.1 running, 0.4.10 is newer because parts compare as numbers, not as text. An equal or
// older latest version needs no update.
TEST(UpdaterCheckUpdateNeed, ComparesRunningWithLatest) {
  struct Case {
    const char* latest;
    bool need;
  } cases[] = {
      {"0.4.1", false},
      {"0.4.10", true},
      {"0.3.99", false},
      {"1.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latest);
    TestHttpServer server(Always(Reply(200, c.latest)));
    Updater u = MakeUpdater(server.BaseURL(), "0.4.1");
    auto need = RunToEnd(u.CheckUpdateNeed());
    ASSERT_TRUE(need.ok()) << need.error().Message();
    EXPECT_EQ(*need, c.need);
  }
}

// A failed fetch gives an error rather than false.
TEST(UpdaterCheckUpdateNeed, FetchErrorMeansNoUpdate) {
  TestHttpServer server(Always(Reply(404, "")));
  Updater u = MakeUpdater(server.BaseURL());
  auto need = RunToEnd(u.CheckUpdateNeed());
  ASSERT_FALSE(need.ok());
  EXPECT_TRUE(need.error().Is(ErrVersionRequest()));
}

TEST(UpdaterGetLatestVersion, LoopRunsWhileTheServerIsSlow) {
  TestHttpServer server(Always(Reply(200, "0.4.2", "", milliseconds(500))));
  Updater u = MakeUpdater(server.BaseURL());
  // The reply is delayed 500 ms while ticks fire every 50 ms. At least 5 ticks during the fetch
  // shows that GetLatestVersion does not block the loop it runs on.
  auto run = RunCountingTicks<Result<Version>>([&] { return u.GetLatestVersion(); }, milliseconds(50), 200);
  ASSERT_TRUE(run.result && run.result->ok());
  EXPECT_EQ(**run.result, (Version{0, 4, 2}));
  EXPECT_GE(run.ticks, 5);
}

// The current version string is parsed at construction, so a two-part string makes Make fail with
// ErrNotEnoughElements.
TEST(UpdaterMake, ParsesTheCurrentVersion) {
  auto u = Updater::Make("https://updates.example/", "0.4.10", "/usr/bin/telvohost");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->CurrentVersion(), (Version{0, 4, 10}));
  EXPECT_EQ(u->AppFile(), "/usr/bin/telvohost");
  auto bad = Updater::Make("https://updates.example/", "0.4", "/usr/bin/telvohost");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrNotEnoughElements()));
}

// New takes the built-in version and the canonical path behind /proc/self/exe.
TEST(UpdaterNew, TakesBuildVersionAndOwnProgramFile) {
  Updater u = Updater::New("https://updates.example/");
  EXPECT_EQ(u.CurrentVersion().String(), buildinfo::Version);
  EXPECT_EQ(u.AppFile(), std::filesystem::canonical("/proc/self/exe").string());
}

// Quotes inside the message are escaped, and a wrapped error appears nested under Cause.
TEST(UpdaterDetailedForm, ShowsKindFieldsAndCause) {
  EXPECT_EQ(DetailedForm(Error("parsing \"v0\": invalid syntax")),
            "&Error{Message:\"parsing \\\"v0\\\": invalid syntax\"}");
  EXPECT_EQ(DetailedForm(Error::Wrap("outer: ", Error("inner"))),
            "&Error{Message:\"outer: inner\", Cause:&Error{Message:\"inner\"}}");
}

TEST(UpdaterExecutablePath, NameOfARemovedProgramFile) {
  // After an update renames a new file over the program, the kernel marks the
  // running image's name "(deleted)"; the place of the program file is unchanged.
  TempDir dir;
  // The program is copied into the temp dir and removed while running, so its exe link gets the "
  // (deleted)" suffix.
  std::string program = dir / "telvohost";
  std::filesystem::copy_file(TELVO_FAKE_CORE, program);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  std::filesystem::remove(program);

  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  auto raw = std::filesystem::read_symlink(link).string();
  // The link is read before the child is killed, and the child is killed and reaped before any
  // ASSERT, so a failing check cannot return early and leave the child running.
  auto path = ExecutablePath(link);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(raw, program + " (deleted)");
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, program);

  // A link that does not exist must give an error.
  EXPECT_FALSE(ExecutablePath(dir / "missing").ok());
}

TEST(UpdaterReboot, FailureLeavesTheProcessRunning) {
  Updater u = MakeUpdater("https://updates.example/");
  // exec fails because the app file is missing. Reboot returns an error naming the path, and the
  // test process keeps running.
  Error err = u.Reboot();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exec /nonexistent/telvohost: No such file or directory");
}

TEST(UpdaterReboot, ReplacesTheImageInTheSameProcess) {
  TempDir dir;
  const std::string reportFile = dir / "report";
  // Reboot execs the fake core program, which writes a report to the file named in
  // TELVO_FAKE_CORE_REPORT.
  auto u = Updater::Make("https://updates.example/", "0.4.1", TELVO_FAKE_CORE);
  ASSERT_TRUE(u.ok());
  // Read before fork, so the child has the same command line that Reboot is expected to pass on.
  auto cmdline = ReadFile("/proc/self/cmdline");
  ASSERT_TRUE(cmdline.ok());

  // The exec happens in a forked child so it replaces the child, not the test runner. _exit(99) is
  // reached only if Reboot returns, and exit status 0 means the new image ran.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A descriptor without close-on-exec and a blocked signal must not reach
    // the new image.
    ::open("/dev/null", O_RDONLY);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
    ::setenv("TELVO_FAKE_CORE_REPORT", reportFile.c_str(), 1);
    u->Reboot();
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the new image did not run";

  const auto report = telvo::testing::ParseCoreReport(telvo::testing::ReadAll(reportFile));
  ASSERT_TRUE(report.complete);
  // exec keeps the process ID, so the report's pid must be the child's.
  EXPECT_EQ(report.pid, child);
  std::vector<std::string> args;
  // Splits the NUL-separated command line, and the trailing NUL ends the loop. For example,
  // "a\0b\0" gives {"a", "b"}.
  for (size_t start = 0; start < cmdline->size();) {
    const size_t end = cmdline->find('\0', start);
    args.push_back(cmdline->substr(start, end - start));
    start = end == std::string::npos ? cmdline->size() : end + 1;
  }
  EXPECT_EQ(report.args, args);
  std::vector<int> fds;
  for (const auto& [fd, target] : report.fds) fds.push_back(fd);
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
  // An all-zero mask means the blocked SIGTERM was not passed on to the new image.
  EXPECT_EQ(report.sigblk, "0000000000000000");
}

}  // namespace
}  // namespace telvo::updater
