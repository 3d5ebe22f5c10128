// The simulator's listener and connections: one connection at a time, served
// as the chosen mode says.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core_state.hpp"
#include "options.hpp"

namespace telvo::sim {

// Waits the listen delay, listens on 127.0.0.1 at the configured port and
// serves each accepted connection to its end before accepting the next.
// Returns when the process is to end (Mode::Exit); throws when it cannot
// listen.
boost::asio::awaitable<void> Serve(const Options& options, CoreState& state);

}  // namespace telvo::sim
