// The core application as a child process and its TCP connection.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace telvo::launcher {

// One launched core application and its connection. Never reused: after Close
// a new session launches a new one. Move-only; the destructor calls Close, so
// the process never outlives its AppConn.
class AppConn {
 public:
  // Starts `name`, looked up on PATH when it holds no "/" (argv: name, then
  // `args`; standard input, output and error on /dev/null; no other descriptor
  // inherited; environment and working directory of the host), then connects to
  // `address`: up to 20 attempts with a 50 ms pause after each failed one, the
  // event loop running meanwhile. Fails with the start error ("start NAME:
  // <reason>"), with "command wasn't defined" for an empty name, or with "dial
  // to telvohost timed out" after 20 failures; then no process is left behind.
  static boost::asio::awaitable<Result<std::unique_ptr<AppConn>>> LaunchAndDial(
      std::string name, std::vector<std::string> args, boost::asio::ip::tcp::endpoint address);

  AppConn(const AppConn&) = delete;
  AppConn& operator=(const AppConn&) = delete;
  AppConn(AppConn&& other) noexcept;
  AppConn& operator=(AppConn&& other) noexcept;
  ~AppConn();

  // The connection to the core application (TCP_NODELAY set). One reader task
  // and one writer task may use it at the same time.
  boost::asio::ip::tcp::socket& Socket();

  // Closes the connection, which ends pending reads and writes with
  // operation_aborted, then kills the process with SIGKILL and waits for it.
  // Errors are ignored; calling it again does nothing. The socket object stays
  // until the AppConn is destroyed, so pending operations may finish first.
  void Close();

  // The process ID, or -1 when no process runs.
  pid_t Pid() const { return pid_; }

 private:
  friend class AppConnTestAccess;

  AppConn(std::string name, std::vector<std::string> args);

  // Starts the process without waiting for it. "command wasn't defined" for an
  // empty name, "app already launched" when already started.
  Error start();
  // Connects with the retries of LaunchAndDial; "dial to telvohost timed out".
  boost::asio::awaitable<Error> dial(boost::asio::ip::tcp::endpoint address);

  std::string name_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  bool started_ = false;
  std::optional<boost::asio::ip::tcp::socket> socket_;
};

}  // namespace telvo::launcher
