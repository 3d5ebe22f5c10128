// A local HTTPS server for tests, with a certificate authority and a server
// certificate for 127.0.0.1 made at run time (no private key is stored).
// Exactly one test source includes <boost/asio/ssl/impl/src.hpp>.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::testing {

namespace https_detail {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;
using std::chrono::milliseconds;
}  // namespace https_detail

using namespace https_detail;

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made with the OpenSSL API so that no private key is stored.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

inline Key NewKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) ADD_FAILURE() << "EC key generation failed";
  return key;
}

// A certificate for `key`, signed by `issuer` (self-signed when null) with
// `issuerKey`, carrying the given X.509 v3 extensions.
inline Cert NewCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
             const std::vector<std::pair<int, const char*>>& extensions) {
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  for (const auto& ext : extensions) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, ext.first, ext.second);
    if (e == nullptr) {
      ADD_FAILURE() << "bad extension " << ext.second;
      continue;
    }
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  if (X509_sign(x, issuerKey, EVP_sha256()) == 0) ADD_FAILURE() << "signing failed";
  return cert;
}

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

inline std::string CertPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return BioText(bio.get());
}

inline std::string KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio.get());
}

struct Pki {
  std::string caPem;       // the authority the updater is told to trust
  std::string otherCaPem;  // an authority that did not sign the server
  std::string serverCertPem;
  std::string serverKeyPem;
};

inline Pki MakePki() {
  const std::vector<std::pair<int, const char*>> caExt = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,keyCertSign,cRLSign"},
      {NID_subject_key_identifier, "hash"},
  };
  Key caKey = NewKey();
  Cert ca = NewCert("telvo test CA", caKey.get(), nullptr, caKey.get(), caExt);
  Key otherKey = NewKey();
  Cert other = NewCert("telvo test CA", otherKey.get(), nullptr, otherKey.get(), caExt);
  Key serverKey = NewKey();
  Cert server = NewCert("localhost", serverKey.get(), ca.get(), caKey.get(),
                        {
                            {NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            {NID_subject_key_identifier, "hash"},
                            {NID_authority_key_identifier, "keyid"},
                        });
  return Pki{CertPem(ca.get()), CertPem(other.get()), CertPem(server.get()), KeyPem(serverKey.get())};
}

// An HTTPS server on 127.0.0.1 with its own thread. Each request gets the
// answer the handler gives for its target; answers may lie about their
// length, stop half way or never come.
class TestHttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // a Location header when not empty
    // Content-Length as announced; none: the body ends with the connection.
    std::optional<size_t> contentLength;
    // Body bytes sent before the connection is cut without a TLS close.
    std::optional<size_t> cutAfter;
    bool closeBeforeResponse = false;
    milliseconds delay{0};
  };
  using Handler = std::function<Answer(const std::string& target)>;

  TestHttpsServer(const Pki& pki, Handler handler)
      : tls_(ssl::context::tls_server),
        handler_(std::move(handler)),
        acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    tls_.use_certificate_chain(asio::buffer(pki.serverCertPem));
    tls_.use_private_key(asio::buffer(pki.serverKeyPem), ssl::context::pem);
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~TestHttpsServer() {
    ioc_.stop();
    thread_.join();
  }

  unsigned short Port() const { return acceptor_.local_endpoint().port(); }
  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(Port()); }
  int Requests() const { return requests_; }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  using Stream = ssl::stream<tcp::socket>;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      auto conn = serve(std::move(std::get<1>(accepted)));
      asio::co_spawn(ioc_, std::move(conn), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    Stream stream(std::move(sock), tls_);
    auto hs = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    // A client that refuses the certificate ends here.
    if (std::get<0>(hs)) co_return;
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto read = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(read)) co_return;
    Answer answer;
    {
      std::lock_guard lock(mu_);
      targets_.emplace_back(request.target());
      answer = handler_(targets_.back());
    }
    ++requests_;
    if (answer.delay.count() > 0) {
      asio::steady_timer t(ioc_, answer.delay);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (answer.closeBeforeResponse) {
      cut(stream);
      co_return;
    }
    if (answer.contentLength && !answer.cutAfter && *answer.contentLength == answer.body.size()) {
      // An honest answer, written by the library.
      http::response<http::string_body> response;
      response.version(11);
      response.result(static_cast<unsigned>(answer.status));
      if (!answer.location.empty()) response.set(http::field::location, answer.location);
      response.keep_alive(false);
      response.body() = answer.body;
      response.prepare_payload();
      co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    // Answers that lie about their length or stop early, written by hand.
    std::string raw = "HTTP/1.1 " + std::to_string(answer.status) + " Test\r\nConnection: close\r\n";
    if (answer.contentLength) raw += "Content-Length: " + std::to_string(*answer.contentLength) + "\r\n";
    raw += "\r\n";
    raw += answer.body.substr(0, answer.cutAfter.value_or(answer.body.size()));
    co_await asio::async_write(stream, asio::buffer(raw), asio::as_tuple(asio::use_awaitable));
    if (answer.cutAfter) {
      cut(stream);
      co_return;
    }
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }

  // Ends the connection without a TLS close, as a broken link would.
  static void cut(Stream& stream) {
    boost::system::error_code ignored;
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.next_layer().close(ignored);
  }

  ssl::context tls_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<std::string> targets_;
  std::atomic<int> requests_{0};
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

using Answer = TestHttpsServer::Answer;

inline Answer Ok(std::string body) {
  Answer a;
  a.contentLength = body.size();
  a.body = std::move(body);
  return a;
}

inline Answer Status(int status, std::string body = "") {
  Answer a = Ok(std::move(body));
  a.status = status;
  return a;
}

inline Answer Redirect(std::string location) {
  Answer a = Status(302);
  a.location = std::move(location);
  return a;
}

inline TestHttpsServer::Handler Always(Answer answer) {
  return [answer](const std::string&) { return answer; };
}

}  // namespace telvo::testing
