// Shows that an operation leaves the event loop free: it runs beside a timer
// that ticks at a fixed interval, and a blocking call inside the operation
// would leave the tick count far below the operation's duration.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>

namespace telvo::testing {

template <class T>
struct TickedRun {
  std::optional<T> result;  // empty when the operation did not end
  int ticks = 0;
};

// Runs `op` to its end on a fresh loop, counting ticks of `interval` (at most
// `maxTicks`, so a stuck operation cannot keep the loop for ever).
template <class T>
TickedRun<T> RunCountingTicks(std::function<boost::asio::awaitable<T>()> op, std::chrono::milliseconds interval,
                              int maxTicks) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  TickedRun<T> run;
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { run.result.emplace(co_await op()); }, asio::detached);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        while (!run.result && run.ticks < maxTicks) {
          t.expires_after(interval);
          co_await t.async_wait(asio::use_awaitable);
          ++run.ticks;
        }
      },
      asio::detached);
  ioc.run();
  return run;
}

}  // namespace telvo::testing
