// Starts the real telvohost binary for integration tests, with its state files
// in a temporary folder and the core simulator on PATH, and ends it again.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace telvo::testing {

// A loopback port that was free a moment ago.
inline std::uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline bool CanConnect(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Pids of the live (not zombie) processes named `comm` whose parent is `ppid`.
inline std::vector<pid_t> ChildrenNamed(pid_t ppid, const std::string& comm) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string c = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent);
    if (c == comm && parent == ppid && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

inline bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Waits up to `limit` for `pred`; polls every 20 ms.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The programs under test are this build's own unless the environment names
// others: scripts/test-armv5.sh runs these tests against the ARMv5 build.
//   TELVO_TEST_HOST       the program (default: this build's telvohost)
//   TELVO_TEST_HOST_NEXT  the next version's program (default: this build's telvohost_next)
//   TELVO_TEST_RUNNER     a program that runs the host, e.g. an emulator, with the
//                         host's arguments after it; absolute path (default: none)
//   TELVO_TEST_STRIP      the strip tool that understands these programs (default: strip)
inline std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}
inline std::string HostBinary() { return EnvOr("TELVO_TEST_HOST", TELVOHOST_BINARY); }
#ifdef TELVOHOST_NEXT_BINARY
inline std::string NextHostBinary() { return EnvOr("TELVO_TEST_HOST_NEXT", TELVOHOST_NEXT_BINARY); }
#endif
inline std::string HostRunner() { return EnvOr("TELVO_TEST_RUNNER", ""); }
inline std::string StripTool() { return EnvOr("TELVO_TEST_STRIP", "strip"); }

// A program started through a runner cannot run its own file again with
// execve (only binfmt_misc would make the kernel start it through the
// emulator), so the restart-in-place tests skip there.
#define SKIP_IF_NO_RESTART_IN_PLACE()                                                                     \
  if (!::telvo::testing::HostRunner().empty())                                                           \
  GTEST_SKIP() << "the host runs through " << ::telvo::testing::HostRunner()                             \
               << " (no binfmt_misc entry for it): an execve of its own program file cannot work there"

class HostProcess {
 public:
  struct Options {
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> env;  // added to the test's environment
    std::string corePath;                    // folder put first on PATH; "" for none
    std::string updateServer = "http://127.0.0.1:1/telvohost/";  // nothing listens there
    bool autostart = true;
    std::string program = HostBinary();  // the program file to run
  };

  HostProcess(const TempDir& dir, Options opts) : dir_(dir), opts_(std::move(opts)) {
    port = FreePort();
    corePort = FreePort();
    configPath = dir_ / "telvohost.json";
    secretPath = dir_ / "telvohost.secrets";
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() { Kill(); }

  // Starts the program; with `waitReady`, until its port accepts connections.
  bool Start(bool waitReady = true) {
    std::vector<std::string> args;
    if (std::string runner = HostRunner(); !runner.empty()) args.push_back(runner);
    args.insert(args.end(), {opts_.program, "-p", std::to_string(port), "-t", std::to_string(corePort),
                                     "-c", configPath, "-x", secretPath, "-s", opts_.updateServer});
    if (opts_.autostart) args.push_back("-a");
    args.insert(args.end(), opts_.extraArgs.begin(), opts_.extraArgs.end());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["TELVOCORE_PORT"] = std::to_string(corePort);
    std::string path = opts_.corePath.empty() ? "" : opts_.corePath + ":";
    env["PATH"] = path + "/usr/local/bin:/usr/bin:/bin";
    for (const auto& [k, v] : opts_.env) env[k] = v;

    std::string out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(r, 2);
      std::vector<std::string> envs;
      for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (!waitReady) return pid > 0;
    return Eventually([&] { return CanConnect(port) || Exited(); }) && !Exited();
  }

  // True once the process has ended; its status is then in `status`.
  bool Exited() {
    if (exited_) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      exited_ = true;
      status = st;
    }
    return exited_;
  }

  // Waits for the end of the process; -1 when it did not end in time.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!Eventually([&] { return Exited(); }, limit)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int Terminate(int sig = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!Exited()) ::kill(pid, sig);
    return WaitExit(limit);
  }

  void Kill() {
    if (pid > 0 && !Exited()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      WaitExit();
    }
  }

  std::string Stdout() const { return ReadAll(dir_ / "stdout.txt"); }
  std::string Stderr() const { return ReadAll(dir_ / "stderr.txt"); }

  std::uint16_t port = 0;
  std::uint16_t corePort = 0;
  std::string configPath;
  std::string secretPath;
  pid_t pid = -1;
  int status = 0;

 private:
  const TempDir& dir_;
  Options opts_;
  bool exited_ = false;
};

// The folder that holds the core simulator, for PATH.
inline std::string SimulatorDir() { return std::filesystem::path(TELVOCORE_BINARY).parent_path().string(); }

}  // namespace telvo::testing
