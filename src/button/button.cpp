#include "button/button.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>

#include "log/log.hpp"

namespace telvo::button {

namespace asio = boost::asio;

// The hold timer. Every start or stop bumps `arm`, so an expiry that was
// already queued when the button was released or pressed again is recognised
// as stale and never taken.
struct Button::Hold {
  Hold(asio::any_io_executor ex, std::chrono::milliseconds d) : timer(std::move(ex)), duration(d) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }

  void Change(int eventType) {
    // Once the hold time is reached the wait is over; later edges change nothing.
    if (fired) return;
    ++arm;
    running = eventType == FallingEdge;
    if (!running) {
      timer.expires_at(asio::steady_timer::time_point::max());
      return;
    }
    // A zero hold time ends the wait at the press itself, whatever follows.
    if (duration <= std::chrono::milliseconds::zero()) fired = true;
    // Re-arming also wakes the waiter, which then waits for the new expiry.
    timer.expires_after(duration);
  }

  void Stop() {
    ++arm;
    running = false;
    timer.expires_at(asio::steady_timer::time_point::max());
  }

  asio::steady_timer timer;
  std::chrono::milliseconds duration;
  uint64_t arm = 0;
  bool running = false;
  bool fired = false;
};

Button Button::New(std::string lineName, uint8_t holdSeconds, GpioClient& client) {
  return Button(std::move(lineName), std::chrono::seconds(holdSeconds), client);
}

Button::Button(std::string lineName, std::chrono::milliseconds pressDuration, GpioClient& client)
    : buttonName_(std::move(lineName)), pressDuration_(pressDuration), client_(&client) {}

void Button::HandleChange(int eventType) {
  if (hold_) hold_->Change(eventType);
}

asio::awaitable<void> Button::WaitForPress(CancelContext& shutdownCtx) {
  auto ex = co_await asio::this_coro::executor;

  auto found = client_->FindLine(buttonName_);
  if (!found) {
    log::Fatal("Cannot find button " + buttonName_ + " GPIO: " + found.error().Message() + "\n");
  }
  const LineRef line = *found;

  // The timer exists before the line is requested, so no edge is missed.
  hold_ = std::make_shared<Hold>(ex, pressDuration_);
  std::shared_ptr<Hold> hold = hold_;
  // Drops the timer on every way out, also when the loop destroys this
  // coroutine mid-wait (after the line, which is declared later, is released).
  struct DropHold {
    std::shared_ptr<Hold>& h;
    ~DropHold() { h.reset(); }
  } dropHold{hold_};

  // Edges come in on the client's thread; the timer is only touched on the
  // loop. An edge still queued after the wait has ended finds no timer.
  std::weak_ptr<Hold> weak = hold_;
  auto requested = client_->Request(line, [ex, weak](int eventType) {
    asio::post(ex, [weak, eventType] {
      if (auto h = weak.lock()) h->Change(eventType);
    });
  });
  if (!requested) {
    log::Fatal("Cannot access gpio line chip: " + line.chip + " offset: " + std::to_string(line.offset) +
               " error: " + requested.error().Message() + "\n");
  }
  std::unique_ptr<LineRequest> request = std::move(*requested);

  while (!shutdownCtx.Done() && !hold->fired) {
    const uint64_t arm = hold->arm;
    // Unpacked by hand: g++ 12 mishandles structured bindings in coroutines.
    auto ready = co_await asio::experimental::make_parallel_group(shutdownCtx.AsyncWait(asio::deferred),
                                                                  hold->timer.async_wait(asio::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const bool timerDone = std::get<0>(ready)[0] == 1;
    const boost::system::error_code timerErr = std::get<2>(ready);
    if (timerDone && !timerErr && hold->running && hold->arm == arm) hold->fired = true;
  }

  hold->Stop();
  request.reset();
}

}  // namespace telvo::button
