#include "updater/curl_request.hpp"

#include <sys/socket.h>

#include <cstdlib>

#include "buildinfo/buildinfo.hpp"

namespace telvo::updater::detail {

namespace {

// No overall time limit, but a connection that takes this long to open, or a
// transfer that stalls completely for the second span, is dropped, so that a
// dead server cannot hold a login or an update forever.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kStallSeconds = 30;

// libcurl opens its sockets without close-on-exec; a restart in place or a
// started child must not inherit them.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void EnsureCurl() {
  // curl_global_init must run once before any handle is made.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

void SetCommonOptions(CURL* c, const std::string& url, CurlErrorBuffer& errbuf) {
  const std::string agent = std::string(buildinfo::ProgramName) + "/" + std::string(buildinfo::Version);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The OpenSSL convention for a replacement trust store (tests use their own CA).
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile);
  }
  if (const char* caDir = std::getenv("SSL_CERT_DIR"); caDir != nullptr && *caDir != '\0') {
    curl_easy_setopt(c, CURLOPT_CAPATH, caDir);
  }
  // Worker threads must not get signals from libcurl's name lookup time-outs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());  // copied by libcurl
  errbuf[0] = '\0';
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
}

std::string TransferError(CURLcode rc, const CurlErrorBuffer& errbuf) {
  if (errbuf[0] != '\0') return errbuf.data();
  return curl_easy_strerror(rc);
}

}  // namespace telvo::updater::detail
