/*
 * Handles one browser over the WebSocket and relays it to the core application's TCP link.
 * HandleWebsocket reads frames until a LOGIN passes and claimSession succeeds. session then sends
 * the version, launches and dials the core application, and runs spawned tasks plus the writer
 * over a shared Session. wsReader sends host-handled commands to the commands channel, which Run
 * feeds to mux, and sends all other frames to toAppCh. appReader splits the application's byte
 * stream into frames for fromAppCh. The writer, woken by writerBell, forwards both queues, pings
 * and keep-alives. Any task ends the session by cancelling s.ctx. session then closes both links,
 * clears the session flag and waits for its tasks before its frame goes away.
 */
#include "server/server.hpp"
#include "server/server_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "auth/auth.hpp"
#include "buildinfo/buildinfo.hpp"
#include "config/config.hpp"
#include "launcher/launcher.hpp"
#include "log/log.hpp"
#include "server/command/command.hpp"
#include "server/http.hpp"
#include "server/ws_connection.hpp"
#include "updater/updater.hpp"

namespace telvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);


// Indexed by the result of handleLogin: 0, 1 or 2.
constexpr std::string_view loginReplies[] = {"LOGIN.{[0]}", "LOGIN.{[1]}", "LOGIN.{[2]}"};
constexpr std::string_view failFrame = "FAIL.{[0]}";
// Written to the core application on each keep-alive tick.
constexpr std::string_view keepAliveBytes = "0\n";
// FIN + close opcode, no payload; frames from a server are not masked.
constexpr std::string_view closeFrame("\x88\x00", 2);

// The timer's error is ignored. It serves as the losing side of ||, which cancels it when the
// other operation finishes first.
asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(tuple_awaitable);
}

Error errorOf(const error_code& ec) { return Error(ec.message()); }


}  // namespace


// registerHandler runs after Impl is fully built.
Server::Server(asio::any_io_executor ex, config::Config& cfg, auth::Service& auther, updater::Updater& updater,
               CancelContext& shutdownCtx, std::function<void()> stop, WaitGroup& shutdownWg)
    : impl_(std::make_unique<Impl>(ex, cfg, auther, updater, shutdownCtx, std::move(stop), shutdownWg)) {
  impl_->registerHandler();
}

Server::~Server() = default;

void Server::SetTiming(const SessionTiming& timing) { impl_->timing = timing; }

bool Server::isSessionStarted() const { return impl_->isSessionStarted(); }

// The handler holds server by reference, so the Server must outlive every use of the WebApp's
// handler.
void AttachRoutes(Server& server, WebApp& app) {
  app.SetWebsocketHandler([&server](std::unique_ptr<WsConnection> conn) { return server.HandleWebsocket(std::move(conn)); });
}

// Callers treat a non-zero error code as failure, as in "if (co_await send(...)) break".
asio::awaitable<error_code> Server::Impl::send(WsConnection& conn, std::string_view text) {
  auto [ec, n] = co_await conn.ws.async_write(asio::buffer(text.data(), text.size()), tuple_awaitable);
  co_return ec;
}

// A close message without payload (bounded wait), then the connection's end.
// The frame is written directly: the stream's own close would also wait for
// the peer's answer, and a peer that never answers must not hold the host.
asio::awaitable<void> Server::Impl::closeConnection(WsConnection& conn) {
  // Both the write and its timeout, timing.closeWrite, race. The shutdown and close below always
  // run, and their errors are ignored.
  auto& socket = beast::get_lowest_layer(conn.ws);
  if (socket.is_open()) {
    co_await (asio::async_write(socket, asio::buffer(closeFrame.data(), closeFrame.size()), tuple_awaitable) || sleepFor(timing.closeWrite));
  }
  error_code ec;
  beast::get_lowest_layer(conn.ws).shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(conn.ws).close(ec);
}

// Returns an index into loginReplies. It gives 2 while a session exists and 0 when the payload has
// no line feed or starts with one. Otherwise it calls Auth with the first line and the rest:
// "user\npass" calls Auth("user", "pass"), and the rest may hold further line feeds.
int Server::Impl::handleLogin(const command::Context& ctx) const {
  if (isSessionStarted()) return 2;
  const std::string& payload = ctx.Payload();
  auto lf = payload.find('\n');
  if (lf == std::string::npos || lf == 0) return 0;
  return auther.Auth(std::string_view(payload).substr(0, lf), std::string_view(payload).substr(lf + 1)) ? 1 : 0;
}

