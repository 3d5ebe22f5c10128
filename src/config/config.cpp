/*
 * Load builds the settings in layers: a table of defaults, then every known key found in the JSON
 * settings file, then the values given as flags. Each field is then converted from its JSON value
 * into a Config member according to that member's type. The conversions are lenient: null means
 * zero, false or empty, strings may hold numbers or booleans, and numbers may become booleans or
 * text. The final configPath value, once cleaned, is stored in settingsPath for Save and
 * LoadAsBytes, and an absent file is written out with the loaded values.
 */
#include "config/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

#include "buildinfo/buildinfo.hpp"
#include "common/file.hpp"
#include "config/fields.hpp"
#include "config/flags.hpp"
#include "log/log.hpp"

namespace telvo::config {
namespace {

using json = nlohmann::json;
using detail::Field;
using detail::kFields;

// The key table merged by Load; only its settings path is read afterwards.
std::string settingsPath{DefaultConfigPath};

using Table = std::map<std::string, json, std::less<>>;

Table defaults() {
  return {
      {"autoupdate", false},
      {"port", 80},
      {"telvocorePort", 8501},
      {"buttonHoldTime", 5},
      {"buttonGpioName", "BUTTON1"},
      {"autostart", false},
      {"configPath", std::string(DefaultConfigPath)},
      {"secretPath", "/etc/telvohost.secrets"},
      {"updateServer", std::string(buildinfo::DefaultUpdateServer)},
      {"logLevel", "DEBUG"},
      {"restoreAfterRestart", false},
  };
}

// The value's text for error messages.
std::string show(const json& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  // The replace handler substitutes invalid UTF-8 instead of throwing while an error message is
  // being built.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<uint64_t> toUnsigned(const json& v, uint64_t max) {
  auto outOfRange = [&] { return Error(show(v) + " is out of range 0.." + std::to_string(max)); };
  uint64_t n = 0;
  switch (v.type()) {
    case json::value_t::null:
      return uint64_t{0};
    case json::value_t::boolean:
      return uint64_t{v.get<bool>() ? 1u : 0u};
    case json::value_t::number_unsigned:
      n = v.get<uint64_t>();
      break;
    case json::value_t::number_integer:
      if (v.get<int64_t>() < 0) return outOfRange();
      n = static_cast<uint64_t>(v.get<int64_t>());
      break;
    case json::value_t::number_float: {
      double d = v.get<double>();
      // 3.0 is accepted as 3, while 2.5, NaN and infinities are rejected.
      if (!std::isfinite(d) || d != std::floor(d)) return Error(show(v) + " is not a whole number");
      if (d < 0 || d > static_cast<double>(max)) return outOfRange();
      n = static_cast<uint64_t>(d);
      break;
    }
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // An empty string counts as 0, the same as null.
      if (s.empty()) return uint64_t{0};
      auto parsed = detail::parseDecimal(s, max);
      if (!parsed) return Error(show(v) + " is not a number from 0 to " + std::to_string(max));
      return *parsed;
    }
    default:
      return Error(show(v) + " is not a number");
  }
  // With max 255, the value 300 gives "300 is out of range 0..255".
  if (n > max) return outOfRange();
  return n;
}

Result<bool> toBool(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
    case json::value_t::number_float:
      // Any non-zero number, including 0.5, counts as true.
      return v.get<double>() != 0;
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (s.empty()) return false;
      // Which words are accepted is decided by detail::parseBool.
      if (auto b = detail::parseBool(s)) return *b;
      return Error(show(v) + " is not a boolean");
    }
    default:
      return Error(show(v) + " is not a boolean");
  }
}

Result<std::string> toString(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return std::string();
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::boolean:
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      // Booleans and integers become their JSON text: true becomes "true" and 8501 becomes "8501".
      return v.dump();
    case json::value_t::number_float: {
      // Plain decimal digits, the shortest that reads back as the same number.
      char buf[400];
      // Fixed notation with no precision gives the shortest digits that read back as the same
      // value, so 1e20 becomes "100000000000000000000". The 400-byte buffer can hold the largest
      // double written out in full.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
      if (ec != std::errc()) return v.dump();
      return std::string(buf, end);
    }
    default:
      return Error(show(v) + " is not a text");
  }
}

