#include "button/button.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>

#include "button/fake_gpio.hpp"

namespace telvo::button {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::Edge;
using testing::FakeGpio;

constexpr int F = FallingEdge;
constexpr int R = RisingEdge;

const LineRef kLine{"gpiochip1", 17};

// Ends every wait that would otherwise hang.
constexpr milliseconds kGuard = 3s;
// How late a wait may end after the moment it should have ended.
constexpr milliseconds kSlack = 150ms;

struct Outcome {
  bool pressed = false;    // ended by the hold time, not by the context
  milliseconds elapsed{};  // from the request to the return
  int heldAtReturn = -1;   // requests the fake still held when the wait returned
  bool finished = false;
};

// Runs one WaitForPress on a fresh loop. The context ends at `cancelAt` after
// the start (or is ended before the call).
Outcome runWait(Button& button, FakeGpio& gpio, std::optional<milliseconds> cancelAt,
                bool cancelBefore = false) {
  asio::io_context ioc;
  CancelContext ctx(ioc.get_executor());
  if (cancelBefore) ctx.Cancel();
  asio::steady_timer canceller(ioc);
  canceller.expires_after(cancelAt.value_or(kGuard));
  canceller.async_wait([&](boost::system::error_code ec) {
    if (!ec) ctx.Cancel();
  });
  Outcome out;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await button.WaitForPress(ctx);
        out.elapsed = std::chrono::duration_cast<milliseconds>(FakeGpio::Clock::now() - gpio.requestedAt);
        out.pressed = !ctx.Done();
        out.heldAtReturn = gpio.held;
        out.finished = true;
        canceller.cancel();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ioc.run();
  return out;
}

TEST(Button, HoldTimer) {
  struct Case {
    const char* name;
    milliseconds hold;
    std::vector<Edge> edges;
    std::optional<milliseconds> cancelAt;  // none: only the guard
    bool cancelBefore;
    bool wantPressed;
    milliseconds wantEnd;  // when the wait should end, after the request
  };
  const Case cases[] = {
      {"short press, release, full press", 300ms, {{0ms, F}, {100ms, R}, {150ms, F}}, {}, false, true, 450ms},
      // A button already held gives no edge: the first one is its release.
      {"held at start", 300ms, {{100ms, R}, {150ms, F}}, {}, false, true, 450ms},
      {"second press restarts the count", 300ms, {{0ms, F}, {150ms, F}}, {}, false, true, 450ms},
      {"hold zero ends at the first press",
       0ms,
       {{100ms, R}, {150ms, F}, {150ms, R}},
       {},
       false,
       true,
       150ms},
      {"hold zero without a press waits", 0ms, {{50ms, R}}, 300ms, false, false, 300ms},
      {"bounce on release ends stopped",
       300ms,
       {{0ms, F}, {100ms, R}, {102ms, F}, {104ms, R}, {106ms, F}, {108ms, R}},
       600ms,
       false,
       false,
       600ms},
      {"context ends during a hold", 300ms, {{0ms, F}}, 100ms, false, false, 100ms},
      {"context ended before the call", 300ms, {{0ms, F}}, {}, true, false, 0ms},
      {"no edges at all", 300ms, {}, 200ms, false, false, 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGpio gpio;
    gpio.lines["BUTTON1"] = kLine;
    gpio.script = c.edges;
    Button button("BUTTON1", c.hold, gpio);

    Outcome out = runWait(button, gpio, c.cancelAt, c.cancelBefore);

    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.pressed, c.wantPressed);
    EXPECT_GE(out.elapsed, c.wantEnd);
    EXPECT_LT(out.elapsed, c.wantEnd + kSlack);
    EXPECT_EQ(gpio.looked, std::vector<std::string>{"BUTTON1"});
    EXPECT_EQ(gpio.requested, std::vector<LineRef>{kLine});
    // Released before the wait returned, not later.
    EXPECT_EQ(out.heldAtReturn, 0);
    EXPECT_EQ(gpio.released, 1);
  }
}

TEST(Button, WaitsAgainAfterAReturn) {
  FakeGpio gpio;
  gpio.lines["BUTTON1"] = kLine;
  gpio.script = {{0ms, F}};
  Button button("BUTTON1", 50ms, gpio);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Outcome out = runWait(button, gpio, {});
    EXPECT_TRUE(out.pressed);
    EXPECT_GE(out.elapsed, 50ms);
  }
  EXPECT_EQ(gpio.released, 2);
}

