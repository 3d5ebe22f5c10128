// The program's version number, major.minor.patch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace telvo::updater {

struct Version {
  uint8_t Major = 0;
  uint8_t Minor = 0;
  uint16_t Patch = 0;

  // "M.m.p" in decimal without leading zeros, as in 0.4.1.
  std::string String() const;
  // The zero version means that no version is at hand.
  bool IsZero() const;
  // True if this version is strictly lower: Major, then Minor, then Patch decide.
  bool OlderThan(const Version& other) const;

  bool operator==(const Version&) const = default;
};

// Fewer than three dot-separated parts: "no enough elements in version string".
const Error& ErrNotEnoughElements();

// Parses "M.m.p" after trimming white space at both ends; parts after the third
// are ignored. Fails with ErrNotEnoughElements() or with a number error for the
// first bad part: `parsing "v0": invalid syntax` or `parsing "300": value out of range`.
Result<Version> VersionFromString(std::string_view text);

}  // namespace telvo::updater
