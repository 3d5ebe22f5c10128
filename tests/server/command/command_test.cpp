#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/command/command.hpp"
#include "server/command/context.hpp"

namespace telvo::command {
namespace {

TEST(CommandFromPacket, Table) {
  const Error* const kOk = nullptr;
  struct {
    const char* name;
    std::string_view message;
    const Error* err;
    const char* type;
    const char* payload;
  } cases[] = {
      {"plain", "LOGIN.{[1]}", kOk, "LOGIN", "1"},
      {"empty payload", "RESTART.{[]}", kOk, "RESTART", ""},
      {"dot in type", "A.B.{[c]}", kOk, "A.B", "c"},
      {"first opening ends the type", "A.{[b.{[c]}]}", kOk, "A", "b.{[c]}"},
      {"last two bytes dropped unchecked", "A.{[xyz", kOk, "A", "x"},
      {"rest exactly two bytes", "A.{[zz", kOk, "A", ""},
      {"json payload", R"(CFG.{[{"a":[1,2]}]})", kOk, "CFG", R"({"a":[1,2]})"},
      {"opening first", ".{[1]}", &ErrEmptyCommand(), "", ""},
      {"no opening", "PING", &ErrInvalidStructure(), "", ""},
      {"empty message", "", &ErrInvalidStructure(), "", ""},
      {"opening only", "PING.{[", &ErrInvalidStructure(), "", ""},
      {"rest one byte", "PING.{[]", &ErrInvalidStructure(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FromPacket(c.message);
    if (c.err != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().Is(*c.err)) << r.error().Message();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Type, c.type);
    EXPECT_EQ(r->Payload, c.payload);
  }
}

TEST(CommandFromPacket, ErrorTexts) {
  EXPECT_EQ(FromPacket(".{[]}").error().Message(), "command is empty string");
  EXPECT_EQ(FromPacket("PING").error().Message(), "message structure not valid");
}

TEST(CommandFromPacket, CopiesOutOfTheMessage) {
  std::string message = "LOGIN.{[1]}";
  auto r = FromPacket(message);
  ASSERT_TRUE(r.ok());
  message.assign(message.size(), '#');
  EXPECT_EQ(r->Type, "LOGIN");
  EXPECT_EQ(r->Payload, "1");
}

TEST(CommandToPacket, BuildsFrameWithoutLineFeed) {
  EXPECT_EQ(ToPacket(Command{"VERSION", "0.4.1 0.4.2 armv5"}), "VERSION.{[0.4.1 0.4.2 armv5]}");
  EXPECT_EQ(ToPacket(Command{"RESTART", ""}), "RESTART.{[]}");
  // Nothing is escaped, so a payload holding frame bytes passes through as is.
  EXPECT_EQ(ToPacket("A", "]}\n.{["), "A.{[]}\n.{[]}");
}

TEST(CommandToPacket, RoundTripsThroughFromPacket) {
  const Command in{"CONFIG_PUT", R"({"list":[[1],[2,[3]]],"s":"]}"})"};
  auto out = FromPacket(ToPacket(in));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->Type, in.Type);
  EXPECT_EQ(out->Payload, in.Payload);
}

// What a stream scanner does with SplitFunc: append each read to its buffer,
// cut frames while the splitter delivers, and call once more at the end.
struct ScanOutcome {
  std::vector<std::string> frames;
  std::string unconsumed;
  Error err;
};

ScanOutcome Scan(const std::vector<std::string_view>& reads, bool atEOF) {
  ScanOutcome out;
  std::string buf;
  // Returns false when the scan must stop (error or end).
  auto drain = [&](bool eof) {
    for (int guard = 0; guard < 100; ++guard) {
      SplitResult r = SplitFunc(buf, eof);
      if (r.err) {
        out.err = r.err;
        return false;
      }
      EXPECT_LE(r.advance, buf.size());
      if (r.token) out.frames.emplace_back(*r.token);
      buf.erase(0, r.advance);
      if (r.advance == 0) {
        EXPECT_FALSE(r.token) << "a token without progress would loop forever";
        return !eof;
      }
    }
    ADD_FAILURE() << "scan did not settle";
    return false;
  };
  bool going = true;
  for (const auto read : reads) {
    buf.append(read);
    if (!(going = drain(false))) break;
  }
  if (going && atEOF) drain(true);
  out.unconsumed = buf;
  return out;
}

