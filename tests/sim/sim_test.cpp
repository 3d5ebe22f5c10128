// The core application simulator, started as a real process and spoken to
// over a real TCP connection on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/command/command.hpp"
#include "support/temp_dir.hpp"

// The test process's own environment; the simulator's environment is built from it after its
// TELVOCORE_ variables are dropped.
extern char** environ;

namespace telvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One simulator process on a free loopback port; killed and reaped when the
// object goes, unless it has already ended.
class Simulator {
 public:
  // The child's environment is the test's own, minus every TELVOCORE_ variable so outside settings
  // cannot leak in, followed by `env`. TELVOCORE_PORT is the picked free port unless `env` sets
  // it; port() still reports the picked port even then.
  explicit Simulator(const Env& env) : port_(FreeLoopbackPort()) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("TELVOCORE_")) continue;
      vars.emplace_back(*e);
    }
    bool portGiven = false;
    for (const auto& [k, v] : env) {
      vars.push_back(k + "=" + v);
      portGiven = portGiven || k == "TELVOCORE_PORT";
    }
    if (!portGiven) vars.push_back("TELVOCORE_PORT=" + std::to_string(port_));
    std::vector<char*> envp;
    // envp points into the strings of `vars`, so `vars` must stay alive until posix_spawn has run;
    // data() gives the non-const char* the call needs.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 to 2 of the child are opened on /dev/null, so the simulator's output never
    // mixes with the test's.
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    char arg0[] = "TELVOCore";
    char arg1[] = "-n";
    // posix_spawn takes char* const*, hence the writable local arrays; the child is started with
    // the option -n.
    char* argv[] = {arg0, arg1, nullptr};
    // posix_spawn returns an error number instead of setting errno, which is why strerror is given
    // rc.
    const int rc = posix_spawn(&pid_, TELVOCORE_BINARY, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << TELVOCORE_BINARY << ": " << std::strerror(rc);
      // A pid_ of -1 makes both the destructor and WaitExit do nothing.
      pid_ = -1;
    }
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() {
    // WaitExit sets pid_ to -1 once it has collected the status, so a process that ended by itself
    // is neither signalled nor waited for again here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  std::uint16_t port() const { return port_; }

  // The exit status once the process has ended by itself within `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      // With WNOHANG, waitpid returns at once; only a return equal to pid_ means the child has
      // ended and its status is now collected.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal is mapped the way a shell maps it: SIGKILL (9) gives 128 + 9 = 137, so
        // it cannot be mistaken for a normal exit status below 128.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // The deadline is checked after the first look, so a 0 ms timeout still checks once.
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  // Always the port picked in the constructor, even when `env` sets TELVOCORE_PORT.
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// A blocking TCP client with bounded reads that cuts the stream into frames.
class Client {
 public:
  // One attempt; nullptr when nothing accepts the connection.
  static std::unique_ptr<Client> TryConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return nullptr;
    }
    // TCP_NODELAY sends each small write at once, so writes separated by sleeps reach the
    // simulator as separate segments.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The constructor is private, which std::make_unique cannot reach, hence the explicit new.
    return std::unique_ptr<Client>(new Client(fd));
  }

  // Retries while the simulator starts listening.
  static std::unique_ptr<Client> Connect(std::uint16_t port, std::chrono::milliseconds timeout = 3s) {
    // Attempts are made every 20 ms; a 0 ms timeout still makes one attempt, and the last attempt
    // may start just before the deadline.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto c = TryConnect(port)) return c;
      if (Clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(20ms);
    }
  }

  // A Client owns fd_ and closes it when destroyed.
  ~Client() { ::close(fd_); }

  void Send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    // ASSERT_ in a void function returns only from Send, not from the calling test.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The next frame, or nullopt when none is complete within `timeout` or the
  // peer has closed.
  std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (!buf_.empty() && buf_.front() == '\n') buf_.erase(0, 1);
      // An error ends the read. A token is one whole frame, and `advance` is the count of buffered
      // bytes it used. Neither means more bytes are needed.
      const command::SplitResult r = command::SplitFunc(buf_, false);
      if (r.err) return std::nullopt;
      if (r.token) {
        std::string frame(*r.token);
        buf_.erase(0, r.advance);
        return frame;
      }
      // When Fill fails because of a timeout or end of stream, a partial frame stays in buf_ for a
      // later call.
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  // Everything that arrives until `count` bytes are in or `timeout` runs out.
  std::string ReadBytes(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    // Returns the whole buffer and empties it. It may hold more than `count` bytes, fewer on
    // timeout, and includes anything ReadFrame had already buffered.
    while (buf_.size() < count && Fill(deadline)) {
    }
    return std::exchange(buf_, {});
  }

  // True when the peer closes the connection within `timeout`; data is discarded.
  bool ClosedByPeer(std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    while (Fill(deadline)) buf_.clear();
    return eof_;
  }

 private:
  explicit Client(int fd) : fd_(fd) {}

  // Reads once; false on timeout, end of stream or error.
  bool Fill(Clock::time_point deadline) {
    // After end of stream every later read fails at once, without touching the socket.
    if (eof_) return false;
    // duration_cast truncates, so a deadline less than 1 ms away counts as already passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // poll returning 0 is a timeout and -1 an error; neither sets eof_.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // recv returning 0 is an orderly close. A negative result is treated the same way and also
    // marks eof_.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    // Bytes are appended, so a frame split over several reads is rebuilt in buf_.
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  // Bytes received but not yet handed out by ReadFrame or ReadBytes.
  std::string buf_;
  bool eof_ = false;
};

