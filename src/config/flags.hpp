// Command-line flags of the settings loader and the text conversions they share
// with it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::config::detail {

struct ParsedFlags {
  bool help = false;
  bool version = false;
  // The settings given on the command line, by key, typed as their flags.
  std::map<std::string, nlohmann::json, std::less<>> given;
};

// Parses argv[1..] with getopt_long. Parsing stops silently at the first
// unknown flag, bad value or missing value; what came before it counts.
// Arguments that are not flags are skipped. argv itself is not reordered.
ParsedFlags parseFlags(int argc, char** argv);

// "1", "t", "T", "TRUE", "true", "True" and their "0"/"f"/"false" twins.
std::optional<bool> parseBool(std::string_view s);

// Plain decimal digits (no sign, no blanks) whose value is at most `max`.
std::optional<uint64_t> parseDecimal(std::string_view s, uint64_t max);

}  // namespace telvo::config::detail
