// libcurl pieces shared by the version query and the program download. Used
// inside the updater only.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>

namespace telvo::updater::detail {

// Initialises libcurl once; every request calls it before making a handle.
void EnsureCurl();

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

using CurlErrorBuffer = std::array<char, CURL_ERROR_SIZE>;

// The options every request of the updater shares: GET of `url`, the peer's
// certificate and host name verified (SSL_CERT_FILE and SSL_CERT_DIR replace
// the trust store when set), connect and stall time-outs, close-on-exec
// sockets, no signals, the user agent, and `errbuf` for the error detail.
// Protocols, redirects and the body handling are left to the caller.
void SetCommonOptions(CURL* handle, const std::string& url, CurlErrorBuffer& errbuf);

// The text of a failed transfer: libcurl's detail when it wrote one, else the
// code's generic text.
std::string TransferError(CURLcode rc, const CurlErrorBuffer& errbuf);

}  // namespace telvo::updater::detail