asio::awaitable<void> Server::HandleWebsocket(std::unique_ptr<WsConnection> conn) {
  auto& im = *impl_;
  auto& ws = conn->ws;
  // Frames written on this stream are text frames.
  ws.text(true);
  beast::flat_buffer buffer;
  for (;;) {
    // No read deadline before login; the end of the run ends the wait.
    auto got = co_await (ws.async_read(buffer, tuple_awaitable) || im.shutdownCtx.Wait());
    if (got.index() == 1) break;
    auto [ec, n] = std::get<0>(got);
    if (ec) {
      log::Debug("Client read error", {{"error", ec.message()}});
      break;
    }
    // Before login a binary frame ends the connection. During a session it is skipped instead.
    if (!ws.got_text()) {
      log::Debug("Client send binary bullshit", {{"error", "<nil>"}});
      break;
    }
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());

    // A second browser gets reply 2 and may keep trying on the same connection.
    if (im.isSessionStarted()) {
      log::Warn("Client try connect while session exists");
      co_await im.send(*conn, loginReplies[2]);
      continue;
    }
    auto cmd = command::FromPacket(message);
    if (!cmd) {
      log::Debug("Cannot parse command from client", {{"error", cmd.error()}});
      break;
    }
    if (cmd->Type != "LOGIN") {
      log::Debug("Awaited login, received", {{"CMD", "{" + cmd->Type + " " + cmd->Payload + "}"}});
      break;
    }
    // The reply is sent from here, so the context needs no reply channel.
    int result = im.handleLogin(command::Context{nullptr, std::move(*cmd)});
    // If the flag cannot be claimed, the login counts as rejected because a session exists.
    if (result == 1 && !im.claimSession()) result = 2;
    if (result != 1) {
      // A failed send closes the connection. After a successful refusal the browser may try again.
      if (co_await im.send(*conn, loginReplies[result])) break;
      continue;
    }
    // If reply 1 cannot be sent, the claimed flag is released so another browser can log in.
    if (co_await im.send(*conn, loginReplies[1])) {
      im.stopSession();
      break;
    }
    // session closes the connection itself on every path, so this returns without reaching
    // closeConnection.
    co_await im.session(*conn);
    co_return;
  }
  co_await im.closeConnection(*conn);
}

// A failed lookup gives a default Version, so VERSION is still sent.
asio::awaitable<updater::Version> Server::Impl::latestVersion() {
  auto latest = co_await updater.GetLatestVersion();
  co_return latest ? *latest : updater::Version{};
}

asio::awaitable<void> Server::Impl::session(WsConnection& conn) {
  // The session flag is already claimed; every way out below clears it.
  updater::Version latest = co_await latestVersion();
  // The payload is the build version, architecture and latest version, separated by spaces.
  std::string version = command::ToPacket(
      "VERSION", std::string(buildinfo::Version) + " " + std::string(buildinfo::Arch) + " " + latest.String());
  if (co_await send(conn, version)) {
    stopSession();
    co_await closeConnection(conn);
    co_return;
  }

  log::Debug("Activate session");
  // The core application is dialled on loopback at the configured port.
  tcp::endpoint address(asio::ip::make_address_v4("127.0.0.1"), cfg.TELVOCorePort);
  log::Debug("TELVOCore starting...");
  // Named first: g++ 12 mishandles array temporaries inside co_await.
  std::string program = "TELVOCore";
  std::vector<std::string> args = {"-n"};
  auto launching = launcher::AppConn::LaunchAndDial(std::move(program), std::move(args), address);
  auto launched = co_await std::move(launching);
  if (!launched) {
    // The configurator keeps serving: the browser learns of the failure and
    // may log in again once the core application can be started.
    log::Error("Не удалось запустить приложение", {{"error", launched.error()}});
    co_await send(conn, failFrame);
    stopSession();
    co_await closeConnection(conn);
    co_return;
  }
  std::unique_ptr<launcher::AppConn> app = std::move(*launched);
  log::Debug("TELVOCore started...");

  // Every task holds references to s, which lives in this frame, so session may return only after
  // s.tasks.Wait() below.
  Session s(ex, conn, *app);
  // Wakes each waiter that the cancellation would not otherwise reach: blocked channel sends
  // through their cancellation signals, the timers, and the writer through its bell. Pending
  // socket reads end only when the links are closed below.
  s.ctx.OnCancel([this, &s] {
    s.wsReaderQueue.emit(asio::cancellation_type::terminal);
    s.appReaderQueue.emit(asio::cancellation_type::terminal);
    s.readDeadline.cancel();
    s.pingTimer.cancel();
    s.keepAliveTimer.cancel();
    writerBell.Ring();
  });
  // The spawned tasks run on the executor. The writer runs inside this coroutine, and its return
  // starts the teardown.
  spawnTask(s, wsReader(s));
  spawnTask(s, shutdownWatch(s));
  spawnTask(s, readDeadlineWatch(s));
  spawnTask(s, appReader(s));
  co_await writer(s);

  // Throws away frames and commands still queued for this session, so the next session never
  // receives them. The second drain catches whatever the readers queued while they were ending.
  drainChannels();
  log::Debug("Error while websocket handle", {{"Error", s.ctx.Cause()}});
  log::Debug("Stopping the TELVOCore, closing the socket...");
  s.ctx.Cancel();
  // Closing the application link ends appReader's pending read, and closeConnection ends
  // wsReader's.
  app->Close();
  stopSession();
  co_await closeConnection(conn);
  // The readers end as their links close; they use this frame's objects.
  co_await s.tasks.Wait();
  drainChannels();
}

