// A wake-up for the one task that serves several sources: each source rings
// after it added work, the task waits on the bell alone and then looks at
// every source. A ring while nobody waits is kept for the next wait, so none
// is lost; rings between two waits count as one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo {

class Doorbell {
 public:
  explicit Doorbell(boost::asio::any_io_executor ex) : timer_(std::move(ex)) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
  }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void Ring() {
    rung_ = true;
    timer_.cancel();
  }

  // Completes at once when the bell rang since the last wait, else at the next ring.
  boost::asio::awaitable<void> Wait() {
    while (!rung_) {
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    rung_ = false;
  }

 private:
  boost::asio::steady_timer timer_;
  bool rung_ = false;
};

}  // namespace telvo