std::string Request(std::string_view payload) {
  return command::ToPacket("REQUEST", payload);
}

// A simulator of the given model, its connection and the greeting already read.
struct Session {
  // Members are built in declaration order, so the simulator is spawned before Connect starts
  // retrying against its port. They are destroyed in reverse, so the connection closes before the
  // process is killed.
  explicit Session(const Env& env) : sim(env), client(Client::Connect(sim.port())) {
    if (!client) {
      ADD_FAILURE() << "simulator does not accept connections";
      return;
    }
    // A missing greeting leaves `greeting` empty, so a comparison fails instead of throwing.
    greeting = client->ReadFrame().value_or("");
  }
  Simulator sim;
  std::unique_ptr<Client> client;
  std::string greeting;
};

// The record of a RESPONSE 033, or a failure.
Json RequestRecord(Client& client) {
  client.Send(Request("--26"));
  const std::string frame = client.ReadFrame().value_or("");
  // For a frame "RESPONSE.{[033 {}]}" of 19 characters, the 15-character prefix and the last 2 are
  // cut, leaving "{}" to parse.
  const std::string prefix = "RESPONSE.{[033 ";
  if (!frame.starts_with(prefix) || !frame.ends_with("]}")) {
    ADD_FAILURE() << "not a record: " << frame.substr(0, 80);
    return Json::object();
  }
  // With allow_exceptions set to false, bad JSON yields a discarded value instead of throwing, and
  // is_object then rejects it.
  Json record = Json::parse(frame.substr(prefix.size(), frame.size() - prefix.size() - 2), nullptr, false);
  EXPECT_TRUE(record.is_object()) << "record is not a JSON object";
  // On failure the callers get an empty object, so their checks report mismatches rather than
  // crash.
  return record.is_object() ? record : Json::object();
}

TEST(TelvoCoreSim, GreetingAndRecordFollowTheModel) {
  struct {
    const char* model;
    bool server, secondModule, wifi, gsm, gnss;
  } cases[] = {
      {"0", false, false, true, false, false},
      {"1", true, false, false, true, true},
      {"2", true, true, true, true, true},
      {"3", true, true, true, true, true},
  };
  // EU868: channels 0-2 on radio 1, 3-7 on radio 0, all enabled.
  const long kEu868[] = {868100000, 868300000, 868500000, 867100000,
                         867300000, 867500000, 867700000, 867900000};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("model ") + c.model);
    Session s(Env{{"TELVOCORE_MODEL", c.model}});
    ASSERT_TRUE(s.client);
    EXPECT_EQ(s.greeting, std::string("CONNECT.{[1 ") + c.model + "]}");

    const Json r = RequestRecord(*s.client);
    EXPECT_EQ(r.contains("400"), c.server);
    EXPECT_EQ(r.contains("150"), c.secondModule);
    EXPECT_EQ(r.contains("350"), c.wifi);
    // GSM counts only when section 200 exists and key 13 is a non-empty string; value() returns
    // the default for a missing key.
    EXPECT_EQ(r.contains("200") && !r.value("13", "").empty(), c.gsm);
    EXPECT_EQ(!r.value("14", "").empty(), c.gnss);
    for (const char* key : {"8", "9", "11", "12", "15", "16"}) {
      EXPECT_TRUE(r.contains(key) && r[key].is_string() && !r[key].get<std::string>().empty()) << key;
    }
    ASSERT_TRUE(r.contains("100") && r["100"].is_object());
    const Json& m = r["100"];
    EXPECT_FALSE(m.value("110", "").empty());
    // Keys are built as ch<n>_<field>: for n = 3, field 3 is ch3_3, expected to be 867100000.
    for (int n = 0; n < 8; ++n) {
      const std::string ch = "ch" + std::to_string(n) + "_";
      EXPECT_EQ(m.value(ch + "1", false), true) << ch;
      EXPECT_EQ(m.value(ch + "2", -1), n < 3 ? 1 : 0) << ch;
      // The default 0L makes value() return a long, so it compares as a number with kEu868.
      EXPECT_EQ(m.value(ch + "3", 0L), kEu868[n]) << ch;
    }
  }
}

