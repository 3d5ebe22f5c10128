// The real telvohost binary, started with temporary state files and the core
// simulator on PATH, driven through a real WebSocket client.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <atomic>
#include <iostream>
#include <regex>

#include "support/core_report.hpp"
#include "support/host_process.hpp"
#include "support/ws_client.hpp"

namespace telvo::testing {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

// Every successful login in these tests is followed by exactly this frame, and a VERSION request
// gets it too. Any change to the host's version, architecture or version reply format breaks every
// test that logs in.
const std::string versionFrame = "VERSION.{[0.4.1 armv5 0.0.0]}";

using Env = std::map<std::string, std::string>;

// Pairs a temporary state directory with a host process that uses it. The directory is constructed
// before the process and destroyed after it.
struct Host {
  // An empty corePath, as in the unstartable-core test, gives the host no directory in which to
  // find TELVOCore.
  explicit Host(Env env = {}, std::string corePath = SimulatorDir())
      : process(dir, HostProcess::Options{.extraArgs = {}, .env = std::move(env), .corePath = std::move(corePath)}) {}
  ~Host() {
    // Prints the host's captured output only when the running test has already failed, so passing
    // runs stay quiet.
    if (::testing::Test::HasFailure()) {
      std::cerr << "--- host stdout\n" << process.Stdout() << "--- host stderr\n" << process.Stderr() << "---\n";
    }
  }
  // Must stay declared before process: members are initialized in declaration order, and process
  // receives dir in its constructor.
  TempDir dir;
  HostProcess process;
};

// Logs `c` in and reads the VERSION frame that follows.
void LogIn(WsClient& c, std::uint16_t port) {
  // ASSERT in a void helper returns only from the helper, so a caller goes on after a failed login
  // unless gtest stops it.
  ASSERT_TRUE(c.Connect(port));
  ASSERT_EQ(Login(c), "LOGIN.{[1]}");
  ASSERT_EQ(c.Read(), versionFrame);
}

// Polls until the host has a child named TELVOCore and returns the first one found. If Eventually
// gives up it returns -1, which callers check with ASSERT_GT.
pid_t CorePid(pid_t host) {
  pid_t found = -1;
  Eventually([&] {
    auto pids = ChildrenNamed(host, "TELVOCore");
    if (pids.empty()) return false;
    found = pids.front();
    return true;
  });
  return found;
}

struct HttpAnswer {
  unsigned status = 0;
  std::string contentType;
  std::string contentLength;
  std::string body;
};

// Sends one HTTP/1.1 request on a fresh connection and parses one response. Headers in `headers`
// are set after Host, so they can override it.
HttpAnswer Fetch(std::uint16_t port, http::verb method, const std::string& target, std::string body = "",
                 std::map<std::string, std::string> headers = {}) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  // Sets Content-Length from the body, so an empty body still sends a length of zero.
  req.prepare_payload();
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // A HEAD response carries Content-Length but no body bytes; skip stops the parser from waiting
  // for a body that never comes.
  parser.skip(method == http::verb::head);
  // Raises the parser's body limit to 1 << 24 bytes (16 MiB), so large responses are not cut off
  // by the library default.
  parser.body_limit(1 << 24);
  boost::system::error_code ec;
  // Errors go into ec instead of throwing, so a server that closes mid-response does not abort the
  // test; the parser's partial result is returned.
  http::read(s, buf, parser, ec);
  auto& res = parser.get();
  return {res.result_int(), std::string(res[http::field::content_type]), std::string(res[http::field::content_length]),
          res.body()};
}

