// Runs a blocking call (an HTTP request, a large file write) on a thread of its
// own and resumes the calling coroutine on its executor with the result, so the
// event loop keeps serving meanwhile.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace telvo {

// `fn` must not touch state owned by the loop: it gets its inputs by value and
// hands its result back. The thread is detached; a call cannot be cancelled.
template <class F, class R = std::invoke_result_t<F>>
  requires(!std::is_void_v<R>)
boost::asio::awaitable<R> offload(F fn) {
  std::optional<R> out = co_await boost::asio::async_initiate<
      decltype(boost::asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
      [](auto handler, F fn) {
        std::thread([handler = std::move(handler), fn = std::move(fn)]() mutable {
          std::exception_ptr failure;
          std::optional<R> result;
          try {
            result.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, [handler = std::move(handler), failure,
                                 result = std::move(result)]() mutable {
            std::move(handler)(failure, std::move(result));
          });
        }).detach();
      },
      boost::asio::use_awaitable, std::move(fn));
  co_return std::move(*out);
}

}  // namespace telvo
