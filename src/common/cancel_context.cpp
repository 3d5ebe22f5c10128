/*
 * CancelContext and WaitGroup both use a timer that never expires as a wake-up. Waiters sleep on
 * it, and cancelling it ends every pending wait at once, after which each waiter checks its flag
 * or count again.
 */
#include "common/cancel_context.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo {

namespace asio = boost::asio;

CancelContext::CancelContext(asio::any_io_executor ex) : timer_(std::move(ex)) {
  timer_.expires_at(asio::steady_timer::time_point::max());
}

const Error& CancelContext::Canceled() {
  static const Error err("context canceled");
  return err;
}

void CancelContext::Cancel(Error cause) {
  if (done_) return;
  done_ = true;
  cause_ = cause ? std::move(cause) : Canceled();
  timer_.cancel();
  if (onCancel_) std::exchange(onCancel_, nullptr)();
}

void CancelContext::OnCancel(std::function<void()> fn) {
  if (done_) {
    fn();
  } else {
    // Only one callback is kept; a later OnCancel replaces an earlier one.
    onCancel_ = std::move(fn);
  }
}

asio::awaitable<void> CancelContext::Wait() {
  while (!done_) {
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> WaitGroup::Wait() {
  while (count_ > 0) {
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace telvo
