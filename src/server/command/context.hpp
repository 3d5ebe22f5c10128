// A command received from the browser together with its way back.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/system/error_code.hpp>

#include "server/command/command.hpp"

namespace telvo::command {

// Messages toward the browser, one WebSocket text message each. Whoever
// creates the channel chooses its capacity.
using ReplyQueue = boost::asio::experimental::channel<void(boost::system::error_code, std::string)>;

// A plain value, copied freely: it points at the reply queue, it does not own it.
struct Context {
  ReplyQueue* Conn = nullptr;
  Command Cmd;

  const std::string& Type() const { return Cmd.Type; }
  const std::string& Payload() const { return Cmd.Payload; }

  // Each reply puts one whole message on Conn and completes once the queue has
  // taken it. Returns the queue's error (closed, cancelled) instead of throwing;
  // not_connected when there is no queue. The message is built before the
  // returned awaitable runs, so the arguments need not outlive the call.

  // Puts the frame ToPacket builds from type and payload.
  boost::asio::awaitable<boost::system::error_code> Reply(std::string_view type,
                                                           std::string_view payload) const;
  // Puts `bytes` as they are: a whole frame, not wrapped.
  boost::asio::awaitable<boost::system::error_code> ReplyBytes(std::string bytes) const;
  // Puts the text's bytes as they are: a whole frame, not wrapped.
  boost::asio::awaitable<boost::system::error_code> ReplyString(std::string_view text) const;
};

}  // namespace telvo::command
