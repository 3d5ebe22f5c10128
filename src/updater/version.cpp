#include "updater/version.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>

namespace telvo::updater {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The part in double quotes with quotes, backslashes and control bytes escaped,
// so that an error line shows exactly what the text held.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      std::array<char, 5> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02x", u);
      out += hex.data();
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// An unsigned decimal no larger than `max`: digits only, no sign, leading zeros allowed.
Result<uint64_t> ParseUnsigned(std::string_view part, uint64_t max) {
  if (part.empty()) return Error("parsing " + Quote(part) + ": invalid syntax");
  uint64_t n = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return Error("parsing " + Quote(part) + ": invalid syntax");
    // max is far below UINT64_MAX / 10, so checking after each digit cannot overflow.
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > max) return Error("parsing " + Quote(part) + ": value out of range");
  }
  return n;
}

}  // namespace

const Error& ErrNotEnoughElements() {
  static const Error err("no enough elements in version string");
  return err;
}

std::string Version::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch);
}

bool Version::IsZero() const { return Major == 0 && Minor == 0 && Patch == 0; }

bool Version::OlderThan(const Version& other) const {
  if (Major != other.Major) return Major < other.Major;
  if (Minor != other.Minor) return Minor < other.Minor;
  return Patch < other.Patch;
}

Result<Version> VersionFromString(std::string_view text) {
  text = TrimSpace(text);

  // Only the first three parts matter; more parts are ignored.
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < parts.size()) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts[count++] = text.substr(start);
      break;
    }
    parts[count++] = text.substr(start, dot - start);
    start = dot + 1;
  }
  if (count < parts.size()) return ErrNotEnoughElements();

  auto major = ParseUnsigned(parts[0], UINT8_MAX);
  if (!major) return major.error();
  auto minor = ParseUnsigned(parts[1], UINT8_MAX);
  if (!minor) return minor.error();
  auto patch = ParseUnsigned(parts[2], UINT16_MAX);
  if (!patch) return patch.error();
  return Version{static_cast<uint8_t>(*major), static_cast<uint8_t>(*minor),
                 static_cast<uint16_t>(*patch)};
}

}  // namespace telvo::updater
