#include "server/command/context.hpp"

#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo::command {

namespace {

// A free coroutine that owns its message and the queue pointer, so nothing it
// uses lives in the caller's frame or in the Context it came from.
boost::asio::awaitable<boost::system::error_code> Send(ReplyQueue* queue, std::string msg) {
  if (queue == nullptr) co_return boost::asio::error::not_connected;
  if (queue->TryPut(msg)) co_return boost::system::error_code{};
  // Named first: g++ 12 destroys by-value arguments inside a co_await expression twice.
  auto put = queue->async_put(std::move(msg), boost::asio::as_tuple(boost::asio::use_awaitable));
  auto [ec] = co_await std::move(put);
  co_return ec;
}

}  // namespace

boost::asio::awaitable<boost::system::error_code> Context::Reply(std::string_view type,
                                                                  std::string_view payload) const {
  return Send(Conn, ToPacket(type, payload));
}

boost::asio::awaitable<boost::system::error_code> Context::ReplyBytes(std::string bytes) const {
  return Send(Conn, std::move(bytes));
}

boost::asio::awaitable<boost::system::error_code> Context::ReplyString(std::string_view text) const {
  return Send(Conn, std::string(text));
}

}  // namespace telvo::command
