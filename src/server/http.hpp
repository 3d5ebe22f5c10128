// The web server: embedded files, the fallback page and the WebSocket route
// "/ws", on one port, all IPv4 interfaces.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/error.hpp"
#include "server/embedded_files.hpp"

namespace telvo::server {

struct WsConnection;
using WebsocketHandler = std::function<boost::asio::awaitable<void>(std::unique_ptr<WsConnection>)>;

class WebApp {
 public:
  // Request bodies are limited to this many bytes; a larger one gets 413.
  static constexpr std::size_t BodyLimit = 65536;

  WebApp(boost::asio::any_io_executor ex, FileSet files);
  ~WebApp();
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // The handler of upgraded connections on "/ws"; set once before Serve.
  void SetWebsocketHandler(WebsocketHandler handler);

  // Binds and listens on 0.0.0.0:port. Error: "failed to listen: <cause>".
  Error Listen(std::uint16_t port);
  // The bound port (useful when Listen was given 0).
  std::uint16_t Port() const;

  // Accepts connections until Shutdown, then returns once every connection
  // has finished.
  boost::asio::awaitable<void> Serve();

  // Stops accepting; idle keep-alive connections close, requests under way
  // finish first. Upgraded connections are their handler's to end. Calling it
  // before Serve makes Serve return at once.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvo::server