TEST(TelvoCoreSim, SaveIsMergedDeepAndShownByTheNextRead) {
  Session s(Env{{"TELVOCORE_MODEL", "1"}});
  ASSERT_TRUE(s.client);
  const Json before = RequestRecord(*s.client);

  // Module fields merge member by member; system information and sections
  // this model lacks (Wi-Fi on Brenu) are left alone.
  s.client->Send(Request(R"(--25 {"100":{"112":1701,"133":54.25,"ch7_1":false},)"
                         R"("400":{"430":"12"},"8":"FF:FF:FF:FF:FF:FF","350":{"351":1}})"));
  // The save must get its own answer before the next record request, or that request would read
  // it.
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[031]}");
  Json after = RequestRecord(*s.client);
  EXPECT_EQ(after["100"]["112"], 1701);
  EXPECT_EQ(after["100"]["133"], 54.25);
  EXPECT_EQ(after["100"]["ch7_1"], false);
  EXPECT_EQ(after["400"]["430"], "12");
  EXPECT_FALSE(after.contains("350"));

  // `before` with only the four saved fields changed, so key 8 keeping its old value is checked as
  // well.
  Json expected = before;
  expected["100"]["112"] = 1701;
  expected["100"]["133"] = 54.25;
  expected["100"]["ch7_1"] = false;
  expected["400"]["430"] = "12";
  EXPECT_EQ(after, expected);

  // A save that is not a JSON object is refused and changes nothing.
  s.client->Send(Request(R"(--25 {"100":)"));
  // Both a cut-off object and a JSON array get ERROR 1021, and the record afterwards is still
  // `expected`.
  EXPECT_EQ(s.client->ReadFrame(), "ERROR.{[1021]}");
  s.client->Send(Request("--25 [1]"));
  EXPECT_EQ(s.client->ReadFrame(), "ERROR.{[1021]}");
  EXPECT_EQ(RequestRecord(*s.client), expected);

  // A save that would outgrow the link is refused as well.
  s.client->Send(Request(R"(--25 {"400":{"450":")" + std::string(8000, 'd') + R"("}})"));
  EXPECT_EQ(s.client->ReadFrame(), "ERROR.{[1022]}");
  EXPECT_EQ(RequestRecord(*s.client), expected);
}

TEST(TelvoCoreSim, ResetsRestoreTheModelDefaults) {
  Session s(Env{{"TELVOCORE_MODEL", "2"}});
  ASSERT_TRUE(s.client);
  const Json defaults = RequestRecord(*s.client);
  // One save touching both module sections and section 300, sent again before each reset.
  const std::string save = Request(R"(--25 {"100":{"142":30},"150":{"ch0_1":false},"300":{"310":true}})");

  // "--21" resets both LoRa modules only.
  s.client->Send(save);
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[031]}");
  s.client->Send(Request("--21"));
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[030]}");
  Json r = RequestRecord(*s.client);
  EXPECT_EQ(r["100"], defaults["100"]);
  EXPECT_EQ(r["150"], defaults["150"]);
  // After --21, section 300 still holds the saved value.
  EXPECT_EQ(r["300"]["310"], true);

  // "--20" resets everything.
  s.client->Send(save);
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[031]}");
  s.client->Send(Request("--20"));
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[032]}");
  EXPECT_EQ(RequestRecord(*s.client), defaults);
}

