// Error values: empty on success, a short English text on failure. An error
// that wraps another keeps it reachable as its cause.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace telvo {

class Error {
 public:
  // No error.
  Error() = default;

  // A new error with the given text.
  explicit Error(std::string message);

  // "prefix" followed by the inner error's text; the inner error stays the cause.
  static Error Wrap(std::string_view prefix, const Error& inner);

  explicit operator bool() const { return detail_ != nullptr; }
  const std::string& Message() const;
  Error Cause() const;

  // True if this error, or one of its causes, is `target` itself (same value,
  // not merely the same text), as for sentinel errors.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.detail_ == b.detail_; }

 private:
  struct Detail {
    std::string message;
    std::shared_ptr<const Detail> cause;
  };
  explicit Error(std::shared_ptr<const Detail> d) : detail_(std::move(d)) {}
  std::shared_ptr<const Detail> detail_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; an empty Error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace telvo
