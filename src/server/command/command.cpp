#include "server/command/command.hpp"

namespace telvo::command {

namespace {
constexpr std::string_view kOpening = ".{[";
constexpr std::string_view kClosing = "]}";
}  // namespace

const Error& ErrEmptyCommand() {
  static const Error err("command is empty string");
  return err;
}

const Error& ErrInvalidStructure() {
  static const Error err("message structure not valid");
  return err;
}

Result<Command> FromPacket(std::string_view message) {
  const std::size_t open = message.find(kOpening);
  if (open == std::string_view::npos) return ErrInvalidStructure();
  if (open == 0) return ErrEmptyCommand();
  const std::string_view rest = message.substr(open + kOpening.size());
  if (rest.size() < kClosing.size()) return ErrInvalidStructure();
  // The closing is taken on trust: the last two bytes go whatever they are.
  return Command{std::string(message.substr(0, open)),
                 std::string(rest.substr(0, rest.size() - kClosing.size()))};
}

std::string ToPacket(std::string_view type, std::string_view payload) {
  std::string out;
  out.reserve(type.size() + kOpening.size() + payload.size() + kClosing.size());
  out.append(type).append(kOpening).append(payload).append(kClosing);
  return out;
}

std::string ToPacket(const Command& cmd) { return ToPacket(cmd.Type, cmd.Payload); }

SplitResult SplitFunc(std::string_view data, bool atEOF) {
  if (atEOF && data.empty()) return {};
  const std::size_t open = data.find(kOpening);
  // Without an opening there is nothing to cut yet; at the end such bytes are dropped.
  if (open == std::string_view::npos) return {};
  if (open == 0) return {0, std::nullopt, ErrEmptyCommand()};

  // The depth can only move by one per byte, so it stays within the data's length.
  std::ptrdiff_t depth = 1;
  for (std::size_t i = open + kOpening.size(); i < data.size(); ++i) {
    const char c = data[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A closing counts only at the outermost level and once its "}" is here;
      // otherwise the "]" closes an inner bracket (or stands alone).
      if (depth == 1 && i + 1 < data.size() && data[i + 1] == '}') {
        const std::size_t end = i + kClosing.size();
        std::size_t advance = end;
        // The line feed after a frame belongs to it, but only if it has arrived.
        if (end < data.size() && data[end] == '\n') ++advance;
        return {advance, data.substr(0, end), {}};
      }
      --depth;
    }
  }

  // Wait for more data; the next call walks the whole data again.
  if (!atEOF) return {};
  std::string_view last = data;
  while (!last.empty() && last.back() == '\n') last.remove_suffix(1);
  return {data.size(), last, {}};
}

}  // namespace telvo::command
