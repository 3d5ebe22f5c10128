#include "frame_reader.hpp"

#include "server/command/command.hpp"

namespace telvo::sim {

void FrameReader::Append(std::string_view bytes) {
  // Consumed bytes are dropped only here, once per read, not once per frame.
  buf_.erase(0, pos_);
  pos_ = 0;
  buf_.append(bytes);
}

Result<std::optional<std::string>> FrameReader::Next() {
  std::string_view data = std::string_view(buf_).substr(pos_);
  // A keep-alive only ever stands between frames, so it can only be at the
  // front of the unconsumed data. A lone "0" may be the first half of one:
  // the splitter finds no opening in it and waits for the rest.
  while (data.starts_with("0\n")) {
    data.remove_prefix(2);
    pos_ += 2;
  }
  const command::SplitResult r = command::SplitFunc(data, false);
  if (r.err) return r.err;
  if (!r.token) {
    if (data.size() > kMaxPending) return Error("no frame in " + std::to_string(data.size()) + " bytes");
    return std::optional<std::string>();
  }
  std::string frame(*r.token);
  pos_ += r.advance;
  return std::optional<std::string>(std::move(frame));
}

}  // namespace telvo::sim
