/*
 * Turns argv into typed settings for the loader and builds the usage text, both from the one
 * kFlags table. parseFlags builds getopt_long's short-option string and long-option array from the
 * table and runs getopt_long over a copy of argv. It rejects abbreviated long names, converts each
 * value with flagValue (through parseBool or parseDecimal) and files it under the flag's key. Help
 * and version go to their own fields. Usage prints the same table as two aligned columns, so the
 * table order sets both the help order and each long option's return code.
 */
#include "config/flags.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "config/config.hpp"

namespace telvo::config::detail {
namespace {

enum class Type { Bool, Uint16, Uint8, String };

struct Flag {
  const char* name;
  char shortName;
  Type type;
  const char* help;
};

// In the order of the usage text.
constexpr Flag kFlags[] = {
    {"version", 'v', Type::Bool, "Вывести версию приложения"},
    {"port", 'p', Type::Uint16, "Используемый порт"},
    {"telvocorePort", 't', Type::Uint16, "Порт для подключения к TELVOCore"},
    {"buttonHoldTime", 'b', Type::Uint8, "Время удержания кнопки (в секундах)"},
    {"buttonGpioName", 'n', Type::String, "Имя GPIO пина кнопки"},
    {"autoupdate", 'u', Type::Bool, "Обновлять ли приложение при старте"},
    {"autostart", 'a', Type::Bool, "Автозапуск без нажатия кнопки"},
    {"configPath", 'c', Type::String, "Путь к конфигурационному файлу"},
    {"secretPath", 'x', Type::String, "Путь к конфигурационному файлу"},
    {"updateServer", 's', Type::String, "URL адрес сервера обновлений"},
    {"logLevel", 'l', Type::String, "Уровень логирования (DEBUG/INFO/WARN/ERROR)"},
    {"restoreAfterRestart", 'r', Type::Bool, "Восстанавливать сессию после рестарта базовой станции"},
};
// Long options return kLongBase plus their table index; with 12 flags that is 256..267, and help
// gets 268.
constexpr int kFlagCount = static_cast<int>(std::size(kFlags));

// getopt_long's return values for long options: one above every character.
constexpr int kLongBase = 256;
constexpr int kLongHelp = kLongBase + kFlagCount;

// Bool gives an empty name; Usage prints no type for boolean flags, so it never asks for one.
const char* typeName(Type t) {
  switch (t) {
    case Type::Uint16:
      return "uint16";
    case Type::Uint8:
      return "uint8";
    case Type::String:
      return "string";
    case Type::Bool:
      break;
  }
  return "";
}

// getopt_long also accepts unambiguous abbreviations; only the whole name counts.
bool isWholeLongName(const char* arg, const char* name) {
  // Example: "--port=80" against "port" matches the prefix and finds '=' right after it; "--po"
  // fails because the compare reaches the end of "po" while "port" goes on.
  size_t n = std::strlen(name);
  return std::strncmp(arg, "--", 2) == 0 && std::strncmp(arg + 2, name, n) == 0 &&
         (arg[2 + n] == '\0' || arg[2 + n] == '=');
}

// The flag's value as a setting, or nothing when it does not parse.
std::optional<nlohmann::json> flagValue(const Flag& flag, const char* text) {
  switch (flag.type) {
    case Type::Bool: {
      // A null text is a bare boolean, such as "--autostart" or "-a", and means true.
      if (text == nullptr) return true;
      if (auto b = parseBool(text)) return *b;
      return std::nullopt;
    }
    case Type::Uint16:
    case Type::Uint8: {
      // The limit follows the field width: "256" fails for buttonHoldTime (limit 255) but passes
      // for port (limit 65535).
      uint64_t max = flag.type == Type::Uint16 ? std::numeric_limits<uint16_t>::max()
                                               : std::numeric_limits<uint8_t>::max();
      if (auto n = parseDecimal(text, max)) return *n;
      return std::nullopt;
    }
    case Type::String:
      return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> parseBool(std::string_view s) {
  // Only these exact spellings count; "yes" or "TrUe" give nothing.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::optional<uint64_t> parseDecimal(std::string_view s, uint64_t max) {
  // The digit check rejects "+5", " 5" and "-1", which from_chars alone would not all reject; a
  // value too large for uint64 then fails through ec.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

ParsedFlags parseFlags(int argc, char** argv) {
  ParsedFlags out;
  // With no arguments the result keeps its defaults: no help, no version, nothing given.
  if (argc < 2) return out;

  // Each flag adds its letter and, when it needs a value, a ':', giving "hvp:t:b:n:uac:x:s:l:r".
  std::string shortOpts = "h";
  std::vector<option> longOpts;
  for (int i = 0; i < kFlagCount; ++i) {
    const Flag& f = kFlags[i];
    bool isBool = f.type == Type::Bool;
    shortOpts += f.shortName;
    if (!isBool) shortOpts += ':';
    // A long boolean takes an optional "=value"; a short one takes none.
    longOpts.push_back({f.name, isBool ? optional_argument : required_argument, nullptr, kLongBase + i});
  }
  longOpts.push_back({"help", no_argument, nullptr, kLongHelp});
  // getopt_long finds the end of the array by this all-zero entry.
  longOpts.push_back({nullptr, 0, nullptr, 0});

  // getopt moves the arguments that are not flags to the end; it does so on a copy.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);

  // Without getopt's own messages, an unknown flag or missing value just returns '?' and ends the
  // loop.
  opterr = 0;
  optind = 0;  // full re-initialisation, so that parsing can run more than once
  for (;;) {
    int c = getopt_long(argc, args.data(), shortOpts.c_str(), longOpts.data(), nullptr);
    if (c == -1 || c == '?' || c == ':') break;

    if (c == 'h') {
      out.help = true;
      return out;
    }
    const char* value = optarg;
    const Flag* flag = nullptr;
    if (c >= kLongBase) {
      // The flag itself is the argument before a value given separately.
      bool separateValue = optarg != nullptr && optarg == args[optind - 1];
      const char* arg = args[optind - (separateValue ? 2 : 1)];
      const char* name = c == kLongHelp ? "help" : kFlags[c - kLongBase].name;
      // An abbreviation stops parsing, just as an unknown flag does.
      if (!isWholeLongName(arg, name)) break;
      if (c == kLongHelp) {
        out.help = true;
        return out;
      }
      flag = &kFlags[c - kLongBase];
    } else {
      flag =
          std::find_if(std::begin(kFlags), std::end(kFlags), [c](const Flag& f) { return f.shortName == c; });
      // "-p=8080" means "-p 8080".
      bool attached = optarg != nullptr && optarg != args[optind - 1];
      // "-p=8080" gives optarg "=8080" inside the flag's own argument, so the '=' is skipped.
      if (attached && value[0] == '=') ++value;
    }

    auto parsed = flagValue(*flag, value);
    if (!parsed) break;
    // The version flag is kept out of given, so it never becomes a setting; "--version=false"
    // leaves version false.
    if (std::strcmp(flag->name, "version") == 0) {
      out.version = parsed->get<bool>();
    } else {
      // A flag given twice keeps its later value.
      out.given[flag->name] = std::move(*parsed);
    }
  }
  return out;
}

}  // namespace telvo::config::detail

namespace telvo::config {

// The left column is built first so its widest entry sets where every help text begins.
std::string Usage() {
  std::vector<std::string> left;
  size_t width = 0;
  for (const auto& f : detail::kFlags) {
    std::string line = std::string("  -") + f.shortName + ", --" + f.name;
    if (f.type != detail::Type::Bool) line += std::string(" ") + detail::typeName(f.type);
    width = std::max(width, line.size());
    left.push_back(std::move(line));
  }

  std::string out = "Usage: telvohost [OPTIONS]...\n";
  out += "Веб-сервер, который запускает ядро и предоставляет доступ к веб-версии конфигуратора.\n";
  out += "По умолчанию настройки хранятся в указанном месте: ";
  out += DefaultConfigPath;
  out += '\n';
  for (size_t i = 0; i < left.size(); ++i) {
    out += left[i];
    // Each help text starts three spaces past the widest entry: that entry is 29 characters here,
    // so "  -v, --version" (15) gets 17 spaces.
    out.append(width - left[i].size() + 3, ' ');
    out += detail::kFlags[i].help;
    out += '\n';
  }
  out += '\n';
  return out;
}

}  // namespace telvo::config
