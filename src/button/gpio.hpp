// The GPIO client the start button needs: find a line by name, request it as
// an input with edge events, release it. The system client talks to the
// kernel's GPIO character devices; tests put a fake in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace telvo::button {

// Edge event types, as the kernel numbers line events.
inline constexpr int RisingEdge = 1;
inline constexpr int FallingEdge = 2;

// Where a named line is: the chip's name (as in /dev) and the line's offset on it.
struct LineRef {
  std::string chip;
  unsigned offset = 0;

  friend bool operator==(const LineRef&, const LineRef&) = default;
};

// A requested line. Destroying it stops event delivery (no handler call runs
// or starts after the destructor returns) and releases the line.
class LineRequest {
 public:
  virtual ~LineRequest() = default;
};

class GpioClient {
 public:
  // Called with each edge's type, one event at a time, in the order they occur,
  // on the client's own event thread.
  using EdgeHandler = std::function<void(int eventType)>;

  virtual ~GpioClient() = default;

  // The first chip, in chip order, that has a line with exactly this name.
  // Fails with LineNotFound() when no chip has one.
  virtual Result<LineRef> FindLine(const std::string& name) = 0;

  // Requests the line as an input with events on both edges (no bias, no
  // debounce, no active-low) and starts delivering its edges to `onEdge`.
  // Fails with the system's reason (busy, no permission, no such chip).
  virtual Result<std::unique_ptr<LineRequest>> Request(const LineRef& line, EdgeHandler onEdge) = 0;
};

// The error of FindLine when no chip has the line: "line not found".
const Error& LineNotFound();

// The client for the kernel's /dev/gpiochipN devices.
GpioClient& SystemGpio();

}  // namespace telvo::button
