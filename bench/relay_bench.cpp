// relay_bench: round-trip times of fixed-size command frames, either through
// the host's WebSocket relay (--ws PORT, after a login) or straight to the
// core simulator in echo mode over TCP (--tcp PORT), the loopback baseline.
// One thread, one io_context; every wait is bounded by a stall limit and an
// overall time limit. Prints one line of key=value figures; exit status 0 only
// when every frame came back intact and in order.
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kOpening = "REQUEST.{[";
constexpr std::string_view kClosing = "]}";

enum class Mode { None, Ws, Tcp, FreePort };

struct Options {
  Mode mode = Mode::None;
  std::uint16_t port = 0;
  int frames = 20000;
  int warmup = 2000;
  int window = 1;
  std::size_t size = 100;
  std::chrono::milliseconds timeLimit{120000};
  std::chrono::milliseconds stallLimit{5000};
  // The first echo waits for the host to start and reach the core application.
  std::chrono::milliseconds firstEchoLimit{15000};
  std::string user = "admin";
  std::string hash = "5c133a2c";
};

// Frame i: the opening, a ten-digit sequence number, filler, the closing; the
// number makes every frame distinct, so a lost, doubled or reordered echo shows.
class FrameMaker {
 public:
  explicit FrameMaker(std::size_t size) : buf_(size, 'x') {
    buf_.replace(0, kOpening.size(), kOpening);
    buf_.replace(size - kClosing.size(), kClosing.size(), kClosing);
    buf_[kOpening.size() + kDigits] = ' ';
  }
  std::string_view Make(int i) {
    char* at = buf_.data() + kOpening.size();
    std::snprintf(digits_, sizeof digits_, "%010d", i);
    std::memcpy(at, digits_, kDigits);
    return buf_;
  }
  static constexpr std::size_t kDigits = 10;
  static constexpr std::size_t kMinSize = kOpening.size() + kDigits + 1 + kClosing.size();

 private:
  std::string buf_;
  char digits_[16];
};

// The bookkeeping both links share: which frame goes next, whether the
// window has room, the echo check and the round-trip times.
class Tally {
 public:
  explicit Tally(const Options& o)
      : opts_(o), total_(o.frames + o.warmup), sentAt_(total_), rtt_(), sendMaker_(o.size), checkMaker_(o.size) {
    rtt_.reserve(o.frames);
  }

  bool CanSend() const { return sent_ < total_ && sent_ - received_ < opts_.window; }
  bool Done() const { return received_ == total_; }
  int Sent() const { return sent_; }
  int Received() const { return received_; }
  Clock::time_point LastProgress() const { return lastProgress_; }

  // The next frame's bytes; valid until the next call. Stamps its send time.
  std::string_view NextFrame() {
    std::string_view f = sendMaker_.Make(sent_);
    sentAt_[sent_] = Clock::now();
    if (sent_ == opts_.warmup) measureStart_ = sentAt_[sent_];
    ++sent_;
    return f;
  }

  // Checks one echo against the oldest outstanding frame; false (with the
  // reason in Error()) when it is not that frame byte for byte.
  bool Echo(std::string_view got) {
    const auto now = Clock::now();
    if (received_ >= sent_) return Fail("echo of a frame never sent: " + Shorten(got));
    std::string_view want = checkMaker_.Make(received_);
    if (got != want) {
      return Fail("frame " + std::to_string(received_) + " came back as " + Shorten(got) + " (" +
                  std::to_string(got.size()) + " bytes), expected " + Shorten(want));
    }
    if (received_ >= opts_.warmup) {
      rtt_.push_back(std::chrono::duration<double, std::micro>(now - sentAt_[received_]).count());
    }
    ++received_;
    lastProgress_ = now;
    if (received_ == total_) measureEnd_ = now;
    return true;
  }

  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  const std::string& Error() const { return error_; }
  void MarkStart() { lastProgress_ = Clock::now(); }

