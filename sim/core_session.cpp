/*
 * Simulates the core application over loopback TCP, serving one connection at a time. Serve
 * accepts a socket and hands it to ServeConnection, which either echoes frames, holds the link
 * silently, sends the connect frame and closes, or runs a full conversation. A conversation races
 * three coroutines: ReadRequests parses frames and queues CoreState's replies, StreamLogs queues
 * generated log lines while switched on, and WriteFrames drains the shared bounded channel onto
 * the socket. The reader and the log stream share one LogSwitches, which only the reader changes.
 * When any of the three ends, the others are cancelled, and only an End::Exit from the reader
 * makes Serve return.
 */
#include "core_session.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <random>
#include <string>
#include <utility>

#include "frame_reader.hpp"
#include "log/log.hpp"
#include "log_lines.hpp"
#include "server/command/command.hpp"

namespace telvo::sim {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Frames waiting to be written; bounded so that a peer that stops reading
// stops the log stream instead of growing memory.
using FrameChannel = asio::experimental::channel<void(error_code, std::string)>;
// async_send suspends once 16 frames are waiting, so the reader and the log stream both pause
// until WriteFrames catches up.
constexpr std::size_t kOutgoingFrames = 16;

constexpr std::size_t kOversizeFrameBytes = 9000;

// Exit comes only from ReadRequests in Mode::Exit and is the one result that ends Serve; every
// other ending lets it accept again.
enum class End { Closed, Exit };

// What one connection has switched on.
struct LogSwitches {
  bool streaming = false;
  bool details = false;
};

// The timer expires at time_point::max, so Stall mode holds the socket open without reading or
// writing; the coroutine returns only if the wait fails or is cancelled.
awaitable<void> WaitForever() {
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await t.async_wait(kTuple);
}

awaitable<error_code> WriteFrame(tcp::socket& sock, const std::string& frame) {
  // Static, so the one-byte buffer stays valid while the write is suspended.
  static constexpr char kLineFeed = '\n';
  // Frame and line feed leave in one system call.
  const std::array<asio::const_buffer, 2> bufs = {asio::buffer(frame), asio::buffer(&kLineFeed, 1)};
  auto [ec, n] = co_await asio::async_write(sock, bufs, kTuple);
  co_return ec;
}

// The only writer of the connection. An empty string asks it to close the
// connection once everything queued before it is out.
awaitable<void> WriteFrames(tcp::socket& sock, FrameChannel& out) {
  for (;;) {
    auto [ec, frame] = co_await out.async_receive(kTuple);
    // An error means the channel was closed or cancelled.
    if (ec) co_return;
    if (frame.empty()) {
      error_code ignored;
      // Returning here ends the || race in Converse, so the reader and the log stream are
      // cancelled as well.
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    // A failed write ends the writer and with it the whole conversation.
    if (co_await WriteFrame(sock, frame)) co_return;
  }
}

// Suspends while the channel is full; false once the channel is closed or cancelled, which every
// caller treats as the end of the connection.
awaitable<bool> Queue(FrameChannel& out, std::string frame) {
  auto [ec] = co_await out.async_send(error_code{}, std::move(frame), kTuple);
  co_return !ec;
}

awaitable<End> ReadRequests(tcp::socket& sock, FrameChannel& out, CoreState& state, LogSwitches& logs,
                            bool exitOnFirstFrame) {
  FrameReader reader;
  std::array<char, 8192> chunk;
  // Set after a Restart action; from then on complete frames are parsed but left unanswered.
  bool restarting = false;
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(chunk), kTuple);
    if (ec) co_return End::Closed;
    reader.Append(std::string_view(chunk.data(), n));
    for (;;) {
      auto next = reader.Next();
      if (!next.ok()) {
        log::Warn("closing connection", {{"error", next.error()}});
        co_return End::Closed;
      }
      // No complete frame buffered yet; read more bytes.
      if (!*next) break;
      // The frame that triggers the exit goes unanswered.
      if (exitOnFirstFrame) co_return End::Exit;
      // A rebooting station answers nothing more; the writer is closing the link.
      if (restarting) continue;

      // Reply frames are queued before the action takes effect, so after a Start the answer
      // reaches the channel ahead of any log line.
      Reply reply = state.Handle(**next);
      for (std::string& frame : reply.frames) {
        if (!co_await Queue(out, std::move(frame))) co_return End::Closed;
      }
      switch (reply.action) {
        case Action::None:
          break;
        case Action::StartLogs:
          logs.streaming = true;
          break;
        case Action::StopLogs:
          logs.streaming = false;
          break;
        case Action::ShowDetails:
          logs.details = true;
          break;
        case Action::HideDetails:
          logs.details = false;
          break;
        case Action::Restart:
          restarting = true;
          // The empty string is WriteFrames' close marker; the restart answer queued just before
          // it still goes out first.
          if (!co_await Queue(out, std::string())) co_return End::Closed;
          break;
      }
    }
  }
}

