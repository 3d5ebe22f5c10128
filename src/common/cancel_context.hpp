// A context that ends once and records why: the first cause given wins, later
// cancels change nothing, and ending wakes every task that waits on it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>

#include "common/error.hpp"

namespace telvo {

class CancelContext {
 public:
  explicit CancelContext(boost::asio::any_io_executor ex);

  // Ends the context with `cause`, or with "context canceled" when none is given.
  void Cancel(Error cause = {});
  bool Done() const { return done_; }
  // The recorded cause; empty while the context runs.
  const Error& Cause() const { return cause_; }

  // Completes when the context ends (at once if it already has).
  boost::asio::awaitable<void> Wait();

  // The raw wait for use in a parallel group: completes with operation_aborted
  // when the context ends. Check Done() before starting it.
  template <class Token>
  auto AsyncWait(Token&& token) {
    return timer_.async_wait(std::forward<Token>(token));
  }

  // `fn` runs once, synchronously, when the context ends (at once if it has).
  void OnCancel(std::function<void()> fn);

  static const Error& Canceled();

 private:
  std::function<void()> onCancel_;
  boost::asio::steady_timer timer_;
  bool done_ = false;
  Error cause_;
};

// Counts tasks that must finish before the process may end.
class WaitGroup {
 public:
  explicit WaitGroup(boost::asio::any_io_executor ex) : timer_(ex) { timer_.expires_at(timer_.expiry().max()); }
  void Add(int n = 1) { count_ += n; }
  void Done() {
    if (--count_ <= 0) timer_.cancel();
  }
  int Count() const { return count_; }
  boost::asio::awaitable<void> Wait();

 private:
  boost::asio::steady_timer timer_;
  int count_ = 0;
};

}  // namespace telvo