TEST(CommandSplitFunc, Streams) {
  struct {
    const char* name;
    std::vector<std::string_view> reads;
    bool atEOF;
    std::vector<std::string> frames;
    std::string unconsumed;
  } cases[] = {
      {"two frames with line feeds", {"A.{[1]}\nB.{[2]}\n"}, false, {"A.{[1]}", "B.{[2]}"}, ""},
      {"two frames back to back", {"A.{[1]}B.{[2]}"}, false, {"A.{[1]}", "B.{[2]}"}, ""},
      {"byte by byte",
       {"A", ".", "{", "[", "1", "]", "}", "\n", "B", ".{[", "2]", "}"},
       false,
       {"A.{[1]}", "\nB.{[2]}"},
       ""},
      {"balanced nested brackets", {"A.{[[1,[2]]]}"}, false, {"A.{[[1,[2]]]}"}, ""},
      {"json with arrays", {R"(C.{[{"a":[1,[2,3]],"b":[]}]})"}, false,
       {R"(C.{[{"a":[1,[2,3]],"b":[]}]})"}, ""},
      {"braces do not count", {"A.{[{}}{]}"}, false, {"A.{[{}}{]}"}, ""},
      {"closing outside brackets ends the frame", {"A.{[x]}y]}"}, false, {"A.{[x]}"}, "y]}"},
      {"stray ] hides the closing until the end", {"A.{[a]b]}"}, false, {}, "A.{[a]b]}"},
      {"stray ] delivered whole at the end", {"A.{[a]b]}\n"}, true, {"A.{[a]b]}"}, ""},
      {"depth below zero never closes", {"A.{[]]]]}[[[]}"}, false, {}, "A.{[]]]]}[[[]}"},
      {"] then } in the next read", {"A.{[x]", "}"}, false, {"A.{[x]}"}, ""},
      {"] at depth 1 waits for the next byte", {"A.{[x]"}, false, {}, "A.{[x]"},
      {"closing split with more behind", {"A.{[[1]]", "}\nB.{[2]}"}, false,
       {"A.{[[1]]}", "B.{[2]}"}, ""},
      {"late line feed starts the next frame", {"A.{[1]}", "\nB.{[2]}"}, false,
       {"A.{[1]}", "\nB.{[2]}"}, ""},
      {"partial frame at the end", {"A.{[partial\n\n"}, true, {"A.{[partial"}, ""},
      {"partial frame before the end", {"A.{[partial\n\n"}, false, {}, "A.{[partial\n\n"},
      {"no opening at the end is dropped", {"garbage\n"}, true, {}, "garbage\n"},
      {"no opening waits", {"LOGIN.{"}, false, {}, "LOGIN.{"},
      {"opening completes later", {"LOGIN.{", "[1]}"}, false, {"LOGIN.{[1]}"}, ""},
      {"frame then partial at the end", {"A.{[1]}\nB.{["}, true, {"A.{[1]}", "B.{["}, ""},
      {"nested opening in the payload", {"A.{[.{[x]}]}"}, false, {"A.{[.{[x]}]}"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOutcome out = Scan(c.reads, c.atEOF);
    EXPECT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(out.frames, c.frames);
    EXPECT_EQ(out.unconsumed, c.unconsumed);
  }
}

TEST(CommandSplitFunc, OpeningFirstStopsTheScan) {
  struct {
    const char* name;
    std::vector<std::string_view> reads;
    std::vector<std::string> frames;
  } cases[] = {
      {"stream begins with the opening", {".{[1]}\nB.{[2]}\n"}, {}},
      {"after a good frame", {"A.{[1]}\n.{[2]}\nC.{[3]}"}, {"A.{[1]}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOutcome out = Scan(c.reads, true);
    EXPECT_TRUE(out.err.Is(ErrEmptyCommand())) << out.err.Message();
    EXPECT_EQ(out.frames, c.frames);
  }
}

TEST(CommandSplitFunc, SingleCalls) {
  // Empty data at the end: nothing consumed, nothing delivered, no error.
  SplitResult end = SplitFunc("", true);
  EXPECT_EQ(end.advance, 0u);
  EXPECT_FALSE(end.token);
  EXPECT_FALSE(end.err);

  // The line feed is consumed with the frame but is not part of it.
  SplitResult lf = SplitFunc("A.{[1]}\nB", false);
  EXPECT_EQ(lf.advance, 8u);
  ASSERT_TRUE(lf.token);
  EXPECT_EQ(*lf.token, "A.{[1]}");

  // Only one line feed goes with a frame.
  SplitResult two = SplitFunc("A.{[1]}\n\n", false);
  EXPECT_EQ(two.advance, 8u);

  // A "]" at the end of the data must not look past it: the "}" beyond the view
  // has not arrived as far as the splitter knows.
  const std::string_view buffer = "A.{[x]}\n";
  SplitResult waiting = SplitFunc(buffer.substr(0, 6), false);
  EXPECT_EQ(waiting.advance, 0u);
  EXPECT_FALSE(waiting.token);
  SplitResult noLineFeed = SplitFunc(buffer.substr(0, 7), false);
  EXPECT_EQ(noLineFeed.advance, 7u);
}

TEST(CommandSplitFunc, TokenIsAViewIntoTheData) {
  const std::string data = "A.{[1]}\nB.{[2]}";
  SplitResult r = SplitFunc(data, false);
  ASSERT_TRUE(r.token);
  EXPECT_EQ(r.token->data(), data.data());

  const std::string tail = "A.{[partial\n";
  SplitResult last = SplitFunc(tail, true);
  ASSERT_TRUE(last.token);
  EXPECT_EQ(last.token->data(), tail.data());
  EXPECT_EQ(*last.token, "A.{[partial");
}

// Runs what is ready now. restart() because the context stops whenever it runs
// out of ready work, and a waiting channel operation does not count as work.
void Settle(boost::asio::io_context& ioc) {
  ioc.restart();
  ioc.poll();
}

// Runs `body` on a fresh io_context until it and everything it started are done.
template <class F>
void RunCoroutine(F body) {
  boost::asio::io_context ioc;
  bool finished = false;
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        co_await body(ioc);
        finished = true;
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ioc.run();
  EXPECT_TRUE(finished);
}

boost::asio::awaitable<std::string> Receive(ReplyQueue& q) {
  auto [ec, msg] = co_await q.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  co_return msg;
}

TEST(CommandContext, AccessorsAndCopies) {
  boost::asio::io_context ioc;
  ReplyQueue q(ioc, 3);
  const Context ctx{&q, Command{"PING", "x"}};
  EXPECT_EQ(ctx.Type(), "PING");
  EXPECT_EQ(ctx.Payload(), "x");
  Context copy = ctx;
  copy.Cmd.Type = "OTHER";
  EXPECT_EQ(ctx.Type(), "PING");
  EXPECT_EQ(copy.Conn, &q);
}

TEST(CommandContext, RepliesPutOneMessageEach) {
  RunCoroutine([](boost::asio::io_context& ioc) -> boost::asio::awaitable<void> {
    ReplyQueue q(ioc, 3);
    const Context ctx{&q, Command{"VERSION", ""}};
    std::string type = "VERSION";
    std::string payload = "0.4.1 0.4.2 armv5";
    // The awaitable is created first and run later: the arguments may be gone by then.
    auto pending = ctx.Reply(type, payload);
    type.assign("XXXXXXX");
    payload.clear();
    EXPECT_FALSE(co_await std::move(pending));
    EXPECT_FALSE(co_await ctx.ReplyString("PONG.{[]}"));
    EXPECT_FALSE(co_await ctx.ReplyBytes("RAW.{[1]}"));
    EXPECT_EQ(co_await Receive(q), "VERSION.{[0.4.1 0.4.2 armv5]}");
    EXPECT_EQ(co_await Receive(q), "PONG.{[]}");
    EXPECT_EQ(co_await Receive(q), "RAW.{[1]}");
  });
}

TEST(CommandContext, ReplyWaitsWhileTheQueueIsFull) {
  boost::asio::io_context ioc;
  ReplyQueue q(ioc, 1);
  const Context ctx{&q, Command{"PING", ""}};
  int sent = 0;
  boost::system::error_code lastErr = boost::asio::error::would_block;
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        for (const char* text : {"A.{[1]}", "B.{[2]}"}) {
          lastErr = co_await ctx.ReplyString(text);
          ++sent;
        }
      },
      boost::asio::detached);

  Settle(ioc);
  // The first message fills the queue; the second waits for room.
  EXPECT_EQ(sent, 1);

  std::vector<std::string> got;
  q.async_receive([&](boost::system::error_code ec, std::string msg) {
    EXPECT_FALSE(ec);
    got.push_back(std::move(msg));
  });
  Settle(ioc);
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(lastErr);

  q.async_receive([&](boost::system::error_code ec, std::string msg) {
    EXPECT_FALSE(ec);
    got.push_back(std::move(msg));
  });
  Settle(ioc);
  EXPECT_EQ(got, (std::vector<std::string>{"A.{[1]}", "B.{[2]}"}));
}

TEST(CommandContext, ClosedOrCancelledQueueGivesAnError) {
  boost::asio::io_context ioc;
  ReplyQueue q(ioc, 1);
  const Context ctx{&q, Command{}};
  std::vector<boost::system::error_code> errs;
  auto reply = [&](const char* text) {
    boost::asio::co_spawn(
        ioc,
        [&, text]() -> boost::asio::awaitable<void> { errs.push_back(co_await ctx.ReplyString(text)); },
        boost::asio::detached);
  };

  // One message fills the queue, the next one waits; cancelling wakes the waiter.
  reply("A.{[1]}");
  reply("B.{[2]}");
  Settle(ioc);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_FALSE(errs[0]);
  q.cancel();
  Settle(ioc);
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[1], boost::asio::experimental::error::channel_cancelled);

  // After close every reply fails at once instead of throwing or hanging.
  q.close();
  reply("C.{[3]}");
  Settle(ioc);
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_EQ(errs[2], boost::asio::experimental::error::channel_closed);
}

TEST(CommandContext, NoQueueGivesAnError) {
  RunCoroutine([](boost::asio::io_context&) -> boost::asio::awaitable<void> {
    const Context ctx{nullptr, Command{}};
    EXPECT_EQ(co_await ctx.ReplyString("PONG.{[]}"), boost::asio::error::not_connected);
  });
}

// The writer drains two queues and waits on one bell: every message put
// reaches it (also one that first waits for room), nothing wakes it without a
// put, and a ring while nobody waits is not lost.
TEST(ReplyQueueDoorbell, EveryPutWakesTheDrainer) {
  boost::asio::io_context ioc;
  Doorbell bell(ioc.get_executor());
  ReplyQueue a(ioc, 1), b(ioc, 1);
  a.SetDoorbell(&bell);
  b.SetDoorbell(&bell);
  std::vector<std::string> got;
  int wakeUps = 0;
  bool stop = false;
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        while (!stop) {
          co_await bell.Wait();
          ++wakeUps;
          auto take = [&](ReplyQueue& q) {
            return q.try_receive([&](boost::system::error_code, std::string m) { got.push_back(std::move(m)); });
          };
          while (take(a) || take(b)) {
          }
        }
      },
      boost::asio::detached);
  Settle(ioc);
  EXPECT_EQ(wakeUps, 0) << "no ring, no wake-up";

  std::string m1 = "A1";
  ASSERT_TRUE(a.TryPut(m1));
  Settle(ioc);
  EXPECT_EQ(got, (std::vector<std::string>{"A1"}));

  // Two puts before the drainer runs: one fills `b`, the next waits for room
  // and reaches the queue only when the drainer takes the first.
  std::string m2 = "B1";
  ASSERT_TRUE(b.TryPut(m2));
  std::string m3 = "B2";
  EXPECT_FALSE(b.TryPut(m3));
  EXPECT_EQ(m3, "B2") << "a refused put leaves the message alone";
  boost::system::error_code putErr = boost::asio::error::would_block;
  b.async_put(std::move(m3), [&](boost::system::error_code ec) { putErr = ec; });
  Settle(ioc);
  EXPECT_FALSE(putErr);
  EXPECT_EQ(got, (std::vector<std::string>{"A1", "B1", "B2"}));

  // A ring while nobody waits is kept for the next wait.
  stop = true;
  bell.Ring();
  Settle(ioc);
  const int before = wakeUps;
  bool waited = false;
  bell.Ring();
  boost::asio::co_spawn(
      ioc, [&]() -> boost::asio::awaitable<void> { co_await bell.Wait(); waited = true; }, boost::asio::detached);
  Settle(ioc);
  EXPECT_TRUE(waited);
  EXPECT_GE(before, 2);
}

}  // namespace
}  // namespace telvo::command
