// Self-update end to end: the real program, a copy of it as the program file,
// and a local HTTPS update server offering the next version's build.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "support/host_process.hpp"
#include "support/https_server.hpp"
#include "support/ws_client.hpp"

namespace telvo::testing {
namespace {

namespace fs = std::filesystem;

// A stripped copy of `from` at `to`, mode 0755 (stripping keeps the copies
// small, also for the sanitizer build).
void StrippedCopy(const std::string& from, const std::string& to) {
  // Single quotes keep paths with spaces as one shell word; the command must exit with status 0.
  std::string cmd = StripTool() + " -o '" + to + "' '" + from + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Mode 0755 so the host can execute the copied program, checked again after an update.
  fs::permissions(to, fs::perms(0755));
}

struct UpdateSetup {
  // Reads both copies' bytes before the server starts, because the handler serves nextBytes
  // through `this`.
  UpdateSetup(bool binaryAvailable) : pki(MakePki()) {
    StrippedCopy(HostBinary(), program());
    StrippedCopy(NextHostBinary(), next());
    oldBytes = ReadAll(program());
    nextBytes = ReadAll(next());
    WriteAll(state / "ca.pem", pki.caPem);
    // latest.txt always offers 0.4.2, but the binary is served only when binaryAvailable; every
    // other path gets 404.
    server = std::make_unique<TestHttpsServer>(pki, [this, binaryAvailable](const std::string& target) {
      if (target == "/telvohost/latest.txt") return Ok("0.4.2\n");
      if (target == "/telvohost/telvohost-0.4.2-armv5" && binaryAvailable) return Ok(nextBytes);
      return Status(404);
    });
  }
  ~UpdateSetup() {
    if (::testing::Test::HasFailure() && host) {
      std::cerr << "--- host stdout\n" << host->Stdout() << "--- host stderr\n" << host->Stderr() << "---\n";
    }
  }
  // The program lives alone in bin, so the directory can be checked for leftover files.
  std::string program() const { return bin / "telvohost"; }
  std::string next() const { return files / "next"; }

  // SSL_CERT_FILE points at the test CA so the host accepts the local HTTPS server; the core runs
  // in echo mode.
  HostProcess& Start(std::vector<std::string> extraArgs = {}) {
    host = std::make_unique<HostProcess>(
        state, HostProcess::Options{.extraArgs = std::move(extraArgs),
                                    .env = {{"SSL_CERT_FILE", state / "ca.pem"}, {"TELVOCORE_MODE", "echo"}},
                                    .corePath = SimulatorDir(),
                                    .updateServer = server->BaseURL() + "/telvohost/",
                                    .autostart = true,
                                    .program = program()});
    EXPECT_TRUE(host->Start());
    return *host;
  }

  TempDir bin, files, state;
  Pki pki;
  std::string oldBytes, nextBytes;
  std::unique_ptr<TestHttpsServer> server;
  std::unique_ptr<HostProcess> host;
};

void LogInExpecting(WsClient& c, std::uint16_t port, const std::string& version) {
  // Up to 15 s, since after a restart the port opens only once the new image has started.
  ASSERT_TRUE(Eventually([&] { return c.Connect(port); }, std::chrono::seconds(15)));
  ASSERT_EQ(Login(c), "LOGIN.{[1]}");
  ASSERT_EQ(c.Read(), version);
}

TEST(SelfUpdate, ThroughTheBrowserInstallsAndRestartsAsTheNextVersion) {
  SKIP_IF_NO_RESTART_IN_PLACE();
  UpdateSetup u(true);
  auto& host = u.Start();
  pid_t pid = host.pid;
  WsClient c;
  // The third field, 0.4.2, is the version the server offers, while 0.4.1 is running.
  LogInExpecting(c, host.port, "VERSION.{[0.4.1 armv5 0.4.2]}");
  ASSERT_TRUE(c.Send("UPDATE.{[]}"));
  // Reply 11 comes first as the update starts, then 1 on success; each may take up to 30 s.
  EXPECT_EQ(c.Read(std::chrono::seconds(30)), "UPDATE.{[11]}");
  EXPECT_EQ(c.Read(std::chrono::seconds(30)), "UPDATE.{[1]}");
  EXPECT_TRUE(c.WaitClosed(std::chrono::seconds(10)));

  // The same process, now running the installed program with the same arguments.
  WsClient after;
  LogInExpecting(after, host.port, "VERSION.{[0.4.2 armv5 0.4.2]}");
  // Same pid and not exited: the program was run anew in place, not in a new process.
  EXPECT_EQ(host.pid, pid);
  EXPECT_FALSE(host.Exited());
  EXPECT_TRUE(SameBytes(ReadAll(u.program()), u.nextBytes));
  // The installed file keeps mode 0755.
  EXPECT_EQ(static_cast<unsigned>(fs::status(u.program()).permissions()) & 0777, 0755u);
  // A successful update from the browser clears its backup.
  EXPECT_FALSE(fs::exists(u.program() + ".bk"));
  EXPECT_EQ(host.Terminate(), 0);
}

TEST(SelfUpdate, FailedDownloadKeepsTheRunningProgram) {
  UpdateSetup u(false);
  auto& host = u.Start();
  WsClient c;
  LogInExpecting(c, host.port, "VERSION.{[0.4.1 armv5 0.4.2]}");
  ASSERT_TRUE(c.Send("UPDATE.{[]}"));
  EXPECT_EQ(c.Read(std::chrono::seconds(30)), "UPDATE.{[11]}");
  // A failed download answers 0 and keeps the session open.
  EXPECT_EQ(c.Read(std::chrono::seconds(30)), "UPDATE.{[0]}");
  // The session goes on, and nothing changed on disk.
  ASSERT_TRUE(c.Send("PING.{[]}"));
  EXPECT_EQ(c.Read(), "PONG.{[]}");
  EXPECT_TRUE(SameBytes(ReadAll(u.program()), u.oldBytes));
  EXPECT_FALSE(fs::exists(u.program() + ".bk"));
  // Only telvohost remains in bin: no backup and no temporary download.
  EXPECT_EQ(std::distance(fs::directory_iterator(u.bin.path()), {}), 1) << "no temporary file is left";
}

TEST(SelfUpdate, AtStartInstallsAndRestartsInPlace) {
  SKIP_IF_NO_RESTART_IN_PLACE();
  UpdateSetup u(true);
  // -u asks for the update check and install at start.
  auto& host = u.Start({"-u"});
  WsClient c;
  LogInExpecting(c, host.port, "VERSION.{[0.4.2 armv5 0.4.2]}");
  std::string out = host.Stdout();
  std::size_t at = 0;
  for (std::string line : {"telvohost armv5 0.4.1\n", "Доступна новая версия приложения: 0.4.2\n",
                           "Создание резервной копии перед обновлением\n", "Обновление...\n",
                           "Обновление успешно установлено!\n", "Перезагрузка приложения...\n",
                           "telvohost armv5 0.4.2\n"}) {
    SCOPED_TRACE(line);
    // Each search starts at the previous match, so the lines must appear in this order.
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << out;
  }
  // After an update at start the backup stays until the next update.
  EXPECT_TRUE(SameBytes(ReadAll(u.program() + ".bk"), u.oldBytes));
  EXPECT_TRUE(SameBytes(ReadAll(u.program()), u.nextBytes));
  EXPECT_EQ(host.Terminate(), 0);
}

}  // namespace
}  // namespace telvo::testing
