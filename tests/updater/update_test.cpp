// The self-update download and install against a real HTTPS server on
// 127.0.0.1, with a certificate authority made by the test at run time.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "buildinfo/buildinfo.hpp"
#include "log/log.hpp"
#include "support/https_server.hpp"
#include "support/loop_ticks.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater.hpp"

// The asio SSL layer is compiled separately like the rest of asio; the host
// itself has no use for it, so its one translation unit is this test.
#include <boost/asio/ssl/impl/src.hpp>

extern char** environ;

namespace telvo::updater {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;
using std::chrono::milliseconds;
using telvo::testing::ModeOf;
using telvo::testing::ReadAll;
using telvo::testing::TempDir;
using telvo::testing::WriteAll;
using telvo::testing::RunCountingTicks;

using telvo::testing::Always;
using telvo::testing::Answer;
using telvo::testing::MakePki;
using telvo::testing::Ok;
using telvo::testing::Pki;
using telvo::testing::Redirect;
using telvo::testing::Status;
using telvo::testing::TestHttpsServer;

// `bytes` written over `text` at `offset`.
std::string Patched(std::string text, size_t offset, std::string_view bytes) {
  text.replace(offset, bytes.size(), bytes);
  return text;
}

std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// Runs `aw` on a fresh io_context to its end.
template <class T>
T RunToEnd(asio::awaitable<T> aw) {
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

// The exit status of the program at `path`, run without arguments; -1 when it
// cannot be started or does not exit normally.
int RunProgram(const std::string& path) {
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::set<std::string> Entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The diagnostic log at debug level, restored afterwards.
class DebugLog {
 public:
  DebugLog() : old_(log::MinLevel()) { log::SetMinLevel(log::Level::Debug); }
  ~DebugLog() { log::SetMinLevel(old_); }

 private:
  log::Level old_;
};

// An environment variable set or removed for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr Version kNext{0, 4, 2};

// The program file is a copy of /bin/true (runs, exits 0); the new version on
// the server is /bin/false (exits 1). The test's authority is trusted through
// SSL_CERT_FILE.
class UpdaterUpdateTo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new Pki(MakePki()); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  UpdaterUpdateTo()
      : caFile_(dir_ / "ca.pem"),
        otherCaFile_(dir_ / "other-ca.pem"),
        appDir_(dir_.path() / "app"),
        program_((appDir_ / "telvohost").string()),
        trust_("SSL_CERT_FILE", caFile_.c_str()),
        noCertDir_("SSL_CERT_DIR", nullptr) {}

  void SetUp() override {
    WriteAll(caFile_, pki_->caPem);
    WriteAll(otherCaFile_, pki_->otherCaPem);
    std::filesystem::create_directory(appDir_);
    std::filesystem::copy_file("/bin/true", program_);
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
    oldProgram_ = ReadAll(program_);
    newProgram_ = ReadAll("/bin/false");
    ASSERT_NE(oldProgram_, newProgram_);
    ASSERT_EQ(RunProgram(program_), 0);
  }

  Updater MakeUpdater(const std::string& base) {
    auto u = Updater::Make(base, "0.4.1", program_);
    EXPECT_TRUE(u.ok()) << u.error().Message();
    return std::move(*u);
  }

  Error Update(const std::string& base, size_t limit = kMaxDownloadBytes) {
    Updater u = MakeUpdater(base);
    u.SetDownloadLimit(limit);
    return RunToEnd(u.UpdateTo(kNext));
  }

  // The old program file stands, byte for byte, executable and running, and
  // nothing else was left in its folder.
  void ExpectOldProgramIntact() {
    EXPECT_EQ(ReadAll(program_), oldProgram_);
    EXPECT_EQ(ModeOf(program_), 0755u);
    EXPECT_EQ(RunProgram(program_), 0);
    EXPECT_EQ(Entries(appDir_), std::set<std::string>{"telvohost"});
  }

  static std::string ProgramName() { return "telvohost-0.4.2-" + std::string(buildinfo::Arch); }

  static Pki* pki_;
  TempDir dir_;
  std::string caFile_;
  std::string otherCaFile_;
  std::filesystem::path appDir_;
  std::string program_;
  EnvVar trust_;
  EnvVar noCertDir_;
  std::string oldProgram_;
  std::string newProgram_;
};

Pki* UpdaterUpdateTo::pki_ = nullptr;

TEST_F(UpdaterUpdateTo, InstallsTheNewProgram) {
  TestHttpsServer server(*pki_, Always(Ok(newProgram_)));
  // Left by a download that power loss cut short; the next one removes it.
  WriteAll((appDir_ / ".telvohost.download-Ab12Cd").string(), "partial");
  DebugLog debug;
  ::testing::internal::CaptureStderr();
  Error err = Update(server.BaseURL() + "/telvohost/");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.Message();

  EXPECT_EQ(server.Targets(), std::vector<std::string>{"/telvohost/" + ProgramName()});
  EXPECT_EQ(ReadAll(program_), newProgram_);
  EXPECT_EQ(ModeOf(program_), 0755u);
  EXPECT_EQ(RunProgram(program_), 1) << "the installed program is not the new one";
  EXPECT_EQ(Entries(appDir_), std::set<std::string>{"telvohost"});

  // The steps in order, each logged once.
  const std::vector<std::string> lines = {
      "DEBUG Try to downloading new version binary URL=" + server.BaseURL() + "/telvohost/" + ProgramName(),
      "DEBUG Start downloading",
      "DEBUG Downloading binary to FILE=" + appDir_.string() + "/.telvohost.download-",
      "DEBUG Deleting original file FILE=" + program_,
      "DEBUG Successfully downloaded",
  };
  size_t at = 0;
  for (const auto& line : lines) {
    const size_t found = logged.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << logged;
    at = found + line.size();
  }
}

TEST_F(UpdaterUpdateTo, RejectedAnswersLeaveTheProgramFile) {
  const std::string elf = newProgram_;
  const size_t half = elf.size() / 2;
  // A machine other than the one the running test was built for.
  const uint16_t ownMachine = static_cast<uint16_t>(static_cast<unsigned char>(elf[18]) |
                                                    static_cast<unsigned char>(elf[19]) << 8);
  const uint16_t otherMachine = ownMachine == EM_ARM ? EM_X86_64 : EM_ARM;
  auto noLength = [](std::string body) {
    Answer a;
    a.body = std::move(body);
    return a;
  };
  auto cut = [&](size_t announced, size_t sent) {
    Answer a;
    a.body = elf;
    a.contentLength = announced;
    a.cutAfter = sent;
    return a;
  };
  Answer closed;
  closed.closeBeforeResponse = true;
  const std::string script = "#!/bin/sh\n" + std::string(200, '#') + "\nexit 0\n";

  struct Case {
    const char* name;
    Answer answer;
    std::string error;  // a part of the error's text
    size_t limit = kMaxDownloadBytes;
  } cases[] = {
      {"not found", Status(404, "no such file"), "not available"},
      {"server error", Status(500), "not available"},
      {"redirect without a target", Status(302), "not available"},
      {"closed before any response", closed, "request error: "},
      {"cut mid-body", cut(elf.size(), half), "download https://"},
      {"cut in the headers' wake", cut(elf.size(), 0), "download https://"},
      {"Content-Length larger than the body", cut(elf.size() + 100, elf.size()), "download https://"},
      {"cut without Content-Length, clean TLS close", noLength(elf.substr(0, elf.size() - 200)),
       "not a program for this machine: ELF section header table is cut off"},
      {"shell script", Ok(script), "not a program for this machine: not an ELF file"},
      {"empty body", Ok(""), "is too short for an ELF program"},
      {"ELF of another machine", Ok(Patched(elf, 18, U16(otherMachine))), "built for ELF machine"},
      {"ELF object file", Ok(Patched(elf, 16, U16(ET_REL))), "is not an executable"},
      {"ELF of the other word size",
       Ok(Patched(elf, EI_CLASS, std::string(1, sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64))), "ELF class"},
      {"ELF of the other byte order", Ok(Patched(elf, EI_DATA, std::string(1, ELFDATA2MSB))), "byte order"},
      {"announced larger than the limit", Ok(elf), "larger than the limit of 1000 bytes", 1000},
      {"streamed past the limit", noLength(elf), "larger than the limit of 1000 bytes", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpsServer server(*pki_, Always(c.answer));
    Error err = Update(server.BaseURL(), c.limit);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    EXPECT_EQ(err.Is(ErrNotAvailable()), c.error == "not available");
    EXPECT_EQ(server.Requests(), 1);
    ExpectOldProgramIntact();
  }
}

TEST_F(UpdaterUpdateTo, RejectedBodyIsLoggedWithItsReason) {
  TestHttpsServer server(*pki_, Always(Ok("#!/bin/sh\n" + std::string(200, '#') + "\nexit 0\n")));
  DebugLog debug;
  ::testing::internal::CaptureStderr();
  Error err = Update(server.BaseURL());
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_NE(logged.find("DEBUG Downloaded file rejected FILE=" + appDir_.string() + "/.telvohost.download-"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("not an ELF file"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Successfully downloaded"), std::string::npos) << logged;
  ExpectOldProgramIntact();
}

TEST_F(UpdaterUpdateTo, ConnectionFailuresAreErrors) {
  TestHttpsServer server(*pki_, Always(Ok(newProgram_)));
  const std::string base = server.BaseURL();
  unsigned short freePort = 0;
  {
    asio::io_context ioc;
    tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    freePort = probe.local_endpoint().port();
  }
  struct Case {
    const char* name;
    std::string base;
    const char* trustFile;  // SSL_CERT_FILE; null: the system's store
  } cases[] = {
      {"certificate of an unknown authority", base, otherCaFile_.c_str()},
      {"system trust store only", base, nullptr},
      {"nothing listens", "https://127.0.0.1:" + std::to_string(freePort), caFile_.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar trust("SSL_CERT_FILE", c.trustFile);
    Error err = Update(c.base);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind("request error: ", 0), 0u) << err.Message();
    ExpectOldProgramIntact();
  }
  // The handshake failed each time: no request reached the server.
  EXPECT_EQ(server.Requests(), 0);
}

TEST_F(UpdaterUpdateTo, PlainHttpBaseFailsBeforeAnyRequest) {
  TestHttpsServer server(*pki_, Always(Ok(newProgram_)));
  DebugLog debug;
  ::testing::internal::CaptureStderr();
  Error err = Update("http://127.0.0.1:" + std::to_string(server.Port()) + "/telvohost/");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("HTTPS only"), std::string::npos) << err.Message();
  EXPECT_EQ(logged.find("Try to downloading"), std::string::npos) << logged;
  EXPECT_EQ(server.Requests(), 0);
  ExpectOldProgramIntact();

  Error bad = Update("not a url");
  ASSERT_TRUE(bad);
  EXPECT_NE(bad.Message().find("parse"), std::string::npos) << bad.Message();
  ExpectOldProgramIntact();
}

TEST_F(UpdaterUpdateTo, FollowsUpToTenRedirectsOverHttps) {
  // /hop/N/<file> sends the client on to /hop/N-1/<file>; /hop/0/<file> is the program.
  const std::string file = ProgramName();
  const std::string program = newProgram_;
  TestHttpsServer server(*pki_, [file, program](const std::string& target) {
    const int hop = std::atoi(target.c_str() + std::string("/hop/").size());
    return hop == 0 ? Ok(program) : Redirect("/hop/" + std::to_string(hop - 1) + "/" + file);
  });
  for (int hops : {1, 10}) {
    SCOPED_TRACE(hops);
    Error err = Update(server.BaseURL() + "/hop/" + std::to_string(hops));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadAll(program_), newProgram_);
    EXPECT_EQ(ModeOf(program_), 0755u);
    WriteAll(program_, oldProgram_);
  }
  EXPECT_EQ(server.Requests(), 2 + 11);

  Error err = Update(server.BaseURL() + "/hop/11");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("request error: ", 0), 0u) << err.Message();
  // Eleven answers, the last one's redirect not followed.
  EXPECT_EQ(server.Requests(), 13 + 11);
  EXPECT_EQ(server.Targets().back(), "/hop/1/" + file);
  ExpectOldProgramIntact();
}

TEST_F(UpdaterUpdateTo, RefusesARedirectToPlainHttp) {
  TestHttpsServer server(*pki_, Always(Ok(newProgram_)));
  // Any request on the plain link would reach this same server and be counted.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.Port()) + "/plain/" + ProgramName();
  TestHttpsServer redirecting(*pki_, Always(Redirect(plain)));
  Error err = Update(redirecting.BaseURL());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("request error: ", 0), 0u) << err.Message();
  EXPECT_EQ(redirecting.Requests(), 1);
  EXPECT_EQ(server.Requests(), 0);
  ExpectOldProgramIntact();
}

TEST_F(UpdaterUpdateTo, FailedUpdateIsRestoredAndTheBackupNameRemoved) {
  TestHttpsServer server(*pki_, Always(Status(404)));
  Updater u = MakeUpdater(server.BaseURL());
  ASSERT_FALSE(u.CreateBackup());
  Error err = RunToEnd(u.UpdateTo(kNext));
  ASSERT_TRUE(err.Is(ErrNotAvailable()));
  EXPECT_EQ(err.Message(), "not available");
  ASSERT_FALSE(u.RestoreBackup());
  ExpectOldProgramIntact();
}

TEST_F(UpdaterUpdateTo, BackupKeepsTheOldProgramAfterAnUpdate) {
  TestHttpsServer server(*pki_, Always(Ok(newProgram_)));
  Updater u = MakeUpdater(server.BaseURL());
  ASSERT_FALSE(u.CreateBackup());
  Error err = RunToEnd(u.UpdateTo(kNext));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadAll(program_), newProgram_);
  EXPECT_EQ(ReadAll(program_ + ".bk"), oldProgram_);
  EXPECT_EQ(RunProgram(program_ + ".bk"), 0);

  // Restoring puts the old program back, as a caller does when a later step fails.
  ASSERT_FALSE(u.RestoreBackup());
  ExpectOldProgramIntact();
}

TEST_F(UpdaterUpdateTo, LoopRunsWhileTheDownloadIsSlow) {
  Answer slow = Ok(newProgram_);
  slow.delay = milliseconds(500);
  TestHttpsServer server(*pki_, Always(slow));
  Updater u = MakeUpdater(server.BaseURL());
  auto run = RunCountingTicks<Error>([&] { return u.UpdateTo(kNext); }, milliseconds(20), 400);
  ASSERT_TRUE(run.result.has_value());
  ASSERT_FALSE(*run.result) << run.result->Message();
  EXPECT_EQ(ReadAll(program_), newProgram_);
  // 500 ms of server delay at 20 ms a tick: the loop was never held up.
  EXPECT_GE(run.ticks, 15);
}

// `dir` made read-only by a read-only bind mount that exists only in the mount
// namespace of a child process and goes away with it; this process reaches
// that view through /proc/<child>/root. (Root ignores permission bits, so a
// plain read-only folder would not stop it.) The child makes nothing but
// system calls: after fork only the calling thread exists in it, and a lock
// another thread held (the sanitizers' allocator, for one) stays locked.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::string& dir) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const char* d = dir.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount(d, d, nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      char c = ok ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      // Until the parent closes its end.
      (void)!::read(hold[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char c = '0';
    if (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1') root_ = "/proc/" + std::to_string(pid_) + "/root";
    ::close(ready[0]);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;
  ~ReadOnlyView() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool ok() const { return !root_.empty(); }
  // `path` as seen through the read-only mount.
  std::string operator()(const std::string& path) const { return root_ + path; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string root_;
};

TEST_F(UpdaterUpdateTo, ReadOnlyFolderStopsTheBackupAndTheDownload) {
  TestHttpsServer server(*pki_, Always(Ok(newProgram_)));
  ReadOnlyView view(appDir_.string());
  if (!view.ok()) GTEST_SKIP() << "cannot make a read-only bind mount here (needs CAP_SYS_ADMIN)";
  ASSERT_EQ(ReadAll(view(program_)), oldProgram_);

  auto u = Updater::Make(server.BaseURL(), "0.4.1", view(program_));
  ASSERT_TRUE(u.ok());
  Error backup = u->CreateBackup();
  ASSERT_TRUE(backup);
  EXPECT_NE(backup.Message().find("Read-only file system"), std::string::npos) << backup.Message();
  // Were the update tried anyway, it could not even start its temporary file.
  Error update = RunToEnd(u->UpdateTo(kNext));
  ASSERT_TRUE(update);
  EXPECT_NE(update.Message().find("create temporary file"), std::string::npos) << update.Message();
  EXPECT_EQ(server.Requests(), 1);
  ExpectOldProgramIntact();
}

}  // namespace
}  // namespace telvo::updater