  void Print(const char* mode) {
    std::printf("relay_bench mode=%s window=%d size=%zu frames=%d warmup=%d sent=%d received=%d", mode,
                opts_.window, opts_.size, opts_.frames, opts_.warmup, sent_, received_);
    if (Done() && error_.empty() && !rtt_.empty()) {
      std::vector<double> v = rtt_;
      std::sort(v.begin(), v.end());
      auto pct = [&](double p) { return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))]; };
      double sum = 0;
      for (double x : v) sum += x;
      const double secs = std::chrono::duration<double>(measureEnd_ - measureStart_).count();
      std::printf(" p50_us=%.1f p99_us=%.1f p999_us=%.1f max_us=%.1f mean_us=%.1f fps=%.0f", pct(0.50), pct(0.99),
                  pct(0.999), v.back(), sum / v.size(), secs > 0 ? opts_.frames / secs : 0.0);
      // The client's own CPU time, to tell a loaded machine from a slow relay.
      rusage ru{};
      ::getrusage(RUSAGE_SELF, &ru);
      const double cpuUs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
      std::printf(" client_cpu_us=%.1f ok=1\n", cpuUs / total_);
    } else {
      std::printf(" ok=0 error=\"%s\"\n", error_.empty() ? "incomplete" : error_.c_str());
    }
    std::fflush(stdout);
  }

 private:
  static std::string Shorten(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 40)) out += (c == '\n' ? std::string("\\n") : std::string(1, c));
    if (s.size() > 40) out += "...";
    return "\"" + out + "\"";
  }

  const Options& opts_;
  int total_;
  int sent_ = 0;
  int received_ = 0;
  std::vector<Clock::time_point> sentAt_;
  std::vector<double> rtt_;
  FrameMaker sendMaker_, checkMaker_;
  Clock::time_point measureStart_, measureEnd_, lastProgress_ = Clock::now();
  std::string error_;
};

// Ends the run when no echo came within the stall limit (a longer one for
// the first) or the whole run exceeds its time limit; `stop` closes the link
// so that pending reads and writes complete.
template <class Stop>
awaitable<void> Watchdog(const Options& o, Tally& tally, Stop stop) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  const auto deadline = Clock::now() + o.timeLimit;
  for (;;) {
    t.expires_after(std::chrono::milliseconds(50));
    auto [ec] = co_await t.async_wait(kTuple);
    if (ec) co_return;  // the run ended first
    const auto now = Clock::now();
    const auto limit = tally.Received() == 0 ? o.firstEchoLimit : o.stallLimit;
    if (now > deadline) {
      tally.Fail("time limit of " + std::to_string(o.timeLimit.count()) + " ms reached");
    } else if (tally.Sent() > tally.Received() && now - tally.LastProgress() > limit) {
      tally.Fail("no echo for " + std::to_string(limit.count()) + " ms with " +
                 std::to_string(tally.Sent() - tally.Received()) + " frame(s) outstanding (sent " +
                 std::to_string(tally.Sent()) + ", received " + std::to_string(tally.Received()) + ")");
    } else {
      continue;
    }
    stop();
    co_return;
  }
}

awaitable<error_code> Connect(tcp::socket& s, std::uint16_t port) {
  auto [ec] = co_await s.async_connect({asio::ip::address_v4::loopback(), port}, kTuple);
  if (!ec) s.set_option(tcp::no_delay(true), ec);
  co_return ec;
}

// Sends while the window has room; one write in flight at a time, as a
// WebSocket stream allows. Called again by each write's end and each echo.
class Pump {
 public:
  template <class Write>
  void Run(Tally& tally, Write write) {
    if (writing_ || !tally.CanSend() || !tally.Error().empty()) return;
    writing_ = true;
    write(tally.NextFrame(), [this, &tally, write](error_code ec, std::size_t) {
      writing_ = false;
      if (ec) {
        tally.Fail("write: " + ec.message());
        return;
      }
      Run(tally, write);
    });
  }
  bool Writing() const { return writing_; }

 private:
  bool writing_ = false;
};

using WsStream = websocket::stream<tcp::socket>;

// Waits (bounded) until the pump's last write handler has run, since it
// refers to the caller's objects.
awaitable<void> Drain(const Pump& pump) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (int i = 0; pump.Writing() && i < 2000; ++i) {
    t.expires_after(std::chrono::milliseconds(1));
    co_await t.async_wait(kTuple);
  }
}