awaitable<void> StreamLogs(FrameChannel& out, const CoreState& state, const LogSwitches& logs,
                           const Options& options) {
  std::random_device seed;
  LogGenerator lines(seed());
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> pause(200, 500);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // A configured interval is used as is; otherwise each pause is drawn uniformly from 200 to 500
    // ms.
    timer.expires_after(options.logInterval ? *options.logInterval : std::chrono::milliseconds(pause(rng)));
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    // The timer keeps running while streaming is off, so a Start takes effect within one interval.
    if (!logs.streaming) continue;
    for (std::string& line : lines.Next(state.Record(), state.SecondModuleRunning(), logs.details)) {
      // Reading may have been stopped while an earlier line of this event waited.
      if (!logs.streaming) break;
      if (!co_await Queue(out, command::ToPacket("LOGS", line))) co_return;
    }
  }
}

awaitable<End> Converse(tcp::socket& sock, CoreState& state, const Options& options) {
  // A fresh channel per connection; the one or two initial frames fit within its capacity of 16,
  // so try_send cannot fail for lack of room.
  FrameChannel out(co_await asio::this_coro::executor, kOutgoingFrames);
  out.try_send(error_code{}, state.ConnectFrame());
  if (options.mode == Mode::Oversize) {
    // The filler makes the whole packet exactly kOversizeFrameBytes long: 9000 minus the length of
    // an empty LOGS packet.
    const std::string filler(kOversizeFrameBytes - command::ToPacket("LOGS", "").size(), 'x');
    out.try_send(error_code{}, command::ToPacket("LOGS", filler));
  }
  LogSwitches logs;
  // The channel and the switches live in this frame, so they outlive all three coroutines.
  auto result = co_await (ReadRequests(sock, out, state, logs, options.mode == Mode::Exit) ||
                          WriteFrames(sock, out) || StreamLogs(out, state, logs, options));
  // Only the reader reports Exit; a writer or log stream that ends first counts as Closed.
  if (result.index() == 0) co_return std::get<0>(result);
  co_return End::Closed;
}

// Writes back every frame as it came, each followed by a line feed; what one
// read brings goes out in one write.
awaitable<void> Echo(tcp::socket& sock) {
  FrameReader reader;
  std::array<char, 65536> chunk;
  std::string outgoing;
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(chunk), kTuple);
    if (ec) co_return;
    reader.Append(std::string_view(chunk.data(), n));
    // Bytes of an unfinished frame stay in the reader and are completed by a later read.
    outgoing.clear();
    for (;;) {
      auto next = reader.Next();
      // Malformed input ends the echo without a message.
      if (!next.ok()) co_return;
      if (!*next) break;
      outgoing.append(**next).push_back('\n');
    }
    // A read that completed no frame writes nothing.
    if (outgoing.empty()) continue;
    auto [wec, written] = co_await asio::async_write(sock, asio::buffer(outgoing), kTuple);
    if (wec) co_return;
  }
}

awaitable<End> ServeConnection(tcp::socket sock, CoreState& state, const Options& options) {
  switch (options.mode) {
    case Mode::Echo:
      co_await Echo(sock);
      co_return End::Closed;
    case Mode::Stall:
      co_await WaitForever();
      co_return End::Closed;
    case Mode::Close:
      // Returning destroys the socket, which closes the link right after the connect frame.
      co_await WriteFrame(sock, state.ConnectFrame());
      co_return End::Closed;
    case Mode::Normal:
    case Mode::Oversize:
    case Mode::Exit:
    case Mode::NoListen:
      break;
  }
  co_return co_await Converse(sock, state, options);
}

}  // namespace

awaitable<void> Serve(const Options& options, CoreState& state) {
  auto ex = co_await asio::this_coro::executor;
  if (options.listenDelay.count() > 0) {
    asio::steady_timer delay(ex, options.listenDelay);
    co_await delay.async_wait(kTuple);
  }

  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  tcp::acceptor acceptor(ex);
  acceptor.open(endpoint.protocol());
  // Lets the simulator bind the port again while connections from an earlier run linger.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  log::Info("listening", {{"port", options.port}, {"model", static_cast<int>(state.Model())}});

  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (ec) {
      // Out of descriptors or a connection reset before accept: try again shortly.
      log::Warn("accept failed", {{"error", ec.message()}});
      asio::steady_timer pause(ex, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    // Connections are served strictly one after another; a second client waits in the listen
    // backlog until this one ends.
    if (co_await ServeConnection(std::move(sock), state, options) == End::Exit) co_return;
  }
}

}  // namespace telvo::sim