// The count is raised before the spawn. An exception is logged and cancels the session with its
// message, and Done runs in every case.
void Server::Impl::spawnTask(Session& s, asio::awaitable<void> task) {
  s.tasks.Add();
  asio::co_spawn(ex, std::move(task), [&s](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::Error("Session task failed", {{"error", ex.what()}});
        s.ctx.Cancel(Error(ex.what()));
      }
    }
    s.tasks.Done();
  });
}

// Each pong pushes the read deadline back by pongWait. When the deadline passes, readDeadlineWatch
// cancels the socket, and readTimedOut turns the resulting error into "i/o timeout".
asio::awaitable<void> Server::Impl::wsReader(Session& s) {
  auto& ws = s.conn.ws;
  ws.control_callback([this, &s](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    std::fputs("PONG\n", stdout);
    s.readDeadline.expires_after(timing.pongWait);
  });
  s.readDeadline.expires_after(timing.pongWait);

  Error cause;
  for (;;) {
    // A fresh string for each message, since the frame may be moved into toAppCh.
    std::string message;
    auto buffer = asio::dynamic_buffer(message);
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    if (ec) {
      cause = Error::Wrap("reader read message Err: ", s.readTimedOut ? Error("i/o timeout") : errorOf(ec));
      break;
    }
    if (!ws.got_text()) continue;
    auto cmd = command::FromPacket(message);
    if (!cmd) {
      cause = Error::Wrap("reader command parser Err: ", cmd.error());
      break;
    }
    if (s.ctx.Done()) break;
    // Binding the send to wsReaderQueue lets the OnCancel handler abort a send that is waiting for
    // room.
    auto token = asio::bind_cancellation_slot(s.wsReaderQueue.slot(), tuple_awaitable);
    // Commands the host handles go to Run, carrying fromAppCh so the reply reaches the browser
    // through the writer. Any other frame goes to the core application unchanged, trying TryPut
    // first.
    if (mux.IsHandling(cmd->Type)) {
      // Named, not a temporary: g++ 12 destroys non-trivial temporaries of a
      // co_await expression twice.
      command::Context ctx{&fromAppCh, std::move(*cmd)};
      auto [sendErr] = co_await commands.async_send(error_code{}, std::move(ctx), token);
      if (sendErr) break;
    } else if (!toAppCh.TryPut(message)) {
      // The frame goes on byte for byte as it came, once there is room.
      auto put = toAppCh.async_put(std::move(message), token);
      auto [sendErr] = co_await std::move(put);
      if (sendErr) break;
    }
  }
  // Clears the callback so it no longer refers to s after the session ends.
  ws.control_callback();
  log::Debug("STOP READ");
  // The cause is empty when the reader stopped because the session was already done or a send was
  // aborted.
  s.ctx.Cancel(cause);
}

