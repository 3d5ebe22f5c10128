// The web server's routes over a small file set of our own, in process.
#include "server/http.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "server/embedded_files.hpp"

namespace telvo::server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Paths carry a "static/" prefix that request targets leave out: "/" is served from
// static/index.html, and "/favicon.svg" from static/favicon.svg.
const std::vector<EmbeddedFile> files = {
    {"static/index.html", "<html>app</html>"},
    {"static/favicon.svg", "<svg/>"},
    {"static/assets/index-abc123.js", "console.log(1)"},
    {"static/assets/index-abc123.css", "body{}"},
    {"static/translations/en.json", "{\"a\":1}"},
    {"static/docs/index.html", "<html>docs</html>"},
};

// Serves `files` on a loopback port on a thread of its own.
class Served {
 public:
  // Listen(0) binds a port the system picks, which Port() reads back, and a false Error means
  // success. Serve only makes progress once the thread calls run().
  Served() : app_(io_.get_executor(), FileSet(files)) {
    EXPECT_FALSE(app_.Listen(0));
    asio::co_spawn(io_, app_.Serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Served() {
    // Shutdown is posted so that it runs on the server's own thread instead of touching app_ from
    // this one. join then waits for run() to return.
    asio::post(io_, [this] { app_.Shutdown(); });
    thread_.join();
  }
  std::uint16_t port() const { return app_.Port(); }

 private:
  // Declared before app_ so that it is built first, because members are constructed in declaration
  // order and app_ takes io_'s executor.
  asio::io_context io_;
  WebApp app_;
  std::thread thread_;
};

struct Answer {
  unsigned status;
  std::string type;
  std::string body;
};

// Makes one HTTP/1.1 request on a fresh blocking socket and returns the status, Content-Type and
// body.
Answer Get(std::uint16_t port, std::string target, http::verb method = http::verb::get) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // 11 is Beast's encoding of HTTP/1.1.
  http::request<http::empty_body> req{method, target, 11};
  req.set(http::field::host, "localhost");
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  // A HEAD reply announces a body length but sends no body bytes, so without skip the read would
  // wait for bytes that never come.
  p.skip(method == http::verb::head);
  http::read(s, buf, p);
  return {p.get().result_int(), std::string(p.get()[http::field::content_type]), p.get().body()};
}

TEST(WebApp, FilesFoldersAndFallback) {
  Served served;
  // %2D decodes to '-', so the escaped target finds the same asset, and a query string is ignored.
  // Unknown paths, a missing asset and a target climbing with ".." all get the application page
  // rather than a 404.
  struct Case {
    std::string target;
    unsigned status;
    std::string type;
    std::string body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>app</html>"},
      {"/assets/index-abc123.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/assets/index-abc123.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/translations/en.json", 200, "application/json", "{\"a\":1}"},
      {"/favicon.svg?v=2", 200, "image/svg+xml", "<svg/>"},
      {"/assets/index%2Dabc123.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      // A folder serves its index file, or is forbidden without one.
      {"/docs/", 200, "text/html; charset=utf-8", "<html>docs</html>"},
      {"/assets", 403, "text/plain; charset=utf-8", "Forbidden"},
      {"/assets/", 403, "text/plain; charset=utf-8", "Forbidden"},
      // Page paths of the application load the application.
      {"/network", 200, "text/html; charset=utf-8", "<html>app</html>"},
      {"/assets/missing.js", 200, "text/html; charset=utf-8", "<html>app</html>"},
      {"/../static/index.html", 200, "text/html; charset=utf-8", "<html>app</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = Get(served.port(), c.target);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.body, c.body);
  }
}

// Serve must end after Shutdown even while a connected client sends nothing. run_for caps the wait
// at two seconds, so a hang fails on the flag instead of blocking the test.
TEST(WebApp, ShutdownEndsServeWithIdleConnectionsOpen) {
  asio::io_context io;
  WebApp app(io.get_executor(), FileSet(files));
  ASSERT_FALSE(app.Listen(0));
  bool served = false;
  asio::co_spawn(io, app.Serve(), [&](std::exception_ptr) { served = true; });
  // An idle keep-alive connection.
  asio::ip::tcp::socket idle(io);
  idle.connect({asio::ip::make_address("127.0.0.1"), app.Port()});
  // Gives the server time to accept the idle connection before it is shut down.
  io.run_for(std::chrono::milliseconds(50));
  app.Shutdown();
  io.run_for(std::chrono::seconds(2));
  EXPECT_TRUE(served);
}

TEST(WebApp, ListenFailureNamesTheCause) {
  asio::io_context io;
  WebApp first(io.get_executor(), FileSet(files));
  ASSERT_FALSE(first.Listen(0));
  WebApp second(io.get_executor(), FileSet(files));
  // The port is already held by first, so binding it again fails.
  auto err = second.Listen(first.Port());
  ASSERT_TRUE(err);
  // rfind with position 0 checks that the message starts with this prefix.
  EXPECT_EQ(err.Message().rfind("failed to listen: ", 0), 0u) << err.Message();
}

// Extensions match regardless of case. A dot in a folder name is not taken as the file's
// extension, so a name without one gets application/octet-stream.
TEST(ContentType, ByExtension) {
  EXPECT_EQ(ContentType("static/a.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentType("static/marker.png"), "image/png");
  EXPECT_EQ(ContentType("static/x.v1/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace telvo::server
