// The host's settings record: built-in defaults, the JSON settings file and the
// command-line flags, each layer over the one before; the file's JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace telvo::config {

// The settings path used before Load has run, and shown in the usage text.
inline constexpr std::string_view DefaultConfigPath = "/etc/telvohost.json";

// A fresh record is all zero (false, 0, empty); the defaults come from Load.
struct Config {
  bool Autoupdate = false;
  uint16_t ListenPort = 0;
  uint16_t TELVOCorePort = 0;
  uint8_t ButtonHoldTime = 0;
  std::string ButtonGPIOName;
  bool Autostart = false;
  // Neither path is part of the JSON form.
  std::string ConfigPath;
  std::string SecretPath;
  std::string UpdateServer;
  std::string LogLevel;
  bool RestoreAfterRestart = false;

  bool operator==(const Config&) const = default;

  // Replaces the settings file chosen by the last Load (not this record's
  // ConfigPath) with ToJSON(); on failure the old file stays as it was.
  Error Save() const;

  // The JSON form: nine members, one per line, one-space indent, no final
  // line break.
  std::string ToJSON() const;
};

// Builds the record from defaults, the settings file and argv. Prints the
// usage text and exits with status 0 on --help/-h; exits with status 0 on
// --version/-v. Creates the settings file when it does not exist. Fails only
// when a value cannot be converted to its field; the error names the key.
Result<Config> Load(int argc, char** argv);

// The settings file's bytes as stored, or the read error.
Result<std::string> LoadAsBytes();

// Sets the diagnostic log's minimum level from "DEBUG", "INFO", "WARN" or
// "ERROR" (exact, upper case); any other name means debug.
void SetLogLevel(std::string_view name);

// The usage text: heading, description, default path, one line per flag and a
// blank line.
std::string Usage();

// Strict decoding of a JSON form into an all-zero record: the first JSON value
// must be an object (or null); member names match keys exactly or ignoring
// ASCII case; unknown members are ignored; each value must have its field's
// kind and range. What follows the first value is not read.
Result<Config> Decode(std::string_view payload);

// Lexical path cleaning: repeated '/' collapsed, "." dropped, ".." resolved
// against the element before it, no trailing '/'; an empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace telvo::config
