/*
 * Runs the web server on one IPv4 port. Listen opens the acceptor, and Serve accepts sockets and
 * starts one connection coroutine for each, counting them in a WaitGroup so that Serve returns
 * only after all of them end. Each connection reads requests in a loop. Checked requests to "/ws"
 * are upgraded and given to the registered handler as a WsConnection. Other GET and HEAD requests
 * are answered from the FileSet under "static", with a folder's index.html and a fallback page.
 * Shutdown cancels the shared CancelContext, which ends idle reads, and closes the acceptor. The
 * send helpers report whether the connection may carry another request.
 */
#include "server/http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fcntl.h>

#include "common/cancel_context.hpp"
#include "log/log.hpp"
#include "server/ws_connection.hpp"

namespace telvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion token that makes each operation return its error code inside a tuple instead of
// throwing, so every error is checked where it happens.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Lengths are compared first, so std::equal never reads past the end of b. Case folding is per
// byte through lower, which casts to unsigned char so bytes above 127 never reach tolower as
// negative values.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Strips only spaces and tabs, so " Upgrade\t" becomes "Upgrade". The result views the same
// storage as the input.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value holds `token`, ignoring case.
bool hasToken(std::string_view value, std::string_view token) {
  // Example: for "keep-alive, Upgrade" and "upgrade", the piece "keep-alive" fails, the prefix up
  // to the comma is dropped, and the trimmed " Upgrade" matches. An empty value returns false.
  while (!value.empty()) {
    auto comma = value.find(',');
    if (equalFold(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// "host[:port]" with the scheme's default port dropped, in lower case.
std::string normalHostPort(std::string_view hostport, std::string_view scheme) {
  // Lower-cases everything, then drops only a literal trailing ":80" or ":443" that matches the
  // scheme. For example, "Site.com:80" with "ws" gives "site.com", while "site.com:443" with
  // "http" keeps its port.
  std::string out;
  for (char c : hostport) out += lower(c);
  if ((scheme == "http" || scheme == "ws") && out.ends_with(":80")) out.resize(out.size() - 3);
  if ((scheme == "https" || scheme == "wss") && out.ends_with(":443")) out.resize(out.size() - 4);
  return out;
}

// A page of one site must not open a WebSocket to another (cross-site
// WebSocket hijacking). Clients that send no Origin are not browsers.
bool sameOrigin(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme;
  for (char c : origin.substr(0, sep)) scheme += lower(c);
  std::string_view authority = origin.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  return !authority.empty() && normalHostPort(authority, scheme) == normalHostPort(host, scheme);
}

// Decodes %XX escapes; malformed escapes are kept as they are.
std::string percentDecode(std::string_view s) {
  // A '%' needs two hex digits that both lie inside the string. "%41" gives 'A', while "%4" and
  // "%zz" are copied unchanged. A decoded "%2F" becomes '/', which then takes part in the FileSet
  // lookup.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Nothing the host opens may leak into the core application or the image a
// restart executes.
void setCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Matches only "/ws" or "/ws/" in any case. The caller removes the query first and does not
// percent-decode it.
bool isWebsocketPath(std::string_view path) { return equalFold(path, "/ws") || equalFold(path, "/ws/"); }

using Request = http::request<http::string_body>;

}  // namespace

// State shared by Serve, Shutdown and every connection coroutine. Members are initialised in
// declaration order, and the initialiser list follows that order.
struct WebApp::Impl {
  Impl(asio::any_io_executor ex, FileSet f) : acceptor(ex), files(std::move(f)), stopping(ex), connections(ex) {}

  tcp::acceptor acceptor;
  FileSet files;
  WebsocketHandler onWebsocket;
  // Cancelled by Shutdown. Connections race their idle reads against it and check it after each
  // answer.
  CancelContext stopping;
  // Counts the connection coroutines still running, including those handed to the WebSocket
  // handler, so Serve can wait for all of them.
  WaitGroup connections;

  // Takes ownership of the socket. It closes the socket itself unless the socket was moved into a
  // WsConnection.
  asio::awaitable<void> connection(tcp::socket socket);
  // Writes the answer to one request; false when the connection must close.
  asio::awaitable<bool> answer(tcp::socket& socket, const Request& req);
  asio::awaitable<bool> sendText(tcp::socket& socket, const Request& req, http::status status,
                                 std::string_view text);
  asio::awaitable<bool> sendFile(tcp::socket& socket, const Request& req, std::string_view path,
                                 std::string_view data);
};

WebApp::WebApp(asio::any_io_executor ex, FileSet files) : impl_(std::make_unique<Impl>(ex, std::move(files))) {}
WebApp::~WebApp() = default;

// Stored and read only when an upgrade succeeds. If it is empty, an accepted WebSocket is simply
// dropped.
void WebApp::SetWebsocketHandler(WebsocketHandler handler) { impl_->onWebsocket = std::move(handler); }

// Each step runs only if the previous one succeeded. Close-on-exec is set right after open, before
// the descriptor can be inherited. On failure the acceptor is closed again, so Listen may be
// retried.
Error WebApp::Listen(std::uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint ep(tcp::v4(), port);
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) setCloseOnExec(a.native_handle());
  // Lets a restarted process bind the port while old connections to it are still in TIME_WAIT.
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return {};
  boost::system::error_code ignored;
  a.close(ignored);
  return Error("failed to listen: listen tcp4 " + ep.address().to_string() + ":" + std::to_string(port) + ": " +
               ec.message());
}

// Returns 0 when the acceptor is not open or not bound, because local_endpoint then fails.
std::uint16_t WebApp::Port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

// Cancels first, so that when the pending accept fails with operation_aborted because the acceptor
// closed, Serve already sees stopping.Done() and leaves instead of logging.
void WebApp::Shutdown() {
  impl_->stopping.Cancel();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

asio::awaitable<void> WebApp::Serve() {
  auto& im = *impl_;
  // If Shutdown ran before Serve, the acceptor is closed, this loop is skipped, and the wait below
  // returns at once.
  while (!im.stopping.Done() && im.acceptor.is_open()) {
    // No structured bindings of non-trivial types in coroutines: g++ 12
    // destroys their hidden object twice.
    auto accepted = co_await im.acceptor.async_accept(tuple_awaitable);
    auto ec = std::get<0>(accepted);
    tcp::socket socket = std::move(std::get<1>(accepted));
    if (ec) {
      if (im.stopping.Done() || ec == asio::error::operation_aborted) break;
      // Out of descriptors and the like: keep serving the connections we have.
      log::Warn("Accept failed", {{"error", ec.message()}});
      continue;
    }
    setCloseOnExec(socket.native_handle());
    // Add comes before co_spawn, so Wait can never see zero while a connection is starting. The
    // completion handler calls Done on both the normal and the exception path.
    im.connections.Add();
    asio::co_spawn(socket.get_executor(), im.connection(std::move(socket)),
                   [&im](std::exception_ptr e) {
                     im.connections.Done();
                     // A connection's exception is logged and not rethrown, so one failing
                     // connection does not end Serve.
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         log::Error("Connection failed", {{"error", ex.what()}});
                       }
                     }
                   });
  }
  co_await im.connections.Wait();
}

// The buffer lives across requests because a read may already hold bytes of the next pipelined
// request. Failure to set no_delay is ignored.
asio::awaitable<void> WebApp::Impl::connection(tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  for (;;) {
    // A parser reads one message, so each request gets a fresh one carrying the body limit.
    http::request_parser<http::string_body> parser;
    parser.body_limit(BodyLimit);
    // The || operator cancels whichever side loses. Once a request is read, it is answered without
    // this race, and stopping is checked only after the answer.
    auto got = co_await (http::async_read(socket, buffer, parser, tuple_awaitable) || stopping.Wait());
    if (got.index() == 1) break;  // shutting down while idle
    auto [readErr, n] = std::get<0>(got);
    // The 413 reply is built from the header parsed so far. sendText turns keep-alive off for this
    // status because the rest of the oversized body is still unread on the socket.
    if (readErr == http::error::body_limit) {
      co_await sendText(socket, parser.get(), http::status::payload_too_large, "Request Entity Too Large");
      break;
    }
    if (readErr) break;
    Request req = parser.release();

    // The path is the target up to '?', still undecoded.
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    bool getOrHead = req.method() == http::verb::get || req.method() == http::verb::head;
    // Refusals are checked in order: missing upgrade tokens give 426, a foreign Origin gives 403,
    // and then a method other than GET, an empty key or a version other than "13" gives 426. A
    // HEAD request with upgrade headers ends at the third check. Each refusal keeps the connection
    // open when keep-alive allows.
    if (getOrHead && isWebsocketPath(path)) {
      if (!hasToken(req[http::field::connection], "upgrade") || !hasToken(req[http::field::upgrade], "websocket")) {
        if (!co_await sendText(socket, req, http::status::upgrade_required, "Upgrade Required")) break;
        continue;
      }
      auto origin = req[http::field::origin];
      if (!sameOrigin(std::string_view(origin.data(), origin.size()),
                      std::string_view(req[http::field::host].data(), req[http::field::host].size()))) {
        log::Warn("WebSocket from another origin refused", {{"origin", std::string(origin)}});
        if (!co_await sendText(socket, req, http::status::forbidden, "Forbidden")) break;
        continue;
      }
      if (req.method() != http::verb::get || req[http::field::sec_websocket_key].empty() ||
          req[http::field::sec_websocket_version] != "13") {
        if (!co_await sendText(socket, req, http::status::upgrade_required, "Upgrade Required")) break;
        continue;
      }
      // The socket moves into the WsConnection. From here this coroutine owns nothing to close, so
      // it co_returns instead of reaching the shutdown below.
      auto conn = std::make_unique<WsConnection>(std::move(socket));
      // The same bound as for request bodies: a larger message ends the connection.
      conn->ws.read_message_max(BodyLimit);
      // The accept writes the 101 reply for req. If it fails, conn is destroyed on return.
      auto [acceptErr] = co_await conn->ws.async_accept(req, tuple_awaitable);
      if (acceptErr) co_return;
      if (onWebsocket) {
        // Awaiting the handler keeps this connection counted in the WaitGroup until the handler
        // finishes, so Serve's final wait also covers upgraded connections.
        auto handling = onWebsocket(std::move(conn));
        co_await std::move(handling);
      }
      co_return;
    }

    // A false answer or a pending shutdown closes the connection once the current request is fully
    // answered.
    if (!co_await answer(socket, req) || stopping.Done()) break;
    // Idle connections keep no large buffers.
    buffer.shrink_to_fit();
  }
  // Errors are ignored because the peer may already have closed its side.
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Methods other than GET and HEAD get 404, not 405.
asio::awaitable<bool> WebApp::Impl::answer(tcp::socket& socket, const Request& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    co_return co_await sendText(socket, req, http::status::not_found, "Not Found");
  }
  std::string_view target(req.target().data(), req.target().size());
  // Example: "/css/a.css?v=2" becomes "/static/css/a.css". "/" becomes "/static/", and the loop
  // trims it to "/static". The size check keeps a lone "/".
  std::string path = "/static" + percentDecode(target.substr(0, target.find('?')));
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();

  // The name drops the leading '/' and views path, which lives until answer returns.
  std::string_view name = std::string_view(path).substr(1);
  auto entry = files.Open(name);
  std::string indexName;
  // For a folder, only its index.html is served. If that is missing the reply is 403, so no
  // listing is ever produced. name then views indexName.
  if (entry.kind == FileSet::Kind::Folder) {
    indexName = std::string(name) + "/index.html";
    entry = files.Open(indexName);
    if (entry.kind != FileSet::Kind::File) {
      co_return co_await sendText(socket, req, http::status::forbidden, "Forbidden");
    }
    name = indexName;
  }
  if (entry.kind == FileSet::Kind::File) co_return co_await sendFile(socket, req, name, entry.data);

  // Every other page path loads the application, which shows that page itself.
  auto index = files.Open("static/index.html");
  // Only when even the fallback page is absent does the client get 404.
  if (index.kind != FileSet::Kind::File) {
    co_return co_await sendText(socket, req, http::status::not_found, "Not Found");
  }
  co_return co_await sendFile(socket, req, "static/index.html", index.data);
}

// span_body points at data without copying it, so data must stay valid until the write completes.
// The content type comes from the path's name.
asio::awaitable<bool> WebApp::Impl::sendFile(tcp::socket& socket, const Request& req, std::string_view path,
                                             std::string_view data) {
  http::response<http::span_body<const char>> res{http::status::ok, req.version()};
  res.set(http::field::content_type, ContentType(path));
  res.keep_alive(req.keep_alive());
  res.body() = {data.data(), data.size()};
  // Sets Content-Length from the body size, so HEAD reports the same length a GET would.
  res.prepare_payload();
  // split(true) makes async_write_header stop after the header, so HEAD never sends the body.
  if (req.method() == http::verb::head) {
    http::response_serializer<http::span_body<const char>> sr{res};
    sr.split(true);
    auto [ec, n] = co_await http::async_write_header(socket, sr, tuple_awaitable);
    co_return !ec && res.keep_alive();
  }
  auto [ec, n] = co_await http::async_write(socket, res, tuple_awaitable);
  co_return !ec && res.keep_alive();
}

asio::awaitable<bool> WebApp::Impl::sendText(tcp::socket& socket, const Request& req, http::status status,
                                             std::string_view text) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  // A 413 always closes the connection. Otherwise the connection follows the request's keep-alive.
  res.keep_alive(req.keep_alive() && status != http::status::payload_too_large);
  res.body() = std::string(text);
  res.prepare_payload();
  // For HEAD only the header is written. The Content-Length still counts the text.
  if (req.method() == http::verb::head) {
    http::response_serializer<http::string_body> sr{res};
    auto [ec, n] = co_await http::async_write_header(socket, sr, tuple_awaitable);
    co_return !ec && res.keep_alive();
  }
  auto [ec, n] = co_await http::async_write(socket, res, tuple_awaitable);
  co_return !ec && res.keep_alive();
}

}  // namespace telvo::server
