// The system GPIO client against the kernel. Without GPIO chips only the
// failure paths can run; with the gpio-sim module a simulated chip stands in
// for the station's button.
#include "button/gpio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "button/button.hpp"

namespace telvo::button {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A name no chip carries must give exactly LineNotFound, which Button reports as "line not found".
TEST(SystemGpio, UnknownLineIsNotFound) {
  auto found = SystemGpio().FindLine("TELVO_NO_SUCH_LINE");
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(found.error().Is(LineNotFound()));
  EXPECT_EQ(found.error().Message(), "line not found");
}

TEST(SystemGpio, RequestOnAMissingChipFails) {
  // Only a non-empty message is checked, since its text comes from the system.
  auto req = SystemGpio().Request({"gpiochip-telvo-missing", 0}, [](int) {});
  ASSERT_FALSE(req.ok());
  EXPECT_FALSE(req.error().Message().empty());
}

// The configfs folder where gpio-sim devices are created; it exists only when the module is
// loaded.
const char kSimRoot[] = "/sys/kernel/config/gpio-sim";

// False when the file cannot be opened or the write fails; the flush makes a failed write show
// before the stream's state is read.
bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

// The first line without its line break; empty when the file cannot be read, which SimChip treats
// as failure.
std::string readLine(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// One simulated chip with eight lines; line 3 carries `lineName`.
class SimChip {
 public:
  // The pid in the folder name keeps concurrent runs apart. The && chain stops at the first failed
  // step, and the line is named before "live" is set to 1.
  explicit SimChip(std::string lineName) : lineName_(std::move(lineName)) {
    dev_ = std::string(kSimRoot) + "/telvo-test-" + std::to_string(::getpid());
    bank_ = dev_ + "/gpio-bank0";
    ok_ = ::mkdir(dev_.c_str(), 0755) == 0 && ::mkdir(bank_.c_str(), 0755) == 0 &&
          writeFile(bank_ + "/num_lines", "8") && ::mkdir((bank_ + "/line3").c_str(), 0755) == 0 &&
          writeFile(bank_ + "/line3/name", lineName_) && writeFile(dev_ + "/live", "1");
    // chip_name and dev_name are read only once the device is live; an empty one counts as
    // failure.
    if (ok_) {
      chip_ = readLine(bank_ + "/chip_name");
      platform_ = readLine(dev_ + "/dev_name");
      ok_ = !chip_.empty() && !platform_.empty();
    }
  }
  // Turns the device off first, then removes the folders innermost first, since each rmdir needs
  // its folder empty.
  ~SimChip() {
    writeFile(dev_ + "/live", "0");
    ::rmdir((bank_ + "/line3").c_str());
    ::rmdir(bank_.c_str());
    ::rmdir(dev_.c_str());
  }

  bool ok() const { return ok_; }
  const std::string& chip() const { return chip_; }

  // Pulls the simulated line up (button released) or down (pressed).
  bool Pull(unsigned offset, bool up) const {
    // The sysfs pull file of the simulated line; pulling down is a press and gives a falling edge.
    return writeFile(
        "/sys/devices/platform/" + platform_ + "/" + chip_ + "/sim_gpio" + std::to_string(offset) + "/pull",
        up ? "pull-up" : "pull-down");
  }

 private:
  std::string lineName_, dev_, bank_, chip_, platform_;
  bool ok_ = false;
};

// GTEST_SKIP here returns only from this helper, so each test checks IsSkipped right after the
// call.
void requireGpioSim() {
  struct stat st {};
  if (::stat(kSimRoot, &st) != 0 || !S_ISDIR(st.st_mode)) {
    GTEST_SKIP() << "gpio-sim is not available here (" << kSimRoot
                 << " missing: the kernel needs CONFIG_GPIO_SIM and configfs)";
  }
}

TEST(SystemGpio, FindsRequestsAndReleasesASimulatedLine) {
  requireGpioSim();
  if (::testing::Test::IsSkipped()) return;
  const std::string name = "telvo-btn-" + std::to_string(::getpid());
  SimChip sim(name);
  ASSERT_TRUE(sim.ok());
  // Starts released, so the pulls below give exactly one falling and then one rising edge.
  ASSERT_TRUE(sim.Pull(3, true));

  auto found = SystemGpio().FindLine(name);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, (LineRef{sim.chip(), 3}));

  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> events;
  // The handler runs on another thread, so the events are guarded by the mutex and signalled
  // through the condition variable.
  auto req = SystemGpio().Request(*found, [&](int type) {
    std::lock_guard lock(mu);
    events.push_back(type);
    cv.notify_all();
  });
  ASSERT_TRUE(req.ok()) << req.error().Message();

  // A second request of a held line is refused.
  auto again = SystemGpio().Request(*found, [](int) {});
  EXPECT_FALSE(again.ok());

  ASSERT_TRUE(sim.Pull(3, false));
  ASSERT_TRUE(sim.Pull(3, true));
  {
    std::unique_lock lock(mu);
    // Waits at most 2 s for both edges rather than hanging on a missed one.
    cv.wait_for(lock, 2s, [&] { return events.size() >= 2; });
    EXPECT_EQ(events, (std::vector<int>{FallingEdge, RisingEdge}));
  }

  (*req).reset();
  auto afterRelease = SystemGpio().Request(*found, [](int) {});
  EXPECT_TRUE(afterRelease.ok());
}

TEST(SystemGpio, ButtonWaitEndsAfterAHeldPressOnASimulatedLine) {
  requireGpioSim();
  if (::testing::Test::IsSkipped()) return;
  const std::string name = "telvo-btn-" + std::to_string(::getpid());
  SimChip sim(name);
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Pull(3, true));

  asio::io_context ioc;
  CancelContext ctx(ioc.get_executor());
  // Hold of 100 ms with the press pulled at 50 ms: the wait should end around 150 ms, long before
  // the guard.
  Button button(name, 100ms, SystemGpio());
  bool returned = false;
  // At 3 s the guard ends the context, so a missed press cannot keep run() going forever.
  asio::steady_timer guard(ioc, 3s);
  guard.async_wait([&](boost::system::error_code ec) {
    if (!ec) ctx.Cancel();
  });
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await button.WaitForPress(ctx);
        returned = true;
        guard.cancel();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(ioc, 50ms);
        co_await t.async_wait(asio::use_awaitable);
        EXPECT_TRUE(sim.Pull(3, false));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  // Returns once both coroutines are done and the guard is cancelled or fired.
  ioc.run();

  EXPECT_TRUE(returned);
  // A context still not done shows that the hold ended the wait, not the guard.
  EXPECT_FALSE(ctx.Done());
  // The wait released the line.
  auto found = SystemGpio().FindLine(name);
  ASSERT_TRUE(found.ok());
  // The request succeeds only if the wait released the line before returning.
  EXPECT_TRUE(SystemGpio().Request(*found, [](int) {}).ok());
}

}  // namespace
}  // namespace telvo::button