// Connects and logs in. "busy" when the host still holds an earlier session
// of ours (it ends a session a moment after the client leaves); any other
// non-empty text is a failure.
awaitable<std::string> Login(WsStream& ws, const Options& o) {
  if (auto ec = co_await Connect(ws.next_layer(), o.port)) co_return "connect: " + ec.message();
  auto [hec] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(o.port), "/ws", kTuple);
  if (hec) co_return "handshake: " + hec.message();
  ws.text(true);
  const std::string login = "LOGIN.{[" + o.user + "\n" + o.hash + "]}";
  auto [wec, wn] = co_await ws.async_write(asio::buffer(login), kTuple);
  if (wec) co_return "login write: " + wec.message();
  beast::flat_buffer buf;
  auto [rec, rn] = co_await ws.async_read(buf, kTuple);
  if (rec) co_return "login read: " + rec.message();
  const std::string reply = beast::buffers_to_string(buf.data());
  if (reply == "LOGIN.{[2]}") co_return "busy";
  if (reply != "LOGIN.{[1]}") co_return "login refused: " + reply;
  buf.consume(buf.size());
  auto [vec, vn] = co_await ws.async_read(buf, kTuple);
  if (vec) co_return "version read: " + vec.message();
  const std::string version = beast::buffers_to_string(buf.data());
  if (!version.starts_with("VERSION.{[")) co_return "expected VERSION after login, got " + version;
  co_return "";
}

awaitable<void> RunWs(const Options& o, Tally& tally) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<WsStream> stream;
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    stream.emplace(ex);
    std::string err = co_await Login(*stream, o);
    if (err.empty()) break;
    if (err != "busy" || Clock::now() > giveUp) {
      tally.Fail(err == "busy" ? "login refused: LOGIN.{[2]} for 10 s" : err);
      co_return;
    }
    // Named, not temporaries: g++ 12 mishandles temporaries inside co_await.
    asio::steady_timer closeLimit(ex, std::chrono::seconds(1));
    co_await (stream->async_close(websocket::close_code::normal, kTuple) || closeLimit.async_wait(kTuple));
    asio::steady_timer pause(ex, std::chrono::milliseconds(100));
    co_await pause.async_wait(kTuple);
  }
  WsStream& ws = *stream;
  Pump pump;
  auto write = [&ws](std::string_view f, auto handler) { ws.async_write(asio::buffer(f), std::move(handler)); };
  auto reader = [&]() -> awaitable<void> {
    beast::flat_buffer buf;
    while (!tally.Done() && tally.Error().empty()) {
      auto [ec, n] = co_await ws.async_read(buf, kTuple);
      if (ec) {
        tally.Fail("read: " + ec.message());
        co_return;
      }
      const auto data = buf.cdata();
      if (!tally.Echo(std::string_view(static_cast<const char*>(data.data()), data.size()))) co_return;
      buf.consume(buf.size());
      pump.Run(tally, write);
    }
  };
  tally.MarkStart();
  pump.Run(tally, write);
  auto shut = [&ws] {
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  };
  co_await (reader() || Watchdog(o, tally, shut));
  if (!tally.Done() || !tally.Error().empty()) shut();
  co_await Drain(pump);
  if (tally.Done() && ws.is_open()) {
    // A bounded goodbye: the host ends the session and the core application.
    asio::steady_timer closeLimit(ex, std::chrono::seconds(2));
    co_await (ws.async_close(websocket::close_code::normal, kTuple) || closeLimit.async_wait(kTuple));
  }
}

awaitable<void> RunTcp(const Options& o, Tally& tally) {
  tcp::socket s(co_await asio::this_coro::executor);
  if (auto ec = co_await Connect(s, o.port)) {
    tally.Fail("connect: " + ec.message());
    co_return;
  }
  Pump pump;
  auto write = [&s](std::string_view f, auto handler) { asio::async_write(s, asio::buffer(f), std::move(handler)); };
  auto reader = [&]() -> awaitable<void> {
    std::vector<char> buf(65536);
    std::size_t start = 0, end = 0;
    while (!tally.Done() && tally.Error().empty()) {
      if (start == end) start = end = 0;
      if (end == buf.size()) {
        std::memmove(buf.data(), buf.data() + start, end - start);
        end -= start;
        start = 0;
        if (end == buf.size()) {
          tally.Fail("no frame end in " + std::to_string(end) + " bytes");
          co_return;
        }
      }
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf.data() + end, buf.size() - end), kTuple);
      if (ec) {
        tally.Fail("read: " + ec.message());
        co_return;
      }
      end += n;
      // Each echo is the frame followed by a line feed.
      for (;;) {
        std::string_view data(buf.data() + start, end - start);
        auto cut = data.find("]}\n");
        if (cut == std::string_view::npos) break;
        if (!tally.Echo(data.substr(0, cut + 2))) co_return;
        start += cut + 3;
      }
      pump.Run(tally, write);
    }
  };
  tally.MarkStart();
  pump.Run(tally, write);
  auto shut = [&s] {
    error_code ignored;
    s.close(ignored);
  };
  co_await (reader() || Watchdog(o, tally, shut));
  if (!tally.Done() || !tally.Error().empty()) shut();
  co_await Drain(pump);
}

