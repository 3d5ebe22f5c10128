// Cuts the host's byte stream into frames and drops the "0\n" keep-alives
// that the host writes between them every 30 s.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace telvo::sim {

class FrameReader {
 public:
  // Unframed bytes beyond this mean the peer does not speak the protocol.
  static constexpr std::size_t kMaxPending = 256 * 1024;

  // Adds bytes read from the connection.
  void Append(std::string_view bytes);

  // The next complete frame (without the line feed that may follow it), or
  // std::nullopt while more data is needed. Fails when the stream cannot be
  // framed: a frame without a type, or more than kMaxPending bytes without a
  // complete frame.
  Result<std::optional<std::string>> Next();

 private:
  std::string buf_;
  std::size_t pos_ = 0;  // bytes of buf_ already consumed
};

}  // namespace telvo::sim
