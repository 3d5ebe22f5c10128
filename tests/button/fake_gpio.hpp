// A GPIO client for tests: knows a few named lines, can refuse requests, and
// delivers a scripted list of edges from its own thread at set times after
// the request, as the kernel would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "button/gpio.hpp"

namespace telvo::button::testing {

struct Edge {
  std::chrono::milliseconds at;  // after the request
  int type;
};

class FakeGpio final : public GpioClient {
 public:
  using Clock = std::chrono::steady_clock;

  std::map<std::string, LineRef> lines;
  Error requestError;        // when set, Request fails with it
  std::vector<Edge> script;  // delivered after each request

  // What the client was asked to do.
  std::vector<std::string> looked;
  std::vector<LineRef> requested;
  Clock::time_point requestedAt;
  std::atomic<int> held{0};  // requests not yet released
  std::atomic<int> released{0};

  Result<LineRef> FindLine(const std::string& name) override {
    looked.push_back(name);
    auto it = lines.find(name);
    if (it == lines.end()) return LineNotFound();
    return it->second;
  }

  Result<std::unique_ptr<LineRequest>> Request(const LineRef& line, EdgeHandler onEdge) override {
    requested.push_back(line);
    if (requestError) return requestError;
    requestedAt = Clock::now();
    return std::unique_ptr<LineRequest>(new Req(*this, std::move(onEdge)));
  }

 private:
  class Req final : public LineRequest {
   public:
    Req(FakeGpio& gpio, EdgeHandler onEdge) : gpio_(gpio) {
      ++gpio_.held;
      thread_ =
          std::thread([this, script = gpio.script, start = gpio.requestedAt, onEdge = std::move(onEdge)] {
            std::unique_lock lock(mu_);
            for (const Edge& e : script) {
              if (cv_.wait_until(lock, start + e.at, [this] { return stop_; })) return;
              onEdge(e.type);
            }
          });
    }
    ~Req() override {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_all();
      thread_.join();
      --gpio_.held;
      ++gpio_.released;
    }

   private:
    FakeGpio& gpio_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
  };
};

}  // namespace telvo::button::testing