// f.ref holds a pointer to a Config member; visit chooses the conversion from the member's type.
// Any type other than bool or string is treated as an unsigned integer limited to that type's
// maximum, so a uint8_t member rejects values above 255.
Error setField(Config& cfg, const Field& f, const json& v) {
  return std::visit(
      [&](auto member) -> Error {
        using T = std::remove_reference_t<decltype(cfg.*member)>;
        if constexpr (std::is_same_v<T, bool>) {
          auto r = toBool(v);
          if (!r) return r.error();
          cfg.*member = *r;
        } else if constexpr (std::is_same_v<T, std::string>) {
          auto r = toString(v);
          if (!r) return r.error();
          cfg.*member = std::move(*r);
        } else {
          auto r = toUnsigned(v, std::numeric_limits<T>::max());
          if (!r) return r.error();
          cfg.*member = static_cast<T>(*r);
        }
        return {};
      },
      f.ref);
}

// The settings file's members, or nothing when it cannot be read or is not a
// JSON object; `missing` tells whether it does not exist at all.
std::optional<json> readSettingsFile(const std::string& path, bool& missing) {
  missing = false;
  auto text = ReadFile(path);
  if (text) {
    // Parsing with exceptions turned off returns a discarded value for bad JSON; that value is not
    // an object, so the result is nullopt.
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_object()) return doc;
    return std::nullopt;
  }
  struct stat st {};
  // missing is true only when the file is absent. A file that exists but cannot be read, or that
  // holds bad JSON, leaves it false, so Load does not save over it.
  missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  return std::nullopt;
}

}  // namespace

Result<Config> Load(int argc, char** argv) {
  Table table = defaults();

  detail::ParsedFlags flags = detail::parseFlags(argc, argv);
  if (flags.help) {
    // std::cout is flushed before the stdio output so that text written earlier through either
    // stream appears first.
    std::cout.flush();
    std::fputs(Usage().c_str(), stdout);
    std::fflush(stdout);
    std::exit(0);
  }
  // The version line is the banner the caller has already printed.
  if (flags.version) {
    std::cout.flush();
    std::fflush(stdout);
    std::exit(0);
  }

  std::string path = table.at("configPath").get<std::string>();
  if (auto it = flags.given.find("configPath"); it != flags.given.end()) {
    const auto& flagPath = it->second.get_ref<const std::string&>();
    if (flagPath.empty()) {
      // An empty flag names no file: it neither chooses the file read nor the
      // file saved, so both stay the same file.
      flags.given.erase(it);
    } else {
      path = flagPath;
    }
  }

  bool missing = false;
  std::optional<json> file = readSettingsFile(CleanPath(path), missing);
  if (file) {
    for (auto& [key, value] : file->items()) {
      // Keys that are not in the defaults are ignored. A configPath key inside the file overrides
      // the path, and that value is the one later stored in settingsPath.
      if (auto it = table.find(key); it != table.end()) it->second = value;
    }
  } else {
    std::cout.flush();
    // The same notice is printed for a missing file, an unreadable file and a file that is not a
    // JSON object.
    std::printf("Не найден файл настроек %s, используются настройки по-умолчанию\n", path.c_str());
    std::fflush(stdout);
  }

  // Flags override both the file and the defaults.
  for (auto& [key, value] : flags.given) table[key] = std::move(value);

  Config cfg;
  for (const Field& f : kFields) {
    if (auto err = setField(cfg, f, table.at(std::string(f.key)))) {
      // The first field that cannot be converted stops the load, for example with: cannot convert
      // "port": "abc" is not a number ...
      return Error::Wrap("cannot convert \"" + std::string(f.key) + "\": ", err);
    }
  }

  // Save writes where Load read: the cleaned path ("x/.." fails when there is no folder x).
  settingsPath = CleanPath(cfg.ConfigPath);
  // The result of the save is ignored, so a failed write does not stop the program from starting.
  if (missing) (void)cfg.Save();
  return cfg;
}

Error Config::Save() const {
  // A new file gets mode 0666 less the umask; an existing file keeps its own mode.
  return ReplaceFile(settingsPath, ToJSON(), 0666);
}

Result<std::string> LoadAsBytes() {
  return ReadFile(settingsPath);
}

void SetLogLevel(std::string_view name) {
  // Any name other than INFO, WARN or ERROR, including "DEBUG", selects Debug.
  log::Level level = log::Level::Debug;
  if (name == "INFO") {
    level = log::Level::Info;
  } else if (name == "WARN") {
    level = log::Level::Warn;
  } else if (name == "ERROR") {
    level = log::Level::Error;
  }
  log::SetMinLevel(level);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The condition uses <= so that the last part after the final slash is also examined.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the preceding normal part, so "a/b/../c" becomes "a/c", "../../x" keeps
      // both "..", and "/../x" becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // Above the start of a relative path ".." stays; above the root it is the root.
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // When every part has cancelled out, as in "a/..", the result is ".".
  return out.empty() ? "." : out;
}

}  // namespace telvo::config