std::optional<long> Number(std::string_view text, long min, long max) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return std::nullopt;
  return v;
}

void Usage() {
  std::fputs(
      "usage: relay_bench --ws PORT | --tcp PORT | --free-port\n"
      "  -n FRAMES     measured frames (default 20000)\n"
      "  --warmup K    frames sent first and not measured (default 2000)\n"
      "  -w WINDOW     frames outstanding at most (default 1)\n"
      "  --size BYTES  frame size, opening to closing (default 100)\n"
      "  --time-limit SECONDS   whole run (default 120)\n"
      "  --stall-limit MS       longest wait for an echo (default 5000)\n"
      "  --user NAME --hash HASH  login for --ws (default admin / 5c133a2c)\n",
      stderr);
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    auto number = [&](long min, long max) -> std::optional<long> {
      auto v = value();
      if (!v) return std::nullopt;
      return Number(*v, min, max);
    };
    std::optional<long> n;
    if (a == "--free-port") {
      o.mode = Mode::FreePort;
      continue;
    }
    if (a == "--user" || a == "--hash") {
      auto v = value();
      if (!v) return std::nullopt;
      (a == "--user" ? o.user : o.hash) = std::string(*v);
      continue;
    }
    if (a == "--ws" || a == "--tcp") {
      if (!(n = number(1, 65535))) return std::nullopt;
      o.mode = a == "--ws" ? Mode::Ws : Mode::Tcp;
      o.port = static_cast<std::uint16_t>(*n);
    } else if (a == "-n") {
      if (!(n = number(1, 10000000))) return std::nullopt;
      o.frames = static_cast<int>(*n);
    } else if (a == "--warmup") {
      if (!(n = number(0, 10000000))) return std::nullopt;
      o.warmup = static_cast<int>(*n);
    } else if (a == "-w") {
      if (!(n = number(1, 1024))) return std::nullopt;
      o.window = static_cast<int>(*n);
    } else if (a == "--size") {
      if (!(n = number(static_cast<long>(FrameMaker::kMinSize), 60000))) return std::nullopt;
      o.size = static_cast<std::size_t>(*n);
    } else if (a == "--time-limit") {
      if (!(n = number(1, 3600))) return std::nullopt;
      o.timeLimit = std::chrono::seconds(*n);
    } else if (a == "--stall-limit") {
      if (!(n = number(1, 600000))) return std::nullopt;
      o.stallLimit = std::chrono::milliseconds(*n);
    } else {
      return std::nullopt;
    }
  }
  if (o.mode == Mode::None) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = Parse(argc, argv);
  if (!opts) {
    Usage();
    return 2;
  }
  asio::io_context ioc(1);
  if (opts->mode == Mode::FreePort) {
    tcp::acceptor a(ioc, {asio::ip::address_v4::loopback(), 0});
    std::printf("%u\n", static_cast<unsigned>(a.local_endpoint().port()));
    return 0;
  }
  Tally tally(*opts);
  auto run = opts->mode == Mode::Ws ? RunWs(*opts, tally) : RunTcp(*opts, tally);
  asio::co_spawn(ioc, std::move(run), [&tally](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      tally.Fail(std::string("unexpected: ") + ex.what());
    }
  });
  // The watchdog bounds the run; this bounds the clean-up after it as well.
  ioc.run_for(opts->timeLimit + std::chrono::seconds(10));
  if (!ioc.stopped()) tally.Fail("did not finish within the time limit");
  tally.Print(opts->mode == Mode::Ws ? "ws" : "tcp");
  return tally.Done() && tally.Error().empty() ? 0 : 1;
}