TEST(HostLogin, RefusedThenAcceptedThenBusyForOthers) {
  Host h;
  ASSERT_TRUE(h.process.Start());
  WsClient first;
  ASSERT_TRUE(first.Connect(h.process.port));
  // A wrong password gets 0, and the connection stays open for another try.
  EXPECT_EQ(Login(first, "wrong"), "LOGIN.{[0]}");
  EXPECT_EQ(Login(first, "5c133a2c", ""), "LOGIN.{[0]}") << "an empty user name is refused";
  ASSERT_EQ(Login(first), "LOGIN.{[1]}") << "the same connection may try again";
  EXPECT_EQ(first.Read(), versionFrame);
  // After VERSION, the next frame must start with CONNECT.{[, and rfind at position 0 checks that
  // prefix.
  auto greeting = first.Read();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->rfind("CONNECT.{[", 0), 0u) << *greeting;

  WsClient second;
  ASSERT_TRUE(second.Connect(h.process.port));
  // While a session is held, any first message from another connection gets the busy reply 2, even
  // text that is no login frame.
  ASSERT_TRUE(second.Send("anything at all"));
  EXPECT_EQ(second.Read(), "LOGIN.{[2]}");
  EXPECT_EQ(Login(second), "LOGIN.{[2]}");

  // Once the first browser is gone, the waiting one gets the session.
  pid_t core = CorePid(h.process.pid);
  ASSERT_GT(core, 0);
  // Closing the first browser's socket is what ends the session and kills its core.
  first.socket().close();
  EXPECT_TRUE(Eventually([&] { return ProcessGone(core); })) << "the core application is killed and reaped";
  std::optional<std::string> reply;
  // The session ends asynchronously, so the waiting client keeps retrying its login until the
  // reply is no longer busy.
  ASSERT_TRUE(Eventually([&] {
    reply = Login(second);
    return reply != "LOGIN.{[2]}";
  }));
  EXPECT_EQ(reply, "LOGIN.{[1]}");
  EXPECT_EQ(second.Read(), versionFrame);
}

TEST(HostLogin, OfTwoRacingLoginsExactlyOneWins) {
  Host h(Env{{"TELVOCORE_MODE", "echo"}});
  ASSERT_TRUE(h.process.Start());
  // Three rounds give the race more than one chance to show; both clients send their logins before
  // either reads.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    WsClient a, b;
    ASSERT_TRUE(a.Connect(h.process.port));
    ASSERT_TRUE(b.Connect(h.process.port));
    ASSERT_TRUE(a.Send("LOGIN.{[admin\n5c133a2c]}"));
    ASSERT_TRUE(b.Send("LOGIN.{[admin\n5c133a2c]}"));
    auto ra = a.Read(), rb = b.Read();
    ASSERT_TRUE(ra && rb);
    // Each comparison counts as 0 or 1, so each sum of 1 means exactly one client won and exactly
    // one was told busy.
    EXPECT_EQ((*ra == "LOGIN.{[1]}") + (*rb == "LOGIN.{[1]}"), 1) << *ra << " / " << *rb;
    EXPECT_EQ((*ra == "LOGIN.{[2]}") + (*rb == "LOGIN.{[2]}"), 1) << *ra << " / " << *rb;
    WsClient& winner = *ra == "LOGIN.{[1]}" ? a : b;
    winner.socket().close();
    // Wait for that session to end before the next round.
    WsClient probe;
    ASSERT_TRUE(probe.Connect(h.process.port));
    // A wrong password gets 0 only once no session is held, since while busy every message gets 2.
    // This waits out the winner's session.
    ASSERT_TRUE(Eventually([&] { return Login(probe, "wrong") == "LOGIN.{[0]}"; }));
  }
}

TEST(HostLogin, AnythingButLoginFirstClosesTheConnection) {
  Host h;
  ASSERT_TRUE(h.process.Start());
  struct Case {
    const char* name;
    std::string message;
    bool binary;
  } cases[] = {
      {"a request for the core", "REQUEST.{[--26]}", false},
      {"login in other letters", "login.{[admin\n5c133a2c]}", false},
      {"not a frame", "hello", false},
      {"binary", "LOGIN.{[admin\n5c133a2c]}", true},
  };
  // Each case opens a fresh connection: a first message that is not a text LOGIN frame in upper
  // case must close it with no reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsClient client;
    ASSERT_TRUE(client.Connect(h.process.port));
    ASSERT_TRUE(client.Send(c.message, c.binary));
    // Read yields nullopt when the connection ends without a frame.
    EXPECT_EQ(client.Read(), std::nullopt);
    EXPECT_TRUE(client.Closed()) << "closed without a reply";
  }
}