// Ends the WebSocket read when no pong came within the read deadline.
asio::awaitable<void> Server::Impl::readDeadlineWatch(Session& s) {
  // The wait ends either on expiry or with operation_aborted, which happens when a pong reset the
  // expiry or OnCancel cancelled the timer.
  while (!s.ctx.Done()) {
    auto [ec] = co_await s.readDeadline.async_wait(tuple_awaitable);
    if (s.ctx.Done()) break;
    if (ec == asio::error::operation_aborted) continue;  // a pong moved the deadline
    // Set before the cancel so that wsReader's failed read reports a timeout.
    s.readTimedOut = true;
    error_code ignored;
    beast::get_lowest_layer(s.conn.ws).cancel(ignored);
    break;
  }
}

// Unconsumed bytes are buf[start, end). SplitFunc returns how many bytes to advance and maybe a
// token or an error. An advance of 0 without a token means more data is needed.
asio::awaitable<void> Server::Impl::appReader(Session& s) {
  auto& socket = s.app.Socket();
  // appBuf is a member, so one buffer is reused across sessions.
  std::vector<char>& buf = appBuf;
  std::size_t start = 0, end = 0;
  bool atEOF = false;
  Error cause;
  bool scanning = true;
  while (scanning) {
    // Deliver every frame the buffered data holds.
    for (;;) {
      // A frame's line feed that arrived only with the next read would
      // otherwise start the next frame and corrupt its type.
      while (start < end && buf[start] == '\n') ++start;
      // With nothing buffered and no EOF, the scan goes back to reading. At EOF SplitFunc is still
      // called, so it can hand over a final unterminated frame.
      if (start == end && !atEOF) break;
      auto r = command::SplitFunc(std::string_view(buf.data() + start, end - start), atEOF);
      if (r.err) {
        cause = Error::Wrap("writer scanner Err: ", r.err);
        scanning = false;
        break;
      }
      start += r.advance;
      if (r.token) {
        std::string frame(*r.token);
        if (s.ctx.Done()) {
          scanning = false;
          break;
        }
        // The non-blocking put is tried first, and the cancellable await is used only when the
        // channel is full.
        if (fromAppCh.TryPut(frame)) continue;
        auto token = asio::bind_cancellation_slot(s.appReaderQueue.slot(), tuple_awaitable);
        auto put = fromAppCh.async_put(std::move(frame), token);
        auto [sendErr] = co_await std::move(put);
        if (sendErr) {
          scanning = false;
          break;
        }
        continue;
      }
      if (atEOF) scanning = false;  // the core application closed its end
      if (r.advance == 0) break;
    }
    if (!scanning) break;

    // Make room for more data.
    if (start > 0 && (end == buf.size() || start > buf.size() / 2)) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
    }
    // Still full after compaction means one frame fills the buffer, so it grows once to
    // maxFrameSize. At that size a frame still too long ends the session.
    if (end == buf.size()) {
      if (buf.size() >= maxFrameSize) {
        cause = Error::Wrap("writer scanner Err: ", Error("token too long"));
        break;
      }
      buf.resize(maxFrameSize);
    }
    // The bytes read are counted even when an error comes with them. EOF only sets atEOF, so the
    // next scan can flush the last frame.
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf.data() + end, buf.size() - end), tuple_awaitable);
    end += n;
    if (ec == asio::error::eof) {
      atEOF = true;
    } else if (ec) {
      cause = Error::Wrap("writer scanner Err: ", errorOf(ec));
      break;
    }
  }
  // The next session starts with the buffer's usual size.
  if (buf.size() != scanBufferSize) {
    buf.resize(scanBufferSize);
    buf.shrink_to_fit();
  }
  log::Debug("STOP APP READ");
  s.ctx.Cancel(cause);
}

// Marks `due` and rings the writer every `interval`, until the session ends.
asio::awaitable<void> Server::Impl::ticker(Session& s, asio::steady_timer& timer, std::chrono::milliseconds interval,
                                           bool& due) {
  // The deadline advances from the previous scheduled time, not from now, so ticks do not drift
  // when the writer is slow. A cancelled timer ends the ticker.
  auto next = std::chrono::steady_clock::now() + interval;
  while (!s.ctx.Done()) {
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(tuple_awaitable);
    if (ec || s.ctx.Done()) break;
    due = true;
    writerBell.Ring();
    next += interval;
  }
}

// Rings the writer when the run ends during the session.
asio::awaitable<void> Server::Impl::shutdownWatch(Session& s) {
  // Either event rings the bell, so the writer sees shutdownCtx or s.ctx done.
  co_await (shutdownCtx.Wait() || s.ctx.Wait());
  writerBell.Ring();
}

