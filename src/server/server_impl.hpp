// The server's private parts, shared by the session code and the handlers.
#pragma once

#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

#include "server/command/context.hpp"
#include "server/server.hpp"
#include "updater/version.hpp"

namespace telvo::launcher {
class AppConn;
}

namespace telvo::server {

namespace asio = boost::asio;
using boost::system::error_code;

using Queue = command::ReplyQueue;
using CommandQueue = asio::experimental::channel<void(error_code, command::Context)>;

// The core stream's scan buffer starts at this size and may grow to the
// largest frame accepted.
constexpr std::size_t scanBufferSize = 4096;
constexpr std::size_t maxFrameSize = 8192;

// A session's shared pieces, alive until all of its tasks have ended.
struct Session {
  Session(asio::any_io_executor ex, WsConnection& c, launcher::AppConn& a)
      : ctx(ex), conn(c), app(a), readDeadline(ex), pingTimer(ex), keepAliveTimer(ex), tasks(ex) {}
  CancelContext ctx;
  WsConnection& conn;
  launcher::AppConn& app;
  asio::steady_timer readDeadline;
  // The writer's repeating timers; each marks its work due and rings the
  // writer's bell (a mark still due is not doubled).
  asio::steady_timer pingTimer;
  asio::steady_timer keepAliveTimer;
  bool pingDue = false;
  bool keepAliveDue = false;
  bool readTimedOut = false;
  // Cancel the queue waits of the two reader tasks when the session ends.
  asio::cancellation_signal wsReaderQueue;
  asio::cancellation_signal appReaderQueue;
  WaitGroup tasks;
};

struct Server::Impl {
  Impl(asio::any_io_executor e, config::Config& c, auth::Service& a, updater::Updater& u, CancelContext& sc,
       std::function<void()> st, WaitGroup& wg)
      : ex(e),
        cfg(c),
        auther(a),
        updater(u),
        shutdownCtx(sc),
        stop(std::move(st)),
        shutdownWg(wg),
        appBuf(scanBufferSize),
        fromAppCh(e, 3),
        toAppCh(e, 3),
        commands(e, 0),
        writerBell(e) {
    fromAppCh.SetDoorbell(&writerBell);
    toAppCh.SetDoorbell(&writerBell);
  }

  asio::any_io_executor ex;
  config::Config& cfg;
  auth::Service& auther;
  updater::Updater& updater;
  CancelContext& shutdownCtx;
  std::function<void()> stop;
  WaitGroup& shutdownWg;
  std::atomic<bool> sessionActive{false};
  std::vector<char> appBuf;
  Queue fromAppCh;
  Queue toAppCh;
  CommandQueue commands;
  // The session writer waits on this alone: both queues, its timers, the end
  // of the session and the end of the run ring it.
  Doorbell writerBell;
  CommandMux mux;
  SessionTiming timing;

  bool isSessionStarted() const { return sessionActive.load(); }
  // The login decision and the claim of the session are one step, so of two
  // logins at the same moment exactly one gets the session.
  bool claimSession() {
    bool expected = false;
    return sessionActive.compare_exchange_strong(expected, true);
  }
  void stopSession() { sessionActive.store(false); }

  int handleLogin(const command::Context& ctx) const;
  asio::awaitable<error_code> send(WsConnection& conn, std::string_view text);
  asio::awaitable<void> closeConnection(WsConnection& conn);
  asio::awaitable<void> session(WsConnection& conn);
  asio::awaitable<void> wsReader(Session& s);
  asio::awaitable<void> readDeadlineWatch(Session& s);
  asio::awaitable<void> appReader(Session& s);
  asio::awaitable<void> writer(Session& s);
  asio::awaitable<void> ticker(Session& s, asio::steady_timer& timer, std::chrono::milliseconds interval, bool& due);
  asio::awaitable<void> shutdownWatch(Session& s);
  void drainChannels();
  void spawnTask(Session& s, asio::awaitable<void> task);

  void registerHandler();
  asio::awaitable<updater::Version> latestVersion();
  asio::awaitable<void> handlePing(command::Context ctx);
  asio::awaitable<void> handleVersion(command::Context ctx);
  asio::awaitable<void> handleConfigGet(command::Context ctx);
  asio::awaitable<void> handleConfigPut(command::Context ctx);
  asio::awaitable<void> handlePasswd(command::Context ctx);
  asio::awaitable<void> handleRestart(command::Context ctx);
  asio::awaitable<void> handleUpdate(command::Context ctx);
  asio::awaitable<void> endRunAndReboot(bool pause);
};

}  // namespace telvo::server