TEST(HostRelay, FramesPassByteForByteBothWays) {
  Host h(Env{{"TELVOCORE_MODE", "echo"}});
  ASSERT_TRUE(h.process.Start());
  WsClient c;
  LogIn(c, h.process.port);
  // The echoing core writes each frame back with a line feed; the browser gets
  // the frame alone. Lower-case "ping" and a late LOGIN are no host commands.
  const std::string frames[] = {
      // The first fills the core stream's empty buffer exactly, so its line
      // feed comes with the next read, in front of the next frame.
      "REQUEST.{[" + std::string(4096 - 12, 'a') + "]}", "REQUEST.{[--26]}",
      "REQUEST.{[--25 {\"a\":[1,[2]]}]}", "ping.{[x]}", "LOGIN.{[admin\n5c133a2c]}",
      "REQUEST.{[" + std::string(5000, 'z') + "]}", "REQUEST.{[" + std::string(8192 - 12, 'b') + "]}"};
  // Frame sizes count the 12 bytes of "REQUEST.{[" plus "]}". The first is 4096 bytes, the 5000-z
  // one is 5012 bytes, spanning a 4096 boundary, and the last is 8192, two full 4096 buffers. Each
  // must come back unchanged.
  for (const auto& frame : frames) {
    ASSERT_TRUE(c.Send(frame));
    EXPECT_EQ(c.Read(), frame);
  }
}