// The hold time runs out while the loop is busy, so the expiry is already
// under way when the next edge is handled: that expiry belongs to the old
// press and must not end the wait. The test drives the loop by hand to get
// exactly that order.
TEST(Button, ExpiryUnderWayBeforeTheNextEdgeIsNotTaken) {
  struct Case {
    const char* name;
    int next;
    bool wantPressed;
  };
  const Case cases[] = {
      {"release", RisingEdge, false},
      {"press again", FallingEdge, true},
  };
  constexpr milliseconds hold = 100ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGpio gpio;
    gpio.lines["BUTTON1"] = kLine;
    Button button("BUTTON1", hold, gpio);
    asio::io_context ioc;
    CancelContext ctx(ioc.get_executor());
    std::optional<FakeGpio::Clock::time_point> returnedAt;
    bool pressed = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          co_await button.WaitForPress(ctx);
          returnedAt = FakeGpio::Clock::now();
          pressed = !ctx.Done();
        },
        asio::detached);
    ioc.poll();
    button.HandleChange(FallingEdge);
    ioc.poll();
    std::this_thread::sleep_for(hold + 50ms);
    // One step: the loop collects the expired timer and runs its completion;
    // the wait has not looked at it yet.
    ioc.poll_one();
    ASSERT_FALSE(returnedAt.has_value());
    const auto nextAt = FakeGpio::Clock::now();
    button.HandleChange(c.next);
    ioc.run_for(3 * hold);
    if (!returnedAt) {
      ctx.Cancel();
      ioc.run();
    }
    ASSERT_TRUE(returnedAt.has_value());
    EXPECT_EQ(pressed, c.wantPressed);
    if (c.wantPressed) {
      EXPECT_GE(*returnedAt - nextAt, hold);
    }
    EXPECT_EQ(gpio.held, 0);
  }
}

TEST(Button, HandleChangeOutsideAWaitDoesNothing) {
  FakeGpio gpio;
  gpio.lines["BUTTON1"] = kLine;
  Button button("BUTTON1", 50ms, gpio);
  // A press before the wait does not count towards the hold.
  button.HandleChange(FallingEdge);
  Outcome out = runWait(button, gpio, 200ms);
  EXPECT_FALSE(out.pressed);
  EXPECT_EQ(gpio.released, 1);
}

TEST(Button, NewTakesWholeSeconds) {
  FakeGpio gpio;
  EXPECT_EQ(Button::New("BUTTON1", 255, gpio).PressDuration(), 255s);
  EXPECT_EQ(Button::New("BUTTON1", 0, gpio).PressDuration(), 0s);
}

void waitOnce(Button button) {
  asio::io_context ioc;
  CancelContext ctx(ioc.get_executor());
  asio::co_spawn(ioc, button.WaitForPress(ctx), asio::detached);
  ioc.run_for(2s);
  std::exit(0);
}

TEST(ButtonDeathTest, MissingLineStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The system client: no chip has this name.
  EXPECT_EXIT(waitOnce(Button::New("TELVO_NO_SUCH_LINE", 1)), ::testing::ExitedWithCode(1),
              "^[0-9/]+ [0-9:]+ Cannot find button TELVO_NO_SUCH_LINE GPIO: line not found\n$");
}

void waitWithBusyLine() {
  FakeGpio gpio;
  gpio.lines["BUTTON1"] = {"gpiochip3", 7};
  gpio.requestError = Error("Device or resource busy");
  waitOnce(Button("BUTTON1", 1s, gpio));
}

TEST(ButtonDeathTest, LineThatCannotBeRequestedStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      waitWithBusyLine(), ::testing::ExitedWithCode(1),
      "^[0-9/]+ [0-9:]+ Cannot access gpio line chip: gpiochip3 offset: 7 error: Device or resource busy\n$");
}

}  // namespace
}  // namespace telvo::button
