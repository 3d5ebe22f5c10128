// A small blocking WebSocket client for tests: every operation has a time
// limit, so a hung server fails the test instead of hanging it.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace telvo::testing {

class WsClient {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // Connects and upgrades; `origin` is sent when not empty. Returns false on failure.
  bool Connect(std::uint16_t port, const std::string& origin = "", std::string target = "/ws") {
    // A fresh stream each time, so that a refused attempt can be retried.
    ws_.emplace(io_);
    closed_ = reading_ = readDone_ = false;
    boost::system::error_code ec;
    ws().next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws().set_option(boost::beast::websocket::stream_base::decorator([origin](auto& req) {
      if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
    }));
    bool done = false;
    ws().async_handshake("127.0.0.1:" + std::to_string(port), target, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!runUntil(done, std::chrono::seconds(5)) || ec) return false;
    ws().text(true);
    // Pings are answered only while a read is under way, as in a browser tab
    // that is alive; tests that want no pongs simply stop reading.
    return true;
  }

  bool Send(const std::string& text, bool binary = false) {
    ws().binary(binary);
    boost::system::error_code ec;
    bool done = false;
    ws().async_write(boost::asio::buffer(text), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    bool ok = runUntil(done, std::chrono::seconds(5)) && !ec;
    ws().text(true);
    return ok;
  }

  // The next text message, or nothing when none came in time or the
  // connection ended (then Closed() is true).
  std::optional<std::string> Read(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (!reading_) {
      reading_ = true;
      ws().async_read(buffer_, [this](boost::system::error_code e, std::size_t) {
        reading_ = false;
        readDone_ = true;
        readErr_ = e;
      });
    }
    if (!runUntil(readDone_, limit)) return std::nullopt;
    readDone_ = false;
    if (readErr_) {
      closed_ = true;
      return std::nullopt;
    }
    std::string out = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return out;
  }

  // Reads until the server ends the connection; true if it did in time.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      Read(left);
    }
    return true;
  }

  bool Closed() const { return closed_; }
  Socket& socket() { return ws().next_layer(); }

 private:
  bool runUntil(bool& flag, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!flag && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_one_until(until);
    }
    return flag;
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<Socket>& ws() { return *ws_; }
  std::optional<boost::beast::websocket::stream<Socket>> ws_;
  boost::beast::flat_buffer buffer_;
  bool reading_ = false;
  bool readDone_ = false;
  bool closed_ = false;
  boost::system::error_code readErr_;
};

// Logs in with the default user and the given hash; returns the first reply.
inline std::optional<std::string> Login(WsClient& c, const std::string& hash = "5c133a2c",
                                        const std::string& user = "admin") {
  if (!c.Send("LOGIN.{[" + user + "\n" + hash + "]}")) return std::nullopt;
  return c.Read();
}

}  // namespace telvo::testing