TEST(HostRelay, SessionEndsWhenTheCoreMisbehaves) {
  struct Case {
    const char* mode;
    bool sendFirst;
  } cases[] = {{"oversize", false}, {"exit", true}, {"close", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A fresh host per case, so a leftover session from one mode cannot affect the next.
    Host h(Env{{"TELVOCORE_MODE", c.mode}});
    ASSERT_TRUE(h.process.Start());
    WsClient client;
    LogIn(client, h.process.port);
    if (c.sendFirst) {
      ASSERT_TRUE(client.Send("REQUEST.{[--26]}"));
    }
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(Eventually([&] { return ChildrenNamed(h.process.pid, "TELVOCore").empty(); }));
    // The host keeps serving and the next login gets a new session.
    WsClient next;
    ASSERT_TRUE(next.Connect(h.process.port));
    // The freed session slot may not be visible at once, so the login is retried until it gets 1.
    EXPECT_TRUE(Eventually([&] { return Login(next) == "LOGIN.{[1]}"; }));
  }
}

TEST(HostRelay, UnstartableCoreFailsTheSessionButNotTheHost) {
  struct Case {
    const char* name;
    std::string corePath;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"no TELVOCore on PATH", "", {}},
      {"TELVOCore never listens", SimulatorDir(), {{"TELVOCORE_MODE", "nolisten"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host h(c.env, c.corePath);
    ASSERT_TRUE(h.process.Start());
    // Two attempts per case show a failed start does not leave the session slot taken; each login
    // still succeeds and then gets FAIL.
    for (int attempt = 0; attempt < 2; ++attempt) {
      WsClient client;
      LogIn(client, h.process.port);
      EXPECT_EQ(client.Read(), "FAIL.{[0]}");
      EXPECT_TRUE(client.WaitClosed());
    }
    // The host process stays up, and no TELVOCore child remains after the failures.
    EXPECT_FALSE(h.process.Exited());
    EXPECT_TRUE(ChildrenNamed(h.process.pid, "TELVOCore").empty());
  }
}

TEST(HostRelay, CoreInheritsOnlyNullStdio) {
  TempDir bin;
  // The binary started as TELVOCore writes its report and exits 0 when TELVO_FAKE_CORE_REPORT is
  // set, so it never listens and the session gets FAIL.
  std::filesystem::create_symlink(TELVO_FAKE_CORE, bin / "TELVOCore");
  TempDir reportDir;
  std::string report = reportDir / "report.txt";
  Host h(Env{{"TELVO_FAKE_CORE_REPORT", report}}, bin.path().string());
  ASSERT_TRUE(h.process.Start());
  WsClient c;
  // A session first makes sure the host has its sockets and channels open.
  LogIn(c, h.process.port);
  // Reading FAIL first makes sure the core has run and written its report before the file is read.
  EXPECT_EQ(c.Read(), "FAIL.{[0]}");
  auto r = ParseCoreReport(ReadAll(report));
  ASSERT_TRUE(r.complete);
  // The host starts the core with argv exactly "TELVOCore -n".
  EXPECT_EQ(r.args, (std::vector<std::string>{"TELVOCore", "-n"}));
  std::map<int, std::string> nullStdio = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  // Only descriptors 0, 1 and 2 may be open, all on /dev/null; a host socket or pipe leaking into
  // the child would show up as another fd entry.
  EXPECT_EQ(r.fds, nullStdio);
}

TEST(HostCommands, RepliesOfEveryHostCommand) {
  Host h(Env{{"TELVOCORE_MODE", "echo"}});
  ASSERT_TRUE(h.process.Start());
  WsClient c;
  LogIn(c, h.process.port);

  ASSERT_TRUE(c.Send("PING.{[anything]}"));
  EXPECT_EQ(c.Read(), "PONG.{[]}");
  ASSERT_TRUE(c.Send("VERSION.{[]}"));
  EXPECT_EQ(c.Read(), versionFrame) << "an unreachable update server gives 0.0.0";
  ASSERT_TRUE(c.Send("UPDATE.{[]}"));
  // With no latest version known, UPDATE answers 2.
  EXPECT_EQ(c.Read(), "UPDATE.{[2]}") << "no latest version at hand";

  ASSERT_TRUE(c.Send("CONFIG_GET.{[]}"));
  // CONFIG_GET returns the settings file's exact bytes inside the frame.
  EXPECT_EQ(c.Read(), "CONFIG_GET.{[" + ReadAll(h.process.configPath) + "]}");

  // Only port given: every other member becomes zero, empty or false.
  ASSERT_TRUE(c.Send("CONFIG_PUT.{[{\"port\":8080}]}"));
  EXPECT_EQ(c.Read(), "CONFIG_PUT.{[1]}");
  std::string saved = ReadAll(h.process.configPath);
  // The saved file is written pretty-printed with ": " spacing. telvocorePort 0 shows that members
  // missing from the request are reset, not kept.
  EXPECT_NE(saved.find("\"port\": 8080"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"telvocorePort\": 0"), std::string::npos) << saved;
  // Each bad input gets 0 and leaves the file byte-identical: 65536 is one above the largest port,
  // "80" has the wrong type, and the last two are not valid JSON.
  for (std::string bad : {"{\"port\":65536}", "{\"port\":\"80\"}", "not json", ""}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(c.Send("CONFIG_PUT.{[" + bad + "]}"));
    EXPECT_EQ(c.Read(), "CONFIG_PUT.{[0]}");
    EXPECT_EQ(ReadAll(h.process.configPath), saved);
  }

  ASSERT_TRUE(c.Send("PASSWD.{[]}"));
  // An empty password is refused; abc123 is accepted and stored as "admin:abc123".
  EXPECT_EQ(c.Read(), "PASSWD.{[0]}");
  ASSERT_TRUE(c.Send("PASSWD.{[abc123]}"));
  EXPECT_EQ(c.Read(), "PASSWD.{[1]}");
  EXPECT_EQ(ReadAll(h.process.secretPath), "admin:abc123");

  // No reply at all when the settings file is gone: the next reply is PING's.
  std::filesystem::remove(h.process.configPath);
  ASSERT_TRUE(c.Send("CONFIG_GET.{[]}"));
  ASSERT_TRUE(c.Send("PING.{[]}"));
  EXPECT_EQ(c.Read(), "PONG.{[]}");

  // The new password holds for the next login.
  c.socket().close();
  WsClient again;
  ASSERT_TRUE(again.Connect(h.process.port));
  // Retried because the old session ends asynchronously; the old password must then be refused.
  EXPECT_TRUE(Eventually([&] { return Login(again, "5c133a2c") == "LOGIN.{[0]}"; }));
  EXPECT_EQ(Login(again, "abc123"), "LOGIN.{[1]}");
}

TEST(HostCommands, RestartRunsTheProgramAnewInPlace) {
  // Skips the test where the platform cannot rerun the program in place.
  SKIP_IF_NO_RESTART_IN_PLACE();
  Host h(Env{{"TELVOCORE_MODE", "echo"}});
  ASSERT_TRUE(h.process.Start());
  WsClient c;
  LogIn(c, h.process.port);
  pid_t core = CorePid(h.process.pid);
  ASSERT_TRUE(c.Send("RESTART.{[]}"));
  // The host echoes RESTART before closing the browser and killing the core.
  EXPECT_EQ(c.Read(), "RESTART.{[]}");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(Eventually([&] { return ProcessGone(core); }));
  // Same process, new image: the banner again, then the port opens again.
  ASSERT_TRUE(Eventually(
      [&] {
        auto out = h.process.Stdout();
        size_t first = out.find("telvohost armv5 0.4.1");
        // Two copies of the banner in one stdout stream mean the same process started its program
        // again; allows 8 s for the restart.
        return first != std::string::npos && out.find("telvohost armv5 0.4.1", first + 1) != std::string::npos;
      },
      8s));
  // The process has not exited, so the restart replaced the image without a new process.
  EXPECT_FALSE(h.process.Exited());
  WsClient after;
  // The port reopens only after the new image starts, so connecting is retried.
  ASSERT_TRUE(Eventually([&] { return after.Connect(h.process.port); }));
  EXPECT_EQ(Login(after), "LOGIN.{[1]}");
}

TEST(HostLifecycle, SigtermEndsTheRunWithStatusZero) {
  Host h;
  ASSERT_TRUE(h.process.Start());
  WsClient inSession, waiting;
  LogIn(inSession, h.process.port);
  pid_t core = CorePid(h.process.pid);
  ASSERT_GT(core, 0);
  // A connection that never logs in must not keep the process alive.
  ASSERT_TRUE(waiting.Connect(h.process.port));
  // A second signal during the ending changes nothing.
  ::kill(h.process.pid, SIGTERM);
  // Terminate sends SIGTERM again and returns the exit status. Expecting 0 shows the doubled
  // signal still ends the run normally.
  EXPECT_EQ(h.process.Terminate(SIGTERM), 0);
  EXPECT_TRUE(ProcessGone(core));
  EXPECT_TRUE(inSession.WaitClosed());
  EXPECT_TRUE(waiting.WaitClosed());
  // Checks that stdout shows no pong during this short run.
  EXPECT_EQ(h.process.Stdout().find("PONG"), std::string::npos);
}

// An update server that answers every request with 404 after a pause.
class SlowUpdateServer {
 public:
  // Binding to port 0 lets the OS pick a free port, which url() reads back.
  explicit SlowUpdateServer(std::chrono::milliseconds pause)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, pause] {
      // Serves at most three connections, one for each slow answer the start-up check takes.
      for (int i = 0; i < 3; ++i) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(io_);
        acceptor_.accept(s, ec);
        // stopping_ is checked after accept, so the destructor's wake-up connections end the loop
        // without the pause.
        if (ec || stopping_) return;
        std::this_thread::sleep_for(pause);
        boost::asio::write(s, boost::asio::buffer(std::string(
                                  "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
                           ec);
      }
    });
  }
  ~SlowUpdateServer() {
    // A blocked accept does not wake when the socket is closed from another
    // thread: connect to it instead, as often as it may still wait.
    stopping_ = true;
    // Three connects cover the case where the thread still waits in any of its three accepts.
    // Extra connects just sit in the backlog or fail, and errors are ignored.
    for (int i = 0; i < 3; ++i) {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(acceptor_.local_endpoint(ec), ec);
    }
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Atomic because the destructor writes it on the test thread while the server thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(HostLifecycle, SignalBeforeListeningStillEndsTheRun) {
  SlowUpdateServer updates(std::chrono::milliseconds(400));
  TempDir dir;
  HostProcess host(dir, {.extraArgs = {}, .env = {}, .corePath = SimulatorDir(), .updateServer = updates.url()});
  ASSERT_TRUE(host.Start(false));
  // The update check at start takes three slow answers; the signal comes meanwhile.
  // The settings line comes after the signals are caught (the banner comes
  // before, and under emulation a signal right after it may still find the
  // default action in place).
  ASSERT_TRUE(Eventually([&] { return host.Stdout().find("Загрузка настроек из") != std::string::npos; }));
  ::kill(host.pid, SIGTERM);
  // Even with the signal arriving during the three 400 ms answers, the run ends with status 0
  // within 30 s.
  EXPECT_EQ(host.WaitExit(std::chrono::seconds(30)), 0);
  // This log line shows the update check ran to its end before the host stopped.
  EXPECT_NE(host.Stdout().find("Version request wasn't success"), std::string::npos) << host.Stdout();
}

TEST(HostLifecycle, WithoutAutostartTheButtonGateComesFirst) {
  TempDir dir;
  // The value given after -b is the number shown in the hold-the-button message checked below.
  HostProcess host(dir, {.extraArgs = {"-n", "TELVO_NO_SUCH_BUTTON", "-b", "7"},
                         .env = {},
                         .corePath = SimulatorDir(),
                         .autostart = false});
  ASSERT_TRUE(host.Start(false));
  // This machine has no such GPIO line: the wait cannot begin and the port never opens.
  EXPECT_EQ(host.WaitExit(), 1);
  EXPECT_NE(host.Stdout().find("Для запуска веб-конфигуратора удерживайте кнопку 7 секунд\n"), std::string::npos)
      << host.Stdout();
  EXPECT_NE(host.Stderr().find("Cannot find button TELVO_NO_SUCH_BUTTON GPIO: line not found"), std::string::npos)
      << host.Stderr();
  EXPECT_EQ(host.Stdout().find("Сервер запущен"), std::string::npos);
  // The port never opened, matching the missing "server started" line.
  EXPECT_FALSE(CanConnect(host.port));
}

TEST(HostLifecycle, IdleClientsCannotHoldTheServer) {
  Host h;
  ASSERT_TRUE(h.process.Start());
  // One client sends half a request and stalls, another holds a WebSocket
  // without logging in; the server goes on serving everybody else.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stalled(io);
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), h.process.port});
  // Headers with no closing blank line, so the server waits on this request forever unless it
  // serves others meanwhile.
  boost::asio::write(stalled, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  WsClient idle;
  ASSERT_TRUE(idle.Connect(h.process.port));

  // A normal GET and a full login both succeed while both idle clients stay connected.
  EXPECT_EQ(Fetch(h.process.port, http::verb::get, "/").status, 200u);
  WsClient c;
  LogIn(c, h.process.port);
  // SIGINT ends the run with status 0 while the idle clients are still connected.
  EXPECT_EQ(h.process.Terminate(SIGINT), 0);
}

TEST(HostWebsocket, OtherOriginsAreRefused) {
  Host h;
  ASSERT_TRUE(h.process.Start());
  std::string self = "http://127.0.0.1:" + std::to_string(h.process.port);
  WsClient same, other, none;
  // An Origin equal to the host's own address is accepted, and a missing Origin is accepted too.
  EXPECT_TRUE(same.Connect(h.process.port, self));
  EXPECT_TRUE(none.Connect(h.process.port));
  EXPECT_FALSE(other.Connect(h.process.port, "http://attacker.example"));
  // The same refusal sent as plain HTTP shows its status, 403, which the WebSocket client cannot
  // report.
  auto refused = Fetch(h.process.port, http::verb::get, "/ws", "",
                       {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Origin", "http://attacker.example"},
                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "13"}});
  EXPECT_EQ(refused.status, 403u);
}

