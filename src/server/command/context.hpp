// A command received from the browser together with its way back.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/system/error_code.hpp>

#include "common/doorbell.hpp"
#include "server/command/command.hpp"

namespace telvo::command {

// A queue of whole messages (one WebSocket text message or one core frame
// each); whoever creates it chooses its capacity. Putting a message rings the
// doorbell of the task that drains the queue, so that task can wait for
// several queues at once without a receive pending on each.
class ReplyQueue : public boost::asio::experimental::channel<void(boost::system::error_code, std::string)> {
  using Base = boost::asio::experimental::channel<void(boost::system::error_code, std::string)>;

 public:
  using Base::Base;

  void SetDoorbell(Doorbell* bell) { bell_ = bell; }

  // Puts `msg` when there is room, without waiting, and rings; false (with
  // `msg` untouched) when the queue is full or closed.
  bool TryPut(std::string& msg) {
    if (!try_send(boost::system::error_code{}, std::move(msg))) return false;
    ring();
    return true;
  }

  // Puts `msg`, waiting for room; completes with the queue's error (closed,
  // cancelled through the token's cancellation slot). Rings as soon as the
  // message waits for room: the drainer that takes a message also moves the
  // waiting one onto the queue.
  template <class Token>
  auto async_put(std::string msg, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, std::string m) {
          this->async_send(boost::system::error_code{}, std::move(m), std::move(handler));
          ring();
        },
        token, std::move(msg));
  }

 private:
  void ring() {
    if (bell_ != nullptr) bell_->Ring();
  }
  Doorbell* bell_ = nullptr;
};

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