TEST(TelvoCoreSim, BracketsInTextsDoNotBreakTheRecordFrame) {
  Session s(Env{{"TELVOCORE_MODEL", "2"}});
  ASSERT_TRUE(s.client);
  // The browser's side of the link must not carry a raw "]}" either, so the
  // save writes the brackets as JSON escapes.
  s.client->Send(Request(R"(--25 {"350":{"353":"pa\u005d}ss\u005b","352":"x\u005d\u005d}"}})"));
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[031]}");
  // This save is answered by two frames. Both are read before the record request, or one would be
  // taken as its answer.
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[930]}");
  Json r = RequestRecord(*s.client);
  // The JSON escapes come back as raw bracket characters inside the strings, and the record still
  // arrives as one frame.
  EXPECT_EQ(r["350"]["353"], "pa]}ss[");
  EXPECT_EQ(r["350"]["352"], "x]]}");
  // The frame after the record is still in step.
  s.client->Send(Request("--50 State"));
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[045 16]}");
}

TEST(TelvoCoreSim, KeepAlivesBetweenFramesAreIgnored) {
  Session s(Env{{"TELVOCORE_MODEL", "2"}});
  ASSERT_TRUE(s.client);
  // Two requests go out in one write, with keep-alive lines before, between and after them.
  s.client->Send("0\n" + Request("--10 State") + "0\n0\n" + Request("--50 State") + "0\n");
  // A keep-alive split across two writes, directly followed by a frame.
  std::this_thread::sleep_for(50ms);
  s.client->Send("0");
  std::this_thread::sleep_for(50ms);
  s.client->Send("\n" + Request("--10 Stop"));
  // Any answer to the keep-alives would show up between these.
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[020 01 01 00]}");
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[045 16]}");
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[021]}");
  s.client->Send(Request("--10 State"));
  // After Stop, the second field of the State answer has gone from 01 to 00.
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[020 01 00 00]}");
}

TEST(TelvoCoreSim, RequestsGetTheirAnswers) {
  struct Step {
    std::string send;
    std::string expect;
  };
  struct {
    const char* name;
    Env env;
    std::vector<Step> steps;
  } cases[] = {
      {"cadri",
       {{"TELVOCORE_MODEL", "2"}},
       {
           {Request("--10 Stop"), "RESPONSE.{[021]}"},
           {Request("--10 Disable"), "RESPONSE.{[021]}"},
           {Request("--10 State"), "RESPONSE.{[020 00 00 00]}"},
           {Request("--10 Enable"), "RESPONSE.{[021]}"},
           {Request("--10 State"), "RESPONSE.{[020 01 00 00]}"},
           {Request("--10 Start"), "RESPONSE.{[021]}"},
           {Request("--10 State"), "RESPONSE.{[020 01 01 00]}"},
           {Request("--10 Reboot"), "ERROR.{[1003]}"},
           {Request("--50 State"), "RESPONSE.{[045 16]}"},
           {Request("--50 Stop_X16"), "RESPONSE.{[047]}"},
           {Request("--50 State"), "RESPONSE.{[045 8]}"},
           {Request("--50 Run_X16"), "RESPONSE.{[046]}"},
           {Request("--50 State"), "RESPONSE.{[045 16]}"},
           {Request("--50 Hide") + Request("--50 Show") + Request("--50 Stop") + Request("--20"),
            "RESPONSE.{[032]}"},
           {Request("--21"), "RESPONSE.{[030]}"},
           {Request("--50 Jump"), "ERROR.{[1003]}"},
           {Request("--99"), "ERROR.{[1001]}"},
           {Request(""), "ERROR.{[1001]}"},
           {"LOGIN.{[admin\n5c133a2c]}", "ERROR.{[1004]}"},
       }},
      {"alvo has no server, no second module, no logs",
       {{"TELVOCORE_MODEL", "0"}},
       {
           {Request("--10 State"), "ERROR.{[1041]}"},
           {Request("--10 Start"), "ERROR.{[1041]}"},
           {Request("--50 State"), "RESPONSE.{[045 8]}"},
           {Request("--50 Run_X16"), "ERROR.{[1046]}"},
           {Request("--50 Start"), "ERROR.{[1047]}"},
           {Request("--21"), "RESPONSE.{[030]}"},
       }},
      {"brenu has one module",
       {{"TELVOCORE_MODEL", "1"}},
       {
           {Request("--10 State"), "RESPONSE.{[020 01 01 00]}"},
           {Request("--50 State"), "RESPONSE.{[045 8]}"},
           {Request("--50 Stop_X16"), "ERROR.{[1046]}"},
       }},
      {"server without its database card",
       {{"TELVOCORE_MODEL", "3"}, {"TELVOCORE_SERVER_FAULT", "1"}},
       {
           {Request("--10 State"), "RESPONSE.{[020 01 00 01]}"},
           {Request("--10 Start"), "ERROR.{[1042]}"},
           {Request("--10 Disable"), "RESPONSE.{[021]}"},
           {Request("--10 State"), "RESPONSE.{[020 00 00 01]}"},
       }},
  };
  // Each case gets a fresh simulator, and each step is matched against exactly one ReadFrame. A
  // step that sends several requests passes only if the first frame to arrive is the expected one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.env);
    ASSERT_TRUE(s.client);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.send);
      s.client->Send(step.send);
      EXPECT_EQ(s.client->ReadFrame(), step.expect);
    }
  }
}