// The writer waits on its bell, then serves whatever is ready, one item of
// each kind in turn, until nothing is left: a relayed frame costs one wake-up
// and no wait set up on each source.
asio::awaitable<void> Server::Impl::writer(Session& s) {
  // The tickers are spawned here so they count in s.tasks. They only set flags, and the writer
  // does the writes.
  auto& ws = s.conn.ws;
  auto& app = s.app.Socket();
  spawnTask(s, ticker(s, s.pingTimer, timing.ping, s.pingDue));
  spawnTask(s, ticker(s, s.keepAliveTimer, timing.keepAlive, s.keepAliveDue));

  Error cause;
  std::string msg;
  // A non-blocking receive. It returns true when a message was moved into msg.
  auto take = [&msg](Queue& q) {
    return q.try_receive([&msg](error_code, std::string m) { msg = std::move(m); });
  };
  while (!cause && !s.ctx.Done()) {
    // On shutdown only the replies for the browser are flushed. Frames still queued for the core
    // application are dropped.
    if (shutdownCtx.Done()) {
      cause = Error("server shutdown");
      // Replies already queued (RESTART's, UPDATE's last) still reach the browser.
      while (take(fromAppCh)) {
        auto [ec, n] = co_await ws.async_write(asio::buffer(msg), tuple_awaitable);
        if (ec) break;
      }
      break;
    }
    // Each pass serves at most one item of each kind. If anything was served the loop runs again
    // without waiting, and it waits on the bell only once a pass finds nothing.
    bool served = false;
    if (take(fromAppCh)) {
      served = true;
      auto [ec, n] = co_await ws.async_write(asio::buffer(msg), tuple_awaitable);
      if (ec) cause = Error::Wrap("writer APP -> WS Err: ", errorOf(ec));
    }
    if (!cause && take(toAppCh)) {
      served = true;
      auto [ec, n] = co_await asio::async_write(app, asio::buffer(msg), tuple_awaitable);
      if (ec) cause = Error::Wrap("writer WS -> APP Err: ", errorOf(ec));
    }
    if (!cause && s.pingDue) {
      served = true;
      s.pingDue = false;
      // The ping is bounded by pingWrite, and the || cancels whichever side loses.
      auto sent = co_await (ws.async_ping({}, tuple_awaitable) || sleepFor(timing.pingWrite));
      if (sent.index() == 1) {
        cause = Error::Wrap("writer ws ping err: ", Error("i/o timeout"));
      } else if (auto [ec] = std::get<0>(sent); ec) {
        cause = Error::Wrap("writer ws ping err: ", errorOf(ec));
      }
    }
    if (!cause && s.keepAliveDue) {
      served = true;
      s.keepAliveDue = false;
      auto [ec, n] =
          co_await asio::async_write(app, asio::buffer(keepAliveBytes.data(), keepAliveBytes.size()), tuple_awaitable);
      if (ec) cause = Error::Wrap("writer app ping err: ", errorOf(ec));
    }
    if (!served && !cause && !s.ctx.Done()) co_await writerBell.Wait();
  }
  // Cancelling the timers ends both tickers, so s.tasks can reach zero.
  s.pingTimer.cancel();
  s.keepAliveTimer.cancel();
  log::Debug("STOP WRITE");
  s.ctx.Cancel(cause);
}

// The || stops at the first channel that yields an item, so each pass removes one item. The loop
// ends only when all three channels are empty.
void Server::Impl::drainChannels() {
  auto drop = [](auto&&...) {};
  while (commands.try_receive(drop) || fromAppCh.try_receive(drop) || toAppCh.try_receive(drop)) {
  }
}

// Commands are handled one at a time, and each route is awaited before the next receive. Run ends
// when shutdownCtx is done.
asio::awaitable<void> Server::Run() {
  auto& im = *impl_;
  for (;;) {
    if (im.shutdownCtx.Done()) break;
    auto got = co_await (im.commands.async_receive(tuple_awaitable) || im.shutdownCtx.Wait());
    if (got.index() == 1) break;
    auto& received = std::get<0>(got);
    // A receive that completes with an error carries no command and is skipped.
    if (std::get<0>(received)) continue;
    log::Debug("SERVER GET CMD");
    co_await im.mux.route(std::move(std::get<1>(received)));
  }
  log::Debug("SERVER STOP");
}

}  // namespace telvo::server
