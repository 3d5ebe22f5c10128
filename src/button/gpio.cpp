/*
 * Implements GpioClient on libgpiod's chip and line calls. FindLine walks /dev/gpiochip* in
 * natural order, opening each chip only while it is searched, and returns the chip name and offset
 * of the first matching line. Request opens that chip again, asks for both-edge events under the
 * program name, makes a non-blocking eventfd, and passes all three to a SystemLineRequest. That
 * object owns them and runs a thread that polls the line's event descriptor together with the
 * eventfd, handing each event type to the handler. Its destructor signals the eventfd, joins the
 * thread, and only then releases the line and the chip.
 */
#include "button/gpio.hpp"

#include <dirent.h>
#include <gpiod.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "buildinfo/buildinfo.hpp"
#include "log/log.hpp"

namespace telvo::button {

namespace {

Error sysError(std::string_view what, int err) {
  std::string text(what);
  // An empty `what` yields the bare strerror text, which is how the event thread logs its errors.
  if (!text.empty()) text += ": ";
  return Error(text + std::strerror(err));
}

// The names of the GPIO chip devices in /dev, in natural order (gpiochip2
// before gpiochip10).
std::vector<std::string> chipNames() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/dev");
  // A missing or unreadable /dev gives an empty list, so FindLine then fails with LineNotFound().
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::string_view(e->d_name).starts_with("gpiochip")) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // strverscmp compares runs of digits by their value rather than character by character.
    return ::strverscmp(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

class SystemLineRequest final : public LineRequest {
 public:
  SystemLineRequest(gpiod_chip* chip, gpiod_line* line, int stopFd, GpioClient::EdgeHandler onEdge)
      : chip_(chip), line_(line), stopFd_(stopFd), onEdge_(std::move(onEdge)) {
    thread_ = std::thread([this] { deliver(); });
  }

  ~SystemLineRequest() override {
    // Wake the event thread through its stop descriptor, then release the line.
    const uint64_t one = 1;
    // Writing 1 to the eventfd makes it readable, which wakes poll in deliver(); the write is
    // retried only when a signal interrupted it.
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joining comes before the release, so deliver() never reads from a line that has already been
    // released.
    thread_.join();
    gpiod_line_release(line_);
    gpiod_chip_close(chip_);
    ::close(stopFd_);
  }

 private:
  void deliver() {
    pollfd fds[2] = {{gpiod_line_event_get_fd(line_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::Error("GPIO event wait failed", {{"error", sysError("", errno)}});
        return;
      }
      // A stop request wins over pending edges: when both descriptors are ready, the queued edges
      // are not delivered.
      if (fds[1].revents != 0) return;
      // An error or hangup without data ends the thread; after that no edges are delivered,
      // although the line stays requested until the destructor runs.
      if ((fds[0].revents & POLLIN) == 0) {
        log::Error("GPIO event descriptor failed", {{"revents", fds[0].revents}});
        return;
      }
      gpiod_line_event events[16];
      // At most 16 events are read at a time; any left over keep the descriptor readable, so the
      // next poll returns at once.
      int n = gpiod_line_event_read_multiple(line_, events, 16);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        log::Error("GPIO event read failed", {{"error", sysError("", errno)}});
        return;
      }
      for (int i = 0; i < n; ++i) onEdge_(events[i].event_type);
    }
  }

  gpiod_chip* chip_;
  gpiod_line* line_;
  int stopFd_;
  GpioClient::EdgeHandler onEdge_;
  std::thread thread_;
};

class SystemClient final : public GpioClient {
 public:
  Result<LineRef> FindLine(const std::string& name) override {
    for (const std::string& dev : chipNames()) {
      // Each chip is open only while it is searched.
      gpiod_chip* chip = gpiod_chip_open_by_name(dev.c_str());
      if (chip == nullptr) {
        log::Warn("Cannot open GPIO chip", {{"chip", dev}, {"error", sysError("", errno)}});
        continue;
      }
      gpiod_line* line = gpiod_chip_find_line(chip, name.c_str());
      if (line != nullptr) {
        // The name and offset are copied out before the chip is closed, because the line pointer
        // belongs to the chip.
        LineRef ref{gpiod_chip_name(chip), gpiod_line_offset(line)};
        gpiod_chip_close(chip);
        return ref;
      }
      gpiod_chip_close(chip);
    }
    return LineNotFound();
  }

  Result<std::unique_ptr<LineRequest>> Request(const LineRef& ref, EdgeHandler onEdge) override {
    gpiod_chip* chip = gpiod_chip_open_by_name(ref.chip.c_str());
    if (chip == nullptr) return sysError("open chip", errno);
    gpiod_line* line = gpiod_chip_get_line(chip, ref.offset);
    if (line == nullptr) {
      Error err = sysError("get line", errno);
      gpiod_chip_close(chip);
      return err;
    }
    if (gpiod_line_request_both_edges_events(line, std::string(buildinfo::ProgramName).c_str()) != 0) {
      Error err = sysError("", errno);
      gpiod_chip_close(chip);
      return err;
    }
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
      Error err = sysError("eventfd", errno);
      gpiod_line_release(line);
      gpiod_chip_close(chip);
      return err;
    }
    return std::unique_ptr<LineRequest>(new SystemLineRequest(chip, line, stopFd, std::move(onEdge)));
  }
};

}  // namespace

const Error& LineNotFound() {
  static const Error err("line not found");
  return err;
}

GpioClient& SystemGpio() {
  static SystemClient client;
  return client;
}

}  // namespace telvo::button