TEST(TelvoCoreSim, LogsStreamFromStartUntilStop) {
  // A 20 ms interval lets five log frames arrive well within ReadFrame's 3 s timeout.
  Session s(Env{{"TELVOCORE_MODEL", "2"}, {"TELVOCORE_LOG_INTERVAL_MS", "20"}});
  ASSERT_TRUE(s.client);
  s.client->Send(Request("--50 Start"));
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[040]}");
  for (int i = 0; i < 5; ++i) {
    const auto frame = s.client->ReadFrame();
    ASSERT_TRUE(frame.has_value());
    auto cmd = command::FromPacket(*frame);
    ASSERT_TRUE(cmd.ok());
    EXPECT_EQ(cmd->Type, "LOGS");
    EXPECT_GT(cmd->Payload.size(), 20u);
    // Each log payload is one line with more than 20 characters.
    EXPECT_EQ(cmd->Payload.find('\n'), std::string::npos);
  }

  // Lines already on their way may still come before the answer to State.
  s.client->Send(Request("--50 Stop") + Request("--10 State"));
  std::optional<std::string> frame;
  // Up to 50 LOGS frames already on their way are skipped. The loop stops at the first other frame
  // or a read that gives nothing.
  for (int i = 0; i < 50; ++i) {
    frame = s.client->ReadFrame();
    if (!frame || !frame->starts_with("LOGS.")) break;
  }
  EXPECT_EQ(frame, "RESPONSE.{[020 01 01 00]}");
  // After Stop and the State answer, no frame at all arrives within 300 ms.
  EXPECT_EQ(s.client->ReadFrame(300ms), std::nullopt);
}

TEST(TelvoCoreSim, RebootClosesTheConnectionAndTheNextOneIsGreeted) {
  Session s(Env{{"TELVOCORE_MODEL", "3"}});
  ASSERT_TRUE(s.client);
  s.client->Send(Request("--90"));
  EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[050]}");
  // ClosedByPeer drops anything sent after the answer and requires end of stream within 3 s.
  EXPECT_TRUE(s.client->ClosedByPeer());

  // The same port accepts a new connection, and it gets the model 3 greeting again.
  auto again = Client::Connect(s.sim.port());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadFrame(), "CONNECT.{[1 3]}");
}

TEST(TelvoCoreSim, StateFileKeepsTheRecordAcrossRuns) {
  testing::TempDir dir;
  const std::string file = dir / "core.json";
  {
    Session s(Env{{"TELVOCORE_MODEL", "2"}, {"TELVOCORE_STATE_FILE", file}});
    ASSERT_TRUE(s.client);
    // Both requests go out in one write. The second changes the log state that the next run must
    // remember too.
    s.client->Send(Request(R"(--25 {"100":{"111":"10.1.2.3"}})") + Request("--50 Stop_X16"));
    EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[031]}");
    EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[047]}");
  }
  {
    Session s(Env{{"TELVOCORE_MODEL", "2"}, {"TELVOCORE_STATE_FILE", file}});
    ASSERT_TRUE(s.client);
    EXPECT_EQ(RequestRecord(*s.client)["100"]["111"], "10.1.2.3");
    s.client->Send(Request("--50 State"));
    // The second run reports 8, the value set by Stop_X16 in the first run.
    EXPECT_EQ(s.client->ReadFrame(), "RESPONSE.{[045 8]}");
  }
  {
    // A state of another model is not taken over.
    Session s(Env{{"TELVOCORE_MODEL", "1"}, {"TELVOCORE_STATE_FILE", file}});
    ASSERT_TRUE(s.client);
    EXPECT_EQ(RequestRecord(*s.client)["100"]["111"], "127.0.0.1");
  }
}

