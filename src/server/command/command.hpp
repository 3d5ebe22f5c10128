// The command frame: TYPE.{[payload]} — its parser, its builder and the
// splitter that cuts frames out of the core application's byte stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace telvo::command {

// One parsed frame.
struct Command {
  std::string Type;
  std::string Payload;
};

// The frame has no type: "command is empty string".
const Error& ErrEmptyCommand();
// The frame lacks the opening or is too short: "message structure not valid".
const Error& ErrInvalidStructure();

// Parses one complete frame. The type ends at the first ".{["; the payload is
// the rest less its last two bytes, which are dropped unchecked. Fails with
// ErrEmptyCommand() or ErrInvalidStructure().
Result<Command> FromPacket(std::string_view message);

// Type + ".{[" + Payload + "]}", nothing escaped, no line feed.
std::string ToPacket(const Command& cmd);
// The same from a type and a payload that are not yet a Command.
std::string ToPacket(std::string_view type, std::string_view payload);

// What SplitFunc asks of the scanner: drop `advance` bytes from the front of
// its buffer, deliver `token` if set, stop on `err`.
struct SplitResult {
  std::size_t advance = 0;
  // A view into the data passed in; valid until the scanner reuses its buffer.
  std::optional<std::string_view> token;
  Error err;
};

// Cuts the next frame from the front of the unconsumed stream data. Keeps no
// state and allocates nothing: the scanner calls it again with all unconsumed
// data when more arrives, and once with atEOF set when the stream has ended.
// A frame that starts with the opening fails with ErrEmptyCommand().
SplitResult SplitFunc(std::string_view data, bool atEOF);

}  // namespace telvo::command
