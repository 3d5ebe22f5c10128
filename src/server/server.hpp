// The configurator server: one WebSocket session at a time, relaying frames
// between the browser and the core application, and the router task that
// answers the host's own commands.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/cancel_context.hpp"
#include "server/command_mux.hpp"

namespace telvo::config {
struct Config;
}
namespace telvo::auth {
class Service;
}
namespace telvo::updater {
class Updater;
}

namespace telvo::server {

struct WsConnection;
class WebApp;

// The session's fixed intervals. Tests may shorten them; the program never does.
struct SessionTiming {
  std::chrono::milliseconds ping{27000};       // WebSocket ping interval
  std::chrono::milliseconds pongWait{30000};   // read deadline, renewed by each pong
  std::chrono::milliseconds pingWrite{10000};  // write deadline of a ping
  std::chrono::milliseconds keepAlive{30000};  // "0\n" to the core application
  std::chrono::milliseconds closeWrite{5000};  // closing message when a connection ends
  std::chrono::milliseconds restartPause{2000};
};

class Server {
 public:
  // Keeps references to the shared records for the life of the program.
  Server(boost::asio::any_io_executor ex, config::Config& cfg, auth::Service& auther, updater::Updater& updater,
         CancelContext& shutdownCtx, std::function<void()> stop, WaitGroup& shutdownWg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void SetTiming(const SessionTiming& timing);

  // Handles one upgraded connection from its first message to its end.
  boost::asio::awaitable<void> HandleWebsocket(std::unique_ptr<WsConnection> conn);

  // The router task: carries out host commands one at a time until the end
  // of the run.
  boost::asio::awaitable<void> Run();

  bool isSessionStarted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Registers the WebSocket route of `app` to the server.
void AttachRoutes(Server& server, WebApp& app);

}  // namespace telvo::server
