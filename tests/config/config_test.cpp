/*
 * Tests the settings layer, which builds a Config from built-in defaults, a JSON file and
 * command-line flags, in that order of precedence. It also covers the JSON encoding, Save, Decode,
 * the log-level mapping, the usage text and lexical path cleaning. Load is driven through an argv
 * built by Args with standard output captured, and each result is compared with defaultsAt after
 * the case's changes are applied. Help and version end the process, so those runs happen in a
 * forked child through runInChild and are judged by exit status and output. As the Save and
 * LoadAsBytes tests show, both use the path of the latest Load, so those tests load before they
 * save.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "buildinfo/buildinfo.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace telvo::config {

// Lets gtest print a Config in failure messages. The two paths are appended because the JSON
// written for the file leaves them out, as the expected file content in FirstStartWritesDefaults
// shows.
void PrintTo(const Config& c, std::ostream* os) {
  *os << c.ToJSON() << " configPath=" << c.ConfigPath << " secretPath=" << c.SecretPath;
}

namespace {

using telvo::testing::FileSizeLimit;
using telvo::testing::ModeOf;
using telvo::testing::ReadAll;
using telvo::testing::TempDir;
using telvo::testing::WriteAll;

// An argv array as main receives it, with the program name first.
class Args {
 public:
  // The program name is inserted first so that it becomes argv[0]. ptrs_ points into the strings
  // held by strings_, so strings_ must not change after construction. The trailing null mirrors
  // argv[argc] being null.
  explicit Args(std::vector<std::string> args) : strings_(std::move(args)) {
    strings_.insert(strings_.begin(), "telvohost");
    for (auto& s : strings_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return ptrs_.data(); }
  // Exposes the pointer array so a test can compare it before and after Load.
  const std::vector<char*>& ptrs() const { return ptrs_; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> ptrs_;
};

struct Loaded {
  Result<Config> result;
  std::string out;  // what Load printed
};

// Capture starts immediately before Load and ends right after it, so Loaded::out holds only what
// Load printed.
Loaded load(std::vector<std::string> args) {
  Args a(std::move(args));
  ::testing::internal::CaptureStdout();
  auto r = Load(a.argc(), a.argv());
  return {std::move(r), ::testing::internal::GetCapturedStdout()};
}

// The exact notice Load prints when it falls back to the defaults, including its final newline.
std::string notFound(const std::string& path) {
  return "Не найден файл настроек " + path + ", используются настройки по-умолчанию\n";
}

// The record Load yields from defaults alone, with only "-c path" given. It differs from a
// default-constructed Config, which the Decode tests treat as all zero and empty.
Config defaultsAt(const std::string& path) {
  Config c;
  c.ListenPort = 80;
  c.TELVOCorePort = 8501;
  c.ButtonHoldTime = 5;
  c.ButtonGPIOName = "BUTTON1";
  c.ConfigPath = path;
  c.SecretPath = "/etc/telvohost.secrets";
  c.UpdateServer = std::string(buildinfo::DefaultUpdateServer);
  c.LogLevel = "DEBUG";
  return c;
}

struct ChildRun {
  // Stays -1 when no child ran, because the pipe failure path returns a default ChildRun.
  int status = -1;  // the raw wait status
  std::string out;  // what the child wrote to standard output
};

// Runs `fn` in a child process with standard output on a pipe. A child whose
// `fn` returns exits with status 42.
ChildRun runInChild(const std::function<void()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // Nothing buffered in this process may reach the child's output.
  std::fflush(stdout);
  // In the child, standard output is redirected to the pipe's write end before fn runs.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    // Exit code 42 marks a child whose fn returned, unlike Load exiting on its own with 0. _exit
    // skips the stdio flush, hence the explicit fflush first.
    fn();
    std::fflush(stdout);
    ::_exit(42);
  }
  ::close(fds[1]);
  ChildRun run;
  char buf[4096];
  // Reads until end of file, which comes only once every write end is closed. The parent closes
  // its own copy first; without that, read would block forever. EINTR is retried, and any other
  // error ends the loop.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// True only for a normal exit with this code; a child killed by a signal fails the check.
bool exitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// The umask can only be read by setting it, so it is set to 0 and put back. With 022 the expected
// new-file mode is 0666 & ~022 = 0644.
mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// With no file at the path, Load returns the defaults, prints the notice and writes the defaults
// to the file. LoadAsBytes then returns exactly those bytes.
TEST(ConfigLoad, FirstStartWritesDefaults) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  auto [r, out] = load({"-c", path});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, defaultsAt(path));
  EXPECT_EQ(out, notFound(path));
  // The expected file has a fixed key order, a one-space indent and no trailing newline.
  // configPath and secretPath are not written.
  std::string want = std::string("{\n") +
                     " \"autoupdate\": false,\n"
                     " \"port\": 80,\n"
                     " \"telvocorePort\": 8501,\n"
                     " \"buttonHoldTime\": 5,\n"
                     " \"buttonGpioName\": \"BUTTON1\",\n"
                     " \"autostart\": false,\n"
                     " \"updateServer\": \"" +
                     std::string(buildinfo::DefaultUpdateServer) +
                     "\",\n"
                     " \"logLevel\": \"DEBUG\",\n"
                     " \"restoreAfterRestart\": false\n"
                     "}";
  EXPECT_EQ(ReadAll(path), want);
  auto bytes = LoadAsBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(*bytes, want);
  EXPECT_EQ(ModeOf(path), 0666u & ~currentUmask());
}

// Flags given on first start go into the written file, not only into the returned record.
TEST(ConfigLoad, FirstStartFileHoldsTheFlags) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  auto [r, out] = load({"-c", path, "-p", "8080", "-l", "WARN"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  Config want = defaultsAt(path);
  want.ListenPort = 8080;
  want.LogLevel = "WARN";
  EXPECT_EQ(*r, want);
  std::string file = ReadAll(path);
  // The 8080 check pins the file's exact formatting for one line, in case ToJSON itself changed.
  EXPECT_EQ(file, want.ToJSON());
  EXPECT_NE(file.find(" \"port\": 8080,\n"), std::string::npos) << file;
}

TEST(ConfigLoad, Layers) {
  // Each case writes the file and runs with "-c path" plus its args. The cases pin the parsing
  // rules. Short bools may be clustered, and a value-taking letter takes the rest of its cluster.
  // Bool flags take no separate value. The last flag wins. "--" ends flag parsing. An unknown flag
  // or a bad value stops parsing silently, keeping only the flags before it. File keys must match
  // exactly.
  struct Case {
    const char* name;
    std::string file;                     // the settings file's content
    std::vector<std::string> args;        // after "-c <path>"
    std::function<void(Config&)> change;  // from the defaults to the wanted record
  } cases[] = {
      {"file over defaults, missing members keep defaults",
       R"({"port": 81})",
       {},
       [](Config& c) { c.ListenPort = 81; }},
      {"flag over file",
       R"({"port": 80, "autostart": true})",
       {"-p", "8080"},
       [](Config& c) {
         c.ListenPort = 8080;
         c.Autostart = true;
       }},
      {"long flag with =", "{}", {"--port=8080"}, [](Config& c) { c.ListenPort = 8080; }},
      {"long flag, separate value", "{}", {"--port", "8080"}, [](Config& c) { c.ListenPort = 8080; }},
      {"short flag, attached value", "{}", {"-p8080"}, [](Config& c) { c.ListenPort = 8080; }},
      {"short flag with =", "{}", {"-p=8080"}, [](Config& c) { c.ListenPort = 8080; }},
      {"last flag wins", "{}", {"-p", "1", "-p", "2"}, [](Config& c) { c.ListenPort = 2; }},
      {"bool flag =false over file true",
       R"({"autostart": true})",
       {"--autostart=false"},
       [](Config& c) { c.Autostart = false; }},
      {"bool flag alone means true", "{}", {"--autostart"}, [](Config& c) { c.Autostart = true; }},
      {"bool flag takes no separate value",
       R"({"autostart": false})",
       {"--autostart", "false"},
       [](Config& c) { c.Autostart = true; }},
      {"combined short bools", "{}", {"-au"}, [](Config& c) { c.Autostart = c.Autoupdate = true; }},
      {"combined short bool and value",
       "{}",
       {"-ab7"},
       [](Config& c) {
         // In "-ab7", a is a bool so the cluster continues, and b takes a value, so the remaining
         // "7" becomes its value.
         c.Autostart = true;
         c.ButtonHoldTime = 7;
       }},
      {"string flags",
       "{}",
       {"-n", "GPIO7", "-s", "http://u/", "-l", "WARN", "-x", "/s", "-r", "-t", "9"},
       [](Config& c) {
         c.ButtonGPIOName = "GPIO7";
         c.UpdateServer = "http://u/";
         c.LogLevel = "WARN";
         c.SecretPath = "/s";
         c.RestoreAfterRestart = true;
         c.TELVOCorePort = 9;
       }},
      {"uint8 flag at its maximum", "{}", {"-b", "255"}, [](Config& c) { c.ButtonHoldTime = 255; }},
      {"arguments that are not flags are skipped",
       "{}",
       {"extra", "-p", "8080", "more"},
       [](Config& c) { c.ListenPort = 8080; }},
      {"nothing after -- is a flag", "{}", {"--", "-p", "8080"}, [](Config&) {}},
      {"unknown flag stops parsing, earlier flags count",
       "{}",
       {"-a", "--bogus", "-p", "8080"},
       [](Config& c) { c.Autostart = true; }},
      {"unknown short flag stops parsing",
       "{}",
       {"-a", "-z", "-p", "8080"},
       [](Config& c) { c.Autostart = true; }},
      {"abbreviated long flag is unknown", "{}", {"--po", "8080", "-a"}, [](Config&) {}},
      {"port out of range stops parsing", "{}", {"-p", "70000", "-a"}, [](Config&) {}},
      {"uint8 out of range stops parsing", "{}", {"-b", "256", "-a"}, [](Config&) {}},
      {"signed number stops parsing", "{}", {"-p", "+81", "-a"}, [](Config&) {}},
      {"letters for a port stop parsing", "{}", {"-p", "http", "-a"}, [](Config&) {}},
      {"bad bool value stops parsing", "{}", {"--autostart=yes", "-p", "8080"}, [](Config&) {}},
      {"missing value", "{}", {"-a", "-p"}, [](Config& c) { c.Autostart = true; }},
      {"keys compare exactly", R"({"Port": 81, "LOGLEVEL": "INFO"})", {}, [](Config&) {}},
      {"members that are no setting reach nothing", R"({"version": true, "help": true})", {}, [](Config&) {}},
      {"flag replaces a file value that would not convert",
       R"({"port": "abc"})",
       {"-p", "8080"},
       [](Config& c) { c.ListenPort = 8080; }},
      {"flag configPath beats the file member", R"({"configPath": "/elsewhere.json"})", {}, [](Config&) {}},
      {"file secretPath is honoured",
       R"({"secretPath": "/var/s"})",
       {},
       [](Config& c) { c.SecretPath = "/var/s"; }},
  };
  // A fresh TempDir per case keeps one case's file from reaching the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "telvohost.json";
    WriteAll(path, c.file);
    std::vector<std::string> args = {"-c", path};
    args.insert(args.end(), c.args.begin(), c.args.end());

    // An existing, readable file produces no notice, so the captured output must be empty.
    auto [r, out] = load(args);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    Config want = defaultsAt(path);
    c.change(want);
    EXPECT_EQ(*r, want);
    EXPECT_EQ(out, "");
    // A successful load of an existing file leaves it untouched, even when flags changed values.
    EXPECT_EQ(ReadAll(path), c.file) << "the file must not be rewritten";
  }
}

// Load must not permute argv. A parser that moved "extra" behind the flags would change the
// pointer order the caller still holds.
TEST(ConfigLoad, DoesNotReorderArgv) {
  TempDir dir;
  Args a({"-c", dir / "telvohost.json", "extra", "-p", "8080"});
  std::vector<char*> before = a.ptrs();
  ::testing::internal::CaptureStdout();
  auto r = Load(a.argc(), a.argv());
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ListenPort, 8080);
  EXPECT_EQ(a.ptrs(), before);
}

// File values are converted loosely. Numeric strings become numbers, while the empty string, null
// and false become 0, and true becomes 1. A whole float counts as an integer. Truthy strings and
// nonzero numbers become true, scalars turn into strings, and a repeated key takes its last value.
TEST(ConfigLoad, LenientConversions) {
  struct Case {
    const char* file;
    std::function<void(Config&)> change;
  } cases[] = {
      {R"({"port": "8080"})", [](Config& c) { c.ListenPort = 8080; }},
      {R"({"port": ""})", [](Config& c) { c.ListenPort = 0; }},
      {R"({"port": true})", [](Config& c) { c.ListenPort = 1; }},
      {R"({"port": 80.0})", [](Config& c) { c.ListenPort = 80; }},
      {R"({"port": 65535, "buttonHoldTime": "255"})",
       [](Config& c) {
         // 65535 and 255 are the largest uint16 and uint8 values, so both must be accepted.
         c.ListenPort = 65535;
         c.ButtonHoldTime = 255;
       }},
      {R"({"port": null})", [](Config& c) { c.ListenPort = 0; }},
      {R"({"autostart": "true", "autoupdate": "1"})", [](Config& c) { c.Autostart = c.Autoupdate = true; }},
      {R"({"autostart": 2, "autoupdate": 0.5})", [](Config& c) { c.Autostart = c.Autoupdate = true; }},
      {R"({"autostart": 0, "autoupdate": ""})", [](Config&) {}},
      {R"({"restoreAfterRestart": "False"})", [](Config&) {}},
      {R"({"buttonGpioName": 17})", [](Config& c) { c.ButtonGPIOName = "17"; }},
      {R"({"buttonGpioName": true})", [](Config& c) { c.ButtonGPIOName = "true"; }},
      {R"({"buttonGpioName": 1.5})", [](Config& c) { c.ButtonGPIOName = "1.5"; }},
      {R"({"buttonGpioName": -3})", [](Config& c) { c.ButtonGPIOName = "-3"; }},
      {R"({"logLevel": null})", [](Config& c) { c.LogLevel = ""; }},
      {R"({"port": 1, "port": 2})", [](Config& c) { c.ListenPort = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    auto path = dir / "telvohost.json";
    WriteAll(path, c.file);
    auto [r, out] = load({"-c", path});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    Config want = defaultsAt(path);
    c.change(want);
    EXPECT_EQ(*r, want);
  }
}

// A valid JSON object with a value that cannot convert makes Load fail rather than fall back, and
// the file is left as it was.
TEST(ConfigLoad, ValueThatDoesNotConvertFails) {
  struct Case {
    const char* file;
    const char* key;
  } cases[] = {
      {R"({"port": "abc"})", "port"},
      {R"({"port": " 80"})", "port"},
      {R"({"port": "0x50"})", "port"},
      {R"({"port": 65536})", "port"},
      {R"({"port": "65536"})", "port"},
      {R"({"port": -1})", "port"},
      {R"({"port": 1.5})", "port"},
      {R"({"telvocorePort": {}})", "telvocorePort"},
      {R"({"buttonHoldTime": 256})", "buttonHoldTime"},
      {R"({"autostart": "yes"})", "autostart"},
      {R"({"autoupdate": [true]})", "autoupdate"},
      {R"({"buttonGpioName": {"a": 1}})", "buttonGpioName"},
      {R"({"secretPath": []})", "secretPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    auto path = dir / "telvohost.json";
    WriteAll(path, c.file);
    auto [r, out] = load({"-c", path});
    ASSERT_FALSE(r.ok());
    // For the first case the message must start with `cannot convert "port": `.
    std::string prefix = std::string("cannot convert \"") + c.key + "\": ";
    EXPECT_EQ(r.error().Message().substr(0, prefix.size()), prefix) << r.error().Message();
    // Something must follow the prefix, so the message carries a reason and not just the key.
    EXPECT_GT(r.error().Message().size(), prefix.size());
    EXPECT_EQ(ReadAll(path), c.file);
  }
}

TEST(ConfigLoad, UnusableFileFallsBackToDefaultsAndIsLeftAlone) {
  // Truncated JSON, trailing junk, a non-object, empty input and invalid UTF-8 in a string all
  // count as unusable rather than as conversion errors.
  const char* contents[] = {
      R"({"port": 81,)", R"({"port": 81} x)", "[1]", "42", "", "{\"buttonGpioName\": \"\xff\"}",
  };
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    TempDir dir;
    auto path = dir / "telvohost.json";
    WriteAll(path, content);
    // Such a file is treated like a missing one, so defaults plus flags apply and the notice is
    // printed. It is not overwritten, unlike the missing-file case.
    auto [r, out] = load({"-c", path, "-a"});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    Config want = defaultsAt(path);
    want.Autostart = true;
    EXPECT_EQ(*r, want);
    EXPECT_EQ(out, notFound(path));
    EXPECT_EQ(ReadAll(path), content);
  }
}

// A folder at the path cannot be read, so defaults are used, and the folder must survive without
// being replaced by a file.
TEST(ConfigLoad, UnreadableFileIsNotReplaced) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  std::filesystem::create_directory(path);
  auto [r, out] = load({"-c", path});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, defaultsAt(path));
  EXPECT_EQ(out, notFound(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The parent folder is missing, so writing the defaults fails. Load still succeeds with the
// defaults and prints the notice.
TEST(ConfigLoad, FileThatCannotBeCreatedIsNoError) {
  TempDir dir;
  auto path = dir / "missing/telvohost.json";
  auto [r, out] = load({"-c", path});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, defaultsAt(path));
  EXPECT_EQ(out, notFound(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The -c path is cleaned lexically before use. ConfigPath and the notice keep the text exactly as
// given.
TEST(ConfigLoad, PathIsCleanedButPrintedAsGiven) {
  TempDir dir;
  WriteAll(dir / "telvohost.json", R"({"port": 81})");
  // "nosuch" does not exist, so only a lexically cleaned path reaches the file.
  std::string messy = dir.path().string() + "//nosuch/.././telvohost.json";
  auto [r, out] = load({"-c", messy});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->ListenPort, 81);
  EXPECT_EQ(r->ConfigPath, messy);
  EXPECT_EQ(out, "");
  auto bytes = LoadAsBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(*bytes, R"({"port": 81})");

  // When the file is missing, it is created at the cleaned location, here dir/new.json.
  std::string messyMissing = dir.path().string() + "//nosuch/../new.json";
  auto second = load({"-c", messyMissing});
  ASSERT_TRUE(second.result.ok());
  EXPECT_EQ(second.out, notFound(messyMissing));
  EXPECT_EQ(ReadAll(dir / "new.json"), second.result->ToJSON());
}

// The member only redirects when no flag names the file, that is for the
// default path; the test runs only where that file does not exist yet.
TEST(ConfigLoad, FileMemberConfigPathRedirectsSaveAndLoadAsBytes) {
  const std::string defaultPath(DefaultConfigPath);
  // The test writes the real default path, so it steps aside when that file exists or cannot be
  // created.
  if (std::filesystem::exists(defaultPath)) GTEST_SKIP() << defaultPath << " exists; leaving it alone";
  TempDir dir;
  auto other = dir / "x.json";
  std::string content = "{\"configPath\": \"" + other + "\", \"port\": 81}";
  {
    std::ofstream f(defaultPath, std::ios::binary);
    if (!f) GTEST_SKIP() << "cannot write " << defaultPath;
    f << content;
  }
  // The destructor runs even when an ASSERT returns early, so the default-path file is removed in
  // every outcome.
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { ::unlink(path.c_str()); }
  } remove{defaultPath};

  // No -c is given, so the default path is read.
  auto [r, out] = load({"-a"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(out, "");
  EXPECT_EQ(r->ConfigPath, other);
  EXPECT_EQ(r->ListenPort, 81);
  // LoadAsBytes follows the redirected path, which has no file until Save below.
  EXPECT_FALSE(LoadAsBytes().ok()) << "reads " << other << ", which does not exist yet";

  ASSERT_FALSE(r->Save());
  EXPECT_EQ(ReadAll(other), r->ToJSON());
  auto bytes = LoadAsBytes();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, r->ToJSON());
  EXPECT_EQ(ReadAll(defaultPath), content);
}

// Every listed argument set must print exactly Usage() and exit 0 before the file is touched. This
// includes help inside a cluster ("-ah"), help after other flags, and help with a missing -c path
// and a later -v.
TEST(ConfigLoad, HelpPrintsUsageAndExits) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  const std::vector<std::string> helpArgs[] = {
      {"--help"}, {"-h"}, {"-c", path, "-a", "-h"}, {"-ah"}, {"-c", "/nonexistent/x.json", "--help", "-v"}};
  for (const auto& args : helpArgs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = runInChild([&] {
      Args a(args);
      (void)Load(a.argc(), a.argv());
    });
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.status;
    EXPECT_EQ(run.out, Usage());
  }
  // No run created the settings file, showing that help exits before the file is handled.
  EXPECT_FALSE(std::filesystem::exists(path));

  // Help after a faulty flag is never reached.
  auto run = runInChild([&] {
    Args a({"-c", path, "--bogus", "--help"});
    (void)Load(a.argc(), a.argv());
  });
  EXPECT_TRUE(exitedWith(run.status, 42)) << run.status;
  EXPECT_EQ(run.out, notFound(path));
}

// Version, whether long, short, clustered or "=true", exits 0 with nothing on standard output and
// before the file is read or created.
TEST(ConfigLoad, VersionExitsBeforeTheFile) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  const std::vector<std::string> versionArgs[] = {
      {"-c", "/nonexistent/dir/x.json", "-v"},
      {"-c", path, "--version"},
      {"-c", path, "--version=true"},
      {"-c", path, "-av"},
  };
  for (const auto& args : versionArgs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = runInChild([&] {
      Args a(args);
      (void)Load(a.argc(), a.argv());
    });
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.status;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // "--version=false" does not exit, so Load goes on and creates the missing file.
  auto run = runInChild([&] {
    Args a({"-c", path, "--version=false"});
    (void)Load(a.argc(), a.argv());
  });
  EXPECT_TRUE(exitedWith(run.status, 42)) << run.status;
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The usage text has three header lines, twelve flag lines in a fixed order, and then an empty
// last line. The help texts start in one shared column.
TEST(ConfigUsage, Layout) {
  std::string text = Usage();
  std::vector<std::string> lines;
  // Splits on '\n' and demands a break after every line. A text ending in "\n\n" therefore yields
  // a final empty entry: "a\n\n" gives ["a", ""].
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line break";
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // 3 header lines, 12 flag lines and the empty line from the doubled final break.
  ASSERT_EQ(lines.size(), 3u + 12u + 1u);
  EXPECT_EQ(lines[0], "Usage: telvohost [OPTIONS]...");
  EXPECT_EQ(lines[1],
            "Веб-сервер, который запускает ядро и предоставляет доступ к веб-версии конфигуратора.");
  EXPECT_EQ(lines[2], "По умолчанию настройки хранятся в указанном месте: /etc/telvohost.json");
  EXPECT_EQ(lines.back(), "");

  struct Flag {
    const char* left;
    const char* help;
  } flags[] = {
      {"  -v, --version", "Вывести версию приложения"},
      {"  -p, --port uint16", "Используемый порт"},
      {"  -t, --telvocorePort uint16", "Порт для подключения к TELVOCore"},
      {"  -b, --buttonHoldTime uint8", "Время удержания кнопки (в секундах)"},
      {"  -n, --buttonGpioName string", "Имя GPIO пина кнопки"},
      {"  -u, --autoupdate", "Обновлять ли приложение при старте"},
      {"  -a, --autostart", "Автозапуск без нажатия кнопки"},
      {"  -c, --configPath string", "Путь к конфигурационному файлу"},
      {"  -x, --secretPath string", "Путь к конфигурационному файлу"},
      {"  -s, --updateServer string", "URL адрес сервера обновлений"},
      {"  -l, --logLevel string", "Уровень логирования (DEBUG/INFO/WARN/ERROR)"},
      {"  -r, --restoreAfterRestart", "Восстанавливать сессию после рестарта базовой станции"},
  };
  std::optional<size_t> column;
  for (size_t i = 0; i < std::size(flags); ++i) {
    const std::string& line = lines[3 + i];
    SCOPED_TRACE(line);
    std::string left = flags[i].left;
    ASSERT_EQ(line.substr(0, left.size()), left);
    // The first non-blank after the flag part is where the help text starts.
    size_t helpAt = line.find_first_not_of(' ', left.size());
    ASSERT_NE(helpAt, std::string::npos);
    EXPECT_GT(helpAt, left.size()) << "at least one blank between flag and help";
    EXPECT_EQ(line.substr(helpAt), flags[i].help);
    // The first flag's help column becomes the reference for all the others.
    if (!column) column = helpAt;
    EXPECT_EQ(helpAt, *column) << "help texts start in one column";
  }
  // Pins the exact column, which the loop alone would only require to be shared.
  EXPECT_EQ(lines[4], "  -p, --port uint16             Используемый порт");
}

TEST(ConfigJSON, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f ~", "\"\x7f ~\""},
      {"Привет € 😀", "\"Привет € 😀\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},                    // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x80\xa8\xe2\x80", R"("\u2028\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Config cfg;
    cfg.ButtonGPIOName = c.in;
    std::string json = cfg.ToJSON();
    // Each expected string is matched inside its full line, between the key and the trailing
    // comma, so nothing may surround it.
    std::string line = " \"buttonGpioName\": " + c.want + ",\n";
    EXPECT_NE(json.find(line), std::string::npos) << json;
  }
}

// Save writes to the path of the earlier Load, not to the record's own ConfigPath, which is why
// "/never/written" never appears on disk.
TEST(ConfigJSON, SavedFileIsByteExact) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  auto [r, out] = load({"-c", path});
  ASSERT_TRUE(r.ok());
  Config cfg;
  cfg.Autoupdate = true;
  cfg.ListenPort = 65535;
  cfg.TELVOCorePort = 1;
  cfg.ButtonHoldTime = 255;
  cfg.ButtonGPIOName = "Кнопка <1>";
  cfg.Autostart = false;
  cfg.ConfigPath = "/never/written";
  cfg.SecretPath = "/never/written/either";
  cfg.UpdateServer = "https://h/?a=1&b=\"2\"";
  cfg.LogLevel = "IN\tFO";
  cfg.RestoreAfterRestart = true;
  ASSERT_FALSE(cfg.Save());
  EXPECT_EQ(ReadAll(path),
            "{\n"
            " \"autoupdate\": true,\n"
            " \"port\": 65535,\n"
            " \"telvocorePort\": 1,\n"
            " \"buttonHoldTime\": 255,\n"
            " \"buttonGpioName\": \"Кнопка \\u003c1\\u003e\",\n"
            " \"autostart\": false,\n"
            " \"updateServer\": \"https://h/?a=1\\u0026b=\\\"2\\\"\",\n"
            " \"logLevel\": \"IN\\tFO\",\n"
            " \"restoreAfterRestart\": true\n"
            "}");

  // What is written decodes back to the same record, paths aside.
  auto back = Decode(ReadAll(path));
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Decode ignores configPath and secretPath, so the round-tripped record has them empty.
  cfg.ConfigPath.clear();
  cfg.SecretPath.clear();
  EXPECT_EQ(*back, cfg);
}

// With umask 027, the new file's mode is 0666 & ~027 = 0640. A mode set by hand afterwards must
// survive Save.
TEST(ConfigSave, KeepsModeOfExistingFileAndUsesUmaskForNewOne) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  mode_t old = ::umask(027);
  auto [r, out] = load({"-c", path});
  ::umask(old);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ModeOf(path), 0640u);

  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  Config changed = *r;
  changed.ListenPort = 8080;
  ASSERT_FALSE(changed.Save());
  EXPECT_EQ(ModeOf(path), 0604u);
  EXPECT_EQ(ReadAll(path), changed.ToJSON());
}

TEST(ConfigSave, FailedWriteKeepsOldContent) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  auto [r, out] = load({"-c", path});
  ASSERT_TRUE(r.ok());
  const std::string before = ReadAll(path);
  ASSERT_FALSE(before.empty());

  // A 100000-byte name cannot fit under the 64-byte limit, so the write must fail partway.
  Config big = *r;
  big.ButtonGPIOName = std::string(100000, 'x');
  Error err;
  {
    FileSizeLimit limit(64);
    err = big.Save();
  }
  EXPECT_TRUE(err);
  EXPECT_EQ(ReadAll(path), before);
  size_t files = 0;
  // Only the settings file may remain; a leftover temporary file would make the count 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

// A Decode result has an empty ConfigPath, yet Save writes it to the path of the last Load. Decode
// starts from the all-zero record, so the file holds zeros and empty strings, not the defaults.
TEST(ConfigSave, DecodedRecordSavesToLoadedPath) {
  TempDir dir;
  auto path = dir / "telvohost.json";
  auto [r, out] = load({"-c", path, "-a"});
  ASSERT_TRUE(r.ok());

  auto put = Decode(R"({"port": 8080})");
  ASSERT_TRUE(put.ok()) << put.error().Message();
  EXPECT_EQ(put->ConfigPath, "");
  ASSERT_FALSE(put->Save());
  auto bytes = LoadAsBytes();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes,
            "{\n"
            " \"autoupdate\": false,\n"
            " \"port\": 8080,\n"
            " \"telvocorePort\": 0,\n"
            " \"buttonHoldTime\": 0,\n"
            " \"buttonGpioName\": \"\",\n"
            " \"autostart\": false,\n"
            " \"updateServer\": \"\",\n"
            " \"logLevel\": \"\",\n"
            " \"restoreAfterRestart\": false\n"
            "}");

  // Once the file is removed, LoadAsBytes fails, showing that it reads the file on each call.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(LoadAsBytes().ok());
}

// Only the exact upper-case names select their level; any other text, including lower case,
// padding or "WARNING", selects Debug.
TEST(ConfigLogLevel, ExactUpperCaseNames) {
  struct Case {
    const char* name;
    log::Level want;
  } cases[] = {
      {"DEBUG", log::Level::Debug}, {"INFO", log::Level::Info},     {"WARN", log::Level::Warn},
      {"ERROR", log::Level::Error}, {"info", log::Level::Debug},    {"Warn", log::Level::Debug},
      {"", log::Level::Debug},      {"WARNING", log::Level::Debug}, {" INFO", log::Level::Debug},
  };
  // The minimum level is process-wide, so it is saved here and restored after the loop.
  log::Level saved = log::MinLevel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a level no case expects, so that every case must set it.
    log::SetMinLevel(c.want == log::Level::Error ? log::Level::Info : log::Level::Error);
    SetLogLevel(c.name);
    EXPECT_EQ(log::MinLevel(), c.want);
  }
  log::SetMinLevel(saved);
}

// Decode is strict about types but matches keys regardless of case. The later of two matching keys
// wins, and null leaves a value unchanged. Keys nested in other members are ignored, text after
// the first object is ignored, and the two path members are skipped.
TEST(ConfigDecode, Accepts) {
  struct Case {
    const char* payload;
    std::function<void(Config&)> change;  // from the all-zero record
  } cases[] = {
      {"null", [](Config&) {}},
      {"{}", [](Config&) {}},
      {R"({"port": 8080})", [](Config& c) { c.ListenPort = 8080; }},
      {R"({"Port": 1})", [](Config& c) { c.ListenPort = 1; }},
      {R"({"PORT": 1, "port": 2})", [](Config& c) { c.ListenPort = 2; }},
      {R"({"port": 2, "PORT": 1})", [](Config& c) { c.ListenPort = 1; }},
      {R"({"port": 3, "port": null})", [](Config& c) { c.ListenPort = 3; }},
      {R"({"logLevel": null, "autostart": null})", [](Config&) {}},
      {R"({"other": {"port": 9, "a": [1, {"b": [2]}]}, "list": [{"port": 7}], "x": "y", "port": 3})",
       [](Config& c) { c.ListenPort = 3; }},
      {R"({"port": 1} garbage)", [](Config& c) { c.ListenPort = 1; }},
      {R"({"port": 1}{"port": 2})", [](Config& c) { c.ListenPort = 1; }},
      {" \n\t{\"autostart\": true}\n", [](Config& c) { c.Autostart = true; }},
      {R"({"configPath": "/x", "secretPath": "/y"})", [](Config&) {}},
      {R"({"port": 65535, "telvocorePort": 0, "buttonHoldTime": 255})",
       [](Config& c) {
         c.ListenPort = 65535;
         c.ButtonHoldTime = 255;
       }},
      {R"({"autoupdate": true, "port": 81, "telvocorePort": 8502, "buttonHoldTime": 3,
           "buttonGpioName": "B2", "autostart": true, "updateServer": "http://u/",
           "logLevel": "INFO", "restoreAfterRestart": true})",
       [](Config& c) {
         c.Autoupdate = c.Autostart = c.RestoreAfterRestart = true;
         c.ListenPort = 81;
         c.TELVOCorePort = 8502;
         c.ButtonHoldTime = 3;
         c.ButtonGPIOName = "B2";
         c.UpdateServer = "http://u/";
         c.LogLevel = "INFO";
       }},
      {R"({"BUTTONGPIONAME": "\u003c\u00e9"})", [](Config& c) { c.ButtonGPIOName = "<é"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = Decode(c.payload);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    Config want;
    c.change(want);
    EXPECT_EQ(*r, want);
  }
}

// Numbers must be plain non-negative integers within the field's range, so -0, 1.0 and 1e2 are
// rejected. Strings and bools are not converted. Input that is not an object reports "JSON
// object". A bad value names the key in its canonical case, even when written as "PORT".
TEST(ConfigDecode, Rejects) {
  struct Case {
    const char* payload;
    const char* inError;  // a part of the error text
  } cases[] = {
      {"", "invalid JSON"},
      {" \n ", "invalid JSON"},
      {"[]", "JSON object"},
      {R"([{"port": 1}])", "JSON object"},
      {R"("port")", "JSON object"},
      {"1", "JSON object"},
      {"true", "JSON object"},
      {R"({"port": 65536})", "\"port\""},
      {R"({"telvocorePort": 70000})", "\"telvocorePort\""},
      {R"({"buttonHoldTime": 256})", "\"buttonHoldTime\""},
      {R"({"port": -1})", "\"port\""},
      {R"({"port": -0})", "\"port\""},
      {R"({"port": 1.0})", "\"port\""},
      {R"({"port": 1e2})", "\"port\""},
      {R"({"port": "80"})", "\"port\""},
      {R"({"port": true})", "\"port\""},
      {R"({"autostart": 1})", "\"autostart\""},
      {R"({"autostart": "true"})", "\"autostart\""},
      {R"({"buttonGpioName": 5})", "\"buttonGpioName\""},
      {R"({"logLevel": false})", "\"logLevel\""},
      {R"({"PORT": {}})", "\"port\""},
      {R"({"updateServer": ["x"]})", "\"updateServer\""},
      {R"({"port": 1)", "invalid JSON"},
      {"{port: 1}", "invalid JSON"},
      {R"({"port": 1,})", "invalid JSON"},
      {R"({"port": 1, "other": [1,})", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = Decode(c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find(c.inError), std::string::npos) << r.error().Message();
  }
}

// Cleaning is purely lexical. Empty becomes ".", repeated slashes collapse, and a trailing slash
// is dropped. ".." consumes the name before it. At the root ".." is dropped, but in a relative
// path it is kept.
TEST(ConfigCleanPath, Lexical) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"/etc/telvohost.json", "/etc/telvohost.json"},
      {"//etc//telvohost.json/", "/etc/telvohost.json"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/b/../../c", "c"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"..//../x", "../../x"},
      {"/../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/../../b/./c/", "/b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

}  // namespace
}  // namespace telvo::config
