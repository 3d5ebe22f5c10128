// The start button: a push button on a GPIO line that pulls the line low while
// pressed. The host waits until it has been held for a set time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "button/gpio.hpp"
#include "common/cancel_context.hpp"

namespace telvo::button {

class Button {
 public:
  // A button on the line named `lineName` that counts as pressed once held for
  // `holdSeconds`. Nothing is opened until WaitForPress.
  static Button New(std::string lineName, uint8_t holdSeconds, GpioClient& client = SystemGpio());

  Button(std::string lineName, std::chrono::milliseconds pressDuration, GpioClient& client);

  // Requests the line and returns once the button has been held for the hold
  // time without a release, or once `shutdownCtx` has ended (at once if it
  // already has); the caller tells the two apart by asking the context. The
  // line is released before it returns. A line that cannot be found or
  // requested stops the program with status 1.
  boost::asio::awaitable<void> WaitForPress(CancelContext& shutdownCtx);

  // One edge of the line: a falling edge (press) starts the hold time anew,
  // any other event stops it. Runs on the thread that runs WaitForPress; it
  // does nothing while no wait is running.
  void HandleChange(int eventType);

  std::chrono::milliseconds PressDuration() const { return pressDuration_; }

 private:
  struct Hold;

  std::string buttonName_;
  std::chrono::milliseconds pressDuration_;
  GpioClient* client_;
  // The hold timer with its state; exists only during WaitForPress.
  std::shared_ptr<Hold> hold_;
};

}  // namespace telvo::button
