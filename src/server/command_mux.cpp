#include "server/command_mux.hpp"

#include "log/log.hpp"

namespace telvo::server {

void CommandMux::On(std::string type, Handler handler) { callbacks_[std::move(type)] = std::move(handler); }

bool CommandMux::IsHandling(const std::string& type) const { return callbacks_.contains(type); }

boost::asio::awaitable<void> CommandMux::route(command::Context ctx) const {
  log::Debug("Handling command router");
  auto it = callbacks_.find(ctx.Type());
  if (it == callbacks_.end()) {
    log::Debug("Route not exists", {{"Route", ctx.Type()}});
    co_return;
  }
  log::Debug("Executing", {{"Route", ctx.Type()}});
  // The call is its own statement so that its by-value argument does not live
  // across the suspension (g++ 12 destroys such objects twice).
  auto running = it->second(std::move(ctx));
  co_await std::move(running);
}

}  // namespace telvo::server
