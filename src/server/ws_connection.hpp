// One upgraded WebSocket connection as the session code sees it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace telvo::server {

struct WsConnection {
  explicit WsConnection(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
};

}  // namespace telvo::server