TEST(TelvoCoreSim, EchoModeReturnsFramesByteForByte) {
  // A bare Simulator rather than a Session, since a Session would wait for a greeting this mode
  // never sends.
  Simulator sim(Env{{"TELVOCORE_MODE", "echo"}});
  auto client = Client::Connect(sim.port());
  ASSERT_TRUE(client);
  const std::string a = Request(R"(--25 {"1":[[2],[3]],"t":"a b"})");
  const std::string b = "PING.{[]}";
  // The keep-alive lines vanish from the echo, and the unfinished frame "C.{[x" is completed by
  // the next write.
  client->Send("0\n" + a + b + "0\nC.{[x");
  std::this_thread::sleep_for(50ms);
  client->Send("y]}");
  // Each echoed frame is followed by '\n': a, '\n', b, '\n', the rejoined C.{[xy]} and a last
  // '\n'.
  const std::string expected = a + "\n" + b + "\nC.{[xy]}\n";
  // No greeting comes first: the echo is all there is.
  EXPECT_EQ(client->ReadBytes(expected.size()), expected);
}

TEST(TelvoCoreSim, MisbehavingModes) {
  {
    SCOPED_TRACE("oversize");
    Session s(Env{{"TELVOCORE_MODE", "oversize"}});
    ASSERT_TRUE(s.client);
    EXPECT_EQ(s.greeting, "CONNECT.{[1 2]}");
    const auto big = s.client->ReadFrame();
    ASSERT_TRUE(big.has_value());
    // The LOGS frame is larger than 8192 bytes, and ReadFrame must still return it whole.
    EXPECT_GT(big->size(), 8192u);
    EXPECT_TRUE(big->starts_with("LOGS.{[") && big->ends_with("]}"));
  }
  {
    SCOPED_TRACE("close");
    Session s(Env{{"TELVOCORE_MODE", "close"}, {"TELVOCORE_MODEL", "1"}});
    ASSERT_TRUE(s.client);
    EXPECT_EQ(s.greeting, "CONNECT.{[1 1]}");
    EXPECT_TRUE(s.client->ClosedByPeer());
  }
  {
    SCOPED_TRACE("stall");
    Simulator sim(Env{{"TELVOCORE_MODE", "stall"}});
    auto client = Client::Connect(sim.port());
    ASSERT_TRUE(client);
    client->Send(Request("--26"));
    // In stall mode nothing arrives, so ReadBytes returns the empty buffer after 300 ms.
    EXPECT_EQ(client->ReadBytes(1, 300ms), "");
  }
  {
    SCOPED_TRACE("exit");
    Session s(Env{{"TELVOCORE_MODE", "exit"}});
    ASSERT_TRUE(s.client);
    EXPECT_EQ(s.greeting, "CONNECT.{[1 2]}");
    // A keep-alive is no frame; the request is.
    s.client->Send("0\n");
    // A keep-alive leaves the process running for at least 200 ms; the request that follows makes
    // it exit with status 0.
    EXPECT_EQ(s.sim.WaitExit(200ms), std::nullopt);
    s.client->Send(Request("--26"));
    EXPECT_EQ(s.sim.WaitExit(3s), 0);
  }
  {
    SCOPED_TRACE("nolisten");
    Simulator sim(Env{{"TELVOCORE_MODE", "nolisten"}});
    // Nothing accepts within 300 ms, yet one non-blocking look shows the process still alive.
    EXPECT_EQ(Client::Connect(sim.port(), 300ms), nullptr);
    EXPECT_EQ(sim.WaitExit(0ms), std::nullopt);
  }
  {
    SCOPED_TRACE("listen delay");
    Simulator sim(Env{{"TELVOCORE_LISTEN_DELAY_MS", "1000"}});
    std::this_thread::sleep_for(100ms);
    // With a 1000 ms delay, a single attempt at about 100 ms is refused. Connect then keeps
    // retrying for up to 5 s.
    EXPECT_EQ(Client::TryConnect(sim.port()), nullptr);
    auto client = Client::Connect(sim.port(), 5s);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ReadFrame(), "CONNECT.{[1 2]}");
  }
}

TEST(TelvoCoreSim, MalformedEnvironmentStopsAtOnce) {
  const Env cases[] = {
      {{"TELVOCORE_MODEL", "4"}},
      {{"TELVOCORE_MODE", "sleepy"}},
      {{"TELVOCORE_PORT", "80a"}},
      {{"TELVOCORE_LOG_INTERVAL_MS", "0"}},
  };
  for (const Env& env : cases) {
    SCOPED_TRACE(env[0].first + "=" + env[0].second);
    Simulator sim(env);
    // Each bad value must end the process by itself with status 2 within 3 s. A death by signal
    // would show as 128 or more.
    EXPECT_EQ(sim.WaitExit(3s), 2);
  }
}

}  // namespace
}  // namespace telvo
