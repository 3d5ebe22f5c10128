// TELVOCore: a stand-in for the base station's core application. It listens on
// 127.0.0.1, greets each connection with the model kind and answers the
// configurator's requests; see README.md for the environment it reads.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <exception>

#include "core_session.hpp"
#include "core_state.hpp"
#include "log/log.hpp"
#include "options.hpp"

int main() {
  using namespace telvo;
  // The host starts us as "TELVOCore -n"; the argument asks for what we do anyway.
  auto options = sim::OptionsFromEnvironment();
  if (!options.ok()) {
    std::fprintf(stderr, "TELVOCore: %s\n", options.error().Message().c_str());
    return 2;
  }
  if (options->mode == sim::Mode::NoListen) {
    for (;;) ::pause();
  }
  std::signal(SIGPIPE, SIG_IGN);

  sim::CoreState state(options->model, options->stateFile, options->serverFault);
  boost::asio::io_context ioc(1);
  int status = 0;
  boost::asio::co_spawn(ioc, sim::Serve(*options, state), [&status](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::Error("simulator stopped", {{"error", ex.what()}});
    }
    status = 1;
  });
  ioc.run();
  return status;
}
