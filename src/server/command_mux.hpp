// The table of host commands: frame type (exact, case counts) to handler.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>

#include "server/command/context.hpp"

namespace telvo::server {

using Handler = std::function<boost::asio::awaitable<void>(command::Context)>;

class CommandMux {
 public:
  // Enters `handler` under `type`, replacing any handler already there.
  void On(std::string type, Handler handler);
  bool IsHandling(const std::string& type) const;
  // Runs the handler for the context's type and returns when it returns; a
  // type without a handler is logged and dropped.
  boost::asio::awaitable<void> route(command::Context ctx) const;

 private:
  std::map<std::string, Handler, std::less<>> callbacks_;
};

inline CommandMux NewMux() { return {}; }

}  // namespace telvo::server
