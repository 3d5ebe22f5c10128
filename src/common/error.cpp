/*
 * Errors share an immutable Detail through shared_ptr, so copies are cheap and an error's identity
 * is that pointer. Wrap links the inner Detail as the cause, and Is walks this chain comparing
 * pointers rather than texts.
 */
#include "common/error.hpp"

namespace telvo {

Error::Error(std::string message)
    : detail_(std::make_shared<const Detail>(Detail{std::move(message), nullptr})) {}

Error Error::Wrap(std::string_view prefix, const Error& inner) {
  std::string text(prefix);
  text += inner.Message();
  return Error(std::make_shared<const Detail>(Detail{std::move(text), inner.detail_}));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return detail_ ? detail_->message : empty;
}

Error Error::Cause() const { return detail_ ? Error(detail_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  if (!target) return !detail_;
  for (auto d = detail_; d; d = d->cause) {
    if (d == target.detail_) return true;
  }
  return false;
}

}  // namespace telvo