TEST(HostWebsocket, MessagesOver64KiBEndTheConnection) {
  Host h(Env{{"TELVOCORE_MODE", "echo"}});
  ASSERT_TRUE(h.process.Start());
  // 10 + 70000 + 2 = 70012 bytes, above the 65536 limit.
  std::string huge = "REQUEST.{[" + std::string(70000, 'x') + "]}";
  WsClient before;
  ASSERT_TRUE(before.Connect(h.process.port));
  // An oversized message ends the connection before login too.
  before.Send(huge);
  EXPECT_TRUE(before.WaitClosed());

  WsClient during;
  LogIn(during, h.process.port);
  during.Send(huge);
  EXPECT_TRUE(during.WaitClosed());
  // Ending the connection during a session also stops that session's core.
  EXPECT_TRUE(Eventually([&] { return ChildrenNamed(h.process.pid, "TELVOCore").empty(); }));
}

TEST(HostHttp, RoutesOfTheRealBinary) {
  Host h;
  ASSERT_TRUE(h.process.Start());
  auto index = Fetch(h.process.port, http::verb::get, "/");
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.contentType, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);

  struct Case {
    http::verb method;
    std::string target;
    unsigned status;
    std::string body;  // "" to skip
  } cases[] = {
      {http::verb::get, "/index.html", 200, index.body},
      {http::verb::get, "/network", 200, index.body},
      {http::verb::get, "/gps/?x=1", 200, index.body},
      {http::verb::get, "/ws", 426, "Upgrade Required"},
      {http::verb::get, "/WS/", 426, "Upgrade Required"},
      {http::verb::post, "/", 404, ""},
      {http::verb::delete_, "/index.html", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = Fetch(h.process.port, c.method, c.target);
    EXPECT_EQ(got.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body);
    }
  }

  auto favicon = Fetch(h.process.port, http::verb::get, "/favicon.svg");
  auto head = Fetch(h.process.port, http::verb::head, "/favicon.svg");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.contentType, "image/svg+xml");
  // HEAD reports the same Content-Length as GET's body but sends no body.
  EXPECT_EQ(head.contentLength, std::to_string(favicon.body.size()));
  EXPECT_TRUE(head.body.empty());

  // The request body limit is 65536 bytes inclusive: one byte more gets 413, while exactly 65536
  // reaches routing and gets POST's 404.
  EXPECT_EQ(Fetch(h.process.port, http::verb::post, "/", std::string(65537, 'x')).status, 413u);
  EXPECT_EQ(Fetch(h.process.port, http::verb::post, "/", std::string(65536, 'x')).status, 404u);
}

TEST(HostSession, PongsKeepTheSessionAndTheirLackEndsIt) {
  Host h(Env{{"TELVOCORE_MODE", "echo"}});
  ASSERT_TRUE(h.process.Start());
  WsClient c;
  LogIn(c, h.process.port);
  // Reading answers the host's pings: past the first ping (27 s) the session lives.
  auto until = std::chrono::steady_clock::now() + 29s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(c.Send("PING.{[]}"));
    ASSERT_EQ(c.Read(), "PONG.{[]}");
    std::this_thread::sleep_for(1s);
  }
  EXPECT_NE(h.process.Stdout().find("PONG\n"), std::string::npos) << "each pong is printed";
  // Now no reading, so no pongs: the session ends about 30 s after the last one.
  std::this_thread::sleep_for(31s);
  EXPECT_TRUE(c.WaitClosed(5s));
}

}  // namespace
}  // namespace telvo::testing
